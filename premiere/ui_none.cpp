// Builds without the views: the host's user interface is not started and Shift is never down.
#include "NolPrm.h"

namespace nolprm {

void StartUserInterface() {}
void StopUserInterface() {}

}  // namespace nolprm
