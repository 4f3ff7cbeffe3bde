// PulldownFieldList.cpp - the phase list of the inverse pulldown window.
#include "PulldownFieldList.h"

#include <algorithm>
#include <cstdio>

#include "NolInterfaces.h"
#include "TraceText.h"

namespace {

// Keeps pulldown points in order and answers which phase holds at a given point, with undo, redo
// and a cached copy of the list. Look-ups find the last row at or before a point, measure the
// distance in fields and step the phase along the cadence by that distance. Commands that replace
// the rows take their snapshot first, since it copies the rows as they stand, and then refill the
// list through InsertRow. Rows, snapshots and cache draw on one entry budget. Each change raises
// the revision.
constexpr const char* kCycleNames[10] = {"A1", "A2", "B1", "B2", "B3",
                                         "C1", "C2", "D1", "D2", "D3"};

// The C++ remainder takes the sign of a, so -2 % 5 is -2; adding m gives 3. m must be positive.
int64_t FloorMod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// The cadence index of a row's phase in the compaction rule: codes 1 .. 5 give 0 .. 4; -1 for
// any other code.
int CadenceIndex(int phase) { return IsCadencePhase(phase) ? phase - 1 : -1; }

}  // namespace

// The phase number repeats every 5 fields but the names every 10, because the field parity flips:
// phase 5 is "A1" on a first field and, five fields later, "C1" on a second.
const char* PulldownStateName(int field_idx, int phase) {
    static constexpr const char* kFirst[6] = {"Auto", "B3", "D2", "B1", "C2", "A1"};
    static constexpr const char* kSecond[6] = {"Auto", "D3", "B2", "D1", "A2", "C1"};
    if (phase >= 0 && phase <= 5) return field_idx == 0 ? kFirst[phase] : kSecond[phase];
    switch (phase) {
        case kPhaseVideo:
            return "Video";
        case kPhaseEof:
            return "EOF";
        case kPhaseProgressive:
            return "Prog";
        default:
            return "??";
    }
}

int PhaseAfterFields(int phase, int64_t n) {
    if (!IsCadencePhase(phase)) return phase;
    // The phase counts down as fields advance: phase 1 after 3 fields is 1 - 3 = -2, which gives
    // 3. Reducing n first keeps the subtraction from overflowing for extreme distances.
    const int64_t m = FloorMod(int64_t(phase) - FloorMod(n, 5), 5);
    return m == 0 ? 5 : int(m);
}

const char* CycleName(int64_t index) { return kCycleNames[FloorMod(index, 10)]; }

bool PointBefore(const I32State& a, const I32State& b) {
    const uint32_t ta = TimeCodeToWord(a.tc);
    const uint32_t tb = TimeCodeToWord(b.tc);
    if (ta != tb) return ta < tb;
    return a.field_idx < b.field_idx;
}

// The phase is ignored, so two entries for one field are the same point even when their phases
// differ.
bool SamePoint(const I32State& a, const I32State& b) {
    return a.tc == b.tc && a.field_idx == b.field_idx;
}

int64_t FieldDistance(const TimeConverter& conv, const I32State& a, const I32State& b) {
    // Each frame counts as two fields: from frame 100, second field (201), to frame 102, first
    // field (204), is 3.
    const int64_t fa = 2 * int64_t(conv.TimeCodeToFrames(TimeCodeToWord(a.tc))) + a.field_idx;
    const int64_t fb = 2 * int64_t(conv.TimeCodeToFrames(TimeCodeToWord(b.tc))) + b.field_idx;
    return fb - fa;
}

// ---- Texts ----

std::string PulldownFieldList::TimecodeText(int row) const {
    const I32State& e = Row(row);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d:/%d", e.tc.h, e.tc.m, e.tc.s, e.tc.f,
                  e.field_idx + 1);
    return text;
}

std::string PulldownFieldList::DistanceText(int row) const {
    // The last row must be caught here, because Distance reads the row after it.
    if (row + 1 >= RowCount()) return {};
    return std::to_string(Distance(row));
}

std::string PulldownFieldList::PhaseText(int row) const {
    return PulldownStateName(Row(row).field_idx, Row(row).phase);
}

int64_t PulldownFieldList::Distance(int row) const {
    return FieldDistance(*conv_, rows_[size_t(row)], rows_[size_t(row) + 1]);
}

// Counts entries, not bytes. StoreFree subtracts this from the limit without a sign, so every path
// that adds entries has to check for room first.
size_t PulldownFieldList::StoreInUse() const {
    size_t n = rows_.size() + cache_.size();
    for (const Snapshot& s : undo_) n += s.size();
    for (const Snapshot& s : redo_) n += s.size();
    return n;
}

// ---- Rows ----

