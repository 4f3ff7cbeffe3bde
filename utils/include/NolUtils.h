// NolUtils: the primitives library.
//
// One fixed set of image and signal primitives (copy, fill, byte swap, colour conversion to and
// from packed 4:2:2, resize, triangle deinterlace, float-to-16-bit conversion, real/complex
// interleaving) and the SSE2 probe `hasSSE2`, shared by every module of the suite. The
// primitives carry the names, argument order and status codes of the well-known IPP primitives
// of the same names; the implementations are our own. Each export calls one entry of a dispatch
// table that is filled once, when the library is loaded, from the kernel set chosen by the
// processor type code; every kernel set gives byte-identical results.
//
// This library links nothing of the suite (only the C and C++ runtimes).
//
// ---------------------------------------------------------------------------------------------
// Conventions shared by every primitive
// ---------------------------------------------------------------------------------------------
// * Status: ippStsNoErr (0) on success; errors are negative, warnings positive. Pointer checks
//   come first (ippStsNullPtrErr), then sizes (ippStsSizeErr), then the other arguments. On an
//   error nothing is written.
// * Vector primitives (ipps*): `len` counts elements; len < 1 is ippStsSizeErr.
// * Image primitives (ippi*): a step is the signed distance in bytes between the starts of two
//   consecutive lines; negative steps are allowed (a bottom-up image is read by starting at its
//   last line with a negative step). Steps are not checked. Width or height < 1 is
//   ippStsSizeErr. Source and destination must not overlap unless a primitive says so.
// * Packed 4:2:2 ("YCbCr422", YUY2): per pixel pair the bytes Y0 Cb Y1 Cr; "CbYCr422" (UYVY):
//   Cb Y0 Cr Y1. The chroma of a pair is co-sited with its left (even) pixel. A 4:2:2 region of
//   odd width is processed over width & ~1 pixels (the last pixel is left alone); a width < 2 is
//   ippStsSizeErr.
//
// ---------------------------------------------------------------------------------------------
// Colour (ITU-R BT.601, studio range: Y 16..235, Cb/Cr 16..240, RGB 0..255)
// ---------------------------------------------------------------------------------------------
// RGB -> YCbCr, integer arithmetic, ">>" is an arithmetic shift (floor), results clamped 0..255:
//   Y  = (8414 R + 16520 G + 3208 B + 540672) >> 15                       per pixel
//   Cb = (-4857 SR - 9535 SG + 14392 SB + 8421376) >> 16                   per pixel pair
//   Cr = (14392 SR - 12052 SG - 2340 SB + 8421376) >> 16                   per pixel pair
//   where SR, SG, SB are the sums of the pair's two R, G, B values (the pair's average colour).
//   (540672 = 16.5 * 2^15 and 8421376 = 128.5 * 2^16: the +0.5 rounds to nearest.)
// YCbCr -> RGB, with y = Y - 16, u = Cb - 128, v = Cr - 128, clamped 0..255:
//   R = (9539 y + 13075 v + 4096) >> 13
//   G = (9539 y - 3209 u - 6660 v + 4096) >> 13
//   B = (9539 y + 16525 u + 4096) >> 13
//   Both pixels of a pair use the pair's Cb and Cr.
// BGR555 (16-bit little-endian words, blue in bits 0-4, green 5-9, red 10-14, bit 15 ignored):
//   each 5-bit component c becomes the 8-bit value (c << 3) | (c >> 2), then as RGB above.
//
// ---------------------------------------------------------------------------------------------
// Resize (ippiResize*, ippiResizeSqrPixel*, ippiResizeYUV422)
// ---------------------------------------------------------------------------------------------
// Coordinates: pixel X covers [X, X + 1); its centre is X + 0.5.
// * ippiResizeSqrPixel: pSrc and pDst point at the image origins; srcRoi and dstRoi are relative
//   to them. Destination pixel X (absolute) samples the source at
//       xs = (X + 0.5 - xShift) / xFactor - 0.5          (likewise ys with yShift, yFactor),
//   and only destination pixels of dstRoi whose centre maps into the source region
//   (srcRoi.x <= xs + 0.5 < srcRoi.x + srcRoi.width, likewise in y) are written. When none is,
//   the result is the warning ippStsWrongIntersectROI and nothing is written.
// * ippiResize and ippiResizeYUV422: pSrc points at the source image origin, srcRoi is relative to
//   it; pDst points at the first destination pixel and all of dstRoiSize is written. Destination
//   pixel X (0-based) samples xs = srcRoi.x + (X + 0.5) / xFactor - 0.5, likewise in y.
// * In every resize the source region is first clipped to the image (0, 0, srcSize); samples
//   outside the clipped region take the value of the nearest pixel inside it (edge
//   replication). A region without intersection gives ippStsWrongIntersectROI.
// * 4:2:2: luma as above; the chroma of destination pair j is co-sited with destination luma
//   pixel 2j and samples source chroma at (srcRoi.x + (2j + 0.5) / xFactor - 0.5) / 2 in chroma
//   units (source chroma k sits on source luma 2k). srcRoi.x and srcRoi.width are rounded down
//   to even, and so is dstRoiSize.width. Vertically, luma and chroma are resized alike.
// * Interpolation (separable: horizontal pass, then vertical pass; t = fractional position):
//     IPPI_INTER_NN (1)              nearest: source index floor(xs + 0.5)
//     IPPI_INTER_LINEAR (2)          2 taps, 1 - t and t
//     IPPI_INTER_CUBIC (4)           4-tap cubic Lagrange polynomial through the 4 samples
//     IPPI_INTER_CUBIC2P_BSPLINE (5) cubic with B = 1, C = 0 (smoothing B-spline)
//     IPPI_INTER_CUBIC2P_CATMULLROM (6)  cubic with B = 0, C = 1/2
//     IPPI_INTER_CUBIC2P_B05C03 (7)  cubic with B = 1/2, C = 3/10
//     IPPI_INTER_SUPER (8)           area average: each source pixel weighs by the length of its
//                                    overlap with the destination pixel's footprint
//                                    [xs + 0.5 - 0.5 / f, xs + 0.5 + 0.5 / f); factors must be
//                                    <= 1 (else ippStsResizeFactorErr)
//     IPPI_INTER_LANCZOS (16)        6 taps, sinc(d) sinc(d / 3), |d| < 3
//   The kernels are not widened when shrinking (except SUPER). Any other value is
//   ippStsInterpolationErr.
// * Fixed point: per destination coordinate the tap weights are computed in double, normalised to
//   sum 1, rounded to Q14 (multiples of 1/16384) and corrected so that they sum to exactly 16384
//   (the largest weight takes the difference); taps that fall outside the region are folded onto
//   the edge pixel. Horizontal pass: h = (sum w * src + 128) >> 8 (Q6); vertical pass:
//   out = clamp((sum w * h + 524288) >> 20, 0, 255). Hence a constant image stays constant and
//   a factor of 1 with zero shift and an interpolating kernel (NN, LINEAR, CUBIC, CATMULLROM,
//   LANCZOS, SUPER) copies the image exactly.
// * AC4: the three colour channels are resized; the destination's fourth byte is left alone.
// * pBuffer of ippiResizeSqrPixel must not be null; ippiResizeGetBufSize gives its size. The work
//   memory itself (and the filter taps of the last few geometries) is kept per thread by the
//   library, so any buffer will do. Running out of memory gives ippStsNoMemErr.
//
// ---------------------------------------------------------------------------------------------
// Triangle deinterlace filter (ippiDeinterlaceFilterTriangle_8u_C1R)
// ---------------------------------------------------------------------------------------------
//   dst(x, y) = (2 cw c + (256 - cw) (a + b) + 256) >> 9
// with c = src(x, y), a = src(x, y - 1), b = src(x, y + 1), cw = centerWeight (0..256, else
// ippStsBadArgErr). cw 256 copies; cw 128 is the [1 2 1] / 4 filter rounded half up.
// Edges by `layout` (bit flags): IPP_UPPER (the region starts at the top of the frame) makes the
// first line use itself as its missing upper neighbour; otherwise the line above the region is
// read. IPP_LOWER does the same for the last line and the line below. IPP_CENTER alone reads both
// outside lines. Layout 0 means the whole frame, as IPP_UPPER | IPP_LOWER.
//
// ---------------------------------------------------------------------------------------------
// Other primitives
// ---------------------------------------------------------------------------------------------
// * ippsMalloc_8u(len): len bytes aligned to 64 bytes (a cache line; enough for every vector
//   width used here); null for len < 1 or when memory is short. Free with ippsFree (null is
//   allowed and ignored).
// * ippsConvert_32f16s_Sfs: dst = saturate16(round(src * 2^-scaleFactor)); the product is exact
//   (computed in double). Rounding: ippRndZero truncates towards zero, ippRndNear rounds to
//   nearest with ties to even (the default floating-point mode), ippRndFinancial rounds ties away
//   from zero; other modes: ippStsRoundModeNotSupportedErr. NaN gives 0, +-inf saturate.
// * ippsAdd_32f_I: srcDst[i] = srcDst[i] + src[i] in single precision (IEEE, no contraction).
// * ippsSwapBytes_24u: reverses the three bytes of each 3-byte unit. The _I forms work in place;
//   the copying forms also accept pSrc == pDst.
// * ippsRealToCplx_16s: dst[i] = {re[i], im[i]}; either source (not both) may be null, which
//   gives zeros for that half. The sources may be the same array.
// * ippsCplxToReal_16sc: re[i] = src[i].re, im[i] = src[i].im.
// * ippsSet_16sc: every pair takes `val` (re in the first, lower-addressed sample).
// * ippiMirror_8u_C4R: ippAxsHorizontal flips top to bottom, ippAxsVertical left to right,
//   ippAxsBoth both (a half turn); other values are ippStsMirrorFlipErr.
// * ippiYCbCr422_8u_C2P3R / ippiYCbCr422_8u_P3C2R: split packed 4:2:2 into a Y plane of width
//   pixels and Cb and Cr planes of width / 2 samples, and back; both are exact inverses.
//
// ---------------------------------------------------------------------------------------------
// Processor type code and kernel sets
// ---------------------------------------------------------------------------------------------
// The library's own CPU probe reports a processor type code: 65 SSE2, 66 SSE3, 67 SSSE3,
// 68 SSE4.1, 69 SSE4.2, 70 AVX, 71 AVX2 (the highest level the processor and the operating
// system support). The environment variable NOL_CPU_TYPE (a decimal code) overrides the probe,
// so tests and tools can run every kernel set. The code chooses the kernel set:
//   1..5 (processors without SSE2)             portable set
//   8, 9, 10, 11, 66                           SSE3 set
//   33, 34, 36, 67                             SSSE3 set
//   35, 37, 68, 69, 70                         SSE4.1 set
//   71                                         AVX2 set
//   any other value (0 included)               SSE2 set
// A forced code that names a set this processor cannot run loads the set of the probed code.
// hasSSE2() returns 0 for codes 1..5, else 1; it asks for the code on every call. Tables of every
// set can also be fetched by index (nolUtilsGetKernelSet) to compare them.
#ifndef NOL_UTILS_H
#define NOL_UTILS_H

