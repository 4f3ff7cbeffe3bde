// uinst: removes the installation it lies in, as its install record lists it: registrations,
// registry values, shortcuts and the files unchanged since (changed files stay).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "Install.h"
#include "Terminal.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-silent") != 0) {
        std::fputs("usage: uinst [-silent]\n", stderr);
        return 2;
    }
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fputs("uinst: cannot find its own folder\n", stderr);
        return 1;
    }
    self[n] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/') + 1);
    nolsetup::TerminalProgress progress("uinst");
    const nolsetup::InstallResult r = nolsetup::RunUninstall(folder, progress);
    // What was left is never called removed: the kept files are named, and the folder with them.
    std::string done = "Veltrane Encoder Lumo was removed.";
    if (!r.kept.empty()) {
        done = "Veltrane Encoder Lumo was removed except " + std::to_string(r.kept.size()) +
               (r.kept.size() == 1 ? " file" : " files") +
               " changed since the installation, which stay:";
        for (const std::string& path : r.kept) done += "\n  " + path;
    }
    return nolsetup::FinishReport(r, done.c_str(), "uinst");
}
