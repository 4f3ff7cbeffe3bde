// The video surface: picture conversion, the shown picture, numbered timers over the timer port,
// the listener, and the table of living surfaces behind the handles players carry.
#include "platform/ui/video_surface.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/ui/timers.h"

namespace nolui {
namespace {

// Turns raw video frames into opaque 32-bit pictures and keeps the latest one for display. Present
// converts a frame, publishes it under the shared mutex and then calls Changed, while Shown hands
// out a shared pointer to it. Timer callbacks reach the listener through the shared state, which
// they hold weakly. A separate locked table of living surfaces lets SurfaceFrom check a handle
// before it is used.
uint32_t Rgb(int r, int g, int b) {
    auto clip = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
    return 0xFF000000u | (clip(r) << 16) | (clip(g) << 8) | clip(b);
}

// BT.601 at video levels, in the usual 8-bit fixed point.
uint32_t FromYuv(int y, int u, int v) {
    // Black (16, 128, 128) gives 0 in each channel. White, y = 235, gives (298 * 219 + 128) >> 8 =
    // 255. The 128 added before the shift rounds to nearest.
    const int c = 298 * (y - 16);
    const int d = u - 128;
    const int e = v - 128;
    return Rgb((c + 409 * e + 128) >> 8, (c - 100 * d - 208 * e + 128) >> 8,
               (c + 516 * d + 128) >> 8);
}

std::mutex g_living_mutex;
std::set<VideoSurface*>& Living() {
    static std::set<VideoSurface*> living;
    return living;
}

}  // namespace

// Gives the distance in bytes between rows, or 0 for a layout that cannot be used. The side limit
// is checked before any size is worked out.
size_t RowBytes(const FrameLayout& layout) {
    if (layout.width <= 0 || layout.height <= 0 || layout.width > kMaxSurfaceSide ||
        layout.height > kMaxSurfaceSide || layout.stride < 0)
        return 0;
    size_t bytes = 0;
    switch (layout.pixels) {
        case FramePixels::kBgr24:
            bytes = static_cast<size_t>(layout.width) * 3;
            break;
        case FramePixels::kBgrx32:
            bytes = static_cast<size_t>(layout.width) * 4;
            break;
        case FramePixels::kYuy2:
            // Two neighbouring pixels share one colour pair, so an odd width has no complete last
            // group.
            if (layout.width % 2 != 0) return 0;
            bytes = static_cast<size_t>(layout.width) * 2;
            break;
    }
    // With no stride given, rows are padded to four bytes: 5 pixels of 24 bits take 15 bytes and
    // are stored in 16.
    if (layout.stride == 0) return (bytes + 3) / 4 * 4;
    return static_cast<size_t>(layout.stride) >= bytes ? static_cast<size_t>(layout.stride) : 0;
}

// The caller must supply a full row distance for each row of the picture. A bad layout or null
// data gives a picture with no pixels, which Present takes as failure.
Picture ConvertPicture(const FrameLayout& layout, const uint8_t* data) {
    Picture picture;
    const size_t row_bytes = RowBytes(layout);
    if (!row_bytes || !data) return picture;
    picture.width = layout.width;
    picture.height = layout.height;
    picture.pixels.resize(static_cast<size_t>(layout.width) * layout.height);
    for (int y = 0; y < layout.height; ++y) {
        // The output runs from the top down. For a bottom-up frame of 3 rows, output row 0 is read
        // from stored row 2.
        const int stored = layout.bottom_up ? layout.height - 1 - y : y;
        const uint8_t* row = data + static_cast<size_t>(stored) * row_bytes;
        uint32_t* out = picture.pixels.data() + static_cast<size_t>(y) * layout.width;
        switch (layout.pixels) {
            case FramePixels::kBgr24:
                // The bytes lie blue, green, red, hence the reversed indexes.
                for (int x = 0; x < layout.width; ++x, row += 3)
                    out[x] = Rgb(row[2], row[1], row[0]);
                break;
            case FramePixels::kBgrx32:
                // The fourth byte is skipped, and Rgb sets the alpha to full.
                for (int x = 0; x < layout.width; ++x, row += 4)
                    out[x] = Rgb(row[2], row[1], row[0]);
                break;
            case FramePixels::kYuy2:
                // Four bytes hold two pixels: brightness, U, brightness, V. Both pixels use the
                // same U and V.
                for (int x = 0; x < layout.width; x += 2, row += 4) {
                    out[x] = FromYuv(row[0], row[1], row[3]);
                    out[x + 1] = FromYuv(row[2], row[1], row[3]);
                }
                break;
        }
    }
    return picture;
}

// What the timers' callbacks share with the surface: they hold it weakly, so that a timer the
// port fires once more after the surface is gone delivers nothing.
struct VideoSurface::Shared {
    // Guards the fields below. It is not recursive, so listeners, Changed and the timer port are
    // called after it is released.
    mutable std::mutex mutex;
    std::shared_ptr<const Picture> shown;
    // Rises with each picture presented. Clear does not touch it, so a number is not used again.
    uint64_t serial = 0;
    std::map<UINT, int> timers;  // number -> the timer port's handle
    Listener listener;
    // Set to null by the destructor. Timer callbacks read it under the mutex.
    VideoSurface* owner = nullptr;
};

VideoSurface::VideoSurface() : shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    std::lock_guard<std::mutex> g(g_living_mutex);
    Living().insert(this);
}

