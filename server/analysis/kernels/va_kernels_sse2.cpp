// The SSE2 analysis kernel set: the portable set with the horizontal filter and the four row
// operations on 128-bit registers (pair products for the filter taps and the luma group sums,
// sums of absolute differences for the smoothing choice and the thumbnail statistics, rounding
// byte averages, byte compares for the thresholds). Results are byte-identical.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "va_kernels.h"
#include "va_kernels_internal.h"

namespace {

using va_detail::frame_line;

inline __m128i loadu(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void storeu(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Smoothing of the 16 bytes `cur` of one line from the lines two above and below (a2, b2) and
// one above and below (a1, b1). thresholds holds the luma threshold in even bytes and the chroma
// threshold in odd bytes.
inline __m128i smooth16(__m128i cur, __m128i a2, __m128i b2, __m128i a1, __m128i b1,
                        __m128i thresholds) {
    const __m128i two = _mm_avg_epu8(a2, b2);
    const __m128i adj = _mm_avg_epu8(a1, b1);
    // One sum of absolute differences per 8-byte group (in the low dword of each qword).
    const __m128i sad_two = _mm_sad_epu8(two, cur);
    const __m128i sad_adj = _mm_sad_epu8(adj, cur);
    const __m128i take_two = _mm_shuffle_epi32(_mm_cmpgt_epi32(sad_adj, sad_two), 0xA0);
    const __m128i pick =
        _mm_or_si128(_mm_and_si128(take_two, two), _mm_andnot_si128(take_two, adj));
    const __m128i filt = _mm_avg_epu8(pick, cur);
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(filt, cur), _mm_subs_epu8(cur, filt));
    // A byte is close when diff < threshold, that is threshold - diff (saturating) is not 0.
    const __m128i far = _mm_cmpeq_epi8(_mm_subs_epu8(thresholds, diff), _mm_setzero_si128());
    // A pixel pair is smoothed when none of its four bytes is far.
    const __m128i keep =
        _mm_cmpeq_epi32(_mm_cmpeq_epi32(far, _mm_setzero_si128()), _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(keep, cur), _mm_andnot_si128(keep, filt));
}

void smooth_macroblock(uint8_t* top, uint8_t* bottom, int32_t pitch, int32_t offset,
                       __m128i thresholds) {
    __m128i lo[20], hi[20];  // lines -2 .. 17 before smoothing
    for (int32_t l = -2; l < 18; ++l) {
        const uint8_t* p = frame_line(top, bottom, pitch, offset, l);
        lo[l + 2] = loadu(p);
        hi[l + 2] = loadu(p + 16);
    }
    for (int32_t l = 0; l < 16; ++l) {
        uint8_t* p = frame_line(top, bottom, pitch, offset, l);
        const int32_t c = l + 2;
        storeu(p, smooth16(lo[c], lo[c - 2], lo[c + 2], lo[c - 1], lo[c + 1], thresholds));
        storeu(p + 16, smooth16(hi[c], hi[c - 2], hi[c + 2], hi[c - 1], hi[c + 1], thresholds));
    }
}

// The luma of one 32-byte macroblock line as two vectors of eight 16-bit words (pixels 0..7 and
// 8..15).
struct LumaLine {
    __m128i lo, hi;
};

inline LumaLine luma_line(uint8_t* top, uint8_t* bottom, int32_t pitch, int32_t offset, int32_t l) {
    const __m128i luma_mask = _mm_set1_epi16(0x00FF);
    const uint8_t* p = frame_line(top, bottom, pitch, offset, l);
    return {_mm_and_si128(loadu(p), luma_mask), _mm_and_si128(loadu(p + 16), luma_mask)};
}

inline LumaLine add(LumaLine a, LumaLine b) {
    return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)};
}

// The four group sums (pixels 4g .. 4g + 3, g = 0..3) of a thumbnail row's weighted line sum,
// as 32-bit lanes.
inline __m128i group_sums(LumaLine row) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i pairs =
        _mm_packs_epi32(_mm_madd_epi16(row.lo, ones), _mm_madd_epi16(row.hi, ones));
    return _mm_madd_epi16(pairs, ones);
}

