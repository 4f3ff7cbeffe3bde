// Row kernels of the input preparation.
//
// What this folder is for: the in-place line operations applied to each line of a packed 4:2:2
// source picture (fill, horizontal 15-tap luma filter, monochrome) and the four macroblock-row
// operations (with or without vertical smoothing, thumbnail weights of a field or of a frame)
// that measure each macroblock: a 4x4 luma thumbnail into the analysis plane and an 8-byte
// statistics record; and the two line measures of the inverse pulldown detection (difference and
// comb). Every kernel exists in the portable set (the baseline set); the SSE2 set is built
// from it and replaces the horizontal filter, the row operations and the line measures. All sets
// give byte-identical results.
//
// What it may call: the C++ standard library, compiler intrinsics and the video kernels' processor
// probe and set identifiers (ve_kernels.h). Kernels take plain pointers and integers, allocate
// nothing, keep no state and report nothing.
//
// Picture layout: packed 4:2:2 lines of bytes Y0 Cb Y1 Cr. A picture is addressed through the
// line-0 pointers of its two fields: frame line l is line l / 2 of the top field (l even) or of
// the bottom field (l odd), and field lines lie 2 x pitch apart. The two fields need not lie in
// the same frame (a picture of fields from two source frames).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ve_kernels.h"

// Statistics of one macroblock as the row operations leave them (8 bytes, raster order).
struct ve_mb_row_stat {
    uint16_t luma_sum;       // sum of the 256 luma samples
    uint16_t deviation;      // sum of |thumbnail byte - thumbnail mean| over the 16 bytes
    int16_t field_contrast;  // neighbouring thumbnail rows minus rows two apart
    int16_t reserved;        // 0
};
static_assert(sizeof(ve_mb_row_stat) == 8);

// The macroblock table the row operations read: entries of 8 int32 words; word 0 is the byte
// offset of the macroblock's first pixel from either field's line-0 pointer, word 4 its
// thumbnail's offset in the analysis plane.
inline constexpr int32_t VE_MB_TABLE_WORDS = 8;
inline constexpr int32_t VE_MB_TABLE_PIXEL_WORD = 0;
inline constexpr int32_t VE_MB_TABLE_PLANE_WORD = 4;
inline constexpr int32_t VE_ANALYSIS_PLANE_PITCH = 256;

// Tap block of the horizontal filter: 15 taps c[-7..7] at words 1..15 (12-bit fixed point,
// symmetric, sum 4096); the block's further copies are not read.
inline constexpr int32_t VE_TAP_BLOCK_FIRST = 1;

// Line operations. Each works on exactly `bytes` bytes of the line (the frame ring's lines have
// no padding): nothing before the line or past its end is read or written.
//  fill: every 4-byte group becomes `pattern` (lowest byte first); a final 2-byte group takes the
//        pattern's first two bytes.
//  hfilter: each luma byte becomes clamp((sum c[k] Y[x + k] + 2048) >> 12, 0, 255) over the
//        unfiltered luma, the line mirrored at both ends without repeating the edge pixel.
//  monochrome: every chroma byte becomes 128.
using ve_line_fill_fn = void (*)(uint8_t* line, int32_t bytes, uint32_t pattern);
using ve_line_hfilter_fn = void (*)(uint8_t* line, int32_t bytes, const int16_t* tap_block);
using ve_line_monochrome_fn = void (*)(uint8_t* line, int32_t bytes);

// Row operations: for `count` macroblocks from the table entry `mb_table`, in order, optionally
// smooth the macroblock's 16 lines vertically in place (reading the two lines above and below
// it), then measure it into stats[i] and its thumbnail into plane + plane offset.
using ve_mbrow_stats_fn = void (*)(ve_mb_row_stat* stats, const int32_t* mb_table, int32_t count,
                                   uint8_t* top, uint8_t* bottom, int32_t pitch, uint8_t* plane);
