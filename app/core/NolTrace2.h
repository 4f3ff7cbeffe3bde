// CNolTrace2: the application's INolTrace. Writes each line to its target (standard output,
// standard error or a UTF-8 log file that is appended to, held under an exclusive lock while
// open) and also shows every error and warning to the user in a message box through the box
// port (platform/ui). One recursive lock serialises all output and is kept while a box is open,
// so any thread that logs meanwhile waits for the user.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "NolServer.h"
#include "platform/comobj.h"

namespace lumo {

class CNolTrace2 final : public ComObject<CNolTrace2, INolTrace, IProvideClassInfo> {
  public:
    CNolTrace2();
    ~CNolTrace2() override;

    void* GetInterface(REFIID riid);

    // INolTrace
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR target) override;
    HRESULT STDMETHODCALLTYPE CloseFile() override;
    HRESULT STDMETHODCALLTYPE Error(BSTR text) override;
    HRESULT STDMETHODCALLTYPE Warning(BSTR text) override;
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR text) override;
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG level) override;
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override;

    // IProvideClassInfo (no type information on this platform)
    HRESULT STDMETHODCALLTYPE GetClassInfo(IUnknown** ppTI) override;

    static HRESULT Create(REFIID riid, void** ppv);

    // Errors received so far (a run that adds any has failed).
    uint64_t ErrorCount() const { return errors_.load(std::memory_order_acquire); }

  private:
    // Writes the text and "\n" and flushes. The caller holds lock_.
    void WriteLine(BSTR text);
    // Writes the line, then shows the box. The caller holds lock_.
    void Report(BSTR text, unsigned style);
    // Closes a file target, after which standard output is the target; the console streams stay.
    // The caller holds lock_.
    void CloseTarget();

    std::recursive_mutex lock_;
    FILE* stream_;  // stdout, stderr or file_
    FILE* file_ = nullptr;
    std::atomic<LONG> level_{1};
    std::atomic<uint64_t> errors_{0};
};

}  // namespace lumo
