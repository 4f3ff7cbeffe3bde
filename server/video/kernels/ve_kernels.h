// Macroblock kernels of the video coding core.
//
// What this folder is for: the per-macroblock arithmetic of the picture coders — loading a
// macroblock from the packed 4:2:2 source frame (with chroma subsampling and the activity
// measure), the frame/field DCT decision, the fixed-point forward DCT with quantisation, and the
// reconstruction (dequantisation, inverse DCT, prediction add, store) of reference pictures.
// Every kernel exists in a portable C++ set (the baseline set) and an SSE2 set built on
// intrinsics, and an AVX2 set where the compiler can build it; each set is built from the one
// below and overrides only what it speeds up. All sets give byte-identical results, so the set
// changes speed, never output.
//
// What it may call: the C++ standard library, compiler intrinsics and the suite's processor
// probe (NolUtils' nolUtilsProcessorFeatures) only. Kernels take plain
// pointers and integers; they never see the engine's parameter block, allocate nothing, keep no
// state and report nothing. Tables they read (quantisation, dequantisation, dither) are passed in.
//
// How to use it: pick one kernel set per run with ve_select_kernel_set("usesse2" switch) and call
// through the table, so that one coder source serves every set. The members have no names of
// their own outside the table.
//
// Common data layouts (all sample values unsigned 8-bit, all coefficients signed 16-bit):
//  - Source block / macroblock work record (`ve_mb_work`) and prediction block: 384 bytes:
//    16 luma rows of 16 bytes (row pitch 16), then 8 chroma rows of 16 bytes, each holding
//    8 Cb samples followed by 8 Cr samples (4:2:0).
//  - Coefficient blocks: six blocks of 64 int16 in raster order (index 8*v + u, v the vertical
//    and u the horizontal frequency), contiguous, in the order Y0, Y1, Y2, Y3, Cb, Cr.
//  - coded_block_pattern: six bits, bit 5 for Y0, then Y1, Y2, Y3, Cb, bit 0 for Cr.
//  - Quantisation table: one 512-byte row of `ve_quant_tables` (256 int16): the four words at
//    4*(8*v + u) + k (k = 0..3) are the factors T[v][u][k] of level (v, u).
//  - Dequantisation row: 64 int16 in raster order, W[i] * quantiser_scale.
//  - Dither table (`ve_dither_table`): 384 int16; entry 64*b + 8*r + c is added to the input
//    sample at row r, column c of block b (b = 0..5 for Y0..Cr). Intra tables count in
//    sixteenths of a sample, non-intra tables in eighths. All zero when dither is off.
//
// Alignment: members of the portable set need no alignment. SSE2 members need 16-byte alignment
// where a member's comment says "SSE2: aligned"; everything else may be at any address.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Motion record shared by the coders and the motion-search / prediction kernels (one per
// macroblock, reference direction and prediction type). Vertical components count half-pel
// frame lines (field records: 4 per field line); horizontal components count half-pels.
struct ve_mv_record {
    int32_t vertical;
    int32_t vertical_min;
    int32_t vertical_max;
    int32_t horizontal;
    int32_t horizontal_min;
    int32_t horizontal_max;
    uint32_t initial_cost;
    uint32_t current_cost;              // cost at `reference`
    const uint8_t* reference;           // top-left luma sample of the current best block
    uint32_t left_cost;                 // last horizontal candidate to the left (65536 = barred)
    uint32_t right_cost;                // the same to the right
    uint32_t best_cost;                 // out of the half-pel prediction fetch
    uint32_t reserved0;                 // padding, keep 0
    const uint8_t* prediction;          // out of the half-pel prediction fetch
    int32_t field_select;               // field records: reference field parity
    int32_t reserved1;                  // padding, keep 0
    const uint8_t* previous_reference;  // loop guard of the step searches
    uint32_t zero_vector_cost;          // 0x20000 = not computed
    uint32_t reserved2;                 // padding, keep 0
};
static_assert(sizeof(ve_mv_record) == 88, "ve_mv_record layout");
static_assert(offsetof(ve_mv_record, current_cost) == 28, "ve_mv_record layout");
static_assert(offsetof(ve_mv_record, reference) == 32, "ve_mv_record layout");
static_assert(offsetof(ve_mv_record, best_cost) == 48, "ve_mv_record layout");
static_assert(offsetof(ve_mv_record, prediction) == 56, "ve_mv_record layout");
static_assert(offsetof(ve_mv_record, field_select) == 64, "ve_mv_record layout");
static_assert(offsetof(ve_mv_record, previous_reference) == 72, "ve_mv_record layout");
static_assert(offsetof(ve_mv_record, zero_vector_cost) == 80, "ve_mv_record layout");

