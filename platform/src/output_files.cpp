// The inputs a process reads and the outputs its runs claim.
#include "platform/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "platform/kernel.h"

namespace nol {

namespace {

// How often a lock is taken again when the name was replaced between the open and the lock.
constexpr int kLockAttempts = 8;

FileId IdOf(const struct stat& st) {
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string SystemText(int err) { return GetSystemErrorText(Win32ErrorFromErrno(err)); }

std::string Capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// ---- The inputs of the process ----

struct InputEntry {
    std::string name;
    int count = 0;
};

std::mutex& InputMutex() {
    static std::mutex m;
    return m;
}

std::map<std::pair<uint64_t, uint64_t>, InputEntry>& Inputs() {
    static auto* inputs = new std::map<std::pair<uint64_t, uint64_t>, InputEntry>;
    return *inputs;
}

// ---- The unfinished claims of the process ----

std::mutex& ClaimMutex() {
    static std::mutex m;
    return m;
}

std::vector<std::weak_ptr<OutputClaim>>& Claims() {
    static auto* claims = new std::vector<std::weak_ptr<OutputClaim>>;
    return *claims;
}

// A path as the file functions use it: "\" is a separator too.
std::string NativePath(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Paths under these folders name devices and process files, whatever they point at now.
bool SpecialFolder(const std::string& path) {
    return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

// The output's own name: absolute, with symbolic links (of the folders and of the file itself)
// resolved, so that the temporary file lies beside the file that is replaced.
std::string Resolve(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    const fs::path resolved = fs::weakly_canonical(p, ec);
    return (ec ? p.lexically_normal() : resolved).string();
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

// The Win32 code of a failed open: a missing file when its folder exists, a missing path
// otherwise.
DWORD OpenErrorCode(int err, const std::string& path) {
    if (err != ENOENT) return Win32ErrorFromErrno(err);
    struct stat st;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                   : ERROR_PATH_NOT_FOUND;
}

std::string CreateMessage(const OutputSpec& wanted, DWORD code) {
    return "*** Could not create the file <" + wanted.path + "> ***\n" + GetSystemErrorText(code);
}

std::string BusyMessage(const OutputSpec& wanted) {
    return Capitalised(wanted.role) + " <" + wanted.path +
           "> is being written by another run: two runs must not write one file. Wait for that "
           "run to end or choose another name.";
}

std::string InputMessage(const OutputSpec& wanted, const std::string& input) {
    return Capitalised(wanted.role) + " <" + wanted.path + "> is the same file as the input <" +
           input +
           ">: an output must not overwrite an input. Nothing was written; choose another "
           "name.";
}

// The identity of an output for comparisons with the other outputs of its run: the file when it
// exists, else its resolved name. Special files may be shared (two outputs to /dev/null).
struct OutputKey {
    bool special = false;
    bool exists = false;
    FileId id;
    std::string resolved;
};

OutputKey KeyOf(const std::string& given) {
    const std::string path = NativePath(given);
    OutputKey k;
    k.resolved = Resolve(path);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        k.exists = true;
        k.id = IdOf(st);
        k.special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    }
    k.special = k.special || SpecialFolder(path) || SpecialFolder(k.resolved);
    return k;
}

bool SameOutput(const OutputKey& a, const OutputKey& b) {
    if (a.special || b.special) return false;
    if (a.exists && b.exists) return a.id == b.id;
    return a.resolved == b.resolved;
}

// The input that the existing regular file `path` is, if any.
bool IsInput(const std::string& path, std::string* input) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           FindInput(IdOf(st), input);
}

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

}  // namespace

bool GetFileId(const std::string& path, FileId* id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (id) *id = IdOf(st);
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    FileId x, y;
    return GetFileId(a, &x) && GetFileId(b, &y) && x == y;
}

// ---- InputFiles ----

void InputFiles::Mark(const FileId& id, const std::string& path) {
    std::lock_guard<std::mutex> lock(InputMutex());
    InputEntry& e = Inputs()[{id.dev, id.ino}];
    if (e.count++ == 0) e.name = path;
    ids_.push_back(id);
}

void InputFiles::Add(const std::string& path) {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) Mark(IdOf(st), path);
}

void InputFiles::AddOpen(int fd, const std::string& path) {
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) Mark(IdOf(st), path);
}

void InputFiles::Clear() {
    if (ids_.empty()) return;
    std::lock_guard<std::mutex> lock(InputMutex());
    for (const FileId& id : ids_) {
        auto it = Inputs().find({id.dev, id.ino});
        if (it != Inputs().end() && --it->second.count <= 0) Inputs().erase(it);
    }
    ids_.clear();
}

bool FindInput(const FileId& id, std::string* name) {
    std::lock_guard<std::mutex> lock(InputMutex());
    auto it = Inputs().find({id.dev, id.ino});
    if (it == Inputs().end()) return false;
    if (name) *name = it->second.name;
    return true;
}

// ---- OutputClaim ----

std::string TemporaryOutputName(const std::string& path) { return path + ".part"; }

std::shared_ptr<OutputClaim> OutputClaim::Take(const OutputSpec& wanted, std::string* error,
                                               DWORD* code) {
    std::string ignored;
    if (!error) error = &ignored;
    DWORD ignored_code = 0;
    if (!code) code = &ignored_code;
    *code = 0;
    if (wanted.path.empty()) {
        *error = Capitalised(wanted.role) + " has no name.";
        return nullptr;
    }
    std::shared_ptr<OutputClaim> claim(new OutputClaim(wanted));
    const OutputKey key = KeyOf(wanted.path);
    struct stat st;
    const bool exists = ::stat(NativePath(wanted.path).c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error = Capitalised(wanted.role) + " <" + wanted.path + "> is a folder, not a file.";
        return nullptr;
    }
    if (key.special) {
        claim->direct_ = true;
        claim->resolved_ = claim->write_path_ = NativePath(wanted.path);
    } else {
        std::string input;
        if (IsInput(wanted.path, &input)) {
            *error = InputMessage(wanted, input);
            return nullptr;
        }
        if (!claim->Lock(key.resolved, error, code)) return nullptr;
    }
    std::lock_guard<std::mutex> lock(ClaimMutex());
    auto& claims = Claims();
    std::erase_if(claims, [](const std::weak_ptr<OutputClaim>& w) { return w.expired(); });
    claims.push_back(claim);
    return claim;
}

bool OutputClaim::Lock(const std::string& resolved, std::string* error, DWORD* code) {
    resolved_ = resolved;
    int err = 0;
    write_path_ = TemporaryOutputName(resolved);
    std::string input;
    if (IsInput(write_path_, &input)) {
        *error = Capitalised(spec_.role) + "'s temporary file <" + write_path_ +
                 "> is the input <" + input + ">: choose another name.";
        return false;
    }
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
    const LockResult r = OpenLocked(write_path_, O_RDWR | O_CREAT, &lock_fd_, &err);
    if (r != LockResult::kLocked) {
        if (r == LockResult::kBusy) {
            *error = BusyMessage(spec_);
        } else {
            *code = OpenErrorCode(err, write_path_);
            *error = CreateMessage(spec_, *code);
        }
        Release();
        return false;
    }
    // Only the lock holder empties the file; the output keeps its permissions. A working file
    // starts as the earlier one, which the run may read and change.
    const bool emptied = ::ftruncate(lock_fd_, 0) == 0;
    if (!emptied || (spec_.kind == OutputKind::kWorking && final_fd_ >= 0 &&
                     !CopyContent(final_fd_, lock_fd_))) {
        *code = Win32ErrorFromErrno(errno);
        *error = CreateMessage(spec_, *code);
        ::unlink(write_path_.c_str());
        Release();
        return false;
    }
    if (exists) (void)::fchmod(lock_fd_, st.st_mode & 07777);
    had_output_ = exists;
    return true;
}

bool OutputClaim::Written() const {
    if (spec_.kind == OutputKind::kStream) return opened_;
    // The run's own writers open a working file by its temporary name: what it holds tells.
    struct stat st;
    return lock_fd_ >= 0 && ::fstat(lock_fd_, &st) == 0 && st.st_size > 0;
}

void OutputClaim::Discard() {
    if (lock_fd_ >= 0 && SameFileId(lock_fd_, write_path_)) ::unlink(write_path_.c_str());
}

void OutputClaim::Release() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    if (final_fd_ >= 0) ::close(final_fd_);
    lock_fd_ = final_fd_ = -1;
}

