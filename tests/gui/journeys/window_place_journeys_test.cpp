// Where nolw's windows stand on a real X display with a window manager (Xvfb at 1366x768 with
// openbox, Qt on xcb: with-window-manager.sh starts them), as a person meets them: a tool window
// of the Encoder setting dialog stays above the greyed dialog when the person clicks that dialog;
// a window opened and closed again and again comes back where it was left, its title bar on the
// screen, and the place stored for it does not move. The window manager's stacking is read with
// xprop, the person's clicks go through xdotool. Skipped on any other platform.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MainFrame.h"
#include "journey.h"
#include "platform/ui/qt/video_widget.h"
#include "platform/registry.h"
#include "x_display.h"

namespace {

using namespace journey;
using namespace journey::x;

constexpr const char* kLumoKey = "Software\\Orvane\\Veltrane Encoder Lumo";

// Buttons and choices of the Encoder setting dialog.
constexpr int kPictureButton = 1125, kChapterButton = 1129, kVbrButton = 1111;
constexpr int kMultipassVbr = 1075;
// The edit list's rows and the trimming dialog's title.
constexpr int kClipRows = 1466;

// Drags the window by its title bar, as a person does, until its frame's top-left corner is at
// `to`.
void DragTo(const QWidget* w, const QPoint& to) {
    const std::optional<XPlace> p = PlaceOf(w);
    ASSERT_TRUE(p);
    const QRect frame = p->Frame();
    const QPoint grip(frame.left() + 60, frame.top() + p->frame.top() / 2);
    const QPoint drop = grip + (to - frame.topLeft());
    // (one step a command: the window manager sees the press before the pointer moves on; no
    // --sync, which waits for ever when the pointer is where it is sent)
    auto move = [](const QPoint& p) {
        X("xdotool mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()));
    };
    move(grip);
    X("xdotool mousedown 1");
    move(grip + QPoint(10, 10));
    move(drop);
    X("xdotool mouseup 1");
    WindowManagerCaughtUp();
    EXPECT_TRUE(Within([&]() -> testing::AssertionResult {
        const std::optional<XPlace> now = PlaceOf(w);
        if (now && now->Frame().topLeft() == to && w->geometry() == now->client)
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the drag did not move the window to " << to.x() << "," << to.y() << ": "
               << (now ? Text(now->Frame()) : std::string("not shown"));
    }));
}

// A point of `window` that a click reaches: on its client area or its title bar, under no
// other window.
std::optional<QPoint> OpenPointOf(const QWidget* window) {
    const std::optional<XPlace> place = PlaceOf(window);
    if (!place) return std::nullopt;
    std::vector<QRect> others;
    for (const QWidget* top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible())
            if (const std::optional<XPlace> p = PlaceOf(top)) others.push_back(p->Frame());
    const QRect client = place->client;
    std::vector<QPoint> points;
    for (int fy = 19; fy > 0; fy -= 2)
        for (int fx = 19; fx > 0; fx -= 2)
            points.emplace_back(client.left() + client.width() * fx / 20,
                                client.top() + client.height() * fy / 20);
    for (int fx = 9; fx > 1; --fx)  // the title bar
        points.emplace_back(client.left() + client.width() * fx / 10,
                            client.top() - place->frame.top() / 2);
    for (const QPoint& p : points)
        if (std::none_of(others.begin(), others.end(),
                         [&](const QRect& r) { return r.contains(p); }))
            return p;
    return std::nullopt;
}

// The whole X screen as the person sees it: screenshots/window-place-<state>.png.
void ScreenShot(const std::string& state) { x::ScreenShot("window-place", state); }

// A tool window of the Encoder setting dialog.
struct Tool {
    const char* name;
    int button;
    const char* title;
    bool encoded;  // opens only on an item encoded in multipass VBR
    int close;     // the button that closes it
    // The registry values of its place (none: it opens beside its owner each time).
    std::vector<const char*> place_values;
};

const Tool kTools[] = {
    {"picture", kPictureButton, "Picture settings", false, IDCANCEL, {}},
    {"chapter",
     kChapterButton,
     "Chapter list",
     false,
     IDCANCEL,
     {"chap_x", "chap_y", "chap_w", "chap_h"}},
    {"vbr", kVbrButton, "VBR bit allocation", true, IDOK, {"vbr_x", "vbr_y", "vbr_w", "vbr_h"}},
};

std::vector<int> StoredValues(const Tool& tool) {
    std::vector<int> values;
    for (const char* name : tool.place_values) {
        DWORD v = 0;
        values.push_back(RegGetDword(HKEY_CURRENT_USER, kLumoKey, name, &v) == 0 ? int(int32_t(v))
                                                                                 : -99999);
    }
    return values;
}

// Opens `tool` from the setting dialog of the first row (Enter), runs `while_open` on its window
// once the window manager has framed it, closes it with its button and the setting dialog with
// Cancel.
void WithTool(Journey& j, const Tool& tool, const std::function<void(QWidget*, QWidget*)>& open) {
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return); },
        {[&tool] {
             QWidget* setting = SettingDialog();
             if (!setting || !setting->isEnabled() || !Framed(setting)) return false;
             if (tool.encoded) Journey::ClickIn(setting, kMultipassVbr);
             Journey::Later([setting, &tool] { Journey::ClickIn(setting, tool.button); });
             return true;
         },
         [&tool, &open] {
             QWidget* window = Journey::Window(QString::fromUtf8(tool.title));
             if (!Framed(window)) return false;
             open(window, SettingDialog());
             Journey::ClickIn(window, tool.close);
             return true;
         },
         [&tool] {
             QWidget* setting = SettingDialog();
             if (Journey::Window(QString::fromUtf8(tool.title)) || !setting ||
                 !setting->isEnabled())
                 return false;
             Journey::ClickIn(setting, IDCANCEL);
             return true;
         },
         [] { return SettingDialog() == nullptr; }}));
}

