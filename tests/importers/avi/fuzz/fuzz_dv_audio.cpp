// Fuzzes the DV sound unpacker: the first four bytes are the stream's pack word, the rest one
// frame (padded to the frame size the pack asks for, as the importer's read buffer is).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dv_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    uint32_t word = uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) |
                    (uint32_t(data[3]) << 24);
    static const nolavi::DvExpansion expand;
    nolavi::DvAudioDecoder d;
    if (FAILED(d.Open(word, (data[4] & 1) ? 1 : 2))) return 0;
    const uint32_t bytes = nolavi::DvAudioPack{word}.frame_bytes();
    std::vector<uint8_t> frame(bytes, 0);
    std::memcpy(frame.data(), data + 5, std::min<size_t>(size - 5, bytes));
    // Short inputs are read as a short frame, long ones as a whole one.
    const uint32_t length = size - 5 < bytes ? uint32_t(size - 5) : bytes;
    std::vector<int16_t> out(2 * nolavi::kDvShuffleEntries);
    uint32_t frames = 0;
    HRESULT hr = d.DecodeFrame(frame.data(), length, expand, out.data(), &frames);
    if (SUCCEEDED(hr) && frames > nolavi::kDvShuffleEntries) abort();
    if (FAILED(hr) && hr != E_UNEXPECTED) abort();
    return 0;
}
