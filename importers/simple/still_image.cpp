// Still-image decoders: BMP is read here, PNG, JPEG and TIFF through their libraries.

#include "still_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

#include "byte_source.h"
#include "text_format.h"

namespace nolimp {
namespace {

bool StartsWith(const uint8_t* d, size_t n, const char* sig, size_t len) {
    return n >= len && std::memcmp(d, sig, len) == 0;
}

HRESULT Allocate(uint32_t w, uint32_t h, uint64_t max_pixels, BgrImage* out, const char* kind,
                 std::string* message) {
    if (w == 0 || h == 0 || uint64_t(w) * h > max_pixels) {
        *message = StrPrintf("Unsupported %s image size %ux%u.", kind, w, h);
        return E_FAIL;
    }
    out->width = w;
    out->height = h;
    out->stride = BgrStride(w);
    out->pixels.assign(out->stride * h, 0);
    return S_OK;
}

// ---- BMP ----------------------------------------------------------------------------------

struct Mask {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    void Set(uint32_t m) {
        mask = m;
        shift = 0;
        bits = 0;
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (bits + shift < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    uint8_t Get(uint32_t v) const {
        if (!bits) return 0;
        uint32_t x = (v & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(x >> (bits - 8));
        uint32_t max = (1u << bits) - 1;
        return static_cast<uint8_t>((x * 255 + max / 2) / max);
    }
};

HRESULT BmpError(std::string* message, const char* what) {
    *message = StrPrintf("Invalid BMP file: %s.", what);
    return E_FAIL;
}

}  // namespace

HRESULT DecodeBmp(const uint8_t* d, size_t n, BgrImage* out, std::string* message,
                  uint64_t max_pixels) {
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return BmpError(message, "no BMP header");
    uint32_t bits_offset = Le32(d + 10);
    uint32_t hsize = Le32(d + 14);
    int64_t width, height;
    uint32_t bpp, compression = 0, colours_used = 0;
    size_t palette_entry = 4;
    Mask r, g, b;
    if (hsize == 12) {
        width = Le16(d + 18);
        height = Le16(d + 20);
        bpp = Le16(d + 24);
        palette_entry = 3;
    } else if (hsize == 40 || hsize == 52 || hsize == 56 || hsize == 64 || hsize == 108 ||
               hsize == 124) {
        if (n < 14 + size_t(hsize)) return BmpError(message, "truncated header");
        width = int32_t(Le32(d + 18));
        height = int32_t(Le32(d + 22));
        bpp = Le16(d + 28);
        compression = Le32(d + 30);
        colours_used = Le32(d + 46);
    } else {
        return BmpError(message, "unknown header size");
    }
    bool top_down = height < 0;
    if (top_down) height = -height;
    if (width <= 0 || height <= 0 || width > 0xFFFFFF || height > 0xFFFFFF)
        return BmpError(message, "invalid image size");
    size_t after_header = 14 + size_t(hsize);

    // Colour masks for 16 and 32 bits per pixel.
    if (bpp == 16) {
        r.Set(0x7C00);
        g.Set(0x03E0);
        b.Set(0x001F);
    } else if (bpp == 32) {
        r.Set(0xFF0000);
        g.Set(0x00FF00);
        b.Set(0x0000FF);
    }
    if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
        if (bpp != 16 && bpp != 32) return BmpError(message, "bit fields need 16 or 32 bits");
        // The masks follow a 40-byte header, or lie inside a larger one (from byte 54).
        const uint8_t* m = d + 54;
        if (hsize == 40 || hsize == 64) {
            size_t count = compression == 6 ? 4 : 3;
            if (n < after_header + 4 * count) return BmpError(message, "truncated colour masks");
            m = d + after_header;
            after_header += 4 * count;
        }
        r.Set(Le32(m));
        g.Set(Le32(m + 4));
        b.Set(Le32(m + 8));
    } else if (compression == 1 || compression == 2) {  // BI_RLE8, BI_RLE4
        if ((compression == 1 && bpp != 8) || (compression == 2 && bpp != 4))
            return BmpError(message, "run-length encoding does not match the pixel depth");
        if (top_down) return BmpError(message, "a run-length encoded image must be bottom-up");
    } else if (compression != 0) {
        *message = StrPrintf("Unsupported BMP compression %u.", compression);
        return E_FAIL;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        *message = StrPrintf("Unsupported BMP pixel depth: %u bits per pixel.", bpp);
        return E_FAIL;
    }

    // Palette.
    uint8_t palette[256][3] = {};
    if (bpp <= 8) {
        uint32_t max = 1u << bpp;
        uint32_t count = colours_used == 0 || colours_used > max ? max : colours_used;
        for (uint32_t i = 0; i < count; ++i) {
            size_t at = after_header + i * palette_entry;
            if (at + 3 > n) break;  // a short palette leaves black entries
            palette[i][0] = d[at];
            palette[i][1] = d[at + 1];
            palette[i][2] = d[at + 2];
        }
    }

