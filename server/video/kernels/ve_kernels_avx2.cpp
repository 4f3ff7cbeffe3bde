// The AVX2 kernel set: the transforms and reconstructions work on two 8x8 blocks at once, one
// in each 128-bit lane (Y0|Y1, Y2|Y3, Cb|Cr lie side by side in the work records), with exactly
// the SSE2 set's per-lane arithmetic. The other kernels of the set are the SSE2 members.
// Compiled with -mavx2; used only when the processor reports AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ve_kernels.h"
#include "ve_kernels_internal.h"

namespace {

using ve_kernels_detail::kIdctRows;

inline __m256i bcast128(const void* p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(static_cast<const __m128i*>(p)));
}
inline __m256i pair128(const void* lo, const void* hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(static_cast<const __m128i*>(lo))),
        _mm_load_si128(static_cast<const __m128i*>(hi)), 1);
}
// 16 bytes (block A row, block B row) widened to words, A in the low lane.
inline __m256i widen16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void store_pair(int16_t* a, int16_t* b, __m256i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(v));
    _mm_store_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}
inline __m256i set1w(int16_t v) { return _mm256_set1_epi16(v); }

// ---------------------------------------------------------------------------------------------
// Forward transform of a pair of blocks. Source rows hold 8 samples of block A followed by 8
// of block B. Returns bit 0 set when all levels of A are zero, bit 1 for B.