// Each test: a journey on an X display with a window manager (skipped elsewhere), the program
// started on a clip of 15 pictures without sound.
class WindowPlace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OnX()) {
            GTEST_SKIP() << kNeedsWindowManager;
        }
        journey_.emplace();
        const fs::path clip = journey_->Clip("clip.avi", {"176x144", 15, false});
        ASSERT_TRUE(journey_->Start({clip.string()}));
    }
    // (the journey ends before the test does, as one made in the test's body; a failed test
    // keeps the whole screen as it was)
    void TearDown() override {
        if (HasFailure() && journey_)
            ScreenShot(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                       "-failed");
        journey_.reset();
    }

    std::optional<Journey> journey_;
};

// Each tool window stays above its setting dialog, which it disables, when the person clicks
// the greyed dialog: the window manager raises the dialog with the tool window still over it.
TEST_F(WindowPlace, ToolWindowStaysAboveTheGreyedSettingDialogWhenItIsClicked) {
    Journey& j = *journey_;
    EncodeInMultipassVbr(j, true);
    ASSERT_FALSE(HasFatalFailure());
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        WithTool(j, tool, [&](QWidget* window, QWidget* setting) {
            ASSERT_NE(setting, nullptr);
            EXPECT_FALSE(setting->isEnabled());
            std::optional<QPoint> at = OpenPointOf(setting);
            ASSERT_TRUE(at) << "the tool window covers its setting dialog";
            // The window manager takes the click (the stack changes: it raises the dialog), and
            // the tool window is over the dialog once all is done.
            ClickOnScreen(*at);
            EXPECT_TRUE(Within([&] { return Above(window, setting); }))
                << "the greyed setting dialog covers its tool window";
            ScreenShot(std::string(tool.name) + "-over-owner");
        });
    }
}

// Opened and closed five times, each tool window comes back where the person left it (at the
// top edge of the screen), its title bar on the screen; its stored place stays as it was.
TEST_F(WindowPlace, ToolWindowsOpenWhereTheyWereLeft) {
    Journey& j = *journey_;
    EncodeInMultipassVbr(j, true);
    ASSERT_FALSE(HasFatalFailure());
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        std::vector<std::string> frames, stored;
        for (int opening = 0; opening < 5; ++opening) {
            WithTool(j, tool, [&](QWidget* window, QWidget*) {
                EXPECT_TRUE(TitleBarOnScreen(window)) << "opening " << opening + 1;
                if (opening == 0 && !tool.place_values.empty()) {
                    // Left by its title bar at the top edge of the screen.
                    const QRect area = window->screen()->availableGeometry();
                    DragTo(window, QPoint(area.left() + 200, area.top()));
                }
                frames.push_back(Text(PlaceOf(window)->Frame()));
                if (opening == 4) ScreenShot(std::string(tool.name) + "-reopened");
            });
            std::string values;
            for (int v : StoredValues(tool)) values += std::to_string(v) + " ";
            stored.push_back(values);
        }
        if (frames.size() != 5) continue;
        for (int i = 2; i < 5; ++i) {
            EXPECT_EQ(frames[size_t(i)], frames[1]) << "opening " << i + 1;
            EXPECT_EQ(stored[size_t(i)], stored[0]) << "after closing " << i + 1;
        }
        if (!tool.place_values.empty()) {
            EXPECT_EQ(frames[1], frames[0]) << "not where it was left";
        }
    }
}

