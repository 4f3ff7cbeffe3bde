// PictureSettingList.cpp - the picture setting list of the item window.
#include "PictureSettingList.h"

#include <algorithm>

#include "platform/text.h"

namespace {

// Holds an item's picture settings as rows: row 0 is the base setting at the item's start
// timecode, the others are changes in rising timecode order. The constructor loads them from the
// item, Set, Delete, DeleteAll and Merge edit the rows alone, and Apply writes them back. Each row
// carries a timecode and a relative time, which Place keeps in step by way of ref_. Lookups and
// range edits depend on the order that Insert maintains.
TimeCode ToTimeCode(uint32_t tc) {
    return TimeCode{
        static_cast<unsigned char>(TcFrames(tc)), static_cast<unsigned char>(TcSeconds(tc)),
        static_cast<unsigned char>(TcMinutes(tc)), static_cast<unsigned char>(TcHours(tc))};
}

}  // namespace

PictureSettingList::PictureSettingList(JobItem& item) : item_(item) {
    std::vector<SourceClip>* clips = item.Clips();
    if (clips && !clips->empty()) first_in_ = clips->front().vid.in_p;
    ref_ = RefTimeOffset(item);
    item.pic0.tc = item.xe_TCi;
    PictureSettingRow base;
    base.pict = item.pic0;
    // Row 0 carries the first clip's in point as its relative time, unlike later rows, which carry
    // a list time.
    SetPictRelativeTime(base.pict, first_in_);
    base.caption.assign(item.pic0_name, u16len(item.pic0_name));
    rows_.push_back(std::move(base));
    for (int i = 0; i < NOL_PICT_TABLE_SIZE; ++i) {
        Pict& entry = item.pic[i];
        const uint64_t t = PictRelativeTime(entry);
        // A relative time of 0 marks the end of the table; Apply writes the same mark.
        if (t == 0) break;
        // The timecode is rebuilt from the stored time because Apply leaves it blank in the table.
        entry.tc = ToTimeCode(item.cur_conv->TimeToTimeCode(t + uint64_t(ref_)));
        PictureSettingRow row;
        row.pict = entry;
        row.caption.assign(item.pic_name[i], u16len(item.pic_name[i]));
        rows_.push_back(std::move(row));
    }
}

uint64_t PictureSettingList::ListTimeOf(uint32_t tc) const {
    return item_.cur_conv->TimeCodeToTime(tc) - uint64_t(ref_);
}

// Finds the last row at or before tc. With rows at 10, 20 and 30 seconds, 25 gives 1 and 5 gives
// -1.
int PictureSettingList::RowInForce(uint32_t tc) const {
    if (tc < rows_[0].tc()) return -1;
    int i = 0;
    while (i + 1 < int(rows_.size()) && rows_[size_t(i) + 1].tc() <= tc) ++i;
    return i;
}

void PictureSettingList::Place(PictureSettingRow& row, const Pict& pict,
                               const std::u16string& caption, uint32_t tc) {
    row.pict = pict;
    row.pict.tc = ToTimeCode(tc);
    SetPictRelativeTime(row.pict, ListTimeOf(tc));
    row.caption = CutText(caption, kPictNameChars - 1);
}

int PictureSettingList::Insert(PictureSettingRow row) {
    // The search starts at 1 so that the base row stays first; a row with an equal timecode goes
    // after the existing one.
    size_t i = 1;
    while (i < rows_.size() && rows_[i].tc() <= row.tc()) ++i;
    rows_.insert(rows_.begin() + ptrdiff_t(i), std::move(row));
    return int(i);
}

