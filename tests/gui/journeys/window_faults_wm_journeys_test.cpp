// Journeys through faults a person met in nolw's windows on a real X display with a window
// manager (Xvfb at 1366x768 with openbox, Qt on xcb: with-window-manager.sh starts them): the
// trimming preview shown at every opening; the picture windows of Picture settings, of the
// inverse 3:2 pulldown window and of the VBR window opened beside their window, covering nothing
// of it (also with the main window maximised), kept above it when it is clicked, and leaving the
// keyboard with it: the window the person opened is the active one, and Escape closes it. The
// window manager's view is read with xwininfo and xprop (x_display.h); clicks and keys go through
// xdotool. Skipped on any other platform.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MainFrame.h"
#include "journey.h"
#include "platform/ui/qt/video_widget.h"
#include "x_display.h"

namespace {

using namespace journey;
using namespace journey::x;

constexpr int kClipRows = 1466;
constexpr int kPictureButton = 1125, kPulldownButton = 1116, kVbrButton = 1111;
constexpr int kInversePulldown = 1115, kAutoDetection = 1117, kPulldownFile = 1047;
constexpr int kMultipassVbr = 1075;

std::string FrameText(const QWidget* w) {
    const std::optional<XPlace> p = PlaceOf(w);
    return p ? Text(p->Frame()) : std::string("not shown");
}

// The whole X screen as the person sees it: screenshots/window-faults-<state>.png.
void ScreenShot(const std::string& state) { x::ScreenShot("window-faults", state); }

// The middle of `widget` on the screen.
QPoint MiddleOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// A click through the X server on the middle of the title bar of `window`.
void ClickTitleBar(const QWidget* window) {
    const std::optional<XPlace> place = PlaceOf(window);
    ASSERT_TRUE(place);
    ClickOnScreen(place->TitleBar().center());
}

// The trimming preview's window: the one that shows pictures.
QWidget* PreviewWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && nolui::qt::VideoWidget::In(top)) return top;
    return nullptr;
}

class WindowFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OnX()) GTEST_SKIP() << kNeedsWindowManager;
        journey_.emplace();
        const fs::path clip = journey_->Clip("clip.avi", {"176x144", 15, false});
        ASSERT_TRUE(journey_->Start({clip.string()}));
    }
    // (a failed test keeps the whole screen as it was)
    void TearDown() override {
        if (HasFailure() && journey_)
            ScreenShot(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                       "-failed");
        journey_.reset();
    }

    std::optional<Journey> journey_;
};

// The edit list (Shift+Enter) up, its clip opened in the trimming dialog with Enter and closed
// with Escape, again and again: the preview is viewable each time.
TEST_F(WindowFaults, TrimmingPreviewIsShownAtEveryOpening) {
    constexpr int kOpenings = 16;
    Journey& j = *journey_;
    j.ClickRow(0);
    QPointer<QAbstractItemView> rows;
    QPointer<QWidget> list;
    std::vector<std::string> missing;
    int seen = 0;
    std::vector<Journey::Step> steps;
    steps.push_back([&] {
        rows = qobject_cast<QAbstractItemView*>(Journey::Control(kClipRows));
        if (!rows || !Shown(rows->window()) || rows->model()->rowCount() < 1) return false;
        list = rows->window();
        rows->setCurrentIndex(rows->model()->index(0, 0));
        return true;
    });
    for (int opening = 0; opening < kOpenings; ++opening) {
        steps.push_back([&] {
            if (Journey::Window(QStringLiteral("Video trimming")) || !rows) return false;
            Journey::Later([&] { Journey::Key(rows, Qt::Key_Return); });
            return true;
        });
        steps.push_back([&, opening] {
            QWidget* dialog = Journey::Window(QStringLiteral("Video trimming"));
            if (!Shown(dialog)) return false;
            // (the preview belongs to the dialog once the dialog is up: then it stays)
            auto shown = [dialog] {
                QWidget* preview = PreviewWindow();
                return Shown(preview) && TransientFor(preview) == XId(dialog);
            };
            if (Journey::WaitFor(shown, 10s)) {
                ++seen;
            } else {
                missing.push_back("opening " + std::to_string(opening + 1));
                ScreenShot("trimming-preview-missing-" + std::to_string(opening + 1));
            }
            Journey::Later([dialog = QPointer<QWidget>(dialog)] {
                if (dialog) Journey::Key(dialog, Qt::Key_Escape);
            });
            return true;
        });
    }
    steps.push_back([&] {
        if (Journey::Window(QStringLiteral("Video trimming")) || !list) return false;
        Journey::ClickIn(list, IDCANCEL);
        return true;
    });
    steps.push_back([] { return Journey::Modal() == nullptr; });
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return, Qt::ShiftModifier); },
                                steps, 600s));
    EXPECT_EQ(seen, kOpenings);
    for (const std::string& m : missing) ADD_FAILURE() << "no preview at " << m;
}

