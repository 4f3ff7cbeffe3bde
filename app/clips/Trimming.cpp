// Trimming.cpp - the video trimming dialog's rules and its transport.
#include "Trimming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "PositionText.h"
#include "Viewer.h"

namespace clips {

// ---- The preview window as a TrimPreview ----

LONG ViewerTrimPreview::FrameCount() const { return viewer_.FrameCount(); }
// Packs the viewer's four separate fields into the single number that the converters and the
// dialog work with.
uint32_t ViewerTrimPreview::InitialTc() const {
    const TimeCode& t = viewer_.InitialTc();
    return PackTimeCode(t.h, t.m, t.s, t.f);
}
LONG ViewerTrimPreview::Caps() const { return viewer_.Caps(); }
Frac64u ViewerTrimPreview::Duration() const { return viewer_.Video().duration; }
bool ViewerTrimPreview::RequestFrame(LONG index) { return viewer_.RequestFrame(index); }
HRESULT ViewerTrimPreview::FrameToTime(LONG frame, uint64_t* ticks) {
    return viewer_.FrameToTime(frame, ticks);
}
HRESULT ViewerTrimPreview::TimeToFrame(uint64_t ticks, LONG* frame) {
    return viewer_.TimeToFrame(ticks, frame);
}
INolImpEx* ViewerTrimPreview::ImpEx() const { return viewer_.ImpEx(); }
INolPlay* ViewerTrimPreview::Player() const { return viewer_.Player(); }

// ---- Rates ----

namespace {
// The dialog and the rate table keep pointers to these objects, so they have to live as long as
// the process. The two numbers multiply to 120000 for the whole rates and to 120120 for the
// 1001-based ones, whose frames last 1.001 times as long.
const TCT<24, 5005> k23976;
const TCT<24, 5000> k24;
const TCT<25, 4800> k25;
const TCTdf<30, 4004> k2997df;
const TCT<30, 4004> k2997;
const TCT<30, 4000> k30;
const TCT<50, 2400> k50;
const TCT<60, 2002> k5994;
const TCT<60, 2000> k60;

std::u16string Ascii(const char* s) {
    // Each byte becomes one UTF-16 unit, which is right for ASCII alone. The callers here pass
    // formatted digits and punctuation.
    std::u16string out;
    for (; *s; ++s) out.push_back(char16_t(*s));
    return out;
}
}  // namespace

const std::vector<OutputRate>& OutputRates() {
    // The positions in this list are what OutputRateIndexFor returns and what rate_index_ holds,
    // so a change of order has to be made in both places.
    static const std::vector<OutputRate> rates = {
        {u"23.976", &k23976, 24000, 1001},
        {u"24", &k24, 24, 1},
        {u"25", &k25, 25, 1},
        {u"29.97 DF", &k2997df, 30000, 1001},
        {u"29.97 NDF", &k2997, 30000, 1001},
        {u"30", &k30, 30, 1},
        {u"50", &k50, 50, 1},
        {u"59.94", &k5994, 60000, 1001},
        {u"60", &k60, 60, 1},
    };
    return rates;
}

int OutputRateIndexFor(int frate_idx, bool drop_frame) {
    switch (frate_idx) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            // The one rate that has two timecode countings takes two rows. That is why the values
            // before it map to one less and those after it to themselves.
            return drop_frame ? 3 : 4;
        case 5:
            return 5;
        case 6:
            return 6;
        case 7:
            return 7;
        case 8:
            return 8;
        default:
            return -1;
    }
}

// ---- Opening ----

