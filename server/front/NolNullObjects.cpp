/*
 * Implements four COM objects that can be created and called but do no media work. Create passes
 * the request to CreateComObject, and GetInterface maps an identifier to the matching base. The
 * importer and player methods answer S_OK, zeroing an out-parameter through Clear where they name
 * one, while GetClassInfo fails through NoClassInfo. Only CNolPlay adds a member of its own, the
 * connection point events_, which it offers to clients and empties of sinks when destroyed.
 */
#include "NolNullObjects.h"

namespace nol {

namespace {

// The out-pointer is nulled before the failure is returned, so a caller that ignores E_NOTIMPL
// does not go on to use or release an uninitialised pointer.
HRESULT NoClassInfo(IUnknown** ppTI) {
    if (ppTI) *ppTI = nullptr;
    return E_NOTIMPL;
}

// Value-initialisation gives zero for LONG, LONGLONG and double alike. A null pointer is skipped,
// so callers may leave out a result they do not want.
template <class T>
void Clear(T* p) {
    if (p) *p = T{};
}

}  // namespace

// ---- CNolImpEx ----

HRESULT CNolImpEx::Create(REFIID riid, void** ppv) { return CreateComObject<CNolImpEx>(riid, ppv); }

// The cast selects the right base subobject before the conversion to void*; returning plain this
// could hand out the vtable of another interface.
void* CNolImpEx::GetInterface(REFIID riid) {
    if (riid == IID_INolImpEx) return static_cast<INolImpEx*>(this);
    if (riid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

// Succeeds without writing its three out-parameters, so a caller that reads them finds what it
// stored there before.
HRESULT CNolImpEx::GetInitialTimeCode(TimeCodeD*, TimeCode*, LONG*) { return S_OK; }

HRESULT CNolImpEx::GetFrameCount(LONG* cnt) {
    Clear(cnt);
    return S_OK;
}

HRESULT CNolImpEx::TimeToFrame(LONGLONG, LONG, LONG* frame) {
    Clear(frame);
    return S_OK;
}

// Both values come back 0, so a caller that divides time by scale has to test the scale first.
HRESULT CNolImpEx::FrameToTime(LONG, LONGLONG* time, LONG* scale) {
    Clear(time);
    Clear(scale);
    return S_OK;
}

HRESULT CNolImpEx::GetClassInfo(IUnknown** ppTI) { return NoClassInfo(ppTI); }

// ---- CNolImpEx2 ----

HRESULT CNolImpEx2::Create(REFIID riid, void** ppv) {
    return CreateComObject<CNolImpEx2>(riid, ppv);
}

void* CNolImpEx2::GetInterface(REFIID riid) {
    if (riid == IID_INolImpEx2) return static_cast<INolImpEx2*>(this);
    if (riid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNolImpEx2::GetFrameByIndex(LONG, unsigned char*, FrameInfo*) { return S_OK; }
HRESULT CNolImpEx2::GetFrameByTime(LONGLONG, LONG, unsigned char*, FrameInfo*) { return S_OK; }
HRESULT CNolImpEx2::GetClassInfo(IUnknown** ppTI) { return NoClassInfo(ppTI); }

// ---- CNolImpEx3 ----

HRESULT CNolImpEx3::Create(REFIID riid, void** ppv) {
    return CreateComObject<CNolImpEx3>(riid, ppv);
}

void* CNolImpEx3::GetInterface(REFIID riid) {
    if (riid == IID_INolImpEx3) return static_cast<INolImpEx3*>(this);
    if (riid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNolImpEx3::TimeToIndex(LONGLONG, LONG, LONG* frame) {
    Clear(frame);
    return S_OK;
}

HRESULT CNolImpEx3::IndexToTime(LONG, LONGLONG* time, LONG* scale) {
    Clear(time);
    Clear(scale);
    return S_OK;
}

HRESULT CNolImpEx3::GetClassInfo(IUnknown** ppTI) { return NoClassInfo(ppTI); }

// ---- CNolPlay ----

CNolPlay::CNolPlay() : events_(this, DIID__INolPlayEvents) {}

// Sinks are dropped while events_ is still alive; members are destroyed only after this body.
CNolPlay::~CNolPlay() { events_.UnadviseAll(); }

HRESULT CNolPlay::Create(REFIID riid, void** ppv) { return CreateComObject<CNolPlay>(riid, ppv); }

void* CNolPlay::GetInterface(REFIID riid) {
    if (riid == IID_INolPlay) return static_cast<INolPlay*>(this);
    if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
    if (riid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNolPlay::Open(LONG*, BSTR) { return S_OK; }
HRESULT CNolPlay::Close() { return S_OK; }
HRESULT CNolPlay::Play() { return S_OK; }
HRESULT CNolPlay::RPlay() { return S_OK; }
HRESULT CNolPlay::Stop() { return S_OK; }
HRESULT CNolPlay::Pause() { return S_OK; }
HRESULT CNolPlay::RStep() { return S_OK; }
HRESULT CNolPlay::Begin() { return S_OK; }
HRESULT CNolPlay::End() { return S_OK; }
HRESULT CNolPlay::FastForward() { return S_OK; }
HRESULT CNolPlay::FastRewind() { return S_OK; }
HRESULT CNolPlay::SetSpeed(double) { return S_OK; }

HRESULT CNolPlay::GetSpeed(double* speed) {
    Clear(speed);
    return S_OK;
}

HRESULT CNolPlay::SetVolume(LONG) { return S_OK; }

HRESULT CNolPlay::GetVolume(LONG* volume) {
    Clear(volume);
    return S_OK;
}

HRESULT CNolPlay::GetFrame(LONG) { return S_OK; }
HRESULT CNolPlay::CheckEof() { return S_OK; }

HRESULT CNolPlay::GetCaps(LONG* flags) {
    Clear(flags);
    return S_OK;
}

HRESULT CNolPlay::EventHook(LONG*, UINT, UINT*, ULONG*) { return S_OK; }

HRESULT CNolPlay::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    // The count passed on the next line must match this array, and FindConnectionPoint has its own
    // copy of the list to keep in step.
    ConnectionPointBase* const points[] = {&events_};
    return EnumConnectionPointsOf(points, 1, ppEnum);
}

HRESULT CNolPlay::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    ConnectionPointBase* const points[] = {&events_};
    return FindConnectionPointIn(points, 1, riid, ppCP);
}

HRESULT CNolPlay::GetClassInfo(IUnknown** ppTI) { return NoClassInfo(ppTI); }

}  // namespace nol
