// The installer wizard offscreen: each page bound to its model, the buttons each allows, an
// installation run from the wizard, and a screenshot of every page, of the progress mid-way and
// of a failure's summary.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QWizard>
#include <QWizardPage>
#include <chrono>
#include <memory>
#include <thread>

#include "SetupWizard.h"
#include "WizardModel.h"
#include "gui_test.h"
#include "platform/registry.h"
#include "wizard_fixture.h"

namespace {

using namespace setuptest;
using nolsetup::WizardModel;

template <class T>
T* Find(QWidget* w, const char* name) {
    T* child = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

class WizardView : public WizardFixture {
  protected:
    void SetUp() override {
        Prepare("nol-wizard-view");
        if (HasFatalFailure()) return;
        state_.lang_prefix = "jp\\";  // a Japanese system, as setup finds it
        model_ = std::make_unique<WizardModel>(state_, true, root_.string());
        wizard_.reset(nolsetup::CreateSetupWizard(*model_));
        wizard_->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        nolsetup::SetFolderChooser(nullptr);
        wizard_.reset();
        model_.reset();
        WizardFixture::TearDown();
    }
    QPushButton* Button(QWizard::WizardButton b) {
        return qobject_cast<QPushButton*>(wizard_->button(b));
    }
    // Walks to the option page with the licence accepted.
    void ToOptions() {
        wizard_->next();
        Find<QRadioButton>(wizard_.get(), "yes")->click();
        wizard_->next();
        ASSERT_EQ(wizard_->currentId(), nolsetup::kDestPage);
    }
    // Processes events until `done` or the time is up.
    bool Until(const std::function<bool()>& done, int seconds = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::unique_ptr<WizardModel> model_;
    std::unique_ptr<QWizard> wizard_;
};

// The band beside the welcome page fills its side, from the top of the sheet down to the line
// over the buttons: no stripe of the page's ground is left under it.
TEST_F(WizardView, WelcomeBandFillsItsSide) {
    const QImage sheet = wizard_->grab().toImage();
    QPushButton* next = Button(QWizard::NextButton);
    ASSERT_NE(next, nullptr);
    // (the buttons' row: its line and margins over the buttons are left out)
    const int bar = next->mapTo(wizard_.get(), QPoint(0, 0)).y() - 16;
    ASSERT_GT(bar, 100);
    auto band = [&](int x, int y) {
        const QColor c = sheet.pixelColor(x, y);
        return c.red() < 0x80 && c.green() < 0xa0 && c.blue() > 0x40;  // the band's dark blue
    };
    ASSERT_TRUE(band(6, 20)) << "no band at the top of the welcome page";
    for (int y = 20; y < bar; ++y)
        if (!band(6, y))
            FAIL() << "the band stops at " << y << " of " << bar << " above the buttons";
}

TEST_F(WizardView, LicenceGatesNext) {
    EXPECT_NE(nolui::qt::test::Grab(wizard_.get(), "setup-welcome"), "");
    wizard_->next();
    ASSERT_EQ(wizard_->currentId(), nolsetup::kLicencePage);
    EXPECT_FALSE(Button(QWizard::NextButton)->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(wizard_.get(), "no")->isChecked());
    // The system's language (Japanese here) picks the text.
    EXPECT_EQ(Find<QPlainTextEdit>(wizard_.get(), "licence")->toPlainText().toStdString(),
              ReadAll(NOL_SOURCE_DIR "/setup/payload/jp/license.txt"));
    Find<QRadioButton>(wizard_.get(), "yes")->click();
    EXPECT_TRUE(Button(QWizard::NextButton)->isEnabled());
    EXPECT_NE(nolui::qt::test::Grab(wizard_.get(), "setup-licence"), "");
    Find<QRadioButton>(wizard_.get(), "no")->click();
    EXPECT_FALSE(Button(QWizard::NextButton)->isEnabled());
}

TEST_F(WizardView, OptionsPageFollowsItsModel) {
    ToOptions();
    auto* plugin = Find<QCheckBox>(wizard_.get(), "plugin");
    auto* plugin_folder = Find<QLineEdit>(wizard_.get(), "pluginFolder");
    auto* folder = Find<QLineEdit>(wizard_.get(), "folder");
    EXPECT_FALSE(plugin->isChecked());
    EXPECT_FALSE(plugin_folder->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(wizard_.get(), "pluginBrowse")->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(wizard_.get(), "japanese")->isChecked());
    EXPECT_NE(nolui::qt::test::Grab(wizard_.get(), "setup-options"), "");

    // A relative folder typed in is shown and stored full once the field is left, as the system
    // takes it: ".." after a link is in the folder the link leads to.
    fs::create_directories(root_ / "real" / "sub");
    fs::create_directory_symlink("real/sub", root_ / "lnk");
    folder->setText(QStringLiteral("lnk/../typed"));
    emit folder->editingFinished();
    const fs::path typed = fs::canonical(root_) / "real" / "typed";
    EXPECT_EQ(folder->text().toStdString(), typed.string());
    EXPECT_EQ(state_.install_path, typed.string() + "/");
    EXPECT_FALSE(Find<QLabel>(wizard_.get(), "refusal")->isVisible());

    // A browsed folder is taken over without typing.
    nolsetup::SetFolderChooser([&](const std::string&) { return (root_ / "browsed").string(); });
    Find<QPushButton>(wizard_.get(), "browse")->click();
    EXPECT_EQ(folder->text().toStdString(), (root_ / "browsed").string());
    EXPECT_EQ(state_.install_path, (root_ / "browsed").string() + "/");

    plugin->click();
    EXPECT_TRUE(plugin_folder->isEnabled());
    EXPECT_EQ(plugin_folder->text(), QString());
    EXPECT_FALSE(Button(QWizard::NextButton)->isEnabled());
    Find<QPushButton>(wizard_.get(), "pluginBrowse")->click();
    EXPECT_TRUE(state_.plugin_chosen);
    EXPECT_TRUE(Button(QWizard::NextButton)->isEnabled());

    Find<QRadioButton>(wizard_.get(), "english")->click();
    EXPECT_TRUE(state_.english);
    EXPECT_EQ(state_.lang_prefix, "en\\");
}

// The outer pages show the tall band beside them, the inner pages the mark in their header; the
// grab shows the picture where the sheet puts it.
TEST_F(WizardView, PagesShowTheirPictures) {
    struct Case {
        int page;
        bool band;
        QPoint where;  // a point inside the picture, from the sheet's top left or top right
        bool from_right;
    };
    const Case cases[] = {
        {nolsetup::kWelcomePage, true, {20, 150}, false},
        {nolsetup::kLicencePage, false, {30, 30}, true},
        {nolsetup::kDestPage, false, {30, 30}, true},
        {nolsetup::kReadyPage, true, {20, 150}, false},
        {nolsetup::kProgressPage, false, {30, 30}, true},
        {nolsetup::kFinishPage, true, {20, 150}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        QWizardPage* page = wizard_->page(c.page);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->pixmap(QWizard::WatermarkPixmap).isNull(), !c.band);
        EXPECT_EQ(page->pixmap(QWizard::LogoPixmap).isNull(), c.band);
    }
    // The welcome page and, once the licence is shown, an inner page: the picture's blue is
    // where the sheet draws it.
    for (const Case& c : {cases[0], cases[1]}) {
        SCOPED_TRACE(c.page);
        if (c.page != wizard_->currentId()) wizard_->next();
        ASSERT_EQ(wizard_->currentId(), c.page);
        QApplication::processEvents();
        const QImage shot = wizard_->grab().toImage();
        const QPoint at(c.from_right ? shot.width() - c.where.x() : c.where.x(), c.where.y());
        const QColor colour = shot.pixelColor(at);
        EXPECT_GT(colour.blue(), colour.red() + 30) << colour.name().toStdString();
    }
}

TEST_F(WizardView, InstallRunsToTheFinishPage) {
    ToOptions();
    auto* folder = Find<QLineEdit>(wizard_.get(), "folder");
    folder->setText(QString::fromStdString((root_ / "Program Files" / "Lumo").string()));
    emit folder->editingFinished();
    wizard_->next();
    ASSERT_EQ(wizard_->currentId(), nolsetup::kReadyPage);
    EXPECT_EQ(Button(QWizard::CommitButton)->text(), QStringLiteral("&Install"));
    EXPECT_NE(nolui::qt::test::Grab(wizard_.get(), "setup-ready"), "");
    wizard_->next();
    ASSERT_EQ(wizard_->currentId(), nolsetup::kProgressPage);
    EXPECT_FALSE(Button(QWizard::CancelButton)->isEnabled());
    EXPECT_FALSE(Button(QWizard::NextButton)->isEnabled());
    EXPECT_FALSE(Button(QWizard::FinishButton)->isVisible());
    auto* bar = Find<QProgressBar>(wizard_.get(), "bar");
    bool grabbed = false;
    ASSERT_TRUE(Until([&] {
        if (!grabbed && bar->value() > bar->maximum() / 3 && bar->value() < bar->maximum()) {
            EXPECT_NE(nolui::qt::test::Grab(wizard_.get(), "setup-progress"), "");
            grabbed = true;
        }
        return model_->progress().run != WizardModel::Run::kRunning;
    }));
    EXPECT_TRUE(grabbed);
    ASSERT_EQ(model_->progress().run, WizardModel::Run::kSucceeded) << model_->SummaryText();
    EXPECT_EQ(bar->value(), bar->maximum());
    ASSERT_TRUE(Until([&] { return wizard_->currentId() == nolsetup::kFinishPage; }, 10));
    EXPECT_TRUE(Button(QWizard::FinishButton)->isVisible());
    EXPECT_FALSE(Button(QWizard::BackButton)->isVisible());
    EXPECT_NE(nolui::qt::test::Grab(wizard_.get(), "setup-finish"), "");
    // Japanese was kept: the Japanese documents.
    EXPECT_EQ(ReadAll(root_ / "Program Files" / "Lumo" / "license.txt"),
              ReadAll(NOL_SOURCE_DIR "/setup/payload/jp/license.txt"));
}

TEST_F(WizardView, AStoppedInstallShowsWhyAndCloses) {
    fs::create_directories(root_ / "theirs");
    WriteAll(root_ / "theirs" / "notes.txt", "keep");
    ToOptions();
    auto* folder = Find<QLineEdit>(wizard_.get(), "folder");
    folder->setText(QString::fromStdString((root_ / "theirs").string()));
    emit folder->editingFinished();
    wizard_->next();
    wizard_->next();
    ASSERT_TRUE(Until([&] { return model_->progress().run != WizardModel::Run::kRunning; }));
    QApplication::processEvents();
    EXPECT_EQ(model_->progress().run, WizardModel::Run::kFailed);
    auto* summary = Find<QPlainTextEdit>(wizard_.get(), "summary");
    EXPECT_TRUE(summary->isVisible());
    EXPECT_NE(summary->toPlainText().toStdString().find("holds no earlier installation"),
              std::string::npos);
    EXPECT_TRUE(Button(QWizard::FinishButton)->isVisible());
    EXPECT_TRUE(Button(QWizard::FinishButton)->isEnabled());
    EXPECT_EQ(Button(QWizard::FinishButton)->text(), QStringLiteral("Close"));
    EXPECT_NE(nolui::qt::test::Grab(wizard_.get(), "setup-failure"), "");
    EXPECT_EQ(ReadAll(root_ / "theirs" / "notes.txt"), "keep");
}

}  // namespace
