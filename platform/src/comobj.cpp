// Module registration, connection points and their enumerators.
#include "platform/comobj.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/debug.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Writes and removes a module's class entries under HKEY_CLASSES_ROOT, runs the registration entry
// points of other modules, and implements COM connection points with their enumerators. Both
// registration functions first settle the module's real path, then gather their changes in one
// RegBatch and commit it at the end; unregistering also uses that path to tell its own classes
// from those of another installation. A connection point holds a reference to each sink in a list
// under a mutex. Enumerators and Snapshot work on copies of such lists with references of their
// own, so sinks can come and go meanwhile.
std::string ResolveModulePath(const void* table, const char* module_path) {
    std::string path = module_path ? module_path : ModulePathOf(table);
    if (path.empty()) return path;
    char buf[PATH_MAX];
    // Links are resolved so that the path stored at registration equals the one
    // RegisteredClassOwner resolves later. A path that cannot be resolved stays as it was given.
    if (realpath(path.c_str(), buf)) path = buf;
    return path;
}

// "NolServer.NolServ2.1" -> "NolServer.NolServ2"
std::string VersionIndependent(const std::string& progid) {
    // A name without a dot comes back unchanged, which registration takes as a sign that there is
    // no separate version-independent name to write.
    const size_t dot = progid.rfind('.');
    return dot == std::string::npos ? progid : progid.substr(0, dot);
}

// "/x/NolServer.so" -> "NolServer.SO"
std::string AppIdFileKey(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    std::string name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        std::transform(name.begin() + static_cast<std::ptrdiff_t>(dot), name.end(),
                       name.begin() + static_cast<std::ptrdiff_t>(dot),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// The first AppID found in the table stands for the whole module; null means that no class has one
// and no AppID keys are written or removed.
const GUID* ModuleAppId(const ClassRegistration* table, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].appid) return table[i].appid;
    return nullptr;
}

void Debug(const std::string& s) { OutputDebugStringA(s.c_str()); }

}  // namespace

// dladdr finds the loaded file that contains the address, so the class table must lie in the
// module being registered. The name comes back as the loader knows it, which need not be an
// absolute path.
std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

