// Platform layer, user interface: running a dialog model modally. A view backend installs a
// runner that builds the dialog's window and runs its modal loop; without one the headless
// runner serves: it runs dialogs that end themselves (Unattended) by pumping the GUI queue and
// the headless timers, and ends every other dialog at once with its HeadlessAnswer, writing a
// line to standard error. Tests install a ScriptedRunner, which answers each dialog with a
// script that clicks and types by control identifier.
// May call: the dialog model, queue and timer ports of this layer.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace nolui {

// The end code of a dialog no runner could show.
inline constexpr int kModalNotRun = -1;

class ModalRunner {
  public:
    virtual ~ModalRunner() = default;
    // Runs `dialog` modally over `owner` (GUI thread): Begin, the modal loop until the dialog
    // ends, Finish. Returns the end code.
    virtual int Run(DialogModel& dialog, HWND owner) = 0;
};

// Installs the runner (null: the headless one) and returns the one installed before.
ModalRunner* SetModalRunner(ModalRunner* runner);
ModalRunner& Modals();
// Runs `dialog` through the installed runner.
int RunModal(DialogModel& dialog, HWND owner);

// The loop of a dialog without a window: pumps the GUI queue and fires the process's headless
// timers until the dialog ends or `limit` passes (then false). Waits on the queue, never spins.
bool RunHeadlessLoop(DialogModel& dialog,
                     std::chrono::milliseconds limit = std::chrono::milliseconds::max());

// Answers dialogs in tests. Each Run takes the next script (in the order added): after Begin,
// the script acts on the dialog (Click, Type, Choose, ... by identifier); when the dialog has
// not ended then, the runner goes on with the headless loop up to `limit` and ends it with
// kModalNotRun when it runs out. With no script left the dialog is not run (kModalNotRun).
// Installs itself while it lives.
class ScriptedRunner final : public ModalRunner {
  public:
    using Script = std::function<void(DialogModel&)>;
    explicit ScriptedRunner(std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~ScriptedRunner() override;

    ScriptedRunner& Then(Script script);
    // A script that only ends the dialog with `code`.
    ScriptedRunner& ThenEnd(int code);
    int Run(DialogModel& dialog, HWND owner) override;

    // The captions of the dialogs run, in order, and the owners they were given.
    const std::vector<std::u16string>& Captions() const { return captions_; }
    const std::vector<HWND>& Owners() const { return owners_; }
    size_t Pending() const { return scripts_.size(); }

  private:
    std::chrono::milliseconds limit_;
    std::deque<Script> scripts_;
    std::vector<std::u16string> captions_;
    std::vector<HWND> owners_;
    ModalRunner* previous_;
};

}  // namespace nolui
