// The video surface from several threads: pictures presented by workers are never seen torn by
// the GUI thread, and timers started and killed by workers while the GUI thread fires them stop:
// at most the tick already being delivered when the kill returned arrives after it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui/timers.h"
#include "platform/ui/video_surface.h"

namespace {

using nolui::FrameLayout;
using nolui::FramePixels;

TEST(SurfaceThreads, PresentedPicturesAreSeenWhole) {
    nolui::HeadlessSurface surface;
    const FrameLayout layout{64, 48, FramePixels::kBgrx32, 0, true};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            std::vector<uint8_t> data(64 * 48 * 4);
            for (int n = 0; !stop.load(); ++n) {
                const uint8_t level = static_cast<uint8_t>((w * 80 + n) & 0xFF);
                std::fill(data.begin(), data.end(), level);
                ASSERT_TRUE(surface.Present(layout, data.data()));
            }
        });
    }
    uint64_t last_serial = 0;
    // Reads until 2,000 pictures were seen (the workers may not have presented one yet).
    for (int seen = 0; seen < 2000;) {
        auto shown = surface.Shown();
        if (!shown) {
            std::this_thread::yield();
            continue;
        }
        ++seen;
        EXPECT_GE(shown->serial, last_serial);
        last_serial = shown->serial;
        for (uint32_t p : shown->pixels) {
            if (p != shown->pixels.front()) {
                ADD_FAILURE() << "torn picture " << shown->serial;
                break;
            }
        }
    }
    stop.store(true);
    for (auto& t : workers) t.join();
    const auto last = surface.Shown();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(surface.Repaints(), last->serial);
}

TEST(SurfaceThreads, TimersKilledByWorkersStaySilent) {
    nolui::ManualClock clock{0};
    nolui::HeadlessTimers timers(&clock);
    nolui::TimerPort* before = nolui::SetTimerPort(&timers);
    {
        nolui::HeadlessSurface surface;
        std::atomic<bool> killed{false};
        std::atomic<int> after_kill{0};
        std::atomic<int> ticks_after_kill{0};
        surface.SetListener([&](UINT m, WPARAM w, LPARAM) {
            if (m != nolui::WM_TIMER || !killed.load()) return;
            if (w == 123) after_kill.fetch_add(1);
            if (w == 345) ticks_after_kill.fetch_add(1);
        });
        surface.SetTimer(345, 5);  // keeps ticking throughout
        std::atomic<bool> stop{false};
        std::thread gui([&] {
            while (!stop.load()) {
                clock.Advance(5);
                timers.FireDue();
            }
        });
        std::thread worker([&] {
            for (int i = 0; i < 500; ++i) {
                surface.SetTimer(234, 5);
                surface.SetTimer(123, 5);
                surface.KillTimer(234);
            }
            surface.KillTimer(123);
            killed.store(true);
        });
        worker.join();
        while (ticks_after_kill.load() < 10) std::this_thread::yield();
        stop.store(true);
        gui.join();
        EXPECT_LE(after_kill.load(), 1);
        EXPECT_FALSE(surface.TimerRunning(123));
    }
    EXPECT_EQ(timers.Count(), 0u);
    nolui::SetTimerPort(before);
}

}  // namespace
