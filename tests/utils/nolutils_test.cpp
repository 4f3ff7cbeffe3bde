// Behaviour of the primitives through the exported entry points (the kernel set chosen at load).
// Expected values are worked out from the documented rules in NolUtils.h (BT.601 by floating
// point, hand-computed filter taps), not from the implementation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "NolUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- dispatch -------------------------------------------------------------------------------

TEST(Dispatch, TypeCodeSelectsKernelSet) {
    struct Case {
        int code;
        int set;
    } cases[] = {{0, NOL_KSET_SSE2},     {1, NOL_KSET_PORTABLE}, {4, NOL_KSET_PORTABLE},
                 {5, NOL_KSET_PORTABLE}, {6, NOL_KSET_SSE2},     {7, NOL_KSET_SSE2},
                 {8, NOL_KSET_SSE3},     {11, NOL_KSET_SSE3},    {66, NOL_KSET_SSE3},
                 {33, NOL_KSET_SSSE3},   {34, NOL_KSET_SSSE3},   {36, NOL_KSET_SSSE3},
                 {67, NOL_KSET_SSSE3},   {35, NOL_KSET_SSE41},   {37, NOL_KSET_SSE41},
                 {68, NOL_KSET_SSE41},   {69, NOL_KSET_SSE41},   {70, NOL_KSET_SSE41},
                 {71, NOL_KSET_AVX2},    {65, NOL_KSET_SSE2},    {12, NOL_KSET_SSE2},
                 {-1, NOL_KSET_SSE2},    {1000, NOL_KSET_SSE2}};
    for (const Case& c : cases) {
        EXPECT_EQ(nolUtilsKernelSetForType(c.code), c.set) << "code " << c.code;
    }
}

TEST(Dispatch, HasSse2FollowsTypeCode) {
    const struct {
        const char* env;
        int expected;
    } cases[] = {{"4", 0}, {"1", 0}, {"5", 0}, {"0", 1}, {"6", 1}, {"65", 1}, {"71", 1}};
    for (const auto& c : cases) {
        setenv("NOL_CPU_TYPE", c.env, 1);
        EXPECT_EQ(hasSSE2(), c.expected) << c.env;
        EXPECT_EQ(nolUtilsProcessorType(), std::atoi(c.env));
    }
    unsetenv("NOL_CPU_TYPE");
    EXPECT_EQ(hasSSE2(), 1);  // an x86-64 processor always has SSE2
    EXPECT_GE(nolUtilsProbeProcessorType(), 65);
}

TEST(Dispatch, ProcessorFeaturesFollowTypeCode) {
    unsetenv("NOL_CPU_TYPE");
    const unsigned probed = nolUtilsProcessorFeatures();
    EXPECT_TRUE(probed & NOL_CPU_SSE2);  // an x86-64 processor always has SSE2
    const struct {
        const char* env;
        unsigned allowed;
    } cases[] = {{"4", 0u},
                 {"65", NOL_CPU_SSE2},
                 {"66", NOL_CPU_SSE2 | NOL_CPU_SSE3},
                 {"67", NOL_CPU_SSE2 | NOL_CPU_SSE3 | NOL_CPU_SSSE3},
                 {"71", ~0u}};
    for (const auto& c : cases) {
        setenv("NOL_CPU_TYPE", c.env, 1);
        // The override limits what the probe found; it never adds what the processor lacks.
        EXPECT_EQ(nolUtilsProcessorFeatures(), probed & c.allowed) << c.env;
    }
    unsetenv("NOL_CPU_TYPE");
}

TEST(Dispatch, ActiveSetIsTheProbedOne) {
    if (std::getenv("NOL_CPU_TYPE")) GTEST_SKIP() << "forced type code";
    EXPECT_EQ(nolUtilsActiveKernelSet(), nolUtilsKernelSetForType(nolUtilsProbeProcessorType()));
    EXPECT_EQ(nolUtilsGetKernelSet(-1), nullptr);
    EXPECT_EQ(nolUtilsGetKernelSet(NOL_KSET_COUNT), nullptr);
    for (int i = 0; i < NOL_KSET_COUNT; ++i) ASSERT_NE(nolUtilsGetKernelSet(i), nullptr);
}

// ---- memory, fills, copies, swaps -----------------------------------------------------------

TEST(Memory, MallocAlignsTo64AndRejectsEmpty) {
    EXPECT_EQ(ippsMalloc_8u(0), nullptr);
    EXPECT_EQ(ippsMalloc_8u(-5), nullptr);
    for (int len : {1, 3, 64, 1000, 720 * 576 * 2}) {
        Ipp8u* p = ippsMalloc_8u(len);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        std::memset(p, 0xAB, static_cast<size_t>(len));
        ippsFree(p);
    }
    ippsFree(nullptr);
}

TEST(Vector, FillsCopiesAndSwaps) {
    std::vector<Ipp16s> s16(9, 7);
    ASSERT_EQ(ippsSet_16s(-3, s16.data(), 8), ippStsNoErr);
    EXPECT_EQ(s16[0], -3);
    EXPECT_EQ(s16[7], -3);
    EXPECT_EQ(s16[8], 7);

    std::vector<Ipp16sc> sc(5, Ipp16sc{9, 9});
    ASSERT_EQ(ippsSet_16sc(Ipp16sc{1, -2}, sc.data(), 4), ippStsNoErr);
    Ipp16s raw[10];
    std::memcpy(raw, sc.data(), sizeof(raw));
    EXPECT_EQ(raw[0], 1);  // re first in memory
    EXPECT_EQ(raw[1], -2);
    EXPECT_EQ(raw[7], -2);
    EXPECT_EQ(raw[8], 9);

    Bytes b(5, 1);
    ASSERT_EQ(ippsSet_8u(200, b.data(), 4), ippStsNoErr);
    EXPECT_EQ(b, (Bytes{200, 200, 200, 200, 1}));

    Ipp16u w[3] = {0x1234, 0xABCD, 0x00FF};
    Ipp16u wout[3];
    ASSERT_EQ(ippsSwapBytes_16u(w, wout, 3), ippStsNoErr);
    EXPECT_EQ(wout[0], 0x3412);
    EXPECT_EQ(wout[2], 0xFF00);
    ASSERT_EQ(ippsSwapBytes_16u_I(w, 2), ippStsNoErr);
    EXPECT_EQ(w[1], 0xCDAB);
    EXPECT_EQ(w[2], 0x00FF);

    Bytes t = {1, 2, 3, 4, 5, 6, 7};
    Bytes tout(6);
    ASSERT_EQ(ippsSwapBytes_24u(t.data(), tout.data(), 2), ippStsNoErr);
    EXPECT_EQ(tout, (Bytes{3, 2, 1, 6, 5, 4}));
    ASSERT_EQ(ippsSwapBytes_24u_I(t.data(), 2), ippStsNoErr);
    EXPECT_EQ(t, (Bytes{3, 2, 1, 6, 5, 4, 7}));

    Ipp16s c16[4] = {1, -2, 3, -4}, c16o[4] = {};
    ASSERT_EQ(ippsCopy_16s(c16, c16o, 4), ippStsNoErr);
    EXPECT_EQ(std::memcmp(c16, c16o, sizeof(c16)), 0);
    Ipp16sc cc[2] = {{1, 2}, {3, 4}}, cco[2] = {};
    ASSERT_EQ(ippsCopy_16sc(cc, cco, 2), ippStsNoErr);
    EXPECT_EQ(cco[1].im, 4);
    Bytes c8 = {9, 8, 7}, c8o(3);
    ASSERT_EQ(ippsCopy_8u(c8.data(), c8o.data(), 3), ippStsNoErr);
    EXPECT_EQ(c8, c8o);
}

