// The state the platform layer keeps for the whole process, whichever copy of the layer a part of
// the program runs: `setup` links its own copy and loads the suite's shared one with the modules
// it registers. Every copy defines the accessor; a program that holds its own copy exports it, so
// that the shared copy's calls reach the program's (the first definition in the process wins).
// Every copy is built from the same sources by the same compiler: one layout.
#pragma once

#include <csignal>
#include <mutex>
#include <set>
#include <string>

namespace nol_platform {

struct ProcessState {
    // The first stop signal taken (0: none), by a handler or by a wait.
    volatile std::sig_atomic_t caught_stop = 0;
    // The registry's hive locks whose wait ran out: tried once, without waiting, until one is
    // taken again.
    std::mutex given_up_mutex;
    std::set<std::string> given_up_locks;
};

}  // namespace nol_platform

// Never null; the same object for every copy of the layer in the process. (Defined in a file of
// its own, so that no copy's caller binds to its own definition ahead of the program's.)
extern "C" nol_platform::ProcessState* nol_platform_process_state();
