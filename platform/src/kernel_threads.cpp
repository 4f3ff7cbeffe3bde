// Threads, priorities, affinity, time and critical sections.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>

#include "internal.h"
#include "platform/kernel.h"

using namespace nol_platform;

namespace {

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

DWORD CurrentTid() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

int NiceFor(int priority) {
    if (priority <= THREAD_PRIORITY_IDLE) return 19;
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
    // -2..2 -> 10, 5, 0, -5, -10 (the range between is clamped)
    return std::clamp(-5 * priority, -10, 10);
}

// Best effort: a refused raise (EPERM, EACCES) is not a failure.
void ApplyNice(DWORD tid, int priority) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority)) != 0) {
        // Keep going; the thread simply runs at the priority it has.
    }
}

// The real-time clock's time `left` from now (what pthread_timedjoin_np takes).
timespec RealTimeIn(std::chrono::nanoseconds left) {
    constexpr long long kNs = 1000000000;
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    const long long ns = at.tv_nsec + left.count() % kNs;
    at.tv_sec += static_cast<time_t>(left.count() / kNs + ns / kNs);
    at.tv_nsec = static_cast<long>(ns % kNs);
    return at;
}

// A thread's handle is signalled once the thread has ended: its start routine has returned and
// its thread-local destructors and key destructors (where libraries free their per-thread records)
// have run. That is known by joining it, which the first waiter does (or GetExitCodeThread, when
// the thread is joined already); a handle closed with nobody waiting leaves the thread to end on
// its own.
class Thread final : public KernelObject {
  public:
    Thread(LPTHREAD_START_ROUTINE fn, void* arg, int suspend)
        : fn(fn), arg(arg), suspend_count(suspend) {}
    ~Thread() override {
        if (!created || ended) return;
        if (pthread_equal(pthread_self(), pth))
            pthread_detach(pth);  // the thread drops the last reference itself
        else
            pthread_join(pth, nullptr);  // it has returned and is ending
    }
    bool Waitable() const override { return true; }
    bool IsSignaled() const override { return ended; }

    bool Settle(std::unique_lock<std::mutex>& lock, const WaitLimit& limit) override {
        if (!returned || ended || joining || pthread_equal(pthread_self(), pth)) return false;
        if (limit.kind == WaitLimit::Kind::kNow) {
            if (pthread_tryjoin_np(pth, nullptr) != 0) return false;
            Ended();
            return true;
        }
        timespec at{};
        if (limit.kind == WaitLimit::Kind::kUntil) {
            const auto left = limit.deadline - std::chrono::steady_clock::now();
            if (left <= left.zero()) return false;
            at = RealTimeIn(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        }
        joining = true;
        lock.unlock();
        const int err = limit.kind == WaitLimit::Kind::kForever
                            ? pthread_join(pth, nullptr)
                            : pthread_timedjoin_np(pth, nullptr, &at);
        lock.lock();
        joining = false;
        if (err == 0)
            Ended();
        else
            NotifyWaiters(*this);  // another waiter may join it now
        return err == 0 || err == ETIMEDOUT;
    }

    // Joined: call with WaitMutex() held.
    void Ended() {
        ended = true;
        NotifyWaiters(*this);
    }

    LPTHREAD_START_ROUTINE fn;
    void* arg;
    pthread_t pth{};
    bool created = false;
    // Guarded by WaitMutex():
    int suspend_count;
    bool running = false;
    bool returned = false;           // the start routine has returned; the thread is ending
    bool joining = false;            // a waiter is joining it, without the lock
    bool ended = false;              // joined: the thread is gone
    DWORD exit_code = STILL_ACTIVE;  // told once ended
    DWORD tid = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    bool priority_set = false;
    DWORD ideal_processor = 0;
    std::condition_variable state_cv;  // tid known, resumed
};

thread_local std::shared_ptr<Thread>* t_self = nullptr;

// Threads not made by CreateThread (main, library threads) get their priority recorded here.
thread_local int t_foreign_priority = THREAD_PRIORITY_NORMAL;

void* ThreadMain(void* p) {
    auto* holder = static_cast<std::shared_ptr<Thread>*>(p);
    std::shared_ptr<Thread> self = *holder;
    delete holder;
    t_self = &self;
    {
        std::unique_lock<std::mutex> lock(WaitMutex());
        self->tid = CurrentTid();
        if (self->priority_set) ApplyNice(self->tid, self->priority);
        self->state_cv.notify_all();
        self->state_cv.wait(lock, [&] { return self->suspend_count == 0; });
        self->running = true;
    }
    const DWORD code = self->fn(self->arg);
    {
        std::lock_guard<std::mutex> lock(WaitMutex());
        self->exit_code = code;
        self->returned = true;
        NotifyWaiters(*self);  // a waiter joins it
    }
    t_self = nullptr;
    return nullptr;
}

std::shared_ptr<Thread> ThreadOf(HANDLE h) {
    if (h == kCurrentThread) return t_self ? *t_self : nullptr;
    return LookupHandleAs<Thread>(h);
}

}  // namespace

