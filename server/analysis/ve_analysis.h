// Picture analysis: what every source picture goes through before motion estimation and coding.
//
// What this folder is for: the field reader and the inverse 3:2 pulldown detection (i32_*: source
// frames from the server's frame ring into the field ring, the field metrics, the decision of
// which fields make each coded picture, the phase tables, and the release of frames once their
// fields are used), the pulldown information file and its rebuild (pulldown/), and the
// per-picture input preparation
// (ve_prepare_input_picture: the picture's ring entry, its output time code, the in-place line
// operations of its picture settings, the macroblock-row analysis and the activities). The row
// kernels live in kernels/ (va_kernels.h).
//
// What it may call: kernels/, the video coding core's state and tables (ve_core.h: geometry,
// macroblock table, picture settings, picture pool, the engine's SSE2 flag in ve_driver.h), the
// engine's shared base (server/engine/base) and the server's frame-ring bridge
// (engine_get_frame / engine_release_frame), which tests replace by their own frame source.
#pragma once

#include <cstdint>

#include "NolTypes.h"
#include "i32_file.h"
#include "va_kernels.h"
#include "ve_core.h"

// --- Per-picture descriptor from the field reader to the preparation ---------------------------
struct ve_input_picture {
    int32_t picture_number;  // within the pass, from 0
    int32_t field_number;    // first field of the picture within the pass
    // [0] line 0 of the picture's top field, [1] line 0 of its bottom field (either may lie in
    // another source frame); [0] null when no source frame exists. The others are null.
    uint8_t* planes[8];
    int32_t cut;
    int32_t top_field_first;
    int32_t repeat_first_field;
    const ve_picture_setting* settings;  // null only with a null planes[0]
    int32_t progressive_frame;
    TimeCode source_time_code;
};

// --- Input preparation ------------------------------------------------------------------------
// Prepares the picture entry of in->picture_number (ve_prepare.cpp has the steps). May
// modify the record: a picture without a source frame or with force black is replaced by the
// black picture with the base settings; in MPEG-1 the progressive flag becomes 1. The entry's
// still marks start at its no-move flags (both set when the settings say no move). Safe to call
// from two workers at once for different pictures.
void ve_prepare_input_picture(ve_input_picture* in);

// Frees the ring entry of a picture number once the picture has been coded: number -1, both
// plane-ready flags and both field pointers cleared.
void ve_release_input_picture(int32_t picture_number);

// The analysis kernel set the preparation uses: null (the default) follows the engine's SSE2
// flag (ve_driver.use_sse2); tests and benchmarks name one. Set before the workers run.
void ve_analysis_use_kernels(const ve_analysis_kernel_set* set);
// The set in use (the preparation's and the pulldown detection's).
const ve_analysis_kernel_set& ve_analysis_kernels();

// --- Output time codes ---------------------------------------------------------------------------
// Frames per second of the time code of ve_frate_idx 0..8: 30, 24, 24, 25, 30, 30, 50, 60, 60
// (index 0, "the source's own rate", counts as 30 frames, the default rate).
int32_t ve_time_code_fps(int32_t frate_idx);
// One frame later: frames, seconds, minutes and hours carry over at fps, 60, 60 and 24; with drop
// frame (29.97 and xe_drop_frame) frame numbers 0 and 1 are skipped at every minute that is not a
// multiple of ten.
TimeCode ve_time_code_step(TimeCode tc, int32_t fps, bool drop_frame);
// `frames` steps later, without stepping one by one.
TimeCode ve_time_code_advance(TimeCode tc, int64_t frames, int32_t fps, bool drop_frame);

// --- Field reader --------------------------------------------------------------------------------
// Where the reader takes its frames: the server's frame ring by default. get: frame number in,
// the frame's picture line 0, time code and key-frame flag out; 0 for a frame, any other value
// ends the reading (stop or source error). release: hands the frame back.
struct i32_frame_source {
    int (*get)(int frame_no, unsigned char** buffer, TimeCode* tc, int* is_key_frame);
    int (*release)(int frame_no, unsigned char* buffer);
};
// Replaces the frame source (null: the server's frame ring again). For tests.
void i32_set_frame_source(const i32_frame_source* source);

// One frame of the field ring (index frame number & 63).
struct i32_frame_entry {
    int32_t frame_number;  // -1: never used
    int32_t cut;
    uint8_t* buffer;  // the frame in the server's ring; null once released
    uint8_t* top;     // line 0 of the top field; null once a picture has used the field
    uint8_t* bottom;  // line 0 of the bottom field; null once used
    TimeCode tc;
    const ve_picture_setting* settings;
    int32_t decided_repeat;  // -1 undecided, 0 or 1
    i32_field_record fields[2];
};

