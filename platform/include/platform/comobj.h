// Platform layer: helpers for implementing COM objects and in-process modules.
//   ComObject<Derived, I1, I2...>  atomic reference count, QueryInterface through the derived
//                                  class's public `void* GetInterface(REFIID)`, module lock;
//   CreateComObject<T>, ClassFactory<T>, the ClassRegistration table of a module and
//   NOL_DEFINE_MODULE, which exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
//   DllUnregisterServer; ConnectionPoint<Sink>, whose Fire calls every sink on a snapshot.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/com.h"

#define NOL_HIDDEN __attribute__((visibility("hidden")))
#define NOL_EXPORT __attribute__((visibility("default")))

// Count of live objects and server locks of the module that includes this header (each module
// has its own count: the class is hidden). DllCanUnloadNow answers S_OK when it is zero.
class NOL_HIDDEN ModuleLock {
  public:
    ModuleLock() { Lock(); }
    ~ModuleLock() { Unlock(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
    static void Lock() { counter().fetch_add(1, std::memory_order_relaxed); }
    static void Unlock() { counter().fetch_sub(1, std::memory_order_acq_rel); }
    static LONG Count() { return counter().load(std::memory_order_acquire); }

  private:
    static std::atomic<LONG>& counter() {
        static std::atomic<LONG> count{0};
        return count;
    }
};

// Base of an object that implements Interfaces (list only the most derived of a chain, e.g.
// INolServ2 but not INolServ). Derived answers further interfaces with a PUBLIC
//     void* GetInterface(REFIID riid);   // static_cast<I*>(this) for a known riid, else nullptr
// IID_IUnknown is answered here with the first interface. The count starts at 0; create through
// CreateComObject/MakeComObject (or AddRef once yourself). The object deletes itself on the last
// Release; the virtual destructor sits after all interface slots and does not disturb them.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  public:
    ComObject() { ModuleLock::Lock(); }
    virtual ~ComObject() { ModuleLock::Unlock(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        void* p = nullptr;
        if (riid == IID_IUnknown)
            p = static_cast<IUnknown*>(static_cast<First*>(this));
        else
            p = static_cast<Derived*>(this)->GetInterface(riid);
        *ppv = p;
        if (!p) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }
    // The controlling IUnknown of this object (no AddRef).
    IUnknown* GetUnknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }
    ULONG RefCount() const { return refs_.load(std::memory_order_acquire); }

    // Default: nothing beyond the IUnknown; the derived class hides this.
    void* GetInterface(REFIID) { return nullptr; }

  private:
    std::atomic<ULONG> refs_{0};
};

// Creates T (default constructor) and queries it for riid. The object is deleted again when the
// query fails.
template <class T>
HRESULT CreateComObject(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T* obj = new (std::nothrow) T();
    if (!obj) return E_OUTOFMEMORY;
    obj->AddRef();
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
}

// Creates T with arguments, holding one reference.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

using CreateInstanceFn = HRESULT (*)(REFIID riid, void** ppv);

// Class factory over a creation function. Aggregation is not offered (CLASS_E_NOAGGREGATION).
class NOL_HIDDEN FunctionClassFactory final
    : public ComObject<FunctionClassFactory, IClassFactory> {
  public:
    explicit FunctionClassFactory(CreateInstanceFn create) : create_(create) {}
    void* GetInterface(REFIID riid) {
        return riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ModuleLock::Lock();
        else
            ModuleLock::Unlock();
        return S_OK;
    }

  private:
    CreateInstanceFn create_;
};

// Class factory for T (created with CreateComObject<T>).
template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return CreateComObject<T>(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ModuleLock::Lock();
        else
            ModuleLock::Unlock();
        return S_OK;
    }
};

// One class of a module.
struct ClassRegistration {
    const CLSID* clsid;
    const char* class_name;  // "CNolServ" (description "CNolServ Object")
    const char* progid;      // "NolServer.NolServ2.1" (version-independent: "NolServer.NolServ2")
    const char* threading;   // "both" (null: "both")
    const GUID* libid;       // type library, may be null
    const GUID* appid;       // may be null
    CreateInstanceFn create;
};

// Writes, under HKCR, for every class: the ProgID key (description, CLSID), the version-
// independent ProgID key (description, CLSID, CurVer), the CLSID key (description, "AppID",
// ProgID, VersionIndependentProgID, Programmable, InprocServer32 = module path with
// "ThreadingModel", TypeLib); and the AppID keys of the module (AppID\{appid} = appid_name,
// AppID\<FILE NAME WITH EXTENSION IN UPPER CASE> "AppID"). module_path null: the file that holds
// `table` (found with dladdr). Returns S_OK, or SELFREG_E_CLASS with the reason in the debug
// output.
HRESULT RegisterModuleClasses(const ClassRegistration* table, size_t n, const char* appid_name,
                              const char* module_path = nullptr);
// Removes what RegisterModuleClasses wrote, class by class, only while the class's
// InprocServer32 still names this module's file (ProgID keys only while they still name our
// class; the AppID keys only when no class of the table names another file): what another
// installation of the same module registered since stays.
HRESULT UnregisterModuleClasses(const ClassRegistration* table, size_t n, const char* appid_name,
                                const char* module_path = nullptr);
