// The claim of an output: take, lock, the temporary name, the descriptor it is written through,
// and the record of the unfinished claims of the process.
#include "output_files_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace nol {

using namespace output_internal;

namespace {

// How often a lock is taken again when the name was replaced between the open and the lock.
constexpr int kLockAttempts = 8;

// ---- The unfinished claims of the process ----

std::mutex& ClaimMutex() {
    static std::mutex m;
    return m;
}

std::vector<std::weak_ptr<OutputClaim>>& Claims() {
    static auto* claims = new std::vector<std::weak_ptr<OutputClaim>>;
    return *claims;
}

bool SameFileId(int fd, const std::string& path) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

enum class LockResult { kLocked, kBusy, kFailed };

// Opens `path` with `flags`, takes the exclusive lock without waiting and makes sure the name
// still names the locked file (another run may have renamed or removed it meanwhile). A file
// system without locks is used unlocked.
LockResult OpenLocked(const std::string& path, int flags, int* fd_out, int* err) {
    *fd_out = -1;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0) {
            *err = errno;
            return LockResult::kFailed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            if (e == EWOULDBLOCK) {
                ::close(fd);
                return LockResult::kBusy;
            }
            if (e != ENOLCK && e != EOPNOTSUPP && e != EINVAL) {
                ::close(fd);
                *err = e;
                return LockResult::kFailed;
            }
        }
        if (SameFileId(fd, path)) {
            *fd_out = fd;
            return LockResult::kLocked;
        }
        ::close(fd);
        flags &= ~O_EXCL;
    }
    *err = EAGAIN;
    return LockResult::kFailed;
}

}  // namespace

namespace output_internal {

// Copies what `from` holds, from its start, to `to` (at its current end); false with errno set.
bool CopyContent(int from, int to) {
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
        at += n;
    }
}

}  // namespace output_internal

std::string TemporaryOutputName(const std::string& path) { return path + ".part"; }

std::shared_ptr<OutputClaim> OutputClaim::Take(const OutputSpec& wanted, std::string* error,
                                               DWORD* code, int* cause) {
    // How the earlier file looks is taken before anything else of the claim: a write to it at any
    // moment after this one is a change the end of the run sees.
    return TakeLooked(wanted, LookFirst(wanted.path), error, code, cause);
}

std::shared_ptr<OutputClaim> OutputClaim::TakeLooked(const OutputSpec& wanted,
                                                     const FirstLook& first, std::string* error,
                                                     DWORD* code, int* cause) {
    std::string ignored;
    if (!error) error = &ignored;
    DWORD ignored_code = 0;
    if (!code) code = &ignored_code;
    *code = 0;
    int ignored_cause = 0;
    if (!cause) cause = &ignored_cause;
    *cause = 0;
    if (wanted.path.empty()) {
        *error = Capitalised(wanted.role) + " has no name.";
        return nullptr;
    }
    std::shared_ptr<OutputClaim> claim(new OutputClaim(wanted));
    const OutputKey key = KeyOf(wanted.path);
    if (Refused(wanted, error)) return nullptr;
    if (key.special) {
        claim->direct_ = true;
        claim->resolved_ = claim->write_path_ = NativePath(wanted.path);
    } else {
        std::string input;
        if (IsInput(wanted.path, &input)) {
            *error = InputMessage(wanted, input);
            return nullptr;
        }
        if (!claim->Lock(key.resolved, first, error, code, cause)) return nullptr;
    }
    std::lock_guard<std::mutex> lock(ClaimMutex());
    auto& claims = Claims();
    std::erase_if(claims, [](const std::weak_ptr<OutputClaim>& w) { return w.expired(); });
    claims.push_back(claim);
    return claim;
}

