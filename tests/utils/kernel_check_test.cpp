// Kernel checker: every primitive of every kernel set this processor can run is compared with the
// portable set, byte for byte, on random inputs, edge sizes, odd widths and unaligned buffers.
// Writes past the documented outputs are caught by guard bytes (and by ASan in that build).
// Timing of the sets is done by bench/utils (nolutils_bench --benchmark_filter=...).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "NolUtils.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Guard bytes behind each buffer. An overrun of up to 64 bytes lands in memory the arena owns, so
// it can be detected and reported as a test failure.
constexpr size_t kGuard = 64;
// A write past the end that happens to store 0xA5 goes unseen, since the guard check looks only
// for changed bytes.
constexpr uint8_t kPattern = 0xA5;

// The buffers of one run: inputs are random (the same for every set: same seeds), outputs start
// filled with a pattern and carry a guard area behind them.
class Arena {
  public:
    // Returns a pointer `offset` bytes into a fresh buffer, which is how the tests get unaligned
    // input. The whole buffer is random, including the part before the pointer and the guard
    // behind the data, and it depends only on the seed and the size. A kernel that reads past its
    // input therefore sees the same bytes under every set.
    uint8_t* In(size_t bytes, uint32_t seed, size_t offset = 0) {
        // Adding a buffer may move the vectors inside `bufs_`, but a moved vector keeps its heap
        // storage, so pointers handed out earlier stay valid for the arena's life. The same holds
        // for `outs_`.
        bufs_.emplace_back(bytes + offset + kGuard);
        Bytes& b = bufs_.back();
        std::mt19937 rng(seed);
        for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
        return b.data() + offset;
    }
    // The offset counts elements, not bytes: an offset of 3 with Ipp16u shifts the pointer by 6
    // bytes. The pointer thus stays aligned for T while losing any wider alignment.
    template <class T>
    T* InT(size_t count, uint32_t seed, size_t offsetElems = 0) {
        return reinterpret_cast<T*>(In(count * sizeof(T) + 16, seed, offsetElems * sizeof(T)));
    }
    // The guard begins right behind the requested bytes. The `offset` bytes in front of the
    // returned pointer keep the pattern too; GuardsIntact does not look at them, but they are part
    // of Result, so a stray write there shows up as a difference from the portable set.
    uint8_t* Out(size_t bytes, size_t offset = 0) {
        outs_.emplace_back(bytes + offset + kGuard, kPattern);
        ends_.push_back(bytes + offset);
        return outs_.back().data() + offset;
    }
    // No slack is added here, unlike InT: the guard starts directly after the last element, so
    // writing even one element too many is noticed.
    template <class T>
    T* OutT(size_t count, size_t offsetElems = 0) {
        return reinterpret_cast<T*>(Out(count * sizeof(T), offsetElems * sizeof(T)));
    }
    void Status(int s) { statuses_.push_back(s); }
    // Joins the complete output buffers in the order they were requested, with offsets, row
    // padding and guards, then appends the low byte of each status. Two results can be compared
    // only if both runs asked for the same buffers in the same order. Inputs are not included.
    Bytes Result() const {
        Bytes r;
        for (const Bytes& o : outs_) r.insert(r.end(), o.begin(), o.end());
        for (int s : statuses_) r.push_back(static_cast<uint8_t>(s));
        return r;
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < outs_.size(); ++i) {
            for (size_t k = ends_[i]; k < outs_[i].size(); ++k) {
                if (outs_[i][k] != kPattern) return false;
            }
        }
        return true;
    }

  private:
    std::vector<Bytes> bufs_;
    std::vector<Bytes> outs_;
    // Runs parallel to `outs_`: entry i is the index in buffer i where its guard begins.
    std::vector<size_t> ends_;
    std::vector<int> statuses_;
};

using Runner = std::function<void(const NolUtilsKernelSet&, Arena&)>;

