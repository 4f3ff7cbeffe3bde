// CNolTrace: the default INolTrace of the suite, a line-oriented UTF-8 text sink on standard
// output, standard error or a file opened for appending, with a level filter for Trace lines.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>

#include "NolServer.h"
#include "platform/comobj.h"

namespace nol {

class CNolTrace final : public ComObject<CNolTrace, INolTrace, IProvideClassInfo> {
  public:
    CNolTrace();
    ~CNolTrace() override;

    void* GetInterface(REFIID riid);

    // INolTrace
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR str) override;
    HRESULT STDMETHODCALLTYPE CloseFile() override;
    HRESULT STDMETHODCALLTYPE Error(BSTR str) override;
    HRESULT STDMETHODCALLTYPE Warning(BSTR str) override;
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR str) override;
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG level) override;
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override;

    // IProvideClassInfo (no type information on this platform)
    HRESULT STDMETHODCALLTYPE GetClassInfo(IUnknown** ppTI) override;

    static HRESULT Create(REFIID riid, void** ppv);

  private:
    // Writes the text, a line feed, and flushes. The caller holds lock_.
    void WriteLine(BSTR str);
    // Closes a file stream and returns to standard output. The caller holds lock_.
    void CloseStream();

    std::mutex lock_;
    FILE* stream_;  // stdout, stderr or file_
    FILE* file_ = nullptr;
    std::atomic<LONG> trace_level_{1};
};

}  // namespace nol
