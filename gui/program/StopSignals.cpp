/*
 * Passes the calls on to the platform's stop-signal code.
 */
#include "StopSignals.h"

#include "platform/stop_signals.h"

namespace nolw {

struct StopSignalCatcher::Impl {
    nol::StopSignals signals;
};

StopSignalCatcher::StopSignalCatcher() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the whole type to delete it.
StopSignalCatcher::~StopSignalCatcher() = default;
int StopSignalCatcher::Caught() const { return impl_->signals.caught(); }

const char* StopSignalName(int sig) { return nol::StopSignals::Name(sig); }

void IgnoreClosedPipes() { nol::IgnoreClosedPipes(); }

}  // namespace nolw