template <bool Intra>
int fdct_pair(const uint8_t* src, const uint8_t* pred, ptrdiff_t stride, int16_t* lev_a,
              int16_t* lev_b, const int16_t* table, const int16_t* dither_a,
              const int16_t* dither_b) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i upper = set1w(Intra ? 4080 : 2040);
    __m256i x[8];
    for (int r = 0; r < 8; ++r) {
        __m256i s = widen16(src + r * stride);
        s = Intra ? _mm256_slli_epi16(s, 4) : _mm256_slli_epi16(s, 3);
        s = _mm256_add_epi16(s, pair128(dither_a + 8 * r, dither_b + 8 * r));
        s = _mm256_min_epi16(_mm256_max_epi16(s, zero), upper);
        if (!Intra) s = _mm256_sub_epi16(s, _mm256_slli_epi16(widen16(pred + r * stride), 3));
        x[r] = s;
    }
    const __m256i one = set1w(1), two = set1w(2);
    const __m256i a0 = _mm256_add_epi16(x[0], x[7]), a1 = _mm256_add_epi16(x[1], x[6]);
    const __m256i a2 = _mm256_add_epi16(x[2], x[5]), a3 = _mm256_add_epi16(x[3], x[4]);
    const __m256i b0 = _mm256_sub_epi16(x[0], x[7]), b1 = _mm256_sub_epi16(x[1], x[6]);
    const __m256i b2 = _mm256_sub_epi16(x[2], x[5]), b3 = _mm256_sub_epi16(x[3], x[4]);
    const __m256i e0 = _mm256_add_epi16(a0, a3), e1 = _mm256_add_epi16(a1, a2);
    const __m256i e2 = _mm256_sub_epi16(a0, a3), e3 = _mm256_sub_epi16(a1, a2);
    const __m256i dco = set1w(Intra ? 8 : 4);
    constexpr int S = Intra ? 4 : 3;
    __m256i X[8];
    X[0] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(e0, e1), dco), S);
    X[4] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(e0, e1), dco), S);
    const __m256i d23 = _mm256_sub_epi16(e2, e3);
    const __m256i z =
        _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_add_epi16(d23, d23), one), set1w(23170));
    X[2] = _mm256_add_epi16(z, e3);
    X[6] = _mm256_sub_epi16(z, e3);
    const __m256i s13 = _mm256_add_epi16(b1, b3);
    const __m256i d30 = _mm256_sub_epi16(b3, b0);
    const __m256i d02 = _mm256_sub_epi16(b0, b2);
    const __m256i m1 =
        _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_add_epi16(d30, d30), one), set1w(23170));
    const __m256i m2 =
        _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_sub_epi16(d02, s13), one), set1w(25081));
    const __m256i m3 = _mm256_mulhi_epi16(_mm256_add_epi16(s13, two), set1w(20093));
    const __m256i m4 =
        _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_add_epi16(d02, d02), two), set1w(17734));
    const __m256i g = _mm256_add_epi16(_mm256_add_epi16(m3, s13), m2);
    const __m256i f = _mm256_add_epi16(m4, m2);
    const __m256i bm = _mm256_sub_epi16(b2, m1), bp = _mm256_add_epi16(b2, m1);
    X[1] = _mm256_add_epi16(bm, g);
    X[7] = _mm256_sub_epi16(bm, g);
    X[5] = _mm256_add_epi16(f, bp);
    X[3] = _mm256_sub_epi16(f, bp);

    __m256i any = _mm256_setzero_si256();
    for (int v = 0; v < 8; ++v) {
        const __m256i y = X[v];
        __m256i rev = _mm256_shufflelo_epi16(y, 0x1B);
        rev = _mm256_shufflehi_epi16(rev, 0x1B);
        rev = _mm256_shuffle_epi32(rev, 0x4E);
        const __m256i sd =
            _mm256_unpacklo_epi64(_mm256_adds_epi16(y, rev), _mm256_subs_epi16(y, rev));
        const int16_t* t = table + 32 * v;
        const __m256i p0 = _mm256_madd_epi16(bcast128(t), sd);
        const __m256i p1 = _mm256_madd_epi16(bcast128(t + 8), sd);
        const __m256i p2 = _mm256_madd_epi16(bcast128(t + 16), sd);
        const __m256i p3 = _mm256_madd_epi16(bcast128(t + 24), sd);
        auto pairsum = [](__m256i a, __m256i b) {
            const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
            return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0x88)),
                                    _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0xDD)));
        };
        __m256i lo = pairsum(p0, p1), hi = pairsum(p2, p3);
        if (Intra) {
            const __m256i half = _mm256_set1_epi32(32768);
            lo = _mm256_srai_epi32(_mm256_add_epi32(lo, half), 16);
            hi = _mm256_srai_epi32(_mm256_add_epi32(hi, half), 16);
        } else {
            lo = _mm256_srai_epi32(
                _mm256_add_epi32(lo, _mm256_srli_epi32(_mm256_srai_epi32(lo, 31), 16)), 16);
            hi = _mm256_srai_epi32(
                _mm256_add_epi32(hi, _mm256_srli_epi32(_mm256_srai_epi32(hi, 31), 16)), 16);
        }
        const __m256i lv = _mm256_packs_epi32(lo, hi);
        store_pair(lev_a + 8 * v, lev_b + 8 * v, lv);
        any = _mm256_or_si256(any, lv);
    }
    if (Intra) return 0;
    const uint32_t zero_bytes =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(any, zero)));
    return ((zero_bytes & 0xFFFFu) == 0xFFFFu ? 1 : 0) | ((zero_bytes >> 16) == 0xFFFFu ? 2 : 0);
}

// Pair origins inside the source / prediction block: (Y0,Y1), (Y2,Y3), (Cb,Cr).
struct PairGeom {
    int32_t offset[3];
    int32_t stride[3];
};
constexpr PairGeom kFramePairs{{0, 128, 256}, {16, 16, 16}};
constexpr PairGeom kFieldPairs{{0, 16, 256}, {32, 32, 16}};

template <bool Field>
void intra_transform(int16_t* blocks, const uint8_t* src, const int16_t* table,
                     const int16_t* dither) {
    const PairGeom& g = Field ? kFieldPairs : kFramePairs;
    for (int p = 0; p < 3; ++p)
        fdct_pair<true>(src + g.offset[p], nullptr, g.stride[p], blocks + 128 * p,
                        blocks + 128 * p + 64, table, dither + 128 * p, dither + 128 * p + 64);
}

