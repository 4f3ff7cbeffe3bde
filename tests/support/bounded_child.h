// A child process run inside bounds: its address space capped (a safety net for the machine
// where no sanitizer reserves its own), and a deadline that guards against an endless run. The
// parent learns how it ended and its peak memory.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace nol_test {

struct ChildEnd {
    bool finished = false;  // false: it ran past the deadline and was killed
    int status = 0;         // the wait status
    long peak_kib = 0;      // its peak resident memory
    // The exit code, or -1 when it did not exit normally.
    int ExitCode() const { return finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Forks; the child caps its address space at `address_space` bytes, runs `child` (which must
// end the process, e.g. with exec or _exit) and exits 127 if it returns. The parent waits up to
// `deadline`. A failed fork gives an unfinished end.
inline ChildEnd RunBoundedChild(const std::function<void()>& child,
                                unsigned long long address_space, std::chrono::seconds deadline) {
    ChildEnd end;
    const pid_t pid = fork();
    if (pid < 0) return end;
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit as{rlim_t(address_space), rlim_t(address_space)};
        setrlimit(RLIMIT_AS, &as);
#else
        (void)address_space;
#endif
        child();
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    rusage usage{};
    pid_t done = 0;
    while ((done = wait4(pid, &end.status, WNOHANG, &usage)) == 0 &&
           std::chrono::steady_clock::now() < until)
        usleep(10000);
    if (done == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &end.status, 0, &usage);
    } else {
        end.finished = true;
    }
    end.peak_kib = usage.ru_maxrss;
    return end;
}

}  // namespace nol_test
