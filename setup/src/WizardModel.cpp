// The installer wizard's page models.
#include "WizardModel.h"

#include <memory>

#include "platform/paths.h"
#include "platform/ui/queue.h"

namespace nolsetup {

// The refusal is cleared first, so a reason left by an earlier call cannot outlast a good folder.
// Empty text returns "" without giving a reason.
std::string FullFolderPath(const std::string& text, const std::string& cwd, std::string* refusal) {
    if (refusal) refusal->clear();
    if (text.empty()) return "";
    // The loop below strips trailing slashes but stops at one character, so the root folder stays
    // "/".
    std::string full = nol::ResolvedPathIn(text, cwd, refusal);
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    return full;
}

// Reports of the worker, handed to the GUI thread.
class WizardProgress : public Progress {
  public:
    WizardProgress(WizardModel& m, std::function<void()> changed,
                   std::function<bool(const std::string&)> ask,
                   std::function<bool(const std::vector<std::string>&)> ask_replace)
        : m_(m),
          changed_(std::move(changed)),
          ask_(std::move(ask)),
          ask_replace_(std::move(ask_replace)) {}
    void Phase(const std::string& text) override {
        Post([text](WizardModel::ProgressView& v) { v.phase = text; });
    }
    void Range(int steps) override {
        // A count of zero or less becomes 1, so the maximum stays positive.
        Post([steps](WizardModel::ProgressView& v) { v.maximum = steps > 0 ? steps : 1; });
    }
    void Step(const std::string& name) override {
        Post([name](WizardModel::ProgressView& v) {
            v.file = name;
            // The value stops at the maximum: with a maximum of 3, a fourth step changes only the
            // file name.
            if (v.value < v.maximum) ++v.value;
        });
    }
    void Problem(const std::string& text) override {
        Post([text](WizardModel::ProgressView& v) { v.problems.push_back(text); });
    }
    // Unlike the reports, the questions are not posted: they call back directly on the worker,
    // which needs the answer before it goes on. Without a callback the answer is no.
    bool ConfirmForeignFolder(const std::string& folder) override { return ask_ && ask_(folder); }
    bool ConfirmReplaceFiles(const std::vector<std::string>& paths) override {
        return ask_replace_ && ask_replace_(paths);
    }
    void Finish(const InstallResult& r) {
        // The result is copied because the worker's own ends with its thread. Its problem list
        // replaces the one gathered from Problem(), so nothing is listed twice.
        Post([r](WizardModel::ProgressView& v) {
            v.stop_reason = r.completed ? "" : r.stop_reason;
            v.problems = r.problems;
            if (r.ok()) v.value = v.maximum;
            v.run = r.ok() ? WizardModel::Run::kSucceeded : WizardModel::Run::kFailed;
        });
    }

  private:
    // Every change to the view goes through the GUI queue, so the worker never writes progress_
    // itself and no lock is needed. The closure holds the model's pointer and a copy of the
    // callback instead of `this`, since the reporter may be gone by the time the queue runs it.
    void Post(std::function<void(WizardModel::ProgressView&)> change) {
        WizardModel* m = &m_;
        auto changed = changed_;
        nolui::PostToGui([m, change, changed] {
            change(m->progress_);
            if (changed) changed();
        });
    }
    WizardModel& m_;
    std::function<void()> changed_;
    std::function<bool(const std::string&)> ask_;
    std::function<bool(const std::vector<std::string>&)> ask_replace_;
};

// The page shows the install folder without its trailing slash, while the state keeps it. The
// plug-in starts out chosen exactly when a plug-in folder was found.
WizardModel::WizardModel(SetupState& state, bool japanese_system, std::string cwd)
    : state_(state), japanese_system_(japanese_system), cwd_(std::move(cwd)) {
    install_text_ = state_.install_path;
    if (install_text_.size() > 1 && install_text_.back() == '/') install_text_.pop_back();
    plugin_text_ = state_.plugin_dir;
    state_.plugin_chosen = !state_.plugin_dir.empty();
}

// Destroying a joinable std::thread would end the program, and the worker still uses state_, so
// the destructor blocks until the installation returns.
WizardModel::~WizardModel() {
    if (worker_.joinable()) worker_.join();
}

void WizardModel::LoadLicence() {
    licence_.clear();
    licence_error_.clear();
    std::string error;
    // A failure always leaves a non-empty error, which is what LicenceNextEnabled() tests, and any
    // partly read text is dropped.
    if (ReadLicence(state_, &licence_, &error) != kCabOk) {
        licence_error_ = error.empty() ? "the licence text cannot be read" : error;
        licence_.clear();
    }
}

// Typing "/opt/x/" shows "/opt/x" and stores "/opt/x/". Text that gives no full path stays in the
// field while the state keeps its previous folder.
void WizardModel::SetInstallFolder(const std::string& text) {
    const std::string full = FullFolderPath(text, cwd_, &install_refusal_);
    if (full.empty()) {
        install_text_ = text;
        return;
    }
    install_text_ = full;
    state_.install_path = full + "/";
}

void WizardModel::SetPluginFolder(const std::string& text) {
    const std::string full = FullFolderPath(text, cwd_, &plugin_refusal_);
    if (full.empty()) {
        plugin_text_ = text;
        return;
    }
    plugin_text_ = full;
    state_.plugin_dir = full + "/";
}

void WizardModel::SetPluginChosen(bool chosen) { state_.plugin_chosen = chosen; }

// ReadLicence() works from the state's language, so a licence already loaded stays in the old
// language until LoadLicence() runs again.
void WizardModel::ChooseLanguage(bool english) {
    state_.english = english;
    state_.lang_prefix = english ? "en\\" : "jp\\";
}

const std::string& WizardModel::FolderRefusal() const {
    // A refused install folder is reported first; the plug-in folder's refusal counts only while
    // the plug-in is chosen.
    return install_refusal_.empty() && state_.plugin_chosen ? plugin_refusal_ : install_refusal_;
}

bool WizardModel::DestNextEnabled() const {
    if (install_text_.empty() || state_.install_path.empty()) return false;
    if (!FolderRefusal().empty()) return false;
    return !state_.plugin_chosen || !state_.plugin_dir.empty();
}

void WizardModel::StartInstall(std::function<void()> changed,
                               std::function<bool(const std::string&)> ask_foreign,
                               std::function<bool(const std::vector<std::string>&)> ask_replace) {
    // A model runs one installation only: a failed run cannot be started again either, and worker_
    // is never assigned over a joinable thread.
    if (progress_.run != Run::kNotStarted) return;
    progress_.run = Run::kRunning;
    // Shared ownership lets the worker's closure keep the reporter alive after this call returns.
    auto reporter = std::make_shared<WizardProgress>(
        *this, std::move(changed), std::move(ask_foreign), std::move(ask_replace));
    worker_ = std::thread([this, reporter] {
        const InstallResult r = RunInstall(state_, *reporter);
        reporter->Finish(r);
    });
}

// Any state but success, a running installation included, reads as not completed, so the text is
// meaningful only once Finish() has reached the GUI thread.
std::string WizardModel::SummaryText() const {
    if (progress_.run == Run::kSucceeded)
        return "The setup of " + state_.product + " was completed.";
    std::string text = "The setup of " + state_.product + " did not complete.";
    if (!progress_.stop_reason.empty()) text += "\n\nIt stopped: " + progress_.stop_reason + ".";
    if (!progress_.problems.empty()) {
        text += "\n\nProblems:";
        for (const std::string& p : progress_.problems) text += "\n- " + p;
    }
    return text;
}

}  // namespace nolsetup
