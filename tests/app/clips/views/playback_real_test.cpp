// The video player over an item encoded for real through the encoder server: its elementary
// stream, its video information file (".vaf") and its WAVE sound, played in the player's window on
// the stand-in decoder board with a driven clock, on the offscreen platform. Opened paused on the
// first I picture at the item's start timecode; after t seconds of play the board shows picture
// floor(t x rate) and has played t seconds of the sound; the fast modes walk the real file's
// picture types. Screenshots of the window and of the board's output picture.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Playback.h"
#include "board_fixture.h"
#include "gui_test.h"
#include "platform/ui/qt/view.h"
#include "platform/ui/queue.h"
#include "real_encode_support.h"

namespace {

using clips::Cplayback;
using real_encode::Ok;
using real_encode::SetName;
using real_encode::Shell;

using TestPlayed = int64_t (*)(int32_t);

constexpr int kGop = 15;
constexpr int kFrameUs = 33367;  // 1001/30000 s

class PlaybackReal : public board_test::BoardFixture<real_encode::EncodeFixture> {
  protected:
    void SetUp() override {
        if (!Ok("ffmpeg -version") || !Ok("ffprobe -version")) GTEST_SKIP() << "needs ffmpeg";
        EncodeFixture::SetUp();
        if (HasFatalFailure()) return;
        OpenBoard();
        if (HasFatalFailure()) return;
        played_ = reinterpret_cast<TestPlayed>(dlsym(lib_, "StradisDecoderTest_AudioPlayed"));
        ASSERT_TRUE(played_);
    }

    // Four seconds of 29.97 pictures with stereo sound, coded with 15-picture GOPs starting at
    // 01:00:00:00, with its information file and its sound as WAVE.
    JobItem& Encoded() {
        JobItem& item = Item(Clip("clip.avi", "30000/1001", 4));
        item.xe_TCi = MakeTimeCode(1, 0, 0, 0);
        item.ve_GOP_cnt = kGop;
        item.vi_file_enable = 1;
        SetName(item.vi_filename, dir_ / "clip.vaf");
        item.ae_file_enable = 1;
        item.ae_exec_mode = AE_EXEC_MODE_WAV;
        SetName(item.aud_file, dir_ / "clip.wav");
        EXPECT_TRUE(Encode(item));
        return item;
    }

    // Moves the driven clock on by `us` in picture steps.
    void Advance(int32_t board, int us) {
        for (; us > 0; us -= kFrameUs) ASSERT_EQ(advance_(board, std::min(us, kFrameUs)), 0);
    }
    NolVInfoPic Picture(int index) {
        NolVInfoPic pic{};
        EXPECT_EQ(nol.vinfo->VinfoPicGet(index, &pic), S_OK) << index;
        return pic;
    }

