// The video surface without Qt: stored pixels of every layout turned into the shown picture,
// layouts refused before anything is allocated, numbered timers reaching the listener as
// WM_TIMER until killed (also from inside the listener and after the surface is gone), window
// events, and the handles players carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/ui/timers.h"
#include "platform/ui/video_layout.h"
#include "platform/ui/video_surface.h"

namespace {

using nolui::FrameLayout;
using nolui::FramePixels;

// Stored rows of a layout, each row padded (with 0xEE bytes, which no pixel here uses) to the
// row length RowBytes gives, rows in stored order.
std::vector<uint8_t> Store(const FrameLayout& layout,
                           const std::vector<std::vector<uint8_t>>& rows_top_down) {
    const size_t row_bytes = nolui::RowBytes(layout);
    std::vector<uint8_t> data(row_bytes * layout.height, 0xEE);
    for (int y = 0; y < layout.height; ++y) {
        const int stored = layout.bottom_up ? layout.height - 1 - y : y;
        std::memcpy(data.data() + stored * row_bytes, rows_top_down[y].data(),
                    rows_top_down[y].size());
    }
    return data;
}

struct LayoutCase {
    const char* name;
    FrameLayout layout;
    std::vector<std::vector<uint8_t>> rows;  // top-down, unpadded
    std::vector<uint32_t> expected;          // top-down pixels
};

TEST(SurfacePictures, ImporterPicturesMapOntoSurfaceLayouts) {
    struct Case {
        PixelFormat format;
        ImageOrigin origin;
        FramePixels pixels;
        bool bottom_up;
        int width;  // 0: refused
    };
    for (const Case& c : {Case{PF_RGB24, BottomLeft, FramePixels::kBgr24, true, 64},
                          Case{PF_RGB32, BottomRight, FramePixels::kBgrx32, true, 64},
                          Case{PF_YUY2, TopLeft, FramePixels::kYuy2, false, 64},
                          Case{PF_RGB24, TopRight, FramePixels::kBgr24, false, 64},
                          Case{PixelFormat(7), TopLeft, FramePixels::kBgr24, false, 0}}) {
        VideoInfo video{};
        video.width = 64;
        video.height = 48;
        video.step = 256;
        video.origin = c.origin;
        video.format = c.format;
        const FrameLayout layout = nolui::LayoutOf(video);
        EXPECT_EQ(layout.width, c.width) << c.format;
        if (c.width == 0) {
            EXPECT_EQ(nolui::RowBytes(layout), 0u) << c.format;
            continue;
        }
        EXPECT_EQ(layout.pixels, c.pixels) << c.format;
        EXPECT_EQ(layout.bottom_up, c.bottom_up) << c.origin;
        EXPECT_EQ(layout.height, 48);
        EXPECT_EQ(layout.stride, 256);
    }
}

TEST(SurfacePictures, EveryLayoutGivesTheStoredColoursTopDown) {
    const std::vector<LayoutCase> cases = {
        // Three pixels a row: 9 bytes padded to 12, so a reader ignoring the padding shifts rows.
        {"bgr24-padded-bottom-up",
         {3, 2, FramePixels::kBgr24, 0, true},
         {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 10, 20, 30}},
         {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF1E140A}},
        {"bgr24-top-down-wide-stride",
         {1, 2, FramePixels::kBgr24, 16, false},
         {{1, 2, 3}, {4, 5, 6}},
         {0xFF030201, 0xFF060504}},
        {"bgrx32",
         {2, 1, FramePixels::kBgrx32, 0, false},
         {{9, 8, 7, 0x55, 0, 0, 200, 0x55}},
         {0xFF070809, 0xFFC80000}},
        // Video levels: 16 black, 235 white; the BT.601 primaries of pure red and blue.
        {"yuy2-levels-and-primaries",
         {2, 2, FramePixels::kYuy2, 0, false},
         {{235, 128, 16, 128}, {81, 90, 81, 240}},
         {0xFFFFFFFF, 0xFF000000, 0xFFFF0000, 0xFFFF0000}},
        {"yuy2-bottom-up-blue",
         {2, 2, FramePixels::kYuy2, 0, true},
         {{41, 240, 41, 110}, {126, 128, 126, 128}},
         {0xFF0000FF, 0xFF0000FF, 0xFF7F7F7F, 0xFF7F7F7F}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = Store(c.layout, c.rows);
        const nolui::Picture picture = nolui::ConvertPicture(c.layout, data.data());
        ASSERT_EQ(picture.width, c.layout.width);
        ASSERT_EQ(picture.height, c.layout.height);
        ASSERT_EQ(picture.pixels.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const uint32_t got = picture.pixels[i], want = c.expected[i];
            // YUV conversions round: one step on a channel is fine.
            for (int shift : {0, 8, 16}) {
                const int g = (got >> shift) & 0xFF, w = (want >> shift) & 0xFF;
                EXPECT_LE(std::abs(g - w), 1) << "pixel " << i << " channel shift " << shift;
            }
            EXPECT_EQ(got >> 24, 0xFFu);
        }
    }
}

TEST(SurfacePictures, LayoutsThatCannotBeShownAreRefused) {
    const std::vector<std::tuple<const char*, FrameLayout>> cases = {
        {"no width", {0, 10, FramePixels::kBgr24, 0, false}},
        {"negative height", {10, -1, FramePixels::kBgr24, 0, false}},
        {"side above the limit", {nolui::kMaxSurfaceSide + 1, 2, FramePixels::kBgrx32, 0, false}},
        {"huge height", {2, 1 << 30, FramePixels::kBgrx32, 0, false}},
        {"odd packed 4:2:2 width", {3, 2, FramePixels::kYuy2, 0, false}},
        {"stride shorter than a row", {4, 2, FramePixels::kBgr24, 11, false}},
        {"negative stride", {4, 2, FramePixels::kBgr24, -12, false}},
    };
    const std::vector<uint8_t> some(64, 0);
    for (const auto& [name, layout] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nolui::RowBytes(layout), 0u);
        EXPECT_TRUE(nolui::ConvertPicture(layout, some.data()).pixels.empty());
    }
}

