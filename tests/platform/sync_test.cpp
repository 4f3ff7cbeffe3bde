// Events, waits, semaphores, threads and critical sections.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

// Exercises the kernel layer's waits from real threads: events, semaphores, thread handles,
// critical sections and interlocked operations. Small start routines take a pointer to a struct on
// the test's stack, block or record something, and the test joins them before that struct goes out
// of scope. Timeouts of zero serve as polls, while short timeouts show that a thread is still
// blocked. The last group holds a thread inside its teardown with a Teardown object and checks
// that its handle is not signalled too early.
struct Waiting {
    HANDLE event;
    std::atomic<int>* released;
};

// The count rises after a successful wait and not before, so it tells how many waiters the event
// has let through. A failed wait shows up as exit code 1 instead.
DWORD WaitThenCount(void* arg) {
    auto* w = static_cast<Waiting*>(arg);
    if (WaitForSingleObject(w->event, INFINITE) != WAIT_OBJECT_0) return 1;
    w->released->fetch_add(1);
    return 0;
}

TEST(Events, AutoResetReleasesExactlyOneOfTwoWaiters) {
    // This two-argument form takes the manual-reset flag first and the initial state second, so
    // this event is auto-reset and starts unsignalled.
    HANDLE e = CreateEvent(FALSE, FALSE);
    std::atomic<int> released{0};
    Waiting w{e, &released};
    HANDLE t[2] = {CreateThread(WaitThenCount, &w, 0, nullptr),
                   CreateThread(WaitThenCount, &w, 0, nullptr)};
    ASSERT_TRUE(t[0] && t[1]);
    ASSERT_TRUE(SetEvent(e));
    // Either waiter may win, so the test waits for whichever thread ends first and works out the
    // other from the index.
    const DWORD first = WaitForMultipleObjects(2, t, FALSE, INFINITE);
    // The subtraction is unsigned, so WAIT_TIMEOUT and WAIT_FAILED also come out as 2 or more and
    // stop the test before the index is used.
    ASSERT_LT(first - WAIT_OBJECT_0, 2u);
    // With two handles, one minus the index is the other one: if t[0] ended first, this is t[1].
    const HANDLE other = t[1 - (first - WAIT_OBJECT_0)];
    // The other waiter stays blocked and the signal has been used up.
    EXPECT_EQ(WaitForSingleObject(other, 100), WAIT_TIMEOUT);
    EXPECT_EQ(released.load(), 1);
    // A zero timeout polls. Had the signal survived the first waiter, this wait would succeed and
    // consume it.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(released.load(), 2);
    for (HANDLE h : t) CloseHandle(h);
    CloseHandle(e);
}

TEST(Events, ManualResetReleasesEveryWaiterAndStaysSet) {
    HANDLE e = CreateEvent(TRUE, FALSE);
    std::atomic<int> released{0};
    Waiting w{e, &released};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 3; ++i) threads.push_back(CreateThread(WaitThenCount, &w, 0, nullptr));
    // It does not matter whether the threads are already waiting: the event stays set, so one that
    // arrives late passes too.
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForMultipleObjects(3, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(e));
    // ResetEvent is what clears a manual-reset event; the successful wait just before did not.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    for (HANDLE h : threads) CloseHandle(h);
    CloseHandle(e);
}

TEST(Events, TimedWaitTimesOut) {
    HANDLE e = CreateEvent(FALSE, FALSE);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
    // The 5 ms below the requested 60 leave room for the granularity of the tick count.
    EXPECT_GE(GetTickCount64() - start, 55u);  // it did wait (lower bound only)
    HANDLE two[2] = {e, CreateEvent(TRUE, FALSE)};
    EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 0), WAIT_TIMEOUT);
    CloseHandle(two[1]);
    CloseHandle(e);
}

struct AllArgs {
    HANDLE* events;
    std::atomic<bool>* passed;
};

// The flag is set whatever the wait returned, and the result travels out as the exit code. The
// test therefore needs both: the flag for when the wait ended, the code for how.
DWORD WaitAll(void* arg) {
    auto* a = static_cast<AllArgs*>(arg);
    const DWORD r = WaitForMultipleObjects(2, a->events, TRUE, INFINITE);
    a->passed->store(true);
    return r;
}

