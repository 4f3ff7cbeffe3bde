// The SSE2 kernel set: the portable set's arithmetic on 128-bit registers. Every 16-bit step
// uses the instruction with the same wrapping or saturating behaviour as the portable code.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "ve_kernels.h"
#include "ve_kernels_internal.h"

namespace {

inline __m128i load16(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i loadu16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store16(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline void storeu16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline __m128i set1w(int16_t v) { return _mm_set1_epi16(v); }

// Sum of the two 64-bit halves of a psadbw-style accumulator.
inline uint32_t hsum64(__m128i v) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)));
}
inline int32_t hsum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

// ---------------------------------------------------------------------------------------------
// Macroblock load.

template <bool Interlaced>
uint32_t load_mb(const uint8_t* first_line, const uint8_t* second_line, int32_t pitch, uint8_t* out,
                 uint16_t luma_sum) {
    const ptrdiff_t step = static_cast<ptrdiff_t>(pitch) * 2;
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    __m128i lo[16], hi[16];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* a = first_line + i * step;
        const uint8_t* b = second_line + i * step;
        // The next macroblock's bytes of these lines.
        _mm_prefetch(reinterpret_cast<const char*>(a + 32), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char*>(b + 32), _MM_HINT_NTA);
        lo[2 * i] = load16(a);
        hi[2 * i] = load16(a + 16);
        lo[2 * i + 1] = load16(b);
        hi[2 * i + 1] = load16(b + 16);
    }
    const int32_t m = ((static_cast<int32_t>(luma_sum) + 128) >> 8) & 255;
    const __m128i mean = _mm_set1_epi8(static_cast<char>(m));
    __m128i act = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r) {
        const __m128i y =
            _mm_packus_epi16(_mm_and_si128(lo[r], low_bytes), _mm_and_si128(hi[r], low_bytes));
        store16(out + 16 * r, y);
        act = _mm_add_epi64(act, _mm_sad_epu8(y, mean));
    }
    for (int k = 0; k < 8; ++k) {
        __m128i cl, ch;
        if (!Interlaced) {
            cl = _mm_avg_epu8(lo[2 * k], lo[2 * k + 1]);
            ch = _mm_avg_epu8(hi[2 * k], hi[2 * k + 1]);
        } else if ((k & 1) == 0) {
            const int a = 2 * k, b = 2 * k + 2;
            cl = _mm_avg_epu8(lo[a], _mm_avg_epu8(lo[a], lo[b]));
            ch = _mm_avg_epu8(hi[a], _mm_avg_epu8(hi[a], hi[b]));
        } else {
            const int a = 2 * k - 1, b = 2 * k + 1;
            cl = _mm_avg_epu8(lo[b], _mm_avg_epu8(lo[a], lo[b]));
            ch = _mm_avg_epu8(hi[b], _mm_avg_epu8(hi[a], hi[b]));
        }
        // Odd bytes are Cb, Cr, Cb, Cr, ...
        const __m128i c = _mm_packus_epi16(_mm_srli_epi16(cl, 8), _mm_srli_epi16(ch, 8));
        const __m128i cbcr = _mm_packus_epi16(_mm_and_si128(c, low_bytes), _mm_srli_epi16(c, 8));
        store16(out + 256 + 16 * k, cbcr);
    }
    return hsum64(act);
}

// ---------------------------------------------------------------------------------------------
// DCT-type decisions.

int32_t dct_type_metric(const uint8_t* src) {
    __m128i row[16];
    for (int r = 0; r < 16; ++r) row[r] = load16(src + 16 * r);
    __m128i pos = _mm_setzero_si128(), neg = _mm_setzero_si128();
    for (int h = 0; h <= 8; h += 8) {
        for (int r = 0; r < 6; ++r) {
            pos = _mm_add_epi64(pos, _mm_sad_epu8(row[h + r], row[h + r + 1]));
            neg = _mm_add_epi64(neg, _mm_sad_epu8(row[h + r], row[h + r + 2]));
        }
    }
    return static_cast<int32_t>(hsum64(pos)) - static_cast<int32_t>(hsum64(neg));
}

