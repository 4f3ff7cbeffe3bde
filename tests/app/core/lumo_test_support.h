// Helpers of the NolLumo tests: scratch folders, a registry of the test's own, boxes answered
// and recorded by the test, a silent WAVE file, locales with thousands separators, whole files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#include "scratch.h"

namespace lumo_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchDir {
  public:
    ScratchDir() {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = nol_test::NewScratchFolder(std::string("lumo-") + (info ? info->name() : "x"));
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A registry of the test's own: NOL_REGISTRY_DIR points at a fresh folder while it lives. With
// `copy_build` it starts with the build tree's machine and class hives (every module and plug-in
// key the build registered) and no user hive.
class ScopedRegistry {
  public:
    explicit ScopedRegistry(bool copy_build = false) {
        if (const char* old = std::getenv("NOL_REGISTRY_DIR")) old_ = old;
        if (copy_build && !old_.empty())
            for (const char* hive : {"HKLM.reg", "HKCR.reg"})
                fs::copy_file(fs::path(old_) / hive, dir_.path() / hive);
        setenv("NOL_REGISTRY_DIR", dir_.path().c_str(), 1);
        RegResetCache();
    }
    ~ScopedRegistry() {
        if (old_.empty())
            unsetenv("NOL_REGISTRY_DIR");
        else
            setenv("NOL_REGISTRY_DIR", old_.c_str(), 1);
        RegResetCache();
    }
    std::string HiveText(HKEY root) const {
        std::ifstream f(RegHiveFilePath(root));
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

  private:
    ScratchDir dir_;
    std::string old_;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Boxes are recorded and answered with `answer`; the box port is installed while it lives.
class RecordingBoxes final : public nolui::BoxPort {
  public:
    struct Box {
        std::string text;
        std::string caption;
        UINT style;
    };
    RecordingBoxes() { previous_ = nolui::SetBoxPort(this); }
    ~RecordingBoxes() override { nolui::SetBoxPort(previous_); }
    int Show(const nolui::BoxRequest& r) override {
        std::lock_guard<std::mutex> g(mutex_);
        boxes_.push_back(Box{Utf16ToUtf8(r.text), Utf16ToUtf8(r.caption), r.style});
        return answer;
    }
    std::vector<Box> boxes() {
        std::lock_guard<std::mutex> g(mutex_);
        return boxes_;
    }
    int answer = IDOK;

  private:
    nolui::BoxPort* previous_;
    std::mutex mutex_;
    std::vector<Box> boxes_;
};

// Writes `path`: half a second of silence, a 16-bit stereo WAVE file at 48 kHz.
inline void WriteSilentWave(const std::string& path) {
    const uint32_t data = 48000 * 2;
    std::vector<uint8_t> f(44 + data, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    std::memcpy(&f[0], "RIFF", 4);
    put32(4, uint32_t(36 + data));
    std::memcpy(&f[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, 48000);
    put32(28, 48000 * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&f[36], "data", 4);
    put32(40, data);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
}

// Switches the process to a locale with a thousands separator, compiled from the system's
// locale sources into the build tree once (glibc finds it through LOCPATH). False when it
// cannot be made.
inline bool UseLocale(const std::string& source, const std::string& name) {
    const std::string root = std::string(NOL_BINARY_DIR) + "/test-locales";
    const std::string dir = root + "/" + name;
    if (!fs::exists(dir + "/LC_NUMERIC")) {
        fs::create_directories(root);
        const std::string tmp = root + "/tmp-" + std::to_string(::getpid());
        const std::string cmd =
            "localedef -c -i " + source + " -f UTF-8 " + tmp + " >/dev/null 2>&1";
        std::system(cmd.c_str());
        std::error_code ec;
        fs::rename(tmp, dir, ec);  // another test may have made it meanwhile
        fs::remove_all(tmp, ec);
    }
    setenv("LOCPATH", root.c_str(), 1);
    return std::setlocale(LC_ALL, name.c_str()) != nullptr;
}

}  // namespace lumo_test
