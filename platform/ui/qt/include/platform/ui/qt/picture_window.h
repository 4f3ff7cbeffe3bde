// Placing windows that show a picture (previews, monitors, frame viewers): the client area the
// size of the picture, scaled down with its proportions kept to fit the screen, beside the
// window that opened it; and keeping them above the window they belong to, as tool windows are.
#pragma once

#include <Qt>
#include <vector>

class QSize;
class QWidget;

namespace nolui::qt {

// The flags of a picture window: a top-level window of the dialog type, which the window manager
// keeps above the window it belongs to (its parent widget's window, or the one BelongTo gives
// it). A plain Qt::Window is not marked as belonging to any window on X, and sinks below the
// dialog that opened it whenever that dialog is clicked.
inline constexpr Qt::WindowFlags kPictureWindowFlags = Qt::Dialog;

// Keeps the picture window above the window it belongs to, as the tool windows are kept above
// their greyed dialog: whenever that window (or one it belongs to) takes the focus or a click,
// its picture windows are raised again (a window manager may raise a dialog, and the modal
// dialog over it, without the windows that belong to it). Shown, the picture window leaves the
// keyboard where it is (with the window the person opened, which the pictures belong to); it
// takes it only when the person clicks it. Called before the window is first shown.
void KeepAboveOwner(QWidget& window);

// Makes the top-level picture window `window` (one with no parent widget) belong to `owner`'s
// window, and keeps it above that window. A shown window is shown again where it was.
void BelongTo(QWidget& window, const QWidget* owner);

// Sizes a picture window's client area to the picture, scaled down with its proportions kept to
// fit the available area of the opener's screen (the primary screen without an opener), and
// moves it beside the opener's frame, covering none of it: to its right, else to its left (where
// it shows whole; else on the wider of the two, scaled down), else under or over it, at least
// 160 pixels wide; where no side has room for that, on the side where it shows largest, at least
// 96 pixels wide; only where no side has room even for that does it go over the opener, at its
// right, inside the available area.
void PlacePictureWindow(QWidget* window, const QSize& picture, const QWidget* opener);

// The same for windows showing pictures of one size (a frame and its fields): they are placed
// together, each scaled alike, side by side from left to right, or one under the other on a side
// where a row would leave them narrower than 160 pixels.
void PlacePictureWindows(const std::vector<QWidget*>& windows, const QSize& picture,
                         const QWidget* opener);

}  // namespace nolui::qt