// Runs `run` with the portable set and with every other supported set, and compares.
void Check(const std::string& what, const Runner& run) {
    // The portable run defines the expected result, so the tests prove agreement between sets, not
    // that the values themselves are right. Each run gets its own arena, which keeps one set's
    // output from leaking into another's.
    const NolUtilsKernelSet* ref = nolUtilsGetKernelSet(NOL_KSET_PORTABLE);
    Arena refArena;
    run(*ref, refArena);
    // ASSERT leaves only this function. The calling test goes on with its next size, but the
    // remaining sets are not tried for this case.
    ASSERT_TRUE(refArena.GuardsIntact()) << what << ": portable set wrote past its output";
    const Bytes want = refArena.Result();
    for (int s = 1; s < NOL_KSET_COUNT; ++s) {
        // A set the processor cannot run must be skipped, since calling it could stop the whole
        // test program on an illegal instruction.
        if (!nolUtilsKernelSetSupported(s)) continue;
        const NolUtilsKernelSet* set = nolUtilsGetKernelSet(s);
        Arena a;
        run(*set, a);
        ASSERT_TRUE(a.GuardsIntact()) << what << ": " << set->name << " wrote past its output";
        const Bytes got = a.Result();
        // The search below is bounded by `got` alone, so equal sizes must be settled before `want`
        // is indexed.
        ASSERT_EQ(got.size(), want.size());
        size_t diff = 0;
        while (diff < got.size() && got[diff] == want[diff]) ++diff;
        // The position counts through the joined result, guards included. With n=1 and off=0 in
        // the first test, the first buffer takes 1 + 64 = 65 bytes, so byte 65 is the first byte
        // of the second output. The message is built only on failure, when `diff` is still a valid
        // index.
        ASSERT_EQ(diff, got.size())
            << what << ": " << set->name << " differs from portable at byte " << diff << " ("
            << int(got[diff]) << " vs " << int(want[diff]) << ")";
    }
}

// Values on both sides of 4, 8, 16, 32 and 64 make block loops meet no tail, a short tail and a
// nearly full one; the smallest lengths never fill a wider block.
const int kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257, 1000};
// Counted in bytes for In and Out, but in elements for InT and OutT.
const int kOffsets[] = {0, 1, 3};

std::string Name(const char* fn, int n, int off) {
    return std::string(fn) + " n=" + std::to_string(n) + " off=" + std::to_string(off);
}

// Every call writes to a buffer of its own, except the in-place swaps, so a wrong result cannot be
// hidden by the call after it.
TEST(KernelCheck, VectorFillsCopiesSwaps) {
    for (int n : kLengths) {
        for (int off : kOffsets) {
            Check(Name("fills/copies/swaps", n, off), [&](const NolUtilsKernelSet& t, Arena& a) {
                a.Status(t.ippsSet_8u(0x5A, a.Out(n, off), n));
                a.Status(t.ippsSet_16s(-1234, a.OutT<Ipp16s>(n, off), n));
                a.Status(t.ippsSet_16sc(Ipp16sc{-7, 300}, a.OutT<Ipp16sc>(n, off), n));
                a.Status(t.ippsSwapBytes_16u(a.InT<Ipp16u>(n, 1, off), a.OutT<Ipp16u>(n, off), n));
                a.Status(t.ippsSwapBytes_24u(a.In(3 * n, 2, off), a.Out(3 * n, off), n));
                // In-place calls work on an output buffer preloaded with random input; in an input
                // buffer neither the guard check nor the comparison would see the result.
                Ipp16u* w = a.OutT<Ipp16u>(n, off);
                std::memcpy(w, a.InT<Ipp16u>(n, 3), 2 * n);
                a.Status(t.ippsSwapBytes_16u_I(w, n));
                Ipp8u* b = a.Out(3 * n, off);
                std::memcpy(b, a.In(3 * n, 4), 3 * n);
                a.Status(t.ippsSwapBytes_24u_I(b, n));
                // Source and destination are shifted differently: off 0 gives a destination offset
                // of 2, off 1 gives 1, and off 3 also gives 1. This covers copies whose two sides
                // do not share an alignment.
                a.Status(t.ippsCopy_8u(a.In(n, 5, off), a.Out(n, 2 - off % 2), n));
                a.Status(t.ippsCopy_16s(a.InT<Ipp16s>(n, 6, off), a.OutT<Ipp16s>(n), n));
                a.Status(t.ippsCopy_16sc(a.InT<Ipp16sc>(n, 7), a.OutT<Ipp16sc>(n, off), n));
            });
        }
    }
}

