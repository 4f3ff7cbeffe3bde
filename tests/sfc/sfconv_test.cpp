// Tests of the sampling-rate converter: the tap table, the stream contract (history in front of
// the caller's buffer, mirrored end padding), chunking, accuracy against a double-precision
// B-spline, and the COM object created by class identifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "NolSfconv.h"
#include "platform/com.h"
#include "sfconv_core.h"

namespace {

using nol::sfc::BuildTapTable;
using nol::sfc::TapRow;
using nol::sfc::TapTable;

// ---- Helpers ----

// One conversion call: (cnt, eof, src, dst, count).
using ConvertFn = std::function<HRESULT(LONG, LONG, short*, short*, LONG*)>;

ComPtr<INolSfconv> CreateConverter() {
    ComPtr<INolSfconv> conv;
    const HRESULT hr = CoCreateInstance(CLSID_CNolSfconv, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_INolSfconv, conv.put_void());
    EXPECT_EQ(hr, S_OK) << "CNolSfconv must be registered by the build";
    return conv;
}

enum class Kind { kMono, kStereo, kMulti };

ConvertFn Bind(INolSfconv* conv, Kind kind, LONG ch) {
    switch (kind) {
        case Kind::kMono:
            return [conv](LONG n, LONG eof, short* s, short* d, LONG* c) {
                return conv->mono(n, eof, s, d, c);
            };
        case Kind::kStereo:
            return [conv](LONG n, LONG eof, short* s, short* d, LONG* c) {
                return conv->stereo(n, eof, s, d, c);
            };
        case Kind::kMulti:
            break;
    }
    return [conv, ch](LONG n, LONG eof, short* s, short* d, LONG* c) {
        return conv->multi(n, eof, ch, s, d, c);
    };
}

// Feeds `input` (frames of `stride` samples) through `fn` in chunks of the sizes in `pattern`
// (repeated), exactly as a caller must: one source area with four history frames in front of
// the data and four frames of room behind it, the new frames always read to the same place.
// The area has exactly that size, so AddressSanitizer sees any access outside the contract.
// `empty_eof` ends the stream with an extra call of no frames instead of flagging the last chunk.
std::vector<short> RunStream(const ConvertFn& fn, const std::vector<short>& input, int stride,
                             int out_channels, double ratio, const std::vector<int>& pattern,
                             bool empty_eof = false, std::vector<short>* area_out = nullptr) {
    const size_t frames = input.size() / stride;
    const int max_chunk = *std::max_element(pattern.begin(), pattern.end());
    std::vector<short> area(static_cast<size_t>(4 + max_chunk + 4) * stride, 0);
    if (area_out) area = *area_out;  // a caller-prepared area (sentinels)
    short* src = area.data() + 4 * stride;
    std::vector<short> out;
    size_t pos = 0;
    size_t call = 0;
    auto convert = [&](size_t cnt, bool eof) {
        std::vector<short> dst(static_cast<size_t>((cnt + 8) / ratio + 8) * out_channels);
        LONG count = -1;
        EXPECT_EQ(fn(static_cast<LONG>(cnt), eof ? 1 : 0, src, dst.data(), &count), S_OK);
        EXPECT_GE(count, 0);
        EXPECT_LE(static_cast<size_t>(count) * out_channels, dst.size());
        out.insert(out.end(), dst.begin(), dst.begin() + static_cast<size_t>(count) * out_channels);
    };
    while (pos < frames) {
        const size_t cnt = std::min<size_t>(pattern[call++ % pattern.size()], frames - pos);
        std::copy(input.begin() + pos * stride, input.begin() + (pos + cnt) * stride, src);
        pos += cnt;
        convert(cnt, !empty_eof && pos == frames);
    }
    if (empty_eof) convert(0, true);
    if (area_out) *area_out = area;
    return out;
}

std::vector<short> Noise(size_t samples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<short> v(samples);
    for (short& s : v) s = static_cast<short>(d(rng));
    return v;
}

// A band-limited test signal: a few sines below 5 kHz at the source rate.
std::vector<short> Tones(size_t frames, int stride, double rate, double amplitude) {
    std::vector<short> v(frames * stride);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < stride; ++c) {
            const double t = static_cast<double>(i) / rate;
            const double x = 0.5 * std::sin(2 * M_PI * (440.0 + 110 * c) * t) +
                             0.3 * std::sin(2 * M_PI * 1250.0 * t + c) +
                             0.2 * std::sin(2 * M_PI * 4100.0 * t + 0.5);
            v[i * stride + c] = static_cast<short>(std::nearbyint(amplitude * x));
        }
    }
    return v;
}

