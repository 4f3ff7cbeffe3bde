// NolTypes.h - structures and enumerations that cross file boundaries.
//
// Part of the shared contract (include/): every module of the suite that exchanges one of these
// records declares it from here, with the same layout. Structures have natural alignment (a
// double or 64-bit integer on an 8-byte boundary); their sizes include trailing padding. The
// static_asserts below pin the binary layout: a mismatch breaks every file that shares them.
//
// Interface integer `long` is int32_t (LONG), `unsigned long` is uint32_t (ULONG); UTF-16 text is
// char16_t. This header may include only the platform layer's types and COM headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// ---------------------------------------------------------------------------------------------
// Time codes
// ---------------------------------------------------------------------------------------------

// Frames, seconds, minutes, hours, in that byte order. Read as one little-endian 32-bit word it is
// h << 24 | m << 16 | s << 8 | f, so time codes compare as unsigned words. A table of time codes
// (or of records beginning with one) ends at the first zero time code.
struct TimeCode {
    unsigned char f;
    unsigned char s;
    unsigned char m;
    unsigned char h;
};
static_assert(sizeof(TimeCode) == 4);
static_assert(offsetof(TimeCode, f) == 0 && offsetof(TimeCode, s) == 1);
static_assert(offsetof(TimeCode, m) == 2 && offsetof(TimeCode, h) == 3);

