// The Qt backend on the offscreen platform: every control has a widget bound both ways, dialogs
// run modally and end themselves from worker threads through the queue, timers, message boxes
// shown from any thread, the file dialog's extra control and filter hook, tray and power-off.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <thread>

#include "gui_test.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/view.h"
#include "platform/ui/system.h"
#include "scratch.h"

namespace {

using nolui::ControlKind;
using nolui::ControlState;
using nolui::DialogModel;

// The ids run on from 100 to 112 and stay clear of IDOK and IDCANCEL, which share the dialog with
// them. The expected event texts are built from these values, so kApply logs as "command 100".
enum : int {
    kApply = 100,
    kCheck,
    kRadioA,
    kRadioB,
    kName,
    kCount,
    kKind,
    kFiles,
    kLabel,
    kBar,
    kLevel,
    kFrame,
    kPick
};

// Logs each callback it overrides as a short text, so a test can check both which one ran last and
// that none ran at all.
class Everything : public DialogModel {
  public:
    Everything() : DialogModel(u"Every control") {
        Add(kFrame, ControlKind::kGroup, u"Frame");
        Add(kLabel, ControlKind::kStaticText, u"File name");
        Add(kName, ControlKind::kEditText).limit = 6;
        // Starts with two digits, so a typed "3" has to be appended to give "123".
        Add(kCount, ControlKind::kNumberEdit, u"12");
        Add(kCheck, ControlKind::kCheckBox, u"Check");
        // Both radio buttons carry group 1, which is what makes choosing one clear the other.
        Add(kRadioA, ControlKind::kRadio, u"A").group = 1;
        Add(kRadioB, ControlKind::kRadio, u"B").group = 1;
        Add(kKind, ControlKind::kComboBox).rows = {{{u"MPEG-1"}}, {{u"WAVE"}}, {{u"AIFF"}}};
        ControlState& files = Add(kFiles, ControlKind::kListView);
        files.columns = {u"File", u"Frames"};
        files.rows = {{{u"a.avi", u"100"}}, {{u"b.avi", u"200"}}};
        Add(kBar, ControlKind::kProgressBar).pos = 40;
        Add(kLevel, ControlKind::kSlider).max = 10;
        Add(kPick, ControlKind::kIconButton, u"...").icon = "document-open";
        Add(kApply, ControlKind::kPushButton, u"&Apply");
        Add(IDOK, ControlKind::kPushButton, u"OK");
        Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
    }
    std::vector<std::string> events;

