// JobItem.cpp - job item and template records: defaults, copies, conversions, item times.
#include "JobItem.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "NolParamFields.h"
#include "NolMatrices.h"
#include "platform/paths.h"
#include "platform/text.h"

// Builds encode jobs with their defaults, copies them, turns them into templates and back, and
// works out their lengths and timecodes. Both records get their defaults from one shared routine
// and exchange fields through a compile-time match by name. Time functions work through cur_conv,
// which points at one of the item's tc_conv converters, so SelectTimeConverter must run after the
// frame rate index or drop-frame flag changes and before times are read. With ve_rate_conv off,
// frames are instead counted from src_rate_num and src_rate_den. An item holds a reference to its
// clip list, which copying leaves behind.
JobItem DefaultItem;

// References to arrays of exactly 64 entries: a table of another size would not compile, which
// keeps the 64-byte copies in SetScalarDefaults within bounds.
const unsigned char (&kDefaultIntraMatrix)[64] = nol_default_intra_matrix;
const unsigned char (&kDefaultInterMatrix)[64] = nol_ramp_inter_matrix;

// Fields not listed here are zero through the empty initializer, so a new field needs a line only
// when its default is something else.
Pict DefaultPict0() {
    Pict p{};
    p.q_char_f = 16;
    p.ALS = 2;
    p.h_filter = 1;
    p.h_filter_idx = 8;
    p.h_filter_strength = 100;
    p.h_filter_hpf_idx = 5;
    p.h_filter_hpf_strength = 25;
    p.v_filter_val = 4;
    p.dither_Y_max = 8;
    p.dither_C_max = 4;
    p.intra_dc_precision_10_max = 113;
    p.intra_dc_precision_9_max = 113;
    p.fill_Y_val = 16;
    p.fill_C_val = 128;
    p.fill_lines_top = 30;
    p.fill_lines_bottom = 30;
    return p;
}

