// Preparation of a job item for a run: in and out points, the 60i cadence of 24p sources with
// chapters, MPEG-1 aspect codes, audio rates, the display extension and picture-setting times.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EncodePrep.h"
#include "JobItem.h"
#include "model_test_util.h"

using lumo::Map24pTo60i;
using lumo::PrepareEncodeParams;

namespace {

// Clip times count 120,000 ticks a second: 120000 x 1001 / 24000 = 5005 for a film frame, and
// 120000 / 25 = 4800 for a frame at 25 fps.
constexpr uint32_t kFilmTicks = 5005;   // one frame of 24000/1001
constexpr uint32_t kHourAt30 = 108000;  // frames of 01:00:00:00 at 30 labels a second

// An item over one clip of `frames` frames at 24000/1001 (or 25 fps), chapters at film frames.
std::unique_ptr<JobItem> FilmItem(uint32_t frames, const std::vector<uint32_t>& chapters = {},
                                  bool pal = false) {
    auto item = std::make_unique<JobItem>();
    FakeClipList* list = FakeClipList::Make();
    SourceClip& clip = list->Add();
    const uint32_t tick = pal ? 4800 : kFilmTicks;
    clip.vid.frate = pal ? Frac32u{25, 1} : Frac32u{24000, 1001};
    clip.vid.in_p = 0;
    // The out point is exclusive, one tick past the last frame's span. The cast makes the product
    // 64-bit before it is stored as a clip time.
    clip.vid.out_p = uint64_t(frames) * tick;
    for (uint32_t v : chapters) clip.vid.chap[clip.vid.chap_cnt++].time = uint64_t(v) * tick;
    item->SetSourceList(list);
    SetItemSourceRate(*item, clip);
    // The rate index is set before the time converter is selected, as the converter is chosen for
    // the item as it then stands. Index 1 goes with 24000/1001 and index 3 with 25 fps.
    item->ve_frate_idx = pal ? 3 : 1;
    SelectTimeConverter(*item);
    // The 60i switch is turned on for 25 fps items too, so a test can see preparation clear it;
    // tests of other settings turn it off themselves.
    item->ve_24p_to_60i = 1;
    item->ve_is_32 = 0;
    return item;
}

// `frame` counts 60i frames from the in point, which lies at one hour: 125 becomes label 108125,
// or 01:00:04:05.
TimeCode At30(int64_t frame) {
    return TimeCodeFromWord(TimecodeFromFrames30(uint32_t(frame + kHourAt30)));
}

// One expected row of the item's cadence table: from film frame f0, shown at 60i frame frame60,
// the cadence goes on in the given state. In the tables below state 1 goes with field 0 and phase
// 5, state 2 with field 0 and phase 3, and state 4 with field 1 and phase 3.
struct Entry {
    int f0, state, frame60, field_idx, phase;  // frame60 < 0: the item's in point
};

void ExpectTable(const JobItem& item, const std::vector<Entry>& want, const std::string& what) {
    SCOPED_TRACE(what);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const I32State& e = item.ve_i32[i];
        EXPECT_EQ(e.f0, want[i].f0);
        EXPECT_EQ(e.state, want[i].state);
        EXPECT_EQ(e.field_idx, want[i].field_idx);
        EXPECT_EQ(e.phase, want[i].phase);
        // A negative frame60 compares with the in point the item itself holds, so this check does
        // not prove that the in point is right.
        EXPECT_EQ(TimeCodeToWord(e.tc),
                  TimeCodeToWord(want[i].frame60 < 0 ? item.xe_TCi : At30(want[i].frame60)));
    }
    // The row after the expected ones must be zero, so a table with too many rows fails as well as
    // one with wrong rows.
    const I32State& end = item.ve_i32[want.size()];
    EXPECT_TRUE(TimeCodeIsZero(end.tc) && end.f0 == 0 && end.state == 0) << "no terminator";
}

