// Block writers on typical quantised macroblocks, and whole intra pictures per kernel set.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine_params.h"
#include "ve_block_vlc.h"
#include "ve_core.h"
#include "ve_driver.h"
#include "ve_tables.h"

namespace {

// Macroblocks of levels that thin out and shrink with frequency, as coded pictures have them.
std::vector<int16_t> make_levels(int32_t count, uint32_t seed) {
    std::vector<int16_t> v(size_t(count) * 384);
    for (int32_t m = 0; m < count; ++m) {
        for (int32_t b = 0; b < 6; ++b) {
            for (int32_t i = 0; i < 64; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const int32_t u = i % 8, w = i / 8;
                const double scale = 24.0 / (1.0 + u + w);
                const double r = double(seed >> 8) / double(1u << 24);
                int32_t level = 0;
                if (r < 0.9 / (1.0 + 0.4 * (u + w))) {
                    level = int32_t(std::lround((r - 0.3) * scale));
                }
                v[size_t(m) * 384 + b * 64 + i] = int16_t(level);
            }
            v[size_t(m) * 384 + b * 64] = int16_t(100 + (seed >> 28));
        }
    }
    return v;
}

constexpr int32_t kMacroblocks = 64;

template <int32_t (*Writer)(uint32_t*, int32_t, const uint32_t*, int16_t*)>
void BM_IntraBlocks(benchmark::State& state) {
    const std::vector<int16_t> levels = make_levels(kMacroblocks, 7);
    std::vector<int16_t> work(levels.size());
    std::vector<uint32_t> buf(kMacroblocks * 400, 0);
    const uint32_t dc[6] = {ve_dc_code_luma[2047 + 3], ve_dc_code_luma[2047 - 2],
                            ve_dc_code_luma[2047],     ve_dc_code_luma[2047 + 1],
                            ve_dc_code_chroma[2047],   ve_dc_code_chroma[2047 - 1]};
    int64_t bits = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), levels.data(), levels.size() * 2);
        int32_t pos = 0;
        buf[0] = 0;
        for (int32_t m = 0; m < kMacroblocks; ++m)
            pos = Writer(buf.data(), pos, dc, &work[size_t(m) * 384]);
        bits += pos;
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kMacroblocks);
    state.counters["bits/mb"] = double(bits) / double(state.iterations() * kMacroblocks);
}
BENCHMARK(BM_IntraBlocks<ve_put_intra_blocks_alt>)->Name("IntraBlocks/alternate");
BENCHMARK(BM_IntraBlocks<ve_put_intra_blocks_zigzag>)->Name("IntraBlocks/zigzag");
BENCHMARK(BM_IntraBlocks<ve_put_intra_blocks_mpeg1>)->Name("IntraBlocks/mpeg1");

template <int32_t (*Writer)(uint32_t*, int32_t, int16_t*, int32_t, const int16_t*)>
void BM_PBlocks(benchmark::State& state) {
    const std::vector<int16_t> levels = make_levels(kMacroblocks, 11);
    std::vector<int16_t> work(levels.size());
    std::vector<uint32_t> buf(kMacroblocks * 400, 0);
    int16_t row[64];
    for (int32_t i = 0; i < 64; ++i) row[i] = int16_t(ve_ramp_inter_matrix[i] * 8);
    for (auto _ : state) {
        std::memcpy(work.data(), levels.data(), levels.size() * 2);
        int32_t pos = 0;
        buf[0] = 0;
        for (int32_t m = 0; m < kMacroblocks; ++m) {
            pos = Writer(buf.data(), pos, &work[size_t(m) * 384], 63, row);
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kMacroblocks);
}
BENCHMARK(BM_PBlocks<ve_put_p_blocks_zigzag>)->Name("PBlocks/zigzag");
BENCHMARK(BM_PBlocks<ve_put_p_blocks_mpeg1>)->Name("PBlocks/mpeg1");

// One 720 x 480 interlaced MPEG-2 I picture (or 352 x 240 MPEG-1) through the driver.
void BM_IntraPicture(benchmark::State& state) {
    const bool sse2 = state.range(0) != 0;
    const bool mpeg1 = state.range(1) != 0;
    engine_param_block p;
    engine_default_params(&p);
    p.ve_w = mpeg1 ? 352 : 720;
    p.ve_h = mpeg1 ? 240 : 480;
    p.ve_mpeg1 = mpeg1 ? 1 : 0;
    if (mpeg1) {
        p.ve_q_scale_type = 0;
        p.ve_DVD = 0;
    }
    ve_reset_core();
    if (ve_open_encoder(&p) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    ve_driver_reset();
    const ve_core_state& c = ve_core;
    const size_t bytes = size_t(c.stride) * (c.mb_height * 16 + 16);
    auto* frame = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t(64)));
    uint32_t seed = 1;
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const size_t line = i / size_t(c.stride), col = i % size_t(c.stride);
        frame[i] =
            uint8_t((col & 1) ? 128 + ((line / 8) % 32) : 40 + (col / 8) % 160 + (seed >> 29));
    }
    ve_picture_entry* e = ve_pool.entries[0];
    e->picture_number = 0;
    e->ready[0] = e->ready[1] = 1;
    e->planes[0] = frame;
    e->planes[1] = frame + c.stride;
    e->settings = &c.settings[0];
    e->progressive_frame = e->frame_pred_frame_dct = mpeg1 ? 1 : 0;
    e->activity_reference = e->activity_average = 100.0f;
    for (int32_t m = 0; m < c.mb_count; ++m) e->mb_stats[m] = {uint16_t(256 * 120), 0, 100.0f};
    engine_schedule_entry& s = ve_driver.schedule[0];
    s = engine_schedule_entry{};
    s.type = 1;
    s.gop_start = 1;
    s.new_sequence = 1;
    ve_driver.kernels = ve_select_kernel_set(sse2 ? 1 : 0);
    ve_driver.qscale_factor = 6.0f;
    ve_swap_anchor_roles();
    char text[ENGINE_TEXT_SIZE];
    for (auto _ : state) {
        if (ve_code_picture(-1, text, sizeof(text)) != 0) {
            state.SkipWithError(text);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = double(ve_driver.bit_count[0] / 8);
    ::operator delete(frame, std::align_val_t(64));
}
BENCHMARK(BM_IntraPicture)
    ->ArgNames({"sse2", "mpeg1"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
