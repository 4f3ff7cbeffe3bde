// The Qt video surface: a widget painting the shown picture, its events as window messages.
#include "platform/ui/qt/video_widget.h"

#include <QImage>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include "platform/ui/qt/backend.h"

namespace nolui::qt {

// Shows the pictures of a video surface in a Qt widget and reports the widget's resizes, key
// presses and destruction to the surface's listener as window messages. The widget owns the
// surface, and the surface points back through a QPointer, so it can tell when the widget has
// gone. Sizes are read from atomics that the resize event fills, questions about the window go
// through RunOnGui, and a new picture only queues a repaint. The paint event then fetches the
// shown picture itself, so several changes before one paint cost a single drawing of the latest.
class VideoWidget::Surface_ final : public VideoSurface {
  public:
    explicit Surface_(VideoWidget* widget) : widget_(widget) {}
    ~Surface_() override = default;

    int Width() const override { return width_.load(); }
    int Height() const override { return height_.load(); }
    bool Maximized() const override {
        bool maximized = false;
        QPointer<VideoWidget> widget = widget_;
        // The answer is written into a local by reference, so this relies on RunOnGui returning
        // only after the lambda has run. A widget already gone leaves false.
        RunOnGui([&] { maximized = widget && widget->window()->isMaximized(); });
        return maximized;
    }
    void Restore() override {
        QPointer<VideoWidget> widget = widget_;
        RunOnGui([&] {
            if (widget) widget->window()->showNormal();
        });
    }
    void SetFullScreen(bool full) override {
        QPointer<VideoWidget> widget = widget_;
        RunOnGui([&] {
            if (!widget) return;
            // Leaving acts only on a window that is full screen, so a call with false does not
            // shrink a maximized one.
            if (full)
                widget->window()->showFullScreen();
            else if (widget->window()->isFullScreen())
                widget->window()->showNormal();
        });
    }
    bool FullScreen() const override {
        bool full = false;
        QPointer<VideoWidget> widget = widget_;
        RunOnGui([&] { full = widget && widget->window()->isFullScreen(); });
        return full;
    }

    // Called from the resize event. Each value is atomic by itself, not the two as a pair.
    void SetSize(int width, int height) {
        width_.store(width);
        height_.store(height);
    }

  protected:
    void Changed() override {
        // Any thread: the repaint is queued to the widget's (the GUI) thread; a widget gone
        // meanwhile is not touched.
        QPointer<VideoWidget> widget = widget_;
        if (!widget) return;
        QMetaObject::invokeMethod(
            widget,
            [widget] {
                if (widget) widget->update();
            },
            Qt::QueuedConnection);
    }

  private:
    QPointer<VideoWidget> widget_;
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
};

// The window itself is tried first, then its descendants at any depth; null when none is a video
// widget.
VideoWidget* VideoWidget::In(QWidget* window) {
    if (!window) return nullptr;
    if (auto* self = dynamic_cast<VideoWidget*>(window)) return self;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (auto* video = dynamic_cast<VideoWidget*>(w)) return video;
    return nullptr;
}

VideoWidget::VideoWidget(QWidget* parent)
    : QWidget(parent), surface_(std::make_unique<Surface_>(this)) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before painting, so paintEvent must cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 48);
}

// The order matters: the listener must still be set to hear WM_DESTROY, and it is removed last so
// that nothing reaches it afterwards.
VideoWidget::~VideoWidget() {
    surface_->Deliver(WM_DESTROY, 0, 0);
    surface_->KillAllTimers();
    surface_->SetListener(nullptr);
}

VideoSurface& VideoWidget::Surface() { return *surface_; }

// The largest centred rectangle of the picture's proportions, empty without a picture. A 1920x1080
// picture in an 800x600 widget becomes 800x450 at (0, 75).
QRect VideoWidget::PictureRect() const {
    std::shared_ptr<const Picture> shown = surface_->Shown();
    if (!shown) return {};
    QSize size(shown->width, shown->height);
    size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void VideoWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black fills the bars beside the picture, and the whole widget while there is no picture.
    painter.fillRect(rect(), Qt::black);
    std::shared_ptr<const Picture> shown = surface_->Shown();
    if (!shown) return;
    // The picture is kept alive by `shown` while the image reads it.
    const QImage image(reinterpret_cast<const uchar*>(shown->pixels.data()), shown->width,
                       shown->height, shown->width * 4, QImage::Format_RGB32);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(), image);
}

void VideoWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Stored before the message goes out, so a listener that asks for the size while handling
    // WM_SIZE gets the new one.
    surface_->SetSize(width(), height());
    const WPARAM kind = window()->isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
    surface_->Deliver(WM_SIZE, kind, SizeParam(width(), height()));
}

void VideoWidget::keyPressEvent(QKeyEvent* event) {
    const WPARAM key = VirtualKeyOf(event->key());
    // A key without a code goes to Qt's own handling, which lets it travel on to the parent
    // widget.
    if (!key) {
        QWidget::keyPressEvent(event);
        return;
    }
    surface_->Deliver(WM_KEYDOWN, key, 0);
}

// Returns 0 for a key that has no mapping here, which keyPressEvent takes as not its own.
WPARAM VirtualKeyOf(int qt_key) {
    if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) ||
        (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9))
        return static_cast<WPARAM>(qt_key);  // Qt's codes of these are their ASCII codes
    switch (qt_key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
    }
    return 0;
}

}  // namespace nolui::qt