TEST(KernelCheck, VectorArithmetic) {
    for (int n : kLengths) {
        for (int off : kOffsets) {
            Check(Name("arithmetic", n, off), [&](const NolUtilsKernelSet& t, Arena& a) {
                // Floats: random finite values, with some special ones mixed in.
                std::mt19937 rng(static_cast<uint32_t>(n * 31 + off));
                std::uniform_real_distribution<float> dist(-2.5f, 2.5f);
                const float specials[] = {0.5f,
                                          -0.5f,
                                          1.5f,
                                          -2.5f,
                                          1.0f,
                                          -1.0f,
                                          std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity(),
                                          std::numeric_limits<float>::quiet_NaN(),
                                          1e20f,
                                          -0.0f};
                // Both operands live in output buffers, so the sum left in `f` is compared bit for
                // bit, and a change to `g` would show as well.
                Ipp32f* f = a.OutT<Ipp32f>(n, off);
                Ipp32f* g = a.OutT<Ipp32f>(n);
                for (int i = 0; i < n; ++i) {
                    // About one value in five is a special one. The 11 must match the length of
                    // `specials`. The generator is seeded from n and off inside the runner, so
                    // each set gets the same sequence.
                    f[i] = (rng() % 5 == 0) ? specials[rng() % 11] : dist(rng);
                    g[i] = dist(rng);
                }
                a.Status(t.ippsAdd_32f_I(g, f, n));
                for (int mode = 0; mode < 3; ++mode) {
                    // A scale factor s multiplies by 2 to the power -s. At -15, 1.0 becomes 32768,
                    // one more than Ipp16s can hold; at -14 it becomes 16384; at 2 it becomes 0.25
                    // and depends on rounding.
                    for (int scale : {-15, -14, -3, 0, 2}) {
                        a.Status(t.ippsConvert_32f16s_Sfs(f, a.OutT<Ipp16s>(n, off), n,
                                                          static_cast<IppRoundMode>(mode), scale));
                    }
                }
                const Ipp16s* re = a.InT<Ipp16s>(n, 8, off);
                const Ipp16s* im = a.InT<Ipp16s>(n, 9);
                a.Status(t.ippsRealToCplx_16s(re, im, a.OutT<Ipp16sc>(n, off), n));
                // The same array serves as both parts, then each part in turn is null. The sets
                // must agree on output and status in all these cases.
                a.Status(t.ippsRealToCplx_16s(re, re, a.OutT<Ipp16sc>(n), n));
                a.Status(t.ippsRealToCplx_16s(nullptr, im, a.OutT<Ipp16sc>(n), n));
                a.Status(t.ippsRealToCplx_16s(re, nullptr, a.OutT<Ipp16sc>(n, off), n));
                a.Status(t.ippsCplxToReal_16sc(a.InT<Ipp16sc>(n, 10, off), a.OutT<Ipp16s>(n),
                                               a.OutT<Ipp16s>(n, off), n));
            });
        }
    }
}

struct Geo {
    int w, h;
};
// Odd widths leave half a pixel pair at the end of a 4:2:2 row, and width 1 has no complete pair
// at all.
const Geo kGeos[] = {{1, 1},  {2, 1},  {3, 2},  {5, 3},  {8, 2},   {15, 3}, {16, 4},
                     {17, 3}, {33, 2}, {64, 3}, {99, 4}, {257, 2}, {720, 2}};

TEST(KernelCheck, ImageCopiesFillsMirrors) {
    for (const Geo& g : kGeos) {
        for (int off : kOffsets) {
            Check(Name("image", g.w, off) + " h=" + std::to_string(g.h),
                  [&](const NolUtilsKernelSet& t, Arena& a) {
                      const IppiSize roi = {g.w, g.h};
                      // Steps are wider than the pixels where possible, so row starts drift in
                      // alignment. With w=1 a four-channel row has 4 pixel bytes and 5 of padding,
                      // and the padding is compared too.
                      const int s3 = 3 * g.w + off, s4 = 4 * g.w + 5;
                      const Ipp8u value[4] = {16, 128, 17, 129};
                      a.Status(t.ippiSet_8u_C4R(value, a.Out(s4 * g.h, off), s4, roi));
                      a.Status(
                          t.ippiCopy_8u_C3R(a.In(s3 * g.h, 11, off), s3, a.Out(s3 * g.h), s3, roi));
                      const Ipp8u* src4 = a.In(s4 * g.h, 12, off);
                      a.Status(t.ippiCopy_8u_C4R(src4, s4, a.Out(s4 * g.h, 1), s4, roi));
                      for (int axis = 0; axis < 3; ++axis) {
                          a.Status(t.ippiMirror_8u_C4R(src4, s4, a.Out(s4 * g.h, off), s4, roi,
                                                       static_cast<IppiAxis>(axis)));
                      }
                  });
        }
    }
}