namespace output_internal {

// ---- Temporary names ----

std::string TemporarySuffix(int n) {
    std::string suffix;
    if (n > 0) suffix.append(".").append(std::to_string(n));
    return suffix.append(".part");
}

// True when `path` is a regular file that a run holds locked (in this or another process). Only
// a regular file is opened, for reading and without following a link: nothing is changed.
bool HeldByRun(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace output_internal

namespace {

// Where the stopped and failed runs of this process kept their streams, by resolved output name.
std::mutex& KeptMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::string>& Kept() {
    static auto* kept = new std::map<std::string, std::string>;
    return *kept;
}

// The temporary names a claim of this process passed by because other files stood there, by the
// output's resolved name (the latest claim's).
std::map<std::string, std::vector<std::string>>& Skipped() {
    static auto* skipped = new std::map<std::string, std::vector<std::string>>;
    return *skipped;
}

}  // namespace

bool OutputClaim::Lock(const std::string& resolved, const FirstLook& first, std::string* error,
                       DWORD* code, int* cause) {
    resolved_ = resolved;
    {
        // What an earlier run kept apart is told by that run; this one tells its own.
        std::lock_guard<std::mutex> lock(KeptMutex());
        Kept().erase(resolved);
    }
    int err = 0;
    // The output itself, when it exists, is locked too: a run that has just renamed its
    // temporary file into place holds it until it ends.
    struct stat st;
    const bool exists = ::stat(resolved.c_str(), &st) == 0;
    if (exists) {
        const LockResult r = OpenLocked(resolved, O_RDONLY | O_NONBLOCK, &final_fd_, &err);
        if (r == LockResult::kBusy) {
            *error = BusyMessage(spec_);
            return false;
        }
        // An output that cannot be read is replaced all the same; only a run's lock refuses.
    }
    // A run writing this output now holds one of its temporary names.
    for (int n = 0; n < kTemporaryNames; ++n) {
        if (HeldByRun(resolved + TemporarySuffix(n))) {
            *error = BusyMessage(spec_);
            Release();
            return false;
        }
    }
    if (!CreateTemporary(error, code, cause)) {
        Release();
        return false;
    }
    // A working file starts as the earlier one, which the run may read and change.
    if (spec_.kind == OutputKind::kWorking && final_fd_ >= 0 && !CopyContent(final_fd_, lock_fd_)) {
        *cause = errno;
        *code = Win32ErrorFromErrno(errno);
        *error = CreateMessage(spec_, *code);
        Discard();
        Release();
        return false;
    }
    // The output keeps its permissions.
    if (exists) (void)::fchmod(lock_fd_, st.st_mode & 07777);
    // The file the run may replace at its end, and no other, as it looked when the claim began
    // (before its temporary file was made): a file that came to the name since, or the earlier
    // file written since, is another file at the end.
    had_output_ = first.exists;
    if (first.exists) {
        checked_ = first.id;
        checked_look_ = first.look;
    }
    return true;
}

bool OutputClaim::CreateTemporary(std::string* error, DWORD* code, int* cause) {
    std::vector<std::string> passed;
    {
        std::lock_guard<std::mutex> lock(KeptMutex());
        Skipped().erase(resolved_);
    }
    for (int n = 0; n < kTemporaryNames; ++n) {
        const std::string name = resolved_ + TemporarySuffix(n);
        // Always a new file: a link or a file already at the name is never opened, written or
        // removed; the next name is tried.
        const int fd =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            struct stat there;
            // A file a run of this process kept is its own; another is said once (it may be an
            // earlier file a run that was killed during its commit left there).
            if (::lstat(name.c_str(), &there) == 0 && !MadeByThisProcess(IdOf(there)) &&
                !HeldByRun(name))
                passed.push_back(name);
            std::lock_guard<std::mutex> lock(KeptMutex());
            Skipped()[resolved_] = passed;
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            if (cause) *cause = errno;
            *code = OpenErrorCode(errno, name);
            write_path_ = name;
            *error = CreateMessage(spec_, *code);
            return false;
        }
        write_path_ = name;
        lock_fd_ = fd;
        struct stat made;
        if (::fstat(fd, &made) == 0) MarkRunFile(IdOf(made));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            // Another run opened the new file at once: it is that run's now.
            Discard();
            ::close(lock_fd_);
            lock_fd_ = -1;
            *error = BusyMessage(spec_);
            return false;
        }
        return true;
    }
    *error = "*** Could not create a temporary file for <" + spec_.path + "> ***\n<" + resolved_ +
             TemporarySuffix(0) + "> and <" + resolved_ + ".1.part> to <" + resolved_ +
             TemporarySuffix(kTemporaryNames - 1) +
             "> are all taken by other files. Remove those that earlier runs left, or choose "
             "another name.";
    return false;
}

std::string OutputClaim::temporary_suffix() const {
    if (direct_ || write_path_.size() < resolved_.size()) return "";
    return write_path_.substr(resolved_.size());
}

