// NolImgImporter: the in-process module of CNolImg.

#include <iterator>

#include "SimpleImporters.h"
#include "image_importer.h"
#include "platform/comobj.h"

namespace {

HRESULT CreateCNolImg(REFIID riid, void** ppv) {
    return CreateComObject<nolimp::CNolImg>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolImg, "CNolImg", PROGID_CNolImg, "both", &LIBID_NolServer, nullptr, CreateCNolImg},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolImgImporter")
