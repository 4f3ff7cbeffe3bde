// The views of the encoder and template setting dialogs on the offscreen platform: every control
// the model declares has a widget, what the user does with a widget reaches the model and what
// the model changes reaches the widget, no two visible widgets overlap and no text is cut, and
// each state is grabbed as a person would see it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AreaDialog.h"
#include "SettingDialog.h"
#include "gui_test.h"
#include "platform/ui/qt/view.h"

namespace {

using namespace settings;

const OutputExtensions kExt{u"m2v", u"m2p", u"m1v", u"m1p", u"svc", u"vcd", u"mpa", u"vaf", u"i32"};

class Ports final : public SettingPorts {
  public:
    bool DecoderPresent() override { return true; }
};

template <class W>
W* As(nolui::qt::DialogWindow& w, int id) {
    W* widget = qobject_cast<W*>(w.Widget(id));
    EXPECT_NE(widget, nullptr) << id;
    return widget;
}

// The window laid out at its own size, as a person first sees it.
std::unique_ptr<nolui::qt::DialogWindow> Shown(nolui::DialogModel& d) {
    auto window = nolui::qt::MakeWindow(d);
    window->show();
    window->adjustSize();
    window->layout()->activate();
    return window;
}

std::string NameOf(const QWidget* w) {
    for (const QObject* o = w; o; o = o->parent())
        if (!o->objectName().isEmpty()) return o->objectName().toStdString();
    return w->metaObject()->className();
}

// Widgets that show something: every visible leaf widget of the window (group boxes count by
// their title only, so their contents are not taken as overlapping them).
std::vector<QWidget*> Leaves(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->isWindow()) continue;
        if (qobject_cast<QGroupBox*>(w)) continue;
        // Widgets inside another widget (arrow pairs, combo internals) belong to it.
        bool nested = false;
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (!qobject_cast<QGroupBox*>(p)) nested = true;
        if (!nested) out.push_back(w);
    }
    return out;
}

// Where a widget is in window coordinates.
QRect InWindow(QWidget* w, QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

void ExpectNothingOverlapsOrIsCut(QWidget* window) {
    const std::vector<QWidget*> leaves = Leaves(window);
    ASSERT_FALSE(leaves.empty());
    for (size_t i = 0; i < leaves.size(); ++i) {
        const QRect a = InWindow(leaves[i], window);
        EXPECT_TRUE(window->rect().contains(a)) << NameOf(leaves[i]);
        for (size_t j = i + 1; j < leaves.size(); ++j)
            EXPECT_FALSE(a.intersects(InWindow(leaves[j], window)))
                << NameOf(leaves[i]) << " and " << NameOf(leaves[j]);
    }
    // Texts get the room they need.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (text.isEmpty()) continue;
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << text.toStdString();
        EXPECT_LE(w->fontMetrics().horizontalAdvance(QString(text).remove('&')), w->width())
            << text.toStdString();
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << text.toStdString();
    }
    for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
        if (!g->isVisibleTo(window)) continue;
        EXPECT_GE(g->width(), g->fontMetrics().horizontalAdvance(g->title().remove('&')))
            << g->title().toStdString();
    }
}

class SettingViews : public ::testing::Test {
  protected:
    JobItem item_;
    Ports ports_;
};

TEST_F(SettingViews, EveryControlHasAWidget) {
    Csetting1 encoder(item_, false, false, ports_, kExt);
    Csetting2 templ(item_, ports_, kExt);
    for (SettingDialog* d :
         {static_cast<SettingDialog*>(&encoder), static_cast<SettingDialog*>(&templ)}) {
        d->Begin(nullptr);
        auto window = nolui::qt::MakeWindow(*d);
        for (int id : d->Ids()) {
            ASSERT_NE(window->Widget(id), nullptr) << id;
            window->Widget(id)->setObjectName(QString::number(id));
        }
        EXPECT_EQ(window->windowTitle().toStdU16String(), d->Caption());
    }
}

