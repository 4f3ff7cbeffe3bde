// The stop signals, caught as a flag.
#include "platform/stop_signals.h"

#include <csignal>
#include <iterator>

#include "process_state.h"

namespace nol {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The stop taken, seen by every copy of this layer in the process.
volatile sig_atomic_t& Caught() { return nol_platform_process_state()->caught_stop; }
struct sigaction g_previous[std::size(kStopSignals)];
bool g_taken[std::size(kStopSignals)];

void OnStopSignal(int sig) {
    if (Caught() == 0) Caught() = sig;
}

}  // namespace

StopSignals::StopSignals() {
    Caught() = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // Reads and writes that the signal interrupts go on: the program stops between its steps.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // A signal the program was started ignoring (SIGHUP under nohup) stays ignored.
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
        g_taken[i] = !IgnoredSignal(kStopSignals[i]);
        if (g_taken[i]) sigaction(kStopSignals[i], &action, &g_previous[i]);
    }
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        if (g_taken[i]) sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

bool IgnoredSignal(int sig) {
    struct sigaction now {};
    return sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
           now.sa_handler == SIG_IGN;
}

int StopSignals::caught() const { return Caught(); }

int CaughtStopSignal() { return Caught(); }

void NoteStopSignal(int sig) {
    if (Caught() == 0) Caught() = sig;
}

const char* StopSignals::Name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void IgnoreClosedPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace nol
