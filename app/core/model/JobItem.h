// JobItem.h - the records of the job model: a job item (the NolParam of one job and what the
// application keeps beside it), the compact template record, the default item, and the item
// time operations built on the item's converters.
//
// A NolItem handle of the C API is a JobItem*. The NolParam base sits at the start, so the item
// is handed to the encoder server as its parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NolParam.h"
#include "NolTypes.h"
#include "SourceClip.h"
#include "TimeBase.h"

inline constexpr int kTitleChars = 128;       // UTF-16 units of a title, with the NUL
inline constexpr int kOutputNameChars = 260;  // output paths
inline constexpr int kPictNameChars = 32;     // picture-setting names
inline constexpr int kSavedPositionCount = 512;
inline constexpr int kSavedPositionNameChars = 30;

// A position saved by the VBR and playback windows.
struct SavedPosition {
    TimeCode tc;
    char16_t name[kSavedPositionNameChars];
};
static_assert(sizeof(SavedPosition) == 64);

// The pulldown phase list of an item: I32_STATE_TABLE_SIZE entries, of which only those up to
// the last one written take memory (an item without pulldown holds none); the others read as
// zero. A copy holds the entries up to the last nonzero one.
class PulldownTable {
  public:
    PulldownTable() = default;
    PulldownTable(const PulldownTable& other) { *this = other; }
    PulldownTable& operator=(const PulldownTable& other);

    // Entry i; past the entries held, a zero entry.
    const I32State& operator[](size_t i) const { return i < e_.size() ? e_[i] : kZero; }
    // Entry i to write: the table grows to hold it.
    I32State& operator[](size_t i) {
        if (i >= e_.size()) Grow(i + 1);
        return e_[i];
    }
    // The whole table in one array, for the encoder server's interfaces that read or fill
    // I32_STATE_TABLE_SIZE entries (Trim lets the memory go again).
    I32State* Full() {
        Grow(I32_STATE_TABLE_SIZE);
        return e_.data();
    }
    // A copy of the whole table.
    std::vector<I32State> Whole() const;
    // The entries [first, last) from entry 0, every other entry zero.
    void Assign(const I32State* first, const I32State* last);
    // Every entry zero, no memory held.
    void Clear() { std::vector<I32State>().swap(e_); }
    // The memory of the zero entries after the last nonzero one let go.
    void Trim();
    // Entries that take memory.
    size_t Held() const { return e_.size(); }

  private:
    void Grow(size_t n);
    // The number of entries up to the last nonzero one.
    size_t Used() const;

    static const I32State kZero;
    std::vector<I32State> e_;
};

// One instance of each converter, in the order of the frame-rate families.
struct ItemConverters {
    TCT<24, 5005> tc24_5005;
    TCT<24, 5000> tc24_5000;
    TCT<25, 4800> tc25_4800;
    TCT<30, 4004> tc30_4004;
    TCTdf<30, 4004> tc30_4004df;
    TCT<30, 4000> tc30_4000;
};

struct JobItem : NolParam {
    TimeCode xe_ref_tc;  // labels item frame xe_ref_frm
    int32_t xe_ref_frm;
    int32_t ve_seq_dpy_ext_custom_config;  // nonzero: the display extension is the user's own
    int32_t ae_mpg_brate_idx;              // Layer II bit rate index
    int32_t ve_i32_cnt;                    // used entries of ve_i32
    int32_t ve_pos_cnt;                    // used entries of ve_pos
    char16_t title[kTitleChars];
    char16_t vid_file0[kOutputNameChars];
    char16_t vid_file1[kOutputNameChars];
    char16_t aud_file[kOutputNameChars];
    ItemConverters tc_conv;
    const TimeConverter* cur_conv;  // always one of tc_conv
    uint32_t src_rate_num;          // first clip's frame rate: frames ...
    uint64_t src_rate_den;          // ... per src_rate_den ticks
    char16_t pic0_name[kPictNameChars];
    char16_t pic_name[NOL_PICT_TABLE_SIZE][kPictNameChars];
    PulldownTable ve_i32;  // the pulldown phase list (f1, field_idx, phase)
    SavedPosition ve_pos[kSavedPositionCount];
    INolClipList* src_list;  // owned reference; null while the item has none

    // Converters made, no source list, empty picture names, then the defaults.
    JobItem();
    // Copies parameters, texts and tables; the copy has its own converters (chosen anew) and
    // no source list.
    JobItem(const JobItem& other);
    // The same fields; the target keeps its own source list.
    JobItem& operator=(const JobItem& other);
    // Releases the source list.
    ~JobItem();

    // The item defaults into every field except the converters, the source list and pic_name.
    void SetDefaults();
    // Replaces the source list (the item takes over the caller's reference).
    void SetSourceList(INolClipList* list);
    // The clips of the source list (null without one).
    std::vector<SourceClip>* Clips() const { return src_list ? &src_list->Clips() : nullptr; }

  private:
    void CopyFrom(const JobItem& other);
};