  protected:
    // Logs first, then changes the label, then hands every id on to the base class, so this adds
    // to the stock handling and does not replace it.
    void OnCommand(int id) override {
        events.push_back("command " + std::to_string(id));
        if (id == kApply) SetText(kLabel, u"Applied");
        DialogModel::OnCommand(id);
    }
    void OnChange(int id) override { events.push_back("change " + std::to_string(id)); }
    void OnSelection(int id) override { events.push_back("selection " + std::to_string(id)); }
};

// Drives one window in both directions: first real clicks and keys on the widgets with the model
// checked after each, then changes made on the model with the widgets checked.
TEST(DialogWindow, EveryControlHasAWidgetAndUserActionsReachTheModel) {
    Everything d;
    auto window = nolui::qt::MakeWindow(d);
    for (int id : d.Ids()) EXPECT_NE(window->Widget(id), nullptr) << id;
    window->show();

    auto* apply = qobject_cast<QPushButton*>(window->Widget(kApply));
    ASSERT_NE(apply, nullptr);
    apply->click();
    // The label was set after the command was logged, so a text change reported back as a user
    // action would stand last here instead.
    EXPECT_EQ(d.events.back(), "command " + std::to_string(kApply));
    EXPECT_EQ(qobject_cast<QLabel*>(window->Widget(kLabel))->text(), "Applied");

    auto* check = qobject_cast<QCheckBox*>(window->Widget(kCheck));
    check->click();
    EXPECT_TRUE(d.Checked(kCheck));
    EXPECT_TRUE(check->isChecked());

    auto* a = qobject_cast<QRadioButton*>(window->Widget(kRadioA));
    auto* b = qobject_cast<QRadioButton*>(window->Widget(kRadioB));
    a->click();
    // Clicking A first gives B something to clear; with B alone, the checks that A is off would
    // pass even if grouping did nothing.
    b->click();
    EXPECT_FALSE(d.Checked(kRadioA));
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(b->isChecked());

    auto* name = qobject_cast<QLineEdit*>(window->Widget(kName));
    QTest::keyClicks(name, "clip01x");  // the limit cuts the seventh character
    EXPECT_EQ(d.Text(kName), u"clip01");
    EXPECT_EQ(name->text(), "clip01");
    auto* count = qobject_cast<QLineEdit*>(window->Widget(kCount));
    QTest::keyClicks(count, "3a");  // the letter never reaches the model
    EXPECT_EQ(d.Text(kCount), u"123");

    auto* kind = qobject_cast<QComboBox*>(window->Widget(kKind));
    EXPECT_EQ(kind->count(), 3);
    EXPECT_EQ(kind->currentIndex(), -1);  // as the model: nothing chosen yet
    // Gives the Down key a known start: from row 0 (MPEG-1) it must land on row 1 (WAVE).
    d.SetSelection(kKind, 0);
    EXPECT_EQ(kind->currentText(), "MPEG-1");
    kind->setFocus();
    QTest::keyClick(kind, Qt::Key_Down);
    EXPECT_EQ(d.Selection(kKind), 1);
    EXPECT_EQ(d.events.back(), "selection " + std::to_string(kKind));

    auto* files = qobject_cast<QTreeWidget*>(window->Widget(kFiles));
    EXPECT_EQ(files->topLevelItemCount(), 2);
    EXPECT_EQ(files->topLevelItem(1)->text(1), "200");
    const QRect second = files->visualItemRect(files->topLevelItem(1));
    // The click goes to the viewport because visualItemRect() gives its rectangle in viewport
    // coordinates, not in those of the tree widget.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(d.Selection(kFiles), 1);

    // The model's own changes reach the widgets, and do not come back as user actions.
    const size_t before = d.events.size();
    // Row 1 was selected by the click above, so this is a real change, and an echo of it would add
    // a "selection" event to the log.
    d.SetSelection(kFiles, 0);
    d.SetItems(kKind, {u"one"});
    d.SetPos(kBar, 70);
    d.Enable(kApply, false);
    d.Show(kPick, false);
    d.SetText(kName, u"other");
    d.SetCaption(u"50 %");
    EXPECT_EQ(d.events.size(), before);
    EXPECT_TRUE(files->topLevelItem(0)->isSelected());
    EXPECT_EQ(kind->count(), 1);
    EXPECT_EQ(qobject_cast<QProgressBar*>(window->Widget(kBar))->value(), 70);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(window->Widget(kPick)->isHidden());
    EXPECT_EQ(name->text(), "other");
    EXPECT_EQ(window->windowTitle(), "50 %");
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "ui-every-control").empty());
}

// The view places only two of the three controls. The OK button is left out of its layout so that
// the test can see MakeWindow still give it a widget.
TEST(DialogWindow, AViewLaysOutItsOwnWidgetsAndTheRestIsStillBound) {
    struct Small : DialogModel {
        Small() : DialogModel(u"Small") {
            Add(kLabel, ControlKind::kStaticText, u"Label");
            Add(kName, ControlKind::kEditText);
            Add(IDOK, ControlKind::kPushButton, u"OK");
        }
    };
    int built = 0;
    nolui::qt::RegisterView<Small>([&](nolui::qt::DialogWindow& w, Small&) {
        ++built;
        auto* layout = new QVBoxLayout(&w);
        layout->addLayout(w.Row({kLabel, kName}));
    });
    Small d;
    auto window = nolui::qt::MakeWindow(d);
    EXPECT_EQ(built, 1);
    EXPECT_NE(window->Widget(IDOK), nullptr);
    // Views are kept by model type and outlive the window. The registered lambda refers to the
    // local built, so it has to be taken out before the test returns.
    nolui::qt::RegisterView(std::type_index(typeid(Small)), nullptr);
}

