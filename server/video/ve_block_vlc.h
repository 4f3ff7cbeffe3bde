// Block writers: the run/level variable-length coding of the quantised coefficients of one
// macroblock into the bit buffer (ve_bits.h).
//
// Blocks: six blocks of 64 int16 levels in raster order (Y0, Y1, Y2, Y3, Cb, Cr), contiguous.
// Each writer walks its own scan (alternate or zigzag) and returns the new bit position.
//
//  - Intra writers code all six blocks: the block's DC code (dc_codes[b], code << 5 | length, the
//    dct_dc_size and dct_dc_differential prepared by the coder), then the AC levels. MPEG-2 uses
//    Table B-15 with end of block '0110'; MPEG-1 uses Table B-14 with end of block '10'.
//  - Non-intra writers code the blocks whose coded_block_pattern bit is set (bit 5 = block 0 ...
//    bit 0 = block 5) with Table B-14; a first coefficient of +1 / -1 takes the short form '1s'.
//  - Levels beyond the escape range are clamped (MPEG-2 -2047..2047, MPEG-1 -255..255) and the
//    clamped value is stored back into the block.
//  - The P writers also replace each coded level by its dequantised value, in place, for the
//    inter reconstruction: v = ((2L + sign(L)) * m) / 32 truncated toward zero, m the entry of
//    the non-intra dequantisation row (W * quantiser_scale). MPEG-1 moves an even non-zero v one
//    step toward zero. Every v is saturated to -2048..2047, as decoders do. MPEG-2 then applies
//    mismatch control: when the sum of the block's values is even, the lowest bit of coefficient
//    63 is inverted.
#pragma once

#include <cstdint>

int32_t ve_put_intra_blocks_alt(uint32_t* buf, int32_t pos, const uint32_t* dc_codes,
                                int16_t* blocks);
int32_t ve_put_intra_blocks_zigzag(uint32_t* buf, int32_t pos, const uint32_t* dc_codes,
                                   int16_t* blocks);
int32_t ve_put_intra_blocks_mpeg1(uint32_t* buf, int32_t pos, const uint32_t* dc_codes,
                                  int16_t* blocks);

int32_t ve_put_b_blocks_alt(uint32_t* buf, int32_t pos, int16_t* blocks,
                            int32_t coded_block_pattern);
int32_t ve_put_b_blocks_zigzag(uint32_t* buf, int32_t pos, int16_t* blocks,
                               int32_t coded_block_pattern);
int32_t ve_put_b_blocks_mpeg1(uint32_t* buf, int32_t pos, int16_t* blocks,
                              int32_t coded_block_pattern);

int32_t ve_put_p_blocks_alt(uint32_t* buf, int32_t pos, int16_t* blocks,
                            int32_t coded_block_pattern, const int16_t* dequant_row);
int32_t ve_put_p_blocks_zigzag(uint32_t* buf, int32_t pos, int16_t* blocks,
                               int32_t coded_block_pattern, const int16_t* dequant_row);
int32_t ve_put_p_blocks_mpeg1(uint32_t* buf, int32_t pos, int16_t* blocks,
                              int32_t coded_block_pattern, const int16_t* dequant_row);
