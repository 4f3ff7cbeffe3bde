// app/core: the NolLumo module. The application object `nol` with its start-up and shutdown
// (this header), the C API over job items (NolItems.h), the source list CNolSrcList
// (NolSrcList.h), the application tracer CNolTrace2 (NolTrace2.h), the one seam of every dialog
// export (NolDialogs.h) and the small window-free utilities (NolUtilities.h); module.cpp
// registers the classes. The job model without window code lives in model/.
// May call: the platform layer (its user-interface ports included), the shared contract, the job
// model, the plug-in table (app/plugins) and NolUtils; the server, the output writers and the
// importers are created by class identifier. No Qt here.
#pragma once

#include <string>

#include "NolLumo.h"

namespace lumo {

// HKLM keys of the plug-in registry and HKCU keys of the options.
inline constexpr const char* kExportersKey = "SOFTWARE\\Orvane\\Veltrane Encoder\\Exporters\\Lumo";
inline constexpr const char* kEncoderKey = "SOFTWARE\\Orvane\\Veltrane Encoder\\Encoders\\Lumo";
inline constexpr const char* kClientKey = "SOFTWARE\\Orvane\\Veltrane Encoder\\Clients\\Lumo";
inline constexpr const char* kSuiteUserKey = "Software\\Orvane\\Veltrane Encoder";
// The server library's file name in the install folder.
inline constexpr const char* kServerLibrary = "NolServer.so";

// The start-up sequence on `app`; a failing step returns its HRESULT at once and leaves what was
// made so far in `app` (released by TerminateApp or at unload).
HRESULT InitApp(CNol& app);
// The shutdown sequence: the end line, the server's Terminate, then every interface released.
void TerminateApp(CNol& app);
// The options under HKCU kProductKey into `app` (defaults where a value is missing or unfit).
void ReadOptions(CNol& app);

// Writes a formatted line to app.log at `level` (nothing without a tracer).
void TraceLine(const CNol& app, int level, const std::string& text);

// Test seam: whether the user may register the server library (the platform's answer unless a
// test has set one).
using AdminCheck = bool (*)();
AdminCheck SetAdminCheck(AdminCheck check);

}  // namespace lumo
