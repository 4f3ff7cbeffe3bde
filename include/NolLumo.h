// NolLumo.h - the C API of the application library NolLumo and its global object `nol`.
//
// Part of the shared contract (include/): the GUI program, the video editor's export plug-in and
// the installer call these exports and read `nol` directly, so the layouts below are binding.
// Window arguments are the platform's opaque window handle (platform/ui). A job item is passed as
// the opaque handle NolItem; it belongs to whoever received it from NolCreateItem, NolCopyItem
// or NolLoadItems and is freed only by NolCloseItem. Times of the application are 64-bit counts
// of 1/120,000 second (ticks). Texts are zero-terminated UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NolImpX.h"
#include "NolServer.h"
#include "platform/types.h"
#include "platform/ui/ports.h"

#define NOLLUMO_API __attribute__((visibility("default")))

// Opaque handles of the application's icons and cursors.
struct NolIcon;
struct NolCursor;
using HICON = NolIcon*;
using HCURSOR = NolCursor*;

// Handle of one job item.
struct NolItemHandle;
using NolItem = NolItemHandle*;

// The job list of the calling program (its list view, one row per item, each row carrying its
// item), as NolLoadItems and NolSaveItems use it: row count, item of a row, insert a row with its
// texts (app/core/model/EncodeList.h).
class JobListRows;

inline constexpr int EXT_SIZE = 8;  // an extension holds at most seven characters

// Output folder mode of CNol::folder (any other value: folder_name holds a folder path).
inline constexpr int32_t NOL_FOLDER_OF_SOURCE = 0;
inline constexpr int32_t NOL_FOLDER_CURRENT = 1;

// The application object: owns the encoder server and its two side interfaces, the two output
// writers, the application tracer and the profiler from NolInitialize to NolTerminate, and
// carries the user's options read at start-up.
struct CNol {
    INolServ* serv;
    INolVinfo* vinfo;
    INolPdnFile* pdn;
    INolExp* exp0;  // video or multiplexed stream
    INolExp* exp1;  // separate audio stream
    INolTrace* log;
    INolProfile* prof;
    char16_t ecl_ext[EXT_SIZE];
    char16_t m2v_ext[8];
    char16_t m1v_ext[8];
    char16_t mpa_ext[8];
    char16_t m2p_ext[8];
    char16_t m1p_ext[8];
    char16_t vcd_ext[8];
    char16_t svc_ext[8];
    char16_t vaf_ext[8];
    char16_t i32_ext[8];
    NolVersion version;  // `name` is the product title
    HICON icon1;
    HICON icon2;
    HCURSOR cur_tc_dd;
    union {
        int32_t folder;
        char16_t folder_name[260];
    };
    char16_t logname[260];
    char16_t wavfile_name[260];
    int8_t loglevel;
    bool avi_dec_yuy2;
    bool use_GetMovieNextInterestingTime;
    bool view_tv;
    bool view_ds;
    bool power_off;
    bool play_snd;
    bool logout;
    bool use_sse2;
    bool show_toolbar;
    bool show_statusbar;
    bool show_grid;
    bool tc_duration;
    bool is_XP_or_later;
    bool decoder_board_present;
};
static_assert(offsetof(CNol, ecl_ext) == 56 && offsetof(CNol, i32_ext) == 200);
static_assert(offsetof(CNol, version) == 216 && offsetof(CNol, icon1) == 448);
static_assert(offsetof(CNol, folder) == 472 && offsetof(CNol, folder_name) == 472);
static_assert(offsetof(CNol, logname) == 992 && offsetof(CNol, wavfile_name) == 1512);
static_assert(offsetof(CNol, loglevel) == 2032 && offsetof(CNol, avi_dec_yuy2) == 2033);
static_assert(offsetof(CNol, decoder_board_present) == 2046);
static_assert(sizeof(CNol) == 2048);