inline constexpr int32_t VE_MB_BLOCK_BYTES = 384;     // source / prediction block
inline constexpr int32_t VE_MB_COEFFS = 6 * 64;       // coefficients of one macroblock
inline constexpr int32_t VE_QUANT_TABLE_WORDS = 256;  // one row of ve_quant_tables
inline constexpr int32_t VE_DITHER_WORDS = 384;       // one ve_dither_table
inline constexpr uint32_t VE_COST_BARRED = 65536;     // cost of a candidate outside its limits
// Rounding of intra AC levels (of 65536): a magnitude is rounded up from 5/8 of a level, so
// that a coefficient just above half a step (grain, mostly) costs no code.
inline constexpr int32_t VE_INTRA_AC_ROUNDING = 24576;
inline constexpr int32_t VE_INTRA_DC_ROUNDING = 32768;  // the DC level: to nearest

// ---------------------------------------------------------------------------------------------
// Function types, one per role.

// Macroblock load (both chroma modes).
//   first_line: the macroblock's upper-left pixel pair in the top-field lines of the packed
//   4:2:2 frame (bytes Y0 Cb Y1 Cr per pixel pair); second_line: the same place in the
//   bottom-field lines (first_line + pitch for a picture in one frame buffer). Source rows
//   0, 2, .., 14 are read at first_line + i*2*pitch, rows 1, 3, .., 15 at second_line +
//   i*2*pitch (i = 0..7), 32 bytes each.
//   Writes the 384-byte source block: luma sample c of row r = byte 2c of source row r;
//   chroma see the members. luma_sum: the sum of the 256 luma samples (from the picture's
//   statistics). Returns the activity: sum over the 256 luma samples of |Y - m| with
//   m = ((luma_sum + 128) >> 8) mod 256.
//   SSE2: first_line, second_line and source_block aligned, pitch divisible by 16.
using ve_load_mb_fn = uint32_t (*)(const uint8_t* first_line, const uint8_t* second_line,
                                   int32_t pitch, uint8_t* source_block, uint16_t luma_sum);

// Intra frame/field DCT decision: over h = 0, 8 and r = 0..5:
//   value += SAD(row h+r, row h+r+1) - SAD(row h+r, row h+r+2) (16 luma samples per row).
// Field DCT when the result is >= 1. SSE2: source_block aligned.
using ve_dct_type_metric_fn = int32_t (*)(const uint8_t* source_block);

// Inter frame/field DCT decision: as above on e = source luma - prediction luma, with sums of
// squared differences in place of SAD. SSE2: both blocks aligned.
using ve_inter_score_fn = int32_t (*)(const uint8_t* source_block, const uint8_t* prediction_block);

// Intra forward DCT + quantisation of the six blocks of a macroblock into `blocks` (all 384
// values written). Input x = clamp(16*s + d, 0, 4080) (s sample, d dither entry); the level
// (0, 0) is rounded to nearest, the others' magnitudes up from 5/8 (VE_INTRA_AC_ROUNDING). The
// level (0, 0) comes out scaled for the intra DC precision by the table. Frame member: Y0..Y3 from
// luma rows 0-7 / 8-15, columns 0-7 / 8-15. Field member: Y0, Y1 from luma rows 0, 2, .., 14 and
// Y2, Y3 from rows 1, 3, .., 15. Cb and Cr: chroma rows 0-7, bytes 0-7 / 8-15 in both members.
// SSE2: blocks, quant_table and dither aligned (source_block need not be).
using ve_intra_transform_fn = void (*)(int16_t* blocks, const uint8_t* source_block,
                                       const int16_t* quant_table, const int16_t* dither);

// Non-intra forward DCT + quantisation of source - prediction: x = clamp(8*s + d, 0, 2040) -
// 8*p; levels truncated toward zero. Block geometry as for intra (the prediction block is
// read with the same geometry). Returns coded_block_pattern (0..63): bit 5-b set when block b
// has a non-zero level.
// SSE2: blocks, quant_table and dither aligned (source and prediction need not be).
using ve_inter_transform_fn = int32_t (*)(int16_t* blocks, const uint8_t* source_block,
                                          const uint8_t* prediction_block,
                                          const int16_t* quant_table, const int16_t* dither);

