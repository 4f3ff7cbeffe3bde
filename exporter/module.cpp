// module.cpp - the NolExporter module: its class table and the exported COM entry points.
#include <iterator>

#include "NolExp.h"

namespace {

const ClassRegistration kClasses[] = {
    {&CLSID_CNolExp, "CNolExp", PROGID_CNolExp, "both", &LIBID_NolExporter, &LIBID_NolExporter,
     &nol::exporter::CNolExp::CreateInstance},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolExporter")
