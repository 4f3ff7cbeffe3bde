// Journeys through faults a person met in nolw's windows on a real X display with a window
// manager (Xvfb at 1366x768 with openbox, Qt on xcb: with-window-manager.sh starts them): the
// trimming preview shown at every opening, and the picture windows of Picture settings and of
// the inverse 3:2 pulldown window opened beside their window, covering nothing of it, and kept
// above it when it is clicked. The window manager's view is read with xwininfo and xprop; clicks
// go through xdotool. Skipped on any other platform.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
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

namespace {

using namespace journey;

constexpr int kClipRows = 1466;
constexpr int kPictureButton = 1125, kPulldownButton = 1116;
constexpr int kInversePulldown = 1115, kAutoDetection = 1117, kPulldownFile = 1047;

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

unsigned long XId(const QWidget* w) { return static_cast<unsigned long>(w->winId()); }

// The client windows from the bottom of the window manager's stack to its top.
std::vector<unsigned long> Stacking() {
    const std::string line = Shell("xprop -root _NET_CLIENT_LIST_STACKING");
    std::vector<unsigned long> ids;
    const size_t hash = line.find('#');
    if (hash == std::string::npos) return ids;
    std::istringstream in(line.substr(hash + 1));
    for (std::string id; std::getline(in, id, ',');) {
        try {
            ids.push_back(std::stoul(id, nullptr, 16));
        } catch (...) {
        }
    }
    return ids;
}

// The window is mapped and viewable on the X server.
bool Viewable(const QWidget* w) {
    return w &&
           Shell("xwininfo -id " + std::to_string(XId(w))).find("IsViewable") != std::string::npos;
}

// The frame the window manager put around the viewable window, on the screen; none before.
// The window the window manager keeps `w` above (WM_TRANSIENT_FOR), 0: none.
unsigned long TransientFor(const QWidget* w) {
    if (!w) return 0;
    const std::string line = Shell("xprop -id " + std::to_string(XId(w)) + " WM_TRANSIENT_FOR");
    const size_t hash = line.find('#');
    if (hash == std::string::npos) return 0;
    try {
        return std::stoul(line.substr(hash + 1), nullptr, 16);
    } catch (...) {
        return 0;
    }
}

std::optional<QRect> FrameOf(const QWidget* w) {
    if (!w || !w->isVisible()) return std::nullopt;
    const std::string id = std::to_string(XId(w));
    const std::string info = Shell("xwininfo -id " + id);
    if (info.find("IsViewable") == std::string::npos) return std::nullopt;
    auto number = [&info](const std::string& key) {
        const size_t at = info.find(key);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size());
    };
    const std::string line = Shell("xprop -id " + id + " _NET_FRAME_EXTENTS");
    const size_t eq = line.find('=');
    int m[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (eq == std::string::npos ||
        std::sscanf(line.c_str() + eq + 1, " %d, %d, %d, %d", &m[0], &m[1], &m[2], &m[3]) != 4)
        return std::nullopt;
    const QRect client(number("Absolute upper-left X:"), number("Absolute upper-left Y:"),
                       number("Width:"), number("Height:"));
    return client.marginsAdded(QMargins(m[0], m[2], m[1], m[3]));
}

bool Framed(const QWidget* w) { return FrameOf(w).has_value(); }

std::string Text(const std::optional<QRect>& r) {
    if (!r) return "not shown";
    return std::to_string(r->width()) + "x" + std::to_string(r->height()) + "+" +
           std::to_string(r->x()) + "+" + std::to_string(r->y());
}

// Whether `upper` is over `lower` in the window manager's stack.
bool Above(const QWidget* upper, const QWidget* lower) {
    const std::vector<unsigned long> stack = Stacking();
    const auto up = std::find(stack.begin(), stack.end(), XId(upper));
    const auto low = std::find(stack.begin(), stack.end(), XId(lower));
    return up != stack.end() && low != stack.end() && up > low;
}

// The whole X screen as the person sees it, written to screenshots/window-faults-<state>.png
// in the build folder.
void ScreenShot(const std::string& state) {
    Journey::WaitFor([] { return false; }, 300ms);  // (the windows painted first)
    const QString dir = QStringLiteral(NOL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        dir + QStringLiteral("/window-faults-%1.png").arg(QString::fromStdString(state)), "PNG");
}

// A click through the X server on the middle of the title bar of `window`.
void ClickTitleBar(const QWidget* window) {
    const std::optional<QRect> frame = FrameOf(window);
    ASSERT_TRUE(frame);
    const QRect client = window->geometry();
    const QPoint at(frame->left() + frame->width() / 2,
                    frame->top() + (client.top() - frame->top()) / 2);
    Shell("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
          " click 1");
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
        if (!OnX())
            GTEST_SKIP() << "needs an X display with a window manager "
                            "(tests/gui/journeys/with-window-manager.sh)";
        journey_.emplace();
        const fs::path clip = journey_->Clip("clip.avi", {"176x144", 15, false});
        ASSERT_TRUE(journey_->Start({clip.string()}));
    }
    void TearDown() override { journey_.reset(); }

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
        if (!rows || !Framed(rows->window()) || rows->model()->rowCount() < 1) return false;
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
            if (!Framed(dialog)) return false;
            // (the preview settles beside the dialog once the dialog is up)
            // (the preview belongs to the dialog once the dialog is up: then it stays)
            auto shown = [dialog] {
                QWidget* preview = PreviewWindow();
                return Viewable(preview) && TransientFor(preview) == XId(dialog);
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

// A tool window of the Encoder setting dialog with pictures of its own.
struct PictureTool {
    const char* name;
    int button;
    const char* title;
    std::function<void(QWidget* setting)> prepare;
};

const PictureTool kPictureTools[] = {
    {"picture", kPictureButton, "Picture settings", [](QWidget*) {}},
    {"pulldown", kPulldownButton, "Inverse 3:2 pulldown setting",
     [](QWidget* setting) {
         auto tick = [setting](int id, bool on) {
             auto* b = qobject_cast<QAbstractButton*>(Journey::Control(setting, id));
             if (b && b->isChecked() != on) Journey::ClickIn(setting, id);
         };
         tick(kInversePulldown, true);
         tick(kAutoDetection, false);
         tick(kPulldownFile, false);
     }},
};

// The visible top-level windows that are none of `known`.
std::vector<QWidget*> Others(const Journey& j, const std::vector<const QWidget*>& known) {
    std::vector<QWidget*> others;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top != static_cast<QWidget*>(j.Frame()) &&
            std::find(known.begin(), known.end(), top) == known.end())
            others.push_back(top);
    return others;
}

// Each tool's picture windows open beside the tool's window (their frames apart from its
// frame, its buttons and title bar free), and stay above it when the person clicks its title
// bar.
TEST_F(WindowFaults, PictureWindowsOpenBesideTheirToolAndStayAboveIt) {
    Journey& j = *journey_;
    for (const PictureTool& tool : kPictureTools) {
        SCOPED_TRACE(tool.name);
        j.ClickRow(0);
        int pictures_seen = 0;
        ASSERT_TRUE(Journey::During(
            [&] { Journey::Key(j.List(), Qt::Key_Return); },
            {[&tool] {
                 QWidget* setting = SettingDialog();
                 if (!setting || !setting->isEnabled() || !Framed(setting)) return false;
                 tool.prepare(setting);
                 Journey::Later([setting, &tool] { Journey::ClickIn(setting, tool.button); });
                 return true;
             },
             [&] {
                 QWidget* window = Journey::Window(QString::fromUtf8(tool.title));
                 QWidget* setting = SettingDialog();
                 if (!Framed(window) || !setting) return false;
                 // The pictures framed, none of them over the tool's window.
                 auto pictures = [&] { return Others(j, {window, setting}); };
                 auto apart = [&] {
                     const std::optional<QRect> own = FrameOf(window);
                     const std::vector<QWidget*> shown = pictures();
                     if (!own || shown.empty()) return false;
                     for (const QWidget* p : shown) {
                         const std::optional<QRect> f = FrameOf(p);
                         if (!f || f->intersects(*own)) return false;
                     }
                     return true;
                 };
                 Journey::WaitFor(apart, 10s);
                 ScreenShot(std::string(tool.name) + "-pictures-beside");
                 EXPECT_TRUE(apart()) << "a picture window covers " << tool.title;
                 for (const QWidget* p : pictures())
                     std::printf("%s: %s over %s: %s\n", tool.name,
                                 p->windowTitle().toStdString().c_str(), tool.title,
                                 (Text(FrameOf(p)) + " / " + Text(FrameOf(window))).c_str());
                 pictures_seen = int(pictures().size());
                 // A click on the tool's title bar: its pictures stay above it.
                 ClickTitleBar(window);
                 auto all_above = [&] {
                     const std::vector<QWidget*> shown = pictures();
                     return !shown.empty() &&
                            std::all_of(shown.begin(), shown.end(),
                                        [&](const QWidget* p) { return Above(p, window); });
                 };
                 Journey::WaitFor([&] { return false; }, 500ms);
                 Journey::WaitFor(all_above, 5s);
                 EXPECT_TRUE(all_above()) << "a click on " << tool.title << " buried its pictures";
                 ScreenShot(std::string(tool.name) + "-pictures-after-click");
                 Journey::ClickIn(window, IDCANCEL);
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
             [] { return SettingDialog() == nullptr; }},
            120s));
        EXPECT_GT(pictures_seen, 0) << "no picture window";
    }
}

}  // namespace
