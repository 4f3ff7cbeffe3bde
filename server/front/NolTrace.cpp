/*
 * Writes text lines as UTF-8 to one current stream, which is standard output until OpenFile picks
 * another. OpenFile and CloseFile switch that stream, while Error, Warning and Trace append to it.
 * One mutex covers both the switch and the writes, so a line never lands in a stream that is being
 * closed. The trace level is a separate atomic, read and set without the mutex.
 */
#include "NolTrace.h"

#include <string>

#include "platform/text.h"

namespace nol {

CNolTrace::CNolTrace() : stream_(stdout) {}

CNolTrace::~CNolTrace() {
    std::lock_guard<std::mutex> g(lock_);
    CloseStream();
}

HRESULT CNolTrace::Create(REFIID riid, void** ppv) { return CreateComObject<CNolTrace>(riid, ppv); }

void* CNolTrace::GetInterface(REFIID riid) {
    if (riid == IID_INolTrace) return static_cast<INolTrace*>(this);
    if (riid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

// Only file_ is ever closed, so the process's own stdout and stderr stay open. stream_ is never
// left null.
void CNolTrace::CloseStream() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    stream_ = stdout;
}

void CNolTrace::WriteLine(BSTR str) {
    // A null string has length 0 and gives an empty line.
    std::string line = Utf16ToUtf8(std::u16string_view(str ? str : u"", SysStringLen(str)));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
}

HRESULT CNolTrace::OpenFile(BSTR str) {
    std::lock_guard<std::mutex> g(lock_);
    // The old file is closed before the name is looked at, so a failed open leaves output on
    // stdout, not on the earlier file.
    CloseStream();
    const std::u16string_view name(str ? str : u"", SysStringLen(str));
    if (name == u"stdout") return S_OK;
    if (name == u"stderr") {
        stream_ = stderr;
        return S_OK;
    }
    const std::string path = Utf16ToUtf8(name);
    if (path.empty()) return E_FAIL;
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return E_FAIL;
    file_ = f;
    stream_ = f;
    return S_OK;
}

HRESULT CNolTrace::CloseFile() {
    std::lock_guard<std::mutex> g(lock_);
    CloseStream();
    return S_OK;
}

HRESULT CNolTrace::Error(BSTR str) {
    std::lock_guard<std::mutex> g(lock_);
    WriteLine(str);
    return S_OK;
}

// Takes no lock here: Error locks the non-recursive mutex itself.
HRESULT CNolTrace::Warning(BSTR str) { return Error(str); }

HRESULT CNolTrace::Trace(int level, BSTR str) {
    std::lock_guard<std::mutex> g(lock_);
    // At the initial level 1, Trace(1) is written and Trace(2) dropped.
    if (trace_level_.load(std::memory_order_relaxed) >= level) WriteLine(str);
    return S_OK;
}

HRESULT CNolTrace::SetTraceLevel(LONG level) {
    trace_level_.store(level, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CNolTrace::GetTraceLevel(LONG* level) {
    if (!level) return E_POINTER;
    *level = trace_level_.load(std::memory_order_relaxed);
    return S_OK;
}

HRESULT CNolTrace::GetClassInfo(IUnknown** ppTI) {
    if (ppTI) *ppTI = nullptr;
    return E_NOTIMPL;
}

}  // namespace nol