CFileEdit::CFileEdit(JobItem& item, SourceClip& clip, TrimPreview& preview,
                     std::optional<uint32_t> stored_max_speed)
    : item_(item), clip_(clip), preview_(preview) {
    // While this is set, RefreshOutputs is told to leave the chapter timecodes alone. The rows are
    // loaded further down with timecodes made from their stored times.
    updating_ = true;
    in_count_ = std::max<LONG>(preview_.FrameCount(), 0);
    out_count_ = in_count_;
    rate_index_ = OutputRateIndexFor(item_.ve_frate_idx, item_.xe_drop_frame != 0);
    // An item without a listed rate counts at the 29.97 non-drop rate until one is chosen.
    converter_ = rate_index_ >= 0 ? OutputRates()[size_t(rate_index_)].converter : &k2997;
    // The offsets have to be known before any output timecode is made, because TcOf adds them.
    offset_frames_ = converter_->TimeCodeToFrames(preview_.InitialTc());
    offset_time_ = converter_->TimeCodeToTime(preview_.InitialTc());
    tc_offset_ = preview_.InitialTc();
    // Values outside 2 to 99 are ignored and the member's default stays. A maximum of 1 would make
    // the logarithm in SetSpeedValue zero and its division meaningless.
    if (stored_max_speed && *stored_max_speed > 1 && *stored_max_speed < 100)
        max_speed_ = int(*stored_max_speed);
    rate_conv_ = item_.ve_rate_conv != 0;
    in_ = TimeFrame(clip_.vid.in_p);
    out_ = TimeFrame(clip_.vid.out_p);
    current_ = in_;
    // The order matters: OnRateConvOn derives the output points from the source frames and marks
    // them as such, then KeepStoredOutputPoints replaces them with the stored times.
    if (rate_conv_) {
        OnRateConvOn();
        KeepStoredOutputPoints();
    } else {
        OnRateConvOff();
    }
    slider_ = in_;
    caps_ = preview_.Caps();
    for (int k = 0; k < clip_.vid.chap_cnt && k < kClipChapterCount; ++k) {
        const ClipChapter& c = clip_.vid.chap[k];
        ChapterRow row;
        row.frame = TimeFrame(c.time);
        // The timecode is made from the stored time, not from the rounded source frame, so a
        // chapter lying between two source frames keeps its own position.
        row.tc = converter_->TimeToTimeCode(c.time + offset_time_);
        // A name may fill its array without a terminating zero, so the search also stops at the
        // array's end.
        size_t n = 0;
        while (n < size_t(kClipChapterNameChars) && c.name[n]) ++n;
        row.name.assign(c.name, n);
        chapters_.push_back(std::move(row));
    }
    RebuildTicks();
    SetSpeedDisplay(-1, true);
    updating_ = false;
    // The in point can be the clip's end, which has no picture; the last frame is then requested,
    // or frame 0 for an empty clip.
    preview_.RequestFrame(std::min(in_, std::max<LONG>(in_count_ - 1, 0)));
}

// ---- Mappings ----

LONG CFileEdit::ToOutput(LONG i) const {
    if (!rate_conv_) return i;
    const uint64_t per_frame = converter_->GetFrameDuration();
    // The end of the clip (frame in_count_) has no frame of its own to ask the importer for.
    if (i >= in_count_) {
        const Frac64u d = preview_.Duration();
        const unsigned __int128 den = static_cast<unsigned __int128>(d.den) * per_frame;
        if (den == 0) return i;
        // Adding half the divisor rounds to the nearest frame, and 128 bits hold the product for
        // long clips with large numerators. Ten seconds at 25 frames per second give 250.
        return LONG((static_cast<unsigned __int128>(d.num) * kTicksPerSecond + den / 2) / den);
    }
    INolImpEx* ex = preview_.ImpEx();
    LONGLONG time = 0;
    LONG scale = 0;
    // When the importer cannot place the frame, the number is passed through unchanged, as if
    // there were no conversion.
    if (!ex || FAILED(ex->FrameToTime(i, &time, &scale)) || scale <= 0 || time < 0) return i;
    const unsigned __int128 s = static_cast<unsigned __int128>(scale) * per_frame;
    // Time over scale is in seconds, here turned into output frames. Frame 100 of a 29.97 clip
    // lies at 100100/30000 s; at 25 frames per second that is 83.4, so output frame 83.
    return LONG((static_cast<unsigned __int128>(time) * kTicksPerSecond + s / 2) / s);
}

LONG CFileEdit::ToInput(LONG o) const {
    if (!rate_conv_) return o;
    // The output end maps straight to the source end, the counterpart of the special case in
    // ToOutput, so the end survives the way there and back.
    if (o >= out_count_) return in_count_;
    INolImpEx* ex = preview_.ImpEx();
    LONG frame = 0;
    const uint64_t t = converter_->FramesToTime(uint32_t(std::max<LONG>(o, 0)));
    // The time is unsigned here and signed at the importer, so a value that does not fit is
    // treated like a failed call and the output number is returned as it is.
    if (!ex || t > uint64_t(std::numeric_limits<LONGLONG>::max()) ||
        FAILED(ex->TimeToFrame(LONGLONG(t), LONG(kTicksPerSecond), &frame)))
        return o;
    return frame;
}

