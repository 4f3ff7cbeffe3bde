// NolInterfaces.h - the COM interfaces of the encoder server's type library.
//
// Part of the shared contract (include/). Every interface derives from IUnknown (slots 0 to 2:
// QueryInterface, AddRef, Release); its methods follow in the order declared here, one slot each,
// and a derived interface appends its methods after its base's. Slot order and parameter names
// are the contract: never reorder, insert or remove a method, and never add a virtual destructor.
// Every method returns an HRESULT. Structures and buffers pass by pointer and belong to the
// caller; BSTRs given [in] belong to the caller.
#pragma once

#include "platform/com.h"
#include "platform/types.h"

#include "NolGuids.h"
#include "NolParam.h"
#include "NolTypes.h"

struct INolImp;
struct INolImp2;
struct INolExp;
struct INolTrace;
struct INolProfile;

// ---------------------------------------------------------------------------------------------
// Tracer and profiler
// ---------------------------------------------------------------------------------------------

// Carries all diagnostics: Error and Warning are always written, Trace only when its level is at
// most the trace level.
struct INolTrace : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenFile(BSTR str) = 0;          // slot 3
    virtual HRESULT STDMETHODCALLTYPE CloseFile() = 0;                 // slot 4
    virtual HRESULT STDMETHODCALLTYPE Error(BSTR str) = 0;             // slot 5
    virtual HRESULT STDMETHODCALLTYPE Warning(BSTR str) = 0;           // slot 6
    virtual HRESULT STDMETHODCALLTYPE Trace(int level, BSTR str) = 0;  // slot 7
    virtual HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG level) = 0;   // slot 8
    virtual HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) = 0;  // slot 9
};

struct INolProfile : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InitProfile() = 0;                     // slot 3
    virtual HRESULT STDMETHODCALLTYPE SetFrameRateIndex(LONG index) = 0;     // slot 4
    virtual HRESULT STDMETHODCALLTYPE FrameRead() = 0;                       // slot 5
    virtual HRESULT STDMETHODCALLTYPE StreamReadBegin() = 0;                 // slot 6
    virtual HRESULT STDMETHODCALLTYPE StreamReadEnd() = 0;                   // slot 7
    virtual HRESULT STDMETHODCALLTYPE DecompressBegin() = 0;                 // slot 8
    virtual HRESULT STDMETHODCALLTYPE DecompressEnd() = 0;                   // slot 9
    virtual HRESULT STDMETHODCALLTYPE ResizeBegin() = 0;                     // slot 10
    virtual HRESULT STDMETHODCALLTYPE ResizeEnd() = 0;                       // slot 11
    virtual HRESULT STDMETHODCALLTYPE DeinterlaceBegin() = 0;                // slot 12
    virtual HRESULT STDMETHODCALLTYPE DeinterlaceEnd() = 0;                  // slot 13
    virtual HRESULT STDMETHODCALLTYPE ColorSpaceConvertBegin() = 0;          // slot 14
    virtual HRESULT STDMETHODCALLTYPE ColorSpaceConvertEnd() = 0;            // slot 15
    virtual HRESULT STDMETHODCALLTYPE GetResult(ProfileResult* result) = 0;  // slot 16
};

// ---------------------------------------------------------------------------------------------
// Importers
// ---------------------------------------------------------------------------------------------

struct INolImp : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR path) = 0;              // 3
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                      // 4
    virtual HRESULT STDMETHODCALLTYPE SetTracer(INolTrace* p) = 0;      // 5
    virtual HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile* p) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE GetFileInfo(BSTR path, VideoInfo* pvinfo,
                                                  AudioInfo* painfo) = 0;                     // 7
    virtual HRESULT STDMETHODCALLTYPE OpenVideo() = 0;                                        // 8
    virtual HRESULT STDMETHODCALLTYPE CloseVideo() = 0;                                       // 9
    virtual HRESULT STDMETHODCALLTYPE GetVideoInfo(VideoInfo* pvinfo) = 0;                    // 10
    virtual HRESULT STDMETHODCALLTYPE GetFrame(unsigned char* pbuf, LONG* is_key_frame) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE RewindVideo() = 0;                                      // 12
    virtual HRESULT STDMETHODCALLTYPE SeekVideo(LONG index, unsigned char* pbuf) = 0;         // 13
    virtual HRESULT STDMETHODCALLTYPE SetFrameRate(int frate_idx) = 0;                        // 14
    virtual HRESULT STDMETHODCALLTYPE SetPixelFormat(PixelFormat index) = 0;                  // 15
    virtual HRESULT STDMETHODCALLTYPE OpenAudio() = 0;                                        // 16
    virtual HRESULT STDMETHODCALLTYPE CloseAudio() = 0;                                       // 17
    virtual HRESULT STDMETHODCALLTYPE GetAudioInfo(AudioInfo* painfo) = 0;                    // 18
    virtual HRESULT STDMETHODCALLTYPE SetAudioFormat(LONG sfreq, LONG channels,
                                                     LONG interleave) = 0;     // 19
    virtual HRESULT STDMETHODCALLTYPE GetAudio1(LONG count, short* pbuf) = 0;  // 20
    virtual HRESULT STDMETHODCALLTYPE GetAudio2(LONG count, short* buf_left,
                                                short* buf_right) = 0;         // 21
    virtual HRESULT STDMETHODCALLTYPE GetAudio2i(LONG count, short* buf) = 0;  // 22
    virtual HRESULT STDMETHODCALLTYPE RewindAudio() = 0;                       // 23
    virtual HRESULT STDMETHODCALLTYPE SeekAudio(LONG index) = 0;               // 24
};

