// Child processes and directory change notification.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
extern "C" {  // the C library's header declares them without C linkage
#include <sys/pidfd.h>
}
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "platform/debug.h"
#include "platform/kernel.h"

extern char** environ;

using namespace nol_platform;

namespace {

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// ---- Child processes ----

class Process final : public KernelObject {
  public:
    Process(pid_t pid, int pidfd) : pid(pid), pidfd(pidfd) {}
    ~Process() override { ::close(pidfd); }
    bool Waitable() const override { return true; }
    bool IsSignaled() const override { return finished; }

    // The child has ended (its pidfd says so): records its status and reaps it, under the lock,
    // so that TerminateProcess never signals a reaped and possibly reused process id.
    void Reap() {
        std::lock_guard<std::mutex> lock(WaitMutex());
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status))
            exit_code = static_cast<DWORD>(WEXITSTATUS(status));
        else if (terminated)
            exit_code = terminate_code;
        else
            exit_code = 128u + static_cast<DWORD>(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        finished = true;
        NotifyWaiters(*this);
    }

    const pid_t pid;
    const int pidfd;
    // Guarded by WaitMutex():
    bool finished = false;
    DWORD exit_code = STILL_ACTIVE;
    bool terminated = false;
    DWORD terminate_code = 0;
};

// A program that does not wait for its threads at exit (that wait ends these first) still ends
// the platform's threads as it exits. Called as the first of them starts.
void EndThreadsAtExit() {
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit([] { EndPlatformThreads(); }); });
}

// The platform's threads end at the process's exit step: the children's reaper, and the
// watchers of change notifications still open. Each belongs to the process that started it: a
// process forked from it without exec has none of them (it never signals or joins them, and its
// own exit step ends only the threads it started itself).
//
// The reaper is one thread for every child still running, handle open or not: it blocks on the
// children's pidfds and on its stop eventfd (never looking by time), reaps each child as it ends
// and returns once none is left; the next child started joins it and starts another.
class Reaper {
  public:
    static Reaper& Get() {
        static auto* reaper = new Reaper;  // lives to the end: read as the process exits
        return *reaper;
    }

    // Reaps `p` once it has ended. 0, or the errno (then nothing watches it).
    int Watch(const std::shared_ptr<Process>& p) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (owner_ != ::getpid()) Renew();
        if (ended_) return ESHUTDOWN;
        if (epoll_ < 0) {
            epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
            if (epoll_ < 0) return errno;
            stop_ = ::eventfd(0, EFD_CLOEXEC);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = stop_;
            if (stop_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &ev) != 0) {
                const int err = errno;
                Close();
                return err;
            }
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = p->pidfd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, p->pidfd, &ev) != 0) return errno;
        children_[p->pidfd] = p;
        if (running_) return 0;
        if (joinable_) {
            ::pthread_join(thread_, nullptr);  // it has returned, with no child left
            joinable_ = false;
        }
        // The reaper takes no signal: those are the program's threads' to take.
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        const int err = ::pthread_create(
            &thread_, nullptr,
            [](void* self) -> void* {
                static_cast<Reaper*>(self)->Run();
                return nullptr;
            },
            this);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (err != 0) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, p->pidfd, nullptr);
            children_.erase(p->pidfd);
            return err;
        }
        joinable_ = running_ = true;
        return 0;
    }

    // The exit step: the reaper stops and is joined (children still running are no longer
    // reaped); none starts after it.
    void End() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (owner_ != ::getpid()) return;  // not this process's reaper (or none yet)
        ended_ = true;
        if (!joinable_) return;
        const uint64_t one = 1;
        if (running_ && ::write(stop_, &one, sizeof one) < 0) {
        }
        const pthread_t thread = thread_;
        joinable_ = false;
        lock.unlock();
        ::pthread_join(thread, nullptr);
    }

  private:
    Reaper() {
        // A fork while another thread holds the lock would leave it held for good in the child.
        ::pthread_atfork([] { Get().mutex_.lock(); }, [] { Get().mutex_.unlock(); },
                         [] { Get().mutex_.unlock(); });
    }

    // First use in this process, or in a process forked from the one that used it: what it
    // inherited is not its own (the parent's thread is not there; its epoll set and eventfd are
    // the parent's, shared). Called with mutex_ held.
    void Renew() {
        Close();
        children_.clear();
        joinable_ = running_ = ended_ = false;
        owner_ = ::getpid();
    }
    void Close() {
        if (epoll_ >= 0) ::close(epoll_);
        if (stop_ >= 0) ::close(stop_);
        epoll_ = stop_ = -1;
    }

    void Run() {
        ::pthread_setname_np(::pthread_self(), "nol-reaper");
        for (;;) {
            epoll_event events[32];
            const int n = ::epoll_wait(epoll_, events, 32, -1);
            if (n < 0 && errno == EINTR) continue;
            std::vector<std::shared_ptr<Process>> ended;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (n < 0) {
                    ReportError("NOL: the wait for child processes failed: " +
                                std::string(std::strerror(errno)) + "\n");
                    running_ = false;
                    return;
                }
                for (int i = 0; i < n; ++i) {
                    if (events[i].data.fd == stop_) {
                        running_ = false;
                        return;
                    }
                    const auto it = children_.find(events[i].data.fd);
                    if (it == children_.end()) continue;
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
                    ended.push_back(std::move(it->second));
                    children_.erase(it);
                }
            }
            for (const auto& p : ended) p->Reap();
            ended.clear();  // (a closed child's object goes here, not under the lock)
            std::lock_guard<std::mutex> lock(mutex_);
            if (children_.empty()) {
                running_ = false;
                return;
            }
        }
    }

    std::mutex mutex_;
    // Guarded by mutex_:
    pid_t owner_ = 0;  // the process whose reaper this is
    int epoll_ = -1;
    int stop_ = -1;
    pthread_t thread_{};
    bool joinable_ = false;                             // started and not yet joined
    bool running_ = false;                              // started and not yet returned
    bool ended_ = false;                                // the exit step has run
    std::map<int, std::shared_ptr<Process>> children_;  // by pidfd
};

}  // namespace

