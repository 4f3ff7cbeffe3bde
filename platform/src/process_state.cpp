// The platform layer's state for the whole process (see process_state.h).
#include "process_state.h"

extern "C" __attribute__((visibility("default"))) nol_platform::ProcessState*
nol_platform_process_state() {
    // (never destroyed: a signal or a thread may use it as the process exits)
    static auto* state = new nol_platform::ProcessState;
    return state;
}
