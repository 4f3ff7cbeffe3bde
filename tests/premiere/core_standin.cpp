// The recording stand-in of the application core (see core_standin.h).
#include "core_standin.h"

namespace prmtest {

// Counts the calls to the core's C functions and keeps their arguments in one shared record, whose
// preset results decide what some of them return. Tests reset it between runs.
CoreRecord& Core() {
    static CoreRecord core;
    return core;
}
void ResetCore() { Core() = CoreRecord{}; }

}  // namespace prmtest

using prmtest::Core;

HRESULT NolInitialize() {
    ++Core().initialized;
    return Core().init_result;
}

void NolTerminate() { ++Core().terminated; }

HRESULT NolPrepareEncode(HWND, EncoderControl* control) {
    ++Core().prepared;
    Core().prepared_block = control;
    return S_OK;
}

HRESULT NolDoEncode(HWND, const char16_t* source, const char16_t* output,
                    const EncoderControl* control, REFCLSID importer) {
    auto& c = Core();
    ++c.encodes;
    c.source = source ? source : u"";
    c.output = output ? output : u"";
    c.importer = importer;
    // Copied now because the caller may change the block after the encode; 0xFF means no settings
    // were passed.
    c.auto_start_seen = control ? control->auto_start : 0xFF;
    if (c.during_encode) return c.during_encode();
    return c.encode_result;
}
