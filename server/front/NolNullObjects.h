// Null importer-extension and preview-player objects: CNolImpEx, CNolImpEx2, CNolImpEx3 and
// CNolPlay carry the identities of INolImpEx, INolImpEx2, INolImpEx3 and INolPlay (with the
// _INolPlayEvents connection point) in the server module's registration. Every method succeeds
// and does nothing beyond clearing the out-parameters it names.
#pragma once

#include "NolServer.h"
#include "platform/comobj.h"

namespace nol {

// The interfaces listed after the class name are the ones GetInterface answers for. Adding one
// here needs a matching branch there, or GetInterface returns null for it.
class CNolImpEx final : public ComObject<CNolImpEx, INolImpEx, IProvideClassInfo> {
  public:
    void* GetInterface(REFIID riid);
    HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc,
                                                 LONG* frameNum) override;
    HRESULT STDMETHODCALLTYPE GetFrameCount(LONG* cnt) override;
    // Both inputs are ignored: time 1001 at scale 30000 gives frame 0, and so does every other
    // pair.
    HRESULT STDMETHODCALLTYPE TimeToFrame(LONGLONG time, LONG scale, LONG* frame) override;
    HRESULT STDMETHODCALLTYPE FrameToTime(LONG frame, LONGLONG* time, LONG* scale) override;
    HRESULT STDMETHODCALLTYPE GetClassInfo(IUnknown** ppTI) override;
    static HRESULT Create(REFIID riid, void** ppv);
};

// The two frame fetches return S_OK with pbuf and info untouched, so success here does not mean
// that a picture was delivered.
class CNolImpEx2 final : public ComObject<CNolImpEx2, INolImpEx2, IProvideClassInfo> {
  public:
    void* GetInterface(REFIID riid);
    HRESULT STDMETHODCALLTYPE GetFrameByIndex(LONG idx, unsigned char* pbuf,
                                              FrameInfo* info) override;
    HRESULT STDMETHODCALLTYPE GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf,
                                             FrameInfo* info) override;
    HRESULT STDMETHODCALLTYPE GetClassInfo(IUnknown** ppTI) override;
    static HRESULT Create(REFIID riid, void** ppv);
};

// The two conversions are not inverses of each other: index 25 becomes time 0 at scale 0, and
// converting that back gives index 0.
class CNolImpEx3 final : public ComObject<CNolImpEx3, INolImpEx3, IProvideClassInfo> {
  public:
    void* GetInterface(REFIID riid);
    HRESULT STDMETHODCALLTYPE TimeToIndex(LONGLONG time, LONG scale, LONG* frame) override;
    HRESULT STDMETHODCALLTYPE IndexToTime(LONG frame, LONGLONG* time, LONG* scale) override;
    HRESULT STDMETHODCALLTYPE GetClassInfo(IUnknown** ppTI) override;
    static HRESULT Create(REFIID riid, void** ppv);
};

// Playback calls leave no trace in the object: after SetSpeed(2.0), GetSpeed still gives 0.0, and
// the volume behaves the same way. Advising sinks is the one part backed by state, though no
// method of this class fires an event.
class CNolPlay final
    : public ComObject<CNolPlay, INolPlay, IConnectionPointContainer, IProvideClassInfo> {
  public:
    CNolPlay();
    ~CNolPlay() override;
    void* GetInterface(REFIID riid);

    HRESULT STDMETHODCALLTYPE Open(LONG* hwnd, BSTR) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Play() override;
    HRESULT STDMETHODCALLTYPE RPlay() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE RStep() override;
    HRESULT STDMETHODCALLTYPE Begin() override;
    HRESULT STDMETHODCALLTYPE End() override;
    HRESULT STDMETHODCALLTYPE FastForward() override;
    HRESULT STDMETHODCALLTYPE FastRewind() override;
    HRESULT STDMETHODCALLTYPE SetSpeed(double speed) override;
    HRESULT STDMETHODCALLTYPE GetSpeed(double* speed) override;
    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override;
    HRESULT STDMETHODCALLTYPE GetVolume(LONG* volume) override;
    HRESULT STDMETHODCALLTYPE GetFrame(LONG idx) override;
    HRESULT STDMETHODCALLTYPE CheckEof() override;
    HRESULT STDMETHODCALLTYPE GetCaps(LONG* flags) override;
    HRESULT STDMETHODCALLTYPE EventHook(LONG* hwnd, UINT uMsg, UINT* wParam,
                                        ULONG* lParam) override;

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    HRESULT STDMETHODCALLTYPE GetClassInfo(IUnknown** ppTI) override;
    static HRESULT Create(REFIID riid, void** ppv);

  private:
    // Built with a pointer to the player that owns it and with the event interface's identifier.
    // As a member it lives exactly as long as the player, so that pointer stays valid for it.
    ConnectionPoint<_INolPlayEvents> events_;
};

}  // namespace nol