// The encoder control block of the video editor's export (filled by NolPrepareEncode, read by
// NolDoEncode).
struct EncoderControl {
    int32_t size;  // 1568 for the whole block
    char16_t ecl_file_out[260];
    char16_t ecl_file_in[260];
    char16_t template_name[260];
    uint8_t ecl_out;
    uint8_t ecl_in;
    uint8_t use_template;
    uint8_t auto_start;
};
static_assert(offsetof(EncoderControl, ecl_file_out) == 4);
static_assert(offsetof(EncoderControl, ecl_file_in) == 524);
static_assert(offsetof(EncoderControl, template_name) == 1044);
static_assert(offsetof(EncoderControl, ecl_out) == 1564);
static_assert(offsetof(EncoderControl, auto_start) == 1567);
static_assert(sizeof(EncoderControl) == 1568);

// The application's tracer and source list (module NolLumo).
inline constexpr CLSID CLSID_CNolTrace2 = {
    0x80A5BE21, 0x1C0B, 0x497F, {0xAE, 0x4B, 0x13, 0xC2, 0x5A, 0x2C, 0x14, 0x2C}};
inline constexpr const char* PROGID_CNolTrace2 = "NolLumo.NolTrace2.1";

NOLLUMO_API extern CNol nol;

// Start-up and shutdown, once per process each.
NOLLUMO_API HRESULT NolInitialize();
NOLLUMO_API void NolTerminate();

// Job items.
NOLLUMO_API NolItem NolCreateItem(HWND parent, const char16_t* path);
// Why the last NolCreateItem gave no item, as the file's importer or the library said it (into
// `buf`, cut to `size`); FALSE when nothing was said.
NOLLUMO_API BOOL NolGetItemRefusal(char16_t* buf, int size);
NOLLUMO_API void NolCloseItem(NolItem item);
NOLLUMO_API BOOL NolCopyItem(NolItem* copy, NolItem item);
NOLLUMO_API const char16_t* NolGetItemTitle(NolItem item);
NOLLUMO_API int NolGetItemCount(NolItem item);
NOLLUMO_API ULONG NolGetItemVideoLength(NolItem item, TimeCode* tc, ULONG* msec);
NOLLUMO_API BOOL NolGetItemVideoSummary(NolItem item, char16_t* buf, int size);
NOLLUMO_API BOOL NolGetItemAudioSummary(NolItem item, char16_t* buf, int size);
NOLLUMO_API const char16_t* NolGetCurrentTemplateTitle();
NOLLUMO_API BOOL NolFindTemplate(const char16_t* title);
// Why the last NolFindTemplate refused a template of that title (a value out of range) into
// buf; FALSE when it was not found or was taken.
NOLLUMO_API BOOL NolGetTemplateRefusal(char16_t* buf, int size);
// The title of the index-th stored template (display order) into buf; FALSE past the last.
NOLLUMO_API BOOL NolGetTemplateTitle(int index, char16_t* buf, int size);

// Dialogs on an item, run modally with `parent` as owner; TRUE when confirmed.
NOLLUMO_API BOOL NolSetting(HWND parent, NolItem item);
NOLLUMO_API BOOL NolOptionSetting(HWND parent, int page);
NOLLUMO_API BOOL NolTemplateSetting(HWND parent);
NOLLUMO_API BOOL NolEncode(HWND parent, NolItem item);
// What the encodes since the last call found that no one asked about (a file passed by and left
// as it was), one sentence a line, into `buf` (cut to `size`); the log holds it too. FALSE when
// there was nothing. Forgets it.
NOLLUMO_API BOOL NolGetRunFindings(char16_t* buf, int size);
// Before a run of `count` items starts (a list, when `list_path` names its file; may be null):
// sets refused[i] for each item with an output that is a file the run reads (the list, a source,
// the registry files, the log) or an output of another item, and reports why. The count refused.
NOLLUMO_API int NolCheckOutputs(const NolItem* items, int count, const char16_t* list_path,
                                BOOL* refused);
