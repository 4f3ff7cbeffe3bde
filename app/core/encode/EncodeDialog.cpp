// EncodeDialog.cpp - the encoding dialog's controller wired to `nol`.
#include "EncodeDialog.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "AudioOut.h"
#include "RunFiles.h"
#include "NolLumo.h"
#include "NolTrace2.h"

namespace lumo {

namespace {

// Joins the encode controller to the application object `nol` and runs it without a window.
// AppEncodeServices gathers what a run needs as pointers and callbacks. RunEncodeHeadless gives
// these to an EncodeRun, then works through the steps queued in a ManualPost on the calling thread
// until the run reports its end. The window destroyer is shared state kept in an atomic, set and
// read by the two functions at the end.
std::atomic<WindowDestroyer> g_destroy{nullptr};

uint32_t TickMs() {
    using namespace std::chrono;
    // The 32-bit count wraps after about 49.7 days; unsigned differences between two readings stay
    // right across one wrap.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string LocalTime() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

EncodeServices AppEncodeServices(GuiPost* post, ComPtr<INolServ2>* holder) {
    EncodeServices s;
    if (nol.serv && holder) {
        *holder = ComPtr<INolServ>(nol.serv).As<INolServ2>(IID_INolServ2);
        s.serv = holder->get();
    }
    s.log = nol.log;
    s.prof = nol.prof;
    s.pdn = nol.pdn;
    s.exp0 = nol.exp0;
    s.exp1 = nol.exp1;
    s.yuy2 = nol.avi_dec_yuy2;
    s.post = post;
    s.now = TickMs;
    s.local_time = LocalTime;
    CNolTrace2* tracer = dynamic_cast<CNolTrace2*>(nol.log);
    // Also 0 when the log is null or not a CNolTrace2.
    s.error_count = [tracer] { return tracer ? tracer->ErrorCount() : 0; };
    s.audio_out = [](JobItem& item, std::shared_ptr<HeldOutput>* held) {
        return RunAudioOutHeadless(item, nol.log, {}, held);
    };
    s.outputs_refused = OutputsRefused;
    s.create_importer = [](const GUID& clsid, INolImp** imp) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_INolImp,
                                reinterpret_cast<void**>(imp));
    };
    s.importer_registered = [](const GUID& clsid) {
        IUnknown* factory = nullptr;
        if (FAILED(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory))) ||
            !factory)
            return false;
        factory->Release();
        return true;
    };
    return s;
}

int RunEncodeHeadless(JobItem& item, int use_key_frame,
                      const std::function<void(EncodeRun& run, int id)>& watch) {
    ManualPost post;
    ComPtr<INolServ2> serv;
    // `post` and `serv` are declared first so that they outlive the run, whose services hold plain
    // pointers to them.
    EncodeRun run(item, use_key_frame, AppEncodeServices(&post, std::addressof(serv)));
    if (watch) run.on_change = [&](int id) { watch(run, id); };
    run.Start();
    while (!run.Ended()) {
        // Sleeps only when no step was waiting, so a burst of steps is handled without pauses.
        if (post.RunPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.Destroy();
    return run.Result();
}

void SetWindowDestroyer(WindowDestroyer destroy) { g_destroy.store(destroy); }

WindowDestroyer ListEndWindowDestroyer() { return g_destroy.load(); }

}  // namespace lumo
