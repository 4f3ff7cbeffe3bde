// Modal runners: the port, the headless runner and loop, and the scripted runner of tests.
#include "platform/ui/modal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/text.h"
#include "platform/ui/timers.h"

namespace nolui {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Without a window: a dialog that ends itself runs its loop; any other is answered with its
// headless answer at once, and a line says so.
class HeadlessRunner final : public ModalRunner {
  public:
    // Begin may already end the dialog, so the loop and the headless answer are skipped when it
    // has. Finish runs on both ways out, before the end code is read.
    int Run(DialogModel& dialog, HWND owner) override {
        dialog.Begin(owner);
        if (!dialog.Ended()) {
            if (dialog.Unattended()) {
                RunHeadlessLoop(dialog);
            } else {
                const std::string line =
                    Utf16ToUtf8(dialog.Caption()) + ": no one can answer here; not shown.\n";
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
                dialog.EndDialog(dialog.HeadlessAnswer());
            }
        }
        dialog.Finish();
        return dialog.EndCode();
    }
};

// Stands in while g_runner is null, so Modals has a runner to return even before one is set.
HeadlessRunner g_headless_runner;
std::atomic<ModalRunner*> g_runner{nullptr};

}  // namespace

// Hands back the runner that was in place so that the caller can restore it. Passing null brings
// the headless runner back.
ModalRunner* SetModalRunner(ModalRunner* runner) {
    return g_runner.exchange(runner, std::memory_order_acq_rel);
}

ModalRunner& Modals() {
    ModalRunner* r = g_runner.load(std::memory_order_acquire);
    return r ? *r : g_headless_runner;
}

int RunModal(DialogModel& dialog, HWND owner) { return Modals().Run(dialog, owner); }

// Returns true once the dialog has ended and false when the limit passes first. On false the
// dialog is still open, and the caller has to end it.
bool RunHeadlessLoop(DialogModel& dialog, std::chrono::milliseconds limit) {
    const bool bounded = limit != std::chrono::milliseconds::max();
    // Adding milliseconds::max() to the present time would overflow, so the unlimited case never
    // does that sum.
    const SteadyClock::time_point deadline =
        bounded ? SteadyClock::now() + limit : SteadyClock::time_point::max();
    constexpr std::chrono::milliseconds kLongestWait(50);
    for (;;) {
        GuiQueue().Pump();
        if (dialog.Ended()) return true;
        // Only headless timers are fired from this loop. With another timer port it just pumps the
        // queue and waits.
        auto* timers = dynamic_cast<HeadlessTimers*>(&Timers());
        if (timers) {
            timers->FireDue();
            if (dialog.Ended()) return true;
        }
        // The wait below is cut short only by a posted task, so this cap bounds how long an end or
        // a new timer set from elsewhere goes unseen.
        std::chrono::milliseconds wait = kLongestWait;
        if (timers) {
            if (auto next = timers->NextDue())
                wait = std::min(wait, std::chrono::milliseconds(*next));
        }
        if (bounded) {
            const SteadyClock::time_point now = SteadyClock::now();
            if (now >= deadline) return false;
            // The cast drops fractions: with 0.4 ms left it would give 0 and the loop would spin.
            // The added millisecond makes that 1.
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - now + std::chrono::milliseconds(1)));
        }
        if (wait.count() > 0) GuiQueue().Wait(wait);
    }
}

// Installs itself and remembers the runner before it, so nested scripted runners must be destroyed
// in reverse order.
ScriptedRunner::ScriptedRunner(std::chrono::milliseconds limit)
    : limit_(limit), previous_(SetModalRunner(this)) {}

ScriptedRunner::~ScriptedRunner() { SetModalRunner(previous_); }

ScriptedRunner& ScriptedRunner::Then(Script script) {
    scripts_.push_back(std::move(script));
    return *this;
}

ScriptedRunner& ScriptedRunner::ThenEnd(int code) {
    return Then([code](DialogModel& d) { d.EndDialog(code); });
}

int ScriptedRunner::Run(DialogModel& dialog, HWND owner) {
    owners_.push_back(owner);
    if (scripts_.empty()) {
        captions_.push_back(dialog.Caption());
        return kModalNotRun;
    }
    // The script leaves the list before it runs, so a dialog it opens through RunModal gets the
    // next script.
    Script script = std::move(scripts_.front());
    scripts_.pop_front();
    dialog.Begin(owner);
    captions_.push_back(dialog.Caption());
    if (!dialog.Ended() && script) script(dialog);
    // A dialog still open at the limit ends with kModalNotRun, the same code as one that had no
    // script.
    if (!dialog.Ended() && !RunHeadlessLoop(dialog, limit_)) dialog.EndDialog(kModalNotRun);
    dialog.Finish();
    return dialog.EndCode();
}

}  // namespace nolui
