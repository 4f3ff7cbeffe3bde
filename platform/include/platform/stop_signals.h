// Platform layer: the signals that end a run. SIGINT (the user's Ctrl-C), SIGTERM (timeout,
// service managers) and SIGHUP (a closed terminal) are caught while a StopSignals object lives:
// instead of killing the process mid-write they only raise a flag, which the program polls to
// stop its run the orderly way (a valid shorter stream, finished headers). The previous handlers
// come back when the object goes. A signal the process ignores when the object is made (SIGHUP
// under nohup) stays ignored. One object at a time per process.
#pragma once

namespace nol {

class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first stop signal caught so far (0: none).
    int caught() const;
    // The signal's name ("SIGTERM").
    static const char* Name(int sig);
};

// The first stop signal caught so far by the StopSignals object that lives now (or by the one
// before it, until the next is made), or noted by a program's own handler (NoteStopSignal); 0
// when none. For waits a stop must end at once wherever they are, such as a lock another process
// holds.
int CaughtStopSignal();
// Notes a stop signal that a program's own handler caught, for CaughtStopSignal (safe to call
// from a signal handler).
void NoteStopSignal(int sig);

// Whether the process ignores `sig` (SIG_IGN, as nohup leaves SIGHUP): such a signal is never
// taken as a stop, by a handler or by a wait that takes it while it is blocked (a blocked signal
// is queued even when it is ignored).
bool IgnoredSignal(int sig);

// For the rest of the process, a write to a pipe or socket whose reader has gone (a closed
// terminal pipe, "| head") fails with EPIPE instead of ending the process by SIGPIPE: a program
// whose output nobody reads any more finishes its run and commits its files.
void IgnoreClosedPipes();

}  // namespace nol
