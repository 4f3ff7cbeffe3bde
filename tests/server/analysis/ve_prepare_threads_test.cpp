// Two workers deciding, preparing and giving back pictures at once, as the engine's input stage
// does with two video workers (also run under ThreadSanitizer): the prepared entries equal those
// of one worker, black pictures included, and every frame goes back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "analysis_test_util.h"
#include "fake_frame_source.h"
#include "ve_analysis.h"

namespace {

using an_test::FakeFrameSource;

constexpr int32_t kPictures = 48;
constexpr int32_t kSourceFrames = 40;  // the last pictures are black

struct Prepared {
    uint32_t time_code;
    std::vector<uint8_t> stats;
};

// Runs the pictures on `workers` threads; each keeps its pictures' results.
std::vector<Prepared> run(int32_t workers) {
    an_test::open_encoder(96, 64, false, [](engine_param_block& p) {
        p.pic0.v_filter = 1;
        p.pic0.v_filter_val = 40;
        p.pic0.h_filter = 1;
        p.pic0.h_filter_idx = 4;
        p.pic0.h_filter_strength = 70;
    });
    FakeFrameSource source;
    source.frames = kSourceFrames;
    source.install();
    std::vector<Prepared> out(kPictures);
    std::atomic<int32_t> next_black{kSourceFrames};
    auto worker = [&] {
        char err[ENGINE_TEXT_SIZE];
        for (;;) {
            ve_input_picture d{};
            int32_t r = i32_detect_picture(err, 0, -1, &d);
            if (r == 1) {
                // Past the end of the source: the next picture comes from the black picture.
                d = ve_input_picture{};
                d.picture_number = next_black.fetch_add(1);
                d.field_number = 2 * d.picture_number;
                r = 0;
            }
            ASSERT_EQ(r, 0) << err;
            if (d.picture_number >= kPictures) return;
            ve_prepare_input_picture(&d);
            const ve_picture_entry& e = *ve_pool.entries[d.picture_number & 63];
            Prepared& p = out[size_t(d.picture_number)];
            p.time_code = TimeCodeToWord(e.time_code);
            const auto* s = reinterpret_cast<const uint8_t*>(e.mb_stats);
            p.stats.assign(s, s + sizeof(ve_mb_stat) * size_t(ve_core.mb_count));
            if (d.picture_number < kSourceFrames) {
                ASSERT_EQ(i32_resolve_fields(err, d.picture_number), 0) << err;
            }
            ve_release_input_picture(d.picture_number);
        }
    };
    std::vector<std::thread> threads;
    for (int32_t w = 0; w < workers; ++w) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(source.held(), 0);
    return out;
}

TEST(PrepareThreads, TwoWorkersPrepareWhatOneWorkerPrepares) {
    const std::vector<Prepared> one = run(1);
    const std::vector<Prepared> two = run(2);
    for (int32_t n = 0; n < kPictures; ++n) {
        EXPECT_EQ(two[size_t(n)].time_code, one[size_t(n)].time_code) << n;
        EXPECT_EQ(two[size_t(n)].stats, one[size_t(n)].stats) << n;
    }
}

}  // namespace
