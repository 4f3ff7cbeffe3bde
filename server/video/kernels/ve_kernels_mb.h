// The block geometry of a macroblock and the six-block loops of the transforms and
// reconstructions, written once over a per-set policy P:
//
//   static constexpr int kBlocks;  // blocks handled per step: 1, or 2 side by side
//   // Forward transform of kBlocks blocks (rows `stride` apart; block i + 1 lies 8 samples to
//   // the right of block i), levels of block i at levels + 64 i, dither of block i at
//   // dither + 64 i. Returns a mask: bit i set when every level of block i is zero.
//   template <bool Intra> static int fdct(const uint8_t* src, const uint8_t* pred,
//                                         ptrdiff_t stride, int16_t* levels,
//                                         const int16_t* table, const int16_t* dither);
//   // Intra reconstruction of kBlocks blocks (dequantise, inverse transform, clamp, write to
//   // dest[i]; the transformed values are left in the blocks).
//   template <bool Mpeg1> static void intra_recon(int16_t* blocks, const int16_t* dequant,
//                                                 const Dest* dest);
//   // Inter reconstruction of kBlocks blocks: coded bit i set: inverse transform of block i
//   // added to its prediction; clear: the prediction copied.
//   static void inter_recon(int16_t* blocks, unsigned coded, const uint8_t* pred,
//                           ptrdiff_t pred_stride, const Dest* dest);
//
// Internal linkage throughout, as in ve_kernels_simd.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace {
namespace ve_mb {

// Block origins inside the 384-byte source / prediction block, and their row strides.
struct BlockGeom {
    int32_t offset[6];
    int32_t stride[6];
};
constexpr BlockGeom kFrameGeom{{0, 8, 128, 136, 256, 264}, {16, 16, 16, 16, 16, 16}};
constexpr BlockGeom kFieldGeom{{0, 8, 16, 24, 256, 264}, {32, 32, 32, 32, 16, 16}};
template <bool Field>
constexpr const BlockGeom& geometry() {
    return Field ? kFieldGeom : kFrameGeom;
}

// Where block b of a macroblock goes in the picture.
struct Dest {
    uint8_t* ptr;
    ptrdiff_t pitch;
};
template <bool Field>
Dest block_dest(int b, uint8_t* luma, int32_t luma_pitch, uint8_t* cb, uint8_t* cr,
                int32_t chroma_pitch) {
    const ptrdiff_t lp = luma_pitch;
    switch (b) {
        case 0:
            return {luma, Field ? 2 * lp : lp};
        case 1:
            return {luma + 8, Field ? 2 * lp : lp};
        case 2:
            return Field ? Dest{luma + lp, 2 * lp} : Dest{luma + 8 * lp, lp};
        case 3:
            return Field ? Dest{luma + lp + 8, 2 * lp} : Dest{luma + 8 * lp + 8, lp};
        case 4:
            return {cb, chroma_pitch};
        default:
            return {cr, chroma_pitch};
    }
}

// The pattern bits of the blocks b .. b + n - 1, block b in bit 0.
inline unsigned pattern_bits(int32_t cbp, int b, int n) {
    unsigned bits = 0;
    for (int i = 0; i < n; ++i) bits |= unsigned((cbp >> (5 - b - i)) & 1) << i;
    return bits;
}

template <class P, bool Field>
void intra_transform(int16_t* blocks, const uint8_t* src, const int16_t* table,
                     const int16_t* dither) {
    const BlockGeom& g = geometry<Field>();
    for (int b = 0; b < 6; b += P::kBlocks)
        P::template fdct<true>(src + g.offset[b], nullptr, g.stride[b], blocks + 64 * b, table,
                               dither + 64 * b);
}

template <class P, bool Field>
int32_t inter_transform(int16_t* blocks, const uint8_t* src, const uint8_t* pred,
                        const int16_t* table, const int16_t* dither) {
    const BlockGeom& g = geometry<Field>();
    int32_t cbp = 63;
    for (int b = 0; b < 6; b += P::kBlocks) {
        const int zero = P::template fdct<false>(src + g.offset[b], pred + g.offset[b], g.stride[b],
                                                 blocks + 64 * b, table, dither + 64 * b);
        for (int i = 0; i < P::kBlocks; ++i)
            if ((zero >> i) & 1) cbp &= ~(1 << (5 - b - i));
    }
    return cbp;
}

template <class P, bool Field, bool Mpeg1>
void intra_reconstruct(int16_t* blocks, const int16_t* dequant, uint8_t* luma, int32_t luma_pitch,
                       uint8_t* cb, uint8_t* cr, int32_t chroma_pitch) {
    for (int b = 0; b < 6; b += P::kBlocks) {
        Dest d[P::kBlocks];
        for (int i = 0; i < P::kBlocks; ++i)
            d[i] = block_dest<Field>(b + i, luma, luma_pitch, cb, cr, chroma_pitch);
        P::template intra_recon<Mpeg1>(blocks + 64 * b, dequant, d);
    }
}

template <class P, bool Field>
void inter_reconstruct(int16_t* blocks, int32_t cbp, const uint8_t* pred, uint8_t* luma,
                       int32_t luma_pitch, uint8_t* cb, uint8_t* cr, int32_t chroma_pitch) {
    const BlockGeom& g = geometry<Field>();
    for (int b = 0; b < 6; b += P::kBlocks) {
        Dest d[P::kBlocks];
        for (int i = 0; i < P::kBlocks; ++i)
            d[i] = block_dest<Field>(b + i, luma, luma_pitch, cb, cr, chroma_pitch);
        P::inter_recon(blocks + 64 * b, pattern_bits(cbp, b, P::kBlocks), pred + g.offset[b],
                       g.stride[b], d);
    }
}

// Single-block steps (sets with one block per step). Source and prediction rows `Stride` apart.
template <class P, int Stride>
void intra_fdct_block(const uint8_t* src, int16_t* levels, const int16_t* table,
                      const int16_t* dither) {
    static_assert(P::kBlocks == 1);
    P::template fdct<true>(src, nullptr, Stride, levels, table, dither);
}
template <class P, int Stride>
int32_t inter_fdct_block(const uint8_t* src, const uint8_t* pred, int16_t* levels,
                         const int16_t* table, const int16_t* dither) {
    static_assert(P::kBlocks == 1);
    return P::template fdct<false>(src, pred, Stride, levels, table, dither) ? -1 : 0;
}
template <class P, int PredStride>
void inter_idct_add_block(int16_t* block, const uint8_t* pred, uint8_t* dst, int32_t pitch) {
    static_assert(P::kBlocks == 1);
    const Dest d{dst, pitch};
    P::inter_recon(block, 1u, pred, PredStride, &d);
}

// Fills the macroblock slots of a set's table from policy P (the single-block steps only for
// sets with one block a step).
template <class P>
void fill_macroblock_members(ve_kernel_set& k) {
    k.intra_transform_frame = intra_transform<P, false>;
    k.intra_transform_field = intra_transform<P, true>;
    k.inter_transform_frame = inter_transform<P, false>;
    k.inter_transform_field = inter_transform<P, true>;
    k.intra_reconstruct_frame = intra_reconstruct<P, false, false>;
    k.intra_reconstruct_field = intra_reconstruct<P, true, false>;
    k.intra_reconstruct_mpeg1 = intra_reconstruct<P, false, true>;
    k.inter_reconstruct_frame = inter_reconstruct<P, false>;
    k.inter_reconstruct_field = inter_reconstruct<P, true>;
    if constexpr (P::kBlocks == 1) {
        k.intra_fdct_block = intra_fdct_block<P, 16>;
        k.intra_fdct_field_block = intra_fdct_block<P, 32>;
        k.inter_fdct_block = inter_fdct_block<P, 16>;
        k.inter_fdct_field_block = inter_fdct_block<P, 32>;
        k.inter_idct_add_block = inter_idct_add_block<P, 16>;
        k.inter_idct_add_field_block = inter_idct_add_block<P, 32>;
    }
}

}  // namespace ve_mb
}  // namespace
