/*
 * Packs a working directory and an argument vector into one length-prefixed byte message, and
 * unpacks it again with each length checked before it is used. The writer leaves the payload
 * length open until the strings are in place. The reader starts with the header check, which a
 * receiver can also call alone on the first eight bytes to learn how much more to read.
 */
#include "HandOver.h"

#include <cstring>
#include <string_view>

#include "platform/text.h"

namespace nolw {

namespace {

constexpr uint8_t kMagic[4] = {'N', 'O', 'L', 'W'};

// Lowest byte first whatever the machine's own order: 0x0102 goes out as 02 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more never shifts into a
    // sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool PutString(std::vector<uint8_t>& out, const std::u16string& text) {
    if (text.find(u'\0') != std::u16string::npos) return false;
    const std::string utf8 = Utf16ToUtf8(text);
    PutU32(out, uint32_t(utf8.size()));
    out.insert(out.end(), utf8.begin(), utf8.end());
    return true;
}

}  // namespace

const char* HandOverStatusText(HandOverStatus status) {
    switch (status) {
        case HandOverStatus::kOk:
            return "ok";
        case HandOverStatus::kTruncated:
            return "truncated message";
        case HandOverStatus::kBadMagic:
            return "not a hand-over message";
        case HandOverStatus::kTooLarge:
            return "message too large";
        case HandOverStatus::kMalformed:
            return "malformed message";
        case HandOverStatus::kBadEncoding:
            return "text is not UTF-8";
        case HandOverStatus::kRelativeDir:
            return "working directory is not absolute";
    }
    return "unknown";
}

std::vector<uint8_t> EncodeHandOver(const HandOverMessage& message) {
    // The working directory takes one of the strings, so at most 4095 arguments fit.
    if (message.args.size() + 1 > kMaxHandOverStrings) return {};
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    PutU32(out, 0);  // payload length, filled in below
    PutU32(out, uint32_t(message.args.size() + 1));
    if (!PutString(out, message.working_dir)) return {};
    for (const auto& arg : message.args)
        if (!PutString(out, arg)) return {};
    const size_t payload = out.size() - kHandOverHeaderSize;
    if (payload > kMaxHandOverPayload) return {};
    // Folder "/a" with the one argument "x" gives 4 + (4 + 2) + (4 + 1) = 15, so bytes 4 to 7
    // become 0F 00 00 00.
    for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(payload >> (8 * i));
    return out;
}

HandOverStatus PeekHandOverLength(std::span<const uint8_t> header, uint32_t& payload_length) {
    if (header.size() < kHandOverHeaderSize) return HandOverStatus::kTruncated;
    if (std::memcmp(header.data(), kMagic, 4) != 0) return HandOverStatus::kBadMagic;
    // Set before the cap is tested, so the caller has the announced number even with kTooLarge.
    payload_length = GetU32(header.data() + 4);
    if (payload_length > kMaxHandOverPayload) return HandOverStatus::kTooLarge;
    return HandOverStatus::kOk;
}

HandOverStatus DecodeHandOver(std::span<const uint8_t> bytes, HandOverMessage& message) {
    uint32_t payload = 0;
    if (HandOverStatus s = PeekHandOverLength(bytes, payload); s != HandOverStatus::kOk) return s;
    // The header check has ensured at least eight bytes, so this unsigned subtraction cannot wrap.
    if (bytes.size() - kHandOverHeaderSize < payload) return HandOverStatus::kTruncated;
    if (bytes.size() - kHandOverHeaderSize > payload) return HandOverStatus::kMalformed;
    const uint8_t* p = bytes.data() + kHandOverHeaderSize;
    size_t left = payload;
    if (left < 4) return HandOverStatus::kTruncated;
    const uint32_t count = GetU32(p);
    p += 4;
    left -= 4;
    if (count > kMaxHandOverStrings) return HandOverStatus::kTooLarge;
    if (count == 0) return HandOverStatus::kMalformed;
    // Filled apart from `message`, which stays untouched on every failure.
    HandOverMessage decoded;
    for (uint32_t i = 0; i < count; ++i) {
        if (left < 4) return HandOverStatus::kTruncated;
        const uint32_t length = GetU32(p);
        p += 4;
        left -= 4;
        // Compared with what is left before the view is made, so no string reaches past the
        // payload.
        if (length > left) return HandOverStatus::kTruncated;
        const std::string_view utf8(reinterpret_cast<const char*>(p), length);
        if (!IsValidUtf8(utf8) || utf8.find('\0') != std::string_view::npos)
            return HandOverStatus::kBadEncoding;
        std::u16string text = Utf8ToUtf16(utf8);
        if (i == 0)
            decoded.working_dir = std::move(text);
        else
            decoded.args.push_back(std::move(text));
        p += length;
        left -= length;
    }
    // A count lower than the number of strings present ends the loop early and leaves bytes here.
    if (left != 0) return HandOverStatus::kMalformed;
    // An empty folder: the sender's is gone (its relative names are refused, never taken here).
    if (!decoded.working_dir.empty() && decoded.working_dir[0] != u'/')
        return HandOverStatus::kRelativeDir;
    message = std::move(decoded);
    return HandOverStatus::kOk;
}

}  // namespace nolw
