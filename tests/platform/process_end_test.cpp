// The end of a process: its other threads, and the wait for them as it exits.
#include "platform/process_end.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(ProcessEnd, OtherThreadsAreNamedAndWaitedFor) {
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

}  // namespace
