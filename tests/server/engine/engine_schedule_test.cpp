// The engine's scheduling on the test's thread: picture types, GOP starts and their closed flags,
// in-points and out-points, the end of the source, scene cuts and the repeat marks of a
// sequence start, read back from the stream the pass wrote.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine_run.h"
#include "engine_test_util.h"

namespace {

using enginetest::PassResult;
using enginetest::Source;

struct ScheduleCase {
    const char* name;
    int32_t frames;
    int32_t P_cnt, B_cnt, GOP_cnt;
    bool closed_all;
    int32_t in_frame, out_frame;  // -1: none
    bool mpeg1;
    const char* display;  // picture types in display order
    const char* coding;   // in coding order (empty: not checked)
    const char* closed;   // per GOP in coding order: 'c' closed, 'o' open
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

const ScheduleCase kCases[] = {
    {"IntraOnly", 6, 0, 0, 15, false, -1, -1, false, "IIIIII", "IIIIII", "c"},
    {"PredictedWithoutB", 12, 4, 0, 15, false, -1, -1, false, "IPPPPIPPPPIP", "IPPPPIPPPPIP", "c"},
    // After the I the types run B, P, then B, B, P; the end turns the last of two pending B
    // pictures into a P; the GOP start is placed near the middle (an open GOP).
    {"TwoBWithGopPlacement", 20, 4, 2, 15, false, -1, -1, false, "IBPBBPBBPBBIBBPBBPBP",
     "IPBPBBPBBIBBPBBPBBPB", "co"},
    {"TwoBMpeg1", 20, 4, 2, 15, false, -1, -1, true, "IBPBBPBBPBBIBBPBBPBP", "IPBPBBPBBIBBPBBPBBPB",
     "co"},
    {"OneB", 9, 4, 1, 10, false, -1, -1, false, "IBPBPBPBP", "IPBPBPBPB", "c"},
    {"ClosedGopAll", 20, 4, 2, 15, true, -1, -1, false, "IBPBBPBBPBBPBBPIBPBP", "", "cc"},
    {"InAndOutPoint", 20, 0, 0, 15, false, 3, 11, false, "IIIIIIII", "IIIIIIII", "c"},
    {"SourceShorterThanOutPoint", 7, 0, 0, 15, false, -1, 40, false, "IIIIIII", "IIIIIII", "c"},
};

class Schedule : public ::testing::TestWithParam<ScheduleCase> {};

TimeCode FrameTime(int32_t n) { return MakeTimeCode(1, 0, n / 30, n % 30); }

TEST_P(Schedule, TypesAndGopsInTheStream) {
    const ScheduleCase& c = GetParam();
    engine_param_block p = enginetest::small_params();
    p.ve_P_cnt = c.P_cnt;
    p.ve_B_cnt = c.B_cnt;
    p.ve_GOP_cnt = c.GOP_cnt;
    p.ve_closed_GOP_all = c.closed_all ? 1 : 0;
    p.ve_mpeg1 = c.mpeg1 ? 1 : 0;
    if (c.mpeg1) p.ve_q_scale_type = 0;
    if (c.in_frame >= 0) {
        p.xe_TCi_enable = 1;
        p.xe_TCi = FrameTime(c.in_frame);
    }
    if (c.out_frame >= 0) {
        p.xe_TCo_enable = 1;
        p.xe_TCo = FrameTime(c.out_frame);
    }
    Source s;
    s.frames = c.frames;
    const PassResult r = enginetest::run_pass(p, s);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(esprobe::display_types(r.parsed), c.display);
    if (c.coding[0]) {
        EXPECT_EQ(esprobe::coding_types(r.parsed), c.coding);
    }
    std::string closed;
    for (const esprobe::Picture& pic : r.parsed.pictures)
        if (pic.gop_start) closed += pic.closed_gop ? 'c' : 'o';
    EXPECT_EQ(closed, c.closed);
    std::string why;
    EXPECT_TRUE(esprobe::temporal_references_complete(r.parsed, &why)) << why;
    // Open GOPs too: the GOP header's time code is that of the first picture shown (output time
    // codes count from the origin, 01:00:00:00, at the first picture coded).
    EXPECT_TRUE(esprobe::gop_time_codes_match(r.parsed, 3600 * 30, &why)) << why;
    EXPECT_TRUE(r.parsed.sequence_end);
    EXPECT_EQ(r.parsed.mpeg2, !c.mpeg1);
    // Every source frame taken was given back.
    EXPECT_LE(enginetest::frames_held(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Schedule, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut to entirely different content opens a GOP there, closed because the ordering starts it.
TEST(ScheduleCuts, SceneCutOpensAGop) {
    engine_param_block p = enginetest::small_params();
    Source s;
    s.frames = 40;
    s.make = [](int32_t n, uint8_t* picture, int32_t w, int32_t h) {
        if (n < 25)
            enginetest::moving_frame(n, picture, w, h);
        else
            enginetest::busy_frame(n, picture, w, h);
    };
    const PassResult r = enginetest::run_pass(p, s);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.parsed.pictures.size(), 40u);
    const std::string display = esprobe::display_types(r.parsed);
    EXPECT_EQ(display[25], 'I') << display;
    // The picture shown at 25 starts a closed GOP of its own.
    bool found = false;
    for (const esprobe::Picture& pic : r.parsed.pictures) {
        if (pic.display != 25) continue;
        found = true;
        EXPECT_TRUE(pic.gop_start);
        EXPECT_TRUE(pic.closed_gop);
        EXPECT_EQ(pic.temporal_reference, 0);
    }
    EXPECT_TRUE(found);
}

// A cut opens a GOP, but starts a sequence that is measured afresh (a closed start) only when it
// lies more than 60 pictures past the last closed start; a cut that is not one leaves that start
// where it was.
TEST(ScheduleCuts, ClosedStartOnlyMoreThanSixtyPicturesAfterTheLast) {
    const struct {
        const char* name;
        std::vector<int32_t> cuts;  // pictures where the content changes
        std::vector<bool> closed;   // whether each cut is a closed start
    } cases[] = {
        {"forty after the first picture", {40}, {false}},
        {"sixty after the first picture", {60}, {false}},
        {"sixty-one after the first picture", {61}, {true}},
        {"seventy after a cut that was no closed start", {30, 70}, {false, true}},
        {"fifty after a closed start", {70, 120}, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_param_block p = enginetest::small_params();
        Source s;
        s.frames = c.cuts.back() + 12;
        const std::vector<int32_t> cuts = c.cuts;
        s.make = [cuts](int32_t n, uint8_t* picture, int32_t w, int32_t h) {
            int32_t scene = 0;
            for (int32_t cut : cuts) scene += n >= cut;
            if (scene % 2)
                enginetest::busy_frame(n, picture, w, h);
            else
                enginetest::moving_frame(n, picture, w, h);
        };
        const PassResult r = enginetest::run_pass(p, s);
        ASSERT_EQ(r.error, "");
        for (size_t k = 0; k < c.cuts.size(); ++k) {
            const engine_schedule_entry* start = nullptr;
            for (int32_t i = 0; i < s.frames; ++i)
                if (ve_driver.schedule[i].picture_number == c.cuts[k])
                    start = &ve_driver.schedule[i];
            ASSERT_NE(start, nullptr);
            EXPECT_EQ(start->type, 1) << "cut at " << c.cuts[k];
            EXPECT_TRUE(start->gop_start) << "cut at " << c.cuts[k];
            // A closed start is measured (mark 1 or -1 once measured); any other I keeps 0.
            EXPECT_EQ(start->repeat_mark != 0, c.closed[k]) << "cut at " << c.cuts[k];
        }
    }
}

// The I picture of a closed start and the first P and B after it are measured before the
// sequence is coded; no other picture is.
TEST(ScheduleMarks, SequenceStartIsMeasured) {
    const PassResult r = enginetest::run_moving(12);
    ASSERT_EQ(r.error, "");
    for (int32_t i = 0; i < 12; ++i) {
        const engine_schedule_entry& e = ve_driver.schedule[i];
        if (i < 3) {
            EXPECT_TRUE(e.repeat_mark == 1 || e.repeat_mark == -1) << i;
        } else {
            EXPECT_EQ(e.repeat_mark, 0) << i;
        }
    }
}

// The pass ends at the source's end even without an out-point, and the events come in order.
TEST(ScheduleEnd, EndOfSourceEndsThePass) {
    const PassResult r = enginetest::run_moving(5);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.parsed.pictures.size(), 5u);
    ASSERT_GE(r.events.size(), 4u);
    EXPECT_EQ(r.events.front(), "Cueing");
    EXPECT_EQ(r.events[1], "EncodingStarted");
    EXPECT_EQ(r.events[r.events.size() - 2], "GopEncoded(5)");
    EXPECT_EQ(r.events.back(), "PassEnd");
}

// A source that ends before its first picture: an empty pass that still ends.
TEST(ScheduleEnd, EmptySourceEndsThePass) {
    const PassResult r = enginetest::run_moving(0);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.parsed.pictures.empty());
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back(), "PassEnd");
}

// A picture larger than the writer's largest block reaches the file whole, in pieces (here a
// writer that refuses blocks above 8 KiB and pieces of that size).
TEST(EnginePass, LargePicturesAreWrittenInWriterSizedPieces) {
    engine_param_block p = enginetest::small_params(352, 288);
    p.ve_P_cnt = 0;
    p.ve_B_cnt = 0;
    p.ve_OPV_q_factor_idx = 0;
    Source s;
    s.frames = 2;
    s.w = 352;
    s.h = 288;
    s.make = enginetest::busy_frame;
    enginetest::PassOptions o;
    o.writer_allocation_limit = 8192;
    engine_run.write_piece = 8192;
    const PassResult r = enginetest::run_pass(p, s, o);
    engine_run.write_piece = engine_run_state{}.write_piece;
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.parsed.pictures.size(), 2u);
    EXPECT_GT(r.parsed.pictures[0].bytes, 3 * 8192);
    EXPECT_TRUE(r.parsed.sequence_end);
}

// Audio is paced to the end of the last picture shown, not of the last one coded (a B picture
// shown before the last anchor).
TEST(EnginePass, DisplayEndIsTheLargestFieldReached) {
    const PassResult r = enginetest::run_moving(20);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(esprobe::coding_types(r.parsed).back(), 'B');
    EXPECT_EQ(engine_display_end(), 40);
}

// A stop that arrives before the picture loop is set up still ends the pass at once.
TEST(EnginePass, StopBeforeTheLoopEndsThePass) {
    enginetest::PassOptions o;
    o.stopped_before_start = true;
    const PassResult r = enginetest::run_moving(-1, o);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.parsed.pictures.empty());
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back(), "PassEnd");
}

}  // namespace
