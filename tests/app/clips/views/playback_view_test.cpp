// The video player's view on the offscreen platform over a stream made by ffmpeg, played on the
// stand-in decoder board with a driven clock: opened paused on the first I picture at the start
// timecode, then after 1.5 s of play (started by its key) the board showing picture 44
// (1.5 x 30000/1001 = 44.96); the tooltips and keys of the controls.
// Screenshots of the window and of the board's output picture in each state.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QShortcut>
#include <QSlider>
#include <QScreen>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Playback.h"
#include "board_fixture.h"
#include "gui_test.h"
#include "playback_fakes.h"
#include "platform/text.h"
#include "platform/ui/qt/video_widget.h"
#include "platform/ui/qt/view.h"
#include "platform/ui/queue.h"

namespace {

template <size_t N>
void SetName(char16_t (&field)[N], const std::string& path) {
    std::fill(std::begin(field), std::end(field), u'\0');
    const std::u16string p = Utf8ToUtf16(path);
    std::copy(p.begin(), p.end(), field);
}

// ffmpeg's decode of picture `n` (display order) as RGB bytes.
std::vector<uint8_t> FfmpegPicture(const std::string& stream, int n, int w, int h) {
    const std::string out = stream + ".picture.rgb";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + stream + "' -vf 'select=eq(n\\," +
                            std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" +
                            out + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::vector<uint8_t> bytes = playback_test::ReadAll(out);
    std::filesystem::remove(out);
    if (bytes.size() != size_t(w) * h * 3) bytes.clear();
    return bytes;
}

// PSNR of 0xFFRRGGBB pixels against RGB bytes.
double RgbPsnr(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& rgb) {
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const int a = int((pixels[i] >> (16 - 8 * c)) & 0xFF);
            const double d = a - int(rgb[i * 3 + size_t(c)]);
            sum += d * d;
        }
    const double mse = sum / double(pixels.size() * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class PlaybackView : public board_test::BoardFixture<testing::Test> {
  protected:
    void SetUp() override {
        const auto dir = std::filesystem::path(NOL_BINARY_DIR) / "tests" / "scratch" / "playback";
        std::filesystem::create_directories(dir);
        stream_ = (dir / ("view-" + std::to_string(getpid()) + ".m2v")).string();
        const std::string cmd =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 -t 3 "
            "-c:v mpeg2video -g 12 -bf 2 -b:v 2M -f mpeg2video '" +
            stream_ + "'";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the stream";
        vinfo_.pics = playback_test::ScanStream(playback_test::ReadAll(stream_));
        ASSERT_GT(vinfo_.pics.size(), 60u);
        OpenBoard();
        if (HasFatalFailure()) return;
        item_.ve_w = 352;
        item_.ve_h = 240;
        item_.xe_TCi = MakeTimeCode(0, 0, 0, 0);
        SetName(item_.vid_file0, stream_);
        SetName(item_.vid_file1, "");
        SetName(item_.aud_file, "");
        // An encoded item's information file is on the disk; the fake server reads none of it.
        const std::string vaf = (dir / ("view-" + std::to_string(getpid()) + ".vaf")).string();
        std::ofstream(vaf, std::ios::binary).flush();
        SetName(item_.vi_filename, vaf);
        services_.vinfo = &vinfo_;
    }
    std::string stream_;
    playback_test::FakeVinfo vinfo_;
    JobItem item_;
    clips::PlaybackServices services_;
};

TEST_F(PlaybackView, PausedAtTheStartThenPlayingOnTheDrivenClock) {
    using P = clips::Cplayback;
    drive_(0, 1);
    P player(item_, services_);
    ASSERT_TRUE(player.Open());
    const int32_t board = clips::StradisHandle();
    drive_(board, 1);
    player.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(player);
    // The offscreen screen (800 x 600) has no room beside the player: its monitor goes under it.
    const QRect area = window->screen()->availableGeometry();
    window->move(area.topLeft());
    window->show();
    ASSERT_TRUE(PumpUntil([&] {
        return player.State() == clips::kStatePause && Shown(board) == 0 &&
               player.Text(P::kStatus1).find(u"#0 ") != std::u16string::npos;
    })) << Utf16ToUtf8(player.Text(P::kStatus1));
    EXPECT_EQ(player.Text(P::kStatus1).substr(0, 16), u"  TC 00:00:00:00");
    EXPECT_EQ(player.Text(P::kStatus2).substr(0, 3), u"  I");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(player.Text(P::kCue + i), u"00");
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "video-player-paused").empty());
    SaveOutput(board, "video-player-board-paused");

