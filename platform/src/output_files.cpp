// The inputs a process reads and the outputs its runs claim.
#include "platform/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <utility>

#include "platform/instance_files.h"
#include "platform/kernel.h"
#include "platform/paths.h"
#include "platform/registry.h"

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

// ---- The files the claims of the process made, and the earlier files they replace ----

std::mutex& RunFileMutex() {
    static std::mutex m;
    return m;
}

std::set<std::pair<uint64_t, uint64_t>>& RunFiles() {
    static auto* files = new std::set<std::pair<uint64_t, uint64_t>>;
    return *files;
}

void MarkRunFile(const FileId& id) {
    std::lock_guard<std::mutex> lock(RunFileMutex());
    RunFiles().insert({id.dev, id.ino});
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

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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

// A path as the file functions use it: as given ("\" is an ordinary character of a name).
std::string NativePath(std::string path) { return path; }

// The output's own name: the one path step of every door, then a symbolic link at the name
// itself followed to the file it leads to, so that the temporary file lies beside the file that
// is replaced. A link that leads nowhere stays as it is (the claim refuses it).
std::string Resolve(const std::string& path) {
    const std::string named = ResolvedPath(path);
    // A relative name whose folder is gone stays as it is: the system refuses it there.
    if (named.empty()) return path;
    struct stat st;
    if (::lstat(named.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return named;
    char* real = ::realpath(named.c_str(), nullptr);
    if (!real) return named;
    std::string resolved = real;
    ::free(real);
    return resolved;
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
// exists, else the folder it goes into and its name there. Special files may be shared (two
// outputs to /dev/null).
using OutputKey = PathKey;

// The nearest folder of the resolved name `resolved` that exists, and the rest of the name below
// it.
void FindFolder(const std::string& resolved, OutputKey* k) {
    namespace fs = std::filesystem;
    fs::path folder = fs::path(resolved).parent_path();
    fs::path below = fs::path(resolved).filename();
    for (;;) {
        struct stat st;
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            k->folder_known = true;
            k->folder = IdOf(st);
            k->below = below.string();
            return;
        }
        if (!folder.has_relative_path()) return;
        below = folder.filename() / below;
        folder = folder.parent_path();
    }
}

OutputKey KeyOf(const std::string& given) {
    const std::string path = NativePath(given);
    OutputKey k;
    k.resolved = Resolve(path);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        k.exists = true;
        k.id = IdOf(st);
        // A device, a pipe, a terminal: judged by what it is, never by the folder it is in.
        k.special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    } else {
        FindFolder(k.resolved, &k);
    }
    return k;
}

bool SameOutput(const OutputKey& a, const OutputKey& b) {
    if (a.special || b.special) return false;
    if (a.exists && b.exists) return a.id == b.id;
    if (a.exists != b.exists) return a.resolved == b.resolved;
    if (a.folder_known && b.folder_known) return a.folder == b.folder && a.below == b.below;
    return a.resolved == b.resolved;
}

std::string ProtectedMessage(const OutputSpec& wanted, const ProtectedFile& found) {
    return Capitalised(wanted.role) + " <" + wanted.path + "> is " + found.what + " <" +
           found.path + ">, which no run writes. Nothing was written; choose another name.";
}

std::mutex& ProtectedMutex() {
    static std::mutex m;
    return m;
}

std::vector<ProtectedFile>& Marked() {
    static auto* marked = new std::vector<ProtectedFile>;
    return *marked;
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

bool Unsupported(int err);
int RenameNoReplace(const std::string& from, const std::string& to, bool* replaced = nullptr);

// True when the name `path` itself (never a link's target) holds the file `id`.
bool NameHoldsId(const std::string& path, const FileId& id) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && IdOf(st) == id;
}

// True when the name `path` itself holds the file open as `fd`.
bool NameHolds(const std::string& path, int fd) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && NameHoldsId(path, IdOf(st));
}

FileLook LookOf(const struct stat& st) {
    return FileLook{int64_t(st.st_size), st.st_mtim, st.st_ctim};
}

// True when `st` looks as `look` did: the same size and modification time, and (with_ctime) the
// same change time. A rename changes the change time on most file systems: a file the commit
// moved is compared without it.
bool LooksAs(const struct stat& st, const FileLook& look, bool with_ctime) {
    return st.st_size == look.size && SameTime(st.st_mtim, look.mtime) &&
           (!with_ctime || SameTime(st.st_ctim, look.ctime));
}

// The removal folder beside `at`: "NAME.remove.XXXXXX", or, where that name is longer than the
// file system allows a name to be, ".nol-remove.XXXXXX" in the same folder. Empty with errno set
// when neither could be made.
std::string MakeRemovalFolder(const std::string& at) {
    std::string pattern = at + ".remove.XXXXXX";
    if (::mkdtemp(pattern.data())) return pattern;
    if (errno != ENAMETOOLONG) return {};
    const size_t slash = at.rfind('/');
    pattern = (slash == std::string::npos ? std::string(".") : at.substr(0, slash)) +
              "/.nol-remove.XXXXXX";
    if (::mkdtemp(pattern.data())) return pattern;
    return {};
}

// What became of a checked removal.
struct Removal {
    bool removed = false;
    nlink_t links = 0;  // the links the removed file had
    std::string stays;  // where the file stays when it was not removed ("" where it was)
    std::string why;    // why it was not removed, in words
};

// Removes the file `id` that the name `at` held when it was checked (looking as `look` did, when
// given), and never another: the file at `at` is first moved into a folder made new beside it,
// checked there by its identity and removed there; another file that had come to `at` goes back
// to its name. `*open_fd` (may be null), a descriptor of the file, is closed before the file is
// removed: a file removed while it is open stays there as a hidden file on some file systems
// (FUSE), and its folder could not go.
Removal RemoveChecked(const std::string& at, const FileId& id, const FileLook* look, int* open_fd) {
    Removal r;
    r.stays = at;
    const std::string folder = MakeRemovalFolder(at);
    if (folder.empty()) {
        r.why = "no folder could be made beside it to remove it in (" + SystemText(errno) + ")";
        return r;
    }
    const std::string inside = folder + "/" + std::filesystem::path(at).filename().string();
    // Nothing stands in a folder this claim has just made: a rename there replaces nothing.
    if (::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, inside.c_str(), RENAME_NOREPLACE) == 0 ||
        (Unsupported(errno) && ::rename(at.c_str(), inside.c_str()) == 0)) {
        struct stat st;
        const bool same = ::lstat(inside.c_str(), &st) == 0 && IdOf(st) == id;
        if (same && (!look || LooksAs(st, *look, false))) {
            r.links = st.st_nlink;
            if (open_fd && *open_fd >= 0) {
                ::close(*open_fd);
                *open_fd = -1;
            }
            r.removed = ::unlink(inside.c_str()) == 0;
            if (r.removed) {
                r.stays.clear();
            } else {
                r.why = "it could not be removed (" + SystemText(errno) + ")";
                r.stays = inside;
            }
        } else if (RenameNoReplace(inside, at) != 0) {
            r.stays = inside;
            r.why = same ? "it was changed since it was checked, and could not go back to its name"
                         : "another file had come to its name, and could not go back there";
            return r;
        } else {
            r.why = same ? "it was changed since it was checked"
                         : "another file had come to its name (it was left there)";
        }
    } else {
        r.why = "it could not be moved aside to be removed (" + SystemText(errno) + ")";
    }
    // The folder goes once it is empty; one that holds the file stays with it.
    ::rmdir(folder.c_str());
    return r;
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

namespace {

// Why `wanted` can be no output, whatever else is written: it has no name, it is
// a folder, a block device, a symbolic link that leads nowhere or a file the program holds.
bool Refused(const OutputSpec& wanted, std::string* error) {
    if (wanted.path.empty()) {
        *error = Capitalised(wanted.role) + " has no name.";
        return true;
    }
    struct stat st;
    const bool exists = ::stat(NativePath(wanted.path).c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error = Capitalised(wanted.role) + " <" + wanted.path + "> is a folder, not a file.";
        return true;
    }
    if (exists && S_ISBLK(st.st_mode)) {
        *error = Capitalised(wanted.role) + " <" + wanted.path +
                 "> is a block device (a disk, a partition or a loop device): a stream is never "
                 "written over the file system it holds. Nothing was written; choose a file "
                 "name.";
        return true;
    }
    struct stat link;
    if (!exists && ::lstat(NativePath(wanted.path).c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(NativePath(wanted.path).c_str(), target.data(), target.size());
        target.resize(n > 0 ? size_t(n) : 0);
        *error = Capitalised(wanted.role) + " <" + wanted.path + "> is a symbolic link to <" +
                 target +
                 ">, which does not exist: it was left as it was. Nothing was written; remove "
                 "the link or choose another name.";
        return true;
    }
    if (ProtectedFile found; FindProtected(wanted.path, &found)) {
        *error = ProtectedMessage(wanted, found);
        return true;
    }
    return false;
}

}  // namespace

namespace {

// A look at the regular file at a resolved name.
struct StartLook {
    bool exists = false;
    FileId id;
    FileLook look;
};

StartLook LookAt(const std::string& resolved) {
    StartLook at;
    struct stat st;
    if (::stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        at.exists = true;
        at.id = IdOf(st);
        at.look = LookOf(st);
    }
    return at;
}

// The looks of the runs that live now (RunStartLooks), by resolved name: the first one taken.
std::mutex& StartLookMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::pair<int, StartLook>>& StartLooks() {
    static auto* looks = new std::map<std::string, std::pair<int, StartLook>>;
    return *looks;
}

}  // namespace

RunStartLooks::RunStartLooks(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        const std::string resolved = Resolve(NativePath(path));
        const StartLook look = LookAt(resolved);
        std::lock_guard<std::mutex> lock(StartLookMutex());
        auto [it, added] = StartLooks().try_emplace(resolved, 0, look);
        ++it->second.first;
        names_.push_back(resolved);
    }
}

RunStartLooks::~RunStartLooks() {
    std::lock_guard<std::mutex> lock(StartLookMutex());
    for (const std::string& name : names_) {
        const auto it = StartLooks().find(name);
        if (it != StartLooks().end() && --it->second.first <= 0) StartLooks().erase(it);
    }
}

OutputClaim::FirstLook OutputClaim::LookFirst(const std::string& path) {
    FirstLook first;
    first.taken = true;
    if (path.empty()) return first;
    const std::string resolved = Resolve(NativePath(path));
    StartLook at;
    bool known = false;
    {
        // The run that claims it began earlier: its look then.
        std::lock_guard<std::mutex> lock(StartLookMutex());
        const auto it = StartLooks().find(resolved);
        if (it != StartLooks().end()) {
            at = it->second.second;
            known = true;
        }
    }
    if (!known) at = LookAt(resolved);
    first.exists = at.exists;
    first.id = at.id;
    first.look = at.look;
    return first;
}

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

namespace {

// ---- Temporary names ----

// How many temporary names an output may try: "NAME.part", then "NAME.1.part" ...
constexpr int kTemporaryNames = 100;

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

bool OutputClaim::Commit(std::string* error, std::string* note) {
    if (finished_) return true;
    if (CommitOutputs({this}, error, note)) return true;
    // Placed, but a file that came in the last instant was replaced: said, and settled.
    if (finished_) return false;
    // A stream stays under its temporary name, as the message says; a working file goes.
    finished_ = true;
    if (spec_.kind == OutputKind::kWorking) Discard();
    if (!direct_ && !lost_ && spec_.kind == OutputKind::kStream) RecordKept();
    Release();
    return false;
}

CommitEnd OutputClaim::CommitUnlessStopped(const std::function<bool()>& stopped, std::string* error,
                                           std::string* note) {
    if (finished_) return CommitEnd::kPlaced;
    const CommitEnd end = CommitOutputsUnlessStopped({this}, stopped, error, note);
    // Stopped, placed, or placed with a file that came in the last instant replaced: settled.
    if (end != CommitEnd::kFailed || finished_) return end;
    finished_ = true;
    if (spec_.kind == OutputKind::kWorking) Discard();
    if (!direct_ && !lost_ && spec_.kind == OutputKind::kStream) RecordKept();
    Release();
    return end;
}

namespace {

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

int RenameExchange(const std::string& a, const std::string& b) {
    return static_cast<int>(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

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

std::string FailedRename(const std::string& from, const std::string& to, int err) {
    return "*** Could not rename the file <" + from + "> to <" + to + "> ***\n" +
           (err == EISDIR ? "<" + to + "> is a folder." : SystemText(err));
}

constexpr const char* kNoneTookItsName =
    "No output of the run took its name; every earlier file was left as it was.";

}  // namespace

std::string OutputClaim::KeptSentence() const {
    if (spec_.kind == OutputKind::kWorking)
        return Capitalised(spec_.role) + " the run wrote is removed: the next run makes it again.";
    return Capitalised(spec_.role) + " is kept in <" + write_path_ + ">.";
}

std::string OutputClaim::ArrivedMessage(bool replaced) const {
    return "*** <" + resolved_ + "> is not the file that was there when the run began ***\n" +
           (replaced ? "Another file was put at that name during the run"
                     : "A file came to that name during the run") +
           "; it was left as it was, and " + spec_.role + " did not take its place.\n" +
           KeptSentence();
}

bool OutputClaim::MoveToTemporary() {
    for (int n = 0; n < kTemporaryNames; ++n) {
        const std::string name = resolved_ + TemporarySuffix(n);
        if (RenameNoReplace(resolved_, name) == 0) {
            write_path_ = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

std::string OutputClaim::ChangedMessage() const {
    return "*** <" + resolved_ +
           "> was changed during the run ***\nIt was written (or renamed or " +
           "linked) since the run began; it was left as it was, and " + spec_.role +
           " did not take its place.\n" + KeptSentence();
}

std::string OutputClaim::ReplacedArrival(const std::string& at) const {
    return "*** A file that came to <" + at + "> in the last instant was replaced ***\n" +
           "This file system cannot rename a file without replacing what stands at the new name " +
           "(FAT, exFAT): a file came to that name between the last look at it and the rename, " +
           "and it is gone." + (at == resolved_ ? " <" + at + "> holds " + spec_.role + "." : "");
}

bool OutputClaim::EarlierAsChecked(const std::string& at, bool renamed) const {
    struct stat st;
    return ::lstat(at.c_str(), &st) == 0 && IdOf(st) == checked_ &&
           LooksAs(st, checked_look_, !renamed);
}

bool OutputClaim::TakeName(std::string* error) {
    const std::string& name = resolved_;
    struct stat now;
    bool replaced = false;
    if (::lstat(name.c_str(), &now) != 0) {
        const int err = errno;
        // Nothing stands at the name: it is taken only while nothing does.
        if (err == ENOENT && RenameNoReplace(write_path_, name, &replaced) == 0) {
            if (NameHolds(name, lock_fd_)) {
                placed_ = Placed::kNew;
                if (replaced) Lost(ReplacedArrival(name));
                return true;
            }
            // Another file had come to the temporary name: it goes back there.
            const bool back = RenameNoReplace(name, write_path_) == 0;
            *error = NotOursMessage(back);
            return false;
        }
        const int failed = err == ENOENT ? errno : err;
        *error = failed == EEXIST ? ArrivedMessage(had_output_)
                                  : FailedRename(write_path_, name, failed) + "\n" + KeptSentence();
        return false;
    }
    if (S_ISDIR(now.st_mode)) {
        *error = FailedRename(write_path_, name, EISDIR) + "\n" + KeptSentence();
        return false;
    }
    // Only the very file that was checked when the run claimed the name is replaced ...
    if (!had_output_ || IdOf(now) != checked_) {
        *error = ArrivedMessage(had_output_);
        return false;
    }
    // ... only while it is no input of the process (a watched folder takes a file that came in
    // as a source, even one that was there, half written, when the run claimed its name) ...
    if (std::string input; FindInput(checked_, &input)) {
        *error = "*** <" + name + "> was not replaced ***\nIt became an input during the run (<" +
                 input + ">): an output must not overwrite an input. It was left as it was.\n" +
                 KeptSentence();
        return false;
    }
    // ... and as it was then: a file written since is a file that came during the run.
    if (!LooksAs(now, checked_look_, true)) {
        *error = ChangedMessage();
        return false;
    }
    MarkRunFile(checked_);
    if (RenameExchange(write_path_, name) == 0) {
        // What the exchange did is checked through the claim's own descriptor: the name holds
        // the run's file, the temporary name the earlier one, as it was checked.
        const bool ours = NameHolds(name, lock_fd_);
        const bool earlier = NameHoldsId(write_path_, checked_);
        const bool unchanged = earlier && EarlierAsChecked(write_path_, true);
        if (ours && unchanged) {
            placed_ = Placed::kExchanged;
            return true;
        }
        // Both go back where they were.
        const bool back = RenameExchange(write_path_, name) == 0;
        *error = !ours ? NotOursMessage(back) : earlier ? ChangedMessage() : ArrivedMessage(true);
        if (!back) *error += "\n" + WhereAfterFailedUndo();
        return false;
    }
    if (!Unsupported(errno)) {
        *error = FailedRename(write_path_, name, errno) + "\n" + KeptSentence();
        return false;
    }
    // No exchange here (FAT, exFAT): the earlier file keeps a second name until every output has
    // its own; with no second name free, nothing is replaced.
    std::string backup;
    for (int n = 1; n < kTemporaryNames && backup.empty(); ++n) {
        const std::string candidate = name + ".earlier" + TemporarySuffix(n);
        if (RenameNoReplace(name, candidate, &replaced) == 0) {
            backup = candidate;
            if (replaced) Lost(ReplacedArrival(candidate));
        } else if (errno != EEXIST) {
            *error = FailedRename(name, candidate, errno) + "\nThe earlier <" + spec_.path +
                     "> could not be kept under a second name while the outputs take theirs, "
                     "so it was not replaced.\n" +
                     KeptSentence();
            return false;
        }
    }
    if (backup.empty()) {
        *error = "*** <" + name + "> was not replaced ***\nThis file system cannot exchange two " +
                 "files, and no second name is free to keep the earlier file while the outputs " +
                 "take their names: <" + name + ".earlier.1.part> to <" + name + ".earlier" +
                 TemporarySuffix(kTemporaryNames - 1) +
                 "> are all taken. Remove those that earlier runs left.\n" + KeptSentence();
        return false;
    }
    if (!EarlierAsChecked(backup, true)) {
        // Another file had come to the name, or the earlier one was written: it goes back there.
        const bool changed = NameHoldsId(backup, checked_);
        RenameNoReplace(backup, name);
        *error = changed ? ChangedMessage() : ArrivedMessage(true);
        return false;
    }
    if (RenameNoReplace(write_path_, name, &replaced) == 0) {
        if (NameHolds(name, lock_fd_)) {
            backup_ = backup;
            placed_ = Placed::kAside;
            if (replaced) Lost(ReplacedArrival(name));
            return true;
        }
        // Another file had come to the temporary name: both go back where they were.
        const bool back = RenameNoReplace(name, write_path_) == 0;
        *error = NotOursMessage(back);
        if (!back || RenameNoReplace(backup, name) != 0) {
            earlier_at_ = backup;
            *error += "\nThe earlier <" + spec_.path +
                      "> could not go back to its name: it is kept in <" + backup + ">.";
        }
        return false;
    }
    const int err = errno;
    *error = (err == EEXIST ? ArrivedMessage(false)
                            : FailedRename(write_path_, name, err) + "\n" + KeptSentence());
    if (RenameNoReplace(backup, name) != 0) {
        earlier_at_ = backup;
        *error += "\nThe earlier <" + spec_.path +
                  "> could not go back to its name: it is kept in <" + backup + ">.";
    }
    return false;
}

void OutputClaim::Lost(const std::string& message) {
    if (!lost_others_.empty()) lost_others_ += "\n";
    lost_others_ += message;
}

std::string OutputClaim::NotOursMessage(bool put_back) {
    const std::string temporary = write_path_;
    std::string text = "*** The temporary file <" + temporary + "> of <" + spec_.path +
                       "> was replaced by another file during the commit ***\n";
    text += put_back ? "That file was put back at <" + temporary + "> and left as it was"
                     : "That file now stands at <" + resolved_ + ">";
    // The run's bytes are still open through the claim: they go to a name of its own.
    const std::string bytes = BytesSentence("the run");
    text += "; " + bytes + "; " + EarlierSentence();
    return text;
}

std::string OutputClaim::WhereAfterFailedUndo() {
    if (NameHoldsId(resolved_, checked_)) return "The earlier <" + spec_.path + "> is at its name.";
    std::string text;
    if (NameHoldsId(write_path_, checked_)) {
        earlier_at_ = write_path_;
        text.append("The earlier <").append(spec_.path).append("> is kept in <");
        text.append(write_path_).append(">. ");
    }
    struct stat st;
    if (::lstat(resolved_.c_str(), &st) == 0)
        text.append("<").append(resolved_).append("> holds a file that is not the earlier one.");
    return text;
}

std::string OutputClaim::GiveNameBack() {
    const Placed placed = std::exchange(placed_, Placed::kNot);
    switch (placed) {
        case Placed::kExchanged:
            if (RenameExchange(write_path_, resolved_) == 0) return "";
            earlier_at_ = write_path_;
            return "The earlier <" + spec_.path +
                   "> could not go back to its name: it is kept in <" + write_path_ + ">, and <" +
                   spec_.path + "> holds what the run wrote.";
        case Placed::kNew:
            if (MoveToTemporary()) return "";
            return "<" + spec_.path + "> keeps what the run wrote (no file had that name before).";
        case Placed::kAside:
            if (MoveToTemporary() && RenameNoReplace(backup_, resolved_) == 0) return "";
            earlier_at_ = backup_;
            return "The earlier <" + spec_.path +
                   "> could not go back to its name: it is kept in <" + backup_ + ">.";
        case Placed::kNot:
            break;
    }
    return "";
}

void OutputClaim::DropEarlier() {
    const std::string at = placed_ == Placed::kExchanged ? write_path_
                           : placed_ == Placed::kAside   ? backup_
                                                         : std::string();
    placed_ = Placed::kNot;
    // (Another program that took the earlier file away meanwhile took it where it wanted.)
    if (at.empty() || !NameHoldsId(at, checked_)) return;
    // The earlier file, as it was checked (the commit's rename changed its change time); its
    // descriptor is closed before it goes.
    const Removal r = RemoveChecked(at, checked_, &checked_look_, &final_fd_);
    if (r.removed) {
        if (r.links <= 1) ForgetRunFile(checked_);
        return;
    }
    earlier_at_ = r.stays;
    Note("The earlier <" + spec_.path + "> was not removed: " + r.why + "; it stays in <" +
         r.stays + ">.");
}

bool OutputClaim::KeepBytes() {
    if (lost_) return false;
    struct stat ours, there;
    if (lock_fd_ < 0 || ::fstat(lock_fd_, &ours) != 0) {
        lost_ = true;
        return false;
    }
    if (::lstat(write_path_.c_str(), &there) == 0 && IdOf(there) == IdOf(ours)) return true;
    // The temporary name holds another file now (or none): the bytes go to a new one.
    const int old_fd = std::exchange(lock_fd_, -1);
    const std::string old_path = write_path_;
    std::string ignored;
    DWORD code = 0;
    if (CreateTemporary(&ignored, &code)) {
        if (CopyContent(old_fd, lock_fd_)) {
            ::close(old_fd);
            return true;
        }
        Discard();
        ::close(lock_fd_);
    }
    lock_fd_ = old_fd;
    write_path_ = old_path;
    lost_ = true;
    return false;
}

// The name the file open as `fd` has now, as the kernel knows it, when that name still holds it
// (its folder may have been renamed or moved); empty when it has none.
static std::string NameNow(int fd) {
    struct stat ours, there;
    char at[PATH_MAX + 1];
    if (fd < 0 || ::fstat(fd, &ours) != 0) return {};
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), at, sizeof at - 1);
    if (n <= 0 || size_t(n) >= sizeof at - 1 || at[0] != '/') return {};
    const std::string path(at, size_t(n));
    if (::lstat(path.c_str(), &there) != 0 || IdOf(there) != IdOf(ours)) return {};
    return path;
}

std::string OutputClaim::BytesSentence(const char* who) {
    struct stat ours, there;
    const bool open = lock_fd_ >= 0 && ::fstat(lock_fd_, &ours) == 0;
    const std::string bytes = std::to_string(open ? ours.st_size : 0);
    const std::string replaced = write_path_;
    const bool at_name =
        open && ::lstat(replaced.c_str(), &there) == 0 && IdOf(there) == IdOf(ours);
    if (!at_name && !lost_) {
        // The file may be whole at another name: its folder renamed or moved during the run. It
        // is named where it is and left there; no copy is made by the old name, which may lead
        // elsewhere now (a link put in place of the folder).
        const std::string now = NameNow(lock_fd_);
        if (!now.empty() && now != replaced)
            return "the " + bytes + " bytes " + who + " wrote are kept in <" + now +
                   ">: the file was moved there during the run (its folder was renamed or "
                   "moved), and was left there";
    }
    // What stands at the temporary name now: another file, or nothing (removed, with its folder
    // perhaps).
    const bool other = !at_name && ::lstat(replaced.c_str(), &there) == 0;
    const std::string folder = std::filesystem::path(replaced).parent_path().string();
    struct stat dir;
    const bool folder_gone = !other && ::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0;
    const std::string what =
        other ? "<" + replaced +
                    "> was replaced by another file during the run, which was left as it was"
        : folder_gone
            ? "<" + replaced + "> was removed during the run with its folder <" + folder + ">"
            : "<" + replaced + "> was removed during the run";
    KeepBytes();
    if (lost_)
        return "the " + bytes + " bytes " + who + " wrote are lost: " + what +
               ", and no copy could be made";
    if (write_path_ != replaced)
        return what + "; the " + bytes + " bytes " + who + " wrote are kept in <" + write_path_ +
               ">";
    return "the " + bytes + " bytes " + who + " wrote are kept in <" + write_path_ + ">";
}

std::string OutputClaim::EarlierSentence() const {
    if (!earlier_at_.empty())
        return "the earlier <" + spec_.path + "> is kept in <" + earlier_at_ + ">.";
    return had_output_ ? "the earlier <" + spec_.path + "> was left as it was."
                       : "no <" + spec_.path + "> was made.";
}

bool CommitOutputs(const std::vector<OutputClaim*>& claims, std::string* error, std::string* note) {
    return CommitOutputsUnlessStopped(claims, nullptr, error, note) == CommitEnd::kPlaced;
}

std::string OutputClaim::StoppedSentence() {
    std::string text =
        "<" + resolved_ + ">: " +
        (had_output_ ? "the earlier file was left as it was; " : "no file of that name was made; ");
    if (spec_.kind == OutputKind::kWorking) {
        Discard();
        text += spec_.role + " the run wrote is removed: the next run makes it again.";
    } else {
        RecordKept();
        text += spec_.role + ", complete, is kept in <" + write_path_ + ">.";
    }
    return text;
}

CommitEnd CommitOutputsUnlessStopped(const std::vector<OutputClaim*>& claims,
                                     const std::function<bool()>& stopped, std::string* error,
                                     std::string* note) {
    std::string ignored;
    if (!error) error = &ignored;
    if (note) note->clear();
    std::vector<OutputClaim*> placing;
    // The bytes reach the disk first; then every temporary file is still the claim's own before
    // any output is touched (and each act is checked again once it is done, see TakeName).
    for (OutputClaim* c : claims)
        if (!c->finished_ && !c->direct_ && c->Written()) ::fdatasync(c->lock_fd_);
    for (OutputClaim* c : claims) {
        if (c->finished_ || c->direct_ || !c->Written()) continue;
        struct stat ours, there;
        if (::fstat(c->lock_fd_, &ours) != 0 || ::lstat(c->write_path_.c_str(), &there) != 0 ||
            ours.st_dev != there.st_dev || ours.st_ino != there.st_ino) {
            const std::string temporary = c->write_path_;
            std::string where;
            if (c->spec_.kind == OutputKind::kStream) {
                where = Capitalised(c->BytesSentence("the run")) + ".";
            } else {
                where = c->KeptSentence();
            }
            *error = "*** The temporary file <" + temporary + "> of <" + c->path() +
                     "> is no longer the one the run wrote ***\n" + where + "\n" + kNoneTookItsName;
            return CommitEnd::kFailed;
        }
        placing.push_back(c);
    }
    // A stop that came before the first rename (while the bytes reached the disk, say) is taken:
    // no output takes its name, every earlier file stays, and each output stays complete under
    // its temporary name. Once the first output has taken its name, the commit completes.
    if (!placing.empty() && stopped && stopped()) {
        std::string lines, notes;
        for (OutputClaim* c : claims) {
            if (c->finished_) continue;
            c->finished_ = true;
            if (!c->direct_ && c->Written()) {
                lines.append("\n").append(c->StoppedSentence());
            } else if (!c->direct_) {
                c->Discard();
            }
            c->Release();
            if (!c->notes_.empty()) notes.append("\n").append(std::exchange(c->notes_, {}));
        }
        *error =
            "*** The run was stopped before its outputs took their names ***\nThe run had "
            "finished its outputs, but the stop came first: none took its name, and every "
            "earlier file was left as it was." +
            lines + notes;
        return CommitEnd::kStopped;
    }
    // Each takes its name; an earlier file stays reachable until all have.
    for (size_t i = 0; i < placing.size(); ++i) {
        if (placing[i]->TakeName(error)) continue;
        std::string trouble;
        for (size_t j = i; j-- > 0;)
            if (const std::string t = placing[j]->GiveNameBack(); !t.empty())
                trouble.append("\n").append(t);
        if (!trouble.empty())
            *error += "\nThe outputs that had taken their names could not all go back:" + trouble;
        else if (claims.size() > 1 && placing[i]->earlier_at_.empty())
            *error += std::string("\n") + kNoneTookItsName;
        return CommitEnd::kFailed;
    }
    // All have their names: the earlier files go.
    for (OutputClaim* c : placing) c->DropEarlier();
    for (OutputClaim* c : placing) RecordPlaced(c->lock_fd_);
    std::string lost, notes;
    for (OutputClaim* c : claims) {
        if (c->finished_) continue;
        if (!c->direct_ && !c->Written()) c->Discard();
        c->finished_ = true;
        c->Release();
        for (std::string* from : {&c->lost_others_, &c->notes_}) {
            std::string& to = from == &c->lost_others_ ? lost : notes;
            if (from->empty()) continue;
            if (!to.empty()) to += "\n";
            to += std::exchange(*from, {});
        }
    }
    // A stop that came once the outputs had begun to take their names: said with what stands at
    // each name.
    if (stopped && stopped() && !placing.empty()) {
        std::string names;
        for (size_t i = 0; i < placing.size(); ++i)
            names.append(i == 0                    ? ""
                         : i + 1 == placing.size() ? " and "
                                                   : ", ")
                .append("<" + placing[i]->resolved_ + ">");
        const std::string after =
            "The stop came once the run had finished and its outputs were taking their names: "
            "the commit was completed, and every output is in place (" +
            names + " hold" + (placing.size() == 1 ? "s" : "") + " what the run wrote).";
        notes = notes.empty() ? after : after + "\n" + notes;
    }
    if (note) {
        *note = notes;
    } else if (!notes.empty()) {
        // A caller with no place to say it: standard error at least.
        std::fprintf(stderr, "%s\n", notes.c_str());
    }
    if (lost.empty()) return CommitEnd::kPlaced;
    // Every output took its name, but a file of someone else's is gone: the run says so and
    // fails (the claims are finished).
    *error = lost;
    if (!notes.empty() && !note) *error += "\n" + notes;
    return CommitEnd::kFailed;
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
        text = Capitalised(spec_.role) + " <" + spec_.path +
               "> was not finished: " + BytesSentence("the run") + "; " + EarlierSentence();
        if (!lost_) RecordKept();
    }
    Release();
    if (!notes_.empty()) text += (text.empty() ? "" : "\n") + std::exchange(notes_, {});
    return text;
}

namespace {

// True when the stream open as `fd` holds no picture: it is empty, or it is an MPEG video or
// system stream (it starts with a start code) in which no picture starts, and which is no
// audio-only system stream (audio packets and no video). Any other stream (an audio stream, a
// WAVE file) is left to its writer.
bool HoldsNoPicture(int fd) {
    unsigned char buf[1 << 16];
    uint32_t window = 0xFFFFFFFFu;
    off_t at = 0;
    bool first = true, audio = false, video = false;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0) return false;
        if (n == 0) return !(audio && !video);
        if (first) {
            if (n < 3 || buf[0] != 0 || buf[1] != 0 || buf[2] != 1) return false;
            first = false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            window = (window << 8) | buf[i];
            if ((window & 0xFFFFFF00u) != 0x00000100u) continue;
            const unsigned code = window & 0xFF;
            if (code == 0x00) return false;  // a picture starts
            if (code == 0xB3 || (code >= 0xE0 && code <= 0xEF)) video = true;
            if (code >= 0xC0 && code <= 0xDF) audio = true;
        }
        at += n;
    }
}

}  // namespace

bool OutputClaim::Stop(std::string* note) {
    if (note) note->clear();
    if (finished_) return true;
    // What the claim could not remove is said after what became of the output.
    const auto settled = [&] {
        Release();
        if (!notes_.empty() && note) *note += (note->empty() ? "" : "\n") + notes_;
        notes_.clear();
        return true;
    };
    // A stream stopped before its first picture is no stream a reader can use: it takes no name
    // (the temporary file the claim made goes) and an earlier file stays as it was.
    if (!direct_ && spec_.kind == OutputKind::kStream && Written() && lock_fd_ >= 0 &&
        HoldsNoPicture(lock_fd_)) {
        finished_ = true;
        Discard();
        if (note)
            *note = Capitalised(spec_.role) + " <" + spec_.path +
                    "> was not written: the run was stopped before its first picture" +
                    (had_output_ ? "; the earlier file was kept as it was." : ".");
        return settled();
    }
    // What a stopped run wrote never replaces an earlier file.
    if (direct_ || !Written() || !had_output_) {
        std::string notes;
        if (!Commit(note, &notes)) {
            // What became of the files is said beside the failure.
            if (note && !notes.empty()) *note += (note->empty() ? "" : "\n") + notes;
            return false;
        }
        if (note) *note = notes;
        return true;
    }
    finished_ = true;
    if (spec_.kind == OutputKind::kWorking) {
        Discard();
        if (note)
            *note = Capitalised(spec_.role) + " <" + spec_.path +
                    "> was not replaced by a stopped run: the earlier file was kept as it was.";
        return settled();
    }
    ::fdatasync(lock_fd_);
    const std::string bytes = BytesSentence("the stopped run");
    if (note)
        *note = Capitalised(spec_.role) + " <" + spec_.path +
                "> was not replaced by a stopped run: the earlier file was kept as it was; " +
                bytes + ".";
    if (!lost_) RecordKept();
    return settled();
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

namespace {

// Why the outputs of one run cannot be claimed together: one is an input or a file the program
// holds, or two are one file. False when none of these holds.
bool RefusedTogether(const std::vector<OutputSpec>& outputs, std::string* error) {
    std::vector<OutputKey> keys;
    for (const OutputSpec& o : outputs) {
        keys.push_back(KeyOf(o.path));
        std::string input;
        if (!keys.back().special && IsInput(o.path, &input)) {
            *error = InputMessage(o, input);
            return true;
        }
        if (ProtectedFile found; FindProtected(o.path, &found)) {
            *error = ProtectedMessage(o, found);
            return true;
        }
        for (size_t j = 0; j + 1 < keys.size(); ++j) {
            if (!SameOutput(keys[j], keys.back())) continue;
            *error = Capitalised(outputs[j].role) + " <" + outputs[j].path + "> and " + o.role +
                     " <" + o.path +
                     "> are the same file: each output of a run needs a file "
                     "of its own.";
            return true;
        }
    }
    return false;
}

}  // namespace

bool ClaimOutputs(const std::vector<OutputSpec>& outputs,
                  std::vector<std::shared_ptr<OutputClaim>>* claims, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    claims->clear();
    // Every check before any file is touched.
    if (RefusedTogether(outputs, error)) return false;
    // How every earlier file looks, before any output is claimed.
    std::vector<OutputClaim::FirstLook> looks;
    for (const OutputSpec& o : outputs) looks.push_back(OutputClaim::LookFirst(o.path));
    for (size_t i = 0; i < outputs.size(); ++i) {
        const OutputSpec& o = outputs[i];
        std::shared_ptr<OutputClaim> c = OutputClaim::TakeLooked(o, looks[i], error);
        if (!c) {
            for (auto& taken : *claims) taken->Abandon();
            claims->clear();
            return false;
        }
        claims->push_back(std::move(c));
    }
    return true;
}

bool CheckOutputs(const std::vector<OutputSpec>& outputs, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (RefusedTogether(outputs, error)) return false;
    for (const OutputSpec& o : outputs) {
        const OutputKey key = KeyOf(o.path);
        if (Refused(o, error)) return false;
        if (key.special) continue;
        // Written by a run now: the output itself or one of its temporary names is locked.
        bool busy = key.exists && HeldByRun(key.resolved);
        for (int n = 0; n < kTemporaryNames && !busy; ++n)
            busy = HeldByRun(key.resolved + TemporarySuffix(n));
        if (busy) {
            *error = BusyMessage(o);
            return false;
        }
        // The temporary file is made in the output's folder.
        const std::string folder = std::filesystem::path(key.resolved).parent_path().string();
        if (::access(folder.empty() ? "/" : folder.c_str(), W_OK | X_OK) != 0) {
            *error = CreateMessage(o, OpenErrorCode(errno, key.resolved + TemporarySuffix(0)));
            return false;
        }
    }
    return true;
}

void ProtectFile(const std::string& path, const std::string& what) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(ProtectedMutex());
    Marked().push_back({path, what});
}

void UnprotectFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(ProtectedMutex());
    for (auto it = Marked().begin(); it != Marked().end(); ++it) {
        if (it->path != path) continue;
        Marked().erase(it);
        return;
    }
}

std::vector<ProtectedFile> ProtectedFiles() {
    std::vector<ProtectedFile> files;
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
        const std::string file = RegHiveFilePath(hive);
        if (file.empty()) continue;
        files.push_back({file, "the registry file of the settings"});
        files.push_back({file + ".lock", "the lock of the registry file of the settings"});
    }
    // The window's instance files have fixed names: kept whether a window runs or not (the next
    // window would find another file in their place).
    const std::string folder = InstanceFolder();
    files.push_back({InstanceLockPath(folder), "the instance lock of nolw"});
    files.push_back({InstanceSocketPath(folder), "the instance socket of nolw"});
    std::lock_guard<std::mutex> lock(ProtectedMutex());
    files.insert(files.end(), Marked().begin(), Marked().end());
    return files;
}

bool FindProtected(const std::string& path, ProtectedFile* found) {
    const OutputKey key = KeyOf(path);
    for (const ProtectedFile& f : ProtectedFiles()) {
        const OutputKey protected_key = KeyOf(f.path);
        // A special file of the list (the instance's socket) is that very file.
        const bool same = key.special || protected_key.special
                              ? key.exists && protected_key.exists && key.id == protected_key.id
                              : SameOutput(key, protected_key);
        if (!same) continue;
        if (found) *found = f;
        return true;
    }
    return false;
}

PathKey KeyOfPath(const std::string& path) { return KeyOf(path); }

bool SamePath(const PathKey& a, const PathKey& b) { return SameOutput(a, b); }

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