uint64_t CFileEdit::FrameTime(LONG i) const {
    uint64_t t = 0;
    // The preview's answer has priority because it knows the real frame times. The fallback
    // assumes evenly spaced frames at the rate chosen in the dialog.
    if (SUCCEEDED(preview_.FrameToTime(i, &t))) return t;
    return converter_->FramesToTime(uint32_t(std::max<LONG>(i, 0)));
}

LONG CFileEdit::TimeFrame(uint64_t ticks) const {
    LONG f = 0;
    if (SUCCEEDED(preview_.TimeToFrame(ticks, &f))) return f;
    // Without a converter in the item there is nothing to count with, so the position falls back
    // to the start. Otherwise the count is capped to what a LONG can hold.
    if (!item_.cur_conv) return 0;
    return LONG(std::min<uint64_t>(ItemTimeToFrames(item_, ticks),
                                   uint64_t(std::numeric_limits<LONG>::max())));
}

uint64_t CFileEdit::PointTime(PointFrom from, uint64_t stored, LONG source, LONG output) const {
    // Without conversion the origin of the point plays no part: output numbers are source numbers,
    // and the frame's own time is stored.
    if (!rate_conv_) return FrameTime(ToInput(output));
    switch (from) {
        case PointFrom::kClip:
            return stored;
        case PointFrom::kSource:
            return FrameTime(std::clamp<LONG>(source, 0, in_count_));
        case PointFrom::kOutput:
            break;
    }
    // An output point at the end takes the time of the source's end. Counting output frames could
    // land slightly before or after it, since the output length is rounded.
    if (output >= out_count_) return FrameTime(in_count_);
    return converter_->FramesToTime(uint32_t(std::max<LONG>(output, 0)));
}

uint32_t CFileEdit::TcOf(int64_t output_frame) const {
    return converter_->FramesToTimeCode(uint32_t(output_frame + offset_frames_));
}

LONG CFileEdit::ClampLong(int64_t v, int64_t lo, int64_t hi) const {
    // An empty clip gives an upper limit of -1 for the output in point. std::clamp is undefined
    // for crossed limits, so the upper one is raised to the lower.
    if (hi < lo) hi = lo;
    return LONG(std::clamp(v, lo, hi));
}

// ---- Source side ----

void CFileEdit::SetCurrent(LONG i) {
    // The upper limit is applied first and zero last, so an empty clip ends at 0 and not at -1.
    i = std::min<LONG>(i, in_count_ - 1);
    if (i < 0) i = 0;
    // A refused request leaves the output number and the timecode as they were. The source number
    // is not set here; ShowPosition writes it when the picture's position is reported.
    if (!preview_.RequestFrame(i)) return;
    out_current_ = ToOutput(i);
    tc_current_ = TcOf(out_current_);
}

void CFileEdit::SetIn(LONG i) {
    // Records that the point now comes from a source frame, so that OnOK stores this frame's time
    // instead of the clip's old one.
    in_from_ = PointFrom::kSource;
    in_ = i;
    // The ticks are built from in_, so this has to come after the assignment.
    RebuildTicks();
    out_in_ = ToOutput(i);
    tc_in_ = TcOf(out_in_);
}

void CFileEdit::SetOut(LONG i) {
    out_from_ = PointFrom::kSource;
    out_ = i;
    RebuildTicks();
    out_out_ = ToOutput(i);
    tc_out_ = TcOf(out_out_);
}

// ---- Output side ----

void CFileEdit::SetOutputCurrent(LONG o) {
    // The caller has already put the number into out_current_. The timecode comes from that number
    // and not from the source frame found for it, so it does not jump when several output frames
    // share one source frame.
    preview_.RequestFrame(std::clamp<LONG>(ToInput(o), 0, std::max<LONG>(in_count_ - 1, 0)));
    tc_current_ = TcOf(o);
}

void CFileEdit::SetOutputIn(LONG o) {
    // OnOK will then store the output frame's own time. The source frame set below is just the
    // picture nearest to it.
    in_from_ = PointFrom::kOutput;
    in_ = ToInput(o);
    RebuildTicks();
    tc_in_ = TcOf(o);
}

void CFileEdit::SetOutputOut(LONG o) {
    out_from_ = PointFrom::kOutput;
    out_ = ToInput(o);
    RebuildTicks();
    tc_out_ = TcOf(o);
}

