// Per-call timings of the per-frame primitives, one benchmark per kernel set the processor can
// run, and the same operations by libswscale on one thread:
//   BGR24 -> packed 4:2:2 (libswscale: bgr24 -> yuyv422, same size)
//   packed 4:2:2 resize   (libswscale: yuyv422 -> yuyv422, bicubic / bilinear)
// Run: nolutils_bench [--benchmark_filter=...]; the names carry the kernel set.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "NolUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Size in pixels; the benchmarks derive row steps and buffer sizes from it for each format.
struct Frame {
    int w, h;
};
// Sizes for the benchmarks that keep the picture size; the resizes have their own list of pairs.
const Frame kFrames[] = {{720, 480}, {720, 576}};

// The same seed gives the same bytes on every run, spread over the full range 0 to 255.
Bytes Random(size_t n, uint32_t seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// A smooth picture (gradients plus a little noise) so that the conversions see natural data.
Bytes Picture(int w, int h, int bpp) {
    // Rows are packed without padding, so callers pass bpp * w as the row step. The cast comes
    // first to make the whole product size_t.
    Bytes b(static_cast<size_t>(w) * h * bpp);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < bpp; ++c) {
                // Each channel gets its own slope: at x = 10, y = 20 channel 0 is 10 + 60 = 70 and
                // channel 2 is 30 + 20 = 50, each plus noise of 0 to 7. Sums above 255 wrap, so
                // the gradient repeats as a sawtooth.
                b[(static_cast<size_t>(y) * w + x) * bpp + c] =
                    static_cast<uint8_t>((x * (c + 1) + y * (3 - c) + rng() % 8) & 0xff);
            }
        }
    }
    return b;
}

// The pointer is dereferenced unchecked, so the index must be one that nolUtilsKernelSetSupported
// accepts; RegisterAll passes no other.
const NolUtilsKernelSet& Set(int index) { return *nolUtilsGetKernelSet(index); }

// ---- ours -------------------------------------------------------------------------------------

