// Journeys about what the windows show: a picture of another size fills the frame the item and
// its stream say (in the dialog and headless), a WAVE file added as it is encodes, the video
// information file's name follows the rate mode while the stream radios stay where they are,
// and the menu prompts are read in the status bar while an entry is highlighted.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <cstdlib>
#include <map>
#include <string>

#include "MainFrame.h"
#include "Program.h"
#include "journey.h"
#include "platform/registry.h"
#include "platform/ui/qt/backend.h"

namespace {

using namespace journey;

// Controls of the Encoder setting dialog.
constexpr int kWidth = 1501, kHeight = 1502, kVcd = 1072, kInfoFile = 1044, kInfoName = 1045,
              kInfoBrowse = 1046;
// The stream and rate mode radios, top to bottom.
constexpr int kStreamRadios[] = {1068, 1069, 1070, 1071, 1072, 1078,
                                 1079, 1073, 1074, 1075, 1076, 1077};

// A picture of another size fills the frame: the dialog shows the size the stream has, and the
// encoded picture reaches every edge of it (the frame's light colour, no black strip or corner).
struct FrameCase {
    const char* name;
    const char* size;
    int mode;  // the output mode radio clicked (0: the item as added, DVD-sized MPEG-2)
    const char* output;
    int width, height;
};
void ExpectThePictureFillsTheFrame(const FrameCase& c) {
    Journey j;
    const fs::path clip = LightClip(j, std::string(c.name) + ".mp4", c.size);
    ASSERT_TRUE(j.Start({clip.string()}));
    int shown_w = 0, shown_h = 0;
    ASSERT_TRUE(Journey::During([&] { EnterOnFirstRow(j); },
                                {[&] {
                                     QWidget* dialog = Journey::Modal();
                                     if (!dialog || !Journey::Control(kWidth)) return false;
                                     if (c.mode) Journey::Click(Journey::Control(c.mode));
                                     shown_w =
                                         Journey::ControlAs<QLineEdit>(kWidth)->text().toInt();
                                     shown_h =
                                         Journey::ControlAs<QLineEdit>(kHeight)->text().toInt();
                                     Journey::Screenshot(dialog, "journey-frame-size", c.name);
                                     Journey::Click(Journey::Control(IDOK));
                                     return true;
                                 },
                                 [] { return Journey::Modal() == nullptr; }}));
    EXPECT_EQ(shown_w, c.width);
    EXPECT_EQ(shown_h, c.height);
    const fs::path output = j.Work() / c.output;
    ASSERT_TRUE(EncodeTo(j, output));
    const EdgeLight e = EdgesOf(output);
    EXPECT_EQ(e.width, shown_w) << "the stream's size is the one the dialog showed";
    EXPECT_EQ(e.height, shown_h);
    EXPECT_GT(e.darkest, 128) << "a black strip along an edge of the frame";
    for (const ShownBox& b : j.Boxes())  // (the clip is silent: silence is coded, as said)
        if (b.text.find("has no sound") == std::string::npos) ADD_FAILURE() << b.text;
}

// A 640x360 clip in the item as added (MPEG-2 for DVD): the dialog's DVD width for a narrower
// picture is 704, and the stream is coded at it.
TEST(Journeys, AWidePictureFillsTheDvdFrameTheItemShows) {
    ExpectThePictureFillsTheFrame({"wide", "640x360", 0, "wide.mpv", 704, 480});
}

// A 320x240 clip set to Video CD in the dialog.
TEST(Journeys, ASmallPictureFillsTheVcdFrame) {
    ExpectThePictureFillsTheFrame({"small", "320x240", kVcd, "small.mpg", 352, 240});
}

// The same headless: a template's DVD frame meets a clip of another size.
TEST(Journeys, ABatchWithADvdTemplateFillsTheFrame) {
    Journey j;
    LightClip(j, "wide.mp4", "640x360");
    const std::string said = Shell("cd '" + j.Work().string() +
                                   "' && QT_QPA_PLATFORM=offscreen " NOL_BINARY_DIR
                                   "/bin/nolw -batch -t 'NTSC DVD' wide.mp4 >/dev/null 2>&1; "
                                   "echo $?");
    ASSERT_EQ(said, "0\n");
    // The item takes the clip's width, narrower than 712: the DVD width the dialog shows for it,
    // 704, is the one coded.
    const EdgeLight e = EdgesOf(j.Work() / "wide.mpv");
    EXPECT_EQ(e.width, 704);
    EXPECT_EQ(e.height, 480);
    EXPECT_GT(e.darkest, 128) << "a black strip along an edge of the frame";
}

// A WAVE file added as it is (its item's audio is a WAVE file too) encodes with F5: its audio
// output has a name of its own, and the source is left as it was.
TEST(Journeys, AnAddedWaveFileEncodes) {
    Journey j;
    const fs::path tone = j.Work() / "tone.wav";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-t 0.5 -c:a pcm_s16le '" +
                    tone.string() + "'"),
              "");
    const std::string before = ReadAll(tone);
    ASSERT_TRUE(j.Start({tone.string()}));
    const fs::path output = j.Work() / "tone-encoded.wav";
    EXPECT_TRUE(EncodeTo(j, output, 20s));  // half a second of sound
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
    EXPECT_EQ(ReadAll(tone), before);
    EXPECT_EQ(Shell("sox --i -r '" + output.string() + "'"), "48000\n");
}

