// VbrFieldViews.cpp - the bit allocation window's timecode fields and positions in Qt. The
// window's controller (../VbrTool.h) holds every rule; the fields here only post the window's
// timecode messages (a step, a dropped value) and start drags.
#include "VbrFieldViews.h"

#include "platform/ui/qt/timecode_keys.h"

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

// Turns timecode fields into boxes of four edits and lays those boxes out in the bit allocation
// window's rows. A box never writes its own edits: a drop, a paste or a stepping key becomes a
// message posted to the window with the field's first control id and a packed timecode or step.
// Outgoing values take the other way, read through the tool's field table and packed by
// FieldDragData for a drag or handed to the timecode clipboard. Both directions use the format
// from TimecodeDrags, and where its type name or the needed function is absent they yield nothing.
std::optional<uint32_t> DroppedTimecode(const QMimeData* data) {
    const TimecodeDragFormat& format = TimecodeDrags();
    if (!data || format.mime_type.empty() || !format.read) return std::nullopt;
    const QString type = QString::fromStdString(format.mime_type);
    if (!data->hasFormat(type)) return std::nullopt;
    return format.read(data->data(type).toStdString());
}

// The caller owns the returned object until it gives it to a drag. Null tells it not to start one.
QMimeData* FieldDragData(uint32_t tc) {
    const TimecodeDragFormat& format = TimecodeDrags();
    if (format.mime_type.empty() || !format.payload) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromStdString(format.mime_type),
                  QByteArray::fromStdString(format.payload(tc)));
    return data;
}

namespace {

// The box of one field's four edits: drops and pastes of a timecode set the field (typed fields
// only; the window refuses the others), keys step it, every field drags and copies its value.
class FieldBox final : public QWidget {
  public:
    // The four control ids must be consecutive from first: part 2 of a field is bound as first +
    // 2.
    FieldBox(DialogWindow& w, VbrTool& tool, int first, bool typed)
        : QWidget(&w), tool_(tool), first_(first), typed_(typed) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        for (int part = 0; part < 4; ++part) {
            QWidget* edit = w.Bind(first + part);
            // Room for three digits and a small margin keeps each part narrow, so that several
            // fields fit in one row.
            edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000")) +
                                  12);
            edit->setAcceptDrops(false);  // a drop goes to the whole field
            // Keys and mouse events go to the edit under them, not to the box, so the box has to
            // filter them there. The filter tells the parts apart by the pointers stored in
            // edits_.
            edit->installEventFilter(this);
            edits_[part] = edit;
            if (part) row->addWidget(new QLabel(QStringLiteral(":"), this));
            row->addWidget(edit);
        }
        // An untyped box gets no drag events at all, so dropEvent needs no test of typed_.
        setAcceptDrops(typed);
    }

  protected:
    // Qt sends no move or drop event to a widget that leaves the enter event unaccepted, so
    // foreign data is turned away here.
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (DroppedTimecode(e->mimeData())) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (DroppedTimecode(e->mimeData())) e->acceptProposedAction();
    }
    // The data is read again, as it may carry the type and still hold no timecode. The edits
    // change only when the window handles the posted message.
    void dropEvent(QDropEvent* e) override {
        if (const std::optional<uint32_t> tc = DroppedTimecode(e->mimeData())) {
            tool_.Target().Post(kTimecodeSet, WPARAM(first_), LPARAM(*tc));
            e->acceptProposedAction();
        }
    }

    // True consumes the event and false lets the edit handle it as usual. Typing, text selection
    // and caret movement therefore depend on the false returns.
    bool eventFilter(QObject* o, QEvent* e) override {
        int part = -1;
        for (int i = 0; i < 4; ++i)
            if (edits_[i] == o) part = i;
        if (part < 0) return false;
        switch (e->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(e);
                const TimecodeDragFormat& format = TimecodeDrags();
                // Returning false after filling the timecode clipboard lets the edit do its own
                // text copy or cut as well.
                if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
                    // The whole timecode besides the text.
                    if (format.set_clipboard) format.set_clipboard(Value());
                    return false;
                }
                if (key->matches(QKeySequence::Paste)) {
                    // Before any copy the clipboard is empty and the text is pasted as text.
                    const uint32_t tc = format.clipboard ? format.clipboard() : 0;
                    // Zero means that there is no timecode to paste. An untyped field also leaves
                    // the key to its edit.
                    if (!typed_ || tc == 0) return false;
                    tool_.Target().Post(kTimecodeSet, WPARAM(first_), LPARAM(tc));
                    return true;
                }
                // The step depends on the part that has the focus as well as on the key. Zero
                // marks a key that does not step, which the edit then receives.
                const uint32_t step = nolui::qt::TimecodeKeyStep(part, key->key());
                if (!typed_ || step == 0) return false;
                tool_.Target().Post(kTimecodeAdd, WPARAM(first_), LPARAM(step));
                return true;
            }
            case QEvent::MouseButtonPress:
                // Only the position is noted here; whether this is a click or a drag is decided by
                // the later moves.
                press_ = static_cast<QMouseEvent*>(e)->position().toPoint();
                pressed_ = true;
                return false;
            case QEvent::MouseButtonRelease:
                pressed_ = false;
                return false;
            case QEvent::MouseMove: {
                if (!pressed_) return false;
                const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
                // The distance is the sum of both axes. With a threshold of 10, a move of 6 across
                // and 3 down makes 9 and stays with the edit, while 6 and 4 makes 10 and starts
                // the drag.
                if ((p - press_).manhattanLength() < QApplication::startDragDistance())
                    return false;
                // Cleared before exec, which runs its own event loop until the drop; the edit may
                // never see the release, and a stale flag would start another drag on the next
                // move.
                pressed_ = false;
                if (QMimeData* data = FieldDragData(Value())) {
                    auto* drag = new QDrag(this);
                    // The drag takes ownership of the data, and Qt disposes of the drag object
                    // itself once it is done.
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
    // The field's timecode as its edits read.
    uint32_t Value() const {
        // The table is searched by first control id, so a box whose id is not listed there reads
        // as 0.
        for (const TimecodeFields& field : VbrTool::Fields())
            if (field.first == first_) return field.Value(tool_);
        return 0;
    }

    VbrTool& tool_;
    int first_;
    bool typed_;
    QWidget* edits_[4] = {};
    QPoint press_;
    bool pressed_ = false;
};

QLabel* Caption(QWidget* parent, const char* text) {
    return new QLabel(QString::fromUtf8(text), parent);
}

}  // namespace

