// The encode passes of the multipass modes: the planners follow the committed plan and correct it
// by the stream's drift, guard their divisions, choose the matrix set of the record, and the VBV
// checks stuff, re-code or fail as each mode's rule says.
#include <gtest/gtest.h>

#include <cmath>

#include "rc_state.h"
#include "vi_test_util.h"

namespace {

using vitest::Clip;

class RcMultipass : public vitest::ViFileTest {
  protected:
    void SetUp() override {
        ViFileTest::SetUp();
        ve_rc_reset();
        open_clip();
        ASSERT_EQ(vi_plan(err_, 5000000.0, 1000000.0, 9800000.0, 50, nullptr), 0) << err_;
        ASSERT_EQ(vi_plan_set(err_), 0) << err_;
    }
    void start_pass(int32_t mode) {
        ve_core.param.ve_exec_mode = mode;
        ve_core.param.ve_VBR_brate_avg_idx = 5000000 / 400;
        ve_core.param.ve_VBR_brate_min_idx = 1000000 / 400;
        ve_core.param.ve_VBR_brate_max_idx = 9800000 / 400;
        ve_core.param.ve_CBR_brate_avg_idx = 5000000 / 400;
        ve_core.mb_height = 30;
        ve_rc_init_pass();
    }
    // Picture n as the scheduler hands it over, with `bytes` of output before it.
    float plan(int32_t n, int64_t bytes, int32_t recode = 0, int32_t* set = nullptr) {
        entry_ = engine_schedule_entry{};
        entry_.type = rec(n).type;
        entry_.coded_index = n;
        entry_.field_count = 2;
        rc_state.current_picture = &entry_;
        rc_state.current_number = n;
        rc_state.current_field_index = 2 * n;
        rc_state.current_field_count = 2;
        rc_state.output_bytes_now = bytes;
        if (rec(n).frame_idx_in_gop == 0) {
            rc_state.segment_first_picture = n;
            rc_state.segment_first_bytes = bytes;
        }
        int32_t flag = -1, matrix_set = -1;
        const float q = ve_rc_qsv(text_, n, recode, bytes, &flag, &matrix_set);
        EXPECT_EQ(flag, 0);
        if (set) *set = matrix_set;
        return q;
    }
    // The output bytes that put picture n exactly on its plan.
    int64_t on_plan(int32_t n) {
        const vi_plan_fields& p = rec(n).plan;
        const float d =
            ve_core.param.ve_exec_mode == VE_EXEC_MODE_MPC ? p.plan_byt : p.plan_byt_pad;
        return int64_t(p.plan_byt_total - d);
    }
    int32_t check(int32_t bytes, int32_t recode = 0, float qsv = 6.0f) {
        return ve_rc_vbv_overflow(text_, recode, &entry_, nullptr, qsv, bytes);
    }

