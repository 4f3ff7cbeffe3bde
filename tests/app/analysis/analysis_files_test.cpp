// Chapter list and picture list files: byte-exact writes of every form, round trips, the
// converter a list file carries, and malformed files refused as a whole with their line.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChapterFile.h"
#include "PictureListFile.h"
#include "PictureValues.h"
#include "analysis_test_util.h"
#include "platform/text.h"

namespace {

// Checks two text formats in both their forms, chapter lists and picture lists, by comparing
// written bytes literally, reading files back and parsing hand-made text. A label means a time
// only under a frame rate, a drop rule and a reference timecode, so the chapter tests build an
// item for it and the picture tests that parse build a converter. Parsing fills a result and a
// FileProblem, whose line and text the refusal tests inspect. A table of malformed texts drives
// one parameterised test per format, and a refused text must leave the caller's result empty.
constexpr uint64_t kFrame2997 = 4004;
const std::string kBom = "\xEF\xBB\xBF";

// Times are ticks of 1/120000 second: a frame lasts 4004 at rate index 4, 4800 at index 3 and 4000
// at index 5, so 25 * 4800 and 30 * 4000 both make one second. The label in the middle of each row
// stays 0, because the writer derives it from the time.
std::vector<ChapterRow> Rows(std::initializer_list<std::pair<uint64_t, const char16_t*>> list) {
    std::vector<ChapterRow> rows;
    for (const auto& [t, d] : list) rows.push_back({t, 0, d});
    return rows;
}

TEST(ChapterFiles, BothFormsAreWrittenByteForByte) {
    auto item = MakeItem(4, true, TimeCode{0, 0, 0, 1});
    // Frame 1800 is one minute of 30-frame labels. Drop counting skips 00 and 01 there, so the
    // label becomes 01:01:00:02, counted from the item's 01:00:00:00 at frame 0.
    const auto rows = Rows({{0, u"Opening"}, {1800 * kFrame2997, u"Caf\u00e9, the scene"}});
    ScratchDir dir;
    FileProblem problem;
    ASSERT_TRUE(WriteChapterFile(dir.Path("a.txt"), *item, rows, ChapterFileForm::Tab, problem));
    EXPECT_EQ(FileBytes(dir.Path("a.txt")), kBom +
                                                "%Frame Rate\t4,1\r\n01:00:00:00\tOpening\r\n"
                                                "01:01:00:02\tCaf\xC3\xA9, the scene\r\n");
    // The comma form writes the label as four unpadded numbers. The description comes last and
    // unquoted, so its own comma needs no escape.
    ASSERT_TRUE(WriteChapterFile(dir.Path("a.csv"), *item, rows, ChapterFileForm::Comma, problem));
    EXPECT_EQ(FileBytes(dir.Path("a.csv")),
              kBom + "%Frame Rate,4,1\r\n1,0,0,0,Opening\r\n1,1,0,2,Caf\xC3\xA9, the scene\r\n");
}

TEST(ChapterFiles, RoundTripKeepsTimesLabelsAndDescriptionsInFileOrder) {
    // Frame 25 is labelled 10:00:00:00, so list times and labels have different origins: frame 3
    // reads 09:59:59:03 and frame 40 reads 10:00:00:15. The reader has to undo that offset to get
    // the list time back.
    auto item = MakeItem(3, false, TimeCode{0, 0, 0, 10}, 25);
    // Unsorted on purpose: the file order is the list order.
    const auto rows = Rows({{4800 * 90, u"Late"}, {4800 * 3, u"Early"}, {4800 * 40, u""}});
    for (ChapterFileForm form : {ChapterFileForm::Tab, ChapterFileForm::Comma}) {
        ScratchDir dir;
        FileProblem problem;
        ASSERT_TRUE(WriteChapterFile(dir.Path("l"), *item, rows, form, problem));
        ChapterFileContents back;
        ASSERT_TRUE(ReadChapterFile(dir.Path("l"), *item, back, problem)) << problem.text;
        ASSERT_EQ(back.rows.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(back.rows[i].list_time, rows[i].list_time) << i;
            EXPECT_EQ(back.rows[i].description, rows[i].description) << i;
            // `rows` carries no labels, so the expected one is computed: the list time is shifted
            // by the item's reference offset and then converted.
            EXPECT_EQ(back.rows[i].tc,
                      item->cur_conv->TimeToTimeCode(rows[i].list_time + RefTimeOffset(*item)));
        }
        EXPECT_EQ(back.rows_left_out, 0);
    }
}

TEST(ChapterFiles, ADropFrameListReloadsAtTheSameTimesIntoANonDropItem) {
    auto df = MakeItem(4, true, TimeCode{0, 0, 0, 0});
    auto ndf = MakeItem(4, false, TimeCode{0, 0, 0, 0});
    // Frame 17982 is ten minutes of drop counting: 10 * 1800 less 2 for nine of the ten minutes,
    // which gives the label 00:10:00:00.
    const auto rows = Rows({{1800 * kFrame2997, u"a"}, {17982 * kFrame2997, u"b"}});
    const auto lines = ChapterFileLines(*df, rows, ChapterFileForm::Tab);
    ASSERT_EQ(lines[0], "%Frame Rate\t4,1");
    EXPECT_EQ(lines[1], "00:01:00:02\ta");  // a label that 30-frame counting puts 2 frames later
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    ChapterFileContents back;
    FileProblem problem;
    // The rate line's 4,1 outranks the non-drop item, so 00:01:00:02 is read back as frame 1800.
    ASSERT_TRUE(ParseChapterFile(bytes, *ndf, back, problem)) << problem.text;
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[0].list_time, rows[0].list_time);
    EXPECT_EQ(back.rows[1].list_time, rows[1].list_time);
    // Without the rate line the same labels are read with the item's own counting.
    ASSERT_TRUE(ParseChapterFile(bytes.substr(bytes.find('\n') + 1), *ndf, back, problem));
    // 60 * 30 + 2 frames: non-drop counting skips no labels.
    EXPECT_EQ(back.rows[0].list_time, 1802 * kFrame2997);
}

