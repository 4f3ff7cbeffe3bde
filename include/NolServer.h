// NolServer.h - the shared contract of the suite (umbrella header).
//
// include/ declares the binary contract between every file of the suite: the interfaces,
// structures and enumerations of the encoder server's type library (NolTypes.h, NolParam.h,
// NolInterfaces.h) and their identifiers (NolGuids.h). The sampling-rate converter's interface is
// in NolSfconv.h and the source list's viewer interface in NolImpX.h. These headers may include
// only the platform layer (platform/types.h, platform/com.h) and the standard library.
#pragma once

#include "NolGuids.h"
#include "NolInterfaces.h"
#include "NolParam.h"
#include "NolTypes.h"
