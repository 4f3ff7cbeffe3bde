// ViewerToolWindow.h - what the chapter list and the picture settings windows share: the tool's
// context and item, and the frame they last asked the viewer for, which the viewer shows again
// when the window becomes active (another tool may have moved it meanwhile).
#pragma once

#include <cstdint>
#include <string>

#include "ChapterList.h"
#include "ToolLaunch.h"
#include "platform/ui/dialog.h"

namespace analysis {

class ViewerToolWindow : public nolui::DialogModel {
  public:
    // The item frame the viewer was last asked for (-1: none yet).
    int CurrentFrame() const { return current_; }
    // The window became active: the viewer shows this window's frame again.
    virtual void Activated();
    // Delete pressed in the list.
    virtual void DeleteSelected() = 0;
    // Apply: the window's rows into the item.
    virtual void Apply() = 0;

  protected:
    ViewerToolWindow(std::u16string caption, const ToolContext& context);

    // Shows the item at list time t (rate-converted items). The frame remembered is the item's
    // frame at that time (not the timecode's frame count), so that showing it again finds the
    // same picture.
    void ShowListTime(uint64_t t, const ChapterList& axis);
    void ShowItemFrame(int64_t n);

    ToolContext context_;
    JobItem& item_;

  private:
    int current_ = -1;
    uint64_t shown_time_ = 0;  // rate-converted items: the time last shown, from the first frame
};

}  // namespace analysis
