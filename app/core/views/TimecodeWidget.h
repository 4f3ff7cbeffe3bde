// The Qt widget of a timecode field: four two-digit edits (hours, minutes, seconds, frames)
// bound to a TimecodeGroup. The arrow and page keys step the field through the host dialog,
// typing two digits moves to the next edit, a drag carries the whole timecode to another field
// (of any window of the process) under the private MIME type, and Ctrl+C, Ctrl+X and Ctrl+V copy
// and paste the whole timecode besides the text.
#pragma once

#include <QWidget>
#include <array>

#include "TimecodeEdit.h"

class QLineEdit;
class QMimeData;

namespace lumo {

class TimecodeWidget final : public QWidget, public TimecodeControls {
  public:
    TimecodeWidget(TimecodeHost* host, QWidget* parent = nullptr);

    TimecodeGroup& group() { return group_; }
    QLineEdit* edit(int field) const { return edits_[size_t(field)]; }
    // The edit that typing two digits into the last field leads to (the next field's hours).
    void SetNext(QWidget* next) { next_ = next; }

    // TimecodeControls
    std::u16string Text(int field) const override;
    void SetText(int field, const std::u16string& text) override;

    // A drop on this field: true when the data carried a timecode.
    bool Drop(const QMimeData* data);
    // The data a drag from this field carries.
    QMimeData* DragData(int field) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    int FieldOf(QObject* object) const;
    void Edited(int field);

    TimecodeGroup group_;
    std::array<QLineEdit*, TimecodeGroup::kFields> edits_{};
    QWidget* next_ = nullptr;
    QPoint press_;
    int pressed_field_ = -1;
};

}  // namespace lumo
