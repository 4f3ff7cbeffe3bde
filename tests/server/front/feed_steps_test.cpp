// The feed's per-frame steps: exact values of the four RGB line converters, the mirror of packed
// 4:2:2 lines, the guard lines and the triangle deinterlace of a ring frame.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "feed_steps.h"

namespace {

struct Bgr {
    uint8_t b, g, r;
};

struct ConverterCase {
    const char* name;
    bool full_range;
    Bgr left, right;
    std::array<uint8_t, 4> pair;  // Y0 Cb Y1 Cr
};

void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.name; }

class LineConverter : public ::testing::TestWithParam<ConverterCase> {};

// Both pixel sizes give the same pair from the same colours.
TEST_P(LineConverter, ExactPair) {
    const ConverterCase& c = GetParam();
    for (PixelFormat f : {PF_RGB24, PF_RGB32}) {
        const int bytes = f == PF_RGB24 ? 3 : 4;
        std::vector<uint8_t> src(2 * size_t(bytes), 0x77);
        src[0] = c.left.b, src[1] = c.left.g, src[2] = c.left.r;
        src[size_t(bytes)] = c.right.b, src[size_t(bytes) + 1] = c.right.g;
        src[size_t(bytes) + 2] = c.right.r;
        std::array<uint8_t, 6> out{};
        out.fill(0xEE);
        nol::SelectLineConverter(f, c.full_range)(out.data(), src.data(), 2);
        EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}), c.pair) << bytes;
        EXPECT_EQ(out[4], 0xEE) << bytes;  // nothing beyond the pair
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, LineConverter,
    ::testing::Values(
        ConverterCase{"FullWhite", true, {255, 255, 255}, {255, 255, 255}, {255, 128, 255, 128}},
        ConverterCase{"FullBlack", true, {0, 0, 0}, {0, 0, 0}, {0, 128, 0, 128}},
        // Cb 258 is clamped; Cr (-21 x 255) >> 8 = -21 rounds towards minus infinity.
        ConverterCase{"FullBlue", true, {255, 0, 0}, {255, 0, 0}, {28, 255, 28, 107}},
        ConverterCase{"FullRed", true, {0, 0, 255}, {0, 0, 255}, {76, 84, 76, 255}},
        ConverterCase{"StudioBlack", false, {0, 0, 0}, {0, 0, 0}, {16, 128, 16, 128}},
        ConverterCase{"StudioWhite", false, {255, 255, 255}, {255, 255, 255}, {234, 128, 234, 128}},
        ConverterCase{"StudioGreen", false, {0, 255, 0}, {0, 255, 0}, {143, 53, 143, 34}},
        // A pair takes the chroma of its left pixel only.
        ConverterCase{
            "FullChromaOfTheLeftPixel", true, {0, 0, 255}, {255, 0, 0}, {76, 84, 28, 255}},
        ConverterCase{
            "StudioChromaOfTheLeftPixel", false, {255, 0, 0}, {0, 0, 255}, {40, 239, 81, 110}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineConverterWidth, ConvertsExactlyTheCountAndLeavesAnOddLastPixel) {
    std::vector<uint8_t> src(3 * 101, 200), out(2 * 104, 0xEE);
    engine_rgb24_to_yuy2_full(out.data(), src.data(), 100);
    for (size_t i = 0; i < 200; ++i) EXPECT_NE(out[i], 0xEE) << i;
    for (size_t i = 200; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
    std::fill(out.begin(), out.end(), 0xEE);
    engine_rgb24_to_yuy2_studio(out.data(), src.data(), 101);
    EXPECT_EQ(out[200], 0xEE);
}

// Every converter set gives the reference set's bytes on random lines of every length around the
// vector step, unaligned, and writes nothing beyond the converted pairs.
TEST(LineConverterSets, EverySetMatchesThePortableOne) {
    int sets = 0;
    const nol::LineConverterSet* all = nol::LineConverterSets(&sets);
    ASSERT_GE(sets, 2);
    uint32_t seed = 12345;
    std::vector<uint8_t> src(4 * 800 + 3);
    for (uint8_t& v : src) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    auto pick = [](const nol::LineConverterSet& s, int which) {
        const nol::LineConverter c[] = {s.rgb24_full, s.rgb32_full, s.rgb24_studio, s.rgb32_studio};
        return c[which];
    };
    for (int set = 1; set < sets; ++set) {
        for (int which = 0; which < 4; ++which) {
            for (int count : {0, 1, 2, 7, 8, 9, 15, 16, 17, 30, 100, 720, 799}) {
                std::vector<uint8_t> want(2 * 800 + 8, 0xEE), got(want);
                pick(all[0], which)(want.data() + 1, src.data() + 3, count);
                pick(all[set], which)(got.data() + 1, src.data() + 3, count);
                EXPECT_EQ(got, want)
                    << all[set].name << " converter " << which << " count " << count;
            }
        }
    }
}

TEST(Mirror, OnePairExchangesItsLumaAndKeepsItsChroma) {
    const uint8_t src[4] = {10, 20, 30, 40};
    uint8_t out[4] = {};
    nol::MirrorPairs(nol::ConstLineWalk{src + 4, 4}, nol::LineWalk{out, 4}, 1, 1);
    EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}),
              (std::array<uint8_t, 4>{30, 20, 10, 40}));
}

