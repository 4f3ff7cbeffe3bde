#include "feed_steps.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "NolUtils.h"

namespace {

// One coefficient set of the RGB line converters: Y = (yb B + yg G + yr R + bias) >> shift,
// Cb = ((ub B + ug G + ur R) >> shift) + 128, Cr likewise with vb, vg, vr; shifts are arithmetic
// (rounding towards minus infinity) and every result is clamped to 0..255. Each luma coefficient
// is kept as two 16-bit parts (a second part of 0 where one suffices), as the vector kernels
// multiply 16-bit values.
struct Coefficients {
    int16_t yb[2], yg[2], yr[2];
    int32_t bias;
    int16_t ub, ug, ur;
    int16_t vb, vg, vr;
    int shift;
    int32_t Luma(int32_t b, int32_t g, int32_t r) const {
        return ((yb[0] + yb[1]) * b + (yg[0] + yg[1]) * g + (yr[0] + yr[1]) * r + bias) >> shift;
    }
    int32_t Cb(int32_t b, int32_t g, int32_t r) const {
        return ((ub * b + ug * g + ur * r) >> shift) + 128;
    }
    int32_t Cr(int32_t b, int32_t g, int32_t r) const {
        return ((vb * b + vg * g + vr * r) >> shift) + 128;
    }
};

// Full range: the luma coefficients add up to 256, so Y spans 0..255.
constexpr Coefficients kFullRange{{29, 0}, {150, 0}, {77, 0}, 0, 131, -87, -44, -21, -110, 131, 8};
// Studio range: the luma coefficients (6351, 32850, 16863) add up to 219 x 256 and the bias adds
// 16 after the shift, so Y spans 16..234.
constexpr Coefficients kStudioRange{{6322, 29}, {32700, 150}, {16786, 77}, 1048576, 28689, -19053,
                                    -9636,      -4599,        -24090,      28689,   16};

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The reference converter: one pixel pair at a time.
template <int Bytes, const Coefficients& C>
void ConvertLinePortable(uint8_t* dst, const uint8_t* src, int count) {
    for (int i = 0; i + 1 < count; i += 2, src += 2 * Bytes, dst += 4) {
        const int32_t b0 = src[0], g0 = src[1], r0 = src[2];
        dst[0] = Clamp255(C.Luma(b0, g0, r0));
        dst[1] = Clamp255(C.Cb(b0, g0, r0));
        dst[2] = Clamp255(C.Luma(src[Bytes], src[Bytes + 1], src[Bytes + 2]));
        dst[3] = Clamp255(C.Cr(b0, g0, r0));
    }
}

// Products of 16-bit samples and coefficient pairs, summed in pairs into 32-bit lanes.
inline __m128i Madd(__m128i v, int16_t c0, int16_t c1) {
    return _mm_madd_epi16(v, _mm_setr_epi16(c0, c1, c0, c1, c0, c1, c0, c1));
}

// Four pixels, given as 16-bit B G R 0 lanes (pixels 0 and 1 in `a`, 2 and 3 in `b`), into two
// pairs of 32-bit lanes [Y0, Cb, Y1, Cr].
template <const Coefficients& C>
inline void ConvertFourSse2(__m128i a, __m128i b, __m128i* pair0, __m128i* pair1) {
    // B G words of the four pixels in one vector, R 0 words in another.
    const __m128i s0 = _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i s1 = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bg = _mm_unpacklo_epi64(s0, s1), r = _mm_unpackhi_epi64(s0, s1);
    __m128i y = _mm_add_epi32(Madd(bg, C.yb[0], C.yg[0]), Madd(r, C.yr[0], 0));
    if constexpr (C.yb[1] != 0 || C.yg[1] != 0 || C.yr[1] != 0)
        y = _mm_add_epi32(y, _mm_add_epi32(Madd(bg, C.yb[1], C.yg[1]), Madd(r, C.yr[1], 0)));
    y = _mm_srai_epi32(_mm_add_epi32(y, _mm_set1_epi32(C.bias)), C.shift);
    const __m128i half = _mm_set1_epi32(128);
    const __m128i u = _mm_add_epi32(
        _mm_srai_epi32(_mm_add_epi32(Madd(bg, C.ub, C.ug), Madd(r, C.ur, 0)), C.shift), half);
    const __m128i v = _mm_add_epi32(
        _mm_srai_epi32(_mm_add_epi32(Madd(bg, C.vb, C.vg), Madd(r, C.vr, 0)), C.shift), half);
    // The chroma of the even pixels: [Cb0, Cr0, Cb2, Cr2].
    const __m128i uv = _mm_unpacklo_epi64(_mm_unpacklo_epi32(u, v), _mm_unpackhi_epi32(u, v));
    *pair0 = _mm_unpacklo_epi32(y, uv);
    *pair1 = _mm_unpackhi_epi32(y, uv);
}

// Four 3-byte pixels from bytes 0..11 of `v` as B G R 0 dwords: pixel k moves up by k bytes.
inline __m128i SpreadRgb24(__m128i v) {
    const __m128i m = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
    __m128i out = _mm_and_si128(v, m);
    out = _mm_or_si128(out, _mm_slli_si128(_mm_and_si128(v, _mm_slli_si128(m, 3)), 1));
    out = _mm_or_si128(out, _mm_slli_si128(_mm_and_si128(v, _mm_slli_si128(m, 6)), 2));
    return _mm_or_si128(out, _mm_slli_si128(_mm_and_si128(v, _mm_slli_si128(m, 9)), 3));
}

// Eight pixels a step (four pairs, 16 output bytes), saturated to 0..255 by the packs; the
// pixels beyond the last group of eight go to the reference converter. Loads stay inside the
// group's source bytes.
template <int Bytes, const Coefficients& C>
void ConvertLineSse2(uint8_t* dst, const uint8_t* src, int count) {
    const __m128i zero = _mm_setzero_si128();
    int done = 0;
    for (; done + 8 <= count; done += 8, src += 8 * Bytes, dst += 16) {
        __m128i lo, hi;  // pixels 0..3 and 4..7 as B G R x dwords
        if constexpr (Bytes == 4) {
            lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        } else {
            lo = SpreadRgb24(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
            hi = SpreadRgb24(
                _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8)), 4));
        }
        __m128i p0, p1, p2, p3;
        ConvertFourSse2<C>(_mm_unpacklo_epi8(lo, zero), _mm_unpackhi_epi8(lo, zero), &p0, &p1);
        ConvertFourSse2<C>(_mm_unpacklo_epi8(hi, zero), _mm_unpackhi_epi8(hi, zero), &p2, &p3);
        const __m128i out = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    }
    ConvertLinePortable<Bytes, C>(dst, src, count - done);
}

