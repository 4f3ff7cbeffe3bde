// The clock port and the headless timers.
#include "platform/ui/timers.h"

#include <vector>

#include "platform/kernel.h"

namespace nolui {
namespace {

// Supplies the time and runs timers without a window system. The clock and the timer port are
// atomic pointers with built-in defaults. HeadlessTimers has no thread of its own: some loop must
// call FireDue, and can sleep for the time NextDue gives.
class SystemClock final : public Clock {
  public:
    DWORD Ticks() override { return GetTickCount(); }
};

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{nullptr};
std::atomic<TimerPort*> g_timers{nullptr};

}  // namespace

Clock* SetClock(Clock* clock) { return g_clock.exchange(clock, std::memory_order_acq_rel); }

Clock& CurrentClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_system_clock;
}

int HeadlessTimers::Start(UINT period_ms, std::function<void()> fire) {
    std::lock_guard<std::mutex> g(mutex_);
    const int handle = next_++;
    // Counting starts now, so the first firing comes one full period after the start.
    timers_[handle] = Timer{period_ms, Now(), std::move(fire)};
    return handle;
}

void HeadlessTimers::Stop(int handle) {
    std::lock_guard<std::mutex> g(mutex_);
    timers_.erase(handle);
}

// Due handles are gathered first and fired with the mutex released, so a callback may start or
// stop timers.
size_t HeadlessTimers::FireDue() {
    std::vector<int> due;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const DWORD now = Now();
        for (const auto& [handle, t] : timers_) {
            // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives
            // 32 ticks.
            if (static_cast<DWORD>(now - t.last) >= t.period) due.push_back(handle);
        }
    }
    size_t fired = 0;
    for (int handle : due) {
        std::function<void()> fire;
        {
            // A timer stopped by an earlier one in this round does not fire.
            std::lock_guard<std::mutex> g(mutex_);
            auto it = timers_.find(handle);
            if (it == timers_.end()) continue;
            // Counting restarts from now, so missed periods are not made up: a 100 ms timer
            // checked after 350 ms fires once.
            it->second.last = Now();
            // A copy is called, so a callback that stops its own timer does not destroy the
            // function it is running in.
            fire = it->second.fire;
        }
        fire();
        ++fired;
    }
    return fired;
}

std::optional<DWORD> HeadlessTimers::NextDue() {
    std::lock_guard<std::mutex> g(mutex_);
    std::optional<DWORD> next;
    const DWORD now = Now();
    for (const auto& [handle, t] : timers_) {
        const DWORD passed = now - t.last;
        // A period of 100 with 30 passed leaves 70, and an overdue timer leaves 0. With no timers
        // the result stays empty.
        const DWORD left = passed >= t.period ? 0 : t.period - passed;
        if (!next || left < *next) next = left;
    }
    return next;
}

size_t HeadlessTimers::Count() {
    std::lock_guard<std::mutex> g(mutex_);
    return timers_.size();
}

HeadlessTimers& DefaultTimers() {
    static HeadlessTimers timers;
    return timers;
}

TimerPort* SetTimerPort(TimerPort* port) {
    return g_timers.exchange(port, std::memory_order_acq_rel);
}

TimerPort& Timers() {
    TimerPort* p = g_timers.load(std::memory_order_acquire);
    return p ? *p : DefaultTimers();
}

}  // namespace nolui
