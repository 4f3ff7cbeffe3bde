// A recording stand-in of the application core's C API for the plug-in's white-box tests: it
// counts start-ups and ends, records what the settings dialog and the encode were given, and
// runs a test's function in place of the encode (which may read through CNolPrm meanwhile).
#pragma once

#include <functional>
#include <string>

#include "NolLumo.h"

namespace prmtest {

struct CoreRecord {
    int initialized = 0;
    int terminated = 0;
    HRESULT init_result = S_OK;
    int prepared = 0;
    EncoderControl* prepared_block = nullptr;
    int encodes = 0;
    std::u16string source, output;
    CLSID importer{};
    uint8_t auto_start_seen = 0;
    HRESULT encode_result = S_OK;
    std::function<HRESULT()> during_encode;  // runs in NolDoEncode (result replaces encode_result)
};

CoreRecord& Core();
void ResetCore();

}  // namespace prmtest
