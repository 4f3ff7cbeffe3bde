// Platform layer, user interface: the millisecond clock and the timers that dialogs start.
// The clock is a port so that tests set the time (progress throttles, countdowns); the timer port
// is implemented by the view backend (its event loop fires them on the GUI thread) and, without
// one, by HeadlessTimers, which fires due timers when its owner asks (the headless modal loop, or
// a test after moving a ManualClock).
// May call: the platform layer's kernel (tick count), nothing else.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/types.h"

namespace nolui {

// Milliseconds of a monotonic clock, wrapping like GetTickCount.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual DWORD Ticks() = 0;
};

// A clock that moves only when told (tests).
class ManualClock final : public Clock {
  public:
    explicit ManualClock(DWORD start = 0) : now_(start) {}
    DWORD Ticks() override { return now_.load(std::memory_order_acquire); }
    void Set(DWORD ms) { now_.store(ms, std::memory_order_release); }
    void Advance(DWORD ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

  private:
    std::atomic<DWORD> now_;
};

// Installs the clock (null: the system's tick count) and returns the one installed before.
Clock* SetClock(Clock* clock);
Clock& CurrentClock();
// The installed clock's ticks.
inline DWORD Ticks() { return CurrentClock().Ticks(); }

// Periodic timers fired on the GUI thread. A timer fires again `period_ms` after it last fired
// until stopped; a late timer fires once, never in a burst.
class TimerPort {
  public:
    virtual ~TimerPort() = default;
    // Starts a timer and returns its handle (never 0).
    virtual int Start(UINT period_ms, std::function<void()> fire) = 0;
    // Stops it; unknown or stopped handles are ignored. May be called from inside `fire`.
    virtual void Stop(int handle) = 0;
};

// Timers without an event loop: due timers fire when FireDue is called (on the GUI thread).
class HeadlessTimers final : public TimerPort {
  public:
    // Reads the time from `clock`, or from the installed clock when null.
    explicit HeadlessTimers(Clock* clock = nullptr) : clock_(clock) {}
    int Start(UINT period_ms, std::function<void()> fire) override;
    void Stop(int handle) override;
    // Fires every timer due now, each once, in the order they were started; returns how many.
    size_t FireDue();
    // Milliseconds until the next timer is due (0: due now); none when no timer runs.
    std::optional<DWORD> NextDue();
    size_t Count();

  private:
    struct Timer {
        UINT period = 0;
        DWORD last = 0;
        std::function<void()> fire;
    };
    DWORD Now() { return clock_ ? clock_->Ticks() : Ticks(); }

    Clock* clock_;
    std::mutex mutex_;
    std::map<int, Timer> timers_;
    int next_ = 1;
};

// Installs the timer port (null: the process's HeadlessTimers) and returns the one before.
TimerPort* SetTimerPort(TimerPort* port);
TimerPort& Timers();
// The process's headless timers (the port when no backend installed one).
HeadlessTimers& DefaultTimers();

}  // namespace nolui
