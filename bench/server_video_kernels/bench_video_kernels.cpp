// Google Benchmark timings of the macroblock kernels for every kernel set the machine runs:
// macroblock load, forward DCT with quantisation, inverse DCT with reconstruction.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ve_kernels.h"

namespace {

// Buffers of one macroblock's work, 64-byte aligned, filled with plausible data.
struct Work {
    // Room for 32 rows of 960 bytes. The load bodies pass the first two row starts, frame and
    // frame + 960, as separate pointers.
    alignas(64) uint8_t frame[960 * 32];  // packed 4:2:2, pitch 960
    // 384 bytes are six 8x8 blocks of 64 samples, the same count that blocks and coeffs hold as
    // 16-bit values.
    alignas(64) uint8_t src[384];
    alignas(64) uint8_t pred[384];
    alignas(64) int16_t blocks[384];
    alignas(64) int16_t coeffs[384];  // sparse coefficients as a coder leaves them
    alignas(64) int16_t table[256];
    alignas(64) int16_t dither[384];
    alignas(64) int16_t dequant[64];
    alignas(64) uint8_t luma[960 * 16];
    alignas(64) uint8_t chroma[960 * 8];

    // The fixed seed gives the same data on every run, so timings of different kernel sets compare
    // like with like. The constructor leaves blocks unset; the reconstruction bodies copy coeffs
    // into it before they call their kernel.
    Work() {
        std::mt19937 rng(5);
        for (auto& b : frame) b = static_cast<uint8_t>(rng() % 64 + 96);
        for (int i = 0; i < 384; ++i) {
            src[i] = static_cast<uint8_t>(rng() % 64 + 96);
            // The prediction stays within 4 of the source, so the residual is small. As src lies
            // in 96..159, pred lies in 92..163 and the cast cannot wrap.
            pred[i] = static_cast<uint8_t>(src[i] + static_cast<int>(rng() % 9) - 4);
            // About one coefficient in six gets a value from -20 to 20; the rest are zero.
            coeffs[i] =
                rng() % 6 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 41) - 20) : 0;
            dither[i] = static_cast<int16_t>(static_cast<int>(rng() % 17) - 8);
        }
        // This must follow the loop above, which would otherwise overwrite the first (DC)
        // coefficient of each of the six blocks, at indexes 0, 64, up to 320.
        for (int i = 0; i < 6; ++i) coeffs[64 * i] = 1024;
        for (int i = 0; i < 256; ++i) table[i] = static_cast<int16_t>(rng() % 4000 + 200);
        // The values climb from 16 * 8 = 128 at index 0 to 16 * 47 = 752 at index 39, then start
        // again at 128 from index 40.
        for (int i = 0; i < 64; ++i) dequant[i] = static_cast<int16_t>(16 * (8 + i % 40));
        std::memset(luma, 0, sizeof luma);
        std::memset(chroma, 0, sizeof chroma);
    }
};

// Built on the first call and kept until the process ends. The benchmarks share this one object,
// so what a kernel writes is still there for the next.
Work& work() {
    static Work* w = new Work;
    return *w;
}

using Body = void (*)(const ve_kernel_set*, Work&);

// The bodies are lambdas without captures, which convert to the plain function pointer Body;
// whatever they need has to come through their two parameters.
struct Kernel {
    const char* name;
    Body body;
};