// A tool window of the Encoder setting dialog with pictures of its own, opened as a person opens
// it: its button's mnemonic typed in the dialog, or its button clicked.
struct PictureTool {
    const char* name;
    const char* title;
    int button;
    const char* keys;  // typed in the setting dialog to open it (null: its button is clicked)
    bool encoded;      // opens only on an item encoded in multipass VBR
    int close;         // the button that closes it
    std::vector<std::pair<int, bool>> ticks;  // check boxes and radios set in the dialog first
};

const PictureTool kPictureTools[] = {
    {"picture", "Picture settings", kPictureButton, "alt+q", false, IDCANCEL, {}},
    {"pulldown",
     "Inverse 3:2 pulldown setting",
     kPulldownButton,
     nullptr,
     false,
     IDCANCEL,
     {{kInversePulldown, true}, {kAutoDetection, false}, {kPulldownFile, false}}},
    {"vbr", "VBR bit allocation", kVbrButton, nullptr, true, IDOK, {{kMultipassVbr, true}}},
};

// The visible top-level windows that are none of `known` (the pictures a tool opened).
std::vector<QWidget*> Others(const Journey& j, const std::vector<const QWidget*>& known) {
    std::vector<QWidget*> others;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top != static_cast<QWidget*>(j.Frame()) &&
            std::find(known.begin(), known.end(), top) == known.end())
            others.push_back(top);
    return others;
}

// What a journey does once a tool's window and its pictures are shown; true when it asked the
// tool to close (a key typed): the tool's window must then go by itself.
using WithPictures =
    std::function<bool(QWidget* window, QWidget* setting, const std::vector<QWidget*>& pictures)>;

