// NolSfconv.h - the sampling-rate converter's interface (module NolSfc, class CNolSfconv).
//
// Part of the shared contract (include/). CNolSfconv changes the sampling rate of signed 16-bit
// PCM by cubic B-spline interpolation. Clients create it by class identifier (there is no registry
// key naming it). `cnt` counts frames (one sample per channel). The four frames in front of
// `src_buf` belong to the converter between calls (history), and with `eof` non-zero it writes four
// more frames behind the `cnt` input frames: callers leave room on both sides. Every method
// returns S_OK.
#pragma once

#include "platform/com.h"
#include "platform/types.h"

inline constexpr CLSID CLSID_CNolSfconv = {
    0xF90A60EE, 0xBBCD, 0x45FA, {0xA2, 0x61, 0x3D, 0xCB, 0x5D, 0x88, 0xF0, 0x34}};
inline constexpr IID IID_INolSfconv = {
    0xF26541D6, 0x3DC6, 0x4584, {0xA9, 0xC8, 0x58, 0xEA, 0xA6, 0x3E, 0xE0, 0xDA}};
inline constexpr const char* PROGID_CNolSfconv = "NolSfc.NolSfconv.1";

struct INolSfconv : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(LONG sf_src, LONG sf_dst) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE multi(LONG cnt, LONG eof, LONG ch, short* src_buf,
                                            short* dst_buf, LONG* count) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE stereo(LONG cnt, LONG eof, short* src_buf, short* dst_buf,
                                             LONG* count) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE mono(LONG cnt, LONG eof, short* src_buf, short* dst_buf,
                                           LONG* count) = 0;  // 6
};