int OutputClaim::OpenForWriting() const {
    if (direct_) {
        // A device, a pipe or a terminal is written as it is; a regular file that has come to
        // its name since the claim is never truncated.
        // Opened without waiting: a FIFO that no one reads fails at once (ENXIO) instead of
        // holding the run, deaf to stop signals, until a reader comes; writes then wait as usual.
        const int fd = ::open(write_path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            ::close(fd);
            errno = EEXIST;
            return -1;
        }
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    if (lock_fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(lock_fd_, F_DUPFD_CLOEXEC, 0);
}

void OutputClaim::RecordKept() const {
    std::lock_guard<std::mutex> lock(KeptMutex());
    Kept()[resolved_] = write_path_;
}

bool OutputClaim::Written() const {
    if (spec_.kind == OutputKind::kStream) return opened_;
    // The run's own writers open a working file by its temporary name: what it holds tells.
    struct stat st;
    return lock_fd_ >= 0 && ::fstat(lock_fd_, &st) == 0 && st.st_size > 0;
}

void OutputClaim::Discard() {
    struct stat a;
    // Only the file the claim made goes (never a link or another file put at its name since),
    // and never by a name that may have changed since it was checked.
    if (lock_fd_ < 0 || ::fstat(lock_fd_, &a) != 0 || !NameHoldsId(write_path_, IdOf(a))) return;
    const Removal r = RemoveChecked(write_path_, IdOf(a), nullptr, &lock_fd_);
    if (r.removed) {
        ForgetRunFile(IdOf(a));
        return;
    }
    Note("The temporary file <" + write_path_ + "> of <" + spec_.path +
         "> was not removed: " + r.why + "; it stays in <" + r.stays + ">.");
}

void OutputClaim::Note(const std::string& sentence) {
    if (!notes_.empty()) notes_ += "\n";
    notes_ += sentence;
}

void OutputClaim::Release() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    if (final_fd_ >= 0) ::close(final_fd_);
    lock_fd_ = final_fd_ = -1;
}

OutputClaim::~OutputClaim() {
    if (!finished_) Abandon();
}

namespace {

std::vector<std::weak_ptr<OutputClaim>>& Companions() {
    static auto* companions = new std::vector<std::weak_ptr<OutputClaim>>;
    return *companions;
}

}  // namespace

void JoinNextRunCommit(const std::shared_ptr<OutputClaim>& claim) {
    std::lock_guard<std::mutex> lock(ClaimMutex());
    Companions().push_back(claim);
}

std::vector<std::shared_ptr<OutputClaim>> TakeRunCompanions() {
    std::lock_guard<std::mutex> lock(ClaimMutex());
    std::vector<std::shared_ptr<OutputClaim>> taken;
    for (const std::weak_ptr<OutputClaim>& w : Companions())
        if (std::shared_ptr<OutputClaim> c = w.lock(); c && !c->finished()) taken.push_back(c);
    Companions().clear();
    return taken;
}

std::vector<std::string> PassedTemporaryNames(const std::string& path) {
    if (path.empty()) return {};
    const std::string resolved = Resolve(NativePath(path));
    std::lock_guard<std::mutex> lock(KeptMutex());
    const auto it = Skipped().find(resolved);
    return it == Skipped().end() ? std::vector<std::string>() : it->second;
}

std::string KeptTemporaryFile(const std::string& path) {
    if (path.empty()) return "";
    const std::string resolved = Resolve(NativePath(path));
    std::lock_guard<std::mutex> lock(KeptMutex());
    const auto it = Kept().find(resolved);
    return it == Kept().end() ? "" : it->second;
}

std::shared_ptr<OutputClaim> FindOutputClaim(const std::string& path) {
    if (path.empty()) return nullptr;
    const OutputKey key = KeyOf(path);
    std::lock_guard<std::mutex> lock(ClaimMutex());
    for (const std::weak_ptr<OutputClaim>& w : Claims()) {
        std::shared_ptr<OutputClaim> c = w.lock();
        if (!c || c->finished() || !c->spec_.found_by_writers) continue;
        if (c->path() == path ||
            (!c->direct() && !key.special && SameOutput(KeyOf(c->path()), key)))
            return c;
    }
    return nullptr;
}

}  // namespace nol
