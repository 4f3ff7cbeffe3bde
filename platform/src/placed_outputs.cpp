// The files the claims of the process made, and the outputs they placed: how each looked when it
// took its name, so that a later change by others is known (the watch folder reads it).
#include "output_files_internal.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace nol {

using namespace output_internal;

namespace {

// ---- The files the claims of the process made, and the earlier files they replace ----

std::mutex& RunFileMutex() {
    static std::mutex m;
    return m;
}

std::set<std::pair<uint64_t, uint64_t>>& RunFiles() {
    static auto* files = new std::set<std::pair<uint64_t, uint64_t>>;
    return *files;
}

// What an output looked like when it took its name: its times and size. A later change is not
// this process's doing (it writes nothing to an output once it has its name).
struct PlacedLook {
    timespec mtime{};
    timespec ctime{};
    off_t size = 0;
    // Where it took its name: the folder (by identity) and the last name. (A rename changes no
    // time on some file systems, exFAT among them.)
    std::pair<uint64_t, uint64_t> folder{};
    std::string name;
};

std::map<std::pair<uint64_t, uint64_t>, PlacedLook>& PlacedFiles() {
    static auto* files = new std::map<std::pair<uint64_t, uint64_t>, PlacedLook>;
    return *files;
}

// The folder (by identity) and last name of `path` as given (the last name not followed).
bool FolderAndName(const std::string& path, std::pair<uint64_t, uint64_t>* folder,
                   std::string* name) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : p.substr(0, slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return false;
    *folder = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    *name = slash == std::string::npos ? p : p.substr(slash + 1);
    return true;
}

}  // namespace

namespace output_internal {

void MarkRunFile(const FileId& id) {
    std::lock_guard<std::mutex> lock(RunFileMutex());
    RunFiles().insert({id.dev, id.ino});
}

void ForgetRunFile(const FileId& id) {
    std::lock_guard<std::mutex> lock(RunFileMutex());
    RunFiles().erase({id.dev, id.ino});
    PlacedFiles().erase({id.dev, id.ino});
}

// The run file open as `fd` has taken its name: how it looks now is how this process left it.
void RecordPlaced(int fd) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    PlacedLook look{st.st_mtim, st.st_ctim, st.st_size, {}, {}};
    // The name the descriptor's file has now, as the kernel knows it.
    char at[PATH_MAX + 1];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), at, sizeof at - 1);
    struct stat folder;
    if (n > 0 && size_t(n) < sizeof at - 1) {
        const std::string path(at, size_t(n));
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos &&
            ::stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &folder) == 0) {
            look.folder = {uint64_t(folder.st_dev), uint64_t(folder.st_ino)};
            look.name = path.substr(slash + 1);
        }
    }
    std::lock_guard<std::mutex> lock(RunFileMutex());
    if (RunFiles().count({uint64_t(st.st_dev), uint64_t(st.st_ino)}))
        PlacedFiles()[{uint64_t(st.st_dev), uint64_t(st.st_ino)}] = std::move(look);
}

}  // namespace output_internal

bool MadeByThisProcess(const FileId& id) {
    std::lock_guard<std::mutex> lock(RunFileMutex());
    return RunFiles().count({id.dev, id.ino}) != 0;
}

void ForgetMadeFile(const FileId& id) { ForgetRunFile(id); }

bool ChangedByOthers(const std::string& path) {
    struct stat st;
    if (::lstat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> lock(RunFileMutex());
    const std::pair<uint64_t, uint64_t> key{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    const auto placed = PlacedFiles().find(key);
    if (placed == PlacedFiles().end()) return false;
    std::pair<uint64_t, uint64_t> folder{};
    std::string name;
    const bool same_place = placed->second.name.empty() ||
                            (FolderAndName(NativePath(path), &folder, &name) &&
                             folder == placed->second.folder && name == placed->second.name);
    if (same_place && SameTime(placed->second.mtime, st.st_mtim) &&
        SameTime(placed->second.ctime, st.st_ctim) && placed->second.size == st.st_size)
        return false;
    // Written since it took its name: it is its user's file now, no longer one this process made.
    PlacedFiles().erase(placed);
    RunFiles().erase(key);
    return true;
}

}  // namespace nol
