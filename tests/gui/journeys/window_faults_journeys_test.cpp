// Journeys through faults a person met in nolw's windows: a tick that outlives the frame rate
// that allowed it, the boxes of a missing information file, a settings store that cannot be
// written, a folder where the output goes, the title of an empty list, and warnings of frames
// that decode well.
#include <sys/mount.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "MainFrame.h"
#include "Program.h"
#include "journey.h"
#include "platform/registry.h"

namespace {

using namespace journey;

// The Encoder setting dialog's frame rates and pulldown ticks.
constexpr int kRate23976 = 1087, kRate2997 = 1090, kPulldown32 = 1112, kInversePulldown = 1115,
              kAutoDetection = 1117, kPulldownFile = 1047, kPulldownButton = 1116;
// The setting dialog's player button ("P") and the option sheet's SSE2 tick.
constexpr int kPlayerButton = 1597, kUseSse2 = 1026;

bool Checked(int id) {
    auto* b = Journey::ControlAs<QAbstractButton>(id);
    return b && b->isChecked();
}

bool Files(const fs::path& folder, const std::string& extension) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == extension) return true;
    return false;
}

// 3:2 pulldown at 23.976 frame/s shows "Inv 3:2 pulldown" ticked with it; at 29.97 the tick
// goes with the pulldown (the person never ticked it there), and the encode writes no
// inverse 3:2 information file.
TEST(Journeys, TheInversePulldownTickGoesWithTheFrameRateThatAllowedIt) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    bool at_23976 = false, at_2997 = true;
    ASSERT_TRUE(Journey::During(
        [&] { EnterOnFirstRow(j); },
        {[&] {
             if (!Journey::Modal() || !Journey::Control(kInversePulldown)) return false;
             Journey::Click(Journey::Control(kRate23976));
             if (!Checked(kPulldown32)) Journey::Click(Journey::Control(kPulldown32));
             at_23976 = Checked(kInversePulldown);
             Journey::Click(Journey::Control(kRate2997));
             QApplication::processEvents();
             at_2997 = Checked(kInversePulldown);
             Journey::Screenshot(Journey::Modal(), "journey-setting-pulldown", "2997-after-23976");
             Journey::Click(Journey::Control(IDOK));
             return true;
         },
         [] { return Journey::Modal() == nullptr; }}));
    EXPECT_TRUE(at_23976) << "3:2 pulldown at 23.976 does not show the inverse tick";
    EXPECT_FALSE(at_2997) << "29.97 kept the inverse 3:2 tick of 23.976";
    ASSERT_TRUE(EncodeTo(j, j.Work() / "clip.mpv"));
    EXPECT_FALSE(Files(j.Work(), ".i32")) << "an inverse 3:2 information file nobody asked for";
}

// The Encoder setting dialog of the first row (Enter) up; `in_dialog` runs in it (as a step,
// until it returns true), and the dialog is closed with Cancel.
bool InSettingDialog(Journey& j, const std::function<bool(QWidget*)>& in_dialog) {
    j.ClickRow(0);
    return Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return); },
        {[&] {
             // (greyed while a window it opened is up)
             QWidget* setting = SettingDialog();
             return setting && in_dialog(setting);
         },
         [] {
             QWidget* setting = SettingDialog();
             if (!setting || !setting->isEnabled() || Journey::Modal() != setting) return false;
             Journey::ClickIn(setting, IDCANCEL);
             return true;
         },
         [] { return Journey::Modal() == nullptr; }});
}

// The inverse 3:2 pulldown window opened twice on an item whose information file is not there:
// each opening says so once, naming the file.
TEST(Journeys, AMissingInversePulldownFileIsNamedInItsBox) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening + 1));
        bool opened = false;
        ASSERT_TRUE(InSettingDialog(j, [&](QWidget* setting) {
            if (!opened) {
                auto tick = [setting](int id, bool on) {
                    auto* b = qobject_cast<QAbstractButton*>(Journey::Control(setting, id));
                    if (b && b->isChecked() != on) Journey::ClickIn(setting, id);
                };
                tick(kInversePulldown, true);
                tick(kAutoDetection, false);
                tick(kPulldownFile, true);
                Journey::Later([setting] { Journey::ClickIn(setting, kPulldownButton); });
                opened = true;
                return false;
            }
            QWidget* window = Journey::Window(QStringLiteral("Inverse 3:2 pulldown setting"));
            if (!window) return false;
            Journey::ClickIn(window, IDCANCEL);
            return true;
        }));
        const std::string named = "Cound not open inverse 3:2 information file <" +
                                  (j.Work() / "clip.i32").string() + ">";
        EXPECT_EQ(j.BoxesWith(named), opening + 1);
        EXPECT_EQ(j.BoxesWith("Cound not open inverse 3:2 information file"), opening + 1);
    }
    for (const ShownBox& b : j.Boxes()) std::printf("box: %s\n", b.text.c_str());
}

