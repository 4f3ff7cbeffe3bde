// The time base: the six converters against libavutil's timecode functions and the listed
// edge cases, and the item time operations.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <memory>
#include <string>

#include "JobItem.h"
#include "TimeBase.h"
#include "model_test_util.h"

namespace {

// Packs the fields as given, with no range check, so tests can pass 0xFF or 0xFE as a frame field,
// which the converters read as the signed values -1 and -2.
constexpr uint32_t TC(int h, int m, int s, int f) { return PackTimeCode(h, m, s, f); }

std::string TcText(uint32_t tc) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", TcHours(tc), TcMinutes(tc), TcSeconds(tc),
                  TcFrames(tc));
    return buf;
}

// libavutil's label of a frame, in our "hh:mm:ss:ff" form (its drop-frame ';' made ':').
std::string AvLabel(AVRational rate, int fps_flags, uint32_t frame) {
    // The start frame is 0, so the label depends on the rate, the flags and `frame` alone.
    AVTimecode tc;
    EXPECT_EQ(av_timecode_init(&tc, rate, fps_flags, 0, nullptr), 0);
    char buf[AV_TIMECODE_STR_SIZE];
    std::string s = av_timecode_make_string(&tc, buf, int(frame));
    for (char& c : s)
        if (c == ';') c = ':';
    return s;
}

