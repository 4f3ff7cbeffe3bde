// The Qt views of the clip dialogs: the edit list (its option menu, the context menus of its
// rows, files dropped on it, its keys and its stored column widths), the clip audio dialog and
// the property report. Every rule is in the models (../EditList.h, ../ClipAudio.h,
// ../PropertyReport.h); these only arrange widgets and hand events over. Registered when the
// module loads.
#include <QBoxLayout>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "ClipAudio.h"
#include "EditList.h"
#include "PositionText.h"
#include "PreviewWindow.h"
#include "PropertyReport.h"
#include "TrimmingDialog.h"
#include "TrimmingRun.h"
#include "VbrTool.h"
#include "platform/ui/qt/view.h"
#include "platform/ui/qt/timecode_keys.h"
#include "platform/ui/qt/window_place.h"

namespace clips {
namespace {

using nolui::qt::DialogWindow;

// Each view function receives a dialog window and its model, fetches the controls by id through
// Bind, and puts them into Qt layouts. User actions go the other way: menu lambdas and two event
// filters turn Qt events into model calls, and a filter's return value decides whether the control
// handles the event as well. The edit list and the trimming dialog read their stored layout while
// being built and write it back when the dialog emits finished. A static object at the end ties
// each view to its model type before any dialog can ask for it.
QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Hands the list's keys and dropped files to the model.
class ListEvents final : public QObject {
  public:
    ListEvents(CList2& model, QTreeWidget* tree) : QObject(tree), model_(model), tree_(tree) {}

  protected:
    // Installed on both the tree and its viewport, because an item view receives drops through the
    // viewport while keys go to the tree itself. Returning true ends the event here; false lets
    // the widget handle it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                if (watched != tree_) return false;
                auto* key = static_cast<QKeyEvent*>(event);
                const bool ctrl = key->modifiers() & Qt::ControlModifier;
                if (key->key() == Qt::Key_Delete) {
                    // The model takes its own key number, not Qt's, so Delete is passed as 0x2E
                    // together with the Ctrl state.
                    model_.KeyDown(0x2E, ctrl);
                    return true;
                }
                // Must be caught before the tree sees it, since the tree has its own handling of
                // Ctrl+A. A plain A falls through to the tree.
                if (key->key() == Qt::Key_A && ctrl) {
                    model_.KeyDown('A', true);
                    return true;
                }
                // Enter on a row opens it for trimming, as a double click does, and goes no
                // further: the list's OK button does not take it once trimming has ended.
                if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                    !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                    QTreeWidgetItem* current = tree_->currentItem();
                    // With no current row there is nothing to open, so Enter goes on to the tree's
                    // normal handling.
                    if (!current) return false;
                    model_.Activate(kClipRows, tree_->indexOfTopLevelItem(current));
                    return true;
                }
                return false;
            }
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // Drag-enter and drag-move events both derive from QDropEvent, so one cast serves
                // the two cases. Moves are accepted here too, so that the tree's own drag handling
                // cannot refuse the files on the way.
                auto* drag = static_cast<QDropEvent*>(event);
                if (!drag->mimeData()->hasUrls()) return false;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                std::vector<std::u16string> names;
                for (const QUrl& url : drop->mimeData()->urls()) {
                    // Links that are not local files are skipped one by one, so a mixed drop still
                    // delivers its files. If none is local, the model gets an empty list.
                    if (!url.isLocalFile()) continue;
                    const QString path = url.toLocalFile();
                    // The characters are copied with an explicit length, because path is gone at
                    // the end of each pass while names must last until DropFiles.
                    names.emplace_back(reinterpret_cast<const char16_t*>(path.utf16()),
                                       static_cast<size_t>(path.size()));
                }
                drop->acceptProposedAction();
                model_.DropFiles(names);
                return true;
            }
            default:
                return false;
        }
    }

  private:
    // Held by reference, so the model has to live as long as the tree can still deliver events.
    CList2& model_;
    QTreeWidget* tree_;
};

