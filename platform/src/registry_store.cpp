// The registry store's files: loading, change detection and atomic saves.
#include "registry_store.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "internal.h"
#include "process_state.h"
#include "platform/registry.h"
#include "platform/stop_signals.h"

#ifndef NOL_INSTALL_PREFIX
#define NOL_INSTALL_PREFIX "/usr/local"
#endif

namespace nol_registry {
namespace {

constexpr const char* kHiveFiles[kHiveCount] = {"HKCR.reg", "HKCU.reg", "HKLM.reg"};

Hive g_hives[kHiveCount];

// Where the installation this library was loaded from keeps its registry, from the note its
// installer left next to it; empty fields when there is no such note (a build tree, say).
RegistryNote NoteOfThisInstallation() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&NoteOfThisInstallation), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return {};
    std::string library = info.dli_fname;
    char resolved[PATH_MAX];
    if (::realpath(library.c_str(), resolved) != nullptr) library = resolved;
    const size_t slash = library.rfind('/');
    if (slash == std::string::npos) return {};
    return ReadRegistryNote(library.substr(0, slash + 1) + kRegistryNoteName);
}

const RegistryNote& InstalledRegistry() {
    static const RegistryNote note = NoteOfThisInstallation();
    return note;
}

// The machine hives' folder a program chose at run time (RegUseMachineFolder), if any.
std::mutex g_machine_mutex;
std::string g_machine_folder;

std::string ChosenMachineFolder() {
    std::lock_guard<std::mutex> lock(g_machine_mutex);
    return g_machine_folder;
}

std::string HiveDirectory(int hive) {
    const char* dir = std::getenv("NOL_REGISTRY_DIR");
    if (dir && *dir) return dir;
    if (hive != 1) {
        if (std::string chosen = ChosenMachineFolder(); !chosen.empty()) return chosen;
    }
    const RegistryNote& installed = InstalledRegistry();
    if (hive == 1) {
        if (!installed.user.empty()) return installed.user;
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg && *xdg) return std::string(xdg) + "/veltrane";
        const char* home = std::getenv("HOME");
        return std::string(home && *home ? home : ".") + "/.config/veltrane";
    }
    if (!installed.machine.empty()) return installed.machine;
    return std::string(NOL_INSTALL_PREFIX) + "/var/lib/veltrane";
}

}  // namespace

RegistryNote ReadRegistryNote(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // A note is a few lines; anything longer is not one.
    text.resize(16384);
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return ParseRegistryNote(text);
}

Hive& HiveAt(int hive) { return g_hives[hive]; }

void UseMachineFolder(const std::string& folder) {
    {
        std::lock_guard<std::mutex> lock(g_machine_mutex);
        g_machine_folder = folder;
    }
    ResetHiveCache();
}

std::string HiveFile(int hive) { return HiveDirectory(hive) + "/" + kHiveFiles[hive]; }

void CloseFileState(FileState& f) {
    if (f.fd >= 0) ::close(f.fd);
    f = FileState{};
}

