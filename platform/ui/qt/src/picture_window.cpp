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
#include <cstdint>

namespace nolui::qt {

namespace {
// Room kept for the window manager's frame around the client area.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;
// The narrowest picture worth fitting into a side of the opener, and the narrowest shown beside
// it at all where no side has room for that (narrower, it goes over the opener).
constexpr int kNarrowest = 160;
constexpr int kSmallest = 96;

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

// Where a set of picture windows goes: each picture's client size, their frames side by side (a
// row) or one under the other (a column), and the first frame's top-left corner.
struct Layout {
    QSize each;
    bool column = false;
    QPoint at;
    // The frames' whole extent (with the room kept for each frame).
    QSize Extent(int n) const {
        return column ? QSize(each.width() + kFrameWidth, n * (each.height() + kFrameHeight))
                      : QSize(n * (each.width() + kFrameWidth), each.height() + kFrameHeight);
    }
};

// The largest size of `n` pictures of `one`'s proportions whose frames fit `room` laid out as
// `column` says; empty when not even a pixel fits.
QSize LargestIn(const QSize& one, int n, bool column, const QSize& room) {
    const QSize clients = column
                              ? QSize(room.width() - kFrameWidth, room.height() / n - kFrameHeight)
                              : QSize(room.width() / n - kFrameWidth, room.height() - kFrameHeight);
    if (clients.width() < 1 || clients.height() < 1) return QSize();
    return FitInto(one, clients);
}

// A side of the opener's frame where pictures may go.
struct Side {
    QRect room;       // for the frames
    bool horizontal;  // to the right or left of the opener (else under or over it)
    bool before;      // to the left of it or over it
};

// One way of placing the pictures: a side and a row or a column.
struct Choice {
    int side;
    bool column;
};

// Of the `choices`, the one where the `n` pictures of size `one` show largest, at least
// `narrowest` wide (narrower pictures than that show whole); the first of equals. An empty `each`:
// none.
Layout Largest(const QSize& one, int n, const Side (&sides)[4], const QRect& beside,
               const std::vector<Choice>& choices, int narrowest) {
    Layout best;
    int64_t best_size = 0;
    for (const Choice& choice : choices) {
        const Side& side = sides[choice.side];
        if (side.room.width() <= 0 || side.room.height() <= 0 || (choice.column && n == 1))
            continue;
        const QSize each = LargestIn(one, n, choice.column, side.room.size());
        const int64_t size = int64_t(each.width()) * each.height();
        if (each.isEmpty() || each.width() < std::min(narrowest, one.width()) || size <= best_size)
            continue;
        Layout layout{each, choice.column, {}};
        const QSize extent = layout.Extent(n);
        // Against the opener, level with its top (beside it) or its left edge (under or over it),
        // inside the side.
        int x = beside.left(), y = beside.top();
        if (side.horizontal)
            x = side.before ? beside.left() - extent.width() : beside.right() + 1;
        else
            y = side.before ? beside.top() - extent.height() : beside.bottom() + 1;
        const QRect& r = side.room;
        layout.at =
            QPoint(std::clamp(x, r.left(), std::max(r.left(), r.right() + 1 - extent.width())),
                   std::clamp(y, r.top(), std::max(r.top(), r.bottom() + 1 - extent.height())));
        best = layout;
        best_size = size;
    }
    return best;
}

// The place of `n` pictures of size `one` beside the opener's frame `beside`, inside `area`,
// covering none of it: in a row to its right or left, where they show largest (the right where
// both show them whole), else in a column there, else under or over it, pictures at least
// kNarrowest wide (a smaller picture whole) on each; else wherever they show largest at least
// kSmallest wide. An empty `each`: no side has room even for that.
Layout BesideOpener(const QSize& one, int n, const QRect& beside, const QRect& area) {
    enum { kRight, kLeft, kUnder, kOver };
    const Side sides[4] = {
        {QRect(QPoint(beside.right() + 1, area.top()), area.bottomRight()), true, false},
        {QRect(area.topLeft(), QPoint(beside.left() - 1, area.bottom())), true, true},
        {QRect(QPoint(area.left(), beside.bottom() + 1), area.bottomRight()), false, false},
        {QRect(area.topLeft(), QPoint(area.right(), beside.top() - 1)), false, true},
    };
    // (each stage's choices; the first stage that places the pictures wins)
    struct Stage {
        std::vector<Choice> choices;
        int narrowest;
    };
    const Stage stages[] = {
        {{{kRight, false}, {kLeft, false}}, kNarrowest},
        {{{kRight, true}, {kLeft, true}}, kNarrowest},
        {{{kUnder, false}, {kOver, false}, {kUnder, true}, {kOver, true}}, kNarrowest},
        {{{kRight, false},
          {kLeft, false},
          {kRight, true},
          {kLeft, true},
          {kUnder, false},
          {kOver, false},
          {kUnder, true},
          {kOver, true}},
         kSmallest},
    };
    for (const Stage& stage : stages) {
        const Layout layout = Largest(one, n, sides, beside, stage.choices, stage.narrowest);
        if (!layout.each.isEmpty()) return layout;
    }
    return {};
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
    // (the opener's frame as the window manager draws it, also before it has framed a window
    // that was shown only now)
    const QWidget* top = opener ? opener->window() : nullptr;
    const QRect beside =
        top ? top->geometry().marginsAdded(FrameMargins(top)) : QRect(area.topLeft(), QSize(0, 0));
    Layout layout = BesideOpener(one, n, beside, area);
    if (layout.each.isEmpty()) {
        // No side has room: a row as large as the screen holds, to the opener's right as far as
        // the screen goes (the person moves it where it helps).
        layout.each = LargestIn(one, n, false, area.size()).expandedTo(QSize(1, 1));
        const QSize extent = layout.Extent(n);
        layout.at = QPoint(std::clamp(beside.right() + 1, area.left(),
                                      std::max(area.left(), area.right() + 1 - extent.width())),
                           std::clamp(beside.top(), area.top(),
                                      std::max(area.top(), area.bottom() + 1 - extent.height())));
    }
    // Each client area inside its frame, placed by its geometry (a window not yet framed would
    // take a moved point for its client area's).
    for (int i = 0; i < n; ++i) {
        QWidget* window = windows[size_t(i)];
        if (!window) continue;
        const QMargins frame = FrameMargins(window);
        const QPoint step = layout.column ? QPoint(0, i * (layout.each.height() + kFrameHeight))
                                          : QPoint(i * (layout.each.width() + kFrameWidth), 0);
        window->setGeometry(
            QRect(layout.at + step + QPoint(frame.left(), frame.top()), layout.each));
    }
}

void PlacePictureWindow(QWidget* window, const QSize& picture, const QWidget* opener) {
    PlacePictureWindows({window}, picture, opener);
}

void KeepAboveOwner(QWidget& window) {
    window.setProperty(kKeptAbove, true);
    // (Qt maps it with a user time of 0, which tells the window manager not to activate it)
    window.setAttribute(Qt::WA_ShowWithoutActivating);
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