int32_t inter_score(const uint8_t* src, const uint8_t* pred) {
    const __m128i zero = _mm_setzero_si128();
    __m128i pos = _mm_setzero_si128(), neg = _mm_setzero_si128();
    // Residual rows as 16-bit words, eight columns at a time, with a window of three rows.
    for (int half = 0; half < 2; ++half) {
        auto residual = [&](int r) {
            const __m128i s = load16(src + 16 * r), p = load16(pred + 16 * r);
            return half == 0
                       ? _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero))
                       : _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero));
        };
        for (int h = 0; h <= 8; h += 8) {
            __m128i e0 = residual(h), e1 = residual(h + 1);
            for (int r = 0; r < 6; ++r) {
                const __m128i e2 = residual(h + r + 2);
                const __m128i d1 = _mm_sub_epi16(e0, e1), d2 = _mm_sub_epi16(e0, e2);
                pos = _mm_add_epi32(pos, _mm_madd_epi16(d1, d1));
                neg = _mm_add_epi32(neg, _mm_madd_epi16(d2, d2));
                e0 = e1;
                e1 = e2;
            }
        }
    }
    return hsum32(_mm_sub_epi32(pos, neg));
}

// ---------------------------------------------------------------------------------------------
// Forward transform and quantisation of one block.

// Reverse the eight words of a register.
inline __m128i reverse_words(__m128i v) {
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
    return _mm_shuffle_epi32(v, 0x4E);
}