    engine_schedule_entry entry_{};
    char text_[ENGINE_TEXT_SIZE] = {};
};

TEST_F(RcMultipass, PictureOnPlanGetsItsPlannedQsv) {
    start_pass(VE_EXEC_MODE_VBR);
    int32_t set = -1;
    const float q = plan(0, on_plan(0), 0, &set);
    ASSERT_GE(rec(0).qsv_scl_idx, 0);  // a sequence section starts here
    EXPECT_EQ(set, rec(0).qsv_scl_idx);
    const float floor = set == 0 ? 0.25f : (set == 1 ? 0.5f : 1.0f);
    EXPECT_NEAR(q, std::min(std::max(rec(0).plan.plan_qsv, floor), 96.0f), 1e-3f);
    EXPECT_NEAR(rc_state.target_bytes, rec(0).plan.plan_byt_pad, 1.0f);
}

TEST_F(RcMultipass, CommittedPlanNotTheWorkingOneSteersThePass) {
    start_pass(VE_EXEC_MODE_VBR);
    const float before = plan(0, on_plan(0));
    rec(0).work.plan_qsv *= 3.0f;  // a new plan that is not committed yet
    EXPECT_FLOAT_EQ(plan(0, on_plan(0)), before);
    ASSERT_EQ(vi_plan_set(err_), 0);
    EXPECT_GT(plan(0, on_plan(0)), before);
}

TEST_F(RcMultipass, DriftCorrectionIsBounded) {
    start_pass(VE_EXEC_MODE_VBR);
    const float on = plan(0, on_plan(0));
    // Far behind the plan: more bytes, a lower qsv, at most 8 times the plan and the GOP's
    // maximum-to-average ratio.
    const float behind = plan(0, on_plan(0) - 5000000);
    EXPECT_LT(behind, on);
    const vi_plan_fields& p = rec(0).plan;
    EXPECT_LE(rc_state.target_bytes,
              p.plan_byt_pad * std::min(8.0f, p.plan_byt_gop_max_field / p.plan_byt_gop_avg_field) +
                  1.0f);
    // Far ahead: fewer bytes, never below an eighth of the plan.
    const float ahead = plan(0, on_plan(0) + 5000000);
    EXPECT_GT(ahead, on);
    EXPECT_GE(rc_state.target_bytes,
              std::min(p.plan_byt_pad * 0.125f, rc_state.mpv.max_picture_bytes) - 1.0f);
}

// The drift from the plan is spread over 30 pictures, or over the pictures left in the file when
// fewer remain (so that the stream ends on its planned size), but over no fewer than 6: the last
// picture of the file takes a sixth of it, not all.
TEST_F(RcMultipass, DriftIsSpreadOverThePicturesLeftButNoFewerThanSix) {
    start_pass(VE_EXEC_MODE_VBR);
    const float floor = rc_state.mpv.min_picture_bytes;
    struct Case {
        int32_t gop_start, last_of_gop;
        float spread;
    };
    for (const Case& c : {Case{15, 29, 30.0f}, Case{30, 44, 16.0f}, Case{45, 59, 6.0f}}) {
        plan(c.gop_start, on_plan(c.gop_start));
        const float d = rec(c.last_of_gop).plan.plan_byt_pad;
        const float over = 0.5f * d;
        plan(c.last_of_gop, on_plan(c.last_of_gop) + int64_t(over));
        const float factor = 1.0f - over / c.spread / d;
        EXPECT_NEAR(rc_state.target_bytes, std::max(factor * d, floor), 2.0f) << c.last_of_gop;
    }
}

// The coder's quantisers fall below the qsv it is handed by a ratio of their own for each type;
// the pass learns them from the pictures it codes and scales each type's qsv so that the
// quantisers used keep the plan's balance between the types.
TEST_F(RcMultipass, QsvKeepThePlansBalanceBetweenTypes) {
    start_pass(VE_EXEC_MODE_VBR);
    const int32_t small = 500;  // below four smallest pictures
    // Pictures coded at their target sizes: the size level stays 1.
    plan(0, on_plan(0));
    ASSERT_EQ(check(int32_t(rc_state.target_bytes), 0, rc_state.planned_qsv), 0);  // I: as handed
    plan(2, on_plan(2));
    ASSERT_EQ(check(int32_t(rc_state.target_bytes), 0, 0.6f * rc_state.planned_qsv), 0);  // B
    EXPECT_FLOAT_EQ(rc_state.mpv.coder_scale.ratio[2], 0.8f);  // halfway from 1
    plan(3, on_plan(3));
    check(small, 0, 0.1f * rc_state.planned_qsv);  // a small picture teaches nothing
    EXPECT_FLOAT_EQ(rc_state.mpv.coder_scale.ratio[2], 0.8f);

    const float mean = (1.0f + 1.0f + 0.8f) / 3.0f;
    EXPECT_NEAR(plan(5, on_plan(5)) / rec(5).plan.plan_qsv, mean / 0.8f, 1e-3f);  // B: coarser
    EXPECT_NEAR(plan(7, on_plan(7)) / rec(7).plan.plan_qsv, mean, 1e-3f);         // P: finer
}

// Coded sizes that keep running above their targets raise the qsv of the pictures after them
// (the drift correction alone would only hold such an excess), by a fifth of the ratio's
// logarithm per picture; small pictures teach nothing, and multipass CBR, which stuffs every GOP
// to its budget, learns no level.
TEST_F(RcMultipass, SizesAboveTheirTargetsRaiseTheQsv) {
    for (int32_t mode : {VE_EXEC_MODE_VBR, VE_EXEC_MODE_MPC}) {
        start_pass(mode);
        const float before = plan(3, on_plan(3));
        plan(0, on_plan(0));
        const float target = rc_state.target_bytes;
        ASSERT_GT(target, 4.0f * rc_state.mpv.min_picture_bytes);
        ASSERT_EQ(check(int32_t(1.25f * target), 0, rc_state.planned_qsv), 0);
        plan(1, on_plan(1));
        ASSERT_EQ(check(300, 0, rc_state.planned_qsv), 0);  // too small to teach
        const float expected = mode == VE_EXEC_MODE_VBR ? std::pow(1.25f, 0.2f) : 1.0f;
        EXPECT_NEAR(plan(3, on_plan(3)) / before, expected, 2e-3f) << mode;
    }
}

TEST_F(RcMultipass, ZeroPlanFiguresGiveAFiniteQsv) {
    start_pass(VE_EXEC_MODE_VBR);
    vi_plan_fields& p = rec(3).plan;
    p.plan_byt_pad = 0.0f;
    p.plan_byt_gop_remains = 0.0f;
    p.plan_byt_gop_avg_field = 0.0f;
    p.plan_byt_total = 0.0f;
    const float q = plan(3, 0);
    EXPECT_TRUE(std::isfinite(q));
    EXPECT_GE(q, 1.0f);
    EXPECT_LE(q, 96.0f);
    start_pass(VE_EXEC_MODE_MPC);
    rec(4).plan.plan_byt = 0.0f;
    rec(4).plan.plan_byt_gop_remains = 0.0f;
    EXPECT_TRUE(std::isfinite(plan(4, 0)));
}

TEST_F(RcMultipass, RecordsMatrixSetLimitsTheQsv) {
    start_pass(VE_EXEC_MODE_VBR);
    rec(0).qsv_scl_idx = 1;
    rec(0).plan.plan_qsv = 0.1f;
    int32_t set = -1;
    EXPECT_FLOAT_EQ(plan(0, on_plan(0), 0, &set), 0.5f);
    EXPECT_EQ(set, 1);
    rec(1).plan.plan_qsv = 120.0f;  // no set of its own: the current one carries
    EXPECT_FLOAT_EQ(plan(1, on_plan(1), 0, &set), 96.0f);
    EXPECT_EQ(set, 1);
}

TEST_F(RcMultipass, TypeMismatchFailsThePicture) {
    start_pass(VE_EXEC_MODE_MPC);
    entry_.type = 3;
    rc_state.current_picture = &entry_;
    int32_t flag = 0, set = 0;
    EXPECT_EQ(ve_rc_qsv(text_, 0, 0, 0, &flag, &set), -1.0f);
    EXPECT_STREQ(text_, "Picture type mismatch    0 01:00:00:00 I->B");
}

TEST_F(RcMultipass, VbrCheckStuffsToTheLowerBound) {
    start_pass(VE_EXEC_MODE_VBR);
    plan(0, 0);
    rc_state.lower_bound = 248.0f;
    rc_state.upper_bound = 200000.0f;
    EXPECT_EQ(check(1000), 0);
    EXPECT_EQ(check(100), 148);
    rc_state.lower_bound = 1000.0f;  // a bound on a multiple of 4 is met exactly
    EXPECT_EQ(check(100), 900);
}

TEST_F(RcMultipass, VbrCheckDrainsAndRefillsTheBuffer) {
    start_pass(VE_EXEC_MODE_VBR);
    plan(0, 0);
    const double full = rc_state.mpv.fullness;
    EXPECT_EQ(check(100000), 0);
    EXPECT_NEAR(rc_state.mpv.fullness, full - 100000.0 + 2.0 * rc_state.mpv.refill_per_field, 1e-6);
    for (int k = 0; k < 200; ++k) check(1000);
    EXPECT_EQ(rc_state.mpv.fullness, double(rc_state.mpv.vbv_bytes));  // never above the buffer
}

TEST_F(RcMultipass, OverflowRecodesFiveTimesThenFails) {
    start_pass(VE_EXEC_MODE_VBR);
    plan(0, 0);
    rc_state.upper_bound = 10000.0f;
    for (int32_t recode = 0; recode < 5; ++recode) {
        EXPECT_EQ(check(20000, recode, 4.0f), -1) << recode;
        EXPECT_GT(rc_state.mpv.recode_factor, 1.0);
    }
    EXPECT_EQ(check(20000, 5, 4.0f), -2);
    EXPECT_EQ(std::string(text_).rfind("VBR VBV ovf frame# 0 (00:00:00:00) I 20000 max", 0), 0u)
        << text_;
    EXPECT_EQ(check(5000, 0), 0);
    EXPECT_EQ(rc_state.mpv.recode_factor, 1.0);  // accepted: neutral again
}

TEST_F(RcMultipass, RecodeRaisesTheNextPlannedQsv) {
    start_pass(VE_EXEC_MODE_MPC);
    const float first = plan(0, on_plan(0));
    rc_state.upper_bound = 1000.0f;
    ASSERT_EQ(check(4000, 0, first), -1);
    EXPECT_GT(plan(0, on_plan(0), 1), first);
}

TEST_F(RcMultipass, MpcStuffsTheLastPictureOfAGopToItsBudget) {
    start_pass(VE_EXEC_MODE_MPC);
    plan(14, 0);  // the last picture of the first GOP
    ASSERT_EQ(rc_state.mpc.frame_idx_in_gop + 1, rc_state.mpc.plan_frame_gop_length);
    rc_state.lower_bound = 0.0f;
    rc_state.upper_bound = 1.0e9f;
    rc_state.current_field_index = 28;
    rc_state.output_bytes_now = 100000;
    const double budget = 30.0 * rc_state.mpc.field_budget;
    const int32_t pad = check(5000);
    EXPECT_EQ(pad % 4, 0);
    EXPECT_NEAR(100000.0 + 5000.0 + pad, budget, 4.0);
    // Elsewhere in the GOP only the buffer bounds stuff; a bound of exactly 1,000 gives 1,000.
    plan(3, 0);
    rc_state.lower_bound = 1000.0f;
    rc_state.upper_bound = 1.0e9f;
    EXPECT_EQ(check(100), 900);
}

TEST_F(RcMultipass, MpcSetUpLowersTheBufferButSizesPicturesFromTheOldOne) {
    ve_core.param.ve_VBV_buffer_size_idx = 112;
    ve_core.param.ve_CBR_brate_avg_idx = 2000000 / 400;
    ve_core.param.ve_exec_mode = VE_EXEC_MODE_MPC;
    ve_core.mb_height = 30;
    ve_rc_init_pass();
    EXPECT_EQ(ve_core.param.ve_VBV_buffer_size_idx, 83);  // round(2e6 x 4.39e-5 x 0.95)
    EXPECT_FLOAT_EQ(rc_state.mpc.max_picture_bytes, 112.0f * 2048.0f / 1.0625f);
    EXPECT_EQ(rc_state.mpc.vbv_bytes, 83 * 2048);
    EXPECT_DOUBLE_EQ(rc_state.mpc.initial_occupancy, 83 * 2048 * 0.85);
    EXPECT_DOUBLE_EQ(ve_core.vbv_start[1], rc_state.mpc.initial_occupancy);
}

}  // namespace
