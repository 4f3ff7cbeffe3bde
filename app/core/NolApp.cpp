// The application object `nol`, start-up and shutdown.
#include "NolLumo.h"

CNol nol{};
