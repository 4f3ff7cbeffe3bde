// The SSE2 kernel set. Tails shorter than a vector step go to the portable kernels, so results
// agree by construction there; the vector bodies implement the same integer arithmetic.
//
// This file includes only intrinsics and kernels.h (see CMakeLists.txt).
#include <emmintrin.h>

#include <cstring>

#include "kernels.h"
#include "sse2_inl.h"

namespace nolutils {
namespace {

using namespace coef;
using namespace sse2;

// The portable set that the kernels hand their tails to, mostly with the pointers advanced by i
// and the count n - i. A row shorter than one vector step leaves i at 0 and goes there whole.
const RowKernels& P() { return PortableKernels(); }

// d is a byte address while n counts 16-bit values, hence the offset 2 * i. With n = 19, two
// stores fill 32 bytes and the portable kernel writes the last 3 values from d + 32.
void Set16(uint8_t* d, uint16_t v, size_t n) {
    const __m128i x = _mm_set1_epi16(static_cast<short>(v));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), x);
    P().set16(d + 2 * i, v, n - i);
}
void Set32(uint8_t* d, uint32_t v, size_t n) {
    const __m128i x = _mm_set1_epi32(static_cast<int>(v));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i* p = reinterpret_cast<__m128i*>(d + 4 * i);
        _mm_storeu_si128(p, x);
        _mm_storeu_si128(p + 1, x);
        _mm_storeu_si128(p + 2, x);
        _mm_storeu_si128(p + 3, x);
    }
    // Takes what the 16-value loop left in blocks of 4, so the portable kernel gets at most 3
    // values: n = 23 splits into 16, 4 and 3.
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), x);
    P().set32(d + 4 * i, v, n - i);
}
void Swap16(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i x = Load(s + 2 * i);
        // The right shift must be the logical one, because an arithmetic shift would smear the
        // sign bit over the byte that the left shift supplies. 0x12F0 gives 0xF000 | 0x0012 =
        // 0xF012.
        Store(d + 2 * i, _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)));
    }
    P().swap16(s + 2 * i, d + 2 * i, n - i);
}
// Accumulates s into sd, which is both input and output, so sd must hold valid samples beforehand.
// The sums are not clamped.
void AddF32(const float* s, float* sd, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(sd + i, _mm_add_ps(_mm_loadu_ps(sd + i), _mm_loadu_ps(s + i)));
    }
    P().add_f32(s + i, sd + i, n - i);
}
void Interleave16(const int16_t* re, const int16_t* im, int16_t* d, size_t n) {
    size_t i = 0;
    // Either input may be null. The vector loop needs both, so with one absent i stays 0 and the
    // portable kernel handles the whole row; the null is passed on as null rather than offset.
    if (re && im) {
        for (; i + 8 <= n; i += 8) {
            const __m128i a = Load(re + i), b = Load(im + i);
            Store(d + 2 * i, _mm_unpacklo_epi16(a, b));
            Store(d + 2 * i + 8, _mm_unpackhi_epi16(a, b));
        }
    }
    P().interleave16(re ? re + i : nullptr, im ? im + i : nullptr, d + 2 * i, n - i);
}
void Deinterleave16(const int16_t* s, int16_t* re, int16_t* im, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = Load(s + 2 * i), b = Load(s + 2 * i + 8);
        // Shifting left and then arithmetically right sign-extends the low half of each lane,
        // which is the re sample. The pack below saturates signed 32-bit values, so a
        // zero-extended -1 would arrive as 65535 and come out as 32767.
        const __m128i ra = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
        const __m128i rb = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
        Store(re + i, _mm_packs_epi32(ra, rb));
        Store(im + i, _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
    }
    P().deinterleave16(s + 2 * i, re + i, im + i, n - i);
}

