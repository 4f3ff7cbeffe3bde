// NolSfc.cpp - CNolSfconv and the NolSfc module's exported COM entry points.
#include "NolSfc.h"

#include <iterator>

namespace nol::sfc {

// Exposes SfconvCore through COM: the three conversion methods pass their arguments to one Convert
// with a layout that fixes how frames are read and written, so argument checks and stream state
// stay in the core. Initialize has to succeed first, or Convert answers E_UNEXPECTED.
HRESULT CNolSfconv::CreateInstance(REFIID riid, void** ppv) {
    return CreateComObject<CNolSfconv>(riid, ppv);
}

void* CNolSfconv::GetInterface(REFIID riid) {
    if (riid == IID_INolSfconv) return static_cast<INolSfconv*>(this);
    return nullptr;
}

HRESULT CNolSfconv::Initialize(LONG sf_src, LONG sf_dst) {
    return core_.Initialize(sf_src, sf_dst);
}

// The one call that forwards `ch`: with 6, frames lie six samples apart and channels 0 and 1
// become the stereo output.
HRESULT CNolSfconv::multi(LONG cnt, LONG eof, LONG ch, short* src_buf, short* dst_buf,
                          LONG* count) {
    return core_.Convert(Layout::kMulti, cnt, eof, ch, src_buf, dst_buf, count);
}

HRESULT CNolSfconv::stereo(LONG cnt, LONG eof, short* src_buf, short* dst_buf, LONG* count) {
    return core_.Convert(Layout::kStereo, cnt, eof, 2, src_buf, dst_buf, count);
}

HRESULT CNolSfconv::mono(LONG cnt, LONG eof, short* src_buf, short* dst_buf, LONG* count) {
    return core_.Convert(Layout::kMono, cnt, eof, 1, src_buf, dst_buf, count);
}

}  // namespace nol::sfc

namespace {

const ClassRegistration kClasses[] = {
    {&CLSID_CNolSfconv, "CNolSfconv", PROGID_CNolSfconv, "both", &LIBID_NolSfc, &LIBID_NolSfc,
     &nol::sfc::CNolSfconv::CreateInstance},
};

}  // namespace

NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolSfc")
