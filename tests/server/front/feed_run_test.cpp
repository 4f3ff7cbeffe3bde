// The frame feed between an importer whose frames are stamped with their number and coordinates
// and frame requests made from another thread, as the engine's field reader makes them: order,
// time codes, end of source, Stop at any point, frames held at once, the 24p-to-60i field
// composition, guard lines of direct reads, sources too tall to be read into the ring, and the
// importer's audio rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine_api.h"
#include "feed_steps.h"
#include "server_fixture.h"

namespace {

using Script = fakes::FakeImporter::Script;

constexpr int kW = 352, kH = 240;

class FeedRun : public ServerTest {
  protected:
    void TearDown() override {
        if (feeder_.joinable()) {
            serv_->Stop();
            feeder_.join();
        }
        ServerTest::TearDown();
    }

    void OpenOn(Script s) {
        imp_ = Importer(s);
        ASSERT_EQ(InitAndOpen(imp_.get()), S_OK);
    }
    void StartFeed() {
        impl_->PrepareFeedPass();
        feeder_ = std::thread([this] { result_ = impl_->FeedVideo(); });
    }
    int JoinFeed() {
        feeder_.join();
        return result_;
    }

    struct Frame {
        int result = -1;
        uint8_t* picture = nullptr;
        TimeCode tc{};
        int key = 0;
        const uint8_t* line(int y) const { return picture + ptrdiff_t(y) * 2 * kW; }
        // The stamps of a packed 4:2:2 pixel pair: frame number and stored line.
        int number(int y, int pair = 0) const { return line(y)[4 * pair]; }
        int source_line(int y, int pair = 0) const { return line(y)[4 * pair + 1]; }
    };
    static Frame Get(int n) {
        Frame f;
        f.result = engine_get_frame(n, &f.picture, &f.tc, &f.key);
        return f;
    }
    static void Release(int n) { engine_release_frame(n, nullptr); }

    static void ExpectGuardCopies(const Frame& f, int h = kH) {
        for (int g : {-2, -1, h, h + 1}) {
            const int from = g < 0 ? g + 2 : g - 2;
            EXPECT_TRUE(std::equal(f.line(g), f.line(g) + 2 * kW, f.line(from))) << g;
        }
    }