TEST(EncodePrep, FilmCodedAs60iLengthAndEnds) {
    struct Case {
        uint32_t frames;
        int is_32;
        uint32_t len60;
        std::vector<Entry> table;
    };
    // Film frames last two and three fields in turn, so four of them fill five 60i frames and 100
    // need no end row. The lengths fit (5n + 1) >> 2 with is_32 0 and (5n + 2) >> 2 with is_32 1:
    // 102 frames give 511 >> 2 = 127 and 512 >> 2 = 128. The other lengths add a row at the last
    // film frame.
    const Case cases[] = {
        {100, 0, 125, {{0, 1, -1, 0, 5}}},
        {102, 0, 127, {{0, 1, -1, 0, 5}, {101, 1, 126, 0, 5}}},
        {103, 0, 129, {{0, 1, -1, 0, 5}, {102, 4, 127, 1, 3}}},
        {101, 1, 126, {{0, 2, -1, 0, 3}, {100, 1, 125, 0, 5}}},
        {102, 1, 128, {{0, 2, -1, 0, 3}, {101, 4, 126, 1, 3}}},
        {100, 1, 125, {{0, 2, -1, 0, 3}}},
    };
    for (const Case& c : cases) {
        auto item = FilmItem(c.frames);
        item->ve_is_32 = c.is_32;
        PrepareEncodeParams(*item);
        const std::string what =
            std::to_string(c.frames) + " frames, is_32 " + std::to_string(c.is_32);
        // Preparation codes the item at index 4 but leaves the 60i switch on; the index is put
        // back only by RestoreFrameRate, checked at the end of the loop.
        EXPECT_EQ(item->ve_frate_idx, 4) << what;
        EXPECT_EQ(item->ve_24p_to_60i, 1) << what;
        EXPECT_EQ(item->ve_i32_pulldown, 1) << what;
        EXPECT_EQ(TimeCodeToWord(item->xe_TCi), TimeCodeToWord(At30(0))) << what;
        EXPECT_EQ(TimeCodeToWord(item->xe_TCo), TimeCodeToWord(At30(c.len60))) << what;
        EXPECT_EQ(TimeCodeToWord(item->pic0.tc), TimeCodeToWord(item->xe_TCi)) << what;
        ExpectTable(*item, c.table, what);
        EXPECT_TRUE(TimeCodeIsZero(item->chap[0])) << what;
        lumo::RestoreFrameRate(*item);
        EXPECT_EQ(item->ve_frate_idx, 1) << what;
    }
}

