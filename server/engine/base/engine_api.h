// engine_api.h - the seam between the encoder server object and the encoding engine.
//
// The engine is plain procedural code with process-wide state (one encoder per process). The
// server drives it through the control entry points below, on the client's thread
// (engine_initialize, engine_terminate) and on its encode thread (one pass: engine_open,
// engine_run_start, the frame feed, engine_run_stop, engine_finish_run, then
// engine_get_error_count / engine_get_first_error of engine_diag.h). The engine reaches the
// server only through the bridge functions below, which use the first CNolServ created in the
// process and do nothing (or fail cleanly) when there is none, and reaches the output writers
// only through engine_exp_allocate / engine_exp_commit.
//
// Every function that can fail takes a caller's text buffer of ENGINE_TEXT_SIZE bytes, returns 0
// (or a positive value) on success and a negative value on failure with the reason in the buffer.
#pragma once

#include <cstdint>

#include "NolServer.h"
#include "engine_diag.h"
#include "engine_param_block.h"

// ---------------------------------------------------------------------------------------------
// Engine control (implemented by the engine's run control)
// ---------------------------------------------------------------------------------------------

// Creates the engine's threads once per process: 0, or -1 with the reason in `text`.
// max_CPU_cnt: 1 or 2 video workers (at most the processor count). use_SSE2: 0 the portable
// kernel sets, 1 the best sets of the processor, 2 exactly the SSE2 sets (see INolServ).
int engine_initialize(char* text, int max_CPU_cnt, int use_SSE2, int thr_priority_video,
                      int thr_priority_audio);
// Ends the engine's threads (waits for a running pass to finish): 0.
int engine_terminate(char* text);
// Prepares one pass: takes the server's parameter block, remembers the server object and binds
// the output writers (exp0: video or multiplexed stream, exp1: audio). 0 or negative.
int engine_open(char* text, engine_param_block* p, void* server, INolExp* exp0, INolExp* exp1);
// Whether this engine can run passes with the parameters: 0, or -1 with the reason in `text`
// (outputs and modes that are not available refuse the Open instead of failing the run).
int engine_check_run(char* text, const engine_param_block* p);
// Releases the workers into the pass: 0 or -1.
int engine_run_start(char* text);
// Clears the run-active flag: the pass ends after the picture in hand. 0.
int engine_run_stop(char* text);
// Waits until the workers have finished the pass. 0.
int engine_finish_run(char* text);
// A stop of the run while engine_open plans a multipass encode pass: with `stop` set the plan
// ends at its next GOP and engine_open fails with an empty text; 0 lets the next plan run (the
// server clears it when a run begins).
void engine_stop_planning(int stop);
// The number of engine workers inside a pass body (0 once the pass has ended on every worker).
int engine_pass_running();

// The engine's version text, build date ("Mmm dd yyyy") and build time ("hh:mm:ss").
const char* engine_version_text();
const char* engine_build_date();
const char* engine_build_time();

// ---------------------------------------------------------------------------------------------
// Bridge into the server (implemented by the server; reach the process's first CNolServ)
// ---------------------------------------------------------------------------------------------

// One ANSI (UTF-8) text line to the server's tracer at level 1. 0; 0 without a server.
int engine_trace_hook(const char* text);

// Event hooks: fire the server's _INolServEvents on the calling thread. Nothing without a server.
void engine_on_cueing();
void engine_on_encoding_started();
// End of a pass body: signals the server's end-of-pass event and, after the last pass of the
// run, fires EncodingStopped.
void engine_on_pass_end();
void engine_on_gop_encoded(int32_t encoded_frames, int32_t encoded_fields,
                           int64_t encoded_stream_size, double cur_brate, double avg_brate,
                           TimeCode encoded_time, TimeCode last_time_code, double qsv_avg_I,
                           double qsv_avg_P, double qsv_avg_B, int32_t closed_GOP);

// Audio fetch: `count` sample frames of signed 16-bit audio, read in sequence from the importer
// (or silence when the source has no audio or refused the format); `position` is not used.
// Two planar buffers, one channel, or interleaved PCM (one or two channels by ae_mpg_mode; the
// PCM bytes delivered are counted for the WAVE and AIFF headers). 0, or the importer's negative
// HRESULT; E_UNEXPECTED with a reason in `text` when no server object exists.
int engine_get_audio_stereo(char* text, int64_t position, int count, short* left, short* right);
int engine_get_audio_mono(char* text, int64_t position, int count, short* buffer);
int engine_get_audio_pcm(char* text, int64_t position, int count, short* buffer);
// The output sampling rate as a code: 0 for 32000, 1 for 44100, 2 for 48000, 3 for any other
// rate (also without a server).
int engine_audio_rate_code();

// Writer bridge: a block of at least `size` bytes from the writer (null for a null writer or
// when the writer gives none), and the commit of its first `size` bytes (-1 for a null writer).
unsigned char* engine_exp_allocate(INolExp* writer, char* text, int size);
int engine_exp_commit(INolExp* writer, char* text, int size);

// Source frame ring: frame `frame_no` (frame numbers start at 0 in every pass) as a packed
// 4:2:2 picture of ve_w x ve_h at pitch 2 x ve_w with two guard lines above and below, its time
// code and key-frame flag. 0 = a picture (past the end of the source: black), 1 = the run is
// stopping, any other value = the source's error. The frame stays the engine's until released.
int engine_get_frame(int frame_no, unsigned char** buffer, TimeCode* tc, int* is_key_frame);
int engine_release_frame(int frame_no, unsigned char* buffer);
// 1 once a frame request has met the end of the source (or an error) in this pass, else 0.
int engine_source_ended();
// Hooks at the start and the end of a pass body: 0.
int engine_on_run_begin(char* text);
int engine_on_run_end(char* text);
