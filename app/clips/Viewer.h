// Viewer.h - the trimming preview (CViewer1): shows the frames of the clip being trimmed in a
// window of its own. In importer mode a worker fetches each requested frame by index from the
// clip's importer into a back buffer, presents it on the window's video surface and reports
// the frame shown to the GUI thread (a FrameInfo, by value, through the GUI queue). In player
// mode the clip's preview player is handed the window's surface: a worker passes each request
// to the player, the surface's timers and events reach the player's event hook, and the
// positions the player reports (CurrentPos, from any thread) are copied and posted to the GUI
// thread the same way. It also
// gives the trimming dialog the clip's frame count, initial timecode and the conversions between
// frame numbers and times. The window comes from a PreviewWindows port (the Qt view, or headless
// surfaces in tests).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NolServer.h"
#include "SourceClip.h"
#include "platform/ui/video_surface.h"

namespace clips {

// Opens and closes the preview's window: a client area of width x height with a caption.
class PreviewWindows {
  public:
    virtual ~PreviewWindows() = default;
    // Null when no window can be made.
    virtual nolui::VideoSurface* OpenWindow(int width, int height,
                                            const std::u16string& caption) = 0;
    virtual void CloseWindow(nolui::VideoSurface* surface) = 0;
};

// Windows without a screen: headless surfaces of the asked size, kept for inspection.
class HeadlessPreviewWindows final : public PreviewWindows {
  public:
    nolui::VideoSurface* OpenWindow(int width, int height, const std::u16string& caption) override;
    void CloseWindow(nolui::VideoSurface* surface) override;
    nolui::HeadlessSurface* Current() const { return current_.get(); }
    const std::u16string& Caption() const { return caption_; }
    int Opened() const { return opened_; }

  private:
    std::unique_ptr<nolui::HeadlessSurface> current_;
    std::u16string caption_;
    int opened_ = 0;
};

class CViewer1 {
  public:
    // Called on the GUI thread with each frame the preview shows (player mode: each position
    // the player reports).
    using ShownHandler = std::function<void(const FrameInfo& shown)>;
    struct Reports;  // the handler of one opening, which queued reports reach weakly

    explicit CViewer1(PreviewWindows& windows);
    ~CViewer1();
    CViewer1(const CViewer1&) = delete;
    CViewer1& operator=(const CViewer1&) = delete;

    // Importer mode over an importer the caller opened (and keeps: it is not released here).
    // S_OK at once when the preview is already open; a failing step's HRESULT otherwise.
    HRESULT OpenImporter(INolImp* importer, int frate_idx, const std::u16string& title);
    // Player mode: creates the clip's player by its player class (E_FAIL for a clip without
    // one), opens it on the window's surface and reads its caps and frame count. S_OK at once
    // when the preview is already open; otherwise every failure leaves the preview closed.
    HRESULT OpenPlayer(const ClipVideo& clip, const std::u16string& title);
    // The same over a player the caller created (a reference is kept until Close).
    HRESULT OpenPlayerOver(INolPlay* player, const ClipVideo& clip, const std::u16string& title);
    // Ends the worker (a search for the real end of the clip stops at once), drops the
    // importer's interfaces, closes the player and the window. Reports still queued are dropped.
    void Close();
    bool IsOpen() const { return thread_.joinable(); }

    // Asks for frame `index`. False when the same frame was asked for within the last 20 ms.
    bool RequestFrame(LONG index);
    void SetShownHandler(ShownHandler handler);

    // Frame numbers and ticks (1/120,000 s) through the importer's own conversions.
    HRESULT TimeToFrame(uint64_t ticks, LONG* frame);
    HRESULT FrameToTime(LONG frame, uint64_t* ticks);

    // The frame count (lowered by the worker when the clip holds fewer frames than it says).
    LONG FrameCount() const { return frame_count_.load(); }
    const TimeCode& InitialTc() const { return initial_tc_; }
    LONG Caps() const { return caps_; }
    INolImpEx* ImpEx() const { return imp_ex_.get(); }
    const VideoInfo& Video() const { return video_; }
    nolui::VideoSurface* Surface() const { return surface_; }
    INolPlay* Player() const { return player_.get(); }

  private:
    class PositionSink;
    void ImporterLoop();
    void PlayerLoop();
    bool StartThread(void (CViewer1::*loop)());
    void StopThread();
    HRESULT Fetch(LONG index, FrameInfo* info);
    HRESULT FindLastFrame(LONG known_good, LONG* index, FrameInfo* info);
    void Show(const FrameInfo& info);
    void Release();

    PreviewWindows& windows_;
    nolui::VideoSurface* surface_ = nullptr;
    INolImp* importer_ = nullptr;  // lent by the caller
    ComPtr<INolImpEx> imp_ex_;
    ComPtr<INolImpEx2> imp_ex2_;
    ComPtr<INolImpEx3> imp_ex3_;
    ComPtr<INolPlay> player_;
    ComPtr<IConnectionPoint> positions_;  // the player's CurrentPos connection
    DWORD positions_cookie_ = 0;
    VideoInfo video_{};
    nolui::FrameLayout layout_{};
    TimeCode initial_tc_{};
    LONG caps_ = 0;
    std::atomic<LONG> frame_count_{0};
    std::vector<uint8_t> back_;  // the worker's frame buffer

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool quit_ = false;
    std::atomic<bool> quitting_{false};
    LONG requested_ = 0x7FFFFFFF;
    DWORD last_request_ = 0;
    bool requested_once_ = false;

    ShownHandler handler_;
    std::shared_ptr<Reports> reports_;  // one per opening; queued reports hold it weakly
};

}  // namespace clips