template <bool Field>
int32_t inter_transform(int16_t* blocks, const uint8_t* src, const uint8_t* pred,
                        const int16_t* table, const int16_t* dither) {
    const PairGeom& g = Field ? kFieldPairs : kFramePairs;
    int32_t cbp = 63;
    for (int p = 0; p < 3; ++p) {
        const int zero =
            fdct_pair<false>(src + g.offset[p], pred + g.offset[p], g.stride[p], blocks + 128 * p,
                             blocks + 128 * p + 64, table, dither + 128 * p, dither + 128 * p + 64);
        if (zero & 1) cbp &= ~(1 << (5 - 2 * p));
        if (zero & 2) cbp &= ~(1 << (4 - 2 * p));
    }
    return cbp;
}

// ---------------------------------------------------------------------------------------------
// Inverse transform of a pair of blocks held in eight registers (row v of A | row v of B).

template <bool Intra>
void idct_pair(__m256i* r) {
    constexpr int S = Intra ? 10 : 11;
    constexpr int T = Intra ? 5 : 4;
    const __m256i round = _mm256_set1_epi32(Intra ? 512 : 1024);
    for (int v = 0; v < 8; ++v) {
        const auto& k = kIdctRows.row[v];
        __m256i x = _mm256_shufflelo_epi16(r[v], 0xD8);
        x = _mm256_shufflehi_epi16(x, 0xD8);
        const __m256i x02 = _mm256_shuffle_epi32(x, 0x00), x13 = _mm256_shuffle_epi32(x, 0x55);
        const __m256i x46 = _mm256_shuffle_epi32(x, 0xAA), x57 = _mm256_shuffle_epi32(x, 0xFF);
        const __m256i a =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x02, bcast128(k.even0)),
                                              _mm256_madd_epi16(x46, bcast128(k.even1))),
                             round);
        const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(x13, bcast128(k.odd0)),
                                           _mm256_madd_epi16(x57, bcast128(k.odd1)));
        const __m256i y0123 = _mm256_srai_epi32(_mm256_add_epi32(a, b), S);
        const __m256i y7654 = _mm256_srai_epi32(_mm256_sub_epi32(a, b), S);
        r[v] = _mm256_packs_epi32(y0123, _mm256_shuffle_epi32(y7654, 0x1B));
    }
    r[0] = _mm256_add_epi16(r[0], set1w(Intra ? 16 : 8));

    const __m256i one = set1w(1), two = set1w(2);
    const __m256i P = _mm256_add_epi16(r[0], r[4]), Q = _mm256_sub_epi16(r[0], r[4]);
    const __m256i s = _mm256_add_epi16(r[2], r[6]);
    const __m256i t =
        _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_add_epi16(s, s), one), set1w(23170));
    const __m256i e6 = _mm256_sub_epi16(_mm256_sub_epi16(r[2], r[6]), t);
    const __m256i S35 = _mm256_add_epi16(r[3], r[5]), D35 = _mm256_sub_epi16(r[3], r[5]);
    const __m256i S17 = _mm256_add_epi16(r[1], r[7]), D17 = _mm256_sub_epi16(r[1], r[7]);
    const __m256i k3 =
        _mm256_mulhi_epi16(_mm256_adds_epi16(_mm256_adds_epi16(S35, D17), one), set1w(25081));
    const __m256i k5 = _mm256_adds_epi16(
        _mm256_mulhi_epi16(_mm256_adds_epi16(_mm256_adds_epi16(S35, S35), two), set1w(17734)), k3);
    const __m256i g = _mm256_adds_epi16(D35, S17);
    const __m256i k1 =
        _mm256_mulhi_epi16(_mm256_adds_epi16(_mm256_adds_epi16(g, g), one), set1w(23170));
    const __m256i m4 = _mm256_adds_epi16(_mm256_subs_epi16(D35, S17), k5);
    const __m256i k0 = _mm256_mulhi_epi16(_mm256_adds_epi16(D17, two), set1w(20093));
    const __m256i m6 = _mm256_subs_epi16(_mm256_adds_epi16(D17, k0), k3);
    const __m256i e = _mm256_adds_epi16(k5, k1);
    const __m256i f = _mm256_subs_epi16(k1, m6);
    const __m256i E0 = _mm256_adds_epi16(P, t), E3 = _mm256_subs_epi16(P, t);
    const __m256i F1 = _mm256_adds_epi16(Q, e6), F2 = _mm256_subs_epi16(Q, e6);
    r[0] = _mm256_srai_epi16(_mm256_adds_epi16(E0, e), T);
    r[1] = _mm256_srai_epi16(_mm256_adds_epi16(F1, m6), T);
    r[2] = _mm256_srai_epi16(_mm256_subs_epi16(F2, m4), T);
    r[3] = _mm256_srai_epi16(_mm256_subs_epi16(E3, f), T);
    r[4] = _mm256_srai_epi16(_mm256_adds_epi16(E3, f), T);
    r[5] = _mm256_srai_epi16(_mm256_adds_epi16(F2, m4), T);
    r[6] = _mm256_srai_epi16(_mm256_subs_epi16(F1, m6), T);
    r[7] = _mm256_srai_epi16(_mm256_subs_epi16(E0, e), T);
}

