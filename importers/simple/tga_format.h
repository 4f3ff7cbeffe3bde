// tga_format.h - Targa header probe and frame decoder of the Targa importer.
//
// Plain functions over a byte buffer (the mapped or read file): the header fields, the description
// of the frames the importer delivers, and the decoder of uncompressed and run-length encoded
// pixel data. They never read or write outside the buffers they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "NolTypes.h"

namespace nolimp {

inline constexpr size_t kTgaHeaderSize = 18;
// Frames larger than this are refused (the still buffer and the caller's frame are never huge).
inline constexpr uint64_t kMaxFrameBytes = 256u << 20;

struct TgaHeader {
    uint8_t id_length;
    uint8_t colour_map_type;
    uint8_t image_type;
    uint16_t colour_map_length;
    uint8_t colour_map_entry_bits;
    uint16_t width;
    uint16_t height;
    uint8_t bits_per_pixel;
    uint8_t descriptor;
};

// The frames a Targa file is delivered as.
struct TgaFrameLayout {
    uint32_t width;
    uint32_t height;
    uint32_t bytes_per_pixel;  // delivered: 3 (PF_RGB24) or 4 (PF_RGB32)
    LONG step;                 // width x bytes_per_pixel
    ImageOrigin origin;        // descriptor bits 4 (right to left) and 5 (top to bottom)
    PixelFormat format;
};

// Reads the 18-byte header; false when `size` is shorter.
bool ReadTgaHeader(const uint8_t* data, size_t size, TgaHeader* h);

// The trace text of an image type ("Uncompressed, True-color Image." ...), or null when unknown.
const char* TgaImageTypeText(uint8_t image_type);

// Checks a header as the importer's Open does and describes its frames: S_OK, or E_FAIL with
// `*message` ("No Image Data Included.", "Unknown image type.", a size or depth that cannot be
// delivered). Colour-mapped types pass here and are refused by DecodeTga.
HRESULT DescribeTga(const TgaHeader& h, TgaFrameLayout* layout, std::string* message);

// Whether the pixels are run-length encoded (types 9, 10 and 11).
inline bool TgaIsRunLength(const TgaHeader& h) { return h.image_type >= 9; }

// Where the pixel data begins: after the header, the image ID and the colour map.
uint64_t TgaPixelDataOffset(const TgaHeader& h);

// The fewest bytes a file with this header can hold its pixels in (every pixel stored for the
// uncompressed types; packets of 128 repeated pixels for the run-length types), and the most a
// run-length file needs (every packet a single literal pixel). A file shorter than the least size
// is refused before anything is allocated for its picture; bytes beyond the most are never read.
uint64_t TgaLeastFileSize(const TgaHeader& h);
uint64_t TgaMostFileSize(const TgaHeader& h);

// Decodes a whole Targa file into `frame` (height x step bytes, lines in `layout`'s origin).
// Refuses a file whose size or depth differs from `layout`, colour-mapped files and files that
// end before their pixels do; never writes more than `frame_bytes`.
HRESULT DecodeTga(const uint8_t* data, size_t size, const TgaFrameLayout& layout, uint8_t* frame,
                  size_t frame_bytes, std::string* message);

}  // namespace nolimp