// Checks which control each static text points to, the text its label holds, and then that Alt
// with the mnemonic letter really moves the focus.
TEST(DialogWindow, StaticTextsGiveTheirMnemonicToTheNextControlThatTakesTheFocus) {
    enum : int { kNameLabel = 1, kNameEdit, kBoth, kNote, kAlone, kLast };
    struct Labelled : DialogModel {
        Labelled() : DialogModel(u"Labelled") {
            Add(kNameLabel, ControlKind::kStaticText, u"&Name");
            Add(kNameEdit, ControlKind::kEditText);
            // "&&" stands for a plain ampersand and the single "&" marks J, so this reads "Tom &
            // Jerry" and answers to Alt+J. Its target is the check box, beyond the note that
            // follows.
            Add(kBoth, ControlKind::kStaticText, u"Tom && &Jerry");
            Add(kNote, ControlKind::kStaticText, u"(a note)");  // passed over
            Add(kCheck, ControlKind::kCheckBox, u"Check");
            Add(kAlone, ControlKind::kStaticText, u"&Last && least");
        }
    };
    Labelled d;
    auto window = nolui::qt::MakeWindow(d);
    // One expected result per static text. A label with a buddy keeps its markup, since QLabel
    // resolves it; one without a buddy would show the ampersands as they are, so "&Last && least"
    // must arrive as "Last & least".
    struct Case {
        int label;
        int buddy;  // 0: none
        const char* text;
    };
    for (const Case& c :
         {Case{kNameLabel, kNameEdit, "&Name"}, Case{kBoth, kCheck, "Tom && &Jerry"},
          Case{kNote, kCheck, "(a note)"}, Case{kAlone, 0, "Last & least"}}) {
        auto* label = qobject_cast<QLabel*>(window->Widget(c.label));
        ASSERT_NE(label, nullptr) << c.label;
        EXPECT_EQ(label->buddy(), c.buddy ? window->Widget(c.buddy) : nullptr) << c.label;
        EXPECT_EQ(label->text(), c.text) << c.label;
    }
    // A later text keeps its mnemonic.
    d.SetText(kNameLabel, u"&File");
    EXPECT_EQ(qobject_cast<QLabel*>(window->Widget(kNameLabel))->text(), "&File");
    // With no buddy, a later text loses its mark too: "&Gone" becomes "Gone".
    d.SetText(kAlone, u"&Gone");
    EXPECT_EQ(qobject_cast<QLabel*>(window->Widget(kAlone))->text(), "Gone");

    window->show();
    // Mnemonics and keyboard focus work only in an active window, so the test stops here if
    // activation fails.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Puts the focus elsewhere first, so that Alt+F has to move it. F is the letter of the text
    // set later, "&File", not of the first one, "&Name".
    window->Widget(kCheck)->setFocus();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(window->Widget(kNameEdit)->hasFocus());
    QTest::keyClick(window.get(), Qt::Key_J, Qt::AltModifier);
    EXPECT_TRUE(window->Widget(kCheck)->hasFocus());
}

TEST(DialogWindow, DeleteInAListGoesToTheModelAndSlidersDrawTheirTicks) {
    struct Listed : DialogModel {
        Listed() : DialogModel(u"Listed") {
            ControlState& files = Add(kFiles, ControlKind::kListView);
            files.rows = {{{u"a.avi"}}, {{u"b.avi"}}};
            // Row 1, "b.avi", is the one Delete must remove, which leaves "a.avi" as the single
            // row.
            files.selection = 1;
            Add(kLevel, ControlKind::kSlider).max = 100;
        }
        std::vector<UINT> keys;

      protected:
        // Records the key before looking at it, so keys shows everything the model was asked
        // about, handled or not. The row is removed from the model alone; the test then checks
        // that the widget followed.
        bool OnKey(int id, UINT key) override {
            keys.push_back(key);
            if (id != kFiles || key != nolui::kKeyDelete) return false;
            RemoveRow(kFiles, Selection(kFiles));
            return true;
        }
    };
    Listed d;
    auto window = nolui::qt::MakeWindow(d);
    window->show();
    auto* files = qobject_cast<QTreeWidget*>(window->Widget(kFiles));
    files->setFocus();
    QTest::keyClick(files, Qt::Key_Delete);
    QTest::keyClick(files, Qt::Key_Down);  // not a key the model is asked about
    EXPECT_EQ(d.keys, std::vector<UINT>{nolui::kKeyDelete});
    ASSERT_EQ(files->topLevelItemCount(), 1);
    EXPECT_EQ(files->topLevelItem(0)->text(0), "a.avi");

    // The tick positions lie within the slider's maximum of 100, and the test reads them back from
    // the widget's dynamic property "ticks".
    d.SetTicks(kLevel, {0, 25, 100});
    EXPECT_EQ(window->Widget(kLevel)->property("ticks").value<QList<int>>(),
              (QList<int>{0, 25, 100}));
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "ui-list-and-ticked-slider").empty());
}

// Ends when its worker says so; counts the progress messages.
class Worked final : public DialogModel {
  public:
    Worked() : DialogModel(u"Working") { Add(IDCANCEL, ControlKind::kPushButton, u"Cancel"); }
    // Lets RunModal run this dialog offscreen; Everything, which does not override it, is
    // cancelled there at once.
    bool Unattended() const override { return true; }
    std::vector<WPARAM> progress;
    int ticks = 0;
    // Called from OnInit, so a test can take the dialog's target and start its worker once the
    // modal run has begun.
    std::function<void()> on_init;

