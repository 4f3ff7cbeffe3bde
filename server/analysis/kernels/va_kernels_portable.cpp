// The portable analysis kernel set: plain C++, the reference every other set is checked against.
#include <algorithm>
#include <cstring>

#include "va_kernels.h"
#include "va_kernels_internal.h"

using va_detail::frame_line;

void ve_line_fill(uint8_t* line, int32_t bytes, uint32_t pattern) {
    uint8_t p[4];
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(pattern >> (8 * i));
    for (int32_t i = 0; i < bytes; ++i) line[i] = p[i & 3];
}

void ve_line_monochrome(uint8_t* line, int32_t bytes) {
    for (int32_t i = 1; i < bytes; i += 2) line[i] = 128;
}

namespace {

// Index of a pixel reflected into 0 .. n - 1 about both ends, without repeating the edge pixel.
int32_t reflect(int32_t i, int32_t n) {
    if (n == 1) return 0;
    for (;;) {
        if (i < 0) {
            i = -i;
        } else if (i >= n) {
            i = 2 * (n - 1) - i;
        } else {
            return i;
        }
    }
}

constexpr int32_t kChunk = 16;  // pixels filtered per step
constexpr int32_t kReach = 7;   // taps on each side

}  // namespace

void ve_line_hfilter(uint8_t* line, int32_t bytes, const int16_t* tap_block) {
    const int16_t* c = tap_block + VE_TAP_BLOCK_FIRST;
    const int32_t n = bytes / 2;  // pixels (luma bytes at even offsets)
    if (n <= 0) return;
    // Unfiltered luma of the pixels x0 - 7 .. x0 - 1 of the chunk at x0 (already overwritten in
    // the line), carried from chunk to chunk.
    uint8_t before[kReach] = {};
    uint8_t window[kChunk + 2 * kReach];
    for (int32_t x0 = 0; x0 < n; x0 += kChunk) {
        const int32_t end = x0 + kChunk < n ? x0 + kChunk : n;
        const bool interior = x0 >= kReach && end + kReach <= n;
        // The unfiltered luma of pixels x0 - 7 .. end + 6, mirrored at the ends of the line.
        for (int32_t k = 0; k < end - x0 + 2 * kReach; ++k) {
            const int32_t i = interior ? x0 - kReach + k : reflect(x0 - kReach + k, n);
            window[k] = i < x0 ? before[i - (x0 - kReach)] : line[2 * i];
        }
        for (int32_t x = x0; x < end; ++x) {
            int32_t s = 0;
            for (int32_t k = 0; k < 15; ++k) s += c[k] * window[x - x0 + k];
            int32_t v = (s + 2048) >> 12;
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            line[2 * x] = static_cast<uint8_t>(v);
        }
        if (end < n) std::memcpy(before, window + kChunk, kReach);
    }
}

namespace {

// Vertical smoothing of one macroblock's 16 lines in place (see va_kernels.h).
void smooth_macroblock(uint8_t* top, uint8_t* bottom, int32_t pitch, int32_t offset,
                       uint8_t luma_threshold, uint8_t chroma_threshold) {
    uint8_t before[20][32];  // lines -2 .. 17 as they are before this macroblock is smoothed
    for (int32_t l = -2; l < 18; ++l)
        std::memcpy(before[l + 2], frame_line(top, bottom, pitch, offset, l), 32);
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    for (int32_t l = 0; l < 16; ++l) {
        const uint8_t* cur = before[l + 2];
        uint8_t out[32];
        for (int32_t g = 0; g < 32; g += 8) {
            uint8_t two[8], adj[8];
            int32_t sad_two = 0, sad_adj = 0;
            for (int32_t b = 0; b < 8; ++b) {
                two[b] = static_cast<uint8_t>(avg(before[l][g + b], before[l + 4][g + b]));
                adj[b] = static_cast<uint8_t>(avg(before[l + 1][g + b], before[l + 3][g + b]));
                sad_two += va_detail::absdiff(two[b], cur[g + b]);
                sad_adj += va_detail::absdiff(adj[b], cur[g + b]);
            }
            const uint8_t* pick = sad_adj > sad_two ? two : adj;
            for (int32_t p = 0; p < 8; p += 4) {
                uint8_t filt[4];
                bool smooth = true;
                for (int32_t b = 0; b < 4; ++b) {
                    filt[b] = static_cast<uint8_t>(avg(pick[p + b], cur[g + p + b]));
                    const int threshold = (b & 1) ? chroma_threshold : luma_threshold;
                    if (va_detail::absdiff(filt[b], cur[g + p + b]) >= threshold) smooth = false;
                }
                std::memcpy(out + g + p, smooth ? filt : cur + g + p, 4);
            }
        }
        std::memcpy(frame_line(top, bottom, pitch, offset, l), out, 32);
    }
}

template <bool Field>
void measure_macroblock(uint8_t* top, uint8_t* bottom, int32_t pitch, int32_t offset,
                        uint8_t* thumbnail, ve_mb_row_stat* stat) {
    uint32_t h[16][4];
    uint32_t luma_sum = 0;
    for (int32_t l = 0; l < 16; ++l) {
        const uint8_t* p = frame_line(top, bottom, pitch, offset, l);
        for (int32_t g = 0; g < 4; ++g) {
            h[l][g] = uint32_t(p[8 * g]) + p[8 * g + 2] + p[8 * g + 4] + p[8 * g + 6];
            luma_sum += h[l][g];
        }
    }
    uint8_t t[4][4];
    va_detail::thumbnail_from_sums<Field>(h, t);
    for (int32_t r = 0; r < 4; ++r) std::memcpy(thumbnail + VE_ANALYSIS_PLANE_PITCH * r, t[r], 4);
    va_detail::stats_from_thumbnail(t, luma_sum, stat);
}

template <bool Field, bool Smooth>
void mbrow(ve_mb_row_stat* stats, const int32_t* mb_table, int32_t count, uint8_t* top,
           uint8_t* bottom, int32_t pitch, uint8_t* plane, uint8_t luma_threshold,
           uint8_t chroma_threshold) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* entry = mb_table + VE_MB_TABLE_WORDS * i;
        const int32_t offset = entry[VE_MB_TABLE_PIXEL_WORD];
        if (Smooth) smooth_macroblock(top, bottom, pitch, offset, luma_threshold, chroma_threshold);
        measure_macroblock<Field>(top, bottom, pitch, offset, plane + entry[VE_MB_TABLE_PLANE_WORD],
                                  stats + i);
    }
}

}  // namespace

