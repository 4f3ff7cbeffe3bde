// Fuzzes the MPEG stream probe: any input ends in S_OK with a sequence header's values or in
// E_FAIL with every output 0.
#include <cstdlib>

#include "mpeg_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolavi::MemorySource src(data, size);
    nolqt::MpegInfo info;
    HRESULT hr = nolqt::ProbeMpegStream(&src, "fuzz", &info);
    if (FAILED(hr) && (info.horizontal_size || info.vertical_size || info.frame_rate_code)) abort();
    if (info.horizontal_size > 0xFFF || info.vertical_size > 0xFFF || info.frame_rate_code > 15)
        abort();
    return 0;
}