// The thumbnail and the statistics of one macroblock. Each thumbnail row is the sum of its
// weighted lines (16-bit words: at most four times 255 per pixel, 16 times 255 for the total),
// added up in groups of four pixels and shifted; the four rows pack into one vector of 16 bytes
// in raster order.
template <bool Field>
void measure_macroblock(uint8_t* top, uint8_t* bottom, int32_t pitch, int32_t offset,
                        uint8_t* thumbnail, ve_mb_row_stat* stat) {
    LumaLine y[16];
    for (int32_t l = 0; l < 16; ++l) y[l] = luma_line(top, bottom, pitch, offset, l);
    LumaLine row[4];
    LumaLine all;
    if (Field) {
        // Rows 0 and 2 from the top field (lines 0, 2, 4 and 8, 10, 12, the first twice), 1 and
        // 3 from the bottom field (3, 5, 7 and 11, 13, 15, the last twice).
        for (int32_t r = 0; r < 2; ++r) {
            const int32_t b = 8 * r;
            row[2 * r] = add(add(y[b], y[b]), add(y[b + 2], y[b + 4]));
            row[2 * r + 1] = add(add(y[b + 3], y[b + 5]), add(y[b + 7], y[b + 7]));
        }
        LumaLine s0 = add(add(y[0], y[1]), add(y[2], y[3]));
        LumaLine s1 = add(add(y[4], y[5]), add(y[6], y[7]));
        LumaLine s2 = add(add(y[8], y[9]), add(y[10], y[11]));
        LumaLine s3 = add(add(y[12], y[13]), add(y[14], y[15]));
        all = add(add(s0, s1), add(s2, s3));
    } else {
        for (int32_t r = 0; r < 4; ++r)
            row[r] = add(add(y[4 * r], y[4 * r + 1]), add(y[4 * r + 2], y[4 * r + 3]));
        all = add(add(row[0], row[1]), add(row[2], row[3]));
    }
    const __m128i g0 = _mm_srli_epi32(group_sums(row[0]), 4);
    const __m128i g1 = _mm_srli_epi32(group_sums(row[1]), 4);
    const __m128i g2 = _mm_srli_epi32(group_sums(row[2]), 4);
    const __m128i g3 = _mm_srli_epi32(group_sums(row[3]), 4);
    const __m128i tv = _mm_packus_epi16(_mm_packs_epi32(g0, g1), _mm_packs_epi32(g2, g3));
    alignas(16) uint8_t t[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), tv);
    for (int32_t r = 0; r < 4; ++r)
        std::memcpy(thumbnail + VE_ANALYSIS_PLANE_PITCH * r, t + 4 * r, 4);

    // The luma sum: the 16 line words in pairs, then the four lanes.
    __m128i total = _mm_add_epi32(_mm_madd_epi16(all.lo, _mm_set1_epi16(1)),
                                  _mm_madd_epi16(all.hi, _mm_set1_epi16(1)));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
    const uint32_t luma_sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total));

    // Deviation: one sum of absolute differences against the mean. Field contrast: the
    // thumbnail against itself with rows 0|1 and 2|3 swapped (twice the near sum) and with rows
    // 0|2 and 1|3 swapped (twice the far sum).
    const __m128i zero = _mm_setzero_si128();
    const __m128i sums = _mm_sad_epu8(tv, zero);
    const int32_t m =
        (_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))) >> 4;
    const __m128i dev = _mm_sad_epu8(tv, _mm_set1_epi8(static_cast<char>(m)));
    const __m128i near2 = _mm_sad_epu8(tv, _mm_shuffle_epi32(tv, 0xB1));
    const __m128i far2 = _mm_sad_epu8(tv, _mm_shuffle_epi32(tv, 0x4E));
    const __m128i contrast2 = _mm_sub_epi32(_mm_add_epi32(near2, _mm_unpackhi_epi64(near2, near2)),
                                            _mm_add_epi32(far2, _mm_unpackhi_epi64(far2, far2)));
    stat->luma_sum = static_cast<uint16_t>(luma_sum);
    stat->deviation = static_cast<uint16_t>(_mm_cvtsi128_si32(dev) +
                                            _mm_cvtsi128_si32(_mm_unpackhi_epi64(dev, dev)));
    stat->field_contrast = static_cast<int16_t>(_mm_cvtsi128_si32(contrast2) / 2);
    stat->reserved = 0;
}

