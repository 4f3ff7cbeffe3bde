// NolQTImporter7: the in-process module of CNolMov7 and of the movie preview player CNolQTPlay7,
// both registered for the extensions mov, dv, dif, mp4, mpg, mpv and vob.

#include <iterator>

#include "QtImporters.h"
#include "mov7_importer.h"
#include "preview_player.h"

namespace {

HRESULT CreateCNolMov7(REFIID riid, void** ppv) {
    return CreateComObject<nolqt::CNolMov7>(riid, ppv);
}

HRESULT CreateCNolQTPlay7(REFIID riid, void** ppv) {
    return CreateComObject<nolavi::CNolQTPlay7>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolMov7, "CNolMov7", PROGID_CNolMov7, "both", &LIBID_NolServer, nullptr,
     CreateCNolMov7},
    {&CLSID_CNolQTPlay7, "CNolQTPlay7", PROGID_CNolQTPlay7, "both", &LIBID_NolServer, nullptr,
     CreateCNolQTPlay7},
};

// The importer's and the player's keys in the plug-in registry.
HRESULT RegisterExtensions(bool register_them) {
    const HRESULT hr = nolavi::RegisterImporterExtensions(
        CLSID_CNolMov7, {"mov", "dv", "dif", "mp4", "mpg", "mpv", "vob"}, register_them);
    const HRESULT hp = nolavi::RegisterPlayerExtensions(
        CLSID_CNolQTPlay7, {"mov", "dv", "dif", "mp4", "mpg", "mpv", "vob"}, register_them);
    return FAILED(hr) ? hr : hp;
}

}  // namespace

NOL_DEFINE_PLUGIN_MODULE(kClasses, "NolQTImporter7", RegisterExtensions)