// Block steps of the transforms (one 8x8 block): source rows (and prediction rows) 16 bytes
// apart for the plain steps, 32 bytes apart for the field steps; `dither` points at the
// block's first dither entry (8 entries a row). The inter step returns -1 when all 64 levels
// are zero, else 0. SSE2: levels, quant_table and dither aligned.
using ve_intra_fdct_block_fn = void (*)(const uint8_t* source_row, int16_t* levels,
                                        const int16_t* quant_table, const int16_t* dither);
using ve_inter_fdct_block_fn = int32_t (*)(const uint8_t* source_row, const uint8_t* prediction_row,
                                           int16_t* levels, const int16_t* quant_table,
                                           const int16_t* dither);

// Intra reconstruction of the six blocks: dequantise (coefficient 0 is already scaled by the
// coder's DC multiplier and passes through), inverse DCT, clamp to 0..255, write Y0..Y3 at
// luma (frame member: Y1 8 samples right, Y2 8 rows down; field member: Y0/Y1 on lines 0, 2,
// .., 14 and Y2/Y3 on lines 1, 3, .., 15 of the macroblock), Cb and Cr as 8x8 blocks.
// Dequantisation, MPEG-2 members: d = trunc(q * w / 16) for i = 1..63 (32-bit product),
// saturated to -2048..2047, then mismatch control (lowest bit of d[63] flipped when the sum
// of all 64 values is even). MPEG-1 member: d = trunc(q * w / 16), an even non-zero d moves
// one step toward zero, then saturated to -2048..2047; no mismatch control. All six blocks
// are used as scratch. SSE2: blocks and dequant_row aligned (destinations need not be).
using ve_intra_reconstruct_fn = void (*)(int16_t* blocks, const int16_t* dequant_row, uint8_t* luma,
                                         int32_t luma_pitch, uint8_t* cb, uint8_t* cr,
                                         int32_t chroma_pitch);

// Inter reconstruction: blocks hold dequantised coefficients (the P block writers do that);
// every block whose coded_block_pattern bit is set is inverse transformed, added to the
// prediction (saturating) and clamped to 0..255; the other blocks receive the prediction
// unchanged and their coefficients are neither read nor written. Only the low six bits of
// the pattern are read. Placement as for intra (frame / field). SSE2: blocks and
// prediction_block aligned.
using ve_inter_reconstruct_fn = void (*)(int16_t* blocks, int32_t coded_block_pattern,
                                         const uint8_t* prediction_block, uint8_t* luma,
                                         int32_t luma_pitch, uint8_t* cb, uint8_t* cr,
                                         int32_t chroma_pitch);

// Macroblock store: copy the prediction block into the picture (16 luma rows; chroma bytes
// 0-7 of each chroma row to cb, 8-15 to cr). SSE2: prediction_block aligned, luma and
// luma_pitch divisible by 16.
using ve_store_mb_fn = void (*)(const uint8_t* prediction_block, uint8_t* luma, int32_t luma_pitch,
                                uint8_t* cb, uint8_t* cr, int32_t chroma_pitch);

// Inter block step: inverse DCT of one block (in place, as scratch), add to the prediction
// rows, clamp, write 8 rows of 8 samples at dst, dst_pitch apart. Plain step: prediction rows
// 16 bytes apart; field step: 32 bytes apart (the caller passes the doubled picture pitch).
// SSE2: block aligned.
using ve_inter_idct_add_block_fn = void (*)(int16_t* block, const uint8_t* prediction_row,
                                            uint8_t* dst, int32_t dst_pitch);

// --- Slots for the motion-search and prediction kernels (filled when those are built) ---
// SAD of a 16x16 (frame) or 16x8 (field; rows 2*pitch apart) block against the source block.
using ve_sad_fn = uint32_t (*)(const uint8_t* reference, int32_t pitch,
                               const uint8_t* source_block);
// One round of the full-sample step search; updates the record, returns the new position.
using ve_step_search_fn = const uint8_t* (*)(const uint8_t* reference, int32_t pitch,
                                             const uint8_t* source_block, ve_mv_record* record);
// Half-pel refinement and luma prediction fetch into scratch (only the chosen candidate's plane
// is written); updates the record.
using ve_fetch_prediction_fn = void (*)(const uint8_t* reference, int32_t stride,
                                        const uint8_t* source_block, uint8_t* scratch,
                                        ve_mv_record* record);