TEST_F(SettingViews, WidgetsAndModelFollowEachOther) {
    item_.xe_exec_mode = 0, item_.ve_exec_mode = 1, item_.ve_DVD = 0, item_.ve_mpeg1 = 0;
    Csetting1 d(item_, false, false, ports_, kExt);
    d.Begin(nullptr);
    auto window = Shown(d);
    // Widget to model: a mode radio, a check box, a typed rate.
    QTest::mouseClick(As<QRadioButton>(*window, 1070), Qt::LeftButton);
    EXPECT_TRUE(d.Checked(1070));
    EXPECT_EQ(d.Current().mode, kModeMpeg1);
    EXPECT_FALSE(As<QRadioButton>(*window, 1068)->isChecked()) << "the model clears its group";
    QTest::mouseClick(As<QRadioButton>(*window, 1074), Qt::LeftButton);  // 1-pass CBR
    EXPECT_EQ(d.Current().rate_mode, 1);
    EXPECT_TRUE(window->Widget(1100)->isVisible());
    EXPECT_FALSE(window->Widget(1102)->isVisible());
    auto* rate = As<QLineEdit>(*window, 1100);
    rate->setFocus();
    rate->selectAll();
    QTest::keyClicks(rate, "3000");
    EXPECT_EQ(d.Text(1100), u"3000");
    // Model to widget: the arrows of the rate step it and the widget shows it.
    d.Spin(2100, true);
    EXPECT_EQ(rate->text().toStdU16String(), d.Text(1100));
    EXPECT_NE(d.Text(1100), u"3000");
    // A mode that forbids a control greys its widget.
    QTest::mouseClick(As<QRadioButton>(*window, 1072), Qt::LeftButton);  // VCD
    EXPECT_EQ(window->Widget(1501)->isEnabled(), d.Enabled(1501));
    EXPECT_FALSE(d.Enabled(1501));
    EXPECT_TRUE(window->Widget(1597)->isVisible());
}

TEST_F(SettingViews, StatesLaidOutAndGrabbed) {
    const struct {
        const char* name;
        int mode_radio;  // 0: as opened
        int rate_radio;
        bool encoder;
    } cases[] = {
        {"encoder-setting-dvd-opened", 0, 0, true},
        {"encoder-setting-mpeg2-multipass", 1069, 1075, true},  // "for DVD" cleared
        {"encoder-setting-mpeg1-quality", 1070, 1073, true},
        {"encoder-setting-vcd-opened", 1072, 0, true},
        {"template-setting", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobItem item;
        std::unique_ptr<SettingDialog> d;
        if (c.encoder)
            d = std::make_unique<Csetting1>(item, false, false, ports_, kExt);
        else
            d = std::make_unique<Csetting2>(item, ports_, kExt);
        d->Begin(nullptr);
        if (c.mode_radio) d->Click(c.mode_radio);
        if (c.rate_radio && d->Enabled(c.rate_radio)) d->Click(c.rate_radio);
        auto window = Shown(*d);
        for (int id : d->Ids()) window->Widget(id)->setObjectName(QString::number(id));
        ExpectNothingOverlapsOrIsCut(window.get());
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), c.name).empty());
        window->close();
    }
}

// What a dialog may take of a 1366 x 768 screen: a 48-pixel taskbar below and the window
// manager's title bar and borders around it leave 1366 x 680 at most.
constexpr QSize kSmallScreen(1366 - 16, 768 - 48 - 40);

