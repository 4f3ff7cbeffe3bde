// The AVX2 kernel set: the transforms and reconstructions work on two 8x8 blocks at once, one
// in each 128-bit lane (Y0|Y1, Y2|Y3, Cb|Cr lie side by side in the work records), with exactly
// the SSE2 set's per-lane arithmetic (ve_kernels_simd.h). The set is the SSE2 set with those
// members replaced. Compiled with -mavx2; used only when the processor reports AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ve_kernels.h"
#include "ve_kernels_internal.h"
#include "ve_kernels_mb.h"
#include "ve_kernels_motion.h"
#include "ve_kernels_simd.h"

namespace {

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

// 256-bit registers: row v of block A in the low lane, row v of block B in the high lane.
struct V256 {
    using T = __m256i;
    static T zero() { return _mm256_setzero_si256(); }
    static T set1(int16_t v) { return _mm256_set1_epi16(v); }
    static T set1_32(int32_t v) { return _mm256_set1_epi32(v); }
    static T row(const int16_t* p) { return bcast128(p); }
    static T add(T a, T b) { return _mm256_add_epi16(a, b); }
    static T sub(T a, T b) { return _mm256_sub_epi16(a, b); }
    static T adds(T a, T b) { return _mm256_adds_epi16(a, b); }
    static T subs(T a, T b) { return _mm256_subs_epi16(a, b); }
    static T mulhi(T a, T b) { return _mm256_mulhi_epi16(a, b); }
    static T srai(T a, int n) { return _mm256_srai_epi16(a, n); }
    static T add32(T a, T b) { return _mm256_add_epi32(a, b); }
    static T sub32(T a, T b) { return _mm256_sub_epi32(a, b); }
    static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
    static T srai32(T a, int n) { return _mm256_srai_epi32(a, n); }
    static T srli32(T a, int n) { return _mm256_srli_epi32(a, n); }
    static T madd(T a, T b) { return _mm256_madd_epi16(a, b); }
    static T packs32(T a, T b) { return _mm256_packs_epi32(a, b); }
    static T unpacklo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
    template <int I>
    static T shufflelo(T a) {
        return _mm256_shufflelo_epi16(a, I);
    }
    template <int I>
    static T shufflehi(T a) {
        return _mm256_shufflehi_epi16(a, I);
    }
    template <int I>
    static T shuffle32(T a) {
        return _mm256_shuffle_epi32(a, I);
    }
    static T pairsum(T a, T b) {
        const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
        return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0x88)),
                                _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, 0xDD)));
    }
};

// ---------------------------------------------------------------------------------------------
// Forward transform of a pair of blocks. Source rows hold 8 samples of block A followed by 8
// of block B. Returns bit 0 set when all levels of A are zero, bit 1 for B.

template <bool Intra>
int fdct_pair(const uint8_t* src, const uint8_t* pred, ptrdiff_t stride, int16_t* levels,
              const int16_t* table, const int16_t* dither) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i upper = set1w(Intra ? 4080 : 2040);
    __m256i x[8];
    for (int r = 0; r < 8; ++r) {
        __m256i s = widen16(src + r * stride);
        s = Intra ? _mm256_slli_epi16(s, 4) : _mm256_slli_epi16(s, 3);
        s = _mm256_add_epi16(s, pair128(dither + 8 * r, dither + 64 + 8 * r));
        s = _mm256_min_epi16(_mm256_max_epi16(s, zero), upper);
        if (!Intra) s = _mm256_sub_epi16(s, _mm256_slli_epi16(widen16(pred + r * stride), 3));
        x[r] = s;
    }
    __m256i lv[8];
    ve_simd::fdct_rows<V256, Intra>(x, lv, table);
    __m256i any = _mm256_setzero_si256();
    for (int v = 0; v < 8; ++v) {
        store_pair(levels + 8 * v, levels + 64 + 8 * v, lv[v]);
        any = _mm256_or_si256(any, lv[v]);
    }
    const uint32_t zero_bytes =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(any, zero)));
    return ((zero_bytes & 0xFFFFu) == 0xFFFFu ? 1 : 0) | ((zero_bytes >> 16) == 0xFFFFu ? 2 : 0);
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

