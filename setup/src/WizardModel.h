// WizardModel.h - the installer wizard's pages as plain models: what each page shows, which
// buttons it allows, and the installation run on a worker thread whose reports reach the page
// through the GUI queue. The Qt view (setup/views/) only binds widgets to these.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Install.h"

namespace nolsetup {

class WizardModel {
  public:
    // `japanese_system` shows the language choice; typed relative folders are taken in `cwd`
    // (empty: the current folder was gone, and they are refused).
    WizardModel(SetupState& state, bool japanese_system, std::string cwd);
    ~WizardModel();  // waits for the worker
    WizardModel(const WizardModel&) = delete;
    WizardModel& operator=(const WizardModel&) = delete;

    SetupState& state() { return state_; }

    // ---- Licence page ----
    // Reads the current language's licence text (again after a language change).
    void LoadLicence();
    const std::string& licence_text() const { return licence_; }
    const std::string& licence_error() const { return licence_error_; }
    bool accepted() const { return accepted_; }
    void SetAccepted(bool yes) { accepted_ = yes; }
    // Next only while "Yes" is chosen and the text could be read.
    bool LicenceNextEnabled() const { return accepted_ && licence_error_.empty(); }

    // ---- Install option page ----
    const std::string& install_text() const { return install_text_; }
    const std::string& plugin_text() const { return plugin_text_; }
    bool plugin_checked() const { return state_.plugin_chosen; }
    bool PluginControlsEnabled() const { return state_.plugin_chosen; }
    bool ShowLanguageChoice() const { return japanese_system_; }
    bool english() const { return state_.english; }
    // A folder typed (on leaving the field) or chosen with Browse: made full and taken over;
    // text that cannot be made full leaves the state as it was.
    void SetInstallFolder(const std::string& text);
    void SetPluginFolder(const std::string& text);
    // Why the folder typed last was not taken (a relative name while the folder the wizard was
    // started in is gone); Next stays disabled while there is a reason.
    const std::string& FolderRefusal() const;
    void SetPluginChosen(bool chosen);
    void ChooseLanguage(bool english);
    bool DestNextEnabled() const;

    // ---- Progress page ----
    enum class Run { kNotStarted, kRunning, kSucceeded, kFailed };
    struct ProgressView {
        Run run = Run::kNotStarted;
        std::string phase;
        std::string file;
        int maximum = 1;
        int value = 0;
        std::string stop_reason;
        std::vector<std::string> problems;
    };
    const ProgressView& progress() const { return progress_; }
    // Starts the installation on a worker. `changed` runs on the GUI thread after every report
    // (the view redraws); `ask_foreign` is asked, on the worker, before using a non-empty folder
    // that holds no earlier installation; `ask_replace`, before replacing files no installation
    // placed (none: they are kept and the installation stops before it changes anything).
    void StartInstall(std::function<void()> changed,
                      std::function<bool(const std::string&)> ask_foreign,
                      std::function<bool(const std::vector<std::string>&)> ask_replace = nullptr);
    // The closing text of the last page: the completion, or the reason and every problem.
    std::string SummaryText() const;

  private:
    friend class WizardProgress;
    SetupState& state_;
    bool japanese_system_;
    std::string cwd_;
    std::string licence_, licence_error_;
    bool accepted_ = false;
    std::string install_text_, plugin_text_;
    std::string install_refusal_, plugin_refusal_;
    ProgressView progress_;
    std::thread worker_;
};

// "dir" as the system resolves it, a relative one taken in `cwd` (nol::ResolvedPathIn: empty
// `cwd` means it was gone), without a trailing "/"; "" when the text is empty or cannot be taken
// (*refusal, when given, says why).
std::string FullFolderPath(const std::string& text, const std::string& cwd,
                           std::string* refusal = nullptr);

}  // namespace nolsetup
