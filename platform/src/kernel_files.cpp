// Files, pipes, mapped files and memory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "internal.h"
#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/paths.h"

using namespace nol_platform;

namespace {

// Implements Win32-style file, pipe, mapping and memory calls on top of POSIX. An open path or
// descriptor is wrapped in a File object and registered as a handle; calls such as ReadFile() turn
// the handle back into a descriptor through FdOf() and report failure by setting the last error
// and returning FALSE. Calls that take a path translate errno through OpenError() or
// Win32ErrorFromErrno(), while OpenStreamDenyWrite() reports through errno itself. MappedFile owns
// its mapping and keeps its last failure in error_. VirtualAlloc() and VirtualFree() share a table
// of block sizes guarded by g_virtual_mutex.
class File final : public KernelObject {
  public:
    explicit File(int fd) : fd_(fd) {}
    // The object owns the descriptor, so it is closed when the last reference goes: normally at
    // CloseHandle(), or later if another thread still holds the object.
    ~File() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int Fd() const override { return fd_; }
    // A file opened for reading only is an input of the process while it is open.
    void MarkInput(const std::string& path) { input_.AddOpen(fd_, path); }

  private:
    int fd_;
    // Members are destroyed after the destructor body, so this record lasts until the descriptor
    // has been closed.
    nol::InputFiles input_;
};

// A path as given ("\" is an ordinary character of a name); empty for none.
std::string NativePath(const char* p) { return p ? p : ""; }

// ENOENT means a missing file when its folder exists, a missing path otherwise.
DWORD OpenError(int err, const std::string& path) {
    // Errors other than ENOENT have a direct translation and need no look at the folder.
    if (err != ENOENT) return Win32ErrorFromErrno(err);
    const size_t slash = path.rfind('/');
    // "a.txt" lies in the current folder and "/a.txt" in the root, so there is no folder part to
    // test and the file itself is what is missing.
    if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
    struct stat st;
    const std::string dir = path.substr(0, slash);
    // For "d/a.txt" this tests "d": a folder there gives ERROR_FILE_NOT_FOUND, while nothing
    // there, or something other than a folder, gives ERROR_PATH_NOT_FOUND.
    return (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND
                                                                  : ERROR_PATH_NOT_FOUND;
}

// Returns the descriptor behind a handle, or -1 with ERROR_INVALID_HANDLE set, both for an unknown
// handle and for an object without a descriptor. The reference to the object is dropped on return,
// so the number is good only while the handle stays open.
int FdOf(HANDLE h) {
    auto obj = LookupHandle(h);
    const int fd = obj ? obj->Fd() : -1;
    if (fd < 0) SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

// Lets a caller set the last error and return FALSE in one statement. The argument is evaluated
// before the call, so errno can be translated in it.
BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

}  // namespace

// Maps the Win32 access, disposition and flags to one open() call. The share mode is ignored.
// Failure gives INVALID_HANDLE_VALUE, not null, with the reason in the last error.
HANDLE CreateFile(const char* utf8path, DWORD access, DWORD, DWORD disposition, DWORD flags) {
    if (!utf8path || !*utf8path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = NativePath(utf8path);
    int oflags = O_CLOEXEC;
    const bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
    // With neither read nor write access asked for, the file is opened for reading.
    oflags |= (rd && wr) ? O_RDWR : (wr ? O_WRONLY : O_RDONLY);
    // O_DSYNC makes each write() return only after its data has been handed to the storage.
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    struct stat st;
    // Looked up before the open, because open() with O_CREAT does not tell whether it made the
    // file; the ERROR_ALREADY_EXISTS result below needs to know.
    const bool existed = ::stat(path.c_str(), &st) == 0;
    // POSIX would open a folder for reading, so it is refused here explicitly.
    if (existed && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    switch (disposition) {
        case CREATE_NEW:
            // O_EXCL makes the test for an existing file and its creation one atomic step; an
            // existing file fails with EEXIST.
            oflags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            oflags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            oflags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            // Cutting a file needs write access, so a request without it is refused before
            // anything is opened.
            if (!wr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            oflags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // A read-only open of a FIFO would wait for a writer: open without blocking, and keep a
    // non-regular file non-blocking so that its reads never wait either.
    const bool read_only = !wr;
    // The mode 0644 matters only when the file is created, and the umask is applied to it.
    const int fd = ::open(path.c_str(), oflags | (read_only ? O_NONBLOCK : 0), 0644);
    if (fd < 0) {
        const int err = errno;
        // errno was saved first because OpenError() may call stat(), which can change it.
        SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : OpenError(err, path));
        return INVALID_HANDLE_VALUE;
    }
    if (read_only) {
        struct stat opened;
        // The descriptor is examined, not the path, since the path may name something else by now.
        // Regular files go back to ordinary blocking mode.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (flags & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    // A successful open also reports through the last error: with CREATE_ALWAYS or OPEN_ALWAYS,
    // ERROR_ALREADY_EXISTS tells the caller that the file was there before.
    SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    // Kept across the registration and set again afterwards, so that nothing done in between can
    // replace the value the caller will read.
    const DWORD keep = GetLastError();
    auto file = std::make_shared<File>(fd);
    if (read_only) file->MarkInput(path);
    HANDLE h = RegisterHandle(file);
    SetLastError(keep);
    return h;
}

// Takes the full Win32 argument list; the security attributes and the template handle are ignored.
HANDLE CreateFile(const char* utf8path, DWORD access, DWORD share, const SECURITY_ATTRIBUTES*,
                  DWORD disposition, DWORD flags, HANDLE) {
    return CreateFile(utf8path, access, share, disposition, flags);
}

// Reads up to to_read bytes at the current position. A regular file is read until the count is met
// or the file ends: with 60 bytes left and 100 asked for, one read() gives 60, the next gives 0,
// and the call returns TRUE with 60. At the end of a file it returns TRUE with 0.
BOOL ReadFile(HANDLE h, void* buffer, DWORD to_read, DWORD* done, void*) {
    // Cleared first, so an early failure never leaves an old count with the caller.
    if (done) *done = 0;
    const int fd = FdOf(h);
    if (fd < 0) return FALSE;
    if (!buffer && to_read) return Fail(ERROR_INVALID_PARAMETER);
    DWORD got = 0;
    while (got < to_read) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, to_read - got);
        if (n < 0) {
            // A signal interrupted the call before any data came; it is simply repeated.
            if (errno == EINTR) continue;
            if (got) break;  // report what was read; the error shows on the next call
            if (errno == EAGAIN) return Fail(ERROR_NO_DATA);  // a non-blocking FIFO is empty
            return Fail(errno == EIO ? ERROR_READ_FAULT : Win32ErrorFromErrno(errno));
        }
        if (n == 0) break;  // end of file (or of the pipe)
        got += static_cast<DWORD>(n);
        struct stat st;
        // A pipe delivers what it has; only files are read to the full count.
        if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) break;
    }
    if (done) *done = got;
    // Nothing read although something was asked for means the end. For a pipe that is the state
    // where no writer is left, reported as ERROR_BROKEN_PIPE; for other files it stays a success
    // with a count of 0.
    if (got == 0 && to_read > 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) return Fail(ERROR_BROKEN_PIPE);
    }
    return TRUE;
}

// Writes the whole buffer, repeating write() after a short write. On failure, done holds the bytes
// written before the error, so a caller can tell a partial write from none. A count of 0 succeeds
// without calling write().
BOOL WriteFile(HANDLE h, const void* buffer, DWORD to_write, DWORD* done, void*) {
    if (done) *done = 0;
    const int fd = FdOf(h);
    if (fd < 0) return FALSE;
    if (!buffer && to_write) return Fail(ERROR_INVALID_PARAMETER);
    DWORD put = 0;
    while (put < to_write) {
        const ssize_t n = ::write(fd, static_cast<const char*>(buffer) + put, to_write - put);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = put;
            const int err = errno;
            return Fail(err == EIO     ? ERROR_WRITE_FAULT
                        : err == EPIPE ? ERROR_NO_DATA
                                       : Win32ErrorFromErrno(err));
        }
        // No progress and no error would otherwise loop forever; it is reported as a full disk.
        if (n == 0) {
            if (done) *done = put;
            return Fail(ERROR_DISK_FULL);
        }
        put += static_cast<DWORD>(n);
    }
    if (done) *done = put;
    return TRUE;
}

// Moves the file position and optionally returns the new one, counted from the start of the file.
BOOL SetFilePointerEx(HANDLE h, LONGLONG distance, LONGLONG* new_position, DWORD method) {
    const int fd = FdOf(h);
    if (fd < 0) return FALSE;
    const int whence = method == FILE_BEGIN     ? SEEK_SET
                       : method == FILE_CURRENT ? SEEK_CUR
                       : method == FILE_END     ? SEEK_END
                                                : -1;
    // An unknown method was mapped to -1 above and stops here, before lseek() sees it.
    if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
    const off_t pos = ::lseek(fd, static_cast<off_t>(distance), whence);
    // With a valid whence, EINVAL means that the target is out of range: moving by -20 from
    // position 10 would give -10 and is reported as ERROR_NEGATIVE_SEEK. A pipe cannot seek and
    // takes the general translation.
    if (pos < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32ErrorFromErrno(errno));
    if (new_position) *new_position = pos;
    return TRUE;
}

// The same move for callers using LARGE_INTEGER; new_position is written only on success.
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method) {
    LONGLONG pos = 0;
    if (!SetFilePointerEx(h, distance.QuadPart, &pos, method)) return FALSE;
    if (new_position) new_position->QuadPart = pos;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE h, LONGLONG* size) {
    const int fd = FdOf(h);
    if (fd < 0) return FALSE;
    if (!size) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
    *size = st.st_size;
    return TRUE;
}