// Horizontal luma filter: the line's luma, mirrored at both ends, as 16-bit words; eight output
// pixels at a time as sums of tap pairs (pmaddwd), then the portable rounding, shift and clamps.
constexpr int32_t kMaxFilterPixels = 2048;

void line_hfilter(uint8_t* line, int32_t bytes, const int16_t* tap_block) {
    const int32_t n = bytes / 2;
    if (n > kMaxFilterPixels || n < 8) {
        ve_line_hfilter(line, bytes, tap_block);
        return;
    }
    const int16_t* c = tap_block + VE_TAP_BLOCK_FIRST;
    alignas(16) int16_t y[kMaxFilterPixels + 16];
    for (int32_t x = 0; x < n; ++x) y[x + 7] = line[2 * x];
    for (int32_t i = 1; i <= 7; ++i) {
        y[7 - i] = y[7 + i];                  // left: Y[-i] = Y[i]
        y[n - 1 + 7 + i] = y[n - 1 + 7 - i];  // right: Y[n - 1 + i] = Y[n - 1 - i]
    }
    y[n + 14] = 0;  // the sixteenth tap of the last pair has weight 0
    __m128i pairs[8];
    for (int32_t k = 0; k < 8; ++k) {
        const int16_t second = k < 7 ? c[2 * k + 1] : int16_t(0);
        pairs[k] = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(c[2 * k])) |
                                  (static_cast<int32_t>(second) << 16));
    }
    const __m128i round = _mm_set1_epi32(2048);
    const __m128i chroma_mask = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int32_t k = 0; k < 8; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 2 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 2 * k + 1));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[k]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[k]));
        }
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 12);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 12);
        const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
        const __m128i v16 = _mm_unpacklo_epi8(v8, _mm_setzero_si128());
        uint8_t* p = line + 2 * x;
        storeu(p, _mm_or_si128(_mm_and_si128(loadu(p), chroma_mask), v16));
    }
    for (; x < n; ++x) {
        int32_t s = 0;
        for (int32_t k = 0; k < 15; ++k) s += c[k] * y[x + k];
        const int32_t v = (s + 2048) >> 12;
        line[2 * x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

template <bool Field, bool Smooth>
void mbrow(ve_mb_row_stat* stats, const int32_t* mb_table, int32_t count, uint8_t* top,
           uint8_t* bottom, int32_t pitch, uint8_t* plane, uint8_t luma_threshold,
           uint8_t chroma_threshold) {
    const __m128i thresholds = _mm_set1_epi16(
        static_cast<int16_t>(luma_threshold | (static_cast<uint32_t>(chroma_threshold) << 8)));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* entry = mb_table + VE_MB_TABLE_WORDS * i;
        const int32_t offset = entry[VE_MB_TABLE_PIXEL_WORD];
        if (i + 1 < count) {
            // The next macroblock's lines, with a non-temporal hint.
            const int32_t next = entry[VE_MB_TABLE_WORDS + VE_MB_TABLE_PIXEL_WORD];
            for (int32_t l = 0; l < 16; ++l)
                _mm_prefetch(reinterpret_cast<const char*>(frame_line(top, bottom, pitch, next, l)),
                             _MM_HINT_NTA);
        }
        if (Smooth) smooth_macroblock(top, bottom, pitch, offset, thresholds);
        measure_macroblock<Field>(top, bottom, pitch, offset, plane + entry[VE_MB_TABLE_PLANE_WORD],
                                  stats + i);
    }
}

void stats_frame(ve_mb_row_stat* s, const int32_t* t, int32_t n, uint8_t* top, uint8_t* bottom,
                 int32_t pitch, uint8_t* plane) {
    mbrow<false, false>(s, t, n, top, bottom, pitch, plane, 0, 0);
}
void stats_field(ve_mb_row_stat* s, const int32_t* t, int32_t n, uint8_t* top, uint8_t* bottom,
                 int32_t pitch, uint8_t* plane) {
    mbrow<true, false>(s, t, n, top, bottom, pitch, plane, 0, 0);
}
void vfilter_frame(ve_mb_row_stat* s, const int32_t* t, int32_t n, uint8_t* top, uint8_t* bottom,
                   int32_t pitch, uint8_t* plane, uint8_t lt, uint8_t ct) {
    mbrow<false, true>(s, t, n, top, bottom, pitch, plane, lt, ct);
}
void vfilter_field(ve_mb_row_stat* s, const int32_t* t, int32_t n, uint8_t* top, uint8_t* bottom,
                   int32_t pitch, uint8_t* plane, uint8_t lt, uint8_t ct) {
    mbrow<true, true>(s, t, n, top, bottom, pitch, plane, lt, ct);
}

// Line measures: 32 bytes a block as two 16-byte halves; sums of absolute differences give the
// block sums, byte minimum and maximum the median.
inline uint32_t block_sum(__m128i lo, __m128i hi) {
    const __m128i s =
        _mm_add_epi64(_mm_sad_epu8(lo, _mm_setzero_si128()), _mm_sad_epu8(hi, _mm_setzero_si128()));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
}
inline uint32_t block_sad(const uint8_t* a, const uint8_t* b) {
    const __m128i s =
        _mm_add_epi64(_mm_sad_epu8(loadu(a), loadu(b)), _mm_sad_epu8(loadu(a + 16), loadu(b + 16)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) +
                                 _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
}

void i32_diff(const uint8_t* r, const uint8_t* x, const uint8_t* y, int32_t units,
              i32_diff_sums* out) {
    i32_diff_sums o{};
    for (int32_t b = 0; b < 2 * units; ++b) {
        const int32_t at = 32 * b;
        const uint32_t d1 = block_sad(r + at, x + at), d2 = block_sad(r + at, y + at);
        o.sum1 += uint64_t(d1) * d1;
        o.sum2 += uint64_t(d2) * d2;
        o.max1 = d1 > o.max1 ? d1 : o.max1;
        o.max2 = d2 > o.max2 ? d2 : o.max2;
    }
    *out = o;
}

// The counted comb values of 16 bytes: |median(a, b, c) - b| where that is at least 8.
inline __m128i comb16(__m128i a, __m128i b, __m128i c) {
    const __m128i m = _mm_max_epu8(_mm_min_epu8(a, b), _mm_min_epu8(_mm_max_epu8(a, b), c));
    const __m128i v = _mm_or_si128(_mm_subs_epu8(m, b), _mm_subs_epu8(b, m));
    const __m128i small =
        _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(I32_COMB_FLOOR - 1)), _mm_setzero_si128());
    return _mm_andnot_si128(small, v);
}

