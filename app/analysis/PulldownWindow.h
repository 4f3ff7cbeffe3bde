// PulldownWindow.h - the inverse pulldown window's controller: the item's phase list in a
// PulldownFieldList, the current point moved field by field over the item's frames with the
// phase the list gives it, the list commands with their undo and redo history, the rebuild from
// the pulldown information file, list files and the field report; OK writes the list back into
// the item, Cancel leaves the item's list as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "JobItem.h"
#include "NolInterfaces.h"
#include "PulldownFieldList.h"
#include "PulldownListFile.h"
#include "PulldownReport.h"

class Ci32 {
  public:
    struct Point {
        I32State e{};
        int frame = 0;  // on the converter's axis
    };
    enum class SetResult { Done, ZeroTimecode };
    enum class Search { Short, Long, Video };
    // The five points: the current point, the base point the distances count from, and three
    // marks (points 1 to 3; frame 0 means unset).
    enum class PointId { Current, Base, Mark1, Mark2, Mark3 };
    static constexpr int kPointCount = 5;

    static constexpr const char* kZeroTimecodeText = "00:00:00:00 is not allowed.";
    static constexpr int kPairingDefault = 80;
    static constexpr int kToleranceDefault = 6;

    // `file` null: no pulldown information file (rebuild and report unavailable).
    Ci32(JobItem& item, INolPdnFile* file, bool use_file);
    ~Ci32();
    Ci32(const Ci32&) = delete;
    Ci32& operator=(const Ci32&) = delete;

    // Sets the entries' timecodes, builds the list, opens the information file when asked.
    void Open();
    bool FileOpen() const { return file_open_; }
    PulldownFieldList& List() { return list_; }
    const PulldownFieldList& List() const { return list_; }

    // ---- The current point ----
    const Point& Current() const { return current_; }
    int StartFrame() const { return start_; }
    int FrameCount() const { return count_; }
    // "<" and ">": one field back or forward within the item.
    void StepBack();
    void StepForward();
    // The field radios: the point's field (its phase code kept).
    void SetField(int field_idx);
    // A phase radio.
    void SetPhase(int phase) { current_.e.phase = char(phase); }
    // A timecode typed into the point's field: the frame clamped into the item.
    void MoveTo(uint32_t tc);
    // A row gaining the focus, or "...": the point takes the row's entry.
    void TakeRow(int row);
    void TakeGoverningRow();
    // The phase of the point from the rows before it (the governing row selected).
    void PhaseAt();
    // The point's distance label from the base point (thousands separators).
    std::string DistanceLabel() const { return PointLabel(PointId::Current); }
    void SetBaseToCurrent() { PointFromCurrent(PointId::Base); }

    // ---- The base point and the marks ----
    const Point& PointOf(PointId id) const { return points_[size_t(id)]; }
    // A mark whose frame is 0 is unset; the current and base points are always set.
    bool PointIsSet(PointId id) const;
    // "<=": the current point takes the point when its frame lies within the item (false:
    // nothing changed), its phase from the list.
    bool CurrentFromPoint(PointId id);
    // "=>": the point takes the current point.
    void PointFromCurrent(PointId id);
    // "Search": the current point takes the point, then the row that governs it.
    void CurrentFromPointsRow(PointId id);
    // The point's field radios.
    void SetPointField(PointId id, int field_idx);
    // "<" and ">" of the base or a mark (an unset mark first takes the item's start); false
    // when the point did not move.
    bool StepPointBack(PointId id);
    void StepPointForward(PointId id);
    // A timecode typed into the point's field and left: the current and base points are
    // clamped into the item; a mark takes the frame as it is, and frame 0 unsets it.
    void TypePoint(PointId id, uint32_t tc);
    // A timecode stepped, pasted or dropped onto the point's field: the frame clamped into the
    // item; nothing when it is the point's frame already.
    void DropPoint(PointId id, uint32_t tc);
    // The point's field distance from the base point with thousands separators ("" for an
    // unset mark).
    std::string PointLabel(PointId id) const;
    // The cycle display ("--" buttons): each press assumes the cadence one frame further on.
    void AdvanceCycle();
    bool CycleShown() const { return cycle_shown_; }
    // The cycle position the display gives the point ("--" while off or unset).
    std::string CycleName(PointId id) const;
    // The item frame of the current point, for the chapter list.
    int CurrentItemFrame() const { return current_.frame - start_; }

    // ---- List commands ----
    SetResult OnSet();
    void OnDelete();
    void OnDeleteAll();
    void OnOriginal();
    void OnCompact() { list_.Compact(); }
    void OnCache() { recall_enabled_ = list_.CacheList() || recall_enabled_; }
    void OnRecall() { list_.RecallCache(); }
    void OnSwap() { list_.SwapCache(); }
    void OnUndo();
    void OnRedo();
    bool UndoEnabled() const { return undo_enabled_; }
    bool RedoEnabled() const { return redo_enabled_; }
    bool RecallEnabled() const { return recall_enabled_; }
    // A search from the current point; the row found becomes the current point. -1: none.
    int OnSearch(Search kind, int n, bool backward);

    // ---- Thresholds, rebuild, files, report ----
    int pairing = kPairingDefault;
    int tolerance = kToleranceDefault;
    // "Apply": the list rebuilt from the information file (unchanged unless it answers S_OK).
    HRESULT Rebuild();
    bool LoadList(const std::string& path, FileProblem& problem);
    bool SaveList(const std::string& path, PulldownListForm form, FileProblem& problem) const;
    PulldownReport Detail();

    // ---- Closing ----
    void OnOK();
    void OnCancel();

  private:
    void SetFrame(Point& p, int frame);
    int ClampFrame(int frame) const;
    Point& Mutable(PointId id) { return points_[size_t(id)]; }

    JobItem& item_;
    INolPdnFile* file_;
    bool use_file_;
    bool file_open_ = false;
    PulldownFieldList list_;
    std::vector<I32State> original_;
    Point points_[kPointCount];
    Point& current_ = points_[size_t(PointId::Current)];
    Point& base_ = points_[size_t(PointId::Base)];
    bool cycle_shown_ = false;
    int cycle_k_ = 0;
    int start_ = 0, count_ = 0;
    int rpt_thres_ = 0;
    bool undo_enabled_ = false, redo_enabled_ = false, recall_enabled_ = false;
    bool closed_ = false;
};
