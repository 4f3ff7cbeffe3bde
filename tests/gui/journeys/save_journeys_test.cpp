// Journeys through every save the windows offer: the Encoder setting dialog's parameter file,
// File ▸ Save As, and the analysis windows' lists, preset and report. None writes a source of the
// list, or a file no door writes, and an existing file typed in is replaced only after the person
// agreed. A list that cannot be opened leaves the one on screen as it was.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "MainFrame.h"
#include "journey.h"
#include "platform/registry.h"
#include "save_steps.h"

namespace {

using namespace journey;

// One button pressed on the way to a save: in the window titled `window` (null: the setting
// dialog), after `before` has run there; the window is closed with `close` afterwards.
struct Press {
    const char* window;
    int button;
    int close;
    std::function<void(QWidget*)> before;
};

// A save a window offers, as a person reaches it from the setting dialog of the first row.
struct WindowSaveCase {
    const char* name;
    std::vector<Press> presses;
    bool file_dialog = true;  // the name is chosen in a file dialog (else typed)
};

QWidget* WindowOf(const Press& p) {
    return p.window ? Journey::Window(QString::fromUtf8(p.window)) : SettingDialog();
}

// Presses each button in turn, waits for a box (the save's answer), then closes the windows the
// presses opened, the last first, and the setting dialog.
std::vector<Journey::Step> SaveSteps(const WindowSaveCase& c, const Journey& j, size_t boxes) {
    std::vector<Journey::Step> steps;
    const std::vector<Press>& presses = c.presses;
    for (const Press& p : presses)
        steps.push_back([&p] {
            QWidget* w = WindowOf(p);
            if (!w || !w->isEnabled()) return false;
            if (p.before) p.before(w);
            Journey::Later([w, id = p.button] { Journey::ClickIn(w, id); });
            return true;
        });
    steps.push_back([&j, boxes] { return j.Boxes().size() > boxes; });
    for (size_t i = presses.size(); i-- > 0;)
        steps.push_back([&presses, i] {
            if (i + 1 < presses.size() && WindowOf(presses[i + 1])) return false;
            QWidget* w = WindowOf(presses[i]);
            if (!w) return i > 0;  // a dialog its save closed; the setting dialog is still up
            if (!w->isEnabled()) return false;
            Journey::ClickIn(w, presses[i].close);
            return true;
        });
    steps.push_back([] { return SettingDialog() == nullptr; });
    return steps;
}

// The Encoder setting dialog ▸ Save... ▸ Save to file, with `name` typed.
WindowSaveCase ParamsSave(const fs::path& name) {
    const QString typed = QString::fromStdString(name.string());
    return {"parameters",
            {{nullptr, kSaveParams, IDCANCEL, nullptr},
             {"Save parameters", IDOK, IDCANCEL,
              [typed](QWidget* w) {
                  Journey::ClickIn(w, kToFile);
                  TypeIn(w, kFileName, typed);
              }}},
            false};
}

// Inverse pulldown on its own list, as the pulldown window needs.
void PulldownMode(QWidget* setting) {
    Tick(setting, kInversePulldown, true);
    Tick(setting, kAutoDetection, false);
    Tick(setting, kPulldownFile, false);
}

// The saves the analysis windows offer, each through its file dialog. (The pulldown report needs
// the information file of a first pass before its window opens: its save is shown in
// tool_windows_test.)
std::vector<WindowSaveCase> ToolSaves() {
    return {
        {"chapter list",
         {{nullptr, kChapterButton, IDCANCEL, nullptr},
          {"Chapter list", kChapterSave, IDCANCEL, nullptr}}},
        {"picture preset",
         {{nullptr, kPictureButton, IDCANCEL, nullptr},
          {"Picture settings", kPresetSave, IDCANCEL, nullptr}}},
        {"picture list",
         {{nullptr, kPictureButton, IDCANCEL, nullptr},
          {"Picture settings", kPictureListSave, IDCANCEL, nullptr}}},
        {"pulldown list",
         {{nullptr, kPulldownButton, IDCANCEL, PulldownMode},
          {"Inverse 3:2 pulldown setting", kPulldownSave, IDCANCEL, nullptr}}},
    };
}

// Every save a window offers, given a source of the list: the item's own clip, or the clip of
// another item of the list. Each is refused in a box naming the source, and the clip stays.
TEST(SaveJourneys, EverySaveOfAWindowRefusesTheSourcesOfTheList) {
    Journey j;
    const fs::path own = j.Clip("h264.avi", {"176x144", 15, false});
    const fs::path other = j.Clip("other.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({own.string(), other.string()}));
    ASSERT_EQ(Rows(j), 2);
    const std::string own_bytes = ReadAll(own), other_bytes = ReadAll(other);
    for (const fs::path& source : {own, other}) {
        std::vector<WindowSaveCase> cases = ToolSaves();
        cases.push_back(ParamsSave(source));
        for (const WindowSaveCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " onto " + source.filename().string());
            const size_t boxes = j.Boxes().size();
            if (c.file_dialog) j.AnswerFileDialog(source);
            j.ClickRow(0);
            ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                        SaveSteps(c, j, boxes)));
            ASSERT_GT(j.Boxes().size(), boxes);
            const std::string said = j.Boxes()[boxes].text;
            EXPECT_NE(said.find("cannot be written: it is the source <" + source.string() + ">"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("item " + std::string(source == own ? "1" : "2")),
                      std::string::npos)
                << said;
            EXPECT_EQ(ReadAll(own), own_bytes);
            EXPECT_EQ(ReadAll(other), other_bytes);
        }
    }
    EXPECT_EQ(Rows(j), 2);
}

