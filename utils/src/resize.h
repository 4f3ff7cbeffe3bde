// The resize engine shared by every kernel set: filter banks (computed once per call, the same for
// every set) and the separable two-pass driver that runs a set's row kernels.
#ifndef NOL_UTILS_RESIZE_H
#define NOL_UTILS_RESIZE_H

#include <cstdint>
#include <vector>

#include "kernels.h"

namespace nolutils {

// Interpolation kernel of an IPPI_INTER_* code.
struct KernelShape {
    enum Kind { kNearest, kLinear, kLagrange, kBC, kSuper, kLanczos } kind;
    double b = 0, c = 0;  // the B and C of the two-parameter cubics
};
bool KernelFromCode(int interpolation, KernelShape* shape);

// Taps of every output coordinate along one axis: output i reads samples start[i] .. start[i] +
// taps - 1 with the Q14 weights w[i * taps ..]; the weights of one output sum to 16384.
struct Bank {
    int n = 0;
    int taps = 0;
    std::vector<int32_t> start;
    std::vector<int16_t> w;
    // Every output i is sample start[0] + i with weight 16384 (a plain copy).
    bool identity = false;
    // With 2 or 4 taps: per group of 16 / taps outputs, the byte shuffle of the 16 source bytes
    // at the group's first start that lays out the group's taps; empty when a group spans more
    // than 16 bytes.
    std::vector<uint8_t> shuf;
};

// Builds the bank of n outputs whose sampling positions are pos[i] (in sample units of this
// axis), over the valid samples lo..hi; `factor` is the scale (for the area kernel). With
// `padForRows` the tap count is rounded up to 2, 4 or a multiple of 8 (the row filter's padding).
void BuildBank(Bank* bank, const std::vector<double>& pos, int lo, int hi, const KernelShape& k,
               double factor, bool padForRows);

// The same from a small per-thread cache of recently built banks. The pointer stays valid until
// this thread asks for more than 8 other banks.
const Bank* GetBank(const std::vector<double>& pos, int lo, int hi, const KernelShape& k,
                    double factor, bool padForRows);

enum class PixelLayout { kC1, kC3, kAC4, kYUY2 };

struct ResizeJob {
    PixelLayout layout;
    const uint8_t* src;  // first pixel of the (clipped) source region
    int srcStep;
    int srcW, srcH;     // source region size in pixels (even width for 4:2:2)
    const Bank* hbank;  // horizontal bank over 0 .. srcW - 1 (luma / colour channels)
    const Bank* cbank;  // 4:2:2 chroma bank over 0 .. srcW / 2 - 1
    const Bank* vbank;  // vertical bank over 0 .. srcH - 1 (not padded)
    uint8_t* dst;       // first pixel written
    int dstStep;
    int outW, outH;  // pixels written
};

void RunResize(const RowKernels& k, const ResizeJob& job);

}  // namespace nolutils

#endif  // NOL_UTILS_RESIZE_H
