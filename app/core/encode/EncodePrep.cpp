// EncodePrep.cpp - preparation of a job item for a run.
#include "EncodePrep.h"

#include <cstdio>
#include <cstring>

#include "Cadence.h"
#include "NolInterfaces.h"
#include "NolServer.h"

namespace lumo {

namespace {

// Turns a job item's settings into the values an encode needs. PrepareEncodeParams picks the
// output rate and timecode converter, measures the clip list, derives start and end timecodes,
// adjusts the MPEG-1, audio and display fields, then fills the chapter table. That last step goes
// through ChaptersToFrames, or through CadenceBuilder when 24p film is coded as 60i. Order
// matters: ListDuration sets the clip offsets both chapter paths read, and the rate index changes
// before the steps that depend on it. PreparedCopy does this on a copy; RestoreFrameRate puts the
// rate index back.
constexpr int kAudioBitRates[] = {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};
// Chapters the 60i cadence build takes at most (two table slots stay for the end).
constexpr int kCadenceChapterLimit = NOL_CHAPTER_TABLE_SIZE - 2;

const SourceClip* FirstClip(const JobItem& item) {
    const std::vector<SourceClip>* clips = item.Clips();
    return clips && !clips->empty() ? &clips->front() : nullptr;
}

// The item's clip list with each clip's vid.offset set; the total duration (ticks).
uint64_t ListDuration(JobItem& item) { return SumClipDurations(item.src_list); }

// Frames of the whole list at the output rate (converter with rate conversion, else the
// source rate).
uint64_t ListFrames(const JobItem& item, uint64_t duration) {
    if (item.ve_rate_conv) return item.cur_conv->TimeToFrames(duration);
    const uint64_t scale = item.src_rate_den;
    if (scale == 0) return 0;
    // Adding half the divisor rounds to the nearest frame: duration 7 at 3/2 is 10.5 and gives 11.
    return (duration * item.src_rate_num + scale / 2) / scale;
}

// Replaces MPEG-2 settings that MPEG-1 has no choice of. ve_ASR changes meaning from an MPEG-2
// display aspect code to an MPEG-1 pel aspect code, which depends on the line standard: 4:3 (2)
// becomes 8 at rate index 3 but 12 at 4 or 5. Other rate indexes leave it alone.
void SetMpeg1Fields(JobItem& item) {
    item.pic0.intra_dc_precision_10_max = 1;
    item.pic0.intra_dc_precision_9_max = 1;
    item.pic0.ALS = 0;
    item.ve_q_scale_type = 0;
    const bool four_three = item.ve_ASR == 2;
    const bool wide = item.ve_ASR == 3 || item.ve_ASR == 4;
    if (item.ve_frate_idx == 3) {
        if (four_three) item.ve_ASR = 8;
        if (wide) item.ve_ASR = 3;
    } else if (item.ve_frate_idx == 4 || item.ve_frate_idx == 5) {
        if (four_three) item.ve_ASR = 12;
        if (wide) item.ve_ASR = 6;
    }
}

void SetAudioFields(JobItem& item) {
    if (item.xe_exec_mode == 0 && item.ae_exec_mode != 0) return;
    const int rate = AudioBitRateOfIndex(item.ae_mpg_brate_idx);
    // Mode 0 takes half the table's rate: index 6 gives 112 instead of 224. An index outside the
    // table yields 0 and keeps the present rate.
    if (rate) item.ae_mpg_brate = item.ae_mpg_mode == 0 ? rate / 2 : rate;
    // Comes after the table lookup because its fixed 224 must win over the rate chosen by index.
    if (item.xe_exec_mode == 4) {  // VCD
        item.ve_mpeg1 = 1;
        item.ve_DVD = 0;
        item.ae_mpg_mode = 1;
        item.ae_mpg_brate = 224;
        item.ae_mpg_crc = 0;
    }
}

void SetDisplayExtension(JobItem& item) {
    if (!item.ve_seq_dpy_ext_enabled || item.ve_seq_dpy_ext_custom_config) return;
    // Three quarters of the coded width: 720 gives 540.
    item.ve_seq_dpy_ext_display_w = item.ve_w * 3 / 4;
    item.ve_seq_dpy_ext_display_h = item.ve_h;
    if (item.ve_w == 720 && item.ve_h == 480) {
        item.ve_seq_dpy_ext_video_format = 2;
        item.ve_seq_dpy_ext_color_description = 1;
        item.ve_seq_dpy_ext_color_primaries = 6;
        item.ve_seq_dpy_ext_transfer_characteristics = 6;
        item.ve_seq_dpy_ext_matrix_coefficients = 6;
    } else if (item.ve_w == 720 && item.ve_h == 576) {
        item.ve_seq_dpy_ext_video_format = 1;
        item.ve_seq_dpy_ext_color_description = 1;
        item.ve_seq_dpy_ext_color_primaries = 5;
        item.ve_seq_dpy_ext_transfer_characteristics = 5;
        item.ve_seq_dpy_ext_matrix_coefficients = 5;
    } else {
        // Format 5 means unspecified in MPEG-2. With no colour description, the three colour codes
        // keep their old values.
        item.ve_seq_dpy_ext_video_format = 5;
        item.ve_seq_dpy_ext_color_description = 0;
    }
}

// The pulldown table and chapters of a 24p item coded as 60i.
class CadenceBuilder {
  public:
    CadenceBuilder(JobItem& item, const TimeConverter& conv, int64_t ref)
        : item_(item), conv_(conv), ref_(ref), is_32_(item.ve_is_32 ? 1 : 0) {}

