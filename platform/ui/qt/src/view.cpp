// Dialog windows: widgets bound to a model's controls, view builders, and the modal run.
#include "platform/ui/qt/view.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "platform/text.h"
#include "platform/ui/qt/backend.h"
#include "qt_internal.h"

namespace nolui::qt {
namespace {

// Shows dialog models as Qt windows and keeps the two in step. A builder registered for the
// model's type binds and arranges controls, the ones it left out are appended, and only then is
// the model attached, so that its later changes come in through Sync. Input goes the other way:
// widget signals and event filters call the model, whose state decides what is shown, while
// syncing_ and blocked signals keep an update from returning as input. A modal run builds the
// window, lets the model begin, loops until it ends, then detaches and destroys the window before
// the owner gets the keyboard back.
QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
// Copies by length, so a null character inside the text does not cut it short.
std::u16string U(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<size_t>(s.size()));
}

// LayOutRest gathers these kinds in one row at the bottom.
bool IsButton(ControlKind k) {
    return k == ControlKind::kPushButton || k == ControlKind::kIconButton;
}

// Reports a widget's loss of the keyboard focus to the model.
class FocusWatch final : public QObject {
  public:
    FocusWatch(QObject* parent, DialogModel& model, int id)
        : QObject(parent), model_(model), id_(id) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only listens: the event goes on, so the widget still handles its loss of focus.
        if (event->type() == QEvent::FocusOut) model_.LeaveFocus(id_);
        return QObject::eventFilter(watched, event);
    }

  private:
    // Held by reference, so the model must outlive the window whose widgets own these filters.
    DialogModel& model_;
    int id_;
};

// Hands the keys a model may take (Delete) from a list to the model; the rest stay the list's.
class KeyWatch final : public QObject {
  public:
    KeyWatch(QObject* parent, DialogModel& model, int id)
        : QObject(parent), model_(model), id_(id) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The model is asked last, only for a press of Delete. If it takes the key, the list never
        // sees it; if not, the list handles it as usual.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
            model_.PressKey(id_, kKeyDelete))
            return true;
        return QObject::eventFilter(watched, event);
    }

  private:
    DialogModel& model_;
    int id_;
};

// A slider with tick marks at given positions, drawn below the groove.
class TickSlider final : public QSlider {
  public:
    explicit TickSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}
    void SetTicks(const std::vector<int>& ticks) {
        QList<int> list(ticks.begin(), ticks.end());
        // Sync passes the ticks with every change of range or position, so an unchanged list must
        // not cost a repaint.
        if (list == ticks_) return;
        ticks_ = list;
        setProperty("ticks", QVariant::fromValue(ticks_));
        update();
    }
    // Adds the height that paintEvent uses for the ticks below the slider; without it they would
    // be drawn over the groove or handle in a tight layout.
    QSize sizeHint() const override { return QSlider::sizeHint() + QSize(0, kTickLength + 1); }
    QSize minimumSizeHint() const override {
        return QSlider::minimumSizeHint() + QSize(0, kTickLength + 1);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QSlider::paintEvent(event);
        // An empty range gives no position to compute.
        if (ticks_.isEmpty() || maximum() <= minimum()) return;
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect groove =
            style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        // The handle's centre travels from half a handle inside the groove's left end to half a
        // handle inside its right end, and the ticks must follow it. With a groove 200 wide at 0,
        // a handle 20 wide and a range of 0 to 100, the tick for 50 is at 10 + 90 = 100.
        const int span = groove.width() - handle.width();
        const int x0 = groove.x() + handle.width() / 2;
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        for (int v : ticks_) {
            // A tick outside the range has no place on the groove.
            if (v < minimum() || v > maximum()) continue;
            const int x =
                x0 + QStyle::sliderPositionFromValue(minimum(), maximum(), v, span, opt.upsideDown);
            painter.drawLine(x, height() - kTickLength - 1, x, height() - 1);
        }
    }

  private:
    static constexpr int kTickLength = 4;
    QList<int> ticks_;
};