// The player button "P" of an item never encoded: one box, in words, naming the video
// information file and saying what makes it; no system code.
TEST(Journeys, ThePlayerWithoutItsInformationFileSaysSoInOneBox) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    bool clicked = false;
    ASSERT_TRUE(InSettingDialog(j, [&](QWidget* setting) {
        if (!clicked) {
            if (!Journey::Usable(Journey::Control(setting, kPlayerButton))) return false;
            Journey::Later([setting] { Journey::ClickIn(setting, kPlayerButton); });
            clicked = true;
            return false;
        }
        // (the player's attempt over: a box shown and the dialog back)
        return !j.Boxes().empty() && Journey::Modal() == setting;
    }));
    const std::string vaf = (j.Work() / "clip.vaf").string();
    EXPECT_EQ(j.Boxes().size(), 1u);
    EXPECT_EQ(j.BoxesWith("\"" + vaf + "\" does not exist"), 1);
    EXPECT_EQ(j.BoxesWith("Encode the item first"), 1);
    EXPECT_EQ(j.BoxesWith("Windows error code"), 0);
    for (const ShownBox& b : j.Boxes()) std::printf("box: %s\n", b.text.c_str());
}

// A settings store that cannot be written: the box at start says so once; the window has its
// toolbar and status bar; each OK of the option sheet closes it, the value taken held until the
// program ends, with no further box.
TEST(Journeys, SettingsThatCannotBeSavedAreSaidOnceAndHeld) {
    Journey j;
    const fs::path ro = j.Root() / "ro";
    fs::create_directories(ro);
    if (mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "this machine does not let the test mount a small file system";
    struct Unmount {
        fs::path dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{ro};
    for (const char* hive : {"HKLM.reg", "HKCR.reg"})
        fs::copy_file(fs::path(NOL_BINARY_DIR) / "registry" / hive, ro / hive);
    ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    setenv("NOL_REGISTRY_DIR", ro.c_str(), 1);
    RegResetCache();

    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    EXPECT_TRUE(Journey::WaitFor([&] { return j.BoxesWith("cannot be written") > 0; }, 10s));
    EXPECT_TRUE(j.Frame()->statusBar()->isVisible()) << "no status bar";
    bool toolbar = false;
    if (QWidget* add = j.ToolbarButton(nolw::kCmdAdd)) toolbar = add->isVisible();
    EXPECT_TRUE(toolbar) << "no toolbar";
    Journey::Screenshot(j.Frame(), "journey-main-window", "settings-read-only");

    // The SSE2 tick turned over and taken with OK, three times: each opening shows the last.
    std::optional<bool> taken;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("option sheet " + std::to_string(round + 1));
        QAction* options = j.Frame()->MenuAction(nolw::kCmdOptionMisc);
        ASSERT_NE(options, nullptr);
        std::optional<bool> shown;
        ASSERT_TRUE(Journey::During([&] { options->trigger(); },
                                    {[&] {
                                         auto* sse2 = Journey::ControlAs<QAbstractButton>(kUseSse2);
                                         if (!sse2 || !sse2->isVisible()) return false;
                                         shown = sse2->isChecked();
                                         Journey::Click(sse2);
                                         Journey::Click(Journey::Control(IDOK));
                                         return true;
                                     },
                                     [] { return Journey::Modal() == nullptr; }},
                                    20s))
            << "OK did not close the option sheet";
        ASSERT_TRUE(shown);
        if (taken) {
            EXPECT_EQ(*shown, *taken) << "the value taken was not held";
        }
        taken = !*shown;
    }
    EXPECT_EQ(j.BoxesWith("cannot be written"), 1);
    EXPECT_EQ(j.BoxesWith("could not be saved"), 0);
    for (const ShownBox& b : j.Boxes()) std::printf("box: %s\n", b.text.c_str());
}

// A folder where the output goes: F5 names it once (no second box with the open's code),
// and the folder stays.
TEST(Journeys, AFolderAtTheOutputsNameIsSaidInOneBox) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    const fs::path folder = j.Work() / "clip.mpv";
    fs::create_directory(folder);
    std::ofstream(folder / "kept.txt") << "kept";
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                                {[&] { return !j.Boxes().empty() && Journey::Modal() == nullptr; }},
                                60s));
    // The folder named once, in the only box: not said again as the open's code, and no audio
    // file written ahead of the video to be said unfinished.
    Journey::WaitFor([&] { return j.Boxes().size() > 1; }, 2s);
    EXPECT_EQ(j.BoxesWith(std::string("<").append(folder.string()).append("> is a folder")), 1);
    EXPECT_EQ(j.Boxes().size(), 1u);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(folder / "kept.txt"));
    for (const fs::directory_entry& e : fs::directory_iterator(j.Work()))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    for (const ShownBox& b : j.Boxes()) std::printf("box: %s\n", b.text.c_str());
}

