// Running a shell command and reading a whole file, for tests that judge with outside tools.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nol_test {

// What a command writes on standard error: taken with its output, dropped, or left to the
// test's own standard error.
enum class Errors { kTaken, kDropped, kLeft };

// Runs `command` through the shell; what it wrote (see Errors). `status`, when given, receives
// its wait status (-1 when it could not be started).
inline std::string Shell(const std::string& command, Errors errors = Errors::kTaken,
                         int* status = nullptr) {
    const char* redirect = errors == Errors::kTaken     ? " 2>&1"
                           : errors == Errors::kDropped ? " 2>/dev/null"
                                                        : "";
    std::string out;
    FILE* p = popen((command + redirect).c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// The whole content of a file (empty when it cannot be read).
inline std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace nol_test
