// Encode Now from the encoder setting dialog, end to end: a small clip made by ffmpeg is opened
// through the C API, the output mode is chosen in the dialog, and its Encode Now runs the real
// encode. ffprobe reads the stream, and vcdimager and dvdauthor must accept it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "EncodeDialog.h"
#include "JobItem.h"
#include "NolDialogs.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "lumo_test_support.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "strict_pcm_reader.h"
#include "shell.h"

namespace {

using lumo_test::ScopedRegistry;
using lumo_test::ScratchDir;
using nolui::DialogModel;

using nol_test::Shell;

// A clip of `seconds` with a test picture and a tone, as raw video and PCM in AVI.
std::string MakeClip(const std::string& dir, const char* size, const char* rate, int seconds) {
    const std::string clip = dir + "/clip.avi";
    int rc = -1;
    const std::string out =
        Shell(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + size +
                  ":rate=" + rate + ":duration=" + std::to_string(seconds) +
                  " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                  std::to_string(seconds) + " -ac 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
                  clip + "'",
              nol_test::Errors::kTaken, &rc);
    EXPECT_EQ(rc, 0) << out;
    return clip;
}

class SettingEncode : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NolInitialize(), S_OK);
        // The encoding dialog without a window: the encode runs to its end.
        lumo::RegisterDialog(lumo::DialogKind::kEncode, [this](const lumo::DialogCall& call) {
            JobItem& item = *lumo::ItemOf(call.item);
            output_ = Utf16ToUtf8(item.vid_file0);
            audio_ = item.ae_file_enable ? Utf16ToUtf8(item.aud_file) : std::string();
            return lumo::RunEncodeHeadless(item, 0, nullptr);
        });
    }
    void TearDown() override {
        lumo::RegisterDialog(lumo::DialogKind::kEncode, {});
        NolTerminate();
    }
    // Opens the clip, runs the setting dialog with `script` and Cancel; the output written.
    std::string EncodeNow(const std::string& clip,
                          const std::function<void(DialogModel&)>& script) {
        NolItem item = NolCreateItem(nullptr, Utf8ToUtf16(clip).c_str());
        EXPECT_NE(item, nullptr);
        if (!item) return {};
        runner_.Then([&](DialogModel& d) {
            script(d);
            EXPECT_TRUE(d.Click(1130));  // Encode Now
            EXPECT_TRUE(d.Click(IDCANCEL));
        });
        EXPECT_FALSE(NolSetting(nullptr, item));
        NolCloseItem(item);
        return output_;
    }

    ScopedRegistry reg_{true};
    ScratchDir dir_;
    nolui::ScriptedRunner runner_;
    std::string output_;
    std::string audio_;
};

TEST_F(SettingEncode, VideoCdAt2997) {
    const std::string clip = MakeClip(dir_.path(), "352x240", "30000/1001", 2);
    const std::string out = EncodeNow(clip, [](DialogModel& d) {
        EXPECT_TRUE(d.Click(1072));  // VCD
        EXPECT_TRUE(d.Checked(1090));
    });
    ASSERT_FALSE(out.empty());
    const std::string probe = Shell(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,r_frame_rate,bit_rate -of default=nw=1 '" +
        out + "'");
    EXPECT_NE(probe.find("codec_name=mpeg1video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=352"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=30000/1001"), std::string::npos) << probe;
    EXPECT_NE(probe.find("bit_rate=1150000"), std::string::npos) << probe;
    int rc = -1;
    const std::string said =
        Shell("cd '" + dir_.path().string() + "' && vcdimager --type=vcd2 '" + out + "'",
              nol_test::Errors::kTaken, &rc);
    EXPECT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("finished ok"), std::string::npos) << said;
}

// The audio format changed back and forth in the dialog: each encode's audio file carries its
// format's extension and holds that format, as ffprobe reads it.
TEST_F(SettingEncode, AudioFileNamedAfterItsFormat) {
    const std::string clip = MakeClip(dir_.path(), "352x240", "30000/1001", 1);
    const struct {
        int radio;
        const char* ext;
        const char* codec;
    } steps[] = {{1054, ".wav", "pcm_s16le"},
                 {1053, ".mpa", "mp2"},
                 {1055, ".aif", "pcm_s16be"},
                 {1053, ".mpa", "mp2"},
                 {1054, ".wav", "pcm_s16le"}};
    std::vector<std::string> written;
    EncodeNow(clip, [&](DialogModel& d) {
        EXPECT_TRUE(d.Click(1068));  // MPEG-2
        if (d.Checked(1069)) d.Click(1069);
        if (!d.Checked(1078)) d.Click(1078);  // elementary streams
        if (!d.Checked(1050)) d.Click(1050);  // with an audio file
        for (const auto& step : steps) {
            SCOPED_TRACE(step.ext);
            EXPECT_TRUE(d.Click(step.radio));
            EXPECT_TRUE(d.Click(1130));  // Encode Now
            ASSERT_GT(audio_.size(), 4u);
            EXPECT_EQ(audio_.substr(audio_.size() - 4), step.ext);
            EXPECT_EQ(Utf16ToUtf8(d.Text(1051)), audio_);
            EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                            audio_ + "'"),
                      std::string(step.codec) + "\n");
            if (step.radio != 1053) {
                EXPECT_EQ(strict_pcm::CheckFile(audio_), "");
            }
            written.push_back(audio_);
        }
    });
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written[0], written[4]);
    EXPECT_EQ(written[1], written[3]);
}

TEST_F(SettingEncode, DvdAt23976WithPulldown) {
    const std::string clip = MakeClip(dir_.path(), "720x480", "24000/1001", 2);
    const std::string out = EncodeNow(clip, [](DialogModel& d) {
        EXPECT_TRUE(d.Click(1068));           // MPEG-2
        if (!d.Checked(1069)) d.Click(1069);  // for DVD
        EXPECT_TRUE(d.Checked(1069));
        EXPECT_TRUE(d.Click(1087));           // 23.976
        EXPECT_TRUE(d.Checked(1112));         // pulldown for the DVD
        if (!d.Checked(1079)) d.Click(1079);  // a system stream
        EXPECT_TRUE(d.Checked(1079));
    });
    ASSERT_FALSE(out.empty());
    const std::string probe = Shell(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
        "-show_entries frame=repeat_pict -of default=nw=1 '" +
        out + "'");
    EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=720"), std::string::npos) << probe;
    // Every other picture repeats a field: 2:3 pulldown.
    std::vector<int> repeats;
    std::istringstream lines(probe);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("repeat_pict=", 0) == 0) repeats.push_back(std::stoi(line.substr(12)));
    ASSERT_GE(repeats.size(), 40u) << probe;
    for (size_t i = 1; i < repeats.size(); ++i) {
        EXPECT_NE(repeats[i], repeats[i - 1]) << "picture " << i;
        EXPECT_TRUE(repeats[i] == 0 || repeats[i] == 1) << repeats[i];
    }
    int rc = -1;
    const std::string said = Shell(
        "cd '" + dir_.path().string() + "' && VIDEO_FORMAT=NTSC dvdauthor -o dvd -t '" + out + "'",
        nol_test::Errors::kTaken, &rc);
    EXPECT_EQ(rc, 0) << said;
    EXPECT_EQ(said.find("ERR:"), std::string::npos) << said;
}

}  // namespace
