// The NolPrmImporter module: the class CNolPrm, the editor's compile entry and the property
// list.
#include <iterator>

#include "NolPrm.h"
#include "PropertyList.h"
#include "platform/comobj.h"

namespace {

const ClassRegistration kClasses[] = {
    {&CLSID_CNolPrm, "CNolPrm", PROGID_CNolPrm, "both", nullptr, nullptr, &nolprm::CreateNolPrm},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolPrmImporter")
NOL_DEFINE_PROPERTY_LIST;

extern "C" NOL_EXPORT int32_t xCompileEntry(int32_t selector, prmhost::StandardParms* parms,
                                            void* record, intptr_t extra) {
    return nolprm::CompileEntry(selector, parms, record, extra);
}
