// Platform layer, user interface: the system's services a dialog asks for beyond its window —
// an icon in the notification area (tray), a sound file played once, and powering the machine
// off. Each is a port: the view backend installs its implementation at start, tests install
// fakes. Without one: no tray (Add answers null), sounds played by a player program started
// with an argument vector (never through a shell), and no power-off (CanPowerOff answers false).
// May call: the platform layer's child processes and text conversions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace nolui {

// ---- Tray ----
struct TrayRequest {
    std::u16string tip;
    std::string icon;               // themed icon name; empty: the application's icon
    std::function<void()> clicked;  // left click, on the GUI thread
};

// An icon shown while the object lives.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual void SetTip(const std::u16string& tip) = 0;
};

class TrayPort {
  public:
    virtual ~TrayPort() = default;
    // Null when the desktop has no notification area.
    virtual std::unique_ptr<TrayIcon> Add(const TrayRequest& request) = 0;
};

// ---- Sound ----
class SoundPort {
  public:
    virtual ~SoundPort() = default;
    // Starts playing the file and returns at once; whether it plays is not reported further.
    virtual bool Play(const std::u16string& path) = 0;
};

// Plays sounds with the first player program found in PATH among `players`, started as
// {player, path} without a shell; the child is left to end on its own.
class PlayerSound final : public SoundPort {
  public:
    explicit PlayerSound(std::vector<std::string> players = {"pw-play", "paplay", "aplay"});
    bool Play(const std::u16string& path) override;
    // The argument vector for `path` (empty when no player is found), as Play starts it.
    std::vector<std::string> Command(const std::u16string& path) const;

  private:
    std::vector<std::string> players_;
};

// ---- Power ----
class PowerPort {
  public:
    virtual ~PowerPort() = default;
    // Whether the system would power off for this user now (asked before anything is closed).
    virtual bool CanPowerOff() = 0;
    // Asks the system to power off; false when it refused.
    virtual bool PowerOff() = 0;
};

// Installs a port (null: the default above) and returns the one installed before.
TrayPort* SetTrayPort(TrayPort* port);
SoundPort* SetSoundPort(SoundPort* port);
PowerPort* SetPowerPort(PowerPort* port);
TrayPort& Tray();
SoundPort& Sounds();
PowerPort& Power();

}  // namespace nolui
