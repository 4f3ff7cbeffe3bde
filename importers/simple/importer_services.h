// importer_services.h - what every simple importer object shares: its default tracer and
// profiler (NolServer's CNolTrace and CNolProfile, created by class identifier; the importer
// carries on without them when that fails), their replacement through SetTracer/SetProfiler,
// and the reporting of messages.
#pragma once

#include <string>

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

    // A failure message (INolTrace::Error), or information at level 1 (INolTrace::Trace).
    // Without a tracer the text goes to the debug output.
    void Error(const std::string& text) const;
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

}  // namespace nolimp
