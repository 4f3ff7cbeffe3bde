// Video coding core: the encoder's process-wide coding state and the structures shared with
// motion estimation, picture analysis, rate control and the picture loop.
//
// What this folder is for: ve_open_encoder (the working copy of the engine parameters and every
// table built from it), the picture pool, the header writers (ve_headers.h), the block writers
// (ve_block_vlc.h), the macroblock layer (ve_macroblock.h), the picture coding driver, its job
// record and the picture coders (ve_driver.h). The per-macroblock arithmetic lives in kernels/
// (ve_kernels.h).
//
// What it may call: kernels/, the engine's shared base (server/engine/base: parameter block,
// checks, diagnostics), the platform layer's debug output and the C++ standard library. It never
// calls the server's COM objects; the GOP report goes out through a hook (ve_driver.h).
//
// One encoder per process: everything below is static state. ve_open_encoder rebuilds it for
// every pass; the picture pool is made once and only reset. ve_reset_core() returns the whole
// core to its initial state (for tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolTypes.h"
#include "engine_param_block.h"
#include "ve_kernels.h"
#include "ve_line_filter.h"

// --- Capacities (standard definition: at most 48 x 36 macroblocks) ---------------------------
inline constexpr int32_t VE_MAX_MB_WIDTH = 48;
inline constexpr int32_t VE_MAX_MB_HEIGHT = 36;
inline constexpr int32_t VE_MAX_MBS = 2240;          // per-macroblock tables and vector entries
inline constexpr int32_t VE_MB_STAT_ENTRIES = 2241;  // statistics records per picture entry
inline constexpr int32_t VE_GRID_COLUMNS = 64;       // motion-search candidate grid
inline constexpr int32_t VE_GRID_ROWS = 44;
inline constexpr int32_t VE_GRID_ELEMENTS = VE_GRID_COLUMNS * VE_GRID_ROWS;  // 2816
inline constexpr int32_t VE_LIST_ENTRIES = 2818;  // scan lists: -1, entries, -1
inline constexpr int32_t VE_POSITIONS = 0xE000;   // analysis-plane positions
inline constexpr int32_t VE_PICTURE_RING = 64;
inline constexpr int32_t VE_RECON_PITCH = 960;             // reconstructed luma and chroma planes
inline constexpr int32_t VE_RECON_PLANE_BYTES = 675840;    // 704 lines of 960 bytes
inline constexpr int32_t VE_RECON_BORDER = 32;             // lines above / bytes left of a picture
inline constexpr int32_t VE_PLANE_PAIRS = 4;               // two anchors and two spare pairs
inline constexpr int32_t VE_ANALYSIS_PLANE_BYTES = 57344;  // 224 lines of 256 bytes
inline constexpr int32_t VE_MAX_SETTINGS = ENGINE_PICT_TABLE_SIZE + 1;

// --- Macroblock table ----------------------------------------------------------------------------
struct ve_mb_info {
    int32_t source_offset;      // row * 16 * stride + column * 32: offset in a ring frame's fields
    int32_t recon_luma_offset;  // row * 15360 + column * 16 + 30752
    int32_t recon_cb_offset;    // row * 7680 + column * 8 + 30752
    int32_t recon_cr_offset;    // recon_cb_offset + 480
    int32_t plane_position;     // row * 1024 + column * 4 + 8224 (analysis plane)
    uint8_t column;
    uint8_t row;
    uint8_t row_edge;  // 1 for the first and the last macroblock of a row (never skipped)
    uint8_t reserved0;
    int32_t reserved[2];
};
static_assert(sizeof(ve_mb_info) == 32);
static_assert(offsetof(ve_mb_info, plane_position) == 16 && offsetof(ve_mb_info, column) == 20);

