// NolParam.h - the parameter record of one encode job and the value families of its mode fields.
//
// Part of the shared contract (include/). NolParam is filled by INolServ::InitParam, corrected by
// INolServ::CheckParam, stored at the head of every job item, edited by the settings dialogs,
// written to encode lists and passed to INolServ::Open. Its field names are also the registry
// value names of templates, the keys of encode lists and the names quoted in the server's
// messages. The offsets are the binary contract shared by all files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolTypes.h"

// ---------------------------------------------------------------------------------------------
// Value families (each with a _MAX member one above its last value)
// ---------------------------------------------------------------------------------------------

// xe_exec_mode: the stream kind.
inline constexpr int XE_EXEC_MODE_ES = 0;            // video elementary stream
inline constexpr int XE_EXEC_MODE_PS = 1;            // MPEG-2 program stream
inline constexpr int XE_EXEC_MODE_TS = 2;            // also produces a program stream
inline constexpr int XE_EXEC_MODE_MPEG1_SYSTEM = 3;  // MPEG-1 system stream
inline constexpr int XE_EXEC_MODE_VCD = 4;
inline constexpr int XE_EXEC_MODE_SVCD = 5;
inline constexpr int XE_EXEC_MODE_MAX = 6;

// ve_exec_mode: the bit-rate mode.
inline constexpr int VE_EXEC_MODE_OPV = 0;  // one-pass VBR
inline constexpr int VE_EXEC_MODE_CBR = 1;
inline constexpr int VE_EXEC_MODE_VBR = 2;   // multipass VBR
inline constexpr int VE_EXEC_MODE_MPC = 3;   // multipass CBR
inline constexpr int VE_EXEC_MODE_MPVA = 4;  // analysis pass of the multipass modes (server only)
inline constexpr int VE_EXEC_MODE_MAX = 5;

// ve_ASR: the aspect ratio code.
inline constexpr int VE_ASR_SQUARE = 1;
inline constexpr int VE_ASR_4_3 = 2;
inline constexpr int VE_ASR_16_9 = 3;
inline constexpr int VE_ASR_221_100 = 4;
inline constexpr int VE_ASR_MPEG1_CCIR_601_625 = 8;
inline constexpr int VE_ASR_MPEG1_CCIR_601_525 = 12;
inline constexpr int VE_ASR_MAX = 13;

// ae_exec_mode: the audio output.
inline constexpr int AE_EXEC_MODE_MPG = 0;  // MPEG-1 Layer II
inline constexpr int AE_EXEC_MODE_PCM = 1;
inline constexpr int AE_EXEC_MODE_WAV = 2;
inline constexpr int AE_EXEC_MODE_AIFF = 3;
inline constexpr int AE_EXEC_MODE_AC3 = 4;  // reserved, never produced
inline constexpr int AE_EXEC_MODE_MAX = 5;

// ae_mpg_mode: the channel mode (0 also means one PCM channel, any other value two).
inline constexpr int AE_MPG_MODE_MONO = 0;
inline constexpr int AE_MPG_MODE_STEREO = 1;
inline constexpr int AE_MPG_MODE_JSTEREO = 2;
inline constexpr int AE_MPG_MODE_DUAL = 3;
inline constexpr int AE_MPG_MODE_MAX = 4;

// ve_frate_idx is the MPEG frame_rate_code: 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94,
// 8 60. Bit rates are in units of 400 bit/s.

// Frames per second of a frame_rate_code; `other` for a code outside 1..8.
inline constexpr double NolFrameRateOfCode(int code, double other = 1.0) {
    constexpr double kRates[9] = {0.0,  24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0,
                                  50.0, 60000.0 / 1001.0, 60.0};
    return code >= 1 && code <= 8 ? kRates[code] : other;
}

