// NolAvi2Importer: the in-process module of CNolAVI2, registered for the extension avi.

#include <iterator>

#include "AviImporters.h"
#include "avi2_importer.h"

namespace {

HRESULT CreateCNolAVI2(REFIID riid, void** ppv) {
    return CreateComObject<nolavi::CNolAVI2>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolAVI2, "CNolAVI2", PROGID_CNolAVI2, "both", &LIBID_NolServer, nullptr,
     CreateCNolAVI2},
};

}  // namespace

NOL_DEFINE_IMPORTER_MODULE(kClasses, "NolAvi2Importer", CLSID_CNolAVI2, "avi")
