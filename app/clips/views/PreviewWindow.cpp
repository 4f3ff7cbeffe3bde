// The preview's top-level window with its video widget, and the placing of picture windows.
#include "PreviewWindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/video_widget.h"

namespace clips::views {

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

void PlacePictureWindow(QWidget* window, const QSize& picture, const QWidget* opener) {
    QScreen* screen = opener ? opener->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize room(area.width() - kFrameWidth, area.height() - kFrameHeight);
    QSize size = FitInto(picture.isEmpty() ? QSize(320, 240) : picture, room);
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
    } else if (!fits_right && side >= kNarrowest) {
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
    window->resize(size);
    window->move(x, y);
}

QtPreviewWindows::~QtPreviewWindows() = default;

nolui::VideoSurface* QtPreviewWindows::OpenWindow(int width, int height,
                                                  const std::u16string& caption) {
    nolui::VideoSurface* surface = nullptr;
    nolui::qt::RunOnGui([&] {
        // Beside the window the user worked in when the preview was asked for.
        const QWidget* opener = owner_ ? owner_ : QApplication::activeModalWidget();
        if (!opener) opener = QApplication::activeWindow();
        window_ = std::make_unique<QWidget>(owner_, Qt::Window);
        window_->setWindowTitle(
            QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* video = new nolui::qt::VideoWidget(window_.get());
        layout->addWidget(video);
        PlacePictureWindow(window_.get(), QSize(width, height), opener);
        window_->show();
        surface = &video->Surface();
    });
    return surface;
}

void QtPreviewWindows::CloseWindow(nolui::VideoSurface*) {
    nolui::qt::RunOnGui([&] { window_.reset(); });
}

}  // namespace clips::views