// Two doubles to two int32 (in the low half) by the rounding mode; the inputs are clamped to the
// 16-bit range first, NaN becomes 0.
inline __m128i RoundPd(__m128d v, int mode) {
    // The compare gives an all-zero mask for NaN, so the AND turns it into 0.0. This has to come
    // before the clamp: _mm_max_pd returns its second operand for NaN, which would make it -32768.
    const __m128d ord = _mm_cmpord_pd(v, v);
    v = _mm_and_pd(v, ord);
    v = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0));
    if (mode == 0) return _mm_cvttpd_epi32(v);
    // Mode 1 rounds by the current SSE rounding mode, which is nearest-even by default. For -2.5
    // it then gives -2, as truncation in mode 0 does, while the path below gives -3.
    if (mode == 1) return _mm_cvtpd_epi32(v);
    // Other modes round halves away from zero. The sign is set aside, 0.5 is added to the
    // magnitude, the sum is truncated and the sign is put back: -2.5 becomes 2.5, 3.0, 3, then -3.
    // The largest magnitude after the clamp, 32768, is still far inside int32 range here.
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d neg = _mm_and_pd(v, sign);
    const __m128d mag = _mm_add_pd(_mm_andnot_pd(sign, v), _mm_set1_pd(0.5));
    const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(mag));
    return _mm_cvttpd_epi32(_mm_or_pd(t, neg));
}
// Scales by mul in double precision, so the product is not rounded to float before RoundPd sees
// it. Each call converts two samples, so a step of 8 needs four calls.
void CvtF32S16(const float* s, int16_t* d, size_t n, int mode, double mul) {
    const __m128d m = _mm_set1_pd(mul);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm_loadu_ps(s + i), b = _mm_loadu_ps(s + i + 4);
        const __m128i r0 = RoundPd(_mm_mul_pd(_mm_cvtps_pd(a), m), mode);
        // _mm_cvtps_pd converts the low two floats, so movehl first brings the upper two down.
        const __m128i r1 = RoundPd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), m), mode);
        const __m128i r2 = RoundPd(_mm_mul_pd(_mm_cvtps_pd(b), m), mode);
        const __m128i r3 = RoundPd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(b, b)), m), mode);
        // RoundPd leaves its two results in the low 64 bits, so joining the low halves restores
        // the sample order. The pack that follows loses nothing, since the values are already
        // clamped to 16 bits.
        const __m128i lo = _mm_unpacklo_epi64(r0, r1), hi = _mm_unpacklo_epi64(r2, r3);
        Store(d + i, _mm_packs_epi32(lo, hi));
    }
    P().cvt_f32_s16(s + i, d + i, n - i, mode, mul);
}

