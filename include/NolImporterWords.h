// NolImporterWords.h - what an importer said, kept for the message of whoever reads it.
//
// Part of the shared contract (include/). An ImporterWords object stands between an importer
// and the tracer its lines go to: every line goes on at once, as it was said, and the last error
// is kept. A reader whose call failed with a bare HRESULT (E_FAIL reads "Unspecified error")
// then names the importer's own words as the cause of its message (the clip list, the encoder
// server). Header-only: the application and the server each make their own.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "NolInterfaces.h"
#include "platform/comobj.h"
#include "platform/text.h"

class ImporterWords final : public ComObject<ImporterWords, INolTrace> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }

    // Where the lines go (none: they are only kept).
    void SetTarget(INolTrace* to) {
        std::lock_guard<std::mutex> g(lock_);
        to_ = to;
    }
    ComPtr<INolTrace> Target() const {
        std::lock_guard<std::mutex> g(lock_);
        return to_;
    }
    // Forgets the error kept so far: called before a read whose failure may name it.
    void Forget() {
        std::lock_guard<std::mutex> g(lock_);
        last_error_.clear();
    }
    // The last error said since Forget, without a final full stop (empty when none).
    std::string LastError() const {
        std::lock_guard<std::mutex> g(lock_);
        return last_error_;
    }

    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR text) override {
        ComPtr<INolTrace> to;
        {
            std::lock_guard<std::mutex> g(lock_);
            last_error_ = Utf16ToUtf8(std::u16string_view(text ? text : u"", SysStringLen(text)));
            while (!last_error_.empty() && (last_error_.back() == '.' || last_error_.back() == ' '))
                last_error_.pop_back();
            to = to_;
        }
        return to ? to->Error(text) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Warning(BSTR text) override {
        const ComPtr<INolTrace> to = Target();
        return to ? to->Warning(text) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR text) override {
        const ComPtr<INolTrace> to = Target();
        return to ? to->Trace(level, text) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG level) override {
        const ComPtr<INolTrace> to = Target();
        return to ? to->SetTraceLevel(level) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        if (!level) return E_POINTER;
        const ComPtr<INolTrace> to = Target();
        if (to) return to->GetTraceLevel(level);
        *level = 0;
        return S_OK;
    }

  private:
    mutable std::mutex lock_;
    ComPtr<INolTrace> to_;
    std::string last_error_;
};