// A template: every scalar parameter of a job except the rectangles, with pic0, the reference
// timecode, the title and the base picture setting's name.
struct TemplateParams {
    TimeCode xe_TCi;
    TimeCode xe_TCo;
    int xe_drop_frame;
    int xe_exec_mode;
    int xe_ps_pkt_siz;
    int ve_w;
    int ve_h;
    int ve_ofs_lines;
    int ve_top_first;
    int ve_24p_to_60i;
    int ve_is_32;
    int ve_exec_mode;
    int ve_CBR_brate_avg_idx;
    int ve_OPV_brate_min_idx;
    int ve_OPV_brate_max_idx;
    int ve_OPV_q_factor_idx;
    int ve_VBR_brate_avg_idx;
    int ve_VBR_brate_min_idx;
    int ve_VBR_brate_max_idx;
    int ve_VBR_VBR_CBR;
    int ve_P_cnt;
    int ve_B_cnt;
    int ve_GOP_cnt;
    int ve_SEQ_cnt;
    int ve_last_frame_should_be_I;
    int ve_SEQ_END;
    int ve_ASR;
    int ve_DVD;
    int ve_q_scale_type;
    int ve_adjust_q_matrix;
    int ve_closed_GOP_all;
    int ve_fixed_GOP;
    int ve_CBR_fixed_VBV_delay;
    int ve_frate_idx;
    int ve_rate_conv;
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
    unsigned char ve_qmat_intra[64];
    unsigned char ve_qmat_inter[64];
    int ve_seq_dpy_ext_enabled;
    int ve_seq_dpy_ext_video_format;
    int ve_seq_dpy_ext_color_description;
    int ve_seq_dpy_ext_color_primaries;
    int ve_seq_dpy_ext_transfer_characteristics;
    int ve_seq_dpy_ext_matrix_coefficients;
    int ve_seq_dpy_ext_display_w;
    int ve_seq_dpy_ext_display_h;
    int ve_VBR_pass;
    int ve_VBR_info_create_always;
    int ve_I32_info_create_always;
    int ve_USCC_room_enabled;
    int ae_exec_mode;
    int ae_extra_video_frames;
    int ae_mpg_mode;
    int ae_mpg_brate;
    int ae_mpg_crc;
    int ae_sample_freq;
    int ae_rate_conv;
    Pict pic0;
    int vi_file_enable;
    int xe_file_enable;
    int ve_i32_file_enable;
    int ae_file_enable;
    TimeCode xe_ref_tc;
    int32_t xe_ref_frm;
    int32_t ve_seq_dpy_ext_custom_config;
    int32_t ae_mpg_brate_idx;
    char16_t title[kTitleChars];
    char16_t pic0_name[kPictNameChars];

    void SetDefaults();  // the item defaults; title empty
};
static_assert(sizeof(TemplateParams) == 788);

// The item every new item copies: the current template or the previous setting.
extern JobItem DefaultItem;

// The default base picture setting and the default matrices.
Pict DefaultPict0();
extern const unsigned char (&kDefaultIntraMatrix)[64];
extern const unsigned char (&kDefaultInterMatrix)[64];

// An item for the template setting dialog: converters made, no source list, cleared tables,
// the template's fields, both rectangles 0, 0, ve_w, ve_h, and its converter.
void JobItemFromTemplate(JobItem& item, const TemplateParams& tmpl);
// Every field the template has, from the item.
void TemplateFromJobItem(const JobItem& item, TemplateParams& tmpl);

// ---- Output names ----

// A default output name never names one of the item's sources (a WAVE file's own audio name, an
// AIFF file's, ...): such a name gets "-encoded" before its extension ("tone.wav" becomes
// "tone-encoded.wav"), again until it names no source. A name that names no source is returned
// as it is.
std::u16string NameApartFromSources(const JobItem& item, std::u16string name);

// ---- Item time operations ----

// cur_conv for a frame-rate index (0: the item's own ve_frate_idx): 1, 2, 3 the 24 and 25-frame
// converters, 4 the 29.97 converter (drop-frame labels with xe_drop_frame), any other 30-frame.
void SelectTimeConverter(JobItem& item, int frate_idx = 0);
// The converter the same rule picks among the item's instances (without changing cur_conv).
const TimeConverter& TimeConverterFor(const JobItem& item, int frate_idx);
// Frames of an item time: through the converter with ve_rate_conv, else at the source rate.
uint64_t ItemTimeToFrames(const JobItem& item, uint64_t ticks);
// Frames of the whole item (its clips' total duration).
uint32_t ItemFrameCount(const JobItem& item);
// The frame number, on the timecode axis, of item frame 0.
int32_t RefFrameOffset(const JobItem& item);
// The same offset as a time.
int64_t RefTimeOffset(const JobItem& item);
// The item's frame count; its length as a timecode (tc_duration) or as hours, minutes and
// seconds with milliseconds.
uint32_t ItemVideoLength(const JobItem& item, bool tc_duration, uint32_t* tc, uint32_t* msec);
// Sets the source rate from a clip's frame rate (frames per den x 120,000 ticks).
void SetItemSourceRate(JobItem& item, const SourceClip& first_clip);

// ---- Picture-setting times ----
// A used picture setting keeps its start, relative to item frame 0, in the low 56 bits of its
// seven reserved bytes (little-endian ticks).
uint64_t PictRelativeTime(const Pict& pict);
void SetPictRelativeTime(Pict& pict, uint64_t ticks);
// Each used entry's tc from its relative time, stopping at the first entry whose time is 0.
void RefreshPictureTimecodes(JobItem& item);
