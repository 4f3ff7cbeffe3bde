// Pulldown list files (byte-exact writes, round trips, either form on any line, malformed lists
// refused with their line, merging into a list) and the field-by-field report over a stand-in
// pulldown information file (golden text, failed reads, the saved file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "PulldownListFile.h"
#include "PulldownReport.h"
#include "analysis_test_util.h"
#include "pulldown_item.h"
#include "pulldown_test_fakes.h"

namespace {

const TCT<30, 4004> kConv;
// Drop-frame counting skips labels 00 and 01 at the start of a minute unless the minute divides by
// ten, so 01:01:00:01 does not exist for this converter but does for the one above.
const TCTdf<30, 4004> kDropConv;
// A hex escape has no fixed length: in one literal with a row starting "01", \xBF would run on
// into those digits. As a separate string it ends where it should.
const std::string kBom = "\xEF\xBB\xBF";

I32State Entry(uint32_t tc, int field, int phase) {
    // Members not set here stay zero, so entries made from the same three values are alike.
    I32State e{};
    e.tc = TimeCodeFromWord(tc);
    e.field_idx = char(field);
    e.phase = char(phase);
    return e;
}

// Reduces entries to timecode, field and phase, which compare with == and print readably when a
// test fails. Differences in other members are not seen.
std::vector<std::tuple<uint32_t, int, int>> Triples(const std::vector<I32State>& entries) {
    std::vector<std::tuple<uint32_t, int, int>> out;
    for (const I32State& e : entries) out.emplace_back(TimeCodeToWord(e.tc), e.field_idx, e.phase);
    return out;
}

// Phases here are 5 A1, 2 B2, 6 Video, 9 Prog, 0 Auto and 8 Eof. The rows are in ascending time
// order and the last one carries the last label of the day at 30 frames.
const std::vector<I32State> kRows = {
    Entry(PackTimeCode(1, 0, 0, 0), 0, 5), Entry(PackTimeCode(1, 0, 0, 5), 1, 2),
    Entry(PackTimeCode(1, 0, 0, 6), 0, 6), Entry(PackTimeCode(1, 2, 3, 29), 1, 9),
    Entry(PackTimeCode(1, 2, 4, 0), 0, 0), Entry(PackTimeCode(23, 59, 59, 29), 1, 8)};

TEST(PulldownListFiles, BothFormsAreWrittenByteForByte) {
    const std::vector<I32State> rows(kRows.begin(), kRows.begin() + 3);
    ScratchDir dir;
    FileProblem problem;
    ASSERT_TRUE(WritePulldownList(dir.Path("l.txt"), kConv, rows, PulldownListForm::Text, problem));
    // field# is the distance in fields to the next row. The second row lies 5 frames and 1 field
    // after the first, 5 * 2 + 1 = 11; the third is at field 12, so the second shows 12 - 11 = 1;
    // the last row has no successor and shows 0.
    EXPECT_EQ(FileBytes(dir.Path("l.txt")), kBom +
                                                "01:00:00:00.0 A1\t! field#=11\r\n"
                                                "01:00:00:05.1 B2\t! field#=1\r\n"
                                                "01:00:00:06.0 Video\t! field#=0\r\n");
    ASSERT_TRUE(
        WritePulldownList(dir.Path("l.csv"), kConv, rows, PulldownListForm::Comma, problem));
    // The comma form starts with the same byte order mark but carries no distance, since that
    // follows from the rows themselves.
    EXPECT_EQ(FileBytes(dir.Path("l.csv")),
              kBom + "01,00,00,00,0,A1\r\n01,00,00,05,1,B2\r\n01,00,00,06,0,Video\r\n");
}

TEST(PulldownListFiles, EveryPhaseRoundTripsInBothForms) {
    for (PulldownListForm form : {PulldownListForm::Text, PulldownListForm::Comma}) {
        ScratchDir dir;
        FileProblem problem;
        ASSERT_TRUE(WritePulldownList(dir.Path("l"), kConv, kRows, form, problem));
        std::vector<I32State> back;
        // The reader is not told the form and the file name has no extension, so it must recognise
        // the form from the lines.
        ASSERT_TRUE(ReadPulldownList(dir.Path("l"), kConv, back, problem)) << problem.text;
        EXPECT_EQ(Triples(back), Triples(kRows));
    }
}

TEST(PulldownListFiles, EitherFormIsReadOnAnyLine) {
    const std::string file =
        "01,00,00,00,1,d2\n"                // lower case name, comma form
        "01:00:00:05.1 b3\t! field#=3\r\n"  // text form
        "01:00:00:06.0 PROG\n"              // no distance
        "  1, 0, 0, 7, 0, Auto\n"           // blanks and one-digit fields
        "\n"                                // blank
        "; a note\n"                        // no form: skipped
        "01:00:00:08.0\n"                   // no name: skipped
        "01:00:00:09.1 Eof\n";
    std::vector<I32State> points;
    FileProblem problem;
    ASSERT_TRUE(ParsePulldownList(file, kConv, points, problem)) << problem.text;
    EXPECT_EQ(Triples(points),
              Triples({Entry(PackTimeCode(1, 0, 0, 0), 1, 2), Entry(PackTimeCode(1, 0, 0, 5), 1, 1),
                       Entry(PackTimeCode(1, 0, 0, 6), 0, 9), Entry(PackTimeCode(1, 0, 0, 7), 0, 0),
                       Entry(PackTimeCode(1, 0, 0, 9), 1, 8)}));
    // The cycle A1 A2 B1 B2 B3 C1 C2 D1 D2 D3 has two halves of five fields, and a phase counts
    // down within a half: 5 for A1 or C1, 1 for B3 or D3. So "d2" above is read as phase 2, and on
    // field 1 that phase is named B2.
    EXPECT_STREQ(PulldownStateName(1, 2), "B2");
}

// A line that has no recognisable form or lacks a name is skipped, but one that has both and holds
// a wrong value refuses the whole list.
TEST(PulldownListFiles, MalformedListsAreRefusedWithTheirLine) {
    struct Case {
        const char* name;
        const TimeConverter* conv;
        std::string file;
        int line;
    };
    const std::string good = "01:00:00:00.0 A1\n";
    // The good lines put before a bad one move the expected number, which shows that the count
    // runs from 1 over the whole file and not over the accepted points.
    const Case cases[] = {
        {"zero timecode", &kConv, good + "00:00:00:00.0 A1\n", 2},
        {"zero timecode, comma form", &kConv, good + good + "0,0,0,0,1,B2\n", 3},
        {"field two", &kConv, "01:00:00:00.2 A1\n", 1},
        {"negative field", &kConv, good + "01,00,00,01,-1,A1\n", 2},
        {"unknown name", &kConv, good + "01:00:00:01.0 E1\n", 2},
        {"unknown name on the first line", &kConv, "01:00:00:01.0 ??\n" + good, 1},
        {"seconds past 59", &kConv, "01:00:60:00.0 A1\n", 1},
        {"frame past the rate", &kConv, good + "01:00:00:30.0 A1\n", 2},
        {"dropped label", &kDropConv, good + "01:01:00:01.0 A1\n", 2},
        {"hours past 23", &kConv, "24:00:00:00.0 A1\n", 1},
        {"long line", &kConv, good + "01:00:00:01.0 A1\t" + std::string(1100, 'x') + "\n", 2},
        {"not UTF-8", &kConv, good + good + "01:00:00:01.0 A1 \xC3\n", 3},
    };
    for (const Case& c : cases) {
        std::vector<I32State> points;
        FileProblem problem;
        EXPECT_FALSE(ParsePulldownList(c.file, *c.conv, points, problem)) << c.name;
        EXPECT_EQ(problem.line, c.line) << c.name;
        EXPECT_FALSE(problem.text.empty()) << c.name;
        // Several cases begin with good lines; their points must not reach the caller either, or a
        // refused file would be half merged.
        EXPECT_TRUE(points.empty()) << c.name;
    }
    FileProblem problem;
    std::vector<I32State> points;
    EXPECT_FALSE(ReadPulldownList("/nonexistent/list.txt", kConv, points, problem));
    EXPECT_EQ(problem.line, 0);
}

TEST(PulldownListFiles, MergingKeepsOtherPointsAndOneUndoBringsTheListBack) {
    using S = PulldownFieldList::Stack;
    PulldownFieldList list(kConv);
    // The zero entry ends the table. It becomes no row, so the list starts with two.
    std::vector<I32State> table = {Entry(PackTimeCode(1, 0, 0, 0), 0, 5),
                                   Entry(PackTimeCode(1, 0, 0, 9), 1, 6), I32State{}};
    list.BuildFieldList(table.data(), table.size());
    // Inserting a row and undoing it leaves one snapshot on the redo stack, which the merge must
    // then clear. Without this step the redo check below would hold even if the merge did nothing
    // to that stack.
    list.InsertOrReplace(Entry(PackTimeCode(1, 0, 1, 0), 0, 3));
    list.RestoreSnapshot(S::Undo, S::Redo);
    const auto before = Triples(list.Rows());
    std::vector<I32State> points;
    FileProblem problem;
    // The points are out of time order on purpose for the list: the first replaces the row at
    // frame 9, whose phase goes from 6 to 9, and the other two are new rows before it.
    ASSERT_TRUE(ParsePulldownList("01:00:00:09.1 Prog\n01:00:00:05.1 B1\n01:00:00:06.0 A2\n", kConv,
                                  points, problem));
    MergePulldownPoints(list, points);
    EXPECT_EQ(
        Triples(list.Rows()),
        Triples({Entry(PackTimeCode(1, 0, 0, 0), 0, 5), Entry(PackTimeCode(1, 0, 0, 5), 1, 3),
                 Entry(PackTimeCode(1, 0, 0, 6), 0, 4), Entry(PackTimeCode(1, 0, 0, 9), 1, 9)}));
    EXPECT_EQ(list.StackDepth(S::Redo), 0);
    // Only the replaced row is selected while a file is merged.
    EXPECT_EQ(list.Selected(), 3);
    // Three points were merged, yet a single undo must restore the list, so the merge may record
    // one snapshot for the whole file and not one for each point.
    list.RestoreSnapshot(S::Undo, S::Redo);
    EXPECT_EQ(Triples(list.Rows()), before);
    // Later changes record snapshots again.
    list.InsertOrReplace(Entry(PackTimeCode(1, 0, 0, 2), 0, 1));
    // The undo above put a snapshot on the redo stack; a depth of 0 shows that this insertion
    // recorded normally and cleared it. The new row at frame 2 falls between frames 0 and 9, hence
    // index 1.
    EXPECT_EQ(list.StackDepth(S::Redo), 0);
    EXPECT_EQ(list.Selected(), 1);
}

// ---- The report ----

// Two fields before the item, its six fields, one after it.
FakePdnFile ReportFile() {
    FakePdnFile file;
    // The last three numbers of a full entry are the values behind P, N and D. P and N are
    // fractions printed as percent, and D is printed as its square root: 40 gives 6.325 and 100
    // gives 10.000. The 1 in second place at h + 1 is what prints the C of a chapter.
    const uint32_t h = PackTimeCode(1, 0, 0, 0);
    file.fields = {
        {PackTimeCode(0, 59, 59, 29)},
        {PackTimeCode(0, 59, 59, 29)},
        {h, 0, 2, 0, 1, -1, 0.5f, 0.9f, 40.0f},
        {h, 0, 2, 1, 1, -1, 0.5f, 0.9f, 30.0f},
        {h + 1, 1, 3, 0, 1, -1, 0.85f, 0.1f, 100.0f},
        {h + 1, 0, 3, 1, 1, -1, 0.8f, 0.8f, 0.0f},
        {h + 2, 0, 3, 2, 1, -1, 0.0f, 0.0f, 4.0f},
        {h + 2, 0, 2, -1, 1, -1, 0.0f, 0.0f, 4.0f},
        {h + 3},
        {h + 3},
    };
    return file;
}

std::string Header() {
    // Compared byte for byte as part of the report. Its length also serves as the offset of the
    // first field line, so tests can cut columns out of the text.
    return "> Values recoded in i32 information file\r\n"
           ">        P  - Progressive frame can be constructed with prev (ratio in %)\r\n"
           ">        N  - Progressive frame can be constructed with next (ratio in %)\r\n"
           ">        D  - Difference value from 2 fields previous\r\n"
           ">\r\n"
           "> Threshold\r\n"
           ">        p  - progressive can be constructed with prev\r\n"
           ">        n  - progressive can be constructed with next\r\n"
           ">        r  - can be repeated field\r\n"
           ">\r\n"
           "> States of field\r\n"
           ">        Sd - Detected\r\n"
           ">        Sc - Will be coded\r\n"
           ">\r\n"
           "> Flags\r\n"
           ">        >  - New sequence start point\r\n"
           ">        C  - Chapter\r\n"
           ">        ~  - Progressive frame sequence break point\r\n"
           ">        x  - Sc not equals Sd\r\n"
           ">        R  - Field will be coded as repeat\r\n"
           ">\r\n"
           ">C TC.field#     |    P       N       D    |~pnr| Sd Sc xR\r\n";
}

TEST(PulldownReport, FieldsOfTheItemBesideTheirCodedState) {
    auto item = OneClipItem(3);
    FakePdnFile file = ReportFile();
    // The first row starts a cadence at A1 that runs for five fields. The second takes over in the
    // middle of a frame, at field 1 of frame 2, so the last field is coded as V1 and its line
    // starts with the > of a new sequence.
    const std::vector<I32State> rows = {Entry(PackTimeCode(1, 0, 0, 0), 0, 5),
                                        Entry(PackTimeCode(1, 0, 0, 2), 1, 6)};
    // 80 is the least percentage for p and n, and 6 the greatest D for r. The limit of 80 is
    // inclusive: 80.000 sets both p and n, while 50.000 sets neither. D of 5.477 sets r and 6.325
    // does not.
    const PulldownReport report = BuildPulldownReport(file, rows, *item, 80, 6);
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.text, Header() +
                               ">  01:00:00:00.0 |  50.000  90.000   6.325 |~ n | A1 A1   \r\n"
                               "   01:00:00:00.1 |  50.000  90.000   5.477 |~ nr| A2 A2   \r\n"
                               " C 01:00:00:01.0 |  85.000  10.000  10.000 | p  | B1 B1   \r\n"
                               "   01:00:00:01.1 |  80.000  80.000   0.000 | pnr| B2 B2   \r\n"
                               "   01:00:00:02.0 |   0.000   0.000   2.000 |   r| B3 B3  R\r\n"
                               ">  01:00:00:02.1 |   0.000   0.000   2.000 |   r| ?D V1 x \r\n");
    EXPECT_EQ(file.highest_read, 8);  // stops at the first field past the item
}