// memcpy allows any alignment of p. The upper three lanes of the result are zero.
inline __m128i Load32(const uint8_t* p) {
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
// Four 3-byte pixels as 32-bit lanes (the fourth byte of each lane is the next pixel's first
// byte and is ignored later). Reads p[0] .. p[12]; callers keep a pixel in reserve.
inline __m128i Gather3(const uint8_t* p) {
    const __m128i a = _mm_unpacklo_epi32(Load32(p), Load32(p + 3));
    const __m128i b = _mm_unpacklo_epi32(Load32(p + 6), Load32(p + 9));
    return _mm_unpacklo_epi64(a, b);
}

// n counts pixel pairs: 6 bytes in and 4 bytes out for each. With n = 8 one step converts 4 pairs,
// and since 4 + 5 > 8 the portable kernel takes the other 4.
template <bool Rgb>
void Rgb24ToYuy2(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    // 4 pairs a step; the last pixel's 4-byte read would pass the line, so keep one pair back.
    for (; i + 5 <= n; i += 4) {
        const uint8_t* p = s + 6 * i;
        // The second gather reads p[12] to p[24], and p[24] already belongs to the fifth pair that
        // the loop condition guarantees.
        const __m128i p0 = Gather3(p), p1 = Gather3(p + 12);
        __m128i b, g, r;
        Split32(p0, p1, &b, &g, &r);
        // Split32 sorts by byte position, so the names b, g, r fit the blue-first layout. With Rgb
        // the first byte is red, so b is passed as the red argument and r as the blue one.
        Store(d + 4 * i,
              Rgb ? RgbPlanarToPacked<false>(b, g, r) : RgbPlanarToPacked<false>(r, g, b));
    }
    if (Rgb) {
        P().rgb24_to_yuy2(s + 6 * i, d + 4 * i, n - i);
    } else {
        P().bgr24_to_yuy2(s + 6 * i, d + 4 * i, n - i);
    }
}
void BgraToUyvy(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    // Pixels are 4 bytes here, so two loads cover exactly the 4 pairs of a step and no pair has to
    // be held back. Split32 drops the fourth byte of each pixel.
    for (; i + 4 <= n; i += 4) {
        __m128i b, g, r;
        Split32(Load(s + 8 * i), Load(s + 8 * i + 16), &b, &g, &r);
        Store(d + 4 * i, RgbPlanarToPacked<true>(r, g, b));
    }
    P().bgra_to_uyvy(s + 8 * i, d + 4 * i, n - i);
}
void Bgr555ToYuy2(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    const __m128i m5 = _mm_set1_epi16(31);
    for (; i + 4 <= n; i += 4) {
        const __m128i w = Load(s + 4 * i);
        const __m128i b5 = _mm_and_si128(w, m5);
        // The mask after each shift removes the neighbouring fields; for r5 it also drops bit 15.
        const __m128i g5 = _mm_and_si128(_mm_srli_epi16(w, 5), m5);
        const __m128i r5 = _mm_and_si128(_mm_srli_epi16(w, 10), m5);
        // Widens 5 bits to 8 by repeating the top bits at the bottom, so the full range is
        // reached: 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
        const __m128i b = _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2));
        const __m128i g = _mm_or_si128(_mm_slli_epi16(g5, 3), _mm_srli_epi16(g5, 2));
        const __m128i r = _mm_or_si128(_mm_slli_epi16(r5, 3), _mm_srli_epi16(r5, 2));
        Store(d + 4 * i, RgbPlanarToPacked<false>(r, g, b));
    }
    P().bgr555_to_yuy2(s + 4 * i, d + 4 * i, n - i);
}
void Yuy2ToBgr24(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    // 4 pairs (8 pixels) a step, written as 4-byte stores that overlap; keep one pair back so
    // that the last store stays inside the line.
    for (; i + 5 <= n; i += 4) {
        __m128i lo, hi;
        Yuy2ToBgrx(Load(s + 4 * i), &lo, &hi);
        uint8_t* o = d + 6 * i;
        alignas(16) uint32_t px[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(px + 4), hi);
        // The stores must run in ascending order, since each writes a zero fourth byte over the
        // start of the next pixel. The last one touches o[24], which the next step or the portable
        // tail rewrites; the pair kept back ensures that something follows.
        for (int k = 0; k < 8; ++k) std::memcpy(o + 3 * k, &px[k], 4);
    }
    P().yuy2_to_bgr24(s + 4 * i, d + 6 * i, n - i);
}
void Yuy2ToPlanes(const uint8_t* s, uint8_t* y, uint8_t* u, uint8_t* v, size_t n) {
    size_t i = 0;
    const __m128i lo8 = _mm_set1_epi16(0xff);
    for (; i + 8 <= n; i += 8) {
        const __m128i a = Load(s + 4 * i), b = Load(s + 4 * i + 16);
        Store(y + 2 * i, _mm_packus_epi16(_mm_and_si128(a, lo8), _mm_and_si128(b, lo8)));
        // c holds the chroma bytes of 8 pairs as u v u v and so on. Both inputs are at most 255
        // after the shift, so the unsigned pack does not saturate.
        const __m128i c = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        // The second pack operand is just filler: storel writes the low 8 bytes, and they come
        // from the first operand. One step yields 16 y bytes but 8 each of u and v.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i),
                         _mm_packus_epi16(_mm_and_si128(c, lo8), c));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i),
                         _mm_packus_epi16(_mm_srli_epi16(c, 8), c));
    }
    P().yuy2_to_planes(s + 4 * i, y + 2 * i, u + i, v + i, n - i);
}
void PlanesToYuy2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i yy = Load(y + 2 * i);
        // The 8-byte loads match the 8 pairs of a step, so the reads stay within n bytes of u and
        // v. Interleaving gives u v pairs, which are then interleaved with y.
        const __m128i uv =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + i)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i)));
        Store(d + 4 * i, _mm_unpacklo_epi8(yy, uv));
        Store(d + 4 * i + 16, _mm_unpackhi_epi8(yy, uv));
    }
    P().planes_to_yuy2(y + 2 * i, u + i, v + i, d + 4 * i, n - i);
}
void Reverse32(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Walks the source from its end while the destination fills from its start, so s and d
        // must not overlap. With n = 8 the first step writes pixels 0 to 3 from source pixels 4 to
        // 7, and the second still needs source pixels 0 to 3.
        const __m128i x = Load(s + 4 * (n - 4 - i));
        Store(d + 4 * i, _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    // The remaining n - i destination pixels take the first n - i source pixels.
    P().reverse32(s, d + 4 * i, n - i);
}
// Scales bytes by 64, so 255 becomes 16320 and fits int16. HFilter produces the same scale when
// the weights of an output sum to 16384, and VFilter's final shift by 20 removes both factors when
// its weights sum to 16384 too.
void Widen(const uint8_t* s, int16_t* d, size_t n) {
    size_t i = 0;
    const __m128i z = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i x = Load(s + i);
        Store(d + i, _mm_slli_epi16(_mm_unpacklo_epi8(x, z), 6));
        Store(d + i + 8, _mm_slli_epi16(_mm_unpackhi_epi8(x, z), 6));
    }
    P().widen(s + i, d + i, n - i);
}

