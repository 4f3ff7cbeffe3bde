// Fuzzes the Targa probe and decoder: decodes into an exactly sized frame (ASan catches any write
// past it) in the file's own layout and in the other line order.
#include <cstdlib>
#include <string>
#include <vector>

#include "tga_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolimp::TgaHeader h;
    if (!nolimp::ReadTgaHeader(data, size, &h)) return 0;
    nolimp::TgaFrameLayout layout;
    std::string message;
    if (FAILED(nolimp::DescribeTga(h, &layout, &message))) {
        if (message.empty()) abort();
        return 0;
    }
    size_t bytes = size_t(layout.height) * size_t(layout.step);
    if (bytes > (1u << 20)) return 0;  // keep each run quick
    std::vector<uint8_t> frame(bytes);
    for (int flip = 0; flip < 2; ++flip) {
        nolimp::TgaFrameLayout want = layout;
        if (flip) want.origin = static_cast<ImageOrigin>(layout.origin ^ 3);
        HRESULT hr = nolimp::DecodeTga(data, size, want, frame.data(), frame.size(), &message);
        if (FAILED(hr) && message.empty()) abort();
    }
    return 0;
}