// --- Per-time-code picture settings (one record for pic0, then one per pic entry) --------------
inline constexpr int32_t VE_DITHER_TABLE_WORDS = 384;  // 256 luma + 128 chroma entries
struct alignas(128) ve_picture_setting {
    TimeCode tc;
    int32_t h_filter_on;       // horizontal line filter active
    const engine_pict* pict;   // the validated entry of the working parameter copy
    int16_t* line_filter;      // ve_line_filter: 128 words, taps at 1, 22, 43 and 64
    int16_t* dither_intra[8];  // first group: sixteenths of a sample (intra transforms)
    int16_t* dither_inter[8];  // second group: eighths of a sample (non-intra transforms)
    float quality;             // q_char_f clamped to 1..200
    int32_t progressive_frame;
    int32_t ALS;  // scan setting: 0 zigzag, 1 alternate, 2+ alternate unless progressive
    int32_t letter_box;
    int32_t fill_first_line;
    int32_t fill_end_line;
    uint32_t fill_word;  // bytes Y, C, Y, C when fill is set, else 0
    int32_t force_black;
    int32_t force_monochrome;
    int32_t no_move;
    int32_t v_filter_val;
    uint8_t dc_precision_by_q[128];  // intra_dc_precision index by rounded quantiser scale factor
    alignas(128) int16_t line_filter_storage[128];
    alignas(128) int16_t dither_storage[16][VE_DITHER_TABLE_WORDS];
};
static_assert(sizeof(ve_picture_setting) == 12928);
static_assert(offsetof(ve_picture_setting, line_filter_storage) % 128 == 0);

// --- Motion search records (filled by motion estimation) -----------------------------------------
// ve_me_candidate (one element of a candidate array) is declared with the search kernels.

struct ve_vector_entry {
    int16_t frame_cost;
    int16_t field_cost;
    int16_t top_x, top_y;
    int16_t bottom_x, bottom_y;
    int16_t frame_x, frame_y;
};
static_assert(sizeof(ve_vector_entry) == 16);

struct ve_me_record {
    int32_t skip;         // search skipped: the pictures repeat each other
    int32_t* scan_list;   // VE_LIST_ENTRIES: -1, element indices in scan order, -1
    int32_t* odd_list;    // the same form, column + row odd
    int32_t* even_list;   // the same form, column + row even
    int32_t list_length;  // entries of the scan list; -1 = not computed
    int32_t f_code_x;
    int32_t f_code_y;
    ve_vector_entry* vectors;  // VE_MAX_MBS, raster order
    ve_me_candidate* top;      // VE_GRID_ELEMENTS each
    ve_me_candidate* bottom;
    ve_me_candidate* frame;
};
static_assert(sizeof(ve_me_record) == 80);
static_assert(offsetof(ve_me_record, vectors) == 48 && offsetof(ve_me_record, frame) == 72);

// Statistics of one macroblock (8 bytes, raster order).
struct ve_mb_stat {
    uint16_t luma_sum;      // sum of the 256 luma samples
    int16_t intra_measure;  // compared by motion estimation with its costs
    float activity;         // the quantiser rule's activity
};
static_assert(sizeof(ve_mb_stat) == 8);

// --- Picture entry: one slot of the 64-picture ring (index = picture number & 63) ---------------
struct ve_picture_entry {
    int32_t picture_number;  // -1 when free
    int32_t field_number;
    int32_t ready[2];  // plane-ready flags; both set when the entry may be looked up
    TimeCode source_time_code;
    TimeCode time_code;  // the picture's output time code
    int32_t no_move[2];  // both 1 when the picture's settings say no move: its first still marks
    int32_t cut;
    int32_t progressive_frame;     // progressive flag (1 in MPEG-1)
    int32_t frame_pred_frame_dct;  // second progressive flag (frame prediction and DCT only)
    int32_t interlaced_mb_count;
    int32_t top_field_first;
    int32_t repeat_first_field;
    float activity_reference;  // mean macroblock activity, scaled by motion estimation
    float activity_average;    // the unscaled copy
    float luma_total_f;
    uint32_t luma_total;
    int32_t intra_activity_sum;
    int32_t inter_activity_sum;
    int32_t random;        // ve_lcg_table[picture number & 255]; picks the dither tables
    int32_t f_code[2][2];  // [forward, backward][horizontal, vertical]; -1 = not computed
    int32_t still[2];      // top-field and bottom-field still marks
    int32_t zero_motion_diff;
    int32_t analysis_frame_cost;
    int32_t motion_cost;
    int32_t spare;
    const ve_picture_setting* settings;
    uint8_t* planes[8];  // [0] line 0 of the top field, [1] line 0 of the bottom field (ring frame)
    uint8_t* analysis_plane;  // VE_ANALYSIS_PLANE_BYTES
    ve_mb_stat* mb_stats;     // VE_MB_STAT_ENTRIES
    int16_t* field_contrast;  // VE_MB_STAT_ENTRIES
    ve_me_record records[4];  // analysis, forward, intermediate, backward
};
static_assert(sizeof(ve_picture_entry) == 544);
static_assert(offsetof(ve_picture_entry, activity_reference) == 56);
static_assert(offsetof(ve_picture_entry, settings) == 128);
static_assert(offsetof(ve_picture_entry, planes) == 136);
static_assert(offsetof(ve_picture_entry, records) == 224);

