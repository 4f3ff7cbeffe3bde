// The frame feed's per-frame cost: a 720 x 480 ring frame from RGB24, BGRA (RGB32) and packed
// 4:2:2 sources, without resize and with resize from 720 x 576 (by field) and 640 x 480, on one
// core. Frames per second are the items processed; the video core's I-picture benchmark
// (nol_video_bench, BM_IntraPicture) gives what coding one such frame costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "feed_plan.h"
#include "frame_buffers.h"

namespace {

constexpr int kW = 720, kH = 480;

int BytesPerPixel(PixelFormat f) { return f == PF_YUY2 ? 2 : f == PF_RGB24 ? 3 : 4; }

// args: pixel format, source width, source height, bottom-up (RGB) or mirrored (packed 4:2:2)
void BM_FeedFrame(benchmark::State& state) {
    const auto format = static_cast<PixelFormat>(state.range(0));
    const int sw = int(state.range(1)), sh = int(state.range(2));
    const bool turned = state.range(3) != 0;
    const nol::FeedSource source{sw, sh, sw * BytesPerPixel(format), turned ? BottomLeft : TopLeft,
                                 format};
    nol::FrameGeometry g{kW, kH, 1, 0, 0, source.step, sh};
    nol::FrameBuffers frames;
    if (frames.Allocate(g) != S_OK) {
        state.SkipWithError("no frame memory");
        return;
    }
    // Every frame memory page is touched once before timing, as a running feed has done.
    for (int i = 0; i < nol::kRingSlots; ++i)
        nol::FillBlack422(frames.ring_buffer(i), frames.layout().ring_bytes,
                          frames.layout().ring_bytes, 1);
    nol::FillBlack422(frames.work_frame_a(), 2 * frames.layout().work_bytes,
                      2 * frames.layout().work_bytes, 1);
    uint32_t seed = 1;
    uint8_t* src = frames.source_frame();
    for (size_t i = 0; i < size_t(source.step) * size_t(sh); ++i) {
        seed = seed * 1664525u + 1013904223u;
        src[i] = uint8_t(seed >> 24);
    }
    // Packed 4:2:2 without resize is read straight into the ring unless it must be turned: the
    // benchmark measures the converted copy (mirror 1 turns a bottom-up source upright).
    const nol::FeedOptions options{0, 0, 4, 0, format == PF_YUY2 && turned ? 1 : 0};
    nol::FeedPlan plan;
    std::string why;
    if (!nol::PlanFeed(source, NolRect{0, 0, sw, sh}, NolRect{0, 0, kW, kH}, kW, kH, options, 0,
                       &plan, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    int size = 0;
    ippiResizeGetBufSize(IppiRect{0, 0, sw, sh}, IppiRect{0, 0, kW, kH}, 3, 4, &size);
    std::vector<uint8_t> resize(size_t(size) + 1);
    const nol::FeedBuffers buffers{src, frames.work_frame_a(), frames.work_frame_b(),
                                   resize.data()};
    int slot = 0;
    for (auto _ : state) {
        if (nol::ConvertFrame(plan, buffers, frames.ring_buffer(slot), nullptr) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        slot = (slot + 1) % nol::kRingSlots;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(format == PF_YUY2    ? "YUY2"
                               : format == PF_RGB24 ? "RGB24"
                                                    : "BGRA") +
                   (plan.resized ? (plan.by_fields ? " resized by field" : " resized") : "") +
                   (turned ? " bottom-up" : ""));
}

BENCHMARK(BM_FeedFrame)
    ->ArgNames({"format", "w", "h", "turned"})
    ->Args({PF_RGB24, 720, 480, 0})
    ->Args({PF_RGB24, 720, 480, 1})
    ->Args({PF_RGB32, 720, 480, 0})
    ->Args({PF_YUY2, 720, 480, 1})
    ->Args({PF_RGB24, 720, 576, 0})
    ->Args({PF_RGB32, 720, 576, 0})
    ->Args({PF_YUY2, 720, 576, 0})
    ->Args({PF_RGB24, 640, 480, 0})
    ->Args({PF_RGB32, 640, 480, 0})
    ->Args({PF_YUY2, 640, 480, 0})
    ->Unit(benchmark::kMillisecond);

// The line converters of each set over a 720 x 480 frame (args: set index, 3 or 4 bytes a pixel).
void BM_ConvertFrameLines(benchmark::State& state) {
    int sets = 0;
    const nol::LineConverterSet& set = nol::LineConverterSets(&sets)[state.range(0)];
    const int bytes = int(state.range(1));
    const nol::LineConverter convert = bytes == 3 ? set.rgb24_studio : set.rgb32_studio;
    std::vector<uint8_t> src(size_t(kW) * kH * size_t(bytes), 77), dst(size_t(2 * kW) * kH);
    for (auto _ : state) {
        nol::ConvertRgbLines(convert, nol::ConstLineWalk{src.data(), kW * bytes},
                             nol::LineWalk{dst.data(), 2 * kW}, kW, kH);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(set.name);
}
BENCHMARK(BM_ConvertFrameLines)
    ->ArgNames({"set", "bytes"})
    ->Args({0, 3})
    ->Args({1, 3})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