TEST(ChapterFiles, OnlyTheFirst1024RowsAreWrittenOrReadAndTheRestIsCounted) {
    auto item = MakeItem(5, false, TimeCode{0, 0, 0, 0});
    std::vector<ChapterRow> rows;
    for (int i = 0; i < 1100; ++i) rows.push_back({uint64_t(i) * 4000, 0, u"r"});
    const auto lines = ChapterFileLines(*item, rows, ChapterFileForm::Tab);
    EXPECT_EQ(lines.size(), 1u + 1024u);
    std::string bytes;
    for (int i = 0; i < 1100; ++i) {
        // Second i / 30 and frame i % 30 make line i stand for frame i. The last row kept, 1023,
        // is written as 0,0,34,3.
        bytes += "0,0," + std::to_string(i / 30) + "," + std::to_string(i % 30) + ",r\n";
    }
    ChapterFileContents back;
    FileProblem problem;
    ASSERT_TRUE(ParseChapterFile(bytes, *item, back, problem));
    EXPECT_EQ(back.rows.size(), 1024u);
    EXPECT_EQ(back.rows_left_out, 76);
    EXPECT_EQ(back.rows.back().list_time, 1023u * 4000);
}

TEST(ChapterFiles, LinesOfNoFormAreSkippedAndDescriptionsAreCut) {
    auto item = MakeItem(5, false, TimeCode{0, 0, 0, 0});
    // The text mixes CRLF with bare LF and the colon form with the comma form. Words, a blank line
    // and 12:xx:00:00 lack the shape of a row and are passed over, whereas a well-shaped row with
    // a number out of range refuses the whole file, as the malformed table shows.
    const std::string bytes = kBom +
                              "notes about the list\r\n\r\n12:xx:00:00\r\n%Frame Rate\t9,0\r\n"
                              "  00:00:01:00   one two \r\n0,0,2,0\n00:00:03:00\n"
                              "00:00:04:00 0123456789012345678901234567890123456789\n";
    ChapterFileContents back;
    FileProblem problem;
    ASSERT_TRUE(ParseChapterFile(bytes, *item, back, problem)) << problem.text;
    ASSERT_EQ(back.rows.size(), 4u);
    EXPECT_EQ(back.rows[0].list_time, 30u * 4000);  // the unknown rate kept the item's counting
    // Blanks between the label and the description are dropped, but the one at the end is kept.
    EXPECT_EQ(back.rows[0].description, u"one two ");
    EXPECT_EQ(back.rows[1].description, u"");
    EXPECT_EQ(back.rows[2].description, u"");
    // 31 of the 40 characters remain.
    EXPECT_EQ(back.rows[3].description, u"0123456789012345678901234567890");
}

