// nolprmreg: writes the suite's installation folder (HKLM "...\Clients\Lumo" "InstallPath", with
// a trailing '/') into the registry, as the installer does, so that the editor's loader plug-in
// finds NolPrmImporter.   nolprmreg <folder>     nolprmreg -u   removes the value again.
// The registry folder is $NOL_REGISTRY_DIR when set.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry.h"

namespace {
constexpr const char* kClientKey = "SOFTWARE\\Orvane\\Veltrane Encoder\\Clients\\Lumo";
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: nolprmreg <folder> | -u\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "-u") == 0) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kClientKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
            RegDeleteValue(key, "InstallPath");
            RegCloseKey(key);
        }
        return 0;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/') folder += '/';
    if (RegSetString(HKEY_LOCAL_MACHINE, kClientKey, "InstallPath", folder) != ERROR_SUCCESS) {
        std::fprintf(stderr, "nolprmreg: cannot write %s\n", kClientKey);
        return 1;
    }
    return 0;
}