namespace {

constexpr TimeCode kOneHour = MakeTimeCode(1, 0, 0, 0);

// The scalar defaults shared by the item and the template record (every field of the same
// name in both).
template <class R>
void SetScalarDefaults(R& r) {
    // Callers zero the record before this runs, so a field left out here defaults to zero. Each
    // name must exist in both record types or the template does not compile.
    r.xe_TCi = kOneHour;
    r.xe_TCo = kOneHour;
    r.xe_drop_frame = 0;
    r.xe_exec_mode = 0;
    r.xe_ps_pkt_siz = 2048;
    r.ve_w = 720;
    r.ve_h = 480;
    r.ve_ofs_lines = 1;
    r.ve_top_first = 1;
    r.ve_24p_to_60i = 0;
    r.ve_is_32 = 0;
    r.ve_exec_mode = 1;
    r.ve_CBR_brate_avg_idx = 15000;
    r.ve_OPV_brate_min_idx = 5000;
    r.ve_OPV_brate_max_idx = 22500;
    r.ve_OPV_q_factor_idx = 60;
    r.ve_VBR_brate_avg_idx = 15000;
    r.ve_VBR_brate_min_idx = 5000;
    r.ve_VBR_brate_max_idx = 22500;
    r.ve_VBR_VBR_CBR = 30;
    r.ve_P_cnt = 4;
    r.ve_B_cnt = 2;
    r.ve_GOP_cnt = 15;
    r.ve_SEQ_cnt = 1;
    r.ve_last_frame_should_be_I = 0;
    r.ve_SEQ_END = 1;
    r.ve_ASR = 2;
    r.ve_DVD = 1;
    r.ve_q_scale_type = 1;
    r.ve_adjust_q_matrix = 1;
    r.ve_closed_GOP_all = 0;
    r.ve_fixed_GOP = 0;
    r.ve_CBR_fixed_VBV_delay = 0;
    // Index 4 with xe_drop_frame 0 stands for tc30_4004, the converter JobItem::SetDefaults puts
    // in cur_conv. Change one and the other has to follow.
    r.ve_frate_idx = 4;
    r.ve_rate_conv = 1;
    r.ve_i32_pulldown = 0;
    r.ve_i32_pulldown_auto_rebuild = 1;
    r.ve_i32_pulldown_prg_thres = 80;
    r.ve_i32_pulldown_rpt_thres = 90;
    r.ve_i32_pulldown_rpt_val_thres = 6;
    r.ve_lum_level = 0;
    r.ve_deinterlace = 0;
    r.ve_interpolation = 4;
    r.ve_progressive = 0;
    r.ve_mirror = 0;
    r.ve_mpeg1 = 0;
    r.ve_qmat_intra_enabled = 1;
    r.ve_qmat_inter_enabled = 1;
    std::memcpy(r.ve_qmat_intra, kDefaultIntraMatrix, 64);
    std::memcpy(r.ve_qmat_inter, kDefaultInterMatrix, 64);
    r.ve_seq_dpy_ext_enabled = 0;
    r.ve_seq_dpy_ext_video_format = 2;
    r.ve_seq_dpy_ext_color_description = 0;
    r.ve_seq_dpy_ext_color_primaries = 6;
    r.ve_seq_dpy_ext_transfer_characteristics = 6;
    r.ve_seq_dpy_ext_matrix_coefficients = 6;
    r.ve_seq_dpy_ext_display_w = 720;
    r.ve_seq_dpy_ext_display_h = 480;
    r.ve_VBR_pass = 3;
    r.ve_VBR_info_create_always = 0;
    r.ve_I32_info_create_always = 0;
    r.ve_USCC_room_enabled = 0;
    r.ae_exec_mode = 2;
    r.ae_extra_video_frames = 0;
    r.ae_mpg_mode = 2;
    r.ae_mpg_brate = 224;
    r.ae_mpg_crc = 1;
    r.ae_sample_freq = 48000;
    r.ae_rate_conv = 1;
    r.pic0 = DefaultPict0();
    r.vi_file_enable = 0;
    r.xe_file_enable = 1;
    r.ve_i32_file_enable = 0;
    r.ae_file_enable = 1;
    // With xe_ref_frm 0, this makes frame 0 of the job read 01:00:00:00 in the reference offsets
    // below.
    r.xe_ref_tc = kOneHour;
    r.xe_ref_frm = 0;
    r.ve_seq_dpy_ext_custom_config = 0;
    r.ae_mpg_brate_idx = 6;
    // Ending the string at its first unit is enough, because the callers have already zeroed the
    // whole array.
    r.title[0] = 0;
    u16copy(r.pic0_name, kPictNameChars, u"Natural 3");
}

template <class T>
void CopyValue(T& dst, const T& src) {
    // Arrays cannot be assigned in C++, so they are copied as bytes; other fields use their own
    // assignment.
    if constexpr (std::is_array_v<T>)
        std::memcpy(dst, src, sizeof(T));
    else
        dst = src;
}

// Every field the template record has, between an item and a template (either way): the
// parameters of the shared list that both records have (all but the rectangles), the base
// picture setting and the application's own keyed fields.
template <class Dst, class Src>
void CopyTemplateFields(Dst& d, const Src& s) {
// The test is made at compile time for each field: one missing from either record produces no code
// and no error. A field renamed in only one record therefore silently stops being copied.
#define NOL_COPY_COMMON(f)   \
    if constexpr (requires { \
                      d.f;   \
                      s.f;   \
                  })         \
        CopyValue(d.f, s.f);
    NOL_ENGINE_FIELDS(NOL_COPY_COMMON, NOL_COPY_COMMON, NOL_COPY_COMMON)
    NOL_APP_ITEM_FIELDS(NOL_COPY_COMMON)
#undef NOL_COPY_COMMON
    d.pic0 = s.pic0;
}

}  // namespace

// ---- PulldownTable ----

const I32State PulldownTable::kZero{};

