// Fixed tables of MPEG-1 and MPEG-2 video syntax: scan orders, default matrices, quantiser scale
// tables and the variable-length code tables, in the forms the header writers, the block writers
// and the macroblock layer use.
//
// Variable-length codes are stored as one 32-bit word, code << 5 | length (length 1..27), the
// code right-aligned; see ve_vlc_code() and ve_vlc_length().
#pragma once

#include <array>
#include <cstdint>

#include "engine_param_block.h"

// --- Scan orders (scan position -> raster index 8 * v + u) ---------------------------------------
extern const uint8_t ve_zigzag_scan[64];  // ISO/IEC 13818-2 7.3.1 scan[0], ISO/IEC 11172-2 zigzag
extern const uint8_t ve_alternate_scan[64];  // ISO/IEC 13818-2 7.3.1 scan[1]

// --- Matrices (raster order) ---------------------------------------------------------------------
// ISO/IEC 13818-2 6.3.11 default intra matrix, and our default non-intra matrix (a ramp, not
// flat): the engine's parameter defaults and the coder share one copy.
inline constexpr const auto& ve_default_intra_matrix = engine_default_intra_matrix;
inline constexpr const auto& ve_ramp_inter_matrix = engine_ramp_inter_matrix;
extern const uint8_t ve_flat_inter_matrix[64];  // all 16, the standard's default non-intra

// --- Quantiser scale by quantiser_scale_code (ISO/IEC 13818-2 Table 7-6) -------------------------
extern const int32_t ve_qscale_linear[32];     // q_scale_type 0 (and MPEG-1): 2 x code
extern const int32_t ve_qscale_nonlinear[32];  // q_scale_type 1
// Inverse tables, index = wanted quantiser 0..112, value = quantiser_scale_code.
extern const std::array<int32_t, 113> ve_qcode_linear;  // max(1, q / 2), at most 31
extern const std::array<int32_t, 113> ve_qcode_mpeg1;   // max(2, q / 2), at most 31
extern const std::array<int32_t, 113>
    ve_qcode_nonlinear;  // nearest table value, the lower on a tie

// --- Variable-length codes ---------------------------------------------------------------------
constexpr uint32_t ve_vlc(uint32_t code, uint32_t length) { return code << 5 | length; }
constexpr uint32_t ve_vlc_code(uint32_t e) { return e >> 5; }
constexpr uint32_t ve_vlc_length(uint32_t e) { return e & 31; }

// DCT coefficient tables indexed by ve_vlc_rl_index(level, run) for level -40..40 (not 0) and run
// 0..31; the sign bit is part of the code. Pairs without a table code hold their escape code.
// Each table has VE_VLC_RL_ENTRIES words; index 0 is unused.
inline constexpr int32_t VE_VLC_RL_ENTRIES = 81 * 32 + 1;
constexpr int32_t ve_vlc_rl_index(int32_t level, int32_t run) {
    return (level + 40) * 32 + run + 1;
}
extern const std::array<uint32_t, VE_VLC_RL_ENTRIES> ve_vlc_b14;  // Table B-14, MPEG-2 escapes
extern const std::array<uint32_t, VE_VLC_RL_ENTRIES> ve_vlc_b15;  // Table B-15, MPEG-2 escapes
extern const std::array<uint32_t, VE_VLC_RL_ENTRIES>
    ve_vlc_b14_mpeg1;  // Table B-14, MPEG-1 escapes

// Escape codes of a run/level pair, whole (escape prefix, run, level).
// MPEG-2: 000001, run (6 bits), level (12 bits two's complement); level -2047..2047.
uint32_t ve_escape_mpeg2(int32_t run, int32_t level);
// MPEG-1: 000001, run (6 bits), level in 8 bits (-127..127) or 0x00/0x80 and 8 bits (|level|
// 128..255). The result does not fit the code << 5 | length word for 28-bit codes, so the code
// and its length are returned separately.
struct ve_long_code {
    uint32_t code;
    int32_t length;
};
ve_long_code ve_escape_mpeg1(int32_t run, int32_t level);

inline constexpr uint32_t VE_EOB_B14 = ve_vlc(0x2, 2);  // '10'
inline constexpr uint32_t VE_EOB_B15 = ve_vlc(0x6, 4);  // '0110'

// Intra DC: the whole code (dct_dc_size of Table B-12 / B-13 followed by dct_dc_differential)
// of a DC difference -2047..2047, index = difference + 2047.
extern const std::array<uint32_t, 4095> ve_dc_code_luma;
extern const std::array<uint32_t, 4095> ve_dc_code_chroma;

// macroblock_address_increment 1..33 (Table B-1), index = increment; and macroblock_escape.
extern const std::array<uint32_t, 34> ve_vlc_address_increment;
inline constexpr uint32_t VE_MACROBLOCK_ESCAPE = ve_vlc(0x008, 11);  // '0000 0001 000'

// macroblock_type by flags (Tables B-2 and B-3); 0 where the combination has no code.
enum : uint32_t {
    VE_MB_QUANT = 16,
    VE_MB_FORWARD = 8,
    VE_MB_BACKWARD = 4,
    VE_MB_PATTERN = 2,
    VE_MB_INTRA = 1,
};
extern const std::array<uint32_t, 32> ve_vlc_mb_type_p;  // Table B-2 (P pictures)
extern const std::array<uint32_t, 32> ve_vlc_mb_type_b;  // Table B-3 (B pictures)

// coded_block_pattern 0..63 (Table B-9); pattern 0 is an MPEG-2-only code.
extern const std::array<uint32_t, 64> ve_vlc_cbp;

// motion_code 0..16 without the sign bit (Table B-10).
extern const std::array<uint32_t, 17> ve_vlc_motion_code;
