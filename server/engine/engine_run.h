// The engine's run control: the worker threads that live from engine_initialize to
// engine_terminate, the run sequence of one pass (engine_open, engine_run_start, engine_run_stop,
// engine_finish_run of engine_api.h), the pass bodies, the picture loop of the video workers with
// its join, and the input stage, scheduler and GOP planner that decide what the workers do next.
//
// What this folder is for: joining the video coding core (server/video), input preparation and
// the field reader (server/analysis), rate control (server/ratecontrol) and the audio thread
// (server/audio_mux/audio) into passes. What it may call: those folders, the engine's shared base
// (server/engine/base) and the platform layer; the server itself only through the bridge
// functions of engine_api.h.
//
// One engine per process: everything here is static state. The pipeline state below is written
// by one worker at a time (the single worker, or the worker that arrives second at a meeting).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine_api.h"
#include "ve_driver.h"

// --- Kernel choice ---------------------------------------------------------------------------
// The use_SSE2 argument of engine_initialize: 0 the portable set, 1 the best set the processor
// offers (the suite's probe, limited by NOL_CPU_TYPE), 2 the SSE2 set exactly.
enum engine_kernel_choice : int32_t {
    ENGINE_KERNELS_PORTABLE = 0,
    ENGINE_KERNELS_BEST = 1,
    ENGINE_KERNELS_SSE2 = 2,
};

// --- Motion-estimation groups ------------------------------------------------------------------
inline constexpr int32_t ENGINE_GROUP_RING = 128;
struct engine_me_group {
    int32_t pictures[4];  // display order, previous anchor first, new anchor last
    int32_t count;        // 1 to 4
};

// --- The pipeline of one pass (input, analysis, ordering, groups, stage flags) ----------------
struct engine_pipeline {
    int32_t workers;           // 1 or 2 video workers in this pass
    int32_t multipass_encode;  // a VBR or MPC encode pass (pictures and types from the file)

    // Pattern values of the pass.
    int32_t pattern_length;  // M
    int32_t gop_length;      // L
    int32_t lookahead;       // W
    const uint8_t* pattern;  // picture types from the GOP-start position
    int32_t wrap_position, restart_position, end_position;
    int32_t cursor;

    // Input stage.
    int32_t input_counter;
    int32_t first_input;     // input number of the first accepted picture; -1 before
    int32_t first_detector;  // the field reader's picture number of that picture
    int32_t first_field;     // its field number
    int32_t next_field;      // field number (relative) of the picture after the last accepted
    int32_t end_flag;
    int32_t limit;  // pictures of the pass once the end is known, else -1
    int32_t last_input[2];
    int32_t last_input_before_end[2];
    int32_t encoding_started;

    // Motion analysis.
    std::atomic<int32_t> analysis_counter;
    int32_t last_analysed[2];

    // Ordering.
    int32_t next_to_order;
    int32_t last_anchor;
    int32_t pending[2];
    int32_t pending_count;
    int32_t last_gop_start_picture;
    int32_t last_closed_start_picture;
    int32_t entries_written;
    int32_t coded_field_running;
    int32_t released;
    int32_t last_gop_start_index;
    int32_t i_settled;
    int32_t last_i_index;
    int8_t repeat_mark_next[3];  // for the next I, P and B entries

    // Motion-estimation groups.
    engine_me_group groups[ENGINE_GROUP_RING];
    int32_t groups_formed;
    // One worker: the groups searched and the last picture of the last of them.
    std::atomic<int32_t> groups_done[2];
    int32_t group_last[2];
    // Two workers: groups are taken in order by whichever worker is free; the count of groups
    // taken and of those finished (every group taken is finished when the scheduler runs).
    std::atomic<int32_t> groups_taken;
    std::atomic<int32_t> groups_finished;

    // Two workers: the stage work of the next iteration (two of each flagged stage, at most two
    // groups), taken one piece at a time by whichever worker is free, so that the first to finish
    // its half of a picture does the work of the other while the other joins.
    std::atomic<int32_t> open_inputs, open_analyses, open_groups;

