// Output time codes: the one-frame step and the direct advance, against libavutil's SMPTE time
// codes over a whole day at 29.97 with drop frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

#include "ve_analysis.h"

namespace {

std::string text(TimeCode tc) {
    char b[16];
    std::snprintf(b, sizeof(b), "%02d:%02d:%02d:%02d", tc.h, tc.m, tc.s, tc.f);
    return b;
}

struct StepCase {
    const char* name;
    TimeCode from;
    int32_t fps;
    bool drop;
    TimeCode to;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class Step : public ::testing::TestWithParam<StepCase> {};

TEST_P(Step, OneFrameLater) {
    const StepCase& c = GetParam();
    EXPECT_EQ(text(ve_time_code_step(c.from, c.fps, c.drop)), text(c.to));
    EXPECT_EQ(text(ve_time_code_advance(c.from, 1, c.fps, c.drop)), text(c.to));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Step,
    ::testing::Values(StepCase{"DropAtMinuteOne", {29, 59, 0, 0}, 30, true, {2, 0, 1, 0}},
                      StepCase{"NoDropAtMinuteTen", {29, 59, 9, 0}, 30, true, {0, 0, 10, 0}},
                      StepCase{"NoDropWithoutTheFlag", {29, 59, 0, 0}, 30, false, {0, 0, 1, 0}},
                      StepCase{"SixtyNeverDrops", {59, 59, 0, 0}, 60, false, {0, 0, 1, 0}},
                      StepCase{"TwentyFiveCarries", {24, 59, 59, 1}, 25, false, {0, 0, 0, 2}},
                      StepCase{"WrapsAfterADay", {23, 59, 59, 23}, 24, false, {0, 0, 0, 0}},
                      StepCase{"DropWrapsAfterADay", {29, 59, 59, 23}, 30, true, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeCode, FramesPerSecondByRateIndex) {
    const int32_t expect[9] = {30, 24, 24, 25, 30, 30, 50, 60, 60};
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(ve_time_code_fps(i), expect[i]) << i;
}

// Every frame of a day at 29.97 with drop frame, stepped one by one and advanced directly from
// the start, equals libavutil's time code of that frame number.
TEST(TimeCode, DropFrameDayMatchesLibavutil) {
    AVTimecode av;
    ASSERT_EQ(
        av_timecode_init(&av, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);
    const int32_t day = 24 * 6 * 17982;
    TimeCode stepped{0, 0, 0, 0};
    char expect[AV_TIMECODE_STR_SIZE];
    for (int32_t n = 0; n <= day; ++n) {
        av_timecode_make_string(&av, expect, n % day);
        char ours[32];
        std::snprintf(ours, sizeof(ours), "%02d:%02d:%02d;%02d", stepped.h, stepped.m, stepped.s,
                      stepped.f);
        if (std::strcmp(ours, expect) != 0)
            FAIL() << "frame " << n << ": stepped " << ours << " against " << expect;
        if (n % 997 == 0) {
            const TimeCode direct = ve_time_code_advance(TimeCode{0, 0, 0, 0}, n, 30, true);
            ASSERT_EQ(TimeCodeToWord(direct), TimeCodeToWord(stepped)) << "frame " << n;
        }
        stepped = ve_time_code_step(stepped, 30, true);
    }
}

TEST(TimeCode, AdvanceFromALabelTheCountingSkips) {
    // 00:01:00:00 and 00:01:00:01 do not exist with drop frame: from there the code counts
    // frame by frame as the step does until it reaches a label that exists.
    EXPECT_EQ(text(ve_time_code_advance(TimeCode{0, 0, 1, 0}, 1, 30, true)), "00:01:00:01");
    EXPECT_EQ(text(ve_time_code_advance(TimeCode{0, 0, 1, 0}, 3, 30, true)), "00:01:00:03");
    EXPECT_EQ(text(ve_time_code_advance(TimeCode{0, 0, 1, 0}, 1801, 30, true)), "00:02:00:03");
    EXPECT_EQ(text(ve_time_code_advance(TimeCode{5, 4, 3, 2}, 0, 30, true)), "02:03:04:05");
}

}  // namespace