// One chapter at each film frame 1..12 of a 100-frame clip, with either cadence offset.
TEST(EncodePrep, ChapterAtEachEarlyFilmFrame) {
    struct Case {
        uint32_t v;
        int is_32;
        std::vector<Entry> table;  // before the end entries (100 frames add none)
        int chapter60;             // -1: dropped
    };
    // With is_32 0, film frame 6 starts at field 15, halfway through 60i frame 7, so its chapter
    // moves to frame 8. The rows from film frame 2 shift the cadence ahead of it, and the last row
    // puts film frame 8 back at 60i frame 10, where it would be without a chapter. Such a shift
    // starts three or four film frames early, which is why chapters at 1 or 2 can be dropped. A
    // chapter already on a whole frame, such as 4 at 60i frame 5, needs one row.
    const Case cases[] = {
        {1, 0, {{0, 1, -1, 0, 5}, {1, 2, 1, 0, 3}}, 1},
        {2, 0, {{0, 1, -1, 0, 5}}, -1},
        {3, 0, {{0, 2, 0, 0, 3}, {4, 1, 5, 0, 5}}, 4},
        {4, 0, {{0, 1, -1, 0, 5}, {4, 1, 5, 0, 5}}, 5},
        {5, 0, {{0, 1, -1, 0, 5}, {5, 2, 6, 0, 3}}, 6},
        {6,
         0,
         {{0, 1, -1, 0, 5}, {2, 4, 2, 1, 3}, {3, 2, 4, 0, 3}, {7, 1, 9, 0, 5}, {8, 1, 10, 0, 5}},
         8},
        {7, 0, {{0, 1, -1, 0, 5}, {4, 2, 5, 0, 3}, {8, 1, 10, 0, 5}}, 9},
        {8, 0, {{0, 1, -1, 0, 5}, {8, 1, 10, 0, 5}}, 10},
        {9, 0, {{0, 1, -1, 0, 5}, {9, 2, 11, 0, 3}}, 11},
        {10,
         0,
         {{0, 1, -1, 0, 5}, {6, 4, 7, 1, 3}, {7, 2, 9, 0, 3}, {11, 1, 14, 0, 5}, {12, 1, 15, 0, 5}},
         13},
        {11, 0, {{0, 1, -1, 0, 5}, {8, 2, 10, 0, 3}, {12, 1, 15, 0, 5}}, 14},
        {12, 0, {{0, 1, -1, 0, 5}, {12, 1, 15, 0, 5}}, 15},
        {1, 1, {{0, 2, -1, 0, 3}}, -1},
        // The first entry would be film frame -1: dropped.
        {2, 1, {{0, 2, -1, 0, 3}}, -1},
        {3, 1, {{0, 2, -1, 0, 3}, {3, 1, 4, 0, 5}}, 4},
        {4, 1, {{0, 2, -1, 0, 3}, {4, 2, 5, 0, 3}}, 5},
        // The cadence reaches back before frame 0 (60i frame -1 + 2): still in range.
        {5,
         1,
         {{0, 2, -1, 0, 3}, {1, 4, 1, 1, 3}, {2, 2, 3, 0, 3}, {6, 1, 8, 0, 5}, {7, 1, 9, 0, 5}},
         7},
        {6, 1, {{0, 2, -1, 0, 3}, {3, 2, 4, 0, 3}, {7, 1, 9, 0, 5}}, 8},
        {7, 1, {{0, 2, -1, 0, 3}, {7, 1, 9, 0, 5}}, 9},
        {8, 1, {{0, 2, -1, 0, 3}, {8, 2, 10, 0, 3}}, 10},
        {9,
         1,
         {{0, 2, -1, 0, 3}, {5, 4, 6, 1, 3}, {6, 2, 8, 0, 3}, {10, 1, 13, 0, 5}, {11, 1, 14, 0, 5}},
         12},
        {10, 1, {{0, 2, -1, 0, 3}, {7, 2, 9, 0, 3}, {11, 1, 14, 0, 5}}, 13},
        {11, 1, {{0, 2, -1, 0, 3}, {11, 1, 14, 0, 5}}, 14},
        {12, 1, {{0, 2, -1, 0, 3}, {12, 2, 15, 0, 3}}, 15},
    };
    for (const Case& c : cases) {
        auto item = FilmItem(100, {c.v});
        item->ve_is_32 = c.is_32;
        // Only the preparation is captured, since the printed line is the one sign that tells a
        // dropped chapter from one that was never set.
        testing::internal::CaptureStdout();
        PrepareEncodeParams(*item);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string what =
            "chapter at " + std::to_string(c.v) + ", is_32 " + std::to_string(c.is_32);
        ExpectTable(*item, c.table, what);
        if (c.chapter60 < 0) {
            EXPECT_TRUE(TimeCodeIsZero(item->chap[0])) << what;
            EXPECT_EQ(out, "chapter at frame #" + std::to_string(c.v) + " ignored.\n") << what;
        } else {
            EXPECT_EQ(TimeCodeToWord(item->chap[0]), TimeCodeToWord(At30(c.chapter60))) << what;
            EXPECT_TRUE(TimeCodeIsZero(item->chap[1])) << what;
            EXPECT_EQ(out, "") << what;
            // The chapter lands where film frame v starts, or on the next 60i frame when v
            // starts on a second field.
            EXPECT_GE(c.chapter60, Map24pTo60i(c.v, c.is_32)) << what;
            // For film frame 6 with is_32 0 the mapped frame is 7 and the chapter is at 8, the
            // furthest this bound allows.
            EXPECT_LE(c.chapter60, Map24pTo60i(c.v, c.is_32) + 1) << what;
        }
    }
}

TEST(EncodePrep, ChapterPairsAndTheDroppedLine) {
    auto item = FilmItem(100, {10, 12});
    PrepareEncodeParams(*item);
    ExpectTable(*item,
                {{0, 1, -1, 0, 5},
                 {6, 4, 7, 1, 3},
                 {7, 2, 9, 0, 3},
                 {11, 1, 14, 0, 5},
                 {12, 1, 15, 0, 5},
                 {12, 1, 15, 0, 5}},
                "10 then 12: the plain entry at 12 repeats the last one the pair wrote");
    EXPECT_EQ(TimeCodeToWord(item->chap[0]), TimeCodeToWord(At30(13)));
    EXPECT_EQ(TimeCodeToWord(item->chap[1]), TimeCodeToWord(At30(15)));

    // Alone, a chapter at 11 would need rows from film frame 8, but the rows for the chapter at 10
    // already run to 12. The later chapter is the one dropped, and the earlier keeps its place.
    auto close = FilmItem(100, {10, 11});
    testing::internal::CaptureStdout();
    PrepareEncodeParams(*close);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "chapter at frame #11 ignored.\n");
    EXPECT_EQ(TimeCodeToWord(close->chap[0]), TimeCodeToWord(At30(13)));
    EXPECT_TRUE(TimeCodeIsZero(close->chap[1]));
}

