// UTF-8/UTF-16 conversion, BSTR and GUID text.
#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/text.h"

namespace {

// Checks the text layer by comparing fixed inputs with exact results: UTF-8 and UTF-16 both ways,
// fixed-buffer copies, BSTR allocation and ownership, GUID text and HRESULT mapping. The
// conversion tests run tables of byte sequences, valid ones in both directions and malformed ones
// for their replacements. BSTRs made through the raw functions are freed by hand, while the Bstr
// wrapper frees what it still owns.
TEST(Text, Utf8Utf16RoundTripOfNonAsciiText) {
    const struct {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"caf\xC3\xA9 \xC3\xBC\xC3\x9F", u"caf\u00E9 \u00FC\u00DF"},      // 2-byte
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", u"\u65E5\u672C\u8A9E"},  // 3-byte
        {"\xF0\x9F\x8E\xAC clip", u"\U0001F3AC clip"},                    // surrogate pair
        {"\xEF\xBF\xBD", u"\uFFFD"},                                      // literal U+FFFD
        {"a\0b", u"a"},                                                   // C string ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
    // Embedded NUL survives when the length is given.
    EXPECT_EQ(Utf8ToUtf16(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                              // truncated sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xE6\x97x", u"\uFFFD\uFFFDx"},                    // lead bytes not lost
    };
    for (const auto& c : cases) {
        // Replacement goes byte by byte: the three bytes of an encoded surrogate give three
        // U+FFFD, and a cut-off sequence of two bytes before an x gives two, with the x kept.
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_FALSE(IsValidUtf8(c.utf8));
    }
    // Unpaired surrogates in UTF-16.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    // The hex escape ends at x, which is not a hex digit, so this is a lone low surrogate followed
    // by a letter.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"\xDC00x")), "\xEF\xBF\xBDx");
}

TEST(Text, FixedBufferCopyTruncatesAndTerminates) {
    char16_t buf[4] = {1, 1, 1, 1};
    // Four units hold three characters and the terminator; the result counts the characters
    // without it.
    EXPECT_EQ(u16copy(buf, 4, u"abcdef"), 3u);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(u16copy(buf, 0, u"x"), 0u);
    EXPECT_EQ(u16len(nullptr), 0u);
    EXPECT_EQ(u16cmp(u"a", u"b"), -1);
    // Null compares equal to the empty string.
    EXPECT_EQ(u16cmp(nullptr, u""), 0);
}

TEST(Bstr, AllocLengthAndRealloc) {
    BSTR s = SysAllocString(u"\u00E9t\u00E9");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
    // Reallocating from a part of itself.
    ASSERT_TRUE(SysReAllocStringLen(&s, s + 1, 2));
    // The source lay inside the old string, so this holds only if it was copied before the old
    // block was released.
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"t\u00E9");
    SysFreeString(s);

    BSTR z = SysAllocStringLen(nullptr, 4);  // zero-filled
    EXPECT_EQ(SysStringLen(z), 4u);
    EXPECT_EQ(z[0], 0);
    SysFreeString(z);

    EXPECT_EQ(SysStringLen(nullptr), 0u);  // null is the empty string
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, WrapperRoundTripsUtf8AndKeepsEmbeddedNul) {
    // The letter e is written as \x65 because a plain e would be read as another digit of the
    // escape before it.
    const std::string text = "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x97\xA5 \xF0\x9F\x8E\xAC";
    Bstr b(text);
    EXPECT_EQ(b.utf8(), text);
    EXPECT_EQ(b.length(), Utf8ToUtf16(text).size());

    Bstr copy = b;
    EXPECT_NE(copy.get(), b.get());
    EXPECT_EQ(copy.u16(), b.u16());

    Bstr nul(std::u16string_view(u"a\0b", 3));
    EXPECT_EQ(nul.length(), 3u);
    EXPECT_EQ(nul.utf8(), std::string("a\0b", 3));

    Bstr out;
    *out.out() = SysAllocString(u"x");
    EXPECT_EQ(out.utf8(), "x");
    // Detach gives up ownership and leaves the wrapper null, so the raw string has to be freed
    // here.
    BSTR raw = out.Detach();
    EXPECT_EQ(out.get(), nullptr);
    SysFreeString(raw);
}

TEST(Guid, TextFormRoundTripsAndRejectsMalformed) {
    const GUID g = {0x76117D84, 0x911C, 0x4470, {0xA6, 0x80, 0x80, 0xD3, 0x45, 0xB4, 0x02, 0x3A}};
    EXPECT_EQ(GuidToString(g), "{76117D84-911C-4470-A680-80D345B4023A}");
    GUID back{};
    ASSERT_TRUE(GuidFromString("{76117d84-911c-4470-a680-80d345b4023a}", &back));
    EXPECT_EQ(back, g);
    // In turn: no braces, a digit short, a plus in place of a dash, a letter that is not a hex
    // digit, and nothing at all.
    for (const char* bad :
         {"76117D84-911C-4470-A680-80D345B4023A", "{76117D84-911C-4470-A680-80D345B4023}",
          "{76117D84-911C-4470-A680+80D345B4023A}", "{76117D84-911C-4470-A680-80D345B4023G}", ""}) {
        EXPECT_FALSE(GuidFromString(bad, &back)) << bad;
    }
    // 32 digits, 4 dashes and 2 braces make 38 characters, plus the terminator. One unit less and
    // the call returns 0.
    char16_t wide[39];
    EXPECT_EQ(StringFromGUID2(g, wide, 39), 39);
    EXPECT_EQ(StringFromGUID2(g, wide, 38), 0);
    CLSID c;
    EXPECT_EQ(CLSIDFromString(wide, &c), S_OK);
    EXPECT_EQ(c, g);

    GUID r1, r2;
    ASSERT_EQ(CoCreateGuid(&r1), S_OK);
    ASSERT_EQ(CoCreateGuid(&r2), S_OK);
    EXPECT_NE(r1, r2);
    // The top four bits of Data3 hold the GUID version, and 4 marks a random one.
    EXPECT_EQ(r1.Data3 >> 12, 4);
}

TEST(Hresult, Win32CodesMapBothWays) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
    EXPECT_EQ(HRESULT_CODE(HRESULT_FROM_WIN32(ERROR_BADDB)), ERROR_BADDB);
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)), E_FAIL);  // passes through
    EXPECT_TRUE(FAILED(E_OUTOFMEMORY));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

}  // namespace
