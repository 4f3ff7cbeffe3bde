// The encoder's own decisions: set-up checks, frame lengths and padding, the allocation table,
// scalefactors and their patterns, the CRC, joint-stereo bounds and the allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ae_layer2.h"
#include "l2_test_util.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Set-up.

struct RefusedCase {
    const char* name;
    int32_t mpg_mode, kbps, rate;
    const char* message;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class LayerTwoSetupRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(LayerTwoSetupRefuses, WithAClearMessage) {
    const RefusedCase& c = GetParam();
    char text[AE_TEXT_SIZE] = {};
    EXPECT_EQ(ae_mpa_setup(text, c.mpg_mode, c.kbps, c.rate, 0, 1), -1);
    EXPECT_STREQ(text, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerTwoSetupRefuses,
    testing::Values(
        RefusedCase{"FreeFormat", 2, 0, 44100,
                    "MPEG/AUDIO: bitrate 0 kbps is not allowed phase 1/layer 2"},
        RefusedCase{"RateNotInTheTable", 2, 100, 44100,
                    "MPEG/AUDIO: bitrate 100 kbps is not allowed phase 1/layer 2"},
        RefusedCase{"ReservedSamplingCode", 2, 224, 0,
                    "MPEG/AUDIO: sampling frequency 0 Hz is not allowed phase 1"},
        RefusedCase{"HalfRate", 2, 224, 22050,
                    "MPEG/AUDIO: sampling frequency 22050 Hz is not allowed phase 1"},
        RefusedCase{"StereoAt32", 1, 32, 48000,
                    "MPEG/AUDIO: bitrate 32 kbps is not allowed with two channels/layer 2"},
        RefusedCase{"JointAt80", 2, 80, 48000,
                    "MPEG/AUDIO: bitrate 80 kbps is not allowed with two channels/layer 2"},
        RefusedCase{"MonoAt224", 0, 224, 48000,
                    "MPEG/AUDIO: bitrate 224 kbps is not allowed with a single channel/layer 2"},
        RefusedCase{"MonoAt384", 0, 384, 44100,
                    "MPEG/AUDIO: bitrate 384 kbps is not allowed with a single channel/layer 2"},
        RefusedCase{
            "UnknownMode", 4, 224, 44100,
            "MPEG/AUDIO: audio mode 4 is not one of mono, stereo, joint stereo and dual channel"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The running parameters themselves are checked too (free format and the reserved code).
TEST(LayerTwoSetup, ResetRefusesCodesItCannotWrite) {
    char text[AE_TEXT_SIZE] = {};
    ae_mpa_params p;
    p.bitrate_index = 0;
    p.sfreq_index = 0;
    EXPECT_EQ(ae_mpa_reset(text, p), -1);
    p.bitrate_index = 11;
    p.sfreq_index = 3;
    EXPECT_EQ(ae_mpa_reset(text, p), -1);
    p.sfreq_index = 1;
    p.bitrate_index = 15;
    EXPECT_EQ(ae_mpa_reset(nullptr, p), -1);
    p.bitrate_index = 11;
    EXPECT_EQ(ae_mpa_reset(text, p), 0) << text;
}

// ---------------------------------------------------------------------------------------------
// Frame lengths, padding and the allocation table.

struct TableCase {
    int32_t rate, mpg_mode, kbps;
    const char* table;
    int32_t coded;
};
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.rate << " Hz, mode " << c.mpg_mode << ", " << c.kbps << " kbit/s";
}

class LayerTwoTableChoice : public testing::TestWithParam<TableCase> {};

TEST_P(LayerTwoTableChoice, ByRateAndBitsPerChannel) {
    const TableCase& c = GetParam();
    char text[AE_TEXT_SIZE] = {};
    ASSERT_EQ(ae_mpa_setup(text, c.mpg_mode, c.kbps, c.rate, 0, 1), 0) << text;
    const ae_mpa_view& v = ae_mpa_get_view();
    EXPECT_STREQ(v.table->name, c.table);
    EXPECT_EQ(v.coded, c.coded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerTwoTableChoice,
    testing::Values(TableCase{44100, 1, 224, "3-B.2b", 27}, TableCase{44100, 1, 128, "3-B.2a", 27},
                    TableCase{32000, 1, 96, "3-B.2d", 12}, TableCase{48000, 2, 384, "3-B.2a", 27},
                    TableCase{48000, 0, 48, "3-B.2c", 8}, TableCase{44100, 0, 56, "3-B.2a", 27},
                    TableCase{44100, 0, 96, "3-B.2b", 27}, TableCase{32000, 3, 64, "3-B.2d", 12},
                    TableCase{32000, 0, 192, "3-B.2b", 27}, TableCase{48000, 1, 64, "3-B.2c", 8}),
    [](const testing::TestParamInfo<TableCase>& info) {
        return std::to_string(info.param.rate) + "Hz_mode" + std::to_string(info.param.mpg_mode) +
               "_" + std::to_string(info.param.kbps) + "k";
    });

TEST(LayerTwoPadding, FortyFourPointOneKilohertz) {
    ASSERT_EQ(ae_mpa_setup(nullptr, 2, 224, 44100, 0, 1), 0);
    EXPECT_EQ(ae_mpa_get_view().slots, 731);
    EXPECT_NEAR(static_cast<double>(ae_mpa_get_view().fraction), 3.0 / 7.0, 1e-12);
    int16_t *l, *r;
    EXPECT_EQ(ae_mpa_next_frame_stereo(&l, &r), 731);  // lag -0.4286 > -0.5714: not padded
    EXPECT_EQ(ae_mpa_next_frame_stereo(&l, &r), 732);
    EXPECT_EQ(ae_mpa_get_view().padding, 1);
    // Over any run the padded frames follow the fraction to within one.
    int64_t bytes = 731 + 732;
    for (int32_t n = 3; n <= 1000; ++n) {
        bytes += ae_mpa_next_frame_stereo(&l, &r);
        const double nominal = n * (224000.0 / 8) * 1152 / 44100;
        ASSERT_LE(std::abs(bytes - nominal), 1.0) << "after " << n << " frames";
    }
}

TEST(LayerTwoPadding, FortyEightKilohertzIsNeverPadded) {
    ASSERT_EQ(ae_mpa_setup(nullptr, 1, 224, 48000, 0, 1), 0);
    int16_t *l, *r;
    for (int n = 0; n < 50; ++n) ASSERT_EQ(ae_mpa_next_frame_stereo(&l, &r), 672);
}

// Ten seconds at 44.1 kHz: the stream is as long as the nominal bit rate says, to the byte.
TEST(LayerTwoPadding, TenSecondsMatchTheNominalRate) {
    for (auto [mode, kbps] : {std::pair{0, 32}, {0, 192}, {2, 224}, {1, 384}, {3, 64}}) {
        const l2test::Pcm pcm = l2test::sine(44100, mode == 0 ? 1 : 2, 10.0, 440, 0.5);
        int32_t frames = 0;
        const std::vector<uint8_t> stream = l2test::encode(pcm, {mode, kbps, 0, 1}, &frames);
        const double nominal = frames * 1152.0 / 44100 * kbps * 1000 / 8;
        EXPECT_LE(std::abs(static_cast<double>(stream.size()) - nominal), 1.0)
            << kbps << " kbit/s: " << stream.size() << " bytes for " << frames << " frames";
    }
}

// ---------------------------------------------------------------------------------------------
// Scalefactors and their transmission patterns.

TEST(LayerTwoScalefactors, IndexSearch) {
    ae_init_tables();
    float group[AE_PART_SAMPLES] = {};
    int8_t index = -1;
    ae_mpa_scale_factors(group, &index, 1, 1);
    EXPECT_EQ(index, 62);  // silence
    for (int32_t k = 1; k <= 62; ++k) {
        group[5] = -ae_sf.scalefactor[k];  // a peak exactly on scalefactor k needs k - 1
        ae_mpa_scale_factors(group, &index, 1, 1);
        EXPECT_EQ(index, k - 1) << k;
        group[5] = std::nextafter(ae_sf.scalefactor[k], 0.0f);  // just below: k fits
        ae_mpa_scale_factors(group, &index, 1, 1);
        EXPECT_EQ(index, k) << k;
    }
    group[5] = 1.9999f;
    ae_mpa_scale_factors(group, &index, 1, 1);
    EXPECT_EQ(index, 0);
}

struct ScfsiCase {
    int8_t in[3];
    int32_t scfsi;
    int8_t out[3];
};
void PrintTo(const ScfsiCase& c, std::ostream* os) {
    *os << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
}

class LayerTwoScfsi : public testing::TestWithParam<ScfsiCase> {};

TEST_P(LayerTwoScfsi, PatternOfTheDifferences) {
    const ScfsiCase& c = GetParam();
    int8_t s[3] = {c.in[0], c.in[1], c.in[2]};
    EXPECT_EQ(ae_mpa_scfsi(s), c.scfsi);
    EXPECT_EQ(s[0], c.out[0]);
    EXPECT_EQ(s[1], c.out[1]);
    EXPECT_EQ(s[2], c.out[2]);
}

INSTANTIATE_TEST_SUITE_P(Cases, LayerTwoScfsi,
                         testing::Values(ScfsiCase{{10, 10, 10}, 2, {10, 10, 10}},   // 111
                                         ScfsiCase{{10, 11, 20}, 1, {10, 10, 20}},   // 113
                                         ScfsiCase{{20, 18, 19}, 2, {18, 18, 18}},   // 222
                                         ScfsiCase{{10, 20, 30}, 0, {10, 20, 30}},   // 123
                                         ScfsiCase{{10, 20, 21}, 3, {10, 20, 20}},   // 122
                                         ScfsiCase{{10, 20, 19}, 3, {10, 19, 19}},   // 133
                                         ScfsiCase{{12, 12, 11}, 2, {11, 11, 11}},   // 333
                                         ScfsiCase{{11, 12, 10}, 2, {10, 10, 10}},   // 444
                                         ScfsiCase{{15, 12, 13}, 3, {15, 12, 12}}),  // 122
                         [](const testing::TestParamInfo<ScfsiCase>& info) {
                             const ScfsiCase& c = info.param;
                             return "Indexes_" + std::to_string(c.in[0]) + "_" +
                                    std::to_string(c.in[1]) + "_" + std::to_string(c.in[2]);
                         });

// Whatever the differences, a transmitted scalefactor is never smaller than the one its part
// needs (the index never grows), so no part can overflow its quantiser.
TEST(LayerTwoScfsi, NeverLowersAPartsScalefactor) {
    for (int a = 20; a <= 28; ++a)
        for (int b = 20; b <= 28; ++b)
            for (int c = 20; c <= 28; ++c) {
                int8_t s[3] = {static_cast<int8_t>(a), static_cast<int8_t>(b),
                               static_cast<int8_t>(c)};
                const int32_t scfsi = ae_mpa_scfsi(s);
                EXPECT_LE(s[0], a);
                EXPECT_LE(s[1], b);
                EXPECT_LE(s[2], c);
                if (scfsi == 1) {
                    EXPECT_EQ(s[0], s[1]);
                } else if (scfsi == 2) {
                    EXPECT_TRUE(s[0] == s[1] && s[1] == s[2]);
                } else if (scfsi == 3) {
                    EXPECT_EQ(s[1], s[2]);
                }
            }
}

// ---------------------------------------------------------------------------------------------
// CRC and the frame header.

TEST(LayerTwoCrc, CheckValueOfThePolynomial) {
    uint32_t crc = 0xFFFF;
    for (const char* p = "123456789"; *p != '\0'; ++p) crc = ae_mpa_crc_update(crc, uint8_t(*p), 8);
    EXPECT_EQ(crc, 0xAEE7u);  // x^16 + x^15 + x^2 + 1, initial 0xFFFF, not reflected
}

uint32_t first_header(const std::vector<uint8_t>& s) {
    return uint32_t{s[0]} << 24 | uint32_t{s[1]} << 16 | uint32_t{s[2]} << 8 | s[3];
}

TEST(LayerTwoHeader, FieldsOfTheFirstFrame) {
    const l2test::Pcm pcm = l2test::music(48000, 2, 0.1);
    for (int32_t crc : {0, 1}) {
        const uint32_t h = first_header(l2test::encode(pcm, {3, 256, crc, 1}));
        EXPECT_EQ(h >> 20, 0xFFFu);
        EXPECT_EQ((h >> 19) & 1, 1u);             // MPEG-1
        EXPECT_EQ((h >> 17) & 3, 2u);             // Layer II
        EXPECT_EQ((h >> 16) & 1, crc ? 0u : 1u);  // protection_bit
        EXPECT_EQ((h >> 12) & 15, 12u);           // 256 kbit/s
        EXPECT_EQ((h >> 10) & 3, 1u);             // 48 kHz
        EXPECT_EQ((h >> 6) & 3, 2u);              // dual channel
        EXPECT_EQ(h & 0x13F, 0u);  // private, extension, copyright, original, emphasis
    }
}

// ---------------------------------------------------------------------------------------------
// Joint stereo and the allocation.

// Encodes `frames` frames of the signal and returns the view after the last one.
const ae_mpa_view& encode_frames(const l2test::Pcm& pcm, const l2test::EncodeSettings& s) {
    l2test::encode(pcm, s);
    return ae_mpa_get_view();
}

// Header mode and mode extension of every frame of a 48 kHz stream (frames of 3 x kbps bytes).
std::vector<std::pair<int, int>> frame_modes(const std::vector<uint8_t>& s, int32_t kbps) {
    std::vector<std::pair<int, int>> modes;
    for (size_t at = 0; at + 4 <= s.size(); at += static_cast<size_t>(3 * kbps))
        modes.emplace_back((s[at + 3] >> 6) & 3, (s[at + 3] >> 4) & 3);
    return modes;
}

// Frames of silence and of loud sound taken from `source`, in the given order, as one 48 kHz
// stereo signal. A loud frame's sound ends half-way, so that the filter memory leaves the next
// frame silent.
l2test::Pcm frames_of(const l2test::Pcm& source, std::initializer_list<bool> loud) {
    l2test::Pcm p = l2test::silence(48000, 2, 0);
    size_t n = 0;
    for (bool l : loud) {
        for (size_t i = 0; i < 2 * AE_FRAME_SAMPLES; ++i)
            p.samples.push_back(l && i < AE_FRAME_SAMPLES
                                    ? source.samples[n * 2 * AE_FRAME_SAMPLES + i]
                                    : int16_t{0});
        ++n;
    }
    return p;
}

// Ample bits: a joint-stereo frame whose separate coding fits is written as plain stereo.
TEST(LayerTwoJointStereo, SeparateCodingThatFitsIsWrittenAsStereo) {
    const l2test::Pcm pcm = l2test::sine(48000, 2, 0.2, 1000, 0.3, 1500);
    const auto modes = frame_modes(l2test::encode(pcm, {2, 384, 0, 1}), 384);
    ASSERT_EQ(modes.size(), 9u);
    // The tone's sudden start and end spread over every subband; between them it fits.
    for (size_t f = 2; f < 8; ++f)
        EXPECT_EQ(modes[f], (std::pair<int, int>{AE_MODE_STEREO, 0})) << f;
}

// The bound a frame gets by its bits: plain stereo while the frame can give every audible
// subband of both channels its first step, else the highest bound at which it can. Broadband
// noise with different channels is the hardest case: it needs all 27 subbands of both.
struct BoundCase {
    const char* name;
    const char* signal;  // "noise", "duet" (a different programme on each channel) or "music"
    int32_t rate, kbps;
    int32_t header_mode, mode_extension;  // of every frame from the third on
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class LayerTwoBound : public testing::TestWithParam<BoundCase> {};

TEST_P(LayerTwoBound, FollowsTheFramesBits) {
    const BoundCase& c = GetParam();
    const std::string signal = c.signal;
    const l2test::Pcm pcm = signal == "noise"  ? l2test::noise(c.rate, 2, 1.0, 0.5)
                            : signal == "duet" ? l2test::duet(c.rate, 1.0)
                                               : l2test::music(c.rate, 2, 1.0);
    const std::vector<uint8_t> stream = l2test::encode(pcm, {2, c.kbps, 0, 1});
    int32_t count = 0;
    for (size_t at = 0, f = 0; at + 4 <= stream.size(); ++f) {
        const int mode = (stream[at + 3] >> 6) & 3, extension = (stream[at + 3] >> 4) & 3;
        if (f >= 2) {
            EXPECT_EQ(mode, c.header_mode) << "frame " << f;
            if (mode == AE_MODE_JOINT) {
                EXPECT_EQ(extension, c.mode_extension) << "frame " << f;
            }
            ++count;
        }
        at += static_cast<size_t>(c.kbps) * 144000 / static_cast<size_t>(c.rate) +
              ((stream[at + 2] >> 1) & 1);
    }
    EXPECT_GT(count, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerTwoBound,
    testing::Values(BoundCase{"Noise48k384", "noise", 48000, 384, AE_MODE_STEREO, 0},
                    BoundCase{"Noise48k224", "noise", 48000, 224, AE_MODE_STEREO, 0},
                    BoundCase{"Noise48k192", "noise", 48000, 192, AE_MODE_STEREO, 0},
                    BoundCase{"Noise48k160", "noise", 48000, 160, AE_MODE_JOINT, 3},
                    BoundCase{"Noise48k128", "noise", 48000, 128, AE_MODE_JOINT, 2},
                    BoundCase{"Noise44k128", "noise", 44100, 128, AE_MODE_JOINT, 3},
                    BoundCase{"Duet48k224", "duet", 48000, 224, AE_MODE_STEREO, 0},
                    BoundCase{"Duet44k192", "duet", 44100, 192, AE_MODE_STEREO, 0},
                    BoundCase{"Music44k224", "music", 44100, 224, AE_MODE_STEREO, 0}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// The second frame keeps the first frame's header mode (players find a stream by two equal
// headers); from the third on each frame decides for itself.
TEST(LayerTwoJointStereo, SecondFrameFollowsTheFirst) {
    using Modes = std::vector<std::pair<int, int>>;
    const l2test::Pcm noise = l2test::noise(48000, 2, 0.2, 0.5);
    const Modes quiet_start =
        frame_modes(l2test::encode(frames_of(noise, {false, true, true}), {2, 128, 0, 1}), 128);
    ASSERT_EQ(quiet_start.size(), 3u);
    EXPECT_EQ(quiet_start[0].first, AE_MODE_STEREO);
    EXPECT_EQ(quiet_start[1].first, AE_MODE_STEREO);
    EXPECT_EQ(quiet_start[2].first, AE_MODE_JOINT);
    const Modes loud_start =
        frame_modes(l2test::encode(frames_of(noise, {true, false, false}), {2, 128, 0, 1}), 128);
    ASSERT_EQ(loud_start.size(), 3u);
    EXPECT_EQ(loud_start[0].first, AE_MODE_JOINT);
    EXPECT_EQ(loud_start[1], (std::pair<int, int>{AE_MODE_JOINT, 3}));
    EXPECT_EQ(loud_start[2].first, AE_MODE_STEREO);
}

TEST(LayerTwoJointStereo, ScarceBitsLowerTheBound) {
    const ae_mpa_view& v = encode_frames(l2test::noise(48000, 2, 0.2, 0.5), {2, 128, 0, 1});
    EXPECT_EQ(v.header_mode, AE_MODE_JOINT);
    EXPECT_LT(v.bound, 16);
    EXPECT_EQ(v.mode_extension, v.bound / 4 - 1);
    // Shared subbands carry one allocation for both channels.
    for (int32_t sb = v.bound; sb < v.coded; ++sb)
        EXPECT_EQ(v.allocation[0][sb], v.allocation[1][sb]) << sb;
}

TEST(LayerTwoJointStereo, OtherModesKeepTheirHeaderMode) {
    const l2test::Pcm pcm = l2test::music(44100, 2, 0.1);
    EXPECT_EQ(encode_frames(pcm, {1, 64, 0, 1}).header_mode, AE_MODE_STEREO);
    EXPECT_EQ(encode_frames(pcm, {3, 64, 0, 1}).header_mode, AE_MODE_DUAL);
    EXPECT_EQ(encode_frames(pcm, {0, 64, 0, 1}).header_mode, AE_MODE_SINGLE);
}

// A silent frame still gets allocations while bits last, and the allocation stops only when no
// further step fits.
TEST(LayerTwoAllocation, SilenceStillReceivesBits) {
    const l2test::Pcm pcm = l2test::silence(44100, 2, 0.1);
    const ae_mpa_view& v = encode_frames(pcm, {1, 192, 0, 1});
    int32_t allocated = 0;
    for (int32_t ch = 0; ch < 2; ++ch)
        for (int32_t sb = 0; sb < v.coded; ++sb) {
            EXPECT_EQ(v.scalefactor[ch][sb][0], 62);
            allocated += v.allocation[ch][sb] > 0;
        }
    EXPECT_EQ(allocated, 2 * v.coded);
    EXPECT_GE(v.unused_bits, 0);
    EXPECT_LT(v.unused_bits, 36 * 16);
}

// The bits the next step of a channel's subband costs in the frame's allocation (both channels'
// scalefactors for a subband shared from the bound on), or -1 once it has its largest class.
int32_t next_step_cost(const ae_mpa_view& v, int32_t sb, int32_t ch) {
    const ae_alloc_row& row = v.table->rows[sb];
    const int32_t k = v.allocation[ch][sb];
    if (k == (1 << row.nbal) - 1) return -1;
    auto class_bits = [&](int32_t a) { return ae_quant_classes[row.classes[a]].frame_bits; };
    if (k > 0) return class_bits(k + 1) - class_bits(k);
    const int32_t scalefactors =
        sb >= v.bound ? ae_scalefactor_bits[v.scfsi[0][sb]] + ae_scalefactor_bits[v.scfsi[1][sb]]
                      : ae_scalefactor_bits[v.scfsi[ch][sb]];
    return scalefactors + class_bits(1);
}

// The cheapest step still open in the frame (INT32_MAX when every entry has its largest class).
int32_t cheapest_open_step(const ae_mpa_view& v) {
    int32_t cheapest = INT32_MAX;
    for (int32_t sb = 0; sb < v.coded; ++sb)
        for (int32_t ch = 0; ch < (sb >= v.bound ? 1 : v.channels); ++ch) {
            const int32_t cost = next_step_cost(v, sb, ch);
            if (cost >= 0) cheapest = std::min(cheapest, cost);
        }
    return cheapest;
}

int32_t allocated_steps(const ae_mpa_view& v) {
    int32_t steps = 0;
    for (int32_t sb = 0; sb < v.coded; ++sb)
        for (int32_t ch = 0; ch < v.channels; ++ch) steps += v.allocation[ch][sb];
    return steps;
}

// A step that costs exactly the bits left is taken. In silence every first step costs the same
// 68 bits (one scalefactor, scfsi 2, and the 60 bits of the first class).
TEST(LayerTwoAllocation, ExactFitTakesTheStep) {
    const ae_mpa_view& v = encode_frames(l2test::silence(44100, 2, 0.1), {1, 192, 0, 1});
    ASSERT_EQ(v.coded, 27);
    EXPECT_EQ(ae_mpa_allocate_bits(68), 0);
    EXPECT_EQ(allocated_steps(v), 1);
    EXPECT_EQ(ae_mpa_allocate_bits(67), 67);
    EXPECT_EQ(allocated_steps(v), 0);
    const int32_t first_steps = 2 * 27 * 68;
    EXPECT_EQ(ae_mpa_allocate_bits(first_steps), 0);
    EXPECT_EQ(allocated_steps(v), 54);
    const int32_t second = cheapest_open_step(v);
    EXPECT_EQ(ae_mpa_allocate_bits(first_steps + second), 0);
    EXPECT_EQ(allocated_steps(v), 55);
    // Bits for everything: every entry climbs to its largest class.
    EXPECT_GT(ae_mpa_allocate_bits(1 << 20), 0);
    EXPECT_EQ(cheapest_open_step(v), INT32_MAX);
}

// Whatever the budget, the allocation stops only when no open step fits: the bits left are
// fewer than the cheapest open step (a step that fits exactly is taken), in separate and in
// joint coding.
TEST(LayerTwoAllocation, EveryBudgetEndsBelowTheCheapestOpenStep) {
    struct Frame {
        l2test::Pcm pcm;
        l2test::EncodeSettings settings;
    };
    const Frame frames[] = {{l2test::music(48000, 2, 0.1), {1, 256, 0, 1}},
                            {l2test::noise(48000, 2, 0.1, 0.5), {2, 128, 0, 1}},
                            {l2test::music(32000, 1, 0.1), {0, 64, 0, 1}}};
    for (const Frame& f : frames) {
        const ae_mpa_view& v = encode_frames(f.pcm, f.settings);
        int32_t exact = 0;
        for (int32_t budget = 0; budget <= 8000; ++budget) {
            const int32_t left = ae_mpa_allocate_bits(budget);
            ASSERT_GE(left, 0) << budget;
            ASSERT_LT(left, cheapest_open_step(v)) << "budget " << budget;
            exact += left == 0;
        }
        EXPECT_GT(exact, 100) << "the budgets include many exact fits";
    }
}

// Over every legal bit rate, mode and sampling rate, no frame leaves as many bits unused as its
// cheapest open step costs.
TEST(LayerTwoAllocation, NoFrameLeavesAnAffordableStep) {
    for (int32_t rate : {32000, 44100, 48000}) {
        const l2test::Pcm stereo = l2test::duet(rate, 0.3), mono = l2test::music(rate, 1, 0.3);
        for (int32_t mode = 0; mode < 4; ++mode)
            for (int32_t index = 1; index < 15; ++index) {
                const int32_t kbps = ae_bitrate_table[index];
                if (!ae_mpa_params_allowed(mode, kbps)) continue;
                const int32_t crc = index % 2;
                l2test::encode(mode == 0 ? mono : stereo, {mode, kbps, crc, 1}, nullptr,
                               [&](int32_t frame) {
                                   const ae_mpa_view& v = ae_mpa_get_view();
                                   EXPECT_GE(v.unused_bits, 0);
                                   EXPECT_LT(v.unused_bits, cheapest_open_step(v))
                                       << rate << " Hz, mode " << mode << ", " << kbps
                                       << " kbit/s, frame " << frame;
                               });
            }
    }
}

// The kernel sets change speed, never the stream.
TEST(LayerTwoKernels, PortableAndSimdStreamsAreIdentical) {
    const l2test::Pcm pcm = l2test::music(44100, 2, 2.0);
    for (int32_t mode : {0, 1, 2}) {
        const int32_t kbps = mode == 0 ? 96 : 192;
        const std::vector<uint8_t> a = l2test::encode(pcm, {mode, kbps, 1, 0});
        EXPECT_STREQ(ae_mpa_get_view().kernels, "portable");
        const std::vector<uint8_t> b = l2test::encode(pcm, {mode, kbps, 1, 1});
        EXPECT_EQ(a, b) << "mode " << mode;
    }
}

}  // namespace
