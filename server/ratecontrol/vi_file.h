// The video information file of the multipass modes: the engine's one open file (created by the
// analysis pass, mapped read/write by the encode passes and by the analysis windows through
// INolVinfo), the services behind INolVinfo, and the bit-allocation planners that fill each
// record's working plan before an encode pass.
//
// Calling order in a run (the engine's pass control): vi_init at the start of each pass when
// vi_file_enable is set; in a multipass encode pass (ve_exec_mode 2 or 3) vi_open in open mode with
// validation on the engine's block, vi_plan or vi_plan_mpc, vi_plan_set and vi_flush, then
// vi_reset_for_encode at the start of the pass; in every other pass vi_open in create mode;
// vi_append_record after each coded picture in create mode; vi_close at the end of the pass.
// Before choosing between an analysis pass and the encode passes, the pass loop asks
// vi_file_usable: a file that is missing, damaged or made with another picture size, frame rate
// or GOP pattern must be analysed again.
//
// Functions that can fail take a text buffer of ENGINE_TEXT_SIZE bytes (may be null) and return 0
// (or a count) or -1 with the reason in the buffer. File texts follow the engine's form
// "*** <message> ***\n<system text>\n[Windows error code:\t0x<hex> <decimal>]".
//
// Threads: the state is process-wide (one encoder per process) and every function here takes the
// state's lock, so the analysis window's planner thread and calls from the interface's other
// thread never touch it at once; the planners give the lock up between steps so that other calls
// are served while a plan runs. Pointers handed out (vi_get_record, vi_get_header) stay valid until
// the file is closed; the engine uses them only while no other thread can close the file.
#pragma once

#include <cstdint>

#include "NolTypes.h"
#include "engine_diag.h"
#include "engine_param_block.h"
#include "vi_format.h"

// --- The open file ------------------------------------------------------------------------------

// Opens the video coding core on the block (ve_open_encoder), closes any file still open and
// clears the information-file state. 0.
int vi_init(char* err, const engine_param_block* block);

// Creates (create = 1) or opens an existing file (create = 0), with record validation when
// `validate` is set. Opening compares the header with `block` (or, without one, with the encoder's
// open parameters) and refuses a file made with another picture size, frame rate or GOP pattern;
// then it copies the header's structure, in and out points, chapters and matrices into the
// encoder's parameters and, when given, into `block`. *created (may be null) receives 1 when a
// file was created.
int vi_open(char* err, engine_param_block* block, const char* path, int create, int* created,
            int validate);

// 1 when `path` names a file that an encode pass with `block`'s parameters can use (present,
// readable, the right magic and size, matching picture size, frame rate and GOP pattern); 0 with
// the reason in err otherwise. Does not touch the open file.
int vi_file_usable(char* err, const engine_param_block* block, const char* path);

int vi_close(char* err);
int vi_flush(char* err);
int vi_is_open();
// The open file's header (the static header in create mode); null when no file is open.
vi_header* vi_get_header();
// Copies the open file's NolFileInfo; false (and a cleared copy) when no file is open.
bool vi_file_info(NolFileInfo* out);
// Records of the mapped file (0 in create mode or with no file).
int32_t vi_record_total();

// Create mode only: one record appended through the 16 KB write buffer.
int vi_append_record(char* err, int32_t index, const vi_record* record);
// The record of coded index `index` (0 <= index < n) of the mapped file; in create mode, or with
// no file open, a cleared scratch record. -1 with a text otherwise.
int vi_get_record(char* err, int32_t index, vi_record** out);
// The first record at or after max(0, frame - 6) whose frame_idx_dpy is `frame` (the cleared
// scratch record in create mode); -1 when none.
int vi_find_record_by_frame(char* err, int32_t frame, vi_record** out);
// Writes `text` into the header's text area and clears every record's stream offset.
int vi_reset_for_encode(char* err, const char* text);

// "*** <text> ***\n<system text>\n[Windows error code:\t0x<hex> <decimal>]" into err.
void vi_format_windows_error(const char* text, char* err, uint32_t code);

// --- Services behind INolVinfo ------------------------------------------------------------------

