// ParamTextParse.cpp - number, timecode and header syntax of the text files.
#include "ParamTextParse.h"

// Scans numbers, timecodes and section headers from one UTF-16 line. The integer, list and
// timecode parsers all rest on ParseInteger, which moves a position past what it read, so the
// caller can check for the next separator there. Text after the last number is not examined. Lists
// and timecodes store each number as it is read, so a false result can leave the output partly
// filled.
std::u16string_view SkipBlanks(std::u16string_view line) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    return line.substr(i);
}

SectionKind SectionHeaderKind(std::u16string_view line) {
    if (line.size() < 6) return SectionKind::End;
    const std::u16string_view head = line.substr(0, 6);
    if (head == u"[item]") return SectionKind::Item;
    if (head == u"[file]") return SectionKind::File;
    if (head == u"[pict]") return SectionKind::Pict;
    return SectionKind::End;
}

bool ParseInteger(std::u16string_view s, size_t* pos, int64_t lo, uint64_t hi, int64_t* out,
                  int max_chars) {
    size_t i = *pos;
    while (i < s.size() && IsSpace(s[i])) ++i;
    // The sign counts toward max_chars but the white space before it does not: with 2, "-12" gives
    // -1 and leaves the 2 unread.
    const size_t limit =
        max_chars > 0 && s.size() - i > size_t(max_chars) ? i + size_t(max_chars) : s.size();
    bool negative = false;
    if (i < limit && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    const size_t first_digit = i;
    uint64_t magnitude = 0;
    bool overflow = false;
    while (i < limit && s[i] >= u'0' && s[i] <= u'9') {
        const uint64_t digit = uint64_t(s[i] - u'0');
        if (magnitude > (UINT64_MAX - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
        ++i;
    }
    if (i == first_digit || overflow) return false;
    if (negative) {
        // -(lo + 1) + 1 is the size of lo without negating INT64_MIN, which would overflow: for lo
        // = -9 it is 8 + 1 = 9, so -9 passes and -10 fails. With lo at 0 or above only -0 gets
        // through.
        if (lo >= 0 ? magnitude != 0 : magnitude > uint64_t(-(lo + 1)) + 1) return false;
        *out = magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1;
    } else {
        if (magnitude > hi) return false;
        *out = int64_t(magnitude);
    }
    *pos = i;
    return true;
}

bool ParseInt32(std::u16string_view s, int64_t* out) {
    size_t pos = 0;
    return ParseInteger(s, &pos, INT32_MIN, UINT32_MAX, out);
}

bool ParseUInt64(std::u16string_view s, uint64_t* out) {
    size_t pos = 0;
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
    // ParseInteger would accept "-0", so a minus sign is refused first.
    if (pos < s.size() && s[pos] == u'-') return false;
    int64_t v;
    // Above INT64_MAX the value comes back negative with the same 64 bits, and the cast below
    // restores it.
    if (!ParseInteger(s, &pos, 0, UINT64_MAX, &v)) return false;
    *out = uint64_t(v);
    return true;
}

bool ParseNumberList(std::u16string_view s, char16_t sep, int64_t* out, int count) {
    size_t pos = 0;
    for (int n = 0; n < count; ++n) {
        if (n > 0 && sep != u' ') {
            if (pos >= s.size() || s[pos] != sep) return false;
            ++pos;
        }
        if (!ParseInteger(s, &pos, INT32_MIN, UINT32_MAX, &out[n])) return false;
    }
    return true;
}

bool ParseTimeCode(std::u16string_view s, uint8_t tc[4], size_t* used) {
    size_t pos = 0;
    for (int n = 0; n < 4; ++n) {
        if (n > 0) {
            if (pos >= s.size() || s[pos] != u':') return false;
            ++pos;
        }
        int64_t v;
        if (!ParseInteger(s, &pos, -9, 99, &v, 2)) return false;
        tc[n] = uint8_t(v);
    }
    *used = pos;
    return true;
}