void EditListView(DialogWindow& w, CList2& d) {
    auto* box = new QVBoxLayout(&w);
    auto* bar = new QMenuBar(&w);
    QMenu* option = bar->addMenu(QStringLiteral("&Option"));
    QAction* movie = option->addAction(QStringLiteral("Enable &movie play if possible"));
    movie->setCheckable(true);
    movie->setChecked(d.MoviePlay());
    // A checkable action flips its own mark when clicked. The mark is then set again from the
    // model, so it shows the model's state even if the command changed nothing. Calling setChecked
    // does not emit triggered, so this cannot loop.
    QObject::connect(movie, &QAction::triggered, &w, [&d, movie] {
        d.MenuCommand(kCmdMoviePlay);
        movie->setChecked(d.MoviePlay());
    });
    box->setMenuBar(bar);

    auto* tree = static_cast<QTreeWidget*>(w.Bind(kClipRows));
    const EditListLayout layout = LoadEditListLayout();
    for (int c = 0; c < kColumnCount; ++c) tree->setColumnWidth(c, layout.widths[c]);
    for (int c : {1, 2, 3}) tree->headerItem()->setTextAlignment(c, Qt::AlignRight);
    // Columns are placed from left to right, each moved from where it now stands to its target, so
    // the places already filled stay put. With three columns and the order 2, 0, 1: column 2 moves
    // to the front, giving 2, 0, 1, and the next two passes find their columns in place.
    if (layout.order) {
        for (int pos = 0; pos < kColumnCount; ++pos)
            tree->header()->moveSection(tree->header()->visualIndex((*layout.order)[pos]), pos);
    }
    tree->header()->setSectionsMovable(true);
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    // Parented to the tree, so the filter is deleted along with it.
    auto* events = new ListEvents(d, tree);
    tree->installEventFilter(events);
    tree->viewport()->installEventFilter(events);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tree, &QWidget::customContextMenuRequested, &w, [&d, tree](const QPoint& at) {
        QTreeWidgetItem* hit = tree->itemAt(at);
        QMenu menu(tree);
        // A click below the last row hits no item and passes -1, so the model can still offer a
        // menu that belongs to no row.
        for (const MenuEntry& entry : d.ContextMenu(hit ? tree->indexOfTopLevelItem(hit) : -1)) {
            // An id of 0 marks a separator, so no command may use 0.
            if (!entry.id) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(Q(entry.text));
            action->setEnabled(entry.enabled);
            action->setData(entry.id);
        }
        // The point is in viewport coordinates, as itemAt above expects, so the viewport does the
        // mapping to the screen. exec returns null when the menu is dismissed, and the chosen
        // action is read before the local menu destroys it.
        if (QAction* chosen = menu.exec(tree->viewport()->mapToGlobal(at)))
            d.MenuCommand(chosen->data().toInt());
    });
    // The columns' widths and order are kept when the window goes.
    QObject::connect(&w, &QDialog::finished, tree, [tree] {
        std::array<int, kColumnCount> widths{};
        std::array<int, kColumnCount> order{};
        for (int c = 0; c < kColumnCount; ++c) {
            widths[c] = tree->columnWidth(c);
            // Widths are indexed by logical column, but order is indexed by position on screen and
            // holds the logical column shown there. The loading loop above relies on the same
            // convention.
            order[c] = tree->header()->logicalIndex(c);
        }
        SaveEditListColumns(widths, order);
    });
    box->addWidget(tree, 1);
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
    w.resize(460, 180);
    // The stored window place, when its top-left point lies on a screen; kept when the window
    // goes (its left and top on the screen, its right and bottom from its size).
    if (layout.window) {
        const WindowRect& r = *layout.window;
        if (QGuiApplication::screenAt(QPoint(r.left, r.top)))
            nolui::qt::PlaceClient(w, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    }
    QObject::connect(&w, &QDialog::finished, &w, [&w] {
        // Right and bottom are stored as left plus width and top plus height, because
        // QRect::right() is one less. A window 460 wide at left 100 stores 560, and 560 - 100
        // gives back 460 on loading; with right() it would shrink by a pixel each time.
        const QRect g = nolui::qt::ClientGeometry(w);
        SaveEditListWindow(
            WindowRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
    });
}

void AudioView(DialogWindow& w, Caudio&) {
    auto* box = new QVBoxLayout(&w);
    box->addWidget(w.Bind(kUseAudioFile));
    auto* path = new QHBoxLayout;
    path->addWidget(w.Bind(kAudioPath), 1);
    path->addWidget(w.Bind(kAudioBrowse));
    box->addLayout(path);
    box->addWidget(w.Bind(kSyncWithVideo));
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
    w.setFixedWidth(380);
}

void PropertyView(DialogWindow& w, Cprop&) {
    auto* grid = new QGridLayout(&w);
    grid->addWidget(w.Bind(-1), 0, 0);
    grid->addWidget(w.Bind(kDestinationLabel), 0, 1);
    grid->addWidget(w.Bind(kSourceInfo), 1, 0);
    grid->addWidget(w.Bind(kDestinationInfo), 1, 1);
    // The row with the two info fields takes all the extra height, so the labels and the button
    // keep theirs.
    grid->setRowStretch(1, 1);
    auto* ok = w.Row({IDOK});
    // Equal stretches on both sides keep the OK button centred under the two columns.
    ok->insertStretch(0, 1);
    ok->addStretch(1);
    grid->addLayout(ok, 2, 0, 1, 2);
    w.resize(680, 480);
}

// The trimming dialog's timecode fields ("hh:mm:ss:ff" in one edit each): the arrow keys step
// the part under the cursor by one and the page keys by five, a paste or a drop of a timecode
// (the application's timecode clipboard or drag type, else a timecode as text) sets the field.
class TimecodeKeys final : public QObject {
  public:
    explicit TimecodeKeys(TrimmingDialog& dialog) : QObject(nullptr), dialog_(dialog) {}

    // The id must not be 0, since eventFilter uses 0 to mean that the object is not a watched
    // field.
    void Watch(QWidget* edit, int id) {
        edit->installEventFilter(this);
        edit->setAcceptDrops(true);
        ids_.emplace_back(edit, id);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        int id = 0;
        for (const auto& [edit, field] : ids_)
            if (edit == watched) id = field;
        if (!id) return false;
        switch (event->type()) {
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                if (key->matches(QKeySequence::Paste)) {
                    const analysis::TimecodeDragFormat& format = analysis::TimecodeDrags();
                    // Zero stands for no timecode here, whether the hook is unset or returns 0; in
                    // both cases the clipboard's text is tried next.
                    uint32_t tc = format.clipboard ? format.clipboard() : 0;
                    if (!tc) {
                        const QString text = QGuiApplication::clipboard()->text().trimmed();
                        const std::optional<uint32_t> typed =
                            ParseTimecodeCell(text.toStdU16String());
                        if (!typed) return true;  // not a timecode: the field keeps its value
                        tc = *typed;
                    }
                    return dialog_.SetTimecodeField(id, tc);
                }
                // A step of 0 means the key is not a stepping key, so ordinary typing and cursor
                // movement reach the edit.
                const uint32_t step = KeyStep(static_cast<QLineEdit*>(watched), key->key());
                if (!step) return false;
                return dialog_.StepTimecodeField(id, step);
            }
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                if (!Dropped(drag->mimeData())) return false;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                // The data is read again on the drop itself, as the drag events only checked that
                // it could be read and kept nothing.
                const std::optional<uint32_t> tc = Dropped(drop->mimeData());
                if (!tc) return false;
                drop->acceptProposedAction();
                return dialog_.SetTimecodeField(id, *tc);
            }
            default:
                return false;
        }
    }

  private:
    // The part under the cursor moves.
    static uint32_t KeyStep(const QLineEdit* edit, int key) {
        // Each part takes two digits and a colon, so dividing by 3 gives the part: cursor 4 in
        // "01:02:03:04" gives 1, the minutes. A cursor at the end, 11, gives 3, and the clamp
        // holds longer text to the frames.
        const int part = std::clamp(edit->cursorPosition() / 3, 0, 3);  // 0 hours .. 3 frames
        return nolui::qt::TimecodeKeyStep(part, key);
    }

    static std::optional<uint32_t> Dropped(const QMimeData* data) {
        if (!data) return std::nullopt;
        const analysis::TimecodeDragFormat& format = analysis::TimecodeDrags();
        if (!format.mime_type.empty() && format.read) {
            const QString type = QString::fromStdString(format.mime_type);
            // Once the application's own type is present, its reader's answer is final; the text
            // is not tried even if that answer is empty.
            if (data->hasFormat(type)) return format.read(data->data(type).toStdString());
        }
        if (!data->hasText()) return std::nullopt;
        return ParseTimecodeCell(data->text().trimmed().toStdU16String());
    }

    TrimmingDialog& dialog_;
    std::vector<std::pair<QObject*, int>> ids_;
};