// Each rate mode that ticks "Video information file" shows its name, usable, at once; the
// stream and rate radios stay where they are between the modes, so that a second click lands
// on the row aimed at.
TEST(Journeys, TheInformationFileNameFollowsTheRateModeAndTheRadiosStayStill) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    int ticked = 0;
    ASSERT_TRUE(Journey::During(
        [&] { EnterOnFirstRow(j); },
        {[&] {
             QWidget* dialog = Journey::Modal();
             if (!dialog || !Journey::Control(kInfoFile)) return false;
             std::map<int, QPoint> first;
             // MPEG-2 for DVD, then plain MPEG-2; each rate mode from 1-pass CBR.
             for (int dvd : {1, 0}) {
                 auto* for_dvd = Journey::ControlAs<QAbstractButton>(1069);
                 if (for_dvd->isChecked() != (dvd == 1)) Journey::Click(for_dvd);
                 for (int rate : {1075, 1074, 1073, 1074, 1077, 1074, 1076}) {
                     SCOPED_TRACE(std::to_string(dvd) + "/" + std::to_string(rate));
                     auto* radio = Journey::ControlAs<QAbstractButton>(rate);
                     if (!radio->isEnabled()) continue;
                     Journey::Click(radio);
                     QApplication::processEvents();
                     for (int id : kStreamRadios) {
                         QWidget* w = Journey::Control(id);
                         const QPoint at = w->mapTo(dialog, QPoint(0, 0));
                         if (!first.count(id)) first[id] = at;
                         EXPECT_EQ(at, first[id]) << "radio " << id << " moved";
                     }
                     if (!Journey::ControlAs<QAbstractButton>(kInfoFile)->isChecked()) continue;
                     ++ticked;
                     auto* name = Journey::ControlAs<QLineEdit>(kInfoName);
                     EXPECT_TRUE(Journey::Usable(name));
                     EXPECT_TRUE(Journey::Usable(Journey::Control(kInfoBrowse)));
                     EXPECT_TRUE(name->text().endsWith(".vaf")) << name->text().toStdString();
                     if (rate == 1075 && dvd)
                         Journey::Screenshot(dialog, "journey-setting-info-name", "multipass");
                 }
             }
             Journey::Click(Journey::Control(IDCANCEL));
             return true;
         },
         [] { return Journey::Modal() == nullptr; }}));
    EXPECT_GE(ticked, 4);
}

// Menu prompts: the File menu opened with Alt+F and walked with the arrow keys, then an entry
// under the mouse: the status bar reads the highlighted entry's prompt, and "Ready" when the
// menu has closed.
TEST(Journeys, AMenuEntryHighlightedShowsItsPrompt) {
    Journey j;
    ASSERT_TRUE(j.Start());
    nolw::MainFrame* frame = j.Frame();
    QMenu* file = nullptr;
    for (QAction* a : frame->menuBar()->actions())
        if (a->menu() && a->text() == "&File") file = a->menu();
    ASSERT_NE(file, nullptr);
    Journey::Key(frame, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(Journey::WaitFor([&] { return file->isVisible(); })) << "Alt+F";
    auto prompt_of_active = [&] {
        QAction* a = file->activeAction();
        return a ? QString::fromStdU16String(nolw::CommandPrompt(a->data().toInt())) : QString();
    };
    if (!file->activeAction()) QTest::keyClick(file, Qt::Key_Down);
    ASSERT_NE(file->activeAction(), nullptr);
    EXPECT_EQ(frame->statusBar()->currentMessage(), prompt_of_active());
    QTest::keyClick(file, Qt::Key_Down);
    ASSERT_NE(file->activeAction(), nullptr);
    EXPECT_FALSE(prompt_of_active().isEmpty());
    EXPECT_EQ(frame->statusBar()->currentMessage(), prompt_of_active());
    Journey::Screenshot(frame, "journey-menu-prompt", "key");
    // The mouse over "Save".
    QAction* save = frame->MenuAction(nolw::kCmdSave);
    ASSERT_NE(save, nullptr);
    QTest::mouseMove(file, file->actionGeometry(save).center());
    Journey::WaitFor([&] { return file->activeAction() == save; });
    EXPECT_EQ(file->activeAction(), save);
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdU16String(),
              nolw::CommandPrompt(nolw::kCmdSave));
    QTest::keyClick(file, Qt::Key_Escape);
    QTest::keyClick(frame->menuBar(), Qt::Key_Escape);
    ASSERT_TRUE(Journey::WaitFor([&] { return !file->isVisible(); }));
    EXPECT_EQ(frame->PromptText(), "Ready");
}

