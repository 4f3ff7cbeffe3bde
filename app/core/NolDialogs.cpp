/*
 * Routes a request for a modal dialog to whatever can run it: an installed seam, or a runner
 * looked up by kind in a process-wide table. The table is guarded by a mutex, while the seam is a
 * single atomic pointer that needs no lock. Runners have to be registered before the first request
 * for their kind, or that request only leaves a trace line.
 */
#include "NolDialogs.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "NolApp.h"

namespace lumo {
namespace {

// Not owned: whoever installs a seam keeps it alive until it is replaced and no call is still
// inside it.
std::atomic<DialogSeam*> g_seam{nullptr};

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}

// Built on first use, so registration works even during static initialisation. Hold RegistryMutex
// while using the reference.
std::map<DialogKind, DialogRunner>& Registry() {
    static std::map<DialogKind, DialogRunner> runners;
    return runners;
}

}  // namespace

DialogSeam* SetDialogSeam(DialogSeam* seam) {
    return g_seam.exchange(seam, std::memory_order_acq_rel);
}

const char* DialogName(DialogKind kind) {
    switch (kind) {
        case DialogKind::kSetting:
            return "The \"Encoder setting\" dialog";
        case DialogKind::kOptionSheet:
            return "The option sheet";
        case DialogKind::kTemplates:
            return "The \"Templates\" dialog";
        case DialogKind::kTemplateSetting:
            return "The \"Template setting\" dialog";
        case DialogKind::kEncode:
            return "The encoding dialog";
        case DialogKind::kEditList:
            return "The clip list dialog";
        case DialogKind::kProperty:
            return "The property dialog";
        case DialogKind::kPlayback:
            return "The video player";
        case DialogKind::kAbout:
            return "The \"About\" dialog";
        case DialogKind::kEncoderControl:
            return "The \"Encoder Control\" dialog";
        case DialogKind::kFinished:
            return "The \"Encoding finished\" dialog";
    }
    return "The dialog";
}

// An empty runner leaves an entry in the table, which RunDialog treats like a missing one.
DialogRunner RegisterDialog(DialogKind kind, DialogRunner runner) {
    std::lock_guard<std::mutex> g(RegistryMutex());
    DialogRunner& slot = Registry()[kind];
    DialogRunner before = std::move(slot);
    slot = std::move(runner);
    return before;
}

int RunDialog(const DialogCall& call) {
    if (DialogSeam* seam = g_seam.load(std::memory_order_acquire)) return seam->Run(call);
    // The runner is copied under the lock and called after its release. A dialog may open another
    // one, and locking this non-recursive mutex again on the same thread would hang.
    DialogRunner runner;
    {
        std::lock_guard<std::mutex> g(RegistryMutex());
        auto it = Registry().find(call.kind);
        if (it != Registry().end()) runner = it->second;
    }
    if (runner) return runner(call);
    TraceLine(nol, 1, std::string(DialogName(call.kind)) + " is not available in this build.");
    return kDialogNotRun;
}

}  // namespace lumo
