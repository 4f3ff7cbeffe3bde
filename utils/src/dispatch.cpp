// Loader: the processor type code, the choice of kernel set, the dispatch table filled once when
// the library is loaded, and the exported entry points that call through it.
#include <cstdlib>
#include <cstring>

#include "NolUtils.h"
#include "kernel_sets.h"

namespace nolutils {
namespace {

enum CpuCode {
    kCodeSse2 = 65,
    kCodeSse3 = 66,
    kCodeSsse3 = 67,
    kCodeSse41 = 68,
    kCodeSse42 = 69,
    kCodeAvx = 70,
    kCodeAvx2 = 71,
};

int Probe() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return kCodeAvx2;
    if (__builtin_cpu_supports("avx")) return kCodeAvx;
    if (__builtin_cpu_supports("sse4.2")) return kCodeSse42;
    if (__builtin_cpu_supports("sse4.1")) return kCodeSse41;
    if (__builtin_cpu_supports("ssse3")) return kCodeSsse3;
    if (__builtin_cpu_supports("sse3")) return kCodeSse3;
    return kCodeSse2;
}

// NOL_CPU_TYPE, when set to a decimal number, replaces the probe's code.
bool ForcedCode(int* code) {
    const char* env = std::getenv("NOL_CPU_TYPE");
    if (!env || !*env) return false;
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (*end != '\0') return false;
    *code = static_cast<int>(v);
    return true;
}

int CurrentCode() {
    int code;
    if (ForcedCode(&code)) return code;
    return Probe();
}

int SetForCode(int code) {
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            return NOL_KSET_PORTABLE;
        case 8:
        case 9:
        case 10:
        case 11:
        case 66:
            return NOL_KSET_SSE3;
        case 33:
        case 34:
        case 36:
        case 67:
            return NOL_KSET_SSSE3;
        case 35:
        case 37:
        case 68:
        case 69:
        case 70:
            return NOL_KSET_SSE41;
        case 71:
            return NOL_KSET_AVX2;
        default:
            return NOL_KSET_SSE2;
    }
}

bool Supported(int set) {
    const int probe = Probe();
    switch (set) {
        case NOL_KSET_PORTABLE:
        case NOL_KSET_SSE2:
            return true;
        case NOL_KSET_SSE3:
            return probe >= kCodeSse3;
        case NOL_KSET_SSSE3:
            return probe >= kCodeSsse3;
        case NOL_KSET_SSE41:
            return probe >= kCodeSse41;
        case NOL_KSET_AVX2:
            return probe >= kCodeAvx2;
        default:
            return false;
    }
}

// The extensions of a kernel set and of every set below it.
unsigned MaskOfSet(int set) {
    switch (set) {
        case NOL_KSET_PORTABLE:
            return 0;
        case NOL_KSET_SSE2:
            return NOL_CPU_SSE2;
        case NOL_KSET_SSE3:
            return NOL_CPU_SSE2 | NOL_CPU_SSE3;
        case NOL_KSET_SSSE3:
            return NOL_CPU_SSE2 | NOL_CPU_SSE3 | NOL_CPU_SSSE3;
        case NOL_KSET_SSE41:
            return NOL_CPU_SSE2 | NOL_CPU_SSE3 | NOL_CPU_SSSE3 | NOL_CPU_SSE41;
        default:
            return NOL_CPU_SSE2 | NOL_CPU_SSE3 | NOL_CPU_SSSE3 | NOL_CPU_SSE41 | NOL_CPU_AVX2;
    }
}

unsigned Features() {
    return MaskOfSet(SetForCode(Probe())) & MaskOfSet(SetForCode(CurrentCode()));
}

NolUtilsKernelSet g_table;
int g_active = NOL_KSET_SSE2;

// Runs when the library is loaded, before any export can be called. A forced code that names a
// set this processor cannot run falls back to the set of the probed code.
__attribute__((constructor)) void LoadKernelSet() {
    int set = SetForCode(CurrentCode());
    if (!Supported(set)) set = SetForCode(Probe());
    g_active = set;
    g_table = *KernelSetTable(set);
}

}  // namespace
}  // namespace nolutils

using nolutils::g_table;