void CFileEdit::CommitField(TrimField field, int64_t v) {
    switch (field) {
        case TrimField::kCurrent:
            // The number of frames is accepted here as a value, but SetCurrent brings it down to
            // the last real frame.
            return SetCurrent(ClampLong(v, 0, in_count_));
        case TrimField::kIn:
            return SetIn(ClampLong(v, 0, in_count_));
        case TrimField::kOut:
            return SetOut(ClampLong(v, 0, in_count_));
        case TrimField::kOutputCurrent:
            out_current_ = ClampLong(v, 0, out_count_);
            return SetOutputCurrent(out_current_);
        case TrimField::kOutputIn:
            // The out point is exclusive, so with 100 output frames the in point runs from 0 to 99
            // and the out point from 1 to 100. The two are not compared with each other here; OnOK
            // puts them in order.
            out_in_ = ClampLong(v, 0, int64_t(out_count_) - 1);
            return SetOutputIn(out_in_);
        case TrimField::kOutputOut:
            out_out_ = ClampLong(v, 1, out_count_);
            return SetOutputOut(out_out_);
    }
}

void CFileEdit::CommitFieldText(TrimField field, std::u16string_view text) {
    CommitField(field, ReadFrameField(text));
}

// Unlike CommitField, which pulls a value into range, a step outside the range is refused: false
// is returned and nothing changes.
bool CFileEdit::Spin(TrimField field, int64_t p) {
    switch (field) {
        case TrimField::kCurrent:
        case TrimField::kIn:
        case TrimField::kOut:
            if (p < 0 || p > in_count_) return false;
            if (field == TrimField::kCurrent) SetCurrent(LONG(p));
            if (field == TrimField::kIn) SetIn(LONG(p));
            if (field == TrimField::kOut) SetOut(LONG(p));
            return true;
        case TrimField::kOutputCurrent:
            if (p < 0 || p > out_count_) return false;
            out_current_ = LONG(p);
            SetOutputCurrent(LONG(p));
            return true;
        case TrimField::kOutputIn:
            if (p < 0 || p >= out_count_) return false;
            out_in_ = LONG(p);
            SetOutputIn(LONG(p));
            return true;
        case TrimField::kOutputOut:
            if (p <= 0 || p > out_count_) return false;
            out_out_ = LONG(p);
            SetOutputOut(LONG(p));
            return true;
    }
    return false;
}

// Takes the frame last reported by the preview, not the one last requested.
void CFileEdit::InButton() { SetIn(ClampLong(current_, 0, in_count_)); }
void CFileEdit::OutButton() { SetOut(ClampLong(current_, 0, in_count_)); }

// ---- Timecode groups ----

void CFileEdit::SetTimecode(TcGroup group, uint32_t tc) {
    const int64_t f = converter_->TimeCodeToFrames(tc);
    switch (group) {
        case TcGroup::kOffset:
            return ChangeOffset(std::max<int64_t>(f, 0));
        case TcGroup::kCurrent:
            // The shown timecode includes the offset, so it is taken off to get an output frame. A
            // timecode before the offset gives a negative number, which CommitField raises to its
            // lower limit.
            return CommitField(TrimField::kOutputCurrent, f - offset_frames_);
        case TcGroup::kIn:
            return CommitField(TrimField::kOutputIn, f - offset_frames_);
        case TcGroup::kOut:
            return CommitField(TrimField::kOutputOut, f - offset_frames_);
    }
}

void CFileEdit::StepTimecode(TcGroup group, uint32_t steps) {
    const uint32_t value = Timecode(group);
    uint32_t out = 0;
    // Each byte is one timecode field and is added on its own, without a carry into the next. A
    // step down is the byte 0xFF: 0x05 + 0xFF = 0x104, of which 0x04 is kept. Converting to frames
    // in SetTimecode then settles fields that ran over.
    for (int shift = 0; shift < 32; shift += 8)
        out |= (((value >> shift) + (steps >> shift)) & 0xFF) << shift;
    SetTimecode(group, out);
}