void PulldownFieldList::BuildFieldList(const I32State* entries, size_t count, INolTrace* log) {
    SaveSnapshot(Stack::Undo);
    ClearStack(Stack::Redo);
    ClearList();
    LONG level = 0;
    // Without a tracer the level stays 0, so the trace below is never reached with a null log.
    if (log) log->GetTraceLevel(&level);
    for (size_t i = 0; i < count && i < size_t(kPulldownRowsMax); ++i) {
        const I32State& e = entries[i];
        if (TimeCodeIsZero(e.tc)) break;
        InsertRow(int(i), e);
        if (level > 1) {
            char line[96];
            std::snprintf(line, sizeof line, "i32_list %d: %02d:%02d:%02d:%02d.%d (%d)", int(i),
                          e.tc.h, e.tc.m, e.tc.s, e.tc.f, e.field_idx, e.phase);
            TraceLine(log, 2, line);
        }
    }
}

bool PulldownFieldList::InsertRow(int index, const I32State& entry) {
    if (RowCount() >= kPulldownRowsMax || StoreFree() == 0) return false;
    // Only the index is clamped; keeping timecode order is up to the caller.
    index = std::clamp(index, 0, RowCount());
    rows_.insert(rows_.begin() + index, entry);
    // Keeps the selection on the same row: with row 3 selected, an insert at 2 moves it to 4. No
    // selection (-1) stays as it is.
    if (selected_ >= index) ++selected_;
    Changed();
    return true;
}

void PulldownFieldList::InsertOrReplace(const I32State& entry) {
    const int s = FirstRowNotBefore(entry);
    if (record_undo_) {
        SaveSnapshot(Stack::Undo);
        ClearStack(Stack::Redo);
    }
    if (s < RowCount() && SamePoint(rows_[size_t(s)], entry)) {
        rows_[size_t(s)] = entry;
        selected_ = s;
        Changed();
        return;
    }
    // With recording off, an inserted row is not selected and the selection stays on its former
    // row; a replaced row is selected either way.
    if (InsertRow(s, entry) && record_undo_) {
        selected_ = s;
        Changed();
    }
}

void PulldownFieldList::DeleteSelected() {
    if (selected_ < 0 || selected_ >= RowCount()) return;
    SaveSnapshot(Stack::Undo);
    ClearStack(Stack::Redo);
    const int index = selected_;
    rows_.erase(rows_.begin() + index);
    selected_ = -1;
    // The row that moved up is selected, or the new last row when the end was deleted: removing
    // row 4 of rows 0 to 4 selects 3.
    SelectRow(index);
    Changed();
}

void PulldownFieldList::ClearList() {
    rows_.clear();
    selected_ = -1;
    Changed();
}

// ---- History ----

bool PulldownFieldList::SaveSnapshot(Stack stack) {
    // Both histories share the slots, and even an empty list takes one.
    if (!SlotFree() || StoreFree() < rows_.size()) return false;
    Of(stack).push_back(rows_);
    return true;
}

void PulldownFieldList::ClearStack(Stack stack) { Of(stack).clear(); }

int PulldownFieldList::RestoreSnapshot(Stack from, Stack to) {
    std::vector<Snapshot>& source = Of(from);
    if (source.empty()) return -1;
    // Must come before ClearList, which empties the rows being saved. The two stacks must differ,
    // or the rows just pushed would be the top that is restored.
    SaveSnapshot(to);
    ClearList();
    // The snapshot holds its entries until every row is in, as a copy would.
    const Snapshot& top = source.back();
    for (size_t i = 0; i < top.size(); ++i) InsertRow(int(i), top[i]);
    source.pop_back();
    return int(source.size());
}

// ---- Selection and look-ups ----

void PulldownFieldList::SelectRow(int index) {
    selected_ = rows_.empty() ? -1 : std::clamp(index, 0, RowCount() - 1);
    Changed();
}

void PulldownFieldList::ClearSelection() {
    selected_ = -1;
    Changed();
}

// Gives RowCount() when every row lies before the point, so callers test the result before using
// it as an index.
int PulldownFieldList::FirstRowNotBefore(const I32State& point) const {
    int i = 0;
    while (i < RowCount() && PointBefore(rows_[size_t(i)], point)) ++i;
    return i;
}

int PulldownFieldList::GoverningRowIndex(const I32State& point) const {
    for (int i = RowCount() - 1; i >= 0; --i) {
        if (!PointBefore(point, rows_[size_t(i)])) return i;
    }
    return -1;
}

// The whole row is copied, its phase included. When no row is found, both the point and the
// selection stay as they were, unlike in PhaseAt.
int PulldownFieldList::GoverningRow(I32State& point) {
    const int g = GoverningRowIndex(point);
    if (g >= 0) {
        SelectRow(g);
        point = rows_[size_t(g)];
    }
    return g;
}

int PulldownFieldList::PhaseAt(const I32State& point) {
    const int g = GoverningRowIndex(point);
    if (g < 0) {
        ClearSelection();
        return kPhaseAuto;
    }
    SelectRow(g);
    const I32State& row = rows_[size_t(g)];
    // For a row of phase 5 and a point 7 fields later, the result is phase 3.
    const int64_t n = FieldDistance(*conv_, row, point);
    return n == 0 ? row.phase : PhaseAfterFields(row.phase, n);
}

