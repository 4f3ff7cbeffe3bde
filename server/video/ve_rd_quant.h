// Rate-distortion choice of quantised levels: after the transform kernels have quantised a
// macroblock, each coded block's levels are chosen again to minimise D + lambda * R, D the squared
// error of the dequantised coefficients against the block's exact transform and R the bits of the
// run/level codes (the writer's tables, escapes and end of block).
//
// Candidates: every non-zero level of the kernel may stay, move one step toward zero or become
// zero; no level grows, so a block never gains a coefficient the kernel did not code. The intra
// DC level is never changed. The choice runs over the scan with the last coded coefficient as
// the state (the runs between coded coefficients are the only coupling), so the levels found are
// the best of all those candidate combinations.
//
// Everything here is portable C++ on the kernel's output and the macroblock's samples; the
// result is the same whatever kernel set or worker codes the picture.
#pragma once

#include <cstdint>

// How one block is coded.
struct ve_rd_block_setup {
    const uint32_t* vlc_table;   // ve_vlc_b14, ve_vlc_b15 or ve_vlc_b14_mpeg1
    int32_t eob_bits;            // length of end of block
    const uint8_t* scan;         // ve_zigzag_scan or ve_alternate_scan (no other)
    const int16_t* dequant_row;  // W x quantiser_scale, raster order
    float lambda;                // weight of one bit, in squared coefficient units
    bool intra;                  // intra: level 0 is the DC and stays; AC dequantised as L*m/16
    bool mpeg1;                  // MPEG-1 escapes and odd reconstruction
};

// lambda for a quantiser step: the weight of one bit against the squared error. step: the
// quantiser_scale, times the matrix set's scale against the base set's (see ve_rd_step).
float ve_rd_lambda(float step);

// The quantiser step of a dequantisation row (W x quantiser_scale) against the same
// quantiser_scale's row of the base matrix set: quantiser_scale x the ratio of their sums, so
// that a finer matrix set weighs bits as much against its own finer step.
float ve_rd_step(const int16_t* dequant_row, const int16_t* base_row, int32_t quantiser_scale);

// The decoder's value of a level at raster index i (without mismatch control).
int32_t ve_rd_dequantise(int32_t level, int32_t m, bool intra, bool mpeg1);

// The bits of a run/level code (level non-zero), escapes included.
int32_t ve_rd_code_bits(const ve_rd_block_setup& s, int32_t run, int32_t level);

// Chooses the levels of one block in place. coefficients: the block's transform in the decoder's
// coefficient units, raster order. Returns true when a level other than the intra DC is left.
bool ve_rd_quantise_block(const float* coefficients, int16_t* levels, const ve_rd_block_setup& s);

// The transform of one 8x8 block of input values (raster, pitch in elements) divided by `scale`,
// in the decoder's coefficient units (orthonormal: the DC is 8 x the mean).
void ve_rd_forward_transform(const int16_t* input, float scale, float* coefficients);

// The macroblock forms used by the coders. source: the 384-byte source block; prediction: the
// 384-byte prediction block (inter); dither: the macroblock's dither table; field: field DCT.
// Returns coded_block_pattern (inter: of the blocks in `pattern` that keep a level; intra: 63).
void ve_rd_quantise_intra_mb(int16_t* blocks, const uint8_t* source, const int16_t* dither,
                             bool field, const int16_t* dequant_row, float step, bool mpeg1,
                             bool alternate_scan);
int32_t ve_rd_quantise_inter_mb(int16_t* blocks, int32_t pattern, const uint8_t* source,
                                const uint8_t* prediction, const int16_t* dither, bool field,
                                const int16_t* dequant_row, float step, bool mpeg1,
                                bool alternate_scan);
