// The loader plug-in that sits in the editor's plug-in folder: it carries the property list and
// the compile entry, and forwards every call to the NolPrmImporter module of the suite's
// installation. A library constructor cannot refuse its load, so the module is bound on the
// first call: the installation folder is read from the registry's HKLM hive file (found through
// the environment, else the installer's note beside this file; read with the registry's own
// text format, compiled into this file: nothing shared of the suite is linked), the module is
// opened by its absolute path (the current folder is left alone; the module finds its
// libraries through its own run path) and its entry is looked up. Without an entry every call
// answers -100 and the reason goes to the debug output.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "../PropertyList.h"
#include "platform/prm_host.h"
#include "registry_text.h"

#ifndef NOL_INSTALL_PREFIX
#define NOL_INSTALL_PREFIX "/usr/local"
#endif

NOL_DEFINE_PROPERTY_LIST;

namespace {

constexpr const char* kClientKey[] = {"SOFTWARE", "Orvane", "Veltrane Encoder", "Clients", "Lumo"};
constexpr const char* kInstallPathValue = "InstallPath";
constexpr const char* kModuleName = "NolPrmImporter.so";
constexpr int kHklm = 2;
// The longest path the loader opens (the system's own limit).
constexpr size_t kMaxPath = 4095;

void Debug(const std::string& text) {
    const char* v = std::getenv("NOL_DEBUG_OUTPUT");
    if (v && std::strcmp(v, "1") == 0) {
        std::fputs(("CompilerMpeg: " + text + "\n").c_str(), stderr);
        std::fflush(stderr);
    }
}

// The registry folder the installer noted next to this plug-in when it copied it here, or "".
std::string NotedRegistryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&NotedRegistryFolder), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos) return {};
    std::ifstream in(self.substr(0, slash + 1) + kRegistryNoteName, std::ios::binary);
    std::string text(16384, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return nol_registry::ParseRegistryNote(text).machine;
}

// The HKLM hive: under NOL_REGISTRY_DIR when set; else where the installer's note says; else
// under the build's install prefix.
std::string HklmFile() {
    const char* dir = std::getenv("NOL_REGISTRY_DIR");
    std::string folder = dir && *dir ? std::string(dir) : NotedRegistryFolder();
    if (folder.empty()) folder = std::string(NOL_INSTALL_PREFIX) + "/var/lib/veltrane";
    return folder + "/HKLM.reg";
}

// The installation folder, or "" with the reason.
std::string InstallFolder(std::string* why) {
    const std::string file = HklmFile();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *why = "no registry at " + file;
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    nol_registry::Key root;
    int line = 0;
    std::string reason;
    if (!nol_registry::Parse(text.str(), &root, &line, &reason)) {
        *why = file + " line " + std::to_string(line) + ": " + reason;
        return {};
    }
    const nol_registry::Key* key = &root;
    for (const char* name : kClientKey) {
        auto it = key->subkeys.find(name);
        if (it == key->subkeys.end()) {
            *why = "the suite's client key is not registered";
            return {};
        }
        key = it->second.get();
    }
    auto v = key->values.find(kInstallPathValue);
    if (v == key->values.end() || v->second.type != REG_SZ || v->second.data.empty()) {
        *why = "no installation folder (InstallPath) is registered";
        return {};
    }
    return v->second.data;
}

// The module's path in `folder`, or "" when it does not fit.
std::string ModulePath(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    std::string path = folder + "/" + kModuleName;
    return path.size() <= kMaxPath ? path : std::string();
}

prmhost::CompileEntryFn Bind() {
    std::string why;
    const std::string folder = InstallFolder(&why);
    if (folder.empty()) {
        Debug("not bound: " + why);
        return nullptr;
    }
    const std::string path = ModulePath(folder);
    if (path.empty()) {
        Debug("not bound: the installation folder's path is too long");
        return nullptr;
    }
    if (path.front() != '/') {
        Debug("not bound: the installation folder " + folder + " is not an absolute path");
        return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* e = dlerror();
        Debug("not bound: " + std::string(e ? e : path));
        return nullptr;
    }
    auto entry =
        reinterpret_cast<prmhost::CompileEntryFn>(dlsym(module, prmhost::kCompileEntryName));
    if (!entry) {
        Debug("not bound: " + path + " has no " + prmhost::kCompileEntryName);
        dlclose(module);
        return nullptr;
    }
    // The module stays loaded for the life of the process.
    return entry;
}

prmhost::CompileEntryFn Entry() {
    static std::mutex m;
    static prmhost::CompileEntryFn entry = nullptr;
    std::lock_guard<std::mutex> g(m);
    // Not found yet: tried again on the next call (an installation may have come meanwhile).
    if (!entry) entry = Bind();
    return entry;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t xCompileEntry(
    int32_t selector, prmhost::StandardParms* parms, void* record, intptr_t extra) {
    prmhost::CompileEntryFn entry = Entry();
    if (!entry) return prmhost::kResultUnsupported;
    return entry(selector, parms, record, extra);
}
