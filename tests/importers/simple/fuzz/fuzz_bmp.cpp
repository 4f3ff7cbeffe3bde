// Fuzzes the BMP decoder (our own code among the still-image decoders).
#include <cstdlib>
#include <string>

#include "byte_source.h"
#include "still_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep each run quick: skip pictures of more than a million pixels.
    if (size >= 26) {
        bool core = data[14] == 12;
        int64_t w = core ? (data[18] | data[19] << 8) : int32_t(nolimp::Le32(data + 18));
        int64_t h =
            core ? (data[20] | data[21] << 8) : (size >= 26 ? int32_t(nolimp::Le32(data + 22)) : 0);
        if (w < 0) w = -w;
        if (h < 0) h = -h;
        if (w * h > (1 << 20)) return 0;
    }
    nolimp::BgrImage image;
    std::string message;
    HRESULT hr = nolimp::DecodeBmp(data, size, &image, &message);
    if (FAILED(hr) && message.empty()) abort();
    if (SUCCEEDED(hr) && image.pixels.size() != image.stride * image.height) abort();
    return 0;
}
