// NolImpX.h - the source list's frame-viewer interface (module NolLumo, class CNolSrcList).
//
// Part of the shared contract (include/). CNolSrcList is the application library's own importer
// over all clips of a job item; beside INolImp it offers INolImpX, which the frame viewers use to
// fetch frames as 24-bit BGR pictures. Item times are ticks of 1/120,000 s.
#pragma once

#include "platform/com.h"
#include "platform/types.h"

#include "NolTypes.h"

inline constexpr CLSID CLSID_CNolSrcList = {
    0x07F00456, 0x5056, 0x4AB5, {0xB3, 0x15, 0xCE, 0x87, 0x6F, 0x8E, 0x85, 0x78}};
inline constexpr IID IID_INolImpX = {
    0x3E487658, 0x2EBF, 0x4327, {0xBA, 0xBE, 0xBB, 0xC6, 0x1F, 0x1E, 0x2F, 0x81}};
inline constexpr const char* PROGID_CNolSrcList = "NolLumo.NolSrcList.1";

struct INolImpX : public IUnknown {
    // The next frame as 24-bit BGR in pbuf1; pbuf0 is scratch space for a packed 4:2:2 frame;
    // pvinfo receives the description of the clip the frame came from. S_FALSE after the last.
    virtual HRESULT STDMETHODCALLTYPE GetFrameX(unsigned char* pbuf0, unsigned char* pbuf1,
                                                VideoInfo* pvinfo) = 0;  // 3
    // The frame at item time `time` (ticks); *frm in and out as a frame number.
    virtual HRESULT STDMETHODCALLTYPE GetFrameX2(ULONGLONG time, int* frm, unsigned char* pbuf0,
                                                 unsigned char* pbuf1,
                                                 VideoInfo* pvinfo) = 0;  // 4
};
