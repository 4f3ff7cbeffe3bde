// NolAvi1Importer: the in-process module of CNolAVI1, registered for the extensions avs and vdr.

#include <iterator>

#include "AviImporters.h"
#include "avi1_importer.h"

namespace {

HRESULT CreateCNolAVI1(REFIID riid, void** ppv) {
    return CreateComObject<nolavi::CNolAVI1>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolAVI1, "CNolAVI1", PROGID_CNolAVI1, "both", &LIBID_NolServer, nullptr,
     CreateCNolAVI1},
};

}  // namespace

NOL_DEFINE_IMPORTER_MODULE(kClasses, "NolAvi1Importer", CLSID_CNolAVI1, "avs", "vdr")
