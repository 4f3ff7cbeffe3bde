// The views of the Templates, Load and Save parameters, template name, Encoder Control and About
// dialogs on the offscreen platform: every control the model declares has a widget, what the
// user does with the widgets reaches the model, and the Templates and Encoder Control windows
// are grabbed as a person would see them.
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <cstring>
#include <functional>
#include <memory>

#include "Dialogs.h"
#include "SmallDialogs.h"
#include "TemplateStore.h"
#include "TimecodeWidget.h"
#include "gui_test.h"
#include "lumo_test_support.h"
#include "platform/ui/qt/view.h"

namespace {

using lumo::EncoderControlDialog;
using lumo::ParamsDialog;
using lumo::TemplatesDialog;
using nolui::DialogModel;

// Finds the widget the window made for a control id and casts it to W. A missing widget or one of
// another class is recorded as a failure with the id, but null is still returned, because an
// ASSERT cannot be used in a function that returns a value. Callers use the result straight away,
// so a wrong id or type shows up as this message just before a crash.
template <class W>
W* As(nolui::qt::DialogWindow& w, int id) {
    W* widget = qobject_cast<W*>(w.Widget(id));
    EXPECT_NE(widget, nullptr) << id;
    return widget;
}

// The click goes to the viewport, not the list, because visualItemRect gives viewport coordinates
// and that child widget is the one that receives mouse events. The list must be shown first so
// that its rows are laid out.
void ClickRow(QListWidget* list, int row) {
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

class CoreViews : public ::testing::Test {
  protected:
    void SetUp() override {
        // DefaultItem is shared by the whole process, so it is reset here and again in TearDown;
        // changes made by one test then cannot reach the next.
        DefaultItem.SetDefaults();
        ASSERT_TRUE(InitTemplateStore());
        std::memset(&control_, 0, sizeof control_);
        // Must follow the memset, which would clear the size again.
        control_.size = sizeof control_;
        u16copy(title_, kTitleChars, u"clip.avi");
    }
    void TearDown() override { DefaultItem.SetDefaults(); }

    // As a member this is constructed before SetUp fills the template store and destroyed after
    // TearDown, so it spans every registry access of the test.
    lumo_test::ScopedRegistry registry_;
    JobItem item_;
    EncoderControl control_;
    char16_t title_[kTitleChars];
};

TEST_F(CoreViews, EveryControlHasAWidget) {
    // The table holds factories, not dialogs: each model is built only when its turn comes and is
    // gone before the next one is made.
    const struct {
        const char* name;
        std::function<std::unique_ptr<DialogModel>()> make;
    } cases[] = {
        {"templates", [] { return std::make_unique<lumo::Ctemplate>(nullptr); }},
        {"load", [&] { return std::make_unique<lumo::Cload>(item_); }},
        {"save", [&] { return std::make_unique<lumo::Csave>(item_); }},
        {"title", [&] { return std::make_unique<lumo::Ctitle>(title_); }},
        {"encoder control", [&] { return std::make_unique<lumo::Cecl>(nullptr, &control_); }},
        {"about", [] { return std::make_unique<lumo::CAboutDlg>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DialogModel> d = c.make();
        d->Begin(nullptr);
        auto window = nolui::qt::MakeWindow(*d);
        // The model's own id list drives the check, so a control added to a dialog later is
        // covered without a change here.
        for (int id : d->Ids()) EXPECT_NE(window->Widget(id), nullptr) << id;
        EXPECT_EQ(window->windowTitle().toStdU16String(), d->Caption());
    }
}

TEST_F(CoreViews, TemplatesWidgetsDriveTheModel) {
    lumo_test::RecordingBoxes boxes;
    // Deleting a template asks first; this is the answer the recorder gives, so the Delete key
    // below really removes the row.
    boxes.answer = IDYES;
    lumo::Ctemplate d(nullptr);
    d.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(d);
    window->show();
    auto* list = As<QListWidget>(*window, TemplatesDialog::kList);
    // Fatal, because item(5) on a shorter list would be a null pointer.
    ASSERT_EQ(list->count(), 6);
    EXPECT_EQ(list->item(5)->text(), "PAL DVD multiangle");
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "templates-first-run").empty());

    ClickRow(list, 2);
    EXPECT_EQ(d.logic().selection(), 2);
    auto* up = As<QToolButton>(*window, TemplatesDialog::kMoveUp);
    ASSERT_TRUE(up->isEnabled());
    up->click();
    // The slot number travels with its row: after the move the order is 0, 2, 1, 3, 4, 5, so row 1
    // holds slot 2, and the selection follows it there.
    EXPECT_EQ(d.logic().rows()[1].entry.slot, 2);
    EXPECT_EQ(list->item(1)->text(), "NTSC DVD with IVTC");
    EXPECT_EQ(list->currentRow(), 1);

    list->setFocus();
    // Delete acts on the current row, which is row 1 since the move, hence the title in the
    // question.
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Are you sure you want to delete 'NTSC DVD with IVTC' ?");
    EXPECT_EQ(list->count(), 5);

    As<QRadioButton>(*window, TemplatesDialog::kUseLastUsed)->click();
    EXPECT_EQ(d.logic().choice(), TemplatesDialog::Choice::kLastUsed);
    // With the last used settings chosen, the list and its Load button have nothing to act on and
    // are disabled.
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(As<QPushButton>(*window, TemplatesDialog::kLoad)->isEnabled());
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "templates-last-used").empty());

