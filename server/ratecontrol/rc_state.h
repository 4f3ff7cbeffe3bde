// Rate control: the one rate-control state of the engine, the picture complexity model, the
// one-pass planners (one-pass VBR, CBR, analysis pass), the encode-pass planners of the multipass
// modes and the VBV check of every mode; and the multipass modes' video information file with its
// services and bit-allocation planners (vi_file.h, vi_format.h).
//
// What this folder is for: for every picture that the scheduler hands over, one quantiser scale
// factor (qsv) and one matrix set; after the picture is coded, the VBV check that keeps it (with a
// number of stuffing bytes), asks for it to be coded again or fails the pass with a message.
//
// What it may call: the video coding core's state (server/video: ve_core, the picture ring, the
// schedule ring of ve_driver), the engine's shared base (server/engine/base: parameter block,
// diagnostics), the platform layer's files and mappings (the video information file only) and the
// C++ standard library, and the multiplexer's account of what its packs bring the video decoder
// buffer (server/audio_mux/mux: xe_ps_video_delivery), so that the buffer models of a multiplexed
// pass never count on bytes that arrive after their picture's decoding time. It never calls the
// server's COM objects: trace lines go out through a hook (ve_rc_set_trace_hook) that the engine
// installs at start.
//
// Calling order, per pass: ve_rc_init_pass after ve_open_encoder. Per picture: ve_rc_begin_picture
// (the window fields of the scheduler), the planner of the pass's mode (ve_rc_qsv), coding, then
// ve_rc_vbv_overflow with the coded result (or ve_rc_after_picture for a picture coded only to be
// measured). All arithmetic is single precision unless a field says double.
//
// One encoder per process: the state below is static. Rate control runs on the video worker that
// schedules and finishes pictures, one thread at a time; there are no locks in rate control (the
// video information file's state has its own lock, see vi_file.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_diag.h"
#include "engine_param_block.h"
#include "ve_core.h"
#include "ve_driver.h"

inline constexpr int32_t RC_TABLE_SIZE = 256;  // rc_picture_table entries (coded index & 255)
inline constexpr int32_t RC_CLASSES = 5;       // no-move classes 0..4
inline constexpr int32_t RC_COLUMNS = 2;       // activity columns
inline constexpr int32_t RC_AGE_RESET = -65536;

// Complexity by no-move class and activity column, with the stamp of the source picture that last
// set each value.
struct rc_complexity {
    float complexity[RC_CLASSES][RC_COLUMNS];
    int32_t age[RC_CLASSES][RC_COLUMNS];
};

// The complexity model of one picture type.
using rc_type_model = rc_complexity;

// One entry of rc_picture_table.
struct rc_picture_entry {
    int32_t picture_number;  // coded-picture number whose coded result the entry holds; -1
    int32_t type;            // type of the last refresh (1 I, 2 P, 3 B); -1
    float activity;          // the picture's mean macroblock activity
    float weight;            // relative quantiser weight inside the current window
    rc_complexity model;
    float estimate;      // bytes above the header at an effective qsv of 1
    float header_bytes;  // the type's header bytes
};

// One-pass VBR parameters.
struct rc_opv_params {
    float base_qsv;
    float min_rate, max_rate;
    float min_picture_bytes, max_picture_bytes;
    float min_field_budget, max_field_budget;
    double fullness;
    float buffer_size;
    int32_t buffer_bits;
    double refill_per_field;
    // Of a multiplexed DVD stream: the buffer that the navigation pack and the short packet in
    // front of every I picture take from it, bytes (0 for any other stream).
    double i_picture_bytes;
    float previous_coded_qsv;
    float recode_factor;
    // The least qsv a re-code after an overflow may use (0: none). Set by the VBV check so that
    // every re-code moves far enough for the picture to fit (see rc_opv.cpp).
    float recode_min_qsv;
};

