// The picture complexity model: recording, learning, ageing, the window refresh and the size
// estimate, with zero and extreme inputs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "rc_sim.h"
#include "rc_state.h"
#include "ve_core.h"
#include "ve_driver.h"

namespace {

class RcModel : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = rcsim::prepare(rcsim::Config{});  // CBR, 720 x 480: 1,350 macroblocks, 30 rows
    }
    const engine_schedule_entry& entry(int32_t n) const {
        return ve_driver.schedule[n & (VE_SCHEDULE_RING - 1)];
    }
    ve_picture_entry* picture(int32_t n) {
        return rcsim::picture_of(config_, entry(n).picture_number);
    }
    // The model's value of picture n's class and column (after it was learned or recorded).
    float learned(int32_t n) const { return rc_picture_table[n & 255].model.complexity[0][0]; }

    rcsim::Config config_;
};

TEST_F(RcModel, RecordingAMeasuredPictureClampsToTheFloor) {
    ASSERT_EQ(ve_core.mb_count, 1350);
    ASSERT_EQ(entry(0).type, 1);
    ve_picture_entry* p = picture(0);
    p->intra_activity_sum = 500000;
    p->field_number = 77;
    // 8 x (61,500 - 120) / 510,800 = 0.961: raised to the floor.
    ve_rc_after_picture(nullptr, &entry(0), p, 8.0f, 60000);
    const rc_picture_entry& e = rc_picture_table[0];
    EXPECT_EQ(e.picture_number, 0);
    for (int32_t c = 0; c < RC_CLASSES; ++c) {
        for (int32_t k = 0; k < RC_COLUMNS; ++k) {
            EXPECT_FLOAT_EQ(e.model.complexity[c][k], 1.0f);
            EXPECT_EQ(e.model.age[c][k], 77);
        }
    }
    // Twice the bytes: 8 x (123,000 - 120) / 510,800 = 1.924, kept as it is.
    ve_rc_after_picture(nullptr, &entry(0), p, 8.0f, 120000);
    EXPECT_NEAR(rc_picture_table[0].model.complexity[2][1], 8.0 * (123000 - 120) / 510800.0, 1e-5);
}

TEST_F(RcModel, MultipassEncodePassesRecordNothing) {
    ve_core.param.ve_exec_mode = VE_EXEC_MODE_VBR;
    ve_rc_after_picture(nullptr, &entry(0), picture(0), 8.0f, 60000);
    EXPECT_EQ(rc_picture_table[0].picture_number, -1);
}

TEST_F(RcModel, UnlearnedEstimatesRiseToTheSmallestPicture) {
    const int32_t end = 5;
    for (int32_t n = 0; n < end; ++n) picture(n);
    ve_rc_window_sum(0, end, 0);
    const rc_cbr_params& m = rc_state.cbr;
    for (int32_t n = 0; n < end; ++n) {
        EXPECT_FLOAT_EQ(rc_picture_table[n].estimate, 0.0f) << n;
        EXPECT_FLOAT_EQ(rc_size_estimate(n, 6.0f, m.min_picture_bytes, m.max_picture_bytes),
                        m.min_picture_bytes);
    }
}

TEST_F(RcModel, ARecodeBlendsWithTheFirstAttempt) {
    ve_picture_entry* p = picture(0);
    rc_state.planned_qsv = 4.0f;
    const float a = rc_activity_measure(1, p);
    const float x1 = 20000.0f * 4.0f / a;  // well inside floor and ceiling
    rc_learn(&entry(0), p, int32_t(x1 * a / 4.0f + 120.0f));
    EXPECT_NEAR(learned(0), x1, 1e-3 * x1);
    EXPECT_NEAR(rc_state.type_models[0].complexity[4][1], x1, 1e-3 * x1);  // every class
    // The re-code at twice the size: 0.9 of the new value, 0.1 of the first.
    rc_learn(&entry(0), p, int32_t(2.0f * x1 * a / 4.0f + 120.0f));
    EXPECT_NEAR(learned(0), 0.1f * x1 + 0.9f * 2.0f * x1, 2e-3 * x1);
    // Both records hold the same values.
    EXPECT_FLOAT_EQ(rc_state.type_models[0].complexity[0][0], learned(0));
}

TEST_F(RcModel, StaleValuesAreReplacedBeforeSmoothing) {
    rc_state.planned_qsv = 4.0f;
    ve_picture_entry* p = picture(0);
    const float a = rc_activity_measure(1, p);
    p->field_number = 0;
    rc_learn(&entry(0), p, int32_t(10.0f * a / 4.0f + 120.0f));  // X = 10
    // The next I picture, 11 source pictures later in stamps, with X = 40: nothing of 10 is left.
    const int32_t next_i = 13;
    ASSERT_EQ(entry(next_i).type, 1);
    ve_picture_entry* q = picture(next_i);
    q->intra_activity_sum = p->intra_activity_sum;
    q->field_number = 11;
    rc_learn(&entry(next_i), q, int32_t(40.0f * a / 4.0f + 120.0f));
    EXPECT_NEAR(rc_state.type_models[0].complexity[3][0], 40.0f, 0.05f);
    // Four stamps later it would have been blended.
    q->field_number = 15;
    rc_learn(&entry(next_i + 15), q, int32_t(10.0f * a / 4.0f + 120.0f));
    EXPECT_GT(rc_state.type_models[0].complexity[0][0], 12.0f);
}

TEST_F(RcModel, ClampedComplexityIsReported) {
    rc_state.planned_qsv = 4.0f;
    EXPECT_TRUE(rc_learn(&entry(0), picture(0), 200));        // far below the floor
    EXPECT_TRUE(rc_learn(&entry(1), picture(1), INT32_MAX));  // far above the ceiling
    EXPECT_FLOAT_EQ(rc_state.type_models[1].complexity[0][0], 100.0f);
}

struct ExtremeCase {
    const char* name;
    float activity;
    int32_t intra;
    int32_t inter;
};

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

class RcModelExtremes : public RcModel, public ::testing::WithParamInterface<ExtremeCase> {};

// Zero and huge activities never make a weight, an estimate or a planned qsv infinite or NaN.
TEST_P(RcModelExtremes, KeepEveryValueFinite) {
    const ExtremeCase& c = GetParam();
    for (int32_t n = 0; n < 20; ++n) {
        ve_picture_entry* p = picture(n);
        p->activity_average = c.activity;
        p->intra_activity_sum = c.intra;
        p->inter_activity_sum = c.inter;
    }
    for (int32_t n = 0; n < 16; ++n) {
        ve_rc_begin_picture(n, int64_t(n) * 25000, -1);
        int32_t flag = -1, set = -1;
        const float q = ve_rc_qsv(nullptr, n, 0, int64_t(n) * 25000, &flag, &set);
        ASSERT_TRUE(std::isfinite(q) && q > 0.0f) << n << " " << q;
        EXPECT_EQ(set, 2);
        EXPECT_EQ(flag, 0);
        EXPECT_TRUE(std::isfinite(rc_picture_table[n].weight));
        EXPECT_TRUE(std::isfinite(rc_state.target_bytes));
        char text[ENGINE_TEXT_SIZE];
        rc_learn(&entry(n), picture(n), 30000);
        (void)text;
    }
}

const ExtremeCase kExtremes[] = {
    {"zero_activity", 0.0f, 0, 0},
    {"huge_activity", 1.0e30f, INT32_MAX, INT32_MAX},
    {"negative_sums", 5.0f, INT32_MIN, INT32_MIN},
};

INSTANTIATE_TEST_SUITE_P(Inputs, RcModelExtremes, ::testing::ValuesIn(kExtremes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
