// VbrFieldViews.cpp - the bit allocation window's timecode fields and positions in Qt. The
// window's controller (../VbrTool.h) holds every rule; the fields here only post the window's
// timecode messages (a step, a dropped value) and start drags.
#include "VbrFieldViews.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include "AnalysisViews.h"
#include "TimecodeFields.h"

namespace analysis::views {

using nolui::qt::DialogWindow;

std::optional<uint32_t> DroppedTimecode(const QMimeData* data) {
    const TimecodeDragFormat& format = TimecodeDrags();
    if (!data || format.mime_type.empty() || !format.read) return std::nullopt;
    const QString type = QString::fromStdString(format.mime_type);
    if (!data->hasFormat(type)) return std::nullopt;
    return format.read(data->data(type).toStdString());
}

uint32_t TimecodeKeyStep(int part, int key) {
    uint32_t step = 0;
    switch (key) {
        case Qt::Key_Up:
            step = 1;
            break;
        case Qt::Key_Down:
            step = 0xFF;
            break;
        case Qt::Key_PageUp:
            step = 5;
            break;
        case Qt::Key_PageDown:
            step = 0xFB;
            break;
        default:
            return 0;
    }
    return step << (8 * (3 - part));
}

namespace {

// The box of one field's four edits: drops of a timecode set the field (typed fields only; the
// window refuses the others), keys step it, and the Pos field drags its value.
class FieldBox final : public QWidget {
  public:
    FieldBox(DialogWindow& w, VbrTool& tool, int first, bool typed, bool drags)
        : QWidget(&w), tool_(tool), first_(first), typed_(typed), drags_(drags) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        for (int part = 0; part < 4; ++part) {
            QWidget* edit = w.Bind(first + part);
            edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000")) +
                                  12);
            edit->setAcceptDrops(false);  // a drop goes to the whole field
            edit->installEventFilter(this);
            edits_[part] = edit;
            if (part) row->addWidget(new QLabel(QStringLiteral(":"), this));
            row->addWidget(edit);
        }
        setAcceptDrops(typed);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (DroppedTimecode(e->mimeData())) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (DroppedTimecode(e->mimeData())) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        if (const std::optional<uint32_t> tc = DroppedTimecode(e->mimeData())) {
            tool_.Target().Post(kTimecodeSet, WPARAM(first_), LPARAM(*tc));
            e->acceptProposedAction();
        }
    }

    bool eventFilter(QObject* o, QEvent* e) override {
        int part = -1;
        for (int i = 0; i < 4; ++i)
            if (edits_[i] == o) part = i;
        if (part < 0) return false;
        switch (e->type()) {
            case QEvent::KeyPress: {
                const uint32_t step = TimecodeKeyStep(part, static_cast<QKeyEvent*>(e)->key());
                if (!typed_ || step == 0) return false;
                tool_.Target().Post(kTimecodeAdd, WPARAM(first_), LPARAM(step));
                return true;
            }
            case QEvent::MouseButtonPress:
                press_ = static_cast<QMouseEvent*>(e)->position().toPoint();
                pressed_ = true;
                return false;
            case QEvent::MouseButtonRelease:
                pressed_ = false;
                return false;
            case QEvent::MouseMove: {
                if (!drags_ || !pressed_) return false;
                const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
                if ((p - press_).manhattanLength() < QApplication::startDragDistance())
                    return false;
                pressed_ = false;
                if (QMimeData* data = PosDragData(tool_)) {
                    auto* drag = new QDrag(this);
                    drag->setMimeData(data);
                    drag->exec(Qt::CopyAction);
                }
                return true;
            }
            default:
                return false;
        }
    }

  private:
    VbrTool& tool_;
    int first_;
    bool typed_;
    bool drags_;
    QWidget* edits_[4] = {};
    QPoint press_;
    bool pressed_ = false;
};

QLabel* Caption(QWidget* parent, const char* text) {
    return new QLabel(QString::fromUtf8(text), parent);
}

}  // namespace

QBoxLayout* VbrGraphEnds(DialogWindow& w) {
    auto* row = new QHBoxLayout;
    row->addWidget(
        new FieldBox(w, static_cast<VbrTool&>(w.Model()), VbrTool::kFirstTc, false, false));
    row->addStretch(1);
    row->addWidget(
        new FieldBox(w, static_cast<VbrTool&>(w.Model()), VbrTool::kLastTc, false, false));
    return row;
}

QBoxLayout* VbrFieldRows(DialogWindow& w, VbrTool& tool) {
    auto* rows = new QVBoxLayout;
    auto* moves = new QHBoxLayout;
    moves->addWidget(Caption(&w, "Pos"));
    auto* pos = new FieldBox(w, tool, VbrTool::kPos, false, true);
    pos->setToolTip(QString::fromUtf8("Drag onto a timecode field"));
    moves->addWidget(pos);
    moves->addSpacing(12);
    moves->addWidget(Caption(&w, "Set"));
    moves->addWidget(new FieldBox(w, tool, VbrTool::kSetTc, true, false));
    moves->addWidget(w.Bind(VbrTool::kMoveToSet));
    moves->addSpacing(12);
    moves->addWidget(Caption(&w, "Prev"));
    moves->addWidget(new FieldBox(w, tool, VbrTool::kPrev, false, false));
    moves->addWidget(w.Bind(VbrTool::kMoveToPrev));
    moves->addStretch(1);
    moves->addWidget(w.Bind(VbrTool::kStatus));
    rows->addLayout(moves);

    auto* range = new QHBoxLayout;
    range->addWidget(w.Bind(VbrTool::kInFromPos));
    range->addWidget(new FieldBox(w, tool, VbrTool::kIn, true, false));
    range->addWidget(w.Bind(VbrTool::kMoveToIn));
    range->addSpacing(12);
    range->addWidget(w.Bind(VbrTool::kOutFromPos));
    range->addWidget(new FieldBox(w, tool, VbrTool::kOut, true, false));
    range->addWidget(w.Bind(VbrTool::kMoveToOut));
    range->addStretch(1);
    rows->addLayout(range);

    auto* positions = new QHBoxLayout;
    positions->addWidget(Caption(&w, "Position"));
    positions->addWidget(w.Bind(VbrTool::kPositionName), 1);
    positions->addWidget(w.Bind(VbrTool::kAddPosition));
    positions->addWidget(w.Bind(VbrTool::kPositions), 2);
    positions->addWidget(w.Bind(VbrTool::kDeletePosition));
    positions->addWidget(w.Bind(VbrTool::kDeleteAllPositions));
    rows->addLayout(positions);
    return rows;
}

}  // namespace analysis::views
