// Reconstruction kernels: exact cases on every set, the dequantisation rules, and the accuracy
// of the inverse transform (IEEE 1180-style) against a double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "kernel_test_util.h"
#include "ve_kernels.h"
#include "ve_kernels_internal.h"

namespace {

using vk_test::Buf;
constexpr int kPitch = 960;

class ReconTest : public ::testing::TestWithParam<const ve_kernel_set*> {
  protected:
    ReconTest() : blocks_(384), dq_(64), pred_(384), luma_(kPitch * 16), chroma_(kPitch * 8) {
        dq_.fill(16);
        luma_.fill(0xEE);
        chroma_.fill(0xEE);
    }
    uint8_t* cb() { return chroma_.data(); }
    uint8_t* cr() { return chroma_.data() + 480; }
    void intra(int which /*0 frame, 1 field, 2 mpeg1*/) {
        const ve_kernel_set* k = GetParam();
        auto fn = which == 0   ? k->intra_reconstruct_frame
                  : which == 1 ? k->intra_reconstruct_field
                               : k->intra_reconstruct_mpeg1;
        fn(blocks_.data(), dq_.data(), luma_.data(), kPitch, cb(), cr(), kPitch);
    }
    void inter(int32_t cbp, bool field = false) {
        const ve_kernel_set* k = GetParam();
        (field ? k->inter_reconstruct_field : k->inter_reconstruct_frame)(
            blocks_.data(), cbp, pred_.data(), luma_.data(), kPitch, cb(), cr(), kPitch);
    }
    // Sample (r, c) of block b as frame placement puts it.
    uint8_t frame_sample(int b, int r, int c) {
        if (b < 4) return luma_[(8 * (b / 2) + r) * kPitch + 8 * (b % 2) + c];
        return (b == 4 ? cb() : cr())[r * kPitch + c];
    }
    void only_dc(int16_t dc) {
        blocks_.fill(0);
        for (int b = 0; b < 6; ++b) blocks_[64 * b] = dc;
    }