// The packed word of a time code (hours in the top byte, frames in the lowest).
constexpr uint32_t TimeCodeToWord(TimeCode tc) {
    return (uint32_t(tc.h) << 24) | (uint32_t(tc.m) << 16) | (uint32_t(tc.s) << 8) | uint32_t(tc.f);
}
constexpr TimeCode TimeCodeFromWord(uint32_t w) {
    return TimeCode{static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                    static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
}
constexpr TimeCode MakeTimeCode(unsigned h, unsigned m, unsigned s, unsigned f) {
    return TimeCode{static_cast<unsigned char>(f), static_cast<unsigned char>(s),
                    static_cast<unsigned char>(m), static_cast<unsigned char>(h)};
}
constexpr bool TimeCodeIsZero(TimeCode tc) { return TimeCodeToWord(tc) == 0; }
constexpr bool operator==(TimeCode a, TimeCode b) { return TimeCodeToWord(a) == TimeCodeToWord(b); }
constexpr bool operator<(TimeCode a, TimeCode b) { return TimeCodeToWord(a) < TimeCodeToWord(b); }

// A source's time-code track.
struct TimeCodeD {
    LONG flags;
    LONG fTimeScale;
    LONG frameDuration;
    unsigned char numFrames;
    unsigned char padding[3];
};
static_assert(sizeof(TimeCodeD) == 16);
static_assert(offsetof(TimeCodeD, fTimeScale) == 4 && offsetof(TimeCodeD, frameDuration) == 8);
static_assert(offsetof(TimeCodeD, numFrames) == 12 && offsetof(TimeCodeD, padding) == 13);

// ---------------------------------------------------------------------------------------------
// Geometry and rationals
// ---------------------------------------------------------------------------------------------

// Source and destination regions (pixels).
struct NolRect {
    int x;
    int y;
    int w;
    int h;
};
static_assert(sizeof(NolRect) == 16);
static_assert(offsetof(NolRect, y) == 4 && offsetof(NolRect, w) == 8 && offsetof(NolRect, h) == 12);

struct Frac32u {
    ULONG num;
    ULONG den;
};
static_assert(sizeof(Frac32u) == 8 && offsetof(Frac32u, den) == 4);

struct Frac64u {
    ULONGLONG num;
    ULONGLONG den;
};
static_assert(sizeof(Frac64u) == 16 && offsetof(Frac64u, den) == 8);

// ---------------------------------------------------------------------------------------------
// Enumerations (32-bit)
// ---------------------------------------------------------------------------------------------

enum ImageOrigin : int32_t { BottomLeft = 0, BottomRight = 1, TopLeft = 2, TopRight = 3 };
static_assert(sizeof(ImageOrigin) == 4);

// PF_YUY2 is packed 4:2:2, bytes Y0 U Y1 V.
enum PixelFormat : int32_t { PF_RGB24 = 0, PF_RGB32 = 1, PF_YUY2 = 2 };
static_assert(sizeof(PixelFormat) == 4);

// ---------------------------------------------------------------------------------------------
// Importer records
// ---------------------------------------------------------------------------------------------

struct VideoInfo {
    Frac64u duration;
    Frac32u frate;
    LONG width;
    LONG step;  // bytes per line of a delivered frame
    LONG height;
    ULONG fcc0;
    ULONG fcc1;
    ImageOrigin origin;
    PixelFormat format;
    uint32_t padding;
};
static_assert(sizeof(VideoInfo) == 56);
static_assert(offsetof(VideoInfo, frate) == 16 && offsetof(VideoInfo, width) == 24);
static_assert(offsetof(VideoInfo, step) == 28 && offsetof(VideoInfo, height) == 32);
static_assert(offsetof(VideoInfo, fcc0) == 36 && offsetof(VideoInfo, fcc1) == 40);
static_assert(offsetof(VideoInfo, origin) == 44 && offsetof(VideoInfo, format) == 48);

struct AudioInfo {
    LONG samples_per_sec;
    LONG channels;
    ULONG length;  // sample frames
};
static_assert(sizeof(AudioInfo) == 12);
static_assert(offsetof(AudioInfo, channels) == 4 && offsetof(AudioInfo, length) == 8);

struct FrameInfo {
    LONGLONG time;  // in 1/scale seconds
    LONG idx;
    LONG scale;
    LONG duration;
    uint32_t padding;
};
static_assert(sizeof(FrameInfo) == 24);
static_assert(offsetof(FrameInfo, idx) == 8 && offsetof(FrameInfo, scale) == 12);
static_assert(offsetof(FrameInfo, duration) == 16);

// ---------------------------------------------------------------------------------------------
// Profiler and version records
// ---------------------------------------------------------------------------------------------

struct ProfileResult {
    double total_time;
    double stream_read_rate;
    double decompress_rate;
    double resize_rate;
    double deinterlace_rate;
    double color_space_convert_rate;
    double encode_rate;
    double frame_rate;
    LONG frame_count;
    uint32_t padding;
};
static_assert(sizeof(ProfileResult) == 72);
static_assert(offsetof(ProfileResult, encode_rate) == 48 &&
              offsetof(ProfileResult, frame_rate) == 56);
static_assert(offsetof(ProfileResult, frame_count) == 64);

// Texts are NUL-terminated UTF-16.
struct NolVersion {
    ULONG versionMS;
    ULONG versionLS;
    char16_t name[64];
    char16_t sdk_version[16];
    char16_t sdk_build_date[16];
    char16_t sdk_build_time[16];
};
static_assert(sizeof(NolVersion) == 232);
static_assert(offsetof(NolVersion, name) == 8 && offsetof(NolVersion, sdk_version) == 136);
static_assert(offsetof(NolVersion, sdk_build_date) == 168);
static_assert(offsetof(NolVersion, sdk_build_time) == 200);

// ---------------------------------------------------------------------------------------------
// Picture settings and pulldown decisions
// ---------------------------------------------------------------------------------------------

// The picture settings that start at one time code.
struct Pict {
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
    unsigned char force_black;
    unsigned char force_monochrome;
    unsigned char fill;
    unsigned char fill_Y_val;
    unsigned char fill_C_val;
    unsigned char dummy[7];  // reserved, zero
    short fill_lines_top;
    short fill_lines_bottom;
};
static_assert(sizeof(Pict) == 40);
static_assert(offsetof(Pict, q_char_f) == 4 && offsetof(Pict, letter_box) == 7);
static_assert(offsetof(Pict, h_filter) == 8 && offsetof(Pict, h_filter_hpf_idx2) == 15);
static_assert(offsetof(Pict, v_filter) == 16 && offsetof(Pict, no_move) == 18);
static_assert(offsetof(Pict, dither) == 19 && offsetof(Pict, dither_C_max) == 21);
static_assert(offsetof(Pict, intra_dc_precision_10_max) == 22);
static_assert(offsetof(Pict, intra_dc_precision_9_max) == 23);
static_assert(offsetof(Pict, force_black) == 24 && offsetof(Pict, fill_C_val) == 28);
static_assert(offsetof(Pict, dummy) == 29 && offsetof(Pict, fill_lines_top) == 36);
static_assert(offsetof(Pict, fill_lines_bottom) == 38);

// One inverse 3:2 pulldown decision. A table passed to INolServ::Open or filled by INolPdnFile has
// room for I32_STATE_TABLE_SIZE records and ends at the first record whose time code is zero.
struct I32State {
    TimeCode tc;
    int f0;
    int f1;
    char field_idx;
    char phase;
    char state;
    char dummy;
};
static_assert(sizeof(I32State) == 16);
static_assert(offsetof(I32State, f0) == 4 && offsetof(I32State, f1) == 8);
static_assert(offsetof(I32State, field_idx) == 12 && offsetof(I32State, phase) == 13);
static_assert(offsetof(I32State, state) == 14 && offsetof(I32State, dummy) == 15);

inline constexpr int I32_STATE_TABLE_SIZE = 32768;
static_assert(I32_STATE_TABLE_SIZE * sizeof(I32State) == 524288);

// ---------------------------------------------------------------------------------------------
// Video information file records
// ---------------------------------------------------------------------------------------------

// Summary of a video information file (its header's 512-byte summary).
struct NolFileInfo {
    unsigned int w;
    unsigned int h;
    unsigned int video_imp_resource;
    unsigned int aspect_ratio_idx;
    unsigned int frate_idx;
    unsigned int i32_pulldown;
    unsigned int progressive_frame;
    unsigned int top_field_first;
    unsigned int B_cnt;
    unsigned int P_cnt;
    unsigned int GOP_cnt;
    unsigned int SEQ_cnt;
    int alternate_scan;
    TimeCode tc_in;
    TimeCode tc_out;
    TimeCode tc_actual_in;
    TimeCode tc_actual_out;
    TimeCode tc_min;
    TimeCode tc_max;
    int frames_I;
    int frames_P;
    int frames_B;
    int frames_all;
    int frames_I_encoded;
    int frames_P_encoded;
    int frames_B_encoded;
    int frames_all_encoded;
    int fields_I;
    int fields_P;
    int fields_B;
    int fields_all;
    int fields_I_encoded;
    int fields_P_encoded;
    int fields_B_encoded;
    int fields_all_encoded;
    float plan_br_avg;
    float plan_br_min;
    float plan_br_max;
    float plan_VBR_CBR;
    float plan_qfc_P1_cache;
    float plan_qfc_Px_cache;
    int qmat_intra_enabled;
    int qmat_inter_enabled;
    unsigned char qmat_intra[64];
    unsigned char qmat_inter[64];
    int alc[53];
};
static_assert(sizeof(NolFileInfo) == 512);
static_assert(offsetof(NolFileInfo, SEQ_cnt) == 44 && offsetof(NolFileInfo, alternate_scan) == 48);
static_assert(offsetof(NolFileInfo, tc_in) == 52 && offsetof(NolFileInfo, tc_max) == 72);
static_assert(offsetof(NolFileInfo, frames_I) == 76 && offsetof(NolFileInfo, fields_I) == 108);
static_assert(offsetof(NolFileInfo, fields_all_encoded) == 136);
static_assert(offsetof(NolFileInfo, plan_br_avg) == 140);
static_assert(offsetof(NolFileInfo, plan_qfc_Px_cache) == 160);
static_assert(offsetof(NolFileInfo, qmat_intra_enabled) == 164);
static_assert(offsetof(NolFileInfo, qmat_intra) == 172 && offsetof(NolFileInfo, qmat_inter) == 236);
static_assert(offsetof(NolFileInfo, alc) == 300);

// One coded picture of the video information file.
struct NolVInfoPic {
    int frame_idx;
    int frame_idx_dpy;
    int field_idx_cod;
    int field_idx_dpy;
    TimeCode tc;
    unsigned short frame_idx_in_gop;
    char qsv_scl_idx;
    char dmy_5_3;
    int bytes_exp;
    char field_cnt;
    char type;
    char force_gop_hdr;
    char force_seq_hdr;
    char chapter;
    char gop_closed;
    char top_field_first;
    char repeat_field;
    ULONG check_sum;
    LONGLONG ofs;
    float user_byt_gop_min_field;
    float user_byt_gop_max_field;
    int user_lock;
    char progressive_frame;
    char equ_field;
    char _dmy15_2;
    char _dmy15_3;
    float cpx;
    float qsv_factor;
    float qsv_factor_inv;
    float act_avg_fr;
    unsigned short plan_frame_gop_length;
    unsigned short plan_field_gop_length;
    unsigned short plan_frame_gop_length_to_scene_end;
    unsigned short plan_field_gop_length_to_scene_end;
    float plan_byt_gop_min_field;
    float plan_byt_gop_max_field;
    float plan_byt_gop_avg_field;
    float plan_qfc;
    float plan_qsv;
    float plan_byt;
    float plan_byt_gop_total;
    float plan_byt_gop_remains;
    float plan_byt_total;
    float plan_byt_pad;
    float plan_qsv_gop_avg;
    float plan_qsv_gop_avg_I;
    float plan_qsv_gop_avg_P;
    float plan_qsv_gop_avg_B;
    int byt_all;
    uint32_t padding;
};
static_assert(sizeof(NolVInfoPic) == 152);
static_assert(offsetof(NolVInfoPic, tc) == 16 && offsetof(NolVInfoPic, frame_idx_in_gop) == 20);
static_assert(offsetof(NolVInfoPic, qsv_scl_idx) == 22 && offsetof(NolVInfoPic, bytes_exp) == 24);
static_assert(offsetof(NolVInfoPic, field_cnt) == 28 && offsetof(NolVInfoPic, repeat_field) == 35);
static_assert(offsetof(NolVInfoPic, check_sum) == 36 && offsetof(NolVInfoPic, ofs) == 40);
static_assert(offsetof(NolVInfoPic, user_byt_gop_min_field) == 48);
static_assert(offsetof(NolVInfoPic, user_lock) == 56);
static_assert(offsetof(NolVInfoPic, progressive_frame) == 60 && offsetof(NolVInfoPic, cpx) == 64);
static_assert(offsetof(NolVInfoPic, act_avg_fr) == 76);
static_assert(offsetof(NolVInfoPic, plan_frame_gop_length) == 80);
static_assert(offsetof(NolVInfoPic, plan_field_gop_length_to_scene_end) == 86);
static_assert(offsetof(NolVInfoPic, plan_byt_gop_min_field) == 88);
static_assert(offsetof(NolVInfoPic, plan_qfc) == 100 && offsetof(NolVInfoPic, plan_byt_pad) == 124);
static_assert(offsetof(NolVInfoPic, plan_qsv_gop_avg_B) == 140);
static_assert(offsetof(NolVInfoPic, byt_all) == 144);
