// The VBV checks of the one-pass modes: stuffing, re-codes, errors with their exact messages, and
// the "IgnoreVBVerror" settings.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "rc_sim.h"
#include "rc_state.h"
#include "ve_core.h"
#include "ve_driver.h"
#include "ve_headers.h"

namespace {

class RcVbv : public ::testing::Test {
  protected:
    void open(int32_t mode, int32_t ignore_vbv_error = 0) {
        rcsim::Config c;
        c.mode = mode;
        c.ignore_vbv_error = ignore_vbv_error;
        config_ = rcsim::prepare(c, &traces_);
        text_[0] = 0;
    }
    const engine_schedule_entry& entry(int32_t n) const {
        return ve_driver.schedule[n & (VE_SCHEDULE_RING - 1)];
    }
    ve_picture_entry* picture(int32_t n) {
        return rcsim::picture_of(config_, entry(n).picture_number);
    }
    // Plans picture n as the scheduler would, with `bytes` of output before it.
    float plan(int32_t n, int64_t bytes, int32_t recode = 0) {
        for (int32_t k = n; k <= n + 16; ++k) picture(k);
        ve_rc_begin_picture(n, bytes, config_.pictures);
        int32_t flag = 0, set = 0;
        return ve_rc_qsv(text_, n, recode, bytes, &flag, &set);
    }
    int32_t check(int32_t n, int32_t bytes, int32_t recode = 0, float qsv = 6.0f) {
        return ve_rc_vbv_overflow(text_, recode, &entry(n), picture(n), qsv, bytes);
    }

