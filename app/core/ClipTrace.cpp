// ClipTrace.cpp - an importer's tracer that names its clip and file.
#include "ClipTrace.h"

#include <string_view>

#include "platform/text.h"

namespace lumo {

namespace {
// The length comes from the BSTR itself, so embedded nulls are kept. A null BSTR has length 0 and
// gives an empty view.
std::u16string_view View(BSTR s) { return std::u16string_view(s ? s : u"", SysStringLen(s)); }
}  // namespace

// `index` counts from 0 and the text from 1: index 0 with /a/b.avi gives "Clip 1 of the list,
// /a/b.avi: ".
std::u16string ClipPrefix(size_t index, const std::u16string& path) {
    return u"Clip " + Utf8ToUtf16(std::to_string(index + 1)) + u" of the list, " + path + u": ";
}

ClipTrace::ClipTrace(std::u16string prefix, INolTrace* target)
    : prefix_(std::move(prefix)), target_(target) {}

void* ClipTrace::GetInterface(REFIID riid) {
    return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
}

void ClipTrace::SetTarget(INolTrace* target) {
    std::lock_guard<std::mutex> g(mutex_);
    target_ = target;
}

// Returns a counted reference taken under the lock. The callers use it with the lock released, so
// SetTarget can swap the target meanwhile without the one in use going away under them.
ComPtr<INolTrace> ClipTrace::Target() {
    std::lock_guard<std::mutex> g(mutex_);
    return target_;
}

HRESULT ClipTrace::OpenFile(BSTR target) {
    const ComPtr<INolTrace> t = Target();
    return t ? t->OpenFile(target) : S_OK;
}

HRESULT ClipTrace::CloseFile() {
    const ComPtr<INolTrace> t = Target();
    return t ? t->CloseFile() : S_OK;
}

HRESULT ClipTrace::Error(BSTR text) {
    // Set before the target is looked up, so an error counts as said even when there is no target
    // to receive it.
    said_.store(true, std::memory_order_release);
    Bstr line(prefix_ + std::u16string(View(text)));
    // The importer left its words as the thread's error object; the list's caller reads them
    // with the clip and the file.
    SetErrorDescription(line.utf8());
    const ComPtr<INolTrace> t = Target();
    return t ? t->Error(line.get()) : S_OK;
}

HRESULT ClipTrace::Warning(BSTR text) {
    const ComPtr<INolTrace> t = Target();
    // Unlike an error, a warning leaves no trace without a target, so its line is not even built.
    if (!t) return S_OK;
    Bstr line(prefix_ + std::u16string(View(text)));
    return t->Warning(line.get());
}

HRESULT ClipTrace::Trace(int level, BSTR text) {
    const ComPtr<INolTrace> t = Target();
    return t ? t->Trace(level, text) : S_OK;
}

HRESULT ClipTrace::SetTraceLevel(LONG level) {
    const ComPtr<INolTrace> t = Target();
    return t ? t->SetTraceLevel(level) : S_OK;
}

HRESULT ClipTrace::GetTraceLevel(LONG* level) {
    const ComPtr<INolTrace> t = Target();
    if (t) return t->GetTraceLevel(level);
    // Without a target the level reads as 0, and the null check that the target would otherwise
    // face is made here.
    if (!level) return E_POINTER;
    *level = 0;
    return S_OK;
}

}  // namespace lumo
