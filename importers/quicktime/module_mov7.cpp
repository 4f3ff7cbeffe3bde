// NolQTImporter7: the in-process module of CNolMov7, registered for the extensions mov, dv, dif,
// mp4, mpg, mpv and vob.

#include <iterator>

#include "mov7_importer.h"

namespace {

HRESULT CreateCNolMov7(REFIID riid, void** ppv) {
    return CreateComObject<nolqt::CNolMov7>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolMov7, "CNolMov7", PROGID_CNolMov7, "both", &LIBID_NolServer, nullptr,
     CreateCNolMov7},
};

}  // namespace

NOL_DEFINE_IMPORTER_MODULE(kClasses, "NolQTImporter7", CLSID_CNolMov7, "mov", "dv", "dif", "mp4",
                           "mpg", "mpv", "vob")
