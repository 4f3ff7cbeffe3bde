// The picture coding driver: ve_code_picture codes one scheduled picture for one worker (the
// single worker, or one of two workers coding the upper and lower halves of the picture). It
// chooses the picture's intra DC precision and scan, fills the worker's job record, reports the
// finished GOP, writes the sequence, GOP and picture headers (first worker only) and hands the job
// to the picture coder of the picture type, syntax and kernel set.
//
// The picture loop owns the pass: it writes the schedule ring, the counts, the rate control's
// choices (quantiser scale factor, matrix set) and the anchor roles into ve_driver before it calls
// ve_code_picture, and adds each coded picture's measure to the per-type sums. In order:
//  - engine start: set use_sse2 from the "usesse2" switch; install the GOP report hook.
//  - pass start (after ve_open_encoder): ve_driver_reset(), which chooses the pass's kernel set
//    from use_sse2 and the processor (the suite's probe and its type override).
//  - before coding an I or P picture that is not a VBV retry: ve_swap_anchor_roles().
//  - per picture: the schedule entry at coded_picture_count (or repeat_mode / repeat_index),
//    qscale_factor and matrix_set from rate control, vbv_retry; then ve_code_picture on each
//    worker (both workers for every picture, or the single worker with index -1); then
//    ve_check_vectors; the picture's bytes are buffers[0] (bit_count[0] bits) followed by
//    buffers[1] (bit_count[1]) with two workers; header_bytes is the size of the sequence and GOP
//    headers in front of it.
//  - after writing a picture: coded_picture_count += 1, coded_field_count += its field count,
//    stream_bytes += its bytes, type_qsum / type_count of its type += its quantiser measure.
// Rate control keeps the VBV model for vbv_delay in ve_core (vbv_bytes_per_unit, vbv_start,
// vbv_bit_rate).
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolTypes.h"
#include "ve_core.h"
#include "ve_kernels.h"

// One picture in coding order (ring of 1,024 indexed by coded-picture index & 1023).
struct engine_schedule_entry {
    int32_t type;          // 1 I, 2 P, 3 B; -1 empty
    uint8_t new_sequence;  // a sequence header precedes the picture
    uint8_t closed_gop;
    int8_t repeat_mark;
    uint8_t gop_start;       // a GOP header precedes the picture
    int32_t picture_number;  // display order
    int32_t display_field_index;
    int32_t coded_index;
    int32_t forward_anchor;     // picture number, -1 for none
    int32_t backward_anchor;    // picture number, -1 for none
    int32_t field_count;        // 2, or 3 with a repeated first field
    int32_t coded_field_index;  // the VBV timing value
    float quantiser_measure;
    uint8_t still_marks[4];
    uint8_t equ_field;
    uint8_t reserved[3];
};
static_assert(sizeof(engine_schedule_entry) == 48);
static_assert(offsetof(engine_schedule_entry, picture_number) == 8);
static_assert(offsetof(engine_schedule_entry, coded_field_index) == 32);
static_assert(offsetof(engine_schedule_entry, still_marks) == 40);

inline constexpr int32_t VE_SCHEDULE_RING = 1024;
inline constexpr int32_t VE_MB_BIT_LIMIT = 4480;
inline constexpr size_t VE_BIT_BUFFER_BYTES = 4 * 1024 * 1024 + 128;
inline constexpr size_t VE_JOB_WORK_BYTES = 96 * 1024;

