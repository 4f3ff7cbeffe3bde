// still_image.h - decoders of the still-image importer: BMP (our own code), PNG (libpng),
// JPEG (libjpeg-turbo) and TIFF (libtiff).
//
// Each decodes a whole file held in memory into 24-bit BGR lines, top line first, every line
// padded to a multiple of 4 bytes. The format is recognised by the file's first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace nolimp {

// Pictures larger than this are refused.
inline constexpr uint64_t kMaxImagePixels = 64u << 20;

struct BgrImage {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;            // bytes per line: width x 3 rounded up to a multiple of 4
    std::vector<uint8_t> pixels;  // height x stride bytes, B G R per pixel, top line first
};

// Line stride of a 24-bit picture of `width` pixels.
inline size_t BgrStride(uint32_t width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

// Decodes a BMP, PNG, JPEG or TIFF file. S_OK, or E_FAIL with `*message` naming the problem.
// Pictures of more than `max_pixels` pixels are refused from their headers.
HRESULT DecodeStillImage(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                         uint64_t max_pixels = kMaxImagePixels);

// The decoders themselves (DecodeStillImage picks one by the file's signature).
HRESULT DecodeBmp(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                  uint64_t max_pixels = kMaxImagePixels);
HRESULT DecodePng(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                  uint64_t max_pixels = kMaxImagePixels);
HRESULT DecodeJpeg(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                   uint64_t max_pixels = kMaxImagePixels);
HRESULT DecodeTiff(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                   uint64_t max_pixels = kMaxImagePixels);

}  // namespace nolimp