void CFileEdit::ChangeOffset(int64_t n) {
    if (n == offset_frames_) return;
    const int32_t old = offset_frames_;
    offset_frames_ = int32_t(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
    uint32_t t = converter_->FramesToTimeCode(uint32_t(offset_frames_));
    // An offset of 25:00:00:00 becomes 01:00:00:00. The frame count is computed again from the
    // wrapped timecode so that both describe the same offset.
    if (TcHours(t) > 23) {
        t = PackTimeCode(TcHours(t) % 24, TcMinutes(t), TcSeconds(t), TcFrames(t));
        offset_frames_ = converter_->TimeCodeToFrames(t);
    }
    tc_offset_ = t;
    // Takes the old offset off and adds the new one, so the shown timecodes move while the output
    // frames stay. With the offset going from 0 to 100 frames, the timecode of frame 250 becomes
    // that of 350. It needs the old offset saved above, before the member changed.
    const auto moved = [&](uint32_t tc) {
        return converter_->FramesToTimeCode(
            uint32_t(int64_t(converter_->TimeCodeToFrames(tc)) - old + offset_frames_));
    };
    tc_current_ = moved(tc_current_);
    tc_in_ = moved(tc_in_);
    tc_out_ = moved(tc_out_);
    // Keeps OnChapterSelected from seeking the preview while the rows are being rewritten.
    updating_ = true;
    for (ChapterRow& row : chapters_) row.tc = moved(row.tc);
    updating_ = false;
}

// ---- Rates ----

void CFileEdit::RefreshOutputs(bool rewrite_chapters) {
    // The output side follows the source frames from here.
    in_from_ = out_from_ = PointFrom::kSource;
    out_current_ = ToOutput(current_);
    out_in_ = ToOutput(in_);
    out_out_ = ToOutput(out_);
    tc_current_ = TcOf(out_current_);
    tc_in_ = TcOf(out_in_);
    tc_out_ = TcOf(out_out_);
    if (!rewrite_chapters) return;
    // The flag may already be set by a caller, so its former value is put back instead of false.
    const bool was = updating_;
    updating_ = true;
    for (ChapterRow& row : chapters_) row.tc = TcOf(ToOutput(row.frame));
    updating_ = was;
}

void CFileEdit::OnRateConvOn() {
    rate_conv_ = true;
    // Without a listed rate there is no fraction to compute with, and the output count stays as it
    // was.
    if (rate_index_ >= 0) {
        const OutputRate& r = OutputRates()[size_t(rate_index_)];
        const Frac64u d = preview_.Duration();
        // The output length is the duration times the rate, rounded to the nearest frame: 10 s at
        // 30000/1001 is 299.7, so 300 frames.
        const unsigned __int128 den = static_cast<unsigned __int128>(d.den) * r.den;
        // A clip without a duration keeps its own frame count.
        out_count_ = den == 0 ? in_count_
                              : LONG(std::min<unsigned __int128>(
                                    (static_cast<unsigned __int128>(d.num) * r.num + den / 2) / den,
                                    std::numeric_limits<LONG>::max()));
    }
    RefreshOutputs(!updating_);
}

// The output points stored with rate conversion are output frames' times: they are shown as
// those frames (the nearest source frame's output number may be the next one).
void CFileEdit::KeepStoredOutputPoints() {
    if (out_count_ <= 0) return;
    // RefreshOutputs has just marked both points as source frames. This marks them as untouched,
    // so that OnOK returns the stored times exactly unless the user moves a point.
    in_from_ = out_from_ = PointFrom::kClip;
    out_in_ = ClampLong(int64_t(converter_->TimeToFrames(clip_.vid.in_p)), 0, out_count_ - 1);
    tc_in_ = TcOf(out_in_);
    // An out point at or past the clip's end keeps the output number RefreshOutputs gave it, which
    // is the full output length.
    if (clip_.vid.out_p < FrameTime(in_count_)) {
        out_out_ = ClampLong(int64_t(converter_->TimeToFrames(clip_.vid.out_p)), 0, out_count_);
        tc_out_ = TcOf(out_out_);
    }
}

void CFileEdit::OnRateConvOff() {
    rate_conv_ = false;
    // One output frame per source frame, so both sides share the same limits.
    out_count_ = in_count_;
    RefreshOutputs(!updating_);
}

void CFileEdit::OnRateChange(int index) {
    if (index < 0 || size_t(index) >= OutputRates().size()) return;
    rate_index_ = index;
    converter_ = OutputRates()[size_t(index)].converter;
    offset_frames_ = converter_->TimeCodeToFrames(preview_.InitialTc());
    const bool was = updating_;
    // Cleared for the call so that the chapter timecodes are rewritten for the new rate even when
    // the caller is in the middle of an update.
    updating_ = false;
    if (rate_conv_)
        OnRateConvOn();
    else
        OnRateConvOff();
    updating_ = was;
}

// ---- Position reports ----

void CFileEdit::ShowPosition(FrameInfo& f) {
    // A report without a time scale cannot be placed: it is dropped.
    if (f.scale <= 0) return;
    const uint64_t time = f.time > 0 ? uint64_t(f.time) : 0;
    // The product is formed in 128 bits, since a fine time scale and a long clip could exceed 64.
    const uint64_t ms = uint64_t(static_cast<unsigned __int128>(time) * 1000 / uint64_t(f.scale));
    char text[64];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%04llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    time_label_ = Ascii(text);
    slider_ = f.idx;
    current_ = f.idx;
    // Rounded to the nearest millisecond: a duration of 1001 at scale 30000 is 33.37 ms and shows
    // 33.
    const int64_t dur = (int64_t(f.duration) * 1000 + f.scale / 2) / f.scale;
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(dur));
    duration_label_ = Ascii(text);
    const uint64_t t =
        uint64_t(static_cast<unsigned __int128>(time) * kTicksPerSecond / uint64_t(f.scale));
    // With conversion the output frame follows from the reported time; without it the source index
    // is the output index, and the time is not needed.
    if (rate_conv_) {
        out_current_ = LONG(std::min<uint64_t>(converter_->TimeToFrames(t),
                                               uint64_t(std::numeric_limits<LONG>::max())));
        tc_current_ = converter_->TimeToTimeCode(t + offset_time_);
    } else {
        out_current_ = f.idx;
        tc_current_ = TcOf(f.idx);
    }
    // The report is the caller's own object and is emptied here, so anything still needed from it
    // has to be copied before the call.
    f.time = 0;
    f.idx = 0;
    f.duration = 0;
}

