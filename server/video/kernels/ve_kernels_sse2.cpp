// The SSE2 kernel set: the portable set's arithmetic on 128-bit registers. Every 16-bit step
// uses the instruction with the same wrapping or saturating behaviour as the portable code.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ve_kernels.h"
#include "ve_kernels_internal.h"
#include "ve_kernels_mb.h"
#include "ve_kernels_coarse.h"
#include "ve_kernels_motion.h"
#include "ve_kernels_simd.h"

namespace {

// Loads a macroblock from packed 4:2:2 lines, scores it for the DCT-type choice, quantises and
// reconstructs 8x8 blocks, and measures or builds motion predictions. A macroblock is 256 luma
// bytes followed by eight rows of 8 Cb and 8 Cr bytes; load_mb writes that layout and store_mb
// splits it into planes. The free functions go straight into the kernel set, while Sse2,
// Sse2Blocks and Sse2Rows supply the steps for the fill templates called in sse2_kernels. load16
// and store16 need 16-byte aligned addresses; the other load and store helpers do not.
inline __m128i load16(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i loadu16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store16(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline void storeu16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline __m128i set1w(int16_t v) { return _mm_set1_epi16(v); }

// Sum of the two 64-bit halves of a psadbw-style accumulator.
inline uint32_t hsum64(__m128i v) {
    // Reading the low 32 bits of each half is enough: one psadbw adds at most 8 * 255 = 2040 per
    // half, so sixteen rows reach 32640.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)));
}
// Adds the four dwords in two folds: 0x4E swaps the 64-bit halves, then 0xB1 swaps the dwords
// within each half. The sum wraps at 32 bits.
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
    // The two pointers each advance by two pitches, so together they supply alternate lines. Both
    // pointers and this step must be multiples of 16, because every source row goes through the
    // aligned load16.
    const ptrdiff_t step = static_cast<ptrdiff_t>(pitch) * 2;
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    __m128i lo[16], hi[16];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* a = first_line + i * step;
        const uint8_t* b = second_line + i * step;
        // The next macroblock's bytes of these lines.
        _mm_prefetch(reinterpret_cast<const char*>(a + 32), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char*>(b + 32), _MM_HINT_NTA);
        // Rows are stored in output order, first_line in the even entries and second_line in the
        // odd ones. One line is 32 bytes for 16 pixels: lo holds the left eight pixels, hi the
        // right eight.
        lo[2 * i] = load16(a);
        hi[2 * i] = load16(a + 16);
        lo[2 * i + 1] = load16(b);
        hi[2 * i + 1] = load16(b + 16);
    }
    // Rounded mean of 256 samples, taken from the caller's sum and not from the pixels loaded
    // here. A sum of 65280 (all samples 255) gives 65408 >> 8 = 255; sums from 65408 up would
    // reach 256 and wrap to 0.
    const int32_t m = ((static_cast<int32_t>(luma_sum) + 128) >> 8) & 255;
    const __m128i mean = _mm_set1_epi8(static_cast<char>(m));
    __m128i act = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r) {
        const __m128i y =
            _mm_packus_epi16(_mm_and_si128(lo[r], low_bytes), _mm_and_si128(hi[r], low_bytes));
        store16(out + 16 * r, y);
        // Accumulates the absolute deviation of the luma from the mean, which becomes the return
        // value; at most 256 * 255 = 65280.
        act = _mm_add_epi64(act, _mm_sad_epu8(y, mean));
    }
    // Halves the chroma vertically, sixteen lines to eight. The averages run over whole bytes,
    // luma included; the shifts by 8 below drop the luma results.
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
        // Separates the alternating pairs, leaving eight Cb bytes in the low half and eight Cr
        // bytes in the high half.
        const __m128i cbcr = _mm_packus_epi16(_mm_and_si128(c, low_bytes), _mm_srli_epi16(c, 8));
        store16(out + 256 + 16 * k, cbcr);
    }
    return hsum64(act);
}