namespace {

// fork and exec for a child that must end with its parent: the parent-death signal is set in the
// child before the program runs (posix_spawn cannot set it). Only async-signal-safe calls in the
// child; an exec that fails sends its errno through a close-on-exec pipe. 0 or the errno.
int SpawnEndingWithParent(const std::vector<char*>& args, const int stdio[3],
                          const char* working_dir, pid_t* child) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return err;
    }
    if (pid == 0) {
        // The parent's handlers are not the child's: a signal before the exec acts by default.
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL &&
                old.sa_handler != SIG_IGN) {
                struct sigaction dfl {};
                dfl.sa_handler = SIG_DFL;
                ::sigaction(sig, &dfl, nullptr);
            }
        }
        int err = 0;
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) err = errno;
        // The parent may have ended before the signal was asked for: then it never comes.
        if (::getppid() != parent) ::_exit(128 + SIGTERM);
        for (int i = 0; i < 3 && err == 0; ++i)
            if (stdio[i] >= 0 && ::dup2(stdio[i], i) < 0) err = errno;
        if (err == 0 && working_dir && ::chdir(working_dir) != 0) err = errno;
        // The program starts with no blocked signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (err == 0) {
            ::execvp(args[0], args.data());
            err = errno;
        }
        while (::write(report[1], &err, sizeof err) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == sizeof err) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return err;
    }
    *child = pid;
    return 0;
}

}  // namespace