TEST(EncodePrep, ChaptersPastTheEndAndTheLimit) {
    // A chapter past the last whole cadence of the item is not used.
    auto item = FilmItem(22, {5, 21});
    // The 22 frames hold five whole groups of four, ending at film frame 20, so the chapter at 21
    // is out while the one at 5 stays.
    PrepareEncodeParams(*item);
    EXPECT_FALSE(TimeCodeIsZero(item->chap[0]));
    EXPECT_TRUE(TimeCodeIsZero(item->chap[1]));

    // Chapters every 4 film frames: the cadence build stops at 1,022 of them.
    std::vector<uint32_t> many;
    // Multiples of four start on whole 60i frames, so none of these 1,100 chapters is dropped for
    // its position and only the limit can cut the list.
    for (uint32_t v = 4; v <= 4 * 1100; v += 4) many.push_back(v);
    auto full = FilmItem(4 * 1200, many);
    PrepareEncodeParams(*full);
    EXPECT_FALSE(TimeCodeIsZero(full->chap[1021]));
    EXPECT_TRUE(TimeCodeIsZero(full->chap[1022]));
}

TEST(EncodePrep, OtherRatesTakeTheNormalChapterPath) {
    auto item = FilmItem(250, {50}, /*pal=*/true);
    item->xe_drop_frame = 1;
    PrepareEncodeParams(*item);
    // A 25 fps item cannot take the film cadence: the switch and the drop-frame flag are cleared,
    // no pulldown is set, and the rate index stays as it was.
    EXPECT_EQ(item->ve_24p_to_60i, 0);
    EXPECT_EQ(item->ve_frate_idx, 3);
    EXPECT_EQ(item->xe_drop_frame, 0);
    EXPECT_EQ(item->ve_i32_pulldown, 0);
    // 01:00:00:00 + 50 frames at 25 a second; the out point 250 frames after the in point.
    EXPECT_EQ(TimeCodeToWord(item->chap[0]), PackTimeCode(1, 0, 2, 0));
    EXPECT_EQ(TimeCodeToWord(item->xe_TCi), PackTimeCode(1, 0, 0, 0));
    EXPECT_EQ(TimeCodeToWord(item->xe_TCo), PackTimeCode(1, 0, 10, 0));
}

TEST(EncodePrep, SecondPreparationOfTheSameItemLosesTheSwitchButACopyDoesNot) {
    auto item = FilmItem(100);
    // The copy takes all the changes, so the original keeps its film index and its switch and can
    // be prepared again later. Both point to the same source list.
    auto copy = lumo::PreparedCopy(*item);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->ve_frate_idx, 4);
    EXPECT_EQ(item->ve_frate_idx, 1);
    EXPECT_EQ(item->ve_24p_to_60i, 1);
    EXPECT_EQ(copy->src_list, item->src_list);
    PrepareEncodeParams(*item);
    EXPECT_EQ(TimeCodeToWord(item->xe_TCo), TimeCodeToWord(copy->xe_TCo));
    // In place a second time: the 60i index is seen and the switch is lost.
    PrepareEncodeParams(*item);
    EXPECT_EQ(item->ve_24p_to_60i, 0);
}

TEST(EncodePrep, Mpeg1AspectCodes) {
    struct Case {
        int frate_idx, asr_before, asr_after;
    };
    // With index 3, aspect 2 becomes 8 and both 3 and 4 become 3; with 4 or 5, aspect 2 becomes 12
    // and 3 or 4 becomes 6. Aspect 1 is kept, and so are the rows with index 1 or 2.
    const Case cases[] = {{3, 2, 8}, {4, 2, 12}, {5, 2, 12}, {2, 2, 2}, {3, 3, 3}, {3, 4, 3},
                          {4, 3, 6}, {5, 4, 6},  {1, 3, 3},  {3, 1, 1}, {4, 1, 1}};
    for (const Case& c : cases) {
        auto item = FilmItem(10);
        // With the switch left on, a film item would be moved to index 4 and the row's own rate
        // index would not be the one tested.
        item->ve_24p_to_60i = 0;
        item->ve_frate_idx = c.frate_idx;
        item->ve_mpeg1 = 1;
        item->ve_ASR = c.asr_before;
        item->ve_q_scale_type = 1;
        item->pic0.ALS = 1;
        PrepareEncodeParams(*item);
        EXPECT_EQ(item->ve_ASR, c.asr_after)
            << "rate " << c.frate_idx << " aspect " << c.asr_before;
        EXPECT_EQ(item->ve_q_scale_type, 0);
        EXPECT_EQ(item->pic0.ALS, 0);
        EXPECT_EQ(item->pic0.intra_dc_precision_10_max, 1);
        EXPECT_EQ(item->pic0.intra_dc_precision_9_max, 1);
    }
}

