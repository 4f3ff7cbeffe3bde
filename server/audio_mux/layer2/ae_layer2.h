// MPEG-1 Audio Layer II encoder of the engine (ISO/IEC 11172-3, no psychoacoustic model).
//
// What this folder is for: turning frames of 1,152 signed 16-bit samples per channel into Layer
// II frames: the polyphase analysis filterbank (ae_filterbank.h, portable and SSE2 kernel sets
// with identical results), scalefactors and their transmission patterns, the greedy bit
// allocation over a priority heap with the joint-stereo bound, quantisation, CRC, padding and
// the frame writer. Frames come out as 32-bit words with the first bit in the most significant
// position; the caller turns them into stream byte order.
//
// What it may call: the C++ standard library only. The encoder is one static instance per
// process (as the engine is), used by one thread at a time; ae_mpa_reset sets it up for a pass
// and clears every memory of the previous one. No allocation per frame.
//
// How to use it: ae_mpa_setup (or the lookups and ae_mpa_reset), then per frame
// ae_mpa_next_frame_stereo / _mono (fill the buffers it hands out with 1,152 samples per
// channel), then ae_mpa_encode_frame_stereo / _mono into a buffer of AE_MAX_FRAME_WORDS words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ae_filterbank.h"
#include "ae_layer2_tables.h"

// Header modes.
inline constexpr int32_t AE_MODE_STEREO = 0;
inline constexpr int32_t AE_MODE_JOINT = 1;
inline constexpr int32_t AE_MODE_DUAL = 2;
inline constexpr int32_t AE_MODE_SINGLE = 3;

// The largest frame: 384 kbit/s at 32 kHz is 1,728 bytes (never padded).
inline constexpr int32_t AE_MAX_FRAME_BYTES = 1728;
inline constexpr int32_t AE_MAX_FRAME_WORDS = AE_MAX_FRAME_BYTES / 4;
inline constexpr size_t AE_TEXT_SIZE = 256;  // the least size of a caller's message buffer

// Running parameters of a pass.
struct ae_mpa_params {
    int32_t version = 1;           // MPEG audio ID: 1 (MPEG-1) is the only one coded
    int32_t layer = 2;             // 2 is the only layer coded
    int32_t mode = AE_MODE_JOINT;  // header mode
    int32_t crc = 0;               // 1: frames carry a CRC (protection_bit 0)
    int32_t bitrate_index = 0;     // 1 .. 14
    int32_t sfreq_index = 0;       // 0 44,100 Hz, 1 48,000 Hz, 2 32,000 Hz
    int32_t usesse2 = 1;           // filterbank kernel set switch
};

// The index (0 .. 14) whose Layer II bit rate is kbps, or -1. Index 0 is free format.
int32_t ae_bitrate_index(int32_t version, int32_t layer, int32_t kbps);
// The code (0 .. 3) of the sampling rate, or -1. Code 3 is reserved and matches 0.
int32_t ae_sfreq_index(int32_t version, int32_t rate);
// The header mode of an ae_mpg_mode value (mono 0, stereo 1, joint 2, dual 3), or -1.
int32_t ae_mpa_header_mode(int32_t mpg_mode);
// Whether ISO/IEC 11172-3 allows the bit rate (kbit/s) with the header mode for Layer II:
// single channel 32 to 192, the two-channel modes 64 and 96 to 384 (in the bit-rate table).
bool ae_mpa_bitrate_allowed(int32_t header_mode, int32_t kbps);
// The same check on parameter values (ae_mpg_mode, ae_mpg_brate), for parameter checking.
bool ae_mpa_params_allowed(int32_t mpg_mode, int32_t kbps);

// Sets the encoder up for a pass: checks the parameters, clears all state (filter memories
// included), builds the tables, chooses the allocation table and the fixed header. 0, or -1 with
// the reason in text (AE_TEXT_SIZE bytes at least; may be null).
int32_t ae_mpa_reset(char* text, const ae_mpa_params& params);
// The set-up from the values the engine keeps (ae_mpg_mode, kbit/s, Hz, CRC flag): the lookups
// with the engine's messages, then ae_mpa_reset. 0 or -1 with the reason in text.
int32_t ae_mpa_setup(char* text, int32_t mpg_mode, int32_t kbps, int32_t rate, int32_t crc,
                     int32_t usesse2);

// Start a frame: decides padding, hands out the input buffer(s) of 1,152 samples per channel and
// returns the frame length in bytes.
int32_t ae_mpa_next_frame_mono(int16_t** buffer);
int32_t ae_mpa_next_frame_stereo(int16_t** left, int16_t** right);
// Code the frame from the filled buffers into dest (AE_MAX_FRAME_WORDS words; the words past the
// frame length are left alone, the bits after the last code up to the frame length are 0).
void ae_mpa_encode_frame_mono(uint32_t* dest);
void ae_mpa_encode_frame_stereo(uint32_t* dest);

// ---------------------------------------------------------------------------------------------
// Steps of a frame, for the tests and the benchmarks.

// One scalefactor index for each of count groups of 12 samples (groups 12 floats apart); index
// k goes to index[k * stride].
void ae_mpa_scale_factors(const float* samples, int8_t* index, int32_t count, int32_t stride);
// The transmission pattern of three scalefactor indexes: returns scfsi (0 .. 3) and rewrites
// the indexes to the transmitted ones.
int32_t ae_mpa_scfsi(int8_t index[3]);
// Runs the bit allocation of the last coded frame again (its levels, scfsi and bound) with
// `available` bits for scalefactors and samples; returns the bits left over. The allocation and
// the leftover in the view change; the frame already written does not.
int32_t ae_mpa_allocate_bits(int32_t available);
// CRC-16 (polynomial 0x8005) of `bits` bits of value, fed from the most significant, onto crc.
uint32_t ae_mpa_crc_update(uint32_t crc, uint32_t value, int32_t bits);

// What the encoder decided, for the tests.
struct ae_mpa_view {
    int32_t channels;
    int32_t slots;         // bytes of an unpadded frame
    long double fraction;  // the fractional slot of every frame
    int32_t frame_bits;    // of the current frame
    int32_t padding;       // of the current frame
    const ae_alloc_table* table;
    int32_t sblimit, coded;                       // subbands of the table, and those given bits
    int32_t header_mode, mode_extension, bound;   // of the last coded frame
    const char* kernels;                          // name of the filterbank set
    int32_t unused_bits;                          // bits the allocation left over in the last frame
    const int8_t (*allocation)[AE_SUBBANDS];      // [channel][subband]
    const int8_t (*scfsi)[AE_SUBBANDS];           // [channel][subband]
    const int8_t (*scalefactor)[AE_SUBBANDS][3];  // [channel][subband][part], as transmitted
    const ae_subband_frame* subbands;             // [channel]
};
const ae_mpa_view& ae_mpa_get_view();
