// NolSfc.h - NolSfc, the sampling-rate converter (COM class CNolSfconv behind INolSfconv).
//
// CNolSfconv changes the sampling rate of signed 16-bit PCM by cubic B-spline interpolation over
// four input frames with Q13 weights (sfconv_core.h holds the arithmetic). The audio importers
// create one converter each by class identifier and feed it chunk by chunk.
//
// This folder may call the platform layer (com.h, comobj.h) and the shared contract's
// NolSfconv.h, nothing else of the suite.
#pragma once

#include "NolSfconv.h"
#include "platform/com.h"
#include "platform/comobj.h"
#include "sfconv_core.h"

// Type library and AppID of the NolSfc module.
inline constexpr GUID LIBID_NolSfc = {
    0x0FBF1B61, 0xC517, 0x465E, {0x9A, 0xB4, 0x35, 0xF3, 0x0B, 0xDF, 0x6A, 0x32}};

namespace nol::sfc {

class CNolSfconv final : public ComObject<CNolSfconv, INolSfconv> {
  public:
    static HRESULT CreateInstance(REFIID riid, void** ppv);
    void* GetInterface(REFIID riid);

    HRESULT STDMETHODCALLTYPE Initialize(LONG sf_src, LONG sf_dst) override;
    HRESULT STDMETHODCALLTYPE multi(LONG cnt, LONG eof, LONG ch, short* src_buf, short* dst_buf,
                                    LONG* count) override;
    HRESULT STDMETHODCALLTYPE stereo(LONG cnt, LONG eof, short* src_buf, short* dst_buf,
                                     LONG* count) override;
    HRESULT STDMETHODCALLTYPE mono(LONG cnt, LONG eof, short* src_buf, short* dst_buf,
                                   LONG* count) override;

  private:
    SfconvCore core_;
};

}  // namespace nol::sfc