#include <stddef.h>
#include <stdint.h>

#if defined(NOL_UTILS_BUILD)
#define NOLUTILS_API __attribute__((visibility("default")))
#else
#define NOLUTILS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t Ipp8u;
typedef uint16_t Ipp16u;
typedef int16_t Ipp16s;
typedef uint32_t Ipp32u;
typedef int32_t Ipp32s;
typedef float Ipp32f;
typedef double Ipp64f;

typedef struct {
    Ipp16s re;
    Ipp16s im;
} Ipp16sc;

typedef struct {
    int width;
    int height;
} IppiSize;

typedef struct {
    int x;
    int y;
    int width;
    int height;
} IppiRect;

typedef enum {
    ippStsRoundModeNotSupportedErr = -213,
    ippStsNumChannelsErr = -53,
    ippStsResizeFactorErr = -23,
    ippStsInterpolationErr = -22,
    ippStsMirrorFlipErr = -21,
    ippStsStepErr = -14,
    ippStsMemAllocErr = -9,
    ippStsNullPtrErr = -8,
    ippStsSizeErr = -6,
    ippStsBadArgErr = -5,
    ippStsNoMemErr = -4,
    ippStsErr = -2,
    ippStsNoErr = 0,
    ippStsNoOperation = 1,
    ippStsWrongIntersectROI = 29
} IppStatus;

