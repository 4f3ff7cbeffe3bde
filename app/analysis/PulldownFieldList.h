// PulldownFieldList.h - the phase list of the inverse pulldown window without window code.
//
// A row is one pulldown point (a frame's timecode, one of its two fields, a phase), kept in
// timecode-then-field order. The list keeps an undo and a redo history of whole-list snapshots
// and one cached copy. Its limits are counts: at most kPulldownRowsMax rows, kPulldownSnapshots
// snapshots in the two histories together, and kPulldownStoreEntries entries held by the rows,
// the snapshots and the cache together; an operation that would pass a limit is skipped as a
// whole (a row not added, a snapshot not taken), never partly done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NolTypes.h"
#include "TimeBase.h"

struct INolTrace;

inline constexpr int kPulldownRowsMax = I32_STATE_TABLE_SIZE;
inline constexpr int kPulldownSnapshots = 100;
inline constexpr size_t kPulldownStoreEntries = 524288;

// Phase codes of a point.
enum PulldownPhase : int {
    kPhaseAuto = 0,  // detected automatically
    // 1 .. 5: a position of the 2:3 cadence (see PhaseAfterFields)
    kPhaseVideo = 6,  // interlaced
    kPhaseEof = 8,
    kPhaseProgressive = 9,
};

inline bool IsCadencePhase(int phase) { return phase >= 1 && phase <= 5; }

// The name of a phase on the first (field_idx 0) or second field: "Auto", "B3" / "D3", ...,
// "Video", "EOF", "Prog"; "??" for a code without a name.
const char* PulldownStateName(int field_idx, int phase);

// The cadence phase n fields after a point of phase p (1 .. 5): (p - n) mod 5 with 0 read as 5,
// for any n of either sign. Codes outside 1 .. 5 are returned unchanged.
int PhaseAfterFields(int phase, int64_t n);

// The name of position `index` of the 10-field cycle A1 A2 B1 B2 B3 C1 C2 D1 D2 D3, the index
// taken modulo 10 (non-negative).
const char* CycleName(int64_t index);

// Order of points: timecode (packed, unsigned), then field.
bool PointBefore(const I32State& a, const I32State& b);
bool SamePoint(const I32State& a, const I32State& b);

// Fields from a to b on the converter's frame axis (negative when b lies before a).
int64_t FieldDistance(const TimeConverter& conv, const I32State& a, const I32State& b);

class PulldownFieldList {
  public:
    enum class Stack { Undo, Redo };

    explicit PulldownFieldList(const TimeConverter& conv) : conv_(&conv) {}

    const TimeConverter& Converter() const { return *conv_; }
    int RowCount() const { return int(rows_.size()); }
    const I32State& Row(int index) const { return rows_[size_t(index)]; }
    const std::vector<I32State>& Rows() const { return rows_; }
    int Selected() const { return selected_; }
    // Grows with every change of the rows or the selection (views redraw on a change).
    uint64_t Revision() const { return revision_; }

    // Column texts: "hh:mm:ss:ff:/F" (F the field from 1), the distance to the next row (empty
    // for the last), the phase name.
    std::string TimecodeText(int row) const;
    std::string DistanceText(int row) const;
    std::string PhaseText(int row) const;

    // Recording of snapshots by InsertOrReplace (off while a list file is merged).
    void SetRecordUndo(bool on) { record_undo_ = on; }

    // Replaces the rows by the entries up to the first zero timecode (at most kPulldownRowsMax),
    // recording an undo snapshot and clearing the redo history.
    // With a tracer above level 1, each row is traced at level 2.
    void BuildFieldList(const I32State* entries, size_t count, INolTrace* log = nullptr);
    // Adds a row at index (clamped); false when the list or the store is full.
    bool InsertRow(int index, const I32State& entry);
    // A point at an existing row's timecode and field replaces its phase; any other point is
    // inserted in order. Records a snapshot when recording is on.
    void InsertOrReplace(const I32State& entry);
    void DeleteSelected();
    void ClearList();

    bool SaveSnapshot(Stack stack);
    void ClearStack(Stack stack);
    int StackDepth(Stack stack) const { return int(Of(stack).size()); }
    // The top snapshot of `from` becomes the rows; the rows go onto `to` (when a snapshot can be
    // taken). Result: the snapshots left on `from`, or -1 when it was empty.
    int RestoreSnapshot(Stack from, Stack to);

    // Selects the row (clamped; none for an empty list).
    void SelectRow(int index);
    void ClearSelection();
    int FirstRowNotBefore(const I32State& point) const;
    // The last row at or before the point, or -1.
    int GoverningRowIndex(const I32State& point) const;
    // As GoverningRowIndex; a row found is selected and copied into the point.
    int GoverningRow(I32State& point);
    // The phase the list gives the point (the governing row's, advanced along the cadence);
    // selects the governing row, or clears the selection when there is none (phase 0).
    int PhaseAt(const I32State& point);

    // Drops rows that only continue the row before them (same video, progressive or automatic
    // phase, or the same cadence). Records an undo snapshot when rows were dropped.
    void Compact();
    bool CacheList();
    void RecallCache();
    void SwapCache();
    bool CacheEmpty() const { return cache_.empty(); }
    const std::vector<I32State>& Cache() const { return cache_; }

    // Searches from the first row not before the point; a row index or -1.
    int FindShortPair(const I32State& point, int64_t n, bool forward) const;
    int FindLongPair(const I32State& point, int64_t n, bool forward) const;
    int FindVideoRow(const I32State& point, bool forward) const;

    size_t StoreInUse() const;
    int SnapshotsInUse() const { return int(undo_.size() + redo_.size()); }

  private:
    using Snapshot = std::vector<I32State>;
    std::vector<Snapshot>& Of(Stack s) { return s == Stack::Undo ? undo_ : redo_; }
    const std::vector<Snapshot>& Of(Stack s) const { return s == Stack::Undo ? undo_ : redo_; }
    size_t StoreFree() const { return kPulldownStoreEntries - StoreInUse(); }
    bool SlotFree() const { return SnapshotsInUse() < kPulldownSnapshots; }
    void Changed() { ++revision_; }
    int64_t Distance(int row) const;  // to the next row
    template <typename Pred>
    int FindPair(const I32State& point, bool forward, int backward_last, Pred pred) const;

    const TimeConverter* conv_;
    std::vector<I32State> rows_;
    std::vector<Snapshot> undo_;
    std::vector<Snapshot> redo_;
    std::vector<I32State> cache_;
    int selected_ = -1;
    bool record_undo_ = true;
    uint64_t revision_ = 0;
};
