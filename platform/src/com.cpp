// Class activation through the registry store, apartments and the marshaler stand-in.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/comobj.h"
#include "platform/debug.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// An inert IUnknown standing in for the free-threaded marshaler.
class InertUnknown final : public IUnknown {
  public:
    // Answers for IUnknown alone. Any other interface is refused with *ppv set to null, so the
    // caller is not left with a stale pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

  private:
    // Starts at 1: CoCreateFreeThreadedMarshaler hands the object out without an AddRef, and this
    // first reference is the caller's.
    std::atomic<ULONG> refs_{1};
};

// Guards the module map. LoadModule holds it across dlopen as well, so two threads asking for one
// path cannot both load it.
std::mutex g_modules_mutex;
// A static inside the function is built on first use, so the map is ready even if a class is
// activated while other globals are still being constructed.
std::map<std::string, void*>& LoadedModules() {
    static std::map<std::string, void*> modules;
    return modules;
}

void Debug(const std::string& s) { OutputDebugStringA(s.c_str()); }

// Loads (once) the module at `path`. Modules stay loaded for the life of the process.
HRESULT LoadModule(const std::string& path, void** handle) {
    std::lock_guard<std::mutex> lock(g_modules_mutex);
    auto it = LoadedModules().find(path);
    if (it != LoadedModules().end()) {
        *handle = it->second;
        return S_OK;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. RTLD_LOCAL
    // keeps the module's exports out of the lookups of others, which matters as each server
    // exports the same entry names. A failed load is not remembered, so the next request tries
    // again.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* err = dlerror();
        Debug("NOL:***ERROR*** cannot load module " + path + ": " + (err ? err : "?") + "\n");
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    LoadedModules().emplace(path, h);
    *handle = h;
    return S_OK;
}

}  // namespace

// No apartment state is kept, so these calls need no pairing and no order.
HRESULT CoInitialize(void*) { return S_OK; }
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}
void CoFreeUnusedLibraries() {}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown*, IUnknown** ppunkMarshal) {
    if (!ppunkMarshal) return E_POINTER;
    *ppunkMarshal = new (std::nothrow) InertUnknown();
    return *ppunkMarshal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoGetInprocServerPath(REFCLSID rclsid, std::string* path) {
    if (!path) return E_POINTER;
    path->clear();
    const std::string key = "CLSID\\" + GuidToString(rclsid) + "\\InprocServer32";
    const LSTATUS st = RegGetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, path);
    // Both codes, like an empty path below, mean that the class is not registered. Other registry
    // errors keep their own code, so that a store that cannot be read is not mistaken for a
    // missing class.
    if (st == ERROR_FILE_NOT_FOUND || st == ERROR_INVALID_DATA) return REGDB_E_CLASSNOTREG;
    if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(st);
    return path->empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Other contexts may be asked for too, but without the in-process bit the call ends before the
    // registry is read.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::string path;
    HRESULT hr = CoGetInprocServerPath(rclsid, &path);
    if (FAILED(hr)) return hr;
    void* module = nullptr;
    hr = LoadModule(path, &module);
    if (FAILED(hr)) return hr;
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    if (!get) {
        Debug("NOL:***ERROR*** module " + path + " does not export DllGetClassObject\n");
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    return get(rclsid, riid, ppv);
}

// Fetches the class factory, lets it make the object and drops the factory again; the object's
// reference passes to the caller through ppv.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // A module may report success and still leave the pointer null; the call below would then
    // crash.
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

// Looks the name up as a key with a CLSID subkey: "NolServer.NolServ2" is read from
// "NolServer.NolServ2\CLSID". A missing key and text that is no GUID give the same error.
HRESULT CLSIDFromProgID(const char* progid_utf8, CLSID* out) {
    if (!out) return E_POINTER;
    *out = GUID_NULL;
    if (!progid_utf8 || !*progid_utf8) return CO_E_CLASSSTRING;
    std::string text;
    const std::string key = std::string(progid_utf8) + "\\CLSID";
    if (RegGetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &text) != ERROR_SUCCESS)
        return CO_E_CLASSSTRING;
    return GuidFromString(text, out) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromProgID(const char16_t* progid, CLSID* out) {
    return CLSIDFromProgID(Utf16ToUtf8(progid).c_str(), out);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, std::string* progid_utf8) {
    if (!progid_utf8) return E_POINTER;
    progid_utf8->clear();
    const std::string key = "CLSID\\" + GuidToString(clsid) + "\\ProgID";
    const LSTATUS st = RegGetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, progid_utf8);
    if (st == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
    if (st != ERROR_SUCCESS) return HRESULT_FROM_WIN32(st);
    return S_OK;
}

// The string is allocated with CoTaskMemAlloc and belongs to the caller, who frees it with
// CoTaskMemFree. *progid stays null on failure.
HRESULT ProgIDFromCLSID(REFCLSID clsid, char16_t** progid) {
    if (!progid) return E_POINTER;
    *progid = nullptr;
    std::string s;
    const HRESULT hr = ProgIDFromCLSID(clsid, &s);
    if (FAILED(hr)) return hr;
    const std::u16string w = Utf8ToUtf16(s);
    auto* out = static_cast<char16_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(char16_t)));
    if (!out) return E_OUTOFMEMORY;
    // The extra character is the NUL that c_str() guarantees; the caller gets no length and
    // depends on it.
    std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(char16_t));
    *progid = out;
    return S_OK;
}
