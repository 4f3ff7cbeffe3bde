// Macroblock coding rules shared by the picture coders: the quantiser of a macroblock, slices,
// macroblock addressing, intra DC codes, motion vector codes and the size limit with re-coding.
#pragma once

#include <cmath>
#include <cstdint>

#include "ve_bits.h"
#include "ve_block_vlc.h"
#include "ve_tables.h"

// The quantiser index of a macroblock: activity x factor + 0.5, rounded to the nearest integer
// (ties to even), clamped to 1..112. Index into the open encoder's qcode_by_scale.
inline int32_t ve_mb_quantiser(float activity, float factor) {
    const float q = std::nearbyint(activity * factor + 0.5f);
    if (!(q >= 1.0f)) return 1;  // also NaN
    if (q > 112.0f) return 112;
    return int32_t(q);
}

// Slice header at the start of a macroblock row: the position is rounded up to a word, then
// slice_start_code (slice_vertical_position = row + 1), quantiser_scale_code and
// extra_bit_slice '0'.
inline int32_t ve_put_slice_header(uint32_t* buf, int32_t pos, int32_t row,
                                   int32_t quantiser_code) {
    pos = ve_put_word(buf, pos, 0x00000101u + uint32_t(row));
    pos = ve_put_bits(buf, pos, uint32_t(quantiser_code), 5);
    return ve_put_bits(buf, pos, 0, 1);
}

// macroblock_address_increment: macroblock_escape for every 33 beyond 33, then Table B-1.
inline int32_t ve_put_address_increment(uint32_t* buf, int32_t pos, int32_t increment) {
    while (increment > 33) {
        pos = ve_put_vlc(buf, pos, VE_MACROBLOCK_ESCAPE);
        increment -= 33;
    }
    return ve_put_vlc(buf, pos, ve_vlc_address_increment[increment]);
}

// The whole code of an intra DC difference (-2047..2047): luma (Table B-12) or chroma (B-13).
inline uint32_t ve_dc_code(int32_t difference, bool chroma) {
    const uint32_t i = uint32_t(difference + 2047);
    return chroma ? ve_dc_code_chroma[i] : ve_dc_code_luma[i];
}

// A delta brought into -16f..16f-1 (f = 1 << (f_code - 1)), as the decoder's modular sum.
inline int32_t ve_wrap_motion_delta(int32_t delta, int32_t f_code) {
    const int32_t f = 1 << (f_code - 1);
    if (delta >= 16 * f) return delta - 32 * f;
    if (delta < -16 * f) return delta + 32 * f;
    return delta;
}

// One motion vector component delta with its f_code (1..9): brought into -16f..16f-1 (f = 1 <<
// (f_code - 1)), then motion_code (Table B-10), its sign and motion_residual.
inline int32_t ve_put_motion_delta(uint32_t* buf, int32_t pos, int32_t delta, int32_t f_code) {
    const int32_t r = f_code - 1;
    const int32_t f = 1 << r;
    delta = ve_wrap_motion_delta(delta, f_code);
    if (delta == 0) return ve_put_bits(buf, pos, 1, 1);
    const int32_t v = f - 1 + (delta < 0 ? -delta : delta);
    pos = ve_put_vlc(buf, pos, ve_vlc_motion_code[v >> r]);
    pos = ve_put_bits(buf, pos, delta < 0 ? 1u : 0u, 1);
    if (r > 0) pos = ve_put_bits(buf, pos, uint32_t(v & (f - 1)), r);
    return pos;
}

// The length in bits of ve_put_motion_delta's code for a delta.
inline int32_t ve_motion_delta_bits(int32_t delta, int32_t f_code) {
    const int32_t r = f_code - 1;
    delta = ve_wrap_motion_delta(delta, f_code);
    if (delta == 0) return 1;
    const int32_t v = (1 << r) - 1 + (delta < 0 ? -delta : delta);
    return int32_t(ve_vlc_motion_code[v >> r] & 31) + 1 + r;
}

// End of a job: the position rounded up to a word, that word cleared.
inline int32_t ve_end_job(uint32_t* buf, int32_t pos) { return ve_align_word(buf, pos); }

// Macroblock limit handling: the next quantiser_scale_code to try after a macroblock came out
// larger than its limit. At 31 nothing coarser exists; the coder then drops the AC coefficients
// once (a macroblock of DC levels and end-of-block codes always fits) and keeps that result.
enum class ve_recode_step { kAccept, kRaiseQuantiser, kDropAc };
inline ve_recode_step ve_next_recode_step(int32_t bits, int32_t limit, int32_t code,
                                          bool ac_dropped) {
    if (bits <= limit || ac_dropped) return ve_recode_step::kAccept;
    return code < 31 ? ve_recode_step::kRaiseQuantiser : ve_recode_step::kDropAc;
}

// The DC codes of an intra macroblock's six blocks (each DC level clamped to 0..dc_max, coded
// against the predictor of its component, which then takes it) and the intra blocks with the
// writer of the syntax and scan. Returns the new bit position.
template <bool kMpeg1>
int32_t ve_put_intra_macroblock_blocks(uint32_t* buf, int32_t pos, int16_t* blocks,
                                       int32_t* dc_pred, int32_t dc_max, bool alternate_scan) {
    uint32_t dc_codes[6];
    for (int32_t b = 0; b < 6; ++b) {
        int16_t& dc = blocks[64 * b];
        if (dc < 0) dc = 0;
        if (dc > dc_max) dc = int16_t(dc_max);
        const int32_t component = b < 4 ? 0 : b - 3;
        dc_codes[b] = ve_dc_code(dc - dc_pred[component], component != 0);
        dc_pred[component] = dc;
    }
    if constexpr (kMpeg1) return ve_put_intra_blocks_mpeg1(buf, pos, dc_codes, blocks);
    return alternate_scan ? ve_put_intra_blocks_alt(buf, pos, dc_codes, blocks)
                          : ve_put_intra_blocks_zigzag(buf, pos, dc_codes, blocks);
}
