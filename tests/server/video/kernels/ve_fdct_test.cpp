// Forward transform and quantisation kernels: exact cases on every set, and the accuracy of
// the fixed-point transform against a double-precision DCT with the reciprocal tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "kernel_test_util.h"
#include "ve_kernels.h"

namespace {

using vk_test::Buf;

class FdctTest : public ::testing::TestWithParam<const ve_kernel_set*> {
  protected:
    FdctTest() : src_(384), pred_(384), levels_(384), table_(256), dither_(384) {}

    void intra(bool field = false) {
        const ve_kernel_set* k = GetParam();
        (field ? k->intra_transform_field : k->intra_transform_frame)(
            levels_.data(), src_.data(), table_.data(), dither_.data());
    }
    int32_t inter(bool field = false) {
        const ve_kernel_set* k = GetParam();
        return (field ? k->inter_transform_field : k->inter_transform_frame)(
            levels_.data(), src_.data(), pred_.data(), table_.data(), dither_.data());
    }
    int16_t level(int block, int v, int u) const { return levels_[64 * block + 8 * v + u]; }

    Buf<uint8_t> src_, pred_;
    Buf<int16_t> levels_, table_, dither_;
};

TEST_P(FdctTest, FlatIntraBlockGivesOnlyTheScaledDc) {
    struct Case {
        uint8_t sample;
        int precision;
        int q;
    };
    const Case cases[] = {{128, 0, 2},  {128, 1, 8},   {128, 2, 62}, {255, 0, 2},
                          {255, 1, 31}, {255, 2, 112}, {0, 0, 4}};
    for (const Case& c : cases) {
        vk_test::build_quant_table(table_.data(), vk_test::default_intra_matrix(), c.q, true,
                                   c.precision);
        src_.fill(c.sample);
        intra();
        for (int b = 0; b < 6; ++b)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(levels_[64 * b + i], i == 0 ? c.sample << c.precision : 0)
                    << "sample " << int(c.sample) << " p " << c.precision << " block " << b
                    << " coefficient " << i;
    }
}

TEST_P(FdctTest, InputIsClampedAfterTheDither) {
    vk_test::build_quant_table(table_.data(), vk_test::default_intra_matrix(), 4, true);
    Buf<int16_t> expected(384);
    // 255 with a positive dither enters as 4080, 0 with a negative one as 0 (intra).
    for (uint8_t s : {uint8_t{255}, uint8_t{0}}) {
        src_.fill(s);
        dither_.fill(0);
        intra();
        for (int i = 0; i < 384; ++i) expected[i] = levels_[i];
        dither_.fill(s ? 15 : -15);
        intra();
        for (int i = 0; i < 384; ++i) ASSERT_EQ(levels_[i], expected[i]) << int(s) << " " << i;
    }
    // Non-intra: bounds 2040 and 0 before the prediction is subtracted.
    vk_test::build_quant_table(table_.data(), vk_test::flat16_matrix(), 2, false);
    for (uint8_t s : {uint8_t{255}, uint8_t{0}}) {
        src_.fill(s);
        pred_.fill(100);
        dither_.fill(0);
        const int32_t cbp0 = inter();
        for (int i = 0; i < 384; ++i) expected[i] = levels_[i];
        dither_.fill(s ? 7 : -7);
        EXPECT_EQ(inter(), cbp0);
        for (int i = 0; i < 384; ++i) ASSERT_EQ(levels_[i], expected[i]) << int(s) << " " << i;
    }
}

TEST_P(FdctTest, PerfectPredictionCodesNothing) {
    vk_test::build_quant_table(table_.data(), vk_test::flat16_matrix(), 2, false);
    for (int i = 0; i < 384; ++i) src_[i] = pred_[i] = static_cast<uint8_t>(i * 37 + 11);
    levels_.fill(99);
    EXPECT_EQ(inter(), 0);
    for (int i = 0; i < 384; ++i) ASSERT_EQ(levels_[i], 0) << i;
}

TEST_P(FdctTest, UnitResidualGivesDcFour) {
    // quantiser_scale 2 with a flat weight of 16: the (0, 0) words are 4096.
    vk_test::build_quant_table(table_.data(), vk_test::flat16_matrix(), 2, false);
    ASSERT_EQ(table_[0], 4096);
    for (int sign : {1, -1}) {
        pred_.fill(100);
        src_.fill(static_cast<uint8_t>(100 + sign));
        EXPECT_EQ(inter(), 63);
        for (int b = 0; b < 6; ++b)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(levels_[64 * b + i], i == 0 ? 4 * sign : 0)
                    << sign << " " << b << " " << i;
    }
}

TEST_P(FdctTest, CodedBlockPatternMarksTheCodedBlocks) {
    vk_test::build_quant_table(table_.data(), vk_test::flat16_matrix(), 2, false);
    pred_.fill(50);
    src_.fill(50);
    // Y0 (luma rows 0-7, columns 0-7) and Cr (chroma bytes 8-15) differ.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            src_[16 * r + c] = 60;
            src_[256 + 16 * r + 8 + c] = 40;
        }
    EXPECT_EQ(inter(), 33);
    EXPECT_GT(level(0, 0, 0), 0);
    EXPECT_LT(level(5, 0, 0), 0);
}