struct INolImp2 : public INolImp {
    virtual HRESULT STDMETHODCALLTYPE GetFileInfo2(BSTR path, VideoInfo* pvinfo, AudioInfo* painfo,
                                                   TimeCodeD* tcd, TimeCode* tc,
                                                   LONG* frameNum) = 0;  // 25
    virtual HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc,
                                                         LONG* frameNum) = 0;  // 26
};

struct INolImpEx : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc,
                                                         LONG* frameNum) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE GetFrameCount(LONG* cnt) = 0;            // 4
    virtual HRESULT STDMETHODCALLTYPE TimeToFrame(LONGLONG time, LONG scale,
                                                  LONG* frame) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE FrameToTime(LONG frame, LONGLONG* time,
                                                  LONG* scale) = 0;  // 6
};

struct INolImpEx2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetFrameByIndex(LONG idx, unsigned char* pbuf,
                                                      FrameInfo* info) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf,
                                                     FrameInfo* info) = 0;  // 4
};

struct INolImpEx3 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE TimeToIndex(LONGLONG time, LONG scale,
                                                  LONG* frame) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE IndexToTime(LONG frame, LONGLONG* time,
                                                  LONG* scale) = 0;  // 4
};

// ---------------------------------------------------------------------------------------------
// Output writer
// ---------------------------------------------------------------------------------------------

struct INolExp : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR path, LONG pkt_size, LONG alc_size, LONG buf_size,
                                           LONG cpu, LONG thr_priority, LONG decode) = 0;      // 3
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                             // 4
    virtual HRESULT STDMETHODCALLTYPE Close2(unsigned char* hdr, LONG size) = 0;               // 5
    virtual HRESULT STDMETHODCALLTYPE Allocate(LONG size, unsigned char** pbuf) = 0;           // 6
    virtual HRESULT STDMETHODCALLTYPE Commit(LONG size) = 0;                                   // 7
    virtual HRESULT STDMETHODCALLTYPE Commit2(LONG size, LONG frame_cnt, LONG field_cnt) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE MarkClose() = 0;                                         // 9
    virtual HRESULT STDMETHODCALLTYPE SetTracer(INolTrace* p) = 0;                             // 10
};

// ---------------------------------------------------------------------------------------------
// Encoder server
// ---------------------------------------------------------------------------------------------

struct INolServ : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetVersion(NolVersion* ver) = 0;  // 3
    // max_CPU_cnt: 1 codes with one video worker, 2 (or more) with two workers that code each
    // picture together (when the machine has two processors). use_SSE2 chooses the kernel sets
    // of the video coder, the picture analysis and the audio coder: 0 the portable set, 1 the
    // best set the processor offers (the suite's processor probe, which NOL_CPU_TYPE limits),
    // 2 exactly the SSE2 set (also on a processor with faster sets). Every choice gives the
    // same streams.
    virtual HRESULT STDMETHODCALLTYPE Initialize(int max_CPU_cnt, int use_SSE2,
                                                 int thr_priority_video,
                                                 int thr_priority_audio) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE Terminate() = 0;                         // 5
    virtual HRESULT STDMETHODCALLTYPE InitParam(NolParam* p) = 0;              // 6
    virtual HRESULT STDMETHODCALLTYPE CheckParam(NolParam* p) = 0;             // 7
    virtual HRESULT STDMETHODCALLTYPE Open(NolParam* p, I32State* i32, BSTR src, BSTR dst00,
                                           BSTR dst01, BSTR dst1, INolImp* pImp, INolExp* pExp0,
                                           INolExp* pExp1) = 0;               // 8
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                            // 9
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;                              // 10
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                             // 11
    virtual HRESULT STDMETHODCALLTYPE SeekVideo(INolImp* p, LONG index) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE FinalizeSVCD() = 0;                     // 13
    virtual HRESULT STDMETHODCALLTYPE SetTracer(INolTrace* p) = 0;            // 14
    virtual HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile* p) = 0;        // 15
    virtual HRESULT STDMETHODCALLTYPE hasSSE2() = 0;                          // 16
};

