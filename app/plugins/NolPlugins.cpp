// The plug-in registry as the application reads it.
#include "NolPlugins.h"

#include <algorithm>
#include <cctype>

#include "platform/kernel.h"
#include "platform/registry.h"

namespace nolplugins {
namespace {

// Puts words to the two failures a registered class commonly gives, a missing registration and a
// module that does not load. Other codes keep their number through HresultText, so
// CreateRegistered has a reason to append in every case.
std::string Describe(HRESULT hr) {
    if (hr == REGDB_E_CLASSNOTREG) return "the class is not registered";
    if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) return "its module cannot be loaded";
    return "error " + HresultText(hr);
}

// Looks the class up with FindPluginClass, then creates it. *error is written on failure only, so
// CreateWriters can store a default text beforehand, and a caller should read *error only when the
// result is a failure.
template <class I>
HRESULT CreateRegistered(const char* kind, const std::string& name, REFIID iid, ComPtr<I>& out,
                         std::string* error) {
    CLSID clsid{};
    HRESULT hr = FindPluginClass(kind, name, &clsid);
    if (FAILED(hr)) {
        *error =
            std::string("no class is registered under ") + kPluginRoot + "\\" + kind + "\\" + name;
        return hr;
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, out.put_void());
    if (FAILED(hr))
        *error = "cannot create " + GuidToString(clsid) + " (" + kind + "\\" + name +
                 "): " + Describe(hr);
    return hr;
}

// The text after the last '.' of the file name, as spelt (empty when there is none).
std::string_view RawExtension(std::string_view path) {
    const size_t slash = path.rfind('/');
    // The folders are cut off before the dot is looked for, so a dot in a folder name does not
    // count: "/a.b/clip" has no extension. A name ending in a dot gives an empty one too.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot + 1);
}

}  // namespace

std::string PluginExtension(std::string_view path) {
    std::string ext(RawExtension(path));
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

LONG LookupPluginClsid(std::string_view path, const char* kind, CLSID* clsid) {
    *clsid = CLSID{};
    const std::string_view ext = RawExtension(path);
    if (ext.empty()) return -1;
    // The key name is at most 127 characters; a longer one names no plug-in.
    char key[128];
    // The precision bounds the read, as a string_view need not end in a null. snprintf returns the
    // length the whole key would have had, so 128 or more means it was cut.
    const int n = std::snprintf(key, sizeof key, "%s\\%s\\%.*s", kPluginRoot, kind,
                                static_cast<int>(ext.size()), ext.data());
    if (n < 0 || n >= static_cast<int>(sizeof key)) return -1;
    HKEY h = nullptr;
    LSTATUS st = RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h);
    if (st == ERROR_FILE_NOT_FOUND) return -1;
    if (st != ERROR_SUCCESS) return st;
    char text[128] = {};
    DWORD type = REG_NONE;
    // One byte less than the zeroed buffer is offered, so the text stays null-terminated even when
    // the stored value has no terminator.
    DWORD size = sizeof text - 1;
    st = RegQueryValueEx(h, "", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(h);
    // A braced class identifier has 38 characters, so a value that does not fit in 127 bytes
    // cannot be one and counts as bad data.
    if (st == ERROR_MORE_DATA) return ERROR_INVALID_DATA;
    if (st != ERROR_SUCCESS) return st;
    // GuidFromString writes to the caller's variable, so it is cleared again here and a failed
    // lookup leaves no class behind.
    if (type != REG_SZ || text[0] != '{' || !GuidFromString(text, clsid)) {
        *clsid = CLSID{};
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

LONG LookupImporterClsid(std::string_view path, CLSID* clsid) {
    return LookupPluginClsid(path, "Importers", clsid);
}

LONG LookupPlayerClsid(std::string_view path, CLSID* clsid) {
    return LookupPluginClsid(path, "Players", clsid);
}

// Builds the key from kind and name; the name may itself hold a backslash, as the "Lumo\0" of
// CreateWriters does. Unlike LookupPluginClsid it folds every failed registry read into
// REGDB_E_CLASSNOTREG.
HRESULT FindPluginClass(const char* kind, const std::string& name, CLSID* clsid) {
    *clsid = CLSID{};
    if (name.empty()) return REGDB_E_CLASSNOTREG;
    const std::string key = std::string(kPluginRoot) + "\\" + kind + "\\" + name;
    std::string text;
    if (RegGetString(HKEY_LOCAL_MACHINE, key.c_str(), "", &text) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    if (text.empty() || text[0] != '{' || !GuidFromString(text, clsid))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    return S_OK;
}

std::vector<std::string> RegisteredImporterExtensions() {
    std::vector<std::string> names;
    RegListSubKeys(HKEY_LOCAL_MACHINE, (std::string(kPluginRoot) + "\\Importers").c_str(), &names);
    // Gives the list in the error text of CreateImporterFor a stable order.
    std::sort(names.begin(), names.end());
    return names;
}

HRESULT CreateImporterFor(const std::string& path, ComPtr<INolImp>& importer, std::string* error) {
    const std::string ext = PluginExtension(path);
    CLSID clsid{};
    // Looked up here first so that the failure text can list the registered extensions;
    // CreateRegistered then finds the class again by the same name.
    if (ext.empty() || FAILED(FindPluginClass("Importers", ext, &clsid))) {
        std::string known;
        for (const std::string& e : RegisteredImporterExtensions())
            known += (known.empty() ? "" : ", ") + e;
        *error = path + ": " +
                 (ext.empty() ? std::string("the file name has no extension")
                              : "no importer is registered for ." + ext + " files") +
                 (known.empty() ? " (no importer is registered at all in " +
                                      RegHiveFilePath(HKEY_LOCAL_MACHINE) +
                                      ": set NOL_REGISTRY_DIR to the build tree's registry)"
                                : " (registered: " + known + ")");
        return REGDB_E_CLASSNOTREG;
    }
    return CreateRegistered("Importers", ext, IID_INolImp, importer, error);
}

HRESULT CreateServer(ComPtr<INolServ2>& server, std::string* error) {
    return CreateRegistered("Encoders", "Lumo", IID_INolServ2, server, error);
}

HRESULT CreateWriters(ComPtr<INolExp>& video, ComPtr<INolExp>& audio, std::string* error) {
    HRESULT hr = REGDB_E_CLASSNOTREG;
    *error = std::string("no output writer is registered under ") + kPluginRoot +
             "\\Exporters\\Lumo\\0 to 9";
    for (int n = 0; n <= 9; ++n) {
        const std::string name = "Lumo\\" + std::to_string(n);
        CLSID clsid{};
        // A number without a usable class is passed over and leaves hr and *error alone. With none
        // registered the default text above is returned; otherwise the result and text of the last
        // failed creation are.
        if (FAILED(FindPluginClass("Exporters", name, &clsid))) continue;
        hr = CreateRegistered("Exporters", name, IID_INolExp, video, error);
        // The second writer comes from the same number as the first, so video and audio are two
        // objects of one class.
        if (hr == S_OK) hr = CreateRegistered("Exporters", name, IID_INolExp, audio, error);
        if (hr == S_OK) return S_OK;
    }
    return hr;
}

}  // namespace nolplugins