// The null test comes first here because the address of QuadPart is taken from the pointer.
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    if (!size) return Fail(ERROR_INVALID_PARAMETER);
    return GetFileSizeEx(h, &size->QuadPart);
}

// Makes the current position the end of the file: data after it is dropped, and a position past
// the old end extends the file with zeros.
BOOL SetEndOfFile(HANDLE h) {
    const int fd = FdOf(h);
    if (fd < 0) return FALSE;
    // A move by 0 from the current position only asks where the position is.
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd, pos) != 0) return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
    const int fd = FdOf(h);
    if (fd < 0) return FALSE;
    // EINVAL and EROFS count as success: such a descriptor does not support syncing, or lies on a
    // read-only file system, so the call has nothing to flush.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return Fail(errno == EIO ? ERROR_WRITE_FAULT : Win32ErrorFromErrno(errno));
    return TRUE;
}

// Returns the length without the terminator on success, and the size needed with it when the
// buffer is too small. For "/tmp", a size of 4 returns 5 and copies nothing, while a size of 5
// copies the text and returns 4. Zero means failure.
DWORD GetCurrentDirectory(DWORD size, char* buffer) {
    const std::string cwd = nol::CurrentFolder();
    if (cwd.empty()) {
        // The folder was removed while the process stood in it.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (cwd.size() + 1 > size || !buffer) return static_cast<DWORD>(cwd.size() + 1);
    std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
    return static_cast<DWORD>(cwd.size());
}

// Names the kind of file for a message. The result is empty for a regular file and also when the
// path is null or cannot be examined, so empty does not prove that the file exists.
std::string NonRegularFileKind(const char* utf8path) {
    struct stat st {};
    if (!utf8path || ::stat(NativePath(utf8path).c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a device";
}

// Returns a message when the path, or one part of it, exceeds the system's limits, and an empty
// text otherwise. Only the length is examined; the file need not exist.
std::string NameTooLongText(const char* utf8path) {
    if (!utf8path) return {};
    const std::string path = NativePath(utf8path);
    // PATH_MAX counts the terminating zero, so the longest usable path is one byte shorter; hence
    // >= here and the - 1 in the message.
    if (path.size() >= size_t(PATH_MAX))
        return "the name is too long: " + std::to_string(path.size()) +
               " bytes, where the system takes at most " + std::to_string(PATH_MAX - 1);
    size_t longest = 0;
    // Measures each part between slashes. For "ab/c", the first part runs from 0 to 2 and the next
    // from 3 to 4; at then becomes 5, past the size of 4, and the loop ends. An empty path makes
    // one pass with length 0.
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    // NAME_MAX does not count a terminator, so a part of exactly that length is accepted.
    if (longest > size_t(NAME_MAX))
        return "the name is too long: a part of it is " + std::to_string(longest) +
               " bytes, where the system takes at most " + std::to_string(NAME_MAX) +
               " for one name";
    return {};
}

// Tells in words why a file could not be opened for appending; an empty text means that no
// obstacle was found. Nothing is created or opened, so the answer describes the moment of the call
// only.
std::string WhyNotAppendable(const char* utf8path) {
    if (!utf8path || !*utf8path) return std::strerror(EINVAL);
    const std::string path = NativePath(utf8path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // Character devices such as /dev/null are let through, in step with OpenStreamDenyWrite().
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
            return NonRegularFileKind(utf8path) + ", not a regular file";
        return ::access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
    }
    // Only a missing file may still be created. Other failures, such as a folder that may not be
    // searched, are final.
    if (errno != ENOENT) return std::strerror(errno);
    // A new file: its folder must exist and take it.
    const size_t slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "d/a.txt" gives "d".
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    // Creating an entry in a folder needs both write and search permission on it.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

// Opens a stdio stream on a regular file under an exclusive flock(), or on a character device
// without a lock. The lock is advisory: it keeps out openers that also take it, and it is
// exclusive even for mode 'r', so two readers exclude each other too. Returns null with errno set
// on failure.
std::FILE* OpenStreamDenyWrite(const char* utf8path, const char* mode) {
    if (!utf8path || !*utf8path || !mode || !std::strchr("rwa", mode[0])) {
        errno = EINVAL;
        return nullptr;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC;
    switch (mode[0]) {
        case 'r':
            flags |= update ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            // O_TRUNC is left out on purpose: open() would cut the file before the lock is held.
            // The cut is made by ftruncate() further down.
            flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT;
            break;
        default:
            flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
    }
    const std::string path = NativePath(utf8path);
    // Without waiting: a FIFO would block here until someone opened its other end.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A character device that opened without waiting (/dev/null, a terminal) is written as a
    // stream: it holds no file to keep, so it takes no lock and is never cut.
    const bool device = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    if (!device && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        // Set after close(), which may change errno itself.
        errno = err;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The lock comes before any change: a file held by another opener is left as it was.
    if (!device &&
        (::flock(fd, LOCK_EX | LOCK_NB) != 0 || (mode[0] == 'w' && ::ftruncate(fd, 0) != 0))) {
        // EWOULDBLOCK means that another opener holds the lock; callers see it as EACCES, an
        // ordinary refusal.
        const int err = errno == EWOULDBLOCK ? EACCES : errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    // On success the stream owns the descriptor, and closing the stream releases the lock.
    // fdopen() does not cut the file for mode 'w', which is why that was done above.
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// Removes a file name. lstat() does not follow links, so a link to a folder is not taken for a
// folder: the link itself is removed.
BOOL DeleteFile(const char* utf8path) {
    const std::string path = NativePath(utf8path);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (::unlink(path.c_str()) != 0) return Fail(OpenError(errno, path));
    return TRUE;
}

// Renames a file, falling back to copy and delete between file systems if the flags allow it.
BOOL MoveFileEx(const char* from, const char* to, DWORD flags) {
    const std::string src = NativePath(from), dst = NativePath(to);
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) return Fail(OpenError(errno, src));
    // rename() replaces an existing target silently, so without the replace flag the target must
    // be looked for first.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::lstat(dst.c_str(), &st) == 0)
        return Fail(ERROR_ALREADY_EXISTS);
    if (::rename(src.c_str(), dst.c_str()) != 0) {
        const int err = errno;
        // rename() cannot cross file systems and reports EXDEV. The source is deleted only after
        // the copy has succeeded, so a failed copy leaves it in place.
        if (err == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
            if (!CopyFile(from, to, !(flags & MOVEFILE_REPLACE_EXISTING))) return FALSE;
            return DeleteFile(from);
        }
        return Fail(OpenError(err, dst));
    }
    // The new name is an entry in the target's folder, so the folder has to be synced for the
    // rename to last. Failure here is ignored, as the move itself has already happened.
    if (flags & MOVEFILE_WRITE_THROUGH) {
        const std::string dir =
            dst.rfind('/') == std::string::npos ? "." : dst.substr(0, dst.rfind('/'));
        // A target such as "/a" leaves an empty folder part, which stands for the root.
        const int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return TRUE;
}

// Copies the contents and the permission bits through a 64 KiB buffer; the umask applies to the
// bits of a new file.
BOOL CopyFile(const char* from, const char* to, BOOL fail_if_exists) {
    const std::string src = NativePath(from), dst = NativePath(to);
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(OpenError(errno, src));
    struct stat st;
    ::fstat(in, &st);
    // With fail_if_exists, O_EXCL refuses an existing target; otherwise O_TRUNC empties it before
    // the copy.
    const int out =
        ::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fail_if_exists ? O_EXCL : O_TRUNC),
               st.st_mode & 0777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return Fail(err == EEXIST ? ERROR_FILE_EXISTS : OpenError(err, dst));
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : 0;
            ::close(in);
            // close() can report a write error that was held back, so its result decides whether
            // the copy succeeded. A read error takes precedence over it.
            if (::close(out) != 0 && !err) return Fail(Win32ErrorFromErrno(errno));
            if (err) return Fail(ERROR_READ_FAULT);
            return TRUE;
        }
        ssize_t put = 0;
        // write() may take less than offered; the rest of the buffer is sent before the next read.
        while (put < n) {
            const ssize_t w = ::write(out, buf + put, static_cast<size_t>(n - put));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write of 0 bytes sets no errno, so it is treated as a full disk.
                const int err = w < 0 ? errno : ENOSPC;
                ::close(in);
                ::close(out);
                return Fail(Win32ErrorFromErrno(err));
            }
            put += w;
        }
    }
}

// Makes one folder only. A missing parent is not created and gives ERROR_PATH_NOT_FOUND.
BOOL CreateDirectory(const char* utf8path, const SECURITY_ATTRIBUTES*) {
    const std::string path = NativePath(utf8path);
    if (::mkdir(path.c_str(), 0755) != 0)
        return Fail(errno == EEXIST
                        ? ERROR_ALREADY_EXISTS
                        : (errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno)));
    return TRUE;
}

// rmdir() takes only an empty folder; a path that names something else gives ERROR_DIRECTORY.
BOOL RemoveDirectory(const char* utf8path) {
    const std::string path = NativePath(utf8path);
    if (::rmdir(path.c_str()) != 0)
        return Fail(errno == ENOTDIR ? ERROR_DIRECTORY : OpenError(errno, path));
    return TRUE;
}

// Follows links and describes what they point to. The read-only bit comes from asking whether this
// process may write, not from a stored attribute.
DWORD GetFileAttributes(const char* utf8path) {
    const std::string path = NativePath(utf8path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(OpenError(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD a = S_ISDIR(st.st_mode)   ? FILE_ATTRIBUTE_DIRECTORY
              : S_ISREG(st.st_mode) ? 0
                                    : FILE_ATTRIBUTE_DEVICE;
    if (::access(path.c_str(), W_OK) != 0) a |= FILE_ATTRIBUTE_READONLY;
    // NORMAL is used only when no other bit is set: a writable regular file has 0 here and becomes
    // NORMAL, while a read-only one returns READONLY alone.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Like FdOf(), but leaves the last error alone. The handle still owns the descriptor, so the
// caller must not close it.
int GetHandleFd(HANDLE h) {
    auto obj = LookupHandle(h);
    return obj ? obj->Fd() : -1;
}

// Takes over the descriptor on success: closing the handle closes it. It is not recorded as an
// input, since no path is known here.
HANDLE CreateFileFromDescriptor(int fd) {
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return RegisterHandle(std::make_shared<File>(fd));
}

// ---- Pipes ----

BOOL CreatePipe(HANDLE* read_end, HANDLE* write_end, const SECURITY_ATTRIBUTES*, DWORD) {
    if (!read_end || !write_end) return Fail(ERROR_INVALID_PARAMETER);
    // pipe2() puts the reading end in fds[0] and the writing end in fds[1]. Each gets a handle of
    // its own, and a reader sees the end only after the writing ends are closed.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Win32ErrorFromErrno(errno));
    *read_end = RegisterHandle(std::make_shared<File>(fds[0]));
    *write_end = RegisterHandle(std::make_shared<File>(fds[1]));
    return TRUE;
}

// Tells how many bytes can be read now, without taking them. A count of 0 does not say whether a
// writer is left; ReadFile() finds that out.
BOOL PeekNamedPipe(HANDLE h, DWORD* available) {
    const int fd = FdOf(h);
    if (fd < 0) return FALSE;
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return Fail(Win32ErrorFromErrno(errno));
    if (available) *available = static_cast<DWORD>(n);
    return TRUE;
}

// ---- Mapped files ----

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      open_(std::exchange(o.open_, false)),
      writable_(o.writable_),
      error_(o.error_) {}

// Releases the mapping held so far, then takes over the other's. The source is left closed with a
// null data_, so its own Close() has nothing to unmap. Without the self test, Close() would
// destroy the very mapping to be kept.
MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
    if (this != &o) {
        Close();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        open_ = std::exchange(o.open_, false);
        writable_ = o.writable_;
        error_ = o.error_;
    }
    return *this;
}

// Maps a whole existing file. An earlier mapping is released first, even if the new open fails.
bool MappedFile::Open(const char* utf8path, bool writable) {
    Close();
    const std::string path = NativePath(utf8path);
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        error_ = OpenError(errno, path);
        return false;
    }
    const bool mapped = OpenDescriptor(fd, writable);
    ::close(fd);  // the mapping stays valid
    return mapped;
}

// Maps the file behind a descriptor that stays the caller's: it is not closed here and may be
// closed once this returns.
bool MappedFile::OpenDescriptor(int fd, bool writable) {
    Close();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error_ = Win32ErrorFromErrno(errno);
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // mmap() refuses a length of 0, so an empty file is open with a null data_ and size 0. Callers
    // must not take null data for a failure.
    if (size_ > 0) {
        // MAP_SHARED carries writes through to the file. Without writable the pages are mapped
        // read-only, and storing to them faults.
        void* p =
            ::mmap(nullptr, size_, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            error_ = Win32ErrorFromErrno(errno);
            // Undoes the size set above, so that a failed open leaves the object as Close() does.
            size_ = 0;
            return false;
        }
        data_ = static_cast<uint8_t*>(p);
    }
    open_ = true;
    writable_ = writable;
    error_ = ERROR_SUCCESS;
    return true;
}

// Makes a file of the given size, or empties and resizes an existing one, and maps it for writing.
// The contents start as zeros.
bool MappedFile::Create(const char* utf8path, uint64_t size) {
    Close();
    const std::string path = NativePath(utf8path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = OpenError(errno, path);
        return false;
    }
    if (size > 0) {
        // The length must be set before the mapping is used, since touching pages past the end of
        // a file faults.
        int err = ::ftruncate(fd, static_cast<off_t>(size)) != 0 ? errno : 0;
        // Reserve the blocks now so that a full disk shows here, not as a fault later.
        if (!err && ::posix_fallocate(fd, 0, static_cast<off_t>(size)) == ENOSPC) err = ENOSPC;
        if (err) {
            error_ = Win32ErrorFromErrno(err);
            ::close(fd);
            return false;
        }
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            error_ = Win32ErrorFromErrno(errno);
            ::close(fd);
            return false;
        }
        data_ = static_cast<uint8_t*>(p);
    }
    ::close(fd);
    // The state is filled in only after each step has succeeded, so the failure returns above
    // leave the object closed.
    size_ = size;
    open_ = true;
    writable_ = true;
    error_ = ERROR_SUCCESS;
    return true;
}

// Waits until changes are written to the file. With nothing to write, it returns true for an open
// read-only or empty file and false for a closed one.
bool MappedFile::Flush() {
    if (!open_ || !writable_ || !data_) return open_;
    if (::msync(data_, size_, MS_SYNC) != 0) {
        error_ = Win32ErrorFromErrno(errno);
        return false;
    }
    return true;
}

// May be called repeatedly, as data_ is null after the first time. error_ is left alone, so a
// failure can still be read afterwards.
void MappedFile::Close() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    open_ = false;
}

// ---- Memory ----

void* AlignedAlloc(size_t size, size_t alignment) {
    // posix_memalign() needs an alignment that is a power of two and a multiple of the pointer
    // size. Raising small values, 0 included, meets the second condition.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    // A power of two has a single bit set: 32 & 31 is 0 and passes, while 24 & 23 is 16 and is
    // refused.
    if (alignment & (alignment - 1)) return nullptr;
    void* p = nullptr;
    // A size of 0 asks for one byte, so that success gives a non-null pointer.
    if (::posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}

void AlignedFree(void* p) { std::free(p); }

namespace {
constexpr size_t kLargePageBytes = size_t{2} << 20;
std::mutex g_virtual_mutex;
// Start address and length of each live block; munmap() needs the length, while VirtualFree() is
// given only the address. Hold g_virtual_mutex when using it. The map is never destroyed, so
// blocks can still be freed while static objects are torn down at exit.
std::map<void*, size_t>& VirtualBlocks() {
    static auto* blocks = new std::map<void*, size_t>();
    return *blocks;
}
}  // namespace

// Returns zeroed memory, readable and writable whatever protection is asked for. Reserving and
// committing are the same here, and a chosen address is refused.
void* VirtualAlloc(void* address, size_t size, DWORD allocation_type, DWORD) {
    if (address || size == 0 || !(allocation_type & (MEM_COMMIT | MEM_RESERVE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Blocks of frames and pictures are filled soon after they are allocated: large pages take
    // one fault where small ones take 512. A large block starts on a large-page boundary and
    // extends to one (the system backs only whole aligned large pages: the end of a block that
    // stopped inside its last large page would take small pages), the slack around it given
    // back. Only a hint; where the system keeps small pages nothing changes.
    const bool large = size >= kLargePageBytes;
    // Rounds up to whole large pages: 5 MiB becomes 6 MiB. One further large page is mapped so
    // that an aligned start fits wherever the mapping lands.
    if (large) size = (size + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const size_t mapped = large ? size + kLargePageBytes : size;
    void* m = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* p = m;
    if (large) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(m);
        const uintptr_t aligned = (start + kLargePageBytes - 1) & ~uintptr_t(kLargePageBytes - 1);
        // For a 6 MiB block, 8 MiB are mapped. If they start 0.5 MiB past a boundary, head is 1.5
        // MiB and tail is 8 - 1.5 - 6 = 0.5 MiB, and both are unmapped. If they start on a
        // boundary, head is 0 and tail is 2 MiB.
        const size_t head = aligned - start, tail = mapped - head - size;
        if (head) ::munmap(m, head);
        if (tail) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
        p = reinterpret_cast<void*>(aligned);
        ::madvise(p, size, MADV_HUGEPAGE);
    }
    std::lock_guard<std::mutex> lock(g_virtual_mutex);
    // Stores the rounded size, not the one asked for, so that VirtualFree() unmaps the whole
    // block.
    VirtualBlocks()[p] = size;
    return p;
}

// Asks the system to back the range with writable pages now, so that later writes take no faults.
// False means only that this was not done; the memory stays usable and fills on first touch.
bool PrefaultPages(void* address, size_t size) {
#ifdef MADV_POPULATE_WRITE
    if (!address || size == 0) return false;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Widens the range to whole pages. With 4096-byte pages, address 0x1800 and size 0x1000 give
    // start 0x1000 and end 0x3000, two pages.
    const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
    return ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
    (void)address;
    (void)size;
    return false;
#endif
}

// Frees a whole block, given exactly the address VirtualAlloc() returned. Partial release and
// decommitting are refused.
BOOL VirtualFree(void* address, size_t size, DWORD free_type) {
    if (free_type != MEM_RELEASE || size != 0) return Fail(ERROR_INVALID_PARAMETER);
    size_t len;
    {
        std::lock_guard<std::mutex> lock(g_virtual_mutex);
        auto it = VirtualBlocks().find(address);
        if (it == VirtualBlocks().end()) return Fail(ERROR_INVALID_ADDRESS);
        len = it->second;
        // The entry goes before the memory is unmapped. The other way round, another thread could
        // be given the same address in between and have its new entry erased.
        VirtualBlocks().erase(it);
    }
    ::munmap(address, len);
    return TRUE;
}
