// Platform layer, user interface: the video surface, the area where a player or a clip preview
// shows pictures. The application makes one (the Qt backend's video widget, or a HeadlessSurface
// in tests and batch runs) and hands it to a player as the window handle of the player's interface
// (`LONG* hwnd`, see HandleOf/SurfaceFrom). The player presents pictures from any thread; the
// surface keeps a converted copy of the last one and repaints it on the GUI thread. Numbered
// timers and the window's own events reach the surface's listener on the GUI thread as window
// messages (WM_TIMER with the timer's number, WM_SIZE, WM_KEYDOWN, WM_DESTROY); the application
// hands them on to the player's event hook.
// May call: the platform layer's types and the timer port, nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"
#include "platform/ui/ports.h"

namespace nolui {

// Window messages a surface delivers, with their system values.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_TIMER = 0x0113;
// WM_SIZE's wParam.
inline constexpr WPARAM SIZE_RESTORED = 0;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;
// WM_KEYDOWN's wParam: virtual-key codes (letters and digits are their upper-case ASCII codes).
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_END = 0x23;
inline constexpr WPARAM VK_HOME = 0x24;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;

// WM_SIZE's lParam: the width in the low word, the height in the high word.
constexpr LPARAM SizeParam(int width, int height) {
    return static_cast<LPARAM>((static_cast<uint32_t>(height & 0xFFFF) << 16) |
                               static_cast<uint32_t>(width & 0xFFFF));
}
constexpr int LowWord(LPARAM v) { return static_cast<int>(static_cast<uint32_t>(v) & 0xFFFF); }
constexpr int HighWord(LPARAM v) {
    return static_cast<int>((static_cast<uint32_t>(v) >> 16) & 0xFFFF);
}

// How the bytes of a presented picture are laid out.
enum class FramePixels {
    kBgr24,   // 3 bytes a pixel: blue, green, red (24-bit DIB)
    kBgrx32,  // 4 bytes a pixel: blue, green, red, unused (32-bit DIB)
    kYuy2,    // packed 4:2:2, bytes Y0 U Y1 V, video levels (16-235), BT.601
};

struct FrameLayout {
    int width = 0;
    int height = 0;
    FramePixels pixels = FramePixels::kBgr24;
    int stride = 0;          // bytes from one stored row to the next (0: packed, rows as DIBs pad)
    bool bottom_up = false;  // the first stored row is the picture's bottom row
};

// The largest side a surface accepts (larger pictures are refused, never allocated).
inline constexpr int kMaxSurfaceSide = 8192;

// Bytes of one stored row: `stride` when given, else the packed row padded to four bytes.
// 0 for a layout that cannot be presented (no size, a side above kMaxSurfaceSide, an odd YUY2
// width, a stride shorter than the row).
size_t RowBytes(const FrameLayout& layout);

// A presented picture as the surface keeps it: top-down rows of 0xFFRRGGBB pixels.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint64_t serial = 0;  // 1 for the first picture a surface was given, counting up
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Converts stored pixels to a picture (serial 0). Empty picture when RowBytes(layout) is 0.
Picture ConvertPicture(const FrameLayout& layout, const uint8_t* data);

class VideoSurface {
  public:
    using Listener = std::function<void(UINT message, WPARAM wparam, LPARAM lparam)>;

    VideoSurface();
    virtual ~VideoSurface();
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    // Any thread: keeps a converted copy of the picture as the one shown and asks for a repaint.
    // False (and the shown picture unchanged) for a layout RowBytes refuses or null data.
    bool Present(const FrameLayout& layout, const uint8_t* data);
    // Any thread: shows nothing (black) from now on.
    void Clear();
    // Any thread: the picture shown now (null: none).
    std::shared_ptr<const Picture> Shown() const;

    // Any thread: starts timer `id` (any number but 0) firing every `period_ms` milliseconds as
    // WM_TIMER with wParam `id`; a running timer of that number starts over with the new period.
    // KillTimer stops it: no WM_TIMER of that number is delivered after it returns on the GUI
    // thread (from another thread, a tick being delivered at that moment may still finish).
    // Timers die with the surface. False for id 0.
    bool SetTimer(UINT id, UINT period_ms);
    void KillTimer(UINT id);
    void KillAllTimers();
    bool TimerRunning(UINT id) const;

    // GUI thread: the one listener that receives the surface's messages (null: none). A message
    // delivered after SetListener returns reaches the new listener only.
    void SetListener(Listener listener);
    // GUI thread: hands a message to the listener (the backend's events; tests).
    void Deliver(UINT message, WPARAM wparam, LPARAM lparam);

    // The size of the drawing area in pixels.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Whether the window holding the surface is maximised; restoring it; the whole screen.
    virtual bool Maximized() const = 0;
    virtual void Restore() = 0;
    virtual void SetFullScreen(bool full) = 0;
    virtual bool FullScreen() const = 0;

  protected:
    // Called (on the presenting thread) after the shown picture changed; the backend repaints on
    // the GUI thread.
    virtual void Changed() = 0;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The handle a player's interface carries for a surface, and back. SurfaceFrom answers null for
// a handle of no living surface (a player given a stale or foreign handle refuses it).
LONG* HandleOf(VideoSurface* surface);
VideoSurface* SurfaceFrom(LONG* handle);

// A surface without a window: a size set by its owner, repaints counted, full-screen and
// maximised as plain flags (tests, batch runs, the ThreadSanitizer build).
class HeadlessSurface final : public VideoSurface {
  public:
    explicit HeadlessSurface(int width = 320, int height = 240) : width_(width), height_(height) {}
    ~HeadlessSurface() override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Maximized() const override { return maximized_; }
    void Restore() override { maximized_ = false; }
    void SetFullScreen(bool full) override { full_ = full; }
    bool FullScreen() const override { return full_; }

    // Resizes (maximised or not) and delivers WM_SIZE as a window would.
    void Resize(int width, int height, bool maximized = false);
    // Delivers WM_DESTROY.
    void Destroy() { Deliver(WM_DESTROY, 0, 0); }
    uint64_t Repaints() const;

  protected:
    void Changed() override;

  private:
    int width_;
    int height_;
    bool maximized_ = false;
    bool full_ = false;
    mutable std::mutex mutex_;
    uint64_t repaints_ = 0;
};

}  // namespace nolui
