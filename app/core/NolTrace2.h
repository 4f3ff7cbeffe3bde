// CNolTrace2: the application's INolTrace. Writes each line to its target (standard output,
// standard error or a UTF-8 log file that is appended to, held under an exclusive lock while
// open) and also shows every error and warning to the user in a message box through the box
// port (platform/ui). One recursive lock serialises all output, so lines never interleave; it is
// held only while a line is written. While a box of this tracer is open, every other thread that
// logs waits for the user (which pauses an encode that reports through the log) — except the GUI
// thread: it shows the boxes (also those of other threads) and logs too, so it never waits for
// one. Where no person can answer, the box port writes the text and returns without blocking.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // Writes the line, then shows the box; the caller holds no lock.
    void Report(BSTR text, unsigned style);
    // Other threads than the GUI thread wait here while a box of another thread is open.
    void WaitForBoxes();
    // Closes a file target, after which standard output is the target; the console streams stay.
    // The caller holds lock_.
    void CloseTarget();

    std::recursive_mutex lock_;
    // Boxes open: how many, and the threads that opened them (guarded by box_mutex_).
    std::mutex box_mutex_;
    std::condition_variable box_closed_;
    std::vector<std::thread::id> box_threads_;
    FILE* stream_;  // stdout, stderr or file_
    FILE* file_ = nullptr;
    // The log file's name, and what is to be said of a write to it that failed (guarded by
    // lock_): said once, on standard error and in a box, until another file is opened.
    std::string path_;
    bool write_failed_ = false;
    std::string failure_;
    void SayWriteFailure();
    std::atomic<LONG> level_{1};
    std::atomic<uint64_t> errors_{0};
};

}  // namespace lumo
