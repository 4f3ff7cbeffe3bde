// The saves the windows offer, taken as a person takes them, for the behaviour guard
// (tests/tools/behaviour_guard_test.sh), which runs this program under strace and judges what it
// did to names from the moment it says. nolw runs in this process (the journey harness: the real
// windows on the offscreen platform) with a clip in its list; its folders and the clip are made
// first. Then the program changes its folder to the marker folder and back (the guard judges the
// calls from that change on) and saves, each into a new file of the work folder:
//   - Save parameters of the Encoder setting dialog ("Save to file"),
//   - the chapter list, the picture list and a preset of the picture window, the pulldown list,
//   - the pulldown window's report on its information file (Detail..., then the report's
//     File > Save as...; the information file is made by an encode before the judged part),
//   - the export of a template's parameters (the Template setting dialog's Save),
//   - a multipass encode of the list (F5): its stream, its analysis file (.vaf) and the sound
//     written ahead of it (the audio extraction).
// Before the saves it prints the lines the guard reads: "cwd: FOLDER", "from: MARKER",
// "registry: FOLDER" (the harness's own) and an "output: FILE" for each save. It ends at once after
// the last save (nothing of the harness is removed: the guard removes its folder), with status 0
// when every save wrote its file.
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MainFrame.h"
#include "journey.h"
#include "save_steps.h"

namespace {

using namespace journey;

constexpr int kPulldownDetail = 1389;

// The action of the menu command `text` (as its menu shows it) in `window`'s menu bar, or null.
QAction* MenuCommand(QWidget* window, const QString& text) {
    for (QMenuBar* bar : window->findChildren<QMenuBar*>())
        for (QAction* top : bar->actions())
            if (QMenu* menu = top->menu())
                for (QAction* a : menu->actions())
                    if (a->text() == text) return a;
    return nullptr;
}

// The first row's settings changed in its setting dialog (opened with Enter) by `change`, and
// kept with OK.
void ChangeSettings(Journey& j, std::function<void(QWidget*)> change) {
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                {[&] {
                                     QWidget* setting = SettingDialog();
                                     if (!setting || !setting->isEnabled() ||
                                         !setting->isActiveWindow())
                                         return false;
                                     change(setting);
                                     Journey::ClickIn(setting, IDOK);
                                     return true;
                                 },
                                 [] { return SettingDialog() == nullptr; }}));
}

// Inverse pulldown with its information file (`file`), or without.
void InversePulldownFile(QWidget* setting, bool file) {
    Tick(setting, kInversePulldown, true);
    Tick(setting, kAutoDetection, false);
    Tick(setting, kPulldownFile, file);
}

// The steps that open the analysis window `button` of the setting dialog (after `prepare`),
// run `act` in it once it is up, close it with Cancel and the setting dialog with Cancel.
std::vector<Journey::Step> InTool(int button, const char* title,
                                  std::function<void(QWidget*)> prepare,
                                  std::function<void(QWidget*)> act) {
    return {[button, prepare] {
                QWidget* setting = SettingDialog();
                if (!setting || !setting->isEnabled() || !setting->isActiveWindow()) return false;
                if (prepare) prepare(setting);
                Journey::Later([setting, button] { Journey::ClickIn(setting, button); });
                return true;
            },
            [title, act] {
                QWidget* window = Journey::Window(QString::fromUtf8(title));
                if (!window) return false;
                act(window);
                Journey::ClickIn(window, IDCANCEL);
                return true;
            },
            [title] {
                QWidget* setting = SettingDialog();
                if (Journey::Window(QString::fromUtf8(title)) || !setting || !setting->isEnabled())
                    return false;
                Journey::ClickIn(setting, IDCANCEL);
                return true;
            },
            [] { return SettingDialog() == nullptr; }};
}