TEST(Mirror, LinesAreReadRightToLeftWithSignedSteps) {
    // Two lines of two pairs, read bottom line first.
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
    uint8_t out[16] = {};
    nol::MirrorPairs(nol::ConstLineWalk{src + 16, -8}, nol::LineWalk{out, 8}, 2, 2);
    const uint8_t want[16] = {17, 16, 15, 18, 13, 12, 11, 14, 7, 6, 5, 8, 3, 2, 1, 4};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

// A ring frame of w x h with two guard lines on each side; every byte tells its line.
struct RingFrame {
    int w, h;
    std::vector<uint8_t> bytes;
    RingFrame(int w_, int h_) : w(w_), h(h_), bytes(size_t(2 * w_) * size_t(h_ + 4), 0xEE) {}
    uint8_t* picture() { return bytes.data() + 2 * 2 * size_t(w); }
    uint8_t* line(int y) { return picture() + ptrdiff_t(y) * 2 * w; }
};

TEST(GuardLines, CopyTheEdgeLinesOfTheSameField) {
    RingFrame f(8, 6);
    for (int y = 0; y < f.h; ++y) std::fill(f.line(y), f.line(y) + 16, uint8_t(y + 1));
    nol::CopyGuardLines(f.picture(), f.w, f.h);
    const int want[4][2] = {{-2, 1}, {-1, 2}, {6, 5}, {7, 6}};
    for (const auto& g : want)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(f.line(g[0])[x], g[1]) << g[0];
}

TEST(Deinterlace, TriangleFilterOnEveryPlaneWithTheEdgeLinesAsTheirOwnNeighbours) {
    RingFrame f(8, 6);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < 16; ++x) f.line(y)[x] = uint8_t((y % 2 ? 200 : 40) + x);
    std::vector<uint8_t> before(f.bytes);
    std::vector<uint8_t> a(2 * 8 * 6), b(2 * 8 * 6);
    ASSERT_EQ(nol::DeinterlaceFrame(f.picture(), f.w, f.h, a.data(), b.data()), 0);
    auto old = [&](int y, int x) { return int(before[size_t((y + 2) * 16 + x)]); };
    for (int y = 0; y < f.h; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int up = old(std::max(y - 1, 0), x), down = old(std::min(y + 1, f.h - 1), x);
            EXPECT_EQ(f.line(y)[x], (2 * old(y, x) + up + down + 2) >> 2) << y << "," << x;
        }
    }
}

}  // namespace