// One refused text, used by both the chapter and the picture table. `name` becomes the suffix of
// the test's name, so it may hold only letters, digits and underscores and has to be unique within
// its table. `line` counts from 1 and includes rate lines, blank lines and skipped lines.
struct Malformed {
    const char* name;
    std::string bytes;
    int line;
};

class MalformedChapterFile : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedChapterFile, IsRefusedWithItsLine) {
    auto item = MakeItem(4, true, TimeCode{0, 0, 0, 1});
    ChapterFileContents back;
    // The row placed here makes the emptying visible: a refusal has to clear old content as well
    // as rows accepted ahead of the bad line.
    back.rows.push_back({});
    FileProblem problem;
    EXPECT_FALSE(ParseChapterFile(GetParam().bytes, *item, back, problem));
    EXPECT_TRUE(back.rows.empty());
    EXPECT_EQ(problem.line, GetParam().line) << problem.text;
    EXPECT_FALSE(problem.text.empty());
}

// The item counts 29.97 drop frame, so 00:01:00:00 names no frame and DroppedLabel is refused. In
// FrameOfTheFileRate the file's rate index 3 takes over and allows frames 0 to 24, although the
// item's own counting has a frame 25. The 20 digits of HugeField exceed 64 bits and must not wrap
// into a valid hour.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedChapterFile,
    ::testing::Values(Malformed{"HourPastTheDay", "01:00:00:00 a\r\n24:00:00:00 b\r\n", 2},
                      Malformed{"MinutePastTheHour", "00:60:00:00\n", 1},
                      Malformed{"SecondPastTheMinute", "%Frame Rate,4,1\n00:00:60:00\n", 2},
                      Malformed{"FramePastTheSecond", "00:00:00:30 x\n", 1},
                      Malformed{"DroppedLabel", "00:00:59:29 ok\n00:01:00:00 x\n", 2},
                      Malformed{"NegativeField", "ok\n-1,0,0,0,x\n", 2},
                      Malformed{"FieldPastAByte", "0,0,0,300,x\n", 1},
                      Malformed{"HugeField", "99999999999999999999,0,0,0,x\n", 1},
                      Malformed{"FrameOfTheFileRate",
                                "%Frame Rate\t3,0\n00:00:00:24\n00:00:00:25\n", 3},
                      Malformed{"LongLine", "00:00:01:00 a\n" + std::string(5000, 'x') + "\n", 2},
                      Malformed{"NotUtf8", "00:00:01:00 a\n00:00:02:00 \xFF\xFE\n", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChapterFiles, WriteFailuresAreReportedAndLeaveTheTargetAlone) {
    auto item = MakeItem(5, false, TimeCode{0, 0, 0, 0});
    const auto rows = Rows({{0, u"a"}});
    ScratchDir dir;
    FileProblem problem;
    // The parent folders do not exist, and the writer is expected to fail instead of making them.
    EXPECT_FALSE(WriteChapterFile(dir.Path("no/such/folder.txt"), *item, rows, ChapterFileForm::Tab,
                                  problem));
    EXPECT_NE(problem.text.find("could not create"), std::string::npos);
    // A folder in the target's place: the temporary file cannot replace it.
    std::filesystem::create_directory(dir.Path("taken"));
    EXPECT_FALSE(WriteChapterFile(dir.Path("taken"), *item, rows, ChapterFileForm::Tab, problem));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("taken")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("")),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left behind
    ChapterFileContents back;
    EXPECT_FALSE(ReadChapterFile(dir.Path("missing.txt"), *item, back, problem));
    // rfind with position 0 matches only at the start, which makes this a prefix test. A file that
    // cannot be opened has no line to name, so the description goes straight from the file name to
    // the reason.
    EXPECT_EQ(DescribeFileProblem("x.txt", problem).rfind("file x.txt: could not open", 0), 0u);
    EXPECT_EQ(DescribeFileProblem("x.txt", {7, "bad"}), "file x.txt line 7: bad");
}

