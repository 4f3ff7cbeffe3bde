// The views of the chapter list and the picture settings on the offscreen platform: every
// control has a widget, nothing overlaps or is cut, the graph is painted from the model, and a
// launch through the Qt tool windows disables the setting dialog, shows the viewer's picture and
// opens the chapter list the picture window asks for. Each state is grabbed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSizeGrip>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <cstring>

#include "AnalysisViews.h"
#include "FrameViewer.h"
#include "platform/ui/qt/backend.h"
#include "ChapterWindow.h"
#include "PictureWindow.h"
#include "PulldownTool.h"
#include "TemplateStore.h"
#include "VbrTool.h"
#include "gui_test.h"
#include "platform/registry.h"
#include "platform/ui/queue.h"
#include "vbr_test_fakes.h"
#include "window_test_util.h"

namespace {

using analysis::Cchap;
using analysis::Cpic;
using analysis::PulldownTool;
using analysis::VbrTool;
using analysis::views::ToolWindowsQt;

std::unique_ptr<nolui::qt::DialogWindow> Shown(nolui::DialogModel& d) {
    auto window = nolui::qt::MakeWindow(d);
    window->show();
    window->adjustSize();
    window->layout()->activate();
    return window;
}

// Widgets that show something, groups counted by their title only.
std::vector<QWidget*> Leaves(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->isWindow() || qobject_cast<QGroupBox*>(w)) continue;
        if (qobject_cast<QSizeGrip*>(w)) continue;  // drawn in the corner, over nothing
        bool nested = false;
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (!qobject_cast<QGroupBox*>(p)) nested = true;
        if (!nested) out.push_back(w);
    }
    return out;
}

void ExpectNothingOverlapsOrIsCut(QWidget* window) {
    const std::vector<QWidget*> leaves = Leaves(window);
    ASSERT_FALSE(leaves.empty());
    const auto where = [window](QWidget* w) {
        return QRect(w->mapTo(window, QPoint()), w->size());
    };
    const auto name = [](QWidget* w) {
        return w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                         : w->objectName().toStdString();
    };
    for (size_t i = 0; i < leaves.size(); ++i) {
        EXPECT_TRUE(window->rect().contains(where(leaves[i]))) << name(leaves[i]);
        for (size_t j = i + 1; j < leaves.size(); ++j)
            EXPECT_FALSE(where(leaves[i]).intersects(where(leaves[j])))
                << name(leaves[i]) << " and " << name(leaves[j]);
    }
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (text.isEmpty()) continue;
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << text.toStdString();
    }
}

class AnalysisViews : public ::testing::Test {
  protected:
    AnalysisViews() {
        std::vector<SourceClip>& clips = *item->Clips();
        ClipChapter& ch = clips[1].vid.chap[clips[1].vid.chap_cnt++];
        ch.time = 70 * kFrame;
        u16copy(ch.name, kClipChapterNameChars, u"Second clip");
        item->pic0.letter_box = 1;
        item->pic0.fill_lines_top = item->pic0.fill_lines_bottom = 30;
    }
    analysis::ToolContext Context(analysis::ToolKind kind, bool encoder) {
        analysis::ToolContext c;
        c.item = item.get();
        c.kind = kind;
        c.encoder = encoder;
        if (encoder) c.start = analysis::SyncToolItem(*item, 0);
        return c;
    }
    std::unique_ptr<JobItem> item = WindowItem();
};