void CFileEdit::OnCurrentPos(FrameInfo& f) {
    // Copied first because ShowPosition sets the index in the report to zero, and the end test
    // below still needs it.
    const LONG idx = f.idx;
    if (idx < in_count_) ShowPosition(f);
    // At the last frame the speed display goes back to 0.000 with the slider at its rest position
    // of -1.
    if (idx >= in_count_ - 1) SetSpeedDisplay(-1, true);
}

// ---- Chapters and marks ----

void CFileEdit::AddChapter(std::optional<std::u16string_view> typed_current) {
    LONG c = current_;
    if (typed_current) {
        CommitField(TrimField::kCurrent, ReadFrameField(*typed_current));
        // The typed number is worked out again instead of reading current_, which changes when the
        // preview reports. The limits match those of SetCurrent, so the chapter lands on the frame
        // requested.
        c = LONG(std::clamp<int64_t>(ReadFrameField(*typed_current), 0,
                                     std::max<int64_t>(int64_t(in_count_) - 1, 0)));
    }
    // Read after the typed position has been committed, so that the row gets the timecode
    // belonging to that frame.
    const uint32_t t = tc_current_;
    updating_ = true;
    // The rows are kept sorted by frame, and this finds the first one not before c. With chapters
    // at 10 and 50, a new one at 30 goes in at index 1.
    auto it = std::find_if(chapters_.begin(), chapters_.end(),
                           [&](const ChapterRow& r) { return r.frame >= c; });
    const std::u16string name = CutName(chapter_text, kChapterEditChars);
    // A frame carries one chapter at most: adding at an existing one renames it and keeps its
    // timecode.
    if (it != chapters_.end() && it->frame == c) {
        it->name = name;
    } else {
        it = chapters_.insert(it, ChapterRow{c, t, name});
    }
    selected_ = {int(it - chapters_.begin())};
    ticks_.push_back(c);
    updating_ = false;
}

void CFileEdit::DeleteChapters(const std::vector<int>& rows) {
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    // A row named twice must be deleted once, or the second pass would take out the row that moved
    // into its place.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    bool any = false;
    // Deleting from the highest index down leaves the lower ones valid. For rows 1 and 3, row 3
    // goes first and row 1 is still the one that was meant.
    for (auto r = sorted.rbegin(); r != sorted.rend(); ++r) {
        if (*r < 0 || size_t(*r) >= chapters_.size()) continue;
        chapters_.erase(chapters_.begin() + *r);
        any = true;
    }
    selected_.clear();
    if (any) RebuildTicks();
}

void CFileEdit::SelectChapters(const std::vector<int>& rows) {
    selected_.clear();
    for (int r : rows)
        if (r >= 0 && size_t(r) < chapters_.size()) selected_.push_back(r);
}

void CFileEdit::OnChapterSelected(int row) {
    // Selections that come up while the list itself is being changed must not move the preview.
    if (updating_ || row < 0 || size_t(row) >= chapters_.size()) return;
    selected_ = {row};
    SetCurrent(chapters_[size_t(row)].frame);
    // The name goes into the edit text, so AddChapter on this frame writes it back, with any
    // changes, to the same row.
    chapter_text = CutName(chapters_[size_t(row)].name, kChapterEditChars);
}