// CBR and analysis-pass parameters (one record each).
struct rc_cbr_params {
    float rate;  // the analysis pass: the average rate
    float min_rate, max_rate;
    double field_budget;
    double half_reciprocal;
    float window_field_budget;
    float min_field_budget, max_field_budget;  // analysis pass only
    float gop_min_field_budget;
    float gop_max_field_budget;
    int32_t vbv_bytes;
    int32_t vbv_bits;
    double vbv_bytes_double;
    // The most bytes the buffer model lets the decoder buffer hold before a removal: the buffer,
    // or less when a vbv_delay of 65,535 ticks at the rate covers fewer bytes (CBR).
    double buffer_ceiling;
    double initial_occupancy;
    float min_picture_bytes, max_picture_bytes;
    int32_t gop_end_slack;
    float running_qsv;
    float order_marker;
    float rate_size_factor;
    float recode_gain;
    float recode_offset;
};

// Multipass VBR encode pass parameters (the plan of the video information file steers the pass).
// The quantisers the coder used against the qsv it was handed, by picture type, in a multipass
// encode pass: per type, the mean quantiser of the picture over its qsv, learned from the accepted
// pictures of the pass (1 at the pass start).
struct rc_coder_scale {
    float ratio[3];  // I, P, B
};

struct rc_mpv_params {
    float average_rate;
    float lower_rate, upper_rate;
    int32_t vbv_bytes;
    float min_picture_bytes, max_picture_bytes;
    double fullness;
    double buffer_cap;       // the fullest the model takes the buffer: VBV bytes, or less when
                             // the multiplexer keeps less
    double i_picture_bytes;  // as for one-pass VBR
    double refill_per_field;
    double recode_factor;
    int32_t matrix_set;  // the current set: a record's qsv_scl_idx replaces it
    rc_coder_scale coder_scale;
    // How far the coded sizes run above (> 1) or below their targets, learned from the accepted
    // pictures; the qsv is scaled by it.
    float size_level;
};

// Multipass CBR encode pass parameters.
struct rc_mpc_params {
    float rate;
    double field_budget;
    float min_picture_bytes, max_picture_bytes;
    int32_t vbv_bytes;
    double initial_occupancy;
    double recode_factor;
    int32_t matrix_set;
    rc_coder_scale coder_scale;
    // Kept from the picture's record for the VBV check.
    int32_t frame_idx_in_gop;
    int32_t plan_frame_gop_length;
};

struct rc_state_t {
    float frame_rate;
    float frame_period;
    float dvd_field_cap;
    rc_type_model type_models[3];

    rc_opv_params opv;
    rc_cbr_params cbr;
    rc_cbr_params mpva;
    rc_mpv_params mpv;
    rc_mpc_params mpc;

    // The picture being planned (written by ve_rc_begin_picture before each planner call).
    const engine_schedule_entry* current_picture;
    rc_picture_entry* current_table_entry;
    int32_t current_number;
    int32_t current_field_count;
    int32_t current_field_index;
    int32_t segment_first_picture;
    int32_t segment_first_field;
    int64_t segment_first_bytes;
    int32_t next_segment_picture;
    int32_t next_segment_field;
    int32_t segment_closes;
    int64_t output_bytes_now;

    // The planner's last plan and the size window the VBV check enforces.
    float planned_qsv;
    float target_bytes;
    float lower_bound;
    float upper_bound;

    float min_qsv, max_qsv;
    float type_min_qsv[3], type_max_qsv[3];
    float type_min_qsv_inv[3], type_max_qsv_inv[3];

    // Pass constants kept here: pictures per GOP and the look-ahead length (the same rule as the
    // engine's pass set-up).
    int32_t gop_length;
    int32_t lookahead;
};

// Per-type constants, set at every pass set-up outside the cleared record (I, P, B).
struct rc_type_constants {
    float complexity_floor[3];
    float complexity_ceiling[3];
    float header_bytes[3];
};

extern rc_state_t rc_state;
extern rc_type_constants rc_constants;
extern rc_picture_entry rc_picture_table[RC_TABLE_SIZE];

// --- Pass set-up ---------------------------------------------------------------------------------
// Rate-control set-up at the start of a pass for the mode of ve_core.param.ve_exec_mode (after
// ve_open_encoder). Lowers or forces ve_core.param.ve_VBV_buffer_size_idx as the mode asks and
// sets the VBV model that the picture header writer reads (ve_core.vbv_*).
void ve_rc_init_pass();