// Intra dequantisation of a pair (same dequantisation row); MPEG saturates to -2048..2047.
template <bool Mpeg1>
void dequant_pair(__m256i* r, const int16_t* w) {
    const __m256i lo_lim = set1w(-2048), hi_lim = set1w(2047), one = set1w(1);
    const __m256i dc = _mm256_min_epi16(_mm256_max_epi16(r[0], lo_lim), hi_lim);
    __m256i parity = _mm256_setzero_si256();
    for (int v = 0; v < 8; ++v) {
        const __m256i q = r[v], m = bcast128(w + 8 * v);
        const __m256i pl = _mm256_mullo_epi16(q, m), ph = _mm256_mulhi_epi16(q, m);
        __m256i p0 = _mm256_unpacklo_epi16(pl, ph), p1 = _mm256_unpackhi_epi16(pl, ph);
        p0 = _mm256_srai_epi32(
            _mm256_add_epi32(p0, _mm256_srli_epi32(_mm256_srai_epi32(p0, 31), 28)), 4);
        p1 = _mm256_srai_epi32(
            _mm256_add_epi32(p1, _mm256_srli_epi32(_mm256_srai_epi32(p1, 31), 28)), 4);
        __m256i d = _mm256_packs_epi32(p0, p1);
        if (Mpeg1) {
            const __m256i zero = _mm256_setzero_si256();
            const __m256i even_nz = _mm256_andnot_si256(
                _mm256_cmpeq_epi16(d, zero), _mm256_cmpeq_epi16(_mm256_and_si256(d, one), zero));
            const __m256i sign = _mm256_or_si256(_mm256_srai_epi16(d, 15), one);
            d = _mm256_sub_epi16(d, _mm256_and_si256(even_nz, sign));
        }
        d = _mm256_min_epi16(_mm256_max_epi16(d, lo_lim), hi_lim);
        if (v == 0) d = _mm256_blend_epi16(d, dc, 0x01);  // coefficient 0 of each block
        r[v] = d;
        parity = _mm256_xor_si256(parity, d);
    }
    if (!Mpeg1) {
        parity = _mm256_xor_si256(parity, _mm256_shuffle_epi32(parity, 0x4E));
        parity = _mm256_xor_si256(parity, _mm256_shuffle_epi32(parity, 0xB1));
        parity = _mm256_xor_si256(parity, _mm256_srli_epi32(parity, 16));
        // Per block: 1 in every dword when the sum is even; moved to word 7 of the lane.
        const __m256i even = _mm256_andnot_si256(parity, _mm256_set1_epi32(1));
        const __m256i word7 = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, -1);
        r[7] = _mm256_xor_si256(r[7], _mm256_and_si256(_mm256_slli_epi32(even, 16), word7));
    }
}