template <bool Intra>
int32_t fdct_block(const uint8_t* src, const uint8_t* pred, ptrdiff_t stride, int16_t* levels,
                   const int16_t* table, const int16_t* dither) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i upper = set1w(Intra ? 4080 : 2040);
    __m128i x[8];
    for (int r = 0; r < 8; ++r) {
        __m128i s = _mm_unpacklo_epi8(load8(src + r * stride), zero);
        s = Intra ? _mm_slli_epi16(s, 4) : _mm_slli_epi16(s, 3);
        s = _mm_add_epi16(s, load16(dither + 8 * r));
        s = _mm_min_epi16(_mm_max_epi16(s, zero), upper);
        if (!Intra) {
            const __m128i p = _mm_unpacklo_epi8(load8(pred + r * stride), zero);
            s = _mm_sub_epi16(s, _mm_slli_epi16(p, 3));
        }
        x[r] = s;
    }
    // Column pass: all eight columns at once, wrapping 16-bit arithmetic.
    const __m128i one = set1w(1), two = set1w(2);
    const __m128i a0 = _mm_add_epi16(x[0], x[7]), a1 = _mm_add_epi16(x[1], x[6]);
    const __m128i a2 = _mm_add_epi16(x[2], x[5]), a3 = _mm_add_epi16(x[3], x[4]);
    const __m128i b0 = _mm_sub_epi16(x[0], x[7]), b1 = _mm_sub_epi16(x[1], x[6]);
    const __m128i b2 = _mm_sub_epi16(x[2], x[5]), b3 = _mm_sub_epi16(x[3], x[4]);
    const __m128i e0 = _mm_add_epi16(a0, a3), e1 = _mm_add_epi16(a1, a2);
    const __m128i e2 = _mm_sub_epi16(a0, a3), e3 = _mm_sub_epi16(a1, a2);
    const __m128i dco = set1w(Intra ? 8 : 4);
    __m128i X[8];
    if (Intra) {
        X[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(e0, e1), dco), 4);
        X[4] = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(e0, e1), dco), 4);
    } else {
        X[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(e0, e1), dco), 3);
        X[4] = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(e0, e1), dco), 3);
    }
    const __m128i d23 = _mm_sub_epi16(e2, e3);
    const __m128i z = _mm_mulhi_epi16(_mm_add_epi16(_mm_add_epi16(d23, d23), one), set1w(23170));
    X[2] = _mm_add_epi16(z, e3);
    X[6] = _mm_sub_epi16(z, e3);
    const __m128i s13 = _mm_add_epi16(b1, b3);
    const __m128i d30 = _mm_sub_epi16(b3, b0);
    const __m128i d02 = _mm_sub_epi16(b0, b2);
    const __m128i m1 = _mm_mulhi_epi16(_mm_add_epi16(_mm_add_epi16(d30, d30), one), set1w(23170));
    const __m128i m2 = _mm_mulhi_epi16(_mm_add_epi16(_mm_sub_epi16(d02, s13), one), set1w(25081));
    const __m128i m3 = _mm_mulhi_epi16(_mm_add_epi16(s13, two), set1w(20093));
    const __m128i m4 = _mm_mulhi_epi16(_mm_add_epi16(_mm_add_epi16(d02, d02), two), set1w(17734));
    const __m128i g = _mm_add_epi16(_mm_add_epi16(m3, s13), m2);
    const __m128i f = _mm_add_epi16(m4, m2);
    const __m128i bm = _mm_sub_epi16(b2, m1), bp = _mm_add_epi16(b2, m1);
    X[1] = _mm_add_epi16(bm, g);
    X[7] = _mm_sub_epi16(bm, g);
    X[5] = _mm_add_epi16(f, bp);
    X[3] = _mm_sub_epi16(f, bp);

    // Row pass with quantisation: pairwise product sums against the reciprocal table.
    __m128i any = _mm_setzero_si128();
    for (int v = 0; v < 8; ++v) {
        const __m128i y = X[v];
        const __m128i rev = reverse_words(y);
        const __m128i sd = _mm_unpacklo_epi64(_mm_adds_epi16(y, rev), _mm_subs_epi16(y, rev));
        const int16_t* t = table + 32 * v;
        const __m128i p0 = _mm_madd_epi16(load16(t), sd);
        const __m128i p1 = _mm_madd_epi16(load16(t + 8), sd);
        const __m128i p2 = _mm_madd_epi16(load16(t + 16), sd);
        const __m128i p3 = _mm_madd_epi16(load16(t + 24), sd);
        auto pairsum = [](__m128i a, __m128i b) {
            const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
            return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, 0x88)),
                                 _mm_castps_si128(_mm_shuffle_ps(fa, fb, 0xDD)));
        };
        __m128i lo = pairsum(p0, p1), hi = pairsum(p2, p3);
        if (Intra) {
            const __m128i half = _mm_set1_epi32(32768);
            lo = _mm_srai_epi32(_mm_add_epi32(lo, half), 16);
            hi = _mm_srai_epi32(_mm_add_epi32(hi, half), 16);
        } else {
            // Truncation toward zero: add 65535 to negative sums.
            lo = _mm_srai_epi32(_mm_add_epi32(lo, _mm_srli_epi32(_mm_srai_epi32(lo, 31), 16)), 16);
            hi = _mm_srai_epi32(_mm_add_epi32(hi, _mm_srli_epi32(_mm_srai_epi32(hi, 31), 16)), 16);
        }
        const __m128i lv = _mm_packs_epi32(lo, hi);
        store16(levels + 8 * v, lv);
        any = _mm_or_si128(any, lv);
    }
    if (Intra) return 0;
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF ? -1 : 0;
}

struct BlockGeom {
    int32_t offset[6];
    int32_t stride[6];
};
constexpr BlockGeom kFrameGeom{{0, 8, 128, 136, 256, 264}, {16, 16, 16, 16, 16, 16}};
constexpr BlockGeom kFieldGeom{{0, 8, 16, 24, 256, 264}, {32, 32, 32, 32, 16, 16}};