constexpr nol::LineConverterSet kLineConverterSets[] = {
    {"portable", ConvertLinePortable<3, kFullRange>, ConvertLinePortable<4, kFullRange>,
     ConvertLinePortable<3, kStudioRange>, ConvertLinePortable<4, kStudioRange>},
    {"sse2", ConvertLineSse2<3, kFullRange>, ConvertLineSse2<4, kFullRange>,
     ConvertLineSse2<3, kStudioRange>, ConvertLineSse2<4, kStudioRange>},
};
// Every x86-64 processor has SSE2: the vector set serves the feed.
constexpr const nol::LineConverterSet& kFeedConverters = kLineConverterSets[1];

}  // namespace

void engine_rgb24_to_yuy2_full(uint8_t* dst, const uint8_t* src, int count) {
    kFeedConverters.rgb24_full(dst, src, count);
}
void engine_rgb32_to_yuy2_full(uint8_t* dst, const uint8_t* src, int count) {
    kFeedConverters.rgb32_full(dst, src, count);
}
void engine_rgb24_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int count) {
    kFeedConverters.rgb24_studio(dst, src, count);
}
void engine_rgb32_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int count) {
    kFeedConverters.rgb32_studio(dst, src, count);
}

namespace nol {

const LineConverterSet* LineConverterSets(int* count) {
    if (count) *count = int(std::size(kLineConverterSets));
    return kLineConverterSets;
}

LineConverter SelectLineConverter(PixelFormat format, bool full_range) {
    switch (format) {
        case PF_RGB24:
            return full_range ? engine_rgb24_to_yuy2_full : engine_rgb24_to_yuy2_studio;
        case PF_RGB32:
            return full_range ? engine_rgb32_to_yuy2_full : engine_rgb32_to_yuy2_studio;
        default:
            return nullptr;
    }
}

void CopyPairs(ConstLineWalk src, LineWalk dst, int pairs, int lines) {
    CopyLines(src, dst, 2 * pairs, lines);
}

void CopyLines(ConstLineWalk src, LineWalk dst, int pixels, int lines) {
    if (pixels < 1) return;
    for (int y = 0; y < lines; ++y, src.at += src.step, dst.at += dst.step)
        std::memcpy(dst.at, src.at, 2 * size_t(pixels));
}

void MirrorPairs(ConstLineWalk src, LineWalk dst, int pairs, int lines) {
    for (int y = 0; y < lines; ++y, src.at += src.step, dst.at += dst.step) {
        const uint8_t* s = src.at;
        uint8_t* d = dst.at;
        for (int i = 0; i < pairs; ++i, s -= 4, d += 4) {
            const uint8_t y0 = s[-4], cb = s[-3], y1 = s[-2], cr = s[-1];
            d[0] = y1;
            d[1] = cb;
            d[2] = y0;
            d[3] = cr;
        }
    }
}

void ConvertRgbLines(LineConverter convert, ConstLineWalk src, LineWalk dst, int pixels,
                     int lines) {
    for (int y = 0; y < lines; ++y, src.at += src.step, dst.at += dst.step)
        convert(dst.at, src.at, pixels);
}

void CopyGuardLines(uint8_t* picture, int w, int h) {
    const ptrdiff_t pitch = 2 * ptrdiff_t(w);
    std::memmove(picture - 2 * pitch, picture, size_t(2 * pitch));
    std::memmove(picture + ptrdiff_t(h) * pitch, picture + ptrdiff_t(h - 2) * pitch,
                 size_t(2 * pitch));
}

int DeinterlaceFrame(uint8_t* picture, int w, int h, uint8_t* work_a, uint8_t* work_b) {
    const size_t luma = size_t(w) * size_t(h), chroma = luma / 2;
    const int pitch = 2 * w;
    const IppiSize frame{w, h};
    Ipp8u* planes_a[3] = {work_a, work_a + luma, work_a + luma + chroma};
    Ipp8u* planes_b[3] = {work_b, work_b + luma, work_b + luma + chroma};
    int steps[3] = {w, w / 2, w / 2};
    IppStatus st = ippiYCbCr422_8u_C2P3R(picture, pitch, planes_a, steps, frame);
    for (int p = 0; p < 3 && st >= 0; ++p) {
        const IppiSize plane{p == 0 ? w : w / 2, h};
        st = ippiDeinterlaceFilterTriangle_8u_C1R(planes_a[p], steps[p], planes_b[p], steps[p],
                                                  plane, 128, 0);
    }
    if (st < 0) return st;
    const Ipp8u* packed[3] = {planes_b[0], planes_b[1], planes_b[2]};
    return ippiYCbCr422_8u_P3C2R(packed, steps, picture, pitch, frame);
}

}  // namespace nol
