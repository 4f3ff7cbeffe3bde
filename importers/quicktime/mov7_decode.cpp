// CNolMov7: one stored video sample into one output frame. Stored 4:2:2 and RGB formats are
// converted here; every other compression goes through a decompression session of the media
// layer, whose pixel format is chosen from what the codec produces.

#include <algorithm>
#include <cstring>

#include "NolUtils.h"
#include "mov7_importer.h"
#include "movie_source.h"

namespace nolqt {
namespace {

using media::OSType;
using nolavi::Format;

enum class Stored {
    kNone,
    k2vuy,
    kYuvs,
    kYuv2,
    kV210,
    kAv1x,
    k24bg,
    kBgra,
    kRaw16,
    kRaw24,
    kRaw32,
    kRawOther
};

Stored StoredKind(const media::ImageDescription& d) {
    switch (d.compression_type) {
        case OSType("2vuy"):
        case OSType("2VUY"):
        case OSType("2Vuy"):
        case OSType("UYVY"):
            return Stored::k2vuy;
        case OSType("yuvs"):
            return Stored::kYuvs;
        case OSType("yuv2"):
        case OSType("yuvu"):
            return Stored::kYuv2;
        case OSType("v210"):
            return Stored::kV210;
        case OSType("AV1x"):
            return Stored::kAv1x;
        case OSType("24BG"):
            return Stored::k24bg;
        case OSType("BGRA"):
            return Stored::kBgra;
        case OSType("raw "):
            return d.depth == 16   ? Stored::kRaw16
                   : d.depth == 24 ? Stored::kRaw24
                   : d.depth == 32 ? Stored::kRaw32
                                   : Stored::kRawOther;
        default:
            return Stored::kNone;
    }
}

bool IsYuv(Stored k) {
    return k == Stored::k2vuy || k == Stored::kYuvs || k == Stored::kYuv2 || k == Stored::kV210 ||
           k == Stored::kAv1x;
}

// Bytes a stored frame of w x h pixels needs.
size_t StoredSize(Stored k, size_t w, size_t h) {
    switch (k) {
        case Stored::kV210:
            return (w + 47) / 48 * 128 * h;
        case Stored::k24bg:
        case Stored::kRaw24:
            return 3 * w * h;
        case Stored::kBgra:
        case Stored::kRaw32:
            return 4 * w * h;
        case Stored::kRaw16:
            return (w + 3) / 4 * 8 * h;
        default:
            return 2 * w * h;
    }
}

uint8_t Top8(uint32_t word, int low_bit) { return uint8_t((word >> low_bit) & 0xFF); }

}  // namespace

// ---- Reading ----

HRESULT CNolMov7::GetVideo(const SampleCursor& c, uint32_t* flags) {
    *flags = 0;
    if (!movie_ || !c.valid()) return S_FALSE;
    const uint32_t index = uint32_t(c.number - 1);
    if (index >= movie_->samples().size()) return S_FALSE;
    // A compressed sample is read by the decompression session itself, in decode order (the
    // movie's samples share one description): reading it here too would cost a second pass
    // over the file, with a seek for every picture shown out of decode order.
    if (StoredKind(movie_->description()) == Stored::kNone) {
        current_ = movie_->description();
        current_index_ = index;
        *flags = movie_->samples()[index].flags;
        return S_OK;
    }
    services_.StreamReadBegin();
    const int e = movie_->ReadVideoSample(index, &sample_, &current_);
    services_.StreamReadEnd();
    if (e == media::kMovieEofErr) return S_FALSE;
    if (e == media::kMovieMemFull) return E_OUTOFMEMORY;
    if (e != media::kMovieNoErr) {
        services_.Warning(Format("GetVideo() failed : error = %d", e));
        return E_FAIL;
    }
    current_index_ = index;
    *flags = movie_->samples()[index].flags;
    return S_OK;
}

HRESULT CNolMov7::CheckStoredFrames() {
    const media::ImageDescription& d = movie_->description();
    const Stored kind = StoredKind(d);
    if (kind == Stored::kNone || kind == Stored::kRawOther || movie_->samples().empty())
        return S_OK;
    const int e = movie_->ReadVideoSample(0, &sample_, &current_);
    if (e == media::kMovieMemFull) return E_OUTOFMEMORY;
    const size_t need = StoredSize(kind, width_, height_);
    if (e != media::kMovieNoErr || sample_.size() < need) {
        services_.Error(
            Format("The stored frames are smaller than their declared size: the first "
                   "holds %zu bytes, where %u x %u pixels of '%s' take %zu.",
                   e == media::kMovieNoErr ? sample_.size() : size_t(0), width_, height_,
                   nolavi::FourCCText(__builtin_bswap32(d.compression_type)).c_str(), need));
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CNolMov7::DecodeSample(const SampleCursor& c, uint8_t* dest) {
    FrameTimeRecord r;
    r.value = c.display_time;
    r.scale = int32_t(media_time_scale_);
    r.duration = c.duration;
    r.frame_number = uint32_t(c.number);
    r.decode_time = c.decode_time;
    return (this->*decoder_)(dest, r);
}

HRESULT CNolMov7::DecodeFrameYuy2(uint8_t* dest, const FrameTimeRecord& record) {
    return Decode(Output::kYuy2, dest, record);
}

HRESULT CNolMov7::DecodeFrameRgb24(uint8_t* dest, const FrameTimeRecord& record) {
    return Decode(Output::kRgb24, dest, record);
}

// The decoders write rows of exactly `width_` pixels; a width that is not a multiple of 4 is
// then spread to the padded rows that the reported line pitch promises.
HRESULT CNolMov7::Decode(Output out, uint8_t* dest, const FrameTimeRecord& record) {
    const size_t bpp = out == Output::kYuy2 ? 2 : 3;
    const size_t row = size_t(width_) * bpp, step = size_t(RowPixels()) * bpp;
    std::vector<uint8_t> packed;
    uint8_t* target = dest;
    if (row != step) {
        packed.resize(row * height_);
        target = packed.data();
    }
    const HRESULT hr = StoredKind(current_) != Stored::kNone
                           ? ConvertStored(out, target)
                           : DecodeWithSession(out, target, record);
    if (hr != S_OK) return hr;
    if (row != step) {
        for (size_t y = 0; y < height_; ++y) {
            std::memcpy(dest + y * step, target + y * row, row);
            std::memset(dest + y * step + row, 0, step - row);
        }
    }
    Counted();
    return S_OK;
}

// ---- Stored formats ----

HRESULT CNolMov7::ConvertStored(Output out, uint8_t* dest) {
    const Stored kind = StoredKind(current_);
    const size_t w = width_, h = height_, pixels = w * h;
    const IppiSize roi{int(w), int(h)};
    if (kind == Stored::kRawOther) return E_FAIL;
    if (sample_.size() < StoredSize(kind, w, h)) {
        services_.Error(Format("The stored frame is too short (%zu bytes for %zu x %zu pixels).",
                               sample_.size(), w, h));
        return E_FAIL;
    }
    uint8_t* src = sample_.data();
    uint8_t* conv = conversion_.data();
    services_.ColorSpaceConvertBegin();
    // 4:2:2 formats: packed YUY2 first, in the destination or (for BGR output) the conversion
    // buffer.
    if (IsYuv(kind)) {
        uint8_t* yuy2 = out == Output::kYuy2 ? dest : conv;
        switch (kind) {
            case Stored::k2vuy:
                ippsSwapBytes_16u(reinterpret_cast<const Ipp16u*>(src),
                                  reinterpret_cast<Ipp16u*>(yuy2), int(pixels));
                break;
            case Stored::kYuvs:
                std::memcpy(yuy2, src, 2 * pixels);
                break;
            case Stored::kYuv2:
                for (size_t i = 0; i < 2 * pixels; i += 4) {
                    yuy2[i] = src[i];
                    yuy2[i + 1] = src[i + 1] ^ 0x80;
                    yuy2[i + 2] = src[i + 2];
                    yuy2[i + 3] = src[i + 3] ^ 0x80;
                }
                break;
            case Stored::kV210: {
                // Rows of 48-pixel blocks of 128 bytes; each 16 bytes hold six pixels.
                const size_t stride = (w + 47) / 48 * 128;
                for (size_t y = 0; y < h; ++y) {
                    const uint8_t* s = src + y * stride;
                    uint8_t* d = yuy2 + y * 2 * w;
                    for (size_t g = 0; g < w / 6; ++g, s += 16, d += 12) {
                        uint32_t W[4];
                        for (int k = 0; k < 4; ++k) W[k] = nolavi::Le32(s + 4 * k);
                        const uint8_t px[12] = {Top8(W[0], 12), Top8(W[0], 2),  Top8(W[1], 2),
                                                Top8(W[0], 22), Top8(W[1], 22), Top8(W[1], 12),
                                                Top8(W[2], 12), Top8(W[2], 2),  Top8(W[3], 2),
                                                Top8(W[2], 22), Top8(W[3], 22), Top8(W[3], 12)};
                        std::memcpy(d, px, 12);
                    }
                }
                break;
            }
            default:  // AV1x: the last 2wh bytes of the sample, byte-swapped
                ippsSwapBytes_16u(
                    reinterpret_cast<const Ipp16u*>(src + sample_.size() - 2 * pixels),
                    reinterpret_cast<Ipp16u*>(yuy2), int(pixels));
                break;
        }
        if (out == Output::kRgb24)
            ippiYCbCr422ToBGR_8u_C2C3R(conv, int(2 * w), dest, int(3 * w), roi);
        services_.ColorSpaceConvertEnd();
        return S_OK;
    }
    if (kind == Stored::kRaw16) {
        ippsSwapBytes_16u_I(reinterpret_cast<Ipp16u*>(src), int(StoredSize(kind, w, h) / 2));
        const size_t src_step = (w + 3) / 4 * 8;
        if (out == Output::kYuy2) {
            ippiBGR555ToYCbCr422_16u8u_C3C2R(reinterpret_cast<const Ipp16u*>(src), int(src_step),
                                             dest, int(w / 4 * 8), roi);
        } else {
            for (size_t y = 0; y < h; ++y) {
                for (size_t x = 0; x < w; ++x) {
                    const uint16_t p =
                        uint16_t(src[y * src_step + 2 * x] | (src[y * src_step + 2 * x + 1] << 8));
                    uint8_t* d = dest + 3 * (y * w + x);
                    d[0] = uint8_t((p & 31) * 8);
                    d[1] = uint8_t(((p >> 5) & 31) * 8);
                    d[2] = uint8_t(((p >> 10) & 31) * 8);
                }
            }
        }
        services_.ColorSpaceConvertEnd();
        return S_OK;
    }
    // RGB formats: 24-bit BGR first, in the destination or (for YUY2 output) the conversion
    // buffer, then the BGR to 4:2:2 conversion (the same as the RGB one with the bytes swapped).
    uint8_t* bgr = out == Output::kRgb24 ? dest : conv;
    switch (kind) {
        case Stored::k24bg:
            std::memcpy(bgr, src, 3 * pixels);
            break;
        case Stored::kBgra:
            for (size_t i = 0; i < pixels; ++i) std::memcpy(bgr + 3 * i, src + 4 * i, 3);
            break;
        case Stored::kRaw24:
            ippsSwapBytes_24u(src, bgr, int(pixels));
            break;
        default:  // raw 32: A R G B
            for (size_t i = 0; i < pixels; ++i) {
                bgr[3 * i] = src[4 * i + 3];
                bgr[3 * i + 1] = src[4 * i + 2];
                bgr[3 * i + 2] = src[4 * i + 1];
            }
            break;
    }
    if (out == Output::kYuy2) ippiBGRToYCbCr422_8u_C3C2R(conv, int(3 * w), dest, int(2 * w), roi);
    services_.ColorSpaceConvertEnd();
    return S_OK;
}

// ---- Decompression sessions ----

HRESULT CNolMov7::CreateDecompressionSession(Output out) {
    // The codec's own pixel formats: packed 4:2:2 when it lists it; else 32-bit ARGB, except for
    // compressions named ?VQ? (vector quantisers), which are asked for 4:2:2 all the same.
    const uint32_t listed = movie_->NativePixelFormats();
    const uint32_t type = current_.compression_type;
    const bool vq = ((type >> 16) & 0xFF) == 'V' && ((type >> 8) & 0xFF) == 'Q';
    const uint32_t format =
        (listed & 0x4) || vq ? media::kPixelFormat2vuy : media::kPixelFormat32ARGB;
    session_.reset();
    const int e = media::DecompressionSession::Create(movie_.get(), format, int32_t(width_),
                                                      int32_t(height_), &session_);
    if (e != media::kMovieNoErr) {
        services_.Error(out == Output::kYuy2
                            ? Format("ICMDecompressionSessionCreate() failed : error = %d", e)
                            : Format("DecompressSequenceBegin() failed : error = %d", e));
        return E_FAIL;
    }
    session_format_ = format;
    session_output_ = out;
    codec_type_ = type;
    return S_OK;
}

HRESULT CNolMov7::DecodeWithSession(Output out, uint8_t* dest, const FrameTimeRecord& record) {
    if (!session_ || current_.compression_type != codec_type_ || session_output_ != out) {
        services_.DecompressBegin();
        const HRESULT hr = CreateDecompressionSession(out);
        services_.DecompressEnd();
        if (FAILED(hr)) return hr;
    }
    const uint8_t* base = nullptr;
    int bytes_per_row = 0;
    services_.DecompressBegin();
    const int e = session_->DecodeFrame(record.frame_number - 1, &base, &bytes_per_row);
    services_.DecompressEnd();
    // A file cut short ends before this frame's sample: the source ends here (the caller names
    // the frame against the length the movie declares).
    if (e == media::kMovieEofErr) return S_FALSE;
    if (e != media::kMovieNoErr) {
        const std::string frame = Format(
            "The frame at %.3f s (stored sample %u)",
            double(record.value) / double(record.scale ? record.scale : 1), record.frame_number);
        if (e != media::kMovieCodecErr) {
            // The samples cannot be read: the file is damaged or cut there.
            services_.Warning(Format("GetVideo() failed : error = %d", e));
            services_.Error(frame + " cannot be read: the file is damaged or ends early.");
            return E_FAIL;
        }
        // One sample the codec cannot decode costs one frame, not the whole movie: the frame
        // decoded last is shown in its place (black when there is none yet).
        const bool repeated = session_->LastPicture(&base, &bytes_per_row) == media::kMovieNoErr;
        services_.Warning(frame +
                          Format(" could not be decoded (decompress failed (%ld).): %s.", long(e),
                                 repeated ? "the frame decoded before it is shown in its place"
                                          : "it is shown black"));
        if (!repeated) {
            const size_t bytes = size_t(width_) * height_ * (out == Output::kYuy2 ? 2 : 3);
            if (out == Output::kYuy2) {
                for (size_t i = 0; i < bytes; ++i) dest[i] = (i & 1) ? 128 : 16;
            } else {
                std::memset(dest, 0, bytes);
            }
            return S_OK;
        }
    }
    const size_t w = width_, h = height_;
    const IppiSize roi{int(w), int(h)};
    uint8_t* conv = conversion_.data();
    services_.ColorSpaceConvertBegin();
    if (session_format_ == media::kPixelFormat2vuy) {
        uint8_t* yuy2 = out == Output::kYuy2 ? dest : conv;
        for (size_t y = 0; y < h; ++y)
            ippsSwapBytes_16u(reinterpret_cast<const Ipp16u*>(base + y * size_t(bytes_per_row)),
                              reinterpret_cast<Ipp16u*>(yuy2 + y * 2 * w), int(w));
        if (out == Output::kRgb24)
            ippiYCbCr422ToBGR_8u_C2C3R(conv, int(2 * w), dest, int(3 * w), roi);
    } else {
        // A R G B pixels.
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* s = base + y * size_t(bytes_per_row);
            uint8_t* d = (out == Output::kRgb24 ? dest : conv) + y * 3 * w;
            for (size_t x = 0; x < w; ++x, s += 4, d += 3) {
                if (out == Output::kRgb24) {
                    d[0] = s[3];
                    d[1] = s[2];
                    d[2] = s[1];
                } else {
                    d[0] = s[1];
                    d[1] = s[2];
                    d[2] = s[3];
                }
            }
        }
        if (out == Output::kYuy2)
            ippiRGBToYCbCr422_8u_C3C2R(conv, int(3 * w), dest, int(2 * w), roi);
    }
    services_.ColorSpaceConvertEnd();
    return S_OK;
}

}  // namespace nolqt