// Every output mode with every rate mode it allows: the window fits a small screen, the widgets
// show what the model shows, one set of rate fields is visible, nothing overlaps or is cut;
// each is grabbed (and each mode once more under its own name, in multipass VBR where it has
// that mode, the fullest pane).
TEST_F(SettingViews, EveryOutputAndRateModeLaidOutAndGrabbed) {
    const struct {
        const char* name;
        int radio;
        bool dvd;  // "for DVD" ticked
    } modes[] = {{"mpeg2", 1068, false},
                 {"dvd", 1068, true},
                 {"mpeg1", 1070, false},
                 {"svcd", 1071, false},
                 {"vcd", 1072, false}};
    const char* rate_names[] = {"quality", "cbr", "multipass", "multipass-cbr", "first-pass"};
    // The rate fields of each set (the others of the pane are labels and separators).
    const std::vector<std::vector<int>> sets = {{1101, 1105, 1108}, {1100}, {1102, 1106, 1109}};
    for (const auto& m : modes) {
        bool grabbed = false;
        for (int rate : {2, 0, 1, 3, 4}) {
            const std::string name =
                std::string("encoder-setting-") + m.name + "-" + rate_names[rate];
            SCOPED_TRACE(name);
            JobItem item;
            Csetting1 d(item, false, false, ports_, kExt);
            d.Begin(nullptr);
            d.Click(m.radio);
            if (d.Checked(1069) != m.dvd) d.Click(1069);
            ASSERT_EQ(d.Checked(1069), m.dvd);
            if (!d.Enabled(1073 + rate)) continue;
            d.Click(1073 + rate);
            if (d.Current().rate_mode != rate) continue;  // a mode that takes another rate mode
            auto window = Shown(d);
            for (int id : d.Ids()) {
                QWidget* w = window->Widget(id);
                w->setObjectName(QString::number(id));
                EXPECT_EQ(w->isVisibleTo(window.get()), d.Visible(id)) << id;
                EXPECT_EQ(w->isEnabled(), d.Enabled(id)) << id;
                if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
                    EXPECT_EQ(b->isChecked(), d.Checked(id)) << id;
                }
                if (auto* e = qobject_cast<QLineEdit*>(w)) {
                    EXPECT_EQ(e->text().toStdU16String(), d.Text(id)) << id;
                }
            }
            int shown = 0;
            for (const auto& set : sets) {
                int visible = 0;
                for (int id : set) visible += window->Widget(id)->isVisibleTo(window.get());
                EXPECT_TRUE(visible == 0 || visible == int(set.size())) << "a set shown whole";
                shown += visible > 0;
            }
            EXPECT_EQ(shown, 1);
            EXPECT_LE(window->width(), kSmallScreen.width());
            EXPECT_LE(window->height(), kSmallScreen.height());
            ExpectNothingOverlapsOrIsCut(window.get());
            EXPECT_FALSE(nolui::qt::test::Grab(window.get(), name).empty());
            if (!std::exchange(grabbed, true)) {
                EXPECT_FALSE(
                    nolui::qt::test::Grab(window.get(), std::string("encoder-setting-") + m.name)
                        .empty());
            }
            window->close();
        }
    }
}

// An item at a frame rate no radio stands for (index 6) shows none ticked, and keeps it.
TEST_F(SettingViews, AFrameRateWithoutARadioTicksNone) {
    item_.ve_mpeg1 = 1, item_.ve_DVD = 0, item_.xe_exec_mode = 0, item_.ve_frate_idx = 6;
    Csetting1 d(item_, false, false, ports_, kExt);
    d.Begin(nullptr);
    ASSERT_EQ(d.Current().mode, kModeMpeg1);
    auto window = Shown(d);
    for (int id = 1087; id <= 1091; ++id) {
        EXPECT_FALSE(d.Checked(id)) << id;
        EXPECT_FALSE(As<QRadioButton>(*window, id)->isChecked()) << id;
    }
    QTest::mouseClick(As<QPushButton>(*window, IDOK), Qt::LeftButton);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(item_.ve_frate_idx, 6);
}

// The nearest visible label on the field's row, before it or after it; null when there is none.
QLabel* LabelBeside(QWidget* window, QWidget* field, bool after) {
    const QRect f = InWindow(field, window);
    QLabel* best = nullptr;
    int best_gap = 0;
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(window)) continue;
        const QRect r = InWindow(l, window);
        if (f.center().y() < r.top() || f.center().y() > r.bottom()) continue;
        const int gap = after ? r.left() - f.right() : f.left() - r.right();
        if (gap < 0 || (best && gap >= best_gap)) continue;
        best = l, best_gap = gap;
    }
    return best;
}

// The captions a person reads beside each field: the text just before it on its row and, for a
// number with a unit, the text just after it. A caption's '&' letter leads to its field.
TEST_F(SettingViews, CaptionsBesideTheirFields) {
    const struct {
        int id;
        const char* before;
        const char* after;  // null: none checked
    } captions[] = {
        {1030, "&Title", nullptr},         {1034, "Tim&ecode", nullptr},
        {1033, "Frame #", nullptr},        {1042, "(Second Pass)", nullptr},
        {1056, "Bitrate", "kbps"},         {1058, "File size", nullptr},
        {1494, "Audio run out", "frames"}, {1080, "V/C", nullptr},
        {1081, "Pass", nullptr},           {1501, "Frame size", "x"},
    };
    item_.xe_exec_mode = 0, item_.ve_DVD = 0, item_.ve_mpeg1 = 0, item_.ae_exec_mode = 0;
    item_.ve_exec_mode = 2, item_.xe_file_enable = 1, item_.ae_file_enable = 1;
    Csetting1 d(item_, false, false, ports_, kExt);
    d.Begin(nullptr);
    auto window = Shown(d);
    for (const auto& c : captions) {
        SCOPED_TRACE(c.id);
        QWidget* field = window->Widget(c.id);
        ASSERT_TRUE(field && field->isVisibleTo(window.get()));
        QLabel* before = LabelBeside(window.get(), field, false);
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->text().toStdString(), c.before);
        if (before->text().contains('&')) {
            EXPECT_EQ(before->buddy(), field);
        }
        if (c.after) {
            QLabel* after = LabelBeside(window.get(), field, true);
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->text().toStdString(), c.after);
        }
    }
    // The player's button shows its letter whole.
    QWidget* player = window->Widget(1597);
    ASSERT_TRUE(player->isVisibleTo(window.get()));
    EXPECT_LE(player->fontMetrics().horizontalAdvance("P"), player->contentsRect().width());
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "encoder-setting-captions").empty());
}

