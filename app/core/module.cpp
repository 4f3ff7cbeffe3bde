// The NolLumo module's classes, its four exported entry points and its process-attach routine.
#include <clocale>
#include <cstdio>
#include <iterator>

#include "NolLumo.h"
#include "NolSrcList.h"
#include "NolTrace2.h"

namespace {

const ClassRegistration kClasses[] = {
    {&CLSID_CNolSrcList, "CNolSrcList", PROGID_CNolSrcList, "both", nullptr, nullptr,
     &lumo::CNolSrcList::Create},
    {&CLSID_CNolTrace2, "CNolTrace2", PROGID_CNolTrace2, "both", nullptr, nullptr,
     &lumo::CNolTrace2::Create},
};

// On load: the run-time library's locale of every category from the system, and unbuffered
// standard output and standard error.
__attribute__((constructor)) void AttachProcess() {
    std::setlocale(LC_ALL, "");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolLumo")
