// ClipTrace: the tracer an importer of one source file writes to. An importer's own words often
// name neither the file nor the clip ("The file has no index"): its errors and warnings reach
// the tracer behind with the clip and the file before them, and whether it has said an error is
// remembered, so that its reader (the source list) does not say the same failure again in words
// of its own. An error so named also becomes the thread's error object, which the list's caller
// takes as the cause of the list's failed call. Trace lines pass as they are.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "NolServer.h"
#include "platform/comobj.h"

namespace lumo {

class ClipTrace final : public ComObject<ClipTrace, INolTrace> {
  public:
    // `prefix` goes before each error and warning ("Clip 1 of the list, /a/b.avi: ").
    ClipTrace(std::u16string prefix, INolTrace* target);
    void* GetInterface(REFIID riid);

    // Where the lines go from now on (null: nowhere).
    void SetTarget(INolTrace* target);
    // True once for the errors said since the last call.
    bool TakeSaid() { return said_.exchange(false, std::memory_order_acq_rel); }

    // INolTrace
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR target) override;
    HRESULT STDMETHODCALLTYPE CloseFile() override;
    HRESULT STDMETHODCALLTYPE Error(BSTR text) override;
    HRESULT STDMETHODCALLTYPE Warning(BSTR text) override;
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR text) override;
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG level) override;
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override;

  private:
    ComPtr<INolTrace> Target();

    const std::u16string prefix_;
    std::mutex mutex_;
    ComPtr<INolTrace> target_;
    std::atomic<bool> said_{false};
};

// "Clip N of the list, PATH: ", as the list names a clip's file in its messages.
std::u16string ClipPrefix(size_t index, const std::u16string& path);

}  // namespace lumo