// The audio name follows the format radio a person clicks, in the field and in the item.
TEST_F(SettingViews, AudioNameFollowsTheFormatClicked) {
    item_.xe_exec_mode = 0, item_.ve_DVD = 0, item_.ve_mpeg1 = 0, item_.ae_exec_mode = 2;
    item_.ae_file_enable = 1, item_.ae_sample_freq = 48000;
    const std::u16string name = u"/v/clip.wav";
    std::copy(name.begin(), name.end(), item_.aud_file), item_.aud_file[name.size()] = 0;
    Csetting1 d(item_, false, false, ports_, kExt);
    d.Begin(nullptr);
    auto window = Shown(d);
    auto* field = As<QLineEdit>(*window, 1051);
    EXPECT_EQ(field->text().toStdString(), "/v/clip.wav");
    const struct {
        int radio;
        const char* name;
    } clicks[] = {
        {1053, "/v/clip.mpa"}, {1055, "/v/clip.aif"}, {1054, "/v/clip.wav"}, {1053, "/v/clip.mpa"}};
    for (const auto& c : clicks) {
        QTest::mouseClick(As<QRadioButton>(*window, c.radio), Qt::LeftButton);
        EXPECT_EQ(field->text().toStdString(), c.name) << c.radio;
    }
    QTest::mouseClick(As<QPushButton>(*window, IDOK), Qt::LeftButton);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(std::u16string(item_.aud_file), u"/v/clip.mpa");
    EXPECT_EQ(item_.ae_exec_mode, 0);
}

// One action per kind of control reaches the model through its widget: a radio, a list, an
// up-down arrow, a push button (the edits are typed into in the tests above).
TEST_F(SettingViews, EachKindOfWidgetReachesTheModel) {
    item_.xe_exec_mode = 0, item_.ve_exec_mode = 1, item_.ve_DVD = 0, item_.ve_mpeg1 = 0;
    item_.ae_exec_mode = 0, item_.ae_sample_freq = 48000;
    Csetting1 d(item_, false, false, ports_, kExt);
    d.Begin(nullptr);
    auto window = Shown(d);
    // A radio: "3:2" is written at once.
    QTest::mouseClick(As<QRadioButton>(*window, 1114), Qt::LeftButton);
    EXPECT_EQ(item_.ve_is_32, 1);
    // A list: the audio bit rate.
    auto* list = As<QComboBox>(*window, 1056);
    ASSERT_GT(list->count(), 2);
    const int before = d.Selection(1056);
    const int other = before == 1 ? 2 : 1;
    list->activated(other);
    EXPECT_EQ(d.Selection(1056), other);
    // An up-down: the arrows of the rate propose a step the model takes.
    const std::u16string rate = d.Text(1100);
    QList<QAbstractButton*> arrows = window->Widget(2100)->findChildren<QAbstractButton*>();
    ASSERT_EQ(arrows.size(), 2);
    QTest::mouseClick(arrows[0], Qt::LeftButton);
    EXPECT_NE(d.Text(1100), rate);
    EXPECT_EQ(As<QLineEdit>(*window, 1100)->text().toStdU16String(), d.Text(1100));
    // A push button: Cancel ends the dialog.
    QTest::mouseClick(As<QPushButton>(*window, IDCANCEL), Qt::LeftButton);
    EXPECT_EQ(d.EndCode(), IDCANCEL);
}

