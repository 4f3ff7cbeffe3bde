// Input preparation of one 720 x 480 MPEG-2 picture (line operations, row analysis, activities)
// with the horizontal and vertical filters off and on, for every analysis kernel set. Reports
// the time per picture in microseconds. The picture is prepared in place again and again, as the
// filters cost the same whatever the picture holds.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine_diag.h"
#include "engine_params.h"
#include "ve_analysis.h"
#include "ve_core.h"

namespace {

void open(bool filters) {
    ve_reset_core();
    engine_reset_errors();
    engine_param_block p;
    engine_default_params(&p);
    p.ve_w = 720;
    p.ve_h = 480;
    if (filters) {
        p.pic0.h_filter = 1;
        p.pic0.h_filter_idx = 6;
        p.pic0.h_filter_strength = 80;
        p.pic0.v_filter = 1;
        p.pic0.v_filter_val = 24;
    }
    ve_open_encoder(&p);
    i32_reset();
}

void BM_Prepare(benchmark::State& state) {
    const auto id = static_cast<ve_kernel_set_id>(state.range(0));
    const bool filters = state.range(1) != 0;
    const ve_analysis_kernel_set* set = ve_get_analysis_kernels(id);
    if (!set) {
        state.SkipWithError("kernel set not available");
        return;
    }
    open(filters);
    ve_analysis_use_kernels(set);
    const int32_t pitch = ve_core.stride, lines = ve_core.mb_height * 16 + 8;
    std::vector<uint8_t> frame(size_t(pitch) * size_t(lines));
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(128 + 90 * std::sin(double(i % size_t(pitch)) * 0.05) +
                           20 * std::cos(double(i / size_t(pitch)) * 0.3));
    uint8_t* line0 = frame.data() + 4 * size_t(pitch);
    int32_t n = 0;
    for (auto _ : state) {
        ve_input_picture in{};
        in.picture_number = n;
        in.field_number = 2 * n;
        in.planes[0] = line0;
        in.planes[1] = line0 + pitch;
        in.top_field_first = 1;
        in.settings = &ve_core.settings[0];
        ve_prepare_input_picture(&in);
        benchmark::DoNotOptimize(ve_pool.entries[n & 63]->activity_average);
        ++n;
    }
    state.SetLabel(std::string(set->name) + (filters ? " filters on" : " filters off"));
    ve_analysis_use_kernels(nullptr);
}

BENCHMARK(BM_Prepare)
    ->ArgsProduct({{VE_KERNELS_PORTABLE, VE_KERNELS_SSE2}, {0, 1}})
    ->ArgNames({"set", "filters"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
