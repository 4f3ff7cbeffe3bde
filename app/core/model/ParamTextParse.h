// ParamTextParse.h - the value syntax shared by parameter texts and encode lists: numbers as
// scanf's %d reads them (leading white space, optional sign, digits, anything after ignored),
// timecodes of four two-digit numbers, section headers.
#pragma once

#include <cstdint>
#include <string_view>

#include "ParamText.h"

inline bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
inline bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// The line without its leading blanks and tabs.
std::u16string_view SkipBlanks(std::u16string_view line);

// "[item]", "[file]" or "[pict]" at the start of the line (anything may follow); End otherwise.
SectionKind SectionHeaderKind(std::u16string_view line);

// A number at *pos (after white space): optional sign, then 1 or more digits (at most
// max_chars characters with the sign when max_chars > 0). False, with *pos unchanged, when there
// is none or it lies outside [lo, hi].
bool ParseInteger(std::u16string_view s, size_t* pos, int64_t lo, uint64_t hi, int64_t* out,
                  int max_chars = 0);

// A number that fits in 32 bits (signed or unsigned); *out keeps its value.
bool ParseInt32(std::u16string_view s, int64_t* out);
// An unsigned 64-bit number (no sign).
bool ParseUInt64(std::u16string_view s, uint64_t* out);

// `count` numbers of 32 bits: separated by white space when sep is ' ', else each followed by
// sep (white space allowed before each number).
bool ParseNumberList(std::u16string_view s, char16_t sep, int64_t* out, int count);

// Four numbers of at most two characters separated by ":", hours first; tc[] = h, m, s, f (low
// 8 bits); *used = the characters read.
bool ParseTimeCode(std::u16string_view s, uint8_t tc[4], size_t* used);
