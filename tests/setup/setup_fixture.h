// Shared helpers of the installer tests: temporary folders, cabinets made with the cabinet
// writer the build uses, and shell runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace setuptest {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a shell command; its output (stdout and stderr) and exit status.
inline std::pair<int, std::string> Shell(const std::string& cmd) {
    std::string out;
    int status = -1;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        status = pclose(p);
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

inline std::string Quote(const fs::path& p) {
    std::string q = "'";
    for (char c : p.string()) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline fs::path TempFolder(const char* name) {
    std::string templ = ::testing::TempDir() + name + "-XXXXXX";
    return fs::path(mkdtemp(templ.data()));
}

// Files of a test cabinet: (stored name, bytes), grouped into folders with their compression.
struct CabFolder {
    std::string method;  // none, mszip, lzx
    std::vector<std::pair<std::string, std::string>> files;
};

// Writes a cabinet with the build's cabinet writer. The stored times are fixed: 2021-06-15
// 13:45:30 (local time of the writer's run).
inline std::string MakeCabinet(const fs::path& work, const std::vector<CabFolder>& folders) {
    fs::create_directories(work / "src");
    std::string manifest;
    int n = 0;
    for (const CabFolder& f : folders) {
        manifest += "folder " + f.method + "\n";
        for (const auto& [name, bytes] : f.files) {
            std::string file_name = "f";
            file_name.append(std::to_string(n++));
            const fs::path src = work / "src" / file_name;
            WriteAll(src, bytes);
            manifest += "file " + name + "\t" + src.string() + "\n";
        }
    }
    WriteAll(work / "manifest", manifest);
    const unsigned date = (2021 - 1980) << 9 | 6 << 5 | 15;
    const unsigned time = 13 << 11 | 45 << 5 | 30 / 2;
    const auto [rc, out] = Shell(std::string(NOL_BINARY_DIR "/bin/nolcab -t ") +
                                 std::to_string(date) + ":" + std::to_string(time) + " " +
                                 Quote(work / "manifest") + " " + Quote(work / "out.cab"));
    EXPECT_EQ(rc, 0) << out;
    return ReadAll(work / "out.cab");
}

// Bytes that compress poorly and differ by seed.
inline std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = char(seed >> 24);
    }
    return s;
}

}  // namespace setuptest
