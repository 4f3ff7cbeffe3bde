// PSNR of a shown picture (0xFFRRGGBB pixels, as a video surface holds them) against the same
// picture as RGB bytes (as ffmpeg's rgb24 decode gives it).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nol_test {

// 99 for identical pictures.
inline double ShownPicturePsnr(const std::vector<uint32_t>& pixels, const uint8_t* rgb) {
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = int((pixels[i] >> (16 - 8 * c)) & 0xFF) - int(rgb[i * 3 + size_t(c)]);
            sum += d * d;
        }
    const double mse = sum / double(pixels.size() * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace nol_test