// A static text as shown without a control to give its mnemonic to: "&&" is one '&', a single
// '&' only marks the letter after it.
QString WithoutMnemonic(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and copies what follows it unread, so "Save && &Exit" gives "Save &
        // Exit". A '&' at the very end has nothing to mark and stays.
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The whole text of a static text shown cut in the middle (DialogWindow::ElideMiddle).
constexpr char kWholeText[] = "nolWholeText";

// Shows the label's whole text, cut in the middle with "..." when it is wider than the label,
// and gives the whole text as its tool tip.
void ShowElided(QLabel* label) {
    // Read from the property, not from the label, whose text may already be cut: cutting that
    // again could never bring the lost middle back when the label grows.
    const QString whole = label->property(kWholeText).toString();
    const int room = std::max(0, label->contentsRect().width() - 2 * label->margin());
    const QString shown = label->fontMetrics().elidedText(whole, Qt::ElideMiddle, room);
    // Setting a text makes the layout reconsider the label's size, so an unchanged one is left
    // alone and a resize does not set off another.
    if (label->text() != shown) label->setText(shown);
    label->setToolTip(shown == whole ? QString() : whole);
}

// Cuts the label's text again whenever its width changes.
class ElideOnResize final : public QObject {
  public:
    explicit ElideOnResize(QLabel* label) : QObject(label), label_(label) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::Resize) ShowElided(label_);
        return QObject::eventFilter(watched, event);
    }

  private:
    QLabel* label_;
};

// Function-local statics are created at first use, so a view can be registered even while other
// globals are still being initialized.
std::mutex& ViewsMutex() {
    static std::mutex m;
    return m;
}
// Read and changed only with ViewsMutex held.
std::map<std::type_index, ViewBuilder>& Views() {
    static std::map<std::type_index, ViewBuilder> views;
    return views;
}

}  // namespace

// The model is not attached here: MakeWindow does that once the controls exist.
DialogWindow::DialogWindow(DialogModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(Q(model.Caption()));
}

DialogWindow::~DialogWindow() {
    // Detaches only if the model still points here, so a window that goes late does not cut off
    // another one attached since.
    if (model_.View() == this) model_.Attach(nullptr);
}

// Null for an id that has not been bound, which callers use as the test for it.
QWidget* DialogWindow::Widget(int id) const {
    auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
}

// Makes the control's widget on first use and returns the same one afterwards, so a builder may
// ask for an id more than once.
QWidget* DialogWindow::Bind(int id) {
    if (QWidget* w = Widget(id)) return w;
    const ControlState& c = model_.Control(id);
    QWidget* w = Make(c);
    w->setObjectName(QStringLiteral("control-%1").arg(id));
    // Stored before Sync, which finds the widget through this map and would otherwise do nothing.
    widgets_[id] = w;
    Sync(id, kChangeAll);
    return w;
}