// ---- Picture lists ----

PictureRow DefaultRow() {
    PictureRow row;
    row.tc = PackTimeCode(1, 0, 0, 0);
    // A key absent from a line keeps its default, so a row that starts from the same defaults can
    // be compared byte for byte with a parsed one.
    row.pict = PictureLineDefaults();
    row.caption = u"Scene";
    return row;
}

TEST(PictureListFiles, BothFormsAreWrittenByteForByte) {
    EXPECT_EQ(PictureListLine(DefaultRow(), PictureListForm::Blank),
              "01:00:00:00 QCHAR=16 PROG=0 ALS=2 LBOX=0:30:30:0 LPF=1:32:100 HPF=0:20:25 VF=0:4 "
              "DITH=0:8:4 DCP=10 BLK=0 MONO=0 NO_MOVE=0 DSC=Scene");
    PictureRow second = DefaultRow();
    second.tc = PackTimeCode(1, 2, 3, 4);
    Pict& p = second.pict;
    p.letter_box = 1;
    // The fill switch and its value share the last number of LBOX: 0 is no fill, 1 is a fill of 16
    // and 2 a fill of 239.
    p.fill = 1;
    p.fill_Y_val = 239;
    p.fill_lines_top = 12;
    // The two index members are written as one number, idx * 4 + idx2. The default 8 with this 1
    // gives LPF 33, and the HPF pair 11 and 3 gives 47.
    p.h_filter_idx2 = 1;
    p.h_filter_hpf = 1;
    p.h_filter_hpf_idx = 11;
    p.h_filter_hpf_idx2 = 3;
    p.h_filter_hpf_strength = 200;
    p.intra_dc_precision_10_max = 1;  // 9 bits
    p.force_black = 1;
    second.caption = u"Scene 2, interior";
    ScratchDir dir;
    FileProblem problem;
    ASSERT_TRUE(WritePictureList(dir.Path("p.csv"), {DefaultRow(), second}, PictureListForm::Comma,
                                 problem));
    EXPECT_EQ(FileBytes(dir.Path("p.csv")),
              kBom +
                  "01,00,00,00,QCHAR=16,PROG=0,ALS=2,LBOX=0:30:30:0,LPF=1:32:100,HPF=0:20:25,"
                  "VF=0:4,DITH=0:8:4,DCP=10,BLK=0,MONO=0,NO_MOVE=0,DSC=Scene\r\n"
                  "01,02,03,04,QCHAR=16,PROG=0,ALS=2,LBOX=1:12:30:2,LPF=1:33:100,HPF=1:47:200,"
                  "VF=0:4,DITH=0:8:4,DCP=9,BLK=1,MONO=0,NO_MOVE=0,DSC=Scene 2, interior\r\n");
}

TEST(PictureListFiles, RoundTripOfEveryFieldInBothForms) {
    PictureRow row;
    // The last label of a 30-frame day, so each part of the timecode is at its upper limit.
    row.tc = PackTimeCode(23, 59, 59, 29);
    Pict& p = row.pict;
    // Members without a key in the line can come back only as defaults. The struct therefore
    // starts from them, since the memcmp below would show a difference in any member, named here
    // or not.
    p = PictureLineDefaults();
    p.q_char_f = 77;
    p.progressive_frame = 1;
    p.ALS = 1;
    p.letter_box = 1;
    p.fill_lines_top = 128;
    p.fill_lines_bottom = 0;
    p.fill = 1;
    p.fill_Y_val = 16;
    p.h_filter = 0;
    // The index and strength survive even with the filter off: 4 * 4 + 2 makes the line carry
    // LPF=0:18:0.
    p.h_filter_idx = 4;
    p.h_filter_idx2 = 2;
    p.h_filter_strength = 0;
    p.h_filter_hpf = 1;
    p.h_filter_hpf_idx = 1;
    p.h_filter_hpf_strength = 150;
    p.v_filter = 1;
    p.v_filter_val = 64;
    p.dither = 1;
    p.dither_Y_max = 128;
    p.dither_C_max = 0;
    // Both flags together are written as DCP=8; the 10 flag alone gives 9, and neither gives 10.
    p.intra_dc_precision_9_max = 1;
    p.intra_dc_precision_10_max = 1;
    p.force_black = 1;
    p.force_monochrome = 1;
    p.no_move = 1;
    row.caption = u"Nuit \u00e0 Paris, ext\u00e9rieur";
    TCT<30, 4000> conv;
    for (PictureListForm form : {PictureListForm::Blank, PictureListForm::Comma}) {
        ScratchDir dir;
        FileProblem problem;
        ASSERT_TRUE(WritePictureList(dir.Path("l"), {row, DefaultRow()}, form, problem));
        std::vector<PictureRow> back;
        ASSERT_TRUE(ReadPictureList(dir.Path("l"), conv, back, problem)) << problem.text;
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].tc, row.tc);
        EXPECT_EQ(std::memcmp(&back[0].pict, &row.pict, sizeof(Pict)), 0);
        EXPECT_EQ(back[0].caption, row.caption);
        // The default row follows one with many settings changed, so a value carried over from the
        // line before would show here.
        const PictureRow plain = DefaultRow();
        EXPECT_EQ(std::memcmp(&back[1].pict, &plain.pict, sizeof(Pict)), 0);
    }
}

