// importer_services.h - what every simple importer object shares: its default tracer and
// profiler (NolServer's CNolTrace and CNolProfile, created by class identifier; the importer
// carries on without them when that fails), their replacement through SetTracer/SetProfiler,
// and the reporting of messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NolServer.h"
#include "platform/com.h"

namespace nolimp {

class ImporterServices {
  public:
    ImporterServices();
    ImporterServices(const ImporterServices&) = delete;
    ImporterServices& operator=(const ImporterServices&) = delete;

    // Keeps `p` (with a reference) when it is non-null and differs from the current one.
    HRESULT SetTracer(INolTrace* p);
    HRESULT SetProfiler(INolProfile* p);

    // A failure message (INolTrace::Error), something the user should know of while the work
    // goes on (INolTrace::Warning), or information at level 1 (INolTrace::Trace).
    // Without a tracer the text goes to the debug output. An error also becomes the calling
    // thread's error object (SetErrorDescription): the caller of the method that fails takes its
    // cause from there.
    void Error(const std::string& text) const;
    void Warning(const std::string& text) const;
    void Trace(const std::string& text) const;

    // Profiler stages (nothing without a profiler).
    void StreamReadBegin() const;
    void StreamReadEnd() const;
    void ColorSpaceConvertBegin() const;
    void ColorSpaceConvertEnd() const;

    INolTrace* tracer() const { return tracer_.get(); }
    INolProfile* profiler() const { return profiler_.get(); }

  private:
    ComPtr<INolTrace> tracer_;
    ComPtr<INolProfile> profiler_;
};

// "<text> (<system message>)" style helpers for Win32 failures.
std::string SystemMessage(DWORD code);

// The UTF-8 path of a BSTR argument ("" for null).
std::string PathFromBstr(BSTR path);

// Whether `path` names something that exists but is not a regular file or folder (a FIFO, a
// socket, a device): the importers refuse those instead of waiting on them.
bool IsSpecialFile(const std::string& path);
// Whether `path` names something that exists but is not a regular file: a special file or a folder.
bool IsNotRegularFile(const std::string& path);
// The message that refuses such a path.
std::string SpecialFileMessage(const std::string& path);

// Reads a file from its start with ordinary reads, at most `limit` bytes (a longer file gives
// ERROR_NOT_ENOUGH_MEMORY unless `cut` allows reading only its first `limit` bytes). A file that
// shrinks meanwhile gives what it still holds. ERROR_SUCCESS or the Win32 error, with `*stage`
// naming the failing call ("CreateFile" or "ReadFile").
DWORD ReadFileBytes(const std::string& path, uint64_t limit, bool cut, std::vector<uint8_t>* data,
                    const char** stage);

// Test hook: called with the path once a file that ReadFileBytes reads is open and its size is
// known, before its bytes are read (a test shrinks or replaces the file there).
using FileOpenedHook = void (*)(const std::string& path);
void SetFileOpenedHook(FileOpenedHook hook);

}  // namespace nolimp