// Luma prediction of a 16x16 block at one half-sample position (index as for the chroma fetch):
// rounded averages of the two or four neighbouring samples into prediction (256 bytes); returns
// SAD(source, prediction).
using ve_luma_prediction_fn = uint32_t (*)(const uint8_t* reference, int32_t pitch,
                                           const uint8_t* source_block, uint8_t* prediction);
// Bidirectional luma average (256 bytes each); returns SAD(source, output).
using ve_average_prediction16_fn = uint32_t (*)(const uint8_t* forward, const uint8_t* backward,
                                                const uint8_t* source_block, uint8_t* output);
// Bidirectional chroma average (128 bytes each); output may be either input.
using ve_average_prediction8_fn = void (*)(const uint8_t* first, const uint8_t* second,
                                           uint8_t* output);
// Chroma prediction fetch of one half-sample mode.
using ve_mc_chroma_fn = void (*)(uint8_t* output, int32_t stride, const uint8_t* cb,
                                 const uint8_t* cr);

// ---------------------------------------------------------------------------------------------
// One element of a coarse-search candidate array (one per macroblock, grid of 44 rows of 64):
// positions are row x 256 + column in the 4:1 analysis planes (rows 256 bytes apart).
struct ve_me_candidate {
    uint16_t best_position;
    uint16_t best_cost;
    uint16_t own_position;
    uint16_t centre_mark;  // where the last local search started; 0 after any other move
};
static_assert(sizeof(ve_me_candidate) == 8);

// Coarse search kernels on the analysis planes. Each walks a list of element indices up to the
// first negative value and works in place on one candidate array; reference and current are the
// planes' first bytes (position 0).
using ve_me_list_fn = void (*)(const int32_t* list, ve_me_candidate* array,
                               const uint8_t* reference, const uint8_t* current);
// Zero-vector evaluation into the top-field, bottom-field and frame arrays.
using ve_me_zero_fn = void (*)(const int32_t* list, ve_me_candidate* top, ve_me_candidate* bottom,
                               ve_me_candidate* frame, const uint8_t* reference,
                               const uint8_t* current);
// Chained candidate: position table maps a plane position to the element covering it.
using ve_me_chain_fn = void (*)(const int32_t* list, ve_me_candidate* array,
                                const uint8_t* reference, const uint8_t* current,
                                const ve_me_candidate* first, const ve_me_candidate* second,
                                const int32_t* position_table);
// Window kernels (median, clamps): window[e] holds the element's minimum and maximum position.
using ve_me_window_fn = void (*)(const int32_t* list, ve_me_candidate* array,
                                 const uint8_t* reference, const uint8_t* current,
                                 const uint16_t (*window)[2]);
// A shifted candidate: each element's own position moved by dx columns and dy rows, clamped to
// its window, replaces the best when strictly cheaper.
using ve_me_offset_fn = void (*)(const int32_t* list, ve_me_candidate* array,
                                 const uint8_t* reference, const uint8_t* current,
                                 const uint16_t (*window)[2], int32_t dx, int32_t dy);
// Field seeds from the frame array.
using ve_me_seed_fn = void (*)(const int32_t* list, ve_me_candidate* array,
                               const uint8_t* reference, const uint8_t* current,
                               const ve_me_candidate* frame);
// Difference sums of one row segment [current, end) (a multiple of 8 samples): returns the sum
// of squared differences and writes the sum of differences.
using ve_block_variance_fn = uint32_t (*)(const uint8_t* current, const uint8_t* reference,
                                          const uint8_t* end, int32_t* sum);

// One kernel set: a table of function pointers, filled once (constant data). Slots left out of
// a designated initialiser are null.
struct ve_kernel_set {
    const char* name = nullptr;  // "portable", "sse2", "avx2"

    // Macroblock load and analysis.
    ve_load_mb_fn load_mb_progressive = nullptr;
    ve_load_mb_fn load_mb_interlaced = nullptr;
    ve_dct_type_metric_fn dct_type_metric = nullptr;
    ve_inter_score_fn inter_score = nullptr;

    // Forward transform and quantisation.
    ve_intra_transform_fn intra_transform_frame = nullptr;
    ve_intra_transform_fn intra_transform_field = nullptr;
    ve_inter_transform_fn inter_transform_frame = nullptr;
    ve_inter_transform_fn inter_transform_field = nullptr;
    ve_intra_fdct_block_fn intra_fdct_block = nullptr;
    ve_intra_fdct_block_fn intra_fdct_field_block = nullptr;
    ve_inter_fdct_block_fn inter_fdct_block = nullptr;
    ve_inter_fdct_block_fn inter_fdct_field_block = nullptr;