// Only entries up to the last nonzero one are copied. Building a new vector and swapping it in
// also gives up the old storage, which a plain assignment could keep at its larger capacity.
PulldownTable& PulldownTable::operator=(const PulldownTable& other) {
    if (this != &other) {
        const auto used = other.e_.begin() + std::ptrdiff_t(other.Used());
        std::vector<I32State>(other.e_.begin(), used).swap(e_);
    }
    return *this;
}

// Gives the table at its full fixed length; entries beyond the stored ones are zero, just as if
// they had been stored.
std::vector<I32State> PulldownTable::Whole() const {
    std::vector<I32State> all(I32_STATE_TABLE_SIZE);
    std::copy_n(e_.begin(), std::min(e_.size(), all.size()), all.begin());
    return all;
}

// `last` is one past the end and must not come before `first`. Input beyond the table's length is
// cut off. Zero entries at the end are kept until Trim or a copy drops them.
void PulldownTable::Assign(const I32State* first, const I32State* last) {
    const size_t n = std::min<size_t>(size_t(last - first), I32_STATE_TABLE_SIZE);
    std::vector<I32State>(first, first + n).swap(e_);
}

// Capacity is compared rather than size, so spare room is given back even when no zero entries
// trail. Equal values mean there is nothing to drop.
void PulldownTable::Trim() {
    const size_t used = Used();
    if (e_.capacity() != used)
        std::vector<I32State>(e_.begin(), e_.begin() + std::ptrdiff_t(used)).swap(e_);
}

// Makes at least n entries exist and never shrinks. For example, with capacity 100, asking for 101
// reserves 200, if the table's limit allows. The limit bounds only the doubling, not n itself, so
// callers keep n within the table. New entries are zero and do not count in Used until written.
void PulldownTable::Grow(size_t n) {
    // Doubling, so that entries written one after another cost little, and never more than the
    // table's room.
    if (n > e_.capacity()) {
        const size_t doubled = std::min<size_t>(2 * e_.capacity(), I32_STATE_TABLE_SIZE);
        e_.reserve(std::max(n, doubled));
    }
    if (n > e_.size()) e_.resize(n);
}

// Counts up to the last entry with a nonzero byte. Zero entries in between still count, since
// positions matter: A, 0, B, 0, 0 gives 3.
size_t PulldownTable::Used() const {
    size_t n = e_.size();
    static constexpr char kZeroBytes[sizeof(I32State)] = {};
    while (n > 0 && std::memcmp(&e_[n - 1], kZeroBytes, sizeof(I32State)) == 0) --n;
    return n;
}

// ---- JobItem ----

JobItem::JobItem() : src_list(nullptr) {
    // Cleared here because SetDefaults leaves pic_name alone; resetting an existing item keeps
    // these names unless the caller clears them too.
    std::memset(pic_name, 0, sizeof pic_name);
    SetDefaults();
}

// The copy starts without a clip list. Sharing the pointer without taking a reference would make
// both destructors release the same one.
JobItem::JobItem(const JobItem& other) : NolParam(other), src_list(nullptr) { CopyFrom(other); }

// The target keeps its own clip list. The base part is assigned first because CopyFrom ends by
// choosing a converter from fields such as the frame rate index.
JobItem& JobItem::operator=(const JobItem& other) {
    if (this != &other) {
        static_cast<NolParam&>(*this) = other;
        CopyFrom(other);
    }
    return *this;
}

JobItem::~JobItem() { SetSourceList(nullptr); }

