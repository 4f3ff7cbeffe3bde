// The stop signals (SIGINT, SIGTERM, SIGHUP) for the job list program, whose files also see the
// application's global `nol` object and so cannot name the platform's namespace of that name.
#pragma once

#include <memory>

namespace nolw {

// Catches the stop signals while it lives (only a flag is raised).
class StopSignalCatcher {
  public:
    StopSignalCatcher();
    ~StopSignalCatcher();
    StopSignalCatcher(const StopSignalCatcher&) = delete;
    StopSignalCatcher& operator=(const StopSignalCatcher&) = delete;
    // The first stop signal caught (0: none).
    int Caught() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "SIGTERM" and the like.
const char* StopSignalName(int sig);

// A closed standard output or error (a reader that went away) never ends the program: writes to
// it fail instead of raising SIGPIPE.
void IgnoreClosedPipes();

}  // namespace nolw
