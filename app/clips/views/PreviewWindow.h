// The preview's window on screen: a top-level window holding a video widget, its client area
// the size of the clip's picture, at the top-left of the screen.
#pragma once

#include <memory>

#include "Viewer.h"

class QWidget;

namespace clips::views {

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
};

}  // namespace clips::views
