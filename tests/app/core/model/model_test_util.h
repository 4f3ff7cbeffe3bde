// Helpers shared by the job model tests: a source list stand-in and scratch files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "NolInterfaces.h"
#include "SourceClip.h"
#include "platform/registry.h"
#include "platform/text.h"

// A source list that only holds clips; it counts the lists alive so tests see releases.
class FakeClipList final : public INolClipList {
  public:
    // The object starts with one reference, which belongs to the caller. The matching Release
    // deletes it.
    static FakeClipList* Make() { return new FakeClipList; }
    static int Alive() { return alive_; }

    // The clip lives inside the vector, so a later Add can reallocate and leave the returned
    // reference dangling. Finish filling one clip before adding the next.
    SourceClip& Add() {
        clips_.emplace_back();
        clips_.back().Clear();
        return clips_.back();
    }

    // A successful query hands out a counted reference, which the receiver has to release. An
    // unknown interface nulls the output and leaves the count alone.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_INolClipList) {
            *ppv = static_cast<INolClipList*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the member is gone once delete has run.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    std::vector<SourceClip>& Clips() override { return clips_; }

  private:
    // Constructor and destructor are private, so a list cannot be a local variable: it comes from
    // Make and ends in Release.
    FakeClipList() { ++alive_; }
    ~FakeClipList() { --alive_; }
    std::atomic<ULONG> refs_{1};
    std::vector<SourceClip> clips_;
    static inline int alive_ = 0;
};

// A scratch folder that lives as long as the object.
class ScratchDir {
  public:
    ScratchDir() {
        std::string templ = ::testing::TempDir() + "nolmodel-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of templ
        // and not a literal.
        dir_ = mkdtemp(templ.data());
    }
    ~ScratchDir() {
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

// A fresh registry folder for one test: NOL_REGISTRY_DIR points at it while the object lives.
class ScopedRegistryDir {
  public:
    ScopedRegistryDir() {
        const char* old = std::getenv("NOL_REGISTRY_DIR");
        had_old_ = old != nullptr;
        // The old value is copied before setenv, which may invalidate the pointer getenv gave.
        // had_old_ tells an unset variable from one set to an empty string.
        if (old) old_ = old;
        setenv("NOL_REGISTRY_DIR", scratch_.Path("").c_str(), 1);
        RegResetCache();
    }
    ~ScopedRegistryDir() {
        if (had_old_)
            setenv("NOL_REGISTRY_DIR", old_.c_str(), 1);
        else
            unsetenv("NOL_REGISTRY_DIR");
        // The reset comes after the variable is back, in the same order as in the constructor.
        RegResetCache();
    }

  private:
    // Members are destroyed after the destructor body, so the folder is deleted only once the
    // variable no longer points at it.
    ScratchDir scratch_;
    std::string old_;
    bool had_old_ = false;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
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

inline void WriteWholeFile(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves only this helper; the calling test runs on with its failure recorded.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// A tracer that keeps what it is given (warnings and errors, and traces with their level).
class FakeTrace final : public INolTrace {
  public:
    // Errors land here too, so a check that this list is empty covers both.
    std::vector<std::string> warnings;
    std::vector<std::pair<int, std::string>> traces;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and nothing is deleted here: whoever declares the tracer owns it
    // and must outlive its users.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR s) override {
        warnings.push_back(Utf16ToUtf8(s));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Warning(BSTR s) override {
        warnings.push_back(Utf16ToUtf8(s));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR s) override {
        traces.emplace_back(level, Utf16ToUtf8(s));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        if (level) *level = 3;
        return S_OK;
    }
};

// A file opened over text in memory (for the readers).
inline FILE* MemoryFile(const std::string& text) {
    // The temporary file disappears when the caller closes it. The rewind puts the reader at the
    // first byte after the write.
    FILE* f = tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}