// Creates the widget and connects it to the model. Traits such as read-only, multi-select and the
// length limit are read only here, so a later change of them does not reach the widget; the
// changing state comes from Sync. The handlers capture the id and the model, not `c`.
QWidget* DialogWindow::Make(const ControlState& c) {
    const int id = c.id;
    DialogModel& m = model_;
    switch (c.kind) {
        case ControlKind::kPushButton: {
            auto* b = new QPushButton(this);
            if (id == IDOK) b->setDefault(true);
            connect(b, &QPushButton::clicked, this, [this, &m, id] {
                m.Click(id);
                if (Widget(id)) Sync(id, kChangeChecked);
            });
            return b;
        }
        case ControlKind::kIconButton: {
            auto* b = new QToolButton(this);
            const QIcon icon = QIcon::fromTheme(QString::fromStdString(c.icon));
            b->setIcon(icon);
            // Without the theme's icon the text stands alone.
            b->setToolButtonStyle(icon.isNull()    ? Qt::ToolButtonTextOnly
                                  : c.text.empty() ? Qt::ToolButtonIconOnly
                                                   : Qt::ToolButtonTextBesideIcon);
            b->setAutoRaise(false);
            connect(b, &QToolButton::clicked, this, [&m, id] { m.Click(id); });
            return b;
        }
        case ControlKind::kCheckBox:
        case ControlKind::kRadio: {
            QAbstractButton* b;
            if (c.kind == ControlKind::kCheckBox) {
                b = new QCheckBox(this);
            } else {
                auto* r = new QRadioButton(this);
                r->setAutoExclusive(false);  // the model keeps the group
                b = r;
            }
            connect(b, &QAbstractButton::clicked, this, [this, &m, id] {
                m.Click(id);
                // Qt has already toggled the button when this signal comes, so the model's state
                // is written back: a click the model did not accept is undone on screen.
                if (Widget(id)) Sync(id, kChangeChecked);
            });
            return b;
        }
        case ControlKind::kEditText:
            if (c.multi_line) {
                auto* e = new QPlainTextEdit(this);
                e->setReadOnly(c.read_only);
                e->setLineWrapMode(QPlainTextEdit::NoWrap);
                // Unlike QLineEdit's textEdited, this signal also fires for text set by code,
                // hence the test of syncing_.
                connect(e, &QPlainTextEdit::textChanged, this, [this, &m, id, e] {
                    if (!syncing_ && !e->isReadOnly()) m.Type(id, U(e->toPlainText()));
                });
                return e;
            }
            [[fallthrough]];
        case ControlKind::kNumberEdit: {
            auto* e = new QLineEdit(this);
            // Digits only, in any number; an empty field is accepted too.
            if (c.kind == ControlKind::kNumberEdit)
                e->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(QStringLiteral("[0-9]*")), e));
            // A limit of 0 leaves Qt's default length in place.
            if (c.limit) e->setMaxLength(static_cast<int>(c.limit));
            e->setReadOnly(c.read_only);
            connect(e, &QLineEdit::textEdited, this, [this, &m, id, e](const QString& text) {
                m.Type(id, U(text));
                // The model may have altered or refused what was typed. The text is written back
                // only when it differs, because setting it moves the cursor to the end.
                if (Widget(id) && U(e->text()) != m.Text(id)) Sync(id, kChangeText);
            });
            e->installEventFilter(new FocusWatch(e, m, id));
            return e;
        }
        case ControlKind::kComboBox: {
            auto* box = new QComboBox(this);
            box->setEditable(c.editable);
            // This signal comes only from the user's choice, not from setCurrentIndex, so it needs
            // no test of syncing_.
            connect(box, &QComboBox::activated, this, [&m, id](int row) { m.Choose(id, row); });
            if (c.editable) {
                connect(box->lineEdit(), &QLineEdit::textEdited, this,
                        [&m, id](const QString& text) { m.Type(id, U(text)); });
                box->lineEdit()->installEventFilter(new FocusWatch(box, m, id));
            } else {
                box->installEventFilter(new FocusWatch(box, m, id));
            }
            return box;
        }
        case ControlKind::kListBox: {
            auto* list = new QListWidget(this);
            list->setSelectionMode(c.multi_select ? QAbstractItemView::ExtendedSelection
                                                  : QAbstractItemView::SingleSelection);
            connect(list, &QListWidget::itemSelectionChanged, this, [this, &m, id, list] {
                if (syncing_) return;
                const ControlState& s = m.Control(id);
                if (!s.multi_select) {
                    // The current row survives when its item is deselected, so an empty selection
                    // is checked first and reported as -1.
                    const int row = list->selectedItems().isEmpty() ? -1 : list->currentRow();
                    if (row != s.selection) m.Choose(id, row);
                    return;
                }
                // The signal does not say which rows changed, so every row is compared and only
                // the differences are reported. If row 2 was marked and the user extends the
                // selection to row 5, Mark is called for 3, 4 and 5.
                for (int row = 0; row < list->count(); ++row) {
                    const bool on = list->item(row)->isSelected();
                    // The row count and the rows are read afresh on each turn, since Mark may
                    // change the model in between.
                    if (row < static_cast<int>(m.RowCount(id)) &&
                        on != m.Control(id).rows[row].selected)
                        m.Mark(id, row, on);
                }
            });
            connect(list, &QListWidget::itemActivated, this,
                    [&m, id, list](QListWidgetItem* item) { m.Activate(id, list->row(item)); });
            list->installEventFilter(new KeyWatch(list, m, id));
            return list;
        }
        case ControlKind::kListView: {
            auto* tree = new QTreeWidget(this);
            tree->setRootIsDecorated(false);
            tree->setUniformRowHeights(true);
            tree->setSelectionMode(c.multi_select ? QAbstractItemView::ExtendedSelection
                                                  : QAbstractItemView::SingleSelection);
            connect(tree, &QTreeWidget::itemSelectionChanged, this, [this, &m, id, tree] {
                if (syncing_) return;
                const ControlState& s = m.Control(id);
                if (!s.multi_select) {
                    QTreeWidgetItem* cur = tree->currentItem();
                    // As with the list box, the current item may be unselected, which counts as no
                    // choice.
                    const int row =
                        (cur && cur->isSelected()) ? tree->indexOfTopLevelItem(cur) : -1;
                    if (row != s.selection) m.Choose(id, row);
                    return;
                }
                for (int row = 0; row < tree->topLevelItemCount(); ++row) {
                    const bool on = tree->topLevelItem(row)->isSelected();
                    if (row < static_cast<int>(m.RowCount(id)) &&
                        on != m.Control(id).rows[row].selected)
                        m.Mark(id, row, on);
                }
            });
            connect(tree, &QTreeWidget::itemActivated, this,
                    [&m, id, tree](QTreeWidgetItem* item, int) {
                        m.Activate(id, tree->indexOfTopLevelItem(item));
                    });
            tree->installEventFilter(new KeyWatch(tree, m, id));
            return tree;
        }
        case ControlKind::kStaticText: {
            auto* label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            return label;
        }
        case ControlKind::kProgressBar: {
            auto* bar = new QProgressBar(this);
            bar->setTextVisible(false);
            return bar;
        }
        case ControlKind::kSlider: {
            auto* slider = new TickSlider(this);
            connect(slider, &QSlider::valueChanged, this, [this, &m, id](int value) {
                // Fires for values set by code as well; a value the model already holds is not
                // reported again.
                if (!syncing_ && value != m.Pos(id)) m.Choose(id, value);
            });
            return slider;
        }
        case ControlKind::kGroup:
            return new QGroupBox(this);
        // Two stacked arrows without a value of their own: each click asks the model to spin, and
        // a held arrow repeats it.
        case ControlKind::kUpDown: {
            auto* pair = new QWidget(this);
            auto* column = new QVBoxLayout(pair);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            for (const bool up : {true, false}) {
                auto* arrow = new QToolButton(pair);
                arrow->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
                arrow->setAutoRepeat(true);
                column->addWidget(arrow);
                connect(arrow, &QToolButton::clicked, this, [&m, id, up] { m.Spin(id, up); });
            }
            return pair;
        }
    }
    // A kind not handled above still gets an empty widget, so Bind has something to store and
    // return.
    return new QWidget(this);
}

