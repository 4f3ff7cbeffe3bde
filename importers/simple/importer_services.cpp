// Tracer, profiler and messages of the simple importers.

#include "importer_services.h"

#include "platform/debug.h"
#include "platform/kernel.h"

namespace nolimp {

ImporterServices::ImporterServices() {
    // Failures are not errors of the importer: it works without a tracer or profiler.
    CoCreateInstance(CLSID_CNolTrace, nullptr, CLSCTX_INPROC_SERVER, IID_INolTrace,
                     tracer_.put_void());
    CoCreateInstance(CLSID_CNolProfile, nullptr, CLSCTX_INPROC_SERVER, IID_INolProfile,
                     profiler_.put_void());
}

HRESULT ImporterServices::SetTracer(INolTrace* p) {
    if (p && p != tracer_.get()) {
        p->AddRef();
        tracer_.attach(p);
    }
    return S_OK;
}

HRESULT ImporterServices::SetProfiler(INolProfile* p) {
    if (p && p != profiler_.get()) {
        p->AddRef();
        profiler_.attach(p);
    }
    return S_OK;
}

void ImporterServices::Error(const std::string& text) const {
    if (tracer_) {
        Bstr b(text);
        tracer_->Error(b.get());
    } else {
        OutputDebugStringA(("NOL: " + text + "\n").c_str());
    }
}

void ImporterServices::Trace(const std::string& text) const {
    if (tracer_) {
        Bstr b(text);
        tracer_->Trace(1, b.get());
    } else {
        OutputDebugStringA(("NOL: " + text + "\n").c_str());
    }
}

void ImporterServices::StreamReadBegin() const {
    if (profiler_) profiler_->StreamReadBegin();
}
void ImporterServices::StreamReadEnd() const {
    if (profiler_) profiler_->StreamReadEnd();
}
void ImporterServices::ColorSpaceConvertBegin() const {
    if (profiler_) profiler_->ColorSpaceConvertBegin();
}
void ImporterServices::ColorSpaceConvertEnd() const {
    if (profiler_) profiler_->ColorSpaceConvertEnd();
}

std::string SystemMessage(DWORD code) {
    std::string text = GetSystemErrorText(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string PathFromBstr(BSTR path) { return path ? BstrToUtf8(path) : std::string(); }

}  // namespace nolimp