    Buf<int16_t> blocks_, dq_;
    Buf<uint8_t> pred_, luma_, chroma_;
};

TEST_P(ReconTest, IntraDcOnlyBlocks) {
    struct Case {
        int16_t dc;
        int which;
        int lo, hi;  // every sample in lo..hi, both seen when they differ
    };
    const Case cases[] = {
        {1024, 0, 128, 128},  // mismatch control sets coefficient 63 to 1: no sample changes
        {1019, 0, 127, 127},  // odd sum: no mismatch change
        {1020, 0, 127, 128},  // even sum: coefficient 63 changes, a mixture
        {2040, 0, 255, 255}, {-1000, 0, 0, 0},
        {1024, 2, 128, 128}, {1020, 2, 128, 128},  // MPEG-1: no mismatch control
        {1020, 1, 127, 128},
    };
    for (const Case& c : cases) {
        only_dc(c.dc);
        intra(c.which);
        std::set<int> seen;
        for (int b = 0; b < 6; ++b)
            for (int r = 0; r < 8; ++r)
                for (int x = 0; x < 8; ++x) {
                    const int s = c.which == 1 && b < 4
                                      ? luma_[(2 * r + b / 2) * kPitch + 8 * (b % 2) + x]
                                      : frame_sample(b, r, x);
                    ASSERT_GE(s, c.lo) << c.dc;
                    ASSERT_LE(s, c.hi) << c.dc;
                    seen.insert(s);
                }
        EXPECT_EQ(seen.size(), static_cast<size_t>(c.hi - c.lo + 1)) << "dc " << c.dc;
    }
}

TEST_P(ReconTest, DequantisedCoefficientsSaturateLikeEveryDecoder) {
    // 4096 * 16 / 16 = 4096: MPEG saturates it to 2047 (a 16-bit product would wrap to 0).
    for (int which : {0, 2}) {
        Buf<uint8_t> want(kPitch * 16);
        only_dc(1024);
        for (int b = 0; b < 6; ++b) blocks_[64 * b + 1] = 2047;
        intra(which);
        for (int i = 0; i < kPitch * 16; ++i) want[i] = luma_[i];
        only_dc(1024);
        for (int b = 0; b < 6; ++b) blocks_[64 * b + 1] = 4096;
        intra(which);
        for (int i = 0; i < kPitch * 16; ++i) ASSERT_EQ(luma_[i], want[i]) << which << " " << i;
        // Large weights: 100 * 1000 / 16 = 6250 -> 2047 as well.
        only_dc(1024);
        dq_[1] = 1000;
        for (int b = 0; b < 6; ++b) blocks_[64 * b + 1] = 100;
        intra(which);
        dq_[1] = 16;
        for (int i = 0; i < kPitch * 16; ++i) ASSERT_EQ(luma_[i], want[i]) << which << " " << i;
    }
}

TEST_P(ReconTest, InterDcRoundsHalvesUp) {
    struct Case {
        int16_t dc;
        int sample;
    };
    // floor((d + 4) / 8) is added to a prediction of 200; a residual of 100 gives 255.
    const Case cases[] = {{4, 201}, {3, 200}, {-4, 200}, {-5, 199}, {800, 255}, {-800, 100}};
    for (const Case& c : cases) {
        pred_.fill(200);
        only_dc(c.dc);
        inter(63);
        for (int b = 0; b < 6; ++b)
            for (int r = 0; r < 8; ++r)
                for (int x = 0; x < 8; ++x) ASSERT_EQ(frame_sample(b, r, x), c.sample) << c.dc;
    }
    // The block step alone, as the coders may call it.
    Buf<int16_t> blk(64);
    blk[0] = -5;
    Buf<uint8_t> dst(64);
    GetParam()->inter_idct_add_block(blk.data(), pred_.data(), dst.data(), 8);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(dst[i], 199);
}

TEST_P(ReconTest, ZeroCoefficientsLeaveThePrediction) {
    for (int i = 0; i < 384; ++i) pred_[i] = static_cast<uint8_t>(i * 5 + 1);
    blocks_.fill(0);
    inter(63);
    for (int b = 0; b < 6; ++b)
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
                const int p = b < 4 ? pred_[16 * (8 * (b / 2) + r) + 8 * (b % 2) + x]
                                    : pred_[256 + 16 * r + 8 * (b - 4) + x];
                ASSERT_EQ(frame_sample(b, r, x), p);
            }
}

TEST_P(ReconTest, PatternSelectsTransformedAndCopiedBlocks) {
    for (int i = 0; i < 384; ++i) pred_[i] = static_cast<uint8_t>(i * 3 + 50);
    for (int i = 0; i < 384; ++i) blocks_[i] = static_cast<int16_t>(1000 + i);  // sentinels
    for (int b : {0, 5}) {
        for (int i = 0; i < 64; ++i) blocks_[64 * b + i] = 0;
        blocks_[64 * b] = 80;  // +10 on every sample
    }
    inter(0b100001);
    for (int b = 0; b < 6; ++b) {
        const bool coded = b == 0 || b == 5;
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
                const int p = b < 4 ? pred_[16 * (8 * (b / 2) + r) + 8 * (b % 2) + x]
                                    : pred_[256 + 16 * r + 8 * (b - 4) + x];
                ASSERT_EQ(frame_sample(b, r, x), std::min(255, p + (coded ? 10 : 0))) << b;
            }
        if (!coded) {
            for (int i = 0; i < 64; ++i) ASSERT_EQ(blocks_[64 * b + i], 1000 + 64 * b + i);
        }
    }
}

