// Handles, waiting, events and semaphores.
//
// Every waitable object keeps its state under one process-wide mutex; a waiting thread has a
// condition variable of its own, registered with each object it waits on, so that signalling
// an object wakes only the threads waiting on it. Waiting on several objects at once (any or
// all) checks and consumes their states atomically under that mutex.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "internal.h"
#include "platform/kernel.h"

namespace nol_platform {

// Maps handle numbers to shared objects and implements waiting on them. The table has a lock of
// its own: public calls first turn handles into shared references, which keep the objects alive,
// and only then take WaitMutex() to read or change their state. Setting an event or releasing a
// semaphore changes the state and calls NotifyWaiters(); WaitLocked() then wakes, checks its
// objects again and consumes what it was waiting for. Code that touches an object's state or its
// waiters list must hold WaitMutex().
std::mutex& WaitMutex() {
    static auto* m = new std::mutex();
    return *m;
}

// Each Waiter belongs to one thread, so notify_one() is enough for it. Waking is only a prompt to
// look again: if another thread consumed the state first, the woken one goes back to waiting.
void NotifyWaiters(KernelObject& obj) {
    for (Waiter* w : obj.waiters) w->cv.notify_one();
}

namespace {

// Guards both the table and g_next_handle.
std::mutex g_table_mutex;
// Never destroyed: objects still open at exit (a thread that is still running) must not be torn
// down by static destructors.
std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>>& Table() {
    static auto* table = new std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>>();
    return *table;
}
uintptr_t g_next_handle = 0x1000;  // handle values are never reused

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> obj) {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    const uintptr_t h = g_next_handle;
    // Handles run 0x1000, 0x1004, 0x1008 and so on. As none comes back, a stale handle finds
    // nothing instead of a newer object.
    g_next_handle += 4;
    Table().emplace(h, std::move(obj));
    return reinterpret_cast<HANDLE>(h);
}

// Returns a shared reference, so the object survives even if another thread closes the handle
// meanwhile. Null means an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    auto it = Table().find(reinterpret_cast<uintptr_t>(h));
    return it == Table().end() ? nullptr : it->second;
}

}  // namespace nol_platform

using namespace nol_platform;

namespace {

// An event that is either manual, staying signaled until Reset(), or automatic, letting one wait
// through for each time it is set.
class Event final : public KernelObject {
  public:
    Event(bool manual, bool initial) : manual_(manual), signaled_(initial) {}
    bool Waitable() const override { return true; }
    bool IsSignaled() const override { return signaled_; }
    // Called by a wait that has succeeded. An automatic event is cleared here, under the same lock
    // as the check, so two threads cannot both take one signal.
    void Consume() override {
        if (!manual_) signaled_ = false;
    }
    // Setting an event that is already signaled adds nothing: signals are not counted.
    void Set() {
        signaled_ = true;
        NotifyWaiters(*this);
    }
    void Reset() { signaled_ = false; }

  private:
    const bool manual_;
    bool signaled_;
};

// A counter between 0 and max_; a successful wait takes one from it.
class Semaphore final : public KernelObject {
  public:
    Semaphore(LONG initial, LONG maximum) : count_(initial), max_(maximum) {}
    bool Waitable() const override { return true; }
    bool IsSignaled() const override { return count_ > 0; }
    // Does not test for 0 itself; call it only after IsSignaled() has returned true under the same
    // lock.
    void Consume() override { --count_; }
    bool Release(LONG n, LONG* previous) {
        // Compares with the room left, so count_ + n cannot overflow. With a maximum of 5 and a
        // count of 3, releasing 2 is accepted and releasing 3 is refused as a whole, leaving the
        // count at 3.
        if (n <= 0 || n > max_ - count_) return false;
        if (previous) *previous = count_;
        count_ += n;
        NotifyWaiters(*this);
        return true;
    }

