// setup: installs the suite from the cabinet it carries. Without arguments it runs the wizard
// (refused, with the silent form named, when there is no display to show it on);
// "-silent -accept-license [-prefix=DIR] [-plugin=DIR] [-en]" installs from the terminal.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "NolUtils.h"
#include "Install.h"
#include "Payload.h"
#include "PayloadCheck.h"
#include "Terminal.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#ifdef NOL_SETUP_WIZARD
#include "SetupWizard.h"
#endif

namespace {

// The language of the system: Japanese when the messages' locale says so.
bool JapaneseSystem() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return std::strncmp(v, "ja", 2) == 0;
    }
    return false;
}

// Whether a person can answer the wizard: there is a display to show it on, or a window system
// other than the invisible ones was named explicitly.
bool SomeoneCanAnswer() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(var);
        if (v && *v) return true;
    }
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    return qpa && *qpa && std::strncmp(qpa, "offscreen", 9) != 0 &&
           std::strncmp(qpa, "minimal", 7) != 0;
}

// The processor test: the suite's kernels need at least SSE2, as the primitives library's probe
// tells (NOL_CPU_TYPE forces its answer).
bool ProcessorSupported() { return hasSSE2() != 0; }

// The payload the program carries is not the cabinet it was built with (not a cabinet at all,
// cut short, or a byte changed): the program file is damaged. Said once, before anything.
int DamagedPayload(const std::string& cause) {
    std::fprintf(stderr,
                 "setup: the installer's payload %s: this setup program is damaged or "
                 "incomplete; fetch it again. Nothing was installed.\n",
                 cause.c_str());
    return -1;
}

// A stop signal (SIGINT, SIGTERM, SIGHUP) during a silent installation stops it before the next
// file, with what was placed recorded for the uninstaller.
volatile std::sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int sig) {
    g_stop_signal = 1;
    // A wait for a registry lock that another process holds ends on it too.
    nol::NoteStopSignal(sig);
}

// A signal the caller ignores (SIGHUP under nohup) stays ignored.
void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was {};
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

class SignalledProgress : public nolsetup::TerminalProgress {
  public:
    bool StopRequested() override { return g_stop_signal != 0; }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace nolsetup;
    SetupState state;
    state.payload = PayloadBytes();
    state.payload_size = PayloadSize();
    if (CabinetFileCount(state.payload, state.payload_size) < 0)
        return DamagedPayload("is not a cabinet archive");
    if (std::string why = PayloadCheckProblem(state.payload, state.payload_size); !why.empty())
        return DamagedPayload("is damaged (" + why + ")");
    if (!ProcessorSupported()) {
        std::fprintf(stderr,
                     "setup: %s runs only on a computer that supports SSE or Enhanced 3D Now!. "
                     "Since this computer does not support either, setup is canceled.\n",
                     state.product.c_str());
        return -1;
    }
    const bool japanese = JapaneseSystem();
    if (japanese) state.lang_prefix = "jp\\";
    ChooseMachineRegistry();
    FindFolders(state);

    const std::string here = nol::CurrentFolder();  // empty: gone
    const SetupArgs args = ParseSetupArgs(std::vector<std::string>(argv + 1, argv + argc), here);
    if (args.english) {
        state.english = true;
        state.lang_prefix = "en\\";
    }
    switch (args.action) {
        case SetupAction::kUsage:
            std::fputs(SetupUsageText().c_str(), stdout);
            return 1;
        case SetupAction::kVersion:
            std::printf("%s\n",
                        SetupVersionText(state.product, NOL_VERSION_MS, NOL_VERSION_LS).c_str());
            return 1;
        case SetupAction::kDetach:
            // Written in the current folder, never in another one.
            if (here.empty()) {
                std::fprintf(stderr, "setup: %s Nothing was written.\n",
                             nol::GoneFolderRefusal(kDetachName).c_str());
                return -1;
            }
            if (std::string e = DetachPayload(state.payload, state.payload_size, "."); !e.empty()) {
                std::fprintf(stderr, "setup: %s\n", e.c_str());
                return -1;
            }
            return 1;
        case SetupAction::kRefused:
            std::fprintf(stderr, "%s\n", args.error.c_str());
            return 1;
        case SetupAction::kSilent: {
            if (!args.prefix.empty()) state.install_path = args.prefix;
            if (!args.plugin.empty()) {
                state.plugin_dir = args.plugin;
                state.plugin_chosen = true;
            } else {
                state.plugin_chosen = false;  // only when asked for on the command line
            }
            CatchStopSignals();
            SignalledProgress progress;
            return FinishReport(RunInstall(state, progress),
                                "The setup of Veltrane Encoder Lumo was completed.");
        }
        case SetupAction::kWizard:
            if (!SomeoneCanAnswer()) {
                std::fputs(
                    "setup: there is no display to show the installation wizard on (neither "
                    "DISPLAY nor WAYLAND_DISPLAY is set), so no one could answer it. Install from "
                    "the terminal instead:\n"
                    "    setup -silent -accept-license -prefix=DIR\n",
                    stderr);
                return 1;
            }
            break;
    }
#ifdef NOL_SETUP_WIZARD
    return RunSetupWizard(state, japanese, argc, argv);
#else
    std::fputs("setup: this build has no wizard; use -silent -accept-license\n", stderr);
    return 1;
#endif
}
