// Loads the editor plug-in at argv[1] the way the editor does, in a process that links nothing
// of the suite, asks it for its video format and prints the answer and every library of the
// suite the process has mapped since ("result N", "name TEXT", then "mapped PATH" lines).
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "platform/prm_host.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PLUGIN\n", argv[0]);
        return 2;
    }
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto entry =
        reinterpret_cast<prmhost::CompileEntryFn>(dlsym(plugin, prmhost::kCompileEntryName));
    if (!entry) {
        std::fprintf(stderr, "no %s\n", prmhost::kCompileEntryName);
        return 2;
    }
    prmhost::VideoFormatRecord rec{};
    const int32_t result = entry(prmhost::kGetVideoFormat, nullptr, &rec, 0);
    std::printf("result %d\nname %s\n", int(result), rec.name);
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> seen;
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::string file = path.substr(path.rfind('/') + 1);
        if ((file.rfind("Nol", 0) == 0 || file.rfind("libNol", 0) == 0 ||
             file.rfind("CompilerMpeg", 0) == 0) &&
            seen.insert(path).second)
            std::printf("mapped %s\n", path.c_str());
    }
    return 0;
}
