// The installer wizard's page models, without windows: the option page's rules, folders made
// full, the licence gating and the installation's progress reaching its end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "WizardModel.h"
#include "platform/registry.h"
#include "platform/ui/queue.h"
#include "wizard_fixture.h"

namespace {

using namespace setuptest;
using nolsetup::WizardModel;

// Builds page models over the fixture's SetupState and checks what a page would show and allow
// after each choice. A model writes the chosen install folder into the state it was given, so
// tests look at both the model's text and the state. The tests that install call StartInstall and
// then pump the GUI queue themselves, since no window loop runs here, until the run state leaves
// kRunning. The questions setup asks are answered by callbacks, whose arguments are kept and
// checked afterwards.
class WizardModelTest : public WizardFixture {
  protected:
    // A missing payload is a fatal failure inside Prepare; raised during SetUp, it makes gtest
    // skip the test body.
    void SetUp() override { Prepare("nol-wizard-model"); }
};

TEST_F(WizardModelTest, WithoutAnEarlierInstallThePlugInIsClearAndItsFolderDisabled) {
    WizardModel m(state_, false, "/base");
    EXPECT_FALSE(m.plugin_checked());
    EXPECT_FALSE(m.PluginControlsEnabled());
    EXPECT_EQ(m.plugin_text(), "");
    // Matched as a substring, so the folder in front of this tail is left open.
    EXPECT_NE(m.install_text().find("Orvane/Veltrane Encoder Lumo"), std::string::npos);
    EXPECT_TRUE(m.DestNextEnabled());
    EXPECT_FALSE(m.ShowLanguageChoice());

    m.SetPluginChosen(true);
    EXPECT_TRUE(m.PluginControlsEnabled());
    EXPECT_EQ(m.plugin_text(), "");
    EXPECT_FALSE(m.DestNextEnabled());  // a chosen plug-in needs its folder
    // A relative plug-in folder is joined to the model's third argument: "plug" in "/base" gives
    // "/base/plug".
    m.SetPluginFolder("plug");
    EXPECT_EQ(m.plugin_text(), "/base/plug");
    EXPECT_TRUE(m.DestNextEnabled());
}

TEST_F(WizardModelTest, AnEarlierInstallIsOfferedAgain) {
    RegSetString(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "InstallPath", "/srv/lumo/");
    RegSetString(HKEY_LOCAL_MACHINE, nolsetup::kClientKey, "PremierePluginDir", "/srv/plug/");
    // The fixture's state_ was filled before these keys were written, so a fresh state has to look
    // them up.
    nolsetup::SetupState s;
    nolsetup::FindFolders(s);
    WizardModel m(s, true, "/base");
    EXPECT_EQ(m.install_text(), "/srv/lumo");
    EXPECT_TRUE(m.plugin_checked());
    EXPECT_TRUE(m.PluginControlsEnabled());
    // The plug-in folder is shown with its stored closing slash, while the install folder above is
    // shown without it.
    EXPECT_EQ(m.plugin_text(), "/srv/plug/");
    EXPECT_TRUE(m.ShowLanguageChoice());
}

// Typed folders are taken as the system takes them: a relative one in the folder the wizard was
// started in, ".." after a link in the folder the link leads to (never cut from the letters).
// While that folder is gone, a relative one is refused, saying so, and Next stays disabled.
TEST_F(WizardModelTest, TypedFoldersAreMadeFull) {
    // The expected names are compared letter by letter with resolved ones, so the base itself must
    // be free of links.
    const fs::path base = fs::canonical(root_) / "base";
    fs::create_directories(base / "dir" / "real" / "sub");
    // The target is relative to the link's own folder: lnk leads to dir/real/sub. So "lnk/../y" is
    // dir/real/y, where cutting the letters would give dir/y.
    fs::create_directory_symlink("real/sub", base / "dir" / "lnk");
    const std::string b = base.string();
    const std::pair<std::string, std::string> cases[] = {
        {"rel/x", b + "/dir/rel/x"},
        {"../up", b + "/up"},
        {"lnk/../y", b + "/dir/real/y"},
        {b + "/dir/lnk/../z/", b + "/dir/real/z"},
        {".", b + "/dir"},
        {"with blank", b + "/dir/with blank"},
    };
    for (const auto& [typed, full] : cases) {
        WizardModel m(state_, false, b + "/dir");
        m.SetInstallFolder(typed);
        EXPECT_EQ(m.install_text(), full) << typed;
        // The state's path ends in one slash and the shown text in none, whether or not one was
        // typed: ".../lnk/../z/" is shown as ".../real/z" and stored as ".../real/z/".
        EXPECT_EQ(state_.install_path, full + "/") << typed;
        EXPECT_EQ(m.FolderRefusal(), "") << typed;
    }
    WizardModel m(state_, false, b + "/dir");
    // Taken after the model is built, so the comparison below is about SetInstallFolder alone.
    const std::string before = state_.install_path;
    m.SetInstallFolder("");
    EXPECT_EQ(state_.install_path, before);  // nothing to make full: the state stays
    EXPECT_FALSE(m.DestNextEnabled());

    // Started in a folder that was gone (no folder to take names in).
    WizardModel gone(state_, false, "");
    gone.SetInstallFolder("rel/x");
    EXPECT_EQ(state_.install_path, before);
    EXPECT_EQ(gone.FolderRefusal(),
              "The name <rel/x> is relative, and the folder it is relative to no longer exists.");
    EXPECT_FALSE(gone.DestNextEnabled());
    // An absolute name needs no starting folder, so it is accepted and clears the earlier refusal.
    gone.SetInstallFolder(b + "/abs");
    EXPECT_EQ(gone.FolderRefusal(), "");
    EXPECT_TRUE(gone.DestNextEnabled());
}

TEST_F(WizardModelTest, LicenceGatesNextAndFollowsTheLanguage) {
    WizardModel m(state_, true, "/");
    m.ChooseLanguage(true);
    m.LoadLicence();
    // The text unpacked from the payload must equal the source file byte for byte; true selects
    // the en folder, false further down the jp one.
    EXPECT_EQ(m.licence_text(), ReadAll(NOL_SOURCE_DIR "/setup/payload/en/license.txt"));
    EXPECT_FALSE(m.LicenceNextEnabled());
    m.SetAccepted(true);
    EXPECT_TRUE(m.LicenceNextEnabled());
    m.SetAccepted(false);
    EXPECT_FALSE(m.LicenceNextEnabled());
    m.ChooseLanguage(false);
    // The licence is loaded again after the language changes, before its text is compared.
    m.LoadLicence();
    EXPECT_EQ(m.licence_text(), ReadAll(NOL_SOURCE_DIR "/setup/payload/jp/license.txt"));

    // A payload without a licence: never Next.
    const std::string empty = MakeCabinet(root_ / "w", {{"none", {{"other.txt", "x"}}}});
    // This state points into the bytes of `empty` without owning them, so the string has to
    // outlive it.
    nolsetup::SetupState s;
    s.payload = reinterpret_cast<const uint8_t*>(empty.data());
    s.payload_size = empty.size();
    WizardModel bad(s, false, "/");
    bad.LoadLicence();
    // Accepting was enough to open Next above; here the failed load still holds it shut.
    bad.SetAccepted(true);
    EXPECT_NE(bad.licence_error(), "");
    EXPECT_FALSE(bad.LicenceNextEnabled());
}

TEST_F(WizardModelTest, InstallRunsOnAWorkerAndTheBarEndsAtItsMaximum) {
    WizardModel m(state_, false, "/");
    m.SetInstallFolder((root_ / "dest dir").string());
    int reports = 0;
    int highest = 0;
    // The counters are plain ints without a lock, which relies on this callback running on the
    // test's own thread while the queue is pumped.
    m.StartInstall(
        [&] {
            ++reports;
            EXPECT_LE(m.progress().value, m.progress().maximum);
            highest = std::max(highest, m.progress().value);
        },
        [](const std::string&) { return false; });
    // Past this limit the loop ends with the state still kRunning, and the assertion below fails
    // instead of the test hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (m.progress().run == WizardModel::Run::kRunning &&
           std::chrono::steady_clock::now() < end) {
        // The wait is bounded to 50 ms so that the run state and the deadline are looked at again
        // even when nothing arrives.
        nolui::GuiQueue().Wait(std::chrono::milliseconds(50));
        nolui::GuiQueue().Pump();
    }
    ASSERT_EQ(m.progress().run, WizardModel::Run::kSucceeded) << m.SummaryText();
    EXPECT_EQ(m.progress().value, m.progress().maximum);
    EXPECT_EQ(highest, m.progress().maximum);  // every step counted: the bar fills exactly
    EXPECT_GT(reports, 10);
    EXPECT_TRUE(fs::exists(root_ / "dest dir" / "nolw"));
    EXPECT_EQ(m.SummaryText(), "The setup of Veltrane Encoder Lumo was completed.");
}

