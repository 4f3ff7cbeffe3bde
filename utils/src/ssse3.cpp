// The SSSE3 kernel set: the SSE2 set with byte shuffles for 3-byte pixels and horizontal adds in
// the resize filter. Compiled with -mssse3; includes only intrinsics and kernels.h.
#include <tmmintrin.h>

#include <cstring>

#include "kernels.h"
#include "sse2_inl.h"

namespace nolutils {
namespace {

using namespace sse2;

const RowKernels& P() { return PortableKernels(); }

// Byte shuffles for 16 pixels of 3 bytes (48 bytes in three registers).
struct Masks {
    // _mm_shuffle_epi8 writes zero where the control byte has its high bit set. Each mask
    // therefore uses -1 for bytes that come from another register, and OR-ing the three shuffled
    // registers completes the result.
    __m128i unpack[3][3];  // [plane][source register]
    __m128i pack[3][3];    // [output register][plane]
    __m128i expand;        // 4 pixels of 3 bytes -> 32-bit lanes with a zero fourth byte
    __m128i compact;       // 4 pixels of 32-bit lanes -> 12 bytes
};

Masks MakeMasks() {
    Masks m;
    alignas(16) int8_t b[16];
    for (int plane = 0; plane < 3; ++plane) {
        for (int reg = 0; reg < 3; ++reg) {
            for (int j = 0; j < 16; ++j) {
                const int byte = 3 * j + plane;
                // Byte plane of pixel j sits at 3 * j + plane in the 48 bytes. For plane 1 and
                // pixel 5 that is byte 16, so register 1 gets index 0 and the other two get -1.
                b[j] = static_cast<int8_t>(byte / 16 == reg ? byte % 16 : -1);
            }
            m.unpack[plane][reg] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
        }
    }
    for (int out = 0; out < 3; ++out) {
        for (int plane = 0; plane < 3; ++plane) {
            for (int j = 0; j < 16; ++j) {
                const int byte = 16 * out + j;
                // The inverse mapping: output byte 16 * out + j belongs to plane byte % 3 and
                // pixel byte / 3. The first byte of output 1 is byte 16, which is pixel 5 of plane
                // 1.
                b[j] = static_cast<int8_t>(byte % 3 == plane ? byte / 3 : -1);
            }
            m.pack[out][plane] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
        }
    }
    // Entry 5 is 1 * 3 + 1 = 4, the second byte of pixel 1; entries 3, 7, 11 and 15 produce zeros.
    for (int j = 0; j < 16; ++j) b[j] = static_cast<int8_t>(j % 4 == 3 ? -1 : (j / 4) * 3 + j % 4);
    m.expand = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    // Skips every fourth byte: entry 5 is 1 * 4 + 2 = 6, the third byte of pixel 1. The last four
    // output bytes become zero, which matters to overlapping stores.
    for (int j = 0; j < 16; ++j) b[j] = static_cast<int8_t>(j < 12 ? (j / 3) * 4 + j % 3 : -1);
    m.compact = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    return m;
}

// Builds the masks on first use. The kernels fetch the reference once before their loops, so the
// initialisation check is not repeated per step.
const Masks& M() {
    static const Masks m = MakeMasks();
    return m;
}

void Unpack3(const uint8_t* s, uint8_t* p0, uint8_t* p1, uint8_t* p2, size_t n) {
    const Masks& m = M();
    uint8_t* out[3] = {p0, p1, p2};
    size_t i = 0;
    // A step of 16 pixels fills the three 16-byte loads exactly, so unlike the 12-byte steps below
    // it needs no pixels in reserve.
    for (; i + 16 <= n; i += 16) {
        const __m128i a = Load(s + 3 * i), b = Load(s + 3 * i + 16), c = Load(s + 3 * i + 32);
        for (int p = 0; p < 3; ++p) {
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m.unpack[p][0]),
                                                        _mm_shuffle_epi8(b, m.unpack[p][1])),
                                           _mm_shuffle_epi8(c, m.unpack[p][2]));
            Store(out[p] + i, v);
        }
    }
    P().unpack3(s + 3 * i, p0 + i, p1 + i, p2 + i, n - i);
}
void Pack3(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* d, size_t n) {
    const Masks& m = M();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = Load(p0 + i), b = Load(p1 + i), c = Load(p2 + i);
        // Each output register mixes bytes of all three planes, so all three are shuffled for
        // every o.
        for (int o = 0; o < 3; ++o) {
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(a, m.pack[o][0]), _mm_shuffle_epi8(b, m.pack[o][1])),
                _mm_shuffle_epi8(c, m.pack[o][2]));
            Store(d + 3 * i + 16 * o, v);
        }
    }
    P().pack3(p0 + i, p1 + i, p2 + i, d + 3 * i, n - i);
}

