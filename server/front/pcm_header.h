// PCM output headers: the 44-byte RIFF/WAVE header and the 54-byte FORM/AIFF header that the
// pass loop writes over the start of a WAVE or AIFF audio file once the pass has delivered its
// 16-bit PCM samples. Plain functions without state; they call nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nol {

inline constexpr size_t kWavHeaderSize = 44;
inline constexpr size_t kAiffHeaderSize = 54;

// The four bytes of a 32-bit word in reverse order.
uint32_t SwapBytes32(uint32_t value);

// The number of PCM bytes a header can describe: both formats keep their sizes in 32-bit
// fields (the WAVE RIFF size is data + 36, the AIFF FORM size data + 46), so a longer pass is
// described as the longest whole number of sample frames that still fits, never as a size that
// wrapped around.
uint32_t PcmHeaderDataBytes(uint64_t pcm_bytes, int channels);

// Fills header[0..43]: little-endian RIFF/WAVE with integer PCM, 16 bits a sample.
// channels is 1 or 2, rate the sampling rate in Hz.
void MakeWavHeader(uint8_t* header, uint64_t pcm_bytes, int channels, uint32_t rate);

// Fills header[0..53]: big-endian FORM/AIFF with a COMM chunk (the rate as an 80-bit IEEE 754
// extended value) and the SSND chunk header (offset 0, block size 0).
void MakeAiffHeader(uint8_t* header, uint64_t pcm_bytes, int channels, uint32_t rate);

// The 80-bit extended form of a positive integer rate (sign 0, exponent 16383 + 31 - k, the rate
// shifted left k times until bit 31 is set, as the 64-bit mantissa). A rate of 0 gives the
// extended zero (ten zero bytes).
void RateToExtended80(uint32_t rate, uint8_t out[10]);

}  // namespace nol