TEST(PulldownReport, CodedStatesOfEachKindOfRow) {
    auto item = OneClipItem(3);
    struct Case {
        const char* name;
        std::vector<I32State> rows;
        int code_idx;
        const char* states;  // "Sd Sc" of the item's first two fields
    };
    const uint32_t h = PackTimeCode(1, 0, 0, 0);
    // A field before the first row has no state to take and shows ?C. Under a progressive row the
    // state depends on code_idx: 0 makes a field the first of its pair, A1 or C1 by parity; 1
    // makes it the second, C2 or A2; -1 leaves P1 and P2.
    const Case cases[] = {
        {"automatic", {Entry(h, 0, 0)}, -1, "A1 -- x |A2 -- x "},
        {"end of file", {Entry(h, 0, 8)}, -1, "A1 -- x |A2 -- x "},
        {"no row yet", {Entry(h + 1, 0, 5)}, -1, "A1 ?C x |A2 ?C x "},
        {"progressive, no coded pair", {Entry(h, 0, 9)}, -1, "A1 P1 x |A2 P2 x "},
        {"progressive, coded with the next", {Entry(h, 0, 9)}, 0, "A1 A1   |A2 C1 x "},
        {"progressive, coded with the previous", {Entry(h, 0, 9)}, 1, "A1 C2 x |A2 A2   "},
        {"cadence on the second field", {Entry(h, 1, 3)}, -1, "A1 ?C x |A2 D1 x "},
    };
    for (const Case& c : cases) {
        FakePdnFile file = ReportFile();
        for (FakeField& f : file.fields) f.code_idx = c.code_idx;
        const std::string text = BuildPulldownReport(file, c.rows, *item, 80, 6).text;
        const size_t first = Header().size();
        const size_t second = text.find("\r\n", first) + 2;
        // Column 50 is the first character after the third bar and its blank; the 8 characters
        // from there hold Sd, Sc and the two flags x and R.
        const std::string got = text.substr(first + 50, 8) + "|" + text.substr(second + 50, 8);
        EXPECT_EQ(got, c.states) << c.name;
    }
    // The cycle along a row's cadence, from either parity and either direction.
    EXPECT_EQ(FieldCodeAt(0, 0, kCodeA1), kCodeA1);
    // Arguments are the field's parity, its distance from the row and the row's code. A field of
    // parity 1 at distance 4 means the row started on parity 1, where A1 becomes C1, five places
    // on; four more steps reach D3. Distance -1 from A1 wraps round the ten codes, also to D3.
    EXPECT_EQ(FieldCodeAt(1, 4, kCodeA1), kCodeD3);
    EXPECT_EQ(FieldCodeAt(0, 9, kCodeD3), kCodeD2);
    EXPECT_EQ(FieldCodeAt(1, -1, kCodeA1), kCodeD3);
    // 128 is no code of the cycle, so there is nothing to step from.
    EXPECT_EQ(FieldCodeAt(0, 3, 128), -1);
    EXPECT_EQ(RowFieldCode(2, 1), kCodeB2);
    // Phase 6 is Video, which has no place in the cadence.
    EXPECT_EQ(RowFieldCode(6, 0), -1);
    EXPECT_STREQ(FieldCodeName(kCodeNoPairOdd), "--");
}