// The uniform cubic B-spline's weights of the frames at -1, 0, +1, +2 for the fraction c.
void ExactWeights(double c, double w[4]) {
    const double d = 1.0 - c;
    w[0] = d * d * d / 6.0;
    w[1] = (3 * c * c * c - 6 * c * c + 4) / 6.0;
    w[2] = (3 * d * d * d - 6 * d * d + 4) / 6.0;
    w[3] = c * c * c / 6.0;
}

// ---- Tap table ----

TEST(SfconvTapTable, GoldenRows) {
    TapTable t;
    BuildTapTable(&t);
    struct Case {
        int row;
        TapRow taps;
    };
    const Case cases[] = {
        {0, {1365, 5462, 1365, 0}},
        {256, {171, 3925, 3925, 171}},  // two equal largest weights: left as computed
        {511, {0, 1373, 5462, 1357}},
        {512, {0, 1373, 5462, 1357}},  // a phase rounding up to 512 uses row 511's weights
    };
    for (const Case& c : cases) EXPECT_EQ(t[c.row], c.taps) << "row " << c.row;
}

TEST(SfconvTapTable, RowsSumToOneAndFollowTheSpline) {
    TapTable t;
    BuildTapTable(&t);
    for (int p = 0; p <= 512; ++p) {
        const TapRow& r = t[p];
        EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 8192) << "row " << p;
        double w[4];
        ExactWeights(std::min(p, 511) / 512.0, w);
        for (int j = 0; j < 4; ++j) {
            EXPECT_GE(r[j], 0) << "row " << p;
            EXPECT_LE(std::fabs(r[j] - 8192.0 * w[j]), 1.5) << "row " << p << " tap " << j;
        }
        // The spline is symmetric: phase p read backwards is phase 512 - p.
        if (p >= 1 && p <= 511) {
            const TapRow& m = t[512 - p];
            EXPECT_EQ(r, (TapRow{m[3], m[2], m[1], m[0]})) << "row " << p;
        }
    }
}

// The COM object, created by class identifier through the registry, interpolates with exactly
// this table: an impulse of 8192 upsampled 1:512 reads every tap of every phase.
TEST(SfconvObject, ImpulseThroughObjectReadsTheTapTable) {
    ComPtr<INolSfconv> conv = CreateConverter();
    ASSERT_TRUE(conv);
    ASSERT_EQ(conv->Initialize(1, 512), S_OK);
    std::vector<short> input(24, 0);
    input[10] = 8192;
    const std::vector<short> out = RunStream(Bind(conv.get(), Kind::kMono, 1), input, 1, 1,
                                             1.0 / 512, {static_cast<int>(input.size())});
    ASSERT_GE(out.size(), 12u * 512);
    TapTable t;
    BuildTapTable(&t);
    // Output k sits at input position k / 512 with phase k % 512; the impulse at frame 10 is
    // tap +2 at position 8, tap +1 at 9, tap 0 at 10 and tap -1 at 11.
    for (int p = 0; p < 512; ++p) {
        const TapRow got = {out[11 * 512 + p], out[10 * 512 + p], out[9 * 512 + p],
                            out[8 * 512 + p]};
        ASSERT_EQ(got, t[p]) << "phase " << p;
    }

    // A fraction of 2047/2048 rounds to phase 512.
    ASSERT_EQ(conv->Initialize(2047, 2048), S_OK);
    input.assign(16, 0);
    input[4] = 8192;
    const std::vector<short> near =
        RunStream(Bind(conv.get(), Kind::kMono, 1), input, 1, 1, 2047.0 / 2048, {16});
    // Output 5 is at 5 * 2047/2048 = 4.9975...: position 4, phase 512; the impulse is its tap 0.
    ASSERT_GT(near.size(), 6u);
    EXPECT_EQ(near[5], t[511][1]);
    EXPECT_EQ(near[6], t[511][0]);  // 6 * 2047 / 2048 = 5.997...: the impulse is tap -1
}

