// libFuzzer target: preset files. A refused file changes nothing; an accepted one is written
// and read back to the same setting.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "PictureValues.h"
#include "PresetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Pict start = PictureLineDefaults();
    Pict pict = start;
    std::u16string caption = u"Natural 3";
    FileProblem problem;
    if (!ParsePresetFile(bytes, pict, caption, problem)) {
        if (std::memcmp(&pict, &start, sizeof(Pict)) != 0 || caption != u"Natural 3") {
            std::abort();
        }
        return 0;
    }
    std::string written;
    for (const std::string& line : PresetFileLines(pict, caption)) written += line + "\r\n";
    Pict again{};
    std::u16string caption_again;
    if (!ParsePresetFile(written, again, caption_again, problem) ||
        std::memcmp(&again, &pict, sizeof(Pict)) != 0) {
        std::abort();
    }
    return 0;
}