// Save parameters with a typed name: a file standing there is replaced only when the person
// answers Yes to the question; the settings' own file is refused, naming it and why no door
// writes it.
TEST(SaveJourneys, SaveParametersAsksBeforeReplacingAndRefusesTheSettings) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    const fs::path notes = j.Work() / "notes.txt";
    const std::string hive = RegHiveFilePath(HKEY_CURRENT_USER);
    ASSERT_TRUE(fs::is_regular_file(hive)) << hive;
    const struct {
        const char* what;
        fs::path name;
        int answer;  // to the question (0: none asked)
        std::string said;
        bool replaced;
    } cases[] = {
        {"an existing file, not replaced", notes, IDNO,
         notes.string() + " already exists.\nDo you want to replace it?", false},
        {"an existing file, replaced", notes, IDYES,
         notes.string() + " already exists.\nDo you want to replace it?", true},
        {"the settings", hive, 0,
         "The parameter file " + hive +
             " cannot be written: it is the registry file of the "
             "settings <" +
             hive + ">. No door of the suite writes its own files",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(notes, std::ios::binary | std::ios::trunc) << "mine";
        const std::string before = ReadAll(c.name);
        const size_t boxes = j.Boxes().size();
        if (c.answer) j.AnswerBox(c.answer);
        j.ClickRow(0);
        ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                    SaveSteps(ParamsSave(c.name), j, boxes)));
        ASSERT_GT(j.Boxes().size(), boxes);
        EXPECT_NE(j.Boxes()[boxes].text.find(c.said), std::string::npos) << j.Boxes()[boxes].text;
        const std::string after = ReadAll(c.name);
        if (c.replaced) {
            EXPECT_NE(after.find("title="), std::string::npos) << after;
        } else {
            EXPECT_EQ(after, before);
        }
    }
    EXPECT_EQ(ReadAll(hive).find("title="), std::string::npos);
}

