// ae_audio.h - the engine's audio thread: pacing the audio of a pass to the coded video, and
// producing it as Layer II frames (to the audio writer or the multiplexer's audio queue) or as
// PCM, WAVE or AIFF sample data (to the audio writer).
//
// One set of audio state per process. The engine starts the thread once (ae_start_thread) and
// stops it at shutdown (ae_stop_thread). Per pass: ae_set_output when the engine opens the pass,
// ae_open and ae_put_header_placeholder on the first picture, ae_pace after every coded picture
// (worker index -1 codes inline on the caller's thread; 0 or 1 wakes the audio thread), and
// ae_finish at the end of the pass. Every function that can fail takes a caller's text buffer of
// ENGINE_TEXT_SIZE bytes and returns 0, or -1 with the reason in it. The audio reports its own
// failures to the engine's error reporter: callers need not report a -1 again. Once the run has
// failed elsewhere (the engine's error count) the audio stops at its next frame and answers -1
// without a text of its own.
//
// Sample counts: samples per field = sampling rate / (2 x the run's frame rate in single
// precision); a pace to display field n raises the target to floor(n x samples per field) sample
// frames, and only ever raises it. PCM, WAVE and AIFF passes deliver exactly the target; Layer II
// passes code whole frames of 1,152 sample frames until they reach it.
//
// What it may call: the Layer II encoder (layer2/), the audio access-unit queue (mux/), the
// server's bridge (engine_api.h: audio fetch, output writer) and the engine's diagnostics.
#pragma once

#include <cstdint>

#include "NolServer.h"
#include "platform/kernel.h"

// Creates the wake event and the audio thread at the given priority; returns the thread handle
// (null on failure). The handle stays the audio state's own: ae_stop_thread closes it. A second
// call while the thread runs returns the same handle.
HANDLE ae_start_thread(int priority);
// Ends the audio thread and closes its event.
void ae_stop_thread();
// Binds a pass's output: the audio writer (null when the run multiplexes); resets start, target,
// position and the failed mark.
int ae_set_output(char* text, INolExp* writer);
// Sets up the pass's audio on its first picture. `multiplexed` is set when the run writes a
// multiplexed stream (the Layer II frames then go to the audio access-unit queue).
int ae_open(char* text, int exec_mode, int mpg_mode, int bitrate_kbps, int sample_rate, int crc,
            double frame_rate, int64_t start_field, int multiplexed);
// Reserves the WAVE or AIFF header area in the audio file (nothing in other modes).
int ae_put_header_placeholder(char* text);
// Raises the audio target to the end of display field `field_count`.
int ae_pace(int worker, char* text, int64_t field_count);
// Codes the audio up to the current target (the audio thread, or ae_pace inline).
int ae_encode_step(char* text);
// Waits until the audio has reached the target; ends the audio queue when the run multiplexes.
// The wait ends early when the audio fails or another part of the engine has counted an error
// (the audio then stops at its next frame); without a running audio thread the rest is coded on
// the caller's thread. After it no step of the pass touches the writer or the queue. 0.
int ae_finish(char* text);
// 1 once the pass's audio has failed.
int ae_failed();
// The filterbank kernel set of the Layer II encoder from the next ae_open: 0 the portable set,
// else the fastest the processor offers (the default). Both give identical frames.
void ae_use_sse2(int usesse2);
// The pass's target, position (sample frames counted from its start) and start sample frame.
int64_t ae_target();
int64_t ae_position();
int64_t ae_start_sample();
// Copies `count` 32-bit words (16-bit samples) reversing the byte order of each.
void engine_swap32(void* destination, const void* source, int count);
void ae_swap16(void* destination, const void* source, int count);
