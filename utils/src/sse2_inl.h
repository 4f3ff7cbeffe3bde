// SSE2 building blocks shared by the SSE2, SSSE3 and AVX2 kernel files. Everything here has
// internal linkage, so each file gets its own copy compiled for its own instruction set.
#ifndef NOL_UTILS_SSE2_INL_H
#define NOL_UTILS_SSE2_INL_H

#include <emmintrin.h>

#include "kernels.h"

namespace nolutils {
namespace {
namespace sse2 {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// A 32-bit lane holding the 16-bit values lo (low half) and hi (high half), in every lane.
inline __m128i Pair(int lo, int hi) {
    return _mm_set1_epi32(static_cast<int>(
        (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) | static_cast<uint16_t>(lo)));
}

// Eight pixels held as 32-bit lanes [c0 c1 c2 x] in two registers -> each channel as eight 16-bit
// lanes.
inline void Split32(__m128i p0, __m128i p1, __m128i* c0, __m128i* c1, __m128i* c2) {
    const __m128i m = _mm_set1_epi32(0xff);
    *c0 = _mm_packs_epi32(_mm_and_si128(p0, m), _mm_and_si128(p1, m));
    *c1 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), m),
                          _mm_and_si128(_mm_srli_epi32(p1, 8), m));
    *c2 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), m),
                          _mm_and_si128(_mm_srli_epi32(p1, 16), m));
}

// Eight pixels (R, G, B as 16-bit lanes) -> 16 bytes of packed 4:2:2: Y0 Cb Y1 Cr per pair, or
// Cb Y0 Cr Y1 with Uyvy.
template <bool Uyvy>
inline __m128i RgbPlanarToPacked(__m128i r, __m128i g, __m128i b) {
    using namespace coef;
    const __m128i z = _mm_setzero_si128();
    const __m128i yoff = _mm_set1_epi32(kYOff), coff = _mm_set1_epi32(kCOff);
    const __m128i kyBG = Pair(kYB, kYG), kyR = Pair(kYR, 0);
    const __m128i ylo =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, g), kyBG),
                                                   _mm_madd_epi16(_mm_unpacklo_epi16(r, z), kyR)),
                                     yoff),
                       15);
    const __m128i yhi =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, g), kyBG),
                                                   _mm_madd_epi16(_mm_unpackhi_epi16(r, z), kyR)),
                                     yoff),
                       15);
    const __m128i y16 = _mm_packs_epi32(ylo, yhi);
    const __m128i m16 = _mm_set1_epi32(0xffff);
    const __m128i sb = _mm_add_epi32(_mm_and_si128(b, m16), _mm_srli_epi32(b, 16));
    const __m128i sg = _mm_add_epi32(_mm_and_si128(g, m16), _mm_srli_epi32(g, 16));
    const __m128i sr = _mm_add_epi32(_mm_and_si128(r, m16), _mm_srli_epi32(r, 16));
    const __m128i sbg = _mm_or_si128(sb, _mm_slli_epi32(sg, 16));
    const __m128i u = _mm_srai_epi32(
        _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(sbg, Pair(kUB, kUG)), _mm_madd_epi16(sr, Pair(kUR, 0))),
            coff),
        16);
    const __m128i v = _mm_srai_epi32(
        _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(sbg, Pair(kVB, kVG)), _mm_madd_epi16(sr, Pair(kVR, 0))),
            coff),
        16);
    const __m128i uv16 = _mm_packs_epi32(u, v);
    const __m128i uvi = _mm_unpacklo_epi16(uv16, _mm_srli_si128(uv16, 8));
    __m128i lo, hi;
    if (Uyvy) {
        lo = _mm_unpacklo_epi16(uvi, y16);
        hi = _mm_unpackhi_epi16(uvi, y16);
    } else {
        lo = _mm_unpacklo_epi16(y16, uvi);
        hi = _mm_unpackhi_epi16(y16, uvi);
    }
    return _mm_packus_epi16(lo, hi);
}

// Four pairs of packed 4:2:2 (16 bytes) -> eight B G R 0 pixels in two registers.
inline void Yuy2ToBgrx(__m128i x, __m128i* lo, __m128i* hi) {
    using namespace coef;
    const __m128i z = _mm_setzero_si128();
    const __m128i m16 = _mm_set1_epi32(0xffff);
    const __m128i y = _mm_sub_epi16(_mm_and_si128(x, _mm_set1_epi16(0xff)), _mm_set1_epi16(16));
    const __m128i c = _mm_srli_epi16(x, 8);
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i u =
        _mm_sub_epi16(_mm_or_si128(_mm_and_si128(c, m16), _mm_slli_epi32(c, 16)), c128);
    const __m128i v =
        _mm_sub_epi16(_mm_or_si128(_mm_srli_epi32(c, 16), _mm_andnot_si128(m16, c)), c128);
    const __m128i rnd = _mm_set1_epi32(kROff);
    const __m128i kR = Pair(kRY, kRV), kG = Pair(kRY, kGU), kG2 = Pair(kGV, 0), kB = Pair(kRY, kBU);
    const __m128i yvl = _mm_unpacklo_epi16(y, v), yvh = _mm_unpackhi_epi16(y, v);
    const __m128i yul = _mm_unpacklo_epi16(y, u), yuh = _mm_unpackhi_epi16(y, u);
    const __m128i vzl = _mm_unpacklo_epi16(v, z), vzh = _mm_unpackhi_epi16(v, z);
    const __m128i r16 =
        _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yvl, kR), rnd), 13),
                        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yvh, kR), rnd), 13));
    const __m128i g16 = _mm_packs_epi32(
        _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yul, kG), _mm_madd_epi16(vzl, kG2)), rnd),
            13),
        _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yuh, kG), _mm_madd_epi16(vzh, kG2)), rnd),
            13));
    const __m128i b16 =
        _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yul, kB), rnd), 13),
                        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuh, kB), rnd), 13));
    const __m128i b8 = _mm_packus_epi16(b16, b16);
    const __m128i g8 = _mm_packus_epi16(g16, g16);
    const __m128i r8 = _mm_packus_epi16(r16, r16);
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);
    const __m128i rz = _mm_unpacklo_epi8(r8, z);
    *lo = _mm_unpacklo_epi16(bg, rz);
    *hi = _mm_unpackhi_epi16(bg, rz);
}

}  // namespace sse2
}  // namespace
}  // namespace nolutils

#endif  // NOL_UTILS_SSE2_INL_H