void CFileEdit::PreviousMark() {
    const LONG c = slider_;
    // Listed from the end to the start, so the first mark below the slider is the nearest as long
    // as the chapters lie between the in and out points. With in 10, chapters 40 and 70, and out
    // 90, a slider at 70 goes to 40.
    std::vector<LONG> marks{out_};
    for (auto r = chapters_.rbegin(); r != chapters_.rend(); ++r) marks.push_back(r->frame);
    marks.push_back(in_);
    for (LONG m : marks)
        if (m < c) return SetCurrent(m);
    SetCurrent(0);
}

void CFileEdit::NextMark() {
    const LONG c = slider_;
    std::vector<LONG> marks{in_};
    for (const ChapterRow& r : chapters_) marks.push_back(r.frame);
    marks.push_back(out_);
    // The strict comparison skips the mark the slider stands on, so repeated presses move on. Past
    // the last mark the call goes to the clip's last frame.
    for (LONG m : marks)
        if (m > c) return SetCurrent(m);
    SetCurrent(in_count_ - 1);
}

void CFileEdit::RebuildTicks() {
    ticks_.clear();
    ticks_.push_back(in_);
    for (const ChapterRow& r : chapters_) ticks_.push_back(r.frame);
    ticks_.push_back(out_);
}

// ---- OK ----

void CFileEdit::OnOK() {
    // Without rate conversion the output numbers are the source's frames. With it each point
    // keeps what the user chose: the clip's own time when untouched, a source frame's time, or
    // an output frame's time (a round trip through the nearest source frame would move it by a
    // frame), the clip's end staying its end.
    const LONG in = ClampLong(out_in_, 0, int64_t(out_count_) - 1);
    const LONG out = ClampLong(out_out_, 0, out_count_);
    uint64_t in_p = PointTime(in_from_, clip_.vid.in_p, in_, in);
    uint64_t out_p = PointTime(out_from_, clip_.vid.out_p, out_, out);
    // The points are edited independently and may have crossed. Swapping the times, not the
    // frames, works whichever way each time was found.
    if (in_p > out_p) std::swap(in_p, out_p);
    clip_.vid.in_p = in_p;
    clip_.vid.out_p = out_p;
    clip_.ComputeTimes(0);
    // The clip has a fixed number of chapter places; rows beyond it are not stored.
    const size_t n = std::min(chapters_.size(), size_t(kClipChapterCount));
    for (size_t k = 0; k < n; ++k) {
        ClipChapter& c = clip_.vid.chap[k];
        c.time = FrameTime(chapters_[k].frame);
        const std::u16string name = CutName(chapters_[k].name, kStoredChapterChars);
        // Clearing the whole array first leaves nothing of a longer old name behind the new one.
        std::fill(std::begin(c.name), std::end(c.name), u'\0');
        std::copy(name.begin(), name.end(), c.name);
    }
    clip_.vid.chap_cnt = int32_t(n);
    done_ = true;
}

// ---- What the dialog shows ----

LONG CFileEdit::Field(TrimField field) const {
    switch (field) {
        case TrimField::kCurrent:
            return current_;
        case TrimField::kIn:
            return in_;
        case TrimField::kOut:
            return out_;
        case TrimField::kOutputCurrent:
            return out_current_;
        case TrimField::kOutputIn:
            return out_in_;
        case TrimField::kOutputOut:
            return out_out_;
    }
    return 0;
}

uint32_t CFileEdit::Timecode(TcGroup group) const {
    switch (group) {
        case TcGroup::kCurrent:
            return tc_current_;
        case TcGroup::kIn:
            return tc_in_;
        case TcGroup::kOut:
            return tc_out_;
        case TcGroup::kOffset:
            return tc_offset_;
    }
    return 0;
}

// ---- Transport and speed ----

double CFileEdit::SpeedOf(int s) const {
    // The rest position of -1 stands for no speed and shows as 0.000.
    if (s < 0) return 0.0;
    // The scale is exponential around position 100, which is normal speed. With a maximum of 4,
    // position 0 gives 0.25, 150 gives 2 and 200 gives 4.
    return std::pow(double(max_speed_), (s - 100) / 100.0);
}

void CFileEdit::SetSpeedDisplay(int s, bool move) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", SpeedOf(s));
    speed_label_ = Ascii(text);
    if (move) speed_slider_ = s;
}