TEST_P(FdctTest, LevelRoundingBoundaries) {
    // Row 0 of the column output is made to hold y0 = a and y1 = b (zero elsewhere) through the
    // dither of samples (0, 0) and (0, 1); a table with words T0, T1 in row 0 then gives
    // A = T0 * a + T1 * b for every level of row 0. Intra: the DC level (0, 0) rounds to
    // nearest, the AC levels' magnitudes from 5/8 up; inter levels are truncated.
    struct Case {
        bool intra;
        int a, b;
        int16_t t0, t1;
        int32_t A;
        int16_t dc_level, ac_level;
    };
    const Case cases[] = {
        {true, 1, 2, 1, 16383, 32767, 0, 0},      {true, 1, 2, 0, 16384, 32768, 1, 0},
        {true, 1, 2, 0, -16384, -32768, -1, 0},   {true, 1, 2, -1, -16384, -32769, -1, 0},
        {true, 1, 4, -1, 10240, 40959, 1, 0},     {true, 1, 4, 0, 10240, 40960, 1, 1},
        {true, 1, 4, 1, -10240, -40959, -1, 0},   {true, 1, 4, 0, -10240, -40960, -1, -1},
        {true, 1, 4, 1, 16383, 65533, 1, 1},      {false, 1, 4, 3, 16383, 65535, 0, 0},
        {false, 1, 4, 0, 16384, 65536, 1, 1},     {false, 1, 4, 1, -16384, -65535, 0, 0},
        {false, 1, 4, 0, -16384, -65536, -1, -1}, {false, 1, 4, -1, -16384, -65537, -1, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.t0 * c.a + c.t1 * c.b, c.A);
        table_.fill(0);
        for (int u = 0; u < 8; ++u) {
            table_[4 * u] = c.t0;
            table_[4 * u + 1] = c.t1;
        }
        src_.fill(0);
        pred_.fill(0);
        dither_.fill(0);
        const int unit = c.intra ? 16 : 8;  // column DC: (sum + unit / 2) / unit
        dither_[0] = static_cast<int16_t>(unit * c.a);
        dither_[1] = static_cast<int16_t>(unit * c.b);
        if (c.intra) {
            intra();
        } else {
            inter();
        }
        for (int u = 0; u < 8; ++u)
            ASSERT_EQ(level(0, 0, u), u == 0 ? c.dc_level : c.ac_level)
                << "A = " << c.A << " u " << u;
    }
}

