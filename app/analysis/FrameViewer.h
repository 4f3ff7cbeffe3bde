// FrameViewer.h - the frame viewer's reading side, without windows: a worker thread reads the
// frame asked for from the item's source list into a back buffer and swaps it in; the window
// paints the front picture and is told (through a callback that must not touch widgets) when a
// new one is there. Only frames that were read are shown and titled; a failed read makes the
// next request seek.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NolTypes.h"
#include "ToolViewer.h"
#include "platform/com.h"

// What the viewer needs of a source list.
class ViewerSource {
  public:
    virtual ~ViewerSource() = default;
    // The next frame: 24-bit BGR lines of 3 x width bytes into `picture`, the packed frame of
    // step x height bytes into `scratch`, the clip's description into *info. S_FALSE after the
    // last frame.
    virtual HRESULT NextFrame(uint8_t* scratch, uint8_t* picture, VideoInfo* info) = 0;
    // The frame at an item time; *index receives its number.
    virtual HRESULT FrameAt(uint64_t time, int* index, uint8_t* scratch, uint8_t* picture,
                            VideoInfo* info) = 0;
    // Positions the source so that NextFrame delivers frame `index`.
    virtual HRESULT Seek(int index) = 0;
    // The largest frame any clip of the source delivers (width, step and height each at their
    // largest).
    virtual VideoInfo LargestFrame() = 0;
};

class FrameViewer final : public ToolViewer {
  public:
    using Picture = ViewerPicture;

    // `shown` runs on the worker thread after each new picture (post it to the window). Titles
    // are the frame number, after the name when one is given ("name (12)").
    FrameViewer(ViewerSource& source, std::function<void()> shown, std::u16string name = {});
    ~FrameViewer() override;  // stops the worker
    FrameViewer(const FrameViewer&) = delete;
    FrameViewer& operator=(const FrameViewer&) = delete;

    // Asks for frame `index` (a negative index asks for nothing); false when it is the request
    // already pending.
    bool ShowFrame(int index) override;
    // Asks for the frame at an item time, to be titled as frame `index`.
    bool ShowTime(uint64_t time, int index) override;
    // The front picture (a copy).
    Picture Current() const;
    std::vector<ViewerPicture> Pictures() const override { return {Current()}; }
    // Waits until no request is pending or being read (tests).
    void WaitIdle() const;

  private:
    struct Request {
        bool by_time = false;
        int index = INT32_MAX;
        uint64_t time = UINT64_MAX;
    };
    void Run();
    bool Read(const Request& r);
    void Fit(const VideoInfo& info);

    ViewerSource& source_;
    std::function<void()> shown_;
    std::u16string name_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_, idle_;
    Request pending_;
    bool has_request_ = false, busy_ = false, quit_ = false;
    Picture front_;
    // Worker-only state.
    std::vector<uint8_t> back_, scratch_;
    int next_index_ = -1;  // the frame NextFrame delivers; -1: unknown, seek first
    std::thread worker_;
};
