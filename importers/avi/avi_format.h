// avi_format.h - the RIFF AVI and OpenDML reader of CNolAVI2: the header list (main header,
// two stream lists, the OpenDML frame count) and the per-stream indexes built from "indx" super
// indexes with their standard index chunks, from "idx1", or by walking the chunks of a file of
// 4 GiB and more. Plain functions over a ByteSource, so that the importer reads a file and tests
// and fuzzers a byte buffer through the same code.
//
// Hostile files end in a clear error, never in a read outside the file or an allocation that
// the file's size does not justify: every index entry needs at least 8 bytes of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "movie_source.h"
#include "platform/media.h"
#include "platform/types.h"

namespace nolavi {

inline constexpr uint32_t kNotKeyFrame = 0x08000000;

struct AviIndexEntry {
    uint64_t offset;  // file position of the chunk's data (past its header)
    uint32_t size;
    uint32_t flags;  // kNotKeyFrame or 0
};
static_assert(sizeof(AviIndexEntry) == 16);

struct AviMainHeader {
    uint32_t dwMicroSecPerFrame, dwMaxBytesPerSec, dwPaddingGranularity, dwFlags, dwTotalFrames,
        dwInitialFrames, dwStreams, dwSuggestedBufferSize, dwWidth, dwHeight, dwReserved[4];
};
static_assert(sizeof(AviMainHeader) == 56);

struct AviStreamHeader {
    uint32_t fccType, fccHandler, dwFlags;
    uint16_t wPriority, wLanguage;
    uint32_t dwInitialFrames, dwScale, dwRate, dwStart, dwLength, dwSuggestedBufferSize, dwQuality,
        dwSampleSize;
    int32_t rcFrame[4];  // the RECT form (files with 16-bit fields leave the rest zero)
};
static_assert(sizeof(AviStreamHeader) == 64);

// BITMAPINFOHEADER and up to 256 palette entries.
struct AviVideoFormat {
    BITMAPINFOHEADER bmi;
    uint32_t palette[256];
};
static_assert(sizeof(AviVideoFormat) == 1064);

// WAVEFORMATEX or WAVEFORMATEXTENSIBLE, 80 bytes at most.
union AviAudioFormat {
    WAVEFORMATEX wfx;
    uint8_t bytes[80];
};
static_assert(sizeof(AviAudioFormat) == 80);

struct DvInfo {
    uint32_t dwDVAAuxSrc, dwDVAAuxCtl, dwDVAAuxSrc1, dwDVAAuxCtl1, dwDVVAuxSrc, dwDVVAuxCtl,
        dwDVReserved[2];
};
static_assert(sizeof(DvInfo) == 32);

struct AviStream {
    uint16_t id = 0;  // the two ASCII digits of its chunk ids, as read from the file
    AviStreamHeader header{};
    uint64_t indx = 0;  // position of its "indx" data (0: none)
};

struct AviHeaders {
    AviMainHeader main{};
    AviStream video;
    AviStream audio;
    AviVideoFormat video_format{};
    uint32_t video_format_size = 0;  // bytes of the stored video format (header and extra data)
    AviAudioFormat audio_format{};
    uint32_t audio_format_size = 0;  // bytes of the stored audio format
    DvInfo dvinfo{};
    bool has_dvinfo = false;
    uint32_t frame_count = 0;
    bool top_down = false;  // the stored video format had a negative height
};

// Fills `out` from the header list. S_OK, or E_FAIL with the message for the user; a read error
// gives its HRESULT (HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) for a short read) and no message.
HRESULT ParseAviHeaders(ByteSource& file, AviHeaders* out, std::string* message);

// The index of one stream and what indexing learnt of it.
struct AviIndex {
    std::vector<AviIndexEntry> entries;
    uint64_t total_bytes = 0;  // sum of the entry sizes
    uint32_t largest = 0;      // largest entry size
    size_t named = 0;          // entries the file's index named (the frames it holds)
};

// Video: exactly `frame_count` entries (positions no index names stay {0, 0, 0}: a file whose
// headers promise more frames than its index holds has `named` below `frame_count`).
// Audio (frame_count 0): every entry of the stream. Each returns S_OK or the failing HRESULT
// (E_FAIL with a message for an index the file cannot hold; a read error with a message when the
// file ends before or inside its "idx1", else without one).
HRESULT ReadSuperIndex(ByteSource& file, uint64_t indx, bool video, uint32_t frame_count,
                       AviIndex* out, std::string* message);
HRESULT ReadIdx1(ByteSource& file, uint16_t stream_id, bool video, uint32_t frame_count,
                 AviIndex* out, std::string* message);
HRESULT ScanChunks(ByteSource& file, uint16_t stream_id, bool video, uint32_t frame_count,
                   AviIndex* out, std::string* message);

// Builds the index of one stream the way the file asks for ("indx", else "idx1" below 4 GiB,
// else the chunk walk).
HRESULT BuildIndex(ByteSource& file, const AviHeaders& h, bool video, AviIndex* out,
                   std::string* message);

inline constexpr uint32_t Fcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) |
           (uint32_t(uint8_t(s[2])) << 16) | (uint32_t(uint8_t(s[3])) << 24);
}

}  // namespace nolavi
