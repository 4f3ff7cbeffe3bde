// Platform layer, media: the stand-ins for the Video for Windows decompressors and the Audio
// Compression Manager, written over FFmpeg's libraries (libavcodec, libavformat's RIFF tag
// tables, libswscale, libswresample). Only this library (NolMedia) links FFmpeg; callers see the
// Win32 shapes they were written against: BITMAPINFOHEADER and WAVEFORMATEX descriptions,
// decompress queries, begin/decompress/end, and ICERR/MMSYSERR-style results.
//
// A VideoDecompressor turns one compressed chunk into one picture of the negotiated output:
// packed 4:2:2 "YUY2" (top-down), or 24-/32-bit BI_RGB (bottom-up for a positive height,
// top-down for a negative one), rows padded to four bytes as DIBs are. The DV decoder is not
// offered as a decompressor by fourcc (the system has no DV codec of that kind); it is opened
// explicitly for the importers' own DV chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(WAVEFORMATEX) == 18);

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD ICDECOMPRESS_PREROLL = 0x20000000;
inline constexpr LONG ICERR_OK = 0;
inline constexpr LONG ICERR_BADFORMAT = -2;
inline constexpr LONG ICERR_ERROR = -100;
inline constexpr LONG ICERR_MEMORY = -3;
inline constexpr UINT MMSYSERR_NOERROR = 0;
inline constexpr UINT MMSYSERR_NOMEM = 7;
inline constexpr UINT ACMERR_NOTPOSSIBLE = 512;

constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
    return DWORD(uint8_t(a)) | (DWORD(uint8_t(b)) << 8) | (DWORD(uint8_t(c)) << 16) |
           (DWORD(uint8_t(d)) << 24);
}

// (a * b + c / 2) / c in 64-bit arithmetic, -1 when c is 0 or the result does not fit.
LONG MulDiv(LONG a, LONG b, LONG c);

namespace media {

// The largest picture side the decoders produce (8K pictures): a stream that declares more is
// refused before a picture of that size is allocated.
inline constexpr int64_t kMaxPictureSide = 8192;

// The description of a decompressor (ICGetInfo's name, description and driver texts).
struct CodecInfo {
    std::string name;
    std::string description;
    std::string driver;
};

class VideoDecompressor {
  public:
    // ICOpen("vidc", handler, decompress): a decompressor for the four-character code, or null.
    static std::unique_ptr<VideoDecompressor> Open(DWORD handler);
    // ICLocate("vidc", 0, input, none, decompress): a decompressor for biCompression, or null.
    static std::unique_ptr<VideoDecompressor> Locate(const BITMAPINFOHEADER* input,
                                                     size_t input_size);
    // The DV decoder of the importers' DV chain (decodes "dvsd" frames to YUY2).
    static std::unique_ptr<VideoDecompressor> OpenDv();
    ~VideoDecompressor();
    VideoDecompressor(const VideoDecompressor&) = delete;
    VideoDecompressor& operator=(const VideoDecompressor&) = delete;

    CodecInfo Info() const;
    // ICM_DECOMPRESS_QUERY: ICERR_OK when the input can be decoded into `output`.
    LONG Query(const BITMAPINFOHEADER* input, size_t input_size,
               const BITMAPINFOHEADER* output) const;
    // ICM_DECOMPRESS_GET_FORMAT: the decompressor's own output (24-bit BI_RGB).
    LONG GetFormat(const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output) const;
    // ICM_DECOMPRESS_BEGIN / END.
    LONG Begin(const BITMAPINFOHEADER* input, size_t input_size, const BITMAPINFOHEADER* output,
               bool reorder = false);
    LONG End();
    // ICDecompress: decodes `size` bytes (biSizeImage of the input) into `out` in the output
    // format given to Begin. With ICDECOMPRESS_PREROLL the picture is decoded but not written.
    LONG Decompress(DWORD flags, const void* data, size_t size, void* out);
    // Writes the picture decoded last again into `out` (a chunk that did not decode is shown as
    // the picture before it): ICERR_OK, or ICERR_ERROR when none has been decoded since Begin.
    LONG RepeatLast(void* out);

    // Whether the codec may hold pictures back and give them in another order than its chunks
    // (B pictures, decoding delay): such streams are read with the calls below.
    bool MayReorder() const;
    // Decoding in the codec's display order, after Begin with `reorder` set: Send gives one
    // chunk tagged `tag`, or with a null `data` the end of the stream (the codec then gives up
    // the pictures it holds); Receive writes the next picture in display order into `out` (with
    // a null `out` it is only counted) and its chunk's tag. Send: ICERR_OK, or ICERR_ERROR when
    // the codec refuses the chunk; call Receive until it has nothing before sending again.
    // Receive: ICERR_OK, ICERR_ERROR when no picture is ready, or ICERR_BADFORMAT when a picture
    // (its tag set) was taken but could not be written. Flush forgets what the codec holds,
    // before decoding from another place.
    LONG Send(const void* data, size_t size, int64_t tag);
    LONG Receive(void* out, int64_t* tag);
    void Flush();

    struct Impl;

  private:
    explicit VideoDecompressor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The Audio Compression Manager's stream from a compressed format to 16-bit PCM of the same
// rate and channel count.
class AudioDecompressor {
  public:
    // acmStreamOpen: null with *error set (ACMERR_NOTPOSSIBLE) when no decoder fits.
    static std::unique_ptr<AudioDecompressor> Open(const WAVEFORMATEX* source, size_t source_size,
                                                   UINT* error);
    ~AudioDecompressor();
    AudioDecompressor(const AudioDecompressor&) = delete;
    AudioDecompressor& operator=(const AudioDecompressor&) = delete;

    // acmStreamConvert: consumes `size` bytes (all of them; a partial frame is kept inside) and
    // appends the interleaved 16-bit samples produced to `out`. `end` drains the decoder.
    UINT Convert(const void* data, size_t size, bool end, std::vector<int16_t>* out);
    // Drops what the decoder holds (after a seek).
    void Reset();

    struct Impl;

  private:
    explicit AudioDecompressor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace media