TEST(Vector, ComplexInterleaving) {
    const Ipp16s left[3] = {1, 2, 3}, right[3] = {-1, -2, -3};
    Ipp16sc out[3];
    ASSERT_EQ(ippsRealToCplx_16s(left, right, out, 3), ippStsNoErr);
    EXPECT_EQ(out[2].re, 3);
    EXPECT_EQ(out[2].im, -3);
    // Mono to stereo: the same array for both halves.
    ASSERT_EQ(ippsRealToCplx_16s(left, left, out, 3), ippStsNoErr);
    EXPECT_EQ(out[1].re, 2);
    EXPECT_EQ(out[1].im, 2);
    // A null half is zero.
    ASSERT_EQ(ippsRealToCplx_16s(nullptr, right, out, 3), ippStsNoErr);
    EXPECT_EQ(out[0].re, 0);
    EXPECT_EQ(out[0].im, -1);
    EXPECT_EQ(ippsRealToCplx_16s(nullptr, nullptr, out, 3), ippStsNullPtrErr);

    Ipp16s re[3], im[3];
    const Ipp16sc src[3] = {{10, 20}, {30, 40}, {-50, -60}};
    ASSERT_EQ(ippsCplxToReal_16sc(src, re, im, 3), ippStsNoErr);
    EXPECT_EQ(re[2], -50);
    EXPECT_EQ(im[1], 40);
}

TEST(Vector, AddFloatsInPlace) {
    const Ipp32f a[5] = {1.5f, -2.0f, 0.25f, 1e30f, 3.0f};
    Ipp32f b[5] = {0.5f, 2.0f, 0.25f, 1e30f, -3.0f};
    ASSERT_EQ(ippsAdd_32f_I(a, b, 5), ippStsNoErr);
    EXPECT_EQ(b[0], 2.0f);
    EXPECT_EQ(b[1], 0.0f);
    EXPECT_EQ(b[2], 0.5f);
    EXPECT_EQ(b[3], 2e30f);
    EXPECT_EQ(b[4], 0.0f);
}

TEST(Vector, ConvertFloatTo16BitWithScaleAndRounding) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in;
        IppRoundMode mode;
        int scale;
        Ipp16s out;
    } cases[] = {
        {0.5f, ippRndNear, -15, 16384},     {1.0f, ippRndNear, -15, 32767},
        {-1.0f, ippRndNear, -15, -32768},   {0.25f, ippRndNear, -14, 4096},
        {-0.5f, ippRndNear, -14, -8192},    {1.5f, ippRndNear, 0, 2},
        {2.5f, ippRndNear, 0, 2},           {-2.5f, ippRndNear, 0, -2},
        {3.0f, ippRndNear, 1, 2},           {5.0f, ippRndNear, 1, 2},
        {2.7f, ippRndZero, 0, 2},           {-2.7f, ippRndZero, 0, -2},
        {2.5f, ippRndFinancial, 0, 3},      {-2.5f, ippRndFinancial, 0, -3},
        {2.49f, ippRndFinancial, 0, 2},     {40000.0f, ippRndNear, 0, 32767},
        {-40000.0f, ippRndZero, 0, -32768}, {inf, ippRndNear, 0, 32767},
        {-inf, ippRndFinancial, 0, -32768}, {nan, ippRndNear, 0, 0},
        {1e-30f, ippRndNear, 0, 0},         {1.0f, ippRndNear, -2000, 32767},
        {1000.0f, ippRndNear, 2000, 0},
    };
    for (const Case& c : cases) {
        // The same value in every lane of a vector-sized run, plus a tail.
        std::vector<float> in(19, c.in);
        std::vector<Ipp16s> out(19, 1234);
        ASSERT_EQ(ippsConvert_32f16s_Sfs(in.data(), out.data(), 19, c.mode, c.scale), ippStsNoErr);
        for (Ipp16s v : out)
            EXPECT_EQ(v, c.out) << c.in << " mode " << c.mode << " scale " << c.scale;
    }
    float one = 1.0f;
    Ipp16s o;
    EXPECT_EQ(ippsConvert_32f16s_Sfs(&one, &o, 1, static_cast<IppRoundMode>(7), 0),
              ippStsRoundModeNotSupportedErr);
}

