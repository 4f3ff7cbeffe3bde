// Pieces of the analysis kernels shared by the sets (not for callers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "va_kernels.h"

namespace va_detail {

// Frame line l (may be -2 .. 17 around a macroblock) of the picture whose fields start at top
// and bottom, at byte offset `offset` of the line.
inline uint8_t* frame_line(uint8_t* top, uint8_t* bottom, int32_t pitch, int32_t offset,
                           int32_t l) {
    return ((l & 1) ? bottom : top) + offset + static_cast<ptrdiff_t>(l & ~1) * pitch;
}

// The thumbnail of one macroblock from its 16 x 4 luma group sums h[l][g] (the four luma values
// of pixels 4g .. 4g + 3 on line l), and the statistics derived from it.
template <bool Field>
inline void thumbnail_from_sums(const uint32_t h[16][4], uint8_t t[4][4]) {
    for (int g = 0; g < 4; ++g) {
        if (Field) {
            t[0][g] = static_cast<uint8_t>((2 * h[0][g] + h[2][g] + h[4][g]) >> 4);
            t[1][g] = static_cast<uint8_t>((h[3][g] + h[5][g] + 2 * h[7][g]) >> 4);
            t[2][g] = static_cast<uint8_t>((2 * h[8][g] + h[10][g] + h[12][g]) >> 4);
            t[3][g] = static_cast<uint8_t>((h[11][g] + h[13][g] + 2 * h[15][g]) >> 4);
        } else {
            for (int r = 0; r < 4; ++r)
                t[r][g] = static_cast<uint8_t>(
                    (h[4 * r][g] + h[4 * r + 1][g] + h[4 * r + 2][g] + h[4 * r + 3][g]) >> 4);
        }
    }
}

inline int absdiff(int a, int b) { return a > b ? a - b : b - a; }

// Deviation and field contrast of a thumbnail, and the statistics record.
inline void stats_from_thumbnail(const uint8_t t[4][4], uint32_t luma_sum, ve_mb_row_stat* s) {
    int32_t sum = 0;
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g) sum += t[r][g];
    const int32_t m = sum >> 4;
    int32_t deviation = 0;
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g) deviation += absdiff(t[r][g], m);
    int32_t near = 0, far = 0;
    for (int g = 0; g < 4; ++g) {
        near += absdiff(t[0][g], t[1][g]) + absdiff(t[2][g], t[3][g]);
        far += absdiff(t[0][g], t[2][g]) + absdiff(t[1][g], t[3][g]);
    }
    s->luma_sum = static_cast<uint16_t>(luma_sum);
    s->deviation = static_cast<uint16_t>(deviation);
    s->field_contrast = static_cast<int16_t>(near - far);
    s->reserved = 0;
}

// Constant table of the portable set (the SSE2 set is built from it).
extern const ve_analysis_kernel_set kPortableSet;
const ve_analysis_kernel_set* sse2_set();

}  // namespace va_detail
