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
    std::string DistanceLabel() const;
    void SetBaseToCurrent() { base_ = current_; }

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
    void AfterListCommand();

    JobItem& item_;
    INolPdnFile* file_;
    bool use_file_;
    bool file_open_ = false;
    PulldownFieldList list_;
    std::vector<I32State> original_;
    Point current_, base_;
    int start_ = 0, count_ = 0;
    int rpt_thres_ = 0;
    bool undo_enabled_ = false, redo_enabled_ = false, recall_enabled_ = false;
    bool closed_ = false;
};
