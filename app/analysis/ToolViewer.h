// ToolViewer.h - the frame viewer as the analysis tools see it: requests for a frame, a frame
// at an item time or a field pairing, served by a worker thread, and the pictures its windows
// paint. Requests are made on the GUI thread; an equal repeat of the pending one is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One picture a viewer window paints: 24-bit BGR lines.
struct ViewerPicture {
    std::vector<uint8_t> bgr;  // lines of bytes_per_line bytes
    int width = 0, height = 0, bytes_per_line = 0;
    bool bottom_up = false;  // the first line is the bottom one
    int index = -1;          // the frame shown; -1: none yet
    std::u16string title;
};

class ToolViewer {
  public:
    virtual ~ToolViewer() = default;
    // Frame `index` of the item (a negative index asks for nothing new); false when it is the
    // request already pending.
    virtual bool ShowFrame(int index) = 0;
    // The frame at an item time, titled as frame `index`.
    virtual bool ShowTime(uint64_t time, int index) = 0;
    // Field `field` (0 or 1) of frame `index`; viewers without a field window ignore it.
    virtual bool ShowField(int /*index*/, int /*field*/) { return false; }
    // Hides the field window until the next negative frame request; whether it is shown.
    // Viewers without a field window have none to hide.
    virtual void HideFieldWindow() {}
    virtual bool FieldWindowShown() const { return false; }
    // What the viewer's windows show now: the main window's picture, then the field window's
    // when there is one.
    virtual std::vector<ViewerPicture> Pictures() const = 0;
};
