// Scratch folders of tests, made new under the system's temporary folder. The temporary folder
// may be shared with other processes of other machines' process numbering (containers side by
// side), so no name is built from the process id: mkdtemp takes a name no one holds.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace nol_test {

// A new, empty folder named after `stem` (a '/' in it becomes '_'). A folder that cannot be made
// ends the program with the cause: no test may go on in a folder that is not its own.
inline std::filesystem::path NewScratchFolder(std::string stem, std::filesystem::path parent = {}) {
    for (char& c : stem)
        if (c == '/') c = '_';
    if (parent.empty()) parent = std::filesystem::temp_directory_path();
    std::string name = (parent / (stem + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch folder %s: %s\n", name.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    return name;
}

// One folder for the whole process, made at first use and removed when the process ends.
inline const std::filesystem::path& ProcessScratchFolder(const std::string& stem,
                                                         const std::filesystem::path& parent = {}) {
    static const std::filesystem::path folder = [&] {
        std::filesystem::path made = NewScratchFolder(stem, parent);
        static const struct Remover {
            std::filesystem::path path;
            ~Remover() {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
            }
        } remover{made};
        return made;
    }();
    return folder;
}

}  // namespace nol_test