  protected:
    void OnInit() override {
        SetTimer(1, 5);
        if (on_init) on_init();
    }
    void OnTimer(UINT_PTR) override { ++ticks; }
    // Two private messages: WM_APP + 1 carries a progress number in wparam, WM_APP + 2 ends the
    // dialog with the result in lparam.
    void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
        if (msg == WM_APP + 1) progress.push_back(wparam);
        if (msg == WM_APP + 2) EndDialog(static_cast<int>(lparam));
    }
};

// The worker never touches the dialog itself: it holds its own copy of the target and only posts.
// The messages are handled in the modal loop, in the order they were posted.
TEST(QtRunner, AWorkerThreadEndsAModalDialogThroughTheQueue) {
    Worked d;
    std::thread worker;
    d.on_init = [&] {
        nolui::DialogTarget target = d.Target();
        worker = std::thread([target] {
            for (WPARAM n = 0; n < 50; ++n) target.Post(WM_APP + 1, n);
            // Leaves the modal loop time for the dialog's timer to tick before the end message
            // arrives; the check on ticks depends on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            target.Post(WM_APP + 2, 0, IDCANCEL);
        });
    };
    EXPECT_EQ(nolui::RunModal(d, nullptr), IDCANCEL);
    worker.join();
    // Stops the test on a wrong count, so the loop below cannot index past the end. The end
    // message is posted after all 50 numbers, so none may be missing.
    ASSERT_EQ(d.progress.size(), 50u);
    for (WPARAM n = 0; n < 50; ++n) EXPECT_EQ(d.progress[n], n);
    EXPECT_GT(d.ticks, 0);  // its timer ran inside the modal loop
    // Worked does not kill its timer, so ending the dialog must have done it.
    EXPECT_FALSE(d.HasTimer(1));
}

TEST(QtRunner, ADialogThatNeedsAPersonIsAnsweredOffscreenAtOnce) {
    Everything d;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nolui::RunModal(d, nullptr), IDCANCEL);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Every control: no one can answer here"),
              std::string::npos);
}