typedef enum { ippRndZero = 0, ippRndNear = 1, ippRndFinancial = 2 } IppRoundMode;

typedef enum { ippAxsHorizontal = 0, ippAxsVertical = 1, ippAxsBoth = 2 } IppiAxis;

enum {
    IPPI_INTER_NN = 1,
    IPPI_INTER_LINEAR = 2,
    IPPI_INTER_CUBIC = 4,
    IPPI_INTER_CUBIC2P_BSPLINE = 5,
    IPPI_INTER_CUBIC2P_CATMULLROM = 6,
    IPPI_INTER_CUBIC2P_B05C03 = 7,
    IPPI_INTER_SUPER = 8,
    IPPI_INTER_LANCZOS = 16
};

// Layout flags of the triangle deinterlace filter.
enum { IPP_UPPER = 1, IPP_CENTER = 2, IPP_LOWER = 4 };

// ---- the exports ------------------------------------------------------------------------------

NOLUTILS_API int hasSSE2(void);

NOLUTILS_API Ipp8u* ippsMalloc_8u(int len);
NOLUTILS_API void ippsFree(void* ptr);
NOLUTILS_API IppStatus ippsSet_8u(Ipp8u val, Ipp8u* pDst, int len);
NOLUTILS_API IppStatus ippsSet_16s(Ipp16s val, Ipp16s* pDst, int len);
NOLUTILS_API IppStatus ippsSet_16sc(Ipp16sc val, Ipp16sc* pDst, int len);
NOLUTILS_API IppStatus ippsSwapBytes_16u(const Ipp16u* pSrc, Ipp16u* pDst, int len);
NOLUTILS_API IppStatus ippsSwapBytes_24u(const Ipp8u* pSrc, Ipp8u* pDst, int len);
NOLUTILS_API IppStatus ippsSwapBytes_16u_I(Ipp16u* pSrcDst, int len);
NOLUTILS_API IppStatus ippsSwapBytes_24u_I(Ipp8u* pSrcDst, int len);
NOLUTILS_API IppStatus ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len);
NOLUTILS_API IppStatus ippsCopy_16s(const Ipp16s* pSrc, Ipp16s* pDst, int len);
NOLUTILS_API IppStatus ippsCopy_16sc(const Ipp16sc* pSrc, Ipp16sc* pDst, int len);
NOLUTILS_API IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
NOLUTILS_API IppStatus ippsRealToCplx_16s(const Ipp16s* pSrcRe, const Ipp16s* pSrcIm, Ipp16sc* pDst,
                                          int len);
