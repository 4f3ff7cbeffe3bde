// nolmux run as a user runs it, on short streams that ffmpeg codes: what it refuses (with the
// reason, before it writes anything) and what it multiplexes to the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "command_output.h"
#include "test_support.h"

namespace {

using nolimp_test::Quote;
using nolimp_test::RunCommand;
using nolimp_test::ScratchDir;
using tooltest::Output;

// One second of pictures for each form, a long run of small ones, and tones.
class NolmuxTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        const struct {
            const char* name;
            const char* args;
        } sources[] = {
            {"dvd.m2v",
             "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 1 -c:v mpeg2video -b:v 6M "
             "-maxrate 6M -bufsize 1835008 -g 15 -bf 2 -f mpeg2video"},
            {"long.m2v",
             "-f lavfi -i testsrc2=size=176x144:rate=30000/1001 -t 6 -c:v mpeg2video -b:v 500k "
             "-maxrate 500k -bufsize 1835008 -g 15 -bf 2 -f mpeg2video"},
            {"a48.mp2", "-f lavfi -i sine=sample_rate=48000 -ac 2 -t 1 -c:a mp2 -b:a 224k -f mp2"},
            {"a44.mp2", "-f lavfi -i sine=sample_rate=44100 -ac 2 -t 1 -c:a mp2 -b:a 224k -f mp2"},
            {"short.mp2",
             "-f lavfi -i sine=sample_rate=48000 -ac 2 -t 0.3 -c:a mp2 -b:a 224k -f mp2"},
        };
        for (const auto& s : sources)
            ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y " + std::string(s.args) + " " +
                                   Quote(*dir_ / s.name)));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string In(const std::string& name) { return *dir_ / name; }
    static Output Nolmux(const std::string& args) {
        return tooltest::RunCapturing(std::string(NOL_BINARY_DIR) + "/bin/nolmux " + args);
    }

    static ScratchDir* dir_;
};

ScratchDir* NolmuxTest::dir_ = nullptr;

// Each refusal names its reason, exits 1 and leaves no output.
TEST_F(NolmuxTest, RefusesWithItsReason) {
    const struct {
        const char* what;
        std::string args;
        const char* text;
    } cases[] = {
        {"packet of 0 bytes", "ps dvd.m2v a48.mp2 out.mpg --packet-size 0",
         "nolmux: --packet-size[=0] is not supported: the packet size in bytes must be 512 to "
         "65535."},
        {"packet smaller than its headers", "ps dvd.m2v a48.mp2 out.mpg --packet-size 63",
         "nolmux: --packet-size[=63] is not supported: the packet size in bytes must be 512 to "
         "65535."},
        {"packet size of a disc form", "dvd dvd.m2v a48.mp2 out.mpg --packet-size 4096",
         "nolmux: --packet-size applies to ps and system; dvd has packs of its own size"},
        {"rate no pack header states", "ps dvd.m2v a48.mp2 out.mpg --video-rate 4294967295",
         "nolmux: Video at 4294967295 bit/s and audio at 224000 bit/s are not supported: they "
         "need a mux rate of 11147358 (units of 50 bytes a second) and a pack header states at "
         "most 4194303."},
        {"endless video", "ps /dev/zero a48.mp2 out.mpg",
         "nolmux: /dev/zero is not a regular file"},
        {"DVD with 44.1 kHz audio", "dvd dvd.m2v a44.mp2 out.mpg",
         "nolmux: dvd carries audio at 48000 Hz, not 44100 Hz"},
        {"VCD with DVD pictures", "vcd dvd.m2v a44.mp2 out.mpg",
         "nolmux: vcd carries MPEG-1 video of 352x240 at 29.97, 352x240 at 23.976, 352x288 at 25 "
         "frame/s, not MPEG-2 720x480 at 29.97 frame/s"},
    };
    for (const auto& c : cases) {
        std::string args = c.args;
        for (const char* name : {"dvd.m2v", "a48.mp2", "a44.mp2", "out.mpg"}) {
            const size_t at = args.find(name);
            if (at != std::string::npos) args.replace(at, std::strlen(name), Quote(In(name)));
        }
        const Output r = Nolmux(args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.text;
        EXPECT_EQ(r.text, std::string(c.text) + "\n") << c.what;
        EXPECT_FALSE(std::filesystem::exists(In("out.mpg"))) << c.what;
    }
}

// Streams that once grew without end or failed: large packets, and audio that ends long before
// the video (the video queue filled while the multiplexer waited for audio).
TEST_F(NolmuxTest, MultiplexesToTheEnd) {
    const struct {
        const char* what;
        const char* video;
        const char* audio;
        const char* options;
        const char* text;  // printed besides the summary
        int pictures;
    } cases[] = {
        {"8,192-byte packets", "dvd.m2v", "a48.mp2", "--packet-size 8192", "", 30},
        {"65,535-byte packets", "dvd.m2v", "a48.mp2", "--packet-size 65535", "", 30},
        {"audio ending early", "long.m2v", "short.mp2", "",
         "nolmux: warning: the audio ends at 0.31 s, the video at 6.01 s; the rest of the video "
         "goes without sound\n",
         180},
    };
    for (const auto& c : cases) {
        const std::string out = In("muxed.mpg");
        const Output r = Nolmux("ps " + Quote(In(c.video)) + " " + Quote(In(c.audio)) + " " +
                                Quote(out) + " " + c.options);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.text;
        EXPECT_EQ(r.text.find(c.text), 0u) << c.what << ": " << r.text;
        EXPECT_NE(r.text.find(" 0 late packets"), std::string::npos) << c.what << ": " << r.text;
        const Output frames = tooltest::RunCapturing(
            "ffprobe -v error -count_frames -select_streams v -show_entries "
            "stream=nb_read_frames -of csv=p=0 " +
            Quote(out));
        EXPECT_EQ(std::atoi(frames.text.c_str()), c.pictures) << c.what << ": " << frames.text;
        EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -xerror -i " + Quote(out) + " -f null -"))
            << c.what;
        std::filesystem::remove(out);
    }
}

}  // namespace