TEST_F(WizardModelTest, ARefusedFolderEndsWithTheReason) {
    fs::create_directories(root_ / "theirs");
    // A file in the folder, with no installation recorded there, is what makes setup ask; the
    // answer false then ends the run as failed.
    WriteAll(root_ / "theirs" / "notes.txt", "keep");
    WizardModel m(state_, false, "/");
    m.SetInstallFolder((root_ / "theirs").string());
    std::string asked;
    m.StartInstall([] {},
                   [&](const std::string& folder) {
                       asked = folder;
                       return false;
                   });
    while (m.progress().run == WizardModel::Run::kRunning) {
        nolui::GuiQueue().Wait(std::chrono::milliseconds(50));
        nolui::GuiQueue().Pump();
    }
    EXPECT_EQ(m.progress().run, WizardModel::Run::kFailed);
    // The question names the folder as the state stores it, with the closing slash.
    EXPECT_EQ(asked, (root_ / "theirs").string() + "/");
    EXPECT_NE(m.SummaryText().find("holds no earlier installation"), std::string::npos)
        << m.SummaryText();
    EXPECT_EQ(ReadAll(root_ / "theirs" / "notes.txt"), "keep");
}

// A plug-in in the editor's folder that no installation placed is asked about before anything
// changes: No keeps it and stops, Yes replaces it.
TEST_F(WizardModelTest, AForeignPlugInIsAskedAbout) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        const fs::path dir = root_ / (replace ? "yes" : "no");
        // The file bears the loader plug-in's own name, so installing into this folder would
        // overwrite it.
        const fs::path theirs = dir / "Plug-ins" / nolsetup::kLoaderPlugin;
        fs::create_directories(theirs.parent_path());
        WriteAll(theirs, "someone's own\n");
        // Each round works on a copy, so the folders chosen for one answer do not carry over to
        // the next.
        nolsetup::SetupState state = state_;
        WizardModel m(state, false, "/");
        m.SetInstallFolder((dir / "Lumo").string());
        m.SetPluginChosen(true);
        m.SetPluginFolder((dir / "Plug-ins").string());
        std::vector<std::string> asked;
        // The Lumo folder does not exist yet, so the folder question should not come up; were it
        // asked, false would stop the run and fail the "yes" round.
        m.StartInstall([] {}, [](const std::string&) { return false; },
                       [&](const std::vector<std::string>& paths) {
                           asked = paths;
                           return replace;
                       });
        while (m.progress().run == WizardModel::Run::kRunning) {
            nolui::GuiQueue().Wait(std::chrono::milliseconds(50));
            nolui::GuiQueue().Pump();
        }
        // One path is expected, that of the plug-in file itself and not of its folder.
        EXPECT_EQ(asked, std::vector<std::string>{theirs.string()});
        if (replace) {
            EXPECT_EQ(m.progress().run, WizardModel::Run::kSucceeded) << m.SummaryText();
            // Setup also puts the loader in the install folder, and that copy shows whether the
            // foreign file was really replaced.
            EXPECT_EQ(ReadAll(theirs), ReadAll(dir / "Lumo" / nolsetup::kLoaderPlugin));
        } else {
            EXPECT_EQ(m.progress().run, WizardModel::Run::kFailed);
            EXPECT_NE(m.SummaryText().find("which it did not place"), std::string::npos)
                << m.SummaryText();
            EXPECT_EQ(ReadAll(theirs), "someone's own\n");
            // The missing install folder shows that the question came before setup wrote its own
            // files.
            EXPECT_FALSE(fs::exists(dir / "Lumo"));
        }
    }
}

}  // namespace
