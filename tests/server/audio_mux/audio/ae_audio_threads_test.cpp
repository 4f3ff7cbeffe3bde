// The audio thread woken by the video workers: the same bytes as inline coding whoever paces, the
// end of the pass waiting for the thread, and the end of a pass that failed never hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio_pass.h"
#include "xe_au_queue.h"

namespace ae_test {
namespace {

// Holds 4,194,304 sample frames, about 87 seconds at 48 kHz, so the 96,096 frames that 60 pictures
// need cannot exhaust it.
constexpr int64_t kLongSource = int64_t(1) << 22;
constexpr int kPictures = 60;

// The bridge is a local of each test body and is destroyed before TearDown stops the thread. A
// test must therefore reach ae_finish, or stop the thread itself, before its bridge goes out of
// scope; otherwise a late fetch would find no current bridge.
class AudioThread : public testing::Test {
  protected:
    void SetUp() override {
        engine_reset_errors();
        ASSERT_NE(ae_start_thread(THREAD_PRIORITY_NORMAL), nullptr);
    }
    void TearDown() override { ae_stop_thread(); }
    Text text;
};

// How the picture loop's pacing reaches the audio.
enum class Pacer { kInline, kOneWorker, kTwoWorkers };
const char* name_of(Pacer p) {
    return p == Pacer::kInline ? "inline" : p == Pacer::kOneWorker ? "one_worker" : "two_workers";
}

// Paces `pictures` two-field pictures; with two workers each paces every other picture on its
// own thread, so their raises interleave in any order.
void pace_pictures(Pacer pacer, int pictures) {
    // The counts are cumulative: 2, 4, up to 120 for 60 pictures. With two workers, worker 0 takes
    // 2, 6, 10 and worker 1 takes 4, 8, up to 120, so a smaller count can arrive after a larger
    // one.
    const std::vector<int64_t> fields = two_field_pictures(pictures);
    if (pacer != Pacer::kTwoWorkers) {
        Text text;
        // Worker -1 makes the caller code the audio itself, while worker 0 leaves it to the
        // thread.
        ASSERT_EQ(pace_all(pacer == Pacer::kInline ? -1 : 0, fields, text), 0) << text.str();
        return;
    }
    // Failures are only counted on the workers and checked after both joins, so the expectation
    // runs on the test's own thread.
    std::atomic<int> failures{0};
    auto worker = [&](int index) {
        // Each worker has its own text buffer because both may be inside ae_pace at once.
        Text text;
        for (size_t i = size_t(index); i < fields.size(); i += 2)
            if (ae_pace(index, text, fields[i]) != 0) failures.fetch_add(1);
    };
    std::thread w0(worker, 0), w1(worker, 1);
    w0.join();
    w1.join();
    EXPECT_EQ(failures.load(), 0);
}

// Uses EXPECT throughout because ASSERT cannot be used in a function that returns a value. Each
// call builds a fresh bridge whose source starts again at frame zero, which makes the bytes of two
// passes comparable.
std::vector<uint8_t> run_pass(const PassSetup& setup, Pacer pacer) {
    FakeAudioBridge bridge(setup.channels(), kLongSource);
    Text text;
    EXPECT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    pace_pictures(pacer, kPictures);
    EXPECT_EQ(ae_finish(text), 0);
    EXPECT_GE(ae_position(), ae_target());
    // The audio may pass the target, but by less than one Layer II frame of 1152 samples.
    EXPECT_LT(ae_position(), ae_target() + 1152);
    EXPECT_EQ(engine_get_error_count(), 0);
    return bridge.file();
}

struct SameBytesCase {
    const char* name;
    int exec_mode;
    int mpg_mode;
};
void PrintTo(const SameBytesCase& c, std::ostream* os) { *os << c.name; }

const SameBytesCase kSameBytes[] = {
    {"layer2_joint", AE_EXEC_MODE_MPG, AE_MPG_MODE_JSTEREO},
    {"layer2_mono", AE_EXEC_MODE_MPG, AE_MPG_MODE_MONO},
    {"wave_stereo", AE_EXEC_MODE_WAV, AE_MPG_MODE_STEREO},
    {"aiff_mono", AE_EXEC_MODE_AIFF, AE_MPG_MODE_MONO},
};

class SameBytes : public AudioThread, public testing::WithParamInterface<SameBytesCase> {};

TEST_P(SameBytes, WhoeverPacesTheAudio) {
    PassSetup setup;
    setup.exec_mode = GetParam().exec_mode;
    setup.mpg_mode = GetParam().mpg_mode;
    // Layer II does not allow the default 224 kbps for a single channel.
    if (setup.mpg_mode == AE_MPG_MODE_MONO) setup.kbps = 128;
    const std::vector<uint8_t> inline_bytes = run_pass(setup, Pacer::kInline);
    // Without this check, passes that all wrote nothing would compare as equal.
    ASSERT_FALSE(inline_bytes.empty());
    for (Pacer pacer : {Pacer::kOneWorker, Pacer::kTwoWorkers})
        EXPECT_EQ(run_pass(setup, pacer), inline_bytes) << name_of(pacer);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameBytes, testing::ValuesIn(kSameBytes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioThread, FinishWaitsForASlowSource) {
    FakeAudioBridge bridge(2, kLongSource);
    // The delay makes pacing run ahead of the coding, so ae_finish has real work to wait for.
    bridge.fetch_delay_ms = 3;
    ASSERT_EQ(open_pass(bridge, PassSetup{}, text), 0) << text.str();
    ASSERT_EQ(pace_all(0, two_field_pictures(20), text), 0);
    ASSERT_EQ(ae_finish(text), 0);
    // 40 fields of 800.8 samples give 32,032, which is 27.8 Layer II frames. The last one is coded
    // whole, hence 28 frames and 28 commits, with none for the header placeholder.
    EXPECT_EQ(ae_target(), 32032);
    EXPECT_EQ(ae_position(), 28 * 1152);
    EXPECT_EQ(bridge.commit_sizes().size(), 28u);
}

TEST_F(AudioThread, MultiplexedRunFillsTheQueueFromTheThread) {
    FakeAudioBridge bridge(2, kLongSource);
    PassSetup setup;
    // open_pass now hands over a null writer, for which the fake bridge refuses every block, so
    // the coded frames can only arrive through the queue.
    setup.multiplexed = 1;
    ASSERT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    ASSERT_EQ(pace_all(1, two_field_pictures(kPictures), text), 0);
    ASSERT_EQ(ae_finish(text), 0);
    EXPECT_TRUE(xe_audio_queue().ended());
    EXPECT_EQ(xe_audio_queue().write_count(), 84u);  // 96,096 sample frames
    // A 224 kbps frame at 48 kHz takes 144 * 224000 / 48000 = 672 bytes.
    EXPECT_EQ(xe_audio_queued_bytes(), 84 * 672);
}

TEST_F(AudioThread, FinishReturnsOnceTheThreadHasFailed) {
    // 5000 sample frames hold four whole blocks of 1152 (4608); the fifth would need 5760 and its
    // fetch fails.
    FakeAudioBridge bridge(2, 5000);
    ASSERT_EQ(open_pass(bridge, PassSetup{}, text), 0) << text.str();
    ASSERT_EQ(pace_all(0, two_field_pictures(kPictures), text), 0);
    // Neither pacing nor finishing returns the thread's failure; it shows in ae_failed and in the
    // error count.
    EXPECT_EQ(ae_finish(text), 0);
    EXPECT_EQ(ae_failed(), 1);
    EXPECT_EQ(engine_get_error_count(), 1);
    Text first;
    engine_get_first_error(first, sizeof first.buf);
    EXPECT_EQ(first.str(), "Audio data seems shorter than Video");
    EXPECT_EQ(bridge.commit_sizes().size(), 4u);
}

TEST_F(AudioThread, FinishReturnsWhenTheRunFailedElsewhere) {
    FakeAudioBridge bridge(2, kLongSource);
    bridge.fetch_delay_ms = 5;
    ASSERT_EQ(open_pass(bridge, PassSetup{}, text), 0) << text.str();
    ASSERT_EQ(pace_all(0, two_field_pictures(3000), text), 0);  // minutes of slow audio
    while (ae_position() == 0) Sleep(1);
    // Raised only after the position has moved, so the failure lands in the middle of the pass and
    // not before its first block.
    engine_report_error("thri", __LINE__, 0, "The video failed.");
    ASSERT_EQ(ae_finish(text), 0);
    EXPECT_LT(ae_position(), ae_target());
    EXPECT_EQ(ae_failed(), 1);
    EXPECT_EQ(engine_get_error_count(), 1);  // the audio adds no error of its own

    // Nothing touches the writer once the pass has finished.
    const size_t commits = bridge.commit_sizes().size();
    const size_t fetches = bridge.fetch_positions().size();
    // Six times the fetch delay, long enough for a thread that was still coding to show up as
    // another fetch.
    Sleep(30);
    EXPECT_EQ(bridge.commit_sizes().size(), commits);
    EXPECT_EQ(bridge.fetch_positions().size(), fetches);
}

TEST_F(AudioThread, AStopWithTheAudioBehindStillCompletesIt) {
    FakeAudioBridge bridge(2, kLongSource);
    bridge.fetch_delay_ms = 2;
    ASSERT_EQ(open_pass(bridge, PassSetup{}, text), 0) << text.str();
    ASSERT_EQ(pace_all(0, two_field_pictures(10), text), 0);
    // A stop is not an error: the audio for pictures already paced must still be written. Here 20
    // fields need 16,016 samples, so 14 frames.
    engine_request_stop();
    ASSERT_EQ(ae_finish(text), 0);
    EXPECT_EQ(ae_failed(), 0);
    EXPECT_EQ(ae_position(), 14 * 1152);
}

TEST_F(AudioThread, WithoutTheThreadTheWorkersCodeTheRest) {
    PassSetup setup;
    setup.exec_mode = AE_EXEC_MODE_WAV;
    const std::vector<uint8_t> expected = run_pass(setup, Pacer::kInline);

    FakeAudioBridge bridge(2, kLongSource);
    ASSERT_EQ(open_pass(bridge, setup, text), 0) << text.str();
    const std::vector<int64_t> fields = two_field_pictures(kPictures);
    ASSERT_EQ(pace_all(0, std::vector<int64_t>(fields.begin(), fields.begin() + 30), text), 0);
    // The thread may still be behind the first 60 fields here, so the later paces must make up
    // that gap as well as their own share for the bytes to match.
    ae_stop_thread();
    ASSERT_EQ(pace_all(1, std::vector<int64_t>(fields.begin() + 30, fields.end()), text), 0);
    ASSERT_EQ(ae_finish(text), 0);
    EXPECT_EQ(bridge.file(), expected);
}

TEST_F(AudioThread, StartingTwiceKeepsTheOneThread) {
    const HANDLE first = ae_start_thread(THREAD_PRIORITY_NORMAL);
    // The second call returns the existing handle even though it asks for another priority.
    EXPECT_EQ(ae_start_thread(THREAD_PRIORITY_ABOVE_NORMAL), first);
    ae_stop_thread();
    EXPECT_NE(ae_start_thread(THREAD_PRIORITY_NORMAL), nullptr);
}

}  // namespace
}  // namespace ae_test
