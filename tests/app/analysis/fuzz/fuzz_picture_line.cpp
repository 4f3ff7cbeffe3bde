// libFuzzer target: one picture list line. An accepted line holds only values within their
// ranges, so writing it and reading the written line gives the same setting.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "PictureListFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TCT<30, 4004> conv;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    PictureRow row;
    std::string problem;
    if (ParsePictureLine(line, conv, row, problem) != PictureLineResult::Accepted) return 0;
    for (PictureListForm form : {PictureListForm::Blank, PictureListForm::Comma}) {
        PictureRow again;
        if (ParsePictureLine(PictureListLine(row, form), conv, again, problem) !=
                PictureLineResult::Accepted ||
            again.tc != row.tc || std::memcmp(&again.pict, &row.pict, sizeof(Pict)) != 0) {
            std::abort();
        }
    }
    return 0;
}
