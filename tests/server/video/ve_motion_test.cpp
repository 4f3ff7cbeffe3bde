// Motion estimation on the analysis planes: the still test, and the vectors and f_codes of
// panned pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine_diag.h"
#include "ve_core.h"
#include "ve_harness.h"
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
            pictures_[i] = ve_take_picture_entry(i);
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

namespace {

// A smooth random texture (box-filtered noise), large enough for any pan below.
class Texture {
  public:
    // Random values on a 32-sample grid, interpolated bilinearly.
    Texture() : pixels_(size_t(kSize) * kSize) {
        constexpr int32_t kCell = 32, kGrid = kSize / kCell;
        uint32_t seed = 12345;
        std::vector<int32_t> knots(size_t(kGrid) * kGrid);
        for (auto& v : knots)
            v = 16 + int32_t((seed = seed * 1664525u + 1013904223u) >> 24) * 7 / 8;
        const auto knot = [&](int32_t gx, int32_t gy) {
            return knots[size_t(gy % kGrid) * kGrid + size_t(gx % kGrid)];
        };
        for (int32_t y = 0; y < kSize; ++y)
            for (int32_t x = 0; x < kSize; ++x) {
                const int32_t gx = x / kCell, gy = y / kCell, fx = x % kCell, fy = y % kCell;
                const int32_t top = knot(gx, gy) * (kCell - fx) + knot(gx + 1, gy) * fx;
                const int32_t bottom = knot(gx, gy + 1) * (kCell - fx) + knot(gx + 1, gy + 1) * fx;
                pixels_[size_t(y) * kSize + size_t(x)] =
                    uint8_t((top * (kCell - fy) + bottom * fy) / (kCell * kCell));
            }
    }
    uint8_t at(int32_t x, int32_t y) const {
        return pixels_[size_t((y + kSize) % kSize) * kSize + size_t((x + kSize) % kSize)];
    }

  private:
    static constexpr int32_t kSize = 1024;
    std::vector<uint8_t> pixels_;
};

struct PanCase {
    const char* name;
    bool mpeg1;
    bool constrained;  // MPEG-1 constrained parameters
    int32_t h;
    int32_t dx, dy;  // pixels per picture; picture n shows the texture at (x + n dx, y + n dy)
    int32_t vector_x, vector_y;  // expected frame vector of the inner macroblocks (half-samples)
    int32_t f_code_x, f_code_y;
};
void PrintTo(const PanCase& c, std::ostream* os) { *os << c.name; }

class VePanTest : public ::testing::TestWithParam<PanCase> {
  protected:
    void SetUp() override {
        ve_reset_core();
        engine_reset_errors();
    }
};

// Two pictures of a panned texture: the anchor's forward vectors follow the pan, and the
// f_codes are the smallest that hold them with the refinement's margin (the window limits the
// largest motion the constrained syntax allows).
TEST_P(VePanTest, VectorsAndFCodesFollowThePan) {
    const PanCase& c = GetParam();
    const int32_t w = 352, h = c.h;
    engine_param_block p = vt::default_params(w, h, c.mpeg1);
    if (c.constrained) {
        p.ve_VBV_buffer_size_idx = 20;
        p.ve_CBR_brate_avg_idx = 2875;
        p.ve_mpeg1_cpf = 1;
    }
    ASSERT_EQ(ve_open_encoder(&p), 0);
    static const Texture texture;
    const int32_t lines = ve_core.mb_height * 16 + 16;
    std::vector<std::vector<uint8_t>> frames;
    for (int32_t n = 0; n < 2; ++n) {
        std::vector<uint8_t> f(size_t(ve_core.stride) * lines);
        for (int32_t y = 0; y < lines; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* s = &f[size_t(y) * ve_core.stride + 2 * size_t(x)];
                s[0] = texture.at(x + 200 + n * c.dx, y + 200 + n * c.dy);
                s[1] = 128;
            }
        frames.push_back(std::move(f));
        vt::prepare_entry(ve_pool.entries[n], n, frames.back().data(), true, &ve_core.settings[0]);
        ve_me_analyse_picture(n);
    }
    const int32_t group[2] = {0, 1};
    ve_me_run_group(group, 2);
    const ve_picture_entry& e = *ve_pool.entries[1];
    const ve_me_record& forward = e.records[VE_ME_FORWARD];
    int32_t inner = 0, matched = 0, mx = 0, my = 0;
    for (int32_t r = 0; r < ve_core.mb_height; ++r)
        for (int32_t col = 0; col < ve_core.mb_width; ++col) {
            const ve_vector_entry& v = forward.vectors[r * ve_core.mb_width + col];
            mx = std::max(
                {mx, std::abs(v.frame_x) + 25, std::abs(v.top_x) + 25, std::abs(v.bottom_x) + 25});
            my = std::max(
                {my, std::abs(v.frame_y) + 25, std::abs(v.top_y) + 33, std::abs(v.bottom_y) + 33});
            if (r < 2 || r >= ve_core.mb_height - 2 || col < 4 || col >= ve_core.mb_width - 4)
                continue;
            ++inner;
            if (v.frame_x == c.vector_x && v.frame_y == c.vector_y) ++matched;
        }
    // The inner macroblocks follow the pan ...
    EXPECT_GE(matched * 10, inner * 9) << matched << " of " << inner;
    // ... and the f_codes are the smallest that hold every vector with the refinement's margin
    // (in MPEG-1 the larger of the two for both).
    const auto smallest = [](int32_t spread) {
        int32_t k = 1;
        while (k < 9 && spread >= (8 << k)) ++k;
        return k;
    };
    int32_t fx = smallest(mx), fy = smallest(my);
    if (c.mpeg1) fx = fy = std::max(fx, fy);
    EXPECT_EQ(e.f_code[0][0], fx);
    EXPECT_EQ(e.f_code[0][1], fy);
    EXPECT_GE(fx, c.f_code_x);
    EXPECT_GE(fy, c.f_code_y);
    EXPECT_LE(fx, c.constrained ? 4 : 8);
}

INSTANTIATE_TEST_SUITE_P(
    Pans, VePanTest,
    ::testing::Values(PanCase{"still_mpeg2", false, false, 288, 0, 0, 0, 0, 2, 3},
                      PanCase{"right_8_mpeg2", false, false, 288, 8, 0, 16, 0, 3, 3},
                      PanCase{"left_16_down_8_mpeg2", false, false, 288, -16, 8, -32, 16, 3, 3},
                      PanCase{"right_24_mpeg1", true, false, 240, 24, 0, 48, 0, 4, 4},
                      PanCase{"right_24_constrained", true, true, 240, 24, 0, 48, 0, 4, 4},
                      PanCase{"right_44_mpeg2", false, false, 288, 44, 0, 88, 0, 4, 3},
                      PanCase{"left_60_mpeg2", false, false, 288, -60, 0, -120, 0, 5, 3},
                      PanCase{"right_72_down_12_mpeg2", false, false, 288, 72, 12, 144, 24, 5, 3}),
    [](const ::testing::TestParamInfo<PanCase>& i) { return std::string(i.param.name); });

}  // namespace