  private:
    LONG count_;
    const LONG max_;
};

// Signals an event or semaphore; call with WaitMutex() held.
bool SignalLocked(KernelObject* obj) {
    if (auto* e = dynamic_cast<Event*>(obj)) {
        e->Set();
        return true;
    }
    // False here means that the count is already at its maximum.
    if (auto* s = dynamic_cast<Semaphore*>(obj)) return s->Release(1, nullptr);
    return false;
}

// Waits until one object, or all of them, can be consumed, or until the time is up. Called with
// WaitMutex() held through lock and returns with it held; blocking on the condition variable
// releases it meanwhile.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock,
                 const std::vector<std::shared_ptr<KernelObject>>& objs, bool wait_all,
                 DWORD milliseconds) {
    using Clock = std::chrono::steady_clock;
    // Fixed once at the start, so that wake-ups which lead to nothing do not prolong the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    Waiter waiter;
    bool registered = false;
    // The waiter lives on this stack frame, so it must be taken out of each object's list before
    // returning; a later signal would otherwise reach a dead object.
    auto unregister = [&] {
        if (!registered) return;
        for (const auto& o : objs) {
            auto& w = o->waiters;
            w.erase(std::remove(w.begin(), w.end(), &waiter), w.end());
        }
    };
    const WaitLimit now{};
    const WaitLimit limit{
        milliseconds == INFINITE ? WaitLimit::Kind::kForever : WaitLimit::Kind::kUntil, deadline};
    for (;;) {
        for (const auto& o : objs) o->Settle(lock, now);
        if (wait_all) {
            const bool all = std::all_of(objs.begin(), objs.end(),
                                         [](const auto& o) { return o->IsSignaled(); });
            if (all) {
                // Nothing is consumed until all are signaled, so a wait that times out has taken
                // nothing from any object.
                for (const auto& o : objs) o->Consume();
                unregister();
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signaled index wins and only that object is consumed. If 1 and 2 are
            // signaled, the result is WAIT_OBJECT_0 + 1 and object 2 stays signaled.
            for (size_t i = 0; i < objs.size(); ++i) {
                if (objs[i]->IsSignaled()) {
                    objs[i]->Consume();
                    unregister();
                    return WAIT_OBJECT_0 + static_cast<DWORD>(i);
                }
            }
        }
        // A timeout of 0 is a single look: it ends here without the waiter being registered.
        if (milliseconds == 0) break;
        if (!registered) {
            // Done once and under the mutex, so a signal sent after this point finds the waiter in
            // the list.
            for (const auto& o : objs) o->waiters.push_back(&waiter);
            registered = true;
        }
        // A state learnt by blocking (a thread that has returned, ending) is waited for here,
        // then everything is looked at again.
        const bool settled = std::any_of(objs.begin(), objs.end(),
                                         [&](const auto& o) { return o->Settle(lock, limit); });
        if (settled) continue;
        if (milliseconds == INFINITE) {
            waiter.cv.wait(lock);
        } else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout &&
                   Clock::now() >= deadline) {
            // A signal may have come between the timeout and getting the mutex back, so the loop
            // checks the states again before the test for 0 ends it.
            milliseconds = 0;  // one last look, then time out
        }
    }
    unregister();
    return WAIT_TIMEOUT;
}

// Turns handles into references, in the same order, because the index in the wait result refers to
// it. One unknown or non-waitable handle fails the whole call.
bool Collect(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<KernelObject>>* out) {
    out->clear();
    for (DWORD i = 0; i < count; ++i) {
        auto obj = LookupHandle(handles[i]);
        if (!obj || !obj->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        out->push_back(std::move(obj));
    }
    return true;
}

}  // namespace

BOOL CloseHandle(HANDLE h) {
    std::shared_ptr<KernelObject> doomed;  // destroyed outside the table lock
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        auto it = Table().find(reinterpret_cast<uintptr_t>(h));
        if (it == Table().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Takes the reference out of the table. If a wait still holds another one, the object
        // lives on until that wait ends.
        doomed = std::move(it->second);
        Table().erase(it);
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objs;
    if (!Collect(count, handles, &objs)) return WAIT_FAILED;
    // Waiting for all consumes each entry once, so one object listed twice would be consumed
    // twice: a semaphore with count 1 would pass both checks and end at -1. Objects are compared,
    // not handle values. A wait for any consumes a single entry and may list duplicates.
    if (wait_all) {
        for (size_t i = 0; i < objs.size(); ++i)
            for (size_t j = i + 1; j < objs.size(); ++j)
                if (objs[i] == objs[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    std::unique_lock<std::mutex> lock(WaitMutex());
    return WaitLocked(lock, objs, wait_all != FALSE, milliseconds);
}

// Both handles are resolved before anything is signaled, so a bad wait handle leaves the first
// object untouched. The signal and the start of the wait share one hold of WaitMutex(). A timeout
// does not take the signal back.
DWORD SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait, DWORD milliseconds, BOOL) {
    auto sig = LookupHandle(to_signal);
    std::vector<std::shared_ptr<KernelObject>> objs;
    if (!sig || !Collect(1, &to_wait, &objs)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> lock(WaitMutex());
    if (!SignalLocked(sig.get())) {
        // A semaphore refuses only when it is full; other objects that end up here cannot be
        // signaled at all.
        SetLastError(dynamic_cast<Semaphore*>(sig.get()) ? ERROR_TOO_MANY_POSTS
                                                         : ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WaitLocked(lock, objs, false, milliseconds);
}

HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state) {
    return RegisterHandle(std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE));
}

// Names are not supported, but an empty name counts as none. Failure gives null, unlike
// CreateFile().
HANDLE CreateEvent(const SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state,
                   const char* name) {
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateEvent(manual_reset, initial_state);
}

BOOL SetEvent(HANDLE h) {
    auto e = LookupHandleAs<Event>(h);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Taken after the lookup has released the table lock; the reference in e keeps the event alive
    // even if its handle is closed now.
    std::lock_guard<std::mutex> lock(WaitMutex());
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    auto e = LookupHandleAs<Event>(h);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    e->Reset();
    return TRUE;
}

// Follows the rules of CreateEvent() for names and for the null result.
HANDLE CreateSemaphore(const SECURITY_ATTRIBUTES*, LONG initial, LONG maximum, const char* name) {
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Establishes 0 <= count <= maximum with a maximum of at least 1, which Release() relies on
    // when it works out the room left.
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return RegisterHandle(std::make_shared<Semaphore>(initial, maximum));
}

// Adds release_count in one step, or nothing at all; previous_count is written only on success.
BOOL ReleaseSemaphore(HANDLE h, LONG release_count, LONG* previous_count) {
    auto s = LookupHandleAs<Semaphore>(h);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (!s->Release(release_count, previous_count)) {
        // Release() gives only false for both causes, so the argument is looked at again to tell a
        // count below 1 from one that exceeds the maximum.
        SetLastError(release_count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return TRUE;
}
