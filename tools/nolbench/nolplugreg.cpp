// nolplugreg: writes the plug-in registry the installer writes (Encoders, Exporters and Importers
// keys below HKLM "SOFTWARE\Orvane\Veltrane Encoder") for every class of the table that is
// registered in this registry, so that programs find the server, the output writer and the
// importers as the application does. The build runs it after registering the modules.
//   nolplugreg [-u]     -u removes the keys again
// The registry folder is $NOL_REGISTRY_DIR when set.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "NolPlugins.h"

int main(int argc, char** argv) {
    const bool remove = argc > 1 && std::strcmp(argv[1], "-u") == 0;
    if (argc > 2 || (argc == 2 && !remove)) {
        std::fputs("usage: nolplugreg [-u]\n", stderr);
        return 2;
    }
    int failures = 0;
    for (const nolplugins::PluginEntry& e : nolplugins::InstallerPluginTable()) {
        const std::string key = std::string(nolplugins::kPluginRoot) + "\\" + e.subkey;
        std::string module;
        if (remove || FAILED(CoGetInprocServerPath(e.clsid, &module))) {
            // A class that is not built (or is being removed) has no plug-in key.
            RegDeleteKey(HKEY_LOCAL_MACHINE, key.c_str());
            continue;
        }
        if (RegSetString(HKEY_LOCAL_MACHINE, key.c_str(), "", GuidToString(e.clsid)) !=
            ERROR_SUCCESS) {
            std::fprintf(stderr, "nolplugreg: cannot write %s\n", key.c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
