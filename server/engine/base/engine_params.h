// engine_params.h - defaults and checks of the engine parameter block.
#pragma once

#include <cstddef>

#include "engine_diag.h"
#include "engine_param_block.h"

// Clears the whole block and sets every default: in and out points 01:00:00:00, 720 x 480,
// CBR at 15000 x 400 bit/s, P 4, B 2, GOP 15, the default matrices, WAVE audio, the base picture
// record's defaults, empty tables and names, xe_file_enable 1 and the other enables 0.
void engine_default_params(engine_param_block* p);

// The base picture settings after the defaults (picture record form).
void engine_default_pict(engine_pict* pict);

// The name and the rate of a frame-rate index, as used in messages: 0 "forbidden", 1 "23.976",
// ... 8 "60.0", 9 and above "reserved"; rates as floats (-1 for indexes without a rate).
const char* engine_frate_name(int frate_idx);
float engine_frate_value(int frate_idx);

// Picture sizes the engine's buffers can hold (ENGINE_MIN_* to ENGINE_MAX_*).
bool engine_picture_size_supported(int w, int h);

// The bit rate a sequence header states, in units of 400 bit/s, and the field it comes from: the
// average of the constant-rate modes, the maximum of the variable ones, and DVD's 9.8 Mbit/s
// (24500) for a variable-rate DVD stream. For NolParam and engine_param_block alike (their rate
// fields share their names).
inline constexpr int32_t ENGINE_DVD_VARIABLE_RATE_IDX = 24500;
struct engine_stated_rate {
    const char* field;
    int32_t idx;
};
template <class Params>
engine_stated_rate engine_sequence_rate(const Params& p) {
    switch (p.ve_exec_mode) {
        case VE_EXEC_MODE_OPV:
            return {"ve_OPV_brate_max_idx",
                    p.ve_DVD ? ENGINE_DVD_VARIABLE_RATE_IDX : p.ve_OPV_brate_max_idx};
        case VE_EXEC_MODE_VBR:
        case VE_EXEC_MODE_MPVA:
            return {"ve_VBR_brate_max_idx",
                    p.ve_DVD ? ENGINE_DVD_VARIABLE_RATE_IDX : p.ve_VBR_brate_max_idx};
        default:
            return {"ve_CBR_brate_avg_idx", p.ve_CBR_brate_avg_idx};
    }
}

// The profile_and_level_indication of an MPEG-2 sequence: Main profile at the lowest of Main,
// High-1440 and High level (0x48, 0x46, 0x44) whose limits hold the picture size, the frame rate,
// the luminance sample rate and the stated bit rate (`rate_idx`, 400 bit/s units); 0 when no Main
// profile level holds them (above 80 Mbit/s).
int engine_mpeg2_profile_level(int w, int h, int frate_idx, int64_t rate_idx);
// The highest rate an MPEG-1 sequence header states (its 18-bit field; all ones marks a
// variable rate), and the highest of a Main profile MPEG-2 stream, in 400 bit/s units.
inline constexpr int64_t ENGINE_MPEG1_MAX_RATE_IDX = 0x3FFFE;
inline constexpr int64_t ENGINE_MPEG2_MAX_RATE_IDX = 200000;

// P/B patterns the GOP rules handle: P >= 0 and B 0 to 2.
bool engine_gop_pattern_supported(int P_cnt, int B_cnt);

// The GOP rules shared by both parameter checks (pattern must be supported). With inverse pulldown
// on a DVD stream, P is lowered while above 0 and (P + 1) x (B + 1) > 12, and the GOP length
// becomes (P + 1) x (B + 1). Then, with n = (P + 1) x (B + 1), a GOP length below n becomes n, any
// other the largest multiple of n not above it.
void engine_fit_gop(int* P_cnt, int B_cnt, int* GOP_cnt, bool pulldown_on_dvd);

// Brings the encoder's working copy of the parameters into a form the engine can code: forces the
// VCD, SVCD and MPEG-1 settings, fits the GOP length to the P/B pattern, fills default matrices,
// sets the VBV buffer size index and decides the MPEG-1 constrained-parameters flag; every change
// writes one debug line. Called by the video encoder open on its copy before any table is built.
//
// Refusals: a picture size the buffers cannot hold, a P/B pattern outside P >= 0 and B 0..2 or a
// multipass pass count below 1. Each refusal is reported with engine_report_error (which fails the
// pass) and its reason is left in `text` (ENGINE_TEXT_SIZE bytes; may be null); the refused fields
// are then replaced by values that are safe to build tables from (size clamped into range, P/B
// clamped, one pass) so that a caller that goes on cannot overrun a buffer. Returns 0, or -1 after
// a refusal: the caller should stop opening the encoder and fail its step.
int engine_check_params(engine_param_block* p, char* text);
