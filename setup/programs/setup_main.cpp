// setup: installs the suite from the cabinet it carries. Without arguments it runs the wizard
// (the offscreen platform when there is no display); "-silent -accept-license [-prefix=DIR]
// [-plugin=DIR] [-en]" installs from the terminal.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Install.h"
#include "Payload.h"
#include "Terminal.h"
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

}  // namespace

int main(int argc, char** argv) {
    using namespace nolsetup;
    SetupState state;
    state.payload = PayloadBytes();
    state.payload_size = PayloadSize();
    if (CabinetFileCount(state.payload, state.payload_size) < 0) return -1;
    const bool japanese = JapaneseSystem();
    if (japanese) state.lang_prefix = "jp\\";
    ChooseMachineRegistry();
    FindFolders(state);

    char cwd[PATH_MAX];
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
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
            TerminalProgress progress;
            return FinishReport(RunInstall(state, progress),
                                "The setup of Veltrane Encoder Lumo was completed.");
        }
        case SetupAction::kWizard:
            break;
    }
#ifdef NOL_SETUP_WIZARD
    return RunSetupWizard(state, japanese, argc, argv);
#else
    std::fputs("setup: this build has no wizard; use -silent -accept-license\n", stderr);
    return 1;
#endif
}
