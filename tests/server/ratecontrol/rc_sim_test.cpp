// The closed-loop simulator drives every one-pass mode through the real planner and VBV check;
// the independent checker confirms the resulting streams.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "NolParam.h"
#include "rc_sim.h"

namespace {

struct SimCase {
    const char* name;
    rcsim::Config config;
};

void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }

rcsim::Config with(int32_t mode, rcsim::Trace trace) {
    rcsim::Config c;
    c.mode = mode;
    c.trace = trace;
    return c;
}

rcsim::Config cbr(rcsim::Trace trace) { return with(VE_EXEC_MODE_CBR, trace); }

// DVD limits: 9.8 Mbit/s and the 1,835,008-bit buffer.
rcsim::Config dvd(int32_t mode, rcsim::Trace trace) {
    rcsim::Config c = with(mode, trace);
    c.dvd = true;
    c.cbr_idx = 24500;
    c.opv_max_idx = 24500;
    return c;
}

rcsim::Config cbr_gop30(rcsim::Trace trace) {
    rcsim::Config c = cbr(trace);
    c.GOP_cnt = 30;  // two budget segments a GOP
    return c;
}

rcsim::Config cbr_fixed_delay(rcsim::Trace trace) {
    rcsim::Config c = cbr(trace);
    c.fixed_delay = true;
    return c;
}

rcsim::Config cbr_low_rate(rcsim::Trace trace) {
    rcsim::Config c = cbr(trace);
    c.cbr_idx = 2875;  // 1.15 Mbit/s: the full buffer lasts longer than a vbv_delay can say
    c.strength = 0.5f;
    return c;
}

class CbrSimulation : public ::testing::TestWithParam<SimCase> {};

TEST_P(CbrSimulation, KeepsTheRateAndTheBuffer) {
    const rcsim::Config& cfg = GetParam().config;
    const rcsim::Result r = rcsim::run(cfg);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_FALSE(r.nonfinite_qsv);
    ASSERT_EQ(int32_t(r.pictures.size()), cfg.pictures);
    const double target = double(cfg.cbr_idx) * 400.0;
    EXPECT_NEAR(r.bit_rate / target, 1.0, 0.005) << r.bit_rate;
    const vbv::Report report = rcsim::check_stream(r);
    EXPECT_TRUE(report.constant_rate);
    EXPECT_TRUE(report.ok()) << vbv::describe(report);
    EXPECT_EQ(report.checked, cfg.pictures);
}

const SimCase kCbrCases[] = {
    {"flat", cbr(rcsim::Trace::flat)},
    {"noisy", cbr(rcsim::Trace::noisy)},
    {"scene_cuts", cbr(rcsim::Trace::scene_cuts)},
    {"fades", cbr(rcsim::Trace::fades)},
    {"static_stretch", cbr(rcsim::Trace::static_stretch)},
    {"temporal_noise", cbr(rcsim::Trace::temporal_noise)},
    {"flash", cbr(rcsim::Trace::flash)},
    {"dvd_temporal_noise", dvd(VE_EXEC_MODE_CBR, rcsim::Trace::temporal_noise)},
    {"dvd_scene_cuts", dvd(VE_EXEC_MODE_CBR, rcsim::Trace::scene_cuts)},
    {"gop30_noisy", cbr_gop30(rcsim::Trace::noisy)},
    {"gop30_fades", cbr_gop30(rcsim::Trace::fades)},
    {"fixed_delay_scene_cuts", cbr_fixed_delay(rcsim::Trace::scene_cuts)},
    {"fixed_delay_noisy", cbr_fixed_delay(rcsim::Trace::noisy)},
    {"low_rate_flash", cbr_low_rate(rcsim::Trace::flash)},
    {"low_rate_static_stretch", cbr_low_rate(rcsim::Trace::static_stretch)},
};