// What the last NolCheckOutputs said of the index-th item it refused (in the order reported) into
// `buf` (UTF-8, cut to `size`); FALSE past the last.
NOLLUMO_API BOOL NolGetOutputRefusal(int index, char* buf, int size);
// The log the options name is written only once it is known to be none of the files of the
// session's first items (`count` items of the list in `list_path`; both may be empty): until then
// its lines are kept. NolCheckOutputs and NolTerminate settle it too, when it still waits.
// A log written already is left for good (its lines go to standard output from now on, saying
// so) once a run's files hold it; NolCheckOutputs looks too.
NOLLUMO_API void NolSettleLog(const NolItem* items, int count, const char16_t* list_path);
// NolSettleLog for a run that was also given the `named_count` files `named` (read by it, though
// no item came of them).
NOLLUMO_API void NolSettleLogNaming(const NolItem* items, int count, const char16_t* list_path,
                                    const char16_t* const* named, int named_count);
// A run is being read whose files are not known yet: the lines of the log are kept until the
// next NolSettleLog, NolSettleLogNaming or NolCheckOutputs, so that none reaches a file of it.
NOLLUMO_API void NolHoldLog();
NOLLUMO_API BOOL NolEditList(HWND parent, NolItem item);
NOLLUMO_API void NolShowProperty(HWND parent, NolItem item);
NOLLUMO_API BOOL NolPlayback(HWND parent, NolItem item);
NOLLUMO_API void NolAboutBox(HWND parent);
// The end of a list: the sound and the power-off the options ask for; `window` (the caller's main
// window) is destroyed just before the machine is powered off.
NOLLUMO_API void NolFinishedEncoding(HWND window);

// Encoding one file for a host program: the Encoder Control dialog on `control` (S_OK whether
// confirmed or not), and the encode of `source`, read by an importer of class `importer`, into
// `output`: S_OK after a completed encode, S_FALSE when a dialog was not confirmed, E_INVALIDARG
// for a frame rate or sampling rate the encoder does not take, E_POINTER without a record, or
// the failure of creating the importer, reading the source or creating the source list.
NOLLUMO_API HRESULT NolPrepareEncode(HWND parent, EncoderControl* control);
NOLLUMO_API HRESULT NolDoEncode(HWND parent, const char16_t* source, const char16_t* output,
                                const EncoderControl* control, REFCLSID importer);

// Encode lists: the rows of `list` (each with its item) are written to, or appended from, the
// file at `path`.
NOLLUMO_API BOOL NolSaveItems(JobListRows* list, const char16_t* path);
NOLLUMO_API BOOL NolLoadItems(JobListRows* list, const char16_t* path);
// The lists the calling program shows (its job list, a list it runs), from TRUE until FALSE: no
// save a window offers writes their files or their items' sources.
NOLLUMO_API void NolShowList(JobListRows* list, BOOL shown);
// Before a window of the calling program writes `path` (`what` names it in messages, "the encode
// list"): a file the shown lists read, or that no door writes, is refused in a box on `owner`;
// unless `replace_agreed` (the save dialog asked), a file standing at the name is replaced only
// after the person answered Yes. `list` (may be null) is the list being saved, whose own file it
// may write. TRUE when the file may be written.
NOLLUMO_API BOOL NolAgreeToSave(HWND owner, const char16_t* path, const char16_t* what,
                                JobListRows* list, BOOL replace_agreed);

// Small exports.
NOLLUMO_API BOOL GetVideoFileName(HWND parent, char16_t* file, int size);
// Decimal text with the user locale's thousands separator; the result points at the text's
// terminating zero. `size` bounds everything written, terminator included.
NOLLUMO_API char16_t* n2s_s(char16_t* buf, int32_t value, int size);
NOLLUMO_API char16_t* n2s_s(char16_t* buf, uint32_t value, int size);
NOLLUMO_API char16_t* n2s_s(char16_t* buf, int64_t value, int size);
