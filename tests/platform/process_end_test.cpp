// The end of a process: its other threads, and the wait for them as it exits.
#include "platform/process_end.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel.h"

namespace {
bool t_forked_without_exec = false;
}  // namespace

// The leak checker of the sanitizer build runs as a process exits and stops the threads it knows
// of first: in a process forked from one with threads, those are its parent's, which are not
// there (it would say so on standard error, or wait for them). It does not run there.
extern "C" int __lsan_is_turned_off() { return t_forked_without_exec ? 1 : 0; }

namespace {

using namespace std::chrono_literals;

TEST(ProcessEnd, OtherThreadsAreNamedAndWaitedFor) {
    // (the platform's threads that earlier tests' children had end with them)
    ASSERT_TRUE(nol::WaitForOtherThreadsToEnd(60s));
    EXPECT_TRUE(nol::OtherThreads().empty());
    std::mutex m;
    std::condition_variable cv;
    bool named = false, go = false;
    std::thread([&] {
        pthread_setname_np(pthread_self(), "gatekeeper");
        std::unique_lock<std::mutex> lock(m);
        named = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
    }).detach();
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return named; });
    }
    const std::vector<std::string> others = nol::OtherThreads();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_NE(others[0].find(" gatekeeper"), std::string::npos) << others[0];
    EXPECT_FALSE(nol::WaitForOtherThreadsToEnd(20ms));
    {
        std::lock_guard<std::mutex> lock(m);
        go = true;
        cv.notify_all();
    }
    EXPECT_TRUE(nol::WaitForOtherThreadsToEnd(60s));
    EXPECT_TRUE(nol::OtherThreads().empty());
}

// What a thread does on its way out, after its start routine has returned: here it says so on
// the pipe `t_said_at_end` once a while has passed.
int t_said_at_end = -1;
struct SaysWhenItEnds {
    ~SaysWhenItEnds() {
        std::this_thread::sleep_for(200ms);
        (void)!write(t_said_at_end, "ended\n", 6);
    }
};
thread_local SaysWhenItEnds t_says;

struct ExitCase {
    const char* name;
    bool one_before;        // a thread that never ends is started before the wait is asked for
    bool thread_ends;       // else it never ends
    const char* said;       // on the pipe by the thread as it ended ("" nothing)
    const char* on_stderr;  // part of what the process said on standard error ("" nothing)
};

