// The window models: the trackbar and spin edit pair, the chapter list over a two-clip item and
// the picture setting list with its ranges, deletions, file merges and the item's table.
#include <gtest/gtest.h>

#include <cstring>

#include "ChapterList.h"
#include "PictureSettingList.h"
#include "PictureValues.h"
#include "SliderSpinEdit.h"
#include "analysis_test_util.h"
#include "platform/text.h"

namespace {

// ---- SliderSpinEdit ----

class PairDialog : public nolui::DialogModel {
  public:
    PairDialog() {
        // The edit box takes two characters, enough for the largest value, 47.
        Add(1212, nolui::ControlKind::kEditText).limit = 2;
        Add(1211, nolui::ControlKind::kSlider);
    }
};

// The low-pass cut-off pair: values 4 .. 47 on a trackbar of 0 .. 48, page step 4.
const SliderSpinEdit::Limits kCutoff{4, 47, 0, 48, 1, 4};

TEST(SliderSpinEdit, ScrollingRoundsToItsStepAndKeepsToTheLimits) {
    struct Case {
        int thumb;
        SliderSpinEdit::ScrollCode code;
        int value;
    };
    using enum SliderSpinEdit::ScrollCode;
    // A page scroll goes to the nearest multiple of 4 and is then clamped: 10 lies halfway and
    // goes up to 12, 9 goes down to 8, 0 is raised to 4 and 48 is lowered to 47. Thumb and line
    // positions are not rounded, so 30 and 21 stay.
    const Case cases[] = {{2, Thumb, 4}, {48, Thumb, 47}, {30, Thumb, 30}, {10, Page, 12},
                          {9, Page, 8},  {0, Page, 4},    {48, Page, 47},  {21, Line, 21}};
    for (const Case& c : cases) {
        PairDialog d;
        SliderSpinEdit pair;
        ASSERT_TRUE(pair.Init(d, 1212, 1211, kCutoff, 32));
        // Choose moves the thumb first, because OnScroll takes the position from the control. It
        // then writes the resulting value back to both the trackbar and the edit box.
        d.Choose(1211, c.thumb);
        EXPECT_EQ(pair.OnScroll(c.code), c.value) << c.thumb;
        EXPECT_EQ(d.Pos(1211), c.value) << c.thumb;
        EXPECT_EQ(d.Text(1212), std::u16string(Utf8ToUtf16(std::to_string(c.value))));
    }
}

TEST(SliderSpinEdit, StepsStayInsideAndCommitClamps) {
    PairDialog d;
    SliderSpinEdit pair;
    ASSERT_TRUE(pair.Init(d, 1212, 1211, kCutoff, 46));
    EXPECT_EQ(pair.Step(1), 47);
    EXPECT_EQ(pair.Step(1), 47);  // would leave the range: unchanged
    EXPECT_EQ(d.Text(1212), u"47");
    // 47 - 43 lands exactly on the lower limit, which is allowed; one more step down leaves the
    // value at 4.
    EXPECT_EQ(pair.Step(-43), 4);
    EXPECT_EQ(pair.Step(-1), 4);
    struct Case {
        const char16_t* typed;
        int value;
        const char16_t* shown;
    };
    // 2 and 60 are clamped, so their text is rewritten. The minus sign does not count: -9 is read
    // as 9, which is in range, and the text therefore stays as typed.
    for (const Case& c : {Case{u"2", 4, u"4"}, Case{u"60", 47, u"47"}, Case{u"12", 12, u"12"},
                          Case{u"-9", 9, u"-9"}, Case{u"", 4, u"4"}}) {
        d.Type(1212, c.typed);
        EXPECT_EQ(pair.Commit(), c.value) << Utf16ToUtf8(c.typed);
        EXPECT_EQ(d.Text(1212), c.shown);  // rewritten only when clamped
        EXPECT_EQ(d.Pos(1211), c.value);
    }
    // Ticks start at the lower limit and advance by the page step. The last is 44, since 48 would
    // pass the limit of 47.
    EXPECT_EQ(pair.Ticks(), (std::vector<int>{4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44}));
    SliderSpinEdit missing;
    EXPECT_FALSE(missing.Init(d, 1212, 9999, kCutoff, 8));
}

// ---- A two-clip item ----

constexpr uint64_t kFrame = 4004;  // 29.97 frames a second

// Clip 1: source frames 100 .. 300; clip 2: source frames 50 .. 150.
std::unique_ptr<JobItem> TwoClipItem(bool drop = false) {
    // An in point belongs to its clip and an out point does not, so the clips hold 200 and 100
    // frames and the item 300. List times start at the first clip's in point, frame 100, and run
    // on to frame 400.
    auto item = MakeItem(4, drop, TimeCode{0, 0, 0, 1});
    FakeClipList* list = FakeClipList::Make();
    SourceClip& a = list->Add();
    a.vid.in_p = 100 * kFrame;
    a.vid.out_p = 300 * kFrame;
    SourceClip& b = list->Add();
    b.vid.in_p = 50 * kFrame;
    b.vid.out_p = 150 * kFrame;
    item->SetSourceList(list);
    return item;
}

// The time is on the clip's own source line, not the item's list time; the list does the
// conversion.
void AddChapter(SourceClip& c, uint64_t time, const char16_t* name) {
    ClipChapter& ch = c.vid.chap[c.vid.chap_cnt++];
    ch.time = time;
    u16copy(ch.name, kClipChapterNameChars, name);
}

TEST(ChapterList, ChaptersOfTheSecondClipAreShownOnTheItemsLineAndStoredBackUnchanged) {
    auto item = TwoClipItem();
    std::vector<SourceClip>& clips = *item->Clips();
    AddChapter(clips[0], 150 * kFrame, u"First");
    AddChapter(clips[0], 20 * kFrame, u"Before the in point");
    AddChapter(clips[1], 70 * kFrame, u"Second");
    AddChapter(clips[1], 150 * kFrame, u"At the out point");
    ChapterList list(*item);
    // Chapters outside their clip are not loaded: frame 20 lies before the first in point, and
    // frame 150 is the second clip's out point.
    list.LoadFromClips();
    ASSERT_EQ(list.rows().size(), 2u);
    EXPECT_EQ(list.rows()[0].list_time, 150 * kFrame);
    // s - in2 + offset2 + in1
    EXPECT_EQ(list.rows()[1].list_time, (70 - 50 + 200 + 100) * kFrame);
    EXPECT_EQ(list.rows()[1].tc, list.LabelOf(320 * kFrame - 100 * kFrame + 100 * kFrame));
    EXPECT_EQ(list.rows()[1].description, u"Second");
    // Apply maps list time back to the clip: 320 - 100 - 200 + 50 = 70. It rebuilds the clips'
    // chapters from the rows, so the two that were not loaded are gone afterwards and each count
    // drops to 1.
    const ChapterList::Stored stored = list.Apply();
    EXPECT_EQ(stored.stored, 2);
    ASSERT_EQ(clips[0].vid.chap_cnt, 1);
    ASSERT_EQ(clips[1].vid.chap_cnt, 1);
    EXPECT_EQ(clips[0].vid.chap[0].time, 150 * kFrame);
    EXPECT_EQ(clips[1].vid.chap[0].time, 70 * kFrame);
    EXPECT_EQ(std::u16string(clips[1].vid.chap[0].name), u"Second");
}

TEST(ChapterList, RegisteringKeepsTimeOrderAndReplacesOnlyTheDescription) {
    auto item = TwoClipItem();
    ChapterList list(*item);
    const uint32_t base = list.LabelOf(list.first_in());  // the item's first frame
    const TimeConverter& conv = *item->cur_conv;
    // Offsets are added to a frame count and then converted, because the fields of a packed
    // timecode do not carry when a number is added.
    auto at = [&](int frames) {
        return conv.FramesToTimeCode(uint32_t(conv.TimeCodeToFrames(base) + frames));
    };
    EXPECT_EQ(list.Register(at(30), u"b"), 0);
    EXPECT_EQ(list.Register(at(10), u"a"), 0);
    // Register returns the row's index after sorting, or -1 when it refuses the timecode. With 10
    // and 30 already there, 50 becomes row 2; the next call meets an existing timecode and changes
    // only its text.
    EXPECT_EQ(list.Register(at(50), u"c"), 2);
    EXPECT_EQ(list.Register(at(30), u"B"), 1);
    ASSERT_EQ(list.rows().size(), 3u);
    EXPECT_EQ(list.rows()[1].description, u"B");
    EXPECT_EQ(list.Register(at(-1), u"before"), -1);
    EXPECT_EQ(list.rows().size(), 3u);
    EXPECT_TRUE(list.Accepts(at(0)));
    EXPECT_TRUE(list.Accepts(at(299)));
    EXPECT_FALSE(list.Accepts(at(300)));
    EXPECT_FALSE(list.Accepts(at(-1)));
    // Deleting moves the selection to the same index, or back from the end.
    EXPECT_EQ(list.Delete(2), 1);
    EXPECT_EQ(list.Delete(0), 0);
    EXPECT_EQ(list.Delete(0), -1);
    EXPECT_EQ(list.Delete(0), -1);
}

TEST(ChapterList, ApplySkipsTheFirstFrameAndRowsOutsideAndCountsRowsPast1024) {
    auto item = TwoClipItem();
    ChapterList list(*item);
    std::vector<ChapterRow> rows;
    // This row is stored even though it is the item's first frame, because its time within the
    // clip is 100 frames, not 0.
    rows.push_back({list.first_in(), 0, u"first frame, at clip time 100 frames"});
    rows.push_back({list.first_in() + 299 * kFrame, 0, u"last frame"});
    rows.push_back({list.first_in() + 400 * kFrame, 0, u"past the end"});
    rows.push_back({5 * kFrame, 0, u"before the first clip"});
    // These rows share one time on purpose: Apply does not merge duplicates, so each one uses up a
    // place.
    for (int i = 0; i < 1100; ++i) rows.push_back({list.first_in() + kFrame, 0, u"x"});
    list.ReplaceRows(rows);
    const ChapterList::Stored s = list.Apply();
    EXPECT_EQ(s.skipped, 2);
    // Apply looks at the first 1024 of the 1104 rows. Two of them lie outside the clips, two are
    // the valid rows above, and the other 1020 are copies; the remaining 80 are left out.
    EXPECT_EQ(s.stored, 2 + 1020);
    EXPECT_EQ(s.left_out, 1104 - 1024);
    std::vector<SourceClip>& clips = *item->Clips();
    EXPECT_EQ(clips[0].vid.chap[0].time, 100 * kFrame);
    // Frame 299 of the item is 99 frames into the second clip: 50 + 299 - 200 = 149.
    EXPECT_EQ(clips[1].vid.chap[0].time, 149 * kFrame);
    // A first clip from source time 0: its first frame is the start of the item, not a chapter.
    clips[0].vid.in_p = 0;
    ChapterList from_zero(*item);
    from_zero.ReplaceRows({{0, 0, u"start"}, {kFrame, 0, u"next"}});
    EXPECT_EQ(from_zero.Apply().skipped, 1);
    EXPECT_EQ(clips[0].vid.chap_cnt, 1);
    EXPECT_EQ(clips[0].vid.chap[0].time, kFrame);
}

// ---- Picture setting list ----

Pict Setting(int q) {
    // The quality value serves as a label, so a test can tell which setting ended up in which row.
    Pict p = PictureLineDefaults();
    p.q_char_f = static_cast<unsigned char>(q);
    return p;
}

// The item's base setting, pic0, becomes row 0 of the list at 01:00:00:00 with quality 16.
std::unique_ptr<JobItem> PictureItem() {
    auto item = TwoClipItem();
    item->xe_TCi = TimeCode{0, 0, 0, 1};  // 01:00:00:00
    item->pic0 = Setting(16);
    u16copy(item->pic0_name, kPictNameChars, u"Base");
    return item;
}

uint32_t Tc(int h, int m, int s, int f) { return PackTimeCode(h, m, s, f); }

std::vector<int> Qualities(const PictureSettingList& list) {
    std::vector<int> q;
    for (const auto& r : list.rows()) q.push_back(r.pict.q_char_f);
    return q;
}
std::vector<uint32_t> Times(const PictureSettingList& list) {
    std::vector<uint32_t> t;
    for (const auto& r : list.rows()) t.push_back(r.tc());
    return t;
}

TEST(PictureSettingList, ARangeOverTheBaseGivesThreeRows) {
    auto item = PictureItem();
    PictureSettingList list(*item);
    // Set takes the start, a flag for a range and the range's end, and returns the index of the
    // new row. The extra row at the end brings back the setting that the range interrupted,
    // caption included.
    EXPECT_EQ(list.Set(Setting(40), u"New", Tc(1, 0, 10, 0), true, Tc(1, 0, 20, 0)), 1);
    EXPECT_EQ(Times(list),
              (std::vector<uint32_t>{Tc(1, 0, 0, 0), Tc(1, 0, 10, 0), Tc(1, 0, 20, 0)}));
    EXPECT_EQ(Qualities(list), (std::vector<int>{16, 40, 16}));
    EXPECT_EQ(list.rows()[2].caption, u"Base");
    // Each row keeps its list time in its reserved bytes.
    EXPECT_EQ(PictRelativeTime(list.rows()[1].pict), list.ListTimeOf(Tc(1, 0, 10, 0)));
    EXPECT_EQ(PictRelativeTime(list.rows()[2].pict), list.ListTimeOf(Tc(1, 0, 20, 0)));
}

TEST(PictureSettingList, ARangeOverFourRowsLeavesTwo) {
    auto item = PictureItem();
    PictureSettingList list(*item);
    list.Set(Setting(20), u"a", Tc(1, 0, 5, 0), false, 0);
    for (int s : {11, 12, 13, 14}) list.Set(Setting(s), u"in", Tc(1, 0, s, 0), false, 0);
    list.Set(Setting(30), u"after", Tc(1, 0, 30, 0), false, 0);
    // The four rows from 11 to 14 seconds fall inside the range and are dropped; the row at 30
    // seconds is beyond it and stays.
    EXPECT_EQ(list.Set(Setting(50), u"new", Tc(1, 0, 10, 0), true, Tc(1, 0, 20, 0)), 2);
    EXPECT_EQ(Times(list), (std::vector<uint32_t>{Tc(1, 0, 0, 0), Tc(1, 0, 5, 0), Tc(1, 0, 10, 0),
                                                  Tc(1, 0, 20, 0), Tc(1, 0, 30, 0)}));
    // The setting in force before the range (at 01:00:05:00) resumes at its end.
    EXPECT_EQ(Qualities(list), (std::vector<int>{16, 20, 50, 20, 30}));
    // Ranges whose ends fall on rows reuse them.
    EXPECT_EQ(list.Set(Setting(60), u"x", Tc(1, 0, 10, 0), true, Tc(1, 0, 30, 0)), 2);
    EXPECT_EQ(Times(list), (std::vector<uint32_t>{Tc(1, 0, 0, 0), Tc(1, 0, 5, 0), Tc(1, 0, 10, 0),
                                                  Tc(1, 0, 30, 0)}));
    // The row at 20 seconds was inside the new range and is gone. The row at 30 seconds keeps its
    // place, but its quality changes from 30 to 20.
    EXPECT_EQ(Qualities(list), (std::vector<int>{16, 20, 60, 20}));
}

TEST(PictureSettingList, SinglePointsReplaceOrInsertAndEarlyTimecodesAreRefused) {
    auto item = PictureItem();
    PictureSettingList list(*item);
    list.Set(Setting(20), u"a", Tc(1, 0, 5, 0), false, 0);
    // With its end equal to its start, the range acts as a single point: one row is added and no
    // row to resume the old setting.
    list.Set(Setting(21), u"b", Tc(1, 0, 9, 0), true, Tc(1, 0, 9, 0));  // an empty range
    EXPECT_EQ(list.Set(Setting(22), u"c", Tc(1, 0, 5, 0), false, 0), 1);
    EXPECT_EQ(Qualities(list), (std::vector<int>{16, 22, 21}));
    // The base row can be replaced at its own timecode, but nothing may come before it, so the
    // next call returns -1 and changes nothing.
    EXPECT_EQ(list.Set(Setting(23), u"base", Tc(1, 0, 0, 0), false, 0), 0);
    EXPECT_EQ(list.Set(Setting(24), u"early", Tc(0, 59, 59, 29), false, 0), -1);
    EXPECT_EQ(Qualities(list), (std::vector<int>{23, 22, 21}));
    EXPECT_EQ(list.RowInForce(Tc(0, 59, 0, 0)), -1);
    // A row holds from its own timecode until the next row starts: one frame before 01:00:05:00
    // the base still applies. Before the base there is no row, hence -1.
    EXPECT_EQ(list.RowInForce(Tc(1, 0, 4, 29)), 0);
    EXPECT_EQ(list.RowInForce(Tc(1, 0, 5, 0)), 1);
    EXPECT_EQ(list.RowInForce(Tc(2, 0, 0, 0)), 2);
}

TEST(PictureSettingList, DeletingNeverTakesTheBaseRow) {
    auto item = PictureItem();
    PictureSettingList list(*item);
    EXPECT_EQ(list.Delete(0), -1);
    for (int s : {1, 2, 3}) list.Set(Setting(s), u"", Tc(1, 0, s, 0), false, 0);
    // Delete returns the row to select next. Removing the last of four gives 2; removing row 1
    // gives 1, as the following row moves up.
    EXPECT_EQ(list.Delete(3), 2);
    EXPECT_EQ(list.Delete(1), 1);
    EXPECT_EQ(list.Delete(7), -1);
    list.DeleteAll();
    EXPECT_EQ(Qualities(list), (std::vector<int>{16}));
}

TEST(PictureSettingList, TheItemsTableIsReadAndWrittenWithListTimesAtOffset29) {
    auto item = PictureItem();
    // The table stores list times. Adding this offset gives the time that the converter turns into
    // a timecode, and subtracting it leads back.
    const int64_t ref = RefTimeOffset(*item);
    // Three entries, then the end mark; the third list time needs more than 32 bits.
    const uint64_t times[] = {100 * kFrame + 300 * kFrame, 200 * kFrame, (uint64_t(1) << 40) + 17};
    for (int i = 0; i < 3; ++i) {
        item->pic[i] = Setting(30 + i);
        SetPictRelativeTime(item->pic[i], times[i]);
        u16copy(item->pic_name[i], kPictNameChars, u"entry");
    }
    item->pic[3] = Setting(99);
    // A list time of 0 ends the table, whatever else the entry holds, so neither the quality of 99
    // nor the entry after it becomes a row.
    SetPictRelativeTime(item->pic[3], 0);
    SetPictRelativeTime(item->pic[4], 5 * kFrame);  // past the end mark: not a row
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&item->pic[2]);
    // The list time starts at byte 29 with its lowest byte first: 17 stands there, and bit 40 is
    // the lowest bit of the sixth byte, 34.
    EXPECT_EQ(raw[29], 17);
    EXPECT_EQ(raw[34], 1);  // bit 40
    PictureSettingList list(*item);
    ASSERT_EQ(list.rows().size(), 4u);
    EXPECT_EQ(list.rows()[1].tc(), item->cur_conv->TimeToTimeCode(times[0] + uint64_t(ref)));
    EXPECT_EQ(TimeCodeToWord(item->pic[0].tc), list.rows()[1].tc());  // written back as well
    EXPECT_EQ(PictRelativeTime(list.rows()[3].pict), times[2]);
    list.Delete(3);
    const auto stored = list.Apply();
    // The count includes the base row, which goes to pic0: one base and two table entries. Apply
    // then zeroes the list time of the next entry to mark the end.
    EXPECT_EQ(stored.stored, 3);
    EXPECT_EQ(stored.left_out, 0);
    EXPECT_EQ(PictRelativeTime(item->pic[2]), 0u);
    EXPECT_EQ(TimeCodeToWord(item->pic[0].tc), 0u);
    EXPECT_EQ(item->pic[0].q_char_f, 30);
    EXPECT_EQ(PictRelativeTime(item->pic[0]),
              item->cur_conv->TimeCodeToTime(list.rows()[1].tc()) - uint64_t(ref));
    EXPECT_EQ(std::u16string(item->pic0_name), u"Base");
}

