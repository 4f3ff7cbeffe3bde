// engine_param_block.h - the encoding engine's own parameter record.
//
// server/engine/base is the engine's shared base: this parameter record with its defaults and
// checks (engine_params.h), the engine's diagnostics (engine_diag.h) and the seam to the server
// (engine_api.h). Every engine part (the run control, the video coding core, picture analysis and
// rate control, audio and multiplexing) includes these headers; they may call only the platform
// layer and the shared contract.
//
// The server keeps one engine_param_block per server object, filled from the client's NolParam
// (server/front/param/); the video encoder open copies it into the engine's working copy and checks
// that copy with engine_check_params. Fields that mirror a NolParam field carry its name. Fields
// named "internal_*" are not set from NolParam: they keep what engine_default_params or the engine
// put there. The record is plain data (memcpy-able, no constructors).
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolMatrices.h"
#include "NolParam.h"
#include "NolTypes.h"

// Sizes of the engine's tables and names.
inline constexpr int ENGINE_PICT_TABLE_SIZE = 1024;     // per-time-code picture settings
inline constexpr int ENGINE_CHAPTER_TABLE_SIZE = 1024;  // chapter points
inline constexpr int ENGINE_I32_TABLE_SIZE = 32768;     // compacted pulldown phase table
inline constexpr int ENGINE_NAME_SIZE = 256;            // narrow file names: 255 bytes and a NUL

// Largest picture the engine's buffers hold: the reconstructed planes, the decimated analysis
// planes and the motion-search grid are laid out for at most 48 macroblock columns, and the source
// frame ring for at most 576 lines.
inline constexpr int ENGINE_MAX_WIDTH = 768;
inline constexpr int ENGINE_MAX_HEIGHT = 576;
// Smallest picture: one macroblock.
inline constexpr int ENGINE_MIN_WIDTH = 16;
inline constexpr int ENGINE_MIN_HEIGHT = 16;
// Widths are whole macroblocks: the analysis kernels read 16-pixel groups.
inline constexpr int ENGINE_WIDTH_ALIGN = 16;
// The fields of a ring frame start on line ve_ofs_lines and the next: every field line stays
// inside the picture and its two guard lines below.
inline constexpr int ENGINE_MIN_OFS_LINES = 0;
inline constexpr int ENGINE_MAX_OFS_LINES = 2;

// The default matrices (row by row): the suite's one copy in the shared contract.
inline constexpr const auto& engine_default_intra_matrix = nol_default_intra_matrix;
inline constexpr const auto& engine_ramp_inter_matrix = nol_ramp_inter_matrix;

// The engine picture record: the picture settings that start at one time code.
struct engine_pict {
    TimeCode tc;
    unsigned char q_char_f;
    unsigned char progressive_frame;
    unsigned char ALS;
    unsigned char letter_box;
    unsigned char h_filter;
    unsigned char h_filter_idx;
    unsigned char h_filter_strength;
    unsigned char h_filter_idx2;
    unsigned char h_filter_hpf;
    unsigned char h_filter_hpf_idx;
    unsigned char h_filter_hpf_strength;
    unsigned char h_filter_hpf_idx2;
    unsigned char v_filter;
    unsigned char v_filter_val;
    unsigned char no_move;
    unsigned char dither;
    unsigned char dither_Y_max;
    unsigned char dither_C_max;
    unsigned char intra_dc_precision_10_max;
    unsigned char intra_dc_precision_9_max;
    // Engine-only luma limits (16 and 235 in the base record after the defaults, 0 in the table).
    unsigned char luma_min;
    unsigned char luma_max;
    unsigned char force_black;
    unsigned char force_monochrome;
    unsigned char fill;
    unsigned char fill_Y_val;
    unsigned char fill_C_val;
    unsigned char internal_pad;
    short fill_lines_top;
    short fill_lines_bottom;
    unsigned char internal[28];
};
static_assert(sizeof(engine_pict) == 64);
static_assert(offsetof(engine_pict, q_char_f) == 4 && offsetof(engine_pict, no_move) == 18);
static_assert(offsetof(engine_pict, dither) == 19 && offsetof(engine_pict, luma_min) == 24);
static_assert(offsetof(engine_pict, force_black) == 26 && offsetof(engine_pict, fill_C_val) == 30);
static_assert(offsetof(engine_pict, fill_lines_top) == 32);
static_assert(offsetof(engine_pict, fill_lines_bottom) == 34);

// One chapter point: its time code, then 28 engine bytes (zero).
struct engine_chapter {
    TimeCode tc;
    unsigned char internal[28];
};
static_assert(sizeof(engine_chapter) == 32);

// One entry of the compacted pulldown phase table.
struct engine_i32_entry {
    TimeCode tc;
    char field_idx;
    char phase;
    uint16_t zero;
};
static_assert(sizeof(engine_i32_entry) == 8);

