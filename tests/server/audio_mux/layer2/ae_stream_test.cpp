// Layer II streams judged by tools we did not write: ffmpeg decodes every legal sampling rate,
// mode, CRC setting and the lowest and highest legal bit rates cleanly; twolame's encode at the
// same rate and mode is the yardstick for the signal-to-noise ratio.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "ae_layer2.h"
#include "l2_test_util.h"

namespace {

using l2test::EncodeSettings;
using l2test::Pcm;

const char* const kModeNames[4] = {"mono", "stereo", "joint", "dual"};

struct DecodeCase {
    int32_t rate;
    int32_t mpg_mode;
    int32_t crc;
    int32_t kbps;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.rate << "Hz_" << kModeNames[c.mpg_mode] << "_" << c.kbps << "k"
        << (c.crc ? "_crc" : "");
}
std::string CaseName(const testing::TestParamInfo<DecodeCase>& info) {
    std::string s;
    const DecodeCase& c = info.param;
    s = std::to_string(c.rate) + "Hz_" + kModeNames[c.mpg_mode] + "_" + std::to_string(c.kbps) +
        "k" + (c.crc ? "_crc" : "");
    return s;
}

std::vector<DecodeCase> decode_matrix() {
    std::vector<DecodeCase> cases;
    for (int32_t rate : {32000, 44100, 48000})
        for (int32_t mode = 0; mode < 4; ++mode)
            for (int32_t crc = 0; crc < 2; ++crc)
                for (int32_t kbps :
                     mode == 0 ? std::vector<int32_t>{32, 192} : std::vector<int32_t>{64, 384})
                    cases.push_back({rate, mode, crc, kbps});
    return cases;
}

class LayerTwoDecode : public testing::TestWithParam<DecodeCase> {
  protected:
    void SetUp() override {
        if (!l2test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// ffmpeg with strict error detection prints nothing and returns every frame's 1,152 samples.
TEST_P(LayerTwoDecode, FfmpegDecodesCleanly) {
    const DecodeCase& c = GetParam();
    const int32_t channels = c.mpg_mode == 0 ? 1 : 2;
    const Pcm source = l2test::music(c.rate, channels, 1.5);
    int32_t frames = 0;
    const std::vector<uint8_t> stream =
        l2test::encode(source, {c.mpg_mode, c.kbps, c.crc, 1}, &frames);
    const std::string path = l2test::scratch_dir("layer2_decode") + "/" + CaseName({c, 0}) + ".mp2";
    ASSERT_TRUE(l2test::write_file(path, stream));
    Pcm decoded;
    std::string messages;
    ASSERT_TRUE(l2test::ffmpeg_decode(path, channels, decoded, &messages)) << messages;
    EXPECT_EQ(messages, "");
    EXPECT_EQ(decoded.frames(), static_cast<size_t>(frames) * AE_FRAME_SAMPLES);
    // The decoded audio is the source, not just any valid stream.
    EXPECT_GT(l2test::snr_db(source, decoded, 2000), c.kbps / channels >= 96 ? 15.0 : 3.0);
}

INSTANTIATE_TEST_SUITE_P(Matrix, LayerTwoDecode, testing::ValuesIn(decode_matrix()), CaseName);

// ---------------------------------------------------------------------------------------------

struct SnrCase {
    const char* signal;  // "sine", "music" or "duet" (a different programme on each channel)
    int32_t rate;
    int32_t mpg_mode;
    int32_t kbps;
};
void PrintTo(const SnrCase& c, std::ostream* os) {
    *os << c.signal << "_" << c.rate << "Hz_" << kModeNames[c.mpg_mode] << "_" << c.kbps << "k";
}
std::string SnrName(const testing::TestParamInfo<SnrCase>& info) {
    const SnrCase& c = info.param;
    return std::string(c.signal) + "_" + std::to_string(c.rate) + "Hz_" + kModeNames[c.mpg_mode] +
           "_" + std::to_string(c.kbps) + "k";
}

class LayerTwoSnr : public testing::TestWithParam<SnrCase> {
  protected:
    void SetUp() override {
        if (!l2test::have_tool("ffmpeg") || !l2test::have_tool("twolame"))
            GTEST_SKIP() << "ffmpeg or twolame is not installed";
    }
};

// Without a psychoacoustic model the plain SNR is our measure; twolame's encode at the same rate
// and mode, decoded by the same ffmpeg, must not beat it.
TEST_P(LayerTwoSnr, AtLeastAsGoodAsTwolame) {
    const SnrCase& c = GetParam();
    const int32_t channels = c.mpg_mode == 0 ? 1 : 2;
    const std::string signal = c.signal;
    const Pcm source = signal == "sine"   ? l2test::sine(c.rate, channels, 4.0, 997.0, 0.5, 3001.0)
                       : signal == "duet" ? l2test::duet(c.rate, 4.0)
                                          : l2test::music(c.rate, channels, 4.0);
    const std::string dir = l2test::scratch_dir("layer2_snr");
    const std::string base = dir + "/" + SnrName({c, 0});
    ASSERT_TRUE(l2test::write_wave(base + ".wav", source));
    ASSERT_TRUE(
        l2test::write_file(base + "_ours.mp2", l2test::encode(source, {c.mpg_mode, c.kbps, 0, 1})));
    static const char mode_letters[4] = {'m', 's', 'j', 'd'};
    std::string text;
    ASSERT_EQ(
        l2test::run("twolame --quiet -b " + std::to_string(c.kbps) + " -m " +
                        mode_letters[c.mpg_mode] + " '" + base + ".wav' '" + base + "_twolame.mp2'",
                    &text),
        0)
        << text;
    Pcm ours, theirs;
    ASSERT_TRUE(l2test::ffmpeg_decode(base + "_ours.mp2", channels, ours, &text)) << text;
    ASSERT_TRUE(l2test::ffmpeg_decode(base + "_twolame.mp2", channels, theirs, &text)) << text;
    int32_t our_delay = 0, their_delay = 0;
    const double our_snr = l2test::snr_db(source, ours, 3000, &our_delay);
    const double their_snr = l2test::snr_db(source, theirs, 3000, &their_delay);
    std::printf("SNR %s: ours %.2f dB (delay %d), twolame %.2f dB (delay %d)\n",
                SnrName({c, 0}).c_str(), our_snr, our_delay, their_snr, their_delay);
    EXPECT_GE(our_snr, their_snr);
}

INSTANTIATE_TEST_SUITE_P(
    Yardstick, LayerTwoSnr,
    testing::Values(SnrCase{"sine", 44100, 1, 192}, SnrCase{"sine", 48000, 0, 96},
                    SnrCase{"music", 44100, 2, 224}, SnrCase{"music", 48000, 1, 256},
                    SnrCase{"music", 44100, 1, 128}, SnrCase{"music", 32000, 0, 64},
                    SnrCase{"music", 48000, 3, 192}, SnrCase{"music", 32000, 2, 96},
                    SnrCase{"duet", 48000, 2, 224}, SnrCase{"duet", 48000, 2, 128}),
    SnrName);

// ---------------------------------------------------------------------------------------------

class LayerTwoExtremes : public testing::Test {
  protected:
    void SetUp() override {
        if (!l2test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    }
    Pcm round_trip(const Pcm& source, const EncodeSettings& s, const std::string& name) {
        const std::string path = l2test::scratch_dir("layer2_extremes") + "/" + name + ".mp2";
        EXPECT_TRUE(l2test::write_file(path, l2test::encode(source, s)));
        Pcm decoded;
        std::string messages;
        EXPECT_TRUE(l2test::ffmpeg_decode(path, source.channels, decoded, &messages)) << messages;
        EXPECT_EQ(messages, "");
        return decoded;
    }
};

TEST_F(LayerTwoExtremes, SilenceDecodesToSilence) {
    for (int32_t mode : {0, 2}) {
        const Pcm source = l2test::silence(48000, mode == 0 ? 1 : 2, 1.0);
        const Pcm decoded = round_trip(source, {mode, mode == 0 ? 32 : 384, 1, 1},
                                       std::string("silence_") + kModeNames[mode]);
        int32_t peak = 0;
        for (int16_t s : decoded.samples) peak = std::max<int32_t>(peak, std::abs(s));
        EXPECT_LE(peak, 1) << kModeNames[mode];
    }
}

TEST_F(LayerTwoExtremes, FullScaleSquareKeepsItsShape) {
    for (int32_t mode : {1, 2}) {
        const Pcm source = l2test::square(44100, 2, 1.0, 441.0);
        const Pcm decoded =
            round_trip(source, {mode, 384, 0, 1}, std::string("square_") + kModeNames[mode]);
        EXPECT_GT(l2test::snr_db(source, decoded, 2000), 15.0) << kModeNames[mode];
    }
}

}  // namespace