// x with 16-bit lane j replaced by v (j is a loop constant after unrolling).
inline __m128i InsertWord(__m128i x, uint16_t v, int j) {
    // _mm_insert_epi16 needs a compile-time lane number, hence one case per lane. Any j outside 0
    // to 6 lands in lane 7.
    switch (j) {
        case 0:
            return _mm_insert_epi16(x, v, 0);
        case 1:
            return _mm_insert_epi16(x, v, 1);
        case 2:
            return _mm_insert_epi16(x, v, 2);
        case 3:
            return _mm_insert_epi16(x, v, 3);
        case 4:
            return _mm_insert_epi16(x, v, 4);
        case 5:
            return _mm_insert_epi16(x, v, 5);
        case 6:
            return _mm_insert_epi16(x, v, 6);
        default:
            return _mm_insert_epi16(x, v, 7);
    }
}

// Adds neighbouring lanes as _mm_hadd_epi32 does, which needs SSSE3. The casts to float only
// relabel the bits, so that _mm_shuffle_ps can pick lanes from two registers.
inline __m128i HSum4(__m128i a, __m128i b) {
    // a = [a0 a1 b0 b1], b = [c0 c1 d0 d1] -> [a0+a1, b0+b1, c0+c1, d0+d1]
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// Output i is the sum of taps source bytes from s + start[i], each times its weight in w + i *
// taps, then rounded and shifted right by 8. With two weights of 8192, bytes 100 and 101 give
// 1646592, and (1646592 + 128) >> 8 = 6432, which is 100.5 * 64.
void HFilter(const uint8_t* s, int16_t* d, size_t n, const int32_t* start, const int16_t* w,
             int taps, const uint8_t*) {
    const __m128i z = _mm_setzero_si128();
    const __m128i rnd = _mm_set1_epi32(128);
    size_t i = 0;
    if (taps == 2) {
        for (; i + 8 <= n; i += 8) {
            __m128i x = _mm_setzero_si128();
            for (int j = 0; j < 8; ++j) {
                uint16_t pair;
                // Copies exactly the two bytes an output needs, so nothing past its last tap is
                // read. One 16-bit lane holds one output's pair.
                std::memcpy(&pair, s + start[i + j], 2);
                x = InsertWord(x, pair, j);
            }
            const __m128i m0 = _mm_madd_epi16(_mm_unpacklo_epi8(x, z), Load(w + 2 * i));
            const __m128i m1 = _mm_madd_epi16(_mm_unpackhi_epi8(x, z), Load(w + 2 * i + 8));
            // The signed pack saturates, so overshoot from negative weights is clamped to int16
            // instead of wrapping.
            Store(d + i, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(m0, rnd), 8),
                                         _mm_srai_epi32(_mm_add_epi32(m1, rnd), 8)));
        }
    } else if (taps == 4) {
        for (; i + 8 <= n; i += 8) {
            __m128i sum[2];
            for (int h = 0; h < 2; ++h) {
                const size_t o = i + 4 * h;
                const __m128i x01 = _mm_unpacklo_epi8(
                    _mm_unpacklo_epi32(Load32(s + start[o]), Load32(s + start[o + 1])), z);
                const __m128i x23 = _mm_unpacklo_epi8(
                    _mm_unpacklo_epi32(Load32(s + start[o + 2]), Load32(s + start[o + 3])), z);
                const __m128i m01 = _mm_madd_epi16(x01, Load(w + 4 * o));
                const __m128i m23 = _mm_madd_epi16(x23, Load(w + 4 * o + 8));
                sum[h] = _mm_srai_epi32(_mm_add_epi32(HSum4(m01, m23), rnd), 8);
            }
            Store(d + i, _mm_packs_epi32(sum[0], sum[1]));
        }
    } else {
        for (; i + 4 <= n; i += 4) {
            __m128i acc[4];
            for (int o = 0; o < 4; ++o) {
                const uint8_t* p = s + start[i + o];
                const int16_t* wo = w + (i + o) * taps;
                __m128i a = _mm_setzero_si128();
                // Bytes and weights are taken 8 at a time, so taps must be a multiple of 8 in this
                // branch; otherwise the last group would mix in the next output's weights.
                for (int k = 0; k < taps; k += 8) {
                    const __m128i x = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)), z);
                    a = _mm_add_epi32(a, _mm_madd_epi16(x, Load(wo + k)));
                }
                acc[o] = a;
            }
            // Transposes and adds, so that lane o of sum ends up as the total of the four lanes of
            // acc[o].
            const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(acc[0], acc[1]),
                                             _mm_unpackhi_epi32(acc[0], acc[1]));
            const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(acc[2], acc[3]),
                                             _mm_unpackhi_epi32(acc[2], acc[3]));
            const __m128i sum =
                _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
            const __m128i r = _mm_srai_epi32(_mm_add_epi32(sum, rnd), 8);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packs_epi32(r, r));
        }
    }
    // s is not advanced because start holds offsets from the row's beginning; the other pointers
    // move on by i outputs.
    P().hfilter(s, d + i, n - i, start + i, w + i * taps, taps, nullptr);
}