    // Every control's tooltip; the transport buttons' keys, Ctrl+Space for Play.
    for (const P::ControlText& t : P::ControlTexts()) {
        ASSERT_NE(window->Widget(t.id), nullptr) << t.id;
        EXPECT_EQ(window->Widget(t.id)->toolTip().toStdString(), t.tooltip) << t.id;
    }
    std::map<std::string, QShortcut*> keys;
    for (QShortcut* key : window->findChildren<QShortcut*>())
        keys[key->key().toString().toStdString()] = key;
    for (const P::ControlText& t : P::ControlTexts()) {
        if (t.keys) {
            EXPECT_EQ(keys.count(t.keys), 1u) << t.keys;
        }
    }
    EXPECT_EQ(keys.size(), 10u);
    ASSERT_EQ(keys.count("Ctrl+Space"), 1u);
    emit keys.at("Ctrl+Space")->activated();
    EXPECT_EQ(player.State(), clips::kStatePlay);
    const int frame_us = 33367;
    for (int i = 0; i < 45; ++i)
        ASSERT_EQ(advance_(board, i == 44 ? 1500000 - 44 * frame_us : frame_us), 0);
    EXPECT_EQ(Shown(board), 44);
    ASSERT_TRUE(PumpUntil([&] {
        return player.Text(P::kStatus1).find(u"#44 ") != std::u16string::npos;
    })) << Utf16ToUtf8(player.Text(P::kStatus1));
    EXPECT_EQ(player.Text(P::kStatus1).substr(0, 16), u"  TC 00:00:01:14");
    EXPECT_EQ(player.State(), clips::kStatePlay);
    // The slider sits at the top of the GOP shown (picture 36 of 90: 36 x 500 / 90 = 200).
    EXPECT_EQ(player.Pos(P::kPosition), 200);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "video-player-play-1.5s").empty());
    SaveOutput(board, "video-player-board-44");

    // The board's monitor: a window of its own, beside the player and inside the screen, showing
    // what the board shows: ffmpeg's decode of picture 44.
    QWidget* monitor = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("board-monitor")) monitor = top;
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return monitor->isVisible(); }));
    auto* video = nolui::qt::VideoWidget::In(monitor);
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        const auto shown = video->Surface().Shown();
        return shown && shown->width == 352 && BoardPixels(board) == shown->pixels;
    }));
    EXPECT_TRUE(area.contains(monitor->frameGeometry())) << area.width() << "x" << area.height();
    EXPECT_FALSE(monitor->frameGeometry().intersects(window->frameGeometry()))
        << monitor->frameGeometry().x() << "," << monitor->frameGeometry().width() << " "
        << window->frameGeometry().x() << "," << window->frameGeometry().width();
    EXPECT_EQ(monitor->windowTitle(), QStringLiteral("Video monitor"));
    const std::vector<uint8_t> ref = FfmpegPicture(stream_, 44, 352, 240);
    ASSERT_EQ(ref.size(), 352u * 240 * 3);
    EXPECT_GE(RgbPsnr(video->Surface().Shown()->pixels, ref), 30.0);
    EXPECT_FALSE(nolui::qt::test::Grab(monitor, "video-player-monitor-44").empty());
    window->close();
    player.Shut();
}

}  // namespace