// ---- Stream contract ----

struct ChunkCase {
    const char* name;
    Kind kind;
    LONG ch;  // samples per input frame
    LONG src_rate;
    LONG dst_rate;
    std::vector<int> pattern;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class SfconvChunking : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(SfconvChunking, ChunkedEqualsOneShot) {
    const ChunkCase& c = GetParam();
    const int out_ch = c.kind == Kind::kMono ? 1 : 2;
    const double ratio = static_cast<double>(c.src_rate) / c.dst_rate;
    const std::vector<short> input = Noise(5003 * static_cast<size_t>(c.ch), 7);

    ComPtr<INolSfconv> one = CreateConverter();
    ComPtr<INolSfconv> chunked = CreateConverter();
    ASSERT_TRUE(one && chunked);
    ASSERT_EQ(one->Initialize(c.src_rate, c.dst_rate), S_OK);
    ASSERT_EQ(chunked->Initialize(c.src_rate, c.dst_rate), S_OK);
    const std::vector<short> whole =
        RunStream(Bind(one.get(), c.kind, c.ch), input, c.ch, out_ch, ratio, {5003});
    const std::vector<short> parts =
        RunStream(Bind(chunked.get(), c.kind, c.ch), input, c.ch, out_ch, ratio, c.pattern);

    // Over the whole stream: one output frame for every k with trunc(k * ratio) + 2 < n + 4.
    size_t expected = 0;
    while (static_cast<int64_t>(static_cast<double>(expected) * ratio) + 2 < 5003 + 4) ++expected;
    EXPECT_EQ(whole.size(), expected * out_ch);
    EXPECT_EQ(parts, whole);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SfconvChunking,
    ::testing::Values(ChunkCase{"MonoUp", Kind::kMono, 1, 44100, 48000, {1872}},
                      ChunkCase{"MonoUpTiny", Kind::kMono, 1, 44100, 48000, {3, 1, 2, 7}},
                      ChunkCase{
                          "MonoFirstChunkOneFrame", Kind::kMono, 1, 48000, 32000, {1, 1, 1, 500}},
                      ChunkCase{"StereoDown", Kind::kStereo, 2, 48000, 44100, {2048}},
                      ChunkCase{"StereoDownOdd", Kind::kStereo, 2, 48000, 44100, {2, 999, 5, 1}},
                      ChunkCase{"StereoEqualRates", Kind::kStereo, 2, 44100, 44100, {5, 2}},
                      ChunkCase{"StereoFarUp", Kind::kStereo, 2, 8000, 48000, {64, 3}},
                      ChunkCase{"MonoFarDown", Kind::kMono, 1, 48000, 8000, {1, 4, 9}},
                      ChunkCase{"MultiSix", Kind::kMulti, 6, 32000, 48000, {7, 1, 500}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream's first output stands in frame 1 for the missing frame -1; with equal rates each
// output is the light smoothing (1365, 5462, 1365) / 8192 of its neighbourhood.
TEST(SfconvStream, FirstFrameMirrorsAndEqualRatesSmooth) {
    ComPtr<INolSfconv> conv = CreateConverter();
    ASSERT_TRUE(conv);
    ASSERT_EQ(conv->Initialize(44100, 44100), S_OK);
    const std::vector<short> input = {0, 8192, 0, 0, 0, 0, 0, 0};
    const std::vector<short> out =
        RunStream(Bind(conv.get(), Kind::kMono, 1), input, 1, 1, 1.0, {8});
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], 2730);  // (1365 * 8192 + 5462 * 0 + 1365 * 8192 + 4096) >> 13
    EXPECT_EQ(out[1], 5462);
    EXPECT_EQ(out[2], 1365);
    EXPECT_EQ(out[3], 0);
}

TEST(SfconvStream, ConstantInputStaysConstantEvenAtFullScale) {
    ComPtr<INolSfconv> conv = CreateConverter();
    ASSERT_TRUE(conv);
    for (short v : {short{-32768}, short{-1000}, short{0}, short{1}, short{12345}, short{32767}}) {
        for (const auto& [src, dst] : {std::pair{44100, 48000}, std::pair{48000, 32000}}) {
            ASSERT_EQ(conv->Initialize(src, dst), S_OK);
            const std::vector<short> input(2 * 3000, v);
            const std::vector<short> out = RunStream(Bind(conv.get(), Kind::kStereo, 2), input, 2,
                                                     2, double(src) / dst, {1000});
            ASSERT_FALSE(out.empty());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], v)
                    << "value " << v << " sample " << i << " " << src << "->" << dst;
        }
    }
}

