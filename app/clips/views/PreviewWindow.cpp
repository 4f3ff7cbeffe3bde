// The preview's top-level window with its video widget.
#include "PreviewWindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QWidget>

#include "TrimmingDialog.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/picture_window.h"
#include "platform/ui/qt/video_widget.h"
#include "platform/ui/qt/window_place.h"

namespace clips::views {

namespace {
// The preview whose window is open (GUI thread).
QtPreviewWindows* open_preview = nullptr;
}  // namespace

QtPreviewWindows::~QtPreviewWindows() {
    if (open_preview == this) open_preview = nullptr;
}

nolui::VideoSurface* QtPreviewWindows::OpenWindow(int width, int height,
                                                  const std::u16string& caption) {
    nolui::VideoSurface* surface = nullptr;
    nolui::qt::RunOnGui([&] {
        // Beside the window the user worked in when the preview was asked for.
        const QWidget* opener = owner_ ? owner_ : QApplication::activeModalWidget();
        if (!opener) opener = QApplication::activeWindow();
        window_ = std::make_unique<QWidget>(owner_, nolui::qt::kPictureWindowFlags);
        nolui::qt::KeepAboveOwner(*window_);
        window_->setWindowTitle(
            QString::fromUtf16(caption.data(), static_cast<qsizetype>(caption.size())));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* video = new nolui::qt::VideoWidget(window_.get());
        layout->addWidget(video);
        picture_ = QSize(width, height);
        nolui::qt::PlacePictureWindow(window_.get(), picture_, opener);
        // Where the person left it last time, when that lies on a screen (its size the
        // picture's).
        placed_by_person_ = false;
        if (const auto at = LoadPreviewPlace()) {
            const QPoint left_top(at->first, at->second);
            if (QGuiApplication::screenAt(left_top)) {
                nolui::qt::PlaceClient(*window_, QRect(left_top, window_->size()));
                placed_by_person_ = true;
            }
        }
        if (!owner_ && opener) nolui::qt::BelongTo(*window_, opener);
        window_->show();
        open_preview = this;
        surface = &video->Surface();
    });
    return surface;
}

void QtPreviewWindows::CloseWindow(nolui::VideoSurface*) {
    nolui::qt::RunOnGui([&] {
        if (window_ && window_->isVisible()) {
            const QRect place = nolui::qt::ClientGeometry(*window_);
            SavePreviewPlace(place.x(), place.y());
        }
        window_.reset();
        if (open_preview == this) open_preview = nullptr;
    });
}

void KeepPreviewBeside(const QWidget* opener) {
    QWidget* window = open_preview ? open_preview->window_.get() : nullptr;
    if (!window || !opener || !window->isVisible()) return;
    // Kept above the dialog, whichever window the person clicks.
    nolui::qt::BelongTo(*window, opener);
    if (open_preview->placed_by_person_) return;
    if (!window->frameGeometry().intersects(opener->frameGeometry())) return;
    nolui::qt::PlacePictureWindow(window, open_preview->picture_, opener);
}

}  // namespace clips::views