TEST_P(ReconTest, FieldMembersInterleaveTheLumaBlocks) {
    // Flat blocks Y0 10, Y1 20, Y2 30, Y3 40, Cb 50, Cr 60: a DC of 8k + 1 gives k in both kinds
    // (odd, so mismatch control leaves the intra blocks flat).
    for (bool use_inter : {false, true}) {
        luma_.fill(0xEE);
        blocks_.fill(0);
        for (int b = 0; b < 6; ++b) blocks_[64 * b] = static_cast<int16_t>(8 * 10 * (b + 1) + 1);
        if (use_inter) {
            pred_.fill(0);
            inter(63, true);
        } else {
            intra(1);
        }
        // Even picture lines hold Y0 / Y1, odd lines Y2 / Y3: Y2 starts one line below Y0
        // and the rows of each block are two pitches apart.
        for (int line = 0; line < 16; ++line)
            for (int x = 0; x < 16; ++x) {
                const int b = (line % 2) * 2 + x / 8;
                ASSERT_EQ(luma_[line * kPitch + x], 10 * (b + 1)) << line << "," << x;
            }
        EXPECT_EQ(luma_[16 * kPitch - 1], 0xEE);
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(cb()[r * kPitch + x], 50);
                ASSERT_EQ(cr()[r * kPitch + x], 60);
            }
    }
}

TEST_P(ReconTest, FieldPredictionRowsAreThirtyTwoBytesApart) {
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) pred_[16 * r + x] = static_cast<uint8_t>(10 * r + x);
    blocks_.fill(0);
    inter(0b111100, true);  // all luma blocks coded with zero residual
    for (int line = 0; line < 16; ++line)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(luma_[line * kPitch + x], 10 * line + x);
}

TEST_P(ReconTest, StoreCopiesThePrediction) {
    for (int i = 0; i < 384; ++i) pred_[i] = static_cast<uint8_t>(i * 7 + 3);
    GetParam()->store_mb(pred_.data(), luma_.data(), kPitch, cb(), cr(), kPitch);
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(luma_[r * kPitch + x], pred_[16 * r + x]);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(cb()[r * kPitch + x], pred_[256 + 16 * r + x]);
            ASSERT_EQ(cr()[r * kPitch + x], pred_[256 + 16 * r + 8 + x]);
        }
    EXPECT_EQ(luma_[16], 0xEE);  // nothing beyond the macroblock
    EXPECT_EQ(cb()[8], 0xEE);
}

std::string SetName(const ::testing::TestParamInfo<const ve_kernel_set*>& info) {
    return info.param->name;
}
INSTANTIATE_TEST_SUITE_P(Sets, ReconTest, ::testing::ValuesIn(vk_test::available_sets()), SetName);

// --- Dequantisation rules (the portable reference; the checker holds every set to it) ---

TEST(Dequantisation, Mpeg1MakesEveryValueOdd) {
    struct Case {
        int16_t level;
        int16_t want;
    };
    // With a weight of 16 the truncated quotient equals the level.
    const Case cases[] = {{2, 1}, {-2, -1},     {-4, -3},       {3, 3},       {-3, -3},
                          {0, 0}, {2048, 2047}, {-2048, -2047}, {4000, 2047}, {-4000, -2048}};
    for (const Case& c : cases) {
        int16_t blk[64] = {};
        int16_t w[64];
        for (auto& x : w) x = 16;
        blk[5] = c.level;
        ve_kernels_detail::dequant_intra_portable(blk, w, true);
        EXPECT_EQ(blk[5], c.want) << c.level;
        EXPECT_EQ(blk[63], 0) << "no mismatch control";
    }
}

