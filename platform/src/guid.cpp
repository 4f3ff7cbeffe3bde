// GUID text forms.
#include <cstdio>
#include <random>

#include "platform/com.h"
#include "platform/text.h"

namespace {

// Converts GUIDs to and from the braced text form of 38 characters, and makes random ones. The
// parsing entry points go through GuidFromString and the printing one through GuidToString, so the
// layout is settled in these two. The wide-character functions add their own result codes and
// buffer rules on top.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller makes sure that pos + digits lies within `s`; up to 16 digits fit the result. For
// "1F" the value goes from 1 to 1 * 16 + 15 = 31. On a bad digit *out is left alone.
bool ParseHex(std::string_view s, size_t pos, int digits, uint64_t* out) {
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(s[pos + i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
}

}  // namespace

bool GuidFromString(std::string_view s, GUID* out) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (!out || s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
        s[19] != '-' || s[24] != '-')
        return false;
    // Filled apart from *out, so a string that fails halfway leaves the caller's value unchanged.
    GUID g{};
    uint64_t v;
    if (!ParseHex(s, 1, 8, &v)) return false;
    g.Data1 = static_cast<uint32_t>(v);
    if (!ParseHex(s, 10, 4, &v)) return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ParseHex(s, 15, 4, &v)) return false;
    g.Data3 = static_cast<uint16_t>(v);
    // Where each byte of Data4 starts: two before the dash at 24, six after it.
    static constexpr size_t kPos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ParseHex(s, kPos[i], 2, &v)) return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    *out = g;
    return true;
}

std::string GuidToString(const GUID& g) {
    // 38 characters and the terminator take 39 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

int StringFromGUID2(REFGUID g, char16_t* buf, int cch) {
    const std::string s = GuidToString(g);
    // The count includes the terminator: 39 on success, and a buffer of 38 gets 0 and is not
    // written to.
    if (!buf || cch < static_cast<int>(s.size()) + 1) return 0;
    for (size_t i = 0; i < s.size(); ++i) buf[i] = static_cast<char16_t>(s[i]);
    buf[s.size()] = 0;
    return static_cast<int>(s.size()) + 1;
}

HRESULT CLSIDFromString(const char16_t* braced, CLSID* out) {
    if (!out) return E_POINTER;
    // No string means the null GUID and success, unlike a malformed string, which is an error.
    if (!braced) {
        *out = GUID_NULL;
        return S_OK;
    }
    return GuidFromString(Utf16ToUtf8(braced), out) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(const char16_t* braced, IID* out) {
    if (!out) return E_POINTER;
    return GuidFromString(Utf16ToUtf8(braced), out) ? S_OK : E_INVALIDARG;
}

HRESULT CoCreateGuid(GUID* out) {
    if (!out) return E_POINTER;
    std::random_device rd;
    uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        const uint32_t r = rd();
        for (int k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    // The bytes are joined high byte first, so the text form shows b[0] to b[15] in order.
    out->Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                 static_cast<uint32_t>(b[2]) << 8 | b[3];
    out->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    // For example 0xABCD becomes 0x0BCD, then 0x4BCD.
    out->Data3 = static_cast<uint16_t>(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);  // version 4
    for (int i = 0; i < 8; ++i) out->Data4[i] = b[8 + i];
    // The top two bits become 10: 0xFF turns into 0xBF.
    out->Data4[0] = static_cast<uint8_t>((out->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return S_OK;
}