TEST(Vector, NullPointersAndBadLengths) {
    Ipp16s s16[4] = {};
    Ipp16sc sc[4] = {};
    Ipp16u u16[4] = {};
    Ipp8u u8[12] = {};
    Ipp32f f[4] = {};
    EXPECT_EQ(ippsSet_8u(0, nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsSet_8u(0, u8, 0), ippStsSizeErr);
    EXPECT_EQ(ippsSet_16s(0, nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsSet_16s(0, s16, -1), ippStsSizeErr);
    EXPECT_EQ(ippsSet_16sc(Ipp16sc{}, nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsSet_16sc(Ipp16sc{}, sc, 0), ippStsSizeErr);
    EXPECT_EQ(ippsSwapBytes_16u(nullptr, u16, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsSwapBytes_16u(u16, u16, 0), ippStsSizeErr);
    EXPECT_EQ(ippsSwapBytes_24u(u8, nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsSwapBytes_16u_I(nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsSwapBytes_24u_I(u8, 0), ippStsSizeErr);
    EXPECT_EQ(ippsCopy_8u(nullptr, u8, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsCopy_16s(s16, s16, 0), ippStsSizeErr);
    EXPECT_EQ(ippsCopy_16sc(sc, nullptr, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippsAdd_32f_I(f, nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsAdd_32f_I(f, f, 0), ippStsSizeErr);
    EXPECT_EQ(ippsRealToCplx_16s(s16, s16, nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsRealToCplx_16s(s16, s16, sc, 0), ippStsSizeErr);
    EXPECT_EQ(ippsCplxToReal_16sc(sc, s16, nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsCplxToReal_16sc(sc, s16, s16, -3), ippStsSizeErr);
    EXPECT_EQ(ippsConvert_32f16s_Sfs(nullptr, s16, 4, ippRndNear, 0), ippStsNullPtrErr);
    EXPECT_EQ(ippsConvert_32f16s_Sfs(f, s16, 0, ippRndNear, 0), ippStsSizeErr);
}

// ---- plain image operations -----------------------------------------------------------------

TEST(Image, SetC4FillsOnlyTheRegion) {
    const int step = 4 * 3 + 5;
    Bytes img(step * 3, 0xEE);
    const Ipp8u black[4] = {16, 128, 16, 128};
    ASSERT_EQ(ippiSet_8u_C4R(black, img.data(), step, {3, 2}), ippStsNoErr);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < step; ++x) {
            const uint8_t want = (y < 2 && x < 12) ? black[x % 4] : 0xEE;
            EXPECT_EQ(img[y * step + x], want) << x << "," << y;
        }
    }
    EXPECT_EQ(ippiSet_8u_C4R(nullptr, img.data(), step, {3, 2}), ippStsNullPtrErr);
    EXPECT_EQ(ippiSet_8u_C4R(black, img.data(), step, {0, 2}), ippStsSizeErr);
    EXPECT_EQ(ippiSet_8u_C4R(black, img.data(), step, {3, 0}), ippStsSizeErr);
}

TEST(Image, CopyWithNegativeSourceStepTurnsTheImageOver) {
    // 2 x 3 image of 3-byte pixels, read from its last line upwards.
    Bytes src(6 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    Bytes dst(6 * 3 + 2, 0);
    ASSERT_EQ(ippiCopy_8u_C3R(src.data() + 12, -6, dst.data(), 6, {2, 3}), ippStsNoErr);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x) EXPECT_EQ(dst[y * 6 + x], src[(2 - y) * 6 + x]);
    }
    EXPECT_EQ(dst[18], 0);
    Bytes s4(8 * 2, 1), d4(10 * 2, 0);
    ASSERT_EQ(ippiCopy_8u_C4R(s4.data(), 8, d4.data(), 10, {2, 2}), ippStsNoErr);
    EXPECT_EQ(d4[7], 1);
    EXPECT_EQ(d4[8], 0);
    EXPECT_EQ(ippiCopy_8u_C4R(nullptr, 8, d4.data(), 10, {2, 2}), ippStsNullPtrErr);
    EXPECT_EQ(ippiCopy_8u_C3R(s4.data(), 8, d4.data(), 10, {-1, 2}), ippStsSizeErr);
}

TEST(Image, MirrorAxes) {
    // 3 x 2 pixels, pixel value = 10 * y + x in every byte.
    auto px = [](int x, int y) { return static_cast<uint8_t>(10 * y + x); };
    Bytes src(12 * 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) std::memset(&src[y * 12 + 4 * x], px(x, y), 4);
    }
    struct Case {
        IppiAxis axis;
        bool flipX, flipY;
    } cases[] = {
        {ippAxsHorizontal, false, true}, {ippAxsVertical, true, false}, {ippAxsBoth, true, true}};
    for (const Case& c : cases) {
        Bytes dst(12 * 2, 0);
        ASSERT_EQ(ippiMirror_8u_C4R(src.data(), 12, dst.data(), 12, {3, 2}, c.axis), ippStsNoErr);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const int sx = c.flipX ? 2 - x : x, sy = c.flipY ? 1 - y : y;
                EXPECT_EQ(dst[y * 12 + 4 * x + 1], px(sx, sy)) << c.axis << " " << x << "," << y;
            }
        }
    }
    Bytes dst(24);
    EXPECT_EQ(ippiMirror_8u_C4R(src.data(), 12, dst.data(), 12, {3, 2}, static_cast<IppiAxis>(5)),
              ippStsMirrorFlipErr);
    EXPECT_EQ(ippiMirror_8u_C4R(src.data(), 12, nullptr, 12, {3, 2}, ippAxsBoth), ippStsNullPtrErr);
}

// ---- colour -----------------------------------------------------------------------------------

struct Ycc {
    double y, cb, cr;
};
Ycc Bt601(double r, double g, double b) {
    return {16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0,
            128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0,
            128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0};
}
void Bt601Inverse(double y, double cb, double cr, double* r, double* g, double* b) {
    const double yy = (y - 16) * 255.0 / 219.0, u = (cb - 128) * 255.0 / 224.0,
                 v = (cr - 128) * 255.0 / 224.0;
    *r = yy + 1.402 * v;
    *g = yy - 0.344136 * u - 0.714136 * v;
    *b = yy + 1.772 * u;
}
double Clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

TEST(Colour, Bt601PointsWithinOne) {
    const struct {
        int r, g, b;
    } colours[] = {{0, 0, 0},       {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                   {0, 0, 255},     {255, 255, 0},   {0, 255, 255}, {255, 0, 255},
                   {128, 128, 128}, {12, 200, 99},   {250, 3, 140}};
    for (const auto& c : colours) {
        // Both pixels of the pair alike, so the pair's chroma is the colour's own.
        const Ipp8u rgb[6] = {Ipp8u(c.r), Ipp8u(c.g), Ipp8u(c.b),
                              Ipp8u(c.r), Ipp8u(c.g), Ipp8u(c.b)};
        Ipp8u out[4];
        ASSERT_EQ(ippiRGBToYCbCr422_8u_C3C2R(rgb, 6, out, 4, {2, 1}), ippStsNoErr);
        const Ycc e = Bt601(c.r, c.g, c.b);
        EXPECT_NEAR(out[0], e.y, 1.0) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(out[2], e.y, 1.0);
        EXPECT_NEAR(out[1], e.cb, 1.0);
        EXPECT_NEAR(out[3], e.cr, 1.0);

        Ipp8u back[6];
        ASSERT_EQ(ippiYCbCr422ToBGR_8u_C2C3R(out, 4, back, 6, {2, 1}), ippStsNoErr);
        double r, g, b;
        Bt601Inverse(out[0], out[1], out[3], &r, &g, &b);
        EXPECT_NEAR(back[0], Clamp255(b), 1.0);
        EXPECT_NEAR(back[1], Clamp255(g), 1.0);
        EXPECT_NEAR(back[2], Clamp255(r), 1.0);
    }
    // The range ends exactly.
    const Ipp8u black[6] = {}, white[6] = {255, 255, 255, 255, 255, 255};
    Ipp8u o[4];
    ippiRGBToYCbCr422_8u_C3C2R(black, 6, o, 4, {2, 1});
    EXPECT_EQ(o[0], 16);
    EXPECT_EQ(o[1], 128);
    EXPECT_EQ(o[3], 128);
    ippiRGBToYCbCr422_8u_C3C2R(white, 6, o, 4, {2, 1});
    EXPECT_EQ(o[0], 235);
    EXPECT_EQ(o[1], 128);
    Ipp8u bgr[6];
    const Ipp8u yuvBlack[4] = {16, 128, 16, 128}, yuvWhite[4] = {235, 128, 235, 128};
    ippiYCbCr422ToBGR_8u_C2C3R(yuvBlack, 4, bgr, 6, {2, 1});
    for (Ipp8u v : bgr) EXPECT_EQ(v, 0);
    ippiYCbCr422ToBGR_8u_C2C3R(yuvWhite, 4, bgr, 6, {2, 1});
    for (Ipp8u v : bgr) EXPECT_EQ(v, 255);
}

TEST(Colour, RandomColoursWithinOne) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        Ipp8u rgb[6];
        for (Ipp8u& v : rgb) v = static_cast<Ipp8u>(rng());
        Ipp8u out[4];
        ASSERT_EQ(ippiRGBToYCbCr422_8u_C3C2R(rgb, 6, out, 4, {2, 1}), ippStsNoErr);
        EXPECT_NEAR(out[0], Bt601(rgb[0], rgb[1], rgb[2]).y, 1.0);
        EXPECT_NEAR(out[2], Bt601(rgb[3], rgb[4], rgb[5]).y, 1.0);
        // The pair's chroma is that of its average colour.
        const Ycc avg =
            Bt601((rgb[0] + rgb[3]) / 2.0, (rgb[1] + rgb[4]) / 2.0, (rgb[2] + rgb[5]) / 2.0);
        EXPECT_NEAR(out[1], avg.cb, 1.0);
        EXPECT_NEAR(out[3], avg.cr, 1.0);
    }
}

TEST(Colour, ChannelOrdersAgree) {
    std::mt19937 rng(11);
    const int w = 37, h = 3;  // odd width: the last pixel of each line is left alone
    Bytes rgb(w * 3 * h), bgr(w * 3 * h), bgra(w * 4 * h), b555(w * 2 * h);
    Bytes expanded(w * 3 * h);
    for (int i = 0; i < w * h; ++i) {
        const uint8_t r = rng(), g = rng(), b = rng();
        rgb[3 * i] = r, rgb[3 * i + 1] = g, rgb[3 * i + 2] = b;
        bgr[3 * i] = b, bgr[3 * i + 1] = g, bgr[3 * i + 2] = r;
        bgra[4 * i] = b, bgra[4 * i + 1] = g, bgra[4 * i + 2] = r, bgra[4 * i + 3] = rng();
        const int r5 = r >> 3, g5 = g >> 3, b5 = b >> 3;
        const uint16_t word =
            static_cast<uint16_t>(b5 | (g5 << 5) | (r5 << 10) | ((rng() & 1) << 15));
        std::memcpy(&b555[2 * i], &word, 2);
        expanded[3 * i] = static_cast<uint8_t>((b5 << 3) | (b5 >> 2));
        expanded[3 * i + 1] = static_cast<uint8_t>((g5 << 3) | (g5 >> 2));
        expanded[3 * i + 2] = static_cast<uint8_t>((r5 << 3) | (r5 >> 2));
    }
    const int ds = 2 * w + 3;
    Bytes a(ds * h, 0x55), b(ds * h, 0x55), c(ds * h, 0x55), d(ds * h, 0x55), e(ds * h, 0x55);
    ASSERT_EQ(ippiRGBToYCbCr422_8u_C3C2R(rgb.data(), 3 * w, a.data(), ds, {w, h}), ippStsNoErr);
    ASSERT_EQ(ippiBGRToYCbCr422_8u_C3C2R(bgr.data(), 3 * w, b.data(), ds, {w, h}), ippStsNoErr);
    ASSERT_EQ(ippiBGRToCbYCr422_8u_AC4C2R(bgra.data(), 4 * w, c.data(), ds, {w, h}), ippStsNoErr);
    ASSERT_EQ(ippiBGR555ToYCbCr422_16u8u_C3C2R(reinterpret_cast<const Ipp16u*>(b555.data()), 2 * w,
                                               d.data(), ds, {w, h}),
              ippStsNoErr);
    ASSERT_EQ(ippiBGRToYCbCr422_8u_C3C2R(expanded.data(), 3 * w, e.data(), ds, {w, h}),
              ippStsNoErr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(d, e);
    for (int y = 0; y < h; ++y) {
        for (int p = 0; p < w / 2; ++p) {
            const uint8_t* yuy2 = &a[y * ds + 4 * p];
            const uint8_t* uyvy = &c[y * ds + 4 * p];
            EXPECT_EQ(uyvy[0], yuy2[1]);
            EXPECT_EQ(uyvy[1], yuy2[0]);
            EXPECT_EQ(uyvy[2], yuy2[3]);
            EXPECT_EQ(uyvy[3], yuy2[2]);
        }
        for (int x = 2 * (w - 1); x < ds; ++x) EXPECT_EQ(a[y * ds + x], 0x55) << "odd pixel";
    }
}

TEST(Colour, BottomUpSourceWithNegativeStep) {
    const int w = 8, h = 4;
    Bytes bgr(w * 3 * h);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 7);
    Bytes flipped(bgr.size());
    for (int y = 0; y < h; ++y) std::memcpy(&flipped[y * w * 3], &bgr[(h - 1 - y) * w * 3], w * 3);
    Bytes a(2 * w * h), b(2 * w * h);
    ASSERT_EQ(
        ippiBGRToYCbCr422_8u_C3C2R(bgr.data() + (h - 1) * w * 3, -w * 3, a.data(), 2 * w, {w, h}),
        ippStsNoErr);
    ASSERT_EQ(ippiBGRToYCbCr422_8u_C3C2R(flipped.data(), w * 3, b.data(), 2 * w, {w, h}),
              ippStsNoErr);
    EXPECT_EQ(a, b);
}

TEST(Colour, PlanarSplitAndPackAreExactInverses) {
    const int w = 10, h = 3;
    Bytes packed(2 * w * h);
    std::mt19937 rng(3);
    for (uint8_t& v : packed) v = static_cast<uint8_t>(rng());
    Bytes y(w * h), u(w / 2 * h), v(w / 2 * h);
    Ipp8u* planes[3] = {y.data(), u.data(), v.data()};
    int steps[3] = {w, w / 2, w / 2};
    ASSERT_EQ(ippiYCbCr422_8u_C2P3R(packed.data(), 2 * w, planes, steps, {w, h}), ippStsNoErr);
    EXPECT_EQ(y[1], packed[2]);
    EXPECT_EQ(u[1], packed[5]);
    EXPECT_EQ(v[4], packed[19]);
    EXPECT_EQ(y[w + 3], packed[2 * w + 6]);
    Bytes back(2 * w * h, 0);
    const Ipp8u* cplanes[3] = {y.data(), u.data(), v.data()};
    ASSERT_EQ(ippiYCbCr422_8u_P3C2R(cplanes, steps, back.data(), 2 * w, {w, h}), ippStsNoErr);
    EXPECT_EQ(back, packed);

    Ipp8u* bad[3] = {y.data(), nullptr, v.data()};
    EXPECT_EQ(ippiYCbCr422_8u_C2P3R(packed.data(), 2 * w, bad, steps, {w, h}), ippStsNullPtrErr);
    EXPECT_EQ(ippiYCbCr422_8u_C2P3R(packed.data(), 2 * w, planes, steps, {1, h}), ippStsSizeErr);
}

TEST(Colour, ErrorStatuses) {
    Bytes buf(64);
    EXPECT_EQ(ippiRGBToYCbCr422_8u_C3C2R(nullptr, 6, buf.data(), 4, {2, 1}), ippStsNullPtrErr);
    EXPECT_EQ(ippiBGRToYCbCr422_8u_C3C2R(buf.data(), 6, nullptr, 4, {2, 1}), ippStsNullPtrErr);
    EXPECT_EQ(ippiBGRToYCbCr422_8u_C3C2R(buf.data(), 6, buf.data(), 4, {1, 1}), ippStsSizeErr);
    EXPECT_EQ(ippiBGRToCbYCr422_8u_AC4C2R(buf.data(), 6, buf.data(), 4, {2, 0}), ippStsSizeErr);
    EXPECT_EQ(ippiBGR555ToYCbCr422_16u8u_C3C2R(nullptr, 6, buf.data(), 4, {2, 1}),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiYCbCr422ToBGR_8u_C2C3R(buf.data(), 4, buf.data(), 6, {0, 1}), ippStsSizeErr);
}

// ---- resize -----------------------------------------------------------------------------------

const int kAllInterpolations[] = {IPPI_INTER_NN,
                                  IPPI_INTER_LINEAR,
                                  IPPI_INTER_CUBIC,
                                  IPPI_INTER_CUBIC2P_BSPLINE,
                                  IPPI_INTER_CUBIC2P_CATMULLROM,
                                  IPPI_INTER_CUBIC2P_B05C03,
                                  IPPI_INTER_SUPER,
                                  IPPI_INTER_LANCZOS};

TEST(Resize, ConstantImageStaysConstant) {
    const struct {
        int sw, sh, dw, dh;
    } sizes[] = {{720, 576, 720, 480}, {16, 9, 40, 31}, {33, 17, 7, 5}, {5, 3, 5, 3}};
    for (int in : kAllInterpolations) {
        for (const auto& s : sizes) {
            const double xf = double(s.dw) / s.sw, yf = double(s.dh) / s.sh;
            if (in == IPPI_INTER_SUPER && (xf > 1 || yf > 1)) continue;
            Bytes src(s.sw * 4 * s.sh);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(200 + i % 4);
            for (int ch : {1, 3, 4}) {
                Bytes dst(s.dw * 4 * s.dh, 0);
                IppStatus st;
                const IppiRect sr = {0, 0, s.sw, s.sh};
                if (ch == 1) {
                    Bytes one(s.sw * s.sh, 77);
                    st = ippiResize_8u_C1R(one.data(), {s.sw, s.sh}, s.sw, sr, dst.data(), s.dw,
                                           {s.dw, s.dh}, xf, yf, in);
                    ASSERT_EQ(st, ippStsNoErr);
                    for (int i = 0; i < s.dw * s.dh; ++i) ASSERT_EQ(dst[i], 77) << in;
                    continue;
                }
                // 3 and 4 channel pixels with channel values 200, 201, 202 (and 203 alpha).
                Bytes c3(s.sw * 3 * s.sh);
                for (size_t i = 0; i < c3.size(); ++i) c3[i] = static_cast<uint8_t>(200 + i % 3);
                std::vector<uint8_t> buffer(1);
                if (ch == 3) {
                    st = ippiResizeSqrPixel_8u_C3R(c3.data(), {s.sw, s.sh}, s.sw * 3, sr,
                                                   dst.data(), s.dw * 3, {0, 0, s.dw, s.dh}, xf, yf,
                                                   0, 0, in, buffer.data());
                    ASSERT_EQ(st, ippStsNoErr);
                    for (int i = 0; i < s.dw * s.dh * 3; ++i) ASSERT_EQ(dst[i], 200 + i % 3) << in;
                } else {
                    st = ippiResizeSqrPixel_8u_AC4R(src.data(), {s.sw, s.sh}, s.sw * 4, sr,
                                                    dst.data(), s.dw * 4, {0, 0, s.dw, s.dh}, xf,
                                                    yf, 0, 0, in, buffer.data());
                    ASSERT_EQ(st, ippStsNoErr);
                    for (int i = 0; i < s.dw * s.dh * 4; ++i) {
                        ASSERT_EQ(dst[i], i % 4 == 3 ? 0 : 200 + i % 4) << in << " at " << i;
                    }
                }
            }
            // Packed 4:2:2: Y 90, Cb 60, Cr 200.
            if (s.sw % 2 == 0 && s.dw % 2 == 0) {
                Bytes yuy2(s.sw * 2 * s.sh);
                for (size_t i = 0; i < yuy2.size(); i += 4) {
                    yuy2[i] = 90, yuy2[i + 1] = 60, yuy2[i + 2] = 90, yuy2[i + 3] = 200;
                }
                Bytes out(s.dw * 2 * s.dh, 0);
                ASSERT_EQ(
                    ippiResizeYUV422_8u_C2R(yuy2.data(), {s.sw, s.sh}, s.sw * 2, {0, 0, s.sw, s.sh},
                                            out.data(), s.dw * 2, {s.dw, s.dh}, xf, yf, in),
                    ippStsNoErr);
                for (size_t i = 0; i < out.size(); ++i) {
                    const int want = (i % 2 == 0) ? 90 : (i % 4 == 1 ? 60 : 200);
                    ASSERT_EQ(out[i], want) << in << " at " << i;
                }
            }
        }
    }
}

TEST(Resize, UnitFactorCopiesWithInterpolatingKernels) {
    const int w = 23, h = 7;
    Bytes src(w * 3 * h);
    std::mt19937 rng(5);
    for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
    Bytes buffer(16);
    for (int in : {IPPI_INTER_NN, IPPI_INTER_LINEAR, IPPI_INTER_CUBIC,
                   IPPI_INTER_CUBIC2P_CATMULLROM, IPPI_INTER_SUPER, IPPI_INTER_LANCZOS}) {
        Bytes dst(src.size(), 0);
        ASSERT_EQ(ippiResizeSqrPixel_8u_C3R(src.data(), {w, h}, w * 3, {0, 0, w, h}, dst.data(),
                                            w * 3, {0, 0, w, h}, 1.0, 1.0, 0, 0, in, buffer.data()),
                  ippStsNoErr);
        EXPECT_EQ(dst, src) << in;
    }
    // The smoothing B-spline does not copy.
    Bytes dst(src.size(), 0);
    ippiResizeSqrPixel_8u_C3R(src.data(), {w, h}, w * 3, {0, 0, w, h}, dst.data(), w * 3,
                              {0, 0, w, h}, 1.0, 1.0, 0, 0, IPPI_INTER_CUBIC2P_BSPLINE,
                              buffer.data());
    EXPECT_NE(dst, src);
}

TEST(Resize, HandWorkedTaps) {
    // Linear doubling of [0, 100]: centres at -0.25, 0.25, 0.75, 1.25 -> 0, 25, 75, 100.
    const Ipp8u two[2] = {0, 100};
    Ipp8u four[4];
    ASSERT_EQ(ippiResize_8u_C1R(two, {2, 1}, 2, {0, 0, 2, 1}, four, 4, {4, 1}, 2.0, 1.0,
                                IPPI_INTER_LINEAR),
              ippStsNoErr);
    EXPECT_EQ(four[0], 0);
    EXPECT_EQ(four[1], 25);
    EXPECT_EQ(four[2], 75);
    EXPECT_EQ(four[3], 100);
    // Area halving averages pairs: (10 + 20) / 2, (30 + 51) / 2 = 40.5 -> 41 (rounded half up).
    const Ipp8u row[4] = {10, 20, 30, 51};
    Ipp8u half[2];
    ASSERT_EQ(ippiResize_8u_C1R(row, {4, 1}, 4, {0, 0, 4, 1}, half, 2, {2, 1}, 0.5, 1.0,
                                IPPI_INTER_SUPER),
              ippStsNoErr);
    EXPECT_EQ(half[0], 15);
    EXPECT_EQ(half[1], 41);
    // Nearest neighbour tripling repeats each sample three times.
    Ipp8u six[6];
    ASSERT_EQ(
        ippiResize_8u_C1R(two, {2, 1}, 2, {0, 0, 2, 1}, six, 6, {6, 1}, 3.0, 1.0, IPPI_INTER_NN),
        ippStsNoErr);
    EXPECT_EQ(Bytes(six, six + 6), (Bytes{0, 0, 0, 100, 100, 100}));
    // Cubic Lagrange through a straight line stays on it (away from the edges).
    Bytes ramp(16);
    for (int i = 0; i < 16; ++i) ramp[i] = static_cast<uint8_t>(10 * i);
    Bytes up(32);
    ASSERT_EQ(ippiResize_8u_C1R(ramp.data(), {16, 1}, 16, {0, 0, 16, 1}, up.data(), 32, {32, 1},
                                2.0, 1.0, IPPI_INTER_CUBIC),
              ippStsNoErr);
    for (int x = 4; x < 28; ++x) EXPECT_NEAR(up[x], 10 * ((x + 0.5) / 2 - 0.5), 0.51) << x;
}

TEST(Resize, SqrPixelWritesOnlyTheMappedRegion) {
    // A 4 x 4 source doubled into a 16 x 16 destination region: only 8 x 8 is covered.
    Bytes src(16, 50);
    Bytes dst(16 * 16, 0xEE);
    Bytes buffer(16);
    ASSERT_EQ(
        ippiResizeSqrPixel_8u_C1R(src.data(), {4, 4}, 4, {0, 0, 4, 4}, dst.data(), 16,
                                  {0, 0, 16, 16}, 2.0, 2.0, 0, 0, IPPI_INTER_LINEAR, buffer.data()),
        ippStsNoErr);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) EXPECT_EQ(dst[y * 16 + x], (x < 8 && y < 8) ? 50 : 0xEE);
    }
    // A shift of 2 moves the picture right; the first two columns map outside the source.
    Bytes row = {1, 2, 3, 4};
    Bytes out(6, 0xEE);
    ASSERT_EQ(
        ippiResizeSqrPixel_8u_C1R(row.data(), {4, 1}, 4, {0, 0, 4, 1}, out.data(), 6, {0, 0, 6, 1},
                                  1.0, 1.0, 2.0, 0, IPPI_INTER_NN, buffer.data()),
        ippStsNoErr);
    EXPECT_EQ(out, (Bytes{0xEE, 0xEE, 1, 2, 3, 4}));
    // A destination region offset inside the destination image.
    Bytes canvas(6 * 3, 0);
    ASSERT_EQ(
        ippiResizeSqrPixel_8u_C1R(row.data(), {4, 1}, 4, {0, 0, 4, 1}, canvas.data(), 6,
                                  {1, 1, 4, 1}, 1.0, 1.0, 1.0, 1.0, IPPI_INTER_NN, buffer.data()),
        ippStsNoErr);
    EXPECT_EQ(Bytes(canvas.begin() + 6, canvas.begin() + 12), (Bytes{0, 1, 2, 3, 4, 0}));
    EXPECT_EQ(canvas[0], 0);
    EXPECT_EQ(canvas[12 + 1], 0);
}

TEST(Resize, SourceRegionLimitsSamplingWithEdgeReplication) {
    // Only columns 2..3 of the source are sampled; the rest must not leak in.
    const Ipp8u src[6] = {255, 255, 10, 20, 255, 255};
    Ipp8u out[4];
    ASSERT_EQ(ippiResize_8u_C1R(src, {6, 1}, 6, {2, 0, 2, 1}, out, 4, {4, 1}, 2.0, 1.0,
                                IPPI_INTER_LINEAR),
              ippStsNoErr);
    for (Ipp8u v : out) {
        EXPECT_GE(v, 10);
        EXPECT_LE(v, 20);
    }
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[3], 20);
}

TEST(Resize, AlphaIsLeftAlone) {
    Bytes src(8 * 4 * 8);
    std::mt19937 rng(1);
    for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
    Bytes dst(5 * 4 * 5);
    for (size_t i = 0; i < dst.size(); ++i) dst[i] = static_cast<uint8_t>(i);
    const Bytes before = dst;
    ASSERT_EQ(ippiResize_8u_AC4R(src.data(), {8, 8}, 32, {0, 0, 8, 8}, dst.data(), 20, {5, 5},
                                 5.0 / 8, 5.0 / 8, IPPI_INTER_LINEAR),
              ippStsNoErr);
    for (size_t i = 3; i < dst.size(); i += 4) EXPECT_EQ(dst[i], before[i]);
}

TEST(Resize, Yuv422KeepsLumaAndChromaApart) {
    // Luma ramps, chroma constant: resizing must not move luma into chroma or back.
    const int sw = 64, sh = 4, dw = 48, dh = 3;
    Bytes src(sw * 2 * sh);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            src[y * sw * 2 + 2 * x] = static_cast<uint8_t>(2 * x + 40);
            src[y * sw * 2 + 2 * x + 1] = (x % 2 == 0) ? 100 : 150;
        }
    }
    Bytes dst(dw * 2 * dh);
    ASSERT_EQ(
        ippiResizeYUV422_8u_C2R(src.data(), {sw, sh}, sw * 2, {0, 0, sw, sh}, dst.data(), dw * 2,
                                {dw, dh}, double(dw) / sw, double(dh) / sh, IPPI_INTER_LINEAR),
        ippStsNoErr);
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            const uint8_t* p = &dst[y * dw * 2 + 2 * x];
            EXPECT_EQ(p[1], (x % 2 == 0) ? 100 : 150);
            // Luma at source position (x + 0.5) * 64 / 48 - 0.5, clamped.
            const double sx = std::clamp((x + 0.5) * sw / dw - 0.5, 0.0, sw - 1.0);
            EXPECT_NEAR(p[0], 2 * sx + 40, 1.0) << x;
        }
    }
}