// Copies what the NolParam assignment does not cover, so a new member of JobItem must be added
// here by hand.
void JobItem::CopyFrom(const JobItem& o) {
    xe_ref_tc = o.xe_ref_tc;
    xe_ref_frm = o.xe_ref_frm;
    ve_seq_dpy_ext_custom_config = o.ve_seq_dpy_ext_custom_config;
    ae_mpg_brate_idx = o.ae_mpg_brate_idx;
    ve_i32_cnt = o.ve_i32_cnt;
    ve_pos_cnt = o.ve_pos_cnt;
    src_rate_num = o.src_rate_num;
    src_rate_den = o.src_rate_den;
    std::memcpy(pic0_name, o.pic0_name, sizeof pic0_name);
    std::memcpy(title, o.title, sizeof title);
    std::memcpy(vid_file0, o.vid_file0, sizeof vid_file0);
    std::memcpy(vid_file1, o.vid_file1, sizeof vid_file1);
    std::memcpy(aud_file, o.aud_file, sizeof aud_file);
    std::memcpy(pic_name, o.pic_name, sizeof pic_name);
    ve_i32 = o.ve_i32;
    std::memcpy(ve_pos, o.ve_pos, sizeof ve_pos);
    // cur_conv is chosen again instead of copied, because the other item's pointer refers to that
    // item's tc_conv.
    SelectTimeConverter(*this);
}

void JobItem::SetDefaults() {
    NolParam& p = *this;
    // Zeroes the base part only. The members JobItem adds, some of which are not plain data, are
    // reset one by one below, and src_list is left untouched.
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    ve_src_roi = NolRect{0, 0, 720, 480};
    ve_dst_roi = NolRect{0, 0, 720, 480};
    ve_i32_cnt = 0;
    ve_pos_cnt = 0;
    std::memset(title, 0, sizeof title);
    std::memset(vid_file0, 0, sizeof vid_file0);
    std::memset(vid_file1, 0, sizeof vid_file1);
    std::memset(aud_file, 0, sizeof aud_file);
    std::memset(pic0_name, 0, sizeof pic0_name);
    cur_conv = &tc_conv.tc30_4004;
    // Until SetItemSourceRate runs, this stands for one source frame per 12000 ticks and keeps the
    // divisor nonzero.
    src_rate_num = 10;
    src_rate_den = 120000;
    ve_i32.Clear();
    std::memset(ve_pos, 0, sizeof ve_pos);
    SetScalarDefaults(*this);
}

// Takes over the caller's reference without adding one, and releases the list held before. Null
// just lets go of the current list.
void JobItem::SetSourceList(INolClipList* list) {
    // Setting the same list again must not reach Release, which would give up the reference still
    // in use.
    if (src_list == list) return;
    INolClipList* old = src_list;
    src_list = list;
    if (old) old->Release();
}

// ---- TemplateParams ----

void TemplateParams::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    SetScalarDefaults(*this);
}

// Defaults come first so that fields a template lacks have known values. The rectangles are then
// made from the copied width and height, and the converter is chosen last, when the template's
// frame rate is in place.
void JobItemFromTemplate(JobItem& item, const TemplateParams& tmpl) {
    item.SetSourceList(nullptr);
    item.SetDefaults();
    std::memset(item.pic_name, 0, sizeof item.pic_name);
    CopyTemplateFields(item, tmpl);
    item.ve_src_roi = NolRect{0, 0, item.ve_w, item.ve_h};
    item.ve_dst_roi = NolRect{0, 0, item.ve_w, item.ve_h};
    SelectTimeConverter(item);
}

// Fields the item does not have keep whatever value the template held before.
void TemplateFromJobItem(const JobItem& item, TemplateParams& tmpl) {
    CopyTemplateFields(tmpl, item);
}

// ---- Output names ----

