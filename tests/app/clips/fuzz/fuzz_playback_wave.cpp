// libFuzzer target: the video player's WAVE header reader over any bytes. An accepted header
// describes 16-bit PCM (two bytes a channel per block), its audio data starts inside the file
// after the header, and the sample frames it counts lie inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PlaybackFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clips::WaveHeader h;
    std::string why;
    const bool ok = clips::ReadWaveHeader(
        [&](int64_t offset, void* out, size_t n) -> int64_t {
            if (offset < 0 || uint64_t(offset) > size) return -1;
            const size_t k = std::min(n, size - size_t(offset));
            std::memcpy(out, data + offset, k);
            return int64_t(k);
        },
        int64_t(size), h, why);
    if (!ok) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (h.bits != 16 || h.format_tag != 1 || h.channels == 0 || h.block_align != h.channels * 2)
        std::abort();
    if (h.data_offset < 12 + 8 + 16 + 8 || h.data_offset > size) std::abort();
    if (h.frames * h.block_align > size - h.data_offset) std::abort();
    return 0;
}