TEST(Resize, FieldResizeOfTheFeeder) {
    // 720 x 576 as two fields into 720 x 480, each field on its own (source step 2 s, target
    // step 2 R), as the source path does; an even and an odd field of different constants must
    // stay apart.
    const int sw = 720, sh = 576, dw = 720, dh = 480;
    Bytes src(sw * 2 * sh);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw * 2; ++x) src[y * sw * 2 + x] = (y % 2) ? 200 : 30;
    }
    Bytes dst(dw * 2 * dh, 0);
    for (int field = 0; field < 2; ++field) {
        ASSERT_EQ(ippiResizeYUV422_8u_C2R(src.data() + field * sw * 2, {sw, sh / 2}, 4 * sw,
                                          {0, 0, sw, sh / 2}, dst.data() + field * dw * 2, 4 * dw,
                                          {dw, dh / 2}, 1.0, double(dh) / sh, IPPI_INTER_CUBIC),
                  ippStsNoErr);
    }
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw * 2; x += 97)
            ASSERT_EQ(dst[y * dw * 2 + x], (y % 2) ? 200 : 30) << y;
    }
}

TEST(Resize, ErrorStatuses) {
    Bytes src(64, 0), dst(64, 0), buffer(16);
    const IppiSize s4 = {4, 4};
    const IppiRect r4 = {0, 0, 4, 4};
    EXPECT_EQ(ippiResize_8u_C1R(nullptr, s4, 4, r4, dst.data(), 4, s4, 1, 1, 1), ippStsNullPtrErr);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), {0, 4}, 4, r4, dst.data(), 4, s4, 1, 1, 1),
              ippStsSizeErr);
    EXPECT_EQ(ippiResize_8u_C3R(src.data(), s4, 12, {0, 0, 0, 4}, dst.data(), 12, s4, 1, 1, 1),
              ippStsSizeErr);
    EXPECT_EQ(ippiResize_8u_AC4R(src.data(), s4, 16, r4, dst.data(), 16, {4, 0}, 1, 1, 1),
              ippStsSizeErr);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), s4, 4, r4, dst.data(), 4, s4, 0.0, 1, 1),
              ippStsResizeFactorErr);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), s4, 4, r4, dst.data(), 4, s4, 1, -2.0, 1),
              ippStsResizeFactorErr);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), s4, 4, r4, dst.data(), 4, s4, 1, NAN, 1),
              ippStsResizeFactorErr);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), s4, 4, r4, dst.data(), 4, s4, 1, 1, 3),
              ippStsInterpolationErr);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), s4, 4, r4, dst.data(), 4, s4, 2.0, 1, IPPI_INTER_SUPER),
              ippStsResizeFactorErr);
    EXPECT_EQ(ippiResize_8u_C1R(src.data(), s4, 4, {10, 10, 4, 4}, dst.data(), 4, s4, 1, 1, 1),
              ippStsWrongIntersectROI);
    EXPECT_EQ(
        ippiResizeSqrPixel_8u_C1R(src.data(), s4, 4, r4, dst.data(), 4, r4, 1, 1, 0, 0, 1, nullptr),
        ippStsNullPtrErr);
    EXPECT_EQ(ippiResizeSqrPixel_8u_C3R(src.data(), s4, 12, r4, dst.data(), 12, {0, 0, 4, -1}, 1, 1,
                                        0, 0, 1, buffer.data()),
              ippStsSizeErr);
    EXPECT_EQ(ippiResizeSqrPixel_8u_AC4R(src.data(), s4, 16, r4, dst.data(), 16, r4, 1, 1, 0, 0, 17,
                                         buffer.data()),
              ippStsInterpolationErr);
    // Shifted entirely away from the destination region.
    EXPECT_EQ(ippiResizeSqrPixel_8u_C1R(src.data(), s4, 4, r4, dst.data(), 4, r4, 1, 1, 100, 0, 1,
                                        buffer.data()),
              ippStsWrongIntersectROI);
    EXPECT_EQ(ippiResizeYUV422_8u_C2R(src.data(), {1, 4}, 8, r4, dst.data(), 8, s4, 1, 1, 2),
              ippStsSizeErr);
    EXPECT_EQ(ippiResizeYUV422_8u_C2R(src.data(), s4, 8, r4, dst.data(), 8, {1, 4}, 1, 1, 2),
              ippStsSizeErr);
    EXPECT_EQ(ippiResizeYUV422_8u_C2R(src.data(), s4, 8, r4, nullptr, 8, s4, 1, 1, 2),
              ippStsNullPtrErr);

    int size = 0;
    EXPECT_EQ(ippiResizeGetBufSize(r4, r4, 3, 4, &size), ippStsNoErr);
    EXPECT_GT(size, 0);
    EXPECT_EQ(ippiResizeGetBufSize(r4, r4, 2, 4, &size), ippStsNumChannelsErr);
    EXPECT_EQ(ippiResizeGetBufSize(r4, r4, 3, 9, &size), ippStsInterpolationErr);
    EXPECT_EQ(ippiResizeGetBufSize(r4, {0, 0, 0, 4}, 3, 4, &size), ippStsSizeErr);
    EXPECT_EQ(ippiResizeGetBufSize(r4, r4, 3, 4, nullptr), ippStsNullPtrErr);
}

