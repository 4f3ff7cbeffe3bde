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

// Inverse-transform row constants arranged for pairwise product sums (SIMD sets). For row v,
// after reordering the row to (x0,x2),(x1,x3),(x4,x6),(x5,x7) pairs:
//   even0 * (x0,x2) + even1 * (x4,x6) = a0..a3 (without the row offset)
//   odd0  * (x1,x3) + odd1  * (x5,x7) = b0..b3
struct alignas(16) IdctRowK {
    int16_t even0[8], even1[8], odd0[8], odd1[8];
};
struct IdctRowTable {
    IdctRowK row[8];
};
extern const IdctRowTable kIdctRows;

// Constant tables of the sets.
extern const ve_kernel_set kSetMmx;
extern const ve_kernel_set kSetSse2;
#if defined(NOL_VE_HAVE_AVX2)
extern const ve_kernel_set kSetAvx2;
#endif

}  // namespace ve_kernels_detail