// Copies the named parts of the model's state into the widget; an id without a widget is ignored.
// Later blocks rely on earlier ones, because refilling the rows adds further bits to `changes`.
void DialogWindow::Sync(int id, unsigned changes) {
    QWidget* w = Widget(id);
    if (!w) return;
    const ControlState& c = model_.Control(id);
    // The old value is put back at the end, so a Sync nested inside another does not clear the
    // flag too early.
    const bool was_syncing = syncing_;
    syncing_ = true;
    const QSignalBlocker block(w);
    if (changes & kChangeEnabled) w->setEnabled(c.enabled);
    if (changes & kChangeVisible) w->setHidden(!c.visible);
    if (changes & (kChangeText | kChangeChecked)) {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(Q(c.text));
            // Must come before setChecked, which does nothing on a button that is not checkable.
            b->setCheckable(c.kind == ControlKind::kCheckBox || c.kind == ControlKind::kRadio);
            b->setChecked(c.checked);
        }
    }
    if (changes & kChangeText) {
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            // Equal text is not set again, which would move the cursor while the user is typing.
            if (e->text() != Q(c.text)) e->setText(Q(c.text));
        } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
            QString text = Q(c.text);
            // The editor keeps lines apart with "\n" alone, so the text is converted before the
            // comparison; otherwise a text with "\r\n" would differ every time and be reset.
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            if (p->toPlainText() != text) p->setPlainText(text);
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            // Qt reads '&' as a mnemonic only in a label with a buddy and shows it literally
            // otherwise, so it is taken out here.
            const QString text = l->buddy() ? Q(c.text) : WithoutMnemonic(Q(c.text));
            // A label with this property is one that ElideMiddle prepared: the new whole text is
            // stored and then cut to fit.
            if (l->property(kWholeText).isValid()) {
                l->setProperty(kWholeText, text);
                ShowElided(l);
            } else {
                l->setText(text);
            }
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            g->setTitle(Q(c.text));
        } else if (auto* box = qobject_cast<QComboBox*>(w); box && box->isEditable()) {
            if (box->currentText() != Q(c.text)) box->setEditText(Q(c.text));
        }
    }
    if (changes & kChangeRows) {
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            box->clear();
            for (const ControlRow& r : c.rows)
                box->addItem(r.cells.empty() ? QString() : Q(r.cells[0]));
            // Clearing the box also lost its choice and edited text, so both are restored by the
            // code below in the same call.
            changes |= kChangeSelection | kChangeText;
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            list->clear();
            for (const ControlRow& r : c.rows)
                list->addItem(r.cells.empty() ? QString() : Q(r.cells[0]));
            changes |= kChangeSelection;
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            tree->clear();
            // Wide enough for the titles and for the longest row: two titles and a row of three
            // cells make three columns. There is at least one even with neither.
            int columns = static_cast<int>(c.columns.size());
            for (const ControlRow& r : c.rows)
                columns = std::max(columns, static_cast<int>(r.cells.size()));
            tree->setColumnCount(std::max(columns, 1));
            QStringList titles;
            for (const std::u16string& t : c.columns) titles << Q(t);
            tree->setHeaderLabels(titles);
            tree->setHeaderHidden(c.columns.empty());
            // Collected first and added together, so the tree takes them in one insertion rather
            // than row by row.
            QList<QTreeWidgetItem*> items;
            for (const ControlRow& r : c.rows) {
                auto* item = new QTreeWidgetItem();
                for (size_t col = 0; col < r.cells.size(); ++col)
                    item->setText(static_cast<int>(col), Q(r.cells[col]));
                items << item;
            }
            tree->addTopLevelItems(items);
            changes |= kChangeSelection;
        }
    }
    if (changes & kChangeSelection) {
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            box->setCurrentIndex(c.selection);
            // Choosing a row replaces the edited text with the row's, so the model's own text is
            // put in afterwards.
            if (box->isEditable()) box->setEditText(Q(c.text));
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            // The selection model is an object of its own, which the blocker on the list does not
            // silence.
            const QSignalBlocker model_block(list->selectionModel());
            list->clearSelection();
            if (c.multi_select) {
                for (size_t r = 0; r < c.rows.size() && static_cast<int>(r) < list->count(); ++r)
                    list->item(static_cast<int>(r))->setSelected(c.rows[r].selected);
            }
            if (c.selection >= 0) {
                list->setCurrentRow(c.selection);
                if (!c.multi_select) list->item(c.selection)->setSelected(true);
            }
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            const QSignalBlocker model_block(tree->selectionModel());
            tree->clearSelection();
            if (c.multi_select) {
                for (size_t r = 0;
                     r < c.rows.size() && static_cast<int>(r) < tree->topLevelItemCount(); ++r)
                    tree->topLevelItem(static_cast<int>(r))->setSelected(c.rows[r].selected);
            }
            // An index past the last row has no item to select and is passed over.
            if (c.selection >= 0 && c.selection < tree->topLevelItemCount()) {
                QTreeWidgetItem* item = tree->topLevelItem(c.selection);
                tree->setCurrentItem(item);
                item->setSelected(true);
            }
        }
    }
    if (changes & (kChangeRange | kChangePos)) {
        if (auto* bar = qobject_cast<QProgressBar*>(w)) {
            // The model's ends may be in either order, while Qt needs the smaller first: 10 and 0
            // become 0 to 10. The range goes before the value, which is checked against it.
            bar->setRange(std::min(c.min, c.max), std::max(c.min, c.max));
            bar->setValue(c.pos);
        } else if (auto* slider = qobject_cast<QSlider*>(w)) {
            slider->setRange(std::min(c.min, c.max), std::max(c.min, c.max));
            slider->setValue(c.pos);
            if (auto* ticked = dynamic_cast<TickSlider*>(slider)) ticked->SetTicks(c.ticks);
        }
    }
    syncing_ = was_syncing;
}

