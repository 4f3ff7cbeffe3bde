// The Qt backend of the user-interface layer: starts Qt (a QApplication when there is none, on
// the offscreen platform when there is no display), names the GUI thread and installs the Qt
// implementations of every port: modal dialogs, the GUI queue's wake-up, timers, message boxes,
// file dialogs, tray and power-off. Only views and this folder include Qt.
#pragma once

#include <functional>
#include <string_view>

#include "platform/ui/ports.h"

class QWidget;
class QMessageBox;
class QFileDialog;

namespace nolui::qt {

struct StartOptions {
    // Use the offscreen platform even when a display is present.
    bool offscreen = false;
    // A batch run: nobody answers boxes or dialogs that need a person, even on a display.
    bool batch = false;
};

// Starts the backend on the calling thread, which becomes the GUI thread. `argc` and `argv`
// must outlive the application (Qt keeps them). With a QApplication already running, uses it.
// Safe to call again (later calls change nothing). False when Qt cannot start.
bool Start(int& argc, char** argv, const StartOptions& options = {});
bool Started();
// Uninstalls the ports (back to the headless ones); the QApplication this backend made is
// deleted. GUI thread, after every dialog has ended.
void Stop();

// Whether a person can answer what is shown: false on the offscreen and minimal platforms and
// in batch runs; there boxes write their text and take their default without blocking.
bool PersonCanAnswer();

// The window handle of a widget, and back (null for a handle of no living window).
HWND WindowOf(QWidget* widget);
QWidget* WidgetOf(HWND window);

// Runs `task` on the GUI thread and returns when it has run: at once on the GUI thread;
// from another thread through the GUI queue, blocking the caller (never the GUI thread).
void RunOnGui(const std::function<void()>& task);

// Whether a Qt message is one of the window system's notices about what a platform cannot do or
// where it keeps its files: nothing a user of a program can act on.
bool IsPlatformNotice(std::string_view message);

// ---- Tests ----
// Journeys: a person answers on any platform (dialogs are shown and run on the offscreen one
// too, as on a display). A batch run still answers nobody.
void SetPersonPresent(bool present);
// Every box shown from now on (also offscreen) is answered on the GUI thread, while it is open
// and its loop runs, with the end code `answer` gives (a code of a button the box has; null:
// back to normal).
void SetBoxAnswers(std::function<int(const BoxRequest& request)> answer);
// Every file dialog shown from now on (also offscreen) is handed, open, to `act`, which may
// change its filter, name and extra control and then accepts or rejects it (null: normal).
void SetFileDialogActor(std::function<void(QFileDialog& dialog)> act);

}  // namespace nolui::qt
