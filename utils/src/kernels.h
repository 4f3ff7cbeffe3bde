// Row kernels of one kernel set. The exported primitives (api.cpp) check their arguments and walk
// the lines; the kernels below do the per-line arithmetic. Every set must give results identical
// to the portable set, byte for byte (the kernel checker in tests/utils compares them).
//
// Rules for every kernel: outputs are written for exactly `n` elements (no stores past the end);
// inputs are read only within [0, n) unless a kernel says otherwise. Pointers need no alignment.
#ifndef NOL_UTILS_KERNELS_H
#define NOL_UTILS_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace nolutils {

struct RowKernels {
    // d[i] = v for n 16-bit or 32-bit units (little-endian byte order in memory).
    void (*set16)(uint8_t* d, uint16_t v, size_t n);
    void (*set32)(uint8_t* d, uint32_t v, size_t n);
    // Byte swap of n 16-bit units, or reversal of n 3-byte units; s may equal d.
    void (*swap16)(const uint8_t* s, uint8_t* d, size_t n);
    void (*swap24)(const uint8_t* s, uint8_t* d, size_t n);
    // sd[i] += s[i].
    void (*add_f32)(const float* s, float* sd, size_t n);
    // d[2i] = re ? re[i] : 0, d[2i + 1] = im ? im[i] : 0.
    void (*interleave16)(const int16_t* re, const int16_t* im, int16_t* d, size_t n);
    void (*deinterleave16)(const int16_t* s, int16_t* re, int16_t* im, size_t n);
    // d[i] = saturate16(round(s[i] * mul)), mode 0 zero, 1 nearest-even, 2 half away; NaN -> 0.
    void (*cvt_f32_s16)(const float* s, int16_t* d, size_t n, int mode, double mul);

    // Colour: n pixel pairs each (2n pixels in, 4n bytes out).
    void (*rgb24_to_yuy2)(const uint8_t* s, uint8_t* d, size_t n);   // R G B
    void (*bgr24_to_yuy2)(const uint8_t* s, uint8_t* d, size_t n);   // B G R
    void (*bgra_to_uyvy)(const uint8_t* s, uint8_t* d, size_t n);    // B G R A -> Cb Y0 Cr Y1
    void (*bgr555_to_yuy2)(const uint8_t* s, uint8_t* d, size_t n);  // 16-bit LE words
    void (*yuy2_to_bgr24)(const uint8_t* s, uint8_t* d, size_t n);
    void (*yuy2_to_planes)(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, size_t n);
    void (*planes_to_yuy2)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d,
                           size_t n);

    // n 4-byte pixels: d[i] = s[n - 1 - i].
    void (*reverse32)(const uint8_t* s, uint8_t* d, size_t n);

    // Resize helpers (n pixels).
    void (*unpack3)(const uint8_t* s, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n);
    void (*unpack4)(const uint8_t* s, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n);
    void (*pack3)(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d, size_t n);
    // As pack3 into 4-byte pixels; the fourth byte of each destination pixel is kept.
    void (*pack4a)(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d, size_t n);
    // d[i] = s[i] << 6.
    void (*widen)(const uint8_t* s, int16_t* d, size_t n);
    // d[i] = (sum_k w[i * taps + k] * s[start[i] + k] + 128) >> 8. `taps` is 2, 4 or a multiple
    // of 8; s is read up to s[start[i] + 15] or s[start[i] + taps - 1], whichever is further (the
    // padding weights are zero). `shuf` (or null) gives per group of 16 / taps outputs the byte
    // shuffle of the 16 bytes at s + start[first output of the group] that lays out the group's
    // taps (taps 2 and 4 only).
    void (*hfilter)(const uint8_t* s, int16_t* d, size_t n, const int32_t* start, const int16_t* w,
                    int taps, const uint8_t* shuf);
    // d[i] = clamp((sum_k w[k] * rows[k][i] + 2^19) >> 20, 0, 255); taps is even.
    void (*vfilter)(const int16_t* const* rows, const int16_t* w, int taps, uint8_t* d, size_t n);
    // Triangle filter line: d[i] = (2 cw c[i] + (256 - cw) (a[i] + b[i]) + 256) >> 9.
    void (*triangle)(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* d, size_t n,
                     int cw);
};

const RowKernels& PortableKernels();
const RowKernels& Sse2Kernels();
const RowKernels& Ssse3Kernels();
const RowKernels& Avx2Kernels();

// Colour coefficients shared by the kernel sets (see NolUtils.h).
namespace coef {
constexpr int kYR = 8414, kYG = 16520, kYB = 3208, kYOff = 540672;  // Q15
constexpr int kUR = -4857, kUG = -9535, kUB = 14392;                // Q16 on pair sums
constexpr int kVR = 14392, kVG = -12052, kVB = -2340;
constexpr int kCOff = 8421376;
constexpr int kRY = 9539, kRV = 13075, kGU = -3209, kGV = -6660, kBU = 16525, kROff = 4096;  // Q13
}  // namespace coef

}  // namespace nolutils

#endif  // NOL_UTILS_KERNELS_H
