// Speed of the Layer II filterbank kernel sets and of whole frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ae_filterbank.h"
#include "ae_layer2.h"

namespace {

std::vector<int16_t> programme(size_t frames) {
    std::vector<int16_t> v(frames * AE_FRAME_SAMPLES);
    uint32_t seed = 1;
    for (size_t n = 0; n < v.size(); ++n) {
        seed = seed * 1103515245u + 12345u;
        v[n] = static_cast<int16_t>(8000 * std::sin(n * 0.031) + 4000 * std::sin(n * 0.57) +
                                    static_cast<int16_t>(seed >> 16) / 16);
    }
    return v;
}

void BM_AnalyseFrame(benchmark::State& state) {
    const ae_filterbank_set* set =
        ae_get_filterbank_set(static_cast<ae_filterbank_set_id>(state.range(0)));
    if (set == nullptr) {
        state.SkipWithError("kernel set not available");
        return;
    }
    state.SetLabel(set->name);
    const std::vector<int16_t> x = programme(1);
    alignas(16) static float input[AE_FILTER_INPUT];
    for (int n = 0; n < AE_FILTER_INPUT; ++n) input[n] = x[n % AE_FRAME_SAMPLES];
    alignas(16) static ae_subband_frame out;
    for (auto _ : state) {
        set->analyse_frame(ae_filterbank_tables_get(), input, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_AnalyseFrame)->Arg(AE_FILTERBANK_PORTABLE)->Arg(AE_FILTERBANK_SSE2);

// A whole stereo frame: filterbank, scalefactors, joint-stereo bound, allocation and packing.
void BM_EncodeStereoFrame(benchmark::State& state) {
    if (ae_mpa_setup(nullptr, 2, 224, 48000, 0, static_cast<int32_t>(state.range(0))) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::vector<int16_t> x = programme(8);
    static uint32_t words[AE_MAX_FRAME_WORDS];
    size_t frame = 0;
    for (auto _ : state) {
        int16_t *left, *right;
        ae_mpa_next_frame_stereo(&left, &right);
        const int16_t* src = &x[(frame++ % 8) * AE_FRAME_SAMPLES];
        std::memcpy(left, src, AE_FRAME_SAMPLES * sizeof(int16_t));
        std::memcpy(right, src, AE_FRAME_SAMPLES * sizeof(int16_t));
        ae_mpa_encode_frame_stereo(words);
        benchmark::DoNotOptimize(words);
    }
    state.SetLabel(ae_mpa_get_view().kernels);
}
BENCHMARK(BM_EncodeStereoFrame)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