template <bool Field>
void intra_transform(int16_t* blocks, const uint8_t* src, const int16_t* table,
                     const int16_t* dither) {
    const BlockGeom& g = Field ? kFieldGeom : kFrameGeom;
    _mm_prefetch(reinterpret_cast<const char*>(table), _MM_HINT_T0);
    for (int b = 0; b < 6; ++b)
        fdct_block<true>(src + g.offset[b], nullptr, g.stride[b], blocks + 64 * b, table,
                         dither + 64 * b);
}

template <bool Field>
int32_t inter_transform(int16_t* blocks, const uint8_t* src, const uint8_t* pred,
                        const int16_t* table, const int16_t* dither) {
    const BlockGeom& g = Field ? kFieldGeom : kFrameGeom;
    int32_t cbp = 63;
    for (int b = 0; b < 6; ++b) {
        if (fdct_block<false>(src + g.offset[b], pred + g.offset[b], g.stride[b], blocks + 64 * b,
                              table, dither + 64 * b) == -1)
            cbp &= ~(1 << (5 - b));
    }
    return cbp;
}

// ---------------------------------------------------------------------------------------------
// Inverse transform.

using ve_kernels_detail::IdctRowK;
using ve_kernels_detail::kIdctRows;

// Inverse transform of one block held in eight registers (rows); results z in r[].
template <bool Intra>
void idct_regs(__m128i* r) {
    constexpr int S = Intra ? 10 : 11;
    constexpr int T = Intra ? 5 : 4;
    const __m128i round = _mm_set1_epi32(Intra ? 512 : 1024);
    for (int v = 0; v < 8; ++v) {
        const IdctRowK& k = kIdctRows.row[v];
        __m128i x = _mm_shufflelo_epi16(r[v], 0xD8);  // x0 x2 x1 x3
        x = _mm_shufflehi_epi16(x, 0xD8);             // x4 x6 x5 x7
        const __m128i x02 = _mm_shuffle_epi32(x, 0x00), x13 = _mm_shuffle_epi32(x, 0x55);
        const __m128i x46 = _mm_shuffle_epi32(x, 0xAA), x57 = _mm_shuffle_epi32(x, 0xFF);
        const __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(x02, load16(k.even0)),
                                                      _mm_madd_epi16(x46, load16(k.even1))),
                                        round);
        const __m128i b =
            _mm_add_epi32(_mm_madd_epi16(x13, load16(k.odd0)), _mm_madd_epi16(x57, load16(k.odd1)));
        const __m128i y0123 = _mm_srai_epi32(_mm_add_epi32(a, b), S);
        const __m128i y7654 = _mm_srai_epi32(_mm_sub_epi32(a, b), S);
        r[v] = _mm_packs_epi32(y0123, _mm_shuffle_epi32(y7654, 0x1B));
    }
    r[0] = _mm_add_epi16(r[0], set1w(Intra ? 16 : 8));

    // Column pass, eight columns at once.
    const __m128i one = set1w(1), two = set1w(2);
    const __m128i P = _mm_add_epi16(r[0], r[4]), Q = _mm_sub_epi16(r[0], r[4]);
    const __m128i s = _mm_add_epi16(r[2], r[6]);
    const __m128i t = _mm_mulhi_epi16(_mm_add_epi16(_mm_add_epi16(s, s), one), set1w(23170));
    const __m128i e6 = _mm_sub_epi16(_mm_sub_epi16(r[2], r[6]), t);
    const __m128i S35 = _mm_add_epi16(r[3], r[5]), D35 = _mm_sub_epi16(r[3], r[5]);
    const __m128i S17 = _mm_add_epi16(r[1], r[7]), D17 = _mm_sub_epi16(r[1], r[7]);
    const __m128i k3 = _mm_mulhi_epi16(_mm_adds_epi16(_mm_adds_epi16(S35, D17), one), set1w(25081));
    const __m128i k5 = _mm_adds_epi16(
        _mm_mulhi_epi16(_mm_adds_epi16(_mm_adds_epi16(S35, S35), two), set1w(17734)), k3);
    const __m128i g = _mm_adds_epi16(D35, S17);
    const __m128i k1 = _mm_mulhi_epi16(_mm_adds_epi16(_mm_adds_epi16(g, g), one), set1w(23170));
    const __m128i m4 = _mm_adds_epi16(_mm_subs_epi16(D35, S17), k5);
    const __m128i k0 = _mm_mulhi_epi16(_mm_adds_epi16(D17, two), set1w(20093));
    const __m128i m6 = _mm_subs_epi16(_mm_adds_epi16(D17, k0), k3);
    const __m128i e = _mm_adds_epi16(k5, k1);
    const __m128i f = _mm_subs_epi16(k1, m6);
    const __m128i E0 = _mm_adds_epi16(P, t), E3 = _mm_subs_epi16(P, t);
    const __m128i F1 = _mm_adds_epi16(Q, e6), F2 = _mm_subs_epi16(Q, e6);
    r[0] = _mm_srai_epi16(_mm_adds_epi16(E0, e), T);
    r[1] = _mm_srai_epi16(_mm_adds_epi16(F1, m6), T);
    r[2] = _mm_srai_epi16(_mm_subs_epi16(F2, m4), T);
    r[3] = _mm_srai_epi16(_mm_subs_epi16(E3, f), T);
    r[4] = _mm_srai_epi16(_mm_adds_epi16(E3, f), T);
    r[5] = _mm_srai_epi16(_mm_adds_epi16(F2, m4), T);
    r[6] = _mm_srai_epi16(_mm_subs_epi16(F1, m6), T);
    r[7] = _mm_srai_epi16(_mm_subs_epi16(E0, e), T);
}

