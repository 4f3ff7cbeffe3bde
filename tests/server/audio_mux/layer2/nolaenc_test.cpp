// nolaenc, the command-line encoder: its options and errors, and its files decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "l2_test_util.h"

namespace {

const std::string kNolaenc = std::string(NOL_BINARY_DIR) + "/bin/nolaenc";

// Input files of the cases, made once per test in the test's folder.
class NolaencTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name)
            if (ch == '/') ch = '_';
        dir_ = l2test::scratch_dir("nolaenc_" + name);
        ASSERT_TRUE(l2test::write_wave(dir_ + "/stereo.wav", l2test::music(44100, 2, 1.0)));
        ASSERT_TRUE(l2test::write_wave(dir_ + "/mono.wav", l2test::music(32000, 1, 1.0)));
        ASSERT_TRUE(l2test::write_wave(dir_ + "/half_rate.wav", l2test::music(22050, 2, 0.2)));
        ASSERT_TRUE(l2test::write_file(dir_ + "/text.wav", {'h', 'e', 'l', 'l', 'o'}));
        // An 8-bit WAVE file: header of a 16-bit one with 8 bits per sample.
        std::vector<uint8_t> eight = {'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W', 'A', 'V', 'E',
                                      'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,   0,
                                      0x44, 0xAC, 0,   0,   0x44, 0xAC, 0, 0, 1,   0,   8,   0,
                                      'd',  'a',  't', 'a', 4,    0,    0, 0, 1,   2,   3,   4};
        ASSERT_TRUE(l2test::write_file(dir_ + "/eight_bit.wav", eight));
        // A 16-bit header whose sampling rate is the largest 32-bit value.
        std::vector<uint8_t> huge = eight;
        std::fill(huge.begin() + 24, huge.begin() + 28, 0xFF);
        huge[34] = 16;
        ASSERT_TRUE(l2test::write_file(dir_ + "/huge_rate.wav", huge));
    }
    // Runs nolaenc with the arguments (file names relative to the test's folder).
    int nolaenc(const std::string& args, std::string* output) {
        return l2test::run("cd '" + dir_ + "' && '" + kNolaenc + "' " + args, output);
    }
    std::string dir_;
};

struct FailureCase {
    const char* name;
    const char* args;
    int exit_code;
    const char* message;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class NolaencRefuses : public NolaencTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(NolaencRefuses, WithAMessageAndAnExitCode) {
    const FailureCase& c = GetParam();
    std::string output;
    EXPECT_EQ(nolaenc(c.args, &output), c.exit_code) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NolaencRefuses,
    testing::Values(
        FailureCase{"NoArguments", "", 2, "no input file given"},
        FailureCase{"NoOutput", "stereo.wav", 2, "no output file given"},
        FailureCase{"UnknownOption", "stereo.wav -o x.mp2 --fast", 2, "unknown option '--fast'"},
        FailureCase{"BadMode", "stereo.wav -o x.mp2 --mode surround", 2, "bad mode 'surround'"},
        FailureCase{"BadBitRate", "stereo.wav -o x.mp2 --bitrate fast", 2, "bad bit rate 'fast'"},
        FailureCase{"MissingFile", "missing.wav -o x.mp2", 1, "cannot open 'missing.wav'"},
        FailureCase{"NotAWave", "text.wav -o x.mp2", 1, "'text.wav' is not a WAVE file"},
        FailureCase{"EightBit", "eight_bit.wav -o x.mp2", 1, "is not 16-bit PCM"},
        FailureCase{"HalfRate", "half_rate.wav -o x.mp2", 1,
                    "'half_rate.wav' is sampled at 22050 Hz: 32000, 44100 or 48000 Hz are coded"},
        FailureCase{"RateBeyondInt", "huge_rate.wav -o x.mp2", 1, "sampled at 4294967295 Hz"},
        FailureCase{"RateNotInTheTable", "stereo.wav -o x.mp2 --bitrate 100", 1,
                    "bitrate 100 kbps is not allowed"},
        FailureCase{"MonoAt384", "mono.wav -o x.mp2 --mode mono --bitrate 384", 1,
                    "bitrate 384 kbps is not allowed with a single channel"},
        FailureCase{"UnwritableOutput", "stereo.wav -o no/such/folder/x.mp2", 1, "cannot create"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(NolaencTest, HelpListsTheOptions) {
    std::string output;
    EXPECT_EQ(nolaenc("--help", &output), 0);
    for (const char* option : {"usage: nolaenc", "--bitrate", "--mode", "--crc", "-o"})
        EXPECT_NE(output.find(option), std::string::npos) << option;
}

// A stereo file in joint stereo with CRC, and a mono file sent on two channels: ffmpeg decodes
// both cleanly, with every frame and the source's sound.
TEST_F(NolaencTest, WritesStreamsFfmpegDecodes) {
    if (!l2test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::string output;
    ASSERT_EQ(nolaenc("stereo.wav -o joint.mp2 --mode joint --bitrate 256 --crc", &output), 0)
        << output;
    ASSERT_EQ(nolaenc("mono.wav -o dual.mp2 --mode dual --bitrate 128", &output), 0) << output;
    l2test::Pcm joint, dual;
    std::string messages;
    ASSERT_TRUE(l2test::ffmpeg_decode(dir_ + "/joint.mp2", 2, joint, &messages)) << messages;
    EXPECT_EQ(messages, "");
    ASSERT_TRUE(l2test::ffmpeg_decode(dir_ + "/dual.mp2", 2, dual, &messages)) << messages;
    EXPECT_EQ(messages, "");
    EXPECT_EQ(joint.frames(), 39u * 1152);  // 44,100 samples in 39 frames
    EXPECT_EQ(dual.frames(), 28u * 1152);   // 32,000 samples in 28 frames
    EXPECT_GT(l2test::snr_db(l2test::music(44100, 2, 1.0), joint, 2000), 15.0);
    // Both channels carry the mono source (coded separately, so not bit for bit).
    l2test::Pcm left = dual, right = dual;
    left.channels = right.channels = 1;
    left.samples.clear();
    right.samples.clear();
    for (size_t n = 0; n < dual.frames(); ++n) {
        left.samples.push_back(dual.samples[2 * n]);
        right.samples.push_back(dual.samples[2 * n + 1]);
    }
    const l2test::Pcm source = l2test::music(32000, 1, 1.0);
    EXPECT_GT(l2test::snr_db(source, left, 2000), 15.0);
    EXPECT_GT(l2test::snr_db(source, right, 2000), 15.0);
}

}  // namespace
