// FieldViewer.h - the viewer of the inverse pulldown window: a main window and a field window.
// Asked for a frame, the main window shows it. Asked for a field (frame i, field g), the two
// windows show frame i and the pairing of neighbouring fields: for g = 0 the main window shows
// the bottom lines of frame i - 1 with the top lines of frame i and the field window frame i;
// for g = 1 the main window shows frame i and the field window the bottom lines of frame i with
// the top lines of frame i + 1. Stepping field by field reads each frame once and never seeks.
// A frame request forgets the field position, so the next field is read afresh.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FrameViewer.h"
#include "ToolViewer.h"

class FieldViewer final : public ToolViewer {
  public:
    // `line_offset`: the item's line offset (an odd one swaps the roles of the two line sets).
    // `shown` runs on the worker thread after each new picture, and on the caller's when the
    // field window is hidden.
    FieldViewer(ViewerSource& source, int line_offset, std::function<void()> shown);
    ~FieldViewer() override;
    FieldViewer(const FieldViewer&) = delete;
    FieldViewer& operator=(const FieldViewer&) = delete;

    bool ShowFrame(int index) override;
    // Not served: the pulldown window asks by frame and field.
    bool ShowTime(uint64_t, int) override { return false; }
    bool ShowField(int index, int field) override;
    // The main window's picture, then the field window's.
    std::vector<ViewerPicture> Pictures() const override;
    // Whether the field window should be shown (a negative frame request shows it again).
    bool FieldWindowShown() const override;
    void HideFieldWindow() override;
    void WaitIdle() const;

  private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        int width = 0, height = 0;
        bool bottom_up = true;
        bool Same(const Buffer& o) const { return width == o.width && height == o.height; }
    };
    void Run();
    void ServeFrame(int index);
    void ServeField(int index, int field);
    // Reads the next frame of the source into b; S_OK, S_FALSE at the end, or a failure.
    HRESULT ReadNext(Buffer& b);
    bool SeekTo(int index);
    // Copies one line set (T: top, else bottom) of `from` into `to`.
    void CopyLines(const Buffer& from, Buffer& to, bool top) const;
    void Zero(Buffer& b, const Buffer& like) const;
    void Publish(const std::u16string& main_title, const std::u16string& field_title);
    void Forget();

    ViewerSource& source_;
    int line_offset_;
    std::function<void()> shown_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_, idle_;
    std::optional<int> pending_frame_;
    std::optional<std::pair<int, int>> pending_field_;
    int asked_frame_ = INT32_MAX;
    std::pair<int, int> asked_field_{INT32_MAX, INT32_MAX};
    bool busy_ = false, quit_ = false, field_window_ = true;
    ViewerPicture main_, field_;
    // Worker-only state.
    Buffer b0_, b1_, b2_;
    std::vector<uint8_t> scratch_;
    int k_ = -2, f_ = -2;  // the position shown; f -2: no field position
    int next_ = -1;        // the frame the source delivers next; -1: unknown
    std::thread worker_;
};