NOLUTILS_API IppStatus ippsCplxToReal_16sc(const Ipp16sc* pSrc, Ipp16s* pDstRe, Ipp16s* pDstIm,
                                           int len);
NOLUTILS_API IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* pSrc, Ipp16s* pDst, int len,
                                              IppRoundMode rndMode, int scaleFactor);
NOLUTILS_API IppStatus ippiSet_8u_C4R(const Ipp8u value[4], Ipp8u* pDst, int dstStep,
                                      IppiSize roiSize);
NOLUTILS_API IppStatus ippiCopy_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                       IppiSize roiSize);
NOLUTILS_API IppStatus ippiCopy_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                       IppiSize roiSize);
NOLUTILS_API IppStatus ippiMirror_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                         IppiSize roiSize, IppiAxis flip);
NOLUTILS_API IppStatus ippiResize_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                         IppiRect srcRoi, Ipp8u* pDst, int dstStep,
                                         IppiSize dstRoiSize, double xFactor, double yFactor,
                                         int interpolation);
NOLUTILS_API IppStatus ippiResize_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                         IppiRect srcRoi, Ipp8u* pDst, int dstStep,
                                         IppiSize dstRoiSize, double xFactor, double yFactor,
                                         int interpolation);
NOLUTILS_API IppStatus ippiResize_8u_AC4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                          IppiRect srcRoi, Ipp8u* pDst, int dstStep,
                                          IppiSize dstRoiSize, double xFactor, double yFactor,
                                          int interpolation);
// Size in bytes of the work buffer of ippiResizeSqrPixel for 1, 3 or 4 channels (else
// ippStsNumChannelsErr).
NOLUTILS_API IppStatus ippiResizeGetBufSize(IppiRect srcRoi, IppiRect dstRoi, int nChannel,
                                            int interpolation, int* pBufferSize);
NOLUTILS_API IppStatus ippiResizeSqrPixel_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                                 IppiRect srcRoi, Ipp8u* pDst, int dstStep,
                                                 IppiRect dstRoi, double xFactor, double yFactor,
                                                 double xShift, double yShift, int interpolation,
                                                 Ipp8u* pBuffer);
