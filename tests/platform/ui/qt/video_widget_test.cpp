// The Qt video surface on the offscreen platform: a picture presented from a worker thread is
// painted on the GUI thread, fitted with its proportions kept; size changes, keys and the
// widget's end reach the listener as window messages; numbered timers tick through the event
// loop until killed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gui_test.h"
#include "platform/ui/qt/video_widget.h"

namespace {

using nolui::FrameLayout;
using nolui::FramePixels;

struct Message {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// A 4:3 picture: left half red, right half blue, in packed 4:2:2 at video levels.
std::vector<uint8_t> RedBlue(int width, int height) {
    std::vector<uint8_t> data(static_cast<size_t>(width) * 2 * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            uint8_t* p = data.data() + (static_cast<size_t>(y) * width + x) * 2;
            const bool red = x < width / 2;
            p[0] = p[2] = red ? 81 : 41;
            p[1] = red ? 90 : 240;
            p[3] = red ? 240 : 110;
        }
    }
    return data;
}

TEST(VideoWidget, PaintsWhatAWorkerPresentedFittedOnBlack) {
    nolui::qt::VideoWidget widget;
    widget.resize(400, 200);  // wider than the picture: black bars left and right
    widget.show();
    const FrameLayout layout{160, 120, FramePixels::kYuy2, 0, false};
    const std::vector<uint8_t> data = RedBlue(160, 120);
    std::thread([&] { EXPECT_TRUE(widget.Surface().Present(layout, data.data())); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.Surface().Shown() != nullptr; }));
    QApplication::processEvents();

    EXPECT_EQ(widget.PictureRect(), QRect(67, 0, 266, 200));
    const QImage shot = widget.grab().toImage();
    EXPECT_EQ(shot.pixel(10, 100), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(100, 100), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(300, 100), qRgb(0, 0, 255));
    EXPECT_EQ(shot.pixel(390, 100), qRgb(0, 0, 0));
    EXPECT_FALSE(nolui::qt::test::Grab(&widget, "video-surface-fitted").empty());

    widget.Surface().Clear();
    QApplication::processEvents();
    EXPECT_EQ(widget.grab().toImage().pixel(100, 100), qRgb(0, 0, 0));
}

TEST(VideoWidget, SizeKeysAndItsEndReachTheListener) {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* widget = new nolui::qt::VideoWidget(window.get());
    layout->addWidget(widget);
    window->resize(320, 240);
    window->show();
    QApplication::processEvents();

    std::vector<Message> got;
    widget->Surface().SetListener([&](UINT m, WPARAM w, LPARAM l) { got.push_back({m, w, l}); });
    EXPECT_EQ(nolui::SurfaceFrom(nolui::HandleOf(&widget->Surface())), &widget->Surface());

    window->resize(500, 300);
    QApplication::processEvents();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().message, nolui::WM_SIZE);
    EXPECT_EQ(got.back().wparam, nolui::SIZE_RESTORED);
    EXPECT_EQ(nolui::LowWord(got.back().lparam), 500);
    EXPECT_EQ(nolui::HighWord(got.back().lparam), 300);
    EXPECT_EQ(widget->Surface().Width(), 500);
    EXPECT_EQ(widget->Surface().Height(), 300);

    got.clear();
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Escape);
    QTest::keyClick(widget, Qt::Key_Right);
    QTest::keyClick(widget, Qt::Key_P);
    QTest::keyClick(widget, Qt::Key_F7);  // no virtual key of ours: not delivered
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, nolui::WM_KEYDOWN);
    EXPECT_EQ(got[0].wparam, nolui::VK_ESCAPE);
    EXPECT_EQ(got[1].wparam, nolui::VK_RIGHT);
    EXPECT_EQ(got[2].wparam, WPARAM{'P'});

    got.clear();
    LONG* handle = nolui::HandleOf(&widget->Surface());
    window.reset();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().message, nolui::WM_DESTROY);
    EXPECT_EQ(nolui::SurfaceFrom(handle), nullptr);
}

TEST(VideoWidget, NumberedTimersTickThroughTheEventLoopUntilKilled) {
    nolui::qt::VideoWidget widget;
    widget.show();
    int ticks_123 = 0, ticks_234 = 0;
    widget.Surface().SetListener([&](UINT m, WPARAM w, LPARAM) {
        if (m != nolui::WM_TIMER) return;
        if (w == 123) ++ticks_123;
        if (w == 234) ++ticks_234;
        if (w == 234 && ticks_234 == 3) widget.Surface().KillTimer(234);  // from its own tick
    });
    // Started from a worker, as a player's thread may (the GUI thread keeps its loop running
    // while the worker hands the start over).
    std::atomic<bool> started{false};
    std::thread worker([&] {
        widget.Surface().SetTimer(123, 5);
        widget.Surface().SetTimer(234, 5);
        started.store(true);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }));
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks_123 >= 6; }));
    EXPECT_EQ(ticks_234, 3);
    EXPECT_FALSE(widget.Surface().TimerRunning(234));
    widget.Surface().KillTimer(123);
    const int stopped_at = ticks_123;
    QTest::qWait(40);
    EXPECT_EQ(ticks_123, stopped_at);
}

}  // namespace