namespace {

// What a file that is no regular file is, for a message.
const char* FileKindText(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// Whether the file at `path` is still the one the cache was loaded from.
bool Unchanged(const Hive& h, const std::string& path) {
    if (!h.loaded || h.path != path) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return !h.file.exists && errno == ENOENT;
    if (!h.file.exists) return false;
    return st.st_dev == h.file.st.st_dev && st.st_ino == h.file.st.st_ino &&
           st.st_size == h.file.st.st_size && st.st_mtim.tv_sec == h.file.st.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == h.file.st.st_mtim.tv_nsec;
}

}  // namespace

LSTATUS Refresh(Hive& h, int hive) {
    const std::string path = HiveFile(hive);
    if (Unchanged(h, path)) return h.bad ? ERROR_BADDB : ERROR_SUCCESS;
    CloseFileState(h.file);
    h.loaded = false;
    h.bad = false;
    h.root = std::make_unique<Key>();
    h.path = path;
    // Opened without waiting (a FIFO put at the hive's name must not hold the program), and
    // taken only when it is a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            h.loaded = true;  // no file yet: an empty hive
            return ERROR_SUCCESS;
        }
        const int err = errno;
        nol_platform::ReportError("NOL:***ERROR*** registry file " + path +
                                  " cannot be read: " + std::strerror(err) + "\n");
        return Win32ErrorFromErrno(err);  // not cached: tried again next time
    }
    FileState f;
    f.fd = fd;
    f.exists = true;
    std::string text;
    const bool examined = ::fstat(fd, &f.st) == 0;
    if (!examined || !S_ISREG(f.st.st_mode)) {
        // Nothing is read from it, and no save replaces it.
        const std::string what = examined ? FileKindText(f.st.st_mode) : std::strerror(errno);
        h.file = f;
        h.loaded = true;
        h.bad = true;
        nol_platform::ReportError("NOL:***ERROR*** registry file " + path +
                                  " is not a regular file (" + what +
                                  "); it is left untouched and the hive cannot be used until "
                                  "it is replaced by a registry file or removed.\n");
        return ERROR_BADDB;
    }
    if (f.st.st_size > kMaxHiveBytes) {
        // Judged before anything is read: no hive is this large.
        h.file = f;
        h.loaded = true;
        h.bad = true;
        nol_platform::ReportError("NOL:***ERROR*** registry file " + path + " is " +
                                  std::to_string(f.st.st_size) +
                                  " bytes long, more than a "
                                  "registry file can be (" +
                                  std::to_string(kMaxHiveBytes) +
                                  "); it is left untouched and the hive cannot be used until "
                                  "it is repaired or removed.\n");
        return ERROR_BADDB;
    }
    if (f.exists && f.st.st_size >= 0) {
        text.resize(static_cast<size_t>(f.st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n =
                ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    h.file = f;
    h.loaded = true;
    int line = 0;
    std::string reason;
    auto root = std::make_unique<Key>();
    if (!Parse(text, root.get(), &line, &reason)) {
        h.bad = true;
        nol_platform::ReportError("NOL:***ERROR*** registry file " + path + " is damaged (line " +
                                  std::to_string(line) + ": " + reason +
                                  "); it is left untouched and the hive cannot be used until "
                                  "it is repaired or removed.\n");
        return ERROR_BADDB;
    }
    h.root = std::move(root);
    return ERROR_SUCCESS;
}

LSTATUS MakeDirectories(const std::string& dir) {
    std::string p;
    size_t i = 0;
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        p = dir.substr(0, j);
        if (!p.empty() && ::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
            return Win32ErrorFromErrno(errno);
        }
        i = j + 1;
    }
    return ERROR_SUCCESS;
}

namespace {

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

LSTATUS Save(Hive& h, int hive) {
    const std::string& path = h.path;
    const std::string dir = path.substr(0, path.rfind('/'));
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    const std::string text = Serialise(*h.root, hive);
    // A hive is never written larger than it may be read back.
    if (text.size() > size_t(kMaxHiveBytes)) {
        SayTooLarge(path, text.size());
        errno = EFBIG;
        return ERROR_FILE_TOO_LARGE;
    }
    // The temporary file is made new, never opened through a link or over a file that is there:
    // a name that is taken is left as it is and the next one is tried.
    const std::string first = tmp;
    int fd = -1;
    for (int n = 1; n <= 100; ++n) {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
        tmp = first + "." + std::to_string(n);
    }
    if (fd < 0) return Win32ErrorFromErrno(errno);
    bool ok = WriteAll(fd, text);
    int err = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    if (!ok) {
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = err;
        return err == ENOSPC ? ERROR_DISK_FULL : ERROR_CANTWRITE;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = err;
        return Win32ErrorFromErrno(err);
    }
    const int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    // The cache now describes the file just written.
    CloseFileState(h.file);
    h.file.fd = fd;
    h.file.exists = ::fstat(fd, &h.file.st) == 0;
    if (!h.file.exists) {
        ::close(fd);
        h.file.fd = -1;
        h.loaded = false;
    }
    return ERROR_SUCCESS;
}

namespace {

// The hive locks whose wait ran out: tried once, without waiting, until one is taken again (by
// every copy of this layer in the process: the wait is the process's, not the copy's).

bool GaveUpOn(const std::string& path) {
    nol_platform::ProcessState& state = *nol_platform_process_state();
    std::lock_guard<std::mutex> lock(state.given_up_mutex);
    return state.given_up_locks.count(path) != 0;
}

void SetGivenUp(const std::string& path, bool given_up) {
    nol_platform::ProcessState& state = *nol_platform_process_state();
    std::lock_guard<std::mutex> lock(state.given_up_mutex);
    if (given_up)
        state.given_up_locks.insert(path);
    else
        state.given_up_locks.erase(path);
}

// One try at the lock: 1 taken, 0 held by another process, -1 failed (errno set).
int TryLock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
        if (errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

// The pause between two tries at a lock, which a stop signal ends: the stop signals this thread
// does not block are held back meanwhile and taken here, so that the pause sees one whichever
// handler the program has (or none) and whichever copy of this layer the program runs; taken,
// it is noted (CaughtStopSignal) and raised again once the pause is over. Returns the signal
// taken (0: none).
class StopAwarePause {
  public:
    StopAwarePause() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
        pthread_sigmask(SIG_BLOCK, &stops, &before_);
        sigemptyset(&taken_);
        // (one the program ignores stays ignored: blocked, it would be queued all the same)
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            if (!sigismember(&before_, sig) && !nol::IgnoredSignal(sig)) sigaddset(&taken_, sig);
    }
    ~StopAwarePause() {
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        // The program's own handler has it now (or its default action ends the process).
        if (caught_) ::raise(caught_);
    }
    StopAwarePause(const StopAwarePause&) = delete;
    StopAwarePause& operator=(const StopAwarePause&) = delete;

    int Pause(int ms) {
        const timespec span{ms / 1000, long(ms % 1000) * 1000000L};
        const int sig = ::sigtimedwait(&taken_, nullptr, &span);
        if (sig > 0 && caught_ == 0) {
            caught_ = sig;
            nol::NoteStopSignal(sig);
        }
        return caught_;
    }

  private:
    sigset_t before_{};
    sigset_t taken_{};
    int caught_ = 0;
};

FileLock::FileLock(const std::string& path) {
    // What a person knows: the registry file the lock guards (its name without ".lock").
    const std::string hive =
        path.size() > 5 && path.ends_with(".lock") ? path.substr(0, path.size() - 5) : path;
    // Never through a link, and without waiting on a special file put at its name.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    int got = fd_ < 0 ? -1 : TryLock(fd_);
    if (got == 0 && !GaveUpOn(path) && nol::CaughtStopSignal() == 0) {
        // Another program of the suite saving holds it for moments: that wait goes unsaid. One
        // that lasts is said, naming the lock, and bounded from then on.
        using Clock = std::chrono::steady_clock;
        const Clock::time_point said_at = Clock::now() + std::chrono::seconds(1);
        Clock::time_point end = Clock::time_point::max();
        int pause_ms = 1;
        // A stop signal ends the pause it comes in, or is seen at the next look when another
        // thread's handler took it.
        StopAwarePause pause;
        while (got == 0 && nol::CaughtStopSignal() == 0 && Clock::now() < end) {
            if (end == Clock::time_point::max() && Clock::now() >= said_at) {
                nol_platform::ReportError("NOL: another process holds the registry file " + hive +
                                          " locked; waiting up to " +
                                          std::to_string(kHiveLockWaitSeconds) +
                                          " seconds for it to be released ...\n");
                end = Clock::now() + std::chrono::seconds(kHiveLockWaitSeconds);
            }
            if (pause.Pause(pause_ms) != 0) break;
            pause_ms = std::min(pause_ms * 2, 20);
            got = TryLock(fd_);
        }
        if (got == 0 && nol::CaughtStopSignal() == 0) SetGivenUp(path, true);
    }
    if (got == 1) {
        SetGivenUp(path, false);
        return;
    }
    if (got < 0) {
        errno_ = errno;
        error_ = Win32ErrorFromErrno(errno_);
        return;
    }
    errno_ = EWOULDBLOCK;
    error_ = ERROR_LOCK_VIOLATION;
    if (const int sig = nol::CaughtStopSignal())
        held_elsewhere_ = std::string(nol::StopSignals::Name(sig)) +
                          " came while another process held the registry file " + hive + " locked";
    else
        held_elsewhere_ = "another process has held the registry file " + hive +
                          " locked for more than " + std::to_string(kHiveLockWaitSeconds) +
                          " seconds";
}

std::string HiveGivenUp() {
    nol_platform::ProcessState& state = *nol_platform_process_state();
    std::lock_guard<std::mutex> lock(state.given_up_mutex);
    if (state.given_up_locks.empty()) return {};
    const std::string& path = *state.given_up_locks.begin();
    return path.size() > 5 && path.ends_with(".lock") ? path.substr(0, path.size() - 5) : path;
}

namespace {

std::mutex g_said_mutex;
std::set<std::string> g_said_folders;      // folders whose failed save was said
RegNotSavedListener g_not_saved_listener;  // guarded by g_said_mutex

}  // namespace

void SavedInto(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_said_mutex);
    // Everything said of the folder and of the files in it may be said again.
    for (auto it = g_said_folders.begin(); it != g_said_folders.end();)
        it = it->rfind(dir, 0) == 0 ? g_said_folders.erase(it) : std::next(it);
}

void SayTooLarge(const std::string& file, size_t size) {
    {
        std::lock_guard<std::mutex> lock(g_said_mutex);
        if (!g_said_folders.insert(file).second) return;
    }
    nol_platform::ReportError("NOL:***ERROR*** registry file " + file + " would grow to " +
                              std::to_string(size) + " bytes with this change, more than a " +
                              "registry file can be (" + std::to_string(kMaxHiveBytes) +
                              " bytes): the change is not kept; remove values that are no "
                              "longer needed from it.\n");
}

void SayNotSaved(const std::string& dir, int err) {
    SayNotSaved(dir, std::strerror(err ? err : EIO));
}

void SayNotSaved(const std::string& dir, const std::string& why) {
    RegNotSavedListener listener;
    {
        std::lock_guard<std::mutex> lock(g_said_mutex);
        if (!g_said_folders.insert(dir).second) return;
        listener = g_not_saved_listener;
    }
    const std::string text = "registry folder " + dir + " cannot be written (" + why +
                             "): settings changed now are not kept.";
    nol_platform::ReportError("NOL:***ERROR*** " + text + "\n");
    if (listener) listener(text);
}

RegNotSavedListener SetNotSavedListener(RegNotSavedListener listener) {
    std::lock_guard<std::mutex> lock(g_said_mutex);
    return std::exchange(g_not_saved_listener, std::move(listener));
}

void ResetHiveCache() {
    for (Hive& h : g_hives) {
        std::lock_guard<std::mutex> lock(h.mutex);
        CloseFileState(h.file);
        h.loaded = false;
        h.bad = false;
        h.root = std::make_unique<Key>();
    }
}

}  // namespace nol_registry