NOLUTILS_API IppStatus ippiResizeSqrPixel_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                                 IppiRect srcRoi, Ipp8u* pDst, int dstStep,
                                                 IppiRect dstRoi, double xFactor, double yFactor,
                                                 double xShift, double yShift, int interpolation,
                                                 Ipp8u* pBuffer);
NOLUTILS_API IppStatus ippiResizeSqrPixel_8u_AC4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                                  IppiRect srcRoi, Ipp8u* pDst, int dstStep,
                                                  IppiRect dstRoi, double xFactor, double yFactor,
                                                  double xShift, double yShift, int interpolation,
                                                  Ipp8u* pBuffer);
NOLUTILS_API IppStatus ippiRGBToYCbCr422_8u_C3C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst,
                                                  int dstStep, IppiSize roiSize);
NOLUTILS_API IppStatus ippiBGRToYCbCr422_8u_C3C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst,
                                                  int dstStep, IppiSize roiSize);
// 4-byte B G R A pixels (A ignored) to Cb Y0 Cr Y1.
NOLUTILS_API IppStatus ippiBGRToCbYCr422_8u_AC4C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst,
                                                   int dstStep, IppiSize roiSize);
NOLUTILS_API IppStatus ippiBGR555ToYCbCr422_16u8u_C3C2R(const Ipp16u* pSrc, int srcStep,
                                                        Ipp8u* pDst, int dstStep, IppiSize roiSize);
NOLUTILS_API IppStatus ippiYCbCr422ToBGR_8u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst,
                                                  int dstStep, IppiSize roiSize);
NOLUTILS_API IppStatus ippiYCbCr422_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3],
                                             int dstStep[3], IppiSize roiSize);
NOLUTILS_API IppStatus ippiYCbCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst,
                                             int dstStep, IppiSize roiSize);
NOLUTILS_API IppStatus ippiResizeYUV422_8u_C2R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                               IppiRect srcRoi, Ipp8u* pDst, int dstStep,
                                               IppiSize dstRoiSize, double xFactor, double yFactor,
                                               int interpolation);
NOLUTILS_API IppStatus ippiDeinterlaceFilterTriangle_8u_C1R(const Ipp8u* pSrc, int srcStep,
                                                            Ipp8u* pDst, int dstStep,
                                                            IppiSize roiSize, Ipp32u centerWeight,
                                                            Ipp32u layout);

// ---- kernel sets (for tests, the kernel checker and benchmarks) --------------------------------