    if (bits_offset >= n) return BmpError(message, "no pixel data");
    // Uncompressed pixels must all be in the file before a picture is allocated for them.
    const size_t row_bytes = ((size_t(width) * bpp + 31) / 32) * 4;
    if (compression != 1 && compression != 2) {
        const size_t avail = n - bits_offset;
        const size_t need_last = (size_t(width) * bpp + 7) / 8;  // the last row may lack padding
        if (avail / row_bytes < size_t(height) &&
            avail < row_bytes * size_t(height - 1) + need_last)
            return BmpError(message, "the file ends before its pixel data does");
    }
    HRESULT hr = Allocate(uint32_t(width), uint32_t(height), max_pixels, out, "BMP", message);
    if (FAILED(hr)) return hr;
    const uint32_t w = out->width, h = out->height;
    auto line = [&](uint32_t file_row) {  // output line of a stored row
        uint32_t y = top_down ? file_row : h - 1 - file_row;
        return out->pixels.data() + size_t(y) * out->stride;
    };
    auto put_index = [&](uint8_t* dst, uint32_t index) {
        const uint8_t* c = palette[index & 255];
        dst[0] = c[0];
        dst[1] = c[1];
        dst[2] = c[2];
    };
    const uint8_t* px = d + bits_offset;
    size_t avail = n - bits_offset;

    if (compression == 1 || compression == 2) {
        // Run-length data: (count, index) pairs and escapes (0,0 end of line; 0,1 end of
        // picture; 0,2 move by dx,dy; 0,k k literal indexes padded to a 16-bit boundary).
        uint32_t x = 0, row = 0;
        size_t p = 0;
        bool rle4 = compression == 2;
        auto put = [&](uint32_t index) {
            if (x < w && row < h) put_index(line(row) + size_t(x) * 3, index);
            ++x;
        };
        while (row < h) {
            if (p + 2 > avail) return BmpError(message, "truncated run-length data");
            uint8_t count = px[p], value = px[p + 1];
            p += 2;
            if (count) {
                for (uint32_t k = 0; k < count; ++k)
                    put(rle4 ? ((k & 1) ? value & 15 : value >> 4) : value);
                continue;
            }
            if (value == 0) {
                x = 0;
                ++row;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                if (p + 2 > avail) return BmpError(message, "truncated run-length data");
                x += px[p];
                row += px[p + 1];
                p += 2;
            } else {
                size_t bytes = rle4 ? (value + 1u) / 2 : value;
                if (p + bytes > avail) return BmpError(message, "truncated run-length data");
                for (uint32_t k = 0; k < value; ++k)
                    put(rle4 ? ((k & 1) ? px[p + k / 2] & 15 : px[p + k / 2] >> 4) : px[p + k]);
                p += (bytes + 1) & ~size_t(1);
            }
        }
        return S_OK;
    }

    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* s = px + size_t(row) * row_bytes;
        uint8_t* o = line(row);
        for (uint32_t x = 0; x < w; ++x, o += 3) {
            switch (bpp) {
                case 1:
                    put_index(o, (s[x >> 3] >> (7 - (x & 7))) & 1);
                    break;
                case 4:
                    put_index(o, (x & 1) ? s[x >> 1] & 15 : s[x >> 1] >> 4);
                    break;
                case 8:
                    put_index(o, s[x]);
                    break;
                case 16: {
                    uint32_t v = Le16(s + 2 * size_t(x));
                    o[0] = b.Get(v);
                    o[1] = g.Get(v);
                    o[2] = r.Get(v);
                    break;
                }
                case 24:
                    o[0] = s[3 * size_t(x)];
                    o[1] = s[3 * size_t(x) + 1];
                    o[2] = s[3 * size_t(x) + 2];
                    break;
                default: {
                    uint32_t v = Le32(s + 4 * size_t(x));
                    o[0] = b.Get(v);
                    o[1] = g.Get(v);
                    o[2] = r.Get(v);
                    break;
                }
            }
        }
    }
    return S_OK;
}

// ---- PNG ----------------------------------------------------------------------------------

namespace {

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
    char error[256];
};

void PngError(png_structp png, png_const_charp msg) {
    auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(s->error, sizeof(s->error), "%s", msg ? msg : "unknown error");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > s->size - s->pos) png_error(png, "the file ends before its image data does");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

// Decodes with libpng's jump-based error handling; only plain data lives in this frame.
bool PngDecodeInto(png_structp png, png_infop info, PngSource* src, uint64_t max_pixels,
                   BgrImage* out, png_bytep* rows, size_t max_rows, bool* too_large) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, src, PngRead);
    png_set_user_limits(png, 0x1000000, 0x1000000);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (uint64_t(w) * h > max_pixels || h > max_rows) {
        *too_large = true;
        return false;
    }
    int type = png_get_color_type(png, info);
    png_set_scale_16(png);
    png_set_packing(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);  // tRNS is not expanded; alpha channels are dropped
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 3) png_error(png, "unexpected line layout");
    out->width = w;
    out->height = h;
    out->stride = BgrStride(w);
    out->pixels.assign(out->stride * h, 0);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out->pixels.data() + size_t(y) * out->stride;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