TEST(SfconvStream, OutputCountsOfWholeStreams) {
    struct Case {
        LONG src, dst;
        int frames;
        size_t outputs;
    };
    const Case cases[] = {
        {44100, 44100, 10, 12},  // k + 2 < 14
        {96000, 48000, 10, 6},   // 2k + 2 < 14
        {24000, 48000, 10, 24},  // k / 2 + 2 < 14
        {48000, 48000, 1, 3},
    };
    for (const Case& c : cases) {
        ComPtr<INolSfconv> conv = CreateConverter();
        ASSERT_TRUE(conv);
        ASSERT_EQ(conv->Initialize(c.src, c.dst), S_OK);
        const std::vector<short> input(c.frames, 100);
        const std::vector<short> out = RunStream(Bind(conv.get(), Kind::kMono, 1), input, 1, 1,
                                                 double(c.src) / c.dst, {c.frames});
        EXPECT_EQ(out.size(), c.outputs) << c.src << "->" << c.dst << " of " << c.frames;
    }
}

TEST(SfconvStream, RaisingTheRateYieldsMoreFramesPerCall) {
    ComPtr<INolSfconv> conv = CreateConverter();
    ASSERT_TRUE(conv);
    ASSERT_EQ(conv->Initialize(44100, 48000), S_OK);
    std::vector<short> area((4 + 1872 + 4) * 2, 0);
    std::vector<short> dst(2 * 2100);
    const std::vector<short> input = Tones(1872, 2, 44100, 8000);
    std::copy(input.begin(), input.end(), area.begin() + 8);
    for (int call = 0; call < 3; ++call) {
        LONG count = 0;
        ASSERT_EQ(conv->stereo(1872, 0, area.data() + 8, dst.data(), &count), S_OK);
        const double expected = 1872.0 * 48000 / 44100;  // 2037.55
        EXPECT_GT(count, 1872);
        EXPECT_NEAR(count, expected, call == 0 ? 4 : 1) << "call " << call;
    }
}

