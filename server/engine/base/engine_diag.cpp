// The engine's diagnostics: debug lines, the error count and the first error text.
#include "engine_diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/debug.h"

namespace {

constexpr char kPrefix[] = "NOL:";
constexpr char kErrorPrefix[] = "NOL:***ERROR*** ";

// Serialises debug lines; the line buffer is used only under it.
std::mutex g_log_mutex;
char g_line[ENGINE_LOG_LINE_SIZE];

// Polled by every engine thread at each wake; changed only atomically.
std::atomic<int32_t> g_error_count{0};
std::atomic<int32_t> g_stop_flag{0};
std::atomic<int32_t> g_quit_flag{0};

// The first error text. Written by the reporter whose increment yields 1, read by the
// controlling thread after the run; the lock keeps a concurrent read from seeing half a text.
std::mutex g_store_mutex;
char g_first_error[ENGINE_FIRST_ERROR_SIZE];

// Builds prefix + formatted text in the line buffer (cut to fit) and writes it. Caller holds the
// log lock.
void WriteLineLocked(const char* prefix, const char* format, va_list args) {
    const size_t n = std::strlen(prefix);
    std::memcpy(g_line, prefix, n);
    std::vsnprintf(g_line + n, sizeof g_line - n, format, args);
    OutputDebugStringA(g_line);
}

}  // namespace

void engine_log_open() {}

void engine_log_close() { engine_log("***** See you again. *****\n"); }

void engine_log(const char* format, ...) {
    if (!IsDebugOutputEnabled()) return;
    std::lock_guard<std::mutex> lock(g_log_mutex);
    va_list args;
    va_start(args, format);
    WriteLineLocked(kPrefix, format, args);
    va_end(args);
}

void engine_log_error(const char* format, ...) {
    if (!IsDebugOutputEnabled()) return;
    std::lock_guard<std::mutex> lock(g_log_mutex);
    va_list args;
    va_start(args, format);
    WriteLineLocked(kErrorPrefix, format, args);
    va_end(args);
}

void engine_log_error_text(const char* text) { engine_log_error("%s\n", text ? text : ""); }

int engine_report_error(const char* /*tag*/, int /*line*/, int /*code*/, const char* text) {
    int32_t count;
    {
        std::lock_guard<std::mutex> lock(g_store_mutex);
        count = g_error_count.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (count == 1) std::snprintf(g_first_error, sizeof g_first_error, "%s", text ? text : "");
    }
    if (count == 1) engine_log_error_text(text);
    return count;
}

void engine_reset_errors() {
    std::lock_guard<std::mutex> lock(g_store_mutex);
    g_error_count.store(0, std::memory_order_release);
    g_stop_flag.store(0, std::memory_order_release);
    std::memset(g_first_error, 0, sizeof g_first_error);
}

void engine_request_stop() { g_stop_flag.store(1, std::memory_order_release); }

int32_t engine_get_error_count() { return g_error_count.load(std::memory_order_acquire); }

int32_t engine_get_stop_flag() { return g_stop_flag.load(std::memory_order_acquire); }

bool engine_should_abandon() {
    return engine_get_error_count() != 0 || engine_get_stop_flag() != 0;
}

int engine_get_first_error(char* text, size_t size) {
    if (text && size) text[0] = '\0';
    std::lock_guard<std::mutex> lock(g_store_mutex);
    const int32_t count = g_error_count.load(std::memory_order_acquire);
    if (count == 0) return 0;
    if (text && size) std::snprintf(text, size, "%s", g_first_error);
    return count;
}

void engine_set_quit_flag(int32_t value) { g_quit_flag.store(value, std::memory_order_release); }

int32_t engine_get_quit_flag() { return g_quit_flag.load(std::memory_order_acquire); }