// A template's parameters exported from its setting dialog (Templates ▸ a template ▸ Save...)
// onto a clip of the list: refused in a box naming the clip and its item; the clip stays.
TEST(SaveJourneys, ATemplatesExportRefusesASourceOfTheList) {
    Journey j;
    const fs::path clip = j.Clip("h264.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    ASSERT_EQ(Rows(j), 1);
    const std::string bytes = ReadAll(clip);
    const size_t boxes = j.Boxes().size();
    ASSERT_TRUE(ExportFirstTemplate(j, clip, [&] { return j.Boxes().size() > boxes; }));
    ASSERT_GT(j.Boxes().size(), boxes);
    const std::string said = j.Boxes()[boxes].text;
    EXPECT_NE(said.find("cannot be written: it is the source <" + clip.string() + "> of item 1"),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadAll(clip), bytes);
    EXPECT_EQ(Rows(j), 1);
}

// File ▸ Save As onto the clip two items of the list read: refused in a box naming the clip and
// both items; the clip stays, and the window keeps its name.
TEST(SaveJourneys, SaveAsRefusesASourceOfTheList) {
    Journey j;
    const fs::path pal = j.Clip("pal25.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({pal.string(), pal.string()}));
    ASSERT_EQ(Rows(j), 2);
    const std::string bytes = ReadAll(pal);
    const QString title = j.Frame()->windowTitle();
    j.AnswerFileDialog(pal);
    Choose(j, nolw::kCmdSaveAs);
    Journey::Settle();
    ASSERT_FALSE(j.Boxes().empty());
    const std::string said = j.Boxes().back().text;
    EXPECT_EQ(said.rfind("The encode list " + pal.string() +
                             " cannot be written: it is the "
                             "source <" +
                             pal.string() + "> of item 1 ",
                         0),
              0u)
        << said;
    EXPECT_NE(said.find(" and of item 2 "), std::string::npos) << said;
    EXPECT_NE(said.find("an output must not overwrite an input"), std::string::npos) << said;
    EXPECT_EQ(ReadAll(pal), bytes);
    EXPECT_EQ(j.Frame()->windowTitle(), title);
    EXPECT_EQ(Rows(j), 2);
}

// A list that cannot be opened (lines ended by CR alone) through File ▸ Open leaves the list on
// screen: its items, its name, and its unsaved changes.
TEST(SaveJourneys, AListThatCannotBeOpenedLeavesTheListOnScreen) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    const fs::path cr = j.Work() / "cr.ecl";
    std::ofstream(cr, std::ios::binary)
        << "; Veltrane Encoder Lumo -- Encoder Control List\r\r[item]\rtitle=mine\r";
    ASSERT_TRUE(j.Start({clip.string()}));
    const fs::path mine = j.Work() / "mine.ecl";
    j.AnswerFileDialog(mine);
    Choose(j, nolw::kCmdSaveAs);
    ASSERT_TRUE(fs::exists(mine));
    // A named list, then the same with an unsaved item (the question answered No).
    for (bool unsaved : {false, true}) {
        SCOPED_TRACE(unsaved ? "unsaved" : "saved");
        if (unsaved) {
            Journey::Drop(j.List(), {clip});
            ASSERT_TRUE(Journey::WaitFor([&] { return Rows(j) == 2; }));
            j.AnswerBox(IDNO);
        }
        const int rows = Rows(j);
        const QString title = j.Frame()->windowTitle();
        ASSERT_TRUE(title.contains(QStringLiteral("mine.ecl"))) << title.toStdString();
        j.AnswerFileDialog(cr);
        Choose(j, nolw::kCmdOpen);
        Journey::Settle();
        EXPECT_GE(j.BoxesWith("The encode list " + cr.string()), 1);
        EXPECT_EQ(Rows(j), rows);
        EXPECT_EQ(j.Frame()->windowTitle(), title);
    }
    // Still the list with its change: closing asks to save it.
    EXPECT_TRUE(j.Frame()->windowTitle().contains(QStringLiteral("mine.ecl")));
}

}  // namespace

namespace {

// A list run that finds files at its outputs' temporary names (what a killed run left there):
// item 1's findings go to the log and the status line, and item 2 is encoded without a box
// waiting for a person who asked for nothing. Only files the run's own outputs passed by are
// named: the second-pass name of a one-pass item is never written, and its leftover is not said.
TEST(SaveJourneys, AListRunSaysLeftoversBetweenItemsWithoutABox) {
    Journey j;
    const fs::path big = j.Clip("big.avi");
    const fs::path next = j.Clip("next.avi");
    const fs::path mpv_part = j.Work() / "big.mpv.part", wav_part = j.Work() / "big.wav.part",
                   second_part = j.Work() / "mp4v.mpv.part";
    for (const fs::path& p : {mpv_part, wav_part, second_part})
        std::ofstream(p, std::ios::binary) << "earlier";
    ASSERT_TRUE(j.Start({big.string(), next.string()}));
    ASSERT_EQ(Rows(j), 2);
    // Item 1 names a second-pass file of its own, as a list may: saved, changed, opened again.
    const fs::path list = j.Work() / "two.ecl";
    j.AnswerFileDialog(list);
    Choose(j, nolw::kCmdSaveAs);
    std::string text = ReadAll(list);
    const std::string key = "vid_file1=" + (j.Work() / "big.mpv").string() + "\r\n";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, key.size(), "vid_file1=" + (j.Work() / "mp4v.mpv").string() + "\r\n");
    std::ofstream(list, std::ios::binary | std::ios::trunc) << text;
    j.AnswerFileDialog(list);
    Choose(j, nolw::kCmdOpen);
    ASSERT_EQ(Rows(j), 2);

    testing::internal::CaptureStdout();
    const bool encoded = EncodeTo(j, j.Work() / "next.mpv", 120s);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(encoded) << log;
    for (const fs::path& p : {mpv_part, wav_part}) {
        const std::string said = "<" + p.string() + "> holds a file this run did not make";
        EXPECT_NE(log.find(said), std::string::npos) << log;
        EXPECT_TRUE(j.Frame()->PromptText().contains(QString::fromStdString(said)))
            << j.Frame()->PromptText().toStdString();
        EXPECT_EQ(j.BoxesWith(p.string()), 0);
        EXPECT_EQ(ReadAll(p), "earlier");
    }
    EXPECT_EQ(log.find(second_part.string()), std::string::npos) << log;
    EXPECT_EQ(j.BoxesWith(second_part.string()), 0);
    EXPECT_FALSE(j.Frame()->PromptText().contains(QString::fromStdString(second_part.string())));
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

}  // namespace
