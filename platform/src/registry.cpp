// The registry API over the store (registry_store.h) and its text format (registry_text.h):
// handles, paths, values, enumeration, the conveniences and batches.
#include "platform/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "registry_store.h"

// Offers registry-style calls over a tree of keys and values held by a store. A handle stands for
// a hive, a path and an access mask, not for a key in memory, so each use walks the path again and
// a key deleted meanwhile is noticed then. Calls turn their handle into a Target through Resolve,
// then do their work in a callback given to ReadHive or WriteHive; a writing callback sets changed
// when it altered the tree. The handle lock is released before the store is entered. The
// conveniences take a subkey path directly, and a batch records operations that Commit applies
// inside one WriteHive call.
struct NolRegKey {
    int hive;
    std::vector<std::string> path;
    REGSAM sam;
};

using namespace nol_registry;

namespace {

// Guards g_handles and the life of its entries: Resolve copies from a handle, and RegCloseKey
// deletes one, only while holding it.
std::mutex g_handles_mutex;
// The open handles. A pointer from a caller is dereferenced only after it is found here, so a
// closed or made-up handle gives ERROR_INVALID_HANDLE.
std::set<NolRegKey*> g_handles;

// ---- Paths and handles ----

int PredefinedHive(HKEY h) {
    // Predefined handles are plain numbers in pointer form, with no NolRegKey behind them, so
    // callers test for them before they look a handle up or delete it. The result is the hive
    // index, or -1 for any other handle.
    const auto v = reinterpret_cast<uintptr_t>(h);
    if (v == 0x80000000u) return 0;
    if (v == 0x80000001u) return 1;
    if (v == 0x80000002u) return 2;
    return -1;
}

// Splits "a\b/c" (either separator) into components; empty components are skipped.
void SplitPath(const char* sub, std::vector<std::string>* out) {
    if (!sub) return;
    std::string_view s(sub);
    size_t p = 0;
    // The last component ends at s.size(), which puts p one past it and ends the loop: for "ab", p
    // goes from 0 to 3.
    while (p <= s.size()) {
        size_t q = s.find('\\', p);
        if (q == std::string_view::npos) q = s.size();
        if (q > p) out->emplace_back(s.substr(p, q - p));
        p = q + 1;
    }
}

// A handle resolved to a copy of its hive, path and rights. Being a copy, it stays usable if
// another thread closes the handle in the middle of a call.
struct Target {
    int hive = -1;
    std::vector<std::string> path;
    REGSAM sam = KEY_ALL_ACCESS;
};

// Fills the target from the handle, then appends the components of sub. It does not look whether
// the key exists; that is known only inside the ReadHive or WriteHive callback. Callers that must
// tell the handle's own path from the part below it pass a null sub and split the rest themselves.
LSTATUS Resolve(HKEY h, const char* sub, Target* t) {
    const int hive = PredefinedHive(h);
    if (hive >= 0) {
        t->hive = hive;
        t->sam = KEY_ALL_ACCESS;
    } else {
        std::lock_guard<std::mutex> lock(g_handles_mutex);
        // The lookup has to come before h is read, since h may point to freed memory.
        if (!h || !g_handles.count(h)) return ERROR_INVALID_HANDLE;
        t->hive = h->hive;
        t->path = h->path;
        t->sam = h->sam;
    }
    SplitPath(sub, &t->path);
    return ERROR_SUCCESS;
}

// Walks down one component at a time and gives null at the first one missing; an empty path gives
// the root itself. The result points into the store's tree, so the callers here use it only inside
// their callback.
const Key* FindKey(const Key& root, const std::vector<std::string>& path) {
    const Key* k = &root;
    for (const std::string& name : path) {
        auto it = k->subkeys.find(name);
        if (it == k->subkeys.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}
Key* FindKey(Key& root, const std::vector<std::string>& path) {
    // The cast is sound because the root came in as non-const, and it keeps the walk in one place.
    return const_cast<Key*>(FindKey(static_cast<const Key&>(root), path));
}

// Status when the key a handle names is missing: the handle's own key was deleted.
LSTATUS MissingKeyStatus(HKEY h, const char* sub) {
    // With no sub, the path is exactly what the handle recorded when it was opened, so its absence
    // means a later deletion. With a sub, or under a predefined handle, the answer is the plain
    // "not found", even if the handle's own key is the one that went.
    return (PredefinedHive(h) < 0 && (!sub || !*sub)) ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
}

// Makes the handle a caller gets back; RegCloseKey frees it. The callers have found or created the
// key first. The mask is the one asked for in this open and is not narrowed by that of the parent
// handle.
HKEY NewHandle(const Target& t, REGSAM sam) {
    auto* k = new NolRegKey{t.hive, t.path, sam};
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    g_handles.insert(k);
    return k;
}

// True when at least one bit of right is granted, so with two rights joined by |, as in Commit,
// either one is enough.
bool CanWrite(REGSAM sam, REGSAM right) { return (sam & right) != 0; }

// Hands a value out under the size protocol of the query calls. With a size but no data it reports
// the bytes needed and succeeds; with too small a buffer it reports them and returns
// ERROR_MORE_DATA, copying nothing. The type is filled in even then.
LSTATUS CopyOut(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
    if (type) *type = v.type;
    const bool add_nul = v.type == REG_SZ || v.type == REG_EXPAND_SZ;
    // Text is stored without its terminator, so one byte is added back: "abc" is held as 3 bytes
    // and needs a buffer of 4.
    const size_t need = v.data.size() + (add_nul ? 1 : 0);
    // Such a size could not be reported through a DWORD.
    if (need > 0xFFFFFFFFu) return ERROR_MORE_DATA;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (data) {
        if (*size < need) {
            *size = static_cast<DWORD>(need);
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, v.data.data(), v.data.size());
        if (add_nul) data[v.data.size()] = 0;
    }
    *size = static_cast<DWORD>(need);
    return ERROR_SUCCESS;
}

// Stores REG_SZ without the terminating NUL (and anything after a first NUL is kept as given).
std::string StoredData(DWORD type, const BYTE* data, DWORD size) {
    std::string s(reinterpret_cast<const char*>(data), data ? size : 0);
    // Takes off one NUL at most: "abc" given as 3 bytes or as 4 with its terminator is stored as
    // the same 3 bytes, while a second trailing NUL would stay. CopyOut puts the one back.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

}  // namespace

// ---- API ----

LSTATUS RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    // The result is cleared right after this check, so every later failure leaves the caller with
    // a null handle.
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    LSTATUS st = Resolve(hKey, lpSubKey, &t);
    if (st != ERROR_SUCCESS) return st;
    // Only the existence of the key is checked here. The handle made afterwards keeps the path, so
    // a deletion in between shows up at its next use.
    st = ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        return FindKey(root, t.path) ? ERROR_SUCCESS : MissingKeyStatus(hKey, lpSubKey);
    });
    if (st != ERROR_SUCCESS) return st;
    *phkResult = NewHandle(t, samDesired);
    return ERROR_SUCCESS;
}

