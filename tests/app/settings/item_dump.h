// An item's settings as text, for tests that compare items whole.
#pragma once

#include <stdio.h>

#include <cstdlib>
#include <string>

#include "JobItem.h"
#include "ParamText.h"

namespace settings_test {

// Every keyed field of the item as the parameter text writes it.
inline std::string Dump(const JobItem& item) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    if (!f) return {};
    WriteItemText(item, f);
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
}

}  // namespace settings_test