// ---------------------------------------------------------------------------------------------
// DCT-type decisions.

int32_t dct_type_metric(const uint8_t* src) {
    // Returns the differences between adjacent luma rows minus those between rows two apart. Rows
    // alternating between 0 and 100 give 12 * 16 * 100 - 0 = 19200, so a positive result means
    // neighbouring lines match worse than lines of equal parity.
    __m128i row[16];
    for (int r = 0; r < 16; ++r) row[r] = load16(src + 16 * r);
    __m128i pos = _mm_setzero_si128(), neg = _mm_setzero_si128();
    // The upper and lower eight rows are measured separately, so no pair crosses from row 7 to row
    // 8. Six steps keep r + 2 within each half and give both sums the same number of terms.
    for (int h = 0; h <= 8; h += 8) {
        for (int r = 0; r < 6; ++r) {
            pos = _mm_add_epi64(pos, _mm_sad_epu8(row[h + r], row[h + r + 1]));
            neg = _mm_add_epi64(neg, _mm_sad_epu8(row[h + r], row[h + r + 2]));
        }
    }
    return static_cast<int32_t>(hsum64(pos)) - static_cast<int32_t>(hsum64(neg));
}

// Applies the row comparison of dct_type_metric to the residual src - pred, with squared instead
// of absolute differences. Only the 256 luma bytes of each buffer are read, and both must be
// 16-byte aligned.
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
            // e0, e1 and e2 are three consecutive residual rows; sliding them down means each step
            // computes just one new row.
            __m128i e0 = residual(h), e1 = residual(h + 1);
            for (int r = 0; r < 6; ++r) {
                const __m128i e2 = residual(h + r + 2);
                const __m128i d1 = _mm_sub_epi16(e0, e1), d2 = _mm_sub_epi16(e0, e2);
                // A residual lies within -255..255 and a difference within -510..510, so madd
                // yields at most 520200 per dword. The 24 additions per lane stay far below the
                // 32-bit limit.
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

using V = ve_simd::V128;

// Forward transform of one block; returns 1 when every level is zero.
template <bool Intra>
int fdct_block(const uint8_t* src, const uint8_t* pred, ptrdiff_t stride, int16_t* levels,
               const int16_t* table, const int16_t* dither) {
    const __m128i zero = _mm_setzero_si128();
    // The largest sample at the working scale: 255 * 16 for intra, 255 * 8 for inter.
    const __m128i upper = set1w(Intra ? 4080 : 2040);
    __m128i x[8];
    for (int r = 0; r < 8; ++r) {
        __m128i s = _mm_unpacklo_epi8(load8(src + r * stride), zero);
        s = Intra ? _mm_slli_epi16(s, 4) : _mm_slli_epi16(s, 3);
        // Dither is added at the scaled precision, so it can be a fraction of a sample step. It is
        // read as eight aligned words per row.
        s = _mm_add_epi16(s, load16(dither + 8 * r));
        // Clamping comes before the prediction is subtracted, so dither cannot push a source
        // sample outside 0..255. An intra sample of 255 with dither 10 gives 4090 and is cut to
        // 4080.
        s = _mm_min_epi16(_mm_max_epi16(s, zero), upper);
        if (!Intra) {
            const __m128i p = _mm_unpacklo_epi8(load8(pred + r * stride), zero);
            // The prediction gets the same scale of 8 but no dither, leaving a residual within
            // -2040..2040. Intra blocks never read pred.
            s = _mm_sub_epi16(s, _mm_slli_epi16(p, 3));
        }
        x[r] = s;
    }
    __m128i lv[8];
    ve_simd::fdct_rows<V, Intra>(x, lv, table);
    __m128i any = _mm_setzero_si128();
    for (int v = 0; v < 8; ++v) {
        store16(levels + 8 * v, lv[v]);
        // ORing the rows leaves a word zero only if that column is zero in all eight rows, so one
        // compare tests all 64 levels, the DC level included.
        any = _mm_or_si128(any, lv[v]);
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) == 0xFFFF ? 1 : 0;
}

// Intra dequantisation of one block held in registers (MPEG saturates to -2048..2047).
template <bool Mpeg1>
void dequant_intra(__m128i* r, const int16_t* w) {
    // The DC level is saved before the loop overwrites r[0]. _mm_extract_epi16 zero-extends, so
    // the cast is needed to recover a negative value.
    const int16_t dc = static_cast<int16_t>(_mm_extract_epi16(r[0], 0));
    const int16_t dc_value = dc < -2048 ? int16_t{-2048} : (dc > 2047 ? int16_t{2047} : dc);
    const __m128i lo_lim = set1w(-2048), hi_lim = set1w(2047);
    __m128i parity = _mm_setzero_si128();
    for (int v = 0; v < 8; ++v) {
        const __m128i q = r[v], m = load16(w + 8 * v);
        // The low and high product halves are interleaved into full 32-bit products, since level
        // times weight can exceed 16 bits.
        const __m128i pl = _mm_mullo_epi16(q, m), ph = _mm_mulhi_epi16(q, m);
        __m128i p0 = _mm_unpacklo_epi16(pl, ph), p1 = _mm_unpackhi_epi16(pl, ph);
        // Division by 16 truncating toward zero.
        p0 = _mm_srai_epi32(_mm_add_epi32(p0, _mm_srli_epi32(_mm_srai_epi32(p0, 31), 28)), 4);
        // Adding 15 to negative products makes the shift truncate: -17 becomes -2, and -2 >> 4 is
        // -1, where a plain shift would give -2.
        p1 = _mm_srai_epi32(_mm_add_epi32(p1, _mm_srli_epi32(_mm_srai_epi32(p1, 31), 28)), 4);
        __m128i d = _mm_packs_epi32(p0, p1);
        if (Mpeg1) {
            const __m128i one = set1w(1);
            // An even non-zero value moves one step toward zero.
            const __m128i even_nz =
                _mm_andnot_si128(_mm_cmpeq_epi16(d, _mm_setzero_si128()),
                                 _mm_cmpeq_epi16(_mm_and_si128(d, one), _mm_setzero_si128()));
            // The step is +1 or -1 with the sign of d, so 6 becomes 5 and -6 becomes -5, while odd
            // values and zero stay.
            const __m128i sign = _mm_or_si128(_mm_srai_epi16(d, 15), one);
            d = _mm_sub_epi16(d, _mm_and_si128(even_nz, sign));
        }
        d = _mm_min_epi16(_mm_max_epi16(d, lo_lim), hi_lim);
        // Puts back the clamped DC, which must bypass both the weight and the odd-value step. It
        // has to precede the parity update so that the sum covers the final value.
        if (v == 0) d = _mm_insert_epi16(d, dc_value, 0);
        r[v] = d;
        // Bit 0 of an XOR equals bit 0 of the sum, so the parity of 64 coefficients is tracked
        // without adding them.
        parity = _mm_xor_si128(parity, d);
    }
    if (!Mpeg1) {
        // Mismatch control: flip the lowest bit of coefficient 63 when the sum is even.
        parity = _mm_xor_si128(parity, _mm_shuffle_epi32(parity, 0x4E));
        // Folding continues until bit 0 of the lowest word combines all eight columns.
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
inline void save_block(int16_t* blk, const __m128i* r) {
    for (int v = 0; v < 8; ++v) store16(blk + 8 * v, r[v]);
}

using ve_mb::Dest;

// The per-block steps of the macroblock loops (see ve_kernels_mb.h).
struct Sse2 {
    // Each call handles one block, so the steps use only d[0] and bit 0 of coded.
    static constexpr int kBlocks = 1;

    template <bool Intra>
    static int fdct(const uint8_t* src, const uint8_t* pred, ptrdiff_t stride, int16_t* levels,
                    const int16_t* table, const int16_t* dither) {
        return fdct_block<Intra>(src, pred, stride, levels, table, dither);
    }

    template <bool Mpeg1>
    static void intra_recon(int16_t* block, const int16_t* dequant, const Dest* d) {
        __m128i r[8];
        load_block(block, r);
        // Dequantisation must come first, as block arrives holding quantised levels. The pack
        // after the transform clamps samples to 0..255, with no prediction added.
        dequant_intra<Mpeg1>(r, dequant);
        ve_simd::idct_rows<V, true>(r);
        for (int v = 0; v < 8; ++v) store8(d[0].ptr + v * d[0].pitch, _mm_packus_epi16(r[v], r[v]));
        // The blocks are scratch: leave the transformed values as the portable set does.
        save_block(block, r);
    }

    static void inter_recon(int16_t* block, unsigned coded, const uint8_t* pred,
                            ptrdiff_t pred_stride, const Dest* d) {
        // A coded block must already hold dequantised coefficients, because this path goes
        // straight to the inverse transform. An uncoded block is neither read nor written.
        if (coded & 1) {
            const __m128i zero = _mm_setzero_si128();
            __m128i r[8];
            load_block(block, r);
            ve_simd::idct_rows<V, false>(r);
            for (int v = 0; v < 8; ++v) {
                const __m128i p = _mm_unpacklo_epi8(load8(pred + v * pred_stride), zero);
                // The saturating add and the unsigned pack clamp the result: prediction 250 plus
                // residual 20 gives 270, stored as 255.
                const __m128i s = _mm_adds_epi16(p, r[v]);
                store8(d[0].ptr + v * d[0].pitch, _mm_packus_epi16(s, s));
            }
            save_block(block, r);
        } else {
            for (int v = 0; v < 8; ++v)
                store8(d[0].ptr + v * d[0].pitch, load8(pred + v * pred_stride));
        }
    }
};

// Block primitives of the coarse search kernels (see ve_kernels_coarse.h): two 4-sample rows
// packed into one 8-byte group per packed SAD.
struct Sse2Blocks {
    static __m128i rows4(const uint8_t* p, ptrdiff_t pitch) {
        // memcpy reads exactly four bytes at any alignment, so nothing past the block is touched.
        // The upper eight bytes of the result are zero and add nothing to a SAD.
        int32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + pitch, 4);
        return _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    }
    static uint32_t sad4(const uint8_t* a, const uint8_t* b, ptrdiff_t pitch, int rows) {
        __m128i s = _mm_sad_epu8(rows4(a, pitch), rows4(b, pitch));
        // Four rows are compared only when rows is exactly 4; any other value compares two.
        if (rows == 4)
            s = _mm_add_epi64(
                s, _mm_sad_epu8(rows4(a + 2 * pitch, pitch), rows4(b + 2 * pitch, pitch)));
        return uint32_t(_mm_cvtsi128_si32(s));
    }
    static uint32_t variance(const uint8_t* current, const uint8_t* reference, ptrdiff_t n,
                             int32_t* sum) {
        // Returns the sum of squared differences and stores their signed sum in *sum; the mean is
        // not removed here. Eight differences of 3 give 72 and 24, and 72 - 24 * 24 / 8 = 0 is the
        // spread around the mean.
        const __m128i zero = _mm_setzero_si128();
        __m128i s = zero, q = zero;
        // Samples are consumed in whole groups of eight, so n must be a multiple of 8 to avoid
        // reading past the end.
        for (ptrdiff_t i = 0; i < n; i += 8) {
            const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(load8(current + i), zero),
                                            _mm_unpacklo_epi8(load8(reference + i), zero));
            s = _mm_add_epi32(s, _mm_madd_epi16(d, _mm_set1_epi16(1)));
            q = _mm_add_epi32(q, _mm_madd_epi16(d, d));
        }
        const auto total = [](__m128i v) {
            v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
            v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
            return _mm_cvtsi128_si32(v);
        };
        *sum = total(s);
        return uint32_t(total(q));
    }
};

// Row primitives of the motion kernels (see ve_kernels_motion.h).
struct Sse2Rows {
    static uint32_t sad(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp, int rows) {
        __m128i s = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r)
            s = _mm_add_epi64(s, _mm_sad_epu8(loadu16(a + r * ap), loadu16(b + r * bp)));
        return hsum64(s);
    }
    static void sad_two(const uint8_t* a0, const uint8_t* a1, ptrdiff_t ap, const uint8_t* b,
                        ptrdiff_t bp, int rows, uint32_t* s0, uint32_t* s1) {
        __m128i t0 = _mm_setzero_si128(), t1 = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r) {
            // The row of b is loaded once and compared with both candidates, which share the pitch
            // ap.
            const __m128i row = loadu16(b + r * bp);
            t0 = _mm_add_epi64(t0, _mm_sad_epu8(loadu16(a0 + r * ap), row));
            t1 = _mm_add_epi64(t1, _mm_sad_epu8(loadu16(a1 + r * ap), row));
        }
        *s0 = hsum64(t0);
        *s1 = hsum64(t1);
    }
    static void average(uint8_t* dst, ptrdiff_t dp, const uint8_t* a, ptrdiff_t ap,
                        const uint8_t* b, ptrdiff_t bp, int rows) {
        for (int r = 0; r < rows; ++r)
            storeu16(dst + r * dp, _mm_avg_epu8(loadu16(a + r * ap), loadu16(b + r * bp)));
    }
    static uint32_t sad_average(const uint8_t* a, ptrdiff_t ap, const uint8_t* b, ptrdiff_t bp,
                                const uint8_t* s, ptrdiff_t sp, int rows) {
        // Averages with the same upward rounding as average, so the result equals the SAD against
        // the block that average would write, without storing it.
        __m128i t = _mm_setzero_si128();
        for (int r = 0; r < rows; ++r)
            t = _mm_add_epi64(t,
                              _mm_sad_epu8(_mm_avg_epu8(loadu16(a + r * ap), loadu16(b + r * bp)),
                                           loadu16(s + r * sp)));
        return hsum64(t);
    }
    static void copy(uint8_t* dst, ptrdiff_t dp, const uint8_t* src, ptrdiff_t sp, int rows) {
        for (int r = 0; r < rows; ++r) storeu16(dst + r * dp, loadu16(src + r * sp));
    }
    // Exact four-sample rounding: the sums of the two columns of each row pair on words.
    static void average4(uint8_t* dst, ptrdiff_t dp, const uint8_t* src, ptrdiff_t line, int rows) {
        // Reads 17 columns and rows + 1 lines of src. Two chained byte averages would round up
        // twice: samples 0, 0, 0, 1 would give 1, while (1 + 2) >> 2 gives 0.
        const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        const auto pair_sums = [&](const uint8_t* p, __m128i* lo, __m128i* hi) {
            const __m128i x = loadu16(p), y = loadu16(p + 1);
            *lo = _mm_add_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
            *hi = _mm_add_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
        };
        __m128i lo0, hi0;
        pair_sums(src, &lo0, &hi0);
        for (int r = 0; r < rows; ++r) {
            __m128i lo1, hi1;
            pair_sums(src + (r + 1) * line, &lo1, &hi1);
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
            storeu16(dst + r * dp, _mm_packus_epi16(lo, hi));
            // The lower line's column sums become the upper ones of the next row, so each source
            // line is summed once.
            lo0 = lo1;
            hi0 = hi1;
        }
    }
    template <ve_motion::HalfSampleMode M>
    static void chroma(uint8_t* dst, ptrdiff_t dp, const uint8_t* src, ptrdiff_t line, int rows) {
        using ve_motion::HalfSampleMode;
        // M is fixed at compile time. Horizontal modes read a ninth column and vertical modes one
        // line beyond rows, so src must extend that far.
        const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* p = src + r * line;
            const uint8_t* q = p + line;
            __m128i v;
            if (M == HalfSampleMode::kFull) {
                v = load8(p);
            } else if (M == HalfSampleMode::kHorizontal) {
                v = _mm_avg_epu8(load8(p), load8(p + 1));
            } else if (M == HalfSampleMode::kVertical) {
                v = _mm_avg_epu8(load8(p), load8(q));
            } else {  // exact four-sample rounding on words
                const __m128i s =
                    _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(load8(p), zero),
                                                _mm_unpacklo_epi8(load8(p + 1), zero)),
                                  _mm_add_epi16(_mm_unpacklo_epi8(load8(q), zero),
                                                _mm_unpacklo_epi8(load8(q + 1), zero)));
                const __m128i w = _mm_srli_epi16(_mm_add_epi16(s, two), 2);
                v = _mm_packus_epi16(w, w);
            }
            store8(dst + r * dp, v);
        }
    }
};