TEST(KernelCheck, ColourConversions) {
    for (const Geo& g : kGeos) {
        for (int off : kOffsets) {
            Check(
                Name("colour", g.w, off) + " h=" + std::to_string(g.h),
                [&](const NolUtilsKernelSet& t, Arena& a) {
                    const IppiSize roi = {g.w, g.h};
                    const int s2 = 2 * g.w + off, s3 = 3 * g.w + off, s4 = 4 * g.w + off;
                    const Ipp8u* rgb = a.In(s3 * g.h, 20, off);
                    a.Status(t.ippiRGBToYCbCr422_8u_C3C2R(rgb, s3, a.Out(s2 * g.h, off), s2, roi));
                    a.Status(t.ippiBGRToYCbCr422_8u_C3C2R(rgb, s3, a.Out(s2 * g.h), s2, roi));
                    // Bottom-up: the last line first with a negative step.
                    a.Status(t.ippiBGRToYCbCr422_8u_C3C2R(rgb + (g.h - 1) * s3, -s3,
                                                          a.Out(s2 * g.h, 1), s2, roi));
                    const Ipp8u* bgra = a.In(s4 * g.h, 21, off);
                    // Starts at the last row and steps backwards, so the source is read bottom-up
                    // while the destination is filled top-down.
                    a.Status(t.ippiBGRToCbYCr422_8u_AC4C2R(bgra + (g.h - 1) * s4, -s4,
                                                           a.Out(s2 * g.h, off), s2, roi));
                    // The step is in bytes and must cover whole 16-bit pixels, hence the cleared
                    // low bit. For w=3 and off=1, s2 is 7 and the step 6, or three pixels, while
                    // four per row are allocated.
                    const Ipp16u* w555 = a.InT<Ipp16u>((s2 / 2 + 1) * g.h, 22);
                    a.Status(t.ippiBGR555ToYCbCr422_16u8u_C3C2R(w555, s2 & ~1, a.Out(s2 * g.h, off),
                                                                s2, roi));
                    const Ipp8u* yuy2 = a.In(s2 * g.h, 23, off);
                    a.Status(t.ippiYCbCr422ToBGR_8u_C2C3R(yuy2, s2, a.Out(s3 * g.h, off), s3, roi));
                    // The chroma planes have different steps, so mixing them up changes the
                    // result. For w=5 and off=0 the steps are 5, 3 and 5, and three chroma samples
                    // still fit the narrower one.
                    const int ps[3] = {g.w + off, g.w / 2 + 1, g.w / 2 + 3};
                    Ipp8u* planes[3] = {a.Out(ps[0] * g.h, off), a.Out(ps[1] * g.h),
                                        a.Out(ps[2] * g.h, 1)};
                    int steps[3] = {ps[0], ps[1], ps[2]};
                    a.Status(t.ippiYCbCr422_8u_C2P3R(yuy2, s2, planes, steps, roi));
                    const Ipp8u* in[3] = {a.In(ps[0] * g.h, 24, off), a.In(ps[1] * g.h, 25),
                                          a.In(ps[2] * g.h, 26, 1)};
                    a.Status(t.ippiYCbCr422_8u_P3C2R(in, steps, a.Out(s2 * g.h, off), s2, roi));
                });
        }
    }
}

TEST(KernelCheck, Deinterlace) {
    for (const Geo& g : kGeos) {
        for (int off : kOffsets) {
            Check(Name("deinterlace", g.w, off) + " h=" + std::to_string(g.h),
                  [&](const NolUtilsKernelSet& t, Arena& a) {
                      const int s = g.w + off;
                      // One spare line above and below the region for the slice layouts.
                      const Ipp8u* src = a.In(s * (g.h + 2), 30, off) + s;
                      // Six weights, including both ends 0 and 256, times six layouts give 36
                      // separate outputs from one source.
                      for (Ipp32u cw : {0u, 1u, 77u, 128u, 255u, 256u}) {
                          for (Ipp32u layout : {0u, 1u, 2u, 4u, 5u, 7u}) {
                              a.Status(t.ippiDeinterlaceFilterTriangle_8u_C1R(
                                  src, s, a.Out(s * g.h, off), s, {g.w, g.h}, cw, layout));
                          }
                      }
                  });
        }
    }
}