INSTANTIATE_TEST_SUITE_P(Traces, CbrSimulation, ::testing::ValuesIn(kCbrCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One-pass VBR: never above the maximum rate, never below the minimum, and the buffer that
// refills at the maximum rate never runs dry.
class OnePassVbrSimulation : public ::testing::TestWithParam<SimCase> {};

TEST_P(OnePassVbrSimulation, StaysBetweenItsRatesAndInsideTheBuffer) {
    const rcsim::Config& cfg = GetParam().config;
    const rcsim::Result r = rcsim::run(cfg);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_FALSE(r.nonfinite_qsv);
    ASSERT_EQ(int32_t(r.pictures.size()), cfg.pictures);
    EXPECT_EQ(r.buffer_index, 112);
    const double max_rate = cfg.dvd ? 9800000.0 : double(cfg.opv_max_idx) * 400.0;
    // Over the pass the stream takes at most the maximum rate plus the buffer it starts with.
    const double seconds = double(cfg.pictures) / r.stream.frame_rate;
    EXPECT_LE(double(r.total_bytes) * 8.0, max_rate * seconds + double(r.stream.buffer_bits));
    EXPECT_GE(r.bit_rate, double(cfg.opv_min_idx) * 400.0);
    for (const rcsim::Picture& p : r.pictures) {
        EXPECT_EQ(p.stuffing, 0);
        EXPECT_EQ(p.vbv_delay, 0xFFFFu);
    }
    const vbv::Report report = rcsim::check_stream(r);
    EXPECT_FALSE(report.constant_rate);
    EXPECT_TRUE(report.ok()) << vbv::describe(report);
}

const SimCase kOpvCases[] = {
    {"flat", with(VE_EXEC_MODE_OPV, rcsim::Trace::flat)},
    {"noisy", with(VE_EXEC_MODE_OPV, rcsim::Trace::noisy)},
    {"scene_cuts", with(VE_EXEC_MODE_OPV, rcsim::Trace::scene_cuts)},
    {"fades", with(VE_EXEC_MODE_OPV, rcsim::Trace::fades)},
    {"static_stretch", with(VE_EXEC_MODE_OPV, rcsim::Trace::static_stretch)},
    {"temporal_noise", with(VE_EXEC_MODE_OPV, rcsim::Trace::temporal_noise)},
    {"flash", with(VE_EXEC_MODE_OPV, rcsim::Trace::flash)},
    {"dvd_temporal_noise", dvd(VE_EXEC_MODE_OPV, rcsim::Trace::temporal_noise)},
};

INSTANTIATE_TEST_SUITE_P(Traces, OnePassVbrSimulation, ::testing::ValuesIn(kOpvCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OnePassVbrSimulation, EasyPicturesCodeAtTheBaseQuality) {
    rcsim::Config c = with(VE_EXEC_MODE_OPV, rcsim::Trace::flat);
    c.opv_min_idx = 250;  // 100 kbit/s: never binding
    const rcsim::Result r = rcsim::run(c);
    ASSERT_FALSE(r.failed) << r.error;
    // The anchors of a steady scene settle at the base qsv (4.0), the B pictures at its weight.
    double sum = 0.0;
    int32_t count = 0;
    for (size_t i = 100; i < r.pictures.size(); ++i) {
        if (r.pictures[i].type == 3) continue;
        sum += r.pictures[i].qsv;
        ++count;
    }
    EXPECT_NEAR(sum / count, 4.0, 0.4);
}

// The analysis pass of the multipass VBR mode: near the average rate, every picture inside the
// buffer, no stuffing and no vbv_delay.
class AnalysisPassSimulation : public ::testing::TestWithParam<SimCase> {};

TEST_P(AnalysisPassSimulation, FollowsTheAverageRate) {
    const rcsim::Config& cfg = GetParam().config;
    const rcsim::Result r = rcsim::run(cfg);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_FALSE(r.nonfinite_qsv);
    ASSERT_EQ(int32_t(r.pictures.size()), cfg.pictures);
    EXPECT_NEAR(r.bit_rate / (double(cfg.vbr_avg_idx) * 400.0), 1.0, 0.05);
    for (const rcsim::Picture& p : r.pictures) {
        EXPECT_EQ(p.stuffing, 0);
        EXPECT_LE(p.bytes, r.buffer_index * 2048);
        EXPECT_EQ(p.vbv_delay, 0xFFFFu);
    }
}

const SimCase kMpvaCases[] = {
    {"flat", with(VE_EXEC_MODE_MPVA, rcsim::Trace::flat)},
    {"noisy", with(VE_EXEC_MODE_MPVA, rcsim::Trace::noisy)},
    {"scene_cuts", with(VE_EXEC_MODE_MPVA, rcsim::Trace::scene_cuts)},
    {"temporal_noise", with(VE_EXEC_MODE_MPVA, rcsim::Trace::temporal_noise)},
};

INSTANTIATE_TEST_SUITE_P(Traces, AnalysisPassSimulation, ::testing::ValuesIn(kMpvaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream that cannot be held in the buffer even at the coarsest quantiser: pictures of
// temporal noise far beyond what 1.15 Mbit/s carries.
rcsim::Config impossible(int32_t ignore_vbv_error) {
    rcsim::Config c = cbr(rcsim::Trace::temporal_noise);
    c.cbr_idx = 2875;
    c.strength = 20.0f;
    c.ignore_vbv_error = ignore_vbv_error;
    return c;
}

TEST(IgnoreVbvError, ZeroFailsThePassWithTheOverflowMessage) {
    const rcsim::Result r = rcsim::run(impossible(0));
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error.rfind("CBR VBV ovf frame# ", 0), 0u) << r.error;
    EXPECT_NE(r.error.find(" qsv 112.00->112.00\n"), std::string::npos) << r.error;
    EXPECT_TRUE(r.traces.empty());
}

TEST(IgnoreVbvError, OtherValuesTraceTheFirstOverflowAndGoOn) {
    const rcsim::Result r = rcsim::run(impossible(2));
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(r.traces.size(), 2u);
    EXPECT_EQ(r.traces[0].rfind("CBR VBV ovf frame# ", 0), 0u);
    EXPECT_EQ(r.traces[1], "*** Ignores VBV buffer from now on !! ***");
    EXPECT_TRUE(r.vbv_ignored);
    EXPECT_EQ(int32_t(r.pictures.size()), 300);
    EXPECT_EQ(r.pictures.back().vbv_delay, 0xFFFFu);
    // Up to the overflow the stream kept the buffer.
    const vbv::Report report = rcsim::check_stream(r);
    EXPECT_TRUE(report.constant_rate);
    EXPECT_LT(report.checked, 300);
}

TEST(IgnoreVbvError, OneIgnoresTheBufferFromTheStart) {
    const rcsim::Result r = rcsim::run(impossible(1));
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_TRUE(r.traces.empty());
    for (const rcsim::Picture& p : r.pictures) EXPECT_EQ(p.vbv_delay, 0xFFFFu);
}

}  // namespace
