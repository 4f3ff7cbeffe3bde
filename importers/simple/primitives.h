// primitives.h - the few sample and pixel primitives of the simple importers, taken from NolUtils
// when the build has it (NOL_HAVE_NOLUTILS), else done here with the same results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolimp {

// Swaps the two bytes of each of `count` 16-bit words in place.
void SwapBytes16(void* words, size_t count);

// 24-bit BGR lines to packed 4:2:2 (Y0 Cb Y1 Cr) lines, BT.601 studio range, chroma from the
// average of each pixel pair. An odd last pixel is converted as a pair of itself (Y and Cb).
void BgrToYuy2(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width, int height);

}  // namespace nolimp
