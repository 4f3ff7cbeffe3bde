// NolImporterMethods.h - the importer interfaces' methods, declared once for the classes that
// implement them.
//
// Part of the shared contract (include/), beside NolInterfaces.h. Each macro declares the
// methods of one interface as overrides inside a class body; write it as a declaration,
// followed by a semicolon:
//     NOL_IMP_METHODS;
// The server's importers, the application's source list and any other class that implements
// an importer interface use them, so that the signatures stand once, in the interface.
#pragma once

#include "NolInterfaces.h"

// INolImp.
#define NOL_IMP_METHODS                                                                            \
    HRESULT STDMETHODCALLTYPE Open(BSTR path) override;                                            \
    HRESULT STDMETHODCALLTYPE Close() override;                                                    \
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace* p) override;                                    \
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile* p) override;                                \
    HRESULT STDMETHODCALLTYPE GetFileInfo(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo)         \
        override;                                                                                  \
    HRESULT STDMETHODCALLTYPE OpenVideo() override;                                                \
    HRESULT STDMETHODCALLTYPE CloseVideo() override;                                               \
    HRESULT STDMETHODCALLTYPE GetVideoInfo(VideoInfo* pvinfo) override;                            \
    HRESULT STDMETHODCALLTYPE GetFrame(unsigned char* pbuf, LONG* is_key_frame) override;          \
    HRESULT STDMETHODCALLTYPE RewindVideo() override;                                              \
    HRESULT STDMETHODCALLTYPE SeekVideo(LONG index, unsigned char* pbuf) override;                 \
    HRESULT STDMETHODCALLTYPE SetFrameRate(int frate_idx) override;                                \
    HRESULT STDMETHODCALLTYPE SetPixelFormat(PixelFormat index) override;                          \
    HRESULT STDMETHODCALLTYPE OpenAudio() override;                                                \
    HRESULT STDMETHODCALLTYPE CloseAudio() override;                                               \
    HRESULT STDMETHODCALLTYPE GetAudioInfo(AudioInfo* painfo) override;                            \
    HRESULT STDMETHODCALLTYPE SetAudioFormat(LONG sfreq, LONG channels, LONG interleave) override; \
    HRESULT STDMETHODCALLTYPE GetAudio1(LONG count, short* pbuf) override;                         \
    HRESULT STDMETHODCALLTYPE GetAudio2(LONG count, short* buf_left, short* buf_right) override;   \
    HRESULT STDMETHODCALLTYPE GetAudio2i(LONG count, short* buf) override;                         \
    HRESULT STDMETHODCALLTYPE RewindAudio() override;                                              \
    HRESULT STDMETHODCALLTYPE SeekAudio(LONG index) override

// INolImp2's own method (its GetInitialTimeCode is INolImpEx's, in NOL_IMP_EX_METHODS).
#define NOL_IMP2_METHODS                                                                    \
    HRESULT STDMETHODCALLTYPE GetFileInfo2(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo, \
                                           TimeCodeD* tcd, TimeCode* tc, LONG* frameNum) override

// INolImpEx.
#define NOL_IMP_EX_METHODS                                                                     \
    HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frameNum) \
        override;                                                                              \
    HRESULT STDMETHODCALLTYPE GetFrameCount(LONG* cnt) override;                               \
    HRESULT STDMETHODCALLTYPE TimeToFrame(LONGLONG time, LONG scale, LONG* frame) override;    \
    HRESULT STDMETHODCALLTYPE FrameToTime(LONG frame, LONGLONG* time, LONG* scale) override

// INolImpEx2.
#define NOL_IMP_EX2_METHODS                                                                   \
    HRESULT STDMETHODCALLTYPE GetFrameByIndex(LONG idx, unsigned char* pbuf, FrameInfo* info) \
        override;                                                                             \
    HRESULT STDMETHODCALLTYPE GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf,  \
                                             FrameInfo* info) override

// INolImpEx3.
#define NOL_IMP_EX3_METHODS                                                                 \
    HRESULT STDMETHODCALLTYPE TimeToIndex(LONGLONG time, LONG scale, LONG* frame) override; \
    HRESULT STDMETHODCALLTYPE IndexToTime(LONG frame, LONGLONG* time, LONG* scale) override