// The DVD frame: the one rule for the width and height a DVD item (ve_DVD set) at 25 or 29.97
// frame/s is coded at, which the setting dialog shows, a new item and a list take and the server
// codes. The width is 704 for a picture narrower than 712, else 720; the height is the rate's.
inline constexpr int NolDvdFrameWidth(int w) { return w < 712 ? 704 : 720; }
// False (and nothing written) for an item that is not coded at a DVD frame.
inline constexpr bool NolDvdFrameSize(int ve_DVD, int frate_idx, int w, int* out_w, int* out_h) {
    if (ve_DVD == 0 || (frate_idx != 3 && frate_idx != 4)) return false;
    *out_w = NolDvdFrameWidth(w);
    *out_h = frate_idx == 3 ? 576 : 480;
    return true;
}

inline constexpr int NOL_PICT_TABLE_SIZE = 1024;     // entries of NolParam::pic
inline constexpr int NOL_CHAPTER_TABLE_SIZE = 1024;  // entries of NolParam::chap
inline constexpr int NOL_PARAM_PATH_CHARS = 272;     // UTF-16 units of vi_filename, ve_i32_filename

// ---------------------------------------------------------------------------------------------
// The record: 80 fields, 46,628 bytes
// ---------------------------------------------------------------------------------------------

struct NolParam {
    TimeCode xe_TCi;     // in-point time code
    TimeCode xe_TCo;     // out-point time code
    int xe_drop_frame;   // 1: drop-frame time code counting at 29.97
    int xe_exec_mode;    // XE_EXEC_MODE_*
    int xe_ps_pkt_siz;   // packet size of multiplexed streams, bytes
    int ve_w;            // coded picture width, pixels
    int ve_h;            // coded picture height, lines
    NolRect ve_src_roi;  // region of the source frame that is used
    NolRect ve_dst_roi;  // region of the coded picture that receives it
    int ve_ofs_lines;    // source line offset
    int ve_top_first;    // 1: top field first
    int ve_24p_to_60i;   // 1: 23.976/24 frame/s source coded as 29.97/30 with 3:2 repetition
    int ve_is_32;        // carried through unchanged
    int ve_exec_mode;    // VE_EXEC_MODE_*
    int ve_CBR_brate_avg_idx;
    int ve_OPV_brate_min_idx;
    int ve_OPV_brate_max_idx;
    int ve_OPV_q_factor_idx;
    int ve_VBR_brate_avg_idx;
    int ve_VBR_brate_min_idx;
    int ve_VBR_brate_max_idx;
    int ve_VBR_VBR_CBR;
    int ve_P_cnt;    // P pictures in a GOP
    int ve_B_cnt;    // B pictures between reference pictures: 0, 1 or 2
    int ve_GOP_cnt;  // GOP length in pictures
    int ve_SEQ_cnt;  // GOPs per sequence header
    int ve_last_frame_should_be_I;
    int ve_SEQ_END;
    int ve_ASR;  // VE_ASR_*
    int ve_DVD;
    int ve_q_scale_type;
    int ve_adjust_q_matrix;
    int ve_closed_GOP_all;
    int ve_fixed_GOP;
    int ve_CBR_fixed_VBV_delay;
    int ve_frate_idx;  // MPEG frame_rate_code
    int ve_rate_conv;  // 1: the importer converts the source frame rate
    int ve_i32_pulldown;
    int ve_i32_pulldown_auto_rebuild;
    int ve_i32_pulldown_prg_thres;
    int ve_i32_pulldown_rpt_thres;
    int ve_i32_pulldown_rpt_val_thres;
    int ve_lum_level;
    int ve_deinterlace;
    int ve_interpolation;
    int ve_progressive;
    int ve_mirror;
    int ve_mpeg1;
    int ve_qmat_intra_enabled;
    int ve_qmat_inter_enabled;
    unsigned char ve_qmat_intra[64];  // row by row
    unsigned char ve_qmat_inter[64];  // row by row
    int ve_seq_dpy_ext_enabled;
    int ve_seq_dpy_ext_video_format;
    int ve_seq_dpy_ext_color_description;
    int ve_seq_dpy_ext_color_primaries;
    int ve_seq_dpy_ext_transfer_characteristics;
    int ve_seq_dpy_ext_matrix_coefficients;
    int ve_seq_dpy_ext_display_w;
    int ve_seq_dpy_ext_display_h;
    int ve_VBR_pass;  // encode passes of the multipass modes
    int ve_VBR_info_create_always;
    int ve_I32_info_create_always;
    int ve_USCC_room_enabled;
    int ae_exec_mode;  // AE_EXEC_MODE_*
    int ae_extra_video_frames;
    int ae_mpg_mode;   // AE_MPG_MODE_*
    int ae_mpg_brate;  // Layer II bit rate, kbit/s
    int ae_mpg_crc;
    int ae_sample_freq;  // Hz
    int ae_rate_conv;
    Pict pic0;                              // base picture settings
    Pict pic[NOL_PICT_TABLE_SIZE];          // ends at the first zero tc
    TimeCode chap[NOL_CHAPTER_TABLE_SIZE];  // ends at the first zero time code
    int vi_file_enable;
    int xe_file_enable;
    int ve_i32_file_enable;
    int ae_file_enable;
    char16_t vi_filename[NOL_PARAM_PATH_CHARS];      // UTF-16, NUL-terminated
    char16_t ve_i32_filename[NOL_PARAM_PATH_CHARS];  // UTF-16, NUL-terminated
};

