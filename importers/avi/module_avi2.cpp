// NolAvi2Importer: the in-process module of CNolAVI2, registered for the extension avi, and of the
// AVI preview player CNolAVI2Play, registered as the player of avi, avs and vdr.

#include <iterator>

#include "AviImporters.h"
#include "avi2_importer.h"
#include "preview_player.h"

namespace {

HRESULT CreateCNolAVI2(REFIID riid, void** ppv) {
    return CreateComObject<nolavi::CNolAVI2>(riid, ppv);
}

HRESULT CreateCNolAVI2Play(REFIID riid, void** ppv) {
    return CreateComObject<nolavi::CNolAVI2Play>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolAVI2, "CNolAVI2", PROGID_CNolAVI2, "both", &LIBID_NolServer, nullptr,
     CreateCNolAVI2},
    {&CLSID_CNolAVI2Play, "CNolAVI2Play", PROGID_CNolAVI2Play, "both", &LIBID_NolServer, nullptr,
     CreateCNolAVI2Play},
};

// The importer's and the player's keys in the plug-in registry.
HRESULT RegisterExtensions(bool register_them) {
    const HRESULT hr = nolavi::RegisterImporterExtensions(CLSID_CNolAVI2, {"avi"}, register_them);
    const HRESULT hp =
        nolavi::RegisterPlayerExtensions(CLSID_CNolAVI2Play, {"avi", "avs", "vdr"}, register_them);
    return FAILED(hr) ? hr : hp;
}

}  // namespace

NOL_DEFINE_PLUGIN_MODULE(kClasses, "NolAvi2Importer", RegisterExtensions)
