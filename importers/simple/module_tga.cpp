// NolTgaImporter: the in-process module of CNolTga.

#include <iterator>

#include "SimpleImporters.h"
#include "image_importer.h"
#include "platform/comobj.h"

namespace {

HRESULT CreateCNolTga(REFIID riid, void** ppv) {
    return CreateComObject<nolimp::CNolTga>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolTga, "CNolTga", PROGID_CNolTga, "both", &LIBID_NolServer, nullptr, CreateCNolTga},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolTgaImporter")