OutputClaim::~OutputClaim() {
    if (!finished_) Abandon();
}

bool OutputClaim::Commit(std::string* error) {
    if (finished_) return true;
    finished_ = true;
    bool ok = true;
    if (direct_) {
        // Written as it is.
    } else if (!Written()) {
        Discard();
    } else {
        ::fdatasync(lock_fd_);
        if (::rename(write_path_.c_str(), resolved_.c_str()) != 0) {
            const int e = errno;
            if (error)
                *error = "*** Could not rename the file <" + write_path_ + "> to <" + spec_.path +
                         "> ***\n" + SystemText(e) + "\n" + Capitalised(spec_.role) +
                         " is kept in <" + write_path_ + ">.";
            ok = false;
        }
    }
    Release();
    return ok;
}

std::string OutputClaim::Abandon() {
    if (finished_) return "";
    finished_ = true;
    std::string text;
    if (direct_) {
        // Nothing to keep apart.
    } else if (spec_.kind == OutputKind::kWorking || !opened_) {
        // A working file the run did not finish is of no use to a later run.
        Discard();
    } else {
        struct stat st;
        const long long bytes = ::fstat(lock_fd_, &st) == 0 ? st.st_size : 0;
        text = Capitalised(spec_.role) + " <" + spec_.path + "> was not finished: the " +
               std::to_string(bytes) + " bytes the run wrote are kept in <" + write_path_ + ">; " +
               (had_output_ ? "the earlier <" + spec_.path + "> was left as it was."
                            : "no <" + spec_.path + "> was made.");
    }
    Release();
    return text;
}