// One dispatch table: the 36 primitives in the order of the exports above.
typedef struct NolUtilsKernelSet {
    const char* name;
    Ipp8u* (*ippsMalloc_8u)(int);
    void (*ippsFree)(void*);
    IppStatus (*ippsSet_8u)(Ipp8u, Ipp8u*, int);
    IppStatus (*ippsSet_16s)(Ipp16s, Ipp16s*, int);
    IppStatus (*ippsSet_16sc)(Ipp16sc, Ipp16sc*, int);
    IppStatus (*ippsSwapBytes_16u)(const Ipp16u*, Ipp16u*, int);
    IppStatus (*ippsSwapBytes_24u)(const Ipp8u*, Ipp8u*, int);
    IppStatus (*ippsSwapBytes_16u_I)(Ipp16u*, int);
    IppStatus (*ippsSwapBytes_24u_I)(Ipp8u*, int);
    IppStatus (*ippsCopy_8u)(const Ipp8u*, Ipp8u*, int);
    IppStatus (*ippsCopy_16s)(const Ipp16s*, Ipp16s*, int);
    IppStatus (*ippsCopy_16sc)(const Ipp16sc*, Ipp16sc*, int);
    IppStatus (*ippsAdd_32f_I)(const Ipp32f*, Ipp32f*, int);
    IppStatus (*ippsRealToCplx_16s)(const Ipp16s*, const Ipp16s*, Ipp16sc*, int);
    IppStatus (*ippsCplxToReal_16sc)(const Ipp16sc*, Ipp16s*, Ipp16s*, int);
    IppStatus (*ippsConvert_32f16s_Sfs)(const Ipp32f*, Ipp16s*, int, IppRoundMode, int);
    IppStatus (*ippiSet_8u_C4R)(const Ipp8u[4], Ipp8u*, int, IppiSize);
    IppStatus (*ippiCopy_8u_C3R)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
    IppStatus (*ippiCopy_8u_C4R)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
    IppStatus (*ippiMirror_8u_C4R)(const Ipp8u*, int, Ipp8u*, int, IppiSize, IppiAxis);
    IppStatus (*ippiResize_8u_C1R)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize,
                                   double, double, int);
    IppStatus (*ippiResize_8u_C3R)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize,
                                   double, double, int);
    IppStatus (*ippiResize_8u_AC4R)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int, IppiSize,
                                    double, double, int);
    IppStatus (*ippiResizeGetBufSize)(IppiRect, IppiRect, int, int, int*);
    IppStatus (*ippiResizeSqrPixel_8u_C1R)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int,
                                           IppiRect, double, double, double, double, int, Ipp8u*);
    IppStatus (*ippiResizeSqrPixel_8u_C3R)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int,
                                           IppiRect, double, double, double, double, int, Ipp8u*);
    IppStatus (*ippiResizeSqrPixel_8u_AC4R)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int,
                                            IppiRect, double, double, double, double, int, Ipp8u*);
    IppStatus (*ippiRGBToYCbCr422_8u_C3C2R)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
    IppStatus (*ippiBGRToYCbCr422_8u_C3C2R)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
    IppStatus (*ippiBGRToCbYCr422_8u_AC4C2R)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
    IppStatus (*ippiBGR555ToYCbCr422_16u8u_C3C2R)(const Ipp16u*, int, Ipp8u*, int, IppiSize);
    IppStatus (*ippiYCbCr422ToBGR_8u_C2C3R)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
    IppStatus (*ippiYCbCr422_8u_C2P3R)(const Ipp8u*, int, Ipp8u* [3], int[3], IppiSize);
    IppStatus (*ippiYCbCr422_8u_P3C2R)(const Ipp8u* [3], int[3], Ipp8u*, int, IppiSize);
    IppStatus (*ippiResizeYUV422_8u_C2R)(const Ipp8u*, IppiSize, int, IppiRect, Ipp8u*, int,
                                         IppiSize, double, double, int);
    IppStatus (*ippiDeinterlaceFilterTriangle_8u_C1R)(const Ipp8u*, int, Ipp8u*, int, IppiSize,
                                                      Ipp32u, Ipp32u);
} NolUtilsKernelSet;

// Kernel set indices.
enum {
    NOL_KSET_PORTABLE = 0,
    NOL_KSET_SSE2 = 1,
    NOL_KSET_SSE3 = 2,
    NOL_KSET_SSSE3 = 3,
    NOL_KSET_SSE41 = 4,
    NOL_KSET_AVX2 = 5,
    NOL_KSET_COUNT = 6
};

// The processor type code in force (NOL_CPU_TYPE or the probe).
NOLUTILS_API int nolUtilsProcessorType(void);
// The code the probe reports for this processor, ignoring NOL_CPU_TYPE.
NOLUTILS_API int nolUtilsProbeProcessorType(void);
// The kernel set a processor type code selects (NOL_KSET_*).
NOLUTILS_API int nolUtilsKernelSetForType(int processorType);
// Whether this processor can run kernel set `index`.
NOLUTILS_API int nolUtilsKernelSetSupported(int index);
// The table of kernel set `index`, or null for an index out of range.
NOLUTILS_API const NolUtilsKernelSet* nolUtilsGetKernelSet(int index);
// The index of the set that the exports dispatch to.
NOLUTILS_API int nolUtilsActiveKernelSet(void);

// Instruction-set extensions, as bits of a mask.
enum {
    NOL_CPU_SSE2 = 1u << 0,
    NOL_CPU_SSE3 = 1u << 1,
    NOL_CPU_SSSE3 = 1u << 2,
    NOL_CPU_SSE41 = 1u << 3,
    NOL_CPU_AVX2 = 1u << 4
};
// The extensions the whole suite may use: those the probe finds, limited to the kernel set of
// the processor type code in force (so NOL_CPU_TYPE limits every kernel library of the suite,
// and a code of 1..5 gives 0). Asks for the code on every call.
NOLUTILS_API unsigned nolUtilsProcessorFeatures(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // NOL_UTILS_H
