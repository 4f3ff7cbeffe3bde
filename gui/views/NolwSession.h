// One run of the nolw program in this process, as its main() runs it: the single-instance lock
// (a second start hands its arguments over and ends, after a batch with that batch's outcome),
// the stop signals (SIGINT, SIGTERM, SIGHUP stop a running encode the orderly way), the window
// system, the application
// library, the program and its main window, the hand-over served on the window's loop, and the
// end in the reverse order. main() is Begin, Exec, End; tests drive the window between Begin
// and End with the loop's events instead of Exec.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace nolw {

class HandOverServer;
class LibraryApi;
class MainFrame;
class Program;
class SingleInstance;
class StopSignalCatcher;

class Session {
  public:
    Session();
    ~Session();  // End()
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts the program with `argc`/`argv` (which must outlive the session: Qt keeps them)
    // in the working folder `working_dir` (empty: the current one). True when the window is up
    // and its loop should run; false when the program already ended (handed over, failed, the
    // usage text): ExitCode() then tells its status.
    bool Begin(int& argc, char** argv, std::u16string working_dir = {});
    // Runs the window's loop until the program ends; the exit code.
    int Exec();
    // Closes the window, the program, the application library and the window system.
    void End();

    int ExitCode() const { return code_; }
    MainFrame* Frame() const { return frame_; }
    Program* Prog() const { return program_.get(); }

  private:
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<StopSignalCatcher> stop_signals_;
    std::unique_ptr<LibraryApi> api_;
    std::unique_ptr<Program> program_;
    MainFrame* frame_ = nullptr;
    std::unique_ptr<HandOverServer> server_;
    QTimer* signal_watch_ = nullptr;
    bool library_ = false;
    bool window_system_ = false;
    bool not_saved_listener_ = false;  // failed saves of the settings are shown in a box
    int code_ = 0;
};

// What the program writes on standard error for Qt's own notices: nothing for the platform's
// notices about what it cannot do (they say nothing to a user), the rest as Qt would.
void InstallQtMessageFilter();

}  // namespace nolw