// Intra dequantisation of one block held in registers (MPEG saturates to -2048..2047).
template <bool Mpeg1>
void dequant_intra(__m128i* r, const int16_t* w) {
    const int16_t dc = static_cast<int16_t>(_mm_extract_epi16(r[0], 0));
    const int16_t dc_value = dc < -2048 ? int16_t{-2048} : (dc > 2047 ? int16_t{2047} : dc);
    const __m128i lo_lim = set1w(-2048), hi_lim = set1w(2047);
    __m128i parity = _mm_setzero_si128();
    for (int v = 0; v < 8; ++v) {
        const __m128i q = r[v], m = load16(w + 8 * v);
        const __m128i pl = _mm_mullo_epi16(q, m), ph = _mm_mulhi_epi16(q, m);
        __m128i p0 = _mm_unpacklo_epi16(pl, ph), p1 = _mm_unpackhi_epi16(pl, ph);
        // Division by 16 truncating toward zero.
        p0 = _mm_srai_epi32(_mm_add_epi32(p0, _mm_srli_epi32(_mm_srai_epi32(p0, 31), 28)), 4);
        p1 = _mm_srai_epi32(_mm_add_epi32(p1, _mm_srli_epi32(_mm_srai_epi32(p1, 31), 28)), 4);
        __m128i d = _mm_packs_epi32(p0, p1);
        if (Mpeg1) {
            const __m128i one = set1w(1);
            // An even non-zero value moves one step toward zero.
            const __m128i even_nz =
                _mm_andnot_si128(_mm_cmpeq_epi16(d, _mm_setzero_si128()),
                                 _mm_cmpeq_epi16(_mm_and_si128(d, one), _mm_setzero_si128()));
            const __m128i sign = _mm_or_si128(_mm_srai_epi16(d, 15), one);
            d = _mm_sub_epi16(d, _mm_and_si128(even_nz, sign));
        }
        d = _mm_min_epi16(_mm_max_epi16(d, lo_lim), hi_lim);
        if (v == 0) d = _mm_insert_epi16(d, dc_value, 0);
        r[v] = d;
        parity = _mm_xor_si128(parity, d);
    }
    if (!Mpeg1) {
        // Mismatch control: flip the lowest bit of coefficient 63 when the sum is even.
        parity = _mm_xor_si128(parity, _mm_shuffle_epi32(parity, 0x4E));
        parity = _mm_xor_si128(parity, _mm_shuffle_epi32(parity, 0xB1));
        parity = _mm_xor_si128(parity, _mm_srli_epi32(parity, 16));
        if ((_mm_cvtsi128_si32(parity) & 1) == 0)
            r[7] = _mm_xor_si128(r[7], _mm_set_epi16(1, 0, 0, 0, 0, 0, 0, 0));
    }
}

