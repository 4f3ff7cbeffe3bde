// Tracer, profiler and messages of the simple importers.

#include "importer_services.h"

#include <algorithm>
#include <atomic>

#include "text_format.h"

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
    // The failing call's caller reads the cause from the thread's error object. It is left
    // before the tracer hears the error, so that a tracer that words it for its own caller
    // (a clip list's, naming the clip) has the last word.
    SetErrorDescription(text);
    if (tracer_) {
        Bstr b(text);
        tracer_->Error(b.get());
    } else {
        OutputDebugStringA(("NOL: " + text + "\n").c_str());
    }
}

void ImporterServices::Warning(const std::string& text) const {
    if (tracer_) {
        Bstr b(text);
        tracer_->Warning(b.get());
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

bool IsSpecialFile(const std::string& path) {
    DWORD attr = GetFileAttributes(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DEVICE);
}

bool IsNotRegularFile(const std::string& path) {
    DWORD attr = GetFileAttributes(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES &&
           (attr & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY));
}

std::string SpecialFileMessage(const std::string& path) {
    return StrPrintf(
        "\"%s\" is not a regular file (a folder, FIFO, socket or device cannot be read).",
        path.c_str());
}

namespace {
std::atomic<FileOpenedHook> g_file_opened_hook{nullptr};
}  // namespace

void SetFileOpenedHook(FileOpenedHook hook) { g_file_opened_hook = hook; }

DWORD ReadFileBytes(const std::string& path, uint64_t limit, bool cut, std::vector<uint8_t>* data,
                    const char** stage) {
    data->clear();
    *stage = "CreateFile";
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    *stage = "ReadFile";
    LONGLONG size = 0;
    DWORD err = ERROR_SUCCESS;
    if (!GetFileSizeEx(h, &size)) {
        err = GetLastError();
    } else if (uint64_t(size) > limit && !cut) {
        err = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        if (FileOpenedHook hook = g_file_opened_hook.load()) hook(path);
        data->resize(static_cast<size_t>(std::min<uint64_t>(uint64_t(size), limit)));
        size_t got = 0;
        while (got < data->size()) {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(data->size() - got, 1u << 30));
            DWORD done = 0;
            if (!ReadFile(h, data->data() + got, chunk, &done)) {
                err = GetLastError();
                break;
            }
            if (done == 0) break;  // the file shrank
            got += done;
        }
        data->resize(got);
    }
    CloseHandle(h);
    return err;
}

}  // namespace nolimp
