// The inverse 3:2 pulldown information file (".i32"): the measurements of every source field of a
// run with pulldown detection, kept so that the phases can be rebuilt later with other thresholds
// and shown field by field.
//
// What this folder is for: the file's layout (identification block, 128-byte field records), the
// checks and look-ups over a file's bytes (i32_file_format.cpp: plain code over memory, which the
// fuzzer drives), the writer and the memory-mapped reader of the process (i32_file.cpp), and the
// rebuild that re-fits the cadence over a whole file (i32_rebuild.cpp).
//
// What it may call: the engine's shared base (server/engine/base: parameter block, diagnostics),
// the platform layer's files and mappings, the C++ standard library.
//
// Layout: bytes 0..255 the magic with its NUL followed by 0x1A bytes, 256..1023 zero, then two
// 128-byte records per source frame (top field, then bottom field), in source order. All values
// little-endian, floats IEEE single precision.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolTypes.h"
#include "engine_param_block.h"

inline constexpr char I32_FILE_MAGIC[] = "NOL:Inverse 3:2 Information file:Ver2684";
inline constexpr size_t I32_MAGIC_COMPARED = 40;  // the NUL after it is not compared
inline constexpr size_t I32_IDENT_BYTES = 256;
inline constexpr size_t I32_HEADER_BYTES = 1024;
inline constexpr size_t I32_RECORD_BYTES = 128;
inline constexpr size_t I32_WRITE_BLOCK = 16384;
static_assert(sizeof(I32_FILE_MAGIC) == I32_MAGIC_COMPARED + 1);

// Indexes of the sixteen statistics of a field record (bytes 32..95).
enum i32_statistic : int32_t {
    I32_MEAN_VERTICAL = 0,    // the field's own vertical difference
    I32_MEAN_CROSS_PREV = 1,  // cross difference with the field before
    I32_MEAN_CROSS_NEXT = 2,  // cross difference with the field after
    I32_MEAN_TEMPORAL = 3,    // against the same-parity field one frame earlier ("diff2")
    I32_MAX_VERTICAL = 4,     // the largest block values of the four above, x 1/32
    I32_MAX_CROSS_PREV = 5,
    I32_MAX_CROSS_NEXT = 6,
    I32_MAX_TEMPORAL = 7,
    I32_COMB_PREV = 8,  // comb mean of the field's lines between the lines of the field before
    I32_COMB_NEXT = 9,  // ... between the lines of the field after
    I32_COMB_PREV_MAX = 10,
    I32_COMB_NEXT_MAX = 11,
    I32_MIXED_PREV_NEXT = 12,  // between the field before (above) and the field after (below)
    I32_MIXED_NEXT_PREV = 13,  // between the field after (above) and the field before (below)
    I32_MIXED_PREV_NEXT_MAX = 14,
    I32_MIXED_NEXT_PREV_MAX = 15,
    I32_STATISTICS = 16,
};
inline constexpr float I32_UNMEASURED = 65536.0f;
inline constexpr uint8_t I32_NO_POSITION = 0xFF;

// Picture structure codes of bytes 110 and 111: bits 0-1 progressive, 2-3 the picture's field
// count, 4-5 the field's index in it.
inline constexpr uint8_t i32_structure_code(int32_t fields, int32_t index, int32_t progressive) {
    return static_cast<uint8_t>((progressive & 3) | ((fields & 3) << 2) | ((index & 3) << 4));
}

// Marks (byte 99).
inline constexpr uint8_t I32_MARK_BOUNDARY = 3;       // boundary of a pairing run
inline constexpr uint8_t I32_MARK_WEAK_BOUNDARY = 7;  // ... whose pairing share is below 0.5
inline constexpr uint8_t I32_MARK_PICTURE_START = 1;  // a phase placed a picture start here
inline constexpr uint8_t I32_MARK_CHAPTER = 8;        // chapter, in or out point

// Candidate bits (bytes 100..103).
inline constexpr int32_t I32_CAN_BE_REPEATED = 1;
inline constexpr int32_t I32_CADENCE_CONFIRMED = 2;
inline constexpr int32_t I32_LOCAL_MINIMUM = 4;

// One source field (128 bytes). The detection writes bytes 0..98 and the pairing flags at 108
// and 109; the rebuild owns the rest.
struct i32_field_record {
    int32_t field_number;  // 2 x frame, + 1 for the bottom field
    TimeCode tc;           // time code of the frame
    float prog_prev;       // share of row groups pairing with the field before
    float prog_next;       // ... with the field after
    float prev_only_share;
    float next_only_share;
    float repeat_share;  // share of row groups where the field repeats an earlier one best
    float reserved0;
    float statistics[I32_STATISTICS];  // by i32_statistic (65536.0 until measured)
    uint8_t picture_position;          // position in its picture (0, 1, 2), 0xFF none
    uint8_t picture_progressive;       // progressive_frame of its picture, 0xFF none
    int8_t coded_position;  // detection: among the two coded fields; rebuild: 0, 1, 2, 9 none, -1
    uint8_t marks;
    int32_t candidate_bits;
    int32_t stage_bits;
    int8_t paired_prev;   // the field and the one before form a progressive pair
    int8_t paired_next;   // the field and the one after form a progressive pair
    uint8_t detect_code;  // structure found by the cadence fitting of the rebuild
    uint8_t code_code;    // structure finally decided
    int8_t vote_prev;     // the rebuild's working pairing votes
    int8_t vote_next;
    uint8_t reserved1[2];
    int32_t run_length;  // records in the regular cadence run holding the field, -1 none
    int32_t run_start;   // field number of that run's first field, -1 none
    int32_t reserved2;
};
static_assert(sizeof(i32_field_record) == I32_RECORD_BYTES);
static_assert(offsetof(i32_field_record, prog_prev) == 8);
static_assert(offsetof(i32_field_record, statistics) == 32);
static_assert(offsetof(i32_field_record, picture_position) == 96);
static_assert(offsetof(i32_field_record, marks) == 99);
static_assert(offsetof(i32_field_record, candidate_bits) == 100);
static_assert(offsetof(i32_field_record, stage_bits) == 104);
static_assert(offsetof(i32_field_record, paired_prev) == 108);
static_assert(offsetof(i32_field_record, detect_code) == 110);
static_assert(offsetof(i32_field_record, vote_prev) == 112);
static_assert(offsetof(i32_field_record, run_length) == 116);
static_assert(offsetof(i32_field_record, run_start) == 120);

