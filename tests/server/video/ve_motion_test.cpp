// Motion estimation on the analysis planes: the still test.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_diag.h"
#include "ve_core.h"
#include "ve_motion.h"
#include "ve_test_util.h"

namespace {

class VeStillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ve_reset_core();
        engine_reset_errors();
    }
    // Pictures 0 and 1 of the ring with flat analysis planes of value 100.
    void open(int32_t w, int32_t h) {
        ASSERT_EQ(ve_open_encoder(&(params_ = vt::default_params(w, h, false))), 0);
        for (int32_t i = 0; i < 2; ++i) {
            pictures_[i] = ve_pool.entries[i];
            std::memset(pictures_[i]->analysis_plane, 100, VE_ANALYSIS_PLANE_BYTES);
            pictures_[i]->still[0] = pictures_[i]->still[1] = 0;
        }
    }
    // One field of picture 1 differs from picture 0: by +-4 along every row (weak), or by
    // +-255 in its first row alone (strong: picture 0's row alternates 255 and 0, picture 1's
    // the other way round).
    void move_field(int32_t field, bool strong) {
        for (int32_t r = 32 + field; r < (strong ? 34 + field : 224); r += 2)
            for (int32_t c = 32; c < 256; ++c) {
                const bool odd = (c & 1) != 0;
                uint8_t* before = &pictures_[0]->analysis_plane[r * 256 + c];
                uint8_t* after = &pictures_[1]->analysis_plane[r * 256 + c];
                if (strong) {
                    *before = odd ? 255 : 0;
                    *after = odd ? 0 : 255;
                } else {
                    *after = uint8_t(odd ? 104 : 96);
                }
            }
    }
    engine_param_block params_;
    ve_picture_entry* pictures_[2] = {};
};

TEST_F(VeStillTest, RepeatedPictureIsStillInBothFields) {
    open(720, 576);
    ve_me_mark_still_fields(pictures_[1], pictures_[0]);
    EXPECT_EQ(pictures_[1]->still[0], 1);
    EXPECT_EQ(pictures_[1]->still[1], 1);
}

// At a width of 768 (N = 192) a row of differences of +-255 gives N x Q - S^2 = 192 x 192 x
// 65025, past 2^31: a 32-bit sum would wrap negative and judge the moving field still.
TEST_F(VeStillTest, LargeMotionAtFullWidthIsNotStill) {
    for (const bool strong : {false, true}) {
        open(768, 576);
        move_field(1, strong);  // the bottom field moves, the top field repeats
        ve_me_mark_still_fields(pictures_[1], pictures_[0]);
        EXPECT_EQ(pictures_[1]->still[0], 1) << strong;
        EXPECT_EQ(pictures_[1]->still[1], 0) << strong;
    }
}

}  // namespace
