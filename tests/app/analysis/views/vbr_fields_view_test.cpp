// The bit allocation window's timecode fields in Qt on the offscreen platform: a timecode
// dragged from the graph or Pos drops onto a typed field and nowhere else, data of any other
// type is refused, the arrow and page keys step a typed field, copy and paste carry the whole
// timecode into typed fields only, and the window takes its place
// from the registry (only where a screen shows it) and stores it on closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QTest>
#include <memory>
#include <string>

#include "AnalysisViews.h"
#include "TemplateStore.h"
#include "VbrFieldViews.h"
#include "VbrTool.h"
#include "gui_test.h"
#include "platform/registry.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/queue.h"
#include "vbr_test_fakes.h"
#include "window_test_util.h"

namespace {

using analysis::VbrTool;

constexpr char kType[] = "application/x-test-timecode";

// The fields' drag type for the test: the timecode as decimal digits.
struct TestDragFormat {
    TestDragFormat() {
        analysis::TimecodeDrags() = {
            kType, [](uint32_t tc) { return std::to_string(tc); },
            [](const std::string& payload) -> std::optional<uint32_t> {
                if (payload.empty() || payload.find_first_not_of("0123456789") != payload.npos)
                    return std::nullopt;
                return uint32_t(std::stoul(payload));
            },
            [this] { return clipboard; }, [this](uint32_t tc) { clipboard = tc; }};
    }
    uint32_t clipboard = 0;
    ~TestDragFormat() { analysis::TimecodeDrags() = {}; }
};

struct Window {
    explicit Window(int frames = 600)
        : item(VbrItem(frames)), file(*item->cur_conv, kVbrRef, frames) {
        context.item = item.get();
        context.kind = analysis::ToolKind::kVbr;
        tool = std::make_unique<VbrTool>(context, file, nolui::GuiQueue());
    }
    ScopedRegistryDir registry;
    TestDragFormat format;
    std::unique_ptr<JobItem> item;
    FakeVinfo file;
    analysis::ToolContext context;
    std::unique_ptr<VbrTool> tool;
};

// Sends a drag entering the field's box and, when it is taken, the drop.
bool DropOn(QWidget* box, const QMimeData& data) {
    QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(box, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &drop);
    return drop.isAccepted();
}

TEST(VbrFieldViews, ATimecodeDropsOntoTypedFieldsOnlyAndKeysStepThem) {
    ASSERT_TRUE(analysis::views::Registered());
    Window w;
    VbrTool& tool = *w.tool;
    auto window = nolui::qt::MakeWindow(tool);
    tool.Begin(nullptr);
    window->show();
    window->adjustSize();
    window->layout()->activate();
    ASSERT_TRUE(tool.Click(VbrTool::kBack10m + 6));  // +10s: picture 300
    const auto box = [&](int first) { return window->Widget(first)->parentWidget(); };

    // What a drag from the graph or Pos carries lands in In, Out and Set.
    std::unique_ptr<QMimeData> pos(analysis::views::PosDragData(tool));
    ASSERT_NE(pos, nullptr);
    for (int field : {VbrTool::kIn, VbrTool::kOut, VbrTool::kSetTc}) {
        EXPECT_TRUE(box(field)->acceptDrops()) << field;
        EXPECT_TRUE(DropOn(box(field), *pos)) << field;
        EXPECT_TRUE(QTest::qWaitFor([&] { return tool.FieldText(field) == u"01:00:10:00"; }))
            << field;
    }
    // The fields that show the window's state take no drop at all.
    for (int field : {VbrTool::kPos, VbrTool::kPrev, VbrTool::kFirstTc, VbrTool::kLastTc})
        EXPECT_FALSE(box(field)->acceptDrops()) << field;
    // Text, or our type with a payload that is no timecode, is refused.
    QMimeData text;
    text.setText(QStringLiteral("01:00:05:00"));
    EXPECT_FALSE(DropOn(box(VbrTool::kIn), text));
    QMimeData bad;
    bad.setData(kType, "01:00:05:00");
    EXPECT_FALSE(DropOn(box(VbrTool::kIn), bad));
    EXPECT_EQ(analysis::views::DroppedTimecode(&bad), std::nullopt);

    // Keys in a typed field step the part they are pressed in; in Pos they do nothing.
    struct Key {
        int edit;
        int key;
        const char16_t* want;
    };
    const Key keys[] = {
        {VbrTool::kIn + 2, Qt::Key_Up, u"01:00:11:00"},
        {VbrTool::kIn + 3, Qt::Key_PageDown, u"01:00:10:25"},
        {VbrTool::kIn + 3, Qt::Key_PageUp, u"01:00:11:00"},  // 30 frames make a second
        {VbrTool::kIn + 2, Qt::Key_Down, u"01:00:10:00"},
        {VbrTool::kIn + 1, Qt::Key_Up, u"01:00:19:29"},  // past the last picture: stops at it
    };
    for (const Key& k : keys) {
        QTest::keyClick(window->Widget(k.edit), Qt::Key(k.key));
        EXPECT_TRUE(QTest::qWaitFor([&] { return tool.FieldText(VbrTool::kIn) == k.want; }))
            << k.edit << " " << k.key;
    }
    QTest::keyClick(window->Widget(VbrTool::kPos + 2), Qt::Key_Up);
    QApplication::processEvents();
    nolui::GuiQueue().Pump();
    EXPECT_EQ(tool.FieldText(VbrTool::kPos), u"01:00:10:00");

    // Copy in any field and paste into a typed one: the whole timecode; Prev takes no paste.
    QTest::keyClick(window->Widget(VbrTool::kPos + 3), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(w.format.clipboard, PackTimeCode(1, 0, 10, 0));
    QTest::keyClick(window->Widget(VbrTool::kOut + 1), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(window->Widget(VbrTool::kPrev + 1), Qt::Key_V, Qt::ControlModifier);
    w.format.clipboard = PackTimeCode(1, 0, 4, 0);
    QTest::keyClick(window->Widget(VbrTool::kOut + 1), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tool.FieldText(VbrTool::kOut) == u"01:00:04:00"; }));
    EXPECT_EQ(tool.FieldText(VbrTool::kPrev), u"01:00:00:00");
    // A drag from a field carries its timecode.
    std::unique_ptr<QMimeData> out(analysis::views::FieldDragData(PackTimeCode(1, 0, 4, 0)));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(analysis::views::DroppedTimecode(out.get()), PackTimeCode(1, 0, 4, 0));

    ASSERT_TRUE(tool.Type(VbrTool::kPositionName, u"scene two"));
    ASSERT_TRUE(tool.Click(VbrTool::kAddPosition));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tool.Text(VbrTool::kStatus) == u"Clean"; }, 30000));
    QApplication::processEvents();
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "vbr-fields").empty());
    tool.Finish();
}

