// The renames of the claim: the exchange of two files, the rename that never replaces, and where
// the file system has neither (FAT, exFAT) the rename made while the folder is watched.
#include "output_files_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace nol {

using namespace output_internal;

namespace {

// What comes to one name in a folder while the folder is watched (inotify): for a rename that
// replaces, made where the file system has nothing better, so that a file that came to the name
// between the look at it and the rename is known afterwards.
class ArrivalWatch {
  public:
    explicit ArrivalWatch(const std::string& to) {
        const size_t slash = to.rfind('/');
        name_ = slash == std::string::npos ? to : to.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : to.substr(0, slash);
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ >= 0 && ::inotify_add_watch(
                            fd_, folder.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ArrivalWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Once `from` (a name in the same folder, or elsewhere) was renamed to the name: true when a
    // file had come to the name since the watch began and stood there when the rename was made,
    // or may have (events were lost). False when the folder could not be watched.
    bool Replaced(const std::string& from) const {
        if (fd_ < 0) return false;
        const size_t slash = from.rfind('/');
        const std::string from_name = slash == std::string::npos ? from : from.substr(slash + 1);
        struct Seen {
            uint32_t mask, cookie;
            std::string name;
        };
        std::vector<Seen> seen;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                seen.push_back({e->mask, e->cookie, e->len ? std::string(e->name) : std::string()});
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        // The rename's own arrival: the last one that carries the cookie of `from`'s leaving
        // (the same folder), else the last arrival by rename.
        size_t ours = seen.size();
        for (size_t i = seen.size(); i-- > 0 && ours == seen.size();) {
            if (seen[i].name != name_ || !(seen[i].mask & IN_MOVED_TO)) continue;
            bool paired = false, from_here = false;
            for (size_t j = 0; j < i; ++j) {
                if (!(seen[j].mask & IN_MOVED_FROM) || seen[j].name != from_name) continue;
                from_here = true;
                paired = paired || seen[j].cookie == seen[i].cookie;
            }
            if (paired || !from_here) ours = i;
        }
        bool there = false;
        for (size_t i = 0; i < seen.size() && i < ours; ++i) {
            if (seen[i].mask & IN_Q_OVERFLOW) return true;
            if (seen[i].name != name_) continue;
            if (seen[i].mask & (IN_CREATE | IN_MOVED_TO)) there = true;
            if (seen[i].mask & (IN_DELETE | IN_MOVED_FROM)) there = false;
        }
        return there;
    }

  private:
    int fd_ = -1;
    std::string name_;
};

}  // namespace

namespace output_internal {

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

int RenameExchange(const std::string& a, const std::string& b) {
    return static_cast<int>(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// Renames `from` to `to` only while nothing stands at `to`; -1 with errno (EEXIST when something
// does). Where the file system has no such rename, a new link (which never replaces) stands in.
// Where it has no links either (FAT, exFAT), nothing can promise it: the name is looked at just
// before the rename, and *replaced (may be null) tells whether a file came to it between the
// look and the rename, and was replaced by it.
int RenameNoReplace(const std::string& from, const std::string& to, bool* replaced) {
    if (replaced) *replaced = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!Unsupported(errno)) return -1;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return -1;
    const ArrivalWatch watch(to);
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return -1;
    if (replaced) *replaced = watch.Replaced(from);
    return 0;
}

}  // namespace output_internal

}  // namespace nol