// A child process that waits for its threads at exit, starts one detached thread and exits at
// once (it waits a minute at most, 300 ms when the thread never ends); what the thread said on its
// way out and what the child said on standard error.
struct ChildSaid {
    std::string by_thread, on_stderr;
    int status = -1;
};
ChildSaid RunChild(const ExitCase& c) {
    int said[2], err[2];
    if (pipe(said) != 0 || pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(said[0]);
        close(err[0]);
        dup2(err[1], 2);
        if (c.one_before) std::thread([] { pause(); }).detach();
        nol::WaitForThreadsAtExit(c.thread_ends ? 60s : 300ms);
        t_said_at_end = said[1];
        std::thread([ends = c.thread_ends] {
            pthread_setname_np(pthread_self(), "lingerer");
            if (!ends) pause();
            (void)&t_says;  // its destructor runs after this returns
        }).detach();
        std::exit(0);
    }
    close(said[1]);
    close(err[1]);
    ChildSaid r;
    char buf[256];
    for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;) r.by_thread.append(buf, size_t(n));
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) r.on_stderr.append(buf, size_t(n));
    close(said[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A process that asks for it ends only once the threads it started since have ended (their
// thread-local teardown included), and names one that does not end.
TEST(ProcessEnd, TheExitWaitsForTheOtherThreadsToEnd) {
    const ExitCase cases[] = {
        {"waited for", false, true, "ended\n", ""},
        {"one there before the wait was asked for is not waited for", true, true, "ended\n", ""},
        {"one that never ends is named", false, false, "",
         "The process ends with threads still running after 300 ms: "},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildSaid r = RunChild(c);
        EXPECT_EQ(r.status, 0) << r.on_stderr;
        EXPECT_EQ(r.by_thread, c.said);
        if (*c.on_stderr) {
            EXPECT_NE(r.on_stderr.find(c.on_stderr), std::string::npos) << r.on_stderr;
            EXPECT_NE(r.on_stderr.find(" lingerer"), std::string::npos) << r.on_stderr;
        } else {
            EXPECT_EQ(r.on_stderr, "");
        }
    }
}

// The threads of this process, as /proc/self/task lists them.
size_t ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

// Whether the process says, as the last step of its exit, how many threads it has then: once it
// has only this one, or after 5 s (a thread that has been joined may still be listed for a
// moment). Registered as the test program starts, before anything else, so that it runs last.
bool t_say_threads_at_exit = false;
const bool t_said_registered = [] {
    std::atexit([] {
        if (!t_say_threads_at_exit) return;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (ThreadCount() != 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::fprintf(stderr, "threads at exit: %zu\n", ThreadCount());
    });
    return true;
}();

// A process forked from this one runs `body`, which ends it; what it said on standard error, and
// how it ended (-1: still running after a minute, then killed).
struct Forked {
    std::string said;
    int status = -1;
};
Forked RunForked(const std::function<void()>& body) {
    int err[2];
    if (pipe(err) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(err[0]);
        dup2(err[1], 2);
        close(err[1]);
        t_forked_without_exec = true;
        body();
        std::_Exit(100);
    }
    close(err[1]);
    Forked r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    pid_t got = 0;
    while ((got = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    if (got == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    char buf[256];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) r.said.append(buf, size_t(n));
    close(err[0]);
    return r;
}

// Waits (a minute at most) until every other thread of the process is one of the platform's,
// named by itself, and sleeps.
void WaitUntilThePlatformsThreadsSleep() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const std::string self = std::to_string(getpid());
    for (;;) {
        bool asleep = true;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) continue;
            std::ifstream comm(task.path() / "comm"), stat(task.path() / "stat");
            std::string name, line;
            std::getline(comm, name);
            std::getline(stat, line);
            const size_t close = line.rfind(')');
            asleep = asleep && name.rfind("nol-", 0) == 0 && close != std::string::npos &&
                     line.compare(close + 2, 1, "S") == 0;
        }
        if (asleep || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(1ms);
    }
}

// The platform's own threads (the one that waits for child processes, those that watch folders
// for change notifications) end at the exit, whether a child still runs or a notification is
// still open, its handle closed or not, and whether the program waits for its threads at exit or
// not: none is left running, and none is named.
TEST(ProcessEnd, ThePlatformsOwnThreadsEndAtTheExit) {
    struct Case {
        const char* name;
        bool child, notification, closed, wait_at_exit;
    };
    const Case cases[] = {
        {"a child still running", true, false, false, true},
        {"a child still running, its handle closed", true, false, true, true},
        {"a notification still open", false, true, false, true},
        {"both, without the wait at exit", true, true, false, false},
        {"both closed, without the wait at exit", true, true, true, false},
    };
    const std::string dir = testing::TempDir() + "process_end_watched";
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitUntilThePlatformsThreadsSleep();
        const Forked r = RunForked([&] {
            t_say_threads_at_exit = t_said_registered;
            if (c.wait_at_exit) nol::WaitForThreadsAtExit(300ms);
            if (c.child) {
                ChildProcessOptions o;
                o.end_with_parent = true;  // the sleeper ends with this process
                HANDLE sleeper = CreateChildProcess({"sleep", "30"}, o, nullptr);
                if (!sleeper) std::_Exit(3);
                if (c.closed) CloseHandle(sleeper);
            }
            if (c.notification) {
                HANDLE n =
                    FindFirstChangeNotification(dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
                if (n == INVALID_HANDLE_VALUE) std::_Exit(4);
                if (c.closed) FindCloseChangeNotification(n);
            }
            std::exit(0);
        });
        EXPECT_EQ(r.status, 0) << r.said;
        EXPECT_EQ(r.said, "threads at exit: 1\n");
    }
}

// A process forked without exec has none of its parent's threads: it neither stops nor waits for
// them, as it closes the handles it inherited or as it exits, and it ends at once. Its parent's
// child and notification are still seen, and the forked process's own children are waited for.
TEST(ProcessEnd, AProcessForkedWithoutExecLeavesItsParentsThreadsAlone) {
    const std::string dir = testing::TempDir() + "process_end_forked";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "the handles closed in the forked process" : "the handles kept");
        const size_t before = ThreadCount();
        ChildProcessOptions o;
        o.end_with_parent = true;
        DWORD pid = 0;
        HANDLE sleeper = CreateChildProcess({"sleep", "30"}, o, &pid);
        ASSERT_NE(sleeper, nullptr);
        HANDLE n = FindFirstChangeNotification(dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
        ASSERT_NE(n, INVALID_HANDLE_VALUE);
        // Forked once the platform's threads have started and sleep (a thread still starting
        // may hold a lock of the sanitizers' allocator, which the forked process would inherit
        // held).
        WaitUntilThePlatformsThreadsSleep();
        const Forked r = RunForked([&] {
            if (closed) {
                CloseHandle(sleeper);
                FindCloseChangeNotification(n);
            }
            HANDLE own = CreateChildProcess({"sh", "-c", "exit 3"}, {}, nullptr);
            if (!own || WaitForSingleObject(own, 60000) != WAIT_OBJECT_0) std::_Exit(5);
            DWORD code = 0;
            if (!GetExitCodeProcess(own, &code) || code != 3) std::_Exit(6);
            CloseHandle(own);
            std::exit(0);
        });
        EXPECT_EQ(r.status, 0) << r.said;
        EXPECT_EQ(r.said, "");
        // The parent's threads still do their work.
        EXPECT_EQ(WaitForSingleObject(sleeper, 0), WAIT_TIMEOUT);
        ASSERT_TRUE(TerminateProcess(sleeper, 9));
        EXPECT_EQ(WaitForSingleObject(sleeper, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(sleeper, &code));
        EXPECT_EQ(code, 9u);
        std::ofstream(dir + "/arrived" + (closed ? "1" : "0")) << "x";
        EXPECT_EQ(WaitForSingleObject(n, 60000), WAIT_OBJECT_0);
        CloseHandle(sleeper);
        FindCloseChangeNotification(n);
        // The reaper returns once no child is left.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (ThreadCount() != before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(ThreadCount(), before);
    }
}

}  // namespace
