/*
 * Shows a timecode as a row of two-character edits separated by colons and passes what the user
 * does to a TimecodeGroup, which holds the value. Keys and mouse events of the edits arrive in
 * eventFilter, which finds the field number and calls the group; typed text goes to Edited, which
 * only moves the focus. Text and SetText give access to the edits by the same field numbers. A
 * drag carries the whole value: DragData encodes it, and Drop decodes it and hands it to the
 * receiving widget's group.
 */
#include "TimecodeWidget.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>

namespace lumo {

TimecodeWidget::TimecodeWidget(TimecodeHost* host, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (int field = 0; field < TimecodeGroup::kFields; ++field) {
        if (field > 0) row->addWidget(new QLabel(QStringLiteral(":"), this));
        auto* e = new QLineEdit(this);
        e->setMaxLength(2);
        e->setAlignment(Qt::AlignRight);
        // Room for three digits plus 8 pixels, though only two can be typed.
        e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 8);
        e->installEventFilter(this);
        e->setAcceptDrops(false);  // drops go to the whole field
        // textEdited is emitted for the user's typing and not for setText, so a value written
        // through SetText doesn't move the focus.
        connect(e, &QLineEdit::textEdited, this, [this, field] { Edited(field); });
        edits_[size_t(field)] = e;
        row->addWidget(e);
    }
    row->addStretch(1);
    setAcceptDrops(true);
    // Must follow the loop: Text and SetText use the entries of edits_ without a null test.
    group_.Attach(host, this);
    group_.SetValue(0);
}

std::u16string TimecodeWidget::Text(int field) const {
    return edits_[size_t(field)]->text().toStdU16String();
}

void TimecodeWidget::SetText(int field, const std::u16string& text) {
    edits_[size_t(field)]->setText(QString::fromStdU16String(text));
}

// Gives -1 for an object that is not one of the edits; eventFilter then leaves the event to the
// base class.
int TimecodeWidget::FieldOf(QObject* object) const {
    for (int field = 0; field < TimecodeGroup::kFields; ++field)
        if (edits_[size_t(field)] == object) return field;
    return -1;
}

void TimecodeWidget::Edited(int field) {
    QLineEdit* e = edits_[size_t(field)];
    if (!AdvancesTimecodeFocus(true, e->text().toStdU16String())) return;
    // After the last field the focus goes to next_; when that is null it stays where it is.
    QWidget* next = field + 1 < TimecodeGroup::kFields ? edits_[size_t(field + 1)] : next_;
    if (!next) return;
    next->setFocus(Qt::TabFocusReason);
    // Selecting the text lets the next digit typed replace the old content, which would otherwise
    // fill the two-character limit.
    if (auto* edit = qobject_cast<QLineEdit*>(next)) edit->selectAll();
}

// The payload is the same whichever field the drag starts from. The caller takes ownership of the
// result; in eventFilter it passes to the QDrag.
QMimeData* TimecodeWidget::DragData(int field) const {
    (void)field;
    auto* data = new QMimeData;
    const std::string payload = EncodeTimecodeDrag(&group_, group_.value());
    data->setData(QString::fromLatin1(kTimecodeMimeType), QByteArray::fromStdString(payload));
    return data;
}

// Returns false, with the group untouched, for null data, another format or a payload that doesn't
// decode.
bool TimecodeWidget::Drop(const QMimeData* data) {
    const QString type = QString::fromLatin1(kTimecodeMimeType);
    if (!data || !data->hasFormat(type)) return false;
    const std::optional<TimecodeDrag> drag = DecodeTimecodeDrag(data->data(type).toStdString());
    if (!drag) return false;
    group_.OnDrop(drag->source, drag->tc);
    return true;
}

void TimecodeWidget::dragEnterEvent(QDragEnterEvent* event) {
    // Only the format is tested here; the payload is decoded at the drop. Without this acceptance
    // Qt would deliver no drop.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kTimecodeMimeType)))
        event->acceptProposedAction();
}

void TimecodeWidget::dropEvent(QDropEvent* event) {
    if (Drop(event->mimeData())) event->acceptProposedAction();
}

// Returning true keeps an event from the edit; the other cases also reach it.
bool TimecodeWidget::eventFilter(QObject* watched, QEvent* event) {
    const int field = FieldOf(watched);
    if (field < 0) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
                // No return here: the edit still handles the key itself, so Cut also removes its
                // selected text.
                group_.OnCopy(field);
            } else if (key->matches(QKeySequence::Paste)) {
                group_.OnPaste(field);
                // Consumed, or the edit would insert the clipboard text as well.
                return true;
            }
            TimecodeKey step = TimecodeKey::kOther;
            if (key->key() == Qt::Key_Up) step = TimecodeKey::kUp;
            if (key->key() == Qt::Key_Down) step = TimecodeKey::kDown;
            if (key->key() == Qt::Key_PageUp) step = TimecodeKey::kPageUp;
            if (key->key() == Qt::Key_PageDown) step = TimecodeKey::kPageDown;
            if (step != TimecodeKey::kOther) {
                group_.OnKey(field, step);
                return true;
            }
            break;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                group_.OnButtonDown(field);
                // Kept in the pressed edit's own coordinates, which is why a move is compared with
                // it only for the same field.
                press_ = mouse->position().toPoint();
                pressed_field_ = field;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes: with a start distance of 10, a move of 6
            // across and 4 down begins the drag.
            if (pressed_field_ == field && (mouse->buttons() & Qt::LeftButton) &&
                (mouse->position().toPoint() - press_).manhattanLength() >=
                    QApplication::startDragDistance()) {
                // Cleared before exec, which runs its own event loop until the drop, so that
                // further moves don't start a second drag.
                pressed_field_ = -1;
                auto* drag = new QDrag(this);
                drag->setMimeData(DragData(field));
                drag->exec(Qt::CopyAction);
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            pressed_field_ = -1;
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lumo