HRESULT DecodePng(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                  uint64_t max_pixels) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        *message = "Invalid PNG file: no PNG signature.";
        return E_FAIL;
    }
    PngSource src{data, size, 0, {0}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngError, PngWarning);
    if (!png) return E_OUTOFMEMORY;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return E_OUTOFMEMORY;
    }
    // Row pointers for the largest picture accepted (allocated before any jump can happen).
    std::vector<png_bytep> rows(0x10000);
    bool too_large = false;
    bool ok = PngDecodeInto(png, info, &src, max_pixels, out, rows.data(), rows.size(), &too_large);
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) return S_OK;
    out->pixels.clear();
    *message = too_large ? std::string("Unsupported PNG image size.")
                         : StrPrintf("Invalid PNG file: %s.", src.error);
    return E_FAIL;
}

// ---- JPEG ---------------------------------------------------------------------------------

namespace {

// Memory libjpeg may use for one picture (its whole-image buffers of progressive files).
constexpr long kMaxJpegMemory = 512L << 20;

struct JpegErrors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    bool damaged;  // the data was corrupt or ended before the picture did
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    e->mgr.format_message(cinfo, e->text);
    longjmp(e->jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

// Warnings that say nothing about the pixels: an unknown JFIF revision or Adobe transform code,
// a damaged ICC profile (not used), and stray bytes between two segments.
bool JpegWarningIsHarmless(int code) {
    return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC ||
           code == JWRN_EXTRANEOUS_DATA;
}

// libjpeg reports damaged data as warnings and goes on with made-up pixels; those files fail.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (level < 0 && !JpegWarningIsHarmless(e->mgr.msg_code) && !e->damaged) {
        e->damaged = true;
        e->mgr.format_message(cinfo, e->text);
    }
}

enum class JpegOutcome { kOk, kError, kTooLarge, kUnsupported };

JpegOutcome JpegDecodeInto(jpeg_decompress_struct* cinfo, JpegErrors* err, uint64_t max_pixels,
                           const uint8_t* data, size_t size, BgrImage* out, uint8_t* cmyk_line,
                           size_t cmyk_capacity) {
    if (setjmp(err->jump)) return JpegOutcome::kError;
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = kMaxJpegMemory;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    // The declared size is judged before libjpeg allocates anything for the picture.
    if (cinfo->image_width == 0 || cinfo->image_height == 0 ||
        uint64_t(cinfo->image_width) * cinfo->image_height > max_pixels)
        return JpegOutcome::kTooLarge;
    bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(cinfo);
    uint32_t w = cinfo->output_width, h = cinfo->output_height;
    if (w == 0 || h == 0 || uint64_t(w) * h > max_pixels) return JpegOutcome::kTooLarge;
    if (cmyk && size_t(w) * 4 > cmyk_capacity) return JpegOutcome::kTooLarge;
    if (cinfo->output_components != (cmyk ? 4 : 3)) return JpegOutcome::kUnsupported;
    out->width = w;
    out->height = h;
    out->stride = BgrStride(w);
    out->pixels.assign(out->stride * h, 0);
    // Adobe writes CMYK inverted.
    bool inverted = cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < h) {
        uint8_t* dst = out->pixels.data() + size_t(cinfo->output_scanline) * out->stride;
        JSAMPROW row = cmyk ? cmyk_line : dst;
        jpeg_read_scanlines(cinfo, &row, 1);
        if (err->damaged) return JpegOutcome::kError;
        if (cmyk) {
            for (uint32_t x = 0; x < w; ++x) {
                unsigned c = cmyk_line[4 * x], m = cmyk_line[4 * x + 1], y = cmyk_line[4 * x + 2],
                         k = cmyk_line[4 * x + 3];
                if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
                dst[3 * x] = static_cast<uint8_t>((y * k + 127) / 255);
                dst[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
                dst[3 * x + 2] = static_cast<uint8_t>((c * k + 127) / 255);
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return err->damaged ? JpegOutcome::kError : JpegOutcome::kOk;
}

}  // namespace

HRESULT DecodeJpeg(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                   uint64_t max_pixels) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) {
        *message = "Invalid JPEG file: no JPEG signature.";
        return E_FAIL;
    }
    jpeg_decompress_struct cinfo;
    JpegErrors err;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegOutputMessage;
    err.mgr.emit_message = JpegEmitMessage;
    err.text[0] = 0;
    err.damaged = false;
    std::vector<uint8_t> cmyk_line(4 * 65536);
    JpegOutcome r = JpegDecodeInto(&cinfo, &err, max_pixels, data, size, out, cmyk_line.data(),
                                   cmyk_line.size());
    jpeg_destroy_decompress(&cinfo);
    switch (r) {
        case JpegOutcome::kOk:
            return S_OK;
        case JpegOutcome::kTooLarge:
            *message = "Unsupported JPEG image size.";
            break;
        case JpegOutcome::kUnsupported:
            *message = "Unsupported JPEG colour layout.";
            break;
        default:
            *message = StrPrintf("Invalid JPEG file: %s.", err.text);
            break;
    }
    out->pixels.clear();
    return E_FAIL;
}

