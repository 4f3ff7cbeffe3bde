// Fuzzes the still-image decode path as the importer uses it: the format chosen by signature,
// then PNG (libpng), JPEG (libjpeg-turbo), TIFF (libtiff) or BMP through our wrappers, with their
// size limits (lowered here so that each run stays quick).
#include <cstdlib>
#include <string>

#include "still_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolimp::BgrImage image;
    std::string message;
    HRESULT hr = nolimp::DecodeStillImage(data, size, &image, &message, 1u << 20);
    if (FAILED(hr) && message.empty()) abort();
    if (SUCCEEDED(hr) && (image.width == 0 || image.height == 0 ||
                          uint64_t(image.width) * image.height > (1u << 20) ||
                          image.pixels.size() != image.stride * image.height))
        abort();
    return 0;
}