// The record's NolVInfoPic with byt_all = the distance to the next record's stream offset (0 for
// the last); a cleared record in create mode. -1 for an index outside the records or no file.
int vi_pic_get(int32_t idx, NolVInfoPic* out);

int32_t vi_gop_top(int32_t idx);
int32_t vi_gop_prev(int32_t idx);
int32_t vi_gop_next(int32_t idx);
int32_t vi_seg_top(int32_t idx);
int32_t vi_seg_prev(int32_t idx);
int32_t vi_seg_next(int32_t idx);
int32_t vi_tc_to_frame_idx(TimeCode tc);
int32_t vi_frame_idx_to_next_gop(int32_t idx);

// Named positions: the slot used (-1 with a text for a picture index outside the records or no
// file), delete by time code, delete all, and one slot (false for an empty slot or an index
// outside the table; the name is copied NUL-terminated into name[VI_POSITION_NAME_BYTES]).
int vi_pos_add(char* err, const char* name, int32_t frame_idx);
int vi_pos_del(char* err, TimeCode tc);
int vi_pos_del_all(char* err);
bool vi_pos_get(int32_t idx, TimeCode* tc, char* name);

// User limits over whole GOPs from the first I picture in [idx0, idx1) to the end of the GOP that
// holds idx1 - 1; rates in bit/s (finite, not negative).
int vi_user_bit_alloc_set(char* err, int32_t idx0, int32_t idx1, double brate_min,
                          double brate_max);
int vi_user_bit_alloc_clear(char* err, int32_t idx0, int32_t idx1);
int vi_user_lock(char* err, int32_t idx0, int32_t idx1);

// The totals and extremes of the last committed plan.
struct vi_plan_summary_t {
    int64_t total_size;
    double quality_factor;
    double byt_gop_min;
    int32_t byt_gop_min_frame;
    double byt_gop_max;
    int32_t byt_gop_max_frame;
    double qfc_min;
    int32_t qfc_min_frame;
    double qfc_max;
    int32_t qfc_max_frame;
};
int vi_plan_info(char* err, vi_plan_summary_t* out);
// Commits the working plan: copies it over the committed plan of every record, chooses the matrix
// set of every sequence section and flushes the file.
int vi_plan_set(char* err);
// Matrix set for a section whose committed qsv run from `smallest` to `largest`: 0, 1 or 2.
int vi_choose_matrix_set(float smallest, float largest);

// Checks a video elementary stream against the records: the number of records whose pictures lie
// inside the file (above 0), or -1 with a text when the file cannot be opened or read, its size
// cannot be read, or a sampled picture does not start with a start code.
int vi_check_video_es(char* err, const char* path);

// --- Planners ------------------------------------------------------------------------------------

// The multipass VBR plan of every record's working fields: average, minimum and maximum rate in
// bit/s and the VBR/CBR mix in percent. `abort` (may be null) is read atomically before every GOP
// of every evaluation; a non-zero value ends the plan with -1 and an empty text. Writers of the
// flag must store it atomically (std::atomic_ref<int>). -1 with a text for rates that cannot be
// planned, no open file, or a file closed by another thread while the plan ran.
int vi_plan(char* err, double brate, double brate_min, double brate_max, int32_t VBR_CBR,
            int* abort);
// The multipass CBR plan: one rate in bit/s with the decoder buffer model.
int vi_plan_mpc(char* err, double brate, int* abort);

// The evaluations phase 1 of the VBR search may make (a flat or extreme total cannot keep it
// going). For tests.
inline constexpr int32_t VI_PLAN_MAX_EVALUATIONS = 64;
// Evaluations the last VBR plan made in its three phases (tests).
void vi_plan_evaluations(int32_t counts[3]);

// The quantiser limits of the open file's planner (floor 1.0, 0.5 or 0.25 by the matrices'
// scalability, ceiling 104) and the matrix flags. For tests and the encode pass.
struct vi_matrix_limits {
    float qsv_floor;
    float qsv_ceiling;
    bool halvable;
    bool quarterable;
};
vi_matrix_limits vi_get_matrix_limits();
