// The engine's threads through the server: two workers coding each picture together give the
// same stream as one, every kernel set gives the same stream, and a Stop at any point ends the
// run cleanly with a valid stream prefix and the right events.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "server_clip.h"

namespace {

using enginetest::ClipOptions;
using enginetest::ClipResult;
using enginetest::TargaRun;

constexpr int32_t kW = 176, kH = 128;

ClipResult Encode(const TargaRun& run, int32_t workers, int32_t kernels) {
    ClipOptions o;
    o.workers = workers;
    o.kernels = kernels;
    return enginetest::encode_clip(run, o);
}

TEST(EngineWorkers, TwoWorkersGiveTheSameStreamAsOne) {
    if (GetSystemProcessorCount() < 2) GTEST_SKIP() << "one processor: one worker only";
    const TargaRun run(20, kW, kH);
    const ClipResult one = Encode(run, 1, 1);
    const ClipResult two = Encode(run, 2, 1);
    ASSERT_TRUE(one.errors.empty()) << enginetest::joined(one.errors);
    ASSERT_TRUE(two.errors.empty()) << enginetest::joined(two.errors);
    ASSERT_EQ(one.parsed.pictures.size(), 20u);
    EXPECT_TRUE(one.stream == two.stream);
}

// Clips long enough for the pipeline to run ahead of the coding for several GOPs: the input,
// analysis and motion search of later pictures then run beside the coding of earlier ones, and
// the second worker's share of them depends on timing. The chapter points put cut marks inside
// the pictures the GOP decision looks ahead to.
struct WorkerCase {
    const char* name;
    TargaRun::Content content;
    std::vector<uint32_t> chapters;  // time code words of the chapter points
};
void PrintTo(const WorkerCase& c, std::ostream* os) { *os << c.name; }

class EngineWorkerStreams : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(EngineWorkerStreams, TwoWorkersGiveTheSameStreamAsOne) {
    if (GetSystemProcessorCount() < 2) GTEST_SKIP() << "one processor: one worker only";
    const WorkerCase& c = GetParam();
    constexpr int32_t kFrames = 96;
    const TargaRun run(kFrames, kW, kH, c.content);
    auto encode = [&](int32_t workers) {
        ClipOptions o;
        o.workers = workers;
        o.tune = [&](NolParam* p) {
            for (size_t i = 0; i < c.chapters.size(); ++i)
                p->chap[i] = TimeCodeFromWord(c.chapters[i]);
        };
        return enginetest::encode_clip(run, o);
    };
    const ClipResult one = encode(1);
    ASSERT_TRUE(one.errors.empty()) << enginetest::joined(one.errors);
    ASSERT_EQ(one.parsed.pictures.size(), size_t(kFrames));
    if (!c.chapters.empty()) {
        // Each chapter point starts a closed GOP: the marks reached the ordering.
        int32_t closed = 0;
        for (const esprobe::Picture& p : one.parsed.pictures)
            closed += p.gop_start && p.closed_gop ? 1 : 0;
        EXPECT_GT(closed, int32_t(c.chapters.size()));
    }
    // Two workers meet at every picture; timing differs from run to run, the stream may not.
    for (int round = 0; round < 3; ++round) {
        const ClipResult two = encode(2);
        ASSERT_TRUE(two.errors.empty()) << enginetest::joined(two.errors);
        EXPECT_TRUE(one.stream == two.stream) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, EngineWorkerStreams,
    ::testing::Values(WorkerCase{"Moving", TargaRun::Content::kMoving, {}},
                      WorkerCase{"StillThenMoving", TargaRun::Content::kStillThenMoving, {}},
                      // Frames 23, 40 and 44 after the in-point (01:00:00:00): two points closer
                      // than the look-ahead.
                      WorkerCase{"Chapters",
                                 TargaRun::Content::kMoving,
                                 {0x01000017u, 0x0100010Au, 0x0100010Eu}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KernelCase {
    const char* name;
    int32_t use_sse2;
};
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class EngineKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(EngineKernels, SameStreamAsThePortableSet) {
    const TargaRun run(8, kW, kH);
    const ClipResult portable = Encode(run, 1, 0);
    const ClipResult other = Encode(run, 1, GetParam().use_sse2);
    ASSERT_TRUE(portable.errors.empty()) << enginetest::joined(portable.errors);
    ASSERT_EQ(portable.parsed.pictures.size(), 8u);
    EXPECT_TRUE(portable.stream == other.stream);
}

INSTANTIATE_TEST_SUITE_P(Sets, EngineKernels,
                         ::testing::Values(KernelCase{"Best", 1}, KernelCase{"Sse2", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stop after a number of GOP reports (0: at once) or after a delay in milliseconds.
struct StopCase {
    const char* name;
    int32_t delay_ms;
    int32_t workers;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class EngineStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(EngineStop, EndsCleanlyWithAValidPrefix) {
    const StopCase& c = GetParam();
    const TargaRun run(60, kW, kH);
    ClipOptions o;
    o.workers = c.workers;
    o.during = [&](INolServ2* serv) {
        if (c.delay_ms > 0) Sleep(DWORD(c.delay_ms));
        serv->Stop();
    };
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK);
    EXPECT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);
    // Events: Cueing first (unless the stop came before the pass began), EncodingStopped last,
    // nothing after it; the pass loop says it after the stop whatever the end of the engine pass
    // said before (a sink takes it more than once).
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back(), "EncodingStopped");
    size_t first_stop = r.events.size();
    for (size_t i = 0; i < r.events.size(); ++i)
        if (r.events[i] == "EncodingStopped" && first_stop == r.events.size()) first_stop = i;
    for (size_t i = first_stop; i < r.events.size(); ++i) EXPECT_EQ(r.events[i], "EncodingStopped");
    EXPECT_GE(std::count(r.events.begin(), r.events.end(), "EncodingStopped"), 1);
    // The stream: whole pictures from a sequence header on, ended with the end code, that
    // ffmpeg decodes without complaint.
    EXPECT_LE(r.parsed.pictures.size(), 60u);
    if (!r.parsed.pictures.empty()) {
        EXPECT_TRUE(r.parsed.pictures.front().sequence_header);
        EXPECT_TRUE(r.parsed.sequence_end);
        std::vector<std::vector<uint8_t>> decoded;
        std::string log;
        EXPECT_TRUE(enginetest::ffmpeg_decode(r.path, kW, kH, &decoded, &log)) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, EngineStop,
                         ::testing::Values(StopCase{"AtOnce", 0, 1}, StopCase{"Early", 30, 1},
                                           StopCase{"Later", 250, 1},
                                           StopCase{"AtOnceTwoWorkers", 0, 2},
                                           StopCase{"LaterTwoWorkers", 150, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