    As<QPushButton>(*window, IDOK)->click();
    EXPECT_TRUE(d.Ended());
    EXPECT_EQ(d.EndCode(), IDOK);
    std::vector<BYTE> order;
    RegGetBinary(HKEY_CURRENT_USER, kTemplateStoreKey, "", &order);
    // One byte per row, holding the slot number. The order 0, 2, 1, 3, 4, 5 without the deleted
    // slot 2 leaves 0, 1, 3, 4, 5; the remaining slots are not renumbered.
    EXPECT_EQ(order, (std::vector<BYTE>{0, 1, 3, 4, 5}));
}

TEST_F(CoreViews, EncoderControlWidgetsDriveTheModel) {
    // Only the beginning of a template's name: the combo box is expected to come up on "NTSC DVD",
    // which starts with it.
    u16copy(control_.template_name, 260, u"NTSC");
    lumo::Cecl d(nullptr, &control_);
    d.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(d);
    window->show();
    auto* out = As<QLineEdit>(*window, EncoderControlDialog::kEclOut);
    EXPECT_FALSE(out->isEnabled());
    As<QCheckBox>(*window, EncoderControlDialog::kCreateEcl)->click();
    EXPECT_TRUE(out->isEnabled());
    QTest::keyClicks(out, "/tmp/jobs.ecl");
    As<QRadioButton>(*window, EncoderControlDialog::kUseTemplate)->click();
    auto* templates = As<QComboBox>(*window, EncoderControlDialog::kTemplates);
    EXPECT_EQ(templates->currentText(), "NTSC DVD");
    templates->setFocus();
    // One step down from "NTSC DVD" reaches "NTSC DVD with IVTC", the name expected in control_
    // after OK.
    QTest::keyClick(templates, Qt::Key_Down);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "encoder-control").empty());
    As<QPushButton>(*window, IDOK)->click();
    EXPECT_EQ(d.EndCode(), IDOK);
    // The dialog was given a pointer to control_, so its results are read from the fixture's own
    // structure once OK has ended it.
    EXPECT_EQ(control_.ecl_out, 1);
    EXPECT_EQ(control_.use_template, 1);
    EXPECT_EQ(Utf16ToUtf8(control_.template_name), "NTSC DVD with IVTC");
}

TEST_F(CoreViews, ParameterDialogsAndTheTemplateName) {
    lumo::Cload load(item_);
    load.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(load);
    window->show();
    auto* name = As<QLineEdit>(*window, ParamsDialog::kFileName);
    EXPECT_FALSE(name->isEnabled());
    As<QRadioButton>(*window, ParamsDialog::kFromFile)->click();
    EXPECT_TRUE(name->isEnabled());
    EXPECT_FALSE(As<QListWidget>(*window, ParamsDialog::kList)->isEnabled());
    As<QPushButton>(*window, IDOK)->click();  // no file name: stays open
    EXPECT_FALSE(load.Ended());

    lumo::Ctitle title(title_);
    title.Begin(nullptr);
    auto title_window = nolui::qt::MakeWindow(title);
    title_window->show();
    auto* edit = As<QLineEdit>(*title_window, lumo::TitleDialog::kName);
    EXPECT_EQ(edit->text(), "clip.avi");
    // Without the selection the typed text would be added to "clip.avi" instead of replacing it.
    edit->selectAll();
    QTest::keyClicks(edit, "Night shots");
    As<QPushButton>(*title_window, IDOK)->click();
    EXPECT_EQ(title.EndCode(), IDOK);
    EXPECT_EQ(Utf16ToUtf8(title_), "Night shots");
}

