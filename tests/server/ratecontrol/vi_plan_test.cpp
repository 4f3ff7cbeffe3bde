// The bit-allocation planners: the VBR plan meets its total and ends on totals that do not move
// (flat and extreme clips), user limits and locks shape the GOPs, the abort flag stops a plan,
// and the CBR plan keeps each GOP at its share of the rate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "vi_test_util.h"

namespace {

using vitest::Clip;
using vitest::ViFileTest;

constexpr double kFps = 29.97003;
double bytes_per_field(double rate) { return rate * 0.0625 / kFps; }

// A clip whose pictures get bigger and smaller in waves, as scenes do.
Clip Scenes() {
    Clip c;
    c.pictures = 150;
    c.bytes = [](int32_t i) {
        const float scene = 1.0f + 0.8f * std::sin(float(i) * 0.07f);
        const float type = i % 15 == 0 ? 3.0f : (i % 3 == 1 ? 1.6f : 1.0f);
        return 9000.0f * scene * type;
    };
    return c;
}

float plan_total() {
    vi_plan_summary_t s{};
    char err[ENGINE_TEXT_SIZE];
    vi_plan_set(err);
    vi_plan_info(err, &s);
    return float(s.total_size);
}

TEST_F(ViFileTest, VbrPlanMeetsItsTotal) {
    open_clip(Scenes());
    int abort = 0;
    ASSERT_EQ(vi_plan(err_, 4000000.0, 1000000.0, 9800000.0, 50, &abort), 0) << err_;
    const double target = 300 * bytes_per_field(4000000.0);
    EXPECT_NEAR(plan_total(), target, 0.02 * target);
    int32_t evaluations[3];
    vi_plan_evaluations(evaluations);
    for (int32_t e : evaluations) EXPECT_LE(e, VI_PLAN_MAX_EVALUATIONS);
    const NolFileInfo& f = vi_get_header()->info;
    EXPECT_GT(f.plan_qfc_P1_cache, 0.0f);
    EXPECT_GT(f.plan_qfc_Px_cache, 0.0f);
    EXPECT_EQ(f.plan_br_avg, 4000000.0f);
    EXPECT_EQ(ve_core.param.ve_VBV_buffer_size_idx, 112);
    // Every committed picture has a finite qsv and positive bytes; the GOP figures add up.
    for (int32_t i = 0; i < 150; ++i) {
        const vi_plan_fields& p = rec(i).plan;
        ASSERT_TRUE(std::isfinite(p.plan_qsv) && p.plan_qsv > 0.0f) << i;
        ASSERT_GT(p.plan_byt_pad, 0.0f) << i;
        ASSERT_EQ(p.plan_frame_gop_length, 15) << i;
    }
    EXPECT_NEAR(rec(14).plan.plan_byt_gop_total + rec(14).plan.plan_byt_gop_remains,
                rec(0).plan.plan_byt_gop_total + rec(0).plan.plan_byt_gop_remains, 1.0f);
    EXPECT_FLOAT_EQ(rec(14).plan.plan_byt_gop_remains, 0.0f);
}

// Totals that a quality factor cannot move: every picture tiny (each estimate clamps at the
// smallest picture, the total stays below the target) or huge (each at the largest, the total
// stays above it). The search must still end, having moved the factor the right way.
struct FlatCase {
    const char* name;
    float bytes;
    double rate;
    bool at_floor;
};
void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }

class ViFlatTotals : public ViFileTest, public ::testing::WithParamInterface<FlatCase> {};

