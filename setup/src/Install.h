// Install.h - the installer's state and its install and uninstall procedures (no window code;
// the wizard and the terminal show what the progress port reports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Cabinet.h"

namespace nolsetup {

inline constexpr const char* kProductName = "Veltrane Encoder Lumo";
inline constexpr const char* kCompanyName = "Orvane";
inline constexpr const char* kClientKey = "SOFTWARE\\Orvane\\Veltrane Encoder\\Clients\\Lumo";
inline constexpr const char* kUserKey = "Software\\Orvane\\Veltrane Encoder Lumo";
inline constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veltrane Encoder Lumo";
inline constexpr const char* kLoaderPlugin = "CompilerMpeg (NOL-Lumo).prm";
// The record an installation leaves in its folder; the uninstaller works from it alone.
inline constexpr const char* kRecordName = ".install-record";
// The licence text the licence page shows is read into memory up to this size.
inline constexpr size_t kLicenceLimit = 1 << 20;

struct SetupState {
    std::string product = kProductName;
    std::string company = kCompanyName;
    std::string install_path;  // ends with '/' once the installation has created it
    std::string plugin_dir;
    bool plugin_chosen = false;
    bool english = false;              // English chosen explicitly ("lang" = "en")
    std::string lang_prefix = "en\\";  // the payload folder of the language-specific files
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
};

// Where a user's installation keeps its machine hives (HKLM, HKCR) when NOL_REGISTRY_DIR is not
// set: the system's folder is not theirs to write. $XDG_DATA_HOME/veltrane/registry, else
// ~/.local/share/veltrane/registry. The installation's note tells its programs.
std::string UserMachineRegistryFolder();
// Run before anything touches the registry: as a user without NOL_REGISTRY_DIR, the machine
// hives of this run go to UserMachineRegistryFolder(); root keeps the system's folder.
void ChooseMachineRegistry();

// The HKLM keys where the video editor records its plug-in folder ("Plug-InsDir"), in the
// order they are tried.
inline constexpr const char* kEditorKeys[] = {
    "SOFTWARE\\Adobe\\Premiere Pro\\CurrentVersion",
    "SOFTWARE\\Adobe\\Premiere\\CurrentVersion",
    "SOFTWARE\\Adobe\\Premiere\\5.0",
};

// Fills the folders from an earlier installation (HKLM Clients\Lumo), else the default:
// /opt/<company>/<product>/ for root, ~/.local/opt/<company>/<product>/ for everyone else. Without
// an earlier plug-in folder, the editor's own (the first of kEditorKeys that gives a
// "Plug-InsDir") is taken, and the plug-in is chosen.
void FindFolders(SetupState& s);

// Where a stored name goes below the install folder.
enum class Placement { kPlace, kSkip, kRefuse };
// "\" becomes "/"; a leading two-letter folder is the language folder: the current one is
// dropped, another one skips the file. Absolute names, drive names and any "." or ".." or empty
// element are refused (nothing may land outside the install folder).
Placement PlaceStoredName(const std::string& stored, const std::string& lang_prefix,
                          std::string* relative, std::string* reason);

// The stored local time of an entry as seconds since the epoch (UTC), or -1.
long long EntryTime(const CabinetEntry& e);
// The file mode for stored attributes: read-only drops the write bits; 0x40 gives 0755.
unsigned EntryMode(uint16_t attribs);

// Reads the current language's "license.txt" into *text. Refuses a text larger than
// kLicenceLimit. Returns kCabOk or an error code with *error.
int ReadLicence(const SetupState& s, std::string* text, std::string* error);

// What the procedures tell the person (the wizard's page or the terminal).
class Progress {
  public:
    virtual ~Progress() = default;
    virtual void Phase(const std::string& text) = 0;
    // The step count is known before the first step.
    virtual void Range(int steps) = 0;
    virtual void Step(const std::string& name) = 0;
    // A problem that does not stop the installation (it is listed at the end too).
    virtual void Problem(const std::string& text) = 0;
    // Asked before an installation into a non-empty folder that holds no earlier install.
    virtual bool ConfirmForeignFolder(const std::string& folder) = 0;
    // Asked before anything changes when the installation would replace files that no
    // installation placed as they are now (the person's own, or changed since): true replaces
    // them. Refused unless asked.
    virtual bool ConfirmReplaceFiles(const std::vector<std::string>& paths) {
        (void)paths;
        return false;
    }
    // Polled between the files: true stops the installation before the next one (what was
    // placed stays recorded for the uninstaller).
    virtual bool StopRequested() { return false; }
};

struct InstallResult {
    bool completed = false;             // every step ran
    std::string stop_reason;            // why it stopped early
    std::vector<std::string> problems;  // every failure, in order
    std::vector<std::string> kept;      // files left in place on purpose (changed since placed)
    bool ok() const { return completed && problems.empty(); }
};

// Extracts one entry into root/relative: a temporary file renamed into place, so that a running
// program's library is never truncated, a symlink at the target is replaced rather than followed,
// and a failed extraction leaves no partial file. An existing read-only file is kept and
// reported. Folders on the way are made; none may be a symlink. Returns "" or the problem.
std::string WriteEntry(Cabinet& cab, size_t index, const std::string& root,
                       const std::string& relative);

// The shared libraries an ELF file names as needed (in order); nullopt when `path` is no 64-bit
// ELF file or its dynamic section cannot be read.
std::optional<std::vector<std::string>> NeededLibraries(const std::string& path);
// What keeps the installed files from starting: every library each of `files` (relative to
// `folder`) needs must lie in the folder or load from the system (the FFmpeg and Qt libraries
// among them). One line per library that does not, naming the file that needs it.
std::vector<std::string> MissingLibraries(const std::string& folder,
                                          const std::vector<std::string>& files);

// The whole installation, in order: the payload's check and the files it would replace (before
// anything changes), folders, the uninstaller with the libraries it needs (together or not at
// all), the other files, the loader plug-in, registrations, the uninstall entry, the plug-in
// registry, "lang", the shortcuts; then the record. The record on disk lists every file before
// it lands, so that a stop part-way leaves an installation the uninstaller removes.
InstallResult RunInstall(SetupState& s, Progress& p);

// Undoes what the record in `folder` lists: unregisters the modules, deletes the keys and the
// shortcuts it wrote, and removes the files unchanged since; changed files stay (reported).
InstallResult RunUninstall(const std::string& folder, Progress& p);

// The folder for the shortcuts (.desktop files): $NOL_APPLICATIONS_DIR when set; system-wide
// for root; else $XDG_DATA_HOME/applications (or ~/.local/share/applications).
std::string ApplicationsDir();

// A desktop entry's Exec argument quoted as the desktop entry rules ask.
std::string QuoteExecArgument(const std::string& arg);

}  // namespace nolsetup