TEST(SurfacePictures, PresentKeepsTheLastGoodPictureAndCountsThem) {
    nolui::HeadlessSurface surface;
    EXPECT_EQ(surface.Shown(), nullptr);
    const FrameLayout layout{2, 1, FramePixels::kBgrx32, 0, false};
    const uint8_t grey[8] = {50, 50, 50, 0, 50, 50, 50, 0};
    const uint8_t white[8] = {255, 255, 255, 0, 255, 255, 255, 0};
    ASSERT_TRUE(surface.Present(layout, grey));
    ASSERT_TRUE(surface.Present(layout, white));
    EXPECT_FALSE(surface.Present({3, 1, FramePixels::kYuy2, 0, false}, white));
    EXPECT_FALSE(surface.Present(layout, nullptr));
    auto shown = surface.Shown();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->serial, 2u);
    EXPECT_EQ(shown->At(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(surface.Repaints(), 2u);
    surface.Clear();
    EXPECT_EQ(surface.Shown(), nullptr);
    // A picture taken before Clear stays whole for its holder.
    EXPECT_EQ(shown->At(0, 0), 0xFFFFFFFFu);
}

// The surface's timers over headless timers and a clock the test moves.
class SurfaceTimers : public testing::Test {
  protected:
    SurfaceTimers()
        : before_clock_(nolui::SetClock(&clock)), before_timers_(nolui::SetTimerPort(&timers)) {}
    ~SurfaceTimers() override {
        nolui::SetTimerPort(before_timers_);
        nolui::SetClock(before_clock_);
    }
    struct Message {
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        bool operator==(const Message&) const = default;
    };
    void Listen(nolui::VideoSurface& surface) {
        surface.SetListener([this](UINT m, WPARAM w, LPARAM l) { got.push_back({m, w, l}); });
    }
    // Moves the clock in steps of `step` ms until `total` has passed, firing due timers.
    void Run(DWORD total, DWORD step = 10) {
        for (DWORD t = 0; t < total; t += step) {
            clock.Advance(step);
            timers.FireDue();
        }
    }
    size_t Count(UINT message, WPARAM wparam) const {
        size_t n = 0;
        for (const Message& m : got) n += m.message == message && m.wparam == wparam;
        return n;
    }

    nolui::ManualClock clock{100};
    nolui::HeadlessTimers timers;
    std::vector<Message> got;

  private:
    nolui::Clock* before_clock_;
    nolui::TimerPort* before_timers_;
};

TEST_F(SurfaceTimers, NumberedTimersFireAsTimerMessagesUntilKilled) {
    nolui::HeadlessSurface surface;
    Listen(surface);
    EXPECT_FALSE(surface.SetTimer(0, 40));
    ASSERT_TRUE(surface.SetTimer(123, 40));
    ASSERT_TRUE(surface.SetTimer(234, 160));
    Run(400);
    EXPECT_EQ(Count(nolui::WM_TIMER, 123), 10u);
    EXPECT_EQ(Count(nolui::WM_TIMER, 234), 2u);
    EXPECT_EQ(got.front(), (Message{nolui::WM_TIMER, 123, 0}));

    // Setting a running timer again starts it over with the new period (one timer, not two).
    got.clear();
    ASSERT_TRUE(surface.SetTimer(123, 100));
    Run(400);
    EXPECT_EQ(Count(nolui::WM_TIMER, 123), 4u);
    surface.KillTimer(123);
    surface.KillTimer(999);  // unknown: ignored
    EXPECT_FALSE(surface.TimerRunning(123));
    EXPECT_TRUE(surface.TimerRunning(234));
    got.clear();
    Run(400);
    EXPECT_EQ(Count(nolui::WM_TIMER, 123), 0u);
    EXPECT_EQ(Count(nolui::WM_TIMER, 234), 2u);
    surface.KillAllTimers();
    EXPECT_EQ(timers.Count(), 0u);
}

TEST_F(SurfaceTimers, ATimerKilledByTheListenerOrTheSurfacesEndNeverFiresAgain) {
    auto surface = std::make_unique<nolui::HeadlessSurface>();
    // The listener kills timer 345 on its first tick and, in the same round, timer 123 (due at
    // the same moment) must not arrive.
    surface->SetListener([&](UINT m, WPARAM w, LPARAM l) {
        got.push_back({m, w, l});
        if (m == nolui::WM_TIMER && w == 345) surface->KillTimer(123);
    });
    surface->SetTimer(345, 50);
    surface->SetTimer(123, 50);
    Run(50, 50);
    EXPECT_EQ(Count(nolui::WM_TIMER, 345), 1u);
    EXPECT_EQ(Count(nolui::WM_TIMER, 123), 0u);

    // Gone with its timers: nothing is left running that could reach its listener.
    surface.reset();
    EXPECT_EQ(timers.Count(), 0u);
    got.clear();
    Run(200);
    EXPECT_TRUE(got.empty());
}

TEST_F(SurfaceTimers, WindowEventsReachTheListenerAsMessages) {
    nolui::HeadlessSurface surface(320, 240);
    Listen(surface);
    surface.Resize(640, 480);
    surface.Resize(1920, 1080, true);
    surface.Destroy();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Message{nolui::WM_SIZE, nolui::SIZE_RESTORED, nolui::SizeParam(640, 480)}));
    EXPECT_EQ(nolui::LowWord(got[1].lparam), 1920);
    EXPECT_EQ(nolui::HighWord(got[1].lparam), 1080);
    EXPECT_EQ(got[1].wparam, nolui::SIZE_MAXIMIZED);
    EXPECT_EQ(got[2].message, nolui::WM_DESTROY);
    EXPECT_TRUE(surface.Maximized());
    surface.Restore();
    EXPECT_FALSE(surface.Maximized());

    // A new listener replaces the old; none: messages are dropped.
    std::vector<UINT> second;
    surface.SetListener([&](UINT m, WPARAM, LPARAM) { second.push_back(m); });
    surface.Deliver(nolui::WM_KEYDOWN, nolui::VK_ESCAPE, 0);
    surface.SetListener(nullptr);
    surface.Deliver(nolui::WM_KEYDOWN, nolui::VK_ESCAPE, 0);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(second, std::vector<UINT>{nolui::WM_KEYDOWN});
}

TEST(SurfaceHandles, HandlesOfLivingSurfacesOnly) {
    LONG* stale = nullptr;
    {
        nolui::HeadlessSurface surface;
        LONG* handle = nolui::HandleOf(&surface);
        EXPECT_EQ(nolui::SurfaceFrom(handle), &surface);
        stale = handle;
    }
    EXPECT_EQ(nolui::SurfaceFrom(stale), nullptr);
    EXPECT_EQ(nolui::SurfaceFrom(nullptr), nullptr);
    LONG not_a_surface = 0;
    EXPECT_EQ(nolui::SurfaceFrom(&not_a_surface), nullptr);
}

}  // namespace