// ---------------------------------------------------------------------------------------------
// Reconstruction.

inline void load_block(const int16_t* blk, __m128i* r) {
    for (int v = 0; v < 8; ++v) r[v] = load16(blk + 8 * v);
}

inline void write_intra(const __m128i* z, uint8_t* dst, ptrdiff_t pitch) {
    for (int v = 0; v < 8; ++v) store8(dst + v * pitch, _mm_packus_epi16(z[v], z[v]));
}

inline void add_prediction(const __m128i* z, const uint8_t* pred, ptrdiff_t pred_stride,
                           uint8_t* dst, ptrdiff_t pitch) {
    const __m128i zero = _mm_setzero_si128();
    for (int v = 0; v < 8; ++v) {
        const __m128i p = _mm_unpacklo_epi8(load8(pred + v * pred_stride), zero);
        const __m128i s = _mm_adds_epi16(p, z[v]);
        store8(dst + v * pitch, _mm_packus_epi16(s, s));
    }
}

inline void copy_prediction(const uint8_t* pred, ptrdiff_t pred_stride, uint8_t* dst,
                            ptrdiff_t pitch) {
    for (int v = 0; v < 8; ++v) store8(dst + v * pitch, load8(pred + v * pred_stride));
}

struct Dest {
    uint8_t* ptr;
    ptrdiff_t pitch;
};
template <bool Field>
Dest block_dest(int b, uint8_t* luma, int32_t luma_pitch, uint8_t* cb, uint8_t* cr,
                int32_t chroma_pitch) {
    const ptrdiff_t lp = luma_pitch;
    switch (b) {
        case 0:
            return {luma, Field ? 2 * lp : lp};
        case 1:
            return {luma + 8, Field ? 2 * lp : lp};
        case 2:
            return Field ? Dest{luma + lp, 2 * lp} : Dest{luma + 8 * lp, lp};
        case 3:
            return Field ? Dest{luma + lp + 8, 2 * lp} : Dest{luma + 8 * lp + 8, lp};
        case 4:
            return {cb, chroma_pitch};
        default:
            return {cr, chroma_pitch};
    }
}

template <bool Field, bool Mpeg1>
void intra_reconstruct(int16_t* blocks, const int16_t* dq, uint8_t* luma, int32_t lp, uint8_t* cb,
                       uint8_t* cr, int32_t cp) {
    for (int b = 0; b < 6; ++b) {
        __m128i r[8];
        load_block(blocks + 64 * b, r);
        dequant_intra<Mpeg1>(r, dq);
        idct_regs<true>(r);
        const Dest d = block_dest<Field>(b, luma, lp, cb, cr, cp);
        write_intra(r, d.ptr, d.pitch);
        // The blocks are scratch: leave the transformed values as the portable set does.
        for (int v = 0; v < 8; ++v) store16(blocks + 64 * b + 8 * v, r[v]);
    }
}