// Shift+Enter on the first row opens its edit list; once its rows are up, `with_list` sees the
// list and its clip is opened in the trimming dialog (a double click on its row). `with_dialog`
// is then a step of its own (it ends by closing the dialog), and the edit list is closed.
void ThroughTrimming(Journey& j, const std::function<void(QWidget* list)>& with_list,
                     const std::function<bool(QWidget* list)>& with_dialog) {
    j.ClickRow(0);
    QWidget* list = nullptr;
    ASSERT_TRUE(Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return, Qt::ShiftModifier); },
        {[&] {
             auto* rows = qobject_cast<QAbstractItemView*>(Journey::Control(kClipRows));
             if (!rows || !Framed(rows->window()) || rows->model()->rowCount() < 1) return false;
             list = rows->window();
             with_list(list);
             Journey::DoubleClickFirstRowLater(rows);
             return true;
         },
         [&] { return with_dialog(list); },
         [&] {
             if (Journey::Window(QStringLiteral("Video trimming"))) return false;
             Journey::ClickIn(list, IDCANCEL);
             return true;
         },
         [] { return Journey::Modal() == nullptr; }}));
}

// The edit list (Shift+Enter), the trimming dialog opened from it and the trimming preview, each
// opened three times: every title bar on the screen, the edit list and the dialog where they were
// left, and their stored places as they were.
TEST_F(WindowPlace, TrimmingWindowsOpenWhereTheyWereLeft) {
    Journey& j = *journey_;
    std::vector<std::string> lists, dialogs, stored;
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening + 1));
        ASSERT_NO_FATAL_FAILURE(ThroughTrimming(
            j,
            [&](QWidget* list) {
                EXPECT_TRUE(TitleBarOnScreen(list));
                lists.push_back(Text(PlaceOf(list)->Frame()));
            },
            [&](QWidget*) {
                QWidget* dialog = Journey::Window(QStringLiteral("Video trimming"));
                QWidget* preview = Journey::Window(QStringLiteral("clip.avi"));
                if (!Framed(dialog) || !Framed(preview)) return false;
                EXPECT_TRUE(TitleBarOnScreen(dialog));
                EXPECT_TRUE(TitleBarOnScreen(preview));
                if (opening == 0) {
                    // Left by its title bar at the top edge of the screen.
                    const QRect area = dialog->screen()->availableGeometry();
                    DragTo(dialog, QPoint(area.left() + 100, area.top()));
                }
                dialogs.push_back(Text(PlaceOf(dialog)->Frame()));
                if (opening == 2) ScreenShot("trimming-reopened");
                Journey::ClickIn(dialog, IDCANCEL);
                return true;
            }));
        std::string values;
        for (const char* name : {"edit pos (left)", "edit pos (top)"}) {
            DWORD v = 0;
            values += RegGetDword(HKEY_CURRENT_USER, kLumoKey, name, &v) == 0
                          ? std::to_string(int32_t(v)) + " "
                          : "none ";
        }
        stored.push_back(values);
    }
    ASSERT_EQ(lists.size(), 3u);
    ASSERT_EQ(dialogs.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(lists[i], lists[0]) << "the edit list moved";
        EXPECT_EQ(dialogs[i], dialogs[0]) << "the trimming dialog moved";
        EXPECT_EQ(stored[i], stored[0]) << "its stored place moved";
    }
}

// ---- Picture windows ----
constexpr int kPlaybackButton = 1597, kPlayerStatus = 1595;

// A click (through the X server) on the middle of `widget`.
void ClickAt(const QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ClickOnScreen(widget->mapToGlobal(widget->rect().center()));
}