bool OutputClaim::Stop(std::string* note) {
    if (note) note->clear();
    if (finished_) return true;
    // What a stopped run wrote never replaces an earlier file.
    if (direct_ || !Written() || !had_output_) return Commit(note);
    finished_ = true;
    if (spec_.kind == OutputKind::kWorking) {
        Discard();
        if (note)
            *note = Capitalised(spec_.role) + " <" + spec_.path +
                    "> was not replaced by a stopped run: the earlier file was kept as it was.";
        Release();
        return true;
    }
    struct stat st;
    const long long bytes = ::fstat(lock_fd_, &st) == 0 ? st.st_size : 0;
    ::fdatasync(lock_fd_);
    if (note)
        *note = Capitalised(spec_.role) + " <" + spec_.path +
                "> was not replaced by a stopped run: the earlier file was kept as it was; the " +
                std::to_string(bytes) + " bytes the stopped run wrote are in <" + write_path_ +
                ">.";
    Release();
    return true;
}

bool ClaimOutputs(const std::vector<OutputSpec>& outputs,
                  std::vector<std::shared_ptr<OutputClaim>>* claims, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    claims->clear();
    // Every check before any file is touched.
    std::vector<OutputKey> keys;
    for (const OutputSpec& o : outputs) {
        keys.push_back(KeyOf(o.path));
        std::string input;
        if (!keys.back().special && IsInput(o.path, &input)) {
            *error = InputMessage(o, input);
            return false;
        }
        for (size_t j = 0; j + 1 < keys.size(); ++j) {
            if (!SameOutput(keys[j], keys.back())) continue;
            *error = Capitalised(outputs[j].role) + " <" + outputs[j].path + "> and " + o.role +
                     " <" + o.path +
                     "> are the same file: each output of a run needs a file "
                     "of its own.";
            return false;
        }
    }
    for (const OutputSpec& o : outputs) {
        std::shared_ptr<OutputClaim> c = OutputClaim::Take(o, error);
        if (!c) {
            for (auto& taken : *claims) taken->Abandon();
            claims->clear();
            return false;
        }
        claims->push_back(std::move(c));
    }
    return true;
}

PathKey KeyOfPath(const std::string& path) {
    const OutputKey k = KeyOf(path);
    return PathKey{k.special, k.exists, k.id, k.resolved};
}

bool SamePath(const PathKey& a, const PathKey& b) {
    return SameOutput(OutputKey{a.special, a.exists, a.id, a.resolved},
                      OutputKey{b.special, b.exists, b.id, b.resolved});
}

bool SameOutputFile(const std::string& a, const std::string& b) {
    return SameOutput(KeyOf(a), KeyOf(b));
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