// luma must be 16-byte aligned and lp a multiple of 16 for store16; the chroma planes take 8-byte
// stores at any alignment. Pitches are widened before multiplying, so row offsets do not overflow
// 32 bits.
void store_mb(const uint8_t* pred, uint8_t* luma, int32_t lp, uint8_t* cb, uint8_t* cr,
              int32_t cp) {
    for (int r = 0; r < 16; ++r)
        store16(luma + static_cast<ptrdiff_t>(r) * lp, load16(pred + 16 * r));
    for (int r = 0; r < 8; ++r) {
        const __m128i c = load16(pred + 256 + 16 * r);
        store8(cb + static_cast<ptrdiff_t>(r) * cp, c);
        store8(cr + static_cast<ptrdiff_t>(r) * cp, _mm_unpackhi_epi64(c, c));
    }
}

}  // namespace

namespace ve_kernels_detail {
namespace {
// Expands the seven constants of each row into the signed pairs that idct_rows feeds to madd.
// Entries 2i and 2i + 1 of an array weight two coefficients for output i, with i from 0 to 3;
// outputs 4 to 7 reuse them by subtracting the odd part.
IdctRowTable make_idct_rows() {
    IdctRowTable t{};
    for (int v = 0; v < 8; ++v) {
        const int16_t* k = ve_idct_row_constants[v];
        const int16_t c4 = k[0], c2 = k[1], c6 = k[2], c1 = k[3], c3 = k[4], c5 = k[5], c7 = k[6];
        auto n = [](int16_t x) { return static_cast<int16_t>(-x); };
        // Pairs for coefficients 0 and 2; e1 covers 4 and 6, o0 covers 1 and 3, o1 covers 5 and 7.
        // Output 1, for example, takes c4 * x0 + c6 * x2 from here. The order must match the
        // shuffles in idct_rows.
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
// Filled during static initialisation, so inverse transforms must not run from another file's
// static initialisers.
const IdctRowTable kIdctRows = make_idct_rows();
}  // namespace ve_kernels_detail

namespace ve_kernels_detail {

// The set is built once, on the first call, and later calls return the same object; C++ makes this
// initialisation thread-safe.
const ve_kernel_set& sse2_kernels() {
    static const ve_kernel_set k = derive_kernel_set(portable_kernels(), [] {
        // Designated initialisers must follow the member order of ve_kernel_set. The fills come
        // afterwards because they work on this already initialised object, which is then passed to
        // derive_kernel_set with the portable set.
        ve_kernel_set s = {
            .name = "sse2",
            .load_mb_progressive = load_mb<false>,
            .load_mb_interlaced = load_mb<true>,
            .dct_type_metric = dct_type_metric,
            .inter_score = inter_score,
            .store_mb = store_mb,
        };
        ve_mb::fill_macroblock_members<Sse2>(s);
        ve_motion::fill_motion_members<Sse2Rows>(s);
        ve_coarse::fill_coarse_members<Sse2Blocks>(s);
        return s;
    }());
    return k;
}

}  // namespace ve_kernels_detail