// multi reads channels 0 and 1 of wider frames and keeps only those as history and padding;
// the other channels of the caller's buffer are left alone.
TEST(SfconvStream, MultiUsesChannelsZeroAndOneOnly) {
    const int frames = 777;
    std::vector<short> wide = Noise(static_cast<size_t>(frames) * 6, 3);
    std::vector<short> pair(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        pair[2 * i] = wide[6 * i];
        pair[2 * i + 1] = wide[6 * i + 1];
    }
    ComPtr<INolSfconv> a = CreateConverter();
    ComPtr<INolSfconv> b = CreateConverter();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Initialize(44100, 32000), S_OK);
    ASSERT_EQ(b->Initialize(44100, 32000), S_OK);
    const double ratio = 44100.0 / 32000;
    // Channels 2 to 5 of the history and padding frames hold a sentinel that must survive.
    std::vector<short> area((4 + 100 + 4) * 6, 0);
    for (size_t f = 0; f < area.size() / 6; ++f)
        for (int c = 2; c < 6; ++c) area[6 * f + c] = 0x5A5A;
    const std::vector<short> multi =
        RunStream(Bind(a.get(), Kind::kMulti, 6), wide, 6, 2, ratio, {100}, false, &area);
    const std::vector<short> stereo =
        RunStream(Bind(b.get(), Kind::kStereo, 2), pair, 2, 2, ratio, {100});
    EXPECT_EQ(multi, stereo);
    for (int f : {0, 1, 2, 3}) {
        for (int c = 2; c < 6; ++c) EXPECT_EQ(area[6 * f + c], 0x5A5A) << "history frame " << f;
    }
    // The last chunk holds 77 frames: its four padding frames follow them, where the chunk
    // before left its frames 77 to 80 (input frames 677 to 680).
    for (int f = 4 + 77; f < 4 + 77 + 4; ++f) {
        for (int c = 2; c < 6; ++c)
            EXPECT_EQ(area[6 * f + c], wide[6 * (600 + f - 4) + c]) << "padding frame " << f;
    }
}

// A one-channel "multi" source has no channel 1: its channel feeds both outputs.
TEST(SfconvStream, MultiOfOneChannelDuplicatesIt) {
    const std::vector<short> input = Noise(1000, 5);
    ComPtr<INolSfconv> a = CreateConverter();
    ComPtr<INolSfconv> b = CreateConverter();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Initialize(22050, 48000), S_OK);
    ASSERT_EQ(b->Initialize(22050, 48000), S_OK);
    const double ratio = 22050.0 / 48000;
    const std::vector<short> multi =
        RunStream(Bind(a.get(), Kind::kMulti, 1), input, 1, 2, ratio, {128});
    const std::vector<short> mono =
        RunStream(Bind(b.get(), Kind::kMono, 1), input, 1, 1, ratio, {128});
    ASSERT_EQ(multi.size(), 2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(multi[2 * i], mono[i]) << i;
        ASSERT_EQ(multi[2 * i + 1], mono[i]) << i;
    }
}

// A stream that ends with an empty chunk flagged as the end: the mirror would reach one frame in
// front of the kept history; it stays inside the caller's buffer (AddressSanitizer watches the
// exact-size area) and gives the same outputs as flagging the last chunk, but for the very last
// one, whose outermost tap sees a repeated frame.
TEST(SfconvStream, EmptyFinalChunkStaysInsideTheBuffer) {
    const std::vector<short> input = Tones(3000, 1, 44100, 20000);
    ComPtr<INolSfconv> a = CreateConverter();
    ComPtr<INolSfconv> b = CreateConverter();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Initialize(44100, 48000), S_OK);
    ASSERT_EQ(b->Initialize(44100, 48000), S_OK);
    const double ratio = 44100.0 / 48000;
    const std::vector<short> flagged =
        RunStream(Bind(a.get(), Kind::kMono, 1), input, 1, 1, ratio, {1000});
    const std::vector<short> empty_end =
        RunStream(Bind(b.get(), Kind::kMono, 1), input, 1, 1, ratio, {1000}, true);
    ASSERT_EQ(empty_end.size(), flagged.size());
    ASSERT_GE(flagged.size(), 2u);
    const size_t last = flagged.size() - 1;
    EXPECT_TRUE(std::equal(flagged.begin(), flagged.begin() + last, empty_end.begin()));
    EXPECT_NEAR(empty_end[last], flagged[last], 200);
}

// ---- Accuracy ----

struct AccuracyCase {
    LONG src_rate;
    LONG dst_rate;
    double amplitude;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.src_rate << "to" << c.dst_rate; }

class SfconvAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

