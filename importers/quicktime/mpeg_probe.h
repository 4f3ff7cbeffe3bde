// mpeg_probe.h - the MPEG stream probe of the QuickTime/MPEG importer (module NolQTImporter7):
// reads an MPEG-1/MPEG-2 video elementary stream, MPEG-1 system stream or MPEG-2 program stream
// up to the first video sequence header (of stream 0xE0) and reports its horizontal size,
// vertical size and frame_rate_code, which the movie library does not always report as the
// sequence header says. Diagnostics go to standard output, as the probe's callers expect.
//
// Folder map: mpeg_probe (this probe, plain functions over a byte source, fuzzed).
// May call: the platform layer and the movie sources of importers/avi.
#pragma once

#include <cstdint>
#include <string>

#include "movie_source.h"
#include "platform/types.h"

namespace nolqt {

struct MpegInfo {
    uint32_t horizontal_size = 0;
    uint32_t vertical_size = 0;
    uint32_t frame_rate_code = 0;
};

// The probe over a byte source (null: no file). S_OK when a sequence header was read, E_FAIL
// otherwise (all outputs 0). `name` is the file name some messages quote.
HRESULT ProbeMpegStream(nolavi::ByteSource* source, const std::string& name, MpegInfo* info);

// GetMpegInfo: the probe over the file at `path` (UTF-16).
HRESULT GetMpegInfo(const char16_t* path, uint32_t* horizontal_size, uint32_t* vertical_size,
                    uint32_t* frame_rate_code);

}  // namespace nolqt
