// The scan information of a finished SVCD stream against addresses computed here from the
// sector layout and the GOP time codes alone: the previous and next I picture, and the anchors
// about five seconds back and ahead. Shares no code with the finishing step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace muxtest {

inline constexpr size_t kSvcdSector = 2324;

struct IPicture {
    int64_t sector;
    int time;     // GOP time code counted at 30 pictures a second
    size_t scan;  // file offset of the 12 address bytes
};

// The I-picture sectors (a video packet right after the pack header whose payload begins with a
// sequence header).
std::vector<IPicture> FindIPictures(const std::vector<uint8_t>& stream);

// Every scan-information field that differs from the addresses it should hold, one line each
// ("" when all hold). The first I picture's previous and the last one's next keep the coder's
// placeholder bytes.
std::string ScanInformationErrors(const std::vector<uint8_t>& finished);

}  // namespace muxtest
