// Placing top-level windows by their client geometry, their frames inside the screen.
#include "platform/ui/qt/window_place.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace nolui::qt {

namespace {

// A usual window manager's frame: a thin border and a title bar.
constexpr QMargins kUsualFrame(4, 28, 4, 4);

// The frame Qt knows of a shown window (empty until the window manager has framed it).
QMargins KnownFrame(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

bool Framed(const QMargins& m) {
    return !m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
}

}  // namespace

QMargins FrameMargins(const QWidget* window) {
    if (window && window->isVisible()) {
        const QMargins own = KnownFrame(*window);
        if (Framed(own)) return own;
    }
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        // (a maximised window's frame has no borders: it tells nothing of another's)
        if (top == window || !top->isVisible() || top->windowType() == Qt::Popup ||
            top->windowType() == Qt::ToolTip || top->isMaximized() || top->isFullScreen())
            continue;
        const QMargins other = KnownFrame(*top);
        if (Framed(other)) return other;
    }
    return kUsualFrame;
}

QRect KeptInside(QRect client, const QMargins& margins, const QRect& area) {
    const QRect room = area.marginsRemoved(margins);
    if (room.isEmpty()) return client;
    client.setWidth(std::min(client.width(), room.width()));
    client.setHeight(std::min(client.height(), room.height()));
    client.moveLeft(std::clamp(client.left(), room.left(), room.right() + 1 - client.width()));
    client.moveTop(std::clamp(client.top(), room.top(), room.bottom() + 1 - client.height()));
    return client;
}

QRect TitleBarKept(QRect client, const QMargins& margins, const QRect& area) {
    constexpr int kGrip = 160;  // of the title bar from its left end, kept on the area
    const int bar = std::min(client.width() + margins.left() + margins.right(), kGrip);
    const int left = client.left() - margins.left();
    const int top = client.top() - margins.top();
    const int x = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - bar));
    const int y =
        std::clamp(top, area.top(), std::max(area.top(), area.bottom() + 1 - margins.top()));
    client.translate(x - left, y - top);
    return client;
}

namespace {

QRect AreaFor(const QWidget& window, const QPoint& at) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

// (setGeometry, never move: a window not yet framed would take move's point for its client
// area's, and the window manager would put the title bar above it)
void PlaceClient(QWidget& window, const QRect& client) {
    const QRect area = AreaFor(window, client.topLeft());
    window.setGeometry(area.isEmpty() ? client : TitleBarKept(client, FrameMargins(&window), area));
}

void PlaceClientFitted(QWidget& window, const QRect& client) {
    const QRect area = AreaFor(window, client.topLeft());
    const QRect room = area.marginsRemoved(FrameMargins(&window));
    QRect fitted = client;
    if (!room.isEmpty()) fitted.setSize(client.size().boundedTo(room.size()));
    PlaceClient(window, fitted);
}

void PlaceClientInside(QWidget& window, const QRect& client) {
    const QRect area = AreaFor(window, client.topLeft());
    window.setGeometry(area.isEmpty() ? client : KeptInside(client, FrameMargins(&window), area));
}

QRect ClientGeometry(const QWidget& window) { return window.geometry(); }

}  // namespace nolui::qt