HRESULT RegisterModuleClasses(const ClassRegistration* table, size_t n, const char* appid_name,
                              const char* module_path) {
    // A null table is accepted with n of 0, but then module_path must be given, since there is no
    // address to find the file from.
    if (!table && n) return E_POINTER;
    const std::string path = ResolveModulePath(table, module_path);
    if (path.empty()) {
        Debug("NOL:***ERROR*** cannot find the module's own file for registration\n");
        return SELFREG_E_CLASS;
    }
    RegBatch batch(HKEY_CLASSES_ROOT);
    for (size_t i = 0; i < n; ++i) {
        const ClassRegistration& c = table[i];
        // A bad entry ends the call before Commit is reached, even when earlier entries were good.
        if (!c.clsid || !c.class_name) return E_INVALIDARG;
        const std::string desc = std::string(c.class_name) + " Object";
        const std::string clsid = GuidToString(*c.clsid);
        const std::string key = "CLSID\\" + clsid;
        batch.DeleteTree(key.c_str());  // nothing stale from an earlier registration
        batch.SetString(key.c_str(), nullptr, desc);
        if (c.appid) batch.SetString(key.c_str(), "AppID", GuidToString(*c.appid));
        if (c.progid && *c.progid) {
            const std::string progid = c.progid;
            const std::string vi = VersionIndependent(progid);
            batch.SetString(progid.c_str(), nullptr, desc);
            batch.SetString((progid + "\\CLSID").c_str(), nullptr, clsid);
            // For "NolServer.NolServ2.1" the name "NolServer.NolServ2" gets the same CLSID and a
            // CurVer of "NolServer.NolServ2.1". When the two names are equal this is skipped, as
            // CurVer would point at its own key.
            if (vi != progid) {
                batch.SetString(vi.c_str(), nullptr, desc);
                batch.SetString((vi + "\\CLSID").c_str(), nullptr, clsid);
                batch.SetString((vi + "\\CurVer").c_str(), nullptr, progid);
                batch.SetString((key + "\\VersionIndependentProgID").c_str(), nullptr, vi);
            }
            batch.SetString((key + "\\ProgID").c_str(), nullptr, progid);
        }
        batch.CreateKey((key + "\\Programmable").c_str());
        batch.SetString((key + "\\InprocServer32").c_str(), nullptr, path);
        batch.SetString((key + "\\InprocServer32").c_str(), "ThreadingModel",
                        c.threading ? c.threading : "both");
        if (c.libid) batch.SetString((key + "\\TypeLib").c_str(), nullptr, GuidToString(*c.libid));
    }
    // Written once for the module, not per class. The second key leads from the file name to the
    // AppID: for "/x/NolServer.so" it is "AppID\NolServer.SO".
    if (const GUID* appid = ModuleAppId(table, n)) {
        const std::string a = GuidToString(*appid);
        batch.SetString(("AppID\\" + a).c_str(), nullptr, appid_name ? appid_name : "");
        batch.SetString(("AppID\\" + AppIdFileKey(path)).c_str(), "AppID", a);
    }
    const LSTATUS st = batch.Commit();
    if (st != ERROR_SUCCESS) {
        Debug("NOL:***ERROR*** registering " + path + " into " +
              RegHiveFilePath(HKEY_CLASSES_ROOT) + " failed (error " + std::to_string(st) + ")\n");
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

// Whether HKCR names `path` as the module of class `clsid`: kNone when the class has no module
// entry (nothing of anyone's to keep), kOurs when it names `path`, kOther when another file.
ClassOwner RegisteredClassOwner(const std::string& clsid, const std::string& path) {
    std::string named;
    // Any failed read counts as no entry, not only a missing key.
    if (RegGetString(HKEY_CLASSES_ROOT, ("CLSID\\" + clsid + "\\InprocServer32").c_str(), nullptr,
                     &named) != ERROR_SUCCESS)
        return ClassOwner::kNone;
    char buf[PATH_MAX];
    // The stored path may go through a link, so it is resolved like the caller's. If its file is
    // gone it is compared as written.
    if (realpath(named.c_str(), buf)) named = buf;
    // An empty path matches nothing: a module that does not know its own file owns no class.
    return !path.empty() && named == path ? ClassOwner::kOurs : ClassOwner::kOther;
}

// Works from what the registry holds now, not from the table alone, because another installation
// may have registered the same classes since. Removing classes that were never registered goes
// through the same steps and is no error in itself.
HRESULT UnregisterModuleClasses(const ClassRegistration* table, size_t n, const char*,
                                const char* module_path) {
    if (!table && n) return E_POINTER;
    const std::string path = ResolveModulePath(table, module_path);
    if (path.empty()) {
        Debug("NOL:***ERROR*** cannot find the module's own file for unregistration\n");
        return SELFREG_E_CLASS;
    }
    RegBatch batch(HKEY_CLASSES_ROOT);
    // A class whose module entry names another file (another installation of the suite, which
    // registered the same classes later) is that file's now: its keys stay, and so do the
    // module's AppID keys, which the two share.
    bool other_owner = false;
    for (size_t i = 0; i < n; ++i) {
        const ClassRegistration& c = table[i];
        if (!c.clsid) return E_INVALIDARG;
        const std::string clsid = GuidToString(*c.clsid);
        const ClassOwner owner = RegisteredClassOwner(clsid, path);
        if (owner == ClassOwner::kOther) {
            other_owner = true;
            continue;
        }
        // Reached for kNone as well as kOurs, so the remains of a class key without a module entry
        // are cleared too.
        batch.DeleteTree(("CLSID\\" + clsid).c_str());
        if (c.progid && *c.progid) {
            // ProgID keys go only while they still name this class.
            for (const std::string& p : {std::string(c.progid), VersionIndependent(c.progid)}) {
                // The two names are checked one by one: the version-independent name may by now
                // lead to another class, while the versioned one still leads to this class. The
                // GUID text is compared without regard to case.
                std::string named;
                if (RegGetString(HKEY_CLASSES_ROOT, (p + "\\CLSID").c_str(), nullptr, &named) ==
                        ERROR_SUCCESS &&
                    AsciiCaseCompare(named, clsid) == 0)
                    batch.DeleteTree(p.c_str());
            }
        }
    }
    const GUID* appid = ModuleAppId(table, n);
    if (appid && !other_owner) {
        batch.DeleteTree(("AppID\\" + GuidToString(*appid)).c_str());
        batch.DeleteTree(("AppID\\" + AppIdFileKey(path)).c_str());
    }
    const LSTATUS st = batch.Commit();
    if (st != ERROR_SUCCESS) {
        Debug("NOL:***ERROR*** unregistering " + path + " failed (error " + std::to_string(st) +
              ")\n");
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

// ---- Enumerators ----

namespace {

// The folder of the registry files (a module writes to any of them).
std::string RegistryFolderOf(const std::string& hive_file) {
    const size_t slash = hive_file.rfind('/');
    return slash == std::string::npos ? hive_file : hive_file.substr(0, slash);
}

}  // namespace

// Loads the module and calls its own entry point, which does the registry work. `error` must not
// be null; it is written only on failure. `resolved` may be null.
HRESULT CallModuleRegistration(const std::string& path, bool unregister, std::string* error,
                               std::string* resolved) {
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    char full[PATH_MAX];
    if (!realpath(path.c_str(), full)) {
        *error = "module " + path + " not found: " + std::strerror(errno);
        return E_FAIL;
    }
    // Set before the load, so the caller has the full path even when loading or registering fails.
    if (resolved) *resolved = full;
    // With RTLD_NODELETE the code stays mapped after dlclose, so anything the module left behind
    // that points into it, such as a callback, remains valid.
    void* module = dlopen(full, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        // Read at once, since a later dl call may replace the message; it can be null.
        const char* e = dlerror();
        *error = std::string("cannot load ") + full + ": " + (e ? e : "unknown error");
        return E_FAIL;
    }
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(module, entry));
    if (!fn) {
        dlclose(module);
        *error = std::string(full) + " does not export " + entry;
        return E_FAIL;
    }
    const HRESULT hr = fn();
    dlclose(module);  // the mapping stays (RTLD_NODELETE)
    if (FAILED(hr))
        *error = std::string(entry) + " in " + full + " failed with " + HresultText(hr) +
                 " (the registry in " + RegistryFolderOf(RegHiveFilePath(HKEY_CLASSES_ROOT)) + ")";
    return hr;
}

namespace {

// Walks a fixed list of sinks taken when it was made; later Advise and Unadvise calls do not show
// in it. The code that makes one calls AddRef before handing it out.
class ConnectionEnumerator final : public ComObject<ConnectionEnumerator, IEnumConnections> {
  public:
    // Takes over references the caller has already added, one for each item, and adds none itself.
    // The destructor releases them.
    explicit ConnectionEnumerator(std::vector<CONNECTDATA> items) : items_(std::move(items)) {}
    ~ConnectionEnumerator() override {
        for (CONNECTDATA& d : items_) d.pUnk->Release();
    }
    void* GetInterface(REFIID riid) {
        return riid == IID_IEnumConnections ? static_cast<IEnumConnections*>(this) : nullptr;
    }
    // Each connection handed out carries a reference of its own for the caller to release. With
    // three items and pos_ at 2, Next(5) gives one item, sets *fetched to 1 and returns S_FALSE.
    // `fetched` may be null only for a count of 0 or 1, where the result code alone tells how many
    // came.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && pos_ < items_.size()) {
            out[n] = items_[pos_++];
            out[n].pUnk->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = items_.size() - pos_;
        // Limited to what is left, so pos_ never passes the end: with three items and pos_ at 1,
        // Skip(5) moves to 3 and returns S_FALSE.
        pos_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** out) override {
        if (!out) return E_POINTER;
        // The constructor adds no references, so the clone's are added here first and taken back
        // if it cannot be made.
        for (CONNECTDATA& d : items_) d.pUnk->AddRef();
        auto* e = new (std::nothrow) ConnectionEnumerator(items_);
        if (!e) {
            for (CONNECTDATA& d : items_) d.pUnk->Release();
            return E_OUTOFMEMORY;
        }
        // The clone goes on from the same place, not from the start.
        e->pos_ = pos_;
        e->AddRef();
        *out = e;
        return S_OK;
    }

  private:
    std::vector<CONNECTDATA> items_;  // one reference each
    size_t pos_ = 0;
};

class PointEnumerator final : public ComObject<PointEnumerator, IEnumConnectionPoints> {
  public:
    // Unlike ConnectionEnumerator, this one adds its own references, so callers pass plain
    // pointers. A connection point counts on its container, so the enumerator keeps the container
    // alive as well.
    explicit PointEnumerator(std::vector<IConnectionPoint*> items) : items_(std::move(items)) {
        for (IConnectionPoint* p : items_) p->AddRef();
    }
    ~PointEnumerator() override {
        for (IConnectionPoint* p : items_) p->Release();
    }
    void* GetInterface(REFIID riid) {
        return riid == IID_IEnumConnectionPoints ? static_cast<IEnumConnectionPoints*>(this)
                                                 : nullptr;
    }
    // Follows the same rules as ConnectionEnumerator::Next: a reference for each point handed out,
    // and S_FALSE when fewer than `count` were left.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && pos_ < items_.size()) {
            out[n] = items_[pos_++];
            out[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = items_.size() - pos_;
        pos_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) override {
        if (!out) return E_POINTER;
        // No AddRef loop is needed before this, because the constructor counts the copied pointers
        // itself.
        auto* e = new (std::nothrow) PointEnumerator(items_);
        if (!e) return E_OUTOFMEMORY;
        e->pos_ = pos_;
        e->AddRef();
        *out = e;
        return S_OK;
    }

  private:
    std::vector<IConnectionPoint*> items_;
    size_t pos_ = 0;
};

}  // namespace

// ---- ConnectionPointBase ----

ConnectionPointBase::ConnectionPointBase(IConnectionPointContainer* container, REFIID sink_iid,
                                         size_t max_sinks)
    : container_(container), iid_(sink_iid), max_sinks_(max_sinks) {}

// Sinks that never called Unadvise are released here, or their references would be lost with the
// list.
ConnectionPointBase::~ConnectionPointBase() { UnadviseAll(); }

// Answers only for the point itself and does not pass requests on to the container;
// GetConnectionPointContainer is the way there.
HRESULT ConnectionPointBase::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The point has no count of its own: a reference to it is one to its container, which therefore
// lives as long as anyone holds the point. Without a container both calls return 1 and nothing is
// ever deleted, so the owner must keep the point alive.
ULONG ConnectionPointBase::AddRef() { return container_ ? container_->AddRef() : 1; }
ULONG ConnectionPointBase::Release() { return container_ ? container_->Release() : 1; }

HRESULT ConnectionPointBase::GetConnectionInterface(IID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT ConnectionPointBase::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    *ppCPC = container_;
    if (!container_) return E_UNEXPECTED;
    container_->AddRef();
    return S_OK;
}

// Asks the sink for the interface this point calls and keeps the reference that QueryInterface
// returned until Unadvise or UnadviseAll. The cookie is the only handle to the connection and
// stays 0 on failure.
HRESULT ConnectionPointBase::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    void* sink = nullptr;
    // Done before the lock is taken, since this runs the sink's code, which may call back into
    // this point.
    if (FAILED(pUnkSink->QueryInterface(iid_, &sink)) || !sink) return CONNECT_E_CANNOTCONNECT;
    // The pointer is stored as IUnknown but is the one returned for iid_, so whoever calls the
    // sink can cast it back to that interface.
    auto* unk = static_cast<IUnknown*>(sink);
    std::unique_lock<std::mutex> lock(mutex_);
    // A limit of 0 means no limit. The check and the insertion share one lock, so two threads
    // cannot both take the last place.
    if (max_sinks_ && sinks_.size() >= max_sinks_) {
        // Release can run the sink's destructor, so the lock is given up first.
        lock.unlock();
        unk->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    DWORD cookie = next_cookie_++;
    if (next_cookie_ == 0) next_cookie_ = 1;  // 0 is never a cookie
    sinks_.push_back({cookie, unk});
    *pdwCookie = cookie;
    return S_OK;
}

HRESULT ConnectionPointBase::Unadvise(DWORD dwCookie) {
    IUnknown* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(sinks_.begin(), sinks_.end(),
                               [&](const Entry& e) { return e.cookie == dwCookie; });
        if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
        sink = it->sink;
        // The list's reference now belongs to the local pointer and is released below. A second
        // Unadvise with this cookie finds nothing and returns CONNECT_E_NOCONNECTION.
        sinks_.erase(it);
    }
    sink->Release();  // outside the lock: the sink may call back into us
    return S_OK;
}

HRESULT ConnectionPointBase::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<CONNECTDATA> items;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : sinks_) {
            // Counted while the lock is held: otherwise an Unadvise on another thread could drop
            // the last reference before the enumerator has its own. ConnectionEnumerator takes
            // these over.
            e.sink->AddRef();
            items.push_back({e.sink, e.cookie});
        }
    }
    auto* en = new (std::nothrow) ConnectionEnumerator(std::move(items));
    if (!en) return E_OUTOFMEMORY;
    en->AddRef();
    *ppEnum = en;
    return S_OK;
}