namespace {

// Whether two paths name one file: the same text, or one existing file reached by both.
bool SameFile(const std::u16string& a, const std::u16string& b) {
    // An empty path matches nothing, so a clip lacking a video or audio path does not clash with
    // an empty name.
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    // As the system resolves them, never by cutting ".." from the letters.
    const std::string pa = nol::ResolvedPath(Utf16ToUtf8(a)),
                      pb = nol::ResolvedPath(Utf16ToUtf8(b));
    if (!pa.empty() && pa == pb) return true;
    std::error_code ec;
    // Catches names that differ even after resolving, such as hard links. A file that does not
    // exist yet sets the error code and counts as different.
    return std::filesystem::equivalent(Utf16ToUtf8(a), Utf16ToUtf8(b), ec) && !ec;
}

bool NamesASource(const JobItem& item, const std::u16string& name) {
    const std::vector<SourceClip>* clips = item.Clips();
    if (!clips) return false;
    for (const SourceClip& c : *clips)
        if (SameFile(name, c.vid.path) || SameFile(name, c.aud.path)) return true;
    return false;
}

}  // namespace

std::u16string NameApartFromSources(const JobItem& item, std::u16string name) {
    for (int n = 1; n < 100 && NamesASource(item, name); ++n) {
        const size_t slash = name.rfind(u'/');
        const size_t dot = name.rfind(u'.');
        // A dot counts as the start of the extension only after the last slash; for /v.1/clip the
        // text goes at the end, not into the folder name.
        const size_t at =
            dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)
                ? dot
                : name.size();
        name.insert(at, n == 1 ? u"-encoded" : u"-" + Utf8ToUtf16(std::to_string(n)));
    }
    return name;
}

// ---- Item time operations ----

const TimeConverter& TimeConverterFor(const JobItem& item, int frate_idx) {
    // Zero means the item's own rate; another value asks for a converter without changing the
    // item.
    if (frate_idx == 0) frate_idx = item.ve_frate_idx;
    switch (frate_idx) {
        case 1:
            return item.tc_conv.tc24_5005;
        case 2:
            return item.tc_conv.tc24_5000;
        case 3:
            return item.tc_conv.tc25_4800;
        case 4:
            // The drop-frame flag matters at index 4 only; the other rates ignore it.
            if (item.xe_drop_frame) return item.tc_conv.tc30_4004df;
            return item.tc_conv.tc30_4004;
        default:
            return item.tc_conv.tc30_4000;
    }
}

void SelectTimeConverter(JobItem& item, int frate_idx) {
    item.cur_conv = &TimeConverterFor(item, frate_idx);
}

namespace {
// ticks x N / D rounded half up; 0 without a source rate.
uint64_t SourceFrames(const JobItem& item, uint64_t ticks) {
    const uint64_t d = item.src_rate_den;
    if (d == 0) return 0;
    // The product is made in 128 bits because ticks times the numerator can pass 64. Adding d / 2
    // rounds: at 10/120000, 18000 ticks (1.5 frames) give 2, and 17999 give 1.
    const unsigned __int128 num = static_cast<unsigned __int128>(ticks) * item.src_rate_num + d / 2;
    return uint64_t(num / d);
}
}  // namespace

// With rate conversion, time is counted in output frames. Without it every source frame is kept,
// so the count follows the source rate.
uint64_t ItemTimeToFrames(const JobItem& item, uint64_t ticks) {
    if (item.ve_rate_conv) return item.cur_conv->TimeToFrames(ticks);
    return SourceFrames(item, ticks);
}

uint32_t ItemFrameCount(const JobItem& item) {
    return uint32_t(ItemTimeToFrames(item, SumClipDurations(item.src_list)));
}

// The amount to add to a frame number to get its timecode's frame number. If the reference
// timecode converts to 1000 and xe_ref_frm is 40, the result is 960. It is negative when the
// reference frame is the larger.
int32_t RefFrameOffset(const JobItem& item) {
    return item.cur_conv->TimeCodeToFrames(TimeCodeToWord(item.xe_ref_tc)) - item.xe_ref_frm;
}

int64_t RefTimeOffset(const JobItem& item) {
    return int64_t(item.cur_conv->TimeCodeToTime(TimeCodeToWord(item.xe_ref_tc)) -
                   item.cur_conv->FramesToTime(uint32_t(item.xe_ref_frm)));
}

