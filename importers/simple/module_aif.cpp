// NolAifImporter: the in-process module of CNolAif.

#include <iterator>

#include "SimpleImporters.h"
#include "audio_importer.h"
#include "platform/comobj.h"

namespace {

HRESULT CreateCNolAif(REFIID riid, void** ppv) {
    return CreateComObject<nolimp::CNolAif>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolAif, "CNolAif", PROGID_CNolAif, "both", &LIBID_NolServer, nullptr, CreateCNolAif},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolAifImporter")