extern "C" {

int hasSSE2(void) {
    const int code = nolutils::CurrentCode();
    return (code >= 1 && code <= 5) ? 0 : 1;
}

int nolUtilsProcessorType(void) { return nolutils::CurrentCode(); }
int nolUtilsProbeProcessorType(void) { return nolutils::Probe(); }
int nolUtilsKernelSetForType(int code) { return nolutils::SetForCode(code); }
int nolUtilsKernelSetSupported(int index) { return nolutils::Supported(index) ? 1 : 0; }
const NolUtilsKernelSet* nolUtilsGetKernelSet(int index) { return nolutils::KernelSetTable(index); }
int nolUtilsActiveKernelSet(void) { return nolutils::g_active; }
unsigned nolUtilsProcessorFeatures(void) { return nolutils::Features(); }

Ipp8u* ippsMalloc_8u(int len) { return g_table.ippsMalloc_8u(len); }
void ippsFree(void* ptr) { g_table.ippsFree(ptr); }
IppStatus ippsSet_8u(Ipp8u val, Ipp8u* pDst, int len) { return g_table.ippsSet_8u(val, pDst, len); }
IppStatus ippsSet_16s(Ipp16s val, Ipp16s* pDst, int len) {
    return g_table.ippsSet_16s(val, pDst, len);
}
IppStatus ippsSet_16sc(Ipp16sc val, Ipp16sc* pDst, int len) {
    return g_table.ippsSet_16sc(val, pDst, len);
}
IppStatus ippsSwapBytes_16u(const Ipp16u* pSrc, Ipp16u* pDst, int len) {
    return g_table.ippsSwapBytes_16u(pSrc, pDst, len);
}
IppStatus ippsSwapBytes_24u(const Ipp8u* pSrc, Ipp8u* pDst, int len) {
    return g_table.ippsSwapBytes_24u(pSrc, pDst, len);
}
IppStatus ippsSwapBytes_16u_I(Ipp16u* pSrcDst, int len) {
    return g_table.ippsSwapBytes_16u_I(pSrcDst, len);
}
IppStatus ippsSwapBytes_24u_I(Ipp8u* pSrcDst, int len) {
    return g_table.ippsSwapBytes_24u_I(pSrcDst, len);
}
IppStatus ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len) {
    return g_table.ippsCopy_8u(pSrc, pDst, len);
}
IppStatus ippsCopy_16s(const Ipp16s* pSrc, Ipp16s* pDst, int len) {
    return g_table.ippsCopy_16s(pSrc, pDst, len);
}
IppStatus ippsCopy_16sc(const Ipp16sc* pSrc, Ipp16sc* pDst, int len) {
    return g_table.ippsCopy_16sc(pSrc, pDst, len);
}
IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len) {
    return g_table.ippsAdd_32f_I(pSrc, pSrcDst, len);
}
IppStatus ippsRealToCplx_16s(const Ipp16s* pSrcRe, const Ipp16s* pSrcIm, Ipp16sc* pDst, int len) {
    return g_table.ippsRealToCplx_16s(pSrcRe, pSrcIm, pDst, len);
}
IppStatus ippsCplxToReal_16sc(const Ipp16sc* pSrc, Ipp16s* pDstRe, Ipp16s* pDstIm, int len) {
    return g_table.ippsCplxToReal_16sc(pSrc, pDstRe, pDstIm, len);
}
IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* pSrc, Ipp16s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor) {
    return g_table.ippsConvert_32f16s_Sfs(pSrc, pDst, len, rndMode, scaleFactor);
}
IppStatus ippiSet_8u_C4R(const Ipp8u value[4], Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return g_table.ippiSet_8u_C4R(value, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                          IppiSize roiSize) {
    return g_table.ippiCopy_8u_C3R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                          IppiSize roiSize) {
    return g_table.ippiCopy_8u_C4R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiMirror_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                            IppiSize roiSize, IppiAxis flip) {
    return g_table.ippiMirror_8u_C4R(pSrc, srcStep, pDst, dstStep, roiSize, flip);
}
IppStatus ippiResize_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                            Ipp8u* pDst, int dstStep, IppiSize dstRoiSize, double xFactor,
                            double yFactor, int interpolation) {
    return g_table.ippiResize_8u_C1R(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize,
                                     xFactor, yFactor, interpolation);
}
IppStatus ippiResize_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                            Ipp8u* pDst, int dstStep, IppiSize dstRoiSize, double xFactor,
                            double yFactor, int interpolation) {
    return g_table.ippiResize_8u_C3R(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize,
                                     xFactor, yFactor, interpolation);
}
IppStatus ippiResize_8u_AC4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                             Ipp8u* pDst, int dstStep, IppiSize dstRoiSize, double xFactor,
                             double yFactor, int interpolation) {
    return g_table.ippiResize_8u_AC4R(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoiSize,
                                      xFactor, yFactor, interpolation);
}
IppStatus ippiResizeGetBufSize(IppiRect srcRoi, IppiRect dstRoi, int nChannel, int interpolation,
                               int* pBufferSize) {
    return g_table.ippiResizeGetBufSize(srcRoi, dstRoi, nChannel, interpolation, pBufferSize);
}
IppStatus ippiResizeSqrPixel_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                    IppiRect srcRoi, Ipp8u* pDst, int dstStep, IppiRect dstRoi,
                                    double xFactor, double yFactor, double xShift, double yShift,
                                    int interpolation, Ipp8u* pBuffer) {
    return g_table.ippiResizeSqrPixel_8u_C1R(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoi,
                                             xFactor, yFactor, xShift, yShift, interpolation,
                                             pBuffer);
}
IppStatus ippiResizeSqrPixel_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                    IppiRect srcRoi, Ipp8u* pDst, int dstStep, IppiRect dstRoi,
                                    double xFactor, double yFactor, double xShift, double yShift,
                                    int interpolation, Ipp8u* pBuffer) {
    return g_table.ippiResizeSqrPixel_8u_C3R(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoi,
                                             xFactor, yFactor, xShift, yShift, interpolation,
                                             pBuffer);
}
IppStatus ippiResizeSqrPixel_8u_AC4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep,
                                     IppiRect srcRoi, Ipp8u* pDst, int dstStep, IppiRect dstRoi,
                                     double xFactor, double yFactor, double xShift, double yShift,
                                     int interpolation, Ipp8u* pBuffer) {
    return g_table.ippiResizeSqrPixel_8u_AC4R(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep, dstRoi,
                                              xFactor, yFactor, xShift, yShift, interpolation,
                                              pBuffer);
}
IppStatus ippiRGBToYCbCr422_8u_C3C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                     IppiSize roiSize) {
    return g_table.ippiRGBToYCbCr422_8u_C3C2R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiBGRToYCbCr422_8u_C3C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                     IppiSize roiSize) {
    return g_table.ippiBGRToYCbCr422_8u_C3C2R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiBGRToCbYCr422_8u_AC4C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                      IppiSize roiSize) {
    return g_table.ippiBGRToCbYCr422_8u_AC4C2R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiBGR555ToYCbCr422_16u8u_C3C2R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst,
                                           int dstStep, IppiSize roiSize) {
    return g_table.ippiBGR555ToYCbCr422_16u8u_C3C2R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiYCbCr422ToBGR_8u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                     IppiSize roiSize) {
    return g_table.ippiYCbCr422ToBGR_8u_C2C3R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiYCbCr422_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst[3], int dstStep[3],
                                IppiSize roiSize) {
    return g_table.ippiYCbCr422_8u_C2P3R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiYCbCr422_8u_P3C2R(const Ipp8u* pSrc[3], int srcStep[3], Ipp8u* pDst, int dstStep,
                                IppiSize roiSize) {
    return g_table.ippiYCbCr422_8u_P3C2R(pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiResizeYUV422_8u_C2R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi,
                                  Ipp8u* pDst, int dstStep, IppiSize dstRoiSize, double xFactor,
                                  double yFactor, int interpolation) {
    return g_table.ippiResizeYUV422_8u_C2R(pSrc, srcSize, srcStep, srcRoi, pDst, dstStep,
                                           dstRoiSize, xFactor, yFactor, interpolation);
}
IppStatus ippiDeinterlaceFilterTriangle_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst,
                                               int dstStep, IppiSize roiSize, Ipp32u centerWeight,
                                               Ipp32u layout) {
    return g_table.ippiDeinterlaceFilterTriangle_8u_C1R(pSrc, srcStep, pDst, dstStep, roiSize,
                                                        centerWeight, layout);
}

}  // extern "C"