// ---- TIFF ---------------------------------------------------------------------------------

namespace {

struct TiffMemory {
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
    std::string* error;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TiffMemory*>(h);
    if (n <= 0 || m->pos >= m->size) return 0;
    uint64_t k = m->size - m->pos;
    if (uint64_t(n) < k) k = uint64_t(n);
    std::memcpy(buf, m->data + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    m->pos = base + off;
    return m->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffErrorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof(buf), fmt, ap);
        *text = module ? std::string(module) + ": " + buf : std::string(buf);
    }
    return 1;
}
int TiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

HRESULT DecodeTiff(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                   uint64_t max_pixels) {
    if (!(StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
          StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4))) {
        *message = "Invalid TIFF file: no TIFF signature.";
        return E_FAIL;
    }
    std::string error;
    TiffMemory mem{data, size, 0, &error};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return E_OUTOFMEMORY;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffErrorHandler, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffWarningHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 30);
    TIFF* tif = TIFFClientOpenExt("image", "rm", &mem, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                  TiffSize, TiffMap, TiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        *message =
            StrPrintf("Invalid TIFF file: %s.", error.empty() ? "cannot open" : error.c_str());
        return E_FAIL;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // Uncompressed pixels must all be in the file before a picture is allocated for them.
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (compression == COMPRESSION_NONE && w != 0 && h != 0) {
        const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        const uint64_t need = uint64_t(TIFFScanlineSize64(tif)) * h * planes;
        if (need > size) {
            TIFFClose(tif);
            *message = StrPrintf(
                "Invalid TIFF file: the file ends before its pixel data does (%ux%u pixels need "
                "%llu bytes).",
                w, h, static_cast<unsigned long long>(need));
            return E_FAIL;
        }
    }
    HRESULT hr = Allocate(w, h, max_pixels, out, "TIFF", message);
    if (FAILED(hr)) {
        TIFFClose(tif);
        return hr;
    }
    char why[1024] = {0};
    if (!TIFFRGBAImageOK(tif, why)) {
        TIFFClose(tif);
        out->pixels.clear();
        *message = StrPrintf("Unsupported TIFF image: %s.", why);
        return E_FAIL;
    }
    std::vector<uint32_t> raster(size_t(w) * h);
    int ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) {
        out->pixels.clear();
        *message =
            StrPrintf("Invalid TIFF file: %s.", error.empty() ? "cannot read" : error.c_str());
        return E_FAIL;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t* s = raster.data() + size_t(y) * w;
        uint8_t* o = out->pixels.data() + size_t(y) * out->stride;
        for (uint32_t x = 0; x < w; ++x, o += 3) {
            o[0] = static_cast<uint8_t>(TIFFGetB(s[x]));
            o[1] = static_cast<uint8_t>(TIFFGetG(s[x]));
            o[2] = static_cast<uint8_t>(TIFFGetR(s[x]));
        }
    }
    return S_OK;
}

HRESULT DecodeStillImage(const uint8_t* data, size_t size, BgrImage* out, std::string* message,
                         uint64_t max_pixels) {
    message->clear();
    if (StartsWith(data, size, "BM", 2)) return DecodeBmp(data, size, out, message, max_pixels);
    if (StartsWith(data, size, "\x89PNG", 4))
        return DecodePng(data, size, out, message, max_pixels);
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return DecodeJpeg(data, size, out, message, max_pixels);
    if (StartsWith(data, size, "II", 2) || StartsWith(data, size, "MM", 2))
        return DecodeTiff(data, size, out, message, max_pixels);
    *message = "Unknown image file format (BMP, PNG, JPEG and TIFF can be read).";
    return E_FAIL;
}

}  // namespace nolimp