// Each box is answered by its button set: Yes for yes/no, Cancel for yes/no/cancel, OK for a lone
// OK. What would have been shown goes to stderr as "caption: text", with "Error" for an empty
// caption.
TEST(QtBoxes, OffscreenABoxWritesItsTextAndTakesItsDefault) {
    EXPECT_FALSE(nolui::qt::PersonCanAnswer());
    testing::internal::CaptureStderr();
    EXPECT_EQ(nolui::MessageBox(nullptr, u"Disk full", u"Encoder", MB_YESNO), IDYES);
    // A question that could throw work away keeps it: Cancel.
    EXPECT_EQ(nolui::MessageBox(nullptr, u"Save?", u"List", MB_YESNOCANCEL), IDCANCEL);
    int from_worker = 0;
    // The GUI thread is blocked in join() meanwhile, so the box must be answered without its event
    // loop or the test would hang.
    std::thread([&] { from_worker = nolui::MessageBox(nullptr, u"Later", u"", MB_OK); }).join();
    EXPECT_EQ(from_worker, IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Encoder: Disk full\nList: Save?\nError: Later\n");
}

TEST(QtBoxes, AWorkerWaitsForItsBoxWhileTheGuiThreadGoesOn) {
    std::vector<std::u16string> shown;
    // Answers yes/no with No, unlike the offscreen default of Yes, so the result shows that this
    // function was asked. The mask drops the icon bits that the worker adds to the style.
    nolui::qt::SetBoxAnswers([&](const nolui::BoxRequest& r) {
        shown.push_back(r.text);
        return (r.style & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    });
    Worked d;
    std::thread worker;
    std::atomic<int> answer{0};
    d.on_init = [&] {
        nolui::DialogTarget target = d.Target();
        worker = std::thread([target, &answer] {
            answer = nolui::MessageBox(nullptr, u"Go on?", u"Encoder", MB_YESNO | MB_ICONQUESTION);
            // Posted only after the box has returned, so the modal loop is still running while the
            // worker waits for its answer.
            target.Post(WM_APP + 2, 0, IDOK);
        });
    };
    EXPECT_EQ(nolui::RunModal(d, nullptr), IDOK);
    worker.join();
    EXPECT_EQ(answer.load(), IDNO);
    EXPECT_EQ(shown, std::vector<std::u16string>{u"Go on?"});
    // On the GUI thread itself.
    EXPECT_EQ(nolui::MessageBox(nullptr, u"Done", u"Encoder", MB_OKCANCEL), IDOK);
    // The function refers to the local list shown, so it must be removed before the test ends.
    nolui::qt::SetBoxAnswers(nullptr);
}

// Plays the user inside an open save dialog: switches the file type, fills in the extra field and
// accepts. The result must then carry the name changed by the hook, the filter index and the
// field's text.
TEST(QtFileDialog, TheExtraFieldAndTheFilterHook) {
    namespace fs = std::filesystem;
    const fs::path dir = nol_test::NewScratchFolder("nol-qt-files");
    std::vector<int> filters_seen;
    nolui::OpenFileRequest r;
    r.save = true;
    // Pairs of name and pattern, each ended by a null character. The length is passed explicitly
    // because a plain pointer would stop after "MPEG-1 audio"; std::size also counts the literal's
    // own terminator, which forms the closing empty text.
    static constexpr char16_t kFilter[] =
        u"MPEG-1 audio\0*.mpa\0WAVE\0*.wav\0All Files (*.*)\0*.*\0";
    r.filter = std::u16string(kFilter, std::size(kFilter));  // ends with its empty text
    r.initial_folder = std::u16string(dir.u16string());
    r.file_name = u"take";
    r.extra.kind = nolui::ExtraFieldKind::kEditText;
    r.extra.label = u"Template name";
    r.extra.text = u"old";
    // Filters count from 1, so WAVE is 2 and turns "take" into "take.wav". The list of indexes
    // seen must be just {2}: opening with the first filter is not reported as a change.
    r.filter_changed = [&](int index, nolui::FileDialogControls& controls) {
        filters_seen.push_back(index);
        if (index == 2) controls.SetFileName(controls.FileName() + u".wav");
    };
    nolui::qt::SetFileDialogActor([](QFileDialog& dialog) {
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        types->setFocus();
        // Moves from the first type to the second, which has to run the filter hook before the
        // dialog is accepted below.
        QTest::keyClick(types, Qt::Key_Down);
        auto* extra = dialog.findChild<QLineEdit*>(QStringLiteral("extraField"));
        ASSERT_NE(extra, nullptr);
        extra->setText(QStringLiteral("Film"));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog&>(dialog).accept();
    });
    const nolui::OpenFileResult result = nolui::FileDialogs().OpenFile(r);
    nolui::qt::SetFileDialogActor(nullptr);
    EXPECT_EQ(filters_seen, std::vector<int>{2});
    EXPECT_TRUE(result.chosen);
    EXPECT_EQ(result.path, (dir / "take.wav").u16string());
    // file_offset is where the file name starts in the path, so the part before it is the folder
    // with its closing slash.
    EXPECT_EQ(result.path.substr(0, result.file_offset), dir.u16string() + u"/");
    EXPECT_EQ(result.filter_index, 2);
    EXPECT_EQ(result.extra.text, u"Film");
    // Offscreen without an actor nobody answers: cancelled at once.
    EXPECT_FALSE(nolui::FileDialogs().OpenFile(r).chosen);
    fs::remove_all(dir);
}

TEST(SystemPorts, NoTrayOffscreenAndNoPowerOffWithoutLogind) {
    EXPECT_EQ(nolui::Tray().Add(nolui::TrayRequest{u"50 %", "", nullptr}), nullptr);
    // Set before Power() is used, so that the PowerOff() call below finds no system bus and does
    // not reach the one of the machine running the tests.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/nol-test-bus");
    EXPECT_FALSE(nolui::Power().CanPowerOff());
    EXPECT_FALSE(nolui::Power().PowerOff());
}

TEST(WarningHandler, FailsTheTestOnAWarningButNotOnAHarmlessNotice) {
    // Passes only if the warning raises exactly one non-fatal failure containing this text; the
    // macro catches it, so the test itself does not fail.
    EXPECT_NONFATAL_FAILURE(qWarning("a real problem"), "Qt warning: a real problem");
    qWarning("This plugin does not support raise()");
}

// Under Xvfb (NOL_UI_PLATFORM=xcb): a window shows on an X11 display.
TEST(Smoke, AWindowShowsOnTheDisplay) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under Xvfb with NOL_UI_PLATFORM=xcb";
    EXPECT_TRUE(nolui::qt::PersonCanAnswer());
    Everything d;
    auto window = nolui::qt::MakeWindow(d);
    window->show();
    // An X11 server shows windows asynchronously, so the picture is taken only after the window
    // has been exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "ui-every-control-x11").empty());
}

}  // namespace
