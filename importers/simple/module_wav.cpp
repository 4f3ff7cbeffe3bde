// NolWavImporter: the in-process module of CNolWav.

#include <iterator>

#include "SimpleImporters.h"
#include "audio_importer.h"
#include "platform/comobj.h"

namespace {

HRESULT CreateCNolWav(REFIID riid, void** ppv) {
    return CreateComObject<nolimp::CNolWav>(riid, ppv);
}

const ClassRegistration kClasses[] = {
    {&CLSID_CNolWav, "CNolWav", PROGID_CNolWav, "both", &LIBID_NolServer, nullptr, CreateCNolWav},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolWavImporter")