template <bool Field>
void inter_reconstruct(int16_t* blocks, int32_t cbp, const uint8_t* pred, uint8_t* luma, int32_t lp,
                       uint8_t* cb, uint8_t* cr, int32_t cp) {
    const BlockGeom& g = Field ? kFieldGeom : kFrameGeom;
    for (int b = 0; b < 6; ++b) {
        const Dest d = block_dest<Field>(b, luma, lp, cb, cr, cp);
        const uint8_t* p = pred + g.offset[b];
        if (cbp & (1 << (5 - b))) {
            __m128i r[8];
            load_block(blocks + 64 * b, r);
            idct_regs<false>(r);
            add_prediction(r, p, g.stride[b], d.ptr, d.pitch);
            for (int v = 0; v < 8; ++v) store16(blocks + 64 * b + 8 * v, r[v]);
        } else {
            copy_prediction(p, g.stride[b], d.ptr, d.pitch);
        }
    }
}

template <int PredStride>
void inter_idct_add_block(int16_t* block, const uint8_t* pred, uint8_t* dst, int32_t pitch) {
    __m128i r[8];
    load_block(block, r);
    idct_regs<false>(r);
    add_prediction(r, pred, PredStride, dst, pitch);
    for (int v = 0; v < 8; ++v) store16(block + 8 * v, r[v]);
}

}  // namespace

namespace ve_kernels_detail {
namespace {
IdctRowTable make_idct_rows() {
    IdctRowTable t{};
    for (int v = 0; v < 8; ++v) {
        const int16_t* k = ve_idct_row_constants[v];
        const int16_t c4 = k[0], c2 = k[1], c6 = k[2], c1 = k[3], c3 = k[4], c5 = k[5], c7 = k[6];
        auto n = [](int16_t x) { return static_cast<int16_t>(-x); };
        const int16_t e0[8] = {c4, c2, c4, c6, c4, n(c6), c4, n(c2)};
        const int16_t e1[8] = {c4, c6, n(c4), n(c2), n(c4), c2, c4, n(c6)};
        const int16_t o0[8] = {c1, c3, c3, n(c7), c5, n(c1), c7, n(c5)};
        const int16_t o1[8] = {c5, c7, n(c1), n(c5), c7, c3, c3, n(c1)};
        for (int i = 0; i < 8; ++i) {
            t.row[v].even0[i] = e0[i];
            t.row[v].even1[i] = e1[i];
            t.row[v].odd0[i] = o0[i];
            t.row[v].odd1[i] = o1[i];
        }
    }
    return t;
}
}  // namespace
const IdctRowTable kIdctRows = make_idct_rows();
}  // namespace ve_kernels_detail

// ---------------------------------------------------------------------------------------------
// Members of the SSE2 set.

uint32_t ve_load_mb_progressive_sse2(const uint8_t* first, const uint8_t* second, int32_t pitch,
                                     uint8_t* out, uint16_t luma_sum) {
    return load_mb<false>(first, second, pitch, out, luma_sum);
}
uint32_t ve_load_mb_interlaced_sse2(const uint8_t* first, const uint8_t* second, int32_t pitch,
                                    uint8_t* out, uint16_t luma_sum) {
    return load_mb<true>(first, second, pitch, out, luma_sum);
}
int32_t ve_dct_type_metric_sse2(const uint8_t* src) { return dct_type_metric(src); }
int32_t ve_inter_score_sse2(const uint8_t* src, const uint8_t* pred) {
    return inter_score(src, pred);
}