TEST(Events, WaitAllWaitsForAllAndConsumesTogether) {
    HANDLE ev[2] = {CreateEvent(TRUE, FALSE), CreateEvent(FALSE, FALSE)};  // manual, auto
    std::atomic<bool> passed{false};
    AllArgs args{ev, &passed};
    HANDLE t = CreateThread(WaitAll, &args, 0, nullptr);
    ASSERT_TRUE(SetEvent(ev[0]));
    // One of the two events is set, so the thread must still be blocked and its handle
    // unsignalled.
    EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);
    EXPECT_FALSE(passed.load());
    ASSERT_TRUE(SetEvent(ev[1]));
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev[0], 0), WAIT_OBJECT_0);  // manual: still set
    EXPECT_EQ(WaitForSingleObject(ev[1], 0), WAIT_TIMEOUT);   // auto: consumed
    // A wait-all that times out consumes nothing.
    ASSERT_TRUE(SetEvent(ev[1]));
    // Leaves the auto-reset event set and the manual one clear, so the next wait-all can satisfy
    // just half of its condition.
    ASSERT_TRUE(ResetEvent(ev[0]));
    EXPECT_EQ(WaitForMultipleObjects(2, ev, TRUE, 0), WAIT_TIMEOUT);
    // Still signalled, so the failed wait-all did not take the auto-reset event on its own.
    EXPECT_EQ(WaitForSingleObject(ev[1], 0), WAIT_OBJECT_0);
    CloseHandle(t);
    for (HANDLE h : ev) CloseHandle(h);
}

TEST(Events, WaitAnyTakesTheFirstSignalledOnly) {
    HANDLE ev[3] = {CreateEvent(FALSE, FALSE), CreateEvent(FALSE, TRUE), CreateEvent(FALSE, TRUE)};
    // Events 1 and 2 both start signalled. The lowest signalled index wins and is consumed alone,
    // so the three calls give 1, then 2, then a timeout.
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_TIMEOUT);
    for (HANDLE h : ev) CloseHandle(h);
}