// ---- deinterlace ------------------------------------------------------------------------------

TEST(Deinterlace, HandWorkedColumn) {
    // One column [0, 100, 0, 100], centre weight 128, whole frame: the edges use themselves.
    const Ipp8u src[4] = {0, 100, 0, 100};
    Ipp8u dst[4];
    ASSERT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(src, 1, dst, 1, {1, 4}, 128, 0), ippStsNoErr);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{25, 50, 50, 75}));
    ASSERT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(src, 1, dst, 1, {1, 4}, 128,
                                                   IPP_UPPER | IPP_CENTER | IPP_LOWER),
              ippStsNoErr);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{25, 50, 50, 75}));
    // Centre weight 256 copies, 0 averages the neighbours.
    ASSERT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(src, 1, dst, 1, {1, 4}, 256, 0), ippStsNoErr);
    EXPECT_EQ(Bytes(dst, dst + 4), Bytes(src, src + 4));
    ASSERT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(src, 1, dst, 1, {1, 4}, 0, 0), ippStsNoErr);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{50, 0, 100, 50}));
}

TEST(Deinterlace, SliceLayoutsReadOutsideLines) {
    // Lines: [above] 200, region 0 0 0, [below] 200.
    const Ipp8u col[5] = {200, 0, 0, 0, 200};
    Ipp8u dst[3];
    const struct {
        Ipp32u layout;
        Bytes want;
    } cases[] = {{IPP_CENTER, {50, 0, 50}},
                 {IPP_UPPER, {0, 0, 50}},
                 {IPP_LOWER, {50, 0, 0}},
                 {IPP_UPPER | IPP_LOWER, {0, 0, 0}}};
    for (const auto& c : cases) {
        ASSERT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(col + 1, 1, dst, 1, {1, 3}, 128, c.layout),
                  ippStsNoErr);
        EXPECT_EQ(Bytes(dst, dst + 3), c.want) << c.layout;
    }
}