using ve_mbrow_vfilter_fn = void (*)(ve_mb_row_stat* stats, const int32_t* mb_table, int32_t count,
                                     uint8_t* top, uint8_t* bottom, int32_t pitch, uint8_t* plane,
                                     uint8_t luma_threshold, uint8_t chroma_threshold);

// Thumbnail weights, the index of the row operations in a set.
enum ve_mbrow_weights : int32_t {
    VE_MBROW_FRAME = 0,  // each thumbnail row the mean of four frame lines
    VE_MBROW_FIELD = 1,  // rows 0 and 2 from the top field, 1 and 3 from the bottom field
};

// Line measures of the inverse pulldown detection, over `units` units of 64 bytes (two 32-byte
// blocks each) of packed 4:2:2 lines, luma and chroma bytes alike.
//  difference: per block d1 = sum |r - x| and d2 = sum |r - y| over its 32 bytes; the sums of
//        d1 squared and d2 squared and the largest d1 and d2.
//  comb: per byte b of the middle line with a above and c below, m = median(a, b, c) and
//        v = |m - b| when that is at least 8, else 0; per block s = the sum of v; the sum of s
//        squared and the largest s.
struct i32_diff_sums {
    uint64_t sum1;  // sum of d1 squared
    uint64_t sum2;  // sum of d2 squared
    uint32_t max1;
    uint32_t max2;
};
struct i32_comb_sums {
    uint64_t sum;  // sum of s squared
    uint32_t max;
};
inline constexpr int32_t I32_UNIT_BYTES = 64;
inline constexpr int32_t I32_COMB_FLOOR = 8;
using i32_diff_fn = void (*)(const uint8_t* r, const uint8_t* x, const uint8_t* y, int32_t units,
                             i32_diff_sums* out);
using i32_comb_fn = void (*)(const uint8_t* above, const uint8_t* middle, const uint8_t* below,
                             int32_t units, i32_comb_sums* out);

struct ve_analysis_kernel_set {
    const char* name;  // "portable", "sse2"
    ve_line_fill_fn line_fill;
    ve_line_hfilter_fn line_hfilter;
    ve_line_monochrome_fn line_monochrome;
    ve_mbrow_stats_fn mbrow_stats[2];      // by ve_mbrow_weights
    ve_mbrow_vfilter_fn mbrow_vfilter[2];  // by ve_mbrow_weights
    i32_diff_fn i32_diff;
    i32_comb_fn i32_comb;
};

// The set of an identifier (null when the processor cannot run it or it is not built), and the
// set for the engine's SSE2 flag (the fastest available when set, else the portable one).
const ve_analysis_kernel_set* ve_get_analysis_kernels(ve_kernel_set_id id);
const ve_analysis_kernel_set* ve_select_analysis_kernels(int32_t usesse2);

// Members of the portable set.
void ve_line_fill(uint8_t* line, int32_t bytes, uint32_t pattern);
void ve_line_hfilter(uint8_t* line, int32_t bytes, const int16_t* tap_block);
void ve_line_monochrome(uint8_t* line, int32_t bytes);
void ve_mbrow_stats_frame_portable(ve_mb_row_stat*, const int32_t*, int32_t, uint8_t*, uint8_t*,
                                   int32_t, uint8_t*);
void ve_mbrow_stats_field_portable(ve_mb_row_stat*, const int32_t*, int32_t, uint8_t*, uint8_t*,
                                   int32_t, uint8_t*);
void ve_mbrow_vfilter_frame_portable(ve_mb_row_stat*, const int32_t*, int32_t, uint8_t*, uint8_t*,
                                     int32_t, uint8_t*, uint8_t, uint8_t);
void ve_mbrow_vfilter_field_portable(ve_mb_row_stat*, const int32_t*, int32_t, uint8_t*, uint8_t*,
                                     int32_t, uint8_t*, uint8_t, uint8_t);
void i32_diff_portable(const uint8_t* r, const uint8_t* x, const uint8_t* y, int32_t units,
                       i32_diff_sums* out);
void i32_comb_portable(const uint8_t* above, const uint8_t* middle, const uint8_t* below,
                       int32_t units, i32_comb_sums* out);