struct INolServ2 : public INolServ {
    virtual HRESULT STDMETHODCALLTYPE Open2(NolParam* p, I32State* i32, BSTR src, BSTR dst00,
                                            BSTR dst01, BSTR dst1, INolImp2* pImp, INolExp* pExp0,
                                            INolExp* pExp1) = 0;    // 17
    virtual HRESULT STDMETHODCALLTYPE Run2(int use_key_frame) = 0;  // 18
};

struct INolVinfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE VinfoInit(NolParam* p) = 0;                // 3
    virtual HRESULT STDMETHODCALLTYPE VinfoFileInfo(NolFileInfo* p) = 0;         // 4
    virtual HRESULT STDMETHODCALLTYPE VinfoOpen(NolParam* p, BSTR path) = 0;     // 5
    virtual HRESULT STDMETHODCALLTYPE VinfoOpened() = 0;                         // 6
    virtual HRESULT STDMETHODCALLTYPE VinfoClose() = 0;                          // 7
    virtual HRESULT STDMETHODCALLTYPE VinfoPicGet(int idx, NolVInfoPic* p) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE VinfoUserBitAllocSet(int idx0, int idx1, double brate_min,
                                                           double brate_max) = 0;      // 9
    virtual HRESULT STDMETHODCALLTYPE VinfoUserBitAllocClear(int idx0, int idx1) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE VinfoUserLock(int idx0, int idx1) = 0;           // 11
    virtual HRESULT STDMETHODCALLTYPE VinfoPlan(double brate, double brate_min, double brate_max,
                                                int VBR_CBR,
                                                int* abort) = 0;  // 12
    virtual HRESULT STDMETHODCALLTYPE VinfoPlanInfo(LONGLONG* total_siz, double* quality_factor,
                                                    double* byt_gop_min, int* byt_gop_min_frame,
                                                    double* byt_gop_max, int* byt_gop_max_frame,
                                                    double* qfc_min, int* qfc_min_frame,
                                                    double* qfc_max,
                                                    int* qfc_max_frame) = 0;                // 13
    virtual HRESULT STDMETHODCALLTYPE VinfoPlanSet() = 0;                                   // 14
    virtual HRESULT STDMETHODCALLTYPE VinfoPosAdd(BSTR name, int frame_idx, int* cur) = 0;  // 15
    virtual HRESULT STDMETHODCALLTYPE VinfoPosDel(TimeCode tc) = 0;                         // 16
    virtual HRESULT STDMETHODCALLTYPE VinfoPosDelAll() = 0;                                 // 17
    virtual HRESULT STDMETHODCALLTYPE VinfoPosGet(int idx, TimeCode* tc, BSTR* name) = 0;   // 18
    virtual HRESULT STDMETHODCALLTYPE VinfoTC2FrameIdx(TimeCode tc, int* idx) = 0;          // 19
    virtual HRESULT STDMETHODCALLTYPE VinfoFrameIdx2NextGop(int idx, int* gop) = 0;         // 20
    virtual HRESULT STDMETHODCALLTYPE VinfoSearchTcGop(TimeCode tc, int* gop) = 0;          // 21
    virtual HRESULT STDMETHODCALLTYPE VinfoCheckVideoES(BSTR path, int* frame_cnt) = 0;     // 22
    virtual HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopTop(int idx, int* idx2) = 0;          // 23
    virtual HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopPrev(int idx, int* idx2) = 0;         // 24
    virtual HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopNext(int idx, int* idx2) = 0;         // 25
    virtual HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegTop(int idx, int* idx2) = 0;          // 26
    virtual HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegPrev(int idx, int* idx2) = 0;         // 27
    virtual HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegNext(int idx, int* idx2) = 0;         // 28
};

struct INolPdnFile : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE I32Open(BSTR path) = 0;              // 3
    virtual HRESULT STDMETHODCALLTYPE I32Close() = 0;                      // 4
    virtual HRESULT STDMETHODCALLTYPE I32GetFieldCount(LONG* pCount) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE I32Rebuild(NolParam* param, I32State* i32_in,
                                                 I32State* i32_out, float ratio, float diff_avg,
                                                 float diff_max) = 0;                          // 6
    virtual HRESULT STDMETHODCALLTYPE I32Search(TimeCode tc, int field_idx, int* retval) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE I32GetField(int idx, TimeCode* tc, int* chap,
                                                  int* detect_field_cnt, int* detect_field_idx,
                                                  int* detect_progressive, int* code_field_cnt,
                                                  int* code_field_idx, int* code_progressive,
                                                  float* prog_prev, float* prog_next, float* diff2,
                                                  int* can_be_repeated) = 0;           // 8
    virtual HRESULT STDMETHODCALLTYPE I32GetResult(I32State* i32, int* modified) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE I32UpdatePulldownFile(I32State* i32) = 0;        // 10
};

