// The exports may be called from any thread at any time: resizes of different geometries on
// several threads at once (each thread cycling through more geometries than the library keeps
// per-thread filter banks for) give the same pictures as on one thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "NolUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Job {
    int sw, sh, dw, dh, interpolation;
};

Bytes RunJob(const Job& j, const Bytes& src) {
    Bytes out(static_cast<size_t>(j.dw) * 2 * j.dh);
    const IppStatus st = ippiResizeYUV422_8u_C2R(
        src.data(), {j.sw, j.sh}, 2 * j.sw, {0, 0, j.sw, j.sh}, out.data(), 2 * j.dw, {j.dw, j.dh},
        double(j.dw) / j.sw, double(j.dh) / j.sh, j.interpolation);
    EXPECT_EQ(st, ippStsNoErr);
    return out;
}

TEST(Threads, ConcurrentResizesMatchSingleThreaded) {
    std::vector<Job> jobs;
    for (int k = 0; k < 12; ++k) {
        jobs.push_back({64 + 8 * k, 24 + k, 48 + 6 * k, 20 + (k % 5),
                        (k % 2) ? IPPI_INTER_CUBIC : IPPI_INTER_LINEAR});
    }
    Bytes src(200 * 2 * 40);
    std::mt19937 rng(4);
    for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
    std::vector<Bytes> want;
    for (const Job& j : jobs) want.push_back(RunJob(j, src));

    constexpr int kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t i = 0; i < jobs.size(); ++i) {
                    const size_t k = (i + t * 5) % jobs.size();
                    if (RunJob(jobs[k], src) != want[k]) ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