// The stretch comes first, so with `right` the controls are pushed to the right edge. The caller
// must put the returned layout into another one or into a widget, since it has no parent yet.
QBoxLayout* DialogWindow::Row(std::initializer_list<int> ids, bool right) {
    auto* row = new QHBoxLayout();
    if (right) row->addStretch(1);
    for (int id : ids) row->addWidget(Bind(id));
    return row;
}

// Appends each control the builder did not bind, so a model without a builder still gets a
// complete window. Buttons are kept apart and end up in a right-aligned row below the others.
void DialogWindow::LayOutRest() {
    std::vector<int> rest, buttons;
    for (int id : model_.Ids()) {
        if (Widget(id)) continue;
        (IsButton(model_.Control(id).kind) ? buttons : rest).push_back(id);
    }
    // Leaves before a layout is created, so a window that is already complete stays as its builder
    // made it.
    if (rest.empty() && buttons.empty()) return;
    QLayout* layout = this->layout();
    if (!layout) layout = new QVBoxLayout(this);
    auto add_widget = [layout](QWidget* w) {
        // A grid gets a new row below its last one, spanning all columns; other layouts just
        // append.
        if (auto* grid = qobject_cast<QGridLayout*>(layout))
            grid->addWidget(w, grid->rowCount(), 0, 1, -1);
        else
            layout->addWidget(w);
    };
    for (int id : rest) add_widget(Bind(id));
    if (!buttons.empty()) {
        // A widget around the row lets the buttons go through add_widget like a single control.
        auto* holder = new QWidget(this);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        for (int id : buttons) row->addWidget(Bind(id));
        add_widget(holder);
    }
}

