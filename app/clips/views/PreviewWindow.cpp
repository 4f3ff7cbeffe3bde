// The preview's top-level window with its video widget.
#include "PreviewWindow.h"

#include <QBoxLayout>
#include <QWidget>

#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/video_widget.h"

namespace clips::views {

QtPreviewWindows::~QtPreviewWindows() = default;

nolui::VideoSurface* QtPreviewWindows::OpenWindow(int width, int height,
                                                  const std::u16string& caption) {
    nolui::VideoSurface* surface = nullptr;
    nolui::qt::RunOnGui([&] {
        window_ = std::make_unique<QWidget>(owner_, Qt::Window);
        window_->setWindowTitle(
            QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* video = new nolui::qt::VideoWidget(window_.get());
        layout->addWidget(video);
        window_->resize(width, height);
        window_->move(0, 0);
        window_->show();
        surface = &video->Surface();
    });
    return surface;
}

void QtPreviewWindows::CloseWindow(nolui::VideoSurface*) {
    nolui::qt::RunOnGui([&] { window_.reset(); });
}

}  // namespace clips::views