    void Build() {
        item_.ve_i32.Clear();
        item_.ve_i32_pulldown = 1;
        if (is_32_)
            Put(0, 0, 2, item_.xe_TCi, 0, 3);
        else
            Put(0, 0, 1, item_.xe_TCi, 0, 5);
        count_ = 1;
        const uint64_t total = ItemFrameCount(item_);
        const SourceClip* first_clip = FirstClip(item_);
        const uint64_t clip0_in = first_clip ? first_clip->vid.in_p : 0;
        const uint64_t first = ItemTimeToFrames(item_, clip0_in);
        if (std::vector<SourceClip>* clips = item_.Clips()) {
            for (const SourceClip& clip : *clips) {
                for (int c = 0; c < clip.vid.chap_cnt && c < kClipChapterCount; ++c) {
                    if (chapters_ >= kCadenceChapterLimit) break;
                    const uint64_t t = clip.vid.chap[c].time;
                    if (t < clip.vid.in_p || t >= clip.vid.out_p) continue;
                    const uint64_t v =
                        ItemTimeToFrames(item_, t - clip.vid.in_p + clip.vid.offset + clip0_in);
                    if (v == 0) continue;
                    // Only whole groups of four film frames take chapters: with a total of 103 the
                    // limit is 100, so a chapter 101 frames after the start ends the scan of this
                    // clip.
                    if ((total & ~uint64_t(3)) < v - first) break;
                    AddChapter(int64_t(v));
                }
            }
        }
        AddEnd(int64_t(total));
        // State 0 closes the table; count_ is not advanced for it.
        Put(count_, 0, 0, TimeCode{}, 0, 0);
    }

  private:
    // `frame` counts coded 60i frames, not film frames; ref_ shifts it to the item's reference
    // timecode.
    TimeCode Ftc(int64_t frame) const {
        return TimeCodeFromWord(conv_.FramesToTimeCode(uint32_t(frame + ref_)));
    }
    void Put(int at, int64_t f0, int state, TimeCode tc, int field_idx, int phase) {
        if (at >= I32_STATE_TABLE_SIZE) return;
        I32State& e = item_.ve_i32[at];
        e.tc = tc;
        e.f0 = int(f0);
        e.state = char(state);
        e.field_idx = char(field_idx);
        e.phase = char(phase);
    }
    void Append(int64_t f0, int state, TimeCode tc, int field_idx, int phase) {
        Put(count_, f0, state, tc, field_idx, phase);
        ++count_;
    }
    void Chapter(TimeCode tc) { item_.chap[chapters_++] = tc; }
    int64_t PreviousF0() const { return item_.ve_i32[count_ - 1].f0; }
    static void Dropped(int64_t v) { std::printf("chapter at frame #%d ignored.\n", int(v)); }

