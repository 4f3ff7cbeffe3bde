// The video information file's byte layout (".vaf"): a 65,536-byte header followed by one
// 256-byte record per coded picture, in coding order, and the checks of a file image in memory.
//
// Everything here works on bytes already in memory and calls nothing but the C++ standard
// library, so that the reader's checks can be driven by a fuzzer without the platform layer. The
// file itself (creation, mapping, the engine's open file) lives in vi_file.h.
//
// All integers are little-endian and floats 32-bit IEEE; a time code compares as one 32-bit word
// (hours in the top byte, frames in the lowest), which is how the four bytes read on this machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolTypes.h"

inline constexpr char VI_MAGIC[] = "NOL:Video Information file:Ver2682";
inline constexpr size_t VI_MAGIC_BYTES = sizeof(VI_MAGIC);  // 35, with the NUL
inline constexpr size_t VI_HEADER_BYTES = 65536;
inline constexpr size_t VI_RECORD_BYTES = 256;
inline constexpr int32_t VI_CHAPTERS = 1024;
inline constexpr int32_t VI_POSITIONS = 992;
inline constexpr int32_t VI_POSITION_NAME_BYTES = 24;
// The most records a file may hold: 2^23 pictures are over 77 hours at 30 frames a second, and
// keep every field count and byte sum of the planner inside 32-bit integers.
inline constexpr int32_t VI_MAX_RECORDS = 1 << 23;
// The measurements a record keeps (0 the newest).
inline constexpr int32_t VI_MEASUREMENTS = 3;

// The plan of a picture: the committed copy (record bytes 80..143) and the working copy the
// planner writes (bytes 144..207) share this layout.
struct vi_plan_fields {
    uint16_t plan_frame_gop_length;
    uint16_t plan_field_gop_length;
    uint16_t plan_frame_gop_length_to_scene_end;
    uint16_t plan_field_gop_length_to_scene_end;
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
};
static_assert(sizeof(vi_plan_fields) == 64);

// One coding of a picture: quantiser scale factor, coded bytes, two coder statistics, activity.
// Coded bytes not above zero mean the measurement is absent.
struct vi_measurement {
    float qsv;
    float bytes;
    uint16_t stats[2];
    float activity;
};
static_assert(sizeof(vi_measurement) == 16);

// One picture record. Bytes 0..143 are the head of NolVInfoPic with the same names.
struct vi_record {
    int32_t frame_idx;
    int32_t frame_idx_dpy;
    int32_t field_idx_cod;
    int32_t field_idx_dpy;
    TimeCode tc;
    uint16_t frame_idx_in_gop;
    int8_t qsv_scl_idx;
    uint8_t dmy_5_3;
    int32_t bytes_exp;
    int8_t field_cnt;
    int8_t type;
    int8_t force_gop_hdr;
    int8_t force_seq_hdr;
    int8_t chapter;
    int8_t gop_closed;
    int8_t top_field_first;
    int8_t repeat_field;
    uint32_t check_sum;
    int64_t ofs;
    float user_byt_gop_min_field;
    float user_byt_gop_max_field;
    int32_t user_lock;
    int8_t progressive_frame;
    int8_t equ_field;
    uint8_t dmy15[2];
    float cpx;
    float qsv_factor;
    float qsv_factor_inv;
    float act_avg_fr;
    vi_plan_fields plan;  // committed
    vi_plan_fields work;  // working
    vi_measurement measurement[VI_MEASUREMENTS];
};
static_assert(sizeof(vi_record) == VI_RECORD_BYTES);
static_assert(offsetof(vi_record, qsv_scl_idx) == offsetof(NolVInfoPic, qsv_scl_idx));
static_assert(offsetof(vi_record, ofs) == offsetof(NolVInfoPic, ofs));
static_assert(offsetof(vi_record, equ_field) == offsetof(NolVInfoPic, equ_field));
static_assert(offsetof(vi_record, act_avg_fr) == offsetof(NolVInfoPic, act_avg_fr));
static_assert(offsetof(vi_record, plan) == offsetof(NolVInfoPic, plan_frame_gop_length));
static_assert(offsetof(vi_record, plan) + offsetof(vi_plan_fields, plan_byt_pad) ==
              offsetof(NolVInfoPic, plan_byt_pad));
static_assert(offsetof(vi_record, work) == offsetof(NolVInfoPic, byt_all));
static_assert(offsetof(vi_record, measurement) == 208);

// A chapter entry and a named position: a time code word, then reserved bytes (zero).
struct vi_chapter {
    uint32_t tc;
    uint8_t reserved[28];
};
static_assert(sizeof(vi_chapter) == 32);

struct vi_position {
    uint32_t tc;  // 0: an empty slot
    uint32_t reserved;
    char name[VI_POSITION_NAME_BYTES];  // NUL-padded, at most 23 bytes of text
};
static_assert(sizeof(vi_position) == 32);

struct vi_header {
    char ident[256];  // the magic with its NUL, then 0x1A bytes
    char text[256];   // a NUL-terminated text
    NolFileInfo info;
    vi_chapter chapters[VI_CHAPTERS];
    vi_position positions[VI_POSITIONS];
};
static_assert(sizeof(vi_header) == VI_HEADER_BYTES);
static_assert(offsetof(vi_header, info) == 512 && offsetof(vi_header, chapters) == 1024);
static_assert(offsetof(vi_header, positions) == 33792);

// A time code as the word it compares as, and back.
inline uint32_t vi_tc_word(TimeCode tc) { return TimeCodeToWord(tc); }

// printf-style text into a caller's buffer of err_size bytes (nothing when err is null).
void vi_put_text(char* err, size_t err_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Whole records that follow the header in an image of `size` bytes (0 for a shorter image).
int64_t vi_record_count(uint64_t size);

// The image starts with the magic and its NUL and holds at least the whole header.
bool vi_magic_matches(const uint8_t* data, uint64_t size);

// Checks the header fields that size buffers or index tables: picture size within what the
// engine's buffers hold, frame-rate index 1..8, a P/B pattern the GOP rules handle, a GOP length
// of 1..65535, and quantiser matrices without zero entries where enabled. 0, or -1 with a
// message naming the field in `err` (ENGINE_TEXT_SIZE bytes; may be null).
int vi_check_header(const vi_header& h, const char* path, char* err, size_t err_size);

// How far vi_validate_image goes: the ranges of every record only; also the measurement checks
// of validation (each usable measurement has activity and qsv above 0, every record has one); or
// those and the write-back of each record's cpx and act_avg_fr and of the header's counters, time
// code extremes and field sums.
enum class vi_checks { ranges, measurements, write_back };

// Checks that every record of the image can be used without overrunning a table or a loop: type
// 1..3, field count 1..3, matrix set -1..3, weight row 0..4, position in the GOP not before the
// file's start, bytes not negative, user limits finite and not negative, measurement values
// finite; the header as vi_check_header; at least one and at most VI_MAX_RECORDS whole records.
// The image must hold the header and its whole records (n = vi_record_count); only write_back
// writes into it. 0, or -1 with the message in err.
int vi_validate_image(uint8_t* image, uint64_t size, const char* path, vi_checks checks, char* err,
                      size_t err_size);

// Matrix scalability of an intra and a non-intra matrix (each entry read as a signed byte):
// halvable when some entry changes under (v + 1) / 2 clamped to 8..255, quarterable when some
// entry's (v + 2) / 4 differs from that; each flag needs both matrices.
void vi_matrix_scalability(const unsigned char* intra, const unsigned char* inter, bool* halvable,
                           bool* quarterable);