size_t ConnectionPointBase::SinkCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sinks_.size();
}

void ConnectionPointBase::UnadviseAll() {
    std::vector<Entry> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap empties the list under the lock, and the releases follow outside it, so a sink
        // that calls back finds an empty list and no held mutex. A repeated call does nothing.
        gone.swap(sinks_);
    }
    for (const Entry& e : gone) e.sink->Release();
}

// Gives the caller a list of sinks to call without holding the lock. The caller must release each
// pointer afterwards. Earlier contents of `out` are dropped without a Release, so they must not
// hold references still owed.
void ConnectionPointBase::Snapshot(std::vector<IUnknown*>* out) const {
    out->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // Reserving first means that push_back cannot fail for lack of memory after a reference has
    // been added.
    out->reserve(sinks_.size());
    for (const Entry& e : sinks_) {
        e.sink->AddRef();
        out->push_back(e.sink);
    }
}

// Returns the first point whose sink interface matches, with a reference for the caller. Null
// entries in the array are skipped, so a container may leave places empty.
HRESULT FindConnectionPointIn(ConnectionPointBase* const* points, size_t n, REFIID riid,
                              IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (points[i] && points[i]->sink_iid() == riid) {
            points[i]->AddRef();
            *ppCP = points[i];
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT EnumConnectionPointsOf(ConnectionPointBase* const* points, size_t n,
                               IEnumConnectionPoints** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    // Plain pointers without references: the caller's array must keep the points alive until
    // PointEnumerator has counted them. With no points the result is still a valid enumerator,
    // whose Next returns S_FALSE for a count of 1 or more.
    std::vector<IConnectionPoint*> items;
    for (size_t i = 0; i < n; ++i)
        if (points[i]) items.push_back(points[i]);
    auto* en = new (std::nothrow) PointEnumerator(std::move(items));
    if (!en) return E_OUTOFMEMORY;
    en->AddRef();
    *ppEnum = en;
    return S_OK;
}
