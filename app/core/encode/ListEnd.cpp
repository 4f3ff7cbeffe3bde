// ListEnd.cpp - sound and power-off at the end of a list.
#include "ListEnd.h"

#include <cstdio>

#include "NolInterfaces.h"
#include "TraceText.h"
#include "platform/ui/ports.h"

namespace lumo {

// Sets the full count and switches ticking on. It leaves ended_ alone, so a countdown that has
// ended does not run again after another Start.
void Countdown::Start() {
    seconds_ = kSeconds;
    label_ = std::to_string(seconds_);
    progress_ = 0;
    timer_ = true;
    if (on_change) on_change(kLabel);
}

void Countdown::Tick() {
    // A tick that comes before Start or after the end changes nothing.
    if (ended_ || !timer_) return;
    --seconds_;
    label_ = std::to_string(seconds_);
    // The two counts add up to kSeconds: the first tick gives 29 and 1, the 30th gives 0 and 30
    // and ends with IDOK.
    ++progress_;
    if (on_change) on_change(kLabel);
    if (seconds_ <= 0) End(IDOK);
}

void Countdown::Cancel() { End(IDCANCEL); }

void Countdown::End(int result) {
    // The first end wins: a Cancel after the count ran out keeps IDOK, and on_end is called once.
    if (ended_) return;
    timer_ = false;
    ended_ = true;
    result_ = result;
    if (on_end) on_end(result);
}

namespace {
void ErrorLine(INolTrace* log, const char* text) {
    if (!log) return;
    Bstr b(text);
    log->Error(b.get());
}
}  // namespace

void FinishEncoding(bool play_sound, const std::u16string& sound_file, bool power_off,
                    ListEndServices& services) {
    // Started before power-off is looked at, so a refused power-off or a cancelled countdown does
    // not keep the sound from starting.
    if (play_sound && services.sound) services.sound->PlayAsync(sound_file);
    if (!power_off) return;
    if (!services.power) {
        ErrorLine(services.log, "Powering off is not available on this system.");
        return;
    }
    // Asked before anything is destroyed: a refusal leaves the caller as it was.
    if (const DWORD code = services.power->CanPowerOff()) {
        char text[64];
        std::snprintf(text, sizeof text, "Error in AdjustTokenPrivileges (%lu)",
                      static_cast<unsigned long>(code));
        ErrorLine(services.log, text);
        return;
    }
    // Without a countdown to run there is no power-off, since nobody would have had the chance to
    // cancel it.
    if (!services.run_countdown || services.run_countdown() != IDOK) return;
    if (services.destroy_window) services.destroy_window();
    if (const DWORD code = services.power->PowerOff()) {
        char text[64];
        std::snprintf(text, sizeof text, "Error in ExitWindowsEx (%lu)",
                      static_cast<unsigned long>(code));
        TraceLine(services.log, 1, text);
    } else {
        TraceLine(services.log, 1, "Shutting down shortly.");
    }
}

}  // namespace lumo