template <bool Rgb>
void Rgb24ToYuy2(const uint8_t* s, uint8_t* d, size_t n) {
    const __m128i ex = M().expand;
    size_t i = 0;
    // 4 pairs a step; the second 16-byte load reads 4 bytes past the 8 pixels, so keep two
    // pairs back.
    for (; i + 6 <= n; i += 4) {
        const uint8_t* p = s + 6 * i;
        // The loads start 12 bytes apart because each supplies 4 pixels. The second reads p[12] to
        // p[27], and its last 4 bytes are ignored by the shuffle.
        const __m128i p0 = _mm_shuffle_epi8(Load(p), ex), p1 = _mm_shuffle_epi8(Load(p + 12), ex);
        __m128i c0, c1, c2;
        Split32(p0, p1, &c0, &c1, &c2);
        // c0 is the first byte of each pixel, which is red with Rgb and blue without it, so the
        // arguments swap ends to keep red first.
        Store(d + 4 * i,
              Rgb ? RgbPlanarToPacked<false>(c0, c1, c2) : RgbPlanarToPacked<false>(c2, c1, c0));
    }
    if (Rgb) {
        P().rgb24_to_yuy2(s + 6 * i, d + 4 * i, n - i);
    } else {
        P().bgr24_to_yuy2(s + 6 * i, d + 4 * i, n - i);
    }
}
void Yuy2ToBgr24(const uint8_t* s, uint8_t* d, size_t n) {
    const __m128i cp = M().compact;
    size_t i = 0;
    // 8 pixels a step as two 16-byte stores of 12 useful bytes; keep two pairs back so that the
    // last store's 4 extra bytes stay inside the line (they are rewritten by the next step).
    for (; i + 6 <= n; i += 4) {
        __m128i lo, hi;
        Yuy2ToBgrx(Load(s + 4 * i), &lo, &hi);
        uint8_t* o = d + 6 * i;
        // The order matters: this store leaves four zero bytes at o[12] to o[15], which the next
        // one overwrites with pixel data. The zeros left after o[23] by the final step are
        // rewritten by the portable tail, which then has at least two pairs.
        Store(o, _mm_shuffle_epi8(lo, cp));
        Store(o + 12, _mm_shuffle_epi8(hi, cp));
    }
    P().yuy2_to_bgr24(s + 4 * i, d + 6 * i, n - i);
}

inline __m128i Load32(const uint8_t* p) {
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// shuf may be null. When given, it holds one control byte per tap for taps of 2 or 4, with indexes
// relative to the first start of each group. Results match the SSE2 filter's arithmetic; the gain
// is in gathering the bytes.
void HFilter(const uint8_t* s, int16_t* d, size_t n, const int32_t* start, const int16_t* w,
             int taps, const uint8_t* shuf) {
    const __m128i z = _mm_setzero_si128();
    const __m128i rnd = _mm_set1_epi32(128);
    if (taps == 2 && shuf) {
        // One 16-byte load and one shuffle lay out the taps of 8 outputs.
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            // Only start[i] is used for all 8 outputs, so their source bytes must lie within the
            // 16 bytes from there, and those 16 bytes must be readable. Two control bytes per
            // output give the offset 2 * i.
            const __m128i x = _mm_shuffle_epi8(Load(s + start[i]), Load(shuf + 2 * i));
            const __m128i m0 = _mm_madd_epi16(_mm_unpacklo_epi8(x, z), Load(w + 2 * i));
            const __m128i m1 = _mm_madd_epi16(_mm_unpackhi_epi8(x, z), Load(w + 2 * i + 8));
            Store(d + i, _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(m0, rnd), 8),
                                         _mm_srai_epi32(_mm_add_epi32(m1, rnd), 8)));
        }
        P().hfilter(s, d + i, n - i, start + i, w + i * taps, taps, nullptr);
        return;
    }
    // Two taps without shuf also come here, as do the longer filters, and the SSE2 kernel does the
    // whole row.
    if (taps != 4) {
        Sse2Kernels().hfilter(s, d, n, start, w, taps, nullptr);
        return;
    }
    size_t i = 0;
    if (shuf) {
        // One 16-byte load and one shuffle lay out the taps of 4 outputs.
        for (; i + 8 <= n; i += 8) {
            __m128i sum[2];
            for (int h = 0; h < 2; ++h) {
                const size_t o = i + 4 * h;
                // Each half of the step has its own base, start[o], so the 16-byte window need
                // only span 4 outputs. At i = 0 and h = 1, o is 4, and the controls and weights
                // both begin at element 16.
                const __m128i x = _mm_shuffle_epi8(Load(s + start[o]), Load(shuf + 4 * o));
                const __m128i m01 = _mm_madd_epi16(_mm_unpacklo_epi8(x, z), Load(w + 4 * o));
                const __m128i m23 = _mm_madd_epi16(_mm_unpackhi_epi8(x, z), Load(w + 4 * o + 8));
                // The horizontal add joins the two partial sums of each output and keeps the
                // outputs in order, so one rounding serves all four.
                sum[h] = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(m01, m23), rnd), 8);
            }
            Store(d + i, _mm_packs_epi32(sum[0], sum[1]));
        }
    }
    // Does the work when shuf is null, gathering 4 bytes per output. After the shuffled loop fewer
    // than 8 outputs remain, so this one does not run.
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
            sum[h] = _mm_srai_epi32(_mm_add_epi32(_mm_hadd_epi32(m01, m23), rnd), 8);
        }
        Store(d + i, _mm_packs_epi32(sum[0], sum[1]));
    }
    P().hfilter(s, d + i, n - i, start + i, w + i * taps, taps, nullptr);
}

RowKernels Make() {
    // Copies the SSE2 set, so entries not replaced below keep its versions, or the portable ones
    // it inherited.
    RowKernels k = Sse2Kernels();
    k.unpack3 = Unpack3;
    k.pack3 = Pack3;
    k.rgb24_to_yuy2 = Rgb24ToYuy2<true>;
    k.bgr24_to_yuy2 = Rgb24ToYuy2<false>;
    k.yuy2_to_bgr24 = Yuy2ToBgr24;
    k.hfilter = HFilter;
    return k;
}

}  // namespace

const RowKernels& Ssse3Kernels() {
    static const RowKernels k = Make();
    return k;
}

}  // namespace nolutils
