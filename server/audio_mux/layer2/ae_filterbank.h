// Polyphase analysis filterbank of the Layer II encoder: kernel sets.
//
// One frame of one channel goes in as 480 samples of history followed by the frame's 1,152 new
// samples (single precision, time order, 16-byte aligned); 36 blocks of 32 subband samples come
// out, stored as 3 parts x 32 subbands x 12 samples. Each block is the analysis subband filter of
// ISO/IEC 11172-3: the 512-tap window, the 64 windowed partial sums, and the 64-to-32 matrixing
// done as a folded 32-point DCT-III with the butterfly factors 1 / (2 cos(k pi / 64)). The
// outputs are the standard's S(0) .. S(31) for input normalised to -1 .. 1 (sample / 32,768).
//
// Every kernel set gives bit-identical results: the portable set codes one block at a time, the
// SSE2 set runs the same operations on four blocks at once (one block per lane), so every value
// sees the same single-precision steps in the same order.
//
// May call: the C++ standard library and compiler intrinsics only.
#pragma once

#include <cstdint>

#include "ae_layer2_tables.h"

inline constexpr int32_t AE_HISTORY = AE_WINDOW_TAPS - 32;                 // 480 samples carried
inline constexpr int32_t AE_FILTER_INPUT = AE_HISTORY + AE_FRAME_SAMPLES;  // 1,632 samples

// Constant tables of the filterbank, built once (ae_filterbank_tables_get).
struct ae_filterbank_tables {
    // Window terms in the order the partial sums read them: row j, column k holds
    // C[63 - k + 64 j] / 32,768 (the input enters as plain 16-bit values).
    alignas(16) float window[8][64];
    // DCT-III butterfly factors 1 / (2 cos(pi (2i + 1) / (2N))): N = 2, 4, 8, 16, 32 from index
    // N / 2 - 1 on (31 values).
    float dct_factor[31];
};
const ae_filterbank_tables& ae_filterbank_tables_get();

// Subband samples of one channel and frame: [part][subband][sample].
using ae_subband_frame = float[AE_PARTS][AE_SUBBANDS][AE_PART_SAMPLES];

// Runs the 36 blocks of a frame. input: AE_FILTER_INPUT samples, 16-byte aligned.
using ae_analyse_frame_fn = void (*)(const ae_filterbank_tables& tables, const float* input,
                                     ae_subband_frame& out);

struct ae_filterbank_set {
    const char* name;  // "portable", "sse2"
    ae_analyse_frame_fn analyse_frame;
};

enum ae_filterbank_set_id : int32_t {
    AE_FILTERBANK_PORTABLE = 0,  // portable C++ (the baseline set)
    AE_FILTERBANK_SSE2 = 1,      // SSE2 intrinsics
    AE_FILTERBANK_SETS = 2,
};

// The set with that id, or null when the processor cannot run it.
const ae_filterbank_set* ae_get_filterbank_set(ae_filterbank_set_id id);
// The fastest set when usesse2 is non-zero and the processor has SSE2, else the portable set.
const ae_filterbank_set* ae_select_filterbank_set(int32_t usesse2);

// Members of the sets.
void ae_analyse_frame_portable(const ae_filterbank_tables&, const float*, ae_subband_frame&);
void ae_analyse_frame_sse2(const ae_filterbank_tables&, const float*, ae_subband_frame&);
