// The rate-control pass set-up of the one-pass modes.
#include <gtest/gtest.h>

#include <cmath>

#include "rc_sim.h"
#include "rc_state.h"
#include "ve_core.h"

namespace {

rcsim::Config with_mode(int32_t mode) {
    rcsim::Config c;
    c.mode = mode;
    return c;
}

TEST(RcSetup, CbrBudgetsBufferAndPictureLimits) {
    rcsim::prepare(with_mode(VE_EXEC_MODE_CBR));  // 15000 x 400 bit/s at 29.97, GOP 15
    const rc_cbr_params& m = rc_state.cbr;
    EXPECT_NEAR(m.field_budget, 12512.5, 0.1);
    EXPECT_FLOAT_EQ(m.window_field_budget, float(m.field_budget) * 0.98f);
    EXPECT_FLOAT_EQ(m.gop_min_field_budget, float(m.field_budget) * 0.96f);
    EXPECT_FLOAT_EQ(m.gop_max_field_budget, float(m.field_budget));
    EXPECT_EQ(m.vbv_bytes, 229376);
    EXPECT_EQ(m.vbv_bits, 1835008);
    EXPECT_DOUBLE_EQ(m.initial_occupancy, 229376.0 * 0.9);
    // m0 = b2 / 8, w = 10 x b2, the buffer's 229376 / 1.25 caps the largest picture.
    EXPECT_NEAR(m.min_picture_bytes, 2.0 * 12512.5 / 8.0, 0.5);
    EXPECT_FLOAT_EQ(m.max_picture_bytes, 229376.0f / 1.25f);
    // (1.125 - 1) x field budget x 2 x 15 pictures.
    EXPECT_EQ(m.gop_end_slack, 46922);
    EXPECT_FLOAT_EQ(m.running_qsv, 6.0f);
    EXPECT_FLOAT_EQ(m.order_marker, -1.0f);
    EXPECT_NEAR(m.rate_size_factor, 29.97 * 480 * 720 * (32.0e6 / 6.0e6) / 10357642.357642358,
                1e-4);
    // The header writer's VBV model.
    EXPECT_DOUBLE_EQ(ve_core.vbv_bytes_per_unit[0], m.field_budget);
    EXPECT_DOUBLE_EQ(ve_core.vbv_start[0], m.initial_occupancy);
    EXPECT_FLOAT_EQ(ve_core.vbv_bit_rate, 6.0e6f);
    EXPECT_FLOAT_EQ(rc_constants.header_bytes[0], 120.0f);  // 4 x 30 macroblock rows
}

TEST(RcSetup, CbrInitialOccupancyNeverImpliesALongDelay) {
    rcsim::Config c = with_mode(VE_EXEC_MODE_CBR);
    c.cbr_idx = 2875;  // 1,150,000 bit/s: 90 % of the buffer would take 1.3 s
    rcsim::prepare(c);
    const rc_cbr_params& m = rc_state.cbr;
    EXPECT_DOUBLE_EQ(m.initial_occupancy, 0.08191875 * 1150000.0);
    EXPECT_LE(90000.0 * m.initial_occupancy * 8.0 / 1150000.0, 58981.5);
}

TEST(RcSetup, DvdCapsTheCbrBudgets) {
    rcsim::Config c = with_mode(VE_EXEC_MODE_CBR);
    c.dvd = true;
    c.cbr_idx = 24500;  // 9.8 Mbit/s
    rcsim::prepare(c);
    const rc_cbr_params& m = rc_state.cbr;
    const float cap = 593750.0f / 29.97f;
    EXPECT_GT(float(m.field_budget), cap);  // the stream rate itself is not capped
    EXPECT_FLOAT_EQ(m.window_field_budget, cap);
    EXPECT_FLOAT_EQ(m.gop_min_field_budget, std::min(cap, float(m.field_budget) * 0.96f));
    EXPECT_FLOAT_EQ(m.gop_max_field_budget, cap);
}

TEST(RcSetup, FixedDelayLowersTheCbrBudgets) {
    rcsim::Config c = with_mode(VE_EXEC_MODE_CBR);
    c.fixed_delay = true;
    rcsim::prepare(c);
    const rc_cbr_params& m = rc_state.cbr;
    EXPECT_FLOAT_EQ(m.window_field_budget, float(m.field_budget) * 0.92f);
    EXPECT_FLOAT_EQ(m.gop_min_field_budget, float(m.field_budget) * 0.90f);
    EXPECT_FLOAT_EQ(m.gop_max_field_budget, float(m.field_budget) * 0.94f);
}

TEST(RcSetup, OnePassVbrAlwaysUsesTheFullBuffer) {
    for (int32_t index : {20, 60, 112}) {
        rcsim::Config c = with_mode(VE_EXEC_MODE_OPV);
        c.vbv_idx = index;
        rcsim::prepare(c);
        EXPECT_EQ(ve_core.param.ve_VBV_buffer_size_idx, 112) << index;
        EXPECT_DOUBLE_EQ(rc_state.opv.fullness, 229376.0);
    }
    const rc_opv_params& m = rc_state.opv;
    EXPECT_FLOAT_EQ(m.base_qsv, 4.0f);  // 30 x 0.1 + 1
    EXPECT_FLOAT_EQ(m.min_rate, 1000000.0f * 1.005f);
    EXPECT_FLOAT_EQ(m.max_rate, 8000000.0f / 1.005f);
    EXPECT_FLOAT_EQ(m.max_picture_bytes, 215883.3f);
    EXPECT_FLOAT_EQ(m.min_picture_bytes, 8.0f * 30.0f + 128.0f);
    EXPECT_NEAR(m.refill_per_field, 8000000.0 / 1.005 * 0.0625 / 29.97, 0.01);
    EXPECT_FLOAT_EQ(m.previous_coded_qsv, -1.0f);
}

TEST(RcSetup, OnePassVbrRatesCrossedKeepTheirOwnValues) {
    rcsim::Config c = with_mode(VE_EXEC_MODE_OPV);
    c.opv_min_idx = 10000;
    c.opv_max_idx = 10010;  // 1.005 up and down would cross
    rcsim::prepare(c);
    EXPECT_FLOAT_EQ(rc_state.opv.min_rate, 4000000.0f);
    EXPECT_FLOAT_EQ(rc_state.opv.max_rate, 4004000.0f);
}

TEST(RcSetup, OnePassVbrOnDvdRefillsAtTheDvdRate) {
    rcsim::Config c = with_mode(VE_EXEC_MODE_OPV);
    c.dvd = true;
    c.opv_max_idx = 30000;
    rcsim::prepare(c);
    EXPECT_NEAR(rc_state.opv.refill_per_field, 612500.0 / 29.97, 0.01);
    EXPECT_FLOAT_EQ(rc_state.opv.max_field_budget, rc_state.dvd_field_cap);
}

struct BufferCase {
    const char* name;
    int32_t avg_idx;
    int32_t param_idx;  // the index the set-up finds in the working parameters
    int32_t expected_idx;
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class AnalysisPassBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(AnalysisPassBuffer, IsLoweredToTheAverageRateNeverRaised) {
    rcsim::Config c = with_mode(VE_EXEC_MODE_MPVA);
    c.vbr_avg_idx = GetParam().avg_idx;
    rcsim::prepare(c);
    // The parameter checks give MPEG-2 streams 112; a smaller index comes from an earlier set-up.
    ve_core.param.ve_VBV_buffer_size_idx = GetParam().param_idx;
    ve_rc_init_pass();
    EXPECT_EQ(ve_core.param.ve_VBV_buffer_size_idx, GetParam().expected_idx);
    EXPECT_EQ(rc_state.mpva.vbv_bytes, GetParam().expected_idx * 2048);
}

const BufferCase kBufferCases[] = {
    {"high_rate_keeps_112", 10000, 112, 112},  // 4 Mbit/s: 167 > 111
    {"low_rate_lowers", 2500, 112, 42},        // 1 Mbit/s: round(41.75)
    {"never_raised", 2500, 30, 30},
};

INSTANTIATE_TEST_SUITE_P(Rates, AnalysisPassBuffer, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RcSetup, AnalysisPassGopBudgets) {
    rcsim::Config c = with_mode(VE_EXEC_MODE_MPVA);  // 4, 1 and 8 Mbit/s
    rcsim::prepare(c);
    const rc_cbr_params& m = rc_state.mpva;
    const float w = float(m.field_budget);
    EXPECT_FLOAT_EQ(m.window_field_budget, w);
    EXPECT_FLOAT_EQ(m.gop_min_field_budget, std::max(0.5f * w, 1.025f * m.min_field_budget));
    EXPECT_FLOAT_EQ(m.gop_max_field_budget, std::min(1.5f * w, 0.975f * m.max_field_budget));
    EXPECT_FLOAT_EQ(m.running_qsv, 6.0f);
}

TEST(RcSetup, QuantiserLimitsFollowTheCodeTable) {
    rcsim::prepare(with_mode(VE_EXEC_MODE_CBR));
    const float lo = float(ve_core.qscale_by_code[ve_core.qcode_by_scale[1]]);
    const float hi = float(ve_core.qscale_by_code[ve_core.qcode_by_scale[112]]);
    EXPECT_FLOAT_EQ(rc_state.min_qsv, lo);
    EXPECT_FLOAT_EQ(rc_state.max_qsv, hi);
    for (int32_t t = 0; t < 3; ++t) {
        EXPECT_FLOAT_EQ(rc_state.type_min_qsv[t], lo);
        EXPECT_FLOAT_EQ(rc_state.type_max_qsv_inv[t], 1.0f / hi);
    }
}

}  // namespace
