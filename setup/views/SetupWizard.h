// SetupWizard.h - the installer's wizard (Qt view over WizardModel): welcome, licence, install
// options, ready, progress and finish pages.
#pragma once

#include <functional>
#include <string>

class QWidget;
class QWizard;

namespace nolsetup {

struct SetupState;
class WizardModel;

// Starts Qt (offscreen without a display), shows the wizard and runs it; the exit code (0 after
// a completed installation or a Cancel before it began).
int RunSetupWizard(SetupState& state, bool japanese_system, int argc, char** argv);

// The wizard over a model (the caller shows it; deleted with its parent or by the caller).
QWizard* CreateSetupWizard(WizardModel& model, QWidget* parent = nullptr);

// Tests: the folder a Browse button "chooses" instead of opening the system's folder dialog
// (null: the dialog).
void SetFolderChooser(std::function<std::string(const std::string& current)> chooser);

// The wizard's page identifiers.
enum WizardPage { kWelcomePage, kLicencePage, kDestPage, kReadyPage, kProgressPage, kFinishPage };

}  // namespace nolsetup