struct engine_param_block {
    // 1. Internal head.
    int32_t internal_head[4];
    // 2. Set by Open from the registry value "IgnoreVBVerror" (non-zero other than 1).
    int32_t ve_ignore_vbv_after_error;
    // 3-4. In and out points with their enable flags.
    int32_t xe_TCi_enable;
    TimeCode xe_TCi;
    int32_t xe_TCo_enable;
    TimeCode xe_TCo;
    // 5. System layer.
    int32_t xe_drop_frame;
    int32_t internal_5a;
    TimeCode ve_tc_origin;  // picture time-code origin (01:00:00:00), read by the encoder open
    int32_t internal_5b;    // default 1
    int32_t internal_5c[2];
    int32_t xe_exec_mode;
    int32_t xe_initial_offset_lo;  // initial clock offset of the multiplexer (0)
    int32_t xe_initial_offset_hi;
    int32_t internal_5d;
    int32_t xe_ps_pkt_siz;
    int32_t xe_ps_pkts_per_pack;  // default 1
    // 6. Picture size.
    int32_t ve_w;
    int32_t ve_h;
    int32_t internal_6[4];  // defaults 720, 720, 0, 0
    // 7.
    int32_t ve_ofs_lines;
    int32_t ve_top_first;
    int32_t internal_7a[2];
    int32_t ve_24p_to_60i;
    int32_t internal_7b;
    // 8.
    int32_t ve_exec_mode;
    int32_t internal_8;  // read by the picture coding driver (0)
    // 9. Rates and GOP structure, in NolParam order.
    int32_t ve_CBR_brate_avg_idx;
    int32_t ve_OPV_brate_min_idx;
    int32_t ve_OPV_brate_max_idx;
    int32_t ve_OPV_q_factor_idx;
    int32_t ve_VBR_brate_avg_idx;
    int32_t ve_VBR_brate_min_idx;
    int32_t ve_VBR_brate_max_idx;
    int32_t ve_VBR_VBR_CBR;
    int32_t ve_P_cnt;
    int32_t ve_B_cnt;
    int32_t ve_GOP_cnt;
    int32_t ve_SEQ_cnt;
    int32_t ve_last_frame_should_be_I;
    // 10. VBV buffer size in units of 16,384 bits.
    int32_t ve_VBV_buffer_size_idx;
    // 11.
    int32_t internal_11;  // default 90
    int32_t ve_ignore_vbv;
    // 12. In NolParam order.
    int32_t ve_SEQ_END;
    int32_t ve_ASR;
    int32_t ve_DVD;
    int32_t ve_q_scale_type;
    int32_t ve_adjust_q_matrix;
    int32_t ve_closed_GOP_all;
    int32_t ve_fixed_GOP;
    int32_t ve_CBR_fixed_VBV_delay;
    int32_t ve_frate_idx;
    int32_t internal_12;
    // 13. Inverse pulldown.
    int32_t ve_i32_pulldown;
    int32_t ve_i32_pulldown_auto_rebuild;
    int32_t ve_i32_pulldown_prg_thres;
    int32_t ve_i32_pulldown_rpt_thres;
    int32_t ve_i32_pulldown_rpt_val_thres;
    // 14. Syntax and matrices.
    int32_t ve_mpeg1;
    int32_t ve_mpeg1_cpf;  // MPEG-1 constrained_parameters_flag
    int32_t ve_qmat_intra_enabled;
    int32_t ve_qmat_inter_enabled;
    unsigned char ve_qmat_intra[64];
    unsigned char ve_qmat_inter[64];
    // 15. Sequence display extension and passes.
    int32_t ve_seq_dpy_ext_enabled;
    int32_t ve_seq_dpy_ext_video_format;
    int32_t ve_seq_dpy_ext_color_description;
    int32_t ve_seq_dpy_ext_color_primaries;
    int32_t ve_seq_dpy_ext_transfer_characteristics;
    int32_t ve_seq_dpy_ext_matrix_coefficients;
    int32_t ve_seq_dpy_ext_display_w;
    int32_t ve_seq_dpy_ext_display_h;
    int32_t ve_VBR_pass;
    int32_t ve_VBR_info_create_always;
    int32_t internal_15a[2];  // defaults 1, 0
    int32_t ve_I32_info_create_always;
    int32_t internal_15b;
    // 16. User data room and audio.
    int32_t ve_USCC_room_enabled;
    int32_t ae_exec_mode;
    int32_t ae_extra_video_frames;
    int32_t ae_mpg_mode;
    int32_t ae_mpg_brate;
    int32_t ae_mpg_crc;
    // 17. Base picture record and the per-time-code table (ends after the first zero tc).
    engine_pict pic0;
    engine_pict pic[ENGINE_PICT_TABLE_SIZE];
    // 18. Chapter points (ends at the first zero time code).
    engine_chapter chap[ENGINE_CHAPTER_TABLE_SIZE];
    // 19. Compacted pulldown phase table (ends after the first zero time code).
    engine_i32_entry i32[ENGINE_I32_TABLE_SIZE];
    // 20. Internal state.
    unsigned char internal_20[4096];
    // 21. Output enables.
    int32_t vi_file_enable;
    int32_t xe_file_enable;
    int32_t ve_i32_file_enable;
    int32_t ae_file_enable;
    // 22. Names (narrow text, at most 255 bytes and a NUL).
    const char* vi_header_text;  // internal name record (may be null)
    char vi_filename[ENGINE_NAME_SIZE];
    char ve_i32_filename[ENGINE_NAME_SIZE];
    char internal_names[3][ENGINE_NAME_SIZE];
    // 23. Internal state (0 after the defaults).
    unsigned char internal_23[4608];
};
static_assert(sizeof(engine_param_block) == 371008);
static_assert(offsetof(engine_param_block, pic0) % 4 == 0);
static_assert(offsetof(engine_param_block, vi_header_text) % 8 == 0);
static_assert(sizeof(engine_param_block::chap) == 32768);
static_assert(sizeof(engine_param_block::i32) == 262144);