// ---- List commands ----

void PulldownFieldList::Compact() {
    // One snapshot slot and a copy of every row serve as scratch.
    if (rows_.empty() || !SlotFree() || StoreFree() < rows_.size()) return;
    std::vector<I32State> kept{rows_.front()};
    bool dropped = false;
    for (size_t i = 1; i < rows_.size(); ++i) {
        const I32State& r = rows_[i];
        I32State& last = kept.back();
        // Two neighbouring EOF rows are not merged, as that phase is not in the list.
        if (r.phase == last.phase &&
            (r.phase == kPhaseVideo || r.phase == kPhaseProgressive || r.phase == kPhaseAuto)) {
            dropped = true;
            continue;
        }
        // Measured from the last kept row, not from the dropped ones between.
        const int64_t b = FieldDistance(*conv_, last, r);
        int c = CadenceIndex(last.phase);
        // A progressive row two fields earlier is treated as phase 5, so only a row of phase 3 can
        // continue it.
        if (last.phase == kPhaseProgressive && b == 2) c = 4;
        const int d = CadenceIndex(r.phase);
        // Zero means the row is where the cadence would be anyway: phase 5 (c = 4), then phase 3
        // (d = 2) 7 fields later gives 2 + 7 - 4 = 5, and the row is dropped.
        if (c < 0 || d < 0 || (d + b - c) % 5 != 0) {
            kept.push_back(r);
            continue;
        }
        dropped = true;
        // A progressive pair followed by its cadence starts that cadence.
        if (last.phase == kPhaseProgressive) last.phase = 5;
    }
    if (!dropped) return;
    // The check at the top guarantees room for this snapshot, and the shorter list then fits in
    // the space the old rows gave up.
    SaveSnapshot(Stack::Undo);
    ClearList();
    for (size_t i = 0; i < kept.size(); ++i) InsertRow(int(i), kept[i]);
}

bool PulldownFieldList::CacheList() {
    // Cleared first so that its entries count as free; when the rows still do not fit, the cache
    // stays empty.
    cache_.clear();
    if (StoreFree() < rows_.size()) return false;
    cache_ = rows_;
    return true;
}

void PulldownFieldList::RecallCache() {
    SaveSnapshot(Stack::Undo);
    // The rows go before the room is measured, which frees their entries. An empty cache thus
    // leaves an empty list, and the cache keeps its rows for another recall.
    ClearList();
    if (cache_.empty() || StoreFree() < cache_.size()) return;
    for (size_t i = 0; i < cache_.size(); ++i) InsertRow(int(i), cache_[i]);
}

void PulldownFieldList::SwapCache() {
    if (!SlotFree()) return;
    // The total number of entries does not change, so no room check is needed. A second swap
    // brings the rows back.
    rows_.swap(cache_);
    selected_ = -1;
    Changed();
}

// ---- Searches ----

template <typename Pred>
int PulldownFieldList::FindPair(const I32State& point, bool forward, int backward_last,
                                Pred pred) const {
    int s = FirstRowNotBefore(point);
    if (forward) {
        // The point's own row is skipped, so repeating the search from a found row moves on to the
        // next one.
        if (s < RowCount() && SamePoint(rows_[size_t(s)], point)) ++s;
        for (int i = s; i + 1 < RowCount(); ++i) {
            if (pred(Distance(i))) return i;
        }
        return -1;
    }
    // Only whole pairs: the last row has no successor to measure.
    for (int i = std::min(s - 1, RowCount() - 2); i >= backward_last; --i) {
        if (pred(Distance(i))) return i;
    }
    return -1;
}

int PulldownFieldList::FindShortPair(const I32State& point, int64_t n, bool forward) const {
    return FindPair(point, forward, 0, [n](int64_t d) { return d <= n; });
}

int PulldownFieldList::FindLongPair(const I32State& point, int64_t n, bool forward) const {
    // The backward search ends at row 1, so row 0 is found only when searching forward;
    // FindShortPair goes down to 0.
    return FindPair(point, forward, 1, [n](int64_t d) { return d >= n; });
}

int PulldownFieldList::FindVideoRow(const I32State& point, bool forward) const {
    int s = FirstRowNotBefore(point);
    if (forward) {
        if (s < RowCount() && SamePoint(rows_[size_t(s)], point)) ++s;
        // Unlike the pair searches, this one includes the last row, since no distance is measured.
        for (int i = s; i < RowCount(); ++i) {
            if (rows_[size_t(i)].phase == kPhaseVideo) return i;
        }
        return -1;
    }
    for (int i = s - 1; i >= 1; --i) {
        if (rows_[size_t(i)].phase == kPhaseVideo) return i;
    }
    return -1;
}