// Opens `tool` from the setting dialog of the first row (Enter) as a person does, once the window
// manager has made that dialog the active window; once the tool's window and its pictures are
// shown, `with` runs. Then the tool is closed with its button (or, when `with` asked it to
// close, seen to go), and the setting dialog with Cancel.
void ThroughTool(Journey& j, const PictureTool& tool, const WithPictures& with) {
    j.ClickRow(0);
    bool seen = false, closing = false, gave_up = false;
    std::chrono::steady_clock::time_point asked, opened;
    // How the tool is asked to open, as a person does it.
    auto open = [&tool](QWidget* setting) {
        if (tool.keys)
            SendKeys(tool.keys);
        else
            SendClick(MiddleOf(Journey::Control(setting, tool.button)));
    };
    ASSERT_TRUE(Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return); },
        {[&] {
             QWidget* setting = SettingDialog();
             if (!setting || !setting->isEnabled() || !Framed(setting) || !Active(setting))
                 return false;
             for (const auto& [id, on] : tool.ticks) {
                 auto* b = qobject_cast<QAbstractButton*>(Journey::Control(setting, id));
                 if (b && b->isChecked() != on) Journey::ClickIn(setting, id);
             }
             // (sent, not waited for: the tool runs a loop of its own in answer)
             open(setting);
             opened = std::chrono::steady_clock::now();
             return true;
         },
         [&] {
             QWidget* window = Journey::Window(QString::fromUtf8(tool.title));
             QWidget* setting = SettingDialog();
             // A tool that has not opened while the setting dialog still takes input was never
             // asked for: the press or click was lost. That fails the journey, named; it is not
             // asked for again.
             if (!window && setting && setting->isEnabled() && Active(setting) &&
                 std::chrono::steady_clock::now() - opened > kSettle) {
                 ScreenShot(std::string(tool.name) + "-not-opened");
                 ADD_FAILURE() << tool.title << " did not open within "
                               << static_cast<long long>(kSettle.count()) << " s of "
                               << (tool.keys ? std::string(tool.keys) + " typed"
                                             : std::string("a click on its button"))
                               << " in the setting dialog";
                 gave_up = true;
                 return true;
             }
             if (!Framed(window) || !setting) return false;
             const std::vector<QWidget*> pictures = Others(j, {window, setting});
             if (pictures.empty() || !std::all_of(pictures.begin(), pictures.end(), Shown))
                 return false;
             WindowManagerCaughtUp();
             seen = true;
             closing = with(window, setting, Others(j, {window, setting}));
             asked = std::chrono::steady_clock::now();
             if (!closing) Journey::ClickIn(window, tool.close);
             return true;
         },
         [&] {
             // (a tool asked to close by a key that did not reach it is closed with its button)
             // (and one that opened after the journey failed is closed the same way)
             if (QWidget* window = Journey::Window(QString::fromUtf8(tool.title))) {
                 if (closing && std::chrono::steady_clock::now() - asked > kSettle) {
                     ADD_FAILURE() << tool.title << " did not close: the key went elsewhere";
                     closing = false;
                     Journey::ClickIn(window, tool.close);
                 } else if (gave_up) {
                     gave_up = false;
                     Journey::ClickIn(window, tool.close);
                 }
                 return false;
             }
             QWidget* setting = SettingDialog();
             if (!setting || !setting->isEnabled()) return false;
             Journey::ClickIn(setting, IDCANCEL);
             return true;
         },
         [] { return SettingDialog() == nullptr; }},
        180s));
    EXPECT_TRUE(seen) << "no picture window of " << tool.title;
}

// Each tool's picture windows open beside the tool's window (their frames apart from its frame:
// its buttons and title bar free), and stay above it when the person clicks its title bar.
void ExpectPicturesBesideTheirTool(Journey& j, const std::string& state) {
    for (const PictureTool& tool : kPictureTools) {
        SCOPED_TRACE(tool.name);
        ThroughTool(j, tool, [&](QWidget* window, QWidget*, const std::vector<QWidget*>& pictures) {
            auto apart = [&]() -> testing::AssertionResult {
                const std::optional<XPlace> own = PlaceOf(window);
                if (!own) return testing::AssertionFailure() << tool.title << " is not shown";
                for (const QWidget* p : pictures) {
                    const std::optional<XPlace> f = PlaceOf(p);
                    if (!f || f->Frame().intersects(own->Frame()))
                        return testing::AssertionFailure()
                               << "picture \"" << p->windowTitle().toStdString() << "\" at "
                               << FrameText(p) << " covers " << tool.title << " at "
                               << Text(own->Frame());
                }
                return testing::AssertionSuccess();
            };
            EXPECT_TRUE(Within(apart));
            ScreenShot(state + "-" + tool.name + "-pictures-beside");
            for (const QWidget* p : pictures)
                std::printf("%s: %s at %s beside %s at %s\n", tool.name,
                            p->windowTitle().toStdString().c_str(), FrameText(p).c_str(),
                            tool.title, FrameText(window).c_str());
            // A click on the tool's title bar: its pictures stay above it.
            ClickTitleBar(window);
            for (const QWidget* p : pictures)
                EXPECT_TRUE(Within([&] { return Above(p, window); }))
                    << "a click on " << tool.title << " buried its pictures";
            ScreenShot(state + "-" + tool.name + "-pictures-after-click");
            return false;
        });
    }
}

TEST_F(WindowFaults, PictureWindowsOpenBesideTheirToolAndStayAboveIt) {
    EncodeInMultipassVbr(*journey_, true);
    ASSERT_FALSE(HasFatalFailure());
    ExpectPicturesBesideTheirTool(*journey_, "normal");
}

