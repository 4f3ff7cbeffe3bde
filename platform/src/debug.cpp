// The debug output channel.
#include "platform/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text.h"
#include "internal.h"

namespace {

// Routes debug text to one process-wide sink or, when no sink is set and the environment asks for
// it, to stderr. The sink is called with the mutex held, so callers on other threads take turns.
// The mutex is recursive so that a sink may itself write debug text or report an error on the same
// thread.
std::recursive_mutex& SinkMutex() {
    static std::recursive_mutex m;
    return m;
}
std::function<void(const char*)>& Sink() {
    static std::function<void(const char*)> sink;
    return sink;
}
bool StderrWanted() {
    const char* v = std::getenv("NOL_DEBUG_OUTPUT");
    return v && std::strcmp(v, "1") == 0;
}

}  // namespace

void OutputDebugStringA(const char* text) {
    if (!text) return;
    std::lock_guard<std::recursive_mutex> lock(SinkMutex());
    if (Sink()) {
        Sink()(text);
    } else if (StderrWanted()) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

void OutputDebugStringW(const char16_t* text) {
    if (!text) return;
    OutputDebugStringA(Utf16ToUtf8(text).c_str());
}

// Hands back the previous sink so that the caller can restore it. Since sinks run under the lock,
// no other thread is still inside the old one when this returns.
std::function<void(const char*)> SetDebugOutputSink(std::function<void(const char*)> sink) {
    std::lock_guard<std::recursive_mutex> lock(SinkMutex());
    std::function<void(const char*)> old = std::move(Sink());
    Sink() = std::move(sink);
    return old;
}

bool IsDebugOutputEnabled() {
    std::lock_guard<std::recursive_mutex> lock(SinkMutex());
    return Sink() || StderrWanted();
}

namespace nol_platform {

void ReportError(const std::string& message) {
    std::lock_guard<std::recursive_mutex> lock(SinkMutex());
    if (Sink()) Sink()(message.c_str());
    // stderr always: once, whether or not debug output goes there too.
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace nol_platform