inline void load_pair(const int16_t* a, const int16_t* b, __m256i* r) {
    for (int v = 0; v < 8; ++v) r[v] = pair128(a + 8 * v, b + 8 * v);
}
inline void save_pair(int16_t* a, int16_t* b, const __m256i* r) {
    for (int v = 0; v < 8; ++v) store_pair(a + 8 * v, b + 8 * v, r[v]);
}

// Samples of a pair: A's 8 bytes to dst_a, B's to dst_b (row v at v * pitch).
inline void write_pair(__m256i packed, uint8_t* dst_a, uint8_t* dst_b) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_a), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst_b), _mm256_extracti128_si256(packed, 1));
}

// Destinations of the three pairs.
struct PairDest {
    uint8_t* a;
    uint8_t* b;
    ptrdiff_t pitch;
};
template <bool Field>
PairDest pair_dest(int p, uint8_t* luma, int32_t luma_pitch, uint8_t* cb, uint8_t* cr,
                   int32_t chroma_pitch) {
    const ptrdiff_t lp = luma_pitch;
    if (p == 2) return {cb, cr, chroma_pitch};
    uint8_t* row = Field ? luma + p * lp : luma + p * 8 * lp;
    return {row, row + 8, Field ? 2 * lp : lp};
}

template <bool Field, bool Mpeg1>
void intra_reconstruct(int16_t* blocks, const int16_t* dq, uint8_t* luma, int32_t lp, uint8_t* cb,
                       uint8_t* cr, int32_t cp) {
    for (int p = 0; p < 3; ++p) {
        int16_t* a = blocks + 128 * p;
        int16_t* b = a + 64;
        __m256i r[8];
        load_pair(a, b, r);
        dequant_pair<Mpeg1>(r, dq);
        idct_pair<true>(r);
        const PairDest d = pair_dest<Field>(p, luma, lp, cb, cr, cp);
        for (int v = 0; v < 8; ++v)
            write_pair(_mm256_packus_epi16(r[v], r[v]), d.a + v * d.pitch, d.b + v * d.pitch);
        save_pair(a, b, r);
    }
}

