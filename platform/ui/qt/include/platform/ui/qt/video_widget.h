// The Qt backend's video surface: a widget that paints the last picture presented to it (from any
// thread), scaled to fit with its proportions kept on black, and hands its size changes, key
// presses and its destruction to the surface's listener as window messages. Views embed it and
// give Surface() to a player or a preview.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>

#include "platform/ui/video_surface.h"

namespace nolui::qt {

class VideoWidget final : public QWidget {
  public:
    explicit VideoWidget(QWidget* parent = nullptr);
    ~VideoWidget() override;

    VideoSurface& Surface();
    // The rectangle the shown picture is painted into (empty when none is shown).
    QRect PictureRect() const;
    // The first video widget inside `window` (or `window` itself), or null. (The class has no
    // meta-object of its own, so findChild would take any widget for it.)
    static VideoWidget* In(QWidget* window);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    class Surface_;
    std::unique_ptr<Surface_> surface_;
};

// The virtual-key code of a Qt key (0 for keys without one).
WPARAM VirtualKeyOf(int qt_key);

}  // namespace nolui::qt
