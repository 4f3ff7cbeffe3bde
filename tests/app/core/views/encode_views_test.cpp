// The encoding and countdown dialogs in Qt windows, offscreen: every control has a widget, a
// click on Cancel reaches the model, and the encoding dialog is grabbed in the middle of a run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "EncodeDialogs.h"
#include "JobItem.h"
#include "NolLumo.h"
#include "gui_test.h"
#include "lumo_test_support.h"
#include "platform/text.h"
#include "platform/ui/qt/view.h"
#include "platform/ui/queue.h"

namespace {

void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    nolui::GuiQueue().Pump();
}

TEST(EncodeViews, CountdownWindowAndItsCancel) {
    lumo::CshutdownDialog d;
    auto window = nolui::qt::MakeWindow(d);
    for (int id : d.Ids()) EXPECT_NE(window->Widget(id), nullptr) << id;
    d.Begin(nullptr);
    window->show();
    EXPECT_EQ(qobject_cast<QLabel*>(window->Widget(1546))->text(), "30");
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "encoding-finished").empty());
    qobject_cast<QPushButton*>(window->Widget(IDCANCEL))->click();
    EXPECT_EQ(d.EndCode(), IDCANCEL);
    d.Finish();
}

TEST(EncodeViews, EncodingWindowMidRunAndCancel) {
    lumo_test::ScopedRegistry reg(true);
    lumo_test::ScratchDir dir;
    const std::string clip = dir / "a.avi";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=352x240:rate="
                           "30000/1001:duration=20 -c:v rawvideo -pix_fmt bgr24 '" +
                           clip + "'")
                              .c_str()),
              0);
    ASSERT_EQ(NolInitialize(), S_OK);
    NolItem handle = NolCreateItem(nullptr, Utf8ToUtf16(clip).c_str());
    ASSERT_NE(handle, nullptr);
    JobItem& item = *reinterpret_cast<JobItem*>(handle);
    item.xe_exec_mode = XE_EXEC_MODE_ES;
    item.ve_DVD = 0;
    item.ve_ofs_lines = 0;
    item.vi_file_enable = 0;
    item.ve_i32_file_enable = 0;
    item.ae_file_enable = 0;
    item.xe_file_enable = 1;
    const std::u16string video = Utf8ToUtf16(dir / "out.m2v");
    video.copy(item.vid_file0, video.size() + 1);
    {
        lumo::CencodeDialog d(item, 0);
        auto window = nolui::qt::MakeWindow(d);
        for (int id : d.Ids()) EXPECT_NE(window->Widget(id), nullptr) << id;
        d.Begin(nullptr);
        window->show();
        auto* cancel = qobject_cast<QPushButton*>(window->Widget(IDCANCEL));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!cancel->isEnabled() && !d.Ended() && std::chrono::steady_clock::now() < limit)
            Pump();
        ASSERT_TRUE(cancel->isEnabled());
        EXPECT_FALSE(qobject_cast<QLabel*>(window->Widget(1168))->text().isEmpty());
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "encoding-mid-run").empty());
        cancel->click();
        while (!d.Ended() && std::chrono::steady_clock::now() < limit) Pump();
        EXPECT_EQ(d.EndCode(), IDCANCEL);
        d.Finish();
    }
    NolCloseItem(handle);
    NolTerminate();
}

}  // namespace