// Who HKCR names as the module of a class (its braced text), against a module's resolved path.
enum class ClassOwner { kNone, kOurs, kOther };
ClassOwner RegisteredClassOwner(const std::string& clsid, const std::string& path);
// Path of the loaded file (module or program) that contains `address` ("" if unknown).
std::string ModulePathOf(const void* address);

// DllGetClassObject over a module's table.
inline NOL_HIDDEN HRESULT ModuleGetClassObject(const ClassRegistration* table, size_t n,
                                               REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (table[i].clsid && *table[i].clsid == clsid && table[i].create) {
            auto* f = new (std::nothrow) FunctionClassFactory(table[i].create);
            if (!f) return E_OUTOFMEMORY;
            f->AddRef();
            HRESULT hr = f->QueryInterface(riid, ppv);
            f->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Defines the four exported entry points of an in-process module. Use once per module, at file
// scope, after the table:  NOL_DEFINE_MODULE(kClasses, std::size(kClasses), "NolServer")
#define NOL_DEFINE_MODULE(table, count, appid_name)                                             \
    extern "C" NOL_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) { \
        return ModuleGetClassObject((table), (count), rclsid, riid, ppv);                       \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllCanUnloadNow() {                                           \
        return ModuleLock::Count() == 0 ? S_OK : S_FALSE;                                       \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllRegisterServer() {                                         \
        return RegisterModuleClasses((table), (count), (appid_name), nullptr);                  \
    }                                                                                           \
    extern "C" NOL_EXPORT HRESULT DllUnregisterServer() {                                       \
        return UnregisterModuleClasses((table), (count), (appid_name), nullptr);                \
    }

// The signatures of those entry points (for dlsym).
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// Loads the in-process module at `path` and calls its DllRegisterServer (DllUnregisterServer when
// `unregister`): the routine regsvr and the installer share. The module stays mapped for the
// life of the process (its objects may have started threads or left exit handlers behind).
// Returns the entry's result, or E_FAIL when the module is not found, does not load or lacks the
// entry; on a failure *error says why. *resolved (optional) receives the module's full path.
HRESULT CallModuleRegistration(const std::string& path, bool unregister, std::string* error,
                               std::string* resolved = nullptr);

// ---- Connection points ----

// The non-template core of ConnectionPoint: a thread-safe list of sinks with cookies. It is a
// member of its container object and shares the container's reference count.
class ConnectionPointBase : public IConnectionPoint {
  public:
    // container: the owning object (not AddRef'd: the point lives inside it). max_sinks 0 means
    // no limit; beyond the limit Advise gives CONNECT_E_ADVISELIMIT.
    ConnectionPointBase(IConnectionPointContainer* container, REFIID sink_iid,
                        size_t max_sinks = 0);
    virtual ~ConnectionPointBase();
    ConnectionPointBase(const ConnectionPointBase&) = delete;
    ConnectionPointBase& operator=(const ConnectionPointBase&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
    HRESULT STDMETHODCALLTYPE
    GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // Queries the sink for the connection interface (CONNECT_E_CANNOTCONNECT if it has none).
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    // CONNECT_E_NOCONNECTION for an unknown cookie.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

    REFIID sink_iid() const { return iid_; }
    size_t SinkCount() const;
    // Drops every sink (e.g. when the container shuts down).
    void UnadviseAll();

  protected:
    // Fills `out` with the current sinks, each AddRef'd (the caller releases them).
    void Snapshot(std::vector<IUnknown*>* out) const;

  private:
    struct Entry {
        DWORD cookie;
        IUnknown* sink;  // the interface pointer of type sink_iid, one reference held
    };
    IConnectionPointContainer* container_;
    IID iid_;
    size_t max_sinks_;
    mutable std::mutex mutex_;
    std::vector<Entry> sinks_;
    DWORD next_cookie_ = 1;
};

// A connection point for the outgoing interface Sink. Fire(fn) calls fn(Sink*) for each sink on
// a snapshot taken under the lock, holding a reference to each, so sinks may Advise or Unadvise
// (even themselves) from inside the call. Returns the number of sinks called.
template <class Sink>
class ConnectionPoint : public ConnectionPointBase {
  public:
    ConnectionPoint(IConnectionPointContainer* container, REFIID sink_iid, size_t max_sinks = 0)
        : ConnectionPointBase(container, sink_iid, max_sinks) {}

    template <class Fn>
    size_t Fire(Fn&& fn) const {
        std::vector<IUnknown*> sinks;
        Snapshot(&sinks);
        for (IUnknown* s : sinks) fn(static_cast<Sink*>(s));
        for (IUnknown* s : sinks) s->Release();
        return sinks.size();
    }
};

// FindConnectionPoint over a container's points (AddRef'd on success).
HRESULT FindConnectionPointIn(ConnectionPointBase* const* points, size_t n, REFIID riid,
                              IConnectionPoint** ppCP);
// EnumConnectionPoints over a container's points.
HRESULT EnumConnectionPointsOf(ConnectionPointBase* const* points, size_t n,
                               IEnumConnectionPoints** ppEnum);
