// Exact cases of the analysis kernels, run on every kernel set: the line operations (fill,
// monochrome, the 15-tap luma filter against a double-precision reference) and the row
// operations (thumbnails, statistics, vertical smoothing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "va_kernels.h"
#include "va_test_util.h"

namespace {

using va_test::TestPicture;

class Kernels : public ::testing::TestWithParam<const ve_analysis_kernel_set*> {
  protected:
    const ve_analysis_kernel_set& k() { return *GetParam(); }
};

// --- Line operations
// ------------------------------------------------------------------------------

TEST_P(Kernels, FillWritesThePatternOverExactlyTheLine) {
    for (int32_t bytes : {2, 4, 30, 32, 34, 1440}) {
        std::vector<uint8_t> line(size_t(bytes) + 8, 0x55);
        k().line_fill(line.data(), bytes, 0x80108010u);
        for (int32_t i = 0; i < bytes; ++i) ASSERT_EQ(line[i], (i & 1) ? 0x80 : 0x10) << i;
        for (size_t i = size_t(bytes); i < line.size(); ++i) ASSERT_EQ(line[i], 0x55) << bytes;
    }
}

TEST_P(Kernels, MonochromeKeepsLumaAndCentresChroma) {
    std::vector<uint8_t> line(72);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> before = line;
    k().line_monochrome(line.data(), 68);
    for (size_t i = 0; i < 68; ++i) EXPECT_EQ(line[i], (i & 1) ? 128 : before[i]) << i;
    for (size_t i = 68; i < line.size(); ++i) EXPECT_EQ(line[i], before[i]) << i;
}

// Tap block with the 15 taps at words 1..15.
std::vector<int16_t> tap_block(const std::vector<int16_t>& taps) {
    std::vector<int16_t> b(80, 0);
    for (size_t i = 0; i < 15; ++i) b[1 + i] = taps[i];
    return b;
}

// Double-precision reference of the filter: both ends mirrored without repeating the edge pixel.
std::vector<uint8_t> reference_filter(const std::vector<uint8_t>& line, int32_t bytes,
                                      const std::vector<int16_t>& taps) {
    std::vector<uint8_t> out = line;
    const int32_t n = bytes / 2;
    auto luma = [&](int32_t i) {
        while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
        return double(line[size_t(2 * i)]);
    };
    for (int32_t x = 0; x < n; ++x) {
        double s = 0.0;
        for (int32_t k = -7; k <= 7; ++k) s += taps[size_t(k + 7)] * luma(x + k);
        out[size_t(2 * x)] =
            static_cast<uint8_t>(std::clamp(std::floor(s / 4096.0 + 0.5), 0.0, 255.0));
    }
    return out;
}

TEST_P(Kernels, HfilterMatchesTheDoublePrecisionReference) {
    std::mt19937 rng(7);
    const std::vector<std::vector<int16_t>> filters = {
        {-2, 0, 30, 122, 293, 513, 703, 778, 703, 513, 293, 122, 30, 0, -2},  // low-pass
        {0, 0, 0, 0, 0, -600, -1000, 7296, -1000, -600, 0, 0, 0, 0, 0},       // sharpening
        {100, -200, 300, -400, 500, -600, 700, 3296, 700, -600, 500, -400, 300, -200, 100},
    };
    for (const auto& taps : filters) {
        const std::vector<int16_t> block = tap_block(taps);
        for (int32_t bytes : {32, 34, 64, 200, 1440}) {
            std::vector<uint8_t> line(size_t(bytes) + 32);
            for (auto& b : line) b = static_cast<uint8_t>(rng());
            const std::vector<uint8_t> expect = reference_filter(line, bytes, taps);
            k().line_hfilter(line.data(), bytes, block.data());
            ASSERT_EQ(line, expect) << "bytes " << bytes;
        }
    }
}

TEST_P(Kernels, HfilterLeavesIdentityAndConstantLinesAlone) {
    std::vector<int16_t> identity(15, 0);
    identity[7] = 4096;
    std::vector<uint8_t> line(400);
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> before = line;
    k().line_hfilter(line.data(), 360, tap_block(identity).data());
    EXPECT_EQ(line, before);
    // A constant line stays constant up to its right end: the line is mirrored there, and the
    // bytes after it (the next line of the frame) are neither read nor written.
    const std::vector<int16_t> sharpen = {0,     0,    0, 0, 0, -600, -1000, 7296,
                                          -1000, -600, 0, 0, 0, 0,    0};
    for (size_t i = 0; i < line.size(); ++i) line[i] = (i < 360) ? ((i & 1) ? 90 : 100) : 255;
    before = line;
    k().line_hfilter(line.data(), 360, tap_block(sharpen).data());
    EXPECT_EQ(line, before);
}

TEST_P(Kernels, HfilterClipsSharpenedEdges) {
    const std::vector<int16_t> sharpen = {0,     0,    0, 0, 0, -600, -1000, 7296,
                                          -1000, -600, 0, 0, 0, 0,    0};
    std::vector<uint8_t> line(64);
    for (size_t i = 0; i < 64; ++i) line[i] = (i & 1) ? 128 : (i < 32 ? 10 : 250);
    k().line_hfilter(line.data(), 64, tap_block(sharpen).data());
    EXPECT_EQ(line[30], 0);    // pixel 15, just left of the edge: undershoot clipped
    EXPECT_EQ(line[32], 255);  // pixel 16: overshoot clipped
    EXPECT_EQ(line[31], 128);  // chroma untouched
}

TEST_P(Kernels, HfilterMirrorsTheLeftEdge) {
    // A single non-zero tap at c[-1] reads Y[x - 1]: pixel 0 reads Y[1] (mirrored), pixel 1 Y[0].
    std::vector<int16_t> left(15, 0);
    left[6] = 4096;
    std::vector<uint8_t> line(64);
    for (size_t i = 0; i < 64; ++i) line[i] = (i & 1) ? 128 : static_cast<uint8_t>(10 * (i / 2));
    k().line_hfilter(line.data(), 64, tap_block(left).data());
    EXPECT_EQ(line[0], 10);
    EXPECT_EQ(line[2], 0);
    EXPECT_EQ(line[4], 10);
}

// --- Row operations
// ---------------------------------------------------------------------------------

// Runs the row operation of `weights` (smoothing with `threshold` when above 0) over row 0 of the
// picture; returns the statistics and the thumbnails (4 x 4 bytes per macroblock).
struct RowResult {
    std::vector<ve_mb_row_stat> stats;
    std::vector<uint8_t> plane;
    uint8_t thumb(int32_t mb, int32_t r, int32_t g) const {
        return plane[size_t(8224 + 4 * mb + 256 * r + g)];
    }
};

RowResult run_row(const ve_analysis_kernel_set& k, TestPicture& p, int32_t mbw, int32_t weights,
                  int32_t threshold = 0, int32_t row = 0) {
    RowResult r;
    r.stats.assign(size_t(mbw), ve_mb_row_stat{0xDEAD, 0xBEEF, 7, 7});
    r.plane.assign(57344, 0xAA);
    const std::vector<int32_t> table = va_test::row_table(row, mbw, p.pitch());
    if (threshold > 0) {
        k.mbrow_vfilter[weights](r.stats.data(), table.data(), mbw, p.top(), p.bottom(), p.pitch(),
                                 r.plane.data(), uint8_t(threshold), uint8_t(threshold));
    } else {
        k.mbrow_stats[weights](r.stats.data(), table.data(), mbw, p.top(), p.bottom(), p.pitch(),
                               r.plane.data());
    }
    return r;
}

void fill_luma(TestPicture& p, int32_t first, int32_t last,
               uint8_t (*luma)(int32_t line, int32_t x)) {
    for (int32_t l = first; l < last; ++l) {
        uint8_t* line = p.line(l);
        for (int32_t i = 0; i < p.pitch(); i += 2) {
            line[i] = luma(l, i / 2);
            line[i + 1] = 128;
        }
    }
}

TEST_P(Kernels, UniformMacroblock) {
    for (int32_t weights : {VE_MBROW_FRAME, VE_MBROW_FIELD}) {
        TestPicture p(2, 1);
        fill_luma(p, -2, 18, [](int32_t, int32_t) -> uint8_t { return 77; });
        const RowResult r = run_row(k(), p, 2, weights);
        EXPECT_EQ(r.stats[1].luma_sum, 256 * 77);
        EXPECT_EQ(r.stats[1].deviation, 0);
        EXPECT_EQ(r.stats[1].field_contrast, 0);
        EXPECT_EQ(r.stats[1].reserved, 0);
        EXPECT_EQ(r.thumb(1, 3, 3), 77);
    }
}

TEST_P(Kernels, WhiteMacroblockSumFitsSixteenBits) {
    TestPicture p(1, 1);
    fill_luma(p, -2, 18, [](int32_t, int32_t) -> uint8_t { return 255; });
    EXPECT_EQ(run_row(k(), p, 1, VE_MBROW_FRAME).stats[0].luma_sum, 65280);
}

TEST_P(Kernels, AlternatingLinesUnderFieldAndFrameWeights) {
    TestPicture p(1, 1);
    fill_luma(p, -2, 18, [](int32_t l, int32_t) -> uint8_t { return (l & 1) ? 0 : 200; });
    const RowResult field = run_row(k(), p, 1, VE_MBROW_FIELD);
    EXPECT_EQ(field.thumb(0, 0, 0), 200);
    EXPECT_EQ(field.thumb(0, 1, 2), 0);
    EXPECT_EQ(field.thumb(0, 2, 3), 200);
    EXPECT_EQ(field.stats[0].deviation, 1600);
    EXPECT_EQ(field.stats[0].field_contrast, 1600);
    const RowResult frame = run_row(k(), p, 1, VE_MBROW_FRAME);
    EXPECT_EQ(frame.thumb(0, 1, 1), 100);
    EXPECT_EQ(frame.stats[0].deviation, 0);
    EXPECT_EQ(frame.stats[0].field_contrast, 0);
}

TEST_P(Kernels, ThumbnailsLandInTheirPlaneRows) {
    TestPicture p(3, 2);
    fill_luma(p, -4, 36, [](int32_t l, int32_t x) -> uint8_t { return uint8_t(l * 4 + x / 16); });
    const RowResult r = run_row(k(), p, 3, VE_MBROW_FRAME, 0, 1);
    // Row 1, macroblock 2, thumbnail row 3: frame lines 28..31, luma 112..124 + 2.
    const int32_t expect = ((4 * 28 + 2) + (4 * 29 + 2) + (4 * 30 + 2) + (4 * 31 + 2)) * 4 >> 4;
    EXPECT_EQ(r.plane[size_t(8224 + 1024 + 8 + 3 * 256)], expect);
    EXPECT_EQ(r.plane[size_t(8224 + 1024 + 12 + 3 * 256)], 0xAA);  // past the row's last one
}

TEST_P(Kernels, FieldsAreAddressedThroughTheirOwnPointers) {
    // The same picture once in one frame and once with its bottom field in another frame.
    TestPicture whole(2, 1), split(2, 1, true);
    auto luma = [](int32_t l, int32_t x) -> uint8_t {
        return uint8_t(((l & 1) ? 40 : 180) + 3 * x + 5 * l);
    };
    fill_luma(whole, -4, 20, luma);
    fill_luma(split, -4, 20, luma);
    for (int32_t weights : {VE_MBROW_FRAME, VE_MBROW_FIELD}) {
        TestPicture w = whole, s = split;
        const RowResult a = run_row(k(), w, 2, weights, 20);
        const RowResult b = run_row(k(), s, 2, weights, 20);
        EXPECT_EQ(std::memcmp(a.stats.data(), b.stats.data(), 16), 0);
        EXPECT_EQ(a.plane, b.plane);
        for (int32_t l = -4; l < 20; ++l)
            ASSERT_EQ(std::memcmp(w.line(l), s.line(l), size_t(w.pitch())), 0) << l;
    }
}

TEST_P(Kernels, SmoothingThresholdOneChangesNothing) {
    TestPicture p(2, 1);
    std::mt19937 rng(3);
    for (auto& b : p.frame_a()) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before = p.frame_a();
    run_row(k(), p, 2, VE_MBROW_FIELD, 1);
    EXPECT_EQ(p.frame_a(), before);
}

TEST_P(Kernels, SmoothingThresholdAbove128SmoothsEveryPair) {
    TestPicture p(1, 1);
    // Lines alternate 0 and 200 (adjacent lines differ), so the same-field pair wins (SAD 0 for
    // "two" against 1,600 for "adj"): every line becomes avg(two, cur) = its own value.
    fill_luma(p, -2, 18, [](int32_t l, int32_t) -> uint8_t { return (l & 1) ? 0 : 200; });
    std::vector<uint8_t> before = p.frame_a();
    run_row(k(), p, 1, VE_MBROW_FRAME, 129);
    EXPECT_EQ(p.frame_a(), before);
    // Line 5 alone at 100 among 0 and 200 lines: two = 0 (lines 3 and 7), adj = 200: the SADs
    // tie at 800 per group, so adj is picked: (200 + 100 + 1) / 2 = 150.
    for (int32_t i = 0; i < 32; i += 2) p.line(5)[i] = 100;
    run_row(k(), p, 1, VE_MBROW_FRAME, 129);
    EXPECT_EQ(p.line(5)[0], 150);
    EXPECT_EQ(p.line(5)[1], 128);
    EXPECT_EQ(p.line(4)[0], 200);  // line 4: two (lines 2 and 6) matches it exactly
}

TEST_P(Kernels, SmoothingStaysInsideItsMacroblockRow) {
    TestPicture p(2, 3);
    std::mt19937 rng(5);
    for (auto& b : p.frame_a()) b = static_cast<uint8_t>(rng() & 0x3F);
    const std::vector<uint8_t> before = p.frame_a();
    run_row(k(), p, 2, VE_MBROW_FIELD, 255, 1);
    const size_t row_start = size_t(p.pitch()) * size_t(p.margin() + 16);
    const size_t row_end = row_start + size_t(p.pitch()) * 16;
    for (size_t i = 0; i < before.size(); ++i) {
        if (i >= row_start && i < row_end) continue;
        ASSERT_EQ(p.frame_a()[i], before[i]) << i;
    }
}

// --- Line measures of the pulldown detection
// -----------------------------------------------------------------------------------------------

TEST_P(Kernels, DifferenceSumsSquaresAndMaximaPerBlock) {
    // Two units: four blocks. Line x differs from r by 1 in every byte of block 0 and by 3 in
    // block 2; line y equals r except one byte of block 3 that differs by 200.
    std::vector<uint8_t> r(128, 100), x(128, 100), y(128, 100);
    for (int i = 0; i < 32; ++i) x[i] = 101;
    for (int i = 64; i < 96; ++i) x[i] = 97;
    y[127] = 255;
    y[126] = 0;
    i32_diff_sums out{};
    k().i32_diff(r.data(), x.data(), y.data(), 2, &out);
    EXPECT_EQ(out.sum1, uint64_t(32 * 32 + 96 * 96));
    EXPECT_EQ(out.max1, 96u);
    EXPECT_EQ(out.sum2, uint64_t(255 * 255));
    EXPECT_EQ(out.max2, 255u);
}

TEST_P(Kernels, CombCountsOnlyDistancesFromTheMedianOfEightOrMore) {
    std::vector<uint8_t> above(64, 50), middle(64, 50), below(64, 60);
    middle[0] = 57;    // inside [50, 60]: the median is the byte itself, nothing counts
    middle[1] = 67;    // median 60: 7 counts as 0
    middle[2] = 68;    // median 60: 8 counts
    middle[40] = 0;    // median 50: 50 counts (block 1)
    middle[41] = 255;  // median 60: 195 counts
    i32_comb_sums out{};
    k().i32_comb(above.data(), middle.data(), below.data(), 1, &out);
    EXPECT_EQ(out.sum, uint64_t(8 * 8 + 245 * 245));
    EXPECT_EQ(out.max, 245u);
}

INSTANTIATE_TEST_SUITE_P(Sets, Kernels, ::testing::ValuesIn(va_test::available_sets()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