TEST_F(SettingViews, EnterAfterTypingKeepsTheTypedValue) {
    Csetting1 d(item_, false, false, ports_, kExt);
    d.Begin(nullptr);
    auto window = Shown(d);
    auto* frame = As<QLineEdit>(*window, 1033);
    frame->setFocus();
    frame->selectAll();
    QTest::keyClicks(frame, "250");
    QTest::keyClick(frame, Qt::Key_Return);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(item_.xe_ref_frm, 250);
}

TEST_F(SettingViews, AreaDialogBoundLaidOutAndGrabbed) {
    AreaValues v;
    v.src_w = 720, v.src_h = 480, v.dst_w = 720, v.dst_h = 480;
    v.src_roi = {0, 0, 720, 480};
    v.dst_roi = {8, 0, 704, 480};
    v.interpolation = 16, v.ofs_lines = 1;
    CSetRoi d(v, u',');
    d.Begin(nullptr);
    auto window = Shown(d);
    for (int id : d.Ids()) {
        ASSERT_NE(window->Widget(id), nullptr) << id;
        window->Widget(id)->setObjectName(QString::number(id));
    }
    ExpectNothingOverlapsOrIsCut(window.get());
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "area-setting").empty());
    // Widgets to model: the list, a mirror box, a source x typed and confirmed with Enter.
    auto* list = As<QComboBox>(*window, 1611);
    EXPECT_EQ(list->currentText().toStdString(), "Lanczos interpolation");
    QTest::mouseClick(As<QCheckBox>(*window, 1512), Qt::LeftButton);
    EXPECT_EQ(d.Values().mirror, 2);
    auto* x = As<QLineEdit>(*window, 1497);
    x->setFocus();
    x->selectAll();
    QTest::keyClicks(x, "100");
    QTest::keyClick(x, Qt::Key_Return);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(d.Values().src_roi.x, 100);
    EXPECT_EQ(d.Values().src_roi.w, 620);
    EXPECT_EQ(As<QLineEdit>(*window, 1499)->text().toStdString(), "620");
}

}  // namespace

// ---- Figures at their largest ----

namespace {

// The room an edit gives its text (inside its frame and margins).
int TextRoom(QLineEdit* e) {
    QStyleOptionFrame option;
    option.initFrom(e);
    option.rect = e->rect();
    option.lineWidth =
        e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
    const QRect contents = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e);
    const QMargins margins = e->textMargins();
    return contents.width() - margins.left() - margins.right() - 4;  // 2 each side inside
}

// Every figure field shows its largest value whole, in every output and rate mode: sizes in
// bytes of a long item, the highest rates, frame numbers, run-out frames.
TEST_F(SettingViews, FiguresAtTheirLargestAreReadWhole) {
    const struct {
        int id;
        const char16_t* widest;
    } figures[] = {
        {1058, u"999,999,999"}, {1094, u"999,999,999"}, {1095, u"999,999,999"},
        {1096, u"999,999,999"}, {1100, u"15000"},       {1101, u"300"},
        {1102, u"15000"},       {1105, u"15000"},       {1106, u"15000"},
        {1108, u"15000"},       {1109, u"15000"},       {1033, u"99999999"},
        {1494, u"999"},         {1080, u"100"},         {1081, u"99"},
        {1501, u"720"},         {1502, u"576"},
    };
    for (int mode : {1068, 1070, 1071, 1072}) {
        for (int rate = 1073; rate <= 1077; ++rate) {
            SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(rate));
            JobItem item;
            item.ae_file_enable = 1, item.ae_exec_mode = 2, item.ae_sample_freq = 48000;
            Csetting1 d(item, false, false, ports_, kExt);
            d.Begin(nullptr);
            d.Click(mode);
            if (!d.Enabled(rate)) continue;
            d.Click(rate);
            for (const auto& f : figures) d.SetText(f.id, f.widest);
            auto window = Shown(d);
            for (const auto& f : figures) {
                auto* e = As<QLineEdit>(*window, f.id);
                if (!e || !e->isVisibleTo(window.get())) continue;
                EXPECT_EQ(e->text().toStdU16String(), f.widest) << f.id;
                EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()), TextRoom(e))
                    << f.id << " cuts " << e->text().toStdString() << " in " << e->width();
            }
            EXPECT_LE(window->width(), kSmallScreen.width());
            if (mode == 1068 && rate == 1075) {
                EXPECT_FALSE(
                    nolui::qt::test::Grab(window.get(), "encoder-setting-largest").empty());
            }
            window->close();
        }
    }
}

}  // namespace