    void AddChapter(int64_t v) {
        // Place of film frame v in the four-frame cycle, given the starting state. At 0 and 1 the
        // frame starts on the first field of a coded frame, so one entry is enough. At 2 and 3 it
        // starts on the second field, and the cadence before it has to be bent until it starts a
        // coded frame.
        const int64_t k = (item_.ve_i32[0].state + v - 1) & 3;
        switch (k) {
            case 0:
            case 1: {
                const TimeCode tc = Ftc(Map24pTo60i(v, is_32_));
                if (k == 0)
                    Append(v, 1, tc, 0, 5);
                else
                    Append(v, 2, tc, 0, 3);
                Chapter(tc);
                last_ = v;
                break;
            }
            case 2: {
                if (v - last_ < 4) return Dropped(v);
                if (PreviousF0() == v - 2) --count_;
                // With v = 6 and ve_is_32 off, m is 0: entries go in at film frames 2, 3, 7 and 8
                // for coded frames 2, 4, 9 and 10. The chapter moves from the middle of coded
                // frame 7 to the start of 8, and by film frame 8 the usual cadence is met again.
                const int64_t m = Map24pTo60i(v - 6, is_32_);
                Append(v - 4, 4, Ftc(m + 2), 1, 3);
                Append(v - 3, 2, Ftc(m + 4), 0, 3);
                Append(v + 1, 1, Ftc(m + 9), 0, 5);
                Append(v + 2, 1, Ftc(m + 10), 0, 5);
                Chapter(Ftc(m + 8));
                last_ = v;
                break;
            }
            default: {
                // The first entry would lie before film frame 0: nothing to anchor it on.
                if (v - last_ < 2 || v < 3) return Dropped(v);
                // An entry at v - 3 would share its film frame with the first one added below, so
                // it is replaced.
                if (PreviousF0() == v - 3) --count_;
                // With v = 7 and ve_is_32 off, m is 5: film frame 4 starts a 3-2 cadence at coded
                // frame 5, which puts the chapter at the start of coded frame 9. Film frame 8 is
                // back at its usual coded frame 10.
                const int64_t m = Map24pTo60i(v - 3, is_32_);
                Append(v - 3, 2, Ftc(m), 0, 3);
                Append(v + 1, 1, Ftc(m + 5), 0, 5);
                Chapter(Ftc(m + 4));
                break;
            }
        }
    }

    // Adjusts the last film frame so that the list ends on a whole coded frame. For a total of 6
    // without ve_is_32, film frame 5 starts coded frame 6 and would last three fields; state 1
    // cuts it to two. State 4 instead stretches a last frame that starts on a second field to
    // three. Totals divisible by 4 already come out even.
    void AddEnd(int64_t total) {
        int parity = 0;
        const int64_t frame = Map24pTo60i(total - 1, is_32_, &parity);
        const TimeCode tc = Ftc(frame);
        switch (total & 3) {
            case 1:
                if (!is_32_) break;
                // A chapter entry already at the last film frame gives way to the closing one.
                if (chapters_ > 0 && PreviousF0() + 1 == total) --count_;
                Append(total - 1, 1, tc, parity, 5);
                break;
            case 2:
                if (is_32_)
                    Append(total - 1, 4, tc, parity, 3);
                else
                    Append(total - 1, 1, tc, parity, 5);
                break;
            case 3:
                if (!is_32_) Append(total - 1, 4, tc, parity, 3);
                break;
            default:
                break;
        }
    }