TEST(PulldownReport, AFailedReadEndsTheReportAndIsReturned) {
    auto item = OneClipItem(3);
    FakePdnFile file = ReportFile();
    // Field 4 is the first field of the item's second frame; fields 2 and 3 are read before it, so
    // their lines must stay in the text, followed by the message.
    file.fail_at = 4;
    const std::vector<I32State> rows = {Entry(PackTimeCode(1, 0, 0, 0), 0, 5)};
    PulldownReport report = BuildPulldownReport(file, rows, *item, 80, 6);
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.failure, E_UNEXPECTED);
    EXPECT_EQ(report.failed_field, 4);
    EXPECT_NE(report.text.find("\r\n   01:00:00:00.1 |"), std::string::npos);
    EXPECT_EQ(report.text.find("01:00:00:01.0"), std::string::npos);
    EXPECT_NE(report.text.find("Field 4 of the information file could not be read (0x8000FFFF)"),
              std::string::npos);

    file.count_result = E_UNEXPECTED;
    report = BuildPulldownReport(file, rows, *item, 80, 6);
    // No single field is to blame when the count fails, hence -1 in place of an index.
    EXPECT_EQ(report.failed_field, -1);
    EXPECT_EQ(report.failure, E_UNEXPECTED);
    // The same file object is used again, so 4 is what the first report left here; a read after
    // the failed count could have raised it.
    EXPECT_EQ(file.highest_read, 4);  // nothing read after the count failed
}

