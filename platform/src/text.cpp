// UTF-8 <-> UTF-16 conversion and small string helpers.
#include "platform/text.h"

#include <langinfo.h>

#include <algorithm>
#include <cstdint>

namespace {

// Stands in for malformed UTF-8 and for unpaired surrogates. It is also a legal character in its
// own right, so a decoded value equal to it does not prove an error.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i. Malformed sequences give U+FFFD and consume one
// byte (so the next lead byte is not lost).
char32_t DecodeUtf8(std::string_view s, size_t& i) {
    // Needs i < s.size(). Each path below advances i by at least one, which is what ends the
    // callers' loops.
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong forms of ASCII, and F5 and up would pass U+10FFFF; these
    // and stray continuation bytes fall through to the last branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 has a valid shape but decodes to 0, below
    // 0x800. Encoded surrogates such as ED A0 80 (U+D800) are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = DecodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Only a first guess: units from U+0800 up take three bytes each, and the string then grows.
    out.reserve(utf16.size() * 3 / 2);
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;  // unpaired surrogate
        }
        AppendUtf8(out, c);
    }
    return out;
}

size_t u16len(const char16_t* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int u16cmp(const char16_t* a, const char16_t* b) {
    if (!a) a = u"";
    if (!b) b = u"";
    while (*a && *a == *b) ++a, ++b;
    // Orders by code unit, so a surrogate pair sorts before U+E000 to U+FFFF.
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

size_t u16copy(char16_t* dst, size_t capacity, std::u16string_view src) {
    if (!dst || capacity == 0) return 0;
    // One unit is kept for the terminator: capacity 4 with five units of source copies three and
    // returns 3.
    const size_t n = std::min(capacity - 1, src.size());
    std::copy_n(src.data(), n, dst);
    dst[n] = 0;
    return n;
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        // A failed decode consumes exactly one byte, so the width tells an error from the encoded
        // character.
        if (DecodeUtf8(s, i) == kReplacement) {
            // A literal U+FFFD (EF BF BD) is valid.
            if (i - start != 3) return false;
        }
    }
    return true;
}

// Folds only A to Z; other bytes compare unsigned, and a prefix sorts first. CaseLess orders the
// registry maps by this, so names that differ only in ASCII case share one entry.
int AsciiCaseCompare(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca += 32;
        if (cb >= 'A' && cb <= 'Z') cb += 32;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

char16_t UserThousandsSeparator() {
    const char* sep = nl_langinfo(THOUSEP);
    if (!sep || !*sep) return 0;
    const std::u16string wide = Utf8ToUtf16(sep);
    return wide.empty() ? 0 : wide[0];
}
