// regsvr: registers (or unregisters) in-process modules into the registry store, as the
// installer does, and lists the registered classes.
//   regsvr [-s] [-u] <module.so>...   call DllRegisterServer (DllUnregisterServer with -u)
//   regsvr -l                         list the classes of HKEY_CLASSES_ROOT
// -s keeps quiet about success; failures are always reported. The exit code is 0 when every
// module succeeded.

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/comobj.h"
#include "platform/debug.h"
#include "platform/kernel.h"
#include "platform/registry.h"

namespace {

void Usage(FILE* out) {
    std::fputs(
        "usage: regsvr [-s] [-u] <module.so>...\n"
        "       regsvr -l\n"
        "  -s  silent: print nothing on success\n"
        "  -u  unregister (call DllUnregisterServer)\n"
        "  -l  list the registered classes (CLSID, description, module)\n"
        "The registry folder is $NOL_REGISTRY_DIR when set.\n",
        out);
}

int ListClasses() {
    std::vector<std::string> clsids;
    const LSTATUS st = RegListSubKeys(HKEY_CLASSES_ROOT, "CLSID", &clsids);
    if (st == ERROR_FILE_NOT_FOUND) {
        std::printf("No classes are registered in %s\n",
                    RegHiveFilePath(HKEY_CLASSES_ROOT).c_str());
        return 0;
    }
    if (st != ERROR_SUCCESS) {
        std::fprintf(stderr, "regsvr: cannot read %s: %s\n",
                     RegHiveFilePath(HKEY_CLASSES_ROOT).c_str(),
                     GetSystemErrorText(DWORD(st)).c_str());
        return 1;
    }
    for (const std::string& id : clsids) {
        const std::string key = "CLSID\\" + id;
        std::string desc, path;
        RegGetString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &desc);
        RegGetString(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str(), nullptr, &path);
        std::printf("%s\t%s\t%s\n", id.c_str(), desc.c_str(), path.c_str());
    }
    return 0;
}

// Registers or unregisters one module. Returns true on success.
bool Process(const char* arg, bool unregister, bool silent, std::string* debug_text) {
    debug_text->clear();
    std::string error, resolved;
    const HRESULT hr = CallModuleRegistration(arg, unregister, &error, &resolved);
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s\n", error.c_str());
        if (!debug_text->empty()) std::fputs(debug_text->c_str(), stderr);
        return false;
    }
    if (!silent)
        std::printf("%s in %s succeeded.\n",
                    unregister ? "DllUnregisterServer" : "DllRegisterServer", resolved.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool silent = false, unregister = false, list = false;
    std::vector<const char*> modules;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-s") == 0 || std::strcmp(a, "/s") == 0) {
            silent = true;
        } else if (std::strcmp(a, "-u") == 0 || std::strcmp(a, "/u") == 0) {
            unregister = true;
        } else if (std::strcmp(a, "-l") == 0) {
            list = true;
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            Usage(stdout);
            return 0;
        } else if (a[0] == '-' && a[1]) {
            std::fprintf(stderr, "regsvr: unknown option %s\n", a);
            Usage(stderr);
            return 2;
        } else {
            modules.push_back(a);
        }
    }
    if (list) {
        if (!modules.empty() || unregister) {
            Usage(stderr);
            return 2;
        }
        return ListClasses();
    }
    if (modules.empty()) {
        Usage(stderr);
        return 2;
    }
    // Collect what the modules report so that a failure can say why.
    std::string debug_text;
    // (What the store says of its files, folders and locks it reports on stderr itself.)
    SetDebugOutputSink([&debug_text](const char* s) {
        for (const char* said :
             {"NOL:***ERROR*** registry file ", "NOL:***ERROR*** registry folder ",
              "NOL: another process holds the lock "})
            if (std::strncmp(s, said, std::strlen(said)) == 0) return;
        debug_text += s;
    });
    int failures = 0;
    for (const char* m : modules)
        if (!Process(m, unregister, silent, &debug_text)) ++failures;
    SetDebugOutputSink(nullptr);
    return failures ? 1 : 0;
}
