// The window manager's view of the journey's windows and the person's input through the X
// server (see x_display.h).
#include "x_display.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "journey.h"

namespace journey::x {

namespace {

// The window identifiers an xprop line lists ("... # 0x1, 0x2").
std::vector<unsigned long> WindowIds(const std::string& line) {
    std::vector<unsigned long> ids;
    // Everything up to the '#' is dropped, and a line without one, such as xprop's answer for a
    // property that is not set, gives an empty list.
    const size_t hash = line.find('#');
    if (hash == std::string::npos) return ids;
    std::istringstream in(line.substr(hash + 1));
    for (std::string id; std::getline(in, id, ',');) {
        try {
            // Base 16 takes the leading blank and the "0x" prefix, so "# 0x1, 0x2" gives 1 and 2.
            // A piece without a number throws and is skipped; the rest still counts.
            ids.push_back(std::stoul(id, nullptr, 16));
        } catch (...) {
        }
    }
    return ids;
}

std::string Title(const QWidget* w) {
    return w ? w->windowTitle().toStdString() : std::string("no window");
}

}  // namespace

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::string X(const std::string& command, nol_test::Errors errors) {
    // The time limit covers the first command of the line alone: after "&&" the next one needs a
    // timeout of its own, as PlaceOf writes it.
    return nol_test::Shell("timeout 20 " + command, errors);
}

// winId() creates the native window of a widget that has none yet, so callers that only look test
// for visibility or a window handle first.
unsigned long XId(const QWidget* w) { return w ? static_cast<unsigned long>(w->winId()) : 0; }

std::vector<unsigned long> Stacking() {
    return WindowIds(X("xprop -root _NET_CLIENT_LIST_STACKING"));
}

unsigned long ActiveWindow() {
    const std::vector<unsigned long> ids = WindowIds(X("xprop -root _NET_ACTIVE_WINDOW"));
    // No active window can also be listed as 0x0, which comes out as 0 too.
    return ids.empty() ? 0 : ids.front();
}

unsigned long TransientFor(const QWidget* w) {
    if (!w) return 0;
    const std::vector<unsigned long> ids =
        WindowIds(X("xprop -id " + std::to_string(XId(w)) + " WM_TRANSIENT_FOR"));
    return ids.empty() ? 0 : ids.front();
}

std::string Text(const QRect& r) {
    // Size first, then position: QRect(10, 20, 300, 200) reads "300x200+10+20".
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
           std::to_string(r.x()) + "+" + std::to_string(r.y());
}

std::optional<XPlace> PlaceOf(const QWidget* w) {
    if (!w || !w->isVisible()) return std::nullopt;
    const std::string id = std::to_string(XId(w));
    // (one command reads both, its errors dropped: a window that goes meanwhile reads as none)
    const std::string info =
        X("xwininfo -id " + id + " && timeout 20 xprop -id " + id + " _NET_FRAME_EXTENTS",
          nol_test::Errors::kDropped);
    if (info.find("IsViewable") == std::string::npos) return std::nullopt;
    // The number after the first place `key` stands in xwininfo's text; atoi skips the blanks
    // before it. A missing key reads as 0.
    auto number = [&info](const std::string& key) {
        const size_t at = info.find(key);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size());
    };
    const size_t extents = info.find("_NET_FRAME_EXTENTS");
    // The search for '=' starts at the property's name, since xwininfo's text before it holds the
    // window title, which may have an '=' itself. A property that is not set has no '=', so a
    // window without a frame has no place.
    const size_t eq = extents == std::string::npos ? extents : info.find('=', extents);
    if (eq == std::string::npos) return std::nullopt;
    const std::string line = info.substr(eq);
    int m[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (std::sscanf(line.c_str() + 1, " %d, %d, %d, %d", &m[0], &m[1], &m[2], &m[3]) != 4)
        return std::nullopt;
    XPlace p;
    p.client = QRect(number("Absolute upper-left X:"), number("Absolute upper-left Y:"),
                     number("Width:"), number("Height:"));
    // The property lists left, right, top, bottom, but QMargins takes left, top, right, bottom.
    // Extents 1, 1, 20, 5 around a 300x200 client at 101,120 give a 302x225 frame at 100,100.
    p.frame = QMargins(m[0], m[2], m[1], m[3]);
    return p;
}

bool Framed(const QWidget* w) {
    const std::optional<XPlace> p = PlaceOf(w);
    // geometry() leaves the frame out, so it is compared with the client area.
    return p && w->geometry() == p->client;
}

bool Shown(const QWidget* w) { return PlaceOf(w).has_value(); }

testing::AssertionResult Within(const std::function<testing::AssertionResult()>& check,
                                std::chrono::milliseconds limit) {
    testing::AssertionResult last = testing::AssertionFailure();
    // Each try overwrites `last`, so the caller gets the message of the final try and not just a
    // timeout.
    Journey::WaitFor([&] { return bool(last = check()); }, limit);
    return last;
}

void WindowManagerCaughtUp() {
    auto desktops = [] { return std::atoi(X("xdotool get_num_desktops").c_str()); };
    const int was = desktops();
    // An unreadable answer counts as 0, and then there is no number to put back.
    if (was < 1) return;
    // The number has to change for the answer to prove anything: asking for the present one would
    // read back at once. With 1 desktop it goes to 2, then back to 1, each step waited for.
    for (const int n : {was + 1, was}) {
        X("xdotool set_num_desktops " + std::to_string(n));
        EXPECT_TRUE(Journey::WaitFor([&] { return desktops() == n; }, kSettle))
            << "the window manager does not answer";
    }
}

testing::AssertionResult TitleBarOnScreen(const QWidget* w) {
    const std::optional<XPlace> p = PlaceOf(w);
    if (!p) return testing::AssertionFailure() << "not shown";
    const QRect area = w->screen()->availableGeometry();
    const QRect bar = p->TitleBar();
    // The whole bar must fit: one pixel over the edge fails.
    if (area.contains(bar)) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << Title(w) << ": title bar " << bar.width() << "x" << bar.height() << " at " << bar.x()
           << "," << bar.y() << " off the screen";
}

testing::AssertionResult Above(const QWidget* upper, const QWidget* lower) {
    if (!upper || !lower) return testing::AssertionFailure() << "no window";
    const std::vector<unsigned long> stack = Stacking();
    const auto up = std::find(stack.begin(), stack.end(), XId(upper));
    const auto low = std::find(stack.begin(), stack.end(), XId(lower));
    if (up == stack.end() || low == stack.end())
        return testing::AssertionFailure() << "not in the window manager's stack";
    // Stacking() runs from bottom to top, so the later position is the higher window.
    if (up > low) return testing::AssertionSuccess();
    return testing::AssertionFailure() << Title(upper) << " is under " << Title(lower);
}

testing::AssertionResult Active(const QWidget* w) {
    if (!w) return testing::AssertionFailure() << "no window";
    const unsigned long active = ActiveWindow();
    if (active == XId(w)) return testing::AssertionSuccess();
    // Names the program's own window that is active instead. The handle is tested before XId so
    // that the search creates no native window.
    for (const QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowHandle() && XId(top) == active)
            return testing::AssertionFailure()
                   << "\"" << Title(top) << "\" is active, not \"" << Title(w) << "\"";
    return testing::AssertionFailure()
           << "window 0x" << std::hex << active << " of another program is active, not \""
           << Title(w) << "\"";
}

void ClickOnScreen(const QPoint& at) {
    X("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
    WindowManagerCaughtUp();
}

void DoubleClickOnScreen(const QPoint& at) {
    // One xdotool call sends both clicks 80 ms apart, so the gap does not depend on how fast a
    // second process starts.
    X("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
      " click --repeat 2 --delay 80 1");
    WindowManagerCaughtUp();
}

void SendKeys(const std::string& keys) { X("xdotool key " + keys); }

void SendClick(const QPoint& at) {
    X("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
}

void ScreenShot(const std::string& prefix, const std::string& state) {
    // (the windows painted first: a grab of the screen holds only what the windows drew; each
    // window exposed is painted now, and the grab goes to the X server after the painting)
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->windowHandle()) continue;
        // The result is not checked: a window still unexposed after kSettle does not stop the
        // shot.
        Journey::WaitFor([top] { return top->windowHandle()->isExposed(); }, kSettle);
        // repaint() paints at once, where update() would leave it to the event loop, after the
        // grab.
        top->repaint();
    }
    const QString dir = QStringLiteral(NOL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        dir + QStringLiteral("/%1-%2.png")
                  .arg(QString::fromStdString(prefix), QString::fromStdString(state)),
        "PNG");
}

}  // namespace journey::x
