// dv_audio.h - the sound of type-1 DV frames: the AAUX source pack, the IEC 61834 shuffling of
// samples over the audio DIF blocks, the 12-bit nonlinear expansion and the concealment of
// error codes. Plain functions over one frame's bytes (the importer, tests and the fuzzer call
// them alike).
#pragma once

#include <array>
#include <cstdint>

#include "platform/media.h"
#include "platform/types.h"

namespace nolavi {

inline constexpr uint32_t kDvNtscFrameBytes = 120000;
inline constexpr uint32_t kDvPalFrameBytes = 144000;
inline constexpr uint32_t kDvPackHeaderOffset = 4323;  // 0x50, then the pack word
inline constexpr uint32_t kDvShuffleEntries = 1944;

// Fields of the AAUX source pack word (PC1 in bits 0-7).
struct DvAudioPack {
    uint32_t word;
    uint32_t af_size() const { return word & 0x3F; }
    uint32_t audio_mode() const { return (word >> 8) & 0xF; }
    uint32_t chn() const { return (word >> 13) & 0x3; }
    bool pal() const { return (word >> 21) & 1; }  // 625/50: 12 DIF sequences
    uint32_t qu() const { return (word >> 24) & 0x7; }
    uint32_t smp() const { return (word >> 27) & 0x7; }
    uint32_t frame_bytes() const { return pal() ? kDvPalFrameBytes : kDvNtscFrameBytes; }
};

// Fills a PCM format from the pack word (channels, rate, 16, 12 or 20 bits).
void ParseDvAudioPack(uint32_t word, WAVEFORMATEX* wfx);

struct DvShuffleEntry {
    uint32_t offset;  // byte offset within the audio DIF block
    uint8_t sequence;
    uint8_t block;
};
using DvShuffle = std::array<DvShuffleEntry, kDvShuffleEntries>;
void MakeDvAudioShuffle(uint32_t word, DvShuffle* table);

// The 12-bit nonlinear code (-2048 .. 2047) to its 16-bit value.
class DvExpansion {
  public:
    DvExpansion();
    int16_t operator()(int code) const { return table_[size_t(code + 2048)]; }

  private:
    std::array<int16_t, 4096> table_;
};

// What one stream's decoding keeps from its first frame and between frames.
struct DvAudioDecoder {
    DvShuffle shuffle;
    int channels = 2;      // of the output: 1 or 2
    uint32_t qu = 0;       // 0: 16-bit, 1: 12-bit
    bool pal = false;      // the first frame's 50/60 bit (second channel's sequence offset)
    int last[2] = {0, 0};  // last decoded value (16-bit sample, or 12-bit code) per channel

    // Prepares decoding from the first frame's pack word. E_FAIL for 20-bit (or unknown) sound.
    HRESULT Open(uint32_t word, int channels_of_format);
    void Rewind() { last[0] = last[1] = 0; }
    // Decodes the sound of one frame of `frame_bytes` bytes (at least the pack word's frame size)
    // into `out` (interleaved when stereo; room for kDvShuffleEntries frames). E_UNEXPECTED
    // when the frame has no source pack header.
    HRESULT DecodeFrame(const uint8_t* frame, uint32_t frame_bytes, const DvExpansion& expand,
                        int16_t* out, uint32_t* frames);
};

// Sample frames a frame holds by its own pack word (0 for an unknown rate), at most
// kDvShuffleEntries.
uint32_t DvSamplesInFrame(uint32_t word);

}  // namespace nolavi
