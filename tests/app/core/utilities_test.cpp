// The small exports and utilities: numbers with thousands separators (judged by printf's own
// grouping), texts of results, registry reads with defaults, the source chooser's filter and the
// remembered folders.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "NolLumo.h"
#include "NolUtilities.h"
#include "lumo_test_support.h"

namespace {

using lumo_test::ScopedRegistry;
using lumo_test::UseLocale;

// Checks number formatting, result texts, registry reads, the media filter, remembered folders and
// the source chooser against exact expected output. Numbers go through two helpers, one calling
// the code under test and one calling printf, and the two strings must agree in the current
// locale. That locale belongs to the whole process, so each number test sets its own first. Tests
// that touch the registry hold a scoped registry object and write the values they need before
// reading. The chooser test swaps in a fake dialog port and puts the earlier one back at the end.
std::string N2s(int64_t v, int kind, int size = 64) {
    char16_t buf[64];
    char16_t* end = kind == 0   ? n2s_s(buf, static_cast<int32_t>(v), size)
                    : kind == 1 ? n2s_s(buf, static_cast<uint32_t>(v), size)
                                : n2s_s(buf, v, size);
    EXPECT_EQ(*end, 0);
    return Utf16ToUtf8(std::u16string_view(buf, size_t(end - buf)));
}

// The apostrophe flag makes printf group digits by the current locale. Kinds 0 and 2 share the
// signed 64-bit form, since widening a 32-bit value does not change its digits.
std::string Printf(int64_t v, int kind) {
    // The longest case fits: INT64_MIN has a sign, 19 digits and six separators of up to three
    // bytes, 38 bytes before the terminator.
    char buf[64];
    if (kind == 1)
        std::snprintf(buf, sizeof buf, "%'u", static_cast<unsigned>(v));
    else
        std::snprintf(buf, sizeof buf, "%'lld", static_cast<long long>(v));
    return buf;
}

const int64_t kNumbers[] = {0,
                            7,
                            999,
                            -999,
                            1000,
                            -1000,
                            999999,
                            1000000,
                            -1234567,
                            INT_MAX,
                            INT_MIN,
                            4294967295,
                            1000000000000000000LL,
                            INT64_MIN,
                            INT64_MAX,
                            -12345678901LL};

// Keeps out values that the cast in N2s would change: 4294967295 as a signed 32-bit number would
// become -1, while Printf would still show the full value.
bool FitsKind(int64_t v, int kind) {
    if (kind == 0) return v >= INT_MIN && v <= INT_MAX;
    if (kind == 1) return v >= 0 && v <= 4294967295LL;
    return true;
}

class Numbers : public ::testing::TestWithParam<const char*> {};

TEST_P(Numbers, GroupLikePrintf) {
    const std::string name = GetParam();
    // The part before the full stop and the whole name are passed separately: "de_DE" and
    // "de_DE.UTF-8".
    ASSERT_TRUE(UseLocale(name.substr(0, name.find('.')), name)) << "cannot make locale " << name;
    for (int kind = 0; kind < 3; ++kind) {
        for (int64_t v : kNumbers) {
            if (!FitsKind(v, kind)) continue;
            EXPECT_EQ(N2s(v, kind), Printf(v, kind)) << v << " form " << kind;
        }
    }
}

// The separator is a full stop, a comma and a narrow no-break space (two UTF-8 bytes more).
INSTANTIATE_TEST_SUITE_P(Locales, Numbers,
                         ::testing::Values("de_DE.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8"));

TEST(N2s, TheEdgeValuesOfTheirOwn) {
    ASSERT_TRUE(UseLocale("en_US", "en_US.UTF-8"));
    EXPECT_EQ(N2s(999, 0), "999");
    EXPECT_EQ(N2s(1000, 0), "1,000");
    EXPECT_EQ(N2s(-1234567, 0), "-1,234,567");
    const std::string e18 = N2s(1000000000000000000LL, 2);
    // 10^18 has 19 digits, one leading digit and six groups of three, hence six commas.
    EXPECT_EQ(std::count(e18.begin(), e18.end(), ','), 6);
}

TEST(N2s, ALocaleWithoutSeparatorGivesPlainDigits) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(N2s(-1234567, 0), "-1234567");
    // This value is above INT_MAX, so treating it as signed would print -294967296.
    EXPECT_EQ(N2s(4000000000LL, 1), "4000000000");
}