struct ResizeGeo {
    int sw, sh, dw, dh;
};
// Covers enlarging, shrinking, one axis growing while the other shrinks (64x48 to 72x40), a change
// in height only (40x9 to 40x7) and no change in size.
const ResizeGeo kResizeGeos[] = {{1, 1, 3, 2},     {2, 2, 1, 1},     {7, 5, 13, 9},
                                 {33, 17, 20, 11}, {64, 48, 72, 40}, {100, 30, 37, 61},
                                 {720, 6, 704, 5}, {40, 9, 40, 7},   {31, 8, 31, 8}};
const int kInterps[] = {1, 2, 4, 5, 6, 7, 8, 16};

TEST(KernelCheck, Resize) {
    for (const ResizeGeo& g : kResizeGeos) {
        for (int in : kInterps) {
            const double xf = double(g.dw) / g.sw, yf = double(g.dh) / g.sh;
            // This mode is run only where neither axis grows: 64x48 to 72x40 has xf = 1.125 and is
            // skipped, while the same-size case, with both factors 1, is kept.
            if (in == IPPI_INTER_SUPER && (xf > 1 || yf > 1)) continue;
            // Varies the misalignment from 0 to 2 without another loop: a source width of 7 gives
            // 2 for interpolation 1 and 0 for interpolation 2.
            const int off = (g.sw + in) % 3;
            Check("resize " + std::to_string(g.sw) + "x" + std::to_string(g.sh) + "->" +
                      std::to_string(g.dw) + "x" + std::to_string(g.dh) + " interp " +
                      std::to_string(in),
                  [&](const NolUtilsKernelSet& t, Arena& a) {
                      const IppiSize ss = {g.sw, g.sh};
                      const IppiRect sr = {0, 0, g.sw, g.sh};
                      Ipp8u buffer[16];
                      for (int ch : {1, 3, 4}) {
                          const int sst = ch * g.sw + off, dst = ch * g.dw + 3;
                          const Ipp8u* src = a.In(sst * g.sh, 40 + ch, off);
                          auto fn = ch == 1
                                        ? t.ippiResize_8u_C1R
                                        : (ch == 3 ? t.ippiResize_8u_C3R : t.ippiResize_8u_AC4R);
                          a.Status(fn(src, ss, sst, sr, a.Out(dst * g.dh, off), dst, {g.dw, g.dh},
                                      xf, yf, in));
                          auto sq = ch == 1 ? t.ippiResizeSqrPixel_8u_C1R
                                            : (ch == 3 ? t.ippiResizeSqrPixel_8u_C3R
                                                       : t.ippiResizeSqrPixel_8u_AC4R);
                          // Whole region, then a shifted one into a part of the destination.
                          a.Status(sq(src, ss, sst, sr, a.Out(dst * g.dh, 1), dst,
                                      {0, 0, g.dw, g.dh}, xf, yf, 0, 0, in, buffer));
                          // The source region drops the left third: width 7 gives x=2 and width 5.
                          // The destination rectangle ends at row dh+2, which is why two more rows
                          // are allocated. Where dw is 1 its width is 0, and the sets must treat
                          // that alike.
                          a.Status(sq(src, ss, sst, {g.sw / 3, 0, g.sw - g.sw / 3, g.sh},
                                      a.Out(dst * (g.dh + 2), off), dst, {1, 1, g.dw - 1, g.dh + 1},
                                      xf * 1.1, yf * 0.9, 0.7, -1.3, in, buffer));
                      }
                      // Packed 4:2:2, with an odd source x and width (rounded down to even).
                      const int sw2 = g.sw < 2 ? 2 : g.sw;
                      const int s2 = 2 * sw2 + off, d2 = 2 * g.dw + 2;
                      const Ipp8u* yuy2 = a.In(s2 * g.sh, 50, off);
                      a.Status(t.ippiResizeYUV422_8u_C2R(yuy2, {sw2, g.sh}, s2, {0, 0, sw2, g.sh},
                                                         a.Out(d2 * g.dh, off), d2, {g.dw, g.dh},
                                                         double(g.dw) / sw2, yf, in));
                      // `g.dw | 1` makes the destination width odd: 20 becomes 21. The step of 2 *
                      // 20 + 2 = 42 bytes still holds all 21 pixels.
                      a.Status(t.ippiResizeYUV422_8u_C2R(
                          yuy2, {sw2, g.sh}, s2, {1, 0, sw2 - 1, g.sh}, a.Out(d2 * g.dh, 1), d2,
                          {g.dw | 1, g.dh}, double(g.dw) / sw2, yf, in));
                  });
        }
    }
}

}  // namespace