void ve_intra_transform_frame_sse2(int16_t* blocks, const uint8_t* src, const int16_t* table,
                                   const int16_t* dither) {
    intra_transform<false>(blocks, src, table, dither);
}
void ve_intra_transform_field_sse2(int16_t* blocks, const uint8_t* src, const int16_t* table,
                                   const int16_t* dither) {
    intra_transform<true>(blocks, src, table, dither);
}
int32_t ve_inter_transform_frame_sse2(int16_t* blocks, const uint8_t* src, const uint8_t* pred,
                                      const int16_t* table, const int16_t* dither) {
    return inter_transform<false>(blocks, src, pred, table, dither);
}
int32_t ve_inter_transform_field_sse2(int16_t* blocks, const uint8_t* src, const uint8_t* pred,
                                      const int16_t* table, const int16_t* dither) {
    return inter_transform<true>(blocks, src, pred, table, dither);
}
void ve_intra_fdct_block_sse2(const uint8_t* src, int16_t* levels, const int16_t* table,
                              const int16_t* dither) {
    fdct_block<true>(src, nullptr, 16, levels, table, dither);
}
void ve_intra_fdct_field_block_sse2(const uint8_t* src, int16_t* levels, const int16_t* table,
                                    const int16_t* dither) {
    fdct_block<true>(src, nullptr, 32, levels, table, dither);
}
int32_t ve_inter_fdct_block_sse2(const uint8_t* src, const uint8_t* pred, int16_t* levels,
                                 const int16_t* table, const int16_t* dither) {
    return fdct_block<false>(src, pred, 16, levels, table, dither);
}
int32_t ve_inter_fdct_field_block_sse2(const uint8_t* src, const uint8_t* pred, int16_t* levels,
                                       const int16_t* table, const int16_t* dither) {
    return fdct_block<false>(src, pred, 32, levels, table, dither);
}

void ve_intra_reconstruct_frame_sse2(int16_t* blocks, const int16_t* dq, uint8_t* luma, int32_t lp,
                                     uint8_t* cb, uint8_t* cr, int32_t cp) {
    intra_reconstruct<false, false>(blocks, dq, luma, lp, cb, cr, cp);
}
void ve_intra_reconstruct_field_sse2(int16_t* blocks, const int16_t* dq, uint8_t* luma, int32_t lp,
                                     uint8_t* cb, uint8_t* cr, int32_t cp) {
    intra_reconstruct<true, false>(blocks, dq, luma, lp, cb, cr, cp);
}
void ve_intra_reconstruct_mpeg1_sse2(int16_t* blocks, const int16_t* dq, uint8_t* luma, int32_t lp,
                                     uint8_t* cb, uint8_t* cr, int32_t cp) {
    intra_reconstruct<false, true>(blocks, dq, luma, lp, cb, cr, cp);
}
void ve_inter_reconstruct_frame_sse2(int16_t* blocks, int32_t cbp, const uint8_t* pred,
                                     uint8_t* luma, int32_t lp, uint8_t* cb, uint8_t* cr,
                                     int32_t cp) {
    inter_reconstruct<false>(blocks, cbp, pred, luma, lp, cb, cr, cp);
}
void ve_inter_reconstruct_field_sse2(int16_t* blocks, int32_t cbp, const uint8_t* pred,
                                     uint8_t* luma, int32_t lp, uint8_t* cb, uint8_t* cr,
                                     int32_t cp) {
    inter_reconstruct<true>(blocks, cbp, pred, luma, lp, cb, cr, cp);
}

void ve_store_mb_sse2(const uint8_t* pred, uint8_t* luma, int32_t lp, uint8_t* cb, uint8_t* cr,
                      int32_t cp) {
    for (int r = 0; r < 16; ++r)
        store16(luma + static_cast<ptrdiff_t>(r) * lp, load16(pred + 16 * r));
    for (int r = 0; r < 8; ++r) {
        const __m128i c = load16(pred + 256 + 16 * r);
        store8(cb + static_cast<ptrdiff_t>(r) * cp, c);
        store8(cr + static_cast<ptrdiff_t>(r) * cp, _mm_unpackhi_epi64(c, c));
    }
}

void ve_inter_idct_add_block_sse2(int16_t* block, const uint8_t* pred, uint8_t* dst,
                                  int32_t pitch) {
    inter_idct_add_block<16>(block, pred, dst, pitch);
}
void ve_inter_idct_add_field_block_sse2(int16_t* block, const uint8_t* pred, uint8_t* dst,
                                        int32_t pitch) {
    inter_idct_add_block<32>(block, pred, dst, pitch);
}