HANDLE CreateThread(LPTHREAD_START_ROUTINE fn, void* arg, DWORD flags, DWORD* thread_id) {
    if (!fn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto t = std::make_shared<Thread>(fn, arg, (flags & CREATE_SUSPENDED) ? 1 : 0);
    auto* holder = new std::shared_ptr<Thread>(t);
    const int err = pthread_create(&t->pth, nullptr, ThreadMain, holder);
    if (err != 0) {
        delete holder;
        SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(err));
        return nullptr;
    }
    t->created = true;
    {
        std::unique_lock<std::mutex> lock(WaitMutex());
        t->state_cv.wait(lock, [&] { return t->tid != 0; });
        if (thread_id) *thread_id = t->tid;
    }
    return RegisterHandle(t);
}

HANDLE CreateThread(const SECURITY_ATTRIBUTES*, size_t, LPTHREAD_START_ROUTINE fn, void* arg,
                    DWORD flags, DWORD* thread_id) {
    return CreateThread(fn, arg, flags, thread_id);
}

DWORD ResumeThread(HANDLE h) {
    auto t = LookupHandleAs<Thread>(h);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    const DWORD previous = static_cast<DWORD>(t->suspend_count);
    if (t->suspend_count > 0 && --t->suspend_count == 0) t->state_cv.notify_all();
    return previous;
}

DWORD SuspendThread(HANDLE h) {
    auto t = LookupHandleAs<Thread>(h);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (t->running || t->returned) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0xFFFFFFFFu;
    }
    return static_cast<DWORD>(t->suspend_count++);
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exit_code) {
    auto t = LookupHandleAs<Thread>(h);
    if (!t || !exit_code) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(WaitMutex());
    t->Settle(lock, WaitLimit{});
    *exit_code = t->ended ? t->exit_code : STILL_ACTIVE;
    return TRUE;
}

HANDLE GetCurrentThread() { return kCurrentThread; }
DWORD GetCurrentThreadId() { return CurrentTid(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetThreadId(HANDLE h) {
    if (h == kCurrentThread) return CurrentTid();
    auto t = LookupHandleAs<Thread>(h);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    return t->tid;
}

DWORD_PTR GetProcessAffinityMaskBits() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    DWORD_PTR mask = 0;
    for (int i = 0; i < 64 && i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) mask |= DWORD_PTR{1} << i;
    return mask;
}

DWORD GetSystemProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<DWORD>(n);
    }
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<DWORD>(n) : 1;
}

DWORD_PTR SetThreadAffinityMask(HANDLE h, DWORD_PTR mask) {
    std::shared_ptr<Thread> t;
    if (h != kCurrentThread && !(t = LookupHandleAs<Thread>(h))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const DWORD_PTR trimmed = mask & GetProcessAffinityMaskBits();
    if (trimmed == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A thread that has returned may be joined (and its pthread gone) at any moment: held off
    // by the lock while it is asked, and refused as an ended thread once it has returned.
    std::unique_lock<std::mutex> lock(WaitMutex(), std::defer_lock);
    if (t) {
        lock.lock();
        if (t->returned) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    const pthread_t pth = t ? t->pth : pthread_self();
    cpu_set_t old_set, new_set;
    CPU_ZERO(&old_set);
    CPU_ZERO(&new_set);
    DWORD_PTR previous = 0;
    if (pthread_getaffinity_np(pth, sizeof old_set, &old_set) == 0) {
        for (int i = 0; i < 64; ++i)
            if (CPU_ISSET(i, &old_set)) previous |= DWORD_PTR{1} << i;
    }
    for (int i = 0; i < 64; ++i)
        if (trimmed & (DWORD_PTR{1} << i)) CPU_SET(i, &new_set);
    const int err = pthread_setaffinity_np(pth, sizeof new_set, &new_set);
    if (err != 0) {
        SetLastError(err == ESRCH ? ERROR_INVALID_HANDLE : Win32ErrorFromErrno(err));
        return 0;
    }
    return previous ? previous : trimmed;
}

DWORD SetThreadIdealProcessor(HANDLE h, DWORD processor) {
    if (h == kCurrentThread && !t_self) return 0;
    auto t = ThreadOf(h);
    if (!t || processor >= 64) {
        SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    const DWORD previous = t->ideal_processor;
    t->ideal_processor = processor;
    return previous;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
    if (priority < THREAD_PRIORITY_IDLE || priority > THREAD_PRIORITY_TIME_CRITICAL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (h == kCurrentThread && !t_self) {
        t_foreign_priority = priority;
        ApplyNice(CurrentTid(), priority);
        return TRUE;
    }
    auto t = ThreadOf(h);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    t->priority = priority;
    t->priority_set = true;
    if (t->tid && !t->returned) ApplyNice(t->tid, priority);
    return TRUE;
}

int GetThreadPriority(HANDLE h) {
    if (h == kCurrentThread && !t_self) return t_foreign_priority;
    auto t = ThreadOf(h);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    return t->priority;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

DWORD SwitchToThread() {
    sched_yield();
    return 1;
}

// ---- Time ----

ULONGLONG GetTickCount64() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u +
           static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

// ---- Critical sections ----

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(std::recursive_mutex) <= 8);

namespace {
std::recursive_mutex* MutexOf(CRITICAL_SECTION* cs) {
    return std::launder(reinterpret_cast<std::recursive_mutex*>(cs->opaque));
}
}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) { new (cs->opaque) std::recursive_mutex(); }
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}
void DeleteCriticalSection(CRITICAL_SECTION* cs) { MutexOf(cs)->~recursive_mutex(); }
void EnterCriticalSection(CRITICAL_SECTION* cs) { MutexOf(cs)->lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { MutexOf(cs)->unlock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return MutexOf(cs)->try_lock() ? TRUE : FALSE;
}
