// Internal helpers shared by the platform layer's sources (not part of the API).
#pragma once

#include <string>

namespace nol_platform {

// A failure the user must see even without debug output: written to stderr and to the debug
// output (once, when debug output already goes to stderr).
void ReportError(const std::string& message);

// The platform's exit step for its own threads: the reaper of child processes and the watchers
// of change notifications stop and are joined (a child still running is no longer reaped, an
// open notification no longer signals); none starts after it. Runs before the wait for the
// process's threads at exit, and at exit in a program that has no such wait. In a process
// forked without exec it ends only what that process started itself.
void EndPlatformThreads();

}  // namespace nol_platform

// ---- Kernel objects ----
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace nol_platform {

struct Waiter {
    std::condition_variable cv;
};

// How long a wait may block: not at all, until a time, or without end.
struct WaitLimit {
    enum class Kind { kNow, kUntil, kForever };
    Kind kind = Kind::kNow;
    std::chrono::steady_clock::time_point deadline{};
};

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Waitable objects answer these under WaitMutex().
    virtual bool Waitable() const { return false; }
    virtual bool IsSignaled() const { return false; }
    // The wait on this object has been satisfied (auto-reset events reset, semaphores count
    // down).
    virtual void Consume() {}
    // Learns a state that only a blocking step can tell (a thread has ended once it is joined),
    // blocking no longer than `limit`. Called with `lock` (on WaitMutex()) held, which it may
    // release meanwhile; true when the state may have changed.
    virtual bool Settle(std::unique_lock<std::mutex>& lock, const WaitLimit& limit) {
        (void)lock;
        (void)limit;
        return false;
    }
    // The file descriptor of file-like objects, -1 otherwise.
    virtual int Fd() const { return -1; }

    std::vector<Waiter*> waiters;  // guarded by WaitMutex()
};

// The one lock behind every waitable object's state.
std::mutex& WaitMutex();
// Wakes the waiters of `obj`; call with WaitMutex() held after making it signalled.
void NotifyWaiters(KernelObject& obj);

HANDLE RegisterHandle(std::shared_ptr<KernelObject> obj);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

}  // namespace nol_platform