// Every write stays inside the size given, the terminator included; the result points at it.
TEST(N2s, TheSizeBoundsEveryWrite) {
    ASSERT_TRUE(UseLocale("en_US", "en_US.UTF-8"));
    // The full text has 10 characters, so size 11 is the first that holds it with its terminator,
    // and 12 leaves one unit to spare.
    for (int size = 0; size <= 12; ++size) {
        char16_t buf[16];
        std::fill(std::begin(buf), std::end(buf), u'#');
        char16_t* end = n2s_s(buf, int32_t(-1234567), size);
        const std::string full = "-1,234,567";
        if (size == 0) {
            // With no room even for a terminator nothing is written, so the result may not be read
            // as a string here.
            EXPECT_EQ(end, buf);
            EXPECT_EQ(buf[0], u'#');
            continue;
        }
        // One unit is kept for the terminator: size 4 leaves three characters, "-1,", a zero at
        // index 3 and the fill from index 4 on.
        const size_t kept = std::min<size_t>(size - 1, full.size());
        EXPECT_EQ(end, buf + kept);
        EXPECT_EQ(Utf16ToUtf8(std::u16string_view(buf, kept)), full.substr(0, kept));
        EXPECT_EQ(buf[kept], 0);
        for (int i = size; i < 16; ++i) EXPECT_EQ(buf[i], u'#') << "size " << size << " at " << i;
    }
}

TEST(FormatHresult, TheSystemTextThenTheCode) {
    char16_t buf[128];
    lumo::FormatHresult(E_FAIL, buf, 128);
    EXPECT_EQ(Utf16ToUtf8(buf), "Unspecified error(0x80004005)");
    lumo::FormatHresult(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), buf, 128);
    EXPECT_EQ(Utf16ToUtf8(buf), "The system cannot find the file specified.(0x80070002)");
    lumo::FormatHresult(NOL_HR(0x8badf00d), buf, 128);
    // A code without a system text gives just the code in brackets, not an empty string.
    EXPECT_EQ(Utf16ToUtf8(buf), "(0x8badf00d)");
    char16_t small[8];
    std::fill(std::begin(small), std::end(small), u'#');
    // Size 5 means four characters and the terminator, so index 5 must keep its fill although the
    // array is longer.
    lumo::FormatHresult(E_FAIL, small, 5);
    EXPECT_EQ(Utf16ToUtf8(small), "Unsp");
    EXPECT_EQ(small[5], u'#');
}

TEST(ReadDwordValue, DefaultsTypesAndWidths) {
    ScopedRegistry reg;
    const char* key = "Software\\Orvane\\Veltrane Encoder Lumo";
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, key, "big", 0x12345678), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, key, "text", "12"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, key, "zero", 0), ERROR_SUCCESS);
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, key, 0, KEY_READ, &h), ERROR_SUCCESS);
    int32_t i32 = 0;
    int16_t i16 = 0;
    int8_t i8 = 0;
    EXPECT_EQ(lumo::ReadDwordValue(h, "big", &i32, 5), ERROR_SUCCESS);
    EXPECT_EQ(i32, 0x12345678);
    EXPECT_EQ(lumo::ReadDwordValue(h, "big", &i16, 5), ERROR_SUCCESS);
    // A narrower target takes the low bits of the stored value, and the call still succeeds:
    // 0x12345678 gives 0x5678 in 16 bits and 0x78 in 8.
    EXPECT_EQ(i16, 0x5678);
    EXPECT_EQ(lumo::ReadDwordValue(h, "big", &i8, 5), ERROR_SUCCESS);
    EXPECT_EQ(i8, 0x78);
    EXPECT_EQ(lumo::ReadDwordValue(h, "missing", &i32, 5), LSTATUS(ERROR_FILE_NOT_FOUND));
    // A failed read still writes the target, so a caller that ignores the result gets the default.
    EXPECT_EQ(i32, 5);
    // The string "12" is not converted to a number. The default is 6 here, so the 5 left by the
    // read before cannot pass for it.
    EXPECT_NE(lumo::ReadDwordValue(h, "text", &i32, 6), ERROR_SUCCESS);
    EXPECT_EQ(i32, 6);
    EXPECT_EQ(lumo::ReadRegDword(h, "zero", 9), 0u);
    // The same stored zero counts as a value for ReadRegDword but as unset for this variant, which
    // then gives the default.
    EXPECT_EQ(lumo::ReadRegDwordNonZero(h, "zero", 9), 9u);
    EXPECT_EQ(lumo::ReadRegDwordNonZero(h, "big", 9), 0x12345678u);
    EXPECT_EQ(lumo::ReadRegDword(nullptr, "big", 9), 9u);
    RegCloseKey(h);
}

// Makes the zeros inside a filter visible as bars so that it can be compared as plain text. The
// narrowing cast is only good for ASCII, which these filters are.
std::string FilterText(const std::u16string& f) {
    std::string out;
    for (char16_t c : f) out += c ? char(c) : '|';
    return out;
}

TEST(MediaFilter, EveryImporterExtensionInLowerCase) {
    ScopedRegistry reg;
    std::u16string filter;
    // Without the importer key the result is -1 and the filter stays empty.
    EXPECT_EQ(lumo::BuildMediaFilter(&filter), -1);
    EXPECT_TRUE(filter.empty());
    const char* importers = "SOFTWARE\\Orvane\\Veltrane Encoder\\Importers";
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, (std::string(importers) + "\\avi").c_str(), "",
                           "{00000000-0000-0000-0000-000000000001}"),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, (std::string(importers) + "\\WAV").c_str(), "",
                           "{00000000-0000-0000-0000-000000000002}"),
              ERROR_SUCCESS);
    EXPECT_EQ(lumo::BuildMediaFilter(&filter), 0);
    EXPECT_EQ(FilterText(filter), "Media Files|*.avi;*.wav||");
    // Patterns that do not fit whole are left out; the text still ends in two zeros.
    EXPECT_EQ(lumo::BuildMediaFilter(&filter, 22), 0);
    // Both patterns would need 25 units with all zeros counted; "*.avi" alone needs 19, and adding
    // ";*.wav" would pass the limit of 22.
    EXPECT_EQ(FilterText(filter), "Media Files|*.avi||");
}

