// Placing top-level windows. A window's place is one geometry: its client area's, as
// QWidget::geometry() gives it and setGeometry() takes it, stored and restored alike (never the
// frame's position with the client's size). The window manager puts its frame around that area;
// a window is kept where its frame, title bar included, lies inside the screen's available area.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace nolui::qt {

// The window manager's frame around `window`'s client area: the window's own once it has been
// framed, else that of another framed top-level window of the program that is not maximised,
// else a usual border and title bar (before any window has been shown).
QMargins FrameMargins(const QWidget* window);

// `client` moved, and shrunk where it is larger, so that it lies inside `area` with its frame
// `margins` around it.
QRect KeptInside(QRect client, const QMargins& margins, const QRect& area);

// `client` moved as little as it takes for its frame's title bar (the frame's top `margins.top()`
// pixels, at least the first 160 pixels of it from the left) to lie inside `area`, where a
// person can take it.
QRect TitleBarKept(QRect client, const QMargins& margins, const QRect& area);

// Gives the top-level window (shown or not) the client geometry `client` (a stored place), its
// title bar kept on the available area of the screen that holds the client area's top-left
// corner (else the window's screen).
void PlaceClient(QWidget& window, const QRect& client);

// The same for a stored place that may be larger than the screen (a window's maximised size
// stored by an earlier version): shrunk where it is larger than the available area with its
// frame around it, then placed as PlaceClient does.
void PlaceClientFitted(QWidget& window, const QRect& client);

// The same for a window's first place: its whole frame kept inside the available area.
void PlaceClientInside(QWidget& window, const QRect& client);

// The window's client geometry: what PlaceClient takes back.
QRect ClientGeometry(const QWidget& window);

}  // namespace nolui::qt
