// The views of the video settings, matrix and display extension dialogs and the option sheet on
// the offscreen platform: every control has a widget, what the user does with a widget of each
// kind reaches the model and the model's changes reach the widgets, nothing overlaps or is cut,
// and each window is grabbed as a person would see it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cstring>
#include <functional>
#include <memory>

#include "DisplayExtension.h"
#include "MatrixDialog.h"
#include "NolMatrices.h"
#include "NolTrace2.h"
#include "OptionSheet.h"
#include "VideoSettings.h"
#include "gui_test.h"
#include "lumo_test_support.h"
#include "platform/text.h"
#include "platform/ui/qt/view.h"

namespace {

using namespace lumo;
using nolui::DialogModel;
using nolui::qt::DialogWindow;

// Looks up the widget bound to a control id and casts it to the kind the test expects. The
// expectation is not fatal: for an unknown id or a widget of another class it records the id and
// still returns null, so a caller that has to stop there needs its own ASSERT_NE, as the matrix
// loop has.
template <class W>
W* As(DialogWindow& w, int id) {
    W* widget = qobject_cast<W*>(w.Widget(id));
    EXPECT_NE(widget, nullptr) << id;
    return widget;
}

// The counts fit together: 2 B pictures make M = 2 + 1 = 3, 4 P pictures make 4 + 1 = 5 groups of
// M, and 3 * 5 = 15 is the whole GOP. The settings test relies on these numbers, so changing one
// here changes what it must expect.
std::unique_ptr<JobItem> Item() {
    auto item = std::make_unique<JobItem>();
    item->ve_B_cnt = 2;
    item->ve_P_cnt = 4;
    item->ve_GOP_cnt = 15;
    item->xe_ps_pkt_siz = 2048;
    item->ve_seq_dpy_ext_custom_config = 1;
    // Starts the colour description ticked, so that the single click in the display extension test
    // turns it off.
    item->ve_seq_dpy_ext_color_description = 1;
    std::memcpy(item->ve_qmat_intra, nol_default_intra_matrix, 64);
    std::memcpy(item->ve_qmat_inter, nol_ramp_inter_matrix, 64);
    return item;
}

// Shows the window at its laid-out size; no two visible bound widgets of one parent overlap and
// no button or label is narrower or lower than its text needs.
void ShowAndCheck(DialogWindow& w) {
    w.show();
    w.adjustSize();
    // Lets pending layout and resize events run; the sizes read below are final only after that.
    QCoreApplication::processEvents();
    std::vector<QWidget*> shown;
    // Widgets on a tab page that is not in front are not visible and drop out here, so a sheet has
    // to be checked again after its page changes.
    for (const auto& [id, widget] : w.Widgets())
        if (widget->isVisible()) shown.push_back(widget);
    for (size_t i = 0; i < shown.size(); ++i) {
        QWidget* a = shown[i];
        if (qobject_cast<QAbstractButton*>(a) || qobject_cast<QLabel*>(a)) {
            const QSize need = a->minimumSizeHint();
            EXPECT_GE(a->width(), need.width()) << a->metaObject()->className() << " "
                                                << a->property("text").toString().toStdString();
            EXPECT_GE(a->height(), need.height()) << a->property("text").toString().toStdString();
        }
        for (size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* b = shown[j];
            // geometry() is relative to the parent, so rectangles of widgets with different
            // parents cannot be compared.
            if (a->parentWidget() != b->parentWidget()) continue;
            EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                << a->property("text").toString().toStdString() << " / "
                << b->property("text").toString().toStdString();
        }
    }
}

struct App {
    CNol app{};
    // Owns the tracer for as long as the struct lives; app.log only gets the raw pointer, so a
    // sheet using app must not outlive this struct.
    ComPtr<CNolTrace2> tracer = MakeComObject<CNolTrace2>();
    App() {
        // Has to come before the assignments below, which it would otherwise wipe out.
        std::memset(&app, 0, sizeof app);
        u16copy(app.m2v_ext, 8, u"mpv");
        app.loglevel = 1;
        app.log = tracer.get();
    }
};

// GoogleTest builds a new fixture for each test, so what one dialog writes into the item or the
// app does not reach the next test. The registry is declared first and is therefore set up before
// the other members and torn down after them.
class VideoViews : public ::testing::Test {
  protected:
    lumo_test::ScopedRegistry registry_;
    std::unique_ptr<JobItem> item_ = Item();
    App app_;
};

TEST_F(VideoViews, EveryControlHasAWidget) {
    const struct {
        const char* name;
        // A factory rather than a ready model, so that each dialog is built inside the loop, under
        // its own trace name.
        std::function<std::unique_ptr<DialogModel>()> make;
    } cases[] = {
        {"video settings", [&] { return std::make_unique<Cvset>(*item_); }},
        {"matrices",
         [&] {
             return std::make_unique<Cqmat>(
                 MakeMatrixSet(nol_default_intra_matrix, nol_ramp_inter_matrix));
         }},
        {"display extension", [&] { return std::make_unique<Csde>(*item_); }},
        {"automatic display extension", [&] { return std::make_unique<Csde1>(*item_); }},
        {"options",
         [&] { return std::make_unique<COptionSheet>(u"Options", 0, nullptr, 15, app_.app); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DialogModel> d = c.make();
        // Begin comes before MakeWindow here and in the other tests: the window is made from a
        // model that has already been started. The window is also declared after its model, so it
        // is destroyed first.
        d->Begin(nullptr);
        auto window = nolui::qt::MakeWindow(*d);
        for (int id : d->Ids()) EXPECT_NE(window->Widget(id), nullptr) << id;
        EXPECT_EQ(window->windowTitle().toStdU16String(), d->Caption());
        // The title is read whole in the window manager's frame: the window is as wide as the
        // title in bold beside the frame's icon and three buttons (24 pixels each at least).
        window->show();
        window->adjustSize();
        QFont bold = window->font();
        bold.setBold(true);
        // The allowance is 4 * 24 = 96 pixels: a title 200 pixels wide in bold needs a window of
        // at least 296.
        EXPECT_GE(window->width(),
                  QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 4 * 24)
            << window->windowTitle().toStdString();
    }
}

TEST_F(VideoViews, VideoSettingsWidgetsDriveTheModel) {
    using namespace vset_id;
    Cvset d(*item_);
    d.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(d);
    ShowAndCheck(*window);
    EXPECT_TRUE(nolui::qt::test::Grab(window.get(), "video-settings").size() > 0);
    // The up-down pairs are found by object name, which is their id in decimal; their arrow
    // buttons add a suffix, as in "2134-up".
    for (int updown : {2133, 2134, 2135, 2136, 2153})
        EXPECT_NE(window->findChild<QWidget*>(QString::number(updown)), nullptr) << updown;
    auto* gop = As<QLineEdit>(*window, kGopHeader);
    EXPECT_FALSE(gop->isEnabled());
    // Typing into an edit and leaving it.
    auto* m = As<QLineEdit>(*window, kM);
    m->setFocus();
    m->selectAll();
    QTest::keyClicks(m, "1");
    // Moving the focus away ends the edit before the model is read.
    As<QLineEdit>(*window, kNM)->setFocus();
    EXPECT_EQ(d.m(), 1);
    EXPECT_TRUE(gop->isEnabled());
    // With M at 1 and five groups, one sequence takes 1 * 5 = 5 pictures, so the 15 pictures hold
    // 15 / 5 = 3 of them. At the initial M of 3 it took all 15.
    EXPECT_EQ(gop->text(), "3");
    // An up-down arrow: the model takes one step and refuses the next past the range.
    auto* up = window->findChild<QToolButton*>("2134-up");
    ASSERT_NE(up, nullptr);
    up->click();
    up->click();
    up->click();
    EXPECT_EQ(d.nm(), 5);
    EXPECT_EQ(As<QLineEdit>(*window, kNM)->text(), "5");
    // Sixteen characters are the slash and the 15 pictures: IPPPP three times, without B pictures
    // because M is 1.
    EXPECT_EQ(As<QLabel>(*window, kGopText)->text().left(16), "/IPPPPIPPPPIPPPP");
    // Check boxes and their coupling.
    for (int id : {kClosedGops, kFixedGop, kEqualGop}) As<QCheckBox>(*window, id)->click();
    // This box was never clicked; the three clicks above tick it, and they also lock the closed
    // GOPs box.
    EXPECT_TRUE(As<QCheckBox>(*window, kMultiangle)->isChecked());
    EXPECT_FALSE(As<QCheckBox>(*window, kClosedGops)->isEnabled());
    // Radios.
    As<QRadioButton>(*window, kNonlinear)->click();
    EXPECT_FALSE(As<QRadioButton>(*window, kLinear)->isChecked());
    EXPECT_TRUE(nolui::qt::test::Grab(window.get(), "video-settings-multiangle").size() > 0);
    As<QPushButton>(*window, IDOK)->click();
    EXPECT_EQ(d.EndCode(), IDOK);
    // Read after OK, when the item holds the result: P is 5 - 1 = 4 and B is 1 - 1 = 0, while the
    // GOP length stays 15.
    EXPECT_EQ(item_->ve_q_scale_type, 1);
    EXPECT_EQ(item_->ve_GOP_cnt, 15);
    EXPECT_EQ(item_->ve_P_cnt, 4);
    EXPECT_EQ(item_->ve_B_cnt, 0);
}

TEST_F(VideoViews, MatrixCellsAreBoundAndPlacedInTheirGrids) {
    using namespace qmat_id;
    Cqmat d(MakeMatrixSet(nol_default_intra_matrix, nol_ramp_inter_matrix));
    d.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(d);
    ShowAndCheck(*window);
    EXPECT_TRUE(nolui::qt::test::Grab(window.get(), "quantizer-matrices").size() > 0);
    for (int which = 0; which < 2; ++which)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                auto* cell = As<QLineEdit>(*window, Cell(which, r, c));
                // Fatal on purpose, since the next lines dereference the cell.
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(cell->text().toStdU16String(), d.Text(Cell(which, r, c)));
                // Rows go down and columns right; the non-intra grid is right of the intra one.
                if (c > 0) {
                    // right() is the last pixel column inside a widget (x + width - 1), so
                    // strictly greater means the two cells share no pixel.
                    EXPECT_GT(cell->x(), window->Widget(Cell(which, r, c - 1))->geometry().right());
                }
                if (r > 0) {
                    EXPECT_GT(cell->y(),
                              window->Widget(Cell(which, r - 1, c))->geometry().bottom());
                }
            }
    EXPECT_GT(window->Widget(Cell(1, 0, 0))->x(),
              window->Widget(Cell(0, 0, 7))->geometry().right());
    // Typing into a cell reaches the model; the model's text reaches the cell.
    auto* cell = As<QLineEdit>(*window, Cell(0, 0, 1));
    cell->setFocus();
    cell->selectAll();
    QTest::keyClicks(cell, "300");
    // A cell takes two digits, so the third key is dropped and 300 becomes 30.
    EXPECT_EQ(cell->text(), "30");
    // Row 0, column 1 is element 0 * 8 + 1 = 1 of the matrix.
    EXPECT_EQ(d.matrices().Matrix(0)[1], 30);
    auto* preset = As<QComboBox>(*window, kPreset);
    EXPECT_EQ(preset->currentIndex(), -1);
    EXPECT_TRUE(As<QPushButton>(*window, kSave)->isEnabled());
    // A preset chosen in the list rewrites the cells without raising their editing.
    preset->setCurrentIndex(3);
    // Setting the index from code does not raise activated, which Qt sends only for a user's
    // choice, so the test emits it itself.
    emit preset->activated(3);
    EXPECT_EQ(d.Selection(kPreset), 3);
    EXPECT_EQ(As<QLineEdit>(*window, Cell(0, 0, 7))->text(), "99");
    EXPECT_EQ(d.Selection(kPreset), 3);
    EXPECT_TRUE(As<QToolButton>(*window, kInterUpperToLower)->isEnabled());
    As<QToolButton>(*window, kInterUpperToLower)->click();
    // The click uses up its own button: it was enabled just before and is disabled once the model
    // has acted.
    EXPECT_FALSE(As<QToolButton>(*window, kInterUpperToLower)->isEnabled());
    EXPECT_TRUE(nolui::qt::test::Grab(window.get(), "quantizer-matrices-edited").size() > 0);
    // A typed name enables Save.
    preset->lineEdit()->setFocus();
    preset->lineEdit()->clear();
    QTest::keyClicks(preset->lineEdit(), "Mine");
    EXPECT_EQ(d.Text(kPreset), u"Mine");
    EXPECT_TRUE(As<QPushButton>(*window, kSave)->isEnabled());
}

TEST_F(VideoViews, DisplayExtensionDialogs) {
    using namespace sde_id;
    // Set before the dialog is constructed from the item; value 4 is the one shown as System M
    // below.
    item_->ve_seq_dpy_ext_color_primaries = 4;
    Csde d(*item_);
    d.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(d);
    ShowAndCheck(*window);
    EXPECT_EQ(As<QComboBox>(*window, kColourPrimaries)->currentText(), "ITU-R BT.470-2 System M");
    EXPECT_TRUE(nolui::qt::test::Grab(window.get(), "display-extension").size() > 0);
    As<QCheckBox>(*window, kColourDescription)->click();
    EXPECT_FALSE(As<QComboBox>(*window, kColourPrimaries)->isEnabled());
    EXPECT_EQ(d.values().color_description, 0);
    auto* format = As<QComboBox>(*window, kVideoFormat);
    format->setCurrentIndex(3);
    emit format->activated(3);
    // The list index is stored as the value itself: entry 3 gives video_format 3.
    EXPECT_EQ(d.values().video_format, 3);
    EXPECT_TRUE(nolui::qt::test::Grab(window.get(), "display-extension-no-colour").size() > 0);

    Csde1 small(*item_);
    small.Begin(nullptr);
    auto small_window = nolui::qt::MakeWindow(small);
    ShowAndCheck(*small_window);
    EXPECT_TRUE(As<QCheckBox>(*small_window, kAuto)->isChecked());
    EXPECT_TRUE(nolui::qt::test::Grab(small_window.get(), "display-extension-auto").size() > 0);
    As<QCheckBox>(*small_window, kAuto)->click();
    // Unticking the box ends this dialog at once, with a code that differs from OK and Cancel.
    EXPECT_EQ(small.EndCode(), kShowOtherDialog);
}

TEST_F(VideoViews, OptionSheetTabsArePagesBuiltWhenShown) {
    using namespace option_id;
    // The mask selects two pages and the tabs count only those, so Extensions is 0 and the
    // miscellaneous page is 1, the one opened first.
    COptionSheet sheet(u"Options", 1, nullptr, kExtensionsPage | kMiscPage, app_.app);
    sheet.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(sheet);
    ShowAndCheck(*window);
    auto* tabs = window->findChild<QTabWidget*>("pages");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Extensions");
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(nolui::qt::test::Grab(window.get(), "options-misc").size() > 0);
    EXPECT_FALSE(sheet.PageBuilt(0));
    EXPECT_FALSE(As<QPushButton>(*window, kApply)->isEnabled());
    As<QCheckBox>(*window, kShutdown)->click();
    EXPECT_TRUE(As<QPushButton>(*window, kApply)->isEnabled());
    tabs->setCurrentIndex(0);
    // Showing the tab builds its page, so edit 1011 can be looked up only from here on.
    EXPECT_TRUE(sheet.PageBuilt(0));
    auto* video2 = As<QLineEdit>(*window, 1011);
    EXPECT_EQ(video2->text(), "mpv");
    ShowAndCheck(*window);
    EXPECT_TRUE(nolui::qt::test::Grab(window.get(), "options-extensions").size() > 0);
    video2->setFocus();
    video2->selectAll();
    QTest::keyClicks(video2, "m2x");
    As<QLineEdit>(*window, 1012)->setFocus();
    As<QPushButton>(*window, IDOK)->click();
    EXPECT_EQ(sheet.EndCode(), kOptionsSaved);
    EXPECT_EQ(Utf16ToUtf8(app_.app.m2v_ext), "m2x");
    // The shutdown box was ticked on the other page; OK saves both pages, not just the one in
    // front.
    EXPECT_TRUE(app_.app.power_off);

    // Opens on the app the first sheet has just saved into. The mask 15 sets the four lowest page
    // bits.
    COptionSheet all(u"Options", 0, nullptr, 15, app_.app);
    all.Begin(nullptr);
    auto all_window = nolui::qt::MakeWindow(all);
    ShowAndCheck(*all_window);
    EXPECT_TRUE(nolui::qt::test::Grab(all_window.get(), "options-input").size() > 0);
    // The output page has to be shown before its radio and folder edit are used, because pages are
    // built on first showing.
    all_window->findChild<QTabWidget*>("pages")->setCurrentIndex(1);
    As<QRadioButton>(*all_window, kFolderBelow)->click();
    EXPECT_TRUE(As<QLineEdit>(*all_window, kFolder)->isEnabled());
    EXPECT_TRUE(nolui::qt::test::Grab(all_window.get(), "options-output").size() > 0);
}

}  // namespace