void TrimmingView(DialogWindow& w, TrimmingDialog& d) {
    using D = TrimmingDialog;
    auto* box = new QVBoxLayout(&w);
    box->addWidget(w.Bind(D::kPosition));
    auto* transport = new QHBoxLayout;
    // The buttons appear in the order of their ids, so the ids from kPreviousMark to kNextMark
    // must stay consecutive and each name a control.
    for (int id = D::kPreviousMark; id <= D::kNextMark; ++id) transport->addWidget(w.Bind(id));
    transport->addSpacing(12);
    transport->addWidget(new QLabel(QStringLiteral("Speed")));
    // The speed slider gets room to be used (range -1 .. 200).
    w.Bind(D::kSpeed)->setMinimumWidth(160);
    transport->addWidget(w.Bind(D::kSpeed), 1);
    transport->addWidget(w.Bind(D::kSpeedText));
    transport->addWidget(new QLabel(QStringLiteral("Max speed")));
    transport->addWidget(w.Bind(D::kMaxSpeed));
    box->addLayout(transport);
    auto* note = static_cast<QLabel*>(w.Bind(D::kTransportNote));
    note->setWordWrap(true);
    // Decided once, while the dialog is built: an empty note takes no room in the layout.
    note->setVisible(!d.Text(D::kTransportNote).empty());
    box->addWidget(note);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Input")), 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Output")), 0, 3, 1, 3);
    // One line per grid row: button, input field, output field, timecode. A 0 in the first place
    // means the row has no button and gets a plain caption. The spin control of a frame field is
    // found by adding kSpinOffset to the field's id.
    const int rows[3][4] = {{0, D::kCurrent, D::kOutputCurrent, D::kTcCurrent},
                            {D::kInButton, D::kIn, D::kOutputIn, D::kTcIn},
                            {D::kOutButton, D::kOut, D::kOutputOut, D::kTcOut}};
    for (int r = 0; r < 3; ++r) {
        if (rows[r][0])
            grid->addWidget(w.Bind(rows[r][0]), r + 1, 0);
        else
            grid->addWidget(new QLabel(QStringLiteral("Current")), r + 1, 0);
        grid->addWidget(w.Bind(rows[r][1]), r + 1, 1);
        grid->addWidget(w.Bind(rows[r][1] + D::kSpinOffset), r + 1, 2);
        grid->addWidget(w.Bind(rows[r][2]), r + 1, 3);
        grid->addWidget(w.Bind(rows[r][2] + D::kSpinOffset), r + 1, 4);
        grid->addWidget(w.Bind(rows[r][3]), r + 1, 5);
    }
    // The shown frame's time and how long it shows, each with its caption.
    grid->addWidget(new QLabel(QStringLiteral("Time")), 4, 0);
    grid->addWidget(w.Bind(D::kTime), 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("TC offset")), 4, 3);
    grid->addWidget(w.Bind(D::kTcOffset), 4, 5);
    grid->addWidget(new QLabel(QStringLiteral("Frame length")), 5, 0);
    auto* length = new QHBoxLayout;
    length->addWidget(w.Bind(D::kDuration));
    length->addWidget(new QLabel(QStringLiteral("ms")));
    length->addStretch(1);
    grid->addLayout(length, 5, 1);
    box->addLayout(grid);

    auto* rate = new QHBoxLayout;
    rate->addWidget(new QLabel(QStringLiteral("Output frame rate")));
    rate->addWidget(w.Bind(D::kRates));
    rate->addSpacing(12);
    rate->addWidget(new QLabel(QStringLiteral("Rate conversion")));
    rate->addWidget(w.Bind(D::kConvOn));
    rate->addWidget(w.Bind(D::kConvOff));
    rate->addStretch(1);
    box->addLayout(rate);

    auto* chapter = new QHBoxLayout;
    chapter->addWidget(new QLabel(QStringLiteral("Chapter")));
    chapter->addWidget(w.Bind(D::kChapterName), 1);
    chapter->addWidget(w.Bind(D::kAdd));
    box->addLayout(chapter);
    auto* chapters = static_cast<QTreeWidget*>(w.Bind(D::kChapters));
    box->addWidget(chapters, 1);
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
    // "&Add" is the default button: Enter adds a chapter; OK takes a click (or its mnemonic).
    for (int id : {IDOK, IDCANCEL}) {
        // Push buttons in a dialog are auto-default from the start and would take over Enter when
        // focused, so both flags are cleared before kAdd is made the default.
        auto* button = static_cast<QPushButton*>(w.Bind(id));
        button->setDefault(false);
        button->setAutoDefault(false);
    }
    static_cast<QPushButton*>(w.Bind(D::kAdd))->setDefault(true);
    auto* keys = new TimecodeKeys(d);
    // The filter is created without a parent; from here the window owns it and deletes it.
    keys->setParent(&w);
    for (int id : {D::kTcCurrent, D::kTcIn, D::kTcOut, D::kTcOffset}) keys->Watch(w.Bind(id), id);
    // Set before the stored place is applied, because only a position is stored and the size used
    // there is the window's current one.
    w.resize(640, 560);
    // The stored place (only on a screen) and chapter column widths; kept when the window goes.
    const TrimmingLayout layout = LoadTrimmingLayout();
    // Turned off before the widths are set; otherwise the last column would fill the spare room,
    // and that stretched width would be saved instead of the chosen one.
    chapters->header()->setStretchLastSection(false);
    for (int c = 0; c < 3; ++c) chapters->setColumnWidth(c, layout.widths[c]);
    if (layout.position) {
        const QPoint at(layout.position->first, layout.position->second);
        if (QGuiApplication::screenAt(at)) nolui::qt::PlaceClient(w, QRect(at, w.size()));
    }
    // The preview opened before the dialog: once the dialog is up, the picture stays beside it.
    QTimer::singleShot(0, &w, [&w] { views::KeepPreviewBeside(&w); });
    QObject::connect(&w, &QDialog::finished, chapters, [&w, chapters] {
        std::array<int, 3> widths{};
        for (int c = 0; c < 3; ++c) widths[c] = chapters->columnWidth(c);
        const QRect g = nolui::qt::ClientGeometry(w);
        SaveTrimmingLayout(widths, g.x(), g.y());
    });
}

// The constructor does the work, so the single static object below registers everything during
// static initialisation, before any dialog is opened.
struct Registrar {
    Registrar() {
        nolui::qt::RegisterView<CList2>(EditListView);
        nolui::qt::RegisterView<Caudio>(AudioView);
        nolui::qt::RegisterView<Cprop>(PropertyView);
        nolui::qt::RegisterView<TrimmingDialog>(TrimmingView);
        // A maker is registered, not an object, so each call gives the caller a new
        // QtPreviewWindows that it owns. No owner widget is passed, so the window looks for its
        // opener itself when it opens.
        SetPreviewWindowsMaker([] { return std::make_unique<views::QtPreviewWindows>(); });
    }
};
const Registrar registrar;

}  // namespace
}  // namespace clips