// An encode list with no item, opened from the command line and with File > Open: the title
// names the list.
TEST(Journeys, AnOpenedEmptyListIsNamedInTheTitle) {
    Journey j;
    const fs::path list = j.Work() / "empty.ecl";
    std::ofstream(list, std::ios::binary)
        << "\xEF\xBB\xBF; Veltrane Encoder Lumo -- Encoder Control List\r\n";
    ASSERT_TRUE(j.Start({"-ecl", list.string()}));
    EXPECT_TRUE(j.Frame()->windowTitle().endsWith(QStringLiteral(" -- empty.ecl")))
        << j.Frame()->windowTitle().toStdString();
    const fs::path other = j.Work() / "other.ecl";
    fs::copy_file(list, other);
    j.AnswerFileDialog(other);
    QAction* open = j.Frame()->MenuAction(nolw::kCmdOpen);
    ASSERT_NE(open, nullptr);
    open->trigger();
    EXPECT_TRUE(Journey::WaitFor(
        [&] { return j.Frame()->windowTitle().endsWith(QStringLiteral(" -- other.ecl")); }, 10s))
        << j.Frame()->windowTitle().toStdString();
    Journey::Screenshot(j.Frame(), "journey-list", "empty-named");
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// A clip in MPEG-4 (ffmpeg, a key frame every 12 pictures) in an AVI file: typing 00:00:10:00
// into the Chapter list's timecode shows picture 300 (a key frame) and the pictures on the way,
// with no word of a picture that could not be decoded.
TEST(Journeys, TypingATimecodeInTheChapterListDecodesEachPictureWithoutAWarning) {
    constexpr int kChapterButton = 1129, kSeconds = 1258;
    Journey j;
    const fs::path clip = j.Work() / "gop12.avi";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=30000/1001 "
                    "-frames:v 420 -c:v mpeg4 -g 12 -q:v 4 '" +
                    clip.string() + "'"),
              "");
    ASSERT_TRUE(j.Start({clip.string()}));
    bool typed = false;
    ASSERT_TRUE(InSettingDialog(j, [&](QWidget* setting) {
        if (!typed) {
            Journey::Later([setting] { Journey::ClickIn(setting, kChapterButton); });
            typed = true;
            return false;
        }
        QWidget* window = Journey::Window(QStringLiteral("Chapter list"));
        auto* seconds = qobject_cast<QLineEdit*>(Journey::Control(window, kSeconds));
        if (!window || !seconds) return false;
        Journey::Click(seconds);
        Journey::Key(seconds, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : QStringLiteral("10")) {
            QTest::keyClick(seconds, c.toLatin1());
            QApplication::processEvents();
        }
        Journey::Key(seconds, Qt::Key_Tab);
        // The picture of 00:00:10:00 shown (its window titled with its number).
        EXPECT_TRUE(Journey::WaitFor([] { return Journey::Window(QStringLiteral("300")); }, 30s))
            << "picture 300 is not shown";
        Journey::Screenshot(window, "journey-chapter-list", "mpeg4-avi-at-10s");
        Journey::ClickIn(window, IDCANCEL);
        return true;
    }));
    EXPECT_EQ(j.BoxesWith("could not be decoded"), 0);
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

}  // namespace
