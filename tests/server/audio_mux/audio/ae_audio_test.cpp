// The audio of a pass paced inline (one video worker): target arithmetic, Layer II frames, the
// PCM, WAVE and AIFF layouts, the multiplexed path into the audio queue, and every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "audio_pass.h"
#include "xe_au_queue.h"
#include "xe_std.h"

namespace ae_test {
namespace {

constexpr int kFrame = 1152;
constexpr int64_t kLongSource = int64_t(1) << 22;

class AudioPass : public testing::Test {
  protected:
    void SetUp() override { engine_reset_errors(); }
    Text text;
};

int64_t frames_for(int64_t target) { return (target + kFrame - 1) / kFrame; }

// ---- Pacing ------------------------------------------------------------------------------------

struct PacingCase {
    const char* name;
    double frame_rate;
    std::vector<int64_t> paces;  // field counts in the order the picture loop passes them
    int64_t target;
};
void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

const PacingCase kPacingCases[] = {
    // 48,000 / (2 x 29.970029830932617) = 800.80000372 samples a field.
    {"first_ntsc_picture", kNtsc, {2}, 1601},
    {"repeated_field", kNtsc, {3}, 2402},
    {"smaller_pace_changes_nothing", kNtsc, {6, 4, 6, 2}, 4804},
    // Coding order I P B B at 25 fps, then one extra video frame past the largest display field.
    {"extra_video_frame_past_coding_order", 25.0, {2, 8, 4, 6, 10}, 9600},
    // 23.976 in single precision gives 1,000.99997 samples a field, not 1,001.
    {"film_rate_in_single_precision", kFilm, {200}, 200199},
};

class Pacing : public AudioPass, public testing::WithParamInterface<PacingCase> {};

TEST_P(Pacing, RaisesTheTargetAndCodesWholeLayer2Frames) {
    const PacingCase& c = GetParam();
    FakeAudioBridge bridge(2, kLongSource);
    PassSetup setup;
    setup.frame_rate = c.frame_rate;
    ASSERT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    ASSERT_EQ(pace_all(-1, c.paces, text), 0) << text.str();
    EXPECT_EQ(ae_target(), c.target);
    EXPECT_EQ(ae_position(), frames_for(c.target) * kFrame);
    ASSERT_EQ(ae_finish(text), 0);
    EXPECT_EQ(bridge.commit_sizes().size(), size_t(frames_for(c.target)));
    EXPECT_EQ(bridge.frames_delivered(), frames_for(c.target) * kFrame);
    EXPECT_EQ(engine_get_error_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pacing, testing::ValuesIn(kPacingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPass, FirstNtscPictureCodesTwoFramesOf672Bytes) {
    FakeAudioBridge bridge(2, kLongSource);
    ASSERT_EQ(open_pass(bridge, PassSetup{}, text), 0) << text.str();
    ASSERT_EQ(ae_pace(-1, text, 2), 0);
    EXPECT_EQ(bridge.commit_sizes(), (std::vector<int>{672, 672}));
    const std::vector<uint8_t> file = bridge.file();
    ASSERT_EQ(file.size(), 1344u);
    // Stream byte order: every frame starts with its sync word.
    for (size_t at : {size_t(0), size_t(672)}) {
        EXPECT_EQ(file[at], 0xFF);
        EXPECT_EQ(file[at + 1] & 0xF0, 0xF0);
    }
}

TEST_F(AudioPass, FetchesFromTheStartOfThePassInSequence) {
    FakeAudioBridge bridge(2, kLongSource);
    PassSetup setup;
    setup.start_field = 100;
    ASSERT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    EXPECT_EQ(ae_start_sample(), 80080);
    ASSERT_EQ(ae_pace(-1, text, 4), 0);
    EXPECT_EQ(bridge.fetch_positions(), (std::vector<int64_t>{80080, 81232, 82384}));
}

TEST_F(AudioPass, PacingBeforeOpenOrAfterFinishDoesNothing) {
    FakeAudioBridge bridge(2, kLongSource);
    ASSERT_EQ(ae_set_output(text, bridge.writer()), 0);
    EXPECT_EQ(ae_pace(-1, text, 100), 0);
    EXPECT_EQ(ae_target(), 0);
    ASSERT_EQ(ae_open(text, AE_EXEC_MODE_MPG, AE_MPG_MODE_STEREO, 224, 48000, 0, kNtsc, 0, 0), 0);
    ASSERT_EQ(ae_pace(-1, text, 2), 0);
    ASSERT_EQ(ae_finish(text), 0);
    const size_t frames = bridge.commit_sizes().size();
    EXPECT_EQ(ae_pace(-1, text, 200), 0);
    EXPECT_EQ(bridge.commit_sizes().size(), frames);
}

// ---- PCM, WAVE and AIFF
// --------------------------------------------------------------------------

struct PcmCountCase {
    const char* name;
    double frame_rate;
    int sample_rate;
    int mpg_mode;
    int pictures;
    int64_t frames;  // floor(2 x pictures x samples per field)
};
void PrintTo(const PcmCountCase& c, std::ostream* os) { *os << c.name; }

const PcmCountCase kPcmCounts[] = {
    {"ntsc_48k", kNtsc, 48000, AE_MPG_MODE_STEREO, 100, 160160},
    {"film_48k", kFilm, 48000, AE_MPG_MODE_JSTEREO, 100, 200199},
    {"ntsc_44k", kNtsc, 44100, AE_MPG_MODE_STEREO, 100, 147147},
    {"pal_44k_mono", 25.0, 44100, AE_MPG_MODE_MONO, 100, 176400},
    {"ntsc60_32k", 60000.0 / 1001.0, 32000, AE_MPG_MODE_DUAL, 150, 80080},
};

class PcmSampleCount : public AudioPass, public testing::WithParamInterface<PcmCountCase> {};

TEST_P(PcmSampleCount, WaveDataHoldsPicturesTimesSamplesPerPicture) {
    const PcmCountCase& c = GetParam();
    PassSetup setup;
    setup.exec_mode = AE_EXEC_MODE_WAV;
    setup.mpg_mode = c.mpg_mode;
    setup.sample_rate = c.sample_rate;
    setup.frame_rate = c.frame_rate;
    FakeAudioBridge bridge(setup.channels(), kLongSource);
    ASSERT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    ASSERT_EQ(pace_all(-1, two_field_pictures(c.pictures), text), 0) << text.str();
    ASSERT_EQ(ae_finish(text), 0);
    const int64_t data = c.frames * setup.channels() * 2;
    EXPECT_EQ(int64_t(bridge.file().size()), 44 + data);
    EXPECT_EQ(bridge.pcm_bytes(), data);
    for (int size : bridge.commit_sizes()) EXPECT_LE(size, 2048 * setup.channels() * 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmSampleCount, testing::ValuesIn(kPcmCounts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPass, WaveChunksFollowTheHeaderArea) {
    FakeAudioBridge bridge(2, kLongSource);
    PassSetup setup;
    setup.exec_mode = AE_EXEC_MODE_WAV;
    setup.frame_rate = 24.0;  // 1,000 samples a field
    ASSERT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    ASSERT_EQ(ae_pace(-1, text, 5), 0);
    EXPECT_EQ(bridge.commit_sizes(), (std::vector<int>{44, 2048 * 4, 2048 * 4, 904 * 4}));
}

struct LayoutCase {
    const char* name;
    int exec_mode;
    int mpg_mode;
    size_t header;
    bool big_endian;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayouts[] = {
    {"pcm_stereo", AE_EXEC_MODE_PCM, AE_MPG_MODE_STEREO, 0, false},
    {"pcm_mono", AE_EXEC_MODE_PCM, AE_MPG_MODE_MONO, 0, false},
    {"wave_stereo", AE_EXEC_MODE_WAV, AE_MPG_MODE_JSTEREO, 44, false},
    {"wave_mono", AE_EXEC_MODE_WAV, AE_MPG_MODE_MONO, 44, false},
    {"aiff_stereo", AE_EXEC_MODE_AIFF, AE_MPG_MODE_DUAL, 54, true},
    {"aiff_mono", AE_EXEC_MODE_AIFF, AE_MPG_MODE_MONO, 54, true},
};

class PcmLayout : public AudioPass, public testing::WithParamInterface<LayoutCase> {};

TEST_P(PcmLayout, HeaderAreaThenTheSourceSamplesInTheFileByteOrder) {
    const LayoutCase& c = GetParam();
    PassSetup setup;
    setup.exec_mode = c.exec_mode;
    setup.mpg_mode = c.mpg_mode;
    setup.frame_rate = 25.0;  // 960 samples a field
    FakeAudioBridge bridge(setup.channels(), kLongSource);
    ASSERT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    ASSERT_EQ(pace_all(-1, {2, 4, 6}, text), 0) << text.str();
    ASSERT_EQ(ae_finish(text), 0);
    const std::vector<uint8_t> file = bridge.file();
    const std::vector<int16_t> source = source_samples(bridge, 5760);
    ASSERT_EQ(file.size(), c.header + source.size() * 2);
    for (size_t i = 0; i < c.header; ++i) ASSERT_EQ(file[i], 0) << "header byte " << i;
    for (size_t i = 0; i < source.size(); ++i) {
        const uint8_t* p = &file[c.header + 2 * i];
        const uint16_t v = c.big_endian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        ASSERT_EQ(int16_t(v), source[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PcmLayout, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Multiplexed runs
// ----------------------------------------------------------------------------

std::vector<uint8_t> drain_audio_queue(std::vector<int64_t>* pts) {
    xe_std_buffer std;
    xe_std_init(&std, "Audio", 1 << 20);
    std::vector<uint8_t> bytes;
    while (xe_audio_open_next() == 0) {
        pts->push_back(xe_audio_open_pts());
        std::vector<uint8_t> unit(static_cast<size_t>(xe_audio_open_bytes()));
        EXPECT_EQ(xe_audio_read(&std, 0, unit.data(), int(unit.size())), int(unit.size()));
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    return bytes;
}

TEST_F(AudioPass, MultiplexedRunQueuesTheFramesTheElementaryStreamWouldHold) {
    const std::vector<int64_t> paces = two_field_pictures(30);
    std::vector<uint8_t> elementary;
    {
        FakeAudioBridge bridge(2, kLongSource);
        ASSERT_EQ(open_pass(bridge, PassSetup{}, text), 0) << text.str();
        ASSERT_EQ(pace_all(-1, paces, text), 0) << text.str();
        ASSERT_EQ(ae_finish(text), 0);
        elementary = bridge.file();
    }
    FakeAudioBridge bridge(2, kLongSource);
    PassSetup setup;
    setup.exec_mode = AE_EXEC_MODE_WAV;  // a multiplexed run codes Layer II whatever the mode
    setup.multiplexed = 1;
    ASSERT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    ASSERT_EQ(pace_all(-1, paces, text), 0) << text.str();
    EXPECT_FALSE(xe_audio_queue().ended());
    ASSERT_EQ(ae_finish(text), 0);
    EXPECT_TRUE(xe_audio_queue().ended());
    EXPECT_EQ(bridge.allocations(), 0);
    EXPECT_EQ(xe_audio_bitrate(), 224000);
    std::vector<int64_t> pts;
    EXPECT_EQ(drain_audio_queue(&pts), elementary);
    ASSERT_EQ(pts.size(), size_t(frames_for(48048)));
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], int64_t(i) * 2160) << "unit " << i;
}

// ---- Failures
// ------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    PassSetup setup;
    std::function<void(FakeAudioBridge&)> arrange;
    bool fails_at_open;
    const char* text;  // the start of the first error text of the run
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

PassSetup setup_of(int exec_mode, int mpg_mode) {
    PassSetup s;
    s.exec_mode = exec_mode;
    s.mpg_mode = mpg_mode;
    if (mpg_mode == AE_MPG_MODE_MONO) s.kbps = 128;
    return s;
}
PassSetup setup_with_rates(int kbps, int sample_rate) {
    PassSetup s;
    s.kbps = kbps;
    s.sample_rate = sample_rate;
    return s;
}
auto short_source = [](FakeAudioBridge& b) { b.limit_source(2000); };
auto null_block_at(int n) {
    return [n](FakeAudioBridge& b) { b.null_block_at = n; };
}
auto failed_commit_at(int n) {
    return [n](FakeAudioBridge& b) { b.failed_commit_at = n; };
}

const char* const kShort = "Audio data seems shorter than Video";

const FailureCase kFailures[] = {
    {"short_audio_stereo", setup_of(AE_EXEC_MODE_MPG, AE_MPG_MODE_STEREO), short_source, false,
     kShort},
    {"short_audio_mono", setup_of(AE_EXEC_MODE_MPG, AE_MPG_MODE_MONO), short_source, false, kShort},
    {"short_audio_wave", setup_of(AE_EXEC_MODE_WAV, AE_MPG_MODE_STEREO), short_source, false,
     kShort},
    {"null_block_layer2", setup_of(AE_EXEC_MODE_MPG, AE_MPG_MODE_STEREO), null_block_at(1), false,
     "The audio writer gave no buffer of 672 bytes."},
    {"null_block_header_area", setup_of(AE_EXEC_MODE_AIFF, AE_MPG_MODE_STEREO), null_block_at(0),
     true, "The audio writer gave no buffer of 54 bytes."},
    {"null_block_pcm", setup_of(AE_EXEC_MODE_PCM, AE_MPG_MODE_MONO), null_block_at(1), false,
     "The audio writer gave no buffer of "},
    {"failed_commit_layer2", setup_of(AE_EXEC_MODE_MPG, AE_MPG_MODE_JSTEREO), failed_commit_at(0),
     false, "The audio writer could not write 672 bytes"},
    {"failed_commit_wave", setup_of(AE_EXEC_MODE_WAV, AE_MPG_MODE_STEREO), failed_commit_at(2),
     false, "The audio writer could not write "},
    {"bad_bit_rate", setup_with_rates(100, 48000), nullptr, true,
     "MPEG/AUDIO: bitrate 100 kbps is not allowed phase 1/layer 2"},
    {"bad_sampling_rate", setup_with_rates(224, 22050), nullptr, true,
     "MPEG/AUDIO: sampling frequency 22050 Hz is not allowed phase 1"},
    {"ac3_output", setup_of(AE_EXEC_MODE_AC3, AE_MPG_MODE_STEREO), nullptr, true,
     "The audio output mode 4 is not one of MPEG audio, PCM, WAVE and AIFF."},
};

class AudioFailure : public AudioPass, public testing::WithParamInterface<FailureCase> {};

TEST_P(AudioFailure, FailsThePassOnceWithItsReason) {
    const FailureCase& c = GetParam();
    FakeAudioBridge bridge(c.setup.channels(), kLongSource);
    if (c.arrange) c.arrange(bridge);
    const int opened = open_pass(bridge, c.setup, text);
    const int paced = opened == 0 ? pace_all(-1, two_field_pictures(10), text) : 0;
    EXPECT_EQ(c.fails_at_open ? opened : paced, -1);
    EXPECT_EQ(text.str().rfind(c.text, 0), 0u) << text.str();
    EXPECT_EQ(ae_failed(), 1);
    EXPECT_EQ(engine_get_error_count(), 1);
    Text first;
    engine_get_first_error(first, sizeof first.buf);
    EXPECT_EQ(first.str(), text.str());

    // Later pictures neither code nor report again, and the end of the pass does not wait.
    const size_t fetches = bridge.fetch_positions().size();
    ae_pace(-1, text, 1000);
    EXPECT_EQ(bridge.fetch_positions().size(), fetches);
    EXPECT_EQ(ae_finish(text), 0);
    EXPECT_EQ(engine_get_error_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPass, NextPassStartsAfresh) {
    FakeAudioBridge bridge(2, 2000);
    ASSERT_EQ(open_pass(bridge, PassSetup{}, text), 0);
    EXPECT_EQ(ae_pace(-1, text, 10), -1);
    ASSERT_EQ(ae_finish(text), 0);
    EXPECT_EQ(ae_failed(), 1);

    engine_reset_errors();
    FakeAudioBridge next(2, kLongSource);
    ASSERT_EQ(open_pass(next, PassSetup{}, text), 0);
    EXPECT_EQ(ae_failed(), 0);
    EXPECT_EQ(ae_target(), 0);
    EXPECT_EQ(ae_pace(-1, text, 2), 0);
    EXPECT_EQ(next.commit_sizes().size(), 2u);
}

// ---- Byte order helpers
// --------------------------------------------------------------------------

TEST(ByteOrder, Swap32AndSwap16ReverseEachWord) {
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {};
    engine_swap32(out, src, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
    engine_swap32(out + 1, src, 1);  // unaligned destination
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{4, 4, 3, 2, 1}));
    uint8_t in_place[4] = {1, 2, 3, 4};
    ae_swap16(in_place, in_place, 2);
    EXPECT_EQ(std::vector<uint8_t>(in_place, in_place + 4), (std::vector<uint8_t>{2, 1, 4, 3}));
}

}  // namespace
}  // namespace ae_test