// A dialog at 30 frames a second that takes every value.
class TimecodeHost final : public lumo::TimecodeHost {
  public:
    // A step is applied without being noted in sets, so the test can tell stepping from setting a
    // whole value.
    void OnTimecodeAdd(lumo::TimecodeGroup& group, uint32_t step) override {
        group.SetValue(converter.Add(group.GetValue(-1), step));
    }
    void OnTimecodeSet(lumo::TimecodeGroup& group, uint32_t tc) override {
        sets.push_back(tc);
        group.SetValue(tc);
    }
    TCT<30, 4000> converter;
    // Values received through OnTimecodeSet, in order; the test watches its size to see whether a
    // paste or drop reached the host.
    std::vector<uint32_t> sets;
};

TEST(TimecodeWidget, KeysTypingCopyAndDrops) {
    TimecodeHost host;
    QWidget window;
    auto* a = new lumo::TimecodeWidget(&host, &window);
    auto* b = new lumo::TimecodeWidget(&host, &window);
    auto* box = new QVBoxLayout(&window);
    box->addWidget(a);
    box->addWidget(b);
    // Links the two widgets: after a's last field the focus goes on to b's hours.
    a->SetNext(b->edit(0));
    window.show();
    window.activateWindow();
    // The hasFocus checks below hold only in an active window, so the test stops here if
    // activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    a->group().SetValue(0x0000001D);  // 00:00:00:29
    a->edit(3)->setFocus();
    // The value packs hours, minutes, seconds and frames in one byte each, hours highest. At 30
    // frames a second, 29 (0x1D) plus one frame carries into the seconds: 0x00000100.
    QTest::keyClick(a->edit(3), Qt::Key_Up);
    EXPECT_EQ(a->group().value(), 0x00000100u);
    EXPECT_EQ(a->edit(2)->text(), "01");
    EXPECT_EQ(a->edit(3)->text(), "00");
    // Page Down in the seconds field takes off five seconds. From 00:00:01:00 that passes midnight
    // backwards to 23:59:56:00, which packs as 0x17, 0x3B, 0x38, 0x00.
    QTest::keyClick(a->edit(2), Qt::Key_PageDown);
    EXPECT_EQ(a->group().value(), 0x173B3800u);  // 23:59:56:00
    EXPECT_FALSE(nolui::qt::test::Grab(&window, "timecode-fields").empty());

    // Two digits typed move the focus on, the last field's to the next field's hours.
    a->edit(1)->setFocus();
    a->edit(1)->selectAll();
    QTest::keyClicks(a->edit(1), "12");
    EXPECT_TRUE(a->edit(2)->hasFocus());
    a->edit(3)->setFocus();
    a->edit(3)->selectAll();
    QTest::keyClicks(a->edit(3), "7");
    // One digit is not yet a full field, so the focus stays until the second one.
    EXPECT_TRUE(a->edit(3)->hasFocus());
    QTest::keyClicks(a->edit(3), "1");
    EXPECT_TRUE(b->edit(0)->hasFocus());

    // Paste before any copy changes nothing; a copied timecode pastes whole.
    lumo::TimecodeGroup::SetClipboard(0);
    QTest::keyClick(b->edit(0), Qt::Key_V, Qt::ControlModifier);
    // Still empty after the stepping and typing above too: neither goes through OnTimecodeSet.
    EXPECT_TRUE(host.sets.empty());
    a->group().SetValue(0x01020304);
    QTest::keyClick(a->edit(1), Qt::Key_C, Qt::ControlModifier);
    // Copied from the minutes and pasted into the seconds on purpose: the field that has the focus
    // does not matter, the whole value is carried.
    QTest::keyClick(b->edit(2), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(b->group().value(), 0x01020304u);

    // A drag carries the whole value; one dropped back on its own field changes nothing.
    a->group().SetValue(0x00050607);
    // The caller owns the data DragData returns. It is kept for both drops below.
    std::unique_ptr<QMimeData> data(a->DragData(1));
    const size_t before = host.sets.size();
    // The drop on its own widget is accepted, yet the host hears nothing, so the count stays as it
    // was.
    EXPECT_TRUE(a->Drop(data.get()));
    EXPECT_EQ(host.sets.size(), before);
    EXPECT_TRUE(b->Drop(data.get()));
    EXPECT_EQ(b->group().value(), 0x00050607u);
    QMimeData text;
    text.setText("00:01:02:03");
    // Plain text is refused even when it reads like a timecode.
    EXPECT_FALSE(b->Drop(&text));
}

}  // namespace
