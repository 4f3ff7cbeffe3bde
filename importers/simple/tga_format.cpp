// Targa header probe and decoder.

#include "tga_format.h"

#include <cstring>

#include "audio_format.h"  // kHrEndOfFile
#include "byte_source.h"
#include "text_format.h"

namespace nolimp {
namespace {

// Stored bytes per pixel of a header's depth (15-bit pixels take two bytes).
uint32_t StoredBytes(uint8_t bits) { return (bits + 7u) / 8u; }

// Converts one stored pixel to the delivered layout.
inline void PutPixel(const uint8_t* s, uint32_t stored, uint8_t* d) {
    switch (stored) {
        case 4:
            std::memcpy(d, s, 4);
            break;
        case 3:
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            break;
        case 2: {  // x1r5g5b5
            unsigned v = s[0] | (s[1] << 8);
            unsigned b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
            d[0] = static_cast<uint8_t>((b << 3) | (b >> 2));
            d[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
            d[2] = static_cast<uint8_t>((r << 3) | (r >> 2));
            break;
        }
        default:  // 8-bit grey
            d[0] = d[1] = d[2] = s[0];
            break;
    }
}

// Walks the destination in the stored pixel order, remapped to the layout's origin.
class PixelWriter {
  public:
    PixelWriter(const TgaFrameLayout& layout, uint8_t* frame, ImageOrigin stored_origin)
        : layout_(layout), frame_(frame) {
        flip_rows_ = ((stored_origin ^ layout.origin) & 2) != 0;
        flip_cols_ = ((stored_origin ^ layout.origin) & 1) != 0;
        StartRow();
    }
    bool Done() const { return row_ >= layout_.height; }
    void Put(const uint8_t* s, uint32_t stored) {
        PutPixel(s, stored, dst_);
        dst_ +=
            flip_cols_ ? -ptrdiff_t(layout_.bytes_per_pixel) : ptrdiff_t(layout_.bytes_per_pixel);
        if (++col_ == layout_.width) {
            col_ = 0;
            ++row_;
            StartRow();
        }
    }

  private:
    void StartRow() {
        if (row_ >= layout_.height) return;
        uint32_t r = flip_rows_ ? layout_.height - 1 - row_ : row_;
        uint8_t* line = frame_ + size_t(r) * size_t(layout_.step);
        dst_ = flip_cols_ ? line + size_t(layout_.width - 1) * layout_.bytes_per_pixel : line;
    }
    const TgaFrameLayout& layout_;
    uint8_t* frame_;
    uint8_t* dst_ = nullptr;
    uint32_t row_ = 0, col_ = 0;
    bool flip_rows_ = false, flip_cols_ = false;
};

}  // namespace

uint64_t TgaPixelDataOffset(const TgaHeader& h) {
    uint64_t pos = kTgaHeaderSize + uint64_t(h.id_length);
    if (h.colour_map_type != 0)
        pos += uint64_t(h.colour_map_length) * StoredBytes(h.colour_map_entry_bits);
    return pos;
}

uint64_t TgaLeastFileSize(const TgaHeader& h) {
    const uint64_t pixels = uint64_t(h.width) * h.height;
    const uint64_t stored = StoredBytes(h.bits_per_pixel);
    if (!TgaIsRunLength(h)) return TgaPixelDataOffset(h) + pixels * stored;
    return TgaPixelDataOffset(h) + (pixels + 127) / 128 * (1 + stored);
}

uint64_t TgaMostFileSize(const TgaHeader& h) {
    const uint64_t pixels = uint64_t(h.width) * h.height;
    const uint64_t stored = StoredBytes(h.bits_per_pixel);
    return TgaPixelDataOffset(h) + pixels * (stored + (TgaIsRunLength(h) ? 1 : 0));
}

bool ReadTgaHeader(const uint8_t* p, size_t size, TgaHeader* h) {
    if (size < kTgaHeaderSize) return false;
    h->id_length = p[0];
    h->colour_map_type = p[1];
    h->image_type = p[2];
    h->colour_map_length = Le16(p + 5);
    h->colour_map_entry_bits = p[7];
    h->width = Le16(p + 12);
    h->height = Le16(p + 14);
    h->bits_per_pixel = p[16];
    h->descriptor = p[17];
    return true;
}

const char* TgaImageTypeText(uint8_t t) {
    switch (t) {
        case 1:
            return "Uncompressed, Color-mapped Image.";
        case 2:
            return "Uncompressed, True-color Image.";
        case 3:
            return "Uncompressed, Black-and-white Image.";
        case 9:
            return "Run-length encoded, Color-mapped Image.";
        case 10:
            return "Run-length encoded, True-color Image.";
        case 11:
            return "Run-length encoded, Black-and-white Image.";
        default:
            return nullptr;
    }
}

HRESULT DescribeTga(const TgaHeader& h, TgaFrameLayout* layout, std::string* message) {
    message->clear();
    if (h.image_type == 0) {
        *message = "No Image Data Included.";
        return E_FAIL;
    }
    if (!TgaImageTypeText(h.image_type)) {
        *message = "Unknown image type.";
        return E_FAIL;
    }
    if (h.width == 0 || h.height == 0) {
        *message =
            StrPrintf("Invalid Targa image size %ux%u.", unsigned(h.width), unsigned(h.height));
        return E_FAIL;
    }
    uint8_t bits = h.bits_per_pixel;
    uint32_t delivered = 3;
    switch (h.image_type) {
        case 2:
        case 10:
            if (bits == 32) {
                delivered = 4;
            } else if (bits != 15 && bits != 16 && bits != 24) {
                *message =
                    StrPrintf("Unsupported Targa pixel depth: %u bits per pixel.", unsigned(bits));
                return E_FAIL;
            }
            break;
        case 3:
        case 11:
            if (bits != 8) {
                *message =
                    StrPrintf("Unsupported Targa pixel depth: %u bits per black-and-white pixel.",
                              unsigned(bits));
                return E_FAIL;
            }
            break;
        default:  // colour-mapped: described, refused when a frame is loaded
            break;
    }
    uint64_t bytes = uint64_t(h.width) * h.height * delivered;
    if (bytes > kMaxFrameBytes) {
        *message = StrPrintf("The Targa image is too large (%ux%u).", unsigned(h.width),
                             unsigned(h.height));
        return E_FAIL;
    }
    layout->width = h.width;
    layout->height = h.height;
    layout->bytes_per_pixel = delivered;
    layout->step = static_cast<LONG>(h.width * delivered);
    layout->origin = static_cast<ImageOrigin>((h.descriptor >> 4) & 3);
    layout->format = delivered == 4 ? PF_RGB32 : PF_RGB24;
    return S_OK;
}

HRESULT DecodeTga(const uint8_t* data, size_t size, const TgaFrameLayout& layout, uint8_t* frame,
                  size_t frame_bytes, std::string* message) {
    message->clear();
    TgaHeader h;
    if (!ReadTgaHeader(data, size, &h)) {
        *message = "The Targa file is shorter than its header.";
        return kHrEndOfFile;
    }
    switch (h.image_type) {
        case 0:
            *message = "No Image Data Included.";
            return E_FAIL;
        case 1:
            *message = "Uncompressed, Color-mapped Image is not supported.";
            return E_FAIL;
        case 9:
            *message = "Run-length encoded, Color-mapped Image is not supported.";
            return E_FAIL;
        case 2:
        case 3:
        case 10:
        case 11:
            break;
        default:
            *message = "Unknown image type.";
            return E_FAIL;
    }
    TgaFrameLayout mine;
    HRESULT hr = DescribeTga(h, &mine, message);
    if (FAILED(hr)) return hr;
    if (mine.width != layout.width || mine.height != layout.height ||
        mine.format != layout.format) {
        *message = StrPrintf(
            "The Targa image (%ux%u, %u bits per pixel) differs in size or depth from the first "
            "image of the sequence (%ux%u).",
            mine.width, mine.height, unsigned(h.bits_per_pixel), layout.width, layout.height);
        return E_FAIL;
    }
    if (uint64_t(layout.height) * uint64_t(layout.step) > frame_bytes) {
        *message = "The frame buffer is too small for the Targa image.";
        return E_INVALIDARG;
    }
    uint64_t pos = TgaPixelDataOffset(h);
    const uint32_t stored = StoredBytes(h.bits_per_pixel);
    const uint64_t pixels = uint64_t(layout.width) * layout.height;
    PixelWriter out(layout, frame, mine.origin);

    if (h.image_type == 2 || h.image_type == 3) {
        if (pos > size || (size - pos) / stored < pixels) {
            *message = "The Targa file ends before its pixel data does.";
            return kHrEndOfFile;
        }
        const uint8_t* s = data + pos;
        bool straight = mine.origin == layout.origin && stored == layout.bytes_per_pixel;
        if (straight) {
            std::memcpy(frame, s, pixels * stored);
        } else {
            for (uint64_t i = 0; i < pixels; ++i, s += stored) out.Put(s, stored);
        }
        return S_OK;
    }

    // Run-length packets: a count byte (bit 7: repeat one pixel, else literal pixels) followed
    // by the pixel(s); a packet reaching past the last pixel is cut there.
    uint64_t done = 0;
    while (done < pixels) {
        if (pos >= size) {
            *message = "The Targa file ends before its pixel data does.";
            return kHrEndOfFile;
        }
        uint8_t packet = data[pos++];
        uint32_t count = (packet & 0x7Fu) + 1;
        if (count > pixels - done) count = static_cast<uint32_t>(pixels - done);
        if (packet & 0x80) {
            if (size - pos < stored) {
                *message = "The Targa file ends before its pixel data does.";
                return kHrEndOfFile;
            }
            for (uint32_t k = 0; k < count; ++k) out.Put(data + pos, stored);
            pos += stored;
        } else {
            uint32_t literal = (packet & 0x7Fu) + 1;
            if ((size - pos) / stored < count) {
                *message = "The Targa file ends before its pixel data does.";
                return kHrEndOfFile;
            }
            for (uint32_t k = 0; k < count; ++k) out.Put(data + pos + size_t(k) * stored, stored);
            pos += size_t(literal) * stored;
        }
        done += count;
    }
    return S_OK;
}

}  // namespace nolimp
