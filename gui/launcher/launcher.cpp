// nolw-console: starts the job list program that lies beside it with the same arguments, copies
// everything the program writes to standard output and standard error onto its own standard
// output, and ends with the program's exit status. Scripts and terminals use it to see the usage
// text and traces of a program that may run without a terminal of its own. A stop signal
// (SIGINT, SIGTERM, SIGHUP) is passed on to the program, which stops its run the orderly way;
// the launcher goes on relaying and ends with the program. A launcher that is killed outright
// (SIGKILL) takes the program with it the orderly way too: the program gets SIGTERM. A reader of
// the launcher's output that goes away (a pipe into "grep -m1") stops neither: the program's
// output is then drained unread and its run finishes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace {

// Reports a failed step as "<step> : error <code>: <text>" and ends with the code. The line
// goes to standard output, the one stream the launcher writes (the program's standard output
// and standard error are relayed there too), so that a captured run holds its failure.
[[noreturn]] void ReportErrorAndExit(const char* step) {
    const DWORD code = GetLastError();
    std::fprintf(stdout, "%s : error %u: %s\n", step, unsigned(code),
                 GetSystemErrorText(code).c_str());
    std::fflush(stdout);
    std::exit(code > 0 && code < 256 ? int(code) : 1);
}

// The folder of this program.
std::filesystem::path OwnFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : self.parent_path();
}

// The program's process id once it runs; a signal caught before is passed on when it starts.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_pending = 0;

void PassOn(int sig) {
    const int saved = errno;
    if (g_child > 0)
        kill(pid_t(g_child), sig);
    else
        g_pending = sig;
    errno = saved;
}

void PassStopSignalsOn() {
    struct sigaction action {};
    action.sa_handler = PassOn;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // A signal the launcher was started ignoring (SIGHUP under nohup) stays ignored, and so the
    // program it starts ignores it too.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was {};
        if (sigaction(sig, nullptr, &was) == 0 && !(was.sa_flags & SA_SIGINFO) &&
            was.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0)) ReportErrorAndExit("CreatePipe");

    std::vector<std::string> args{(OwnFolder() / "nolw").string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    ChildProcessOptions options;
    options.std_output = write_end;
    options.std_error = write_end;
    options.end_with_parent = true;
    signal(SIGPIPE, SIG_IGN);
    PassStopSignalsOn();
    DWORD child_id = 0;
    HANDLE child = CreateChildProcess(args, options, &child_id);
    if (!child) ReportErrorAndExit("CreateProcess");
    g_child = sig_atomic_t(child_id);
    if (const int sig = g_pending) kill(pid_t(child_id), sig);
    // Only the child (and what it starts) keeps the write end: the relay ends when they close it.
    CloseHandle(write_end);

    char buffer[4096];
    bool relaying = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(read_end, buffer, sizeof buffer, &got) || got == 0) break;
        // When nobody reads us any more, the child's output is drained so that it never blocks.
        if (relaying) relaying = WriteAll(STDOUT_FILENO, buffer, got);
    }
    CloseHandle(read_end);

    WaitForSingleObject(child, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child, &status);
    CloseHandle(child);
    return int(status & 0xFF);
}