    // Stage flags for the next iteration, the coding flag of this one, and the continue flag.
    int32_t flag_input, flag_analysis, flag_motion, flag_code;
    int32_t continue_flag;
    // The largest distance from the picture in coding order to the last input picture at which
    // a picture that had to wait became ready: how far a coding round moves the pipeline on.
    int32_t depth_needed;
};

extern engine_pipeline engine_pipe;

// Resets the pipeline for a pass of the open encoder (pattern values from ve_core.param).
void engine_pipeline_reset(int32_t workers);

// One input step (worker slot t = max(worker, 0)): the next source picture through the field
// reader and input preparation, in-point and out-point, the end of the source, and at the first
// picture the audio set-up. 0 or -1 (reported).
int32_t engine_input_stage(int32_t worker, char* text);
// Orders picture next_to_order (types, scene cuts, pending B pictures, entries, groups, GOP
// placement and I spacing). 1, or -1 on failure.
int32_t engine_order_pictures(char* text);
// Decides what the next iteration does and whether the next picture in coding order is coded
// now (with its quantiser scale factor). 0 or -1 (reported).
int32_t engine_picture_scheduler(int32_t worker, char* text);
// The motion-estimation group of worker t (-1 single): 1 when a group was searched, else 0.
int32_t engine_motion_estimate_group(int32_t worker);
// Two workers: the next group of worker t searched ahead of its turn, while the other worker
// finishes its half of the picture, joins and schedules. Only a group that is formed and has
// every earlier group searched; 1 when a group was searched, else 0.
int32_t engine_motion_estimate_ahead(int32_t worker);
// The motion analysis of the next picture (worker slot t).
void engine_motion_analysis(int32_t worker);

// Two workers: the next piece of the iteration's stage work, taken by the calling worker.
enum engine_stage_piece : int32_t {
    ENGINE_STAGE_NONE = 0,
    ENGINE_STAGE_MOTION,
    ENGINE_STAGE_ANALYSIS,
    ENGINE_STAGE_INPUT,
};
engine_stage_piece engine_take_stage_piece();

// --- Run state shared by the threads ----------------------------------------------------------
struct engine_run_state {
    std::atomic<int32_t> run_active;
    std::atomic<int32_t> stop_requested;  // engine_run_stop since the last run start
    std::atomic<int32_t> pass_running;    // workers inside a pass body
    std::atomic<int32_t> run_end_pending;
    void* server;
    INolExp* video_writer;
    INolExp* mux_writer;
    INolExp* audio_writer;
    int32_t audio_needed;  // audio for a file or a multiplexed stream
    // The step of the pass's multiplexer, set up on the first picture (null for an elementary
    // stream).
    int (*mux_step)(char* text, int flush);
    // The largest block asked of the video writer at once: well inside the writer's allocation
    // size (524,288 bytes), so that a picture of any size is written in pieces.
    int32_t write_piece = 256 * 1024;
};
extern engine_run_state engine_run;

// The pass's audio sample rate (Hz) and frame rate (frames a second).
int32_t engine_audio_sample_rate();
double engine_frame_rate(const engine_param_block& p);

// The multiplexer of the pass's mode over the mux writer, with the video queue sized for the
// peak rate. 0, or -1 with the reason in `text`.
int32_t engine_mux_open(char* text, double frame_rate);

// --- Two workers: where a picture is split between them -----------------------------------------
// Every macroblock row starts a slice, so the bytes of a picture do not depend on the row at
// which the second worker takes over; the split follows the two halves' coding times, per
// picture type, so that both workers finish their halves together.
struct engine_split_balance {
    float rows[3];               // per type I, P, B: rows of the first worker (not rounded)
    std::atomic<int64_t> ns[2];  // coding time of each worker's half of the last picture
    int32_t rows_used[2];        // the first worker's rows, and the type, of the last picture
};
extern engine_split_balance engine_split;
// Pass start: both halves even.
void engine_split_reset();
// The join of a picture coded by two workers: the halves' times move the split of its type.
void engine_split_learn();
// The split value of the coding driver for a picture of `type` (1 I, 2 P, 3 B).
void engine_split_apply(int32_t type);