    // Reconstruction.
    ve_intra_reconstruct_fn intra_reconstruct_frame = nullptr;  // MPEG-2 dequantisation
    ve_intra_reconstruct_fn intra_reconstruct_field = nullptr;  // MPEG-2 dequantisation
    ve_intra_reconstruct_fn intra_reconstruct_mpeg1 =
        nullptr;  // MPEG-1 dequantisation, frame blocks
    ve_inter_reconstruct_fn inter_reconstruct_frame = nullptr;
    ve_inter_reconstruct_fn inter_reconstruct_field = nullptr;
    ve_store_mb_fn store_mb = nullptr;
    ve_inter_idct_add_block_fn inter_idct_add_block = nullptr;
    ve_inter_idct_add_block_fn inter_idct_add_field_block = nullptr;

    // Motion search and prediction.
    ve_sad_fn sad16 = nullptr;
    ve_step_search_fn sad16_hhalf = nullptr;
    ve_step_search_fn sad16_vhalf = nullptr;
    ve_sad_fn field_sad_probe = nullptr;
    ve_step_search_fn field_sad_hhalf = nullptr;
    ve_step_search_fn field_sad_vhalf = nullptr;
    ve_fetch_prediction_fn fetch_frame_prediction = nullptr;   // left half-pel variant
    ve_fetch_prediction_fn fetch_frame_prediction2 = nullptr;  // right half-pel variant
    ve_fetch_prediction_fn fetch_field_prediction = nullptr;
    ve_fetch_prediction_fn fetch_field_prediction2 = nullptr;
    ve_average_prediction16_fn average_prediction16 = nullptr;
    ve_average_prediction8_fn average_prediction8 = nullptr;
    // Chroma fetch by half-sample mode, index = vertical half bit * 2 + horizontal half bit
    // (full, h, v, hv); frame kernels write 8 rows, field kernels 4 rows 32 bytes apart.
    ve_mc_chroma_fn mc_chroma_frame[4] = {};
    ve_mc_chroma_fn mc_chroma_field[4] = {};
    ve_luma_prediction_fn luma_prediction[4] = {};

    // Coarse motion search on the 4:1 analysis planes.
    ve_me_zero_fn coarse_sad_fields = nullptr;
    ve_me_list_fn me_local_search_frame = nullptr;
    ve_me_list_fn me_local_search_field = nullptr;
    ve_me_list_fn me_neighbour_frame = nullptr;
    ve_me_list_fn me_neighbour_field = nullptr;
    ve_me_chain_fn me_chain_candidate = nullptr;
    ve_me_window_fn me_median_frame = nullptr;
    ve_me_seed_fn me_seed_top_field = nullptr;
    ve_me_seed_fn me_seed_bottom_field = nullptr;
    ve_me_window_fn me_clamp_frame = nullptr;
    ve_me_window_fn me_clamp_field = nullptr;
    ve_block_variance_fn block_variance = nullptr;
    ve_me_offset_fn me_offset_candidate = nullptr;
};

static_assert(sizeof(ve_kernel_set) == 58 * sizeof(void*), "ve_kernel_set layout");
static_assert(offsetof(ve_kernel_set, intra_transform_frame) == 5 * sizeof(void*),
              "ve_kernel_set layout");
static_assert(offsetof(ve_kernel_set, sad16) == 21 * sizeof(void*), "ve_kernel_set layout");

enum ve_kernel_set_id : int32_t {
    VE_KERNELS_PORTABLE = 0,  // portable C++ (the baseline set)
    VE_KERNELS_SSE2 = 1,      // SSE2 intrinsics
    VE_KERNELS_AVX2 = 2,      // AVX2 intrinsics (only when built and the processor has it)
    VE_KERNELS_COUNT = 3,
};

// The set with that id, or null when it is not built or the processor cannot run it (the
// suite's processor probe, which the processor type override NOL_CPU_TYPE limits).
const ve_kernel_set* ve_get_kernel_set(ve_kernel_set_id id);
// The set for a run: the fastest available SIMD set when usesse2 is non-zero and the
// processor has SSE2, else the portable set. Never null.
const ve_kernel_set* ve_select_kernel_set(int32_t usesse2);

// ---------------------------------------------------------------------------------------------
// Constants of the inverse transform: per coefficient row v the factors
// c4, c2, c6, c1, c3, c5, c7 (rows 0 and 4 share one row).
extern const int16_t ve_idct_row_constants[8][7];
