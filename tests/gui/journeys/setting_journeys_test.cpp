// The Encoder setting dialog as a person meets it on a 1366x768 screen: opened with Enter on a
// row of the job list, walked through every output mode and every rate mode it allows by clicks
// on its radios, closed with Cancel.
#include <QAbstractButton>
#include <QApplication>
#include <QTabWidget>
#include <QTableView>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <string>

#include "MainFrame.h"
#include "Program.h"
#include "journey.h"
#include "platform/ui/qt/view.h"

namespace {

using namespace journey;

// 2. In each output mode and rate mode the dialog fits the screen with every button reachable,
// and each control is shown and usable exactly when the mode offers it.
TEST(Journeys, SettingDialogFitsTheScreenInEveryMode) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    auto* table = qobject_cast<QTableView*>(j.List());
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->model()->rowCount(), 1);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(0, 0)).center());

    const struct {
        const char* name;
        int radio;
        bool dvd;  // "for DVD" ticked
    } modes[] = {{"mpeg2", 1068, false},
                 {"dvd", 1068, true},
                 {"mpeg1", 1070, false},
                 {"svcd", 1071, false},
                 {"vcd", 1072, false}};
    const char* rate_names[] = {"1pass-vbr", "1pass-cbr", "multipass-vbr", "multipass-cbr",
                                "first-pass"};
    int states = 0;
    auto walk = [&] {
        auto* dialog = dynamic_cast<nolui::qt::DialogWindow*>(Journey::Modal());
        if (!dialog || !Journey::Control(1100)) return false;
        const nolui::DialogModel& model = dialog->Model();
        for (const auto& m : modes) {
            SCOPED_TRACE(m.name);
            Journey::Click(Journey::Control(m.radio));
            auto* dvd = Journey::ControlAs<QAbstractButton>(1069);
            if (dvd->isChecked() != m.dvd) Journey::Click(dvd);
            EXPECT_EQ(dvd->isChecked(), m.dvd);
            for (int rate = 0; rate < 5; ++rate) {
                auto* radio = Journey::ControlAs<QAbstractButton>(1073 + rate);
                if (!radio->isEnabled()) continue;
                Journey::Click(radio);
                if (!radio->isChecked()) continue;  // the mode took another rate mode
                SCOPED_TRACE(rate_names[rate]);
                ++states;
                QApplication::processEvents();
                EXPECT_TRUE(Journey::FitsScreen(dialog));
                for (const auto& [id, widget] : dialog->Widgets()) {
                    EXPECT_EQ(widget->isVisible(), model.Visible(id)) << id;
                    if (model.Visible(id) && model.Enabled(id)) {
                        EXPECT_TRUE(Journey::Usable(widget)) << id;
                    }
                }
                Journey::Screenshot(dialog, "journey-setting",
                                    std::string(m.name) + "-" + rate_names[rate]);
            }
        }
        QWidget* cancel = Journey::Control(IDCANCEL);
        EXPECT_TRUE(Journey::Usable(cancel));
        Journey::Click(cancel);
        return true;
    };
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                {walk, [] { return Journey::Modal() == nullptr; }}));
    // Every mode with the rate modes it allows: 5 + 5 + 1 + 2 + 1.
    EXPECT_EQ(states, 14);
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// 3. Each command of the Option menu opens the option sheet on its own page: that tab in front
// and its controls shown and usable; the sheet closes with Cancel.
TEST(Journeys, EachOptionCommandOpensItsOwnPage) {
    Journey j;
    ASSERT_TRUE(j.Start());
    const struct {
        const char* name;
        int command;
        int index;
        const char* tab;
        int control;  // one control of that page
    } pages[] = {{"input", nolw::kCmdOptionInput, 0, "Input", 1019},
                 {"output", nolw::kCmdOptionOutput, 1, "Output", 1002},
                 {"extensions", nolw::kCmdOptionExtensions, 2, "Extensions", 1010},
                 {"misc", nolw::kCmdOptionMisc, 3, "Misc", 1007}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        QAction* action = j.Frame()->MenuAction(page.command);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(Journey::During(
            [&] { action->trigger(); },
            {[&] {
                 QWidget* sheet = Journey::Modal();
                 auto* tabs = sheet ? sheet->findChild<QTabWidget*>("pages") : nullptr;
                 if (!tabs || !sheet->isVisible()) return false;
                 EXPECT_EQ(tabs->currentIndex(), page.index);
                 EXPECT_EQ(tabs->tabText(tabs->currentIndex()).toStdString(), page.tab);
                 EXPECT_TRUE(Journey::Usable(Journey::Control(sheet, page.control)))
                     << "the page in front is empty";
                 Journey::Screenshot(sheet, "journey-options", page.name);
                 Journey::ClickIn(sheet, IDCANCEL);
                 return true;
             },
             [] { return Journey::Modal() == nullptr; }}));
    }
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// A name typed as the video output is taken as the system takes it, never by cutting ".." from
// its letters: "lnk/../o.mpv", with lnk leading to real/sub, is real/o.mpv (not ./o.mpv). Typed
// while the working folder is gone, a relative name is refused in a box that says so, and the
// field keeps no name (never one in "/").
TEST(Journeys, ATypedOutputNameIsTakenAsTheSystemTakesIt) {
    constexpr int kVideoName = 1040;
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    fs::create_directories(j.Work() / "real" / "sub");
    fs::create_directory_symlink("real/sub", j.Work() / "lnk");
    ASSERT_TRUE(j.Start({clip.string()}));
    const fs::path work = fs::canonical(j.Work());
    // Types `text` into the video output's field and leaves it; what the field shows then.
    auto type = [](const QString& text) {
        auto* e = Journey::ControlAs<QLineEdit>(kVideoName);
        if (!Journey::Usable(e)) {
            ADD_FAILURE() << Journey::Usable(e);
            return std::string();
        }
        Journey::Click(e);
        Journey::Key(e, Qt::Key_A, Qt::ControlModifier);  // (the window active, as at a keyboard)
        QTest::keyClicks(e, text);
        Journey::Key(e, Qt::Key_Tab);
        // The dialog shows the name it took once it has taken it.
        Journey::WaitFor([&] { return e->text() != text; }, 5s);
        return e->text().toStdString();
    };
    std::string linked, refused;
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                {[&] {
                                     QWidget* dialog = Journey::Modal();
                                     if (!dialog || !Journey::Control(kVideoName)) return false;
                                     linked = type(QStringLiteral("lnk/../o.mpv"));
                                     fs::create_directory(work / "gone");
                                     fs::current_path(work / "gone");
                                     fs::remove(work / "gone");
                                     refused = type(QStringLiteral("p.mpv"));
                                     fs::current_path(work);
                                     Journey::ClickIn(dialog, IDCANCEL);
                                     return true;
                                 },
                                 [] { return Journey::Modal() == nullptr; }}));
    EXPECT_EQ(linked, (work / "real" / "o.mpv").string());
    EXPECT_EQ(refused, "");
    EXPECT_EQ(j.BoxesWith("The name <p.mpv> is relative, and the folder it is relative to, " +
                          (work / "gone").string() + ", no longer exists."),
              1);
}

}  // namespace