TEST_F(AnalysisViews, EveryControlHasAWidgetAndTheWindowsAreLaidOutAndGrabbed) {
    ASSERT_TRUE(analysis::views::Registered());
    Cchap chapters(Context(analysis::ToolKind::kChapter, true));
    Cpic pictures(Context(analysis::ToolKind::kPicture, true));
    Cpic templ(Context(analysis::ToolKind::kPicture, false));
    struct Case {
        nolui::DialogModel* d;
        const char* name;
        std::function<void(nolui::DialogModel&)> state;
    };
    const Case cases[] = {
        {&chapters, "chapter-list", nullptr},
        {&pictures, "picture-settings-natural-3",
         [](nolui::DialogModel& d) {
             d.Click(Cpic::kNatural);
             d.Choose(Cpic::kPresetEntry, 2);
         }},
        {&templ, "picture-settings-strong-high-pass",
         [](nolui::DialogModel& d) {
             if (!d.Checked(Cpic::kHigh)) d.Click(Cpic::kHigh);
             d.Type(1221, u"200");
             d.LeaveFocus(1221);
             d.Type(1218, u"8");
             d.LeaveFocus(1218);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.d->Begin(nullptr);
        auto window = Shown(*c.d);
        for (int id : c.d->Ids()) {
            ASSERT_NE(window->Widget(id), nullptr) << id;
            window->Widget(id)->setObjectName(QString::number(id));
        }
        if (c.state) c.state(*c.d);
        QApplication::processEvents();
        ExpectNothingOverlapsOrIsCut(window.get());
        // "&TC from" is a mnemonic for its field (shown underlined, not as an '&').
        if (c.d == &pictures) {
            auto* label = qobject_cast<QLabel*>(window->Widget(1184));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->buddy(), window->Widget(Cpic::kFrom));
        }
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), c.name).empty());
    }
    // The chapter rows and the picture list's base row are shown.
    EXPECT_EQ(chapters.RowCount(Cchap::kList), 1u);
    EXPECT_EQ(pictures.RowCount(Cpic::kList), 1u);
    // The graph follows the widget's size and the strong high-pass setting.
    EXPECT_GT(templ.Graph().width(), 0);
    EXPECT_GT(templ.Graph().Value(templ.Graph().width() - 2), 1.5);
    EXPECT_EQ(templ.Working().h_filter_hpf_strength, 200);
}

// A source of 300 frames of 64 x 48 whose bytes carry the frame's number.
class StampedSource final : public analysis::ToolSource, public ViewerSource {
  public:
    bool Open() override { return true; }
    ViewerSource* OpenVideo(int, bool) override { return this; }
    void Close() override {}
    HRESULT NextFrame(uint8_t*, uint8_t* picture, VideoInfo* info) override {
        if (next_ >= 300) return S_FALSE;
        std::memset(picture, next_++, 64 * 3 * 48);
        *info = LargestFrame();
        return S_OK;
    }
    HRESULT FrameAt(uint64_t, int*, uint8_t*, uint8_t*, VideoInfo*) override { return E_FAIL; }
    HRESULT Seek(int index) override {
        next_ = index;
        return S_OK;
    }
    VideoInfo LargestFrame() override {
        VideoInfo v{};
        v.width = 64;
        v.height = 48;
        v.step = 128;
        v.origin = BottomLeft;
        return v;
    }

  private:
    int next_ = 0;
};

