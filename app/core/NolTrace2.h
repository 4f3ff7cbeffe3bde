// CNolTrace2: the application's INolTrace. Writes each line to its target (standard output,
// standard error or a UTF-8 log file that is appended to, held under an exclusive lock while
// open) and also shows every error and warning to the user in a message box through the box
// port (platform/ui). One recursive lock serialises all output, so lines never interleave; it is
// held only while a line is written. The GUI thread shows its own boxes; a box of any other thread
// (an engine, a writer) is posted to the GUI thread and shown when it comes to it, and the thread
// goes on at once: no thread waits for the GUI thread, which may be waiting for it (closing a run
// joins its engine threads). Where no person can answer, the box port writes the text and returns
// without blocking.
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
    // An error that belongs to no run going on (a check that refuses a list before it runs):
    // said as Error says it, and not counted, so that it fails no other run.
    void ErrorApart(BSTR text);
    // The log file written to; empty when the target is a console stream.
    std::string FilePath();

    // A log file that is checked before anything is written to it: until SettleHeldFile the
    // lines are kept (the target is otherwise standard output).
    void OpenFileLater(const std::string& path);
    // The file waiting for its check; empty when there is none.
    std::string HeldFile();
    // Ends the wait: without a `refusal` (and when the file is none of the shared list of files
    // no door writes) the file is opened and gets the kept lines; with one, the file is never
    // written, the kept lines go to standard output and the refusal is said.
    void SettleHeldFile(const std::string& refusal);
    // The log the options name: the file written to, waiting for its check, or refused by it.
    std::string LogPath();
    // A run is read whose files are not known yet: the lines of the file written to are kept
    // from now until EndHold, so that none reaches the file before it is known to be none of
    // them. (Nothing to do for a console target, or a file still waiting for its check.)
    void Hold();
    // Ends a Hold (and may come without one). With a `clash` (the file written to is a file of a
    // run), the file is left for good: it gets no more lines, those kept and all later ones go
    // to standard output, as a refused log's do, and the clash is said. Without one, the kept
    // lines go to the file.
    void EndHold(const std::string& clash);

  private:
    // Writes the text and "\n" and flushes. The caller holds lock_.
    void WriteLine(BSTR text);
    // Writes the line, then shows the box (posts it from other threads than the GUI thread);
    // the caller holds no lock.
    void Report(BSTR text, unsigned style);
    // Shows the box only, as Report does: what is said of the log itself (refused, not opened,
    // not written), which takes no line of it. The caller holds no lock.
    void ShowBox(const std::u16string& message, unsigned style);
    // Closes a file target, after which standard output is the target; the console streams stay.
    // The caller holds lock_.
    void CloseTarget();
    // Makes the opened `f` the target, and its file one no run writes. The caller holds lock_.
    void TakeFile(FILE* f, const std::string& path);

    std::recursive_mutex lock_;
    FILE* stream_;  // stdout, stderr or file_
    FILE* file_ = nullptr;
    std::string file_path_;   // of file_
    std::string held_path_;   // a file waiting for its check
    std::string held_lines_;  // the lines meanwhile
    std::string refused_path_;
    bool holding_ = false;  // Hold: lines of the open file are kept in held_lines_
    // What is to be said of a write to the file that failed (guarded by lock_): said once, in a
    // box (a line on standard error without a display), until another file is opened.
    bool write_failed_ = false;
    std::string failure_;
    void SayWriteFailure();
    std::atomic<LONG> level_{1};
    std::atomic<uint64_t> errors_{0};
};

}  // namespace lumo