    rcsim::Config config_;
    std::vector<std::string> traces_;
    char text_[ENGINE_TEXT_SIZE];
};

// A CBR picture inside a segment, past its re-codes, whose size window is set by hand.
struct StuffCase {
    const char* name;
    float lower;
    int32_t bytes;
    int32_t expected;
};

void PrintTo(const StuffCase& c, std::ostream* os) { *os << c.name; }

class CbrStuffing : public RcVbv, public ::testing::WithParamInterface<StuffCase> {};

TEST_P(CbrStuffing, FillsUpToTheNextMultipleOfFourAboveTheBound) {
    open(VE_EXEC_MODE_CBR);
    plan(1, 100000);
    rc_state.lower_bound = GetParam().lower;
    rc_state.upper_bound = 200000.0f;
    EXPECT_EQ(check(1, GetParam().bytes, 3), GetParam().expected);
}

const StuffCase kStuffCases[] = {
    {"short_of_1001_2", 1001.2f, 900, 104},  // up to 1,004
    {"short_of_1000", 1000.0f, 900, 104},    // + 4, not + 3: 1,004 as well
    {"above_the_bound", 1000.0f, 1500, 0},
};

INSTANTIATE_TEST_SUITE_P(Bounds, CbrStuffing, ::testing::ValuesIn(kStuffCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RcVbv, CbrStuffsAClosingSegmentToItsExactBudget) {
    open(VE_EXEC_MODE_CBR);
    const int32_t last = 12;  // the coded picture before the I of the next GOP
    ASSERT_EQ(entry(last + 1).type, 1);
    plan(last, 300000);
    ASSERT_EQ(rc_state.next_segment_picture, last + 1);
    ASSERT_EQ(rc_state.segment_closes, 1);
    rc_state.lower_bound = 0.0f;
    rc_state.upper_bound = 1.0e6f;
    const double budget = double(entry(last).coded_field_index + 2) * rc_state.cbr.field_budget;
    const int32_t pad = check(last, 20000, 3);
    EXPECT_EQ(pad, rc_up4(float(std::nearbyint(budget - 300000.0 - 20000.0))));
    EXPECT_EQ(pad % 4, 0);
}

TEST_F(RcVbv, CbrStuffsOnlyTheExcessOverTheSlackInsideAGop) {
    rcsim::Config c;
    c.GOP_cnt = 30;  // two segments a GOP: the first does not close it
    config_ = rcsim::prepare(c, &traces_);
    const int32_t last = 12;
    ASSERT_EQ(entry(last + 1).type, 1);
    ASSERT_EQ(entry(last + 1).gop_start, 0);
    plan(last, 100000);
    ASSERT_EQ(rc_state.segment_closes, 0);
    rc_state.lower_bound = 0.0f;
    rc_state.upper_bound = 1.0e6f;
    const double x =
        double(entry(last).coded_field_index + 2) * rc_state.cbr.field_budget - 100000.0 - 20000.0;
    ASSERT_GT(x, rc_state.cbr.gop_end_slack);
    EXPECT_EQ(check(last, 20000, 3),
              rc_up4(float(std::nearbyint(float(x)) - float(rc_state.cbr.gop_end_slack))));
}

TEST_F(RcVbv, CbrOverflowFailsWithItsMessage) {
    open(VE_EXEC_MODE_CBR);
    plan(7, 100000);
    rc_state.lower_bound = 0.0f;
    rc_state.upper_bound = 40000.0f;
    rc_state.planned_qsv = 5.5f;
    rc_state.next_segment_picture = 20;
    EXPECT_EQ(check(7, 50000, 3, 6.25f), -2);
    ASSERT_EQ(entry(7).type, 2);
    ASSERT_EQ(entry(7).picture_number, 9);
    EXPECT_STREQ(text_,
                 "CBR VBV ovf frame# 7 (01:00:00:09) P 50000(2.0) max 40000.00(1.6) rel 10000.00 "
                 "1.25 qsv 5.50->6.25\n");
    EXPECT_EQ(ve_core.param.ve_ignore_vbv, 0);
    EXPECT_TRUE(traces_.empty());
}

TEST_F(RcVbv, CbrOverflowWithTheAllowanceIgnoresTheBufferFromThenOn) {
    open(VE_EXEC_MODE_CBR, 2);
    plan(7, 100000);
    rc_state.lower_bound = 0.0f;
    rc_state.upper_bound = 40000.0f;
    rc_state.next_segment_picture = 20;
    EXPECT_GE(check(7, 50000, 3), 0);
    ASSERT_EQ(traces_.size(), 2u);
    EXPECT_EQ(traces_[0].rfind("CBR VBV ovf frame# 7 ", 0), 0u) << traces_[0];
    EXPECT_EQ(traces_[1], "*** Ignores VBV buffer from now on !! ***");
    EXPECT_EQ(ve_core.param.ve_ignore_vbv, 1);
    // From now on: no check, the plain picture limits, no vbv_delay.
    plan(8, 150000);
    EXPECT_FLOAT_EQ(rc_state.lower_bound, rc_state.cbr.min_picture_bytes);
    EXPECT_FLOAT_EQ(rc_state.upper_bound, rc_state.cbr.max_picture_bytes);
    rc_state.upper_bound = 1000.0f;
    EXPECT_GE(check(8, 50000, 3), 0);
    EXPECT_EQ(traces_.size(), 2u);
    EXPECT_EQ(ve_vbv_delay(entry(8).coded_field_index, 150000), 0xFFFFu);
}

TEST_F(RcVbv, IgnoreVbvErrorOneIgnoresTheBufferFromTheStart) {
    open(VE_EXEC_MODE_CBR, 1);
    EXPECT_EQ(ve_core.param.ve_ignore_vbv, 1);
    plan(0, 0);
    EXPECT_FLOAT_EQ(rc_state.upper_bound, rc_state.cbr.max_picture_bytes);
    EXPECT_EQ(ve_vbv_delay(0, 0), 0xFFFFu);
    rc_state.upper_bound = 1000.0f;
    EXPECT_GE(check(0, 50000, 3), 0);
    EXPECT_TRUE(traces_.empty());
}

TEST_F(RcVbv, CbrRecodeRaisesGainAndOffset) {
    open(VE_EXEC_MODE_CBR);
    const float first = plan(4, 100000);
    const float planned = rc_state.planned_qsv;
    EXPECT_NEAR(first, planned * 1.0125f, 1e-4f * first);
    // A small overflow: the usual 10 % and 0.1.
    const float upper = rc_state.upper_bound;
    EXPECT_EQ(check(4, int32_t(upper) + 100, 0, first), -1);
    EXPECT_FLOAT_EQ(rc_state.cbr.recode_gain, 1.1f);
    EXPECT_FLOAT_EQ(rc_state.cbr.recode_offset, 0.1f);
    const float again = plan(4, 100000, 1);
    EXPECT_NEAR(again, 0.1f + 1.1f * rc_state.planned_qsv * 1.0125f, 1e-3f);
    // Twice too large: the gain follows the overflow, not 10 %.
    EXPECT_EQ(check(4, int32_t(2.0f * rc_state.upper_bound), 1, again), -1);
    EXPECT_NEAR(rc_state.cbr.recode_gain, 1.1f * 2.05f, 0.01f);
    // The last re-code allowed takes the largest qsv; an accepted picture resets the gain.
    EXPECT_FLOAT_EQ(plan(4, 100000, 3), rc_state.type_max_qsv[rc_type_index(entry(4).type)]);
    EXPECT_GE(check(4, 1000, 3), 0);
    EXPECT_FLOAT_EQ(rc_state.cbr.recode_gain, 1.0f);
    EXPECT_FLOAT_EQ(rc_state.cbr.recode_offset, 0.0f);
}

TEST_F(RcVbv, AnalysisPassNeverStuffsAndFailsBeyondTheBuffer) {
    open(VE_EXEC_MODE_MPVA);
    plan(7, 0);
    EXPECT_FLOAT_EQ(rc_state.lower_bound, 0.0f);
    EXPECT_FLOAT_EQ(rc_state.upper_bound, float(rc_state.mpva.vbv_bytes));
    EXPECT_LE(rc_state.target_bytes, rc_state.upper_bound);
    EXPECT_EQ(check(7, 100, 3), 0);
    rc_state.planned_qsv = 5.5f;
    rc_state.upper_bound = 40000.0f;
    EXPECT_EQ(check(7, 50000, 3, 6.25f), -2);
    // Field budget of the 4 Mbit/s average: 8,340.0 bytes.
    EXPECT_STREQ(text_,
                 "MPVA VBV ovf frame# 7 (01:00:00:09) P 50000(3.0) max 40000.00(2.4) rel "
                 "10000.00 1.25 qsv 5.50->6.25\n");
}

TEST_F(RcVbv, OnePassVbrRecodesFiveTimesThenFails) {
    open(VE_EXEC_MODE_OPV);
    plan(7, 0);
    rc_state.planned_qsv = 5.5f;
    rc_state.upper_bound = 40000.0f;
    for (int32_t recode = 0; recode < 5; ++recode) {
        EXPECT_EQ(check(7, 50000, recode, 6.25f), -1) << recode;
    }
    rc_state.planned_qsv = 5.5f;
    EXPECT_EQ(check(7, 50000, 5, 6.25f), -2);
    EXPECT_STREQ(text_,
                 "OPV VBV ovf frame# 7 (01:00:00:09) P 50000 max 40000.00 rel 10000.00 1.25 qsv "
                 "5.50->6.25");
}

TEST_F(RcVbv, OnePassVbrRecodesRiseUntilThePictureFits) {
    open(VE_EXEC_MODE_OPV);
    const float q0 = plan(7, 0);
    const float upper = rc_state.upper_bound;
    EXPECT_EQ(check(7, int32_t(upper * 3.0f), 0, q0), -1);
    const float q1 = plan(7, 0, 1);
    EXPECT_GE(q1, std::min(q0 * 3.0f, rc_state.max_qsv) * 0.999f);
    EXPECT_FLOAT_EQ(plan(7, 0, 4), rc_state.type_max_qsv[rc_type_index(entry(7).type)]);
}

TEST_F(RcVbv, OnePassVbrAcceptedPictureDrawsOnTheBuffer) {
    open(VE_EXEC_MODE_OPV);
    const float q = plan(0, 0);
    EXPECT_FLOAT_EQ(rc_state.lower_bound, 0.0f);
    EXPECT_FLOAT_EQ(rc_state.upper_bound, 229376.0f);
    const double before = rc_state.opv.fullness;
    const int32_t bytes = int32_t(rc_state.target_bytes);
    EXPECT_EQ(check(0, bytes, 0, q), 0);
    EXPECT_NEAR(rc_state.opv.fullness,
                std::min(before - bytes + 2.0 * rc_state.opv.refill_per_field, 229376.0), 1e-6);
}

TEST_F(RcVbv, OnePassVbrRecodesAPictureFarFromItsTarget) {
    open(VE_EXEC_MODE_OPV);
    const float q = plan(1, 0);
    ASSERT_EQ(entry(1).type, 2);
    picture(1)->inter_activity_sum = 0;
    rc_state.opv.previous_coded_qsv = q + 1.0f;  // the quantiser moved since the last picture
    const int32_t far = int32_t(6.0f * rc_state.target_bytes) + 40000;
    ASSERT_LT(float(far), rc_state.upper_bound);
    EXPECT_EQ(check(1, far, 0, q), -1);
    rc_state.opv.previous_coded_qsv = q + 1.0f;
    EXPECT_EQ(check(1, far, 3, q), 0);  // at most three times for that reason
}

TEST_F(RcVbv, UnknownModesAreNotChecked) {
    open(VE_EXEC_MODE_CBR);
    ve_core.param.ve_exec_mode = 7;
    EXPECT_EQ(check(1, 1 << 30), 0);
    int32_t flag = 0, set = 0;
    EXPECT_LT(ve_rc_qsv(text_, 1, 0, 0, &flag, &set), 0.0f);
    EXPECT_STREQ(text_, "No rate control for ve_exec_mode 7\n");
}

}  // namespace

namespace {

TEST(RcPlanPicture, HandsThePlanToTheCodingDriver) {
    rcsim::Config c;
    c = rcsim::prepare(c);
    for (int32_t d = 0; d < 20; ++d) rcsim::picture_of(c, d);
    ve_driver.matrix_set = 0;
    ve_driver.qscale_factor = -1.0f;
    const float q = ve_rc_plan_picture(nullptr, 0, 0, 0, c.pictures);
    EXPECT_GT(q, 0.0f);
    EXPECT_FLOAT_EQ(ve_driver.qscale_factor, q);
    EXPECT_EQ(ve_driver.matrix_set, 2);
    EXPECT_EQ(rc_state.current_number, 0);
    // A mode without a planner leaves the driver's choice alone.
    ve_core.param.ve_exec_mode = 7;
    char text[ENGINE_TEXT_SIZE];
    EXPECT_LT(ve_rc_plan_picture(text, 1, 0, 0, c.pictures), 0.0f);
    EXPECT_FLOAT_EQ(ve_driver.qscale_factor, q);
}

TEST(RcPlanPicture, CodedQsvIsTheMeanQuantiserOnThePlannersScale) {
    rcsim::prepare(rcsim::Config{});
    ASSERT_NE(ve_driver.jobs[0], nullptr);
    ve_driver.jobs[0]->quantiser_sum = 1350 * 4;
    ve_driver.jobs[1]->quantiser_sum = 1350 * 8;
    ve_driver.matrix_set = 2;
    EXPECT_FLOAT_EQ(ve_rc_coded_qsv(1), 4.0f);
    EXPECT_FLOAT_EQ(ve_rc_coded_qsv(2), 12.0f);
    ve_driver.matrix_set = 0;  // quantisers four times the qsv: the measure is a quarter
    EXPECT_FLOAT_EQ(ve_rc_coded_qsv(1), 1.0f);
}

}  // namespace

namespace {

struct ExtremeBounds {
    const char* name;
    int32_t mode;
    float lower, upper;
    int32_t bytes;
};

void PrintTo(const ExtremeBounds& c, std::ostream* os) { *os << c.name; }

class RcVbvExtremes : public RcVbv, public ::testing::WithParamInterface<ExtremeBounds> {};

// Zero, huge and negative bounds give a defined answer: stuffing that keeps the picture within
// int32, a re-code or an error, never an overflowed integer.
TEST_P(RcVbvExtremes, GiveADefinedAnswer) {
    const ExtremeBounds& c = GetParam();
    open(c.mode);
    plan(12, 0);
    for (int32_t recode : {0, 3, 5}) {
        rc_state.lower_bound = c.lower;
        rc_state.upper_bound = c.upper;
        const int32_t answer = check(12, c.bytes, recode);
        EXPECT_GE(answer, -2) << recode;
        if (answer >= 0) {
            EXPECT_LE(int64_t(c.bytes) + answer, int64_t(INT32_MAX)) << recode;
        }
    }
}

const ExtremeBounds kExtremeBounds[] = {
    {"cbr_zero_picture", VE_EXEC_MODE_CBR, 0.0f, 0.0f, 0},
    {"cbr_huge_picture", VE_EXEC_MODE_CBR, 0.0f, 1.0e9f, INT32_MAX},
    {"cbr_huge_lower_bound", VE_EXEC_MODE_CBR, 3.0e9f, 4.0e9f, 100},
    {"cbr_negative_window", VE_EXEC_MODE_CBR, -1.0e30f, -1.0e30f, 100},
    {"opv_zero_upper", VE_EXEC_MODE_OPV, 0.0f, 0.0f, 100},
    {"opv_huge_picture", VE_EXEC_MODE_OPV, 0.0f, 229376.0f, INT32_MAX},
    {"mpva_huge_picture", VE_EXEC_MODE_MPVA, 0.0f, 229376.0f, INT32_MAX},
};

INSTANTIATE_TEST_SUITE_P(Bounds, RcVbvExtremes, ::testing::ValuesIn(kExtremeBounds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
