// Helpers shared by the platform tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"

// A fresh registry folder for one test: NOL_REGISTRY_DIR points at it while the object lives.
class ScopedRegistryDir {
  public:
    ScopedRegistryDir() {
        const char* old = std::getenv("NOL_REGISTRY_DIR");
        // Keeps an unset variable apart from an empty one, so the destructor can restore either.
        had_old_ = old != nullptr;
        if (old) old_ = old;
        // mkdtemp overwrites the six X characters in place, so it needs this writable string.
        std::string templ = ::testing::TempDir() + "nolreg-XXXXXX";
        dir_ = mkdtemp(templ.data());
        setenv("NOL_REGISTRY_DIR", dir_.c_str(), 1);
        // Comes after the variable changes, so that entries cached from another folder are
        // dropped.
        RegResetCache();
    }
    ~ScopedRegistryDir() {
        if (had_old_)
            setenv("NOL_REGISTRY_DIR", old_.c_str(), 1);
        else
            unsetenv("NOL_REGISTRY_DIR");
        RegResetCache();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return dir_; }

  private:
    std::string dir_;
    std::string old_;
    bool had_old_ = false;
};

// A file that cannot be opened reads as empty.
inline std::string ReadWholeFile(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// A failed open records a fatal failure and leaves this helper, but the calling test goes on.
inline void WriteWholeFile(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}
