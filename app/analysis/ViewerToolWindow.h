// ViewerToolWindow.h - what the chapter list and the picture settings windows share: the tool's
// context and item, the frame they last asked the viewer for, which the viewer shows again when
// the window becomes active (another tool may have moved it meanwhile), and the window's place
// and column widths kept in the registry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChapterList.h"
#include "ToolLaunch.h"
#include "platform/ui/dialog.h"

namespace analysis {

// Where a tool window was and how wide its list's columns were.
struct ToolWindowLayout {
    std::optional<std::array<int, 4>> place;  // x, y, width, height in screen pixels
    int list = 0;                             // the list view's identifier
    std::vector<int> columns;                 // its column widths
};

class ViewerToolWindow : public nolui::DialogModel {
  public:
    // The layout stored in the registry (read when the window opens; a view uses the place
    // only where a screen shows it), and storing the layout the window closes with.
    virtual ToolWindowLayout StoredLayout() const = 0;
    virtual void StoreLayout(const ToolWindowLayout& layout) = 0;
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

    // A DWORD value of the application's registry key (none when missing), and writing one.
    static std::optional<uint32_t> StoredValue(const std::string& name);
    static void StoreValue(const std::string& name, int value);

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