TEST_F(AnalysisViews, TheLauncherDisablesTheDialogAndOpensTheChapterListThePictureWindowAsks) {
    QDialog owner;
    owner.setWindowTitle("Encoder setting");
    owner.resize(300, 200);
    owner.show();
    const HWND owner_handle = nolui::qt::WindowOf(&owner);
    ToolWindowsQt windows(true);
    analysis::ToolSet tools;
    std::vector<nolui::DialogModel*> opened;
    tools.picture = [&](const analysis::ToolContext& c) {
        auto d = std::make_unique<Cpic>(c);
        opened.push_back(d.get());
        return d;
    };
    tools.chapter = [&](const analysis::ToolContext& c) {
        auto d = std::make_unique<Cchap>(c);
        opened.push_back(d.get());
        return d;
    };
    bool disabled = false, chapters_open = false, tool_usable = false;
    int stamp = -1, waits = 0;
    std::function<void()> step;
    // Once the picture window runs: the dialog is disabled; "Chapters..." opens the chapter
    // list over it; the viewer shows frame 0; then both close.
    step = [&] {
        if (opened.empty()) return nolui::PostToGui(step);
        disabled = !owner.isEnabled();
        auto* picture = static_cast<Cpic*>(opened[0]);
        if (opened.size() == 1) {
            picture->Click(Cpic::kChapters);
            return nolui::PostToGui(step);
        }
        chapters_open = !opened[1]->Ended();
        // The viewer's first picture arrives from its worker through the GUI queue.
        QWidget* viewer = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "0") viewer = w;
        if (!viewer && ++waits < 2000) {  // (20 s: a busy machine)
            QThread::msleep(10);
            return nolui::PostToGui(step);
        }
        if (viewer) {
            stamp = qBlue(viewer->grab().toImage().pixel(10, 10));
            nolui::qt::test::Grab(viewer, "viewer-frame-0");
        }
        if (QWidget* w = windows.WindowOf(*opened[1]))
            nolui::qt::test::Grab(w, "launcher-chapter-list");
        if (QWidget* w = windows.WindowOf(*picture)) {
            // A window of its own over the disabled dialog, usable meanwhile.
            tool_usable = w->isWindow() && w->isEnabled() && !owner.isAncestorOf(w);
            nolui::qt::test::Grab(w, "launcher-picture-settings");
        }
        picture->Click(IDOK);
    };
    nolui::PostToGui(step);
    analysis::ToolLauncher launcher(
        tools, windows, [](JobItem&) { return std::make_unique<StampedSource>(); }, nullptr);
    launcher.Run(analysis::ToolKind::kPicture, *item, owner_handle, true);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(tool_usable);
    EXPECT_TRUE(chapters_open);
    EXPECT_EQ(stamp, 0);
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_EQ(opened.size(), 2u);  // the windows are gone with the launch
}

// The chapter list through the Qt tool windows: placed and its columns sized as the registry
// says, activation hides the field window and shows its frame again, and closing stores where
// the window was and how wide its columns were.
TEST_F(AnalysisViews, TheChapterListTakesItsPlaceFromTheRegistryAndStoresItOnClosing) {
    ScopedRegistryDir registry;
    const std::pair<const char*, uint32_t> stored[] = {
        {"chap_x", 40}, {"chap_y", 30}, {"chap_w", 640}, {"chap_h", 480}, {"chap_c0_wid", 95}};
    for (const auto& [name, value] : stored)
        RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name, value);
    RecordingViewer viewer;
    analysis::ToolContext context = Context(analysis::ToolKind::kChapter, true);
    context.viewer = &viewer;
    Cchap chapters(context);
    ToolWindowsQt windows(true);
    ASSERT_TRUE(windows.Open(chapters, nullptr));
    QWidget* window = windows.WindowOf(chapters);
    ASSERT_NE(window, nullptr);
    // (the client area's geometry, both ways)
    EXPECT_EQ(window->geometry(), QRect(40, 30, 640, 480));
    auto* list = window->findChild<QTreeWidget*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->columnWidth(0), 95);
    // The last column fills the rest of the list.
    viewer.calls.clear();
    window->activateWindow();
    QApplication::processEvents();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_FALSE(viewer.calls.empty());
    EXPECT_EQ(viewer.calls[0], "hide field window");
    window->setGeometry(60, 50, 600, 460);
    list->setColumnWidth(0, 120);
    QApplication::processEvents();
    const uint32_t last = uint32_t(list->columnWidth(1));  // the last column fills the list
    windows.Close(chapters);
    const std::pair<const char*, uint32_t> back[] = {{"chap_x", 60},       {"chap_y", 50},
                                                     {"chap_w", 600},      {"chap_h", 460},
                                                     {"chap_c0_wid", 120}, {"chap_c1_wid", last}};
    for (const auto& [name, value] : back) {
        DWORD v = 0;
        EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name, &v), 0) << name;
        EXPECT_EQ(v, value) << name;
    }
}

// The count of pixels of the widget's picture that are not black.
int Lit(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) lit += (image.pixel(x, y) & 0xFFFFFF) != 0;
    return lit;
}

