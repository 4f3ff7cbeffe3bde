// ChapterList.cpp - the chapter list window's rows.
#include "ChapterList.h"

#include <algorithm>

#include "platform/text.h"

// Moves chapters between the clips' own tables and one flat list of rows, and back again. List
// times are item times with the first clip's in point added, and the reference offset turns them
// into timecodes. The constructor works out these offsets once, and the other methods rely on
// them. LoadFromClips fills the rows, Register and Delete edit them, and the clips change only
// when Apply empties their tables and refills them, using FindClipAt to pick each row's clip.
bool FindClipAt(const std::vector<SourceClip>& clips, uint64_t item_time, int& index,
                uint64_t& clip_time) {
    for (size_t i = 0; i < clips.size(); ++i) {
        const SourceClip& c = clips[i];
        const uint64_t end = c.vid.offset + c.Duration();
        // With an end of 100000, time 97999 stays in this clip, while 98000 is exactly 2,000 short
        // and goes on to the next.
        if (end > item_time && end - item_time > 2000) {  // no wrap for times near 2^64
            index = int(i);
            clip_time = item_time - c.vid.offset + c.vid.in_p;
            return true;
        }
    }
    return false;
}

ChapterList::ChapterList(JobItem& item) : item_(item) {
    std::vector<SourceClip>* clips = item.Clips();
    if (clips && !clips->empty()) {
        first_in_ = clips->front().vid.in_p;
        total_ = SumClipDurations(*clips);
    }
    ref_ = RefTimeOffset(item);
    const TimeConverter& conv = *item.cur_conv;
    // If the reference timecode is converter frame 1000, first_in_ is 50 frames and xe_ref_frm is
    // 50, the offset is 1000.
    frame_offset_ = conv.TimeCodeToFrames(TimeCodeToWord(item.xe_ref_tc)) +
                    int32_t(conv.TimeToFrames(first_in_)) - item.xe_ref_frm;
    frame_count_ = ItemFrameCount(item);
}

uint32_t ChapterList::LabelOf(uint64_t list_time) const {
    return item_.cur_conv->TimeToTimeCode(list_time + uint64_t(ref_));
}

bool ChapterList::Accepts(uint32_t tc) const {
    const TimeConverter& conv = *item_.cur_conv;
    if (item_.ve_rate_conv) {
        // A timecode before the reference wraps to a huge value, which the upper bound then
        // refuses.
        const uint64_t t = conv.TimeCodeToTime(tc) - uint64_t(ref_);
        return t >= first_in_ && t < first_in_ + total_;
    }
    const int64_t n = int64_t(conv.TimeCodeToFrames(tc)) - frame_offset_;
    return n >= 0 && n < int64_t(frame_count_);
}

void ChapterList::LoadFromClips() {
    rows_.clear();
    std::vector<SourceClip>* clips = item_.Clips();
    if (!clips) return;
    for (const SourceClip& c : *clips) {
        const int count = std::clamp(c.vid.chap_cnt, 0, kClipChapterCount);
        for (int i = 0; i < count; ++i) {
            const ClipChapter& ch = c.vid.chap[i];
            if (ch.time < c.vid.in_p || ch.time >= c.vid.out_p) continue;
            ChapterRow row;
            // A chapter at 700 in a clip with in point 500 and offset 10000, with first_in_ 300,
            // gets list time 10500. Apply reverses this.
            row.list_time = ch.time - c.vid.in_p + c.vid.offset + first_in_;
            row.tc = LabelOf(row.list_time);
            row.description.assign(ch.name, u16len(ch.name));
            rows_.push_back(std::move(row));
        }
    }
}

int ChapterList::Register(uint32_t tc, const std::u16string& description) {
    const uint64_t T = item_.cur_conv->TimeCodeToTime(tc);
    // Compared as signed because ref_ can be negative. Only the start is checked: a time past the
    // end is taken, and Apply counts it as skipped.
    if (int64_t(T) < ref_ + int64_t(first_in_)) return -1;
    const uint64_t t = T - uint64_t(ref_);
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].list_time == t) {
            rows_[i].description = description;
            return int(i);
        }
        // Finding the place by the first later row relies on the rows being in time order.
        if (rows_[i].list_time > t) {
            rows_.insert(rows_.begin() + ptrdiff_t(i), ChapterRow{t, tc, description});
            return int(i);
        }
    }
    rows_.push_back({t, tc, description});
    return int(rows_.size() - 1);
}

int ChapterList::Delete(int index) {
    if (index < 0 || index >= int(rows_.size())) return -1;
    rows_.erase(rows_.begin() + index);
    if (rows_.empty()) return -1;
    return std::min(index, int(rows_.size()) - 1);
}

ChapterList::Stored ChapterList::Apply() {
    Stored result;
    std::vector<SourceClip>* clips = item_.Clips();
    if (!clips) return result;
    for (SourceClip& c : *clips) c.vid.chap_cnt = 0;
    const size_t n = std::min(rows_.size(), size_t(kChapterRowsMax));
    result.left_out = int(rows_.size() - n);
    for (size_t r = 0; r < n; ++r) {
        int index = 0;
        uint64_t clip_time = 0;
        const ChapterRow& row = rows_[r];
        // Tested first, so that the subtraction in the next condition cannot wrap.
        if (row.list_time < first_in_ ||
            !FindClipAt(*clips, row.list_time - first_in_, index, clip_time) ||
            (index == 0 && clip_time == 0)) {
            ++result.skipped;
            continue;
        }
        ClipVideo& v = (*clips)[size_t(index)].vid;
        // A full clip table adds to left_out too, and later rows may still fit other clips.
        if (v.chap_cnt >= kClipChapterCount) {
            ++result.left_out;
            continue;
        }
        ClipChapter& ch = v.chap[v.chap_cnt++];
        ch.time = clip_time;
        u16copy(ch.name, kClipChapterNameChars, CutText(row.description, kChapterDescriptionUnits));
        ++result.stored;
    }
    return result;
}