// Gives the length as a timecode, or as hours, minutes and seconds with separate milliseconds; the
// part not used is 0. Either pointer may be null, and the frame count is returned in both modes.
uint32_t ItemVideoLength(const JobItem& item, bool tc_duration, uint32_t* tc, uint32_t* msec) {
    const uint64_t total = SumClipDurations(item.src_list);
    uint32_t out_tc = 0, out_ms = 0;
    if (tc_duration) {
        if (item.ve_rate_conv)
            out_tc = item.cur_conv->TimeToTimeCode(total);
        else
            out_tc = item.cur_conv->FramesToTimeCode(uint32_t(SourceFrames(item, total)));
    } else {
        uint64_t t = total;
        if (!item.ve_rate_conv) {
            // The source's frames counted at the output's frame rate.
            static constexpr uint64_t kNum[] = {1, 24000, 24, 25, 30000, 30, 50, 60000, 60};
            static constexpr uint64_t kDen[] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};
            const int idx =
                item.ve_frate_idx >= 1 && item.ve_frate_idx <= 8 ? item.ve_frate_idx : 0;
            // Dividing by kTicksPerSecond recovers the rate's plain denominator. For example, 1200
            // seconds at 25 fps are 30000 frames; at index 4 (30000/1001) they last 1001 seconds,
            // shown as 00:16:41.
            const uint64_t divisor = (item.src_rate_den / kTicksPerSecond) * kNum[idx];
            t = divisor ? total * item.src_rate_num * kDen[idx] / divisor : 0;
        }
        constexpr uint64_t kHour = 3600 * kTicksPerSecond, kMinute = 60 * kTicksPerSecond;
        const uint8_t h = uint8_t(t / kHour);
        t -= uint64_t(h) * kHour;
        const uint8_t m = uint8_t(t / kMinute);
        t -= uint64_t(m) * kMinute;
        const uint8_t s = uint8_t(t / kTicksPerSecond);
        t -= uint64_t(s) * kTicksPerSecond;
        out_tc = PackTimeCode(h, m, s, 0);
        out_ms = uint32_t((t * 1000 + 60000) / kTicksPerSecond);
    }
    if (tc) *tc = out_tc;
    if (msec) *msec = out_ms;
    return uint32_t(ItemTimeToFrames(item, total));
}

// The denominator carries the ticks per second, so ticks times num over den gives frames directly:
// one second at 30000/1001 comes to 29.97, rounded to 30. The first clip's rate stands for the
// whole list.
void SetItemSourceRate(JobItem& item, const SourceClip& first_clip) {
    item.src_rate_num = first_clip.vid.frate.num;
    item.src_rate_den = uint64_t(first_clip.vid.frate.den) * kTicksPerSecond;
}

// ---- Picture-setting times ----

uint64_t PictRelativeTime(const Pict& pict) {
    // The time is kept in seven bytes of the setting's dummy field, lowest byte first, so reading
    // starts from the top one.
    uint64_t t = 0;
    for (int i = 6; i >= 0; --i) t = (t << 8) | pict.dummy[i];
    return t;
}

// Holds 56 bits; higher ones are dropped. 0x012345 is stored as 45, 23, 01 and four zero bytes.
void SetPictRelativeTime(Pict& pict, uint64_t ticks) {
    for (int i = 0; i < 7; ++i) pict.dummy[i] = uint8_t(ticks >> (8 * i));
}

void RefreshPictureTimecodes(JobItem& item) {
    // A negative offset wraps here, and adding rel wraps it back: -500 plus 2000 gives 1500.
    const uint64_t ref = uint64_t(RefTimeOffset(item));
    for (Pict& pict : item.pic) {
        const uint64_t rel = PictRelativeTime(pict);
        // A zero time marks the end of the used entries, so settings must sit together from entry
        // 0; those after a gap keep their old timecodes.
        if (rel == 0) break;
        pict.tc = TimeCodeFromWord(item.cur_conv->TimeToTimeCode(rel + ref));
    }
}
