// engine_diag.h - the engine's diagnostics: debug lines, the error count and the first error text.
//
// Engine functions that can fail take a caller's text buffer (ENGINE_TEXT_SIZE bytes), return 0
// (or a positive value) on success and a negative value on failure, leave the reason in the buffer
// and report it through engine_report_error. Only the first error text of a run is kept; every
// error is counted, and a non-zero count tells every engine thread to abandon the pass.
//
// Debug lines go to the platform's debug output (OutputDebugStringA) prefixed "NOL:", error lines
// prefixed "NOL:***ERROR*** ". All state here is process-wide (one engine per process); the flags
// are atomics that any thread may poll.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes of the engine's diagnostic buffers.
inline constexpr size_t ENGINE_TEXT_SIZE = 8192;          // callers' message buffers
inline constexpr size_t ENGINE_LOG_LINE_SIZE = 32768;     // one formatted debug line
inline constexpr size_t ENGINE_FIRST_ERROR_SIZE = 65536;  // the first error text of a run

// Opens the debug log (called first by engine_initialize). Safe to call more than once.
void engine_log_open();
// Writes "***** See you again. *****\n" (called last by engine_terminate).
void engine_log_close();

// "NOL:" followed by the formatted text, as one debug line. No newline is added: the formats
// carry their own. Texts longer than the line buffer are cut.
void engine_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the prefix "NOL:***ERROR*** ".
void engine_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "NOL:***ERROR*** ", the text and a newline, as one debug line.
void engine_log_error_text(const char* text);

// The one error reporter of the engine. Counts the error; the first error since the last reset
// keeps its text (cut to ENGINE_FIRST_ERROR_SIZE - 1 bytes) and is written with
// engine_log_error_text; later errors are only counted. `tag`, `line` and `code` name the
// reporting site ("thri" for thread and picture-loop code, "aethr" for the audio thread) and are
// not otherwise used. Returns the new count. Safe from any thread at once.
int engine_report_error(const char* tag, int line, int code, const char* text);

// Clears the error count, the stop flag and the first error text (run start, controlling thread).
void engine_reset_errors();

// Sets the stop flag: the pass has nothing left to code (a stop alone is not an error).
void engine_request_stop();

// The number of errors since the last reset.
int32_t engine_get_error_count();
// The stop flag (0 or 1).
int32_t engine_get_stop_flag();
// True when an engine thread must abandon the pass: an error was counted or a stop requested.
bool engine_should_abandon();

// Clears text[0]; with no error returns 0; otherwise copies the first error text into `text`
// (at most size - 1 bytes and a NUL) and returns the error count.
int engine_get_first_error(char* text, size_t size);

// The engine threads' quit flag (set to end the workers, cleared when a run starts).
void engine_set_quit_flag(int32_t value);
int32_t engine_get_quit_flag();