// Where trace lines go (the engine's trace bridge at level 1); null: the engine's debug output.
using ve_rc_trace_hook = int (*)(const char* text);
void ve_rc_set_trace_hook(ve_rc_trace_hook hook);
// One line to the trace hook (or the debug output).
int rc_trace(const char* text);

// --- Per picture ---------------------------------------------------------------------------------
// The window fields of picture n before its planner runs, from the schedule ring of ve_driver: the
// current entries, field count and index, the output bytes; at an I picture the segment start; the
// next segment start (the next I picture within the look-ahead, bounded by `limit`, the number of
// pictures of the pass or -1 while unknown) and whether the segment closes there (that I also
// starts a GOP, or none was found). In the encode passes of the multipass modes the segments are
// the plan's GOPs instead: one starts where the previous one's planned length ends (the record's
// plan_frame_gop_length and plan_field_gop_length), whatever the picture's type.
void ve_rc_begin_picture(int32_t n, int64_t output_bytes, int32_t limit);

// The planners. Each returns a positive qsv and sets *flag_out = 0 and *matrix_set_out = 2.
float ve_rc_qsv_opv(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                    int32_t* flag_out, int32_t* matrix_set_out);
float ve_rc_qsv_cbr(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                    int32_t* flag_out, int32_t* matrix_set_out);
float ve_rc_qsv_mpva(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                     int32_t* flag_out, int32_t* matrix_set_out);
// The planner of ve_core.param.ve_exec_mode; -1.0 with a text for a mode without one here.
float ve_rc_qsv(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                int32_t* flag_out, int32_t* matrix_set_out);

// The plan of picture n for the coder, as the scheduler asks for it: ve_rc_begin_picture, the
// planner of the pass's mode, and its choices handed to the coding driver (ve_driver.qscale_factor
// and ve_driver.matrix_set). Returns the qsv; a negative value (with a text) fails the picture.
float ve_rc_plan_picture(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                         int32_t limit);

// The coded qsv of the picture the driver has just coded with `workers` slots (1 or 2): the mean
// macroblock quantiser_scale of the slots times the weight of the driver's matrix set (0.25, 0.5,
// 1, 2), which puts it on the planner's scale.
float ve_rc_coded_qsv(int32_t workers);

// The qsv with which the scheduler codes a picture only to measure it.
float ve_rc_premeasure_qsv();

// The VBV check of a coded picture: >= 0 stuffing bytes to append, -1 code it again, -2 fail the
// pass (the message is in text). Modes without a check here answer 0.
int32_t ve_rc_vbv_overflow(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                           const ve_picture_entry* picture, float coded_qsv, int32_t coded_bytes);
int32_t ve_rc_vbv_overflow_opv(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                               const ve_picture_entry* picture, float coded_qsv,
                               int32_t coded_bytes);
int32_t ve_rc_vbv_overflow_cbr(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                               const ve_picture_entry* picture, float coded_qsv,
                               int32_t coded_bytes);
int32_t ve_rc_vbv_overflow_mpva(char* text, int32_t recode_count,
                                const engine_schedule_entry* entry, const ve_picture_entry* picture,
                                float coded_qsv, int32_t coded_bytes);

// Records a picture coded only to be measured (all modes but the multipass encode passes).
void ve_rc_after_picture(char* text, const engine_schedule_entry* entry,
                         const ve_picture_entry* picture, float coded_qsv, int32_t coded_bytes);

// --- Complexity model (rc_model.cpp)
// ---------------------------------------------------------------- Refreshes the estimates of the
// window [first, end) of coded-picture numbers; pictures from first_new on take their activity and
// estimate afresh. Returns end.
int32_t ve_rc_window_sum(int32_t first, int32_t end, int32_t first_new);

// The size estimate of picture k at base qsv q, clamped to [lower, upper].
float rc_size_estimate(int32_t k, float q, float lower, float upper);
// The sum of the estimates of [first, end) at q.
float rc_window_size(int32_t first, int32_t end, float q, float lower, float upper);

