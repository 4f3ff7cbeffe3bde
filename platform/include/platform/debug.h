// Platform layer: the debug output channel (the system debugger's output on the original
// platform). Lines go to a capture sink when one is installed, otherwise to stderr when the
// environment variable NOL_DEBUG_OUTPUT is "1", otherwise nowhere. Callers add their own
// prefixes ("NOL:") and line ends.
#pragma once

#include <functional>

void OutputDebugStringA(const char* text);
void OutputDebugStringW(const char16_t* text);  // converted to UTF-8
// Installs (or, with an empty function, removes) a sink that receives every text; returns the
// previous one. The sink may be called from any thread, one call at a time.
std::function<void(const char*)> SetDebugOutputSink(std::function<void(const char*)> sink);
// Whether anything receives debug output (a sink or stderr), to skip formatting work.
bool IsDebugOutputEnabled();