// `upper` is not covered by `lower`: over it in the stack, or beside it.
testing::AssertionResult Uncovered(const QWidget* upper, const QWidget* lower) {
    const std::optional<XPlace> a = PlaceOf(upper), b = PlaceOf(lower);
    if (a && b && !a->Frame().intersects(b->Frame())) return testing::AssertionSuccess();
    return Above(upper, lower);
}

// A click on the title bar of `window` where no window over it covers it; then the window
// manager's stack settled (it changed, or half a second passed).
void ClickOn(const QWidget* window, bool client_too = false) {
    std::optional<QPoint> at;
    SCOPED_TRACE(window->windowTitle().toStdString());
    if (const std::optional<XPlace> place = PlaceOf(window)) {
        const std::vector<unsigned long> stack = Stacking();
        const auto self = std::find(stack.begin(), stack.end(), XId(window));
        std::vector<QRect> over;
        for (const QWidget* top : QApplication::topLevelWidgets()) {
            if (top == window || !top->isVisible()) continue;
            const auto it = std::find(stack.begin(), stack.end(), XId(top));
            if (it != stack.end() && it > self)
                if (const std::optional<XPlace> p = PlaceOf(top)) over.push_back(p->Frame());
        }
        // (its title bar, where a click presses no button of the window)
        const QRect client = place->client;
        for (int fx = 3; fx <= 6 && !at; ++fx) {
            const QPoint p(client.left() + client.width() * fx / 10,
                           client.top() - place->frame.top() / 2);
            if (std::none_of(over.begin(), over.end(),
                             [&](const QRect& r) { return r.contains(p); }))
                at = p;
        }
        // (else, for a window that takes no click, its client area)
        for (int y = client.bottom() - 4; client_too && y > client.top() && !at; y -= 8)
            for (int x = client.right() - 4; x > client.left() && !at; x -= 8) {
                const QPoint p(x, y);
                if (std::none_of(over.begin(), over.end(),
                                 [&](const QRect& r) { return r.contains(p); }))
                    at = p;
            }
    }
    ASSERT_TRUE(at) << window->windowTitle().toStdString() << " is covered";
    ClickOnScreen(*at);
}

// The visible top-level windows that are none of `known` (the pictures a tool opened).
std::vector<QWidget*> OtherWindows(const Journey& j, const std::vector<const QWidget*>& known) {
    std::vector<QWidget*> others;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && Framed(top) && top != static_cast<QWidget*>(j.Frame()) &&
            std::find(known.begin(), known.end(), top) == known.end())
            others.push_back(top);
    return others;
}

// The picture window of Picture settings and the player's Video monitor stay above the greyed
// Encoder setting dialog when the person clicks that dialog or the player.
TEST_F(WindowPlace, PictureWindowsStayAboveTheGreyedSettingDialog) {
    Journey& j = *journey_;
    EncodeInMultipassVbr(j, true);
    ASSERT_FALSE(HasFatalFailure());
    // Picture settings and its picture.
    bool pictures_seen = false;
    WithTool(j, kTools[0], [&](QWidget* window, QWidget* setting) {
        ASSERT_NE(setting, nullptr);
        Journey::WaitFor([&] { return !OtherWindows(j, {window, setting}).empty(); }, kSettle);
        const std::vector<QWidget*> pictures = OtherWindows(j, {window, setting});
        ASSERT_FALSE(pictures.empty()) << "no picture window";
        pictures_seen = true;
        ClickOn(setting);
        for (QWidget* picture : pictures)
            EXPECT_TRUE(Within([&] { return Above(picture, setting); })) << "after a click";
        ScreenShot("picture-over-owner");
    });
    EXPECT_TRUE(pictures_seen);
    // The player and its monitor.
    bool monitor_seen = false;
    j.ClickRow(0);
    ASSERT_TRUE(Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return); },
        {[] {
             QWidget* setting = SettingDialog();
             if (!setting || !setting->isEnabled() || !Framed(setting)) return false;
             EXPECT_TRUE(Journey::Usable(Journey::Control(setting, kPlaybackButton)));
             Journey::Later([setting] { Journey::ClickIn(setting, kPlaybackButton); });
             return true;
         },
         [&] {
             QWidget* player = Journey::Window(QStringLiteral("Video player"));
             QWidget* monitor = Journey::Window(QStringLiteral("Video monitor"));
             QWidget* setting = SettingDialog();
             if (!Framed(player) || !Framed(monitor) || !setting) return false;
             monitor_seen = true;
             EXPECT_TRUE(Within([&] { return Above(monitor, setting); })) << "as it opens";
             for (int click = 0; click < 2; ++click) {
                 // On the player's status lines, as a person clicks in it.
                 ClickAt(Journey::Control(player, kPlayerStatus));
                 EXPECT_TRUE(Within([&] { return Above(monitor, setting); }))
                     << "after click " << click + 1;
                 EXPECT_TRUE(Within([&] { return Above(monitor, player); }))
                     << "after click " << click + 1;
             }
             ScreenShot("monitor-over-owner");
             Journey::ClickIn(player, IDCANCEL);
             return true;
         },
         [] {
             QWidget* setting = SettingDialog();
             if (Journey::Window(QStringLiteral("Video player")) || !setting) return false;
             Journey::ClickIn(setting, IDCANCEL);
             return true;
         },
         [] { return SettingDialog() == nullptr; }}));
    EXPECT_TRUE(monitor_seen);
}