const Kernel kKernels[] = {
    {"load_mb_progressive",
     [](const ve_kernel_set* k, Work& w) {
         // The returned value is handed to DoNotOptimize so that the compiler cannot drop the call
         // as unused.
         benchmark::DoNotOptimize(
             k->load_mb_progressive(w.frame, w.frame + 960, 960, w.src, 32000));
     }},
    {"load_mb_interlaced",
     [](const ve_kernel_set* k, Work& w) {
         benchmark::DoNotOptimize(k->load_mb_interlaced(w.frame, w.frame + 960, 960, w.src, 32000));
     }},
    {"dct_type_metric",
     [](const ve_kernel_set* k, Work& w) { benchmark::DoNotOptimize(k->dct_type_metric(w.src)); }},
    {"inter_score", [](const ve_kernel_set* k,
                       Work& w) { benchmark::DoNotOptimize(k->inter_score(w.src, w.pred)); }},
    {"intra_transform_frame",
     [](const ve_kernel_set* k, Work& w) {
         // With no result to consume, ClobberMemory after the call makes the compiler treat the
         // written blocks as observed.
         k->intra_transform_frame(w.blocks, w.src, w.table, w.dither);
         benchmark::ClobberMemory();
     }},
    {"intra_transform_field",
     [](const ve_kernel_set* k, Work& w) {
         k->intra_transform_field(w.blocks, w.src, w.table, w.dither);
         benchmark::ClobberMemory();
     }},
    {"inter_transform_frame",
     [](const ve_kernel_set* k, Work& w) {
         benchmark::DoNotOptimize(
             k->inter_transform_frame(w.blocks, w.src, w.pred, w.table, w.dither));
     }},
    {"inter_transform_field",
     [](const ve_kernel_set* k, Work& w) {
         benchmark::DoNotOptimize(
             k->inter_transform_field(w.blocks, w.src, w.pred, w.table, w.dither));
     }},
    // The reconstructions use the blocks as scratch: each call first copies the coefficients
    // in (768 bytes), as the coders' data would arrive.
    {"intra_reconstruct_frame",
     [](const ve_kernel_set* k, Work& w) {
         std::memcpy(w.blocks, w.coeffs, sizeof w.blocks);
         // Both chroma destinations lie in one buffer: they start 480 bytes apart and share the
         // pitch of 960, so their rows sit side by side.
         k->intra_reconstruct_frame(w.blocks, w.dequant, w.luma, 960, w.chroma, w.chroma + 480,
                                    960);
         benchmark::ClobberMemory();
     }},
    {"intra_reconstruct_field",
     [](const ve_kernel_set* k, Work& w) {
         std::memcpy(w.blocks, w.coeffs, sizeof w.blocks);
         k->intra_reconstruct_field(w.blocks, w.dequant, w.luma, 960, w.chroma, w.chroma + 480,
                                    960);
         benchmark::ClobberMemory();
     }},
    {"intra_reconstruct_mpeg1",
     [](const ve_kernel_set* k, Work& w) {
         std::memcpy(w.blocks, w.coeffs, sizeof w.blocks);
         k->intra_reconstruct_mpeg1(w.blocks, w.dequant, w.luma, 960, w.chroma, w.chroma + 480,
                                    960);
         benchmark::ClobberMemory();
     }},
    {"inter_reconstruct_frame",
     [](const ve_kernel_set* k, Work& w) {
         std::memcpy(w.blocks, w.coeffs, sizeof w.blocks);
         k->inter_reconstruct_frame(w.blocks, 63, w.pred, w.luma, 960, w.chroma, w.chroma + 480,
                                    960);
         benchmark::ClobberMemory();
     }},
    {"inter_reconstruct_field",
     [](const ve_kernel_set* k, Work& w) {
         std::memcpy(w.blocks, w.coeffs, sizeof w.blocks);
         k->inter_reconstruct_field(w.blocks, 63, w.pred, w.luma, 960, w.chroma, w.chroma + 480,
                                    960);
         benchmark::ClobberMemory();
     }},
    {"store_mb",
     [](const ve_kernel_set* k, Work& w) {
         // No coefficients are copied first, because this call takes pred and not blocks.
         k->store_mb(w.pred, w.luma, 960, w.chroma, w.chroma + 480, 960);
         benchmark::ClobberMemory();
     }},
};

}  // namespace

// Registers one benchmark per pair of kernel set and table entry, then lets the library parse its
// flags and run those selected. Registration has to come before the run, which sees only what is
// registered by then.
int main(int argc, char** argv) {
    for (int id = 0; id < VE_KERNELS_COUNT; ++id) {
        const ve_kernel_set* set = ve_get_kernel_set(static_cast<ve_kernel_set_id>(id));
        // A set that comes back null is left out, so its names never appear in the output.
        if (!set) continue;
        for (const Kernel& kernel : kKernels) {
            const Body body = kernel.body;
            // The name joins kernel and set, as in "store_mb/" plus the set's name, so a filter
            // can pick either. The lambda captures by value because it runs after these loops have
            // ended.
            benchmark::RegisterBenchmark((std::string(kernel.name) + "/" + set->name).c_str(),
                                         [set, body](benchmark::State& state) {
                                             // Fetched before the timed loop, so that filling the
                                             // buffers on first use is not measured.
                                             Work& w = work();
                                             for (auto _ : state) body(set, w);
                                         });
        }
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; whatever remains is reported and ends the program
    // with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