void i32_comb(const uint8_t* above, const uint8_t* middle, const uint8_t* below, int32_t units,
              i32_comb_sums* out) {
    i32_comb_sums o{};
    for (int32_t b = 0; b < 2 * units; ++b) {
        const int32_t at = 32 * b;
        const uint32_t s = block_sum(
            comb16(loadu(above + at), loadu(middle + at), loadu(below + at)),
            comb16(loadu(above + at + 16), loadu(middle + at + 16), loadu(below + at + 16)));
        o.sum += uint64_t(s) * s;
        o.max = s > o.max ? s : o.max;
    }
    *out = o;
}

ve_analysis_kernel_set make() {
    ve_analysis_kernel_set s = va_detail::kPortableSet;
    s.name = "sse2";
    s.line_hfilter = line_hfilter;
    s.mbrow_stats[VE_MBROW_FRAME] = stats_frame;
    s.mbrow_stats[VE_MBROW_FIELD] = stats_field;
    s.mbrow_vfilter[VE_MBROW_FRAME] = vfilter_frame;
    s.mbrow_vfilter[VE_MBROW_FIELD] = vfilter_field;
    s.i32_diff = i32_diff;
    s.i32_comb = i32_comb;
    return s;
}

}  // namespace

namespace va_detail {

const ve_analysis_kernel_set* sse2_set() {
    static const ve_analysis_kernel_set s = make();
    return &s;
}

}  // namespace va_detail
