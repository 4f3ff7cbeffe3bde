// ListEnd.h - what happens after a list of jobs has been encoded: a sound is played and the
// machine is powered off after a 30-second countdown the user can cancel. Power-off is asked for
// before anything is destroyed, so that a refused power-off leaves the caller's window alive.
// Sound and power-off are reached through small ports (a player program, the login manager),
// which tests replace.
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"

struct INolTrace;

namespace lumo {

class SoundPort {
  public:
    virtual ~SoundPort() = default;
    // Starts playing the file and returns at once (a missing file is the player's business).
    virtual void PlayAsync(const std::u16string& file) = 0;
};

class PowerPort {
  public:
    virtual ~PowerPort() = default;
    // 0 when this user may power the machine off, else a system error code.
    virtual DWORD CanPowerOff() = 0;
    // Asks the system to power off: 0 when accepted, else a system error code.
    virtual DWORD PowerOff() = 0;
};

// The countdown of the "Encoding finished" dialog: 30 seconds, one tick a second.
class Countdown {
  public:
    static constexpr int kSeconds = 30;
    static constexpr int kLabel = 1546;
    static constexpr int kProgress = 1547;
    static constexpr int kTimerId = 12345;
    static constexpr int kPeriodMs = 1000;

    void Start();
    // One timer tick: a second less; at 0 the dialog ends with IDOK.
    void Tick();
    // Ends with IDCANCEL.
    void Cancel();

    int Seconds() const { return seconds_; }
    const std::string& Label() const { return label_; }
    int Progress() const { return progress_; }
    bool TimerRunning() const { return timer_; }
    bool Ended() const { return ended_; }
    int Result() const { return result_; }
    std::function<void(int id)> on_change;
    std::function<void(int result)> on_end;

  private:
    void End(int result);
    int seconds_ = kSeconds;
    std::string label_;
    int progress_ = 0;
    bool timer_ = false;
    bool ended_ = false;
    int result_ = 0;
};

struct ListEndServices {
    SoundPort* sound = nullptr;
    PowerPort* power = nullptr;
    INolTrace* log = nullptr;
    // Runs the countdown dialog modally and returns its end code.
    std::function<int()> run_countdown;
    // Destroys the caller's main window.
    std::function<void()> destroy_window;
};

// The end of a list: the sound when `play_sound`, then power-off when `power_off` (asked for
// first; refused: an error and nothing more; else the countdown, and after IDOK the window is
// destroyed and the system powered off).
void FinishEncoding(bool play_sound, const std::u16string& sound_file, bool power_off,
                    ListEndServices& services);

}  // namespace lumo
