// Internal pieces of the kernel library shared by its sets and its tests (not for coders).
#pragma once

#include <cstdint>

#include "ve_kernels.h"

namespace ve_kernels_detail {

// Parameters of the inverse transform by kind.
struct IdctKind {
    int32_t row_offset;  // R
    int32_t row_shift;   // S
    int16_t row0_bias;
    int32_t col_shift;  // T
};
inline constexpr IdctKind kIdctIntra{512, 10, 16, 5};
inline constexpr IdctKind kIdctInter{1024, 11, 8, 4};

// Portable inverse transform of one block in place: after the call the block holds the
// unclamped sample values z (before any clamp or prediction add).
void idct_portable(int16_t* block, const IdctKind& kind);

// Dequantisation of one intra block in place (portable). mpeg1 selects the MPEG-1 rule.
void dequant_intra_portable(int16_t* block, const int16_t* dequant_row, bool mpeg1);

// Constant tables of the sets.
extern const ve_kernel_set kSetMmx;
extern const ve_kernel_set kSetSse2;
#if defined(NOL_VE_HAVE_AVX2)
extern const ve_kernel_set kSetAvx2;
#endif

}  // namespace ve_kernels_detail