// The bit allocation window over a stand-in file: laid out, the first plan stored and shown
// ("Clean") with the graph painted from it, both graph modes grabbed, and the Pos timecode
// dragged under the fields' private type only.
TEST(AnalysisToolViews, BitAllocationWindowPlansPaintsItsGraphAndDragsPos) {
    ASSERT_TRUE(analysis::views::Registered());
    ScopedRegistryDir registry;
    std::unique_ptr<JobItem> vbr_item = VbrItem(900);
    FakeVinfo file(*vbr_item->cur_conv, kVbrRef, 900);
    analysis::ToolContext context;
    context.item = vbr_item.get();
    context.kind = analysis::ToolKind::kVbr;
    VbrTool tool(context, file, nolui::GuiQueue());
    auto window = nolui::qt::MakeWindow(tool);
    // The GOP lines show their form until a GOP is drawn.
    EXPECT_EQ(tool.Text(VbrTool::kRateLine), u"99.999 (99.999..99.999) M bps");
    EXPECT_EQ(tool.Text(VbrTool::kQuantiserLine), u"I 100.00, P 100.00, B 100.00");
    tool.Begin(nullptr);
    window->show();
    window->adjustSize();
    window->layout()->activate();
    for (int id : tool.Ids()) {
        ASSERT_NE(window->Widget(id), nullptr) << id;
        window->Widget(id)->setObjectName(QString::number(id));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return tool.Text(VbrTool::kStatus) == u"Clean"; }, 30000));
    EXPECT_EQ(file.Stored().size(), 1u);
    ASSERT_TRUE(tool.Click(VbrTool::kBack10m + 7));  // +GOP: a current GOP in the graph
    QApplication::processEvents();
    ExpectNothingOverlapsOrIsCut(window.get());
    QWidget* graph = window->Widget(VbrTool::kGraph);
    EXPECT_EQ(graph->size(), QSize(604, 164));
    const int rate_lit = Lit(graph);
    EXPECT_GT(rate_lit, 0);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "vbr-bit-rate").empty());
    ASSERT_TRUE(tool.Click(VbrTool::kModeQuantiser));
    QApplication::processEvents();
    EXPECT_GT(Lit(graph), 0);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "vbr-quantiser").empty());

    // The sliders step as the window's rules say; the Avg arrows step 100,000 bit/s (up lowers).
    const auto slider = [&](int id) { return qobject_cast<QSlider*>(window->Widget(id)); };
    struct Steps {
        int id, line, page;
    };
    const int gop = tool.Model().Shape().gop_length;
    for (const Steps& s :
         {Steps{VbrTool::kAvg, 100000, 1000000}, Steps{VbrTool::kLocalMax, 100000, 1000000},
          Steps{VbrTool::kMix, 1, 10}, Steps{VbrTool::kSlider, gop, gop * (900 / 16 / gop)}}) {
        ASSERT_NE(slider(s.id), nullptr) << s.id;
        EXPECT_EQ(slider(s.id)->singleStep(), s.line) << s.id;
        EXPECT_EQ(slider(s.id)->pageStep(), s.page) << s.id;
    }
    const int32_t avg = vbr_item->ve_VBR_brate_avg_idx;
    QWidget* arrows = window->Widget(VbrTool::kAvg + 1 + VbrTool::kSpinOffset);
    const QList<QAbstractButton*> up_down = arrows->findChildren<QAbstractButton*>();
    ASSERT_EQ(up_down.size(), 2);
    QTest::mouseClick(up_down[0], Qt::LeftButton);
    EXPECT_EQ(vbr_item->ve_VBR_brate_avg_idx, avg - 100000 / 400);
    QTest::mouseClick(up_down[1], Qt::LeftButton);
    EXPECT_EQ(vbr_item->ve_VBR_brate_avg_idx, avg);
    // The local range's fields carry their captions, whose letters lead to them.
    for (const auto& [text, field] : {std::pair{"&In", VbrTool::kIn}, {"&Out", VbrTool::kOut}}) {
        QLabel* caption = nullptr;
        for (QLabel* l : window->findChildren<QLabel*>())
            if (l->text() == QString::fromUtf8(text)) caption = l;
        ASSERT_NE(caption, nullptr) << text;
        EXPECT_EQ(caption->buddy(), window->Widget(field)) << text;
        EXPECT_TRUE(caption->isVisible()) << text;
    }

    // A click in the graph picks the GOP under the pointer.
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(300, 80));
    EXPECT_NE(tool.Model().Current(), 15);
    EXPECT_EQ(tool.Model().Current() % file.gop, 0);

    // Without the fields' drag type nothing is dragged; with it the Pos timecode is carried.
    analysis::TimecodeDrags() = {};
    EXPECT_EQ(analysis::views::PosDragData(tool), nullptr);
    analysis::TimecodeDrags() = {"application/x-test-timecode",
                                 [](uint32_t tc) { return std::to_string(tc); }, nullptr, nullptr,
                                 nullptr};
    std::unique_ptr<QMimeData> data(analysis::views::PosDragData(tool));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("application/x-test-timecode")});
    EXPECT_EQ(data->data("application/x-test-timecode").toStdString(),
              std::to_string(tool.PosTimecode()));
    EXPECT_FALSE(data->hasText());  // not a text any window would take
    analysis::TimecodeDrags() = {};
    tool.Finish();
}