// Each output column sums taps rows at that column, in 16 columns a step. The accumulators start
// at the rounding term, half of 1 << 20, so it is added once. Rows and weights are taken in pairs,
// so taps must be even here.
void VFilter(const int16_t* const* rows, const int16_t* w, int taps, uint8_t* d, size_t n) {
    const __m128i rnd = _mm_set1_epi32(1 << 19);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a0 = rnd, a1 = rnd, a2 = rnd, a3 = rnd;
        for (int k = 0; k < taps; k += 2) {
            // The casts through uint16_t keep a negative w[k] from spreading its sign bits over
            // w[k + 1]: -1 with 0 must give 0x0000FFFF.
            const __m128i wk = _mm_set1_epi32(
                static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16) |
                                 static_cast<uint16_t>(w[k])));
            const int16_t* r0 = rows[k] + i;
            const int16_t* r1 = rows[k + 1] + i;
            const __m128i x0 = Load(r0), y0 = Load(r1);
            const __m128i x1 = Load(r0 + 8), y1 = Load(r1 + 8);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(x0, y0), wk));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(x0, y0), wk));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(x1, y1), wk));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(x1, y1), wk));
        }
        const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(a0, 20), _mm_srai_epi32(a1, 20));
        const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(a2, 20), _mm_srai_epi32(a3, 20));
        Store(d + i, _mm_packus_epi16(lo, hi));
    }
    if (i < n) {
        const int16_t* tail[64];
        // The portable kernel starts at column 0 of its rows, so it gets copies of the row
        // pointers moved on by i. The cap keeps the copy inside tail; longer filters ignore the
        // array and index rows directly.
        const int cnt = taps < 64 ? taps : 64;
        for (int k = 0; k < cnt; ++k) tail[k] = rows[k] + i;
        if (taps <= 64) {
            P().vfilter(tail, w, taps, d + i, n - i);
        } else {
            // Very long vertical filters (extreme area shrinking) stay with the portable loop.
            for (size_t x = i; x < n; ++x) {
                int32_t acc = 0;
                for (int k = 0; k < taps; ++k) acc += w[k] * rows[k][x];
                const int v = (acc + (1 << 19)) >> 20;
                d[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
}

// Computes ((a + b) * (256 - cw) + 2 * cw * c + 256) >> 9, with c the middle row. The weights
// total 512, so cw = 256 returns c and cw = 0 the rounded mean of a and b. With a = 10, b = 20, c
// = 30 and cw = 128 this is 11776 >> 9 = 23.
void Triangle(const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* d, size_t n, int cw) {
    const __m128i z = _mm_setzero_si128();
    const __m128i wk = _mm_set1_epi32(((256 - cw) << 16) | (2 * cw));
    const __m128i rnd = _mm_set1_epi32(256);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = Load(a + i), vb = Load(b + i), vc = Load(c + i);
        const __m128i slo = _mm_add_epi16(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z));
        const __m128i shi = _mm_add_epi16(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z));
        const __m128i clo = _mm_unpacklo_epi8(vc, z), chi = _mm_unpackhi_epi8(vc, z);
        const __m128i r0 =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(clo, slo), wk), rnd), 9);
        const __m128i r1 =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(clo, slo), wk), rnd), 9);
        const __m128i r2 =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(chi, shi), wk), rnd), 9);
        const __m128i r3 =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(chi, shi), wk), rnd), 9);
        Store(d + i, _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3)));
    }
    P().triangle(a + i, c + i, b + i, d + i, n - i, cw);
}

