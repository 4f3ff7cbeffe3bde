// The audio queue filled by a thread of its own while the multiplexer steps empty it, as the
// engine's audio thread and picture loop do (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine_diag.h"
#include "mux_fixtures.h"
#include "stream_check.h"
#include "xe_au_queue.h"
#include "xe_mux.h"

namespace muxtest {
namespace {

TEST(MuxThreadsTest, QueueHandsEveryByteOverInOrder) {
    xe_audio_queue_init(48000, 224000);
    constexpr int kUnits = 20000;
    std::thread producer([] {
        char text[ENGINE_TEXT_SIZE];
        for (int i = 0; i < kUnits;) {
            const int size = 100 + i % 900;
            uint8_t* p = xe_audio_au_reserve(text, size);
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            for (int k = 0; k < size; ++k) p[k] = uint8_t(i + k);
            xe_audio_au_commit(text, size, 1152);
            ++i;
        }
        xe_audio_queue_end();
    });
    xe_std_buffer std;
    xe_std_init(&std, "Audio", 1 << 30);
    std::vector<uint8_t> out;
    uint8_t piece[3000];
    while (!xe_audio_queue().ended() || xe_audio_queued_bytes() > 0) {
        while (xe_audio_open_bytes() < 2000 && xe_audio_open_next() == 0) {
        }
        const int n = xe_audio_read(&std, 0, piece, 1777);
        out.insert(out.end(), piece, piece + n);
        xe_std_remove_until(&std, INT64_MAX);
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    size_t at = 0;
    for (int i = 0; i < kUnits; ++i) {
        const int size = 100 + i % 900;
        ASSERT_LE(at + size_t(size), out.size());
        for (int k = 0; k < size; ++k) ASSERT_EQ(out[at + size_t(k)], uint8_t(i + k)) << i;
        at += size_t(size);
    }
    EXPECT_EQ(at, out.size());
}

class MuxThreadsModeTest : public ::testing::TestWithParam<MuxMode> {};

TEST_P(MuxThreadsModeTest, StampsStayOnTheirFramesWhileAudioArrives) {
    SyntheticVideo s;
    s.pictures = 150;
    s.size_jitter = 3001;
    s.mpeg2 = GetParam() != MuxMode::vcd;
    if (!s.mpeg2) {  // within the 1,150,000 bit/s of a VCD
        s.i_size = 10000, s.p_size = 3500, s.b_size = 1500, s.size_jitter = 1001;
        s.bit_rate = 1150000;
    }
    const VideoEs v = MakeVideo(s);
    const int rate = GetParam() == MuxMode::program ? 48000 : 44100;
    const AudioEs a = MakeAudio(AudioFramesFor(v, rate), rate);
    MuxOptions o;
    o.mode = GetParam();
    o.audio_thread = true;
    o.audio_lead_fields = 20;
    for (int run = 0; run < 3; ++run) {
        const MuxResult r = RunMux(v, a, o);
        ASSERT_EQ(r.status, 0) << r.error;
        const StreamCheck c = CheckStream(r.stream);
        for (const std::string& e : c.errors) ADD_FAILURE() << e;
        ASSERT_EQ(c.audio.size(), a.frames.size());
        // Each stamped frame is shown at the time of its samples.
        for (size_t k = 0; k < c.audio.size(); ++k) {
            if (!c.audio[k].stamped) continue;
            ASSERT_EQ(c.audio[k].pts - c.audio[0].pts, int64_t(double(k * 1152) * 90000.0 / rate))
                << "frame " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MuxThreadsModeTest,
                         ::testing::Values(MuxMode::program, MuxMode::vcd, MuxMode::svcd));

}  // namespace
}  // namespace muxtest