template <bool Field>
void inter_reconstruct(int16_t* blocks, int32_t cbp, const uint8_t* pred, uint8_t* luma, int32_t lp,
                       uint8_t* cb, uint8_t* cr, int32_t cp) {
    const PairGeom& g = Field ? kFieldPairs : kFramePairs;
    for (int p = 0; p < 3; ++p) {
        const PairDest d = pair_dest<Field>(p, luma, lp, cb, cr, cp);
        const uint8_t* pp = pred + g.offset[p];
        const ptrdiff_t ps = g.stride[p];
        const bool coded_a = (cbp >> (5 - 2 * p)) & 1, coded_b = (cbp >> (4 - 2 * p)) & 1;
        int16_t* a = blocks + 128 * p;
        int16_t* b = a + 64;
        if (coded_a && coded_b) {
            __m256i r[8];
            load_pair(a, b, r);
            idct_pair<false>(r);
            for (int v = 0; v < 8; ++v) {
                const __m256i s = _mm256_adds_epi16(widen16(pp + v * ps), r[v]);
                write_pair(_mm256_packus_epi16(s, s), d.a + v * d.pitch, d.b + v * d.pitch);
            }
            save_pair(a, b, r);
            continue;
        }
        // One or neither block coded: the single-block SSE2 step or a copy of the prediction.
        auto one = [&](bool coded, int16_t* blk, const uint8_t* pr, uint8_t* dst) {
            if (coded) {
                (ps == 32 ? ve_inter_idct_add_field_block_sse2 : ve_inter_idct_add_block_sse2)(
                    blk, pr, dst, static_cast<int32_t>(d.pitch));
            } else {
                for (int v = 0; v < 8; ++v) std::memcpy(dst + v * d.pitch, pr + v * ps, 8);
            }
        };
        one(coded_a, a, pp, d.a);
        one(coded_b, b, pp + 8, d.b);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Members of the AVX2 set.

namespace ve_kernels_detail {

namespace {
void intra_transform_frame_avx2(int16_t* blocks, const uint8_t* src, const int16_t* table,
                                const int16_t* dither) {
    intra_transform<false>(blocks, src, table, dither);
}
void intra_transform_field_avx2(int16_t* blocks, const uint8_t* src, const int16_t* table,
                                const int16_t* dither) {
    intra_transform<true>(blocks, src, table, dither);
}
int32_t inter_transform_frame_avx2(int16_t* blocks, const uint8_t* src, const uint8_t* pred,
                                   const int16_t* table, const int16_t* dither) {
    return inter_transform<false>(blocks, src, pred, table, dither);
}
int32_t inter_transform_field_avx2(int16_t* blocks, const uint8_t* src, const uint8_t* pred,
                                   const int16_t* table, const int16_t* dither) {
    return inter_transform<true>(blocks, src, pred, table, dither);
}
void intra_reconstruct_frame_avx2(int16_t* blocks, const int16_t* dq, uint8_t* luma, int32_t lp,
                                  uint8_t* cb, uint8_t* cr, int32_t cp) {
    intra_reconstruct<false, false>(blocks, dq, luma, lp, cb, cr, cp);
}
void intra_reconstruct_field_avx2(int16_t* blocks, const int16_t* dq, uint8_t* luma, int32_t lp,
                                  uint8_t* cb, uint8_t* cr, int32_t cp) {
    intra_reconstruct<true, false>(blocks, dq, luma, lp, cb, cr, cp);
}
void intra_reconstruct_mpeg1_avx2(int16_t* blocks, const int16_t* dq, uint8_t* luma, int32_t lp,
                                  uint8_t* cb, uint8_t* cr, int32_t cp) {
    intra_reconstruct<false, true>(blocks, dq, luma, lp, cb, cr, cp);
}
void inter_reconstruct_frame_avx2(int16_t* blocks, int32_t cbp, const uint8_t* pred, uint8_t* luma,
                                  int32_t lp, uint8_t* cb, uint8_t* cr, int32_t cp) {
    inter_reconstruct<false>(blocks, cbp, pred, luma, lp, cb, cr, cp);
}
void inter_reconstruct_field_avx2(int16_t* blocks, int32_t cbp, const uint8_t* pred, uint8_t* luma,
                                  int32_t lp, uint8_t* cb, uint8_t* cr, int32_t cp) {
    inter_reconstruct<true>(blocks, cbp, pred, luma, lp, cb, cr, cp);
}
}  // namespace

const ve_kernel_set kSetAvx2 = {
    "avx2",
    ve_load_mb_progressive_sse2,
    ve_load_mb_interlaced_sse2,
    ve_dct_type_metric_sse2,
    ve_inter_score_sse2,
    intra_transform_frame_avx2,
    intra_transform_field_avx2,
    inter_transform_frame_avx2,
    inter_transform_field_avx2,
    ve_intra_fdct_block_sse2,
    ve_intra_fdct_field_block_sse2,
    ve_inter_fdct_block_sse2,
    ve_inter_fdct_field_block_sse2,
    intra_reconstruct_frame_avx2,
    intra_reconstruct_field_avx2,
    intra_reconstruct_mpeg1_avx2,
    inter_reconstruct_frame_avx2,
    inter_reconstruct_field_avx2,
    ve_store_mb_sse2,
    ve_inter_idct_add_block_sse2,
    ve_inter_idct_add_field_block_sse2,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // motion search
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // prediction fetch and averages
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace ve_kernels_detail