// Row v of a pair of results, packed to samples: A's 8 bytes to dest[0], B's to dest[1].
inline void write_pair(__m256i packed, const ve_mb::Dest* d, int v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d[0].ptr + v * d[0].pitch),
                     _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d[1].ptr + v * d[1].pitch),
                     _mm256_extracti128_si256(packed, 1));
}

using ve_mb::Dest;

// The per-pair steps of the macroblock loops (see ve_kernels_mb.h).
struct Avx2 {
    static constexpr int kBlocks = 2;

    template <bool Intra>
    static int fdct(const uint8_t* src, const uint8_t* pred, ptrdiff_t stride, int16_t* levels,
                    const int16_t* table, const int16_t* dither) {
        return fdct_pair<Intra>(src, pred, stride, levels, table, dither);
    }

    template <bool Mpeg1>
    static void intra_recon(int16_t* blocks, const int16_t* dequant, const Dest* d) {
        __m256i r[8];
        load_pair(blocks, blocks + 64, r);
        dequant_pair<Mpeg1>(r, dequant);
        ve_simd::idct_rows<V256, true>(r);
        for (int v = 0; v < 8; ++v) write_pair(_mm256_packus_epi16(r[v], r[v]), d, v);
        save_pair(blocks, blocks + 64, r);
    }

    static void inter_recon(int16_t* blocks, unsigned coded, const uint8_t* pred,
                            ptrdiff_t pred_stride, const Dest* d) {
        if (coded == 3) {
            __m256i r[8];
            load_pair(blocks, blocks + 64, r);
            ve_simd::idct_rows<V256, false>(r);
            for (int v = 0; v < 8; ++v) {
                const __m256i s = _mm256_adds_epi16(widen16(pred + v * pred_stride), r[v]);
                write_pair(_mm256_packus_epi16(s, s), d, v);
            }
            save_pair(blocks, blocks + 64, r);
            return;
        }
        // One or neither block coded: the SSE2 set's block step or a copy of the prediction.
        const ve_kernel_set& below = ve_kernels_detail::sse2_kernels();
        const auto step =
            pred_stride == 32 ? below.inter_idct_add_field_block : below.inter_idct_add_block;
        for (int i = 0; i < 2; ++i) {
            const uint8_t* p = pred + 8 * i;
            if ((coded >> i) & 1) {
                step(blocks + 64 * i, p, d[i].ptr, static_cast<int32_t>(d[i].pitch));
            } else {
                for (int v = 0; v < 8; ++v)
                    std::memcpy(d[i].ptr + v * d[i].pitch, p + v * pred_stride, 8);
            }
        }
    }
};

// Inter frame/field DCT decision: each residual row's 16 samples as words in one register, a
// window of three rows moving down each half of the macroblock.
int32_t inter_score(const uint8_t* src, const uint8_t* pred) {
    const auto residual = [&](int r) {
        return _mm256_sub_epi16(widen16(src + 16 * r), widen16(pred + 16 * r));
    };
    __m256i pos = _mm256_setzero_si256(), neg = _mm256_setzero_si256();
    for (int h = 0; h <= 8; h += 8) {
        __m256i e0 = residual(h), e1 = residual(h + 1);
        for (int r = 0; r < 6; ++r) {
            const __m256i e2 = residual(h + r + 2);
            const __m256i d1 = _mm256_sub_epi16(e0, e1), d2 = _mm256_sub_epi16(e0, e2);
            pos = _mm256_add_epi32(pos, _mm256_madd_epi16(d1, d1));
            neg = _mm256_add_epi32(neg, _mm256_madd_epi16(d2, d2));
            e0 = e1;
            e1 = e2;
        }
    }
    const __m256i diff = _mm256_sub_epi32(pos, neg);
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(diff), _mm256_extracti128_si256(diff, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
    return _mm_cvtsi128_si32(t);
}

// Rows r and r + 1 of a block of 16-sample rows, r in the low lane.
inline __m256i two_rows(const uint8_t* p, ptrdiff_t pitch) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + pitch),
                               reinterpret_cast<const __m128i*>(p));
}
inline void store_two_rows(uint8_t* p, ptrdiff_t pitch, __m256i v) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + pitch), reinterpret_cast<__m128i*>(p), v);
}
inline uint32_t sum_of_sums(__m256i s) {
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return uint32_t(_mm_cvtsi128_si32(t) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(t, t)));
}

