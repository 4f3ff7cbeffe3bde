// Placing picture windows beside their opener inside the screen's available area.
#include "platform/ui/qt/picture_window.h"

#include "platform/ui/qt/window_place.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace nolui::qt {

namespace {
// Room kept for the window manager's frame around the client area.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;
// The narrowest picture worth fitting into a side of the opener.
constexpr int kNarrowest = 160;

// Marks a picture window kept above the window it belongs to.
constexpr const char* kKeptAbove = "nolPictureKeptAbove";

bool BelongsTo(const QWindow* window, const QWindow* owner) {
    for (const QWindow* p = window ? window->transientParent() : nullptr; p;
         p = p->transientParent())
        if (p == owner) return true;
    return false;
}

// Raises the shown picture windows that belong to `owner` (directly or through the windows
// they belong to).
void RaisePicturesOver(const QWindow* owner) {
    if (!owner) return;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->property(kKeptAbove).toBool() &&
            BelongsTo(top->windowHandle(), owner))
            top->raise();
}

// Raises them again after a click in a window, a window uncovered or a change of the focus
// window.
class PictureKeeper final : public QObject {
  public:
    explicit PictureKeeper(QObject* parent) : QObject(parent) {
        connect(qApp, &QGuiApplication::focusWindowChanged, this,
                [](QWindow* focused) { RaisePicturesOver(focused); });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        QWindow* window = nullptr;
        if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType())
            window = static_cast<QWidget*>(watched)->window()->windowHandle();
        // A window uncovered: the window manager may have raised it over its pictures (a
        // click on its title bar, or on a window under a modal dialog).
        else if (event->type() == QEvent::Expose && watched->isWindowType())
            window = static_cast<QWindow*>(watched);
        if (window)
            QTimer::singleShot(0, this, [window = QPointer<QWindow>(window)] {
                RaisePicturesOver(window.data());
            });
        return QObject::eventFilter(watched, event);
    }
};

// Tells the window manager of an X display whom the mapped `window` belongs to, by changing its
// WM_TRANSIENT_FOR (which the window manager follows while the window is mapped), and raises it
// over that window. False where there is no X connection. (Unmapping and mapping it again
// instead leaves it unmapped now and then: the window manager may see the second mapping
// before it has withdrawn the window.)
bool OwnMappedWindow(QWidget& window, const QWidget& top) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const auto parent = static_cast<xcb_window_t>(top.winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()), XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &parent);
    xcb_flush(connection);
    window.raise();
    return true;
}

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
    // (the opener's frame as the window manager draws it, also before it has framed a window
    // that was shown only now)
    const QWidget* top = opener ? opener->window() : nullptr;
    const QRect beside =
        top ? top->geometry().marginsAdded(FrameMargins(top)) : QRect(area.topLeft(), QSize(0, 0));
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

void KeepAboveOwner(QWidget& window) {
    window.setProperty(kKeptAbove, true);
    static QPointer<PictureKeeper> keeper;
    if (keeper || !qApp) return;
    keeper = new PictureKeeper(qApp);
    qApp->installEventFilter(keeper);
}

void BelongTo(QWidget& window, const QWidget* owner) {
    QWidget* top = owner ? owner->window() : nullptr;
    if (!top || top == &window) return;
    top->winId();
    const bool shown = window.isVisible();
    const QRect place = ClientGeometry(window);
    if (shown && window.windowType() == Qt::Dialog && window.windowHandle()) {
        // (Qt writes the owner again whenever it maps the window)
        window.windowHandle()->setTransientParent(top->windowHandle());
        KeepAboveOwner(window);
        if (OwnMappedWindow(window, *top)) return;
    }
    // (the window manager reads whom a window belongs to when the window is mapped)
    if (shown) window.hide();
    if (window.windowType() != Qt::Dialog)
        window.setWindowFlags((window.windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    window.winId();
    if (window.windowHandle()) window.windowHandle()->setTransientParent(top->windowHandle());
    KeepAboveOwner(window);
    if (shown) {
        PlaceClient(window, place);
        window.show();
    }
}

}  // namespace nolui::qt
