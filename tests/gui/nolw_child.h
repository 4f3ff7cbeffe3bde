// The real nolw (or its launcher) started headless as a child of a test: its standard output and
// error go to files, its instance folder and registry are the test's own.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace nolw_test {

// Forks and runs `program` with `args` in `folder`; the parent gets the child's pid (-1 when the
// fork failed). The child exits 120 when it cannot enter `folder` and 127 when it cannot start.
inline pid_t StartHeadless(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& folder, const std::filesystem::path& out,
                           const std::filesystem::path& err, const std::string& runtime,
                           const std::string& registry) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    if (chdir(folder.c_str()) != 0) _exit(120);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("NOL_REGISTRY_DIR", registry.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

}  // namespace nolw_test
