// Interface slot order: every method sits in the slot the contract gives it. A pointer to a
// virtual member function holds 1 + the byte offset of its vtable entry (Itanium C++ ABI), which
// tells the slot without calling anything; a fake server object then shows that a call through a
// raw slot reaches the named method.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "NolImpX.h"
#include "NolServer.h"
#include "NolSfconv.h"

namespace {

template <class M>
long SlotOf(M method) {
    struct Rep {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    static_assert(sizeof(M) == sizeof(Rep));
    std::memcpy(&rep, &method, sizeof rep);
    if ((rep.ptr & 1) == 0) return -1;  // not virtual
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

struct SlotCase {
    const char* name;
    long actual;
    long expected;
};

#define S(I, M, n) \
    { #I "::" #M, SlotOf(&I::M), n }

TEST(ContractSlots, ServerInterfaces) {
    const SlotCase cases[] = {
        S(IUnknown, QueryInterface, 0),
        S(IUnknown, AddRef, 1),
        S(IUnknown, Release, 2),
        S(INolServ, GetVersion, 3),
        S(INolServ, Initialize, 4),
        S(INolServ, Terminate, 5),
        S(INolServ, InitParam, 6),
        S(INolServ, CheckParam, 7),
        S(INolServ, Open, 8),
        S(INolServ, Close, 9),
        S(INolServ, Run, 10),
        S(INolServ, Stop, 11),
        S(INolServ, SeekVideo, 12),
        S(INolServ, FinalizeSVCD, 13),
        S(INolServ, SetTracer, 14),
        S(INolServ, SetProfiler, 15),
        S(INolServ, hasSSE2, 16),
        S(INolServ2, Open2, 17),
        S(INolServ2, Run2, 18),
        S(INolVinfo, VinfoInit, 3),
        S(INolVinfo, VinfoFileInfo, 4),
        S(INolVinfo, VinfoOpen, 5),
        S(INolVinfo, VinfoOpened, 6),
        S(INolVinfo, VinfoClose, 7),
        S(INolVinfo, VinfoPicGet, 8),
        S(INolVinfo, VinfoUserBitAllocSet, 9),
        S(INolVinfo, VinfoUserBitAllocClear, 10),
        S(INolVinfo, VinfoUserLock, 11),
        S(INolVinfo, VinfoPlan, 12),
        S(INolVinfo, VinfoPlanInfo, 13),
        S(INolVinfo, VinfoPlanSet, 14),
        S(INolVinfo, VinfoPosAdd, 15),
        S(INolVinfo, VinfoPosDel, 16),
        S(INolVinfo, VinfoPosDelAll, 17),
        S(INolVinfo, VinfoPosGet, 18),
        S(INolVinfo, VinfoTC2FrameIdx, 19),
        S(INolVinfo, VinfoFrameIdx2NextGop, 20),
        S(INolVinfo, VinfoSearchTcGop, 21),
        S(INolVinfo, VinfoCheckVideoES, 22),
        S(INolVinfo, VinfoFrameIdxGopTop, 23),
        S(INolVinfo, VinfoFrameIdxGopPrev, 24),
        S(INolVinfo, VinfoFrameIdxGopNext, 25),
        S(INolVinfo, VinfoFrameIdxSegTop, 26),
        S(INolVinfo, VinfoFrameIdxSegPrev, 27),
        S(INolVinfo, VinfoFrameIdxSegNext, 28),
        S(INolPdnFile, I32Open, 3),
        S(INolPdnFile, I32Close, 4),
        S(INolPdnFile, I32GetFieldCount, 5),
        S(INolPdnFile, I32Rebuild, 6),
        S(INolPdnFile, I32Search, 7),
        S(INolPdnFile, I32GetField, 8),
        S(INolPdnFile, I32GetResult, 9),
        S(INolPdnFile, I32UpdatePulldownFile, 10),
        S(_INolServEvents, Cueing, 3),
        S(_INolServEvents, EncodingStarted, 4),
        S(_INolServEvents, EncodingStopped, 5),
        S(_INolServEvents, GopEncoded, 6),
        S(INolTrace, OpenFile, 3),
        S(INolTrace, CloseFile, 4),
        S(INolTrace, Error, 5),
        S(INolTrace, Warning, 6),
        S(INolTrace, Trace, 7),
        S(INolTrace, SetTraceLevel, 8),
        S(INolTrace, GetTraceLevel, 9),
        S(INolProfile, InitProfile, 3),
        S(INolProfile, SetFrameRateIndex, 4),
        S(INolProfile, FrameRead, 5),
        S(INolProfile, StreamReadBegin, 6),
        S(INolProfile, StreamReadEnd, 7),
        S(INolProfile, DecompressBegin, 8),
        S(INolProfile, DecompressEnd, 9),
        S(INolProfile, ResizeBegin, 10),
        S(INolProfile, ResizeEnd, 11),
        S(INolProfile, DeinterlaceBegin, 12),
        S(INolProfile, DeinterlaceEnd, 13),
        S(INolProfile, ColorSpaceConvertBegin, 14),
        S(INolProfile, ColorSpaceConvertEnd, 15),
        S(INolProfile, GetResult, 16),
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(ContractSlots, ImporterPlayerWriterInterfaces) {
    const SlotCase cases[] = {
        S(INolImp, Open, 3),
        S(INolImp, Close, 4),
        S(INolImp, SetTracer, 5),
        S(INolImp, SetProfiler, 6),
        S(INolImp, GetFileInfo, 7),
        S(INolImp, OpenVideo, 8),
        S(INolImp, CloseVideo, 9),
        S(INolImp, GetVideoInfo, 10),
        S(INolImp, GetFrame, 11),
        S(INolImp, RewindVideo, 12),
        S(INolImp, SeekVideo, 13),
        S(INolImp, SetFrameRate, 14),
        S(INolImp, SetPixelFormat, 15),
        S(INolImp, OpenAudio, 16),
        S(INolImp, CloseAudio, 17),
        S(INolImp, GetAudioInfo, 18),
        S(INolImp, SetAudioFormat, 19),
        S(INolImp, GetAudio1, 20),
        S(INolImp, GetAudio2, 21),
        S(INolImp, GetAudio2i, 22),
        S(INolImp, RewindAudio, 23),
        S(INolImp, SeekAudio, 24),
        S(INolImp2, GetFileInfo2, 25),
        S(INolImp2, GetInitialTimeCode, 26),
        S(INolImpEx, GetInitialTimeCode, 3),
        S(INolImpEx, GetFrameCount, 4),
        S(INolImpEx, TimeToFrame, 5),
        S(INolImpEx, FrameToTime, 6),
        S(INolImpEx2, GetFrameByIndex, 3),
        S(INolImpEx2, GetFrameByTime, 4),
        S(INolImpEx3, TimeToIndex, 3),
        S(INolImpEx3, IndexToTime, 4),
        S(INolPlay, Open, 3),
        S(INolPlay, Close, 4),
        S(INolPlay, Play, 5),
        S(INolPlay, RPlay, 6),
        S(INolPlay, Stop, 7),
        S(INolPlay, Pause, 8),
        S(INolPlay, RStep, 9),
        S(INolPlay, Begin, 10),
        S(INolPlay, End, 11),
        S(INolPlay, FastForward, 12),
        S(INolPlay, FastRewind, 13),
        S(INolPlay, SetSpeed, 14),
        S(INolPlay, GetSpeed, 15),
        S(INolPlay, SetVolume, 16),
        S(INolPlay, GetVolume, 17),
        S(INolPlay, GetFrame, 18),
        S(INolPlay, CheckEof, 19),
        S(INolPlay, GetCaps, 20),
        S(INolPlay, EventHook, 21),
        S(_INolPlayEvents, CurrentPos, 3),
        S(INolExp, Open, 3),
        S(INolExp, Close, 4),
        S(INolExp, Close2, 5),
        S(INolExp, Allocate, 6),
        S(INolExp, Commit, 7),
        S(INolExp, Commit2, 8),
        S(INolExp, MarkClose, 9),
        S(INolExp, SetTracer, 10),
        S(INolSfconv, Initialize, 3),
        S(INolSfconv, multi, 4),
        S(INolSfconv, stereo, 5),
        S(INolSfconv, mono, 6),
        S(INolImpX, GetFrameX, 3),
        S(INolImpX, GetFrameX2, 4),
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

#undef S

// A server object whose argument-free methods record their names.
class FakeServ : public INolServ2 {
  public:
    std::string last;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetVersion(NolVersion*) override { return Hit("GetVersion"); }
    HRESULT STDMETHODCALLTYPE Initialize(int, int, int, int) override { return Hit("Initialize"); }
    HRESULT STDMETHODCALLTYPE Terminate() override { return Hit("Terminate"); }
    HRESULT STDMETHODCALLTYPE InitParam(NolParam*) override { return Hit("InitParam"); }
    HRESULT STDMETHODCALLTYPE CheckParam(NolParam*) override { return Hit("CheckParam"); }
    HRESULT STDMETHODCALLTYPE Open(NolParam*, I32State*, BSTR, BSTR, BSTR, BSTR, INolImp*, INolExp*,
                                   INolExp*) override {
        return Hit("Open");
    }
    HRESULT STDMETHODCALLTYPE Close() override { return Hit("Close"); }
    HRESULT STDMETHODCALLTYPE Run() override { return Hit("Run"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Hit("Stop"); }
    HRESULT STDMETHODCALLTYPE SeekVideo(INolImp*, LONG) override { return Hit("SeekVideo"); }
    HRESULT STDMETHODCALLTYPE FinalizeSVCD() override { return Hit("FinalizeSVCD"); }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return Hit("SetTracer"); }
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile*) override { return Hit("SetProfiler"); }
    HRESULT STDMETHODCALLTYPE hasSSE2() override { return Hit("hasSSE2"); }
    HRESULT STDMETHODCALLTYPE Open2(NolParam*, I32State*, BSTR, BSTR, BSTR, BSTR, INolImp2*,
                                    INolExp*, INolExp*) override {
        return Hit("Open2");
    }
    HRESULT STDMETHODCALLTYPE Run2(int) override { return Hit("Run2"); }

  private:
    HRESULT Hit(const char* name) {
        last = name;
        return S_OK;
    }
};

TEST(ContractSlots, RawSlotCallsReachNamedMethod) {
    FakeServ serv;
    INolServ2* itf = &serv;
    void** vtbl = *reinterpret_cast<void***>(itf);
    const struct {
        int slot;
        const char* name;
    } cases[] = {{5, "Terminate"}, {9, "Close"},         {10, "Run"},
                 {11, "Stop"},     {13, "FinalizeSVCD"}, {16, "hasSSE2"}};
    for (const auto& c : cases) {
        HRESULT (*fn)(INolServ2*) = nullptr;
        std::memcpy(&fn, &vtbl[c.slot], sizeof fn);
        serv.last.clear();
        EXPECT_EQ(fn(itf), S_OK);
        EXPECT_EQ(serv.last, c.name) << "slot " << c.slot;
    }
}

}  // namespace
