// The 36 primitives, written once over a kernel set: argument checks, line walking and the
// resize set-up live here; the per-line arithmetic comes from the set's row kernels.
#include <algorithm>
#include <climits>
#include <new>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NolUtils.h"
#include "kernels.h"
#include "kernel_sets.h"
#include "resize.h"

namespace nolutils {
namespace {

// Turns a kernel set index into its table of row kernels at compile time, so the choice costs no
// branch inside the row loops. The general template has no body: an index without a specialization
// below has nothing to call and breaks the build instead of falling back to some default.
template <int V>
const RowKernels& K();
template <>
const RowKernels& K<NOL_KSET_PORTABLE>() {
    return PortableKernels();
}
template <>
const RowKernels& K<NOL_KSET_SSE2>() {
    return Sse2Kernels();
}
template <>
const RowKernels& K<NOL_KSET_SSE3>() {
    // This index shares the SSE2 table, so its entry in kSets differs from the SSE2 one by name
    // and template argument, not by row arithmetic.
    return Sse2Kernels();
}
template <>
const RowKernels& K<NOL_KSET_SSSE3>() {
    return Ssse3Kernels();
}
template <>
const RowKernels& K<NOL_KSET_SSE41>() {
    // Shares the SSSE3 table in the same way.
    return Ssse3Kernels();
}
template <>
const RowKernels& K<NOL_KSET_AVX2>() {
    return Avx2Kernels();
}

// The step is in bytes and is widened before the multiplication. With step 40000 and y 60000 the
// offset is 2.4e9, which would overflow a 32-bit int. A negative step works too and walks upwards
// through memory.
inline uint8_t* Line(uint8_t* p, int step, int y) { return p + static_cast<ptrdiff_t>(step) * y; }
inline const uint8_t* Line(const uint8_t* p, int step, int y) {
    return p + static_cast<ptrdiff_t>(step) * y;
}
inline bool BadSize(IppiSize s) { return s.width < 1 || s.height < 1; }

// ---- memory -----------------------------------------------------------------------------------

Ipp8u* Malloc8u(int len) {
    // Lengths below 1 give null, the same result as a failed allocation, so callers have one thing
    // to test.
    if (len < 1) return nullptr;
    void* p = nullptr;
    // Rounds the size up to a whole number of 64-byte blocks: len 1 gives 64, len 64 stays 64, len
    // 65 gives 128. Widening to size_t first keeps the +63 from overflowing when len is near
    // INT_MAX.
    const size_t bytes = (static_cast<size_t>(len) + 63) & ~static_cast<size_t>(63);
    if (posix_memalign(&p, 64, bytes) != 0) return nullptr;
    return static_cast<Ipp8u*>(p);
}
// Memory from posix_memalign is released with plain free, and a null pointer is accepted and
// ignored.
void Free(void* p) { std::free(p); }

// ---- vectors ----------------------------------------------------------------------------------

template <int V>
IppStatus Set8(Ipp8u val, Ipp8u* d, int len) {
    if (!d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    // Does not go through the row kernels: memset serves every set, so V has no effect on the
    // result here.
    std::memset(d, val, static_cast<size_t>(len));
    return ippStsNoErr;
}
template <int V>
IppStatus Set16s(Ipp16s val, Ipp16s* d, int len) {
    if (!d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    // The cast to unsigned keeps the bit pattern, so -1 is passed as 0xFFFF. The length handed
    // over counts 16-bit elements, not bytes.
    K<V>().set16(reinterpret_cast<uint8_t*>(d), static_cast<uint16_t>(val),
                 static_cast<size_t>(len));
    return ippStsNoErr;
}
template <int V>
IppStatus Set16sc(Ipp16sc val, Ipp16sc* d, int len) {
    if (!d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    uint32_t v;
    // Copies the real and imaginary halves as one 32-bit pattern in memory order. Using memcpy
    // avoids reading the struct through an unrelated pointer type.
    std::memcpy(&v, &val, 4);
    K<V>().set32(reinterpret_cast<uint8_t*>(d), v, static_cast<size_t>(len));
    return ippStsNoErr;
}
template <int V>
IppStatus Swap16(const Ipp16u* s, Ipp16u* d, int len) {
    if (!s || !d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    K<V>().swap16(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<uint8_t*>(d),
                  static_cast<size_t>(len));
    return ippStsNoErr;
}
template <int V>
IppStatus Swap24(const Ipp8u* s, Ipp8u* d, int len) {
    if (!s || !d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    K<V>().swap24(s, d, static_cast<size_t>(len));
    return ippStsNoErr;
}
// Passes the same pointer as source and destination, so each set's swap16 kernel has to give the
// right result when both are identical. Null and length checks happen in Swap16.
template <int V>
IppStatus Swap16I(Ipp16u* sd, int len) {
    return Swap16<V>(sd, sd, len);
}
// In place like Swap16I: the swap24 kernels must cope with source equal to destination.
template <int V>
IppStatus Swap24I(Ipp8u* sd, int len) {
    return Swap24<V>(sd, sd, len);
}
template <int V>
IppStatus Copy8(const Ipp8u* s, Ipp8u* d, int len) {
    if (!s || !d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    // memmove rather than memcpy, so the source and destination ranges may overlap.
    std::memmove(d, s, static_cast<size_t>(len));
    return ippStsNoErr;
}
template <int V>
IppStatus Copy16s(const Ipp16s* s, Ipp16s* d, int len) {
    if (!s || !d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    // len counts elements of two bytes. The cast comes before the multiplication, so a large len
    // cannot overflow int.
    std::memmove(d, s, static_cast<size_t>(len) * 2);
    return ippStsNoErr;
}
template <int V>
IppStatus Copy16sc(const Ipp16sc* s, Ipp16sc* d, int len) {
    if (!s || !d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    std::memmove(d, s, static_cast<size_t>(len) * 4);
    return ippStsNoErr;
}
template <int V>
IppStatus Add32fI(const Ipp32f* s, Ipp32f* sd, int len) {
    if (!s || !sd) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    K<V>().add_f32(s, sd, static_cast<size_t>(len));
    return ippStsNoErr;
}
template <int V>
IppStatus RealToCplx(const Ipp16s* re, const Ipp16s* im, Ipp16sc* d, int len) {
    // One of re and im may be null, but not both. The null is passed on, so every interleave16
    // kernel has to handle a missing input on either side.
    if ((!re && !im) || !d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    K<V>().interleave16(re, im, reinterpret_cast<int16_t*>(d), static_cast<size_t>(len));
    return ippStsNoErr;
}
template <int V>
IppStatus CplxToReal(const Ipp16sc* s, Ipp16s* re, Ipp16s* im, int len) {
    // Stricter than RealToCplx: both output arrays are required here.
    if (!s || !re || !im) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    K<V>().deinterleave16(reinterpret_cast<const int16_t*>(s), re, im, static_cast<size_t>(len));
    return ippStsNoErr;
}
template <int V>
IppStatus Convert32f16s(const Ipp32f* s, Ipp16s* d, int len, IppRoundMode mode, int scale) {
    if (!s || !d) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    // The mode is checked before it is cast to int below, so the kernels see no value other than
    // these three.
    if (mode != ippRndZero && mode != ippRndNear && mode != ippRndFinancial) {
        return ippStsRoundModeNotSupportedErr;
    }
    // The factor is 2 to the power of -scale: scale 3 gives 0.125, scale -2 gives 4. The clamp
    // keeps the factor finite and non-zero for extreme scales, and also keeps the negation from
    // overflowing on INT_MIN.
    const double mul = std::ldexp(1.0, -std::clamp(scale, -1000, 1000));
    K<V>().cvt_f32_s16(s, d, static_cast<size_t>(len), static_cast<int>(mode), mul);
    return ippStsNoErr;
}

// ---- plain image operations -------------------------------------------------------------------

template <int V>
IppStatus SetC4(const Ipp8u value[4], Ipp8u* d, int step, IppiSize roi) {
    if (!value || !d) return ippStsNullPtrErr;
    if (BadSize(roi)) return ippStsSizeErr;
    uint32_t v;
    // Packs the four channel bytes in memory order, so value[0] stays at the lowest address of the
    // pattern.
    std::memcpy(&v, value, 4);
    for (int y = 0; y < roi.height; ++y)
        K<V>().set32(Line(d, step, y), v, static_cast<size_t>(roi.width));
    return ippStsNoErr;
}
template <int V, int Bpp>
IppStatus CopyCn(const Ipp8u* s, int sstep, Ipp8u* d, int dstep, IppiSize roi) {
    if (!s || !d) return ippStsNullPtrErr;
    if (BadSize(roi)) return ippStsSizeErr;
    // Only the pixels of a row are copied. Bytes between the end of the row and the next step are
    // left as they were in the destination.
    const size_t bytes = static_cast<size_t>(roi.width) * Bpp;
    for (int y = 0; y < roi.height; ++y) std::memmove(Line(d, dstep, y), Line(s, sstep, y), bytes);
    return ippStsNoErr;
}
template <int V>
IppStatus MirrorC4(const Ipp8u* s, int sstep, Ipp8u* d, int dstep, IppiSize roi, IppiAxis flip) {
    if (!s || !d) return ippStsNullPtrErr;
    if (BadSize(roi)) return ippStsSizeErr;
    if (flip != ippAxsHorizontal && flip != ippAxsVertical && flip != ippAxsBoth) {
        return ippStsMirrorFlipErr;
    }
    const size_t w = static_cast<size_t>(roi.width);
    for (int y = 0; y < roi.height; ++y) {
        // Flipping about the horizontal axis, or about both, takes rows from the bottom up: with
        // height 4, output row 0 reads source row 3. Flipping about the vertical axis keeps the
        // row order.
        const int sy = flip == ippAxsVertical ? y : roi.height - 1 - y;
        if (flip == ippAxsHorizontal) {
            // Pixels keep their order within the row for this axis, so a plain copy of 4 bytes per
            // pixel is enough. memcpy requires that the two rows do not overlap.
            std::memcpy(Line(d, dstep, y), Line(s, sstep, sy), w * 4);
        } else {
            // The vertical axis and the both case also reverse the pixels in the row. For both,
            // the reversed row order from sy and this reversal combine into a half turn.
            K<V>().reverse32(Line(s, sstep, sy), Line(d, dstep, y), w);
        }
    }
    return ippStsNoErr;
}

// ---- colour -----------------------------------------------------------------------------------

using PackFn = void (*)(const uint8_t*, uint8_t*, size_t);

// Shared row loop for the colour conversions that have one source and one destination. The
// wrappers below pick the kernel once from their set and pass it in, and the checks happen here,
// before fn is called.
template <int V>
IppStatus ToPacked(PackFn fn, const uint8_t* s, int sstep, uint8_t* d, int dstep, IppiSize roi) {
    if (!s || !d) return ippStsNullPtrErr;
    if (roi.width < 2 || roi.height < 1) return ippStsSizeErr;
    // Two neighbouring pixels are converted as one unit, so an odd last column is not written:
    // width 5 gives 2 pairs, which covers 4 pixels. Width 1 would give no pairs and is rejected
    // above.
    const size_t pairs = static_cast<size_t>(roi.width) / 2;
    for (int y = 0; y < roi.height; ++y) fn(Line(s, sstep, y), Line(d, dstep, y), pairs);
    return ippStsNoErr;
}
template <int V>
IppStatus RgbToYCbCr422(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
    return ToPacked<V>(K<V>().rgb24_to_yuy2, s, ss, d, ds, roi);
}
template <int V>
IppStatus BgrToYCbCr422(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
    return ToPacked<V>(K<V>().bgr24_to_yuy2, s, ss, d, ds, roi);
}
template <int V>
IppStatus BgraToCbYCr422(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
    return ToPacked<V>(K<V>().bgra_to_uyvy, s, ss, d, ds, roi);
}
template <int V>
IppStatus Bgr555ToYCbCr422(const Ipp16u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
    // ss counts bytes although the source pointer is to 16-bit pixels, because the pointer is cast
    // to bytes before the rows are stepped.
    return ToPacked<V>(K<V>().bgr555_to_yuy2, reinterpret_cast<const uint8_t*>(s), ss, d, ds, roi);
}
template <int V>
IppStatus YCbCr422ToBgr(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
    // Runs the other way, from packed to BGR, but still counts pixel pairs, so the same loop fits.
    return ToPacked<V>(K<V>().yuy2_to_bgr24, s, ss, d, ds, roi);
}
template <int V>
IppStatus C2P3(const Ipp8u* s, int sstep, Ipp8u* d[3], int dstep[3], IppiSize roi) {
    // The order matters: the pointer array itself is tested before its elements are read.
    if (!s || !d || !dstep || !d[0] || !d[1] || !d[2]) return ippStsNullPtrErr;
    if (roi.width < 2 || roi.height < 1) return ippStsSizeErr;
    const size_t pairs = static_cast<size_t>(roi.width) / 2;
    for (int y = 0; y < roi.height; ++y) {
        // Each plane moves by its own step, and all of them advance one row per picture row, so
        // the chroma planes need as many rows as the luma plane.
        K<V>().yuy2_to_planes(Line(s, sstep, y), Line(d[0], dstep[0], y), Line(d[1], dstep[1], y),
                              Line(d[2], dstep[2], y), pairs);
    }
    return ippStsNoErr;
}
template <int V>
IppStatus P3C2(const Ipp8u* s[3], int sstep[3], Ipp8u* d, int dstep, IppiSize roi) {
    if (!s || !sstep || !s[0] || !s[1] || !s[2] || !d) return ippStsNullPtrErr;
    if (roi.width < 2 || roi.height < 1) return ippStsSizeErr;
    const size_t pairs = static_cast<size_t>(roi.width) / 2;
    for (int y = 0; y < roi.height; ++y) {
        K<V>().planes_to_yuy2(Line(s[0], sstep[0], y), Line(s[1], sstep[1], y),
                              Line(s[2], sstep[2], y), Line(d, dstep, y), pairs);
    }
    return ippStsNoErr;
}

// ---- deinterlace ------------------------------------------------------------------------------

template <int V>
IppStatus Triangle(const Ipp8u* s, int sstep, Ipp8u* d, int dstep, IppiSize roi, Ipp32u cw,
                   Ipp32u layout) {
    if (!s || !d) return ippStsNullPtrErr;
    if (BadSize(roi)) return ippStsSizeErr;
    // cw is unsigned, so a negative number passed by a caller arrives as a huge value and is
    // refused as well. Both 0 and 256 are accepted.
    if (cw > 256) return ippStsBadArgErr;
    // A layout of 0 means the region is a whole picture, with both its top and bottom edge.
    if (layout == 0) layout = IPP_UPPER | IPP_LOWER;
    const bool top = (layout & IPP_UPPER) != 0, bottom = (layout & IPP_LOWER) != 0;
    const int h = roi.height;
    for (int y = 0; y < h; ++y) {
        // At the top edge of the picture row 0 stands in for the row above it. Without IPP_UPPER
        // the region is a slice, and row 0 reads the row just before s, which the caller must have
        // in memory.
        const int ya = (y == 0 && top) ? 0 : y - 1;
        // Mirrors the rule above: the last row is repeated at the bottom edge, otherwise row h is
        // read. With h of 1 and both edges set, all three inputs are row 0.
        const int yb = (y == h - 1 && bottom) ? h - 1 : y + 1;
        // Source row y is read again as the upper neighbour of row y + 1, after output row y has
        // been written. The destination must therefore not share memory with the source.
        K<V>().triangle(Line(s, sstep, ya), Line(s, sstep, y), Line(s, sstep, yb),
                        Line(d, dstep, y), static_cast<size_t>(roi.width), static_cast<int>(cw));
    }
    return ippStsNoErr;
}

// ---- resize -----------------------------------------------------------------------------------

bool FiniteFactor(double f) { return std::isfinite(f) && f > 0.0; }

// The resize set-up allocates (banks, work memory); a failure is reported as a status, never
// thrown through the C interface.
template <class F>
IppStatus Guarded(F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ippStsNoMemErr;
    }
}

// Clips r to (0, 0, size); false when nothing is left.
bool ClipRoi(IppiRect r, IppiSize size, IppiRect* out) {
    // Works in long so that, where long is 64 bits, x + width cannot overflow. For x -10, width 50
    // and an image 30 wide, the result is x 0 and width 30.
    const long x0 = std::max<long>(r.x, 0), y0 = std::max<long>(r.y, 0);
    const long x1 = std::min<long>(static_cast<long>(r.x) + r.width, size.width);
    const long y1 = std::min<long>(static_cast<long>(r.y) + r.height, size.height);
    // On an empty result *out is left unset, so callers must test the return value before using
    // it.
    if (x1 <= x0 || y1 <= y0) return false;
    *out = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
            static_cast<int>(y1 - y0)};
    return true;
}

// Every count other than 1 and 3 maps to the four-channel layout. The resize wrappers instantiate
// it with 1, 3 and 4.
PixelLayout LayoutOf(int channels) {
    return channels == 1 ? PixelLayout::kC1
                         : (channels == 3 ? PixelLayout::kC3 : PixelLayout::kAC4);
}

// ippiResize: all of dstSize, pixel X samples roi.x + (X + 0.5) / f - 0.5.
template <int V, int Ch>
IppStatus ResizeCnBody(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                       int dstStep, IppiSize dstSize, double xf, double yf, int interpolation) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (BadSize(srcSize) || srcRoi.width < 1 || srcRoi.height < 1 || BadSize(dstSize)) {
        return ippStsSizeErr;
    }
    if (!FiniteFactor(xf) || !FiniteFactor(yf)) return ippStsResizeFactorErr;
    KernelShape ks;
    if (!KernelFromCode(interpolation, &ks)) return ippStsInterpolationErr;
    // The super kernel is accepted only for shrinking or equal size, on both axes. A factor of
    // exactly 1 passes.
    if (ks.kind == KernelShape::kSuper && (xf > 1.0 || yf > 1.0)) return ippStsResizeFactorErr;
    IppiRect r;
    if (!ClipRoi(srcRoi, srcSize, &r)) return ippStsWrongIntersectROI;
    std::vector<double> px(dstSize.width), py(dstSize.height);
    // The position uses the requested srcRoi.x and then subtracts the clipped origin r.x, so
    // clipping does not shift the picture. With both at 10 and xf 2, outputs 0 and 1 sample -0.25
    // and 0.25, relative to the first clipped pixel.
    for (int x = 0; x < dstSize.width; ++x) px[x] = srcRoi.x + (x + 0.5) / xf - 0.5 - r.x;
    for (int y = 0; y < dstSize.height; ++y) py[y] = srcRoi.y + (y + 0.5) / yf - 0.5 - r.y;
    // The range 0 to r.width - 1 is in the same clipped coordinates as px. The banks are used
    // through plain pointers and are not released here.
    const Bank* hb = GetBank(px, 0, r.width - 1, ks, xf, true);
    const Bank* vb = GetBank(py, 0, r.height - 1, ks, yf, false);
    // The source pointer is moved to the first clipped pixel to match those coordinates. The null
    // entry is the chroma bank, which is filled in only by the YUY2 resize.
    ResizeJob job{LayoutOf(Ch),  Line(src, srcStep, r.y) + static_cast<ptrdiff_t>(r.x) * Ch,
                  srcStep,       r.width,
                  r.height,      hb,
                  nullptr,       vb,
                  dst,           dstStep,
                  dstSize.width, dstSize.height};
    RunResize(K<V>(), job);
    return ippStsNoErr;
}
template <int V, int Ch, class... A>
IppStatus ResizeCn(A... a) {
    // The lambda refers to this call's own copies of the arguments. That is fine because Guarded
    // runs it before returning.
    return Guarded([&] { return ResizeCnBody<V, Ch>(a...); });
}
template <int V>
IppStatus ResizeC1(const Ipp8u* s, IppiSize ss, int st, IppiRect sr, Ipp8u* d, int dst, IppiSize ds,
                   double xf, double yf, int in) {
    return ResizeCn<V, 1>(s, ss, st, sr, d, dst, ds, xf, yf, in);
}
template <int V>
IppStatus ResizeC3(const Ipp8u* s, IppiSize ss, int st, IppiRect sr, Ipp8u* d, int dst, IppiSize ds,
                   double xf, double yf, int in) {
    return ResizeCn<V, 3>(s, ss, st, sr, d, dst, ds, xf, yf, in);
}
template <int V>
IppStatus ResizeAC4(const Ipp8u* s, IppiSize ss, int st, IppiRect sr, Ipp8u* d, int dst,
                    IppiSize ds, double xf, double yf, int in) {
    return ResizeCn<V, 4>(s, ss, st, sr, d, dst, ds, xf, yf, in);
}

IppStatus GetBufSize(IppiRect srcRoi, IppiRect dstRoi, int nChannel, int interpolation, int* size) {
    if (!size) return ippStsNullPtrErr;
    if (srcRoi.width < 1 || srcRoi.height < 1 || dstRoi.width < 1 || dstRoi.height < 1) {
        return ippStsSizeErr;
    }
    if (nChannel != 1 && nChannel != 3 && nChannel != 4) return ippStsNumChannelsErr;
    KernelShape ks;
    if (!KernelFromCode(interpolation, &ks)) return ippStsInterpolationErr;
    // Only the widths and the channel count matter; heights are just checked. Widths 100 and 50
    // with 3 channels give 150 * 3 * 16 + 4096 = 11296. The sum is done in long long and capped at
    // INT_MAX so it fits the int result.
    const long long bytes =
        (static_cast<long long>(srcRoi.width) + dstRoi.width) * nChannel * 16 + 4096;
    *size = static_cast<int>(std::min<long long>(bytes, INT_MAX));
    return ippStsNoErr;
}

// The run [*a, *b) of destination coordinates d in [d0, d0 + n) whose centre maps into
// [lo, lo + len): lo <= (d + 0.5 - shift) / f < lo + len.
bool MappedRun(int d0, int n, double f, double shift, int lo, int len, int* a, int* b) {
    // -1 marks that nothing has matched yet. Since f is positive, u grows with i, so the matches
    // form one unbroken run and its first and last index describe it fully.
    int first = -1, last = -1;
    for (int i = 0; i < n; ++i) {
        // With d0 0, n 10, f 2, shift 0, lo 1 and len 2, i = 2 gives 1.25 and i = 5 gives 2.75,
        // while 1 and 6 fall outside. The run is then [2, 6).
        const double u = (d0 + i + 0.5 - shift) / f;
        if (u >= lo && u < static_cast<double>(lo) + len) {
            if (first < 0) first = i;
            last = i;
        }
    }
    if (first < 0) return false;
    *a = d0 + first;
    *b = d0 + last + 1;
    return true;
}

template <int V, int Ch>
IppStatus ResizeSqrBody(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                        Ipp8u* dst, int dstStep, IppiRect dstRoi, double xf, double yf, double xs,
                        double ys, int interpolation, Ipp8u* buffer) {
    if (!src || !dst || !buffer) return ippStsNullPtrErr;
    if (BadSize(srcSize) || srcRoi.width < 1 || srcRoi.height < 1 || dstRoi.width < 1 ||
        dstRoi.height < 1) {
        return ippStsSizeErr;
    }
    if (!FiniteFactor(xf) || !FiniteFactor(yf)) return ippStsResizeFactorErr;
    // A NaN shift would fail every comparison in MappedRun and be reported as a missing
    // intersection, so it is caught here as a bad argument.
    if (!std::isfinite(xs) || !std::isfinite(ys)) return ippStsBadArgErr;
    KernelShape ks;
    if (!KernelFromCode(interpolation, &ks)) return ippStsInterpolationErr;
    if (ks.kind == KernelShape::kSuper && (xf > 1.0 || yf > 1.0)) return ippStsResizeFactorErr;
    IppiRect r;
    if (!ClipRoi(srcRoi, srcSize, &r)) return ippStsWrongIntersectROI;
    int x0, x1, y0, y1;
    // Narrows the destination to the pixels whose centres land in the clipped source. Destination
    // pixels outside this run get no value, and an empty run on either axis ends the call before
    // anything is written.
    if (!MappedRun(dstRoi.x, dstRoi.width, xf, xs, r.x, r.width, &x0, &x1) ||
        !MappedRun(dstRoi.y, dstRoi.height, yf, ys, r.y, r.height, &y0, &y1)) {
        return ippStsWrongIntersectROI;
    }
    std::vector<double> px(x1 - x0), py(y1 - y0);
    // x is an absolute destination coordinate, hence the x - x0 index. Every centre is inside the
    // source, yet a sample can still lie up to half a pixel outside: with r.x 1, xf 2 and xs 0, x
    // = 2 samples -0.25.
    for (int x = x0; x < x1; ++x) px[x - x0] = (x + 0.5 - xs) / xf - 0.5 - r.x;
    for (int y = y0; y < y1; ++y) py[y - y0] = (y + 0.5 - ys) / yf - 0.5 - r.y;
    const Bank* hb = GetBank(px, 0, r.width - 1, ks, xf, true);
    const Bank* vb = GetBank(py, 0, r.height - 1, ks, yf, false);
    // The destination pointer is moved to (x0, y0) counted from dst itself, so dst is the origin
    // of the coordinate system and not the corner of dstRoi.
    ResizeJob job{LayoutOf(Ch),
                  Line(src, srcStep, r.y) + static_cast<ptrdiff_t>(r.x) * Ch,
                  srcStep,
                  r.width,
                  r.height,
                  hb,
                  nullptr,
                  vb,
                  Line(dst, dstStep, y0) + static_cast<ptrdiff_t>(x0) * Ch,
                  dstStep,
                  x1 - x0,
                  y1 - y0};
    RunResize(K<V>(), job);
    return ippStsNoErr;
}
template <int V, int Ch, class... A>
IppStatus ResizeSqr(A... a) {
    return Guarded([&] { return ResizeSqrBody<V, Ch>(a...); });
}
template <int V>
IppStatus SqrC1(const Ipp8u* s, IppiSize ss, int st, IppiRect sr, Ipp8u* d, int dst, IppiRect dr,
                double xf, double yf, double xs, double ys, int in, Ipp8u* b) {
    return ResizeSqr<V, 1>(s, ss, st, sr, d, dst, dr, xf, yf, xs, ys, in, b);
}
template <int V>
IppStatus SqrC3(const Ipp8u* s, IppiSize ss, int st, IppiRect sr, Ipp8u* d, int dst, IppiRect dr,
                double xf, double yf, double xs, double ys, int in, Ipp8u* b) {
    return ResizeSqr<V, 3>(s, ss, st, sr, d, dst, dr, xf, yf, xs, ys, in, b);
}
template <int V>
IppStatus SqrAC4(const Ipp8u* s, IppiSize ss, int st, IppiRect sr, Ipp8u* d, int dst, IppiRect dr,
                 double xf, double yf, double xs, double ys, int in, Ipp8u* b) {
    return ResizeSqr<V, 4>(s, ss, st, sr, d, dst, dr, xf, yf, xs, ys, in, b);
}

template <int V>
IppStatus ResizeYuv422Body(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                           Ipp8u* dst, int dstStep, IppiSize dstSize, double xf, double yf,
                           int interpolation) {
    if (!src || !dst) return ippStsNullPtrErr;
    // A chroma pair spans two pixels, so source and destination images narrower than 2 have
    // nothing to resize.
    if (srcSize.width < 2 || srcSize.height < 1 || srcRoi.width < 1 || srcRoi.height < 1 ||
        dstSize.width < 2 || dstSize.height < 1) {
        return ippStsSizeErr;
    }
    if (!FiniteFactor(xf) || !FiniteFactor(yf)) return ippStsResizeFactorErr;
    KernelShape ks;
    if (!KernelFromCode(interpolation, &ks)) return ippStsInterpolationErr;
    if (ks.kind == KernelShape::kSuper && (xf > 1.0 || yf > 1.0)) return ippStsResizeFactorErr;
    IppiRect even = srcRoi;
    // Rounds down to a pair boundary, so the region starts on a whole chroma pair: x 5 with width
    // 7 becomes x 4 with width 6. Negative values round down too, -3 to -4.
    even.x = srcRoi.x & ~1;
    even.width = srcRoi.width & ~1;
    IppiSize evenSize = {srcSize.width & ~1, srcSize.height};
    IppiRect r;
    // A requested width of 1 has become 0 by now and is reported as no intersection.
    if (even.width < 2 || !ClipRoi(even, evenSize, &r)) return ippStsWrongIntersectROI;
    r.width &= ~1;  // x is even, the image width is even: the clipped width is even too
    // An odd last output column is dropped, as in the colour conversions.
    const int outW = dstSize.width & ~1;
    std::vector<double> px(outW), pc(outW / 2), py(dstSize.height);
    for (int x = 0; x < outW; ++x) px[x] = even.x + (x + 0.5) / xf - 0.5 - r.x;
    // Chroma sample j belongs to luma pixel 2 * j, so this is px[2 * j] halved into chroma units.
    // With xf 2 and zero origins, j = 1 gives (1.25 - 0.5) / 2 = 0.375, half of the 0.75 in px[2].
    for (int j = 0; j < outW / 2; ++j) pc[j] = (even.x + (2 * j + 0.5) / xf - 0.5 - r.x) / 2.0;
    // Rows are not paired, so the vertical position uses srcRoi.y without rounding.
    for (int y = 0; y < dstSize.height; ++y) py[y] = srcRoi.y + (y + 0.5) / yf - 0.5 - r.y;
    const Bank* hb = GetBank(px, 0, r.width - 1, ks, xf, true);
    // Chroma has its own bank because it has half as many samples: a clipped width of 6 gives
    // chroma indices 0 to 2.
    const Bank* cb = GetBank(pc, 0, r.width / 2 - 1, ks, xf, true);
    const Bank* vb = GetBank(py, 0, r.height - 1, ks, yf, false);
    // Two bytes per pixel. As r.x is even, the source pointer lands on the first byte of a pair.
    ResizeJob job{PixelLayout::kYUY2,
                  Line(src, srcStep, r.y) + static_cast<ptrdiff_t>(r.x) * 2,
                  srcStep,
                  r.width,
                  r.height,
                  hb,
                  cb,
                  vb,
                  dst,
                  dstStep,
                  outW,
                  dstSize.height};
    RunResize(K<V>(), job);
    return ippStsNoErr;
}

template <int V>
IppStatus ResizeYuv422(const Ipp8u* src, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* dst,
                       int dstStep, IppiSize dstSize, double xf, double yf, int interpolation) {
    return Guarded([&] {
        return ResizeYuv422Body<V>(src, srcSize, srcStep, srcRoi, dst, dstStep, dstSize, xf, yf,
                                   interpolation);
    });
}

// Builds one function table for a set. The initializers are positional, so their order must follow
// the fields of NolUtilsKernelSet; two neighbours with the same signature could be swapped without
// a compile error. Malloc8u, Free and GetBufSize do not depend on the set and are shared.
template <int V>
constexpr NolUtilsKernelSet MakeSet(const char* name) {
    return NolUtilsKernelSet{
        name,
        Malloc8u,
        Free,
        Set8<V>,
        Set16s<V>,
        Set16sc<V>,
        Swap16<V>,
        Swap24<V>,
        Swap16I<V>,
        Swap24I<V>,
        Copy8<V>,
        Copy16s<V>,
        Copy16sc<V>,
        Add32fI<V>,
        RealToCplx<V>,
        CplxToReal<V>,
        Convert32f16s<V>,
        SetC4<V>,
        CopyCn<V, 3>,
        CopyCn<V, 4>,
        MirrorC4<V>,
        ResizeC1<V>,
        ResizeC3<V>,
        ResizeAC4<V>,
        GetBufSize,
        SqrC1<V>,
        SqrC3<V>,
        SqrAC4<V>,
        RgbToYCbCr422<V>,
        BgrToYCbCr422<V>,
        BgraToCbYCr422<V>,
        Bgr555ToYCbCr422<V>,
        YCbCr422ToBgr<V>,
        C2P3<V>,
        P3C2<V>,
        ResizeYuv422<V>,
        Triangle<V>,
    };
}

// Looked up by position, so the entries must stand in the numeric order of the NOL_KSET constants,
// and a new constant needs its entry at the matching place.
const NolUtilsKernelSet kSets[NOL_KSET_COUNT] = {
    MakeSet<NOL_KSET_PORTABLE>("portable"), MakeSet<NOL_KSET_SSE2>("sse2"),
    MakeSet<NOL_KSET_SSE3>("sse3"),         MakeSet<NOL_KSET_SSSE3>("ssse3"),
    MakeSet<NOL_KSET_SSE41>("sse4.1"),      MakeSet<NOL_KSET_AVX2>("avx2"),
};

}  // namespace

// Returns null for an index outside the table. The result points into static storage, so callers
// must not free it.
const NolUtilsKernelSet* KernelSetTable(int index) {
    if (index < 0 || index >= NOL_KSET_COUNT) return nullptr;
    return &kSets[index];
}

}  // namespace nolutils