void BgrToYuy2(benchmark::State& st, int set, Frame f) {
    // Buffers are made before the loop, so only the conversion is timed.
    const Bytes src = Picture(f.w, f.h, 3);
    Bytes dst(static_cast<size_t>(f.w) * 2 * f.h);
    for (auto _ : st) {
        // Steps are in bytes: for a width of 720 they are 2160 for BGR and 1440 for packed 4:2:2.
        Set(set).ippiBGRToYCbCr422_8u_C3C2R(src.data(), 3 * f.w, dst.data(), 2 * f.w, {f.w, f.h});
        benchmark::DoNotOptimize(dst.data());
    }
}
// Random input, unlike the smooth picture used elsewhere, also holds luma and chroma combinations
// that fall outside the BGR range.
void Yuy2ToBgr(benchmark::State& st, int set, Frame f) {
    const Bytes src = Random(static_cast<size_t>(f.w) * 2 * f.h, 2);
    Bytes dst(static_cast<size_t>(f.w) * 3 * f.h);
    for (auto _ : st) {
        Set(set).ippiYCbCr422ToBGR_8u_C2C3R(src.data(), 2 * f.w, dst.data(), 3 * f.w, {f.w, f.h});
        benchmark::DoNotOptimize(dst.data());
    }
}
// Times a resize of the whole source into the whole destination. The scale factors are destination
// over source, so 720x576 to 720x480 gives 1.0 across and about 0.833 down.
void Yuy2Resize(benchmark::State& st, int set, Frame from, Frame to, int interpolation) {
    const Bytes src = Picture(from.w, from.h, 2);
    Bytes dst(static_cast<size_t>(to.w) * 2 * to.h);
    for (auto _ : st) {
        Set(set).ippiResizeYUV422_8u_C2R(
            src.data(), {from.w, from.h}, 2 * from.w, {0, 0, from.w, from.h}, dst.data(), 2 * to.w,
            {to.w, to.h}, double(to.w) / from.w, double(to.h) / from.h, interpolation);
        benchmark::DoNotOptimize(dst.data());
    }
}
// The three-channel counterpart of Yuy2Resize. Its call takes a destination rectangle and x and y
// shifts as well; the shifts are zero here, so the scale factors alone place the picture.
void BgrResize(benchmark::State& st, int set, Frame from, Frame to, int interpolation) {
    const Bytes src = Picture(from.w, from.h, 3);
    Bytes dst(static_cast<size_t>(to.w) * 3 * to.h);
    Ipp8u buffer[16];
    for (auto _ : st) {
        Set(set).ippiResizeSqrPixel_8u_C3R(src.data(), {from.w, from.h}, 3 * from.w,
                                           {0, 0, from.w, from.h}, dst.data(), 3 * to.w,
                                           {0, 0, to.w, to.h}, double(to.w) / from.w,
                                           double(to.h) / from.h, 0, 0, interpolation, buffer);
        benchmark::DoNotOptimize(dst.data());
    }
}
void Deinterlace(benchmark::State& st, int set, Frame f) {
    // The source path's deinterlace: split, filter the three planes, pack.
    const Bytes frame = Picture(f.w, f.h, 2);
    // Planar 4:2:2 takes as many bytes as packed: w * h of luma plus two chroma planes of half
    // that, 2 * w * h in all.
    Bytes a(static_cast<size_t>(f.w) * f.h * 2), b(a.size()), out(a.size());
    // For 720x480 the planes start at 0, 345600 and 518400, and the last one ends at 691200, the
    // buffer's size.
    Ipp8u* pa[3] = {a.data(), a.data() + f.w * f.h, a.data() + f.w * f.h * 3 / 2};
    Ipp8u* pb[3] = {b.data(), b.data() + f.w * f.h, b.data() + f.w * f.h * 3 / 2};
    int steps[3] = {f.w, f.w / 2, f.w / 2};
    // The same three planes through const pointers, since an array of Ipp8u* does not convert to
    // const Ipp8u**.
    const Ipp8u* cb[3] = {pb[0], pb[1], pb[2]};
    for (auto _ : st) {
        const NolUtilsKernelSet& t = Set(set);
        t.ippiYCbCr422_8u_C2P3R(frame.data(), 2 * f.w, pa, steps, {f.w, f.h});
        // The filter reads a and writes b, and the split above refills a, so every iteration works
        // on the same unfiltered input.
        t.ippiDeinterlaceFilterTriangle_8u_C1R(pa[0], f.w, pb[0], f.w, {f.w, f.h}, 128, 0);
        // The chroma planes have half the width but the full height, as 4:2:2 subsamples only
        // across.
        t.ippiDeinterlaceFilterTriangle_8u_C1R(pa[1], f.w / 2, pb[1], f.w / 2, {f.w / 2, f.h}, 128,
                                               0);
        t.ippiDeinterlaceFilterTriangle_8u_C1R(pa[2], f.w / 2, pb[2], f.w / 2, {f.w / 2, f.h}, 128,
                                               0);
        t.ippiYCbCr422_8u_P3C2R(cb, steps, out.data(), 2 * f.w, {f.w, f.h});
        benchmark::DoNotOptimize(out.data());
    }
}
// The fill and the copy are timed together, so the figure is the sum of both.
void FillAndCopy(benchmark::State& st, int set, Frame f) {
    Bytes a(static_cast<size_t>(f.w) * 2 * f.h), b(a.size());
    // Black in the byte order Y0 Cb Y1 Cr: luma 16, chroma 128.
    const Ipp8u black[4] = {16, 128, 16, 128};
    for (auto _ : st) {
        const NolUtilsKernelSet& t = Set(set);
        // One four-byte element covers two pixels, hence a width of f.w / 2: 360 elements of 4
        // bytes fill the 1440-byte row.
        t.ippiSet_8u_C4R(black, a.data(), 2 * f.w, {f.w / 2, f.h});
        t.ippiCopy_8u_C4R(a.data(), 2 * f.w, b.data(), 2 * f.w, {f.w / 2, f.h});
        benchmark::DoNotOptimize(b.data());
    }
}

// ---- libswscale -------------------------------------------------------------------------------

void SwsRun(benchmark::State& st, AVPixelFormat sf, Frame from, AVPixelFormat df, Frame to,
            int flags) {
    // The context is made once, outside the loop, so building its filters is not part of the
    // timing.
    SwsContext* ctx =
        sws_getContext(from.w, from.h, sf, to.w, to.h, df, flags, nullptr, nullptr, nullptr);
    // A benchmark that reports an error must return without entering the timed loop; there is no
    // context to free yet.
    if (!ctx) {
        st.SkipWithError("sws_getContext failed");
        return;
    }
    // Anything other than BGR24 counts as two bytes per pixel, which fits YUYV422, the only other
    // format registered here.
    const int sbpp = sf == AV_PIX_FMT_BGR24 ? 3 : 2, dbpp = df == AV_PIX_FMT_BGR24 ? 3 : 2;
    const Bytes src = Picture(from.w, from.h, sbpp);
    Bytes dst(static_cast<size_t>(to.w) * dbpp * to.h + 64);
    // Both formats are packed, so only plane 0 is used and the other entries stay null with a step
    // of 0.
    const uint8_t* sp[4] = {src.data(), nullptr, nullptr, nullptr};
    const int ss[4] = {sbpp * from.w, 0, 0, 0};
    uint8_t* dp[4] = {dst.data(), nullptr, nullptr, nullptr};
    const int ds[4] = {dbpp * to.w, 0, 0, 0};
    for (auto _ : st) {
        // The slice runs from row 0 over from.h rows, so each call converts a whole picture.
        sws_scale(ctx, sp, ss, 0, from.h, dp, ds);
        benchmark::DoNotOptimize(dst.data());
    }
    sws_freeContext(ctx);
}

