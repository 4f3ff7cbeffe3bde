// A preloaded library that does, once, what another program would do at the worst moment of a
// commit: when the watched call is made on the watched name, it moves or removes what stands at
// that name and puts a link or a file of its own there, then lets the call go on.
//   NOL_SHIM_CALL  fdatasync  the sync of the file open under the name
//                  act        an unlink or rename of the name (the name is the source)
//                  noreplace  a rename onto the name
//                  replace    a rename onto the name that replaces what stands there (rename,
//                             renameat, renameat2 without a flag): where the file system has no
//                             rename that never replaces, the last one of the commit
//   NOL_SHIM_PATH  the watched name (absolute): where the act is done
//   NOL_SHIM_SKIP  how many matching calls go by first (0)
//   NOL_SHIM_OLD   remove | aside (renamed to NAME.shim-aside) | keep: what stood at the name
//   NOL_SHIM_NEW   link:TARGET | file:TEXT: what then stands at it; signal:N: nothing, the
//                  process is sent signal N instead (a stop at the run's own moment)
// Two more calls, and two more things to do then:
//   NOL_SHIM_CALL  create     an open that made the name new (after it: the file is there):
//                             the run's own moment, after its claim of that name, whatever the
//                             speed of the rest of the run
//   NOL_SHIM_AT    for create, the name whose making is watched (NOL_SHIM_PATH when unset)
//   NOL_SHIM_APPEND_TO, NOL_SHIM_APPEND   TEXT written at the end of that file (another
//                  program writing into a file in place)
//   NOL_SHIM_HOLD  a file name: the call waits until that file exists (the test's signal to go
//                  on), once "NAME.held" has been made to say that it waits
// And a moment set by the run's own progress, whatever the speed of the machine:
//   NOL_SHIM_CALL  write      a write into the file open under the name (write, pwrite,
//                             pwrite64; the write is done first): the first one after which
//   NOL_SHIM_PICTURES  N      N picture start codes (00 00 01 00) of a video stream have been
//                             written to it, and
//   NOL_SHIM_BYTES     N      the file holds more than N bytes (either unset: no bound)
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

std::atomic<int> g_seen{0};
std::atomic<bool> g_fired{false};

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char* Env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

bool Watched(const char* call, const char* path) {
    if (g_fired || strcmp(Env("NOL_SHIM_CALL"), call) != 0 || !path) return false;
    const char* at = Env("NOL_SHIM_PATH");
    if (strcmp(call, "create") == 0 && *Env("NOL_SHIM_AT")) at = Env("NOL_SHIM_AT");
    if (strcmp(at, path) != 0) return false;
    return g_seen++ >= atoi(Env("NOL_SHIM_SKIP"));
}

void Fire() {
    if (g_fired.exchange(true)) return;
    const std::string path = Env("NOL_SHIM_PATH");
    const std::string old_action = Env("NOL_SHIM_OLD");
    const std::string new_action = Env("NOL_SHIM_NEW");
    if (old_action == "remove") Real<int (*)(const char*)>("unlink")(path.c_str());
    if (old_action == "aside")
        Real<int (*)(const char*, const char*)>("rename")(path.c_str(),
                                                          (path + ".shim-aside").c_str());
    if (new_action.rfind("link:", 0) == 0) {
        (void)symlink(new_action.substr(5).c_str(), path.c_str());
    } else if (new_action.rfind("file:", 0) == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = new_action.substr(5);
            (void)!write(fd, text.data(), text.size());
            close(fd);
        }
    }
    if (*Env("NOL_SHIM_APPEND_TO")) {
        const int fd = open(Env("NOL_SHIM_APPEND_TO"), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            const std::string text = Env("NOL_SHIM_APPEND");
            (void)!write(fd, text.data(), text.size());
            close(fd);
        }
    }
    fprintf(stderr, "commit shim: %s done at %s\n", Env("NOL_SHIM_CALL"), path.c_str());
    if (new_action.rfind("signal:", 0) == 0) kill(getpid(), atoi(new_action.c_str() + 7));
    if (const std::string hold = Env("NOL_SHIM_HOLD"); !hold.empty()) {
        const int fd = open((hold + ".held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        // Waits for the test, however long it takes (a signal that comes meanwhile is caught by
        // the program's own handler).
        while (access(hold.c_str(), F_OK) != 0) usleep(5000);
        fprintf(stderr, "commit shim: released\n");
    }
}

std::string FdPath(int fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// After a write of `n` bytes from `data` into `fd`: the act once the watched name has been written
// far enough. The bytes are taken in the order they are written (a stream is written in order).
void Written(int fd, const void* data, ssize_t n) {
    if (n <= 0 || g_fired || strcmp(Env("NOL_SHIM_CALL"), "write") != 0) return;
    if (FdPath(fd) != Env("NOL_SHIM_PATH")) return;
    static std::mutex mutex;
    static uint32_t last = 0xffffffffu;  // the last four bytes written
    static long long pictures = 0;
    bool far_enough = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (ssize_t i = 0; i < n; ++i) {
            last = (last << 8) | bytes[i];
            if (last == 0x00000100u) ++pictures;
        }
        struct stat st;
        far_enough = pictures >= atoll(Env("NOL_SHIM_PICTURES")) && fstat(fd, &st) == 0 &&
                     st.st_size > atoll(Env("NOL_SHIM_BYTES"));
    }
    if (far_enough) Fire();
}

// An open through the real function `name`, then the act when it made the watched name.
int OpenThen(const char* name, const char* path, int flags, mode_t mode) {
    const int fd = Real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && Watched("create", path)) Fire();
    return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return OpenThen("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return OpenThen("open64", path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t count) {
    const ssize_t n = Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, count);
    Written(fd, data, n);
    return n;
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t at) {
    const ssize_t n =
        Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, count, at);
    Written(fd, data, n);
    return n;
}

ssize_t pwrite64(int fd, const void* data, size_t count, off64_t at) {
    const ssize_t n =
        Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, data, count, at);
    Written(fd, data, n);
    return n;
}

int fdatasync(int fd) {
    if (Watched("fdatasync", FdPath(fd).c_str())) Fire();
    return Real<int (*)(int)>("fdatasync")(fd);
}

int unlink(const char* path) {
    if (Watched("act", path)) Fire();
    return Real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    if (Watched("act", path)) Fire();
    return Real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}

int rename(const char* from, const char* to) {
    if (Watched("act", from) || Watched("noreplace", to) || Watched("replace", to)) Fire();
    return Real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int a, const char* from, int b, const char* to) {
    if (Watched("act", from) || Watched("noreplace", to) || Watched("replace", to)) Fire();
    return Real<int (*)(int, const char*, int, const char*)>("renameat")(a, from, b, to);
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    if (Watched("act", from) || ((flags & 1u /* RENAME_NOREPLACE */) && Watched("noreplace", to)) ||
        (flags == 0 && Watched("replace", to)))
        Fire();
    return Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(a, from, b, to,
                                                                                    flags);
}

}  // extern "C"
