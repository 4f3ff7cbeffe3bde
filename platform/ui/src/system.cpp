// The tray, sound and power ports, and their defaults.
#include "platform/ui/system.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "platform/kernel.h"
#include "platform/text.h"

namespace nolui {
namespace {

// Gives the program tray, sound and power services through replaceable ports. Each setter swaps an
// atomic pointer and returns the old one, and each getter falls back to a default when the pointer
// is null. The tray and power defaults refuse, while the sound default looks for a player program
// and starts it as a child process.
class NoTray final : public TrayPort {
  public:
    std::unique_ptr<TrayIcon> Add(const TrayRequest&) override { return nullptr; }
};

class NoPower final : public PowerPort {
  public:
    bool CanPowerOff() override { return false; }
    bool PowerOff() override { return false; }
};

// The program's full path when it is found in PATH (or is a path itself); empty otherwise.
std::string FindProgram(const std::string& name) {
    // A name with a slash is tested as it stands, and PATH is not searched.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        std::string candidate(rest.substr(0, colon));
        // An empty PATH entry means the current directory: in "/bin::/usr/bin" the middle one
        // gives "./" and the name.
        if (candidate.empty()) candidate.push_back('.');
        candidate.push_back('/');
        candidate.append(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // No colon is left, so the entry just tried was the last.
        if (colon == std::string_view::npos) return "";
        rest.remove_prefix(colon + 1);
    }
}

NoTray g_no_tray;
NoPower g_no_power;
std::atomic<TrayPort*> g_tray{nullptr};
std::atomic<SoundPort*> g_sound{nullptr};
std::atomic<PowerPort*> g_power{nullptr};

}  // namespace

PlayerSound::PlayerSound(std::vector<std::string> players) : players_(std::move(players)) {}

// The order of players_ is the order of preference: the first one found is used. The file is an
// argument of its own, so spaces in its path need no quoting.
std::vector<std::string> PlayerSound::Command(const std::u16string& path) const {
    for (const std::string& player : players_) {
        std::string program = FindProgram(player);
        if (!program.empty()) return {program, Utf16ToUtf8(path)};
    }
    return {};
}

// True means that the player was started, not that the sound has been heard to its end.
bool PlayerSound::Play(const std::u16string& path) {
    const std::vector<std::string> argv = Command(path);
    if (argv.empty() || path.empty()) return false;
    DWORD pid = 0;
    HANDLE child = CreateChildProcess(argv, ChildProcessOptions{}, &pid);
    if (!child) return false;
    CloseHandle(child);  // the platform reaps the child when it ends
    return true;
}

TrayPort* SetTrayPort(TrayPort* port) { return g_tray.exchange(port, std::memory_order_acq_rel); }
SoundPort* SetSoundPort(SoundPort* port) {
    return g_sound.exchange(port, std::memory_order_acq_rel);
}
PowerPort* SetPowerPort(PowerPort* port) {
    return g_power.exchange(port, std::memory_order_acq_rel);
}

TrayPort& Tray() {
    TrayPort* p = g_tray.load(std::memory_order_acquire);
    return p ? *p : g_no_tray;
}

SoundPort& Sounds() {
    SoundPort* p = g_sound.load(std::memory_order_acquire);
    if (p) return *p;
    // Built on the first call that finds no port set, then kept for later ones.
    static PlayerSound player;
    return player;
}

PowerPort& Power() {
    PowerPort* p = g_power.load(std::memory_order_acquire);
    return p ? *p : g_no_power;
}

}  // namespace nolui