// The trimming preview's window (the edit list has the item's title too): the one that shows
// pictures.
QWidget* PreviewWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && nolui::qt::VideoWidget::In(top)) return top;
    return nullptr;
}

// The trimming preview stays above the trimming dialog and its greyed edit list whichever the
// person clicks, and opens again where it was left.
TEST_F(WindowPlace, TrimmingPreviewStaysAboveAndOpensWhereItWasLeft) {
    Journey& j = *journey_;
    std::vector<std::string> previews;
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening + 1));
        ASSERT_NO_FATAL_FAILURE(ThroughTrimming(
            j, [](QWidget*) {},
            [&](QWidget* list) {
                QWidget* dialog = Journey::Window(QStringLiteral("Video trimming"));
                QWidget* preview = PreviewWindow();
                if (!Framed(dialog) || !Framed(preview)) return false;
                EXPECT_TRUE(TitleBarOnScreen(preview));
                if (opening == 0) {
                    // Under the dialog and the greyed edit list (the preview settles beside the
                    // dialog once the dialog is up).
                    for (const QWidget* under : {list, dialog})
                        EXPECT_TRUE(Within([&] { return Uncovered(preview, under); }))
                            << "as it opens";
                    // Moved over the dialog, the dialog's title bar clicked, the preview
                    // clicked.
                    const QRect over = PlaceOf(dialog)->Frame();
                    DragTo(preview, over.topLeft() + QPoint(over.width() / 2, 120));
                    ClickOn(dialog);
                    EXPECT_TRUE(Within([&] { return Uncovered(preview, dialog); }))
                        << "after a click on the dialog";
                    ClickOn(preview);
                    EXPECT_TRUE(Within([&] { return Uncovered(preview, dialog); }))
                        << "after a click on the preview";
                    ScreenShot("trimming-preview-over-owner");
                    // The dialog moved aside (the title bars of the greyed edit list and main
                    // window in sight) with the preview over it; then those two clicked: the
                    // window manager raises each with its dialogs, the preview stays over them.
                    const QRect area = preview->screen()->availableGeometry();
                    DragTo(dialog, QPoint(area.left() + 620, area.top() + 150));
                    const QRect moved = PlaceOf(dialog)->Frame();
                    DragTo(preview, moved.topLeft() + QPoint(40, 120));
                    for (QWidget* greyed : {list, static_cast<QWidget*>(j.Frame())}) {
                        const std::string title = greyed->windowTitle().toStdString();
                        ClickOn(greyed);
                        for (const QWidget* under : {list, dialog})
                            EXPECT_TRUE(Within([&] { return Above(preview, under); }))
                                << "after a click on " << title;
                    }
                    ScreenShot("trimming-preview-over-greyed-main-window");
                    DragTo(preview, QPoint(area.left() + 700, area.top() + 340));
                }
                previews.push_back(Text(PlaceOf(preview)->Frame()));
                if (opening == 1) ScreenShot("trimming-preview-reopened");
                Journey::ClickIn(dialog, IDCANCEL);
                return true;
            }));
    }
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[1], previews[0]) << "the preview is not where it was left";
}

}  // namespace
