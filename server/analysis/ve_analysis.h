// Picture analysis: what every source picture goes through before motion estimation and coding.
//
// What this folder is for: the field reader (i32_*: source frames from the server's frame ring
// into the field ring, one picture of two fields per frame when no pulldown is detected, and the
// release of frames once their fields are used) and the per-picture input preparation
// (ve_prepare_input_picture: the picture's ring entry, its output time code, the in-place line
// operations of its picture settings, the macroblock-row analysis and the activities). The row
// kernels live in kernels/ (va_kernels.h).
//
// What it may call: kernels/, the video coding core's state and tables (ve_core.h: geometry,
// macroblock table, picture settings, picture pool, the engine's SSE2 flag in ve_driver.h), the
// engine's shared base (server/front/engine) and the server's frame-ring bridge
// (engine_get_frame / engine_release_frame), which tests replace by their own frame source.
#pragma once

#include <cstdint>

#include "NolTypes.h"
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
// black picture with the base settings; in MPEG-1 the progressive flag becomes 1. Safe to call
// from two workers at once for different pictures.
void ve_prepare_input_picture(ve_input_picture* in);

// Frees the ring entry of a picture number once the picture has been coded: number -1, both
// plane-ready flags and both field pointers cleared.
void ve_release_input_picture(int32_t picture_number);

// The analysis kernel set the preparation uses: null (the default) follows the engine's SSE2
// flag (ve_driver.use_sse2); tests and benchmarks name one. Set before the workers run.
void ve_analysis_use_kernels(const ve_analysis_kernel_set* set);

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

// Field record of one source field (128 bytes; the pulldown information file's record).
struct i32_field_record {
    int32_t field_number;
    TimeCode tc;
    float prog_prev;
    float prog_next;
    float prev_only_share;
    float next_only_share;
    float repeat_share;
    float reserved0;
    float statistics[16];         // means, maxima and comb statistics (65536.0 until measured)
    uint8_t picture_position;     // 0xFF: none yet
    uint8_t picture_progressive;  // 0xFF: none yet
    uint8_t coded_position;       // 0xFF: none yet
    uint8_t marks;
    int32_t candidate_bits;
    int32_t stage_bits;
    int8_t paired_prev;
    int8_t paired_next;
    uint8_t rebuild[18];
};
static_assert(sizeof(i32_field_record) == 128);
static_assert(offsetof(i32_field_record, statistics) == 32);
static_assert(offsetof(i32_field_record, picture_position) == 96);
static_assert(offsetof(i32_field_record, paired_prev) == 108);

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

// The reader's state: reset by i32_reset at every encoder open.
struct i32_state {
    i32_frame_entry ring[64];
    i32_picture_entry pictures[64];
    int32_t frames_read;
    int32_t fields_read;
    int32_t pictures_out;
    int32_t field_pos;          // first field of the next picture
    int32_t last_repeat_field;  // -6
    int32_t chapter_cursor;
    int32_t settings_cursor;
};
extern i32_state i32_reader;

// Resets the reader for a pass (after ve_open_encoder): counters 0, ring and map empty.
void i32_reset();

// Reads frames until more than `wanted` fields are in the ring. 0, or the frame source's
// non-zero result; -2 with a message in err when the frame's ring slot still holds an unreleased
// frame (the ring holds 64 frames). The field metrics belong to the pulldown detection;
// `metrics` is accepted for it and not used by the plain reader.
int32_t i32_read_fields(char* err, int32_t wanted, int32_t metrics);

// Decides the next picture and fills the descriptor. Mode 0 (no detection): the next frame gives
// a picture of two fields, top_field_first from ve_top_first, no repeat, progressive_frame from
// the settings in force. The other modes belong to the pulldown detection: -3 with a message.
// 0, or the frame source's result, or a negative value with a message in err.
int32_t i32_detect_picture(char* err, int32_t mode, int32_t prog, ve_input_picture* descriptor);

// After picture `picture` has been prepared: marks the fields it used and gives every frame
// whose two fields are used back to the frame source. 0, or -1 with a message for a picture that
// was never decided.
int32_t i32_resolve_fields(char* err, int32_t picture);