// The per-worker coding job of one picture.
struct ve_picture_job {
    uint32_t* buffer;        // the slot's bit buffer
    int32_t start_position;  // after the headers (first worker), 0 (second worker)
    ve_picture_entry* picture;
    int32_t dc_precision;  // intra DC precision index 0, 1, 2 (8, 9, 10 bits)
    int32_t first_mb;      // raster index of the first macroblock to code
    int32_t end_mb;        // one past the last
    int32_t intra_limit;   // largest number of bits of an intra macroblock
    int32_t non_intra_limit;
    float quantiser_factor;  // scale factor / average activity x matrix-set factor
    uint8_t* plane_a[2];     // reconstruction (luma, chroma); null for B pictures
    uint8_t* plane_b[2];     // forward reference
    uint8_t* plane_c[2];     // backward reference
    int32_t forward_anchor;
    int32_t backward_anchor;
    int32_t picture_number;
    int32_t f_code[4];  // forward h, forward v, backward h, backward v; -1 unused
    // Outputs.
    int32_t quantiser_sum;  // sum of the final quantiser_scale of the coded macroblocks
    int32_t intra_count;
    int32_t no_residual_count;
    // Tables of the matrix set.
    const int16_t* quant_intra;  // 32 rows of 256 words, row = quantiser_scale_code
    const int16_t* quant_inter;
    const int16_t* dequant_intra;  // 32 rows of 64 words
    const int16_t* dequant_inter;
    int32_t alternate_scan;
    const ve_picture_setting* settings;
    int32_t largest_vector[4];  // out: forward h, forward v, backward h, backward v (half-pel)
    int32_t vector_min[4];      // out: the most negative and the most positive coded component
    int32_t vector_max[4];      //      of each kind (half-pel; field vertical in frame lines)
    int32_t picture_type;
    const ve_kernel_set* kernels;
    alignas(16) int16_t blocks[6 * 64];
    alignas(16) uint8_t work[VE_JOB_WORK_BYTES];  // work records, prediction scratch, mv records
};
static_assert(sizeof(ve_picture_job) == 99328);
static_assert(offsetof(ve_picture_job, quantiser_factor) == 44);
static_assert(offsetof(ve_picture_job, blocks) % 16 == 0);
static_assert(offsetof(ve_picture_job, work) % 16 == 0);

// The vector outputs of a job: cleared before coding, then every coded component of a kind
// (0 forward horizontal, 1 forward vertical, 2 backward horizontal, 3 backward vertical).
inline void ve_clear_vectors(ve_picture_job& job) {
    for (int32_t i = 0; i < 4; ++i)
        job.largest_vector[i] = job.vector_min[i] = job.vector_max[i] = 0;
}
inline void ve_note_vector(ve_picture_job& job, int32_t kind, int32_t component) {
    const int32_t magnitude = component < 0 ? -component : component;
    if (magnitude > job.largest_vector[kind]) job.largest_vector[kind] = magnitude;
    if (component < job.vector_min[kind]) job.vector_min[kind] = component;
    if (component > job.vector_max[kind]) job.vector_max[kind] = component;
}

// The statistics of a finished GOP (the values of the server's GopEncoded event).
struct ve_gop_report {
    int32_t encoded_frames;
    int32_t encoded_fields;
    int64_t encoded_stream_size;
    double cur_brate;  // Mbit/s over the finished GOP
    double avg_brate;  // Mbit/s over the pass
    TimeCode encoded_time;
    TimeCode last_time_code;
    double qsv_avg_I;
    double qsv_avg_P;
    double qsv_avg_B;
    int32_t closed_GOP;
};
static_assert(sizeof(ve_gop_report) == 72);
static_assert(offsetof(ve_gop_report, encoded_time) == 32 &&
              offsetof(ve_gop_report, closed_GOP) == 64);
using ve_gop_report_hook = void (*)(const ve_gop_report& report);

// The driver's state: what the picture loop hands over and what the driver keeps for a pass.
struct ve_driver_state {
    engine_schedule_entry schedule[VE_SCHEDULE_RING];

    // Pass counts (the picture loop advances them after each written picture).
    int32_t coded_picture_count;
    int32_t coded_field_count;
    int64_t stream_bytes;
    int32_t vbv_retry;  // non-zero: the picture in hand is coded again after a VBV overflow

