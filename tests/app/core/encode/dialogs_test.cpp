// The dialogs of one encode as the user-interface layer runs them: the countdown by timer ticks
// and clicks, the end of a list through the registered countdown, and real encodes through the
// registered encoding dialog (run headless, with the WAVE writer's dialog inside it).
#include <gtest/gtest.h>

#include <string>

#include "EncodeDialog.h"
#include "EncodeDialogs.h"
#include "JobItem.h"
#include "NolDialogs.h"
#include "NolLumo.h"
#include "lumo_test_support.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/timers.h"

namespace {

using lumo::CshutdownDialog;

// Puts a hand-moved clock and timer port in place of the global ones, so that thirty seconds of
// countdown pass without waiting. Both are members of the fixture, so TearDown must put the old
// ones back before they are destroyed.
class Timers : public testing::Test {
  protected:
    void SetUp() override {
        old_clock_ = nolui::SetClock(&clock_);
        old_timers_ = nolui::SetTimerPort(&timers_);
    }
    void TearDown() override {
        nolui::SetClock(old_clock_);
        nolui::SetTimerPort(old_timers_);
    }
    // Moves one second at a time and fires the due timers after each step, so the dialog sees the
    // ticks singly, as it would in real use.
    void Seconds(int n) {
        for (int i = 0; i < n; ++i) {
            clock_.Advance(1000);
            timers_.FireDue();
        }
    }
    nolui::ManualClock clock_;
    nolui::HeadlessTimers timers_;
    nolui::Clock* old_clock_ = nullptr;
    nolui::TimerPort* old_timers_ = nullptr;
};

TEST_F(Timers, CountdownDialogByTicksAndCancel) {
    // -1 lets the countdown run out. The others cancel after that many ticks: before the first,
    // midway, and with one second left.
    for (int cancel_at : {-1, 0, 12, 29}) {
        CshutdownDialog d;
        d.Begin(nullptr);
        // Control 1546 shows the seconds left and 1547 is the bar of seconds gone, so one falls
        // from 30 while the other rises to 30.
        EXPECT_EQ(d.Text(1546), u"30");
        EXPECT_EQ(d.Control(1547).max, 30);
        if (cancel_at < 0) {
            Seconds(29);
            // The edge of the countdown: after 29 ticks it shows 1 and is still open, and the 30th
            // tick ends it with IDOK.
            EXPECT_FALSE(d.Ended());
            EXPECT_EQ(d.Text(1546), u"1");
            Seconds(1);
            EXPECT_EQ(d.EndCode(), IDOK);
            EXPECT_EQ(d.Pos(1547), 30);
        } else {
            Seconds(cancel_at);
            EXPECT_TRUE(d.Click(IDCANCEL));
            EXPECT_EQ(d.EndCode(), IDCANCEL) << cancel_at;
            // Cancel freezes the text where it was: after 12 ticks it reads 18. The timer must be
            // gone as well, or a later tick would reach an ended dialog.
            EXPECT_EQ(d.Text(1546), Utf8ToUtf16(std::to_string(30 - cancel_at)));
            EXPECT_FALSE(d.HasTimer(12345));
        }
        d.Finish();
    }
}

// Writes down the calls in order in one string, so a test can check both that permission was asked
// and that it was asked before powering off.
class FakePower final : public nolui::PowerPort {
  public:
    bool CanPowerOff() override {
        calls += "can ";
        return allowed;
    }
    bool PowerOff() override {
        calls += "off ";
        return true;
    }
    bool allowed = true;
    std::string calls;
};

// Keeps the path of the last sound asked for and reports success without playing it.
class FakeSound final : public nolui::SoundPort {
  public:
    bool Play(const std::u16string& path) override {
        played = Utf16ToUtf8(path);
        return true;
    }
    std::string played;
};

TEST(EndOfList, ThroughTheRegisteredCountdown) {
    lumo_test::ScopedRegistry reg(true);
    ASSERT_EQ(NolInitialize(), S_OK);
    lumo::RegisterEncodeDialogs();
    FakePower power;
    FakeSound sound;
    // The ports are global and the fakes live on this stack, so the old ones are kept here and put
    // back at the end of the test.
    nolui::PowerPort* old_power = nolui::SetPowerPort(&power);
    nolui::SoundPort* old_sound = nolui::SetSoundPort(&sound);
    // Static, so the destroyer can count without a capture. It is never reset: the expected values
    // below run on from block to block.
    static int destroyed = 0;
    lumo::SetWindowDestroyer([](HWND) { ++destroyed; });
    nol.play_snd = true;
    nol.power_off = true;
    std::u16string wav = u"/snd/end.wav";
    wav.copy(nol.wavfile_name, wav.size() + 1);
    {
        // The person cancels the countdown: nothing is destroyed, nothing powered off.
        nolui::ScriptedRunner runner;
        // The script acts in place of the person once the dialog is up.
        runner.Then([](nolui::DialogModel& d) { d.Click(IDCANCEL); });
        NolFinishedEncoding(nullptr);
        EXPECT_EQ(runner.Captions(), std::vector<std::u16string>{u"Encoding finished"});
        EXPECT_EQ(sound.played, "/snd/end.wav");
        // Permission is asked before the countdown appears, so "can " is there even when the
        // person cancels.
        EXPECT_EQ(power.calls, "can ");
        EXPECT_EQ(destroyed, 0);
    }
    {
        // The countdown runs out: the window goes, then the machine.
        nolui::ScriptedRunner runner;
        // Ending with IDOK is what the countdown does when it runs out, so the thirty seconds
        // needn't be played through.
        runner.Then([](nolui::DialogModel& d) { d.EndDialog(IDOK); });
        power.calls.clear();
        NolFinishedEncoding(nullptr);
        EXPECT_EQ(power.calls, "can off ");
        EXPECT_EQ(destroyed, 1);
    }
    {
        // Power-off refused: asked first, no countdown, the window stays.
        nolui::ScriptedRunner runner;
        power.allowed = false;
        power.calls.clear();
        NolFinishedEncoding(nullptr);
        EXPECT_EQ(power.calls, "can ");
        EXPECT_TRUE(runner.Captions().empty());
        // Still 1 from the block before: this one destroyed nothing.
        EXPECT_EQ(destroyed, 1);
    }
    lumo::SetWindowDestroyer(nullptr);
    nolui::SetPowerPort(old_power);
    nolui::SetSoundPort(old_sound);
    // Empty entries take the place of the registered dialogs, so that later tests in this process
    // don't find them.
    lumo::RegisterDialog(lumo::DialogKind::kEncode, {});
    lumo::RegisterDialog(lumo::DialogKind::kFinished, {});
    NolTerminate();
}

TEST(EncodingDialog, EveryControlAndARealRunThroughTheRegisteredDialog) {
    lumo_test::ScopedRegistry reg(true);
    lumo_test::ScratchDir dir;
    const std::string clip = dir / "a.avi";
    // Two seconds at 30000/1001 come to 60 video frames, which last 2.002 s, while the sine lasts
    // 2 s. The small difference tells below which of the two sets the length of the sound file.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=352x240:rate="
                           "30000/1001:duration=2 -f lavfi -i \"sine=f=440:r=48000:d=2\" -c:v "
                           "rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
                           clip + "'")
                              .c_str()),
              0);
    ASSERT_EQ(NolInitialize(), S_OK);
    lumo::RegisterEncodeDialogs();
    NolItem handle = NolCreateItem(nullptr, Utf8ToUtf16(clip).c_str());
    ASSERT_NE(handle, nullptr);
    // The handle is the item itself, so the fields are set directly on what NolEncode will read.
    // The reference is good until NolCloseItem.
    JobItem& item = *reinterpret_cast<JobItem*>(handle);
    {
        // Built just to look up its controls; this one is never run.
        lumo::CencodeDialog d(item, 0);
        for (int id = 1166; id <= 1182; ++id) EXPECT_TRUE(d.Has(id)) << id;
        EXPECT_TRUE(d.Has(IDCANCEL));
    }
    item.xe_exec_mode = XE_EXEC_MODE_ES;
    item.ve_exec_mode = VE_EXEC_MODE_CBR;
    item.ve_CBR_brate_avg_idx = 20000;
    item.ve_DVD = 0;
    item.ve_ofs_lines = 0;
    item.vi_file_enable = 0;
    item.ve_i32_file_enable = 0;
    item.xe_file_enable = 1;
    item.ae_file_enable = 1;
    item.ae_exec_mode = AE_EXEC_MODE_WAV;
    item.ae_mpg_mode = AE_MPG_MODE_STEREO;
    item.ae_sample_freq = 48000;
    item.ae_extra_video_frames = 0;
    const std::u16string video = Utf8ToUtf16(dir / "out.m2v"), audio = Utf8ToUtf16(dir / "out.wav");
    video.copy(item.vid_file0, video.size() + 1);
    audio.copy(item.aud_file, audio.size() + 1);
    // The headless runner runs both dialogs (encoding, and the WAVE writer inside it) to their end.
    EXPECT_TRUE(NolEncode(nullptr, handle));
    // Decodes the whole stream and sends the messages of ffmpeg to grep. Any output at all makes
    // the command exit with 1, so 0 means that the decoder had nothing to report.
    EXPECT_EQ(std::system(("ffmpeg -nostdin -v error -err_detect explode -i '" + dir / "out.m2v" +
                           "' -f null - 2>&1 | grep -q . && exit 1 || exit 0")
                              .c_str()),
              0);
    // The sound is as long as the video: 60 * 1001 / 30000 s * 48000 = 96096 sample frames, 96
    // more than the sine has. Each takes 4 bytes in stereo.
    EXPECT_EQ(lumo_test::ReadText(dir / "out.wav").size(), 44u + 96096u * 4u);

    // A click on Cancel once the first progress enabled it reaches the run: it ends stopped.
    item.ae_file_enable = 0;
    {
        nolui::ScriptedRunner runner;
        runner.Then([](nolui::DialogModel& d) {
            auto& enc = static_cast<lumo::CencodeDialog&>(d);
            // Cancel is disabled at first, so the loop runs the dialog in slices of 5 ms until it
            // is enabled. It also leaves when the dialog has ended, so a run that fails early
            // shows up as a failed click and not as a hang.
            while (!d.Enabled(IDCANCEL) && !d.Ended())
                nolui::RunHeadlessLoop(d, std::chrono::milliseconds(5));
            EXPECT_TRUE(d.Click(IDCANCEL));
            EXPECT_NE(enc.Run(), nullptr);
        });
        // A stopped encode is reported as false, in contrast to the full run above.
        EXPECT_FALSE(NolEncode(nullptr, handle));
    }
    NolCloseItem(handle);
    lumo::RegisterDialog(lumo::DialogKind::kEncode, {});
    lumo::RegisterDialog(lumo::DialogKind::kFinished, {});
    NolTerminate();
}

}  // namespace