// The window's model must be a VbrTool, because the cast is not checked. The returned layout has
// no parent yet, so the caller has to add it to one.
QBoxLayout* VbrGraphEnds(DialogWindow& w) {
    auto* row = new QHBoxLayout;
    row->addWidget(new FieldBox(w, static_cast<VbrTool&>(w.Model()), VbrTool::kFirstTc, false));
    row->addStretch(1);
    row->addWidget(new FieldBox(w, static_cast<VbrTool&>(w.Model()), VbrTool::kLastTc, false));
    return row;
}

// The boxes are children of the window from the start, but the returned layout belongs to the
// caller until it is installed.
QBoxLayout* VbrFieldRows(DialogWindow& w, VbrTool& tool) {
    auto* rows = new QVBoxLayout;
    auto* moves = new QHBoxLayout;
    moves->addWidget(Caption(&w, "Pos"));
    auto* pos = new FieldBox(w, tool, VbrTool::kPos, false);
    pos->setToolTip(QString::fromUtf8("Drag onto a timecode field"));
    moves->addWidget(pos);
    moves->addSpacing(12);
    moves->addWidget(Caption(&w, "Set"));
    moves->addWidget(new FieldBox(w, tool, VbrTool::kSetTc, true));
    moves->addWidget(w.Bind(VbrTool::kMoveToSet));
    moves->addSpacing(12);
    moves->addWidget(Caption(&w, "Prev"));
    moves->addWidget(new FieldBox(w, tool, VbrTool::kPrev, false));
    moves->addWidget(w.Bind(VbrTool::kMoveToPrev));
    moves->addStretch(1);
    moves->addWidget(w.Bind(VbrTool::kStatus));
    rows->addLayout(moves);

    auto* range = new QHBoxLayout;
    QLabel* in = Caption(&w, "&In");
    range->addWidget(in);
    range->addWidget(w.Bind(VbrTool::kInFromPos));
    range->addWidget(new FieldBox(w, tool, VbrTool::kIn, true));
    // The ampersand in the caption makes a shortcut that moves the focus to the buddy. The id kIn
    // is also part 0 of the field, so the focus lands in its leftmost edit.
    in->setBuddy(w.Widget(VbrTool::kIn));
    range->addWidget(w.Bind(VbrTool::kMoveToIn));
    range->addSpacing(12);
    QLabel* out = Caption(&w, "&Out");
    range->addWidget(out);
    range->addWidget(w.Bind(VbrTool::kOutFromPos));
    range->addWidget(new FieldBox(w, tool, VbrTool::kOut, true));
    out->setBuddy(w.Widget(VbrTool::kOut));
    range->addWidget(w.Bind(VbrTool::kMoveToOut));
    range->addStretch(1);
    rows->addLayout(range);

    auto* positions = new QHBoxLayout;
    positions->addWidget(Caption(&w, "Position"));
    // The stretch factors 1 here and 2 for the list share out the spare width: of 30 extra pixels
    // the name gets 10 and the list 20.
    positions->addWidget(w.Bind(VbrTool::kPositionName), 1);
    positions->addWidget(w.Bind(VbrTool::kAddPosition));
    positions->addWidget(w.Bind(VbrTool::kPositions), 2);
    positions->addWidget(w.Bind(VbrTool::kDeletePosition));
    positions->addWidget(w.Bind(VbrTool::kDeleteAllPositions));
    rows->addLayout(positions);
    return rows;
}

}  // namespace analysis::views