TEST(Deinterlace, Invariants) {
    const int w = 45, h = 12;
    std::mt19937 rng(9);
    Bytes src(w * h);
    for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
    for (Ipp32u cw : {0u, 64u, 128u, 200u, 256u}) {
        Bytes dst(w * h);
        ASSERT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(src.data(), w, dst.data(), w, {w, h}, cw, 0),
                  ippStsNoErr);
        // Each output lies between the smallest and the largest of its three inputs.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int a = src[std::max(y - 1, 0) * w + x], c = src[y * w + x],
                          b = src[std::min(y + 1, h - 1) * w + x];
                EXPECT_GE(dst[y * w + x], std::min({a, b, c}));
                EXPECT_LE(dst[y * w + x], std::max({a, b, c}));
            }
        }
        // Filtering commutes with turning the frame upside down (negative steps).
        Bytes flipped(w * h);
        ASSERT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(src.data() + (h - 1) * w, -w, flipped.data(),
                                                       w, {w, h}, cw, 0),
                  ippStsNoErr);
        for (int y = 0; y < h; ++y) {
            ASSERT_EQ(std::memcmp(&flipped[y * w], &dst[(h - 1 - y) * w], w), 0) << cw;
        }
    }
    // A constant frame stays constant.
    Bytes flat(w * h, 123), out(w * h);
    ippiDeinterlaceFilterTriangle_8u_C1R(flat.data(), w, out.data(), w, {w, h}, 128, 0);
    EXPECT_EQ(out, flat);
}

TEST(Deinterlace, ErrorStatuses) {
    Bytes a(16), b(16);
    EXPECT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(nullptr, 4, b.data(), 4, {4, 4}, 128, 0),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(a.data(), 4, b.data(), 4, {0, 4}, 128, 0),
              ippStsSizeErr);
    EXPECT_EQ(ippiDeinterlaceFilterTriangle_8u_C1R(a.data(), 4, b.data(), 4, {4, 4}, 257, 0),
              ippStsBadArgErr);
}

}  // namespace