    // Repeat mode: the picture of coded index repeat_index is coded only to be measured.
    int32_t repeat_mode;
    int32_t repeat_index;

    // Rate control's choices for the picture in hand.
    int32_t matrix_set;   // 0..3
    float qscale_factor;  // the picture's quantiser scale factor

    // Kept across pictures of a pass.
    float last_qscale_factor;  // -1 at pass start
    int32_t dc_precision;      // -1 at pass start
    const uint8_t* current_scan;
    int32_t mb_row_split[2];       // 2 x the macroblock row count; the split row is value >> 2
    int32_t anchor_forward;        // plane pair of the forward reference
    int32_t anchor_newest;         // plane pair of the newest anchor (-1 none)
    int32_t use_sse2;              // the engine's "usesse2" flag (kept across resets)
    const ve_kernel_set* kernels;  // the pass's kernel set, chosen by ve_driver_reset

    // GOP statistics.
    int32_t gop_counter;               // GOPs since the last sequence header
    int32_t gop_counter_before_start;  // gop_counter before the GOP start in hand counted it
    int32_t gop_closed;
    int32_t sequence_header_flag;
    int32_t gop_start_coded;
    int32_t gop_start_fields;
    int64_t gop_start_bytes;
    int32_t gop_start_picture;
    double type_qsum[3];  // per type I, P, B: sum of measured quantiser scale factors
    int32_t type_count[3];
    int32_t header_bytes;  // sequence and GOP headers in front of the picture in hand

    // Per worker slot.
    ve_picture_job* jobs[2];
    uint32_t* buffers[2];
    int32_t bit_count[2];
};

extern ve_driver_state ve_driver;

// Where GOP reports go (null: nowhere).
void ve_set_gop_report_hook(ve_gop_report_hook hook);
// Sends the report of the pass so far to the hook (the picture loop, at the end of a pass).
void ve_report_gop(TimeCode last_time_code);

// Allocates the jobs and bit buffers (once) and sets the pass state as the picture loop's pass
// set-up does: the kernel set from use_sse2 (which the reset keeps), counts 0, last quantiser scale
// factor -1, DC precision -1, split values from the open encoder's geometry, forward anchor pair 0
// and no newest anchor, matrix set 2, statistics 0, repeat mode off, schedule ring empty.
void ve_driver_reset();

// Before coding an I or P picture (not on a VBV retry): the forward pair becomes the newest and
// the other pair becomes forward.
void ve_swap_anchor_roles();

// Codes the picture of the current coded index (or of the repeat index in repeat mode).
// worker: -1 single worker, 0 first, 1 second. Returns 0; -1 with a text in `text` when the
// picture entry is not ready or the encoder is not open.
int32_t ve_code_picture(int32_t worker, char* text, size_t text_size);

// The vector check of a coded picture: the f_codes of the first slot within what MPEG-2 Main
// Profile at Main Level allows (horizontal up to 8, vertical up to 5; constrained MPEG-1 up to
// 4), and the signed extremes of the slots' coded components (workers: 1 or 2) within the range
// of each f_code f: -(8 << f) to (8 << f) - 1 half-samples. Returns 0, or -1 with
// "Internal error: bad MV detected ..." (f_codes and largest magnitudes) in text.
int32_t ve_check_vectors(int32_t workers, char* text, size_t text_size);

// The coders, by picture type and syntax; each runs the job's kernel set (every set gives the
// same bytes) and returns the final bit position (a multiple of 32).
int32_t ve_code_picture_i_mpeg2(ve_picture_job* job);
int32_t ve_code_picture_i_mpeg1(ve_picture_job* job);
int32_t ve_code_picture_p_mpeg2(ve_picture_job* job);
int32_t ve_code_picture_p_mpeg1(ve_picture_job* job);
int32_t ve_code_picture_b_mpeg2(ve_picture_job* job);
int32_t ve_code_picture_b_mpeg1(ve_picture_job* job);
