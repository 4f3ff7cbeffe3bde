// The portable kernel set: plain C++, the reference every other set is checked against.
#include <cmath>
#include <cstring>

#include "kernels.h"

namespace nolutils {
namespace {

using namespace coef;

// Saturates instead of wrapping, so colour sums and filter overshoot outside 0..255 land on the
// nearer end: -19 gives 0, 300 gives 255.
inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void Set16(uint8_t* d, uint16_t v, size_t n) {
    // memcpy lets d start at any address, where a direct uint16_t store would need an aligned one.
    for (size_t i = 0; i < n; ++i) std::memcpy(d + 2 * i, &v, 2);
}
void Set32(uint8_t* d, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) std::memcpy(d + 4 * i, &v, 4);
}
void Swap16(const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Both bytes are read before either is written, which is what lets s equal d.
        const uint8_t a = s[2 * i], b = s[2 * i + 1];
        d[2 * i] = b;
        d[2 * i + 1] = a;
    }
}
void Swap24(const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t a = s[3 * i], b = s[3 * i + 1], c = s[3 * i + 2];
        d[3 * i] = c;
        d[3 * i + 1] = b;
        d[3 * i + 2] = a;
    }
}
void AddF32(const float* s, float* sd, size_t n) {
    for (size_t i = 0; i < n; ++i) sd[i] = sd[i] + s[i];
}
void Interleave16(const int16_t* re, const int16_t* im, int16_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int16_t r = re ? re[i] : 0, m = im ? im[i] : 0;
        d[2 * i] = r;
        d[2 * i + 1] = m;
    }
}
void Deinterleave16(const int16_t* s, int16_t* re, int16_t* im, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        re[i] = s[2 * i];
        im[i] = s[2 * i + 1];
    }
}
void CvtF32S16(const float* s, int16_t* d, size_t n, int mode, double mul) {
    for (size_t i = 0; i < n; ++i) {
        double v = static_cast<double>(s[i]) * mul;
        // NaN has to be replaced first: both range tests below are false for it, and converting it
        // to int16_t is undefined.
        if (std::isnan(v)) v = 0.0;
        // Clamping ahead of the rounding keeps the final cast in range, infinities included.
        if (v > 32767.0) v = 32767.0;
        if (v < -32768.0) v = -32768.0;
        double r;
        if (mode == 0) {
            r = std::trunc(v);
        } else if (mode == 1) {
            // nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2
            // and 3.5 gives 4.
            r = std::nearbyint(v);
        } else {
            // floor(v + 0.5) moves ties upwards, so negative values are mirrored first: -2.5
            // becomes -floor(3.0) = -3.
            r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
        }
        if (r > 32767.0) r = 32767.0;
        d[i] = static_cast<int16_t>(r);
    }
}

// kYOff is 16 in Q15 plus one half for rounding. Black gives 540672 >> 15 = 16, and white gives
// (28142 * 255 + 540672) >> 15 = 235.
inline uint8_t LumaOf(int r, int g, int b) {
    return Clamp8((kYR * r + kYG * g + kYB * b + kYOff) >> 15);
}
// Takes channel sums over two pixels; the Q16 coefficients already contain the halving. They add
// up to zero, so any grey pair leaves kCOff alone, and 8421376 >> 16 = 128.
inline uint8_t CbOf(int sr, int sg, int sb) {
    return Clamp8((kUR * sr + kUG * sg + kUB * sb + kCOff) >> 16);
}
inline uint8_t CrOf(int sr, int sg, int sb) {
    return Clamp8((kVR * sr + kVG * sg + kVB * sb + kCOff) >> 16);
}

// Generic RGB pair to 4:2:2; ri/gi/bi are the byte offsets of the channels within a pixel of
// `bpp` bytes; the output order is given by the y0/u/y1/v offsets.
template <int bpp, int ri, int gi, int bi, int oy0, int ou, int oy1, int ov>
void RgbToPacked(const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 2 * bpp, d += 4) {
        const int r0 = s[ri], g0 = s[gi], b0 = s[bi];
        const int r1 = s[bpp + ri], g1 = s[bpp + gi], b1 = s[bpp + bi];
        d[oy0] = LumaOf(r0, g0, b0);
        d[oy1] = LumaOf(r1, g1, b1);
        // The sums are passed undivided, so the pair average is rounded once, together with the
        // scaling.
        d[ou] = CbOf(r0 + r1, g0 + g1, b0 + b1);
        d[ov] = CrOf(r0 + r1, g0 + g1, b0 + b1);
    }
}

void Bgr555ToYuy2(const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        int r[2], g[2], b[2];
        for (int k = 0; k < 2; ++k) {
            // Building the word from bytes makes the result independent of host byte order and
            // alignment. Bit 15 is ignored.
            const int p = s[2 * k] | (s[2 * k + 1] << 8);
            const int b5 = p & 31, g5 = (p >> 5) & 31, r5 = (p >> 10) & 31;
            // Repeating the top bits in the low ones stretches 0..31 over the full range: 31
            // becomes 248 | 7 = 255, while a bare shift would stop at 248.
            b[k] = (b5 << 3) | (b5 >> 2);
            g[k] = (g5 << 3) | (g5 >> 2);
            r[k] = (r5 << 3) | (r5 >> 2);
        }
        d[0] = LumaOf(r[0], g[0], b[0]);
        d[2] = LumaOf(r[1], g[1], b[1]);
        d[1] = CbOf(r[0] + r[1], g[0] + g[1], b[0] + b[1]);
        d[3] = CrOf(r[0] + r[1], g[0] + g[1], b[0] + b[1]);
    }
}

