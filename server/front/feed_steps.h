// The per-frame steps of the source frame feed: the RGB-to-packed-4:2:2 line converters (full
// and studio range), pair copies, line copies, the horizontal mirror of packed 4:2:2 lines, the
// triangle deinterlace of a ring frame and its guard lines. Every step walks its lines with
// signed steps, so that bottom-up sources need no separate flip. Used by the feed's frame chains
// (feed_plan.h) and by the feeders of CNolServ; calls only the primitives library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolTypes.h"

// RGB line converters: `count` blue-first RGB pixels (3 bytes, or 4 with an unused fourth) of
// `src` become count / 2 packed 4:2:2 pairs in `dst`. The luma of each pixel and the chroma of
// each pair's left (even) pixel, by the full-range (Y 0..255) or the studio-range (Y 16..234)
// coefficients; the odd last pixel of an odd count is not converted.
void engine_rgb24_to_yuy2_full(uint8_t* dst, const uint8_t* src, int count);
void engine_rgb32_to_yuy2_full(uint8_t* dst, const uint8_t* src, int count);
void engine_rgb24_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int count);
void engine_rgb32_to_yuy2_studio(uint8_t* dst, const uint8_t* src, int count);

namespace nol {

using LineConverter = void (*)(uint8_t* dst, const uint8_t* src, int count);

// One set of the four line converters. The portable set is the reference; the SSE2 set (eight
// pixels a step) gives byte-identical results and serves the feed.
struct LineConverterSet {
    const char* name;
    LineConverter rgb24_full, rgb32_full, rgb24_studio, rgb32_studio;
};
// Every set (the portable one first), for tests and benchmarks.
const LineConverterSet* LineConverterSets(int* count);

// The line converter of an RGB source format and range; null for any other format.
LineConverter SelectLineConverter(PixelFormat format, bool full_range);

// A walk over lines: the first line's address and the signed distance between lines.
struct LineWalk {
    uint8_t* at;
    ptrdiff_t step;
};
struct ConstLineWalk {
    const uint8_t* at;
    ptrdiff_t step;
};

// `pairs` four-byte pixel pairs of each of `lines` lines.
void CopyPairs(ConstLineWalk src, LineWalk dst, int pairs, int lines);
// `pixels` two-byte units of each of `lines` lines.
void CopyLines(ConstLineWalk src, LineWalk dst, int pixels, int lines);
// Horizontal mirror: src.at is the right end of the first line read; `pairs` pairs of each line
// are written left to right from the pairs read right to left, each pair's two luma samples
// exchanged and its chroma kept.
void MirrorPairs(ConstLineWalk src, LineWalk dst, int pairs, int lines);
// `pixels` RGB pixels of each of `lines` lines through the line converter.
void ConvertRgbLines(LineConverter convert, ConstLineWalk src, LineWalk dst, int pixels, int lines);

// The two guard lines above and below a ring frame of w x h (pitch 2w): lines 0 and 1 are
// copied to lines -2 and -1, lines h - 2 and h - 1 to lines h and h + 1.
void CopyGuardLines(uint8_t* picture, int w, int h);

// Triangle deinterlace of a whole ring frame of w x h (pitch 2w) in place: split into planes in
// work_a, filtered plane by plane into work_b (centre weight 128), packed back. Each work frame
// needs 2 w h bytes. The primitives' status (negative on failure).
int DeinterlaceFrame(uint8_t* picture, int w, int h, uint8_t* work_a, uint8_t* work_b);

}  // namespace nol