TEST(Dequantisation, Mpeg2TruncatesSaturatesAndControlsMismatch) {
    int16_t w[64];
    for (auto& x : w) x = 24;
    struct Case {
        int16_t level;
        int16_t want;
    };
    // 24 / 16 = 1.5: 3 -> 4 (4.5 truncated), -3 -> -4, 1 -> 1, big values saturate.
    const Case cases[] = {{3, 4},       {-3, -4},       {1, 1},        {-1, -1},
                          {1400, 2047}, {-1400, -2048}, {32767, 2047}, {-32768, -2048}};
    for (const Case& c : cases) {
        int16_t blk[64] = {};
        blk[0] = 1;  // odd DC keeps the parity decided by the tested value
        blk[7] = c.level;
        ve_kernels_detail::dequant_intra_portable(blk, w, false);
        EXPECT_EQ(blk[7], c.want) << c.level;
        EXPECT_EQ(blk[63], (1 + c.want) % 2 == 0 ? 1 : 0) << c.level;
    }
    // Coefficient 63 itself: an odd value drops by one, an even one rises by one.
    int16_t blk[64] = {};
    blk[0] = 9;
    blk[63] = 2;  // 48 / 16 = 3; sum 12 is even -> 2
    ve_kernels_detail::dequant_intra_portable(blk, w, false);
    EXPECT_EQ(blk[63], 2);
    int16_t blk2[64] = {};
    blk2[0] = 8;
    blk2[63] = 4;  // 96 / 16 = 6; sum 14 is even -> 7
    ve_kernels_detail::dequant_intra_portable(blk2, w, false);
    EXPECT_EQ(blk2[63], 7);
    int16_t blk3[64] = {};
    blk3[0] = 9;
    blk3[63] = 4;  // 6; sum 15 is odd: unchanged
    ve_kernels_detail::dequant_intra_portable(blk3, w, false);
    EXPECT_EQ(blk3[63], 6);
}

// --- Accuracy of the inverse transform, IEEE 1180-style ---
//
// Random blocks of samples in offset + [-L, H] are transformed with a double-precision DCT,
// rounded and clipped to -2048..2047; the reference output is the double-precision inverse,
// rounded and clipped (inter: -256..255; intra: 0..255, the kernels' own clamp). The fixed-point
// transform meets the IEEE 1180 limits on peak error (1) and per-sample mean square error
// (0.06). Its multiplications keep the floor of the 32-bit product's upper half, which leaves a
// small positive bias: overall mean error about +0.02 and overall mean square error about 0.036
// for the inter kind, above the 1180 limits of 0.0015 and 0.02. The limits below are those
// measured values with a margin, so that any change to the arithmetic shows at once.
struct Ieee1180Range {
    int L, H;
    int sign;
    int offset;
};
void PrintTo(const Ieee1180Range& r, std::ostream* os) {
    *os << "L" << r.L << " H" << r.H << " sign " << r.sign << " offset " << r.offset;
}
struct Ieee1180Limits {
    int peak;
    double pmse, omse, pme, ome;
};

class IdctAccuracy : public ::testing::TestWithParam<std::tuple<bool, Ieee1180Range>> {};

