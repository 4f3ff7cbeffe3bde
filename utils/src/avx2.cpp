// The AVX2 kernel set: the SSSE3 set with 32-byte versions of the per-frame hot loops (vertical
// resize filter, triangle filter, widening, 4:2:2 packing and unpacking, byte swaps). Compiled with
// -mavx2; includes only intrinsics and kernels.h.
#include <immintrin.h>

#include "kernels.h"

namespace nolutils {
namespace {

const RowKernels& P() { return PortableKernels(); }

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

void VFilter(const int16_t* const* rows, const int16_t* w, int taps, uint8_t* d, size_t n) {
    if (taps > 64) {
        Ssse3Kernels().vfilter(rows, w, taps, d, n);
        return;
    }
    const __m256i rnd = _mm256_set1_epi32(1 << 19);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i a0 = rnd, a1 = rnd, a2 = rnd, a3 = rnd;
        for (int k = 0; k < taps; k += 2) {
            const __m256i wk = _mm256_set1_epi32(
                static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16) |
                                 static_cast<uint16_t>(w[k])));
            const int16_t* r0 = rows[k] + i;
            const int16_t* r1 = rows[k + 1] + i;
            const __m256i x0 = Load(r0), y0 = Load(r1);
            const __m256i x1 = Load(r0 + 16), y1 = Load(r1 + 16);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(x0, y0), wk));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(x0, y0), wk));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(x1, y1), wk));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(x1, y1), wk));
        }
        // Lane-wise packs keep pixel order within each 128-bit lane; one permute restores it.
        const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(a0, 20), _mm256_srai_epi32(a1, 20));
        const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(a2, 20), _mm256_srai_epi32(a3, 20));
        const __m256i b = _mm256_packus_epi16(lo, hi);
        Store(d + i, _mm256_permute4x64_epi64(b, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    if (i < n) {
        const int16_t* tail[64];
        for (int k = 0; k < taps; ++k) tail[k] = rows[k] + i;
        Ssse3Kernels().vfilter(tail, w, taps, d + i, n - i);
    }
}

void Triangle(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* d, size_t n, int cw) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i wk = _mm256_set1_epi32(((256 - cw) << 16) | (2 * cw));
    const __m256i rnd = _mm256_set1_epi32(256);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i va = Load(a + i), vb = Load(b + i), vc = Load(c + i);
        const __m256i slo =
            _mm256_add_epi16(_mm256_unpacklo_epi8(va, z), _mm256_unpacklo_epi8(vb, z));
        const __m256i shi =
            _mm256_add_epi16(_mm256_unpackhi_epi8(va, z), _mm256_unpackhi_epi8(vb, z));
        const __m256i clo = _mm256_unpacklo_epi8(vc, z), chi = _mm256_unpackhi_epi8(vc, z);
        auto f = [&](__m256i cc, __m256i ss, bool high) {
            const __m256i m = high ? _mm256_unpackhi_epi16(cc, ss) : _mm256_unpacklo_epi16(cc, ss);
            return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(m, wk), rnd), 9);
        };
        const __m256i r0 = f(clo, slo, false), r1 = f(clo, slo, true);
        const __m256i r2 = f(chi, shi, false), r3 = f(chi, shi, true);
        Store(d + i, _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3)));
    }
    Ssse3Kernels().triangle(a + i, c + i, b + i, d + i, n - i, cw);
}

void Widen(const uint8_t* s, int16_t* d, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        Store(d + i, _mm256_slli_epi16(_mm256_cvtepu8_epi16(x), 6));
    }
    P().widen(s + i, d + i, n - i);
}

void Yuy2ToPlanes(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, size_t n) {
    const __m256i lo8 = _mm256_set1_epi16(0xff);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = Load(s + 4 * i), b = Load(s + 4 * i + 32);
        const __m256i yy = _mm256_packus_epi16(_mm256_and_si256(a, lo8), _mm256_and_si256(b, lo8));
        Store(y + 2 * i, _mm256_permute4x64_epi64(yy, _MM_SHUFFLE(3, 1, 2, 0)));
        __m256i c = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(3, 1, 2, 0));  // U0 V0 .. U15 V15
        const __m256i uv = _mm256_packus_epi16(_mm256_and_si256(c, lo8), _mm256_srli_epi16(c, 8));
        // uv lanes: [U0..U7 V0..V7 | U8..U15 V8..V15]
        const __m256i q = _mm256_permute4x64_epi64(uv, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i), _mm256_castsi256_si128(q));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm256_extracti128_si256(q, 1));
    }
    Ssse3Kernels().yuy2_to_planes(s + 4 * i, y + 2 * i, u + i, v + i, n - i);
}

void PlanesToYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i yy = Load(y + 2 * i);
        const __m128i uu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(uu, vv), _mm_unpacklo_epi8(uu, vv));
        // Per 128-bit lane: o0 holds pairs 0-3 | 8-11, o1 pairs 4-7 | 12-15.
        const __m256i o0 = _mm256_unpacklo_epi8(yy, uv);
        const __m256i o1 = _mm256_unpackhi_epi8(yy, uv);
        Store(d + 4 * i, _mm256_permute2x128_si256(o0, o1, 0x20));
        Store(d + 4 * i + 32, _mm256_permute2x128_si256(o0, o1, 0x31));
    }
    Ssse3Kernels().planes_to_yuy2(y + 2 * i, u + i, v + i, d + 4 * i, n - i);
}

void HFilter(const uint8_t* s, int16_t* d, size_t n, const int32_t* start, const int16_t* w,
             int taps, const uint8_t* shuf) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i rnd = _mm256_set1_epi32(128);
    if (taps == 2 && shuf) {
        // 16 outputs a step: each 128-bit lane shuffles the 16 source bytes of its group of 8.
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m256i src = _mm256_inserti128_si256(
                _mm256_castsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + start[i]))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + start[i + 8])), 1);
            const __m256i x = _mm256_shuffle_epi8(src, Load(shuf + 2 * i));
            // lo: outputs 0-3 | 8-11; hi: outputs 4-7 | 12-15.
            const __m256i w0 = Load(w + 2 * i), w1 = Load(w + 2 * i + 16);
            const __m256i mlo = _mm256_madd_epi16(_mm256_unpacklo_epi8(x, z),
                                                  _mm256_permute2x128_si256(w0, w1, 0x20));
            const __m256i mhi = _mm256_madd_epi16(_mm256_unpackhi_epi8(x, z),
                                                  _mm256_permute2x128_si256(w0, w1, 0x31));
            Store(d + i, _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(mlo, rnd), 8),
                                            _mm256_srai_epi32(_mm256_add_epi32(mhi, rnd), 8)));
        }
        Ssse3Kernels().hfilter(s, d + i, n - i, start + i, w + i * taps, taps, shuf + 2 * i);
        return;
    }
    if (taps != 4 || !shuf) {
        Ssse3Kernels().hfilter(s, d, n, start, w, taps, shuf);
        return;
    }
    size_t i = 0;
    // 8 outputs a step: each 128-bit lane shuffles the 16 source bytes of its group of 4.
    for (; i + 8 <= n; i += 8) {
        const __m256i src = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + start[i]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + start[i + 4])), 1);
        const __m256i x = _mm256_shuffle_epi8(src, Load(shuf + 4 * i));
        // lo: outputs 0, 1 | 4, 5; hi: outputs 2, 3 | 6, 7.
        const __m256i w0 = Load(w + 4 * i), w1 = Load(w + 4 * i + 16);
        const __m256i wlo = _mm256_permute2x128_si256(w0, w1, 0x20);
        const __m256i whi = _mm256_permute2x128_si256(w0, w1, 0x31);
        const __m256i mlo = _mm256_madd_epi16(_mm256_unpacklo_epi8(x, z), wlo);
        const __m256i mhi = _mm256_madd_epi16(_mm256_unpackhi_epi8(x, z), whi);
        const __m256i sum =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(mlo, mhi), rnd), 8);
        const __m256i p =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(sum, sum), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm256_castsi256_si128(p));
    }
    Ssse3Kernels().hfilter(s, d + i, n - i, start + i, w + i * taps, taps, nullptr);
}

// ---- RGB to packed 4:2:2: the SSE2 arithmetic on two independent 128-bit lanes of 8 pixels --

inline __m256i Pair(int lo, int hi) {
    return _mm256_set1_epi32(static_cast<int>(
        (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) | static_cast<uint16_t>(lo)));
}

// Per lane: 8 pixels as 32-bit lanes [c0 c1 c2 x] in p0 (pixels 0-3) and p1 (4-7) -> channels
// as 16-bit lanes.
inline void Split32(__m256i p0, __m256i p1, __m256i* c0, __m256i* c1, __m256i* c2) {
    const __m256i m = _mm256_set1_epi32(0xff);
    *c0 = _mm256_packs_epi32(_mm256_and_si256(p0, m), _mm256_and_si256(p1, m));
    *c1 = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 8), m),
                             _mm256_and_si256(_mm256_srli_epi32(p1, 8), m));
    *c2 = _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 16), m),
                             _mm256_and_si256(_mm256_srli_epi32(p1, 16), m));
}