// Walks the 2,589,408 frames of a drop-frame day (24 * 107,892), checking the label against
// libavutil and then the way back from label to frame.
TEST(DropFrame, EveryFrameOfADayMatchesLibavutil) {
    const TCTdf<30, 4004> df;
    // Initialised once outside the loop, since the rate and flags stay the same for the whole day.
    AVTimecode tc;
    ASSERT_EQ(
        av_timecode_init(&tc, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);
    char buf[AV_TIMECODE_STR_SIZE];
    for (uint32_t n = 0; n < uint32_t(kDropFrameDayFrames); ++n) {
        const uint32_t ours = df.FramesToTimeCode(n);
        std::string theirs = av_timecode_make_string(&tc, buf, int(n));
        theirs[8] = ':';  // drop-frame labels are written with ';' before the frames
        if (TcText(ours) != theirs) {
            ADD_FAILURE() << "frame " << n << ": " << TcText(ours) << " vs " << theirs;
            // Stop at the first mismatch: one wrong label tends to shift those after it and could
            // report millions of failures.
            break;
        }
        if (df.TimeCodeToFrames(ours) != int32_t(n)) {
            ADD_FAILURE() << "frame " << n << " does not come back from " << TcText(ours);
            break;
        }
    }
}

// One row of the table below: `name` labels a failure, `conv` is borrowed from a static converter,
// and `rate` is the same frame rate as libavutil takes it.
struct NonDropCase {
    const char* name;
    const TimeConverter* conv;
    AVRational rate;
};

TEST(NonDrop, LabelsMatchLibavutil) {
    // The first argument is the number of frame labels in a second, the second the ticks a frame
    // lasts at 120,000 a second: 120,000 * 1001 / 24,000 = 5,005.
    static const TCT<24, 5005> c23976;
    static const TCT<24, 5000> c24;
    static const TCT<25, 4800> c25;
    static const TCT<30, 4004> c2997;
    static const TCT<30, 4000> c30;
    static const TCT<50, 2400> c50;
    static const TCT<60, 2002> c5994;
    static const TCT<60, 2000> c60;
    const NonDropCase cases[] = {
        {"23.976", &c23976, {24000, 1001}}, {"24", &c24, {24, 1}}, {"25", &c25, {25, 1}},
        {"29.97", &c2997, {30000, 1001}},   {"30", &c30, {30, 1}}, {"50", &c50, {50, 1}},
        {"59.94", &c5994, {60000, 1001}},   {"60", &c60, {60, 1}}};
    for (const NonDropCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames on both sides of label carries: 23/24 and 29/30 turn a second at 24 and 30,
        // 1799/1800 a minute at 30, and 107,999 ends the first hour at 30. The last value is the
        // final label of the day, 2,073,599 or 23:59:59:23 at 24.
        for (uint32_t n : {0u, 1u, 23u, 24u, 29u, 30u, 1799u, 1800u, 86399u, 107999u, 1234567u,
                           uint32_t(c.conv->GetFps()) * 86400 - 1}) {
            const uint32_t tc = c.conv->FramesToTimeCode(n);
            EXPECT_EQ(TcText(tc), AvLabel(c.rate, 0, n)) << n;
            EXPECT_EQ(c.conv->TimeCodeToFrames(tc), int32_t(n));
        }
    }
}

TEST(DropFrame, ListedLabels) {
    const TCTdf<30, 4004> df;
    EXPECT_EQ(df.FramesToTimeCode(1799), TC(0, 0, 59, 29));
    // Labels :00 and :01 are skipped at the start of a minute, except in minutes divisible by ten.
    // Ten minutes thus hold 18,000 - 9 * 2 = 17,982 frames and an hour 6 * 17,982 = 107,892.
    EXPECT_EQ(df.FramesToTimeCode(1800), TC(0, 1, 0, 2));
    EXPECT_EQ(df.FramesToTimeCode(17982), TC(0, 10, 0, 0));
    EXPECT_EQ(df.FramesToTimeCode(107892), TC(1, 0, 0, 0));
    EXPECT_EQ(df.TimeCodeToFrames(TC(0, 1, 0, 2)), 1800);
    // Ten minutes of ticks round to frame 17,982.
    EXPECT_EQ(df.TimeToFrames(600 * kTicksPerSecond), 17982u);
    EXPECT_EQ(df.TimeToTimeCode(600 * kTicksPerSecond), TC(0, 10, 0, 0));
    // Compared with the frame's own time, not with 600 s: 17,982 * 4,004 is 71,999,928 ticks, 72
    // short of ten minutes.
    EXPECT_EQ(df.TimeCodeToTime(TC(0, 10, 0, 0)), df.FramesToTime(17982));
    // Stepping across skipped labels.
    EXPECT_EQ(df.Add(TC(0, 1, 0, 2), TC(0, 0, 0, 0xFF)), TC(0, 0, 59, 29));
    EXPECT_EQ(df.Add(TC(0, 0, 59, 29), TC(0, 0, 0, 1)), TC(0, 1, 0, 2));
    // Before the first label: the previous day, as the non-drop converters wrap.
    EXPECT_EQ(df.Add(TC(0, 0, 0, 0), TC(0, 0, 0, 0xFF)), TC(23, 59, 59, 29));
    // A whole day of frames: hour 24, not wrapped.
    EXPECT_EQ(df.FramesToTimeCode(uint32_t(kDropFrameDayFrames)), TC(24, 0, 0, 0));
}

TEST(NonDrop, ListedEdges) {
    const TCT<30, 4004> c2997;
    const TCT<30, 4000> c30;
    // Half up at 4,004 ticks a frame.
    EXPECT_EQ(c2997.TimeToFrames(2001), 0u);
    // 2,002 is exactly half of 4,004, the first tick that rounds up to frame 1.
    EXPECT_EQ(c2997.TimeToFrames(2002), 1u);
    // A frame rounded up to the next second is carried.
    EXPECT_EQ(c2997.TimeToTimeCode(118118), TC(0, 0, 1, 0));
    // 120,120 ticks are exactly 30 frames, while the 118,118 above are 29.5 and round up to 30.
    // Both must read as one second, not as frame 30 of second 0.
    EXPECT_EQ(c2997.TimeToTimeCode(120120), TC(0, 0, 1, 0));
    // Add wraps the day both ways.
    EXPECT_EQ(c30.Add(TC(0, 0, 0, 0), TC(0, 0, 0, 0xFF)), TC(23, 59, 59, 29));
    EXPECT_EQ(c30.Add(TC(23, 59, 59, 0), TC(0, 0, 1, 0)), TC(0, 0, 0, 0));
    // FramesToTimeCode keeps hour 24; TimeToTimeCode wraps it.
    const uint32_t day = 30 * 86400;
    EXPECT_EQ(c30.FramesToTimeCode(day), TC(24, 0, 0, 0));
    EXPECT_EQ(c30.TimeToTimeCode(c30.FramesToTime(day)), TC(0, 0, 0, 0));
    // Fields out of range, signed.
    EXPECT_EQ(c30.Normalize(TC(0, 0, 61, 31)), TC(0, 1, 2, 1));
    EXPECT_EQ(c30.Normalize(TC(1, 0, 0, 0xFE)), TC(0, 59, 59, 28));
    // One second is 30 frames, and the frame field 0xFF counts as -1, giving 29.
    EXPECT_EQ(c30.TimeCodeToFrames(TC(0, 0, 1, 0xFF)), 29);
}

TEST(Converters, RatesAndDurations) {
    // The converters are members of the item and the rows point into it, so it must outlive the
    // loop.
    const JobItem* item = new JobItem;
    const struct {
        const TimeConverter* conv;
        int fps;
        uint32_t d;
    } rows[] = {{&item->tc_conv.tc24_5005, 24, 5005},   {&item->tc_conv.tc24_5000, 24, 5000},
                {&item->tc_conv.tc25_4800, 25, 4800},   {&item->tc_conv.tc30_4004, 30, 4004},
                {&item->tc_conv.tc30_4004df, 30, 4004}, {&item->tc_conv.tc30_4000, 30, 4000}};
    for (const auto& r : rows) {
        EXPECT_EQ(r.conv->GetFps(), r.fps);
        EXPECT_EQ(r.conv->GetFrameDuration(), r.d);
        EXPECT_EQ(r.conv->FramesToTime(7), 7ull * r.d);
        // A timecode and its time agree for every converter.
        const uint32_t tc = r.conv->FramesToTimeCode(123457);
        EXPECT_EQ(r.conv->TimeCodeToTime(tc), r.conv->FramesToTime(123457));
        // 123,457 frames are less than a day at these rates, so the day wrap of TimeToTimeCode
        // does not come into play.
        EXPECT_EQ(r.conv->TimeToTimeCode(r.conv->FramesToTime(123457)), tc);
    }
    delete item;
}

TEST(TimeHelpers, ScaleAndFrameRates) {
    EXPECT_EQ(ScaleToTicks(1001, 30000), 4004u);
    EXPECT_EQ(ScaleToTicks(1, 3), 40000u);
    // A zero denominator gives 0 instead of a division fault.
    EXPECT_EQ(ScaleToTicks(5, 0), 0u);
    // No overflow in the product.
    EXPECT_EQ(ScaleToTicks(UINT64_MAX / 1000, UINT64_MAX / 1000), kTicksPerSecond);
    // Plain counting at 30 with no skipped labels: the drop-frame converter names the same frame
    // 00:01:00:02.
    EXPECT_EQ(TimecodeFromFrames30(1800), TC(0, 1, 0, 0));
    EXPECT_EQ(FrameDurationOfRateIndex(4), 4004u);
    // An index outside the rate table gives 0, which callers can tell from a real duration.
    EXPECT_EQ(FrameDurationOfRateIndex(9), 0u);
}

// ---- Item time operations ----

TEST(ItemTimes, SelectTimeConverterByRateAndDropFrame) {
    auto item = std::make_unique<JobItem>();
    // Drop frame matters at index 4 but is ignored at index 5. Indexes 8 and 0 fall back to the 30
    // fps converter.
    const struct {
        int frate;
        int drop;
        const TimeConverter* want;
    } rows[] = {{1, 0, &item->tc_conv.tc24_5005},   {2, 0, &item->tc_conv.tc24_5000},
                {3, 0, &item->tc_conv.tc25_4800},   {4, 0, &item->tc_conv.tc30_4004},
                {4, 1, &item->tc_conv.tc30_4004df}, {5, 1, &item->tc_conv.tc30_4000},
                {8, 0, &item->tc_conv.tc30_4000},   {0, 0, &item->tc_conv.tc30_4000}};
    for (const auto& r : rows) {
        item->ve_frate_idx = r.frate;
        item->xe_drop_frame = r.drop;
        SelectTimeConverter(*item);
        EXPECT_EQ(item->cur_conv, r.want) << r.frate << " " << r.drop;
    }
    item->ve_frate_idx = 3;
    // A rate index passed as an argument wins over the item's own: 1 selects 24/5005 although the
    // item says 3.
    SelectTimeConverter(*item, 1);
    EXPECT_EQ(item->cur_conv, &item->tc_conv.tc24_5005);
}

TEST(ItemTimes, EmptyItemHasNoLength) {
    auto item = std::make_unique<JobItem>();
    // Start at 1 so that the checks for 0 prove the outputs are written even for an empty item.
    uint32_t tc = 1, ms = 1;
    EXPECT_EQ(ItemVideoLength(*item, false, &tc, &ms), 0u);
    EXPECT_EQ(tc, 0u);
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(ItemVideoLength(*item, true, &tc, &ms), 0u);
    EXPECT_EQ(tc, 0u);
    EXPECT_EQ(ItemFrameCount(*item), 0u);
}

TEST(ItemTimes, LengthWithMillisecondsAndAsTimecode) {
    auto item = std::make_unique<JobItem>();
    FakeClipList* list = FakeClipList::Make();
    item->SetSourceList(list);
    SourceClip& clip = list->Add();
    clip.vid.frate = {30000, 1001};
    clip.vid.in_p = 1000;
    // The in point of 1,000 is added here too, so the length is 3,600.5 s only if it is
    // subtracted.
    clip.vid.out_p = 1000 + 3600 * kTicksPerSecond + kTicksPerSecond / 2;  // 1 h 0.5 s
    SetItemSourceRate(*item, clip);
    item->ve_frate_idx = 4;
    SelectTimeConverter(*item);

    uint32_t tc = 0, ms = 0;
    // With false, the length comes back as whole seconds in `tc` and the rest in `ms`; with true,
    // `tc` carries the frames and `ms` is 0.
    const uint32_t frames = ItemVideoLength(*item, false, &tc, &ms);
    EXPECT_EQ(tc, TC(1, 0, 0, 0));
    EXPECT_EQ(ms, 500u);
    // 3600.5 * 30000 / 1001 is about 107,907.09, so 107,907 frames after rounding half up.
    EXPECT_EQ(frames, uint32_t((3600.5 * 30000 / 1001) + 0.5));
    EXPECT_EQ(ItemFrameCount(*item), frames);

    ItemVideoLength(*item, true, &tc, &ms);
    EXPECT_EQ(tc, item->cur_conv->TimeToTimeCode(clip.vid.out_p - clip.vid.in_p));
    EXPECT_EQ(ms, 0u);

    // Without rate conversion the source's frames are counted at the output rate: a 25-frame
    // source of 100 frames shown at 29.97 lasts 100 / 29.97 s.
    item->ve_rate_conv = 0;
    clip.vid.frate = {25, 1};
    clip.vid.in_p = 0;
    clip.vid.out_p = 4 * kTicksPerSecond;  // 100 frames at 25
    SetItemSourceRate(*item, clip);
    // The 100 source frames are kept; converting 4 s to 29.97 would give about 120.
    EXPECT_EQ(ItemVideoLength(*item, false, &tc, &ms), 100u);
    EXPECT_EQ(tc, TC(0, 0, 3, 0));
    // 100 * 4,004 = 400,400 ticks, or 3,336.67 ms, rounded up rather than cut to 336.
    EXPECT_EQ(ms, 337u);  // 3.3367 s
    ItemVideoLength(*item, true, &tc, &ms);
    EXPECT_EQ(tc, TC(0, 0, 3, 10));  // 100 frames labelled at 30
}

TEST(ItemTimes, AClipWithoutRateGivesNoLengthInsteadOfDividingByZero) {
    auto item = std::make_unique<JobItem>();
    FakeClipList* list = FakeClipList::Make();
    item->SetSourceList(list);
    SourceClip& clip = list->Add();
    clip.vid.out_p = 4 * kTicksPerSecond;
    SetItemSourceRate(*item, clip);  // 0 / 0
    // This takes the path that counts frames at the source's rate, which is where a 0 / 0 rate
    // would matter.
    item->ve_rate_conv = 0;
    uint32_t tc = 1, ms = 1;
    EXPECT_EQ(ItemVideoLength(*item, false, &tc, &ms), 0u);
    EXPECT_EQ(ItemVideoLength(*item, true, &tc, &ms), 0u);
}

TEST(ItemTimes, ReferenceOffsets) {
    auto item = std::make_unique<JobItem>();
    item->ve_frate_idx = 3;
    SelectTimeConverter(*item);
    item->xe_ref_tc = MakeTimeCode(10, 0, 0, 0);
    item->xe_ref_frm = 25;
    EXPECT_EQ(RefFrameOffset(*item), 10 * 3600 * 25 - 25);
    // 4,320,000,000 - 120,000 ticks does not fit in 32 bits, hence the int64_t. It equals the
    // 899,975 frames above times 4,800.
    EXPECT_EQ(RefTimeOffset(*item), int64_t(10) * 3600 * 120000 - 25 * 4800);
}

TEST(SourceClips, ComputeTimesAndDurations) {
    SourceClip* clip = new SourceClip;
    clip->Clear();
    clip->vid.in_p = 120000;
    clip->vid.out_p = 240000;
    EXPECT_FALSE(clip->ComputeTimes(48000));  // no frame rate
    EXPECT_EQ(clip->aud.out_p, 0u);
    clip->vid.frate = {25, 1};
    EXPECT_TRUE(clip->ComputeTimes(48000));
    EXPECT_EQ(clip->aud.in_p, 48000u);
    EXPECT_EQ(clip->aud.out_p, 96000u);
    clip->nosync = 1;
    clip->aud.samples_per_sec = 48000;
    // With `nosync` the sound starts at 0 and runs for the video's length, here 1 s. A rate of 0
    // makes the clip's own 48,000 apply.
    EXPECT_TRUE(clip->ComputeTimes(0));
    EXPECT_EQ(clip->aud.in_p, 0u);
    EXPECT_EQ(clip->aud.out_p, 48000u);

    clip->nosync = 0;
    // One tick past frame 1. Unaligned, 4,005 ticks would be sample 1,602, so the 1,601 below
    // shows that the in point was moved to the frame.
    clip->vid.in_p = 4005;
    clip->vid.out_p = 8008;
    EXPECT_TRUE(clip->ComputeTimesAligned(48000, 4));
    EXPECT_EQ(clip->aud.in_p, 1601u);  // 4,004 ticks, truncated
    delete clip;

    std::vector<SourceClip> clips(3);
    for (int i = 0; i < 3; ++i) {
        clips[i].Clear();
        clips[i].vid.in_p = 100;
        clips[i].vid.out_p = 100 + 1000 * (i + 1);
    }
    // Besides returning 1,000 + 2,000 + 3,000, the call stores in each clip's `offset` the total
    // length of the clips before it.
    EXPECT_EQ(SumClipDurations(clips), 6000u);
    EXPECT_EQ(clips[0].vid.offset, 0u);
    EXPECT_EQ(clips[1].vid.offset, 1000u);
    EXPECT_EQ(clips[2].vid.offset, 3000u);
}

}  // namespace
