// Placing windows that show a picture (previews, monitors, frame viewers): the client area the
// size of the picture, scaled down with its proportions kept to fit the screen, beside the
// window that opened it.
#pragma once

#include <vector>

class QSize;
class QWidget;

namespace nolui::qt {

// Sizes a picture window's client area to the picture, scaled down with its proportions kept to
// fit the available area of the opener's screen (the primary screen without an opener), and
// moves it beside the opener: to its right, else to its left, scaled down further to fit the
// wider side, else under or over it; inside the available area in any case.
void PlacePictureWindow(QWidget* window, const QSize& picture, const QWidget* opener);

// The same for a row of windows showing pictures of one size side by side (a frame and its
// fields): they are placed together as one, left to right, each scaled alike.
void PlacePictureWindows(const std::vector<QWidget*>& windows, const QSize& picture,
                         const QWidget* opener);

}  // namespace nolui::qt