TEST_P(FdctTest, FieldMemberTakesLumaBlocksFromOneFieldEach) {
    std::mt19937 rng(7);
    for (int i = 0; i < 384; ++i) {
        src_[i] = static_cast<uint8_t>(rng());
        pred_[i] = static_cast<uint8_t>(rng());
    }
    for (int i = 0; i < 384; ++i) dither_[i] = static_cast<int16_t>(int(rng() % 17) - 8);
    vk_test::build_quant_table(table_.data(), vk_test::default_intra_matrix(), 6, true, 1);
    // The field member on a block equals the frame member on the block with its even lines
    // moved to rows 0-7 and its odd lines to rows 8-15.
    Buf<uint8_t> src2(384), pred2(384);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const int from = r < 8 ? 2 * r : 2 * (r - 8) + 1;
            src2[16 * r + c] = src_[16 * from + c];
            pred2[16 * r + c] = pred_[16 * from + c];
        }
    for (int i = 256; i < 384; ++i) {
        src2[i] = src_[i];
        pred2[i] = pred_[i];
    }
    Buf<int16_t> field(384);
    const ve_kernel_set* k = GetParam();
    k->intra_transform_field(field.data(), src_.data(), table_.data(), dither_.data());
    k->intra_transform_frame(levels_.data(), src2.data(), table_.data(), dither_.data());
    for (int i = 0; i < 384; ++i) ASSERT_EQ(field[i], levels_[i]) << "intra " << i;
    vk_test::build_quant_table(table_.data(), vk_test::flat16_matrix(), 4, false);
    const int32_t cbp_field = k->inter_transform_field(field.data(), src_.data(), pred_.data(),
                                                       table_.data(), dither_.data());
    const int32_t cbp_frame = k->inter_transform_frame(levels_.data(), src2.data(), pred2.data(),
                                                       table_.data(), dither_.data());
    EXPECT_EQ(cbp_field, cbp_frame);
    for (int i = 0; i < 384; ++i) ASSERT_EQ(field[i], levels_[i]) << "inter " << i;
}

TEST_P(FdctTest, ColumnExampleAndRowSaturation) {
    // Every column reads 0, 255, 0, 255, 255, 0, 255, 0: column values 1020, 0, -3380, 0, 0, 0,
    // -19700, 0. With equal columns sk = sat(2 X) and dk = 0; a table of 16384 in lanes 0 and 1
    // of u = 0 gives level = (2 sk * 16384 + 32768) >> 16 = X, except in row 6 where sk
    // saturates to -32768 (level -16384).
    const uint8_t col[8] = {0, 255, 0, 255, 255, 0, 255, 0};
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) src_[16 * r + c] = col[r % 8];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c) src_[256 + 16 * r + c] = col[r];
    table_.fill(0);
    for (int v = 0; v < 8; ++v) table_[32 * v] = table_[32 * v + 1] = 16384;
    intra();
    const int16_t expected[8] = {1020, 0, -3380, 0, 0, 0, -16384, 0};
    for (int b = 0; b < 6; ++b)
        for (int v = 0; v < 8; ++v) {
            EXPECT_EQ(level(b, v, 0), expected[v]) << "block " << b << " row " << v;
            for (int u = 1; u < 8; ++u) ASSERT_EQ(level(b, v, u), 0);
        }
}

TEST_P(FdctTest, BlockStepsMatchTheMacroblockMembers) {
    std::mt19937 rng(11);
    for (int i = 0; i < 384; ++i) {
        src_[i] = static_cast<uint8_t>(rng());
        pred_[i] = static_cast<uint8_t>(src_[i] + int(rng() % 9) - 4);
        dither_[i] = static_cast<int16_t>(int(rng() % 9) - 4);
    }
    vk_test::build_quant_table(table_.data(), vk_test::flat16_matrix(), 8, false);
    const ve_kernel_set* k = GetParam();
    const int32_t cbp = inter(true);
    Buf<int16_t> one(64);
    const int offs[6] = {0, 8, 16, 24, 256, 264};
    for (int b = 0; b < 6; ++b) {
        auto step = b < 4 ? k->inter_fdct_field_block : k->inter_fdct_block;
        const int32_t r = step(src_.data() + offs[b], pred_.data() + offs[b], one.data(),
                               table_.data(), dither_.data() + 64 * b);
        EXPECT_EQ(r, (cbp & (1 << (5 - b))) ? 0 : -1) << b;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(one[i], level(b, i / 8, i % 8)) << b << " " << i;
    }
}