void ve_mbrow_stats_frame_portable(ve_mb_row_stat* s, const int32_t* t, int32_t n, uint8_t* top,
                                   uint8_t* bottom, int32_t pitch, uint8_t* plane) {
    mbrow<false, false>(s, t, n, top, bottom, pitch, plane, 0, 0);
}
void ve_mbrow_stats_field_portable(ve_mb_row_stat* s, const int32_t* t, int32_t n, uint8_t* top,
                                   uint8_t* bottom, int32_t pitch, uint8_t* plane) {
    mbrow<true, false>(s, t, n, top, bottom, pitch, plane, 0, 0);
}
void ve_mbrow_vfilter_frame_portable(ve_mb_row_stat* s, const int32_t* t, int32_t n, uint8_t* top,
                                     uint8_t* bottom, int32_t pitch, uint8_t* plane, uint8_t lt,
                                     uint8_t ct) {
    mbrow<false, true>(s, t, n, top, bottom, pitch, plane, lt, ct);
}
void ve_mbrow_vfilter_field_portable(ve_mb_row_stat* s, const int32_t* t, int32_t n, uint8_t* top,
                                     uint8_t* bottom, int32_t pitch, uint8_t* plane, uint8_t lt,
                                     uint8_t ct) {
    mbrow<true, true>(s, t, n, top, bottom, pitch, plane, lt, ct);
}

void i32_diff_portable(const uint8_t* r, const uint8_t* x, const uint8_t* y, int32_t units,
                       i32_diff_sums* out) {
    *out = i32_diff_sums{};
    for (int32_t b = 0; b < 2 * units; ++b) {
        uint32_t d1 = 0, d2 = 0;
        for (int32_t i = 32 * b; i < 32 * b + 32; ++i) {
            d1 += static_cast<uint32_t>(va_detail::absdiff(r[i], x[i]));
            d2 += static_cast<uint32_t>(va_detail::absdiff(r[i], y[i]));
        }
        out->sum1 += uint64_t(d1) * d1;
        out->sum2 += uint64_t(d2) * d2;
        out->max1 = std::max(out->max1, d1);
        out->max2 = std::max(out->max2, d2);
    }
}

void i32_comb_portable(const uint8_t* above, const uint8_t* middle, const uint8_t* below,
                       int32_t units, i32_comb_sums* out) {
    *out = i32_comb_sums{};
    for (int32_t b = 0; b < 2 * units; ++b) {
        uint32_t s = 0;
        for (int32_t i = 32 * b; i < 32 * b + 32; ++i) {
            const int a = above[i], m0 = middle[i], c = below[i];
            const int m = std::max(std::min(a, m0), std::min(std::max(a, m0), c));
            const int v = va_detail::absdiff(m, m0);
            if (v >= I32_COMB_FLOOR) s += static_cast<uint32_t>(v);
        }
        out->sum += uint64_t(s) * s;
        out->max = std::max(out->max, s);
    }
}

namespace va_detail {

const ve_analysis_kernel_set kPortableSet = {
    "portable",
    ve_line_fill,
    ve_line_hfilter,
    ve_line_monochrome,
    {ve_mbrow_stats_frame_portable, ve_mbrow_stats_field_portable},
    {ve_mbrow_vfilter_frame_portable, ve_mbrow_vfilter_field_portable},
    i32_diff_portable,
    i32_comb_portable,
};

}  // namespace va_detail