static_assert(sizeof(NolParam) == 46628);
static_assert(offsetof(NolParam, xe_TCi) == 0);
static_assert(offsetof(NolParam, xe_TCo) == 4);
static_assert(offsetof(NolParam, xe_drop_frame) == 8);
static_assert(offsetof(NolParam, xe_exec_mode) == 12);
static_assert(offsetof(NolParam, xe_ps_pkt_siz) == 16);
static_assert(offsetof(NolParam, ve_w) == 20);
static_assert(offsetof(NolParam, ve_h) == 24);
static_assert(offsetof(NolParam, ve_src_roi) == 28);
static_assert(offsetof(NolParam, ve_dst_roi) == 44);
static_assert(offsetof(NolParam, ve_ofs_lines) == 60);
static_assert(offsetof(NolParam, ve_top_first) == 64);
static_assert(offsetof(NolParam, ve_24p_to_60i) == 68);
static_assert(offsetof(NolParam, ve_is_32) == 72);
static_assert(offsetof(NolParam, ve_exec_mode) == 76);
static_assert(offsetof(NolParam, ve_CBR_brate_avg_idx) == 80);
static_assert(offsetof(NolParam, ve_OPV_brate_min_idx) == 84);
static_assert(offsetof(NolParam, ve_OPV_brate_max_idx) == 88);
static_assert(offsetof(NolParam, ve_OPV_q_factor_idx) == 92);
static_assert(offsetof(NolParam, ve_VBR_brate_avg_idx) == 96);
static_assert(offsetof(NolParam, ve_VBR_brate_min_idx) == 100);
static_assert(offsetof(NolParam, ve_VBR_brate_max_idx) == 104);
static_assert(offsetof(NolParam, ve_VBR_VBR_CBR) == 108);
static_assert(offsetof(NolParam, ve_P_cnt) == 112);
static_assert(offsetof(NolParam, ve_B_cnt) == 116);
static_assert(offsetof(NolParam, ve_GOP_cnt) == 120);
static_assert(offsetof(NolParam, ve_SEQ_cnt) == 124);
static_assert(offsetof(NolParam, ve_last_frame_should_be_I) == 128);
static_assert(offsetof(NolParam, ve_SEQ_END) == 132);
static_assert(offsetof(NolParam, ve_ASR) == 136);
static_assert(offsetof(NolParam, ve_DVD) == 140);
static_assert(offsetof(NolParam, ve_q_scale_type) == 144);
static_assert(offsetof(NolParam, ve_adjust_q_matrix) == 148);
static_assert(offsetof(NolParam, ve_closed_GOP_all) == 152);
static_assert(offsetof(NolParam, ve_fixed_GOP) == 156);
static_assert(offsetof(NolParam, ve_CBR_fixed_VBV_delay) == 160);
static_assert(offsetof(NolParam, ve_frate_idx) == 164);
static_assert(offsetof(NolParam, ve_rate_conv) == 168);
static_assert(offsetof(NolParam, ve_i32_pulldown) == 172);
static_assert(offsetof(NolParam, ve_i32_pulldown_auto_rebuild) == 176);
static_assert(offsetof(NolParam, ve_i32_pulldown_prg_thres) == 180);
static_assert(offsetof(NolParam, ve_i32_pulldown_rpt_thres) == 184);
static_assert(offsetof(NolParam, ve_i32_pulldown_rpt_val_thres) == 188);
static_assert(offsetof(NolParam, ve_lum_level) == 192);
static_assert(offsetof(NolParam, ve_deinterlace) == 196);
static_assert(offsetof(NolParam, ve_interpolation) == 200);
static_assert(offsetof(NolParam, ve_progressive) == 204);
static_assert(offsetof(NolParam, ve_mirror) == 208);
static_assert(offsetof(NolParam, ve_mpeg1) == 212);
static_assert(offsetof(NolParam, ve_qmat_intra_enabled) == 216);
static_assert(offsetof(NolParam, ve_qmat_inter_enabled) == 220);
static_assert(offsetof(NolParam, ve_qmat_intra) == 224);
static_assert(offsetof(NolParam, ve_qmat_inter) == 288);
static_assert(offsetof(NolParam, ve_seq_dpy_ext_enabled) == 352);
static_assert(offsetof(NolParam, ve_seq_dpy_ext_video_format) == 356);
static_assert(offsetof(NolParam, ve_seq_dpy_ext_color_description) == 360);
static_assert(offsetof(NolParam, ve_seq_dpy_ext_color_primaries) == 364);
static_assert(offsetof(NolParam, ve_seq_dpy_ext_transfer_characteristics) == 368);
static_assert(offsetof(NolParam, ve_seq_dpy_ext_matrix_coefficients) == 372);
static_assert(offsetof(NolParam, ve_seq_dpy_ext_display_w) == 376);
static_assert(offsetof(NolParam, ve_seq_dpy_ext_display_h) == 380);
static_assert(offsetof(NolParam, ve_VBR_pass) == 384);
static_assert(offsetof(NolParam, ve_VBR_info_create_always) == 388);
static_assert(offsetof(NolParam, ve_I32_info_create_always) == 392);
static_assert(offsetof(NolParam, ve_USCC_room_enabled) == 396);
static_assert(offsetof(NolParam, ae_exec_mode) == 400);
static_assert(offsetof(NolParam, ae_extra_video_frames) == 404);
static_assert(offsetof(NolParam, ae_mpg_mode) == 408);
static_assert(offsetof(NolParam, ae_mpg_brate) == 412);
static_assert(offsetof(NolParam, ae_mpg_crc) == 416);
static_assert(offsetof(NolParam, ae_sample_freq) == 420);
static_assert(offsetof(NolParam, ae_rate_conv) == 424);
static_assert(offsetof(NolParam, pic0) == 428);
static_assert(offsetof(NolParam, pic) == 468);
static_assert(offsetof(NolParam, chap) == 41428);
static_assert(offsetof(NolParam, vi_file_enable) == 45524);
static_assert(offsetof(NolParam, xe_file_enable) == 45528);
static_assert(offsetof(NolParam, ve_i32_file_enable) == 45532);
static_assert(offsetof(NolParam, ae_file_enable) == 45536);
static_assert(offsetof(NolParam, vi_filename) == 45540);
static_assert(offsetof(NolParam, ve_i32_filename) == 46084);
