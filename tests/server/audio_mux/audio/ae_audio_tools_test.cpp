// The files a pass writes, judged by tools we did not write: ffprobe and ffmpeg read the Layer II
// stream (frame and sample counts, a clean decode close to the source), sox reads the WAVE and
// AIFF files (format, sample count, every sample).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "audio_pass.h"
#include "l2_test_util.h"
#include "pcm_header.h"
#include "strict_pcm_reader.h"

namespace ae_test {
namespace {

// About 87 seconds at 48 kHz, far beyond the five seconds a pass covers, so no fetch runs short.
constexpr int64_t kLongSource = int64_t(1) << 22;
constexpr int kPictures = 150;  // five seconds of NTSC video

// No audio thread is started here. The passes are coded on the calling thread, so these tests
// judge only the content of the files.
class AudioFiles : public testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine lacking one
    // of the tools reports a skip and not a failure.
    void SetUp() override {
        engine_reset_errors();
        for (const char* tool : {"ffmpeg", "ffprobe", "sox", "soxi"})
            if (!l2test::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // Runs a whole pass (one worker, inline) and returns the bytes written.
    std::vector<uint8_t> write_pass(FakeAudioBridge& bridge, const PassSetup& setup) {
        EXPECT_EQ(open_pass(bridge, setup, text), 0) << text.str();
        EXPECT_EQ(pace_all(-1, two_field_pictures(kPictures), text), 0) << text.str();
        EXPECT_EQ(ae_finish(text), 0);
        EXPECT_EQ(engine_get_error_count(), 0);
        return bridge.file();
    }
    // Strips trailing line ends, CR included, so the output compares directly with a bare number.
    // A failing command is recorded but does not end the test; whatever it printed is still
    // returned.
    std::string tool_output(const std::string& command) {
        std::string out;
        EXPECT_EQ(l2test::run(command, &out), 0) << command << "\n" << out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    Text text;
};

struct Layer2Case {
    const char* name;
    int mpg_mode;
    int kbps;
    int sample_rate;
    // The sample count divided by 1152 and rounded up, since the last frame is coded whole. At 32
    // kHz, 160,160 / 1152 is 139.03, which gives 140.
    int64_t frames;  // Layer II frames for 300 fields
};
void PrintTo(const Layer2Case& c, std::ostream* os) { *os << c.name; }

const Layer2Case kLayer2Cases[] = {
    {"joint_48k", AE_MPG_MODE_JSTEREO, 224, 48000, 209},  // 240,240 sample frames
    {"mono_44k", AE_MPG_MODE_MONO, 128, 44100, 192},      // 220,720
    {"stereo_32k", AE_MPG_MODE_STEREO, 192, 32000, 140},  // 160,160
};

class Layer2File : public AudioFiles, public testing::WithParamInterface<Layer2Case> {};

TEST_P(Layer2File, DecodesCleanlyToTheSourceWithEveryFrame) {
    const Layer2Case& c = GetParam();
    PassSetup setup;
    setup.mpg_mode = c.mpg_mode;
    setup.kbps = c.kbps;
    setup.sample_rate = c.sample_rate;
    FakeAudioBridge bridge(setup.channels(), kLongSource);
    const std::vector<uint8_t> bytes = write_pass(bridge, setup);
    // The case name is part of the path, so the cases do not overwrite each other's files.
    const std::string path = l2test::scratch_dir("audio_thread") + "/" + c.name + ".mp2";
    ASSERT_TRUE(l2test::write_file(path, bytes));

    // With -count_frames ffprobe reads through the stream and counts frames instead of relying on
    // metadata. The first case must print mp2,48000,2,209.
    EXPECT_EQ(tool_output("ffprobe -v error -count_frames -select_streams a -show_entries "
                          "stream=codec_name,sample_rate,channels,nb_read_frames -of csv=p=0 '" +
                          path + "'"),
              "mp2," + std::to_string(c.sample_rate) + "," + std::to_string(setup.channels()) +
                  "," + std::to_string(c.frames));

    l2test::Pcm decoded;
    std::string messages;
    ASSERT_TRUE(l2test::ffmpeg_decode(path, setup.channels(), decoded, &messages)) << messages;
    // A decode can succeed and still print warnings, so the messages must be empty too.
    EXPECT_EQ(messages, "");
    EXPECT_EQ(int64_t(decoded.frames()), c.frames * 1152);
    l2test::Pcm source;
    source.rate = c.sample_rate;
    source.channels = setup.channels();
    // Covers the whole last frame, past the end of the video, so that source and decoded output
    // have the same length.
    source.samples = source_samples(bridge, c.frames * 1152);
    // Layer II is lossy, so the match is a signal-to-noise floor in dB and not equality.
    EXPECT_GT(l2test::snr_db(source, decoded, 2048), 20.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Layer2File, testing::ValuesIn(kLayer2Cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PcmFileCase {
    const char* name;
    int exec_mode;
    int mpg_mode;
    int sample_rate;
    // PCM is not rounded up to whole blocks: at 44.1 kHz, 300 fields of 735.735 samples give
    // 220,720.5, and the file holds 220,720.
    int64_t frames;  // floor(300 fields x samples per field)
};
void PrintTo(const PcmFileCase& c, std::ostream* os) { *os << c.name; }

// For the channel count only mono differs, so the joint stereo case is expected to hold two plain
// channels.
const PcmFileCase kPcmFiles[] = {
    {"wave_stereo_48k", AE_EXEC_MODE_WAV, AE_MPG_MODE_STEREO, 48000, 240240},
    {"wave_mono_44k", AE_EXEC_MODE_WAV, AE_MPG_MODE_MONO, 44100, 220720},
    {"aiff_stereo_48k", AE_EXEC_MODE_AIFF, AE_MPG_MODE_JSTEREO, 48000, 240240},
    {"aiff_mono_32k", AE_EXEC_MODE_AIFF, AE_MPG_MODE_MONO, 32000, 160160},
};

class PcmFile : public AudioFiles, public testing::WithParamInterface<PcmFileCase> {};

TEST_P(PcmFile, SoxReadsEverySampleOfThePass) {
    const PcmFileCase& c = GetParam();
    PassSetup setup;
    setup.exec_mode = c.exec_mode;
    setup.mpg_mode = c.mpg_mode;
    setup.sample_rate = c.sample_rate;
    FakeAudioBridge bridge(setup.channels(), kLongSource);
    // Not const, because the header is written into the start of these bytes below.
    std::vector<uint8_t> bytes = write_pass(bridge, setup);
    // What the server does when it closes the audio file: the header over the reserved area.
    const bool wave = c.exec_mode == AE_EXEC_MODE_WAV;
    const uint32_t rate = uint32_t(c.sample_rate);
    if (wave)
        nol::MakeWavHeader(bytes.data(), uint64_t(bridge.pcm_bytes()), setup.channels(), rate);
    else
        nol::MakeAiffHeader(bytes.data(), uint64_t(bridge.pcm_bytes()), setup.channels(), rate);
    const std::string path =
        l2test::scratch_dir("audio_thread") + "/" + c.name + (wave ? ".wav" : ".aiff");
    ASSERT_TRUE(l2test::write_file(path, bytes));

    strict_pcm::Info info;
    // An empty string means the reader found nothing wrong.
    EXPECT_EQ(strict_pcm::CheckFile(path, &info), "");
    EXPECT_EQ(info.frames, uint64_t(c.frames));
    EXPECT_EQ(tool_output("soxi -s '" + path + "'"), std::to_string(c.frames));
    EXPECT_EQ(tool_output("soxi -c '" + path + "'"), std::to_string(setup.channels()));
    EXPECT_EQ(tool_output("soxi -r '" + path + "'"), std::to_string(c.sample_rate));

    const std::string raw = path + ".raw";
    // The -L option asks for little-endian output, so AIFF's big-endian samples and WAVE's can
    // both be read straight into int16_t on a little-endian host.
    tool_output("sox '" + path + "' -t raw -e signed-integer -b 16 -L '" + raw + "'");
    // One element more than expected: if sox delivers extra samples, the read returns a larger
    // count and the comparison fails instead of silently cutting them off.
    std::vector<int16_t> samples(size_t(c.frames * setup.channels()) + 1);
    FILE* f = std::fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const size_t got = std::fread(samples.data(), 2, samples.size(), f);
    std::fclose(f);
    std::remove(raw.c_str());
    // Shrinks to what was read, so a short file fails on length and not on leftover zeros.
    samples.resize(got);
    EXPECT_EQ(samples, source_samples(bridge, c.frames));
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmFile, testing::ValuesIn(kPcmFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ae_test