int PictureSettingList::Set(const Pict& p, const std::u16string& caption, uint32_t from,
                            bool range_on, uint32_t to) {
    const uint32_t first = TimeCodeToWord(item_.xe_TCi);
    if (from < first) return -1;
    // An empty or reversed range is treated as a single point, replacing a row at exactly that
    // timecode or adding one.
    if (!range_on || to <= from) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].tc() == from) {
                Place(rows_[i], p, caption, from);
                return int(i);
            }
        }
        PictureSettingRow row;
        Place(row, p, caption, from);
        return Insert(std::move(row));
    }
    // The setting in force before `from` resumes at `to`.
    PictureSettingRow resumed = rows_[0];
    if (first < from) {
        // Walks back to the nearest row before `from`; row 0 stands in when there is none.
        for (size_t i = rows_.size() - 1; i >= 1; --i) {
            if (rows_[i].tc() < from) {
                resumed = rows_[i];
                break;
            }
        }
    }
    Place(resumed, resumed.pict, resumed.caption, to);
    std::vector<size_t> between;  // rows after row 0 within from .. to
    for (size_t i = 1; i < rows_.size(); ++i) {
        if (rows_[i].tc() >= from && rows_[i].tc() <= to) between.push_back(i);
    }
    PictureSettingRow with_p;
    Place(with_p, p, caption, from);
    if (between.empty()) {
        Insert(std::move(resumed));
        return Insert(std::move(with_p));
    }
    // The last row in the range becomes the resumed setting and the first becomes the new one. For
    // a range of 10 to 20 with rows at 12, 15 and 18, 18 moves to 20, 12 moves to 10, and 15 is
    // erased.
    rows_[between.back()] = std::move(resumed);
    between.pop_back();
    if (between.empty()) return Insert(std::move(with_p));
    const size_t p_index = between.front();
    rows_[p_index] = std::move(with_p);
    // Erasing from the back keeps the remaining indices valid; between[0] is spared because it now
    // holds the new setting.
    for (size_t k = between.size(); k-- > 1;) rows_.erase(rows_.begin() + ptrdiff_t(between[k]));
    return int(p_index);
}

int PictureSettingList::Delete(int index) {
    if (index < 1 || index >= int(rows_.size())) return -1;
    rows_.erase(rows_.begin() + index);
    // Returns the row to select next: deleting index 3 of four rows gives 2.
    return std::min(index, int(rows_.size()) - 1);
}

void PictureSettingList::DeleteAll() { rows_.resize(1); }

void PictureSettingList::Merge(const std::vector<PictureRow>& file_rows) {
    const uint32_t first = TimeCodeToWord(item_.xe_TCi);
    for (const PictureRow& r : file_rows) {
        // Rows before the item's start are moved onto it and so replace row 0; if there are
        // several, the last one wins.
        const uint32_t tc = std::max(r.tc, first);
        auto same = std::find_if(rows_.begin(), rows_.end(),
                                 [tc](const PictureSettingRow& row) { return row.tc() == tc; });
        if (same != rows_.end()) {
            Place(*same, r.pict, r.caption, tc);
            // Place has just stored a list time, but the base row needs the first clip's in point.
            if (same == rows_.begin()) SetPictRelativeTime(same->pict, first_in_);
            continue;
        }
        PictureSettingRow row;
        Place(row, r.pict, r.caption, tc);
        Insert(std::move(row));
    }
}

PictureSettingList::Stored PictureSettingList::Apply() {
    Stored result;
    item_.pic0 = rows_[0].pict;
    item_.pic0.tc = item_.xe_TCi;
    std::fill(std::begin(item_.pic0.dummy), std::end(item_.pic0.dummy), 0);
    u16copy(item_.pic0_name, kPictNameChars, rows_[0].caption);
    result.stored = 1;
    for (int i = 0; i < NOL_PICT_TABLE_SIZE; ++i) {
        Pict& entry = item_.pic[i];
        // The first unused entry gets time 0 so that loading stops there, and older entries behind
        // it are never reached. A full table has no such mark.
        if (size_t(i) + 1 >= rows_.size()) {
            entry.tc = TimeCode{};
            SetPictRelativeTime(entry, 0);
            break;
        }
        const PictureSettingRow& row = rows_[size_t(i) + 1];
        entry = row.pict;
        SetPictRelativeTime(entry, ListTimeOf(row.tc()));
        entry.tc = TimeCode{};
        u16copy(item_.pic_name[i], kPictNameChars, row.caption);
        ++result.stored;
    }
    // Rows beyond the base and the table's size are not stored; with two too many, left_out is 2.
    result.left_out = int(rows_.size()) - result.stored;
    return result;
}
