// The preview's window on screen: a top-level window holding a video widget, its client area
// the size of the clip's picture scaled down to fit the screen, beside the window that opened
// it. The same placing serves the board's monitor of the video player.
#pragma once

#include <QSize>
#include <memory>

#include "Viewer.h"
#include "platform/ui/qt/picture_window.h"

class QWidget;

namespace clips::views {

using nolui::qt::PlacePictureWindow;

class QtPreviewWindows final : public PreviewWindows {
  public:
    explicit QtPreviewWindows(QWidget* owner = nullptr) : owner_(owner) {}
    ~QtPreviewWindows() override;
    nolui::VideoSurface* OpenWindow(int width, int height, const std::u16string& caption) override;
    void CloseWindow(nolui::VideoSurface* surface) override;
    // The open window (null: none).
    QWidget* Window() const { return window_.get(); }

  private:
    QWidget* owner_;
    std::unique_ptr<QWidget> window_;
    QSize picture_;
    bool placed_by_person_ = false;  // at the place stored when it was last closed
    friend void KeepPreviewBeside(const QWidget* opener);
};

// Makes the open preview window belong to `opener` (kept above it), and places it beside
// `opener` when the two overlap and the person has not placed it: a dialog shown after its
// preview (the trimming dialog) keeps the picture in view. The preview opens where the person
// left it last time.
void KeepPreviewBeside(const QWidget* opener);

}  // namespace clips::views