TEST_P(IdctAccuracy, NearIeee1180Limits) {
    const bool intra = std::get<0>(GetParam());
    const Ieee1180Range rg = std::get<1>(GetParam());
    const auto& kind = intra ? ve_kernels_detail::kIdctIntra : ve_kernels_detail::kIdctInter;
    const int lo = intra ? 0 : -256, hi = 255;
    // IEEE 1180 itself: {1, 0.06, 0.02, 0.015, 0.0015}.
    const Ieee1180Limits limit = intra ? Ieee1180Limits{1, 0.06, 0.025, 0.04, 0.015}
                                       : Ieee1180Limits{1, 0.06, 0.04, 0.05, 0.025};
    std::mt19937 rng(static_cast<unsigned>(rg.L * 7 + rg.H + (intra ? 1 : 0) + rg.sign * 3));
    constexpr int kBlocks = 10000;
    double err_sum[64] = {}, sq_sum[64] = {};
    int peak = 0;
    for (int n = 0; n < kBlocks; ++n) {
        double f[64], F[64], ref[64];
        for (double& v : f)
            v = rg.offset +
                rg.sign * (static_cast<int>(rng() % static_cast<unsigned>(rg.L + rg.H + 1)) - rg.L);
        vk_test::ref_fdct(f, F);
        int16_t coeff[64];
        for (int i = 0; i < 64; ++i) {
            coeff[i] = static_cast<int16_t>(std::clamp(std::nearbyint(F[i]), -2048.0, 2047.0));
            F[i] = coeff[i];
        }
        vk_test::ref_idct(F, ref);
        ve_kernels_detail::idct_portable(coeff, kind);
        for (int i = 0; i < 64; ++i) {
            const int want =
                static_cast<int>(std::clamp(std::nearbyint(ref[i]), double(lo), double(hi)));
            const int got = std::clamp<int>(coeff[i], lo, hi);
            const int e = got - want;
            err_sum[i] += e;
            sq_sum[i] += e * e;
            peak = std::max(peak, std::abs(e));
        }
    }
    double total_err = 0, total_sq = 0, worst_mse = 0, worst_me = 0;
    for (int i = 0; i < 64; ++i) {
        total_err += err_sum[i];
        total_sq += sq_sum[i];
        worst_mse = std::max(worst_mse, sq_sum[i] / kBlocks);
        worst_me = std::max(worst_me, std::fabs(err_sum[i] / kBlocks));
    }
    const double omse = total_sq / (64.0 * kBlocks), ome = total_err / (64.0 * kBlocks);
    std::printf("%s [%d%+d..%d%+d] sign %d: peak %d, pmse %.4f, omse %.4f, pme %.4f, ome %.5f\n",
                intra ? "intra" : "inter", rg.offset, -rg.L, rg.offset, rg.H, rg.sign, peak,
                worst_mse, omse, worst_me, ome);
    EXPECT_LE(peak, limit.peak);
    EXPECT_LE(worst_mse, limit.pmse);
    EXPECT_LE(omse, limit.omse);
    EXPECT_LE(worst_me, limit.pme);
    EXPECT_LE(std::fabs(ome), limit.ome);
}

TEST(IdctAccuracy, ZeroInZeroOut) {
    for (const auto* kind : {&ve_kernels_detail::kIdctIntra, &ve_kernels_detail::kIdctInter}) {
        int16_t blk[64] = {};
        ve_kernels_detail::idct_portable(blk, *kind);
        for (int16_t v : blk) ASSERT_EQ(v, 0);
    }
}

std::string RangeName(const ::testing::TestParamInfo<std::tuple<bool, Ieee1180Range>>& info) {
    const Ieee1180Range r = std::get<1>(info.param);
    auto num = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
    return num(r.offset - r.L) + "to" + num(r.offset + r.H) + (r.sign < 0 ? "negated" : "");
}

// Inter: the IEEE 1180 ranges. Intra: sample blocks as intra macroblocks carry them.
INSTANTIATE_TEST_SUITE_P(
    Inter, IdctAccuracy,
    ::testing::Combine(::testing::Values(false),
                       ::testing::Values(Ieee1180Range{256, 255, 1, 0},
                                         Ieee1180Range{256, 255, -1, 0}, Ieee1180Range{5, 5, 1, 0},
                                         Ieee1180Range{5, 5, -1, 0}, Ieee1180Range{300, 300, 1, 0},
                                         Ieee1180Range{300, 300, -1, 0})),
    RangeName);
INSTANTIATE_TEST_SUITE_P(
    Intra, IdctAccuracy,
    ::testing::Combine(::testing::Values(true),
                       ::testing::Values(Ieee1180Range{128, 127, 1, 128},
                                         Ieee1180Range{127, 128, -1, 127},
                                         Ieee1180Range{5, 5, 1, 128}, Ieee1180Range{5, 5, -1, 128},
                                         Ieee1180Range{5, 5, 1, 20}, Ieee1180Range{5, 5, 1, 235})),
    RangeName);

}  // namespace