// The picture loop of one pass on worker -1 (single), 0 or 1. 0, or negative; every failure is
// also reported, and the error count carries it.
int32_t engine_picture_loop(int32_t worker, char* text);
// The join of a coded picture (single worker, or the second worker to finish its half): 0, 1
// when rate control has the same picture coded again, or negative (reported).
int32_t engine_finish_picture(int32_t worker, char* text);

// The pass body of the single worker: set-up, picture loop, close, and the end of the pass for
// the server. Tests run it on their own thread after engine_open.
int32_t engine_single_pass(char* text);
// Pass set-up and close on worker A or the single worker.
int32_t engine_pass_begin(char* text);
int32_t engine_pass_end(char* text);
int32_t engine_pass_release(char* text);

// The largest display field end reached by the coded pictures of the pass (audio pacing).
int64_t engine_display_end();

// The meeting of two workers on a pair of events (used by the picture loop).
enum engine_meet_result : int32_t {
    ENGINE_MET = 0,
    ENGINE_MEET_ERROR = 1,
    ENGINE_MEET_STOPPED = 2
};
enum engine_meet_point : int32_t {
    ENGINE_MEET_PASS_START = 0,
    ENGINE_MEET_PASS_END = 1,
    ENGINE_MEET_LOOP_START = 2,
    ENGINE_MEET_SCHEDULE = 3,
    ENGINE_MEET_LOOP_END = 4,
    ENGINE_MEET_POINTS = 5,
};
engine_meet_result engine_meet(int32_t worker, engine_meet_point point);
// The engine critical section (two workers: input stage and ring-frame release).
void engine_lock();
void engine_unlock();

// The number of video workers of the last engine_initialize.
int32_t engine_worker_count();
// Applies the kernel choice to the video and analysis kernel sets (after ve_driver_reset).
void engine_apply_kernel_choice();

// Where the engine learns that the source has ended (the server's frame ring by default; tests
// that drive the engine without a server replace it). Null restores the default.
void engine_set_source_end_query(int (*query)());
int engine_source_end_reached();

// --- Multipass passes (engine_multipass.cpp) ----------------------------------------------------
// At open, in an encode pass: the video information file of the analysis pass opened (refused
// when it was made with another picture size, frame rate or GOP pattern), planned for the
// parameters and the plan committed. 0, or -1 with the reason (the file is closed again).
int32_t engine_open_multipass(char* text, const engine_param_block& p);
// Pass set-up and end with vi_file_enable: the file created (analysis and one-pass modes) or
// prepared for the encode pass, and closed. 0 or -1 (reported).
int32_t engine_vi_pass_begin(char* text);
int32_t engine_vi_pass_end(char* text);
// What the join knows of the picture it has just written.
struct engine_vi_picture {
    const engine_schedule_entry* entry;
    const ve_picture_entry* picture;  // may be null
    int32_t slots;                    // coding slots (1 or 2)
    float measure;                    // the coded qsv
    int32_t bytes, stuffing;
    int64_t stream_offset;  // stream bytes before the picture
};
// The record of the picture of the coded-picture count (with vi_file_enable): checked against the
// analysis pass in an encode pass, filled and appended. 0, or -1 with the reason in text.
int32_t engine_vi_record_picture(char* text, const engine_vi_picture& picture);
// Encode passes: the records of the file, the type of display picture `picture` (-1 with a text
// when its record cannot be read; an I starting a new GOP past the records) and the GOP starts of
// schedule entries [from, to) from the records.
int32_t engine_multipass_records();
int32_t engine_multipass_type(char* text, int32_t picture, bool* new_gop);
// The server has stopped the run (engine_stop_planning(1)): a source that ends early is the stop,
// not another source.
bool engine_run_stopped();
void engine_multipass_gop_marks(int32_t from, int32_t to);
