// Placing picture windows beside their opener inside the screen's available area.
#include "platform/ui/qt/picture_window.h"

#include "platform/ui/qt/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace nolui::qt {

namespace {
// Room kept for the window manager's frame around the client area.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;
// The narrowest picture worth fitting into a side of the opener.
constexpr int kNarrowest = 160;

QSize FitInto(QSize size, const QSize& room) {
    if (size.width() > room.width() || size.height() > room.height())
        size.scale(room.boundedTo(size), Qt::KeepAspectRatio);
    return size.expandedTo(QSize(1, 1));
}
}  // namespace

void PlacePictureWindows(const std::vector<QWidget*>& windows, const QSize& picture,
                         const QWidget* opener) {
    const int n = int(windows.size());
    if (n == 0) return;
    QScreen* screen = opener ? opener->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize one = picture.isEmpty() ? QSize(320, 240) : picture;
    // The row as one picture: the windows' client areas with the frames between them.
    const QSize row(n * one.width() + (n - 1) * kFrameWidth, one.height());
    const QSize room(area.width() - kFrameWidth, area.height() - kFrameHeight);
    QSize size = FitInto(row, room);
    const QRect beside = opener ? opener->frameGeometry() : QRect(area.topLeft(), QSize(0, 0));
    const int right = area.right() - beside.right();
    const int left = beside.left() - area.left();
    const bool fits_right = size.width() + kFrameWidth <= right;
    const bool fits_left = size.width() + kFrameWidth <= left;
    int x = beside.right() + 1;
    int y = beside.top();
    const int side = std::max(left, right) - kFrameWidth;
    const int below = area.bottom() - beside.bottom() - kFrameHeight;
    const int above = beside.top() - area.top() - kFrameHeight;
    if (!fits_right && fits_left) {
        x = beside.left() - size.width() - kFrameWidth;
    } else if (!fits_right && side >= kNarrowest * n) {
        size = FitInto(size, QSize(side, room.height()));
        x = left > right ? beside.left() - size.width() - kFrameWidth : beside.right() + 1;
    } else if (!fits_right && std::max(below, above) >= kNarrowest / 2) {
        // No room at the sides: under the opener, else over it.
        size = FitInto(size, QSize(room.width(), std::max(below, above)));
        x = beside.left();
        y = below >= above ? beside.bottom() + 1 : beside.top() - size.height() - kFrameHeight;
    }
    x = std::clamp(x, area.left(),
                   std::max(area.left(), area.right() + 1 - size.width() - kFrameWidth));
    y = std::clamp(y, area.top(),
                   std::max(area.top(), area.bottom() + 1 - size.height() - kFrameHeight));
    // Each window's share of the row, its proportions those of the picture.
    QSize each = size;
    if (n > 1) {
        const int width = std::max(1, (size.width() - (n - 1) * kFrameWidth) / n);
        each = FitInto(one, QSize(width, size.height()));
    }
    // (x, y) is where the first frame goes: each client area inside its frame, placed by its
    // geometry (a window not yet framed would take a moved point for its client area's).
    for (int i = 0; i < n; ++i) {
        QWidget* window = windows[size_t(i)];
        if (!window) continue;
        const QMargins frame = FrameMargins(window);
        window->setGeometry(QRect(
            QPoint(x + i * (each.width() + kFrameWidth) + frame.left(), y + frame.top()), each));
    }
}

void PlacePictureWindow(QWidget* window, const QSize& picture, const QWidget* opener) {
    PlacePictureWindows({window}, picture, opener);
}

}  // namespace nolui::qt
