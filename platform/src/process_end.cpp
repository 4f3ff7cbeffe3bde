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

#include "internal.h"

namespace nol {

namespace {

// The ids of the process's threads other than the calling one and those in `spared`.
std::vector<long> OtherThreadIds(const std::vector<long>& spared = {}) {
    std::vector<long> ids;
    const long self = static_cast<long>(::syscall(SYS_gettid));
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return ids;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long id = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && id != self &&
            std::find(spared.begin(), spared.end(), id) == spared.end())
            ids.push_back(id);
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
std::vector<long>* g_spared = nullptr;  // the threads there were when the wait was asked for

bool WaitForThreadsToEnd(std::chrono::milliseconds limit, const std::vector<long>& spared) {
    // A thread that has been told to end takes microseconds; the looks are close at first.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        if (OtherThreadIds(spared).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

std::vector<std::string> Named(const std::vector<long>& ids) {
    std::vector<std::string> threads;
    for (long id : ids) threads.push_back(std::to_string(id) + " " + NameOf(id));
    return threads;
}

void WaitAtExit() {
    nol_platform::EndPlatformThreads();  // the platform's own threads end first
    if (WaitForThreadsToEnd(g_exit_limit, *g_spared)) return;
    std::string names;
    for (const std::string& t : Named(OtherThreadIds(*g_spared)))
        names += (names.empty() ? "" : ", ") + t;
    if (!names.empty())
        std::fprintf(stderr, "The process ends with threads still running after %lld ms: %s\n",
                     static_cast<long long>(g_exit_limit.count()), names.c_str());
}

}  // namespace

void WaitForThreadsAtExit(std::chrono::milliseconds limit) {
    g_exit_limit = limit;
    if (g_spared) return;
    // (never freed: it is read as the process exits)
    g_spared = new std::vector<long>(OtherThreadIds());
    std::atexit(WaitAtExit);
}

bool WaitForOtherThreadsToEnd(std::chrono::milliseconds limit) {
    return WaitForThreadsToEnd(limit, {});
}

std::vector<std::string> OtherThreads() { return Named(OtherThreadIds()); }

}  // namespace nol
