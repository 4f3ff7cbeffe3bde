// Platform layer: text conversions. Narrow text is UTF-8, wide text is UTF-16 (char16_t).
// Malformed input never fails: each bad sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Length of a NUL-terminated UTF-16 string (0 for null).
size_t u16len(const char16_t* s);
// Compare NUL-terminated UTF-16 strings (null sorts as empty), like strcmp.
int u16cmp(const char16_t* a, const char16_t* b);
// Copy src into a fixed array of `capacity` units, truncated and always NUL-terminated
// (nothing is written when capacity is 0). Returns the number of units copied.
size_t u16copy(char16_t* dst, size_t capacity, std::u16string_view src);
// Convenience for NUL-terminated UTF-16 (null gives "").
inline std::string Utf16ToUtf8(const char16_t* s) {
    return Utf16ToUtf8(std::u16string_view(s ? s : u"", u16len(s)));
}
// True if the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view s);
// The first character of the current locale's thousands separator as UTF-16 (0 when the locale
// has none, as "C" and "C.UTF-8" have not). Safe to call from any thread.
char16_t UserThousandsSeparator();
// ASCII case-insensitive comparison (the registry's rule for names), like strcmp.
int AsciiCaseCompare(std::string_view a, std::string_view b);
