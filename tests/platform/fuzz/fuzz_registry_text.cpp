// Fuzzes the registry's hive text format (users may edit the files by hand): the parser never
// fails without a line and a reason, and whatever it accepts is written back as text that parses
// to the same hive and is written again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nol_registry;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Key root;
    int line = 0;
    std::string reason;
    if (!Parse(text, &root, &line, &reason)) {
        if (line <= 0 || reason.empty()) abort();
        return 0;
    }
    const std::string written = Serialise(root, 1);
    Key again;
    if (!Parse(written, &again, &line, &reason)) abort();
    if (Serialise(again, 1) != written) abort();
    return 0;
}