void Yuy2ToBgr24(const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 4, d += 6) {
        // One chroma pair serves both pixels, so it is centred on zero once, outside the pixel
        // loop.
        const int u = s[1] - 128, v = s[3] - 128;
        for (int k = 0; k < 2; ++k) {
            const int y = s[2 * k] - 16;
            // Q13 sums with kROff as the rounding half. With neutral chroma, Y = 235 gives (9539 *
            // 219 + 4096) >> 13 = 255; Y below 16 goes negative and is clamped to 0.
            d[3 * k + 0] = Clamp8((kRY * y + kBU * u + kROff) >> 13);
            d[3 * k + 1] = Clamp8((kRY * y + kGU * u + kGV * v + kROff) >> 13);
            d[3 * k + 2] = Clamp8((kRY * y + kRV * v + kROff) >> 13);
        }
    }
}

void Yuy2ToPlanes(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        y[2 * i] = s[4 * i];
        u[i] = s[4 * i + 1];
        y[2 * i + 1] = s[4 * i + 2];
        v[i] = s[4 * i + 3];
    }
}
void PlanesToYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        d[4 * i] = y[2 * i];
        d[4 * i + 1] = u[i];
        d[4 * i + 2] = y[2 * i + 1];
        d[4 * i + 3] = v[i];
    }
}
void Reverse32(const uint8_t* s, uint8_t* d, size_t n) {
    // Whole pixels move, so the byte order inside each one is kept. The buffers must not overlap:
    // with s equal to d the first copy would destroy a pixel still needed at the end.
    for (size_t i = 0; i < n; ++i) std::memcpy(d + 4 * i, s + 4 * (n - 1 - i), 4);
}
void Unpack3(const uint8_t* s, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        p0[i] = s[3 * i];
        p1[i] = s[3 * i + 1];
        p2[i] = s[3 * i + 2];
    }
}
void Unpack4(const uint8_t* s, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        p0[i] = s[4 * i];
        p1[i] = s[4 * i + 1];
        p2[i] = s[4 * i + 2];
    }
}
void Pack3(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        d[3 * i] = p0[i];
        d[3 * i + 1] = p1[i];
        d[3 * i + 2] = p2[i];
    }
}
void Pack4a(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        d[4 * i] = p0[i];
        d[4 * i + 1] = p1[i];
        d[4 * i + 2] = p2[i];
    }
}
void Widen(const uint8_t* s, int16_t* d, size_t n) {
    // The same Q6 scale HFilter produces: a single weight of 16384 gives (16384 * s + 128) >> 8 =
    // 64 * s. RunResize depends on this when it replaces the filter by Widen.
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<int16_t>(s[i] << 6);
}
// Pixels times Q14 weights, shifted by 8, leave Q6: a flat 255 becomes 16320, which leaves
// headroom in int16_t for overshoot. The shuffle table is ignored because the taps are read
// directly through start.
void HFilter(const uint8_t* s, int16_t* d, size_t n, const int32_t* start, const int16_t* w,
             int taps, const uint8_t*) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = s + start[i];
        const int16_t* wi = w + i * taps;
        int32_t acc = 0;
        for (int k = 0; k < taps; ++k) acc += wi[k] * p[k];
        d[i] = static_cast<int16_t>((acc + 128) >> 8);
    }
}
void VFilter(const int16_t* const* rows, const int16_t* w, int taps, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int32_t acc = 0;
        for (int k = 0; k < taps; ++k) acc += w[k] * rows[k][i];
        // Q6 rows times Q14 weights make Q20, so 1 << 19 is the rounding half: 16320 * 16384 >> 20
        // = 255. Overshoot from negative weights is cut here.
        d[i] = Clamp8((acc + (1 << 19)) >> 20);
    }
}
void Triangle(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* d, size_t n, int cw) {
    // The weights add up to 2 * cw + 2 * (256 - cw) = 512, hence the shift by 9. With cw = 128
    // they are 128, 256, 128, so a centre of 100 between zeros gives 50. For cw in 0..256 the
    // result needs no clamp.
    const int side = 256 - cw, centre = 2 * cw;
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>((centre * c[i] + side * (a[i] + b[i]) + 256) >> 9);
}

// Initialised by position, so the order must follow the fields of RowKernels; many neighbours
// share a signature, and swapping them would still compile. The last four RgbToPacked arguments
// are the byte offsets of Y0, Cb, Y1 and Cr in the output.
const RowKernels kPortable = {
    Set16,
    Set32,
    Swap16,
    Swap24,
    AddF32,
    Interleave16,
    Deinterleave16,
    CvtF32S16,
    RgbToPacked<3, 0, 1, 2, 0, 1, 2, 3>,
    RgbToPacked<3, 2, 1, 0, 0, 1, 2, 3>,
    RgbToPacked<4, 2, 1, 0, 1, 0, 3, 2>,
    Bgr555ToYuy2,
    Yuy2ToBgr24,
    Yuy2ToPlanes,
    PlanesToYuy2,
    Reverse32,
    Unpack3,
    Unpack4,
    Pack3,
    Pack4a,
    Widen,
    HFilter,
    VFilter,
    Triangle,
};

}  // namespace

const RowKernels& PortableKernels() { return kPortable; }

}  // namespace nolutils