    ComPtr<fakes::FakeImporter> imp_;
    std::thread feeder_;
    int result_ = -2;
};

Script Yuy2Source(int frames, int height = kH) {
    Script s;
    s.info = fakes::Yuy2Info(kW, height);
    s.frames = frames;
    s.stamp = true;
    return s;
}

struct RouteCase {
    const char* name;
    PixelFormat format;
    ImageOrigin origin;
    NolRect roi;
    int mirror;
    int padding;  // bytes after each source line
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class FeedRoutes : public FeedRun, public ::testing::WithParamInterface<RouteCase> {};

// Frames come in source order with the running drop-frame time code, the ring is reused, the end
// of the source gives black frames, and every frame has its guard lines.
TEST_P(FeedRoutes, FramesInOrderThenBlackAfterTheEnd) {
    const RouteCase& c = GetParam();
    Script s = Yuy2Source(150);
    s.info.format = c.format;
    s.info.origin = c.origin;
    s.info.step = kW * (c.format == PF_YUY2 ? 2 : c.format == PF_RGB24 ? 3 : 4) + c.padding;
    p_->ve_src_roi = p_->ve_dst_roi = c.roi;
    p_->ve_mirror = c.mirror;
    p_->ve_frate_idx = 4;
    p_->xe_drop_frame = 1;
    p_->xe_TCi = MakeTimeCode(0, 0, 58, 0);
    OpenOn(s);
    StartFeed();
    TimeCode want = MakeTimeCode(0, 0, 58, 0);
    for (int n = 0; n < 150; ++n) {
        const Frame f = Get(n);
        ASSERT_EQ(f.result, 0) << n;
        ASSERT_EQ(TimeCodeToWord(f.tc), TimeCodeToWord(want)) << n;
        want = nol::AdvanceTimecode(want, 30, true);
        for (int y = c.roi.y; y < c.roi.y + c.roi.h; y += 37) {
            if (c.format == PF_YUY2) {
                ASSERT_EQ(f.number(y), n & 0xFF) << n << " line " << y;
                ASSERT_EQ(f.source_line(y), y) << n;
            } else {
                // Bottom-up RGB, studio range: pixel 0 of ring line y is stored pixel
                // (0, SH - 1 - y), blue n, green its line, red 0.
                const uint8_t px[6] = {uint8_t(n), uint8_t(kH - 1 - y), 0,
                                       uint8_t(n), uint8_t(kH - 1 - y), 0};
                uint8_t pair[4];
                engine_rgb24_to_yuy2_studio(pair, px, 2);
                ASSERT_EQ(f.line(y)[0], pair[0]) << n << " line " << y;
            }
        }
        if (c.roi.y > 0) {
            EXPECT_EQ(f.line(0)[0], 16) << "black above the region";
        }
        ExpectGuardCopies(f);
        Release(n);
    }
    const Frame end = Get(150);
    EXPECT_EQ(end.result, 0);
    EXPECT_EQ(end.line(kH / 2)[0], 16);
    EXPECT_EQ(end.line(kH / 2)[1], 128);
    EXPECT_EQ(engine_source_ended(), 1);
    EXPECT_EQ(Get(151).result, 0);
    EXPECT_EQ(JoinFeed(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FeedRoutes,
    ::testing::Values(RouteCase{"Yuy2Direct", PF_YUY2, TopLeft, {0, 0, kW, kH}, 0, 0},
                      RouteCase{"Yuy2DirectWithMargins", PF_YUY2, TopLeft, {0, 4, kW, 232}, 0, 0},
                      // A vertical flip of a bottom-up source whose lines are padded.
                      RouteCase{"Yuy2Converted", PF_YUY2, BottomLeft, {0, 0, kW, kH}, 1, 16},
                      RouteCase{"Rgb24BottomUp", PF_RGB24, BottomLeft, {0, 0, kW, kH}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
    int taken;     // frames the consumer takes before Stop
    bool hold;     // keeps them instead of giving them back
    bool cadence;  // 24p-to-60i
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.taken << (c.hold ? " held" : " released") << (c.cadence ? " 24p-to-60i" : "");
}

class FeedStop : public FeedRun, public ::testing::WithParamInterface<StopCase> {};

// Stop ends a feeder wherever it waits (a full ring, the second slot of a field composition);
// later requests get the stop result.
TEST_P(FeedStop, StopEndsTheFeedAndTheRequests) {
    const StopCase& c = GetParam();
    p_->ve_24p_to_60i = c.cadence ? 1 : 0;
    OpenOn(Yuy2Source(-1));
    StartFeed();
    for (int n = 0; n < c.taken; ++n) {
        ASSERT_EQ(Get(n).result, 0) << n;
        if (!c.hold) Release(n);
    }
    serv_->Stop();
    EXPECT_EQ(JoinFeed(), 0);
    EXPECT_EQ(Get(c.taken).result, 1);
}

INSTANTIATE_TEST_SUITE_P(Points, FeedStop,
                         ::testing::Values(StopCase{0, true, false}, StopCase{1, true, false},
                                           StopCase{64, true, false}, StopCase{70, false, false},
                                           StopCase{0, true, true}, StopCase{62, true, true},
                                           StopCase{100, false, true}));

// The engine may hold every slot of the ring at once: all 64 frames arrive before any is given
// back, through the direct read and through a converted copy.
class FeedHold : public FeedRun, public ::testing::WithParamInterface<bool> {};

TEST_P(FeedHold, SixtyFourFramesCanBeHeldAtOnce) {
    const bool direct = GetParam();
    Script s = Yuy2Source(-1);
    if (!direct) s.info.step += 16;
    OpenOn(s);
    StartFeed();
    for (int n = 0; n < 64; ++n) ASSERT_EQ(Get(n).number(7), n) << n;
    for (int n = 0; n < 64; ++n) Release(n);
    for (int n = 64; n < 80; ++n) {
        ASSERT_EQ(Get(n).number(7), n) << n;
        Release(n);
    }
    serv_->Stop();
    EXPECT_EQ(JoinFeed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, FeedHold, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Direct" : "Converted"; });

struct CadenceCase {
    const char* name;
    std::vector<I32State> table;
    // Ring frames as (source of the first field, source of the second field).
    std::vector<std::pair<int, int>> frames;
};
void PrintTo(const CadenceCase& c, std::ostream* os) { *os << c.name; }

I32State Phase(int f0, int state) {
    I32State s{};
    s.tc = MakeTimeCode(1, 0, 0, 1);
    s.f0 = f0;
    s.state = char(state);
    return s;
}

class FeedCadence : public FeedRun, public ::testing::WithParamInterface<CadenceCase> {};

// The 24p-to-60i cadence: line y of a ring frame comes from the source frame of its field, at the
// same line; composed frames get their guard lines.
TEST_P(FeedCadence, RingFramesComposeTheFieldsOfTheCadence) {
    const CadenceCase& c = GetParam();
    p_->ve_24p_to_60i = 1;
    p_->ve_ofs_lines = 1;
    imp_ = Importer(Yuy2Source(8));
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    // The caller's table has room for every record; the first record with state 0 ends it.
    std::vector<I32State> table(I32_STATE_TABLE_SIZE, I32State{});
    std::copy(c.table.begin(), c.table.end(), table.begin());
    Bstr src("source.avi"), d0("first.m2v");
    ASSERT_EQ(serv_->Open(p_.get(), table.data(), src.get(), d0.get(), nullptr, nullptr, imp_.get(),
                          w0_.get(), nullptr),
              S_OK);
    StartFeed();
    for (size_t n = 0; n < c.frames.size(); ++n) {
        const Frame f = Get(int(n));
        ASSERT_EQ(f.result, 0) << n;
        for (int y = 1; y < kH; ++y) {
            const int want = (y - 1) % 2 == 0 ? c.frames[n].first : c.frames[n].second;
            ASSERT_EQ(f.number(y, 5), want) << "ring frame " << n << " line " << y;
            ASSERT_EQ(f.source_line(y, 5), y) << n;
        }
        ExpectGuardCopies(f);
        Release(int(n));
    }
    EXPECT_EQ(JoinFeed(), 1);
    EXPECT_EQ(imp_->frame_calls.load(), 9);  // every source frame once, then the end
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FeedCadence,
    ::testing::Values(
        // Without records the phases run 2, 3, 4, 1.
        CadenceCase{
            "NoRecords",
            {},
            {{0, 0}, {0, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {4, 5}, {5, 6}, {6, 6}, {7, 7}}},
        // A record with state 1 at frame 0 starts at phase 1: A, B, B/C, C/D, D.
        CadenceCase{
            "StartsAtPhaseOne",
            {Phase(0, 1)},
            {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 4}, {5, 5}, {5, 6}, {6, 7}, {7, 7}}},
        // A state beyond the four phases counts as phase 4: no source frame is skipped.
        CadenceCase{"StateAboveFourIsPhaseFour",
                    {Phase(0, 9)},
                    {{0, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 4}, {4, 4}, {5, 5}, {6, 6}, {6, 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A direct read shifted by two lines brings real source lines into the guard lines; the ones the
// source does not reach are copies.
TEST_F(FeedRun, DirectReadGuardLinesComeFromTheSourceWhereItHasThem) {
    p_->ve_src_roi = NolRect{0, 2, kW, kH};
    p_->ve_dst_roi = NolRect{0, 0, kW, kH};
    p_->ve_ofs_lines = 1;
    OpenOn(Yuy2Source(-1, kH + 4));
    StartFeed();
    const Frame f = Get(0);
    ASSERT_EQ(f.result, 0);
    for (int y = -2; y <= kH; ++y) EXPECT_EQ(f.source_line(y), y + 2) << y;
    EXPECT_TRUE(std::equal(f.line(kH + 1), f.line(kH + 2), f.line(kH - 1)));
    Release(0);
    serv_->Stop();
    EXPECT_EQ(JoinFeed(), 0);
}

// Each pass starts from a black ring: lines below the guard lines that no read reaches are black
// in the frames of a first pass, and a pass whose source is already used up gets wholly black
// frames (guard lines included) from slots that still hold the last pass's pictures.
TEST_F(FeedRun, EveryPassStartsFromABlackRing) {
    constexpr int kFrames = 70;
    OpenOn(Yuy2Source(kFrames));
    auto expect_black = [](const Frame& f, int from, int to, int n) {
        for (int y = from; y < to; ++y) {
            ASSERT_EQ(f.line(y)[0], 16) << n << " line " << y;
            ASSERT_EQ(f.line(y)[2 * kW - 1], 128) << n << " line " << y;
        }
    };
    StartFeed();
    for (int n = 0; n < kFrames; ++n) {
        const Frame f = Get(n);
        ASSERT_EQ(f.result, 0) << n;
        ASSERT_EQ(f.number(5), n) << n;
        expect_black(f, kH + 2, kH + 8, n);
        Release(n);
    }
    ASSERT_EQ(Get(kFrames).result, 0);
    Release(kFrames);
    EXPECT_EQ(JoinFeed(), 1);

    StartFeed();
    for (int n = 0; n < nol::kRingSlots; ++n) {
        const Frame f = Get(n);
        ASSERT_EQ(f.result, 0) << n;
        expect_black(f, -2, kH + 8, n);
        Release(n);
    }
    EXPECT_EQ(JoinFeed(), 1);
}

// A packed 4:2:2 source taller than a ring frame holds is copied, not read into the ring (which
// would write into the next slot): frames held all round the ring keep their pictures.
TEST_F(FeedRun, SourceTallerThanTheRingFrameIsCopied) {
    p_->ve_src_roi = NolRect{0, 0, kW, kH};
    p_->ve_dst_roi = NolRect{0, 0, kW, kH};
    OpenOn(Yuy2Source(-1, 608));
    StartFeed();
    std::vector<Frame> held;
    for (int n = 0; n < 64; ++n) {
        held.push_back(Get(n));
        ASSERT_EQ(held.back().result, 0);
    }
    for (int n = 0; n < 64; ++n) {
        for (int y = -2; y < kH + 2; ++y) {
            const int line = y < 0 ? y + 2 : y >= kH ? y - 2 : y;
            ASSERT_EQ(held[size_t(n)].number(y, 100), n) << n << " line " << y;
            ASSERT_EQ(held[size_t(n)].source_line(y, 100), line) << n << " line " << y;
        }
        Release(n);
    }
    serv_->Stop();
    EXPECT_EQ(JoinFeed(), 0);
}

struct AudioRateCase {
    const char* name;
    int rate_conv, frate_idx, pulldown;
    Frac32u source_rate;
    int32_t rate;
};
void PrintTo(const AudioRateCase& c, std::ostream* os) { *os << c.name; }

class AudioRate : public ServerTest, public ::testing::WithParamInterface<AudioRateCase> {};

TEST_P(AudioRate, FollowsTheSourcesFrameRate) {
    const AudioRateCase& c = GetParam();
    Script s = Yuy2Source(2);
    s.info.frate = c.source_rate;
    auto imp = Importer(s);
    p_->ve_rate_conv = c.rate_conv;
    p_->ve_frate_idx = c.frate_idx;
    p_->ve_24p_to_60i = c.pulldown;
    p_->ae_sample_freq = 48000;
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    EXPECT_EQ(impl_->ImporterAudioRate(), c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, AudioRate,
    ::testing::Values(AudioRateCase{"ImporterConvertsTheRate", 1, 4, 0, {25, 1}, 48000},
                      AudioRateCase{"PalSourceShownAtNtscRate", 0, 4, 0, {25, 1}, 40040},
                      AudioRateCase{"SameRate", 0, 4, 0, {30000, 1001}, 48000},
                      AudioRateCase{"FilmSourceShownAtPalRate", 0, 3, 0, {24000, 1001}, 46034},
                      // The cadence shows film frames at the film rate: the audio keeps its rate.
                      AudioRateCase{"FilmThroughTheCadence", 0, 4, 1, {24000, 1001}, 48000},
                      AudioRateCase{"UnknownSourceRate", 0, 4, 0, {0, 0}, 48000},
                      AudioRateCase{"ZeroDenominator", 0, 4, 0, {25, 0}, 48000}),
    [](const auto& info) { return std::string(info.param.name); });

// The pass asks the importer for its audio at that rate.
TEST_F(FeedRun, PassAsksTheImporterForTheAudioRate) {
    Script s = Yuy2Source(4);
    s.info.frate = Frac32u{25, 1};
    s.open_audio_hr = S_OK;
    p_->ve_rate_conv = 0;
    p_->ae_file_enable = 1;
    imp_ = Importer(s);
    ASSERT_EQ(InitAndOpen(imp_.get(), true), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_EQ(imp_->audio_format[0].load(), 40040);
}

}  // namespace