HANDLE CreateChildProcess(const std::vector<std::string>& argv, const ChildProcessOptions& options,
                          DWORD* process_id) {
    if (argv.empty() || argv[0].empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const HANDLE handles[3] = {options.std_input, options.std_output, options.std_error};
    int stdio[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (!handles[i]) continue;
        stdio[i] = GetHandleFd(handles[i]);
        if (stdio[i] < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int err = 0;
    if (options.end_with_parent) {
        err = SpawnEndingWithParent(args, stdio, options.working_dir, &pid);
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int i = 0; i < 3; ++i)
            if (stdio[i] >= 0)
                posix_spawn_file_actions_adddup2(&actions, stdio[i], i);  // clears close-on-exec
        if (options.working_dir)
            posix_spawn_file_actions_addchdir_np(&actions, options.working_dir);
        err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (err != 0) {
        SetLastError(err == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(err));
        return nullptr;
    }
    const int pidfd = ::pidfd_open(pid, 0);
    std::shared_ptr<Process> p;
    if (pidfd < 0) {
        err = errno;
    } else {
        p = std::make_shared<Process>(pid, pidfd);
        err = Reaper::Get().Watch(p);
    }
    if (err != 0) {
        // Nothing would see its end: the child is ended and reaped, and the start fails.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        SetLastError(Win32ErrorFromErrno(err));
        return nullptr;
    }
    EndThreadsAtExit();
    if (process_id) *process_id = static_cast<DWORD>(pid);
    return RegisterHandle(p);
}

BOOL GetExitCodeProcess(HANDLE h, DWORD* exit_code) {
    auto p = LookupHandleAs<Process>(h);
    if (!p) return Fail(ERROR_INVALID_HANDLE);
    if (!exit_code) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(WaitMutex());
    *exit_code = p->exit_code;
    return TRUE;
}

BOOL TerminateProcess(HANDLE h, UINT exit_code) {
    auto p = LookupHandleAs<Process>(h);
    if (!p) return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (p->finished) return Fail(ERROR_ACCESS_DENIED);
    if (!p->terminated) {
        p->terminated = true;
        p->terminate_code = exit_code;
    }
    ::kill(p->pid, SIGKILL);
    return TRUE;
}

// ---- Directory change notification ----

namespace {

class ChangeNotification final : public KernelObject {
  public:
    ChangeNotification(int inotify_fd, int stop_fd, bool subtree, uint32_t mask)
        : ifd_(inotify_fd), stop_fd_(stop_fd), subtree_(subtree), mask_(mask) {}
    ~ChangeNotification() override {
        {
            std::lock_guard<std::mutex> lock(WatchersMutex());
            Watchers().erase(this);
        }
        StopWatcher();
        ::close(ifd_);
        ::close(stop_fd_);
    }
    // Tells the watcher thread to stop and joins it, once, from any thread but the watcher. A
    // process forked from the one that started it has no such thread: it never signals the
    // eventfd it shares with its parent, nor joins.
    void StopWatcher() {
        if (owner_ != ::getpid()) return;
        std::lock_guard<std::mutex> lock(stop_mutex_);
        if (!started_) return;
        started_ = false;
        const uint64_t one = 1;
        if (::write(stop_fd_, &one, sizeof one) < 0) {
        }
        ::pthread_join(thread_, nullptr);
    }
    // The change notifications whose watchers run (the exit step ends them), and the lock
    // that guards them and the exit step's mark.
    static std::set<ChangeNotification*>& Watchers() {
        static auto* watchers = new std::set<ChangeNotification*>;  // lives to the end
        return *watchers;
    }
    static std::mutex& WatchersMutex() {
        static auto* m = [] {
            auto* made = new std::mutex;  // lives to the end
            // A fork while another thread holds it would leave it held for good in the child.
            ::pthread_atfork([] { WatchersMutex().lock(); }, [] { WatchersMutex().unlock(); },
                             [] { WatchersMutex().unlock(); });
            return made;
        }();
        return *m;
    }
    static bool watchers_ended;  // guarded by WatchersMutex()
    bool Waitable() const override { return true; }
    bool IsSignaled() const override { return generation_ > armed_; }
    void Consume() override { consumed_ = generation_; }  // stays signalled until re-armed
    void Rearm() { armed_ = consumed_ > armed_ ? consumed_ : armed_; }

    // Watches `dir` (and, for a subtree, every folder below it). Called before Start and
    // then only by the watcher thread.
    void AddWatches(const std::string& dir) {
        Watch(dir);
        if (!subtree_) return;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 dir, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec)) Watch(it->path().string());
        }
    }
    // 0 or the errno. Called with WatchersMutex() held.
    int Start() {
        if (watchers_ended) return ESHUTDOWN;
        sigset_t all, before;
        sigfillset(&all);  // the watcher takes no signal: those are the program's threads' to take
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        const int err = ::pthread_create(
            &thread_, nullptr,
            [](void* self) -> void* {
                static_cast<ChangeNotification*>(self)->Run();
                return nullptr;
            },
            this);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (err != 0) return err;
        started_ = true;
        Watchers().insert(this);
        return 0;
    }
    void SetRoot(const std::string& dir) { root_ = dir; }
    // Takes the records gathered so far (called under WaitMutex()).
    void TakeRecords(std::vector<FileChangeRecord>& out, bool& overflowed) {
        out.assign(std::make_move_iterator(records_.begin()),
                   std::make_move_iterator(records_.end()));
        records_.clear();
        overflowed = overflowed_;
        overflowed_ = false;
    }

  private:
    void Watch(const std::string& dir) {
        // A created file's opens, writes and closes tell when it is complete (its "added").
        const uint32_t extra = IN_DELETE_SELF | IN_MOVE_SELF | IN_OPEN | IN_MODIFY | IN_CLOSE |
                               (subtree_ ? IN_CREATE | IN_MOVED_TO : 0);
        const int wd = ::inotify_add_watch(ifd_, dir.c_str(), mask_ | extra);
        if (wd >= 0) paths_[wd] = dir;
    }

    // The record an event gives, if any. A created file is judged by the events alone, in their
    // order (never by how it looks when the event is read, which may be much later): it is
    // complete at the close that leaves it open nowhere after it was written to.
    bool Record(const inotify_event& ev, std::vector<FileChangeRecord>& batch) {
        if (!ev.len) return false;
        auto folder = paths_.find(ev.wd);
        if (folder == paths_.end()) return false;
        std::string name = folder->second.size() > root_.size()
                               ? folder->second.substr(root_.size() + 1) + "/" + ev.name
                               : std::string(ev.name);
        const std::string path = folder->second + "/" + ev.name;
        const auto written = being_written_.find(name);
        DWORD action = 0;
        if (ev.mask & IN_CREATE) {
            struct stat st {};
            // A new hard link names a file that is complete already: nobody closes it here.
            const bool link = !(ev.mask & IN_ISDIR) && ::lstat(path.c_str(), &st) == 0 &&
                              S_ISREG(st.st_mode) && st.st_nlink > 1;
            if (!(ev.mask & IN_ISDIR) && !link) {
                if (being_written_.size() < kMaxRecords) being_written_[name] = Writing{};
                return false;
            }
            action = FILE_ACTION_ADDED;
        } else if (written != being_written_.end() && (ev.mask & IN_OPEN)) {
            ++written->second.opens;
            return false;
        } else if (written != being_written_.end() && (ev.mask & IN_MODIFY) &&
                   !(ev.mask & IN_CLOSE)) {
            written->second.modified = true;
            return false;
        } else if (written != being_written_.end() && (ev.mask & IN_CLOSE)) {
            // A file created empty (touched) and closed waits for the close of its real writer,
            // and so does one that another opener still holds.
            if (written->second.opens > 0) --written->second.opens;
            if (written->second.opens > 0 || !written->second.modified) return false;
            being_written_.erase(written);
            action = FILE_ACTION_ADDED;
        } else if ((ev.mask & IN_CLOSE_WRITE) && (mask_ & IN_MODIFY)) {
            action = FILE_ACTION_MODIFIED;
        } else if (ev.mask & IN_MOVED_TO) {
            action = FILE_ACTION_RENAMED_NEW_NAME;
        } else if (ev.mask & IN_MOVED_FROM) {
            being_written_.erase(name);
            action = FILE_ACTION_RENAMED_OLD_NAME;
        } else if (ev.mask & IN_DELETE) {
            being_written_.erase(name);
            action = FILE_ACTION_REMOVED;
        }
        if (!action) return false;
        batch.push_back({action, std::move(name)});
        return true;
    }

    void Run() {
        ::pthread_setname_np(::pthread_self(), "nol-notify");
        alignas(inotify_event) char buf[8192];
        std::vector<FileChangeRecord> batch;
        bool lost = false;
        for (;;) {
            pollfd fds[2] = {{ifd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            bool any = false;
            for (;;) {
                const ssize_t n = ::read(ifd_, buf, sizeof buf);
                if (n <= 0) break;
                for (ssize_t off = 0; off < n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                    if (subtree_ && (ev->mask & IN_ISDIR) &&
                        (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len) {
                        // A new folder inside a watched tree is watched too.
                        auto it = paths_.find(ev->wd);
                        if (it != paths_.end()) AddWatches(it->second + "/" + ev->name);
                    }
                    if (ev->mask & mask_ || ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) any = true;
                    if (ev->mask & IN_Q_OVERFLOW) {
                        lost = true;
                        any = true;
                    }
                    if (Record(*ev, batch)) any = true;
                    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                }
            }
            if (any) {
                std::lock_guard<std::mutex> lock(WaitMutex());
                for (auto& r : batch) {
                    if (records_.size() >= kMaxRecords) {
                        overflowed_ = true;
                        break;
                    }
                    records_.push_back(std::move(r));
                }
                if (lost) overflowed_ = true;
                batch.clear();
                lost = false;
                ++generation_;
                NotifyWaiters(*this);
            }
        }
    }

    const int ifd_;
    const int stop_fd_;
    const bool subtree_;
    const uint32_t mask_;
    const pid_t owner_ = ::getpid();  // the process whose watcher thread it is
    std::mutex stop_mutex_;
    pthread_t thread_{};
    bool started_ = false;              // started and not yet joined (guarded by stop_mutex_)
    std::map<int, std::string> paths_;  // watch descriptor -> folder
    std::string root_;                  // the watched folder, as given
    // A created file not yet complete: how many opens of it are not yet closed, and whether it
    // was written to.
    struct Writing {
        int opens = 0;
        bool modified = false;
    };
    std::map<std::string, Writing> being_written_;
    static constexpr size_t kMaxRecords = 4096;
    // Guarded by WaitMutex():
    std::deque<FileChangeRecord> records_;
    bool overflowed_ = false;
    // Guarded by WaitMutex():
    uint64_t generation_ = 0;  // batches of changes seen
    uint64_t consumed_ = 0;    // the generation a satisfied wait saw
    uint64_t armed_ = 0;       // changes up to here are acknowledged
};

bool ChangeNotification::watchers_ended = false;

}  // namespace

void nol_platform::EndPlatformThreads() {
    Reaper::Get().End();
    std::lock_guard<std::mutex> lock(ChangeNotification::WatchersMutex());
    ChangeNotification::watchers_ended = true;
    for (ChangeNotification* n : ChangeNotification::Watchers()) n->StopWatcher();
}

HANDLE FindFirstChangeNotification(const char* utf8dir, BOOL watch_subtree, DWORD filter) {
    std::string dir = utf8dir ? utf8dir : "";
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
        SetLastError(ec || dir.empty() ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY);
        return INVALID_HANDLE_VALUE;
    }
    uint32_t mask = 0;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) mask |= IN_ATTRIB;
    if (filter & (FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE))
        mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if (mask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        ::close(ifd);
        return INVALID_HANDLE_VALUE;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    auto n = std::make_shared<ChangeNotification>(ifd, stop, watch_subtree != FALSE, mask);
    n->SetRoot(dir);
    n->AddWatches(dir);
    {
        std::lock_guard<std::mutex> lock(ChangeNotification::WatchersMutex());
        if (const int err = n->Start(); err != 0) {
            SetLastError(Win32ErrorFromErrno(err));
            return INVALID_HANDLE_VALUE;
        }
    }
    EndThreadsAtExit();
    return RegisterHandle(n);
}

BOOL FindNextChangeNotification(HANDLE h) {
    auto n = LookupHandleAs<ChangeNotification>(h);
    if (!n) return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(WaitMutex());
    n->Rearm();
    return TRUE;
}

BOOL ReadDirectoryChangeRecords(HANDLE h, std::vector<FileChangeRecord>& records,
                                BOOL* overflowed) {
    auto n = LookupHandleAs<ChangeNotification>(h);
    if (!n) return Fail(ERROR_INVALID_HANDLE);
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        n->TakeRecords(records, lost);
    }
    if (overflowed) *overflowed = lost ? TRUE : FALSE;
    return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE h) {
    if (!LookupHandleAs<ChangeNotification>(h)) return Fail(ERROR_INVALID_HANDLE);
    return CloseHandle(h);
}

// ---- Modules and users ----

HMODULE LoadLibrary(const char* utf8path) {
    const std::string path = utf8path ? utf8path : "";
    void* h = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = ::dlerror();
        OutputDebugStringA(
            ("NOL: LoadLibrary(\"" + path + "\"): " + (why ? why : "no path") + "\n").c_str());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(h);
}

void* GetProcAddress(HMODULE module, const char* name) {
    void* p = module && name ? ::dlsym(reinterpret_cast<void*>(module), name) : nullptr;
    if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
    return p;
}

BOOL FreeLibrary(HMODULE module) { return module ? TRUE : FALSE; }

bool IsUserAdmin() { return ::geteuid() == 0; }
