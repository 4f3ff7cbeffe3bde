// Standard tables of MPEG-1 Audio Layer II (ISO/IEC 11172-3) and the encoder's derived tables.
//
// The bit-rate and sampling-frequency codes, the four Layer II allocation tables with their
// allocation-field widths (nbal) and quantisation-class columns, the quantisation classes with
// their grouping, sample bits and signal-to-noise ratios, the 512-tap analysis window and the
// scalefactor tables the encoder builds from 2^(1 - i/3). Everything here is constant data or is
// built once by ae_init_tables; nothing allocates.
#pragma once

#include <cstdint>

inline constexpr int32_t AE_SUBBANDS = 32;
inline constexpr int32_t AE_FRAME_SAMPLES = 1152;  // sample frames in one Layer II frame
inline constexpr int32_t AE_BLOCKS = 36;           // blocks of 32 samples in one frame
inline constexpr int32_t AE_PARTS = 3;             // parts of 12 subband samples
inline constexpr int32_t AE_PART_SAMPLES = 12;
inline constexpr int32_t AE_WINDOW_TAPS = 512;
inline constexpr int32_t AE_SCALEFACTORS = 64;
inline constexpr int32_t AE_SILENT_SCALEFACTOR = 62;  // the smallest scalefactor a stream carries
inline constexpr int32_t AE_MAX_CODED_SUBBANDS = 27;  // subbands that are ever given bits
inline constexpr int32_t AE_QUANT_CLASSES = 17;

// Layer II bit rates in kbit/s by bit-rate index (index 0 is free format, index 15 forbidden).
extern const int32_t ae_bitrate_table[15];
// Sampling frequencies in Hz by code; the fourth code is reserved (0).
extern const int32_t ae_sfreq_table[4];

// One quantisation class of table 3-B.4 with what the encoder derives from it.
struct ae_quant_class {
    int32_t levels;      // number of quantisation steps (3 .. 65,535)
    int32_t grouped;     // 1: three samples form one codeword (3, 5 and 9 levels)
    int32_t bits;        // bits of one codeword (grouped) or of one sample
    int32_t frame_bits;  // bits of the class in one frame: 12 codewords or 36 samples
    float half_levels;   // levels / 2, used by the quantiser
    float snr;           // signal-to-noise ratio of table 3-C.5 in units of 3.0103 dB
};
// Classes 0 .. 16: 3, 5, 7, 9, 15, 31, 63, ..., 65,535 levels.
extern const ae_quant_class ae_quant_classes[AE_QUANT_CLASSES];
// The signal-to-noise ratios of table 3-C.5 in dB, by class.
extern const double ae_quant_class_snr_db[AE_QUANT_CLASSES];

// Allocation tables 3-B.2a .. 3-B.2d. Row sb gives nbal and, for allocation 1 .. 2^nbal - 1, the
// index of the quantisation class (allocation 0 means no bits).
inline constexpr int32_t AE_MAX_NBAL = 4;
struct ae_alloc_row {
    int32_t nbal;
    int8_t classes[1 << AE_MAX_NBAL];  // classes[0] unused (-1); classes[k] for allocation k
};
struct ae_alloc_table {
    const char* name;  // "3-B.2a" ...
    int32_t sblimit;
    const ae_alloc_row* rows;  // sblimit rows
};
enum ae_alloc_table_id : int32_t {
    AE_ALLOC_A = 0,  // 3-B.2a, 27 subbands
    AE_ALLOC_B = 1,  // 3-B.2b, 30 subbands
    AE_ALLOC_C = 2,  // 3-B.2c, 8 subbands
    AE_ALLOC_D = 3,  // 3-B.2d, 12 subbands
    AE_ALLOC_TABLES = 4,
};
extern const ae_alloc_table ae_alloc_tables[AE_ALLOC_TABLES];

// The analysis window C[i] of table 3-C.1, i = 0 .. 511.
extern const double ae_analysis_window[AE_WINDOW_TAPS];

// Scalefactor tables, built by ae_init_tables (single precision, 64 entries each).
struct ae_scalefactor_tables {
    float scalefactor[AE_SCALEFACTORS];      // 2 / 2^(i/3); entry 63 the smallest normal float
    float reciprocal[AE_SCALEFACTORS];       // 1 / scalefactor; entry 63 the largest float
    float twice[AE_SCALEFACTORS];            // 2 x scalefactor
    float half_reciprocal[AE_SCALEFACTORS];  // 0.5 / scalefactor
    float level[AE_SCALEFACTORS];            // (2 log10(32,768 x scalefactor) - 1) x log2(10)
};
extern ae_scalefactor_tables ae_sf;
void ae_init_tables();

// Bits of scalefactor information by scfsi: 2 bits of scfsi and 6 per transmitted scalefactor.
inline constexpr int32_t ae_scalefactor_bits[4] = {20, 14, 8, 14};
