// EncodeDialog.h - the encoding dialog's controller wired to the application object `nol`, and
// the ways the application runs it: headless (the calling thread handles the posted steps until
// the run ends) or through a view, plus the ports of the end of a list.
#pragma once

#include <functional>

#include "EncodeRun.h"
#include "JobItem.h"
#include "ListEnd.h"
#include "platform/ui/ports.h"

namespace lumo {

// What a run of the encoding dialog uses, from `nol`: the server, tracer, profiler, pulldown
// file and writers, a monotonic clock, the local time, the tracer's error count, the WAVE/AIFF
// writer run headless, and importers made by class identifier. `post` reaches the GUI thread.
// The server reference is held by `holder` for as long as the services are used.
EncodeServices AppEncodeServices(GuiPost* post, ComPtr<INolServ2>* holder);

// The whole dialog without a window: starts the run and handles its posted steps on the calling
// thread until it ends. `watch` (may be empty) sees every change, as a view would, and may
// cancel. The end code: IDOK completed, IDCANCEL stopped or failed, 0 without any output.
int RunEncodeHeadless(JobItem& item, int use_key_frame,
                      const std::function<void(EncodeRun& run, int id)>& watch = {});

// The ports NolFinishedEncoding uses (null: none; without a power port power-off is refused),
// and how the caller's window is destroyed before the machine is powered off.
using WindowDestroyer = void (*)(HWND window);
void SetListEndPorts(SoundPort* sound, PowerPort* power, WindowDestroyer destroy = nullptr);
WindowDestroyer ListEndWindowDestroyer();
SoundPort* ListEndSound();
PowerPort* ListEndPower();

}  // namespace lumo
