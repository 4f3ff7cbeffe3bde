// Fuzzes the WAVE parser: any input parses to a clear result, and a successful parse describes
// 16-bit PCM frames that lie inside the input.
#include <cstdlib>
#include <string>

#include "audio_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolimp::PcmLayout l;
    std::string message;
    HRESULT hr = nolimp::ParseWave(data, size, &l, &message);
    if (FAILED(hr) && message.empty()) abort();
    if (SUCCEEDED(hr)) {
        if (l.bits_per_sample != 16 || l.channels < 1 || l.channels > 2 ||
            l.block_align != 2 * l.channels)
            abort();
        if (l.total_frames > 0 && l.data_offset + uint64_t(l.total_frames) * l.block_align > size)
            abort();
    }
    return 0;
}