// The search and half-sample fetch policy of the motion kernels (see ve_kernels_motion.h): two
// rows to a register (the fetches' blocks have an even number of rows); the other prediction
// slots stay the SSE2 set's.
struct Avx2Search {
    static uint32_t sad_average(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp,
                                const uint8_t* s, ptrdiff_t sp, int rows) {
        __m256i t = _mm256_setzero_si256();
        for (int r = 0; r < rows; r += 2)
            t = _mm256_add_epi64(t, _mm256_sad_epu8(_mm256_avg_epu8(two_rows(a + r * ap, ap),
                                                                    two_rows(b + r * bp, bp)),
                                                    two_rows(s + r * sp, sp)));
        return sum_of_sums(t);
    }
    static void average(uint8_t* dst, ptrdiff_t dp, const uint8_t* a, ptrdiff_t ap,
                        const uint8_t* b, ptrdiff_t bp, int rows) {
        for (int r = 0; r < rows; r += 2)
            store_two_rows(dst + r * dp, dp,
                           _mm256_avg_epu8(two_rows(a + r * ap, ap), two_rows(b + r * bp, bp)));
    }
    static void copy(uint8_t* dst, ptrdiff_t dp, const uint8_t* src, ptrdiff_t sp, int rows) {
        for (int r = 0; r < rows; r += 2)
            store_two_rows(dst + r * dp, dp, two_rows(src + r * sp, sp));
    }

    static uint32_t sad(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp, int rows) {
        __m256i s = _mm256_setzero_si256();
        int r = 0;
        for (; r + 2 <= rows; r += 2)
            s = _mm256_add_epi64(
                s, _mm256_sad_epu8(two_rows(a + r * ap, ap), two_rows(b + r * bp, bp)));
        uint32_t sum = sum_of_sums(s);
        if (r < rows) {
            const __m128i t =
                _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + r * ap)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + r * bp)));
            sum += uint32_t(_mm_cvtsi128_si32(t) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(t, t)));
        }
        return sum;
    }
    static void sad_two(const uint8_t* a0, const uint8_t* a1, ptrdiff_t ap, const uint8_t* b,
                        ptrdiff_t bp, int rows, uint32_t* s0, uint32_t* s1) {
        if (rows & 1) {
            *s0 = sad(a0, ap, b, bp, rows);
            *s1 = sad(a1, ap, b, bp, rows);
            return;
        }
        __m256i t0 = _mm256_setzero_si256(), t1 = _mm256_setzero_si256();
        for (int r = 0; r < rows; r += 2) {
            const __m256i row = two_rows(b + r * bp, bp);
            t0 = _mm256_add_epi64(t0, _mm256_sad_epu8(two_rows(a0 + r * ap, ap), row));
            t1 = _mm256_add_epi64(t1, _mm256_sad_epu8(two_rows(a1 + r * ap, ap), row));
        }
        *s0 = sum_of_sums(t0);
        *s1 = sum_of_sums(t1);
    }
};

}  // namespace

namespace ve_kernels_detail {

const ve_kernel_set& avx2_kernels() {
    static const ve_kernel_set k = derive_kernel_set(sse2_kernels(), [] {
        ve_kernel_set s = {.name = "avx2", .inter_score = inter_score};
        ve_mb::fill_macroblock_members<Avx2>(s);
        ve_motion::fill_search_members<Avx2Search>(s);
        ve_motion::fill_fetch_members<Avx2Search>(s);
        return s;
    }());
    return k;
}

}  // namespace ve_kernels_detail