    TestPlayed played_ = nullptr;
};

TEST_F(PlaybackReal, EncodedItemPlaysFromItsInformationFileWithSound) {
    JobItem& item = Encoded();
    ASSERT_FALSE(HasFailure());
    const std::string stream = dir_ / "out.m2v";
    ASSERT_EQ(std::atoi(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" +
                              stream + "'")
                            .c_str()),
              120);
    ASSERT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
                    "csv=p=0 '" +
                    dir_ / "clip.wav" + "'"),
              "pcm_s16le,48000,2\n");
    ASSERT_NE(nol.vinfo, nullptr);
    clips::PlaybackServices services;
    services.vinfo = nol.vinfo;

    drive_(0, 1);
    Cplayback player(item, services);
    ASSERT_TRUE(player.Open());
    EXPECT_EQ(player.FrameCount(), 120);
    EXPECT_TRUE(player.HasAudio());
    EXPECT_EQ(player.StreamPath(), stream);
    const int32_t board = clips::StradisHandle();
    drive_(board, 1);
    player.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(player);
    window->show();

    // Paused on the first I picture, at the start timecode.
    ASSERT_TRUE(PumpUntil([&] {
        return player.State() == clips::kStatePause && player.CommandMode() == -1 &&
               Shown(board) == 0 &&
               player.Text(Cplayback::kStatus1).find(u"#0 ") != std::u16string::npos;
    })) << Utf16ToUtf8(player.Text(Cplayback::kStatus1));
    EXPECT_EQ(player.Text(Cplayback::kStatus1).substr(0, 18), u"  TC 01:00:00:00.0");
    EXPECT_EQ(player.Text(Cplayback::kStatus2).substr(0, 3), u"  I");
    EXPECT_EQ(Picture(player.CurrentPicture()).type, 1);
    const char16_t* cue[] = {u"01", u"00", u"00", u"00"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(player.Text(Cplayback::kCue + i), cue[i]);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "video-player-real-paused").empty());
    SaveOutput(board, "video-player-real-board-paused");

    // t seconds of play: picture floor(t x 30000/1001), with t seconds of the sound played.
    ASSERT_TRUE(player.Click(Cplayback::kPlay));
    EXPECT_EQ(player.State(), clips::kStatePlay);
    const int64_t sound_before = played_(board);
    Advance(board, 1500000);
    EXPECT_EQ(Shown(board), int(std::floor(1.5 * 30000 / 1001)));
    EXPECT_NEAR(double(played_(board) - sound_before), 1.5 * 48000 * 4, 4 * 48);
    ASSERT_TRUE(PumpUntil([&] {
        return player.Text(Cplayback::kStatus1).find(u"#44 ") != std::u16string::npos;
    })) << Utf16ToUtf8(player.Text(Cplayback::kStatus1));
    EXPECT_EQ(player.Text(Cplayback::kStatus1).substr(0, 16), u"  TC 01:00:01:14");
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "video-player-real-play-1.5s").empty());
    SaveOutput(board, "video-player-real-board-44");

    // The fast modes walk the file's own picture types: FWD I and P forwards, FWD2 I forwards,
    // BWD2 I backwards.
    struct Case {
        int button;
        int state;
        const char* types;
        int direction;
        const char* shot;
    };
    const Case cases[] = {
        {Cplayback::kFwd, clips::kStateFwd, "IP", 1, "video-player-real-fwd"},
        {Cplayback::kFwd2, clips::kStateFwd2, "I", 1, "video-player-real-fwd2"},
        {Cplayback::kBwd2, clips::kStateBwd2, "I", -1, "video-player-real-bwd2"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PumpUntil([&] { return player.CommandMode() == -1; })) << c.shot;
        ASSERT_TRUE(player.Click(c.button));
        ASSERT_TRUE(PumpUntil([&] {
            Advance(board, kFrameUs);
            return player.State() == c.state && player.CommandMode() == -1;
        })) << c.shot;
        // The board's clock moves on two pictures at a time. The player's feeder may lag behind
        // it on a busy machine, so the walk is read until five pictures were seen (or 30 s
        // passed), each step given up to 200 ms to show its picture: never a number of steps.
        std::vector<int> seen{player.CurrentPicture()};
        const auto walk_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen.size() < 5 && std::chrono::steady_clock::now() < walk_end) {
            Advance(board, 2 * kFrameUs);
            const auto step_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            PumpUntil([&] {
                return player.CurrentPicture() != seen.back() ||
                       std::chrono::steady_clock::now() > step_end;
            });
            const int now = player.CurrentPicture();
            if (seen.back() != now) seen.push_back(now);
        }
        ASSERT_GE(seen.size(), 4u) << c.shot;
        // The walk wraps once at most: forwards to the start at the end of the file, backwards
        // to the last GOP at the start.
        int wraps = 0;
        std::string walk;
        for (size_t k = 0; k < seen.size(); ++k) {
            walk += std::to_string(seen[k]) + " ";
            if (k == 0) continue;
            const NolVInfoPic pic = Picture(seen[k]);
            const char type = pic.type >= 1 && pic.type <= 3 ? " IPB"[int(pic.type)] : '-';
            EXPECT_NE(std::string(c.types).find(type), std::string::npos)
                << c.shot << ": picture " << seen[k] << " type " << type;
            if ((seen[k] - seen[k - 1]) * c.direction < 0) ++wraps;
        }
        EXPECT_LE(wraps, 1) << c.shot << ": " << walk;
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), c.shot).empty());
    }
    window->close();
    player.Shut();
    EXPECT_NE(nol.vinfo->VinfoOpened(), S_OK);  // the player closed the file it opened
}

}  // namespace