TEST(EncodePrep, AudioRatesAndVcd) {
    struct Case {
        const char* name;
        int xe_exec_mode, ae_exec_mode, ae_mpg_mode, idx;
        int brate, mode_after, mpeg1_after;
    };
    // The index gives a rate per channel: 6 is 112 for mono and 224 for stereo. A VCD gets 224 and
    // mode 1 whatever its index and mode, here 9 and 0.
    const Case cases[] = {
        {"mono multiplex", 1, 1, 0, 6, 112, 0, 0},
        {"stereo multiplex", 1, 1, 1, 6, 224, 1, 0},
        {"stereo elementary", 0, 0, 3, 9, 384, 3, 0},
        {"VCD", 4, 1, 0, 9, 224, 1, 1},
        {"audio file kept", 0, 2, 1, 9, 192, 1, 0},
        {"index out of range kept", 1, 1, 1, 12, 192, 1, 0},
    };
    for (const Case& c : cases) {
        auto item = FilmItem(10);
        item->ve_24p_to_60i = 0;
        item->xe_exec_mode = c.xe_exec_mode;
        item->ae_exec_mode = c.ae_exec_mode;
        item->ae_mpg_mode = c.ae_mpg_mode;
        item->ae_mpg_brate_idx = c.idx;
        // A starting rate that no conversion in the table yields, so a row expecting 192 shows
        // that the rate was left alone: the audio mode there is not Layer II, or index 12 is out
        // of range.
        item->ae_mpg_brate = 192;
        item->ae_mpg_crc = 1;
        item->ve_DVD = 1;
        PrepareEncodeParams(*item);
        EXPECT_EQ(item->ae_mpg_brate, c.brate) << c.name;
        EXPECT_EQ(item->ae_mpg_mode, c.mode_after) << c.name;
        EXPECT_EQ(item->ve_mpeg1, c.mpeg1_after) << c.name;
        if (c.xe_exec_mode == 4) {
            EXPECT_EQ(item->ve_DVD, 0);
            EXPECT_EQ(item->ae_mpg_crc, 0);
        }
    }
}

TEST(EncodePrep, DisplayExtensionByPictureSize) {
    struct Case {
        int w, h, custom;
        int format, colour, primaries, matrix, display_w;
    };
    // The display width is three quarters of the picture width: 720 gives 540 and 352 gives 264.
    // At 352x240 the colour description is turned off, so the primaries and matrix keep the 9 set
    // below; the custom row keeps every preset value.
    const Case cases[] = {
        {720, 480, 0, 2, 1, 6, 6, 540},
        {720, 576, 0, 1, 1, 5, 5, 540},
        {352, 240, 0, 5, 0, 9, 9, 264},
        {720, 480, 1, 7, 7, 9, 9, 11},
    };
    for (const Case& c : cases) {
        auto item = FilmItem(10);
        item->ve_24p_to_60i = 0;
        item->ve_w = c.w;
        item->ve_h = c.h;
        item->ve_seq_dpy_ext_enabled = 1;
        item->ve_seq_dpy_ext_custom_config = c.custom;
        item->ve_seq_dpy_ext_video_format = 7;
        item->ve_seq_dpy_ext_color_description = 7;
        item->ve_seq_dpy_ext_color_primaries = 9;
        item->ve_seq_dpy_ext_matrix_coefficients = 9;
        item->ve_seq_dpy_ext_display_w = 11;
        PrepareEncodeParams(*item);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(item->ve_seq_dpy_ext_video_format, c.format) << what;
        EXPECT_EQ(item->ve_seq_dpy_ext_color_description, c.colour) << what;
        EXPECT_EQ(item->ve_seq_dpy_ext_color_primaries, c.primaries) << what;
        EXPECT_EQ(item->ve_seq_dpy_ext_matrix_coefficients, c.matrix) << what;
        EXPECT_EQ(item->ve_seq_dpy_ext_display_w, c.display_w) << what;
    }
}

TEST(EncodePrep, PictureSettingTimesStopAtAZeroTime) {
    auto item = FilmItem(250, {}, /*pal=*/true);
    // One second in ticks, so the setting lands at 01:00:01:00, counted from the in point.
    SetPictRelativeTime(item->pic[0], 25 * 4800);
    SetPictRelativeTime(item->pic[1], 0);
    SetPictRelativeTime(item->pic[2], 50 * 4800);
    // A marker time: the zero in slot 1 ends the pass, so slot 2 must keep it although its own
    // relative time of two seconds is valid.
    item->pic[2].tc = TimeCodeFromWord(0x12345678);
    PrepareEncodeParams(*item);
    EXPECT_EQ(TimeCodeToWord(item->pic[0].tc), PackTimeCode(1, 0, 1, 0));
    EXPECT_EQ(TimeCodeToWord(item->pic[2].tc), 0x12345678u);
}

}  // namespace