TEST(PictureListFiles, LinesAreParsedAsTheWindowReadsThem) {
    TCT<30, 4000> conv;
    const Pict defaults = PictureLineDefaults();
    // `check` is a plain function pointer, so the lambdas cannot capture and receive the defaults
    // as their second argument. It is null for lines that are too short, where only the result is
    // compared.
    struct Case {
        const char* line;
        PictureLineResult result;
        void (*check)(const PictureRow&, const Pict&);
    };
    const Case cases[] = {
        {"00:59:59:00 QCHAR=20", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict& d) {
             EXPECT_EQ(r.tc, PackTimeCode(0, 59, 59, 0));
             Pict want = d;
             want.q_char_f = 20;
             EXPECT_EQ(std::memcmp(&r.pict, &want, sizeof(Pict)), 0);
         }},
        {"01:00:00:00 LPF=1:33:80", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict&) {
             // 33 is split into 33 / 4 = 8 and 33 % 4 = 1.
             EXPECT_EQ(r.pict.h_filter_idx, 8);
             EXPECT_EQ(r.pict.h_filter_idx2, 1);
             EXPECT_EQ(r.pict.h_filter_strength, 80);
         }},
        {"01:00:00:00 DSC=Scene 2, interior", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict&) { EXPECT_EQ(r.caption, u"Scene 2, interior"); }},
        {"01:00:00:00", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict& d) {
             EXPECT_EQ(std::memcmp(&r.pict, &d, sizeof(Pict)), 0);
             EXPECT_EQ(r.caption, u"");
         }},
        // Separators at 2, 5 and 8 may be anything; a leading comma and blanks are skipped.
        {" ,01x02y03z04 ,VF=1:9", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict&) {
             EXPECT_EQ(r.tc, PackTimeCode(1, 2, 3, 4));
             EXPECT_EQ(r.pict.v_filter, 1);
             EXPECT_EQ(r.pict.v_filter_val, 9);
         }},
        // Line counts missing from LBOX keep their values; other missing numbers count 0.
        {"01:00:00:00 LBOX=1 DITH=1", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict&) {
             EXPECT_EQ(r.pict.letter_box, 1);
             EXPECT_EQ(r.pict.fill_lines_top, 30);
             EXPECT_EQ(r.pict.fill_lines_bottom, 30);
             EXPECT_EQ(r.pict.fill, 0);
             EXPECT_EQ(r.pict.dither, 1);
             EXPECT_EQ(r.pict.dither_Y_max, 0);
         }},
        {"01:00:00:00 DCP=8 LBOX=0:2:4:1", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict&) {
             EXPECT_EQ(r.pict.intra_dc_precision_9_max, 1);
             EXPECT_EQ(r.pict.intra_dc_precision_10_max, 1);
             EXPECT_EQ(r.pict.fill, 1);
             EXPECT_EQ(r.pict.fill_Y_val, 16);
             EXPECT_EQ(r.pict.fill_lines_bottom, 4);
         }},
        // Unknown keys are skipped; a key without "=" ends the line.
        {"01:00:00:00 COLOR=7 #x=3 QCHAR=30 PROG 0 ALS=1", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict&) {
             EXPECT_EQ(r.pict.q_char_f, 30);
             // The key "PROG" takes the value after the next "=".
             EXPECT_EQ(r.pict.progressive_frame, 1);
             // The text "ALS" was passed over in the search for the "=" of PROG, so ALS keeps its
             // default of 2.
             EXPECT_EQ(r.pict.ALS, 2);
         }},
        {"01:00:00:00 QCHAR=30 DSC", PictureLineResult::Accepted,
         [](const PictureRow& r, const Pict&) { EXPECT_EQ(r.pict.q_char_f, 30); }},
        {"   01:00:0", PictureLineResult::TooShort, nullptr},
        {"", PictureLineResult::TooShort, nullptr},
    };
    for (const Case& c : cases) {
        // Each line gets a fresh row, so nothing set by an earlier case can pass for a parsed
        // value.
        PictureRow row;
        std::string problem;
        EXPECT_EQ(ParsePictureLine(c.line, conv, row, problem), c.result) << c.line << problem;
        if (c.check) c.check(row, defaults);
    }
}

