// Filter presets and preset files: every preset is found again from its own values, the file
// is written byte for byte, read back whole, and a bad file changes nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "PictureValues.h"
#include "PresetFile.h"
#include "analysis_test_util.h"

namespace {

// head, n copies of c, a line end.
std::string Text(const char* head, size_t n, char c) {
    std::string s(head);
    // Makes lines too long to spell out in a table: Text(" name = ", 40, 'n') is a name line of 40
    // letters, and an empty head with blanks gives a line of spaces.
    s.append(n, c);
    s.push_back('\n');
    return s;
}

// The first preset matching a setting, as the window looks for it: group-major.
std::pair<int, int> FirstMatch(const Pict& p) {
    for (int g = 0; g < kPresetGroups; ++g) {
        for (int e = 0; e < kPresetEntries; ++e) {
            if (MatchesPreset(p, g, e)) return {g, e};
        }
    }
    // Neither index can be -1 for a real preset, so this pair stands for "no preset" and compares
    // unequal to any match.
    return {-1, -1};
}

TEST(Presets, APresetSetsItsValuesAndNothingElse) {
    for (int g = 0; g < kPresetGroups; ++g) {
        for (int e = 0; e < kPresetEntries; ++e) {
            Pict p = PictureLineDefaults();
            // The record starts with values no preset leaves behind. The two filter values must
            // come back as 0 and 25, while the two letterbox values must survive, so a preset that
            // skipped a field or reached too far shows up here.
            p.h_filter_idx2 = 3;
            p.h_filter_hpf_strength = 80;
            p.letter_box = 1;
            p.fill_lines_top = 12;
            ApplyPreset(p, g, e);
            EXPECT_TRUE(MatchesPreset(p, g, e)) << g << " " << e;
            EXPECT_EQ(p.h_filter_idx2, 0);
            EXPECT_EQ(p.h_filter_strength, 100);
            EXPECT_EQ(p.h_filter_hpf_strength, 25);
            EXPECT_EQ(p.letter_box, 1);  // not part of a preset
            EXPECT_EQ(p.fill_lines_top, 12);
        }
    }
    // The start values are "Natural 3".
    EXPECT_EQ(FirstMatch(PictureLineDefaults()), std::make_pair(0, 2));
    // The search runs group by group, so (0, 2) also proves that neither "Natural 1" nor "Natural
    // 2" matches the start values.
    EXPECT_EQ(std::u16string(Preset(0, 2).name), u"Natural 3");
}

TEST(Presets, EachSelectedPresetIsMarkedBackAsItself) {
    // "Natural 5" and "Animation 5" differ only in their dither values with dither off: the
    // selection keeps the one chosen.
    PresetSelection sel;
    // One setting and one caption are carried through the whole loop, so a preset must overwrite
    // whatever the one before it left.
    Pict p = PictureLineDefaults();
    std::u16string caption = u"Natural 3";
    EXPECT_TRUE(sel.Mark(p, caption));
    EXPECT_EQ(sel.group(), 0);
    EXPECT_EQ(sel.entry(), 2);
    for (int g = 0; g < kPresetGroups; ++g) {
        sel.SelectGroup(g, p, caption);
        for (int e = 0; e < kPresetEntries; ++e) {
            sel.SelectEntry(e, p, caption);
            // Mark has to try the current selection before it searches. A plain first match would
            // turn "Animation 5" into "Natural 5", because the Natural group is index 0 and is
            // reached first.
            EXPECT_TRUE(sel.Mark(p, caption));
            EXPECT_EQ(sel.group(), g);
            EXPECT_EQ(sel.entry(), e);
            EXPECT_EQ(caption, Preset(g, e).name);
        }
    }
}

TEST(Presets, ALeftPresetIsMarkedAndFoundAgain) {
    PresetSelection sel;
    Pict p = PictureLineDefaults();
    std::u16string caption;
    sel.SelectGroup(1, p, caption);
    sel.SelectEntry(1, p, caption);
    ASSERT_EQ(caption, u"CG 2");
    // "CG 2" has a q_char_f of 4, and with 5 the setting fits no preset at all, so Mark has
    // nothing to move to.
    p.q_char_f = 5;
    EXPECT_FALSE(sel.Mark(p, caption));
    EXPECT_EQ(caption, u"CG 2 *");
    EXPECT_EQ(sel.group(), -1);
    // The caption now ends in " *" already; a second call must recognise its own mark instead of
    // adding another.
    EXPECT_FALSE(sel.Mark(p, caption));
    EXPECT_EQ(caption, u"CG 2 *");  // marked once
    // Going back to 4 makes the setting fit again. Mark then has to take the " *" off and restore
    // group 1, entry 1, although the group had dropped to -1 in between.
    p.q_char_f = 4;
    EXPECT_TRUE(sel.Mark(p, caption));
    EXPECT_EQ(caption, u"CG 2");
    EXPECT_EQ(sel.group(), 1);
    EXPECT_EQ(sel.entry(), 1);
    // A caption of the user's own is never marked.
    caption = u"My scene";
    p.q_char_f = 5;
    EXPECT_FALSE(sel.Mark(p, caption));
    EXPECT_EQ(caption, u"My scene");
    // A long name keeps to the caption's 31 units when marked.
    PresetSelection other;
    Pict q = PictureLineDefaults();
    // The name fills all 31 units, so adding " *" would make 33; the length must stay 31 after
    // Mark.
    std::u16string long_name(31, u'x');
    other.SelectGroup(0, q, caption);
    q.q_char_f = 99;
    EXPECT_FALSE(other.Mark(q, long_name));
    EXPECT_EQ(long_name.size(), 31u);
}

TEST(Presets, ValuesOfSwitchedOffFiltersAreNotCompared) {
    Pict p{};
    ApplyPreset(p, 0, 0);  // "Natural 1": low-pass off
    // These four values belong to filters that "Natural 1" leaves off. They have no effect while
    // the switch is off, so the setting must still be found as (0, 0).
    p.h_filter_idx = 3;
    p.h_filter_idx2 = 2;
    p.h_filter_strength = 7;
    p.v_filter_val = 60;
    EXPECT_EQ(FirstMatch(p), std::make_pair(0, 0));
    // Applied over the leftovers above, so the preset must also replace the stale low-pass values;
    // otherwise a q_char_f of 4 would not be enough to find (1, 1) again.
    ApplyPreset(p, 1, 1);  // "CG 2"
    p.q_char_f = 5;
    EXPECT_EQ(FirstMatch(p), std::make_pair(-1, -1));
    p.q_char_f = 4;
    EXPECT_EQ(FirstMatch(p), std::make_pair(1, 1));
    // Presets set this strength to 100, so 99 is the smallest step away from it.
    p.h_filter_strength = 99;  // the low-pass is on: its strength counts
    EXPECT_EQ(FirstMatch(p), std::make_pair(-1, -1));
}

// A setting for the file tests, with many values at the top of their range (200, 128, 11, 3) and
// unlike values in neighbouring fields, such as 128 and 2 for the fill lines or 199 and 3 for the
// strengths. Two keys swapped in the writer or the reader would therefore show.
Pict EveryFieldSet() {
    Pict p{};
    // The timecode is not part of a preset file: the expected bytes have no line for it, and
    // reading must leave the target's own.
    p.tc = TimeCode{1, 2, 3, 4};
    p.q_char_f = 200;
    p.progressive_frame = 1;
    p.ALS = 1;
    p.letter_box = 1;
    p.fill_lines_top = 128;
    p.fill_lines_bottom = 2;
    p.fill = 1;
    p.fill_Y_val = 239;
    p.fill_C_val = 127;
    p.force_monochrome = 1;
    p.force_black = 0;
    p.no_move = 1;
    p.h_filter = 1;
    p.h_filter_idx = 11;
    p.h_filter_idx2 = 3;
    p.h_filter_strength = 199;
    p.h_filter_hpf = 1;
    p.h_filter_hpf_idx = 2;
    p.h_filter_hpf_idx2 = 1;
    p.h_filter_hpf_strength = 3;
    p.v_filter = 1;
    p.v_filter_val = 63;
    p.dither = 1;
    p.dither_Y_max = 127;
    p.dither_C_max = 1;
    p.intra_dc_precision_10_max = 113;
    p.intra_dc_precision_9_max = 1;
    return p;
}

TEST(PresetFiles, AreWrittenByteForByte) {
    ScratchDir dir;
    FileProblem problem;
    // The accented letter checks the encoding: one UTF-16 unit in the caption becomes the two
    // bytes C3 A9 in the file.
    ASSERT_TRUE(WritePresetFile(dir.Path("p.txt"), EveryFieldSet(), u"Night \u00e9", problem));
    EXPECT_EQ(FileBytes(dir.Path("p.txt")),
              "\xEF\xBB\xBF name = Night \xC3\xA9\r\n q_char_f = 200\r\n progressive_frame = 1\r\n"
              " ALS = 1\r\n letter_box = 1\r\n fill_lines_top = 128\r\n fill_lines_bottom = 2\r\n"
              " fill = 1\r\n fill_Y_val = 239\r\n fill_C_val = 127\r\n force_monochrome = 1\r\n"
              " force_black = 0\r\n no_move = 1\r\n h_filter = 1\r\n h_filter_idx = 11\r\n"
              " h_filter_idx2 = 3\r\n h_filter_strength = 199\r\n h_filter_hpf = 1\r\n"
              " h_filter_hpf_idx = 2\r\n h_filter_hpf_idx2 = 1\r\n h_filter_hpf_strength = 3\r\n"
              " v_filter = 1\r\n v_filter_val = 63\r\n dither = 1\r\n dither_Y_max = 127\r\n"
              " dither_C_max = 1\r\n intra_dc_precision_10_max = 113\r\n"
              " intra_dc_precision_9_max = 1\r\n");
}

TEST(PresetFiles, ReadBackRestoresEveryFieldButTheTimecodeAndReservedBytes) {
    ScratchDir dir;
    FileProblem problem;
    const Pict written = EveryFieldSet();
    ASSERT_TRUE(WritePresetFile(dir.Path("p.txt"), written, u"Night", problem));
    Pict p{};
    // Marks in the two places a preset file does not cover; reading must leave both as they are.
    p.tc = TimeCode{9, 9, 9, 9};
    p.dummy[2] = 5;
    std::u16string caption = u"old";
    ASSERT_TRUE(ReadPresetFile(dir.Path("p.txt"), p, caption, problem)) << problem.text;
    EXPECT_EQ(caption, u"Night");
    EXPECT_EQ(p.tc.h, 9);
    EXPECT_EQ(p.dummy[2], 5);
    // The expected record is the written one with the target's own timecode and reserved bytes, so
    // one comparison of the whole struct covers the remaining fields and a new field is included
    // without a change here.
    Pict want = written;
    want.tc = p.tc;
    std::memcpy(want.dummy, p.dummy, sizeof want.dummy);
    EXPECT_EQ(std::memcmp(&p, &want, sizeof(Pict)), 0);
}

TEST(PresetFiles, CommentsUnknownKeysAndLooseSpacingLoad) {
    Pict p = PictureLineDefaults();
    std::u16string caption = u"Natural 3";
    FileProblem problem;
    ASSERT_TRUE(
        ParsePresetFile("\n   # a comment = 5\r\ncolour = blue\n\tq_char_f=\t42  \n"
                        "v_filter_val = 9 % the rest is not the value\nname=\n",
                        p, caption, problem))
        << problem.text;
    // The value ended at the blanks after 42, and the next one at the % sign. Without such a sign,
    // trailing words are refused, as "1 line" is in the table of bad files.
    EXPECT_EQ(p.q_char_f, 42);
    EXPECT_EQ(p.v_filter_val, 9);
    EXPECT_EQ(caption, u"");  // an empty name is a name
    std::u16string long_caption = u"Natural 3";
    // A name of 40 letters is cut to 31, not refused; refusal starts where a value passes 1023
    // bytes.
    ASSERT_TRUE(ParsePresetFile(Text(" name = ", 40, 'n'), p, long_caption, problem));
    EXPECT_EQ(long_caption, std::u16string(31, u'n'));
}

struct BadPreset {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters and digits.
    const char* name;
    std::string bytes;
    // Counted from 1 over the whole text, including the two good lines the test puts first. The
    // first line of bytes is therefore 3, and 4 when bytes opens with an empty line.
    int line;
    const char* reason;
};

class MalformedPresetFile : public ::testing::TestWithParam<BadPreset> {};

TEST_P(MalformedPresetFile, ChangesNothingAndNamesTheLine) {
    Pict p = PictureLineDefaults();
    const Pict before = p;
    std::u16string caption = u"Natural 3";
    FileProblem problem;
    // Each file first sets values that must not survive the refusal.
    EXPECT_FALSE(
        ParsePresetFile(" name = changed\n dither = 1\n" + GetParam().bytes, p, caption, problem));
    // The refusal comes after two lines that were good, so values may reach the caller's setting
    // and caption only once the whole file has been accepted.
    EXPECT_EQ(std::memcmp(&p, &before, sizeof(Pict)), 0);
    EXPECT_EQ(caption, u"Natural 3");
    EXPECT_EQ(problem.line, GetParam().line);
    EXPECT_EQ(problem.text, GetParam().reason);
}

// Several rows sit one past a limit: 12 for 0..11, 4 for 0..3, 256 for 0..255. The 1100-letter
// value makes a line of 1108 bytes, below the line limit of 2047, so it meets the value's limit
// alone. The long number must be reported as out of range and not wrap round to a small one.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedPresetFile,
    ::testing::Values(
        BadPreset{"ValueMissing", " q_char_f =\n", 3, "Value missing key <q_char_f>"},
        BadPreset{"NoEqualsSign", "\n ALS 2\n", 4, "Value missing key <ALS>"},
        BadPreset{"NotANumber", " ALS = auto\n", 3, "Value of key <ALS> is not a number"},
        BadPreset{"TrailingText", " fill = 1 line\n", 3, "Value of key <fill> is not a number"},
        BadPreset{"IndexPastTheTable", " h_filter_idx = 12\n", 3,
                  "Value of key <h_filter_idx> is out of range 0..11"},
        BadPreset{"FineIndex", " h_filter_hpf_idx2 = 4\n", 3,
                  "Value of key <h_filter_hpf_idx2> is out of range 0..3"},
        BadPreset{"Negative", " fill_lines_top = -2\n", 3,
                  "Value of key <fill_lines_top> is out of range 0..128"},
        BadPreset{"PastAByte", " fill_Y_val = 256\n", 3,
                  "Value of key <fill_Y_val> is out of range 0..255"},
        BadPreset{"Huge", " q_char_f = 99999999999999999999999\n", 3,
                  "Value of key <q_char_f> is out of range 0..200"},
        BadPreset{"LongValue", Text(" name = ", 1100, 'v'), 3,
                  "the key or its value is longer than 1023 bytes"},
        BadPreset{"LongLine", Text("", 3000, ' '), 3, "the line is longer than 2047 bytes"},
        BadPreset{"NotUtf8", " name = \xE2\x82\n", 3, "the line is not UTF-8 text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresetFiles, FailuresAreReported) {
    ScratchDir dir;
    FileProblem problem;
    Pict p{};
    std::u16string caption;
    EXPECT_FALSE(ReadPresetFile(dir.Path("none.txt"), p, caption, problem));
    EXPECT_EQ(problem.line, 0);
    EXPECT_FALSE(WritePresetFile(dir.Path("no/folder.txt"), p, caption, problem));
    // rfind with position 0 is a test for a prefix, so what follows these words in the message is
    // left open.
    EXPECT_EQ(problem.text.rfind("could not create", 0), 0u);
}

}  // namespace