// What one field of a file shows (the out-parameters of INolPdnFile::I32GetField).
struct i32_field_info {
    TimeCode tc;
    int32_t chap;
    int32_t detect_field_cnt, detect_field_idx, detect_progressive;
    int32_t code_field_cnt, code_field_idx, code_progressive;
    float prog_prev, prog_next, diff2;
    int32_t can_be_repeated;
};

// --- Plain code over a file's bytes (i32_file_format.cpp) ----------------------------------------
// The file's identification block and zero padding (I32_HEADER_BYTES).
void i32_file_header(uint8_t* header);

// The records of a file held in memory. `data` must be 8-byte aligned (a mapping is).
struct i32_file_view {
    uint8_t* data = nullptr;
    size_t size = 0;
    i32_field_record* records = nullptr;
    int32_t count = 0;  // whole records after the header
};
// Checks a file's bytes and describes its records: 0, or -1 with the reason in err for a file
// shorter than its header, a file whose magic differs, or one with more records than a field
// number can count.
int32_t i32_view_parse(char* err, uint8_t* data, size_t size, i32_file_view* view);
// The first field of the first frame at or after tc (its bottom field when field_idx is odd), or
// -1 when none is left: the record's index, which is its field number in a file the detection
// wrote.
int32_t i32_view_search(const i32_file_view& view, TimeCode tc, int32_t field_idx);
// Field idx of the view: 0, or -1 with a message for an index outside [0, count).
int32_t i32_view_get_field(char* err, const i32_file_view& view, int32_t idx, i32_field_info* out);

// --- The writer of the process (i32_file.cpp): one file a run, on the detection's worker
// ---------- Creates (replacing) the file and prepares its header in the 16 KB block buffer. Any
// mapping of the reader is closed first: the file it maps may be the one being replaced. 0 or -1
// with a message ("Could not create the file <path>" and the system's error).
int32_t i32_file_create(char* err, const char* path);
// Appends the two records of one frame; a full block is written whole. 0 or -1 ("Could not write
// file" and the system's error); after a failure every further append fails too.
int32_t i32_file_append(char* err, const i32_field_record* frame_records);
// Writes the buffered rest and closes the file. 0 or -1 (the file then stays open).
int32_t i32_file_finish(char* err);
// True between create and a successful finish.
bool i32_file_writing();

// --- The reader of the process (i32_file.cpp): the client's view, mapped read/write --------------
// Every reader operation holds the reader's lock, so a rebuild on the encode thread and a look-up
// on the client's thread never meet.
// Maps the file named by block->ve_i32_filename (closing a previous mapping). 0 or -1 with
// "Cound not open inverse 3:2 information file" (open, size or mapping), a short file's or a
// wrong magic's message.
int32_t i32_file_open(char* err, const engine_param_block* block);
// Unmaps. 0.
int32_t i32_file_close(char* err);
bool i32_file_is_open();
// Records of the mapped file (0 without one).
int32_t i32_file_field_count();
// i32_view_search on the mapped file; -1 without one.
int32_t i32_file_search(TimeCode tc, int32_t field_idx);
// i32_view_get_field on the mapped file; -1 with "Not open\n" without one.
int32_t i32_file_get_field(char* err, int32_t idx, i32_field_info* out);

// --- The rebuild (i32_rebuild.cpp) ---------------------------------------------------------------
// Re-fits the cadence over the mapped file with pairing ratio `ratio` (above 0.8 acts as 0.8) and
// repeat limits diff_avg and diff_max (squared here), writes the decisions into the records and
// the new phase table into `table` (ENGINE_I32_TABLE_SIZE entries, cleared first, ended by a zero
// time code). 1 when every picture between the in and out points keeps its recorded structure,
// 0 when any changed; -1 with "Not open\n" without a mapped file, or with a message when the
// table cannot hold every entry.
int32_t i32_file_rebuild(char* err, const engine_param_block* block, engine_i32_entry* table,
                         float ratio, float diff_avg, float diff_max);
// The same over records in memory (the file's view): the rebuild itself.
int32_t i32_rebuild_phases(char* err, const engine_param_block* block, i32_field_record* records,
                           int32_t count, engine_i32_entry* table, float ratio, float diff_avg_sq,
                           float diff_max_sq);
