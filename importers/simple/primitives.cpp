// Primitives of the simple importers.

#include "primitives.h"

#include <algorithm>
#include <cstring>

#if NOL_HAVE_NOLUTILS
#include "NolUtils.h"
#endif

namespace nolimp {

void SwapBytes16(void* words, size_t count) {
#if NOL_HAVE_NOLUTILS
    auto* p = static_cast<Ipp16u*>(words);
    while (count > 0) {
        int n = static_cast<int>(std::min<size_t>(count, 1u << 30));
        ippsSwapBytes_16u_I(p, n);
        p += n;
        count -= static_cast<size_t>(n);
    }
#else
    auto* p = static_cast<uint8_t*>(words);
    for (size_t i = 0; i < count; ++i, p += 2) std::swap(p[0], p[1]);
#endif
}

namespace {

#if !NOL_HAVE_NOLUTILS
inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void BgrPairsToYuy2(const uint8_t* s, uint8_t* d, int pairs) {
    for (int i = 0; i < pairs; ++i, s += 6, d += 4) {
        int b0 = s[0], g0 = s[1], r0 = s[2], b1 = s[3], g1 = s[4], r1 = s[5];
        int sr = r0 + r1, sg = g0 + g1, sb = b0 + b1;
        d[0] = Clamp8((8414 * r0 + 16520 * g0 + 3208 * b0 + 540672) >> 15);
        d[1] = Clamp8((-4857 * sr - 9535 * sg + 14392 * sb + 8421376) >> 16);
        d[2] = Clamp8((8414 * r1 + 16520 * g1 + 3208 * b1 + 540672) >> 15);
        d[3] = Clamp8((14392 * sr - 12052 * sg - 2340 * sb + 8421376) >> 16);
    }
}
#endif

}  // namespace

void BgrToYuy2(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int width,
               int height) {
    if (width < 1 || height < 1) return;
    int even = width & ~1;
    if (even >= 2) {
#if NOL_HAVE_NOLUTILS
        ippiBGRToYCbCr422_8u_C3C2R(src, src_step, dst, dst_step, IppiSize{even, height});
#else
        for (int y = 0; y < height; ++y)
            BgrPairsToYuy2(src + ptrdiff_t(y) * src_step, dst + ptrdiff_t(y) * dst_step, even / 2);
#endif
    }
    if (width & 1) {
        // The odd last pixel is converted as a pair of itself: its own luma and its Cb.
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = src + ptrdiff_t(y) * src_step + 3 * ptrdiff_t(width - 1);
            uint8_t* d = dst + ptrdiff_t(y) * dst_step + 2 * ptrdiff_t(width - 1);
            const uint8_t twice[6] = {s[0], s[1], s[2], s[0], s[1], s[2]};
            uint8_t pair[4];
#if NOL_HAVE_NOLUTILS
            ippiBGRToYCbCr422_8u_C3C2R(twice, 6, pair, 4, IppiSize{2, 1});
#else
            BgrPairsToYuy2(twice, pair, 1);
#endif
            d[0] = pair[0];
            d[1] = pair[1];
        }
    }
}

}  // namespace nolimp