// Midpoint bisection between start and the minimum or maximum qsv (by the side of goal that the
// window's sum at start lies on), to a width below 0.001; returns the last midpoint.
float rc_bisect(int32_t first, int32_t end, float start, float goal, float lower, float upper);
// One round of steps of q towards the size goal t1 over [first, end) inside [qlo, qhi]; *t is the
// window's sum at q before and after.
float rc_step_round(int32_t first, int32_t end, float q, float* t, float t1, float qlo, float qhi,
                    float step, float lower, float upper);

// Learns from the picture just coded (the VBV checks of the one-pass modes). Returns true when the
// complexity was clamped to the floor or the ceiling.
bool rc_learn(const engine_schedule_entry* entry, const ve_picture_entry* picture,
              int32_t coded_bytes);

// The schedule entry of coded-picture number u, and its field index (derived from the previous
// entry when u's entry is not written).
const engine_schedule_entry& rc_ring(int32_t u);

// A multiplexed pass's buffer model takes what the packs bring the decoder's video buffer: the
// refill at most `rate` (bit/s, the video the packs carry beside the audio, or the given rate
// when lower), the model at most as full as the multiplexer keeps the buffer, and (DVD) the
// navigation pack's share at each I picture. Writes them and returns true for such a pass, else
// leaves them and returns false.
struct rc_delivery {
    double refill_per_field;  // bytes
    double most_bytes;
    double i_picture_bytes;
};
bool rc_multiplexed_delivery(const engine_param_block& p, double rate, rc_delivery* d);
// What picture n may take from a model holding `fullness`: less the I picture's share.
double rc_available(double fullness, double i_picture_bytes, int32_t type);
int32_t rc_field_index(int32_t u);
// The no-move class of an entry (0..4).
int32_t rc_no_move_class(const engine_schedule_entry& e);
// The activity measure A of a picture: 8 x macroblocks + the intra (I) or inter (P, B) sum.
float rc_activity_measure(int32_t type, const ve_picture_entry* picture);

// --- Small shared rules
// --------------------------------------------------------------------------- Round to nearest,
// ties to even (single precision).
float rc_round(float x);
// min(max(x, lo), hi); NaN gives lo.
float rc_clamp(float x, float lo, float hi);
// round(x) as an int32 (values beyond +-2e9 are cut there; NaN gives -2e9).
int32_t rc_round_int(float x);
// round(x) + 3 with the low two bits cleared, and round(x) with them cleared.
int32_t rc_up4(float x);
int32_t rc_down4(float x);
// The type index 0..2 of a picture type 1..3 (anything else counts as I).
int32_t rc_type_index(int32_t type);
// "I", "P" or "B" (messages), and the source time code of a picture entry (zero without one).
const char* rc_type_name(int32_t type);
TimeCode rc_time_code(const ve_picture_entry* picture);

// --- Multipass encode passes (rc_multipass.cpp) -----------------------------------------------
// The pass set-up of the multipass VBR and CBR encode passes (run by ve_rc_init_pass).
void ve_rc_init_mpv();
void ve_rc_init_mpc();
// The planners of the encode passes: the picture's committed plan from the video information
// file, corrected by the stream's drift from it, and the size window of the VBV check. A record
// that cannot be read or whose type differs from the scheduled picture's fails the picture (an
// engine error and -1.0).
float ve_rc_qsv_mpv(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                    int32_t* flag_out, int32_t* matrix_set_out);
float ve_rc_qsv_mpc(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                    int32_t* flag_out, int32_t* matrix_set_out);
// Their VBV checks: stuffing to the lower bound (and, in multipass CBR, to the rate budget at the
// end of a planned GOP), a re-code with a raised re-code factor, or an error on the sixth
// overflow of one picture.
int32_t ve_rc_vbv_overflow_vbr(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                               const ve_picture_entry* picture, float coded_qsv,
                               int32_t coded_bytes);
int32_t ve_rc_vbv_overflow_mpc(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                               const ve_picture_entry* picture, float coded_qsv,
                               int32_t coded_bytes);

// For tests: returns the state, the table and the constants to their initial (zero) form.
void ve_rc_reset();