TEST(VbrFieldViews, TheWindowTakesItsStoredPlaceWhereAScreenShowsItAndStoresItOnClosing) {
    ASSERT_TRUE(analysis::views::Registered());
    const auto store = [](std::array<int, 4> place) {
        const char* names[] = {"vbr_x", "vbr_y", "vbr_w", "vbr_h"};
        for (size_t i = 0; i < 4; ++i)
            RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, names[i], DWORD(place[i]));
    };
    {
        Window w;
        store({40, 30, 900, 720});
        analysis::views::ToolWindowsQt windows(true);
        ASSERT_TRUE(windows.Open(*w.tool, nullptr));
        QWidget* window = windows.WindowOf(*w.tool);
        ASSERT_NE(window, nullptr);
        // (the client area's geometry, both ways)
        EXPECT_EQ(window->geometry(), QRect(40, 30, 900, 720));
        window->setGeometry(60, 50, 880, 700);
        QApplication::processEvents();
        windows.Close(*w.tool);
        EXPECT_EQ(VbrTool::StoredPlace(), (std::array<int, 4>{60, 50, 880, 700}));
    }
    {
        // Where no screen is, the window stays where the platform put it.
        Window w;
        store({50000, 40000, 900, 720});
        analysis::views::ToolWindowsQt windows(true);
        ASSERT_TRUE(windows.Open(*w.tool, nullptr));
        QWidget* window = windows.WindowOf(*w.tool);
        ASSERT_NE(window, nullptr);
        EXPECT_NE(window->pos(), QPoint(50000, 40000));
        EXPECT_NE(QGuiApplication::screenAt(window->pos()), nullptr);
        windows.Close(*w.tool);
    }
}

}  // namespace