TEST(MediaFilter, AnEmptyImporterKeyGivesAnEmptyPatternList) {
    ScopedRegistry reg;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Veltrane Encoder\\Importers", 0,
                             nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::u16string filter;
    EXPECT_EQ(lumo::BuildMediaFilter(&filter), 0);
    // Unlike a missing key, an empty one succeeds. The three zeros end the title, the empty
    // pattern list and the whole filter.
    EXPECT_EQ(FilterText(filter), "Media Files|||");
}

TEST(LastFolder, RememberedExactlyAndBounded) {
    ScopedRegistry reg;
    EXPECT_TRUE(lumo::CLastFolder("VideoInDir").GetFolder().empty());
    {
        // The writer goes out of scope before a new object reads, so the folder must come from
        // what was stored and not from this object.
        lumo::CLastFolder f("VideoInDir");
        EXPECT_TRUE(f.SetFolder(u"/media/Clips/"));
    }
    EXPECT_EQ(lumo::CLastFolder("VideoInDir").GetFolder(), u"/media/Clips/");
    // Each name has its own folder: setting VideoInDir leaves EclDir empty.
    EXPECT_TRUE(lumo::CLastFolder("EclDir").GetFolder().empty());
    {
        // Folders that differ in letter case are different folders here.
        lumo::CLastFolder f("VideoInDir");
        EXPECT_TRUE(f.SetFolder(u"/media/clips/"));
    }
    EXPECT_EQ(lumo::CLastFolder("VideoInDir").GetFolder(), u"/media/clips/");
    lumo::CLastFolder f("VideoInDir");
    // The limit is 260 units with the terminator, so 260 characters are refused and 259 are kept
    // whole.
    EXPECT_FALSE(f.SetFolder(std::u16string(260, u'a')));
    EXPECT_TRUE(f.SetFolder(std::u16string(259, u'a')));
    EXPECT_EQ(lumo::CLastFolder("VideoInDir").GetFolder(), std::u16string(259, u'a'));
}

// The chooser asks the file-dialog port with the filter and the remembered folder, and
// remembers the folder of the chosen file.
class ChooseFile final : public nolui::FileDialogPort {
  public:
    // Shows no dialog: it keeps the request for the test to inspect and returns the answer
    // prepared beforehand. An answer left at its defaults counts as cancelled.
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& r) override {
        seen = r;
        return answer;
    }
    nolui::OpenFileRequest seen;
    nolui::OpenFileResult answer;
};

TEST(VideoFileName, TheChooserAndItsFolder) {
    ScopedRegistry reg;
    ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\tga",
                           "", "{00000000-0000-0000-0000-000000000001}"),
              ERROR_SUCCESS);
    ChooseFile chooser;
    nolui::FileDialogPort* before = nolui::SetFileDialogPort(&chooser);
    char16_t file[260] = u"old";
    EXPECT_FALSE(GetVideoFileName(nullptr, file, 260));  // cancelled
    // Cancelling must clear the caller's buffer, or "old" would look like a chosen file.
    EXPECT_EQ(file[0], 0);
    EXPECT_EQ(FilterText(chooser.seen.filter), "Media Files|*.tga||");
    EXPECT_TRUE(chooser.seen.initial_folder.empty());
    EXPECT_TRUE(chooser.seen.file_must_exist);

    // 14 is where the file name starts: "/clips/take 1/" has 14 characters, and that part is what
    // gets remembered as the folder.
    chooser.answer = {true, u"/clips/take 1/f0001.tga", 14};
    EXPECT_TRUE(GetVideoFileName(nullptr, file, 260));
    EXPECT_EQ(std::u16string(file), u"/clips/take 1/f0001.tga");
    EXPECT_EQ(lumo::CLastFolder("VideoInDir").GetFolder(), u"/clips/take 1/");
    // The path has 23 characters and cannot go into 10 units; the call reports failure although
    // the dialog was answered.
    EXPECT_FALSE(GetVideoFileName(nullptr, file, 10));  // the path does not fit
    GetVideoFileName(nullptr, file, 260);
    // `seen` holds the latest request, so this shows that the remembered folder is handed to the
    // next dialog.
    EXPECT_EQ(chooser.seen.initial_folder, u"/clips/take 1/");
    // The port points at a local object and must be put back before that goes out of scope. The
    // checks since the swap are EXPECTs, which do not return early, so a failed one does not skip
    // this line.
    nolui::SetFileDialogPort(before);
}

}  // namespace