// Several cases sit just past a limit: index 47, HPF strength 200, 128 letterbox lines, VF
// strength 64 and DITH 128 are still valid. QCHAR=256 would turn into 0 in a single byte, so the
// range has to be checked before the number is narrowed.
class MalformedPictureList : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedPictureList, IsRefusedWithItsLineAndKey) {
    TCT<25, 4800> conv;
    std::vector<PictureRow> rows(1);
    FileProblem problem;
    EXPECT_FALSE(ParsePictureList(GetParam().bytes, conv, rows, problem));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(problem.line, GetParam().line) << problem.text;
    const std::string name = GetParam().name;
    const size_t key_end = name.find('_');
    if (key_end != std::string::npos) {
        EXPECT_NE(problem.text.find(name.substr(0, key_end)), std::string::npos) << problem.text;
    }
}

// Names starting with a key and "_" expect that key in the reason.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedPictureList,
    ::testing::Values(Malformed{"LettersInTheTimecode", "01:00:00:00\n0a:00:00:00 QCHAR=3\n", 2},
                      Malformed{"HourPastTheDay", "24:00:00:00\n", 1},
                      Malformed{"FramePastTheSecond", "\n00:00:00:25\n", 2},
                      Malformed{"LPF_IndexPastTheTable", "00:00:00:00 LPF=1:48:100\n", 1},
                      Malformed{"LPF_IndexOfFourBytes", "00:00:00:00 LPF=1:1275:100\n", 1},
                      Malformed{"HPF_StrengthPast200", "00:00:00:00 HPF=1:20:201\n", 1},
                      Malformed{"LPF_SwitchNotOnOrOff", "00:00:00:00 LPF=2:20:100\n", 1},
                      Malformed{"QCHAR_Past200", "00:00:00:00 QCHAR=256\n", 1},
                      Malformed{"QCHAR_Huge", "00:00:00:00 QCHAR=99999999999999999999999\n", 1},
                      Malformed{"ALS_PastAuto", "00:00:00:00 ALS=3\n", 1},
                      Malformed{"LBOX_LinesPast128", "00:00:00:00 LBOX=1:129:0:0\n", 1},
                      Malformed{"LBOX_FillCode", "00:00:00:00 LBOX=1:2:2:3\n", 1},
                      Malformed{"VF_StrengthPast64", "00:00:00:00 VF=1:65\n", 1},
                      Malformed{"DITH_Past128", "00:00:00:00 DITH=1:8:129\n", 1},
                      Malformed{"DCP_Bits", "00:00:00:00 DCP=11\n", 1},
                      Malformed{"DCP_Missing", "00:00:00:00 DCP=\n", 1},
                      Malformed{"BLK_NotAFlag", "00:00:00:00 BLK=2\n", 1},
                      Malformed{"LongLine", "00:00:00:00 DSC=" + std::string(2000, 'd') + "\n", 1},
                      Malformed{"NotUtf8", "00:00:00:00 DSC=\xC3\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