// --- The core's process-wide state ---------------------------------------------------------------

// The quantiser weight of each picture type (I, P, B), shared by the one-pass planners and the
// multipass planner: a picture's qsv is the base qsv times its type's weight. I pictures are coded
// finer than P pictures because every picture of the GOP predicts from them; B pictures, which
// nothing predicts from, coarser (measured on textured and soft clips from 3 to 8 Mbit/s: I 0.8,
// B 2.4 against I 1, B 1.41 gave +0.1 to +0.45 dB PSNR-Y at the same size; B 2.7 against 2.4
// another +0.01 to +0.02 dB in CBR on both clips at every rate but the soft clip at 8 Mbit/s,
// -0.02 dB there).
inline constexpr float ve_picture_type_weights[3] = {0.8f, 1.0f, 2.7f};

struct ve_core_state {
    engine_param_block param;  // the working copy; every coder reads only this

    // Geometry.
    int32_t mb_width;
    int32_t mb_height;
    int32_t mb_count;
    float inv_mb_height;
    float inv_mb_count;
    int32_t stride;  // source frame line pitch: 2 * ve_w bytes

    // Per-type weights (I, P, B) in five groups (each holds ve_picture_type_weights), and their
    // reciprocals.
    float type_weight[5][3];
    float type_weight_inv[5][3];

    ve_mb_info mb_table[VE_MAX_MBS + 16];

    // Quantiser scale tables of the syntax in use.
    const int32_t* qscale_by_code;  // 32 entries
    const int32_t* qcode_by_scale;  // 113 entries

    // Matrices: four sets (weights 0.25, 0.5, 1, 2), intra and non-intra, raster order.
    uint16_t matrix_sets[4][2][64];
    uint8_t matrix_set_bytes[4][2][64];  // the same as bytes, for the sequence header
    float matrix_set_weight[4];
    float matrix_set_factor[4];

    // Reciprocal quantisation tables (rows of 256 int16, row = quantiser_scale_code).
    alignas(128) int16_t quant_intra[4][3][32][256];  // [set][dc precision][code]
    alignas(128) int16_t quant_inter[4][32][256];     // [set][code]
    // Dequantisation rows, W x quantiser_scale: [set][0 intra / 1 non-intra][code][64].
    alignas(128) int16_t dequant[4][2][32][64];

    uint32_t lcg_table[256];

    // Chapter points, ascending time-code words, ended by 0.
    uint32_t chapters[ENGINE_CHAPTER_TABLE_SIZE + 1];

    // Picture settings: settings[0] belongs to pic0; all sorted by time code.
    ve_picture_setting* settings;  // VE_MAX_SETTINGS records
    int32_t settings_count;

    // Motion search tables.
    int32_t vector_limit_x;  // half-pel units
    int32_t vector_limit_y;
    int16_t vector_range[VE_MAX_MBS][8];  // h min/max, frame v, top v, bottom v min/max
    int32_t raster_index[VE_MAX_MBS];     // element index of each macroblock
    int32_t raster_list[VE_LIST_ENTRIES];
    int32_t scan_list[VE_LIST_ENTRIES];
    int32_t odd_list[VE_LIST_ENTRIES];
    int32_t even_list[VE_LIST_ENTRIES];
    int32_t list_length;
    uint8_t parity_mark[VE_GRID_ELEMENTS];
    int32_t position_table[VE_POSITIONS];
    uint16_t frame_window[VE_GRID_ELEMENTS][2];  // minimum and maximum position
    uint16_t field_window[VE_GRID_ELEMENTS][2];