// Opens the key, creating the components of lpSubKey that are missing. The handle's own path must
// still exist.
LSTATUS RegCreateKeyEx(HKEY hKey, const char* lpSubKey, DWORD, const char*, DWORD,
                       REGSAM samDesired, const SECURITY_ATTRIBUTES*, PHKEY phkResult,
                       DWORD* lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    // Marks where the handle's own path ends. For a handle on a\b and the subkey c\d the depth is
    // 2: components 0 and 1 must be there, 2 and 3 may be created.
    const size_t parent_depth = t.path.size();
    SplitPath(lpSubKey, &t.path);
    bool created = false;
    st = WriteHive(t.hive, [&](Key& root, bool* changed) -> LSTATUS {
        Key* k = &root;
        for (size_t i = 0; i < t.path.size(); ++i) {
            auto it = k->subkeys.find(t.path[i]);
            if (it != k->subkeys.end()) {
                k = it->second.get();
                continue;
            }
            // Without this, a stale handle would bring its deleted key back.
            if (i < parent_depth) return ERROR_KEY_DELETED;
            // The right is needed only when something has to be made; an existing key opens
            // without it. All components are tested against the same mask, so a refusal comes at
            // the first missing one, before the tree is touched.
            if (!CanWrite(t.sam, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            k = ChildOrCreate(k, t.path[i], &created);
        }
        *changed = created;
        return ERROR_SUCCESS;
    });
    if (st != ERROR_SUCCESS) return st;
    // Below a new key everything is new, so one created component means the last key was created
    // as well.
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(t, samDesired);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (PredefinedHive(hKey) >= 0) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    // Erasing first makes a second close of the same handle fail instead of freeing it twice. The
    // delete stays under the lock, so no Resolve can be copying from the handle.
    if (!hKey || !g_handles.erase(hKey)) return ERROR_INVALID_HANDLE;
    delete hKey;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueEx(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                      DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    if (!CanWrite(t.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    // Put into stored form before the comparison below, so that text given with or without its
    // terminator counts as equal to what is held.
    std::string data = StoredData(dwType, lpData, cbData);
    return WriteHive(t.hive, [&](Key& root, bool* changed) -> LSTATUS {
        Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        auto it = k->values.find(name);
        // Writing the same type and bytes again leaves changed alone.
        if (it != k->values.end() && it->second.type == dwType && it->second.data == data)
            return ERROR_SUCCESS;  // nothing to save
        // Creates the entry if there is none. The name is filled in only while it is empty, so
        // overwriting a value keeps the name it was first stored under.
        Value& v = k->values[name];
        if (v.name.empty()) v.name = name;
        v.type = dwType;
        v.data = std::move(data);
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType,
                        BYTE* lpData, DWORD* lpcbData) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    const std::string name = lpValueName ? lpValueName : "";
    return ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        const Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        // A missing value and a missing key are told apart: ERROR_FILE_NOT_FOUND here,
        // ERROR_KEY_DELETED above.
        auto it = k->values.find(name);
        if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
        return CopyOut(it->second, lpType, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValue(HKEY hKey, const char* lpValueName) {
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    if (!CanWrite(t.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    return WriteHive(t.hive, [&](Key& root, bool* changed) -> LSTATUS {
        Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        if (!k->values.erase(name)) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Shared by RegDeleteKey and RegDeleteTree. A tree deletion without a subkey empties the handle's
// key and keeps it; with one, the named key goes together with all below it. Without tree, a key
// that still has subkeys is refused.
LSTATUS DeleteKeyImpl(HKEY hKey, const char* lpSubKey, bool tree) {
    Target t;
    LSTATUS st = Resolve(hKey, lpSubKey, &t);
    if (st != ERROR_SUCCESS) return st;
    // Emptying the handle's own key counts as writing to it.
    if (tree && (!lpSubKey || !*lpSubKey) && !CanWrite(t.sam, KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return WriteHive(t.hive, [&](Key& root, bool* changed) -> LSTATUS {
        Key* k = FindKey(root, t.path);
        if (!k) return MissingKeyStatus(hKey, lpSubKey);
        if (tree && (!lpSubKey || !*lpSubKey)) {
            // Empty the key itself.
            *changed = !k->subkeys.empty() || !k->values.empty();
            k->subkeys.clear();
            k->values.clear();
            return ERROR_SUCCESS;
        }
        if (t.path.empty()) return ERROR_ACCESS_DENIED;  // a hive root cannot go
        if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
        // A key is removed from its parent's map: for a\b\c, the entry c is erased from a\b. The
        // path is not empty here, so end() - 1 is valid, and the parent is there because the walk
        // to the key passed through it.
        std::vector<std::string> parent_path(t.path.begin(), t.path.end() - 1);
        Key* parent = FindKey(root, parent_path);
        parent->subkeys.erase(t.path.back());
        *changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKey(HKEY hKey, const char* lpSubKey) {
    return DeleteKeyImpl(hKey, lpSubKey, false);
}
LSTATUS RegDeleteTree(HKEY hKey, const char* lpSubKey) {
    return DeleteKeyImpl(hKey, lpSubKey, true);
}

LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                     char* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    return ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        const Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        // The index counts in the order of the map as it is now. Deleting while counting upwards
        // skips entries: once number 0 is gone, the former number 1 takes its place.
        if (dwIndex >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k->subkeys.begin();
        std::advance(it, dwIndex);
        const std::string& name = it->second->name;
        // The buffer must hold the name and its terminator. For "abc", a size of 3 fails and
        // reports 4, while a size of 4 succeeds and reports 3, the length without the terminator.
        if (*lpcchName <= name.size()) {
            *lpcchName = static_cast<DWORD>(name.size() + 1);
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpName, name.c_str(), name.size() + 1);
        *lpcchName = static_cast<DWORD>(name.size());
        // The class is always reported as empty and the write time as zero.
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName,
                     DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    return ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        const Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k->values.begin();
        std::advance(it, dwIndex);
        const Value& v = it->second;
        // The name is checked before the type and data are touched, so a short name buffer leaves
        // those as they were.
        if (*lpcchValueName <= v.name.size()) {
            *lpcchValueName = static_cast<DWORD>(v.name.size() + 1);
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
        *lpcchValueName = static_cast<DWORD>(v.name.size());
        // May still return ERROR_MORE_DATA for the data, with the name already copied and its size
        // now the bare length. A caller that tries again must set the name size anew: for "abc" it
        // holds 3, which would be too small.
        return CopyOut(v, lpType, lpData, lpcbData);
    });
}

LSTATUS RegQueryInfoKey(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                        DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                        DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                        DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    return ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        const Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        size_t max_sub = 0, max_name = 0, max_data = 0;
        // Name lengths leave out the terminator: a longest name of 4 characters reports 4 and
        // needs a buffer of 5 in the enumeration calls.
        for (const auto& [n, s] : k->subkeys) max_sub = std::max(max_sub, s->name.size());
        for (const auto& [n, v] : k->values) {
            max_name = std::max(max_name, v.name.size());
            const bool sz = v.type == REG_SZ || v.type == REG_EXPAND_SZ;
            // Counted as CopyOut counts it, terminator included, so a buffer of the reported size
            // fits every value of the key.
            max_data = std::max(max_data, v.data.size() + (sz ? 1 : 0));
        }
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(k->subkeys.size());
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(max_sub);
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = static_cast<DWORD>(k->values.size());
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(max_name);
        if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(max_data);
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegFlushKey(HKEY hKey) {
    Target t;
    // Checks the handle and does not call the store, so success says nothing about what is on
    // disk.
    return Resolve(hKey, nullptr, &t);
}

// ---- Conveniences ----

namespace {

// Copies the whole value out, so that the typed getters can check and convert it after the read is
// over.
LSTATUS GetValue(HKEY root, const char* sub, const char* name, Value* out) {
    Target t;
    LSTATUS st = Resolve(root, sub, &t);
    if (st != ERROR_SUCCESS) return st;
    const std::string vname = name ? name : "";
    return ReadHive(t.hive, [&](const Key& r) -> LSTATUS {
        const Key* k = FindKey(r, t.path);
        // Unlike the handle calls above, a missing key and a missing value give the same status,
        // even when the handle's own key was deleted.
        if (!k) return ERROR_FILE_NOT_FOUND;
        auto it = k->values.find(vname);
        if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
        *out = it->second;
        return ERROR_SUCCESS;
    });
}

// Sets a value and creates the keys of sub that are missing on the way. The data is stored as it
// comes, without the terminator handling of StoredData.
LSTATUS SetValue(HKEY root, const char* sub, const char* name, DWORD type, std::string data) {
    Target t;
    LSTATUS st = Resolve(root, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    const size_t parent_depth = t.path.size();
    SplitPath(sub, &t.path);
    const std::string vname = name ? name : "";
    // KEY_SET_VALUE alone covers both the value and the keys made on the way to it.
    if (!CanWrite(t.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return WriteHive(t.hive, [&](Key& r, bool* changed) -> LSTATUS {
        Key* k = &r;
        for (size_t i = 0; i < t.path.size(); ++i) {
            auto it = k->subkeys.find(t.path[i]);
            if (it != k->subkeys.end()) {
                k = it->second.get();
            } else {
                // As in RegCreateKeyEx, only components of sub may be created, not those of the
                // handle's own path.
                if (i < parent_depth) return ERROR_KEY_DELETED;
                k = ChildOrCreate(k, t.path[i]);
                *changed = true;
            }
        }
        auto it = k->values.find(vname);
        if (it != k->values.end() && it->second.type == type && it->second.data == data)
            return ERROR_SUCCESS;
        Value& v = k->values[vname];
        if (v.name.empty()) v.name = vname;
        v.type = type;
        v.data = std::move(data);
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS ListNames(HKEY root, const char* sub, std::vector<std::string>* names, bool keys) {
    if (!names) return ERROR_INVALID_PARAMETER;
    // Cleared first, so a failure leaves an empty list and not the names of an earlier call.
    names->clear();
    Target t;
    LSTATUS st = Resolve(root, sub, &t);
    if (st != ERROR_SUCCESS) return st;
    return ReadHive(t.hive, [&](const Key& r) -> LSTATUS {
        const Key* k = FindKey(r, t.path);
        if (!k) return ERROR_FILE_NOT_FOUND;
        if (keys)
            for (const auto& [n, s] : k->subkeys) names->push_back(s->name);
        else
            for (const auto& [n, v] : k->values) names->push_back(v.name);
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegGetString(HKEY root, const char* sub, const char* name, std::string* value) {
    if (!value) return ERROR_INVALID_PARAMETER;
    Value v;
    const LSTATUS st = GetValue(root, sub, name, &v);
    if (st != ERROR_SUCCESS) return st;
    // The caller's string is left untouched on any failure. REG_EXPAND_SZ text is returned as
    // stored, with nothing expanded.
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // Text stops at a first NUL, as a C string would.
    *value = v.data.substr(0, v.data.find('\0'));
    return ERROR_SUCCESS;
}

namespace {
// A fixed-size number value (REG_DWORD, REG_QWORD) of exactly sizeof(T) bytes.
template <class T>
LSTATUS GetNumber(HKEY root, const char* sub, const char* name, DWORD type, T* value) {
    if (!value) return ERROR_INVALID_PARAMETER;
    Value v;
    const LSTATUS st = GetValue(root, sub, name, &v);
    if (st != ERROR_SUCCESS) return st;
    // The size needs its own check, because RegSetValueEx accepts any length for any type: a
    // REG_DWORD stored with 2 bytes would make the copy below read past its end.
    if (v.type != type || v.data.size() != sizeof(T)) return ERROR_INVALID_DATA;
    std::memcpy(value, v.data.data(), sizeof(T));
    return ERROR_SUCCESS;
}
}  // namespace

LSTATUS RegGetDword(HKEY root, const char* sub, const char* name, DWORD* value) {
    return GetNumber(root, sub, name, REG_DWORD, value);
}

LSTATUS RegGetQword(HKEY root, const char* sub, const char* name, ULONGLONG* value) {
    return GetNumber(root, sub, name, REG_QWORD, value);
}

LSTATUS RegGetBinary(HKEY root, const char* sub, const char* name, std::vector<BYTE>* value) {
    if (!value) return ERROR_INVALID_PARAMETER;
    Value v;
    const LSTATUS st = GetValue(root, sub, name, &v);
    if (st != ERROR_SUCCESS) return st;
    if (v.type != REG_BINARY) return ERROR_INVALID_DATA;
    value->assign(v.data.begin(), v.data.end());
    return ERROR_SUCCESS;
}

// No terminator is added to the stored text. A NUL inside the text is stored too, but RegGetString
// stops there: the three bytes a, NUL, b read back as "a".
LSTATUS RegSetString(HKEY root, const char* sub, const char* name, std::string_view value) {
    return SetValue(root, sub, name, REG_SZ, std::string(value));
}

LSTATUS RegSetDword(HKEY root, const char* sub, const char* name, DWORD value) {
    // The number is stored as its 4 bytes in the machine's own order, which is the form GetNumber
    // copies back.
    return SetValue(root, sub, name, REG_DWORD,
                    std::string(reinterpret_cast<const char*>(&value), 4));
}

LSTATUS RegSetQword(HKEY root, const char* sub, const char* name, ULONGLONG value) {
    return SetValue(root, sub, name, REG_QWORD,
                    std::string(reinterpret_cast<const char*>(&value), 8));
}

LSTATUS RegSetBinary(HKEY root, const char* sub, const char* name, const void* data, size_t size) {
    // A null pointer is accepted only with size 0, and then stores an empty value.
    if (!data && size) return ERROR_INVALID_PARAMETER;
    return SetValue(root, sub, name, REG_BINARY,
                    std::string(static_cast<const char*>(data), data ? size : 0));
}

// False also covers an invalid handle and a failed read, not only a missing key.
bool RegKeyExists(HKEY root, const char* sub) {
    Target t;
    if (Resolve(root, sub, &t) != ERROR_SUCCESS) return false;
    return ReadHive(t.hive, [&](const Key& r) -> LSTATUS {
               return FindKey(r, t.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
           }) == ERROR_SUCCESS;
}

LSTATUS RegListSubKeys(HKEY root, const char* sub, std::vector<std::string>* names) {
    return ListNames(root, sub, names, true);
}

LSTATUS RegListValues(HKEY root, const char* sub, std::vector<std::string>* names) {
    return ListNames(root, sub, names, false);
}

// ---- Batches ----

namespace {
enum BatchKind { kCreateKey, kSetValue, kDeleteValue, kDeleteTree };

// Overwrites out, so one vector serves all the operations of a batch in turn.
void BatchPath(const Target& base, const std::string& sub, std::vector<std::string>* out) {
    *out = base.path;
    SplitPath(sub.c_str(), out);
}
}  // namespace

RegBatch& RegBatch::CreateKey(const char* sub) {
    // The batch calls only record. Handles, rights and paths are looked at in Commit, so no error
    // appears before then.
    ops_.push_back({kCreateKey, sub ? sub : "", "", 0, ""});
    return *this;
}
RegBatch& RegBatch::SetValue(const char* sub, const char* name, DWORD type, const void* data,
                             size_t size) {
    // Null data is recorded as empty whatever the size, where RegSetValueEx would refuse it.
    ops_.push_back(
        {kSetValue, sub ? sub : "", name ? name : "", type,
         StoredData(type, static_cast<const BYTE*>(data), static_cast<DWORD>(data ? size : 0))});
    return *this;
}
RegBatch& RegBatch::SetString(const char* sub, const char* name, std::string_view value) {
    ops_.push_back({kSetValue, sub ? sub : "", name ? name : "", REG_SZ, std::string(value)});
    return *this;
}
RegBatch& RegBatch::SetDword(const char* sub, const char* name, DWORD value) {
    return SetValue(sub, name, REG_DWORD, &value, 4);
}
RegBatch& RegBatch::SetQword(const char* sub, const char* name, ULONGLONG value) {
    return SetValue(sub, name, REG_QWORD, &value, 8);
}
RegBatch& RegBatch::DeleteValue(const char* sub, const char* name) {
    ops_.push_back({kDeleteValue, sub ? sub : "", name ? name : "", 0, ""});
    return *this;
}
RegBatch& RegBatch::DeleteTree(const char* sub) {
    ops_.push_back({kDeleteTree, sub ? sub : "", "", 0, ""});
    return *this;
}

// Applies the recorded operations in the order they were added, each seeing the result of those
// before it: DeleteTree on a subkey followed by SetValue under it replaces its contents. The
// operations are kept afterwards, so a second Commit applies them again.
LSTATUS RegBatch::Commit() {
    Target base;
    LSTATUS st = Resolve(root_, nullptr, &base);
    if (st != ERROR_SUCCESS) return st;
    if (!CanWrite(base.sam, KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Comes after the handle and rights checks, so an empty batch still reports a bad handle.
    if (ops_.empty()) return ERROR_SUCCESS;
    const size_t base_depth = base.path.size();
    st = WriteHive(base.hive, [&](Key& root, bool* changed) -> LSTATUS {
        // Needed because the walk below creates every missing component, those of the base
        // included, and would bring a deleted base key back. Past this check no operation returns
        // an error.
        if (!FindKey(root, base.path)) return ERROR_KEY_DELETED;
        std::vector<std::string> path;
        for (const Op& op : ops_) {
            BatchPath(base, op.sub, &path);
            if (op.kind == kCreateKey || op.kind == kSetValue) {
                Key* k = &root;
                for (const std::string& name : path) {
                    bool created = false;
                    k = ChildOrCreate(k, name, &created);
                    *changed |= created;
                }
                if (op.kind == kSetValue) {
                    auto it = k->values.find(op.name);
                    // Leaves only this operation; the loop goes on with the next one.
                    if (it != k->values.end() && it->second.type == op.type &&
                        it->second.data == op.data)
                        continue;
                    Value& v = k->values[op.name];
                    if (v.name.empty()) v.name = op.name;
                    v.type = op.type;
                    v.data = op.data;
                    *changed = true;
                }
            } else if (op.kind == kDeleteValue) {
                // A key or value that is already gone is no error here, unlike in RegDeleteValue.
                if (Key* k = FindKey(root, path)) *changed |= k->values.erase(op.name) > 0;
            } else if (op.kind == kDeleteTree) {
                // The operation names no key below the base, so the base is emptied but kept, as
                // RegDeleteTree does without a subkey. Later operations can therefore rely on it
                // being there.
                if (path.size() <= base_depth) {
                    if (Key* k = FindKey(root, path)) {
                        *changed |= !k->subkeys.empty() || !k->values.empty();
                        k->subkeys.clear();
                        k->values.clear();
                    }
                    continue;
                }
                std::vector<std::string> parent_path(path.begin(), path.end() - 1);
                // If the parent is missing, the tree to delete is missing too, and nothing
                // changes.
                if (Key* parent = FindKey(root, parent_path))
                    *changed |= parent->subkeys.erase(path.back()) > 0;
            }
        }
        return ERROR_SUCCESS;
    });
    return st;
}

std::string RegHiveFilePath(HKEY predefined) {
    const int hive = PredefinedHive(predefined);
    // An ordinary handle has no file of its own and gives an empty string; ProtectedFiles skips
    // empty paths.
    return hive < 0 ? std::string() : HiveFile(hive);
}

void RegResetCache() { ResetHiveCache(); }

std::string RegHiveGivenUp() { return HiveGivenUp(); }

RegNotSavedListener RegSetNotSavedListener(RegNotSavedListener listener) {
    return SetNotSavedListener(std::move(listener));
}

void RegUseMachineFolder(const std::string& folder) { UseMachineFolder(folder); }
