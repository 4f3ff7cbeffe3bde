// NolImgImporter2: the in-process module of CNolImg2.

#include <iterator>

#include "SimpleImporters.h"
#include "image_importer.h"
#include "platform/comobj.h"

namespace {

HRESULT CreateCNolImg2(REFIID riid, void** ppv) {
    return CreateComObject<nolimp::CNolImg2>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolImg2, "CNolImg2", PROGID_CNolImg2, "both", &LIBID_NolServer, nullptr,
     CreateCNolImg2},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolImgImporter2")
