// Fuzzes the AVI header parser and the index builders of both streams: any input ends in a
// clear result, a refusal carries a message or a read error, and every index entry lies inside
// the input.
#include <cstdlib>
#include <string>

#include "avi_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolavi::MemorySource src(data, size);
    nolavi::AviHeaders h;
    std::string message;
    HRESULT hr = nolavi::ParseAviHeaders(src, &h, &message);
    if (hr == E_FAIL && message.empty()) abort();
    if (FAILED(hr)) return 0;
    if (h.frame_count == 0 || uint64_t(h.frame_count) * 8 > size) abort();
    for (bool video : {true, false}) {
        nolavi::AviIndex idx;
        hr = nolavi::BuildIndex(src, h, video, &idx, &message);
        if (FAILED(hr)) continue;
        if (video && idx.entries.size() != h.frame_count) abort();
        for (const nolavi::AviIndexEntry& e : idx.entries)
            if (e.size && (e.offset > size || e.size > size - e.offset)) abort();
    }
    return 0;
}