void CFileEdit::SetSpeedValue(double speed, bool move) {
    // The inverse of SpeedOf: speed 2 with a maximum of 4 is log 2 / log 4 = 0.5, so position 150.
    // A speed that is not positive has no logarithm and gets the rest position.
    const int s = speed > 0 ? int(std::log(speed) / std::log(double(max_speed_)) * 100 + 100) : -1;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", speed);
    speed_label_ = Ascii(text);
    if (move) speed_slider_ = s;
}

void CFileEdit::SetSpeed(double speed) {
    if (INolPlay* p = preview_.Player()) p->SetSpeed(speed);
}

bool CFileEdit::Enabled(TransportButton b) const {
    // Indexed by the button's enum value and giving its bit in the capability mask, so the order
    // must follow the enum. A mask of zero disables every button.
    static constexpr int kBits[] = {8, 1, 4, 2, 3, 0, 7};
    return caps_ != 0 && (caps_ & (1 << kBits[int(b)])) != 0;
}

void CFileEdit::Press(TransportButton b) {
    if (!Enabled(b)) return;
    INolPlay* p = preview_.Player();
    switch (b) {
        case TransportButton::kFastBackward:
            // The direction is -1 backward, 0 stopped and 1 forward. It serves as the sign when
            // the slider later sets a speed.
            direction_ = -1;
            SetSpeedValue(2.0, true);
            if (p) p->FastRewind();
            return;
        case TransportButton::kStepBackward:
            if (direction_ != 0) direction_ = 0, SetSpeedDisplay(-1, true);
            if (p) p->RStep();
            return;
        case TransportButton::kStop:
            // Stop is dropped when nothing is moving, whereas Pause and the step buttons reach the
            // player in any state.
            if (direction_ == 0) return;
            direction_ = 0;
            SetSpeedDisplay(-1, true);
            if (p) p->Stop();
            return;
        case TransportButton::kPause:
            if (direction_ != 0) direction_ = 0, SetSpeedDisplay(-1, true);
            if (p) p->Pause();
            return;
        case TransportButton::kFastForward:
            direction_ = 1;
            SetSpeedValue(2.0, true);
            if (p) p->FastForward();
            return;
        case TransportButton::kPlayForward:
            // When running the other way, play turns around at the slider's speed instead of
            // falling back to normal speed. This takes both capability bits and a slider that is
            // not at rest; otherwise a plain Play follows at position 100.
            if (direction_ < 0 && (caps_ & 0x202) == 0x202 && speed_slider_ >= 0) {
                direction_ = 1;
                SetSpeed(SpeedOf(speed_slider_));
                return;
            }
            direction_ = 1;
            SetSpeedDisplay(100, true);
            if (p) p->Play();
            return;
        case TransportButton::kPlayBackward:
            if (direction_ > 0 && (caps_ & 0x201) == 0x201 && speed_slider_ >= 0) {
                direction_ = -1;
                // The player is told to run backward by a negative speed, since SpeedOf itself
                // gives no sign.
                SetSpeed(-SpeedOf(speed_slider_));
                return;
            }
            direction_ = -1;
            SetSpeedDisplay(100, true);
            if (p) p->RPlay();
            return;
    }
}

void CFileEdit::OnSpeedSlider(int s) {
    if (!SpeedEnabled()) return;
    speed_slider_ = s;
    // Repeated reports of one position do not reach the player again. The slider value is stored
    // before this test, because other calls may have moved it in between.
    if (s == last_speed_position_) return;
    last_speed_position_ = s;
    SetSpeedDisplay(s, false);
    // Moving the slider while stopped starts forward play, as a direction of 0 would send a speed
    // of zero.
    if (direction_ == 0) direction_ = 1;
    SetSpeed(direction_ * SpeedOf(s));
}

void CFileEdit::OnMaxSpeed(int64_t v) {
    if (!SpeedEnabled()) return;
    v = std::min<int64_t>(v, 99);  // the edit takes two digits
    // The lower limit is 2 because a maximum of 1 has a logarithm of zero, which SetSpeedValue
    // divides by.
    if (v < 2) v = 2;
    if (v == max_speed_) return;
    max_speed_ = int(v);
    // The slider stays where it is and its meaning changes: at position 200 a maximum raised from
    // 4 to 8 doubles the speed, while position 100 remains normal speed. The player is told when
    // it is running.
    SetSpeedDisplay(speed_slider_, false);
    if (direction_ != 0) SetSpeed(direction_ * SpeedOf(speed_slider_));
}

}  // namespace clips
