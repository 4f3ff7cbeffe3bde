// SliderSpinEdit.h - an edit with an up-down bound to a trackbar, over a dialog's controls: the
// edit shows the value, the trackbar its position, both kept within the pair's limits.
#pragma once

#include <vector>

#include "platform/ui/dialog.h"

class SliderSpinEdit {
  public:
    struct Limits {
        int lowest = 0, highest = 100;       // values accepted
        int track_min = 0, track_max = 100;  // the trackbar's (and up-down's) range
        int line_step = 1, page_step = 10;
    };
    enum class ScrollCode { Line, Page, Thumb };

    // Binds the pair to the dialog's edit and trackbar and shows `start`; false when either
    // control is missing.
    bool Init(nolui::DialogModel& dialog, int edit_id, int trackbar_id, const Limits& limits,
              int start);
    // The edit shows v (with thousands separators), the trackbar moves to v.
    void SetValue(int v);
    // The number formed by the decimal digits of the edit's text (its first 31 characters);
    // every other character is skipped.
    int GetValue() const;
    // After the trackbar moved: its position, rounded to the line or page step for those codes,
    // clamped to the limits (the trackbar set back when clamped), shown; returns it.
    int OnScroll(ScrollCode code);
    // The up-down: the value plus delta when that stays within the limits (shown), else the
    // value unchanged.
    int Step(int delta);
    // The edit left: its value clamped to the limits (the edit rewritten only when clamped),
    // the trackbar set to it; returns it.
    int Commit();
    // Tick marks: every multiple of the page step from one step up to below the maximum.
    std::vector<int> Ticks() const;

    int edit_id() const { return edit_; }
    int trackbar_id() const { return trackbar_; }

  private:
    nolui::DialogModel* dialog_ = nullptr;
    int edit_ = 0, trackbar_ = 0;
    Limits limits_;
};