std::string SetName(const ::testing::TestParamInfo<const ve_kernel_set*>& info) {
    return info.param->name;
}
INSTANTIATE_TEST_SUITE_P(Sets, FdctTest, ::testing::ValuesIn(vk_test::available_sets()), SetName);

// Accuracy of the fixed-point transform: levels against 16 F(v,u) / (q W(v,u)) computed in
// double precision. The tolerance is one level: the column pass keeps 16 bits (values halved
// by its constants are truncated) and the table words are rounded to 16 bits, so a true value
// near a rounding boundary may fall on either side; no level may be off by more.
TEST(FdctAccuracy, LevelsWithinOneOfTheExactQuantisedDct) {
    std::mt19937 rng(1234);
    const ve_kernel_set* k = ve_get_kernel_set(VE_KERNELS_PORTABLE);
    Buf<uint8_t> src(384), pred(384);
    Buf<int16_t> levels(384), table(256), dither(384);
    int off_by_one = 0, total = 0;
    for (int iter = 0; iter < 400; ++iter) {
        const bool intra = iter % 2 == 0;
        const int q = 2 + static_cast<int>(rng() % 60);
        const uint8_t* W =
            (iter / 2) % 2 ? vk_test::default_intra_matrix() : vk_test::flat16_matrix();
        const int precision = static_cast<int>(rng() % 3);
        vk_test::build_quant_table(table.data(), W, q, intra, precision);
        // Smooth content plus noise, and residuals of up to +-40.
        const int base = static_cast<int>(rng() % 200) + 20;
        for (int i = 0; i < 384; ++i) {
            const int y = (i / 16) % 8, x = i % 8;
            const int v = base + static_cast<int>(20 * std::sin(x * 0.7 + y * 0.3)) +
                          static_cast<int>(rng() % 21) - 10;
            src[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            pred[i] = static_cast<uint8_t>(std::clamp(v + int(rng() % 81) - 40, 0, 255));
        }
        if (intra) {
            k->intra_transform_frame(levels.data(), src.data(), table.data(), dither.data());
        } else {
            k->inter_transform_frame(levels.data(), src.data(), pred.data(), table.data(),
                                     dither.data());
        }
        const int offs[6] = {0, 8, 128, 136, 256, 264};
        for (int b = 0; b < 6; ++b) {
            double f[64], F[64];
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    const int at = offs[b] + 16 * r + c;
                    f[8 * r + c] = intra ? src[at] : double(src[at]) - double(pred[at]);
                }
            vk_test::ref_fdct(f, F);
            for (int i = 0; i < 64; ++i) {
                double want;
                if (intra && i == 0) {
                    want = std::nearbyint(F[0] / 8.0 * (1 << precision));  // mean * 2^p
                } else if (intra) {
                    const double x = 16.0 * F[i] / (q * W[i]);  // rounded up from 5/8
                    want = std::copysign(std::floor(std::fabs(x) + 0.375), x);
                } else {
                    want = std::trunc(16.0 * F[i] / (q * W[i]));
                }
                const double diff = std::fabs(levels[64 * b + i] - want);
                ASSERT_LE(diff, 1.0) << "iter " << iter << " block " << b << " coefficient " << i
                                     << " q " << q << (intra ? " intra" : " inter");
                off_by_one += diff > 0;
                ++total;
            }
        }
    }
    // Nearly all levels are exact; the off-by-one cases are boundary cases.
    std::printf("levels off by one: %d of %d\n", off_by_one, total);
    EXPECT_LT(off_by_one, total / 200) << off_by_one << " of " << total;
}

}  // namespace