// The surface leaves the table first, so SurfaceFrom stops finding it before its timers and
// listener are taken down.
VideoSurface::~VideoSurface() {
    {
        std::lock_guard<std::mutex> g(g_living_mutex);
        Living().erase(this);
    }
    KillAllTimers();
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->listener = nullptr;
    shared_->owner = nullptr;
}

bool VideoSurface::Present(const FrameLayout& layout, const uint8_t* data) {
    // Conversion is the slow part and runs before the lock is taken. A published picture is not
    // changed again, so readers can keep an older one while a new one is shown.
    auto picture = std::make_shared<Picture>(ConvertPicture(layout, data));
    if (picture->pixels.empty()) return false;
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        picture->serial = ++shared_->serial;
        shared_->shown = std::move(picture);
    }
    Changed();
    return true;
}

void VideoSurface::Clear() {
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        shared_->shown.reset();
    }
    Changed();
}

std::shared_ptr<const Picture> VideoSurface::Shown() const {
    std::lock_guard<std::mutex> g(shared_->mutex);
    return shared_->shown;
}

// Number 0 is refused, and a number in use has its old timer stopped first. A period of 0 is
// raised to 1.
bool VideoSurface::SetTimer(UINT id, UINT period_ms) {
    if (id == 0) return false;
    KillTimer(id);
    std::weak_ptr<Shared> weak = shared_;
    const int handle = Timers().Start(std::max<UINT>(period_ms, 1), [weak, id] {
        std::shared_ptr<Shared> shared = weak.lock();
        if (!shared) return;
        VideoSurface* owner = nullptr;
        {
            std::lock_guard<std::mutex> g(shared->mutex);
            if (!shared->timers.count(id)) return;  // killed since the port fired it
            owner = shared->owner;
        }
        // Delivered without the lock, so the listener may set or kill timers.
        if (owner) owner->Deliver(WM_TIMER, id, 0);
    });
    int replaced = 0;
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        auto [it, added] = shared_->timers.emplace(id, handle);
        if (!added) {  // started again by another thread meanwhile: the later start wins
            replaced = it->second;
            it->second = handle;
        }
    }
    // The timer that lost its number is stopped outside the lock. The 0 in replaced stands for no
    // such timer.
    if (replaced) Timers().Stop(replaced);
    return true;
}

void VideoSurface::KillTimer(UINT id) {
    int handle = 0;
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        auto it = shared_->timers.find(id);
        if (it == shared_->timers.end()) return;
        handle = it->second;
        // The number goes before the port is told to stop, so a firing already under way finds it
        // missing and delivers nothing.
        shared_->timers.erase(it);
    }
    Timers().Stop(handle);
}

void VideoSurface::KillAllTimers() {
    std::map<UINT, int> timers;
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        // Taking the whole map at once leaves no number running here, and the port is then called
        // without the lock.
        timers.swap(shared_->timers);
    }
    for (const auto& [id, handle] : timers) Timers().Stop(handle);
}

bool VideoSurface::TimerRunning(UINT id) const {
    std::lock_guard<std::mutex> g(shared_->mutex);
    return shared_->timers.count(id) != 0;
}

void VideoSurface::SetListener(Listener listener) {
    std::lock_guard<std::mutex> g(shared_->mutex);
    shared_->listener = std::move(listener);
}

void VideoSurface::Deliver(UINT message, WPARAM wparam, LPARAM lparam) {
    Listener listener;
    {
        std::lock_guard<std::mutex> g(shared_->mutex);
        // The copy lets a listener replace itself through SetListener while it runs.
        listener = shared_->listener;
    }
    if (listener) listener(message, wparam, lparam);
}

LONG* HandleOf(VideoSurface* surface) { return reinterpret_cast<LONG*>(surface); }

// The address is only looked up, not followed, so the handle of a destroyed surface that is no
// longer in the table gives null.
VideoSurface* SurfaceFrom(LONG* handle) {
    auto* surface = reinterpret_cast<VideoSurface*>(handle);
    std::lock_guard<std::mutex> g(g_living_mutex);
    return Living().count(surface) ? surface : nullptr;
}

HeadlessSurface::~HeadlessSurface() = default;

// The new size is stored before the message goes out, so a listener that asks for it sees the new
// values.
void HeadlessSurface::Resize(int width, int height, bool maximized) {
    width_ = width;
    height_ = height;
    maximized_ = maximized;
    Deliver(WM_SIZE, maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, SizeParam(width, height));
}

uint64_t HeadlessSurface::Repaints() const {
    std::lock_guard<std::mutex> g(mutex_);
    return repaints_;
}

// Present and Clear both end here, so the count covers clearing as well as new pictures.
void HeadlessSurface::Changed() {
    std::lock_guard<std::mutex> g(mutex_);
    ++repaints_;
}

}  // namespace nolui
