// The hand-over message: round trips, and every kind of bad message refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HandOver.h"

namespace {

using nolw::HandOverMessage;
using nolw::HandOverStatus;

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> out;
    for (int v : b) out.push_back(uint8_t(v));
    return out;
}

// A message built by hand: magic, payload length, string count, then the strings' raw bytes.
std::vector<uint8_t> RawMessage(const std::vector<std::string>& strings, int count = -1) {
    std::vector<uint8_t> payload;
    // Numbers go out lowest byte first, so 17 becomes 11 00 00 00 in hex.
    auto u32 = [](std::vector<uint8_t>& o, uint32_t v) {
        for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
    };
    // A negative count, the default, means the real number of strings. Passing another number
    // builds a message whose count disagrees with what follows it.
    u32(payload, count < 0 ? uint32_t(strings.size()) : uint32_t(count));
    for (const auto& s : strings) {
        u32(payload, uint32_t(s.size()));
        payload.insert(payload.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> out{'N', 'O', 'L', 'W'};
    u32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// For tests that look at the status alone; the decoded content is dropped.
HandOverStatus Decode(const std::vector<uint8_t>& bytes) {
    HandOverMessage m;
    return nolw::DecodeHandOver(bytes, m);
}

TEST(HandOver, RoundTrips) {
    // Besides plain text these hold an empty argument, which must not vanish, and a character
    // outside the basic plane, which is two UTF-16 units but one four-byte UTF-8 sequence.
    const HandOverMessage messages[] = {
        {u"/", {u"nolw"}},
        {u"/home/a b", {u"nolw", u"-t", u"PAL DVD", u"", u"caf\u00e9 \U0001F3AC.avi"}},
        {u"/x", std::vector<std::u16string>(1000, u"-auto")},
        // A sender whose folder is gone: its relative names are refused where they arrive.
        {u"", {u"nolw", u"-batch", u"s.avi"}},
    };
    for (const auto& m : messages) {
        const auto bytes = nolw::EncodeHandOver(m);
        // The encoder reports a refusal by returning no bytes, so this stops before an empty
        // message is decoded.
        ASSERT_FALSE(bytes.empty());
        HandOverMessage back;
        ASSERT_EQ(nolw::DecodeHandOver(bytes, back), HandOverStatus::kOk);
        EXPECT_EQ(back.working_dir, m.working_dir);
        EXPECT_EQ(back.args, m.args);
    }
}

TEST(HandOver, EveryShortPrefixIsTruncated) {
    const auto bytes = nolw::EncodeHandOver({u"/dir", {u"nolw", u"a.avi"}});
    // Starts at zero bytes and stops one short of the whole message, so cuts inside the magic, a
    // length field and a string must all give the same status.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(Decode({bytes.begin(), bytes.begin() + long(n)}), HandOverStatus::kTruncated)
            << n;
}

TEST(HandOver, RefusesBadMessages) {
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
        HandOverStatus status;
    };
    auto trailing = RawMessage({"/", "nolw"});
    trailing.push_back(0);
    auto oversized = RawMessage({"/", "nolw"});
    // Makes the length field 0x00100001, or 1048577, while only 17 payload bytes follow. The cap
    // has to be tested before the length is compared with the bytes present, or the status would
    // be kTruncated.
    oversized[4] = 0x01, oversized[5] = 0x00, oversized[6] = 0x10, oversized[7] = 0x00;
    auto short_string = RawMessage({"/", "nolw"});
    // The last eight bytes are the length field of "nolw" and its four letters, so this index is
    // the low byte of that length: 4 becomes 64.
    short_string[short_string.size() - 8] = 0x40;  // "nolw" claims 64 bytes
    const Bad cases[] = {
        {"wrong magic", Bytes({'N', 'O', 'L', 'X', 4, 0, 0, 0, 0, 0, 0, 0}),
         HandOverStatus::kBadMagic},
        {"payload over the cap", oversized, HandOverStatus::kTooLarge},
        {"count over the cap", RawMessage({"/"}, 5000), HandOverStatus::kTooLarge},
        {"no strings", RawMessage({}), HandOverStatus::kMalformed},
        {"count above the strings", RawMessage({"/", "nolw"}, 3), HandOverStatus::kTruncated},
        {"string longer than the payload", short_string, HandOverStatus::kTruncated},
        {"bytes after the message", trailing, HandOverStatus::kMalformed},
        {"invalid byte", RawMessage({"/", "a\xff.avi"}), HandOverStatus::kBadEncoding},
        {"overlong encoding", RawMessage({"/", "\xc0\xaf"}), HandOverStatus::kBadEncoding},
        {"surrogate half", RawMessage({"/", "\xed\xa0\x80"}), HandOverStatus::kBadEncoding},
        {"cut sequence", RawMessage({"/", "\xe2\x82"}), HandOverStatus::kBadEncoding},
        {"NUL inside", RawMessage({"/", std::string("a\0b", 3)}), HandOverStatus::kBadEncoding},
        {"relative folder", RawMessage({"dir", "nolw"}), HandOverStatus::kRelativeDir},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a decoder which writes the folder before it has checked the
        // whole message is caught below.
        HandOverMessage m{u"/kept", {u"kept"}};
        EXPECT_EQ(nolw::DecodeHandOver(c.bytes, m), c.status) << c.name;
        EXPECT_EQ(m.working_dir, u"/kept") << c.name << ": a refused message changed the output";
    }
}

TEST(HandOver, EncoderRefusesWhatTheDecoderWould) {
    // The explicit length of 3 keeps the NUL and the "b"; built from the bare literal, the string
    // would end after "a".
    EXPECT_TRUE(nolw::EncodeHandOver({u"/", {std::u16string(u"a\0b", 3)}}).empty());
    // The letters alone fill the payload cap at one byte each, so the count, the length fields and
    // the folder push it over.
    EXPECT_TRUE(
        nolw::EncodeHandOver({u"/", {std::u16string(nolw::kMaxHandOverPayload, u'x')}}).empty());
    // The folder counts as a string too: with the maximum number of arguments the message holds
    // one more than the cap.
    EXPECT_TRUE(
        nolw::EncodeHandOver({u"/", std::vector<std::u16string>(nolw::kMaxHandOverStrings, u"a")})
            .empty());
}

}  // namespace
