// The identity of files (device and inode, how they look), the names they are compared by, and
// the record of the inputs of the process.
#include "output_files_internal.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "platform/paths.h"

namespace nol {

using namespace output_internal;

namespace {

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

}  // namespace

namespace output_internal {

FileId IdOf(const struct stat& st) {
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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

// The input that the existing regular file `path` is, if any.
bool IsInput(const std::string& path, std::string* input) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           FindInput(IdOf(st), input);
}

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

}  // namespace output_internal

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

PathKey KeyOfPath(const std::string& path) { return KeyOf(path); }

bool SamePath(const PathKey& a, const PathKey& b) { return SameOutput(a, b); }

bool SameOutputFile(const std::string& a, const std::string& b) {
    return SameOutput(KeyOf(a), KeyOf(b));
}

}  // namespace nol