// The fixed-point result is within 1 LSB of the cubic B-spline evaluated in double precision at
// the same positions and phases, on band-limited audio.
TEST_P(SfconvAccuracy, WithinOneLsbOfDoublePrecisionSpline) {
    const AccuracyCase& c = GetParam();
    const double ratio = static_cast<double>(c.src_rate) / c.dst_rate;
    const size_t n = 6000;
    const std::vector<short> input = Tones(n, 2, c.src_rate, c.amplitude);
    ComPtr<INolSfconv> conv = CreateConverter();
    ASSERT_TRUE(conv);
    ASSERT_EQ(conv->Initialize(c.src_rate, c.dst_rate), S_OK);
    const std::vector<short> out =
        RunStream(Bind(conv.get(), Kind::kStereo, 2), input, 2, 2, ratio, {1024});

    // The reference's view of the stream: frame -1 mirrors frame 1, four frames mirror the end.
    auto frame = [&](int64_t f, int c) -> double {
        if (f == -1) f = 1;
        if (f >= static_cast<int64_t>(n)) f = 2 * static_cast<int64_t>(n) - 2 - f;
        return input[static_cast<size_t>(f) * 2 + c];
    };
    int worst = 0;
    for (size_t k = 0; 2 * k < out.size(); ++k) {
        const double x = static_cast<double>(k) * ratio;
        const int64_t pos = static_cast<int64_t>(x);
        const int phase = static_cast<int>((x - static_cast<double>(pos)) * 512.0 + 0.5);
        double w[4];
        ExactWeights(std::min(phase, 511) / 512.0, w);
        for (int ch = 0; ch < 2; ++ch) {
            double y = 0;
            for (int j = 0; j < 4; ++j) y += w[j] * frame(pos - 1 + j, ch);
            const double ref = std::clamp(std::nearbyint(y), -32768.0, 32767.0);
            const int diff = std::abs(out[2 * k + ch] - static_cast<int>(ref));
            worst = std::max(worst, diff);
            ASSERT_LE(diff, 1) << "output " << k << " channel " << ch << " ref " << y;
        }
    }
    RecordProperty("worst_lsb", worst);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SfconvAccuracy,
    ::testing::Values(AccuracyCase{44100, 48000, 16000}, AccuracyCase{48000, 44100, 16000},
                      AccuracyCase{32000, 48000, 12000}, AccuracyCase{48000, 32000, 16000},
                      AccuracyCase{22050, 44100, 8000}),
    [](const auto& info) {
        return std::to_string(info.param.src_rate) + "to" + std::to_string(info.param.dst_rate);
    });

// ---- Misuse ----

TEST(SfconvObject, RefusesCallsOutsideTheContract) {
    ComPtr<INolSfconv> conv = CreateConverter();
    ASSERT_TRUE(conv);
    std::vector<short> area(64, 0);
    std::vector<short> dst(256, 0);
    short* src = area.data() + 16;
    LONG count = 99;

    // Not initialised: nothing to convert with.
    EXPECT_EQ(conv->mono(4, 0, src, dst.data(), &count), E_UNEXPECTED);
    EXPECT_EQ(count, 0);
    // A rate of zero or less has no ratio; conversion stays refused.
    EXPECT_EQ(conv->Initialize(0, 48000), E_INVALIDARG);
    count = 99;
    EXPECT_EQ(conv->stereo(4, 0, src, dst.data(), &count), E_UNEXPECTED);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(conv->Initialize(44100, -1), E_INVALIDARG);

    ASSERT_EQ(conv->Initialize(44100, 48000), S_OK);
    EXPECT_EQ(conv->mono(-1, 0, src, dst.data(), &count), E_INVALIDARG);
    EXPECT_EQ(conv->mono(4, 0, nullptr, dst.data(), &count), E_POINTER);
    EXPECT_EQ(conv->mono(4, 0, src, nullptr, &count), E_POINTER);
    EXPECT_EQ(conv->mono(4, 0, src, dst.data(), nullptr), E_POINTER);
    EXPECT_EQ(conv->multi(4, 0, 0, src, dst.data(), &count), E_INVALIDARG);
    EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](short s) { return s == 0; }));
    // The refused calls left the stream untouched: it starts normally.
    EXPECT_EQ(conv->mono(8, 0, src, dst.data(), &count), S_OK);
    EXPECT_GT(count, 0);
}

}  // namespace
