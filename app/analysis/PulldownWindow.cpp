// PulldownWindow.cpp - the inverse pulldown window's controller.
#include "PulldownWindow.h"

#include <algorithm>

#include "Cadence.h"
#include "ToolLaunch.h"
#include "platform/com.h"

namespace {

// Runs the editing of a pulldown phase list over one item, from loading the item's entries to
// writing them back. Open must come first: it fixes the item's frame range, fills the list, and
// starts the current and base points at the same place. Moving the current point asks the list for
// the phase at the new field, while the list commands edit rows and set the undo and redo flags.
// The base point and the marks hold copies whose phase is not refreshed until the current point
// takes them over. The item's entries and thresholds are replaced in OnOK, so edits stay in the
// list until then.
std::string WithSeparators(int64_t v) {
    const std::string digits = std::to_string(v < 0 ? -v : v);
    std::string out;
    if (v < 0) out.push_back('-');
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace

// The list takes the item's converter here, so cur_conv must be set before construction. The file
// is borrowed: it is opened and closed by this class but not deleted.
Ci32::Ci32(JobItem& item, INolPdnFile* file, bool use_file)
    : item_(item), file_(file), use_file_(use_file), list_(*item.cur_conv) {}

// The close pairs with a successful I32Open; a file that failed to open or was not asked for is
// left alone.
Ci32::~Ci32() {
    if (file_open_ && file_) file_->I32Close();
}

// The order matters: SetCadence runs before the entries are copied, so both the list and original_
// hold its result. Without clips the start is worked out from input time 0.
void Ci32::Open() {
    const TimeConverter& conv = *item_.cur_conv;
    count_ = int(ItemFrameCount(item_));
    uint64_t first_in = 0;
    if (const auto* clips = item_.Clips(); clips && !clips->empty())
        first_in = clips->front().vid.in_p;
    start_ = RefFrameOffset(item_) + int(ItemTimeToFrames(item_, first_in));
    SetCadence(item_, nullptr);
    original_ = item_.ve_i32.Whole();
    list_.BuildFieldList(original_.data(), original_.size(),
                         analysis::Tools().log ? analysis::Tools().log() : nullptr);
    if (use_file_ && file_) {
        BSTR path = SysAllocString(item_.ve_i32_filename);
        file_open_ = SUCCEEDED(file_->I32Open(path));
        SysFreeString(path);
    }
    // A stored pairing of 0 counts as not set and becomes 80, whereas a stored tolerance of 0 is
    // kept as it is.
    pairing = item_.ve_i32_pulldown_prg_thres ? item_.ve_i32_pulldown_prg_thres : kPairingDefault;
    tolerance = item_.ve_i32_pulldown_rpt_val_thres;
    rpt_thres_ = item_.ve_i32_pulldown_rpt_thres;
    if (!TimeCodeIsZero(item_.ve_i32[0].tc)) {
        current_.e = item_.ve_i32[0];
    } else {
        current_.e = I32State{};
        current_.e.tc = item_.xe_TCi;
    }
    list_.SelectRow(0);
    // The frame is derived from the timecode before the base copies the point, so distances start
    // at 0.
    current_.frame = conv.TimeCodeToFrames(TimeCodeToWord(current_.e.tc));
    base_ = current_;
}

// ---- The current point ----

void Ci32::SetFrame(Point& p, int frame) {
    // Frame number and timecode describe the same place and must change together; steps compare
    // timecodes at the start and frame numbers at the end.
    p.frame = frame;
    p.e.tc = TimeCodeFromWord(item_.cur_conv->FramesToTimeCode(uint32_t(frame)));
}

// Field 1 of frame 50 goes to field 0 of frame 50, then to field 1 of frame 49. At the item's
// first timecode, field 0, nothing changes and the phase is not looked up again.
void Ci32::StepBack() {
    if (current_.e.field_idx == 1) {
        current_.e.field_idx = 0;
    } else if (TimeCodeToWord(item_.xe_TCi) < TimeCodeToWord(current_.e.tc)) {
        SetFrame(current_, current_.frame - 1);
        current_.e.field_idx = 1;
    } else {
        return;
    }
    PhaseAt();
}

void Ci32::StepForward() {
    if (current_.e.field_idx == 0) {
        current_.e.field_idx = 1;
    } else if (current_.frame < start_ + count_ - 1) {
        SetFrame(current_, current_.frame + 1);
        current_.e.field_idx = 0;
    }
    PhaseAt();
}

void Ci32::SetField(int field_idx) { current_.e.field_idx = char(field_idx != 0); }

void Ci32::MoveTo(uint32_t tc) {
    if (tc == TimeCodeToWord(current_.e.tc)) return;
    // The inner max keeps the upper bound from falling below the lower one when the item has no
    // frames, which std::clamp requires.
    const int frame = std::clamp(item_.cur_conv->TimeCodeToFrames(tc), start_,
                                 std::max(start_, start_ + count_ - 1));
    SetFrame(current_, frame);
    PhaseAt();
}

// The point takes the row's own phase with its timecode and field, so PhaseAt is not needed. A row
// outside the list, such as -1, changes nothing.
void Ci32::TakeRow(int row) {
    if (row < 0 || row >= list_.RowCount()) return;
    current_.e = list_.Row(row);
    current_.frame = item_.cur_conv->TimeCodeToFrames(TimeCodeToWord(current_.e.tc));
}

void Ci32::TakeGoverningRow() {
    if (list_.GoverningRow(current_.e) >= 0)
        current_.frame = item_.cur_conv->TimeCodeToFrames(TimeCodeToWord(current_.e.tc));
}

void Ci32::PhaseAt() { current_.e.phase = char(list_.PhaseAt(current_.e)); }

// ---- The base point and the marks ----

int Ci32::ClampFrame(int frame) const {
    return std::clamp(frame, start_, std::max(start_, start_ + count_ - 1));
}

// Frame 0 marks an unset mark, so a mark cannot stand on frame 0 itself.
bool Ci32::PointIsSet(PointId id) const {
    return id == PointId::Current || id == PointId::Base || PointOf(id).frame != 0;
}

bool Ci32::CurrentFromPoint(PointId id) {
    const Point& p = PointOf(id);
    // A frame past the item's last one (a mark typed beyond it) is not a frame to show.
    if (!PointIsSet(id) || p.frame < start_ || p.frame >= start_ + count_) return false;
    current_ = p;
    // The phase copied with the point may be older than the latest list edits, so it is looked up
    // again.
    PhaseAt();
    return true;
}

void Ci32::PointFromCurrent(PointId id) {
    if (id != PointId::Current) Mutable(id) = current_;
}

void Ci32::CurrentFromPointsRow(PointId id) {
    if (!CurrentFromPoint(id)) return;
    TakeGoverningRow();
}

void Ci32::SetPointField(PointId id, int field_idx) {
    Mutable(id).e.field_idx = char(field_idx != 0);
}

bool Ci32::StepPointBack(PointId id) {
    if (id == PointId::Current) {
        // The current point steps through StepBack to get its phase refreshed; comparing frame and
        // field before and after tells whether it moved.
        const Point before = current_;
        StepBack();
        return before.frame != current_.frame || before.e.field_idx != current_.e.field_idx;
    }
    Point& p = Mutable(id);
    if (p.e.field_idx == 1) {
        p.e.field_idx = 0;
    } else if (TimeCodeToWord(item_.xe_TCi) < TimeCodeToWord(p.e.tc)) {
        SetFrame(p, p.frame - 1);
        p.e.field_idx = 1;
    } else {
        return false;
    }
    return true;
}

void Ci32::StepPointForward(PointId id) {
    if (id == PointId::Current) {
        StepForward();
        return;
    }
    Point& p = Mutable(id);
    // A point before the item's start, including an unset mark, is first put on the start and then
    // still stepped, so a mark at field 0 ends on field 1 of that frame.
    if (TimeCodeToWord(p.e.tc) < TimeCodeToWord(item_.xe_TCi)) {
        p.e.tc = item_.xe_TCi;
        p.frame = item_.cur_conv->TimeCodeToFrames(TimeCodeToWord(p.e.tc));
    }
    if (p.e.field_idx == 0) {
        p.e.field_idx = 1;
    } else if (p.frame < start_ + count_ - 1) {
        SetFrame(p, p.frame + 1);
        p.e.field_idx = 0;
    }
}

void Ci32::TypePoint(PointId id, uint32_t tc) {
    if (id == PointId::Current) {
        MoveTo(tc);
        return;
    }
    Point& p = Mutable(id);
    // Leaving the field with its timecode unedited must not move the point.
    if (tc == TimeCodeToWord(p.e.tc)) return;
    const int frame = item_.cur_conv->TimeCodeToFrames(tc);
    if (id == PointId::Base) {
        SetFrame(p, ClampFrame(frame));
        return;
    }
    SetFrame(p, std::max(frame, 0));
    // Frame 0 need not convert to a zero timecode, so it is cleared explicitly to match the unset
    // state.
    if (p.frame == 0) p.e.tc = TimeCode{};  // unset
}

// Unlike a typed timecode, a dropped one is clamped for marks as well. The second comparison
// catches a drop beyond the end when the point already stands on the last frame.
void Ci32::DropPoint(PointId id, uint32_t tc) {
    Point& p = Mutable(id);
    const int frame = item_.cur_conv->TimeCodeToFrames(tc);
    if (frame == p.frame) return;
    const int clamped = ClampFrame(frame);
    if (clamped == p.frame) return;
    SetFrame(p, clamped);
    if (id == PointId::Current) PhaseAt();
}

std::string Ci32::PointLabel(PointId id) const {
    if (!PointIsSet(id)) return {};
    const Point& p = PointOf(id);
    // Distances count fields, two per frame: base at frame 100 field 0 and point at frame 700
    // field 1 give 1401 - 200, shown as "1,201".
    return WithSeparators((2 * int64_t(p.frame) + p.e.field_idx) -
                          (2 * int64_t(base_.frame) + base_.e.field_idx));
}

// The first press also advances the offset, so the display starts at 1: a point on the base frame,
// field 0, reads "B1".
void Ci32::AdvanceCycle() {
    cycle_shown_ = true;
    ++cycle_k_;
}

std::string Ci32::CycleName(PointId id) const {
    static constexpr const char* kNames[10] = {"A1", "A2", "B1", "B2", "B3",
                                               "C1", "C2", "D1", "D2", "D3"};
    if (!cycle_shown_ || !PointIsSet(id)) return "--";
    const Point& p = PointOf(id);
    const int64_t index = p.e.field_idx + 2 * (int64_t(p.frame) + cycle_k_ - int64_t(base_.frame));
    // The remainder is negative for points before the base, hence the added 10: three frames
    // before it, field 0, offset 0, gives -6, then 4, which is "B3".
    return kNames[((index % 10) + 10) % 10];
}

// ---- List commands ----

Ci32::SetResult Ci32::OnSet() {
    // A zero timecode stands for an empty entry, as the test in Open shows, so it cannot be stored
    // as a row.
    if (TimeCodeIsZero(current_.e.tc)) return SetResult::ZeroTimecode;
    list_.InsertOrReplace(current_.e);
    undo_enabled_ = true;
    redo_enabled_ = false;
    return SetResult::Done;
}

void Ci32::OnDelete() {
    list_.DeleteSelected();
    undo_enabled_ = true;
    redo_enabled_ = false;
}

void Ci32::OnDeleteAll() {
    list_.SaveSnapshot(PulldownFieldList::Stack::Undo);
    list_.ClearList();
}

// Goes back to the entries as copied in Open, after SetCadence, not to the last cached or loaded
// list.
void Ci32::OnOriginal() { list_.BuildFieldList(original_.data(), original_.size()); }

void Ci32::OnUndo() {
    const int left =
        list_.RestoreSnapshot(PulldownFieldList::Stack::Undo, PulldownFieldList::Stack::Redo);
    // A negative result enables nothing on the other side; 0 means this was the last step, so redo
    // turns on and undo turns off.
    if (left >= 0) redo_enabled_ = true;
    if (left <= 0) undo_enabled_ = false;
}

void Ci32::OnRedo() {
    const int left =
        list_.RestoreSnapshot(PulldownFieldList::Stack::Redo, PulldownFieldList::Stack::Undo);
    if (left >= 0) undo_enabled_ = true;
    if (left <= 0) redo_enabled_ = false;
}

// The list searches take a forward flag, the inverse of backward, and n is not used for Video.
// Without a match both the selection and the current point stay.
int Ci32::OnSearch(Search kind, int n, bool backward) {
    int row = -1;
    switch (kind) {
        case Search::Short:
            row = list_.FindShortPair(current_.e, n, !backward);
            break;
        case Search::Long:
            row = list_.FindLongPair(current_.e, n, !backward);
            break;
        case Search::Video:
            row = list_.FindVideoRow(current_.e, !backward);
            break;
    }
    if (row >= 0) {
        list_.SelectRow(row);
        TakeRow(row);
    }
    return row;
}

// ---- Rebuild, files, report ----

HRESULT Ci32::Rebuild() {
    if (!file_open_) return E_UNEXPECTED;
    std::vector<I32State> in(I32_STATE_TABLE_SIZE), out(I32_STATE_TABLE_SIZE);
    std::copy(list_.Rows().begin(), list_.Rows().end(), in.begin());
    // Pairing is a percentage and tolerance is passed twice, the second time half as large again:
    // 80 and 6 become 0.8, 6.0 and 9.0.
    const HRESULT hr = file_->I32Rebuild(&item_, in.data(), out.data(), float(pairing) * 0.01f,
                                         float(tolerance), float(tolerance) * 1.5f);
    // Comparing with S_OK rather than using SUCCEEDED means that S_FALSE also leaves the list
    // untouched.
    if (hr == S_OK) list_.BuildFieldList(out.data(), out.size());
    return hr;
}

bool Ci32::LoadList(const std::string& path, FileProblem& problem) {
    // Points are read into a separate vector first, so a failed read leaves the list and the undo
    // flags as they were.
    std::vector<I32State> points;
    if (!ReadPulldownList(path, *item_.cur_conv, points, problem)) return false;
    MergePulldownPoints(list_, points);
    undo_enabled_ = true;
    redo_enabled_ = false;
    return true;
}

bool Ci32::SaveList(const std::string& path, PulldownListForm form, FileProblem& problem) const {
    return WritePulldownList(path, *item_.cur_conv, list_.Rows(), form, problem);
}

PulldownReport Ci32::Detail() {
    if (!file_open_) return {};
    return BuildPulldownReport(*file_, list_.Rows(), item_, pairing, tolerance);
}

// ---- Closing ----

void Ci32::OnOK() {
    item_.ve_i32_pulldown_prg_thres = pairing;
    // This threshold has no control here; the value read in Open is written back unchanged.
    item_.ve_i32_pulldown_rpt_thres = rpt_thres_;
    item_.ve_i32_pulldown_rpt_val_thres = tolerance;
    const std::vector<I32State>& rows = list_.Rows();
    // The entries must be in the item before GetCadence runs on it.
    item_.ve_i32.Assign(rows.data(), rows.data() + rows.size());
    GetCadence(item_, nullptr);
}

void Ci32::OnCancel() {
    // With no entries, the first slot's timecode is zeroed, the value Open tests for to fall back
    // on the item's start timecode.
    if (item_.ve_i32_cnt == 0) item_.ve_i32[0].tc = TimeCode{};
}
