// The end of a process: its other threads, and the wait for them at exit.
#include "platform/process_end.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace nol {

namespace {

// The ids of the process's threads other than the calling one.
std::vector<long> OtherThreadIds() {
    std::vector<long> ids;
    const long self = static_cast<long>(::syscall(SYS_gettid));
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return ids;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long id = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && id != self) ids.push_back(id);
    }
    ::closedir(dir);
    return ids;
}

std::string NameOf(long id) {
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::chrono::milliseconds g_exit_limit{0};

void WaitAtExit() {
    if (WaitForOtherThreadsToEnd(g_exit_limit)) return;
    std::string names;
    for (const std::string& t : OtherThreads()) names += (names.empty() ? "" : ", ") + t;
    if (!names.empty())
        std::fprintf(stderr, "The process ends with threads still running after %lld ms: %s\n",
                     static_cast<long long>(g_exit_limit.count()), names.c_str());
}

}  // namespace

void WaitForThreadsAtExit(std::chrono::milliseconds limit) {
    static bool registered = false;
    g_exit_limit = limit;
    if (registered) return;
    registered = std::atexit(WaitAtExit) == 0;
}

bool WaitForOtherThreadsToEnd(std::chrono::milliseconds limit) {
    // A thread that has been told to end takes microseconds; the looks are close at first.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        if (OtherThreadIds().empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

std::vector<std::string> OtherThreads() {
    std::vector<std::string> threads;
    for (long id : OtherThreadIds()) threads.push_back(std::to_string(id) + " " + NameOf(id));
    return threads;
}

}  // namespace nol