    // Input-side state that every open resets (read by picture analysis).
    int32_t field_reader_counters[5];
    int32_t field_reader_last_repeat;  // -6
    float i32_prg_thres;
    float i32_rpt_thres;
    int32_t i32_rpt_val_thres_sq;
    TimeCode time_code;  // running output time code, starts at the parameter block's origin
    int32_t time_code_fields;
    uint8_t work_area[262144];
    uint8_t ff_table[40960];

    // The rate control's VBV model of the CBR and multipass CBR modes, read by the picture
    // header writer for vbv_delay: bytes per VBV timing unit U and start value K ([0] CBR,
    // [1] multipass CBR), and the bit rate in bit/s.
    double vbv_bytes_per_unit[2];
    double vbv_start[2];
    float vbv_bit_rate;

    int32_t opened;  // set by ve_open_encoder
};

extern ve_core_state ve_core;

// The picture pool, made once per process.
struct ve_picture_pool {
    ve_picture_entry* entries[VE_PICTURE_RING];
    uint8_t* recon_planes[VE_PLANE_PAIRS * 2];  // pair k: [2k] luma, [2k + 1] chroma
    uint8_t* black_picture;  // packed 4:2:2 black (Y 16, Cb = Cr 128), see ve_black_picture_line0
    uint32_t* black_words;   // 16-byte records of 0x80108010
    int32_t made;
};
extern ve_picture_pool ve_pool;

// --- Interfaces ---------------------------------------------------------------------------------
// Copies and checks the parameters and builds every table of the core (see the .cpp for the
// order). Changes made by the checks are logged by the checks themselves. Returns 0, or -1 (with
// an engine error reported) when the picture size is outside what the buffers hold; the coders
// then refuse to run until the next successful open.
int32_t ve_open_encoder(const engine_param_block* parameters);

// Makes the picture pool on the first call; later calls do nothing.
void ve_init_picture_pool();
// Zero-filled memory aligned to 128 bytes, kept for the life of the process: its pages are made
// (and zeroed) by the system when first touched, so large buffers of which a run uses a part cost
// only that part. From 2 MiB on the buffer is a large-page block (one fault per large page).
void* ve_allocate_zeroed(size_t bytes);

// Line 0 of the black picture (room for the largest picture below it, 3,584 bytes above it).
uint8_t* ve_black_picture_line0();

// Frees every picture entry and gives each its initial motion-search state: the headers now, the
// buffers (statistics, vectors, candidate grids) on the entry's next take. Called by every open.
void ve_reset_picture_entries();

// The ring entry of a picture number, taken for the picture's input preparation: on its first
// take its buffers get their initial content, and on its first take after an open the
// motion-search state of ve_reset_picture_entries. Entries are touched only when a run takes
// them.
ve_picture_entry* ve_take_picture_entry(int32_t picture_number);

// The picture entry of a picture number, or null when the slot holds another picture or is not
// ready.
ve_picture_entry* ve_find_picture(int32_t picture_number);

// Reciprocal quantisation tables (one 256-word row) for weights W (raster order) and a
// quantiser_scale q; the intra table's DC lanes become 1 << (dc_precision + 10). Intra levels
// round to the nearest step; non-intra levels are scaled by 7/8 before their truncation, which
// widens the zero bin to 8/7 of a step.
void ve_build_intra_quant_table(int16_t* table, const uint16_t* matrix, int32_t quantiser_scale,
                                int32_t dc_precision);
void ve_build_inter_quant_table(int16_t* table, const uint16_t* matrix, int32_t quantiser_scale);

// Returns the whole core (tables, working parameters, pool contents and the coding driver's
// state) to its initial state. For tests, between independent cases in one process.
void ve_reset_core();