// The outgoing (event) interface of CNolServ.
struct _INolServEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Cueing() = 0;                                       // 3
    virtual HRESULT STDMETHODCALLTYPE EncodingStarted(int cur_pass, int total_pass) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE EncodingStopped() = 0;                              // 5
    virtual HRESULT STDMETHODCALLTYPE GopEncoded(LONG encoded_frames, LONG encoded_fields,
                                                 LONGLONG encoded_stream_size, double cur_brate,
                                                 double avg_brate, TimeCode encoded_time,
                                                 TimeCode last_time_code, double qsv_avg_I,
                                                 double qsv_avg_P, double qsv_avg_B,
                                                 LONG closed_GOP) = 0;  // 6
};

// ---------------------------------------------------------------------------------------------
// Preview player
// ---------------------------------------------------------------------------------------------

struct INolPlay : public IUnknown {
    // The second parameter (the path) is unnamed in the library.
    virtual HRESULT STDMETHODCALLTYPE Open(LONG* hwnd, BSTR) = 0;   // 3
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                  // 4
    virtual HRESULT STDMETHODCALLTYPE Play() = 0;                   // 5
    virtual HRESULT STDMETHODCALLTYPE RPlay() = 0;                  // 6
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                   // 7
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;                  // 8
    virtual HRESULT STDMETHODCALLTYPE RStep() = 0;                  // 9
    virtual HRESULT STDMETHODCALLTYPE Begin() = 0;                  // 10
    virtual HRESULT STDMETHODCALLTYPE End() = 0;                    // 11
    virtual HRESULT STDMETHODCALLTYPE FastForward() = 0;            // 12
    virtual HRESULT STDMETHODCALLTYPE FastRewind() = 0;             // 13
    virtual HRESULT STDMETHODCALLTYPE SetSpeed(double speed) = 0;   // 14
    virtual HRESULT STDMETHODCALLTYPE GetSpeed(double* speed) = 0;  // 15
    virtual HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) = 0;   // 16
    virtual HRESULT STDMETHODCALLTYPE GetVolume(LONG* volume) = 0;  // 17
    virtual HRESULT STDMETHODCALLTYPE GetFrame(LONG idx) = 0;       // 18
    virtual HRESULT STDMETHODCALLTYPE CheckEof() = 0;               // 19
    virtual HRESULT STDMETHODCALLTYPE GetCaps(LONG* flags) = 0;     // 20
    virtual HRESULT STDMETHODCALLTYPE EventHook(LONG* hwnd, UINT uMsg, UINT* wParam,
                                                ULONG* lParam) = 0;  // 21
};

struct _INolPlayEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CurrentPos(FrameInfo* info) = 0;  // 3
};

// ---------------------------------------------------------------------------------------------
// Interface identifier lookup: nol_iid_of<INolServ>() == IID_INolServ.
// ---------------------------------------------------------------------------------------------

template <class I>
constexpr const IID& nol_iid_of();

#define NOL_IID_OF(I, iid)                 \
    template <>                            \
    constexpr const IID& nol_iid_of<I>() { \
        return iid;                        \
    }
NOL_IID_OF(INolServ, IID_INolServ)
NOL_IID_OF(INolServ2, IID_INolServ2)
NOL_IID_OF(INolVinfo, IID_INolVinfo)
NOL_IID_OF(INolPdnFile, IID_INolPdnFile)
NOL_IID_OF(_INolServEvents, DIID__INolServEvents)
NOL_IID_OF(INolTrace, IID_INolTrace)
NOL_IID_OF(INolProfile, IID_INolProfile)
NOL_IID_OF(INolImp, IID_INolImp)
NOL_IID_OF(INolImp2, IID_INolImp2)
NOL_IID_OF(INolImpEx, IID_INolImpEx)
NOL_IID_OF(INolImpEx2, IID_INolImpEx2)
NOL_IID_OF(INolImpEx3, IID_INolImpEx3)
NOL_IID_OF(INolPlay, IID_INolPlay)
NOL_IID_OF(_INolPlayEvents, DIID__INolPlayEvents)
NOL_IID_OF(INolExp, IID_INolExp)
