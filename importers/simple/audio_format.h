// audio_format.h - parsers of the WAVE and AIFF containers read by the audio importers.
//
// Plain functions over a ByteSource (a file or a byte buffer): they find the format and the
// sample data and refuse anything the importers cannot deliver as 16-bit PCM, with a message
// that names the format. They hold no state and call nothing outside this folder.
#pragma once

#include <cstdint>
#include <string>

#include "byte_source.h"

namespace nolimp {

// HRESULT_FROM_WIN32(ERROR_HANDLE_EOF): a read that ended early at the end of a file.
inline constexpr HRESULT kHrEndOfFile = static_cast<HRESULT>(0x80070026);
// The WAVE parser's result when a chunk header cannot be read (no "data" chunk).
inline constexpr HRESULT kHrNoChunk = static_cast<HRESULT>(-1);

// Sampling rates the readers accept (below the lower bound the resampler's read chunk collapses).
inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 768000;

// What a parser found: the format and where the sample frames lie.
struct PcmLayout {
    // The first bytes of the WAVE "fmt " chunk as stored (WAVEFORMATEX and its extra bytes), or
    // the same fields built from the AIFF "COMM" chunk.
    uint8_t format_record[80];
    uint16_t format_tag;       // 1 = PCM
    uint16_t channels;         // 1 or 2
    uint32_t sample_rate;      // Hz
    uint16_t block_align;      // bytes per sample frame (channels x 2)
    uint16_t bits_per_sample;  // 16
    bool big_endian;           // samples are stored big-endian (AIFF)
    uint64_t data_offset;      // file offset of the first sample frame
    uint32_t total_frames;     // sample frames present in the file
    bool data_truncated;       // the header claims more sound than the file holds
    uint64_t declared_frames;  // sample frames the header claims
    const char* declared_in;   // the chunk that claims them: "data chunk", "COMM chunk"...
};

// Parses a RIFF WAVE file. S_OK, or a failure with `*message` set when there is something to say:
// E_FAIL for a foreign or unsupported file, kHrEndOfFile for a file that ends inside its headers,
// kHrNoChunk when no "data" chunk follows "fmt ", HRESULT_FROM_WIN32 of a read error.
HRESULT ParseWave(ByteSource& src, PcmLayout* out, std::string* message);
// Parses an AIFF (or uncompressed AIFF-C) file; failures as ParseWave, a missing "COMM" or
// "SSND" chunk gives kHrEndOfFile.
HRESULT ParseAiff(ByteSource& src, PcmLayout* out, std::string* message);

inline HRESULT ParseWave(const void* data, size_t size, PcmLayout* out, std::string* message) {
    MemorySource src(data, size);
    return ParseWave(src, out, message);
}
inline HRESULT ParseAiff(const void* data, size_t size, PcmLayout* out, std::string* message) {
    MemorySource src(data, size);
    return ParseAiff(src, out, message);
}

// Decodes the 80-bit extended sampling rate of an AIFF "COMM" chunk to whole hertz (a fractional
// part is dropped). False for a negative, non-finite, zero or out-of-range (>= 2^32) value.
bool DecodeExtendedRate(const uint8_t bytes[10], uint32_t* rate);

}  // namespace nolimp