TEST(Events, BadHandlesAndArgumentsFail) {
    HANDLE e = CreateEvent(FALSE, FALSE);
    // The same handle twice in a wait-all is refused as a bad parameter at once, rather than
    // waited on.
    HANDLE dup[2] = {e, e};
    EXPECT_EQ(WaitForMultipleObjects(2, dup, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);  // closed
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
    // The four-argument form accepts a name, but named events are not supported: it returns null
    // and sets the error.
    EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, "named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Semaphores, CountAndLimit) {
    HANDLE s = CreateSemaphore(nullptr, 1, 2, nullptr);
    ASSERT_NE(s, nullptr);
    // A starting value the count cannot have, so a previous count that was not written would be
    // noticed.
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(prev, 1);
    // The first release took the count from 1 to its limit of 2. This one would make it 3, so it
    // fails and must leave the count alone: the waits below succeed exactly twice.
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

struct PingPong {
    HANDLE ping, pong;
    int rounds;
    int* trace;  // written alternately by both threads; ordered by the events
};

// Appends a 1 bit to the trace after each ping, then hands the turn back. It runs the same number
// of rounds as the test, so it ends by itself.
DWORD Ponger(void* arg) {
    auto* p = static_cast<PingPong*>(arg);
    for (int i = 0; i < p->rounds; ++i) {
        if (WaitForSingleObject(p->ping, INFINITE) != WAIT_OBJECT_0) return 1;
        *p->trace = *p->trace * 2 + 1;
        SetEvent(p->pong);
    }
    return 0;
}

TEST(Events, SignalObjectAndWaitHandsOver) {
    int trace = 0;
    PingPong p{CreateEvent(FALSE, FALSE), CreateEvent(FALSE, FALSE), 10, &trace};
    HANDLE t = CreateThread(Ponger, &p, 0, nullptr);
    for (int i = 0; i < p.rounds; ++i) {
        // Appends a 0 bit, and Ponger then appends a 1. The trace after each round runs 1, 5, 21
        // and so on, so a turn taken twice or out of order would change the final pattern.
        trace *= 2;
        ASSERT_EQ(SignalObjectAndWait(p.ping, p.pong, INFINITE, FALSE), WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(trace, 0x55555);  // binary 01 ten times: strictly alternating
    CloseHandle(t);
    CloseHandle(p.ping);
    CloseHandle(p.pong);
}

// ---- Threads ----

struct Started {
    std::atomic<bool> ran{false};
    std::atomic<DWORD> tid{0};
    // A plain int, because the test reads it after waiting for the thread to end.
    int priority_seen = 0;
};

DWORD Record(void* arg) {
    auto* s = static_cast<Started*>(arg);
    s->ran = true;
    s->tid = GetCurrentThreadId();
    s->priority_seen = GetThreadPriority(GetCurrentThread());
    return 1234;
}

TEST(Threads, SuspendedThreadRunsOnlyWhenResumed) {
    Started s;
    DWORD tid = 0;
    // CREATE_SUSPENDED starts the suspend count at 1. The thread id is known already, before the
    // start routine has run.
    HANDLE t = CreateThread(Record, &s, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(GetThreadId(t), tid);
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(s.ran.load());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(SuspendThread(t), 1u);  // still not started: count goes to 2
    // Set while the thread has not started. Record reads its own priority later, which proves that
    // the value reached the running thread.
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_BELOW_NORMAL));
    // ResumeThread returns the count before the call: 2 here, which leaves 1, so the thread stays
    // suspended. The second call returns 1 and lets it run.
    EXPECT_EQ(ResumeThread(t), 2u);
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(s.ran.load());
    EXPECT_EQ(s.tid.load(), tid);
    EXPECT_EQ(s.priority_seen, THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 1234u);
    // Resuming a thread that has ended changes nothing and reports a count of 0.
    EXPECT_EQ(ResumeThread(t), 0u);
    CloseHandle(t);
}

TEST(Threads, PriorityIsBestEffortAndAffinityIsTrimmed) {
    Started s;
    HANDLE t = CreateThread(Record, &s, CREATE_SUSPENDED, nullptr);
    // Raising may be refused by the system; the call still succeeds.
    for (int p : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_IDLE,
                  THREAD_PRIORITY_NORMAL}) {
        EXPECT_TRUE(SetThreadPriority(t, p)) << p;
        // Reads back the level that was asked for, even where the system refused to apply it.
        EXPECT_EQ(GetThreadPriority(t), p);
    }
    // A number that is not one of the priority levels is an error, unlike a level that the system
    // will not grant.
    EXPECT_FALSE(SetThreadPriority(t, 99));
    const DWORD_PTR all = GetProcessAffinityMaskBits();
    ASSERT_NE(all, 0u);
    // The call returns the previous mask, so non-zero means success and 0 means failure.
    EXPECT_NE(SetThreadAffinityMask(t, ~DWORD_PTR{0}), 0u);  // extra bits dropped
    // Isolates the lowest set bit, which gives a mask of one usable processor: for binary 1100,
    // the complement plus one ends in 0100, and the AND leaves 0100.
    const DWORD_PTR first = all & (~all + 1);
    EXPECT_NE(SetThreadAffinityMask(t, first), 0u);
    // With 64 processors the complement could be empty. Below that it has bits, none of them
    // usable, and such a mask fails instead of being trimmed.
    if (GetSystemProcessorCount() < 64) {
        const DWORD_PTR beyond = ~all;
        EXPECT_EQ(SetThreadAffinityMask(t, beyond), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Returns the previous ideal processor, which starts as 0; the next call therefore returns the
    // 1 set here.
    EXPECT_EQ(SetThreadIdealProcessor(t, 1), 0u);
    EXPECT_EQ(SetThreadIdealProcessor(t, 0), 1u);
    // The thread was created suspended and holds a pointer to s, so it has to run to its end
    // before s goes away.
    ResumeThread(t);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_GE(GetSystemProcessorCount(), 1u);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
}

struct Shared {
    CRITICAL_SECTION cs;
    long counter = 0;  // plain: protected by cs
};

// Takes the lock twice per pass, so a lock that is not recursive would hang here. The increment is
// a plain read and write: four threads with 2000 passes add up to 8000 only if the lock excludes
// the others.
DWORD AddUnderLock(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    for (int i = 0; i < 2000; ++i) {
        CritSecLock outer(s->cs);
        CritSecLock inner(s->cs);  // recursive
        ++s->counter;
    }
    return 0;
}

TEST(Threads, CriticalSectionIsRecursiveAndExclusive) {
    Shared s;
    InitializeCriticalSection(&s.cs);
    std::vector<HANDLE> t;
    for (int i = 0; i < 4; ++i) t.push_back(CreateThread(AddUnderLock, &s, 0, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(4, t.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(s.counter, 8000);
    // Succeeds only if the threads released every level they took; one level left over would keep
    // the section owned.
    EXPECT_TRUE(TryEnterCriticalSection(&s.cs));
    LeaveCriticalSection(&s.cs);
    for (HANDLE h : t) CloseHandle(h);
    DeleteCriticalSection(&s.cs);
}

DWORD Quick(void*) { return 5; }

TEST(Threads, HandleMayBeClosedWhileTheThreadRunsOrAfter) {
    for (int i = 0; i < 20; ++i) {
        HANDLE t = CreateThread(Quick, nullptr, 0, nullptr);
        ASSERT_NE(t, nullptr);
        // Odd rounds close the handle of a finished thread. Even rounds close it at once, while
        // the thread may not even have started.
        if (i % 2) WaitForSingleObject(t, INFINITE);
        EXPECT_TRUE(CloseHandle(t));
    }
}

// What a thread still does after its start routine has returned: the destructors of its
// thread-local objects and of its keys, where libraries free their per-thread records. Here that
// teardown waits until the test has looked at the thread's handle meanwhile.
class Teardown {
  public:
    // Runs on the ending thread. It announces itself, then blocks until LetFinish or the time
    // limit. finished_ is set in both cases, so timed_out_ is what tells a proper release from an
    // expired wait.
    void Run() {
        std::unique_lock<std::mutex> lock(m_);
        entered_ = true;
        cv_.notify_all();
        // Bounded, so that a wait that blocks on the teardown fails instead of hanging.
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return may_finish_; }))
            timed_out_ = true;
        finished_ = true;
    }
    void WaitUntilEntered() {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate covers a teardown that was entered before this call, whose notification is
        // already gone.
        cv_.wait(lock, [&] { return entered_; });
    }
    void LetFinish() {
        std::lock_guard<std::mutex> lock(m_);
        may_finish_ = true;
        cv_.notify_all();
    }
    bool Finished() {
        std::lock_guard<std::mutex> lock(m_);
        return finished_;
    }
    bool TimedOut() {
        std::lock_guard<std::mutex> lock(m_);
        return timed_out_;
    }

  private:
    // Guards the four flags below, which the ending thread and the test's threads share.
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool may_finish_ = false;
    bool finished_ = false;
    bool timed_out_ = false;
};

constexpr DWORD kTeardownExitCode = 7;

struct LocalWithTeardown {
    Teardown* teardown = nullptr;
    ~LocalWithTeardown() {
        // Null in a thread that has not set it, and there the destructor does nothing.
        if (teardown) teardown->Run();
    }
};
thread_local LocalWithTeardown t_local;

DWORD SetThreadLocal(void* arg) {
    t_local.teardown = static_cast<Teardown*>(arg);
    return kTeardownExitCode;
}

// The static initialiser creates the key once, even with several threads calling. Its destructor
// runs at thread exit for threads that stored a non-null value, and gets that value as its
// argument.
pthread_key_t KeyWithTeardown() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        pthread_key_create(&k, [](void* p) { static_cast<Teardown*>(p)->Run(); });
        return k;
    }();
    return key;
}

DWORD SetKey(void* arg) {
    pthread_setspecific(KeyWithTeardown(), arg);
    return kTeardownExitCode;
}

struct TeardownCase {
    const char* name;
    LPTHREAD_START_ROUTINE start;
};

// GoogleTest finds this function by its name and prints the case name in messages instead of raw
// bytes.
void PrintTo(const TeardownCase& c, std::ostream* os) { *os << c.name; }

class ThreadEnd : public testing::TestWithParam<TeardownCase> {};

// A thread's handle says it has ended (a wait on it returns, its exit code is known) only once the
// thread has: after its start routine returned and its teardown ran.
TEST_P(ThreadEnd, TheHandleIsSignalledOnlyOnceTheThreadsTeardownHasRun) {
    Teardown teardown;
    HANDLE t = CreateThread(GetParam().start, &teardown, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // From here the start routine has returned and the teardown is blocked, so the checks up to
    // LetFinish look at a thread that is between the two.
    teardown.WaitUntilEntered();
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    // Already set and manual-reset, so the thread handle alone decides: wait-all must time out,
    // and wait-any must skip index 0 and return index 1.
    HANDLE event = CreateEvent(TRUE, TRUE);
    HANDLE both[] = {t, event};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    teardown.LetFinish();
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(teardown.Finished());
    EXPECT_FALSE(teardown.TimedOut()) << "a wait blocked the thread's teardown";
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, kTeardownExitCode);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    CloseHandle(event);
    CloseHandle(t);
}

// Several threads waiting on one thread's end, and one that only asks for its exit code: each
// learns of the end only once the teardown has run.
TEST_P(ThreadEnd, EveryWaiterAndTheExitCodeSeeTheEndOnlyAfterTheTeardown) {
    Teardown teardown;
    HANDLE t = CreateThread(GetParam().start, &teardown, 0, nullptr);
    ASSERT_NE(t, nullptr);
    teardown.WaitUntilEntered();
    std::atomic<int> saw_teardown_done{0};
    std::vector<std::thread> waiters;
    // Two endless waits and one long timed wait, so both kinds have to learn of the end.
    for (DWORD timeout : {INFINITE, INFINITE, DWORD{60000}}) {
        // The timeout is captured by value because the loop variable is gone when the thread uses
        // it.
        waiters.emplace_back([&, timeout] {
            if (WaitForSingleObject(t, timeout) == WAIT_OBJECT_0 && teardown.Finished())
                saw_teardown_done.fetch_add(1);
        });
    }
    std::thread asker([&] {
        // If the call fails the loop ends with the code still STILL_ACTIVE, which does not count
        // as a success.
        DWORD code = STILL_ACTIVE;
        while (GetExitCodeThread(t, &code) && code == STILL_ACTIVE) std::this_thread::yield();
        if (code == kTeardownExitCode && teardown.Finished()) saw_teardown_done.fetch_add(1);
    });
    teardown.LetFinish();
    for (std::thread& w : waiters) w.join();
    asker.join();
    // Three waiters and the asker, each counted only if the teardown had finished by the time it
    // learned of the end.
    EXPECT_EQ(saw_teardown_done.load(), 4);
    EXPECT_FALSE(teardown.TimedOut()) << "a wait blocked the thread's teardown";
    CloseHandle(t);
}

// Nobody waits: the exit code alone, asked again and again, tells of the end.
TEST_P(ThreadEnd, TheExitCodeAloneTellsOfTheEnd) {
    Teardown teardown;
    HANDLE t = CreateThread(GetParam().start, &teardown, 0, nullptr);
    ASSERT_NE(t, nullptr);
    teardown.WaitUntilEntered();
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    teardown.LetFinish();
    while (GetExitCodeThread(t, &code) && code == STILL_ACTIVE) std::this_thread::yield();
    EXPECT_EQ(code, kTeardownExitCode);
    // Checked after the code has changed, so an exit code published too early could be caught
    // here.
    EXPECT_TRUE(teardown.Finished());
    CloseHandle(t);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadEnd,
                         testing::Values(TeardownCase{"ThreadLocalDestructor", SetThreadLocal},
                                         TeardownCase{"KeyDestructor", SetKey}),
                         [](const testing::TestParamInfo<TeardownCase>& info) {
                             return info.param.name;
                         });

// Increment and decrement return the new value; exchange, exchange-add and compare-exchange return
// the old one.
TEST(Interlocked, OperationsReturnTheDocumentedValues) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 2), 9);
    // The new value comes before the comparand: v is 11, which matches, so it becomes 1. In the
    // next call 3 does not match 1 and v stays.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 11);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 3), 1);
    EXPECT_EQ(v, 1);
}

}  // namespace