TEST(PulldownReport, SavedAsItStandsReplacingAnEarlierFile) {
    ScratchDir dir;
    const std::string text = Header() + "   01:00:00:00.0 |\r\n";
    FileProblem problem;
    PutFile(dir.Path("r.txt"), "older and longer text that must go");
    ASSERT_TRUE(SavePulldownReport(dir.Path("r.txt"), text, problem)) << problem.text;
    // The report is stored exactly as given, without the byte order mark that the list files begin
    // with.
    EXPECT_EQ(FileBytes(dir.Path("r.txt")), text);
    struct stat st {};
    ASSERT_EQ(stat(dir.Path("r.txt").c_str(), &st), 0);
    // The permissions are checked because a file put in place through a temporary one keeps the
    // temporary's mode, which is often readable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The missing folder is not created on the way; the save fails and gives a reason.
    EXPECT_FALSE(SavePulldownReport(dir.Path("missing/r.txt"), text, problem));
    EXPECT_FALSE(problem.text.empty());
    // A folder in the way is reported and left alone.
    std::filesystem::create_directory(dir.Path("d"));
    EXPECT_FALSE(SavePulldownReport(dir.Path("d"), text, problem));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("d")));
    // A default-constructed directory_iterator is the end, so the distance is the number of
    // entries left in the folder after one good save and two failed ones.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("")),
                            std::filesystem::directory_iterator()),
              2);  // r.txt and d: no temporary file left behind
}

}  // namespace