// The same with the main window maximised by the person (a double click on its title bar): the
// setting dialog and its tools open over the middle of the screen, and each tool's pictures
// still cover nothing of it.
TEST_F(WindowFaults, PictureWindowsOpenBesideTheirToolWithTheMainWindowMaximised) {
    Journey& j = *journey_;
    EncodeInMultipassVbr(j, true);
    ASSERT_FALSE(HasFatalFailure());
    QWidget* frame = j.Frame();
    ASSERT_TRUE(Within([&]() -> testing::AssertionResult {
        if (Framed(frame)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the main window is not shown";
    }));
    DoubleClickOnScreen(PlaceOf(frame)->TitleBar().center());
    const QRect area = frame->screen()->availableGeometry();
    ASSERT_TRUE(Within([&]() -> testing::AssertionResult {
        const std::optional<XPlace> p = PlaceOf(frame);
        if (p && p->Frame() == area && frame->isMaximized() && Framed(frame))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the main window is not maximised: " << FrameText(frame);
    }));
    ScreenShot("maximised-main-window");
    ExpectPicturesBesideTheirTool(j, "maximised");
}

// The window the person opened takes the keyboard, not the pictures it opens: once the tool and
// its pictures are shown, the tool is the active window and Escape typed closes it.
TEST_F(WindowFaults, TheToolTakesTheKeyboardNotItsPictures) {
    Journey& j = *journey_;
    EncodeInMultipassVbr(j, true);
    ASSERT_FALSE(HasFatalFailure());
    for (const PictureTool& tool : kPictureTools) {
        SCOPED_TRACE(tool.name);
        ThroughTool(j, tool, [&](QWidget* window, QWidget*, const std::vector<QWidget*>&) {
            EXPECT_TRUE(Within([&] { return Active(window); }));
            ScreenShot(std::string(tool.name) + "-keyboard");
            SendKeys("Escape");
            return true;
        });
    }
}

// The same for the trimming dialog and its preview: the edit list (Shift+Enter) up, Enter typed
// on its clip opens the dialog with the preview; the dialog is the active window and Escape
// closes it.
TEST_F(WindowFaults, TheTrimmingDialogTakesTheKeyboardNotItsPreview) {
    Journey& j = *journey_;
    j.ClickRow(0);
    QPointer<QWidget> list;
    bool seen = false, closed_by_hand = false;
    std::chrono::steady_clock::time_point asked;
    ASSERT_TRUE(Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return, Qt::ShiftModifier); },
        {[&] {
             auto* rows = qobject_cast<QAbstractItemView*>(Journey::Control(kClipRows));
             if (!rows || rows->model()->rowCount() < 1 || !Framed(rows->window()) ||
                 !Active(rows->window()))
                 return false;
             list = rows->window();
             rows->setFocus();
             rows->setCurrentIndex(rows->model()->index(0, 0));
             SendKeys("Return");
             return true;
         },
         [&] {
             QWidget* dialog = Journey::Window(QStringLiteral("Video trimming"));
             QWidget* preview = PreviewWindow();
             if (!Framed(dialog) || !Shown(preview) || TransientFor(preview) != XId(dialog))
                 return false;
             WindowManagerCaughtUp();
             seen = true;
             EXPECT_TRUE(Within([&] { return Active(dialog); }));
             ScreenShot("trimming-keyboard");
             SendKeys("Escape");
             asked = std::chrono::steady_clock::now();
             return true;
         },
         [&] {
             if (QWidget* dialog = Journey::Window(QStringLiteral("Video trimming"))) {
                 if (!closed_by_hand && std::chrono::steady_clock::now() - asked > kSettle) {
                     ADD_FAILURE() << "Escape did not close the trimming dialog";
                     closed_by_hand = true;
                     Journey::ClickIn(dialog, IDCANCEL);
                 }
                 return false;
             }
             if (!list) return false;
             Journey::ClickIn(list, IDCANCEL);
             return true;
         },
         [] { return Journey::Modal() == nullptr; }},
        180s));
    EXPECT_TRUE(seen) << "no trimming dialog with its preview";
}

}  // namespace
