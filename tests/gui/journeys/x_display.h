// What a person sees and does on a real X display with a window manager (Xvfb with openbox, Qt
// on xcb: with-window-manager.sh starts the journeys that use these): the window manager's view
// of nolw's windows (their frames, its stack, the active window) read with xwininfo and xprop,
// and the person's clicks and keys sent through the X server with xdotool. Every read waits for
// nothing; the checks wait for their condition (Within), never for a time.
#pragma once

#include <gtest/gtest.h>

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell.h"

class QWidget;

namespace journey::x {

using namespace std::chrono_literals;

// The journey runs on an X display (Qt on xcb).
bool OnX();
inline constexpr const char* kNeedsWindowManager =
    "needs an X display with a window manager (tests/gui/journeys/with-window-manager.sh)";

// Runs an X client (xprop, xwininfo, xdotool) for at most 20 seconds: the journey's thread is the
// program's GUI thread, and a client that waits for ever (a grabbed server, a window that never
// comes) must not hold it.
std::string X(const std::string& command, nol_test::Errors errors = nol_test::Errors::kTaken);

unsigned long XId(const QWidget* w);

// The client windows from the bottom of the window manager's stack to its top.
std::vector<unsigned long> Stacking();
// The window the window manager has made active (_NET_ACTIVE_WINDOW), 0: none.
unsigned long ActiveWindow();
// The window the window manager keeps `w` above (WM_TRANSIENT_FOR), 0: none.
unsigned long TransientFor(const QWidget* w);

// Where the X server shows a window and the frame its window manager put around it.
struct XPlace {
    QRect client;
    QMargins frame;  // _NET_FRAME_EXTENTS
    QRect Frame() const { return client.marginsAdded(frame); }
    // The frame's title bar.
    QRect TitleBar() const {
        const QRect f = Frame();
        return QRect(f.left(), f.top(), f.width(), frame.top());
    }
};
std::string Text(const QRect& r);

// The window's place once it is viewable and framed by the window manager; none before.
std::optional<XPlace> PlaceOf(const QWidget* w);
// The window is viewable and framed where the program knows it to be (the program has taken the
// window manager's last word on its place): a place read now is the window's place.
bool Framed(const QWidget* w);
// The window is viewable and framed (wherever the program thinks it is).
bool Shown(const QWidget* w);

// How long a check waits for what it checks: the window manager, the X server and the program
// share a machine that other work may keep busy.
inline constexpr auto kSettle = 20s;

// `check` holds within `limit` (its last answer when it never did).
testing::AssertionResult Within(const std::function<testing::AssertionResult()>& check,
                                std::chrono::milliseconds limit = kSettle);

// Waits until the window manager has handled every request and input event sent to the X
// server before (maps, clicks, drags): it handles them in the order it receives them, so once it
// has answered a request sent after them (a change of the number of desktops, made and undone),
// it has handled them too.
void WindowManagerCaughtUp();

// The title bar of the window inside the screen's available area.
testing::AssertionResult TitleBarOnScreen(const QWidget* w);
// Whether `upper` is over `lower` in the window manager's stack.
testing::AssertionResult Above(const QWidget* upper, const QWidget* lower);
// The window manager has made `w` the active window: the keyboard goes to it.
testing::AssertionResult Active(const QWidget* w);

// A click through the X server at `at` on the screen, handled by the window manager.
void ClickOnScreen(const QPoint& at);
// A double click there.
void DoubleClickOnScreen(const QPoint& at);
// Keys typed at the keyboard (xdotool's names: "Escape", "alt+q"), to whichever window the
// window manager has made active, and a click at `at`: sent, not waited for (what they start
// may run a loop of its own, a modal dialog or a tool window, before the journey goes on).
void SendKeys(const std::string& keys);
void SendClick(const QPoint& at);

// The whole X screen as the person sees it (frames and title bars included), written to
// screenshots/<prefix>-<state>.png in the build folder once every shown window has painted.
void ScreenShot(const std::string& prefix, const std::string& state);

}  // namespace journey::x
