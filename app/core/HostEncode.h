// Encoding one file for a host program (the video editor's export): the Encoder Control dialog
// that prepares the encode, and the encode of one source that the host's importer serves.
#pragma once

#include <cstdint>
#include <string>

namespace lumo {

// The frame-rate index of rate/scale frames a second: 2 (24), 3 (25), 5 (30), 1 (23.976),
// 4 (29.97), 0 when none of the five windows holds it. The products are 64-bit.
int ClassifyFrameRate(uint32_t rate, uint32_t scale);

// The base of a host encode's output names: the output path without the text from the last '.'
// of its file name on (a '.' in a folder name is kept).
std::u16string OutputBase(const std::u16string& output);

}  // namespace lumo