// A batch handed over to the window (nolw -batch from a shell while the window is up) encodes,
// and the status bar still names the template in use, not the batch's source.
TEST(Journeys, AHandedOverBatchLeavesTheTemplateNameInTheStatusBar) {
    Journey j;
    const fs::path clip = j.Clip("silent.avi", {"176x144", 6, false});
    // The previous setting is the template in use: an item's setting taken with OK becomes it.
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "Software\\Orvane\\Veltrane Encoder Lumo\\Template",
                          "check", DWORD(-1)),
              0);
    ASSERT_TRUE(j.Start({clip.string()}));
    const QString before = j.Frame()->TemplateText();
    EXPECT_EQ(before.toStdString(), "Previous setting");
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                                {[] {
                                     QWidget* ok = Journey::Control(IDOK);
                                     if (!Journey::Control(kWidth) || !ok) return false;
                                     Journey::ClickIn(ok->window(), IDOK);
                                     return true;
                                 },
                                 [] { return Journey::Modal() == nullptr; }}));
    const fs::path status = j.Work() / "status";
    Shell("cd '" + j.Work().string() +
          "' && (QT_QPA_PLATFORM=offscreen " NOL_BINARY_DIR
          "/bin/nolw -batch silent.avi >said 2>&1; echo $? >status.part; mv status.part status) "
          ">/dev/null 2>&1 &");
    ASSERT_TRUE(Journey::WaitFor([&] { return fs::exists(status); }, 60s))
        << "the batch did not end";
    EXPECT_EQ(ReadAll(status), "0\n") << ReadAll(j.Work() / "said");
    EXPECT_TRUE(fs::exists(j.Work() / "silent.mpv"));
    EXPECT_EQ(j.Frame()->TemplateText().toStdString(), before.toStdString());
    Journey::Screenshot(j.Frame(), "journey-main", "after-handed-over-batch");
}

// Add... in the program's own file dialog: two names typed into its name field are refused in
// words and the dialog stays open (Add takes one file); one name typed is added.
TEST(Journeys, AddTakesOneFileAndSaysSoWhenTwoNamesAreTyped) {
    Journey j;
    j.Clip("one.avi", {"176x144", 6, false});
    j.Clip("two.avi", {"176x144", 6, false});
    ASSERT_TRUE(j.Start());
    auto* table = qobject_cast<QTableView*>(j.List());
    ASSERT_NE(table, nullptr);
    QAction* add = j.Frame()->MenuAction(nolw::kCmdAdd);
    ASSERT_NE(add, nullptr);
    j.ProgramFileDialogs(true);
    const struct {
        const char* typed;
        bool stays_open;
        int rows;
    } cases[] = {{"\"one.avi\" \"two.avi\"", true, 0}, {"two.avi", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        bool open_after_ok = false;
        const QString folder = QString::fromStdString(j.Work().string());
        nolui::qt::SetFileDialogActor([&](QFileDialog& dialog) {
            dialog.setDirectory(folder);
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromUtf8(c.typed));
            QTest::keyClick(name, Qt::Key_Return);
            open_after_ok = dialog.isVisible() && dialog.result() != QDialog::Accepted;
            if (open_after_ok) {
                Journey::Screenshot(&dialog, "journey-add", "two-names-typed");
                dialog.reject();
            }
        });
        add->trigger();
        nolui::qt::SetFileDialogActor(nullptr);
        Journey::WaitFor([&] { return table->model()->rowCount() == c.rows; });
        EXPECT_EQ(open_after_ok, c.stays_open);
        EXPECT_EQ(table->model()->rowCount(), c.rows);
    }
    j.ProgramFileDialogs(false);
    EXPECT_EQ(j.BoxesWith("Choose one file"), 1);
    EXPECT_EQ(j.BoxesWith("one.avi, two.avi"), 1);
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), "two.avi");
    for (const ShownBox& b : j.Boxes())
        if (b.text.find("Choose one file") == std::string::npos) ADD_FAILURE() << "box: " << b.text;
}

}  // namespace