TEST(PictureSettingList, ApplyStoresRowZeroAndTheNext1024AndSaysHowManyAreLeft) {
    auto item = PictureItem();
    PictureSettingList list(*item);
    const TimeConverter& conv = *item->cur_conv;
    const int32_t base = conv.TimeCodeToFrames(Tc(1, 0, 0, 0));
    // 1029 rows, one frame apart, join the base row to make 1030.
    for (int i = 1; i < 1030; ++i) {
        list.Set(Setting(i % 100), u"r", conv.FramesToTimeCode(uint32_t(base + i)), false, 0);
    }
    ASSERT_EQ(list.rows().size(), 1030u);
    const auto stored = list.Apply();
    // The base has its own place beside the 1024 table entries, so 1025 rows fit and 5 are left.
    EXPECT_EQ(stored.stored, 1025);
    EXPECT_EQ(stored.left_out, 5);
    // Table entry i holds row i + 1, so the last entry holds row 1024, whose quality is 24.
    EXPECT_EQ(item->pic[1023].q_char_f, 1024 % 100);
    EXPECT_NE(PictRelativeTime(item->pic[1023]), 0u);
}

TEST(PictureSettingList, FileRowsMergeByTimecodeFromTheItemsStart) {
    auto item = PictureItem();
    PictureSettingList list(*item);
    list.Set(Setting(20), u"a", Tc(1, 0, 5, 0), false, 0);
    std::vector<PictureRow> file(3);
    file[0].tc = Tc(0, 59, 59, 0);  // raised to the item's first timecode: replaces row 0
    file[0].pict = Setting(70);
    file[1].tc = Tc(1, 0, 5, 0);
    file[1].pict = Setting(71);
    file[1].caption = u"replaced";
    // The file's rows are out of order, 5 seconds before 2, and Merge has to put them in timecode
    // order.
    file[2].tc = Tc(1, 0, 2, 0);
    file[2].pict = Setting(72);
    list.Merge(file);
    EXPECT_EQ(Times(list), (std::vector<uint32_t>{Tc(1, 0, 0, 0), Tc(1, 0, 2, 0), Tc(1, 0, 5, 0)}));
    EXPECT_EQ(Qualities(list), (std::vector<int>{70, 72, 71}));
    EXPECT_EQ(list.rows()[2].caption, u"replaced");
    // Merged rows must carry their list time in the setting as well, just as rows added with Set
    // do.
    EXPECT_EQ(PictRelativeTime(list.rows()[1].pict), list.ListTimeOf(Tc(1, 0, 2, 0)));
}

}  // namespace