TEST(AnalysisToolViews, PulldownWindowIsLaidOutAndGrabbed) {
    ASSERT_TRUE(analysis::views::Registered());
    std::unique_ptr<JobItem> pd_item = VbrItem(300);
    pd_item->ve_i32_cnt = 2;
    pd_item->ve_i32[0] = I32State{};
    pd_item->ve_i32[0].tc = TimeCode{0, 0, 0, 1};
    pd_item->ve_i32[0].phase = 6;
    pd_item->ve_i32[1] = I32State{};
    pd_item->ve_i32[1].tc = TimeCode{0, 2, 0, 1};
    pd_item->ve_i32[1].f1 = 60;  // two seconds in
    pd_item->ve_i32[1].phase = 3;
    analysis::ToolContext context;
    context.item = pd_item.get();
    context.kind = analysis::ToolKind::kPulldown;
    PulldownTool tool(context, nullptr);
    auto window = nolui::qt::MakeWindow(tool);
    tool.Begin(nullptr);
    window->show();
    window->adjustSize();
    window->layout()->activate();
    for (int id : tool.Ids()) {
        ASSERT_NE(window->Widget(id), nullptr) << id;
        window->Widget(id)->setObjectName(QString::number(id));
    }
    ASSERT_TRUE(tool.Choose(PulldownTool::kList, 1));
    QApplication::processEvents();
    ExpectNothingOverlapsOrIsCut(window.get());
    EXPECT_EQ(tool.RowCount(PulldownTool::kList), 2u);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "pulldown-window").empty());
    tool.Finish();

    // The report view: in the font the product chooses, whose characters are all as wide, so
    // its columns line up; its menu "&File" > "Save &as..." and its button "OK".
    analysis::Cdump dump(
        "Field  TC           Sd\r\n    0  01:00:00:00  2\r\n    1  01:00:00:00  3\r\n");
    auto report = nolui::qt::MakeWindow(dump);
    dump.Begin(nullptr);
    report->show();
    report->adjustSize();
    QApplication::processEvents();
    QWidget* text = report->Widget(analysis::Cdump::kText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->font().family(), analysis::views::ReportFont().family());
    const QFontMetrics metrics(text->font());
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")),
              metrics.horizontalAdvance(QStringLiteral("WWWW")));
    auto* bar = report->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->text(), QStringLiteral("&File"));
    QMenu* file = bar->actions()[0]->menu();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->actions().size(), 1);
    EXPECT_EQ(file->actions()[0]->text(), QStringLiteral("Save &as..."));
    auto* ok = qobject_cast<QAbstractButton*>(report->Widget(IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_FALSE(nolui::qt::test::Grab(report.get(), "pulldown-report").empty());
    dump.Finish();
}

}  // namespace
