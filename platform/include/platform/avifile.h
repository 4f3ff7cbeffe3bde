// Platform layer, media: the stand-in for the system's AVI file library (AVIFile), written over
// libavformat. A MovieFile is a file that the library can open; its streams are numbered by type
// ("vids", "auds") as AVIFile numbers them, each with the AVISTREAMINFO fields the importers use,
// its format (BITMAPINFOHEADER or WAVEFORMATEX, see platform/media.h) and sample reads: one
// stored video frame per sample, one sound sample frame per audio sample, as stored. Each stream
// reads through its own demuxer, so video and sound positions are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media.h"
#include "platform/types.h"

// AVIFile's results (FACILITY_ITF, 0x4000 + n).
inline constexpr HRESULT AVIERR_BADFORMAT = HRESULT(0x80044066);
inline constexpr HRESULT AVIERR_MEMORY = HRESULT(0x80044067);
inline constexpr HRESULT AVIERR_BADPARAM = HRESULT(0x8004406A);
inline constexpr HRESULT AVIERR_FILEREAD = HRESULT(0x8004406D);
inline constexpr HRESULT AVIERR_FILEOPEN = HRESULT(0x8004406F);
inline constexpr HRESULT AVIERR_NODATA = HRESULT(0x80044073);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = HRESULT(0x80044074);

inline constexpr DWORD streamtypeVIDEO = MakeFourCC('v', 'i', 'd', 's');
inline constexpr DWORD streamtypeAUDIO = MakeFourCC('a', 'u', 'd', 's');

// The fields of AVISTREAMINFOW that a reader uses.
struct AVISTREAMINFO {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
};

namespace media {

class MovieStream {
  public:
    ~MovieStream();
    MovieStream(const MovieStream&) = delete;
    MovieStream& operator=(const MovieStream&) = delete;

    const AVISTREAMINFO& Info() const { return info_; }
    // IAVIStream::ReadFormat: copies up to *size bytes of the format; *size receives its size.
    HRESULT ReadFormat(void* buf, LONG* size) const;
    // IAVIStream::Read: `samples` samples from `start` into `buf` (`size` bytes). A video read
    // delivers one frame. *bytes and *read receive what was delivered. With a null `buf`, *bytes
    // receives the size the read needs. AVIERR_FILEREAD at the end of the stored data,
    // AVIERR_BUFFERTOOSMALL (with *bytes set) when a frame does not fit.
    HRESULT Read(LONG start, LONG samples, void* buf, LONG size, LONG* bytes, LONG* read);

    struct Impl;
    explicit MovieStream(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
    AVISTREAMINFO info_{};
};

class MovieFile {
  public:
    // AVIFileOpen (read-only): S_OK, AVIERR_FILEOPEN when the file cannot be read, or
    // AVIERR_BADFORMAT when no demuxer recognises it; *why receives a sentence for the user.
    static HRESULT Open(const std::string& path, std::unique_ptr<MovieFile>* file,
                        std::string* why);
    // IAVIFile::GetStream: stream `index` of type `type`, or AVIERR_NODATA.
    HRESULT GetStream(DWORD type, LONG index, std::unique_ptr<MovieStream>* stream) const;

  private:
    explicit MovieFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace media
