// PositionText.cpp - reading positions back from texts.
#include "PositionText.h"

#include <limits>

#include "TimeBase.h"

namespace clips {

namespace {

constexpr size_t kFrameFieldChars = 31;

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\n';
}

// A number at `pos` the way a "%d" conversion (with an optional width) reads it: blanks, a sign,
// digits. Saturates instead of overflowing.
std::optional<int32_t> ReadNumber(std::u16string_view s, size_t& pos, size_t width) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    // The width counts the sign and the digits but not the blanks skipped above. With a width of
    // 2, "-12" reads as -1 and leaves the 2 unread.
    size_t used = 0;
    bool negative = false;
    if (pos < s.size() && used < width && (s[pos] == u'-' || s[pos] == u'+')) {
        negative = s[pos] == u'-';
        ++pos;
        ++used;
    }
    int64_t value = 0;
    bool any = false;
    while (pos < s.size() && used < width && s[pos] >= u'0' && s[pos] <= u'9') {
        value = value * 10 + (s[pos] - u'0');
        // Clamping after every digit keeps the next multiplication by ten well inside 64 bits,
        // however long the digit run is.
        if (value > std::numeric_limits<int32_t>::max())
            value = std::numeric_limits<int32_t>::max();
        any = true;
        ++pos;
        ++used;
    }
    // A lone sign or an empty text is no number. The position may have moved by then, so a caller
    // cannot retry from it.
    if (!any) return std::nullopt;
    return int32_t(negative ? -value : value);
}

}  // namespace

int32_t ReadFrameField(std::u16string_view text) {
    int64_t value = 0;
    const size_t n = std::min(text.size(), kFrameFieldChars);
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        // Other characters are passed over without ending the number: "1,234" gives 1234, "-5"
        // gives 5, and a text without digits gives 0.
        if (c < u'0' || c > u'9') continue;
        value = value * 10 + (c - u'0');
        if (value > std::numeric_limits<int32_t>::max())
            value = std::numeric_limits<int32_t>::max();
    }
    return int32_t(value);
}

std::optional<uint32_t> ParseTimecodeCell(std::u16string_view text) {
    int32_t f[4];
    size_t pos = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            // The colon must follow the digits directly, while blanks after it are skipped by
            // ReadNumber: "1: 2:3:4" is read, "1 :2:3:4" is not. Text after the fourth number is
            // ignored.
            if (pos >= text.size() || text[pos] != u':') return std::nullopt;
            ++pos;
        }
        const auto v = ReadNumber(text, pos, std::numeric_limits<size_t>::max());
        if (!v) return std::nullopt;
        f[k] = *v;
    }
    return PackTimeCode(f[0], f[1], f[2], f[3]);
}

std::optional<NamedPosition> ParseNamedPosition(std::u16string_view line) {
    int32_t f[4];
    size_t pos = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (pos >= line.size() || line[pos] != u':') return std::nullopt;
            ++pos;
        }
        // With two characters at most, "100:00:00:00" reads 10 and then fails, because a 0 stands
        // where the colon should be.
        const auto v = ReadNumber(line, pos, 2);
        if (!v) return std::nullopt;
        f[k] = *v;
    }
    NamedPosition out;
    out.tc = PackTimeCode(f[0], f[1], f[2], f[3]);
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != u'\n') ++end;
    out.name.assign(line.substr(pos, end - pos));
    return out;
}

std::u16string CutName(std::u16string_view name, size_t count) {
    if (name.size() <= count) return std::u16string(name);
    // Cutting inside a pair gives one unit less than asked: with a count of 3 and a high half as
    // the third unit, two units are returned. The test for n > 0 covers a count of zero.
    size_t n = count;
    // Do not leave the high half of a surrogate pair at the end.
    if (n > 0 && name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF) --n;
    return std::u16string(name.substr(0, n));
}

}  // namespace clips
