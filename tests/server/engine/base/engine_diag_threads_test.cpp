// Errors reported by several engine threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "engine_diag.h"

namespace {

// Eight threads wait at a gate and then report one failure each at about the same moment, while a
// reader keeps asking for the first error. Whichever report comes first must be kept whole, the
// rest only counted. The ready counter holds the gate shut until every reporter is running, so
// that the reports overlap as much as possible.
TEST(EngineDiagThreads, SimultaneousFailuresKeepExactlyOneText) {
    engine_reset_errors();
    DebugCapture capture;
    constexpr int kThreads = 8;
    std::vector<std::string> texts;
    for (int i = 0; i < kThreads; ++i) texts.push_back("worker " + std::to_string(i) + " failed");

    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> polls_seen_error{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is taken by value because the loop changes it; the rest outlives the threads, which
        // are joined below.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            engine_report_error("thri", 10, i, texts[i].c_str());
            // Read after this thread's own report, so it must be true in each thread whatever the
            // order.
            if (engine_should_abandon()) polls_seen_error.fetch_add(1);
        });
    }
    // A reader polls the first error while the reporters run.
    std::thread reader([&] {
        while (ready.load() < kThreads) std::this_thread::yield();
        char text[ENGINE_TEXT_SIZE];
        for (int k = 0; k < 1000; ++k) {
            if (engine_get_first_error(text, sizeof text) > 0) {
                const std::string got = text;
                // A text mixed from two reports would match none of the list.
                EXPECT_NE(std::find(texts.begin(), texts.end(), got), texts.end()) << got;
            }
        }
    });
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (auto& t : threads) t.join();
    reader.join();

    EXPECT_EQ(engine_get_error_count(), kThreads);
    EXPECT_EQ(polls_seen_error.load(), kThreads);
    char text[ENGINE_TEXT_SIZE];
    EXPECT_EQ(engine_get_first_error(text, sizeof text), kThreads);
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(text)), texts.end());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("NOL:***ERROR*** ") + text + "\n");
}

}  // namespace
