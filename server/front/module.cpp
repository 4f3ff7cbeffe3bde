// The NolServer module's classes and its four exported entry points.
#include <iterator>

#include "NolNullObjects.h"
#include "NolProfile.h"
#include "NolServ.h"
#include "NolTrace.h"

namespace {

const ClassRegistration kClasses[] = {
    {&CLSID_CNolServ, "CNolServ", PROGID_CNolServ, "both", &LIBID_NolServer, &APPID_NolServer,
     &nol::CNolServ::Create},
    {&CLSID_CNolTrace, "CNolTrace", PROGID_CNolTrace, "both", &LIBID_NolServer, &APPID_NolServer,
     &nol::CNolTrace::Create},
    {&CLSID_CNolProfile, "CNolProfile", PROGID_CNolProfile, "both", &LIBID_NolServer,
     &APPID_NolServer, &nol::CNolProfile::Create},
    {&CLSID_CNolImpEx, "CNolImpEx", PROGID_CNolImpEx, "both", &LIBID_NolServer, &APPID_NolServer,
     &nol::CNolImpEx::Create},
    {&CLSID_CNolImpEx2, "CNolImpEx2", PROGID_CNolImpEx2, "both", &LIBID_NolServer, &APPID_NolServer,
     &nol::CNolImpEx2::Create},
    {&CLSID_CNolImpEx3, "CNolImpEx3", PROGID_CNolImpEx3, "both", &LIBID_NolServer, &APPID_NolServer,
     &nol::CNolImpEx3::Create},
    {&CLSID_CNolPlay, "CNolPlay", PROGID_CNolPlay, "both", &LIBID_NolServer, &APPID_NolServer,
     &nol::CNolPlay::Create},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolServer")