    JobItem& item_;
    const TimeConverter& conv_;
    const int64_t ref_;
    const int is_32_;
    int count_ = 0;
    int chapters_ = 0;
    int64_t last_ = 0;
};

}  // namespace

// Four film frames fill five coded frames. Film frames 0 to 4 land in coded frames 0, 1, 2, 3, 5,
// or with is_32 in 0, 1, 2, 4, 5. Parity 1 means the film frame starts on the second field.
int64_t Map24pTo60i(int64_t film_frame, int is_32, int* parity) {
    const int64_t b = is_32 ? 1 : 0;
    if (parity) *parity = int(((film_frame + b) >> 1) & 1);
    return (b + 5 * film_frame) >> 2;
}

int AudioBitRateOfIndex(int index) {
    return index >= 0 && index < int(std::size(kAudioBitRates)) ? kAudioBitRates[index] : 0;
}

// Needs each clip's vid.offset, so ListDuration must have run before. Chapters outside a clip's in
// and out points are skipped, and a full table ends the work.
void ChaptersToFrames(JobItem& item) {
    std::memset(item.chap, 0, sizeof item.chap);
    if (item.src_list) {
        INolImp* imp = nullptr;
        if (SUCCEEDED(item.src_list->QueryInterface(IID_INolImp, reinterpret_cast<void**>(&imp))) &&
            imp) {
            imp->SetFrameRate(item.ve_frate_idx);
            imp->Release();
        }
    }
    const SourceClip* first_clip = FirstClip(item);
    if (!first_clip) return;
    const uint64_t base = uint64_t(RefTimeOffset(item)) + first_clip->vid.in_p;
    int n = 0;
    for (const SourceClip& clip : *item.Clips()) {
        for (int c = 0; c < clip.vid.chap_cnt && c < kClipChapterCount; ++c) {
            if (n >= NOL_CHAPTER_TABLE_SIZE) return;
            const uint64_t t = clip.vid.chap[c].time;
            if (t < clip.vid.in_p || t >= clip.vid.out_p) continue;
            // Moves the chapter from clip time to list time: time 70 in a clip with in point 50
            // and offset 1000 becomes 1020, plus base.
            item.chap[n++] = TimeCodeFromWord(
                item.cur_conv->TimeToTimeCode(t + clip.vid.offset - clip.vid.in_p + base));
        }
    }
}

// Don't prepare the same item twice without RestoreFrameRate between: the second pass would find
// index 4 or 5 and clear ve_24p_to_60i.
void PrepareEncodeParams(JobItem& item, INolTrace* log) {
    const TimeConverter* conv = item.cur_conv;
    if (item.ve_24p_to_60i) {
        if (item.ve_frate_idx == 1) {
            item.ve_frate_idx = 4;
            conv = item.xe_drop_frame ? static_cast<const TimeConverter*>(&item.tc_conv.tc30_4004df)
                                      : &item.tc_conv.tc30_4004;
        } else if (item.ve_frate_idx == 2) {
            item.ve_frate_idx = 5;
            conv = &item.tc_conv.tc30_4000;
        } else {
            item.ve_24p_to_60i = 0;
        }
    }
    if (item.ve_frate_idx != 1 && item.ve_frate_idx != 4 && item.ve_frate_idx != 7)
        item.xe_drop_frame = 0;

    // What to add to a frame number to get its timecode's frame: if the reference timecode is
    // frame 1000 and xe_ref_frm is 100, ref is 900.
    const int64_t ref =
        int64_t(conv->TimeCodeToFrames(TimeCodeToWord(item.xe_ref_tc))) - item.xe_ref_frm;
    const SourceClip* first_clip = FirstClip(item);
    const int64_t in = first_clip ? int64_t(conv->TimeToFrames(first_clip->vid.in_p)) : 0;
    uint64_t len = ListFrames(item, ListDuration(item));
    // Film frames become coded frames, a partly filled last one being rounded to match the end
    // AddEnd builds: 6 film frames give 7, or 8 with ve_is_32.
    if (item.ve_24p_to_60i) len = (5 * len + (item.ve_is_32 ? 1 : 0) + 1) >> 2;

    item.xe_TCi = TimeCodeFromWord(conv->FramesToTimeCode(uint32_t(ref + in)));
    // The end timecode is that of the frame after the last one.
    item.xe_TCo = TimeCodeFromWord(conv->FramesToTimeCode(uint32_t(ref + in + int64_t(len))));
    item.pic0.tc = item.xe_TCi;

    if (item.ve_mpeg1) SetMpeg1Fields(item);
    SetAudioFields(item);
    SetDisplayExtension(item);

    item.ve_i32[0].f0 = 0;
    item.ve_i32[0].state = 0;
    std::memset(item.chap, 0, sizeof item.chap);
    if (!item.ve_24p_to_60i) {
        ChaptersToFrames(item);
        if (item.ve_i32_pulldown) SetCadence(item, log);
    } else {
        CadenceBuilder(item, *conv, ref).Build();
    }
    RefreshPictureTimecodes(item);
}

void RestoreFrameRate(JobItem& item) {
    // PrepareEncodeParams clears this flag for rates it does not convert, so an item set to index
    // 4 or 5 from the start keeps it.
    if (!item.ve_24p_to_60i) return;
    if (item.ve_frate_idx == 4) item.ve_frate_idx = 1;
    if (item.ve_frate_idx == 5) item.ve_frate_idx = 2;
}

std::unique_ptr<JobItem> PreparedCopy(const JobItem& item, INolTrace* log) {
    std::unique_ptr<JobItem> copy(new (std::nothrow) JobItem(item));
    if (!copy) return nullptr;
    if (item.src_list) {
        // The copy gets a reference of its own to the same list; the clips are not duplicated
        // here.
        item.src_list->AddRef();
        copy->SetSourceList(item.src_list);
    }
    PrepareEncodeParams(*copy, log);
    return copy;
}

}  // namespace lumo