TEST_P(ViFlatTotals, PlanEnds) {
    Clip c;
    const float bytes = GetParam().bytes;
    c.bytes = [bytes](int32_t) { return bytes; };
    open_clip(c);
    const double rate = GetParam().rate;
    ASSERT_EQ(vi_plan(err_, rate, rate, rate, 100, nullptr), 0) << err_;
    int32_t evaluations[3];
    vi_plan_evaluations(evaluations);
    EXPECT_LE(evaluations[0], VI_PLAN_MAX_EVALUATIONS);
    const float q = vi_get_header()->info.plan_qfc_P1_cache;
    EXPECT_GE(q, vi_get_matrix_limits().qsv_floor);
    EXPECT_LE(q, vi_get_matrix_limits().qsv_ceiling);
    if (GetParam().at_floor) {
        EXPECT_LT(q, 4.0f);
    } else {
        EXPECT_GT(q, 4.0f);
    }
    EXPECT_GT(plan_total(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ViFlatTotals,
    ::testing::Values(FlatCase{"TinyPicturesHighRate", 1.0f, 15000000.0, true},
                      FlatCase{"HugePicturesLowRate", 2.0e9f, 100000.0, false}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

TEST_F(ViFileTest, UserMaximumHoldsItsGopDown) {
    open_clip(Scenes());
    const double low = 1500000.0;
    ASSERT_EQ(vi_user_bit_alloc_set(err_, 30, 45, 0.0, low), 0) << err_;
    ASSERT_EQ(vi_plan(err_, 6000000.0, 1000000.0, 9800000.0, 50, nullptr), 0) << err_;
    plan_total();
    EXPECT_LE(rec(30).plan.plan_byt_gop_max_field, float(bytes_per_field(low)) * 1.001f);
    EXPECT_LE(rec(30).plan.plan_byt_gop_avg_field, float(bytes_per_field(low)) * 1.05f);
    EXPECT_GT(rec(15).plan.plan_byt_gop_avg_field, float(bytes_per_field(low)) * 1.5f);
}

TEST_F(ViFileTest, LockedGopKeepsItsCodedSize) {
    Clip c = Scenes();
    c.edit = [](int32_t, vi_record& r) { r.bytes_exp = 20000; };
    open_clip(c);
    ASSERT_EQ(vi_user_lock(err_, 15, 30), 0);
    ASSERT_EQ(vi_plan(err_, 4000000.0, 1000000.0, 9800000.0, 50, nullptr), 0) << err_;
    // 20,000 bytes a picture over two fields: both bounds 10,000 a field, the lower one then
    // kept 0.5 % below the upper.
    EXPECT_FLOAT_EQ(rec(15).work.plan_byt_gop_max_field, 10000.0f);
    EXPECT_FLOAT_EQ(rec(15).work.plan_byt_gop_min_field, 9950.0f);
    EXPECT_NE(rec(0).work.plan_byt_gop_max_field, 10000.0f);
}

TEST_F(ViFileTest, AbortFlagEndsThePlanWithoutAMessage) {
    open_clip(Scenes());
    int abort = 1;
    EXPECT_EQ(vi_plan(err_, 4000000.0, 1000000.0, 9800000.0, 50, &abort), -1);
    EXPECT_STREQ(err_, "");
    EXPECT_EQ(vi_plan_mpc(err_, 4000000.0, &abort), -1);
    EXPECT_STREQ(err_, "");
}

TEST_F(ViFileTest, RatesThatCannotBePlannedAreRefused) {
    open_clip();
    EXPECT_EQ(vi_plan(err_, 0.0, 0.0, 0.0, 50, nullptr), -1);
    EXPECT_NE(std::string(err_).find("average bit rate"), std::string::npos);
    EXPECT_EQ(vi_plan(err_, std::nan(""), 0.0, 0.0, 50, nullptr), -1);
    EXPECT_EQ(vi_plan_mpc(err_, -5.0, nullptr), -1);
    vi_close(nullptr);
    EXPECT_EQ(vi_plan(err_, 4000000.0, 0.0, 0.0, 50, nullptr), -1);
    EXPECT_NE(std::string(err_).find("No video information file"), std::string::npos);
}

TEST_F(ViFileTest, CbrPlanSizesTheBufferFromTheRate) {
    open_clip(Scenes());
    ASSERT_EQ(vi_plan_mpc(err_, 15000000.0, nullptr), 0) << err_;
    EXPECT_EQ(ve_core.param.ve_VBV_buffer_size_idx, 112);  // 626 truncated, at most 112
    ASSERT_EQ(vi_plan_mpc(err_, 2000000.0, nullptr), 0) << err_;
    EXPECT_EQ(ve_core.param.ve_VBV_buffer_size_idx, 83);
}

TEST_F(ViFileTest, CbrPlanKeepsEveryGopNearItsShare) {
    open_clip(Scenes());
    const double rate = 5000000.0;
    ASSERT_EQ(vi_plan_mpc(err_, rate, nullptr), 0) << err_;
    ASSERT_EQ(vi_plan_set(err_), 0);
    const float share = float(30 * bytes_per_field(rate));
    for (int32_t g = 0; g < 150; g += 15) {
        const vi_plan_fields& last = rec(g + 14).plan;
        EXPECT_NEAR(last.plan_byt_gop_total, share * 0.985f, 0.05f * share) << g;
        EXPECT_FLOAT_EQ(last.plan_byt_gop_avg_field, float(bytes_per_field(rate))) << g;
        EXPECT_EQ(rec(g).plan.plan_frame_gop_length_to_scene_end, 15) << g;  // (4 + 1) x (2 + 1)
    }
    vi_plan_summary_t s{};
    vi_plan_info(err_, &s);
    EXPECT_EQ(s.quality_factor, 1.0);
    EXPECT_EQ(vi_get_header()->info.plan_qfc_Px_cache, 1.0f);
}

}  // namespace