// Binds the label if needed. Other kinds of widget are ignored, and so is a second call, which
// would install another filter.
void DialogWindow::ElideMiddle(int id) {
    auto* label = qobject_cast<QLabel*>(Bind(id));
    if (!label || label->property(kWholeText).isValid()) return;
    // This both keeps the whole text and marks the label for Sync, so it must be set before
    // ShowElided reads it.
    label->setProperty(kWholeText, label->text());
    label->installEventFilter(new ElideOnResize(label));
    ShowElided(label);
}

// Needs every control bound already, because a static's partner may be one that LayOutRest added.
// A buddy the builder has set is kept, since the search runs only while there is none.
void DialogWindow::LinkMnemonics() {
    const std::vector<int>& ids = model_.Ids();
    for (size_t k = 0; k < ids.size(); ++k) {
        if (model_.Control(ids[k]).kind != ControlKind::kStaticText) continue;
        auto* label = qobject_cast<QLabel*>(Widget(ids[k]));
        if (!label) continue;
        // The next control in tab order that takes the focus, as a static's mnemonic moves it.
        for (size_t n = k + 1; n < ids.size() && !label->buddy(); ++n) {
            const ControlKind kind = model_.Control(ids[n]).kind;
            QWidget* next = Widget(ids[n]);
            if (!next || kind == ControlKind::kStaticText || kind == ControlKind::kGroup ||
                kind == ControlKind::kProgressBar || !(next->focusPolicy() & Qt::TabFocus))
                continue;
            label->setBuddy(next);
        }
        Sync(ids[k], kChangeText);  // the text again, now read with its mnemonic
    }
}