template <bool Uyvy>
inline __m256i RgbPlanarToPacked(__m256i r, __m256i g, __m256i b) {
    using namespace coef;
    const __m256i z = _mm256_setzero_si256();
    const __m256i yoff = _mm256_set1_epi32(kYOff), coff = _mm256_set1_epi32(kCOff);
    const __m256i kyBG = Pair(kYB, kYG), kyR = Pair(kYR, 0);
    const __m256i ylo = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, g), kyBG),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(r, z), kyR)),
                         yoff),
        15);
    const __m256i yhi = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, g), kyBG),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(r, z), kyR)),
                         yoff),
        15);
    const __m256i y16 = _mm256_packs_epi32(ylo, yhi);
    const __m256i m16 = _mm256_set1_epi32(0xffff);
    const __m256i sb = _mm256_add_epi32(_mm256_and_si256(b, m16), _mm256_srli_epi32(b, 16));
    const __m256i sg = _mm256_add_epi32(_mm256_and_si256(g, m16), _mm256_srli_epi32(g, 16));
    const __m256i sr = _mm256_add_epi32(_mm256_and_si256(r, m16), _mm256_srli_epi32(r, 16));
    const __m256i sbg = _mm256_or_si256(sb, _mm256_slli_epi32(sg, 16));
    const __m256i u =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(sbg, Pair(kUB, kUG)),
                                                            _mm256_madd_epi16(sr, Pair(kUR, 0))),
                                           coff),
                          16);
    const __m256i v =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(sbg, Pair(kVB, kVG)),
                                                            _mm256_madd_epi16(sr, Pair(kVR, 0))),
                                           coff),
                          16);
    const __m256i uv16 = _mm256_packs_epi32(u, v);
    const __m256i uvi = _mm256_unpacklo_epi16(uv16, _mm256_srli_si256(uv16, 8));
    __m256i lo, hi;
    if (Uyvy) {
        lo = _mm256_unpacklo_epi16(uvi, y16);
        hi = _mm256_unpackhi_epi16(uvi, y16);
    } else {
        lo = _mm256_unpacklo_epi16(y16, uvi);
        hi = _mm256_unpackhi_epi16(y16, uvi);
    }
    return _mm256_packus_epi16(lo, hi);
}

inline __m256i Load2x128(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

template <bool Rgb>
void Rgb24ToYuy2(const uint8_t* s, uint8_t* d, size_t n) {
    // 3-byte pixels to 32-bit lanes with a zero fourth byte, in each 128-bit lane.
    const __m256i ex = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1,
                                        2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    size_t i = 0;
    // 8 pairs a step; the last 16-byte load reads 4 bytes past the 16 pixels, so keep two pairs
    // back.
    for (; i + 10 <= n; i += 8) {
        const uint8_t* p = s + 6 * i;
        const __m256i p0 = _mm256_shuffle_epi8(Load2x128(p, p + 24), ex);
        const __m256i p1 = _mm256_shuffle_epi8(Load2x128(p + 12, p + 36), ex);
        __m256i c0, c1, c2;
        Split32(p0, p1, &c0, &c1, &c2);
        Store(d + 4 * i,
              Rgb ? RgbPlanarToPacked<false>(c0, c1, c2) : RgbPlanarToPacked<false>(c2, c1, c0));
    }
    if (Rgb) {
        Ssse3Kernels().rgb24_to_yuy2(s + 6 * i, d + 4 * i, n - i);
    } else {
        Ssse3Kernels().bgr24_to_yuy2(s + 6 * i, d + 4 * i, n - i);
    }
}

void BgraToUyvy(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* p = s + 8 * i;
        __m256i b, g, r;
        Split32(Load2x128(p, p + 32), Load2x128(p + 16, p + 48), &b, &g, &r);
        Store(d + 4 * i, RgbPlanarToPacked<true>(r, g, b));
    }
    Ssse3Kernels().bgra_to_uyvy(s + 8 * i, d + 4 * i, n - i);
}

// Byte swap of 16-bit words (the image importer turns every UYVY frame into YUY2 with it).
void Swap16(const uint8_t* s, uint8_t* d, size_t n) {
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                           0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = Load(s + 2 * i), b = Load(s + 2 * i + 32);
        Store(d + 2 * i, _mm256_shuffle_epi8(a, order));
        Store(d + 2 * i + 32, _mm256_shuffle_epi8(b, order));
    }
    for (; i + 16 <= n; i += 16) Store(d + 2 * i, _mm256_shuffle_epi8(Load(s + 2 * i), order));
    Ssse3Kernels().swap16(s + 2 * i, d + 2 * i, n - i);
}

RowKernels Make() {
    RowKernels k = Ssse3Kernels();
    k.swap16 = Swap16;
    k.hfilter = HFilter;
    k.rgb24_to_yuy2 = Rgb24ToYuy2<true>;
    k.bgr24_to_yuy2 = Rgb24ToYuy2<false>;
    k.bgra_to_uyvy = BgraToUyvy;
    k.vfilter = VFilter;
    k.triangle = Triangle;
    k.widen = Widen;
    k.yuy2_to_planes = Yuy2ToPlanes;
    k.planes_to_yuy2 = PlanesToYuy2;
    return k;
}

}  // namespace

const RowKernels& Avx2Kernels() {
    static const RowKernels k = Make();
    return k;
}

}  // namespace nolutils
