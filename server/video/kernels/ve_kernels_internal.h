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

// The tables of the sets, each built once from the set below it (portable, SSE2, AVX2).
const ve_kernel_set& portable_kernels();
const ve_kernel_set& sse2_kernels();
#if defined(NOL_VE_HAVE_AVX2)
const ve_kernel_set& avx2_kernels();
#endif

// A set built from `base`: every slot that `overrides` fills (designated initialisers, the
// rest left null) replaces the base's member; the name always comes from `overrides`.
ve_kernel_set derive_kernel_set(const ve_kernel_set& base, const ve_kernel_set& overrides);

}  // namespace ve_kernels_detail