// Splits 4-byte pixels into three planes and drops the fourth byte. Split32 yields 8 pixels as
// 16-bit lanes, so two calls are packed into the 16 bytes of each plane.
void Unpack4(const uint8_t* s, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a0, a1, a2, b0, b1, b2;
        Split32(Load(s + 4 * i), Load(s + 4 * i + 16), &a0, &a1, &a2);
        Split32(Load(s + 4 * i + 32), Load(s + 4 * i + 48), &b0, &b1, &b2);
        Store(p0 + i, _mm_packus_epi16(a0, b0));
        Store(p1 + i, _mm_packus_epi16(a1, b1));
        Store(p2 + i, _mm_packus_epi16(a2, b2));
    }
    P().unpack4(s + 4 * i, p0 + i, p1 + i, p2 + i, n - i);
}
void Pack4a(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d, size_t n) {
    size_t i = 0;
    const __m128i z = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; i + 16 <= n; i += 16) {
        const __m128i a = Load(p0 + i), b = Load(p1 + i), c = Load(p2 + i);
        const __m128i ablo = _mm_unpacklo_epi8(a, b), abhi = _mm_unpackhi_epi8(a, b);
        const __m128i czlo = _mm_unpacklo_epi8(c, z), czhi = _mm_unpackhi_epi8(c, z);
        const __m128i px[4] = {_mm_unpacklo_epi16(ablo, czlo), _mm_unpackhi_epi16(ablo, czlo),
                               _mm_unpacklo_epi16(abhi, czhi), _mm_unpackhi_epi16(abhi, czhi)};
        for (int k = 0; k < 4; ++k) {
            uint8_t* o = d + 4 * i + 16 * k;
            // Reads the destination back to keep its fourth bytes, so d must already hold
            // meaningful alpha. The interleaved zeros leave that byte of px clear for the OR.
            Store(o, _mm_or_si128(px[k], _mm_and_si128(Load(o), alpha)));
        }
    }
    P().pack4a(p0 + i, p1 + i, p2 + i, d + 4 * i, n - i);
}

RowKernels Make() {
    // Starting from a copy of the portable set keeps entries without a version here, such as
    // unpack3 and pack3, callable.
    RowKernels k = PortableKernels();
    k.set16 = Set16;
    k.set32 = Set32;
    k.swap16 = Swap16;
    k.add_f32 = AddF32;
    k.interleave16 = Interleave16;
    k.deinterleave16 = Deinterleave16;
    k.cvt_f32_s16 = CvtF32S16;
    k.rgb24_to_yuy2 = Rgb24ToYuy2<true>;
    k.bgr24_to_yuy2 = Rgb24ToYuy2<false>;
    k.bgra_to_uyvy = BgraToUyvy;
    k.bgr555_to_yuy2 = Bgr555ToYuy2;
    k.yuy2_to_bgr24 = Yuy2ToBgr24;
    k.yuy2_to_planes = Yuy2ToPlanes;
    k.planes_to_yuy2 = PlanesToYuy2;
    k.reverse32 = Reverse32;
    k.unpack4 = Unpack4;
    k.pack4a = Pack4a;
    k.widen = Widen;
    k.hfilter = HFilter;
    k.vfilter = VFilter;
    k.triangle = Triangle;
    return k;
}

}  // namespace

// The table is built on the first call, with thread-safe initialisation by the language, and the
// reference stays valid until static objects are destroyed at exit.
const RowKernels& Sse2Kernels() {
    static const RowKernels k = Make();
    return k;
}

}  // namespace nolutils
