// The application object's start-up and shutdown (CNol::init and CNol::terminate in the
// exported struct's terms) and the look-ups they share with the item functions.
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