// One picture of the picture field map (index picture number & 63).
struct i32_picture_entry {
    int32_t frame;  // source frame of the picture's first field
    int32_t cut;
    int32_t layout;  // 0 top-first two fields, 1 bottom-first two, 2 top-first three, 3
                     // bottom-first three
    uint8_t* top;
    uint8_t* bottom;
    TimeCode tc;
    const ve_picture_setting* settings;
};

// Source frames the field reader holds: the frames of every picture read but not yet coded. With
// pulldown the pictures ahead of the coder (the rate control's look-ahead) span 1.25 frames
// each, plus the detection's look-ahead; 64 was too few (reading stopped at the 64th frame).
inline constexpr int32_t kI32RingFrames = 128;

// The reader's state: reset by i32_reset at every encoder open.
struct i32_state {
    i32_frame_entry ring[kI32RingFrames];
    i32_picture_entry pictures[kI32RingFrames];
    int32_t frames_read;
    int32_t fields_read;
    int32_t pictures_out;
    int32_t field_pos;          // first field of the next picture
    int32_t last_repeat_field;  // -6
    int32_t chapter_cursor;
    int32_t settings_cursor;
    int32_t source_end;  // frames the source gave before it ended; -1 while it lasts
};
extern i32_state i32_reader;

// Resets the reader for a pass (after ve_open_encoder): counters 0, ring and map empty.
void i32_reset();

// Reads frames until more than `wanted` fields are in the ring; with `metrics` non-zero every new
// frame is measured against the one before (the field metrics of the detection). 0, or the frame
// source's non-zero result; -2 with a message in err when the frame's ring slot still holds an
// unreleased frame (the ring holds 64 frames). Once the source has answered 1 (its end) it is not
// asked again: every later read answers 1. The server's frame source answers 1 at the first frame
// past the source's end (it would give black frames after it).
int32_t i32_read_fields(char* err, int32_t wanted, int32_t metrics);

// Decides the next picture and fills the descriptor.
//  mode 0 (no detection): the next frame gives a picture of two fields, top_field_first from
//         ve_top_first, no repeat, progressive_frame from the settings in force.
//  mode 1: automatic detection of the 3:2 cadence, steered by the engine's phase table
//         (param.i32, the user's I32State table compacted); every change of state goes to the
//         result table, and with ve_i32_file_enable every source frame's two field records to
//         the pulldown information file (i32_file_create must have run).
//  mode 2: a two-field picture (prog >= 0 forces progressive_frame); mode 3: a three-field
//         progressive picture. Modes 2 and 3 serve the multipass encode passes: the phase table
//         is not read there.
// Modes 1 to 3 read fields ahead of the picture; when the source ends there, the fields already
// read still make pictures (two-field ones where no third field is left) and the end (1) comes
// once fewer than two fields remain.
// 0, or the frame source's result, or -1 after a failed file write (message in err).
int32_t i32_detect_picture(char* err, int32_t mode, int32_t prog, ve_input_picture* descriptor);

// Phase states of the phase tables (engine_i32_entry::phase, I32State::phase).
enum ve_i32_state : int8_t {
    VE_I32_AUTO = 0,
    VE_I32_P1 = 1,
    VE_I32_P2 = 2,
    VE_I32_P3 = 3,
    VE_I32_P4 = 4,
    VE_I32_P5 = 5,
    VE_I32_VIDEO = 6,
    VE_I32_DISABLED = 7,
    VE_I32_EOF = 8,
    VE_I32_PROG = 9,
};

// The detection's result table: every change of state of the pass (ENGINE_I32_TABLE_SIZE
// entries, ended by a zero time code). When it is full, later changes are not recorded: the
// overflow is logged once and i32_result_overflowed() tells the reader. i32_result_table() is
// the table itself, for a reader on the detection's thread; other threads copy it with
// i32_sync_table.
const engine_i32_entry* i32_result_table();
bool i32_result_overflowed();
// Copies the result table into `table` up to its first zero time code, writing only what
// differs, and ends it with a zero time code. 0.
int32_t i32_sync_table(engine_i32_entry* table);
// End of a pass: nothing is pending in this detection (every change goes straight to the result
// table); kept for the pass control.
void i32_flush_pending();

// After picture `picture` has been prepared: marks the fields it used and gives every frame
// whose two fields are used back to the frame source. 0, or -1 with a message for a picture that
// was never decided.
int32_t i32_resolve_fields(char* err, int32_t picture);
