/*
 * Builds the WAVE and AIFF headers in caller-supplied buffers, byte by byte, so the result depends
 * neither on the host's byte order nor on buffer alignment. Both builders first normalise the
 * channel count and cap the data size, then derive every size field from that capped value, which
 * keeps the fields consistent with each other. No state is kept between calls.
 */
#include "pcm_header.h"

#include <cstring>

namespace nol {

namespace {

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Any count other than 1 is treated as stereo, so the frame size used as a divisor is never zero.
int ChannelCount(int channels) { return channels == 1 ? 1 : 2; }

}  // namespace

uint32_t SwapBytes32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

uint32_t PcmHeaderDataBytes(uint64_t pcm_bytes, int channels) {
    // The larger of the two header overheads (AIFF: 46) bounds what either format can hold.
    const uint64_t block = 2u * static_cast<uint64_t>(ChannelCount(channels));
    // Rounds down to whole frames: for stereo, 4294967249 becomes 4294967248, and adding 46 still
    // fits in 32 bits.
    const uint64_t limit = ((0xFFFFFFFFull - 46u) / block) * block;
    return static_cast<uint32_t>(pcm_bytes > limit ? limit : pcm_bytes);
}

void RateToExtended80(uint32_t rate, uint8_t out[10]) {
    std::memset(out, 0, 10);
    if (rate == 0) return;
    int k = 0;
    uint32_t m = rate;
    // Terminates only because zero returned earlier. For 48000, k ends at 16, giving exponent
    // 16398 (0x400E) and mantissa word 0xBB800000.
    while ((m & 0x80000000u) == 0) {
        m <<= 1;
        ++k;
    }
    // Sign 0, exponent 16383 + 31 - k (0x40 and 30 - k for every rate above 1).
    PutBe16(out, static_cast<uint32_t>(16383 + 31 - k));
    // The low four mantissa bytes stay zero from the memset.
    PutBe32(out + 2, m);
}

void MakeWavHeader(uint8_t* h, uint64_t pcm_bytes, int channels, uint32_t rate) {
    const uint32_t ch = static_cast<uint32_t>(ChannelCount(channels));
    const uint32_t pcm = PcmHeaderDataBytes(pcm_bytes, channels);
    std::memcpy(h + 0, "RIFF", 4);
    // 36 is the header without its first 8 bytes, which the RIFF size excludes.
    PutLe32(h + 4, pcm + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);
    PutLe16(h + 22, ch);
    PutLe32(h + 24, rate);
    PutLe32(h + 28, ch * rate * 2);
    PutLe16(h + 32, ch * 2);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, pcm);
}

void MakeAiffHeader(uint8_t* h, uint64_t pcm_bytes, int channels, uint32_t rate) {
    const uint32_t ch = static_cast<uint32_t>(ChannelCount(channels));
    const uint32_t pcm = PcmHeaderDataBytes(pcm_bytes, channels);
    std::memcpy(h + 0, "FORM", 4);
    PutBe32(h + 4, pcm + 46);
    std::memcpy(h + 8, "AIFF", 4);
    std::memcpy(h + 12, "COMM", 4);
    PutBe32(h + 16, 18);
    PutBe16(h + 20, ch);
    // COMM counts sample frames, not bytes: 400 stereo bytes give 100.
    PutBe32(h + 22, pcm / (ch * 2));
    PutBe16(h + 26, 16);
    RateToExtended80(rate, h + 28);
    std::memcpy(h + 38, "SSND", 4);
    // The chunk size includes the offset and block size fields written below.
    PutBe32(h + 42, pcm + 8);
    PutBe32(h + 46, 0);
    PutBe32(h + 50, 0);
}

}  // namespace nol