// The machine may be shared: besides the mean and median, report the fastest repetition.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The first argument after the name is the benchmark function; the rest are passed to it after the
// State on each run, so they must match its remaining parameters. The "min" figure appears with
// the other aggregates when repetitions are requested.
template <class... A>
void Reg(const std::string& name, A&&... a) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<A>(a)...)
        ->ComputeStatistics("min", Fastest)
        ->Unit(benchmark::kMicrosecond);
}

// Gives the size as in "720x480" for the benchmark names.
std::string Dim(Frame f) { return std::to_string(f.w) + "x" + std::to_string(f.h); }

// Registers our kernels once per usable set, then libswscale once. Both use the same name up to
// the last part, which is the set's name or "swscale", so a filter such as BgrToYuy2/720x480 lines
// them up. Deinterlace and FillCopy have no libswscale counterpart.
void RegisterAll() {
    for (int set = 0; set < NOL_KSET_COUNT; ++set) {
        if (!nolUtilsKernelSetSupported(set)) continue;
        // The SSE3 and SSE4.1 sets use the SSE2 and SSSE3 kernels; skip the duplicates.
        if (set == NOL_KSET_SSE3 || set == NOL_KSET_SSE41) continue;
        const std::string n = Set(set).name;
        for (Frame f : kFrames) {
            Reg(("BgrToYuy2/" + Dim(f) + "/" + n), BgrToYuy2, set, f);
            Reg(("Yuy2ToBgr/" + Dim(f) + "/" + n), Yuy2ToBgr, set, f);
            Reg(("Deinterlace/" + Dim(f) + "/" + n), Deinterlace, set, f);
            Reg(("FillCopy/" + Dim(f) + "/" + n), FillAndCopy, set, f);
        }
        // The pairs cover shrinking and growing in height only, a change in width only (704 to
        // 720), and both at once (640x480 to 720x576).
        const struct {
            Frame from, to;
        } resizes[] = {{{720, 576}, {720, 480}},
                       {{720, 480}, {720, 576}},
                       {{704, 480}, {720, 480}},
                       {{640, 480}, {720, 576}}};
        for (const auto& r : resizes) {
            for (int in : {IPPI_INTER_LINEAR, IPPI_INTER_CUBIC}) {
                const std::string k = in == IPPI_INTER_LINEAR ? "linear" : "cubic";
                Reg(("Yuy2Resize/" + Dim(r.from) + "->" + Dim(r.to) + "/" + k + "/" + n),
                    Yuy2Resize, set, r.from, r.to, in);
            }
            // BGR is resized with the cubic filter only, as in the libswscale part below.
            Reg(("BgrResize/" + Dim(r.from) + "->" + Dim(r.to) + "/cubic/" + n), BgrResize, set,
                r.from, r.to, IPPI_INTER_CUBIC);
        }
    }
    for (Frame f : kFrames) {
        // Source and destination sizes are equal, so SWS_POINT leaves just the format conversion
        // to time.
        Reg(("BgrToYuy2/" + Dim(f) + "/swscale"), SwsRun, AV_PIX_FMT_BGR24, f, AV_PIX_FMT_YUYV422,
            f, SWS_POINT);
        Reg(("Yuy2ToBgr/" + Dim(f) + "/swscale"), SwsRun, AV_PIX_FMT_YUYV422, f, AV_PIX_FMT_BGR24,
            f, SWS_POINT);
    }
    // Has to hold the same pairs as the list in the loop above, or the names no longer find their
    // counterparts.
    const struct {
        Frame from, to;
    } resizes[] = {{{720, 576}, {720, 480}},
                   {{720, 480}, {720, 576}},
                   {{704, 480}, {720, 480}},
                   {{640, 480}, {720, 576}}};
    for (const auto& r : resizes) {
        Reg(("Yuy2Resize/" + Dim(r.from) + "->" + Dim(r.to) + "/linear/swscale"), SwsRun,
            AV_PIX_FMT_YUYV422, r.from, AV_PIX_FMT_YUYV422, r.to, SWS_BILINEAR);
        Reg(("Yuy2Resize/" + Dim(r.from) + "->" + Dim(r.to) + "/cubic/swscale"), SwsRun,
            AV_PIX_FMT_YUYV422, r.from, AV_PIX_FMT_YUYV422, r.to, SWS_BICUBIC);
        Reg(("BgrResize/" + Dim(r.from) + "->" + Dim(r.to) + "/cubic/swscale"), SwsRun,
            AV_PIX_FMT_BGR24, r.from, AV_PIX_FMT_BGR24, r.to, SWS_BICUBIC);
    }
}

}  // namespace

// RegisterAll comes before the run, as only benchmarks registered by then can be selected; an
// argument the library does not know ends the program with 1.
int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
