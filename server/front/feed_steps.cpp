#include "feed_steps.h"

#include <algorithm>
#include <cstring>

#include "NolUtils.h"

namespace {

// One coefficient set of the RGB line converters: Y = (yb B + yg G + yr R + bias) >> shift,
// Cb = ((ub B + ug G + ur R) >> shift) + 128, Cr likewise with vb, vg, vr; shifts are arithmetic
// (rounding towards minus infinity) and every result is clamped to 0..255.
struct Coefficients {
    int32_t yb, yg, yr, bias;
    int32_t ub, ug, ur;
    int32_t vb, vg, vr;
    int shift;
};

// Full range: the luma coefficients add up to 256, so Y spans 0..255.
constexpr Coefficients kFullRange{29, 150, 77, 0, 131, -87, -44, -21, -110, 131, 8};
// Studio range: the luma coefficients add up to 219 x 256 and the bias adds 16 after the shift,
// so Y spans 16..234. (Each is kept in two parts in older tables: 6322 + 29, 32700 + 150,
// 16786 + 77.)
constexpr Coefficients kStudioRange{6351,  32850, 16863,  1048576, 28689, -19053,
                                    -9636, -4599, -24090, 28689,   16};

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

template <int Bytes, const Coefficients& C>
void ConvertLine(uint8_t* dst, const uint8_t* src, int count) {
    for (int i = 0; i + 1 < count; i += 2, src += 2 * Bytes, dst += 4) {
        const int32_t b0 = src[0], g0 = src[1], r0 = src[2];
        const int32_t b1 = src[Bytes], g1 = src[Bytes + 1], r1 = src[Bytes + 2];
        dst[0] = Clamp255((C.yb * b0 + C.yg * g0 + C.yr * r0 + C.bias) >> C.shift);
        dst[1] = Clamp255(((C.ub * b0 + C.ug * g0 + C.ur * r0) >> C.shift) + 128);
        dst[2] = Clamp255((C.yb * b1 + C.yg * g1 + C.yr * r1 + C.bias) >> C.shift);
        dst[3] = Clamp255(((C.vb * b0 + C.vg * g0 + C.vr * r0) >> C.shift) + 128);
    }
}

}  // namespace

void engine_rgb24_to_yuy2_full(uint8_t* dst, const uint8_t* src, int count) {
    ConvertLine<3, kFullRange>(dst, src, count);
}
void engine_rgb32_to_yuy2_full(uint8_t* dst, const uint8_t* src, int count) {
    ConvertLine<4, kFullRange>(dst, src, count);
}
void engine_rgb24_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int count) {
    ConvertLine<3, kStudioRange>(dst, src, count);
}
void engine_rgb32_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int count) {
    ConvertLine<4, kStudioRange>(dst, src, count);
}

namespace nol {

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
