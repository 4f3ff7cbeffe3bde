// GetMpegInfo: the MPEG stream probe over a file.

#include "mpeg_probe.h"
#include "platform/text.h"

namespace nolqt {

HRESULT GetMpegInfo(const char16_t* path, uint32_t* horizontal_size, uint32_t* vertical_size,
                    uint32_t* frame_rate_code) {
    std::string name = path ? Utf16ToUtf8(path) : std::string();
    nolavi::FileSource file;
    const bool opened = file.Open(name) == ERROR_SUCCESS;
    MpegInfo info;
    HRESULT hr = ProbeMpegStream(opened ? &file : nullptr, name, &info);
    *horizontal_size = info.horizontal_size;
    *vertical_size = info.vertical_size;
    *frame_rate_code = info.frame_rate_code;
    return hr;
}

}  // namespace nolqt