void DialogWindow::ControlChanged(int id, unsigned changes) { Sync(id, changes); }

void DialogWindow::CaptionChanged() { setWindowTitle(Q(model_.Caption())); }

// An id without a widget is ignored.
void DialogWindow::FocusTo(int id) {
    if (QWidget* w = Widget(id)) w->setFocus(Qt::OtherFocusReason);
}

// Called when the model has ended: closes the window and so leaves the loop that exec runs.
void DialogWindow::Ended(int code) { QDialog::done(code); }

// Escape and the title bar's close button arrive here. The window does not close by itself but
// asks the model, and it goes only once Ended is called.
void DialogWindow::reject() { model_.Close(); }

// A later builder for the same type replaces the earlier one, and an empty one removes it.
void RegisterView(std::type_index model_type, ViewBuilder builder) {
    std::lock_guard<std::mutex> g(ViewsMutex());
    if (builder)
        Views()[model_type] = std::move(builder);
    else
        Views().erase(model_type);
}

std::unique_ptr<DialogWindow> MakeWindow(DialogModel& model, QWidget* parent) {
    auto window = std::make_unique<DialogWindow>(model, parent);
    // Copied out under the lock and called after its release, so a builder may register views or
    // make another window without blocking on the same mutex.
    ViewBuilder builder;
    {
        std::lock_guard<std::mutex> g(ViewsMutex());
        // Looked up by exact type: a class derived from a registered one does not get its builder.
        auto it = Views().find(std::type_index(typeid(model)));
        if (it != Views().end()) builder = it->second;
    }
    if (builder) builder(*window);
    // The leftover controls come before the mnemonics, which may link to them, and the model is
    // attached last, when each control has its widget.
    window->LayOutRest();
    window->LinkMnemonics();
    model.Attach(window.get());
    model.SetWindow(WindowOf(window.get()));
    return window;
}

void GiveKeyboardBack(QWidget* owner) {
    // A window manager gives the keyboard to no window when the dialog goes right after a box it
    // showed has gone (the box's owner, the dialog, is unmapped as it would take it back): the
    // window that opened the dialog takes it again, when it can, so that its keys work at once.
    if (!owner || !owner->isVisible() || !owner->isEnabled()) return;
    // Reached only when the owner is visible and enabled, as a window that cannot take input
    // should not be activated.
    QWidget* top = owner->window();
    const QWidget* modal = QApplication::activeModalWidget();
    // An open popup or another modal window has the better claim to the keyboard; a modal that is
    // the owner's own window does not stand in the way.
    if (QApplication::activePopupWidget() || (modal && modal != top)) return;
    top->activateWindow();
}

int RunDialogWindow(DialogModel& dialog, HWND owner) {
    std::unique_ptr<DialogWindow> window = MakeWindow(dialog, WidgetOf(owner));
    // The model may end itself while it begins; the window is then never shown and only the
    // clean-up below runs.
    dialog.Begin(owner);
    if (!dialog.Ended()) {
        // A loop that nobody can answer would wait forever, so the dialog is shown only when it
        // runs unattended or someone is there. Otherwise its caption goes to stderr and the
        // model's headless answer ends it.
        if (dialog.Unattended() || PersonCanAnswer()) {
            // The return value is not used, because the model keeps the code it ended with.
            window->exec();
        } else {
            const std::string line =
                Utf16ToUtf8(dialog.Caption()) + ": no one can answer here; not shown.\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            dialog.EndDialog(dialog.HeadlessAnswer());
        }
    }
    if (!dialog.Ended()) dialog.EndDialog(IDCANCEL);  // the loop was left from outside
    dialog.Finish();
    // Detached after Finish, so changes made there still reach the window, and before the window
    // is destroyed.
    dialog.Attach(nullptr);
    dialog.SetWindow(nullptr);
    // Destroyed before the keyboard goes back: as long as it counted as the active modal window,
    // GiveKeyboardBack would do nothing.
    window.reset();
    GiveKeyboardBack(WidgetOf(owner));
    return dialog.EndCode();
}

}  // namespace nolui::qt