TEST(GuardSaves, EverySaveOfTheWindows) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    j.ClickRow(0);
    const fs::path work = j.Work();
    const fs::path params = work / "params.txt", chapters = work / "chapters.txt",
                   pictures = work / "pictures.txt", preset = work / "preset.txt",
                   pulldown = work / "pulldown.txt", exported = work / "template.ecl",
                   stream = work / "clip.mpv", analysis = work / "clip.vaf",
                   sound = work / "clip.wav", report = work / "report.txt";
    // The pulldown window's report needs the item's information file: an encode with inverse
    // pulldown makes it, and the item goes back to its settings without it.
    ASSERT_NO_FATAL_FAILURE(
        ChangeSettings(j, [](QWidget* setting) { InversePulldownFile(setting, true); }));
    ASSERT_TRUE(EncodeTo(j, stream));
    ASSERT_TRUE(Journey::WaitFor([&] { return fs::exists(work / "clip.i32"); }));
    ASSERT_NO_FATAL_FAILURE(ChangeSettings(j, [](QWidget* setting) {
        Tick(setting, kPulldownFile, false);
        Tick(setting, kInversePulldown, false);
    }));
    const fs::path marker = j.Root() / "trace-from-here";
    fs::create_directory(marker);
    std::printf("cwd: %s\nfrom: %s\nregistry: %s\n", work.c_str(), marker.c_str(),
                (j.Root() / "reg").c_str());
    for (const fs::path& p :
         {params, chapters, pictures, preset, pulldown, report, exported, stream, analysis, sound})
        std::printf("output: %s\n", p.c_str());
    std::fflush(stdout);
    // The guard judges from here on.
    ASSERT_EQ(::chdir(marker.c_str()), 0);
    ASSERT_EQ(::chdir(work.c_str()), 0);

    // Save parameters ▸ Save to file.
    ASSERT_TRUE(
        Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                        {[] {
                             QWidget* setting = SettingDialog();
                             if (!setting || !setting->isEnabled() || !setting->isActiveWindow())
                                 return false;
                             Journey::Later([setting] { Journey::ClickIn(setting, kSaveParams); });
                             return true;
                         },
                         [&] {
                             QWidget* save = Journey::Window(QStringLiteral("Save parameters"));
                             if (!save) return false;
                             Journey::ClickIn(save, kToFile);
                             TypeIn(save, kFileName, QString::fromStdString(params.string()));
                             Journey::ClickIn(save, IDOK);
                             return true;
                         },
                         [] {
                             QWidget* setting = SettingDialog();
                             if (Journey::Window(QStringLiteral("Save parameters")) || !setting ||
                                 !setting->isEnabled())
                                 return false;
                             Journey::ClickIn(setting, IDCANCEL);
                             return true;
                         },
                         [] { return SettingDialog() == nullptr; }}));
    EXPECT_TRUE(fs::exists(params));

    // The chapter list, with a chapter registered.
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                InTool(kChapterButton, "Chapter list", nullptr, [&](QWidget* w) {
                                    TypeIn(w, kChapterFrames, QStringLiteral("4"));
                                    TypeIn(w, kChapterName, QStringLiteral("Guard"));
                                    Journey::ClickIn(w, kChapterRegister);
                                    j.AnswerFileDialog(chapters);
                                    Journey::ClickIn(w, kChapterSave);
                                })));
    EXPECT_TRUE(fs::exists(chapters));

    // The picture window: a preset, and its list.
    ASSERT_TRUE(
        Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                        InTool(kPictureButton, "Picture settings", nullptr, [&](QWidget* w) {
                            j.AnswerFileDialog(preset);
                            Journey::ClickIn(w, kPresetSave);
                            j.AnswerFileDialog(pictures);
                            Journey::ClickIn(w, kPictureListSave);
                        })));
    EXPECT_TRUE(fs::exists(preset));
    EXPECT_TRUE(fs::exists(pictures));

    // The pulldown list (inverse pulldown on its own list).
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                InTool(
                                    kPulldownButton, "Inverse 3:2 pulldown setting",
                                    [](QWidget* setting) {
                                        Tick(setting, kInversePulldown, true);
                                        Tick(setting, kAutoDetection, false);
                                        Tick(setting, kPulldownFile, false);
                                    },
                                    [&](QWidget* w) {
                                        j.AnswerFileDialog(pulldown);
                                        Journey::ClickIn(w, kPulldownSave);
                                    })));
    EXPECT_TRUE(fs::exists(pulldown));

    // The pulldown window's report on its information file (Detail...), saved from the report's
    // menu (File > Save as...).
    const QString kPulldownTitle = QStringLiteral("Inverse 3:2 pulldown setting"),
                  kReportTitle = QStringLiteral("I32 information");
    ASSERT_TRUE(Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return); },
        {[] {
             QWidget* setting = SettingDialog();
             if (!setting || !setting->isEnabled() || !setting->isActiveWindow()) return false;
             InversePulldownFile(setting, true);
             Journey::Later([setting] { Journey::ClickIn(setting, kPulldownButton); });
             return true;
         },
         [&] {
             QWidget* window = Journey::Window(kPulldownTitle);
             if (!window || !Journey::Usable(Journey::Control(window, kPulldownDetail)))
                 return false;
             Journey::Later([window] { Journey::ClickIn(window, kPulldownDetail); });
             return true;
         },
         [&] {
             QWidget* shown = Journey::Window(kReportTitle);
             if (!shown) return false;
             QAction* save = MenuCommand(shown, QStringLiteral("Save &as..."));
             EXPECT_NE(save, nullptr);
             if (save) {
                 j.AnswerFileDialog(report);
                 save->trigger();
             }
             Journey::ClickIn(shown, IDOK);
             return true;
         },
         [&] {
             QWidget* window = Journey::Window(kPulldownTitle);
             if (Journey::Window(kReportTitle) || !window || !window->isEnabled()) return false;
             Journey::ClickIn(window, IDCANCEL);
             return true;
         },
         [&] {
             QWidget* setting = SettingDialog();
             if (Journey::Window(kPulldownTitle) || !setting || !setting->isEnabled()) return false;
             Journey::ClickIn(setting, IDCANCEL);
             return true;
         },
         [] { return SettingDialog() == nullptr; }}));
    EXPECT_TRUE(fs::exists(report));

    // A template's parameters exported from its setting dialog (Template ▸ Setting…, Save).
    ASSERT_TRUE(ExportFirstTemplate(j, exported));
    EXPECT_TRUE(fs::exists(exported));

    // A multipass encode from the window (F5): its stream, its analysis file (.vaf) and its
    // sound (silence, as the clip has none) written ahead.
    ASSERT_NO_FATAL_FAILURE(EncodeInMultipassVbr(j));
    EXPECT_TRUE(fs::exists(stream));
    EXPECT_TRUE(fs::exists(analysis));
    EXPECT_TRUE(fs::exists(sound));

    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of the harness is undone under the trace: the guard removes its folder.
    std::_Exit(testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
