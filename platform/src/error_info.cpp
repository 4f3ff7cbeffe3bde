// The per-thread error object: CreateErrorInfo, SetErrorInfo and GetErrorInfo. Each thread keeps
// its own reference; the object is released when it is replaced, taken, or the thread ends.
#include <mutex>
#include <string>

#include "platform/com.h"
#include "platform/comobj.h"
#include "platform/text.h"

namespace {

// Holds the error details that one call leaves for its caller to pick up, in a slot of the calling
// thread. An object is filled through ICreateErrorInfo, placed in the slot by SetErrorInfo and
// moved out by GetErrorInfo, so an error is read once. SetErrorDescription and
// TakeErrorDescription run that whole path for plain UTF-8 text.
class ErrorObject final : public ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
  public:
    void* GetInterface(REFIID riid) {
        if (riid == IID_IErrorInfo) return static_cast<IErrorInfo*>(this);
        if (riid == IID_ICreateErrorInfo) return static_cast<ICreateErrorInfo*>(this);
        return nullptr;
    }

    // IErrorInfo
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
        if (!pGUID) return E_POINTER;
        std::lock_guard<std::mutex> g(m_);
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Copy(source_, out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Copy(description_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Copy(help_file_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> g(m_);
        *out = help_context_;
        return S_OK;
    }

    // ICreateErrorInfo
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
        std::lock_guard<std::mutex> g(m_);
        guid_ = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Keep(source_, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override {
        return Keep(description_, text);
    }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Keep(help_file_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
        std::lock_guard<std::mutex> g(m_);
        help_context_ = context;
        return S_OK;
    }

  private:
    // The caller owns the string it gets. The length is passed along, so the copy does not depend
    // on a terminator, and an empty field still asks for a string of length 0; a null result is
    // therefore reported as lack of memory.
    HRESULT Copy(const std::u16string& field, BSTR* out) {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> g(m_);
        *out = SysAllocStringLen(field.data(), UINT(field.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Keep(std::u16string& field, LPOLESTR text) {
        std::lock_guard<std::mutex> g(m_);
        // A null text clears the field; constructing a u16string from a null pointer would be
        // undefined.
        field = text ? text : u"";
        return S_OK;
    }

    // A handed-over object may be read on another thread than the one that filled it.
    std::mutex m_;
    GUID guid_ = GUID_NULL;
    std::u16string source_, description_, help_file_;
    DWORD help_context_ = 0;
};

thread_local ComPtr<IErrorInfo> t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_POINTER;
    *pperrinfo = nullptr;
    return CreateComObject<ErrorObject>(IID_ICreateErrorInfo, reinterpret_cast<void**>(pperrinfo));
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    // The reference is taken before the one held is let go: the same object may be given again.
    ComPtr<IErrorInfo> keep(perrinfo);
    // After the swap `keep` holds the earlier object and releases it on return, when the slot
    // already has its new value. A null perrinfo thus simply empties the slot.
    std::swap(t_error, keep);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_POINTER;
    *pperrinfo = nullptr;
    if (dwReserved != 0) return E_INVALIDARG;
    *pperrinfo = t_error.detach();
    // detach passes the slot's reference to the caller, who must release it. A second call without
    // a new SetErrorInfo finds the slot empty and returns S_FALSE.
    return *pperrinfo ? S_OK : S_FALSE;
}

// Builds a new object each time, so no source or help data of an earlier error is carried over. If
// creating it fails, the thread's earlier error stays in place.
HRESULT SetErrorDescription(std::string_view utf8) {
    ComPtr<ICreateErrorInfo> created;
    HRESULT hr = CreateErrorInfo(created.put());
    if (FAILED(hr)) return hr;
    const std::u16string text = Utf8ToUtf16(utf8);
    created->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    const ComPtr<IErrorInfo> info = created.As<IErrorInfo>(IID_IErrorInfo);
    if (!info) return E_NOINTERFACE;
    return SetErrorInfo(0, info.get());
}

std::string TakeErrorDescription() {
    ComPtr<IErrorInfo> info;
    // S_FALSE is a success code too, so the test is against S_OK and not FAILED. From here on the
    // error is gone from the slot, even if reading its description fails.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
    Bstr description;
    if (FAILED(info->GetDescription(description.out()))) return {};
    return description.utf8();
}
