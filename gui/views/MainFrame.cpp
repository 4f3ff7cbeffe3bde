/*
 * Shows the job list in a window and turns menu entries, buttons, keys and drops into calls on the
 * Program. Commands go to Program::Execute by id and dropped files to Program::Drop; the rows stay
 * in the Program's JobList, which the table model reads on demand. Selection travels both ways:
 * ListChanged copies it from the list to the table, SelectionToList copies it back, and syncing_
 * keeps the first from setting off the second. Both ways of closing, by the person or by Destroy,
 * pass through Finish, which hands the window's place and columns to Program::Shutdown once.
 */
#include "MainFrame.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/window_place.h"

namespace nolw {

namespace {

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace

// The job list as a table: one row per item, the six column texts, nothing stored here.
class JobTableModel final : public QAbstractTableModel {
  public:
    // Keeps a reference, so the list must outlive the model.
    explicit JobTableModel(JobList& list) : list_(list) {}
    // A valid parent means a cell, and cells of a table have no children; the same holds for
    // columnCount.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : list_.RowCount();
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : kColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The list may have shrunk before Reset tells the view, so a row past the end gives an
        // empty value instead of reading outside the list.
        if (!index.isValid() || index.row() >= list_.RowCount()) return {};
        if (role == Qt::DisplayRole) return Q(list_.At(index.row()).texts[size_t(index.column())]);
        if (role == Qt::TextAlignmentRole) {
            // The columns from kColFiles to kColDuration are right-aligned, which relies on their
            // ids being consecutive.
            const bool right = index.column() >= kColFiles && index.column() <= kColDuration;
            return int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return Q(ColumnHeader(section));
        return {};
    }
    // Called after the list has changed, not around the change. The view drops its indexes and
    // selection here, so ListChanged has to select the rows again afterwards.
    void Reset() {
        beginResetModel();
        endResetModel();
    }

  private:
    JobList& list_;
};

MainFrame::MainFrame(Program& program) : program_(program) {
    setObjectName("NOL-Lumo");
    // Made without a parent, so the destructor has to delete it.
    model_ = new JobTableModel(program.List());
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionsMovable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setWordWrap(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setAcceptDrops(true);
    table_->viewport()->setAcceptDrops(true);
    // Both objects are watched because key presses arrive at the table while drags and drops
    // arrive at its viewport.
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
    setCentralWidget(table_);
    // Needs the model to be set: until then the header has no sections to size or move.
    ApplyColumns(ColumnLayout{});

    // Connected after setModel, which gives the table a new selection model; a connection made
    // earlier would be to the old one.
    QObject::connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { SelectionToList(); });
    QObject::connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid()) program_.Execute(kCmdSetting);
    });
    // For a scrolling view the point is in the viewport's coordinates, hence the mapping through
    // the viewport and not the table.
    QObject::connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        UpdateEditMenu();
        edit_menu_->popup(table_->viewport()->mapToGlobal(p));
    });

    BuildMenus();
    BuildToolbar();

    prompt_ = new QLabel(QStringLiteral("Ready"));
    prompt_->setFixedWidth(120);
    template_ = new QLabel;
    // Widgets added with addWidget are hidden while showMessage has a text up, so clearing the
    // message is enough to bring both labels back.
    statusBar()->addWidget(prompt_);
    statusBar()->addWidget(template_, 1);
    statusBar()->setSizeGripEnabled(true);
    resize(740, 400);
}

// The table is a child widget and is destroyed later than this; Qt's views let go of a model when
// it is destroyed.
MainFrame::~MainFrame() { delete model_; }

// Makes an entry that runs its command by id and records it in menu_actions_, where MenuAction
// finds it. A second entry with the same id would take the first one's place in the map. The
// action is returned so that the caller can add shortcuts.
QAction* MainFrame::MenuEntry(QMenu* menu, int id, const char* text, bool checkable) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setData(id);
    action->setCheckable(checkable);
    // The prompt is the entry's own status tip: the menu shows it in the bar when the entry is
    // highlighted (an empty tip would clear the bar there) and clears it when the menu closes.
    action->setStatusTip(Q(CommandPrompt(id)));
    QObject::connect(action, &QAction::triggered, this, [this, id] { program_.Execute(id); });
    QObject::connect(action, &QAction::hovered, this, [this, id] { ShowPrompt(id); });
    menu_actions_[id] = action;
    return action;
}

void MainFrame::BuildMenus() {
    auto ready = [this] { statusBar()->clearMessage(); };
    QMenu* file = menuBar()->addMenu("&File");
    MenuEntry(file, kCmdNew, "&New")->setShortcut(QKeySequence("Ctrl+N"));
    MenuEntry(file, kCmdOpen, "&Open...")->setShortcut(QKeySequence("Ctrl+O"));
    MenuEntry(file, kCmdSave, "&Save")->setShortcut(QKeySequence("Ctrl+S"));
    MenuEntry(file, kCmdSaveAs, "Save &As...");
    file->addSeparator();
    MenuEntry(file, kCmdEncode, "Encode")->setShortcut(QKeySequence(Qt::Key_F5));
    file->addSeparator();
    MenuEntry(file, kCmdExit, "E&xit");

    edit_menu_ = menuBar()->addMenu("&Edit");
    MenuEntry(edit_menu_, kCmdEncodeSelected, "Encode Selected Items");
    edit_menu_->addSeparator();
    MenuEntry(edit_menu_, kCmdAdd, "&Add...")->setShortcut(QKeySequence("Ctrl+A"));
    edit_menu_->addSeparator();
    // Enter, Shift+Enter and Del act in the list (eventFilter); the entries name those keys,
    // and Ctrl+E and Ctrl+D reach the same commands from anywhere in the window.
    MenuEntry(edit_menu_, kCmdSetting, "S&etting...\tEnter")->setShortcut(QKeySequence("Ctrl+E"));
    MenuEntry(edit_menu_, kCmdEditList, "Append...\tShift+Enter")
        ->setShortcut(QKeySequence("Ctrl+D"));
    edit_menu_->addSeparator();
    MenuEntry(edit_menu_, kCmdUp, "&Up");
    MenuEntry(edit_menu_, kCmdDown, "&Down");
    edit_menu_->addSeparator();
    MenuEntry(edit_menu_, kCmdCopy, "&Copy")
        ->setShortcuts({QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Ins")});
    // Del is shown but not registered as a shortcut: eventFilter handles it, so it deletes rows
    // when the table has the focus and not from elsewhere in the window.
    MenuEntry(edit_menu_, kCmdDelete, "Delete\tDel");
    edit_menu_->addSeparator();
    MenuEntry(edit_menu_, kCmdProperty, "&Property...")
        ->setShortcuts({QKeySequence("Alt+Return"), QKeySequence("Alt+Enter")});
    QObject::connect(edit_menu_, &QMenu::aboutToShow, this, [this] { UpdateEditMenu(); });
    // The entries follow the selection while the menu is open; their keys work at any time (each
    // command checks the selection itself).
    QObject::connect(edit_menu_, &QMenu::aboutToHide, this, [this] {
        // Qt ignores the shortcut of a disabled action, so an entry left disabled would also lose
        // its key.
        for (QAction* a : edit_menu_->actions()) a->setEnabled(true);
    });

    QMenu* view = menuBar()->addMenu("&View");
    MenuEntry(view, kCmdViewToolbar, "&Toolbar", true);
    MenuEntry(view, kCmdViewStatusBar, "&Status Bar", true);
    MenuEntry(view, kCmdGrid, "&Grid", true);
    // No action group ties the two entries, so choosing one doesn't uncheck the other; their marks
    // are set through SetChecked.
    QMenu* duration = view->addMenu("&Duration");
    MenuEntry(duration, kCmdMilliseconds, "&Milliseconds", true);
    MenuEntry(duration, kCmdTimecode, "&Timecode", true);

    QMenu* option = menuBar()->addMenu("&Option");
    MenuEntry(option, kCmdOptionInput, "&Input...");
    MenuEntry(option, kCmdOptionOutput, "&Output...");
    MenuEntry(option, kCmdOptionExtensions, "&Extensions...");
    MenuEntry(option, kCmdOptionMisc, "&Misc...");
    MenuEntry(menuBar()->addMenu("&Template"), kCmdTemplate, "&Setting...");
    MenuEntry(menuBar()->addMenu("&Help"), kCmdAbout, "&About...");
    // The search is recursive and so reaches the Duration submenu too. It has to come after the
    // menus are built, or later ones would leave their prompt in the status bar.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        QObject::connect(menu, &QMenu::aboutToHide, this, ready);

    // Keys that are taken and do nothing (cut, paste, undo).
    struct Consumed {
        int id;
        const char* keys[2];
    };
    static constexpr Consumed kConsumed[] = {{57635, {"Ctrl+X", "Shift+Del"}},
                                             {57637, {"Ctrl+V", "Shift+Ins"}},
                                             {57643, {"Ctrl+Z", "Alt+Backspace"}}};
    for (const Consumed& c : kConsumed) {
        auto* action = new QAction(this);
        action->setData(c.id);
        action->setShortcuts({QKeySequence(c.keys[0]), QKeySequence(c.keys[1])});
        QObject::connect(action, &QAction::triggered, this,
                         [this, id = c.id] { program_.Execute(id); });
        // These actions are in no menu, and a shortcut works only once its action belongs to a
        // widget, here the window itself.
        addAction(action);
    }
}

void MainFrame::BuildToolbar() {
    struct Button {
        // An id of 0 marks a separator, and its icon and tip are not read.
        int id;
        const char* icon;
        const char* tip;
    };
    static constexpr Button kButtons[] = {
        {kCmdNew, "document-new", "New"},
        {kCmdOpen, "document-open", "Open"},
        {kCmdSave, "document-save", "Save"},
        {0, nullptr, nullptr},
        {kCmdAdd, "list-add", "Add"},
        {kCmdSetting, "document-properties", "Setting"},
        {kCmdTemplate, "document-edit", "Template"},
        {0, nullptr, nullptr},
        {kCmdCopy, "edit-copy", "Copy"},
        {kCmdDelete, "edit-delete", "Delete"},
        {0, nullptr, nullptr},
        {kCmdUp, "go-up", "Up"},
        {kCmdDown, "go-down", "Down"},
        {0, nullptr, nullptr},
        {kCmdEncode, "media-record", "Encode"},
        {kCmdAbout, "help-about", "About"},
    };
    toolbar_ = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar_->setObjectName("toolbar");
    toolbar_->setMovable(false);
    toolbar_->setIconSize(QSize(18, 18));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBarBreak();
    addToolBar(Qt::TopToolBarArea, toolbar_);
    for (const Button& b : kButtons) {
        if (!b.id) {
            toolbar_->addSeparator();
            continue;
        }
        // If the icon theme lacks the name, the button still shows its text, as the style puts
        // text under the icon.
        QAction* action = toolbar_->addAction(QIcon::fromTheme(b.icon), QString::fromUtf8(b.tip));
        action->setData(b.id);
        action->setToolTip(QString::fromUtf8(b.tip));
        action->setStatusTip(Q(CommandPrompt(b.id)));
        QObject::connect(action, &QAction::triggered, this,
                         [this, id = b.id] { program_.Execute(id); });
        QObject::connect(action, &QAction::hovered, this, [this, id = b.id] { ShowPrompt(id); });
        // Kept apart from menu_actions_ because a command such as kCmdNew has an action in both;
        // enabling or disabling the button leaves the menu entry as it is.
        toolbar_actions_[b.id] = action;
    }
}

// Gives nullptr for an id without an entry, so callers can pass ids that have none if they test
// the result.
QAction* MainFrame::MenuAction(int id) const {
    const auto it = menu_actions_.find(id);
    return it == menu_actions_.end() ? nullptr : it->second;
}

QAction* MainFrame::ToolbarAction(int id) const {
    const auto it = toolbar_actions_.find(id);
    return it == toolbar_actions_.end() ? nullptr : it->second;
}

// Gives what the person can read in the bar: a temporary message if there is one, since it covers
// the labels, and otherwise the text of the first label.
QString MainFrame::PromptText() const {
    const QString shown = statusBar()->currentMessage();
    return shown.isEmpty() ? prompt_->text() : shown;
}

// A command's prompt takes the whole status bar while it shows, as a menu's help does, so that
// it is read whole; "Ready" comes back in the first part when the menu closes.
void MainFrame::ShowPrompt(int id) { statusBar()->showMessage(Q(CommandPrompt(id))); }
QString MainFrame::TemplateText() const { return template_->text(); }

// The status bar has one line, so line breaks become two spaces: "a\nb" is shown as "a  b". No
// timeout is given; the text stays until another message replaces it or a closing menu clears it.
void MainFrame::ShowFindings(const std::u16string& text) {
    QString line = Q(text);
    line.replace(QLatin1Char('\n'), QStringLiteral("  "));
    statusBar()->showMessage(line);
}

// The states come from the list at the time of the call, so this has to run just before the menu
// is shown.
void MainFrame::UpdateEditMenu() {
    for (const auto& [id, on] : program_.List().EditMenuStates())
        if (QAction* a = MenuAction(id)) a->setEnabled(on);
}

void MainFrame::PlaceAt(const FrameRect& stored) {
    FrameRect rect = stored;
    // When the stored corner is on no present screen, the whole default place is used. For
    // example, left 2500 falls outside a single screen 1920 wide, as after a second monitor is
    // taken away.
    if (!QGuiApplication::screenAt(QPoint(rect.left, rect.top))) rect = FrameRect{};
    // (its client area, as Rect() gives it; no larger than the screen with its frame, its title
    // bar on the screen)
    nolui::qt::PlaceClientFitted(*this,
                                 QRect(rect.left, rect.top, std::max(1, rect.right - rect.left),
                                       std::max(1, rect.bottom - rect.top)));
    // (shown maximised over that place, which it takes again when the person restores it)
    maximize_ = stored.maximized;
}

void MainFrame::ShowAsPlaced() {
    if (maximize_)
        showMaximized();
    else
        show();
}

FrameRect MainFrame::Rect() const {
    // A maximised window's place is the one it takes again when it is restored.
    QRect g = geometry();
    // Full screen doesn't count as maximised, but its normal geometry is used in the same way.
    const bool maximized = isMaximized() && !isFullScreen();
    if ((maximized || isFullScreen()) && normalGeometry().isValid()) g = normalGeometry();
    // Right and bottom are one past the last pixel, unlike QRect::right(): left 100 and width 740
    // give 840, not 839. PlaceAt subtracts them to get 740 again, so the window doesn't shrink
    // from run to run.
    return FrameRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height(), maximized};
}

void MainFrame::ApplyColumns(const ColumnLayout& layout) {
    QHeaderView* header = table_->horizontalHeader();
    for (int i = 0; i < kColumnCount; ++i) header->resizeSection(i, int(layout.widths[size_t(i)]));
    // Fills the positions from the left. A section still to be placed is at pos or to its right,
    // so moving it leaves the finished positions alone; this needs order to name each column once.
    // With columns 0, 1, 2 and an order starting 2, 0, 1, the first step gives 2, 0, 1 and the
    // next two move nothing.
    for (int pos = 0; pos < kColumnCount; ++pos)
        header->moveSection(header->visualIndex(layout.order[size_t(pos)]), pos);
}

ColumnLayout MainFrame::Columns() const {
    ColumnLayout layout;
    const QHeaderView* header = table_->horizontalHeader();
    // The reverse of ApplyColumns, with i used in two ways: widths are indexed by column, order by
    // position on the screen. If column 2 was dragged to the front, order[0] is 2 while its width
    // stays in widths[2].
    for (int i = 0; i < kColumnCount; ++i) {
        layout.widths[size_t(i)] = uint32_t(std::max(0, header->sectionSize(i)));
        layout.order[size_t(i)] = header->logicalIndex(i);
    }
    return layout;
}

HWND MainFrame::Frame() { return nolui::qt::WindowOf(this); }
HWND MainFrame::ListWindow() { return nolui::qt::WindowOf(table_); }

// Brings the table and title up to date with the list. It must be called after the list's rows,
// selection or focus change, as the model sends no notice of its own.
void MainFrame::ListChanged() {
    JobList& list = program_.List();
    // The select call below emits selectionChanged; without this flag SelectionToList would write
    // back to the list while it is being read.
    syncing_ = true;
    model_->Reset();
    QItemSelection selection;
    for (int r = 0; r < list.RowCount(); ++r)
        if (list.At(r).selected)
            selection.select(model_->index(r, 0), model_->index(r, kColumnCount - 1));
    // The rows are gathered first and selected in one call, which also clears what was selected
    // before.
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // A focus row outside the list, such as -1, sets no current row. NoUpdate moves the focus
    // without touching the selection just made.
    if (list.FocusRow() >= 0 && list.FocusRow() < list.RowCount())
        table_->selectionModel()->setCurrentIndex(model_->index(list.FocusRow(), 0),
                                                  QItemSelectionModel::NoUpdate);
    syncing_ = false;
    setWindowTitle(Q(list.FrameTitle()));
}

void MainFrame::SelectionToList() {
    if (syncing_) return;
    JobList& list = program_.List();
    const QItemSelectionModel* selection = table_->selectionModel();
    // Writes the state of all rows, so rows that were deselected are cleared in the list too.
    for (int r = 0; r < list.RowCount(); ++r) list.Select(r, selection->isRowSelected(r, {}));
    const QModelIndex current = selection->currentIndex();
    // -1 stands for no focus row, which ListChanged then skips.
    list.SetFocusRow(current.isValid() ? current.row() : -1);
}

void MainFrame::SetTemplateText(const std::u16string& text) { template_->setText(Q(text)); }

void MainFrame::SetToolbarStates(const std::map<int, bool>& states) {
    // Ids without a button are passed over, so the map may hold more commands than the toolbar.
    for (const auto& [id, on] : states)
        if (QAction* a = ToolbarAction(id)) a->setEnabled(on);
}

void MainFrame::SetChecked(int id, bool on) {
    // setChecked emits toggled but not triggered, so setting the mark doesn't run the command
    // again.
    if (QAction* a = MenuAction(id)) a->setChecked(on);
}

void MainFrame::ShowToolbar(bool on) { toolbar_->setVisible(on); }
void MainFrame::ShowStatusBar(bool on) { statusBar()->setVisible(on); }
void MainFrame::ShowGrid(bool on) { table_->setShowGrid(on); }

void MainFrame::AddPlaybackCommand() {
    QAction* before = MenuAction(kCmdEncodeSelected);
    QList<QAction*> actions = edit_menu_->actions();
    const qsizetype at = actions.indexOf(before);
    auto* action = new QAction(QStringLiteral("MPEG playback"), edit_menu_);
    action->setData(int(kCmdPlayback));
    QObject::connect(action, &QAction::triggered, this, [this] { program_.Execute(kCmdPlayback); });
    // insertAction puts the entry before the one given, so the one after "Encode Selected Items"
    // is passed; nullptr appends at the end. In the menu as BuildMenus leaves it, at is 0 and the
    // entry goes before the separator at 1.
    edit_menu_->insertAction(at + 1 < actions.size() ? actions[at + 1] : nullptr, action);
    // Recorded as MenuEntry does, so UpdateEditMenu can enable and disable it.
    menu_actions_[kCmdPlayback] = action;
}

void MainFrame::Raise() {
    // raise() alone doesn't bring a minimised window back.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

// Destroy and closeEvent can both get here for one closing; the flag lets Shutdown run once. It is
// set before the call, so a close that arrives during Shutdown doesn't start it again.
void MainFrame::Finish() {
    if (finished_) return;
    finished_ = true;
    program_.Shutdown(Rect(), Columns());
}

void MainFrame::Destroy() {
    // Set before close(), which calls closeEvent at once: the window then closes without asking
    // MayClose, so it can't be refused.
    destroying_ = true;
    Finish();
    close();
    QCoreApplication::exit(0);
}

void MainFrame::Later(int ms, std::function<void()> task) {
    // The window is the timer's context, so a task still waiting when the window is destroyed is
    // dropped. A negative delay counts as 0, and even then the task runs from the event loop, not
    // inside this call.
    QTimer::singleShot(std::max(0, ms), this, [task = std::move(task)] { task(); });
}

void MainFrame::closeEvent(QCloseEvent* event) {
    // The shutdown has been started or is done, so there is nothing left to ask or store.
    if (destroying_ || finished_) {
        event->accept();
        return;
    }
    if (!program_.MayClose()) {
        event->ignore();
        return;
    }
    // The place and columns are read while the window is still up, before the event is accepted
    // and the event loop is told to end.
    Finish();
    event->accept();
    QCoreApplication::exit(0);
}

bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Alt+Enter is let through, as it is the shortcut of the Property entry. Returning true
        // keeps the table from handling the key as well.
        if (enter && !(key->modifiers() & Qt::AltModifier)) {
            program_.Execute((key->modifiers() & Qt::ShiftModifier) ? kCmdEditList : kCmdSetting);
            return true;
        }
        // Any modifier rules this out: Shift+Del is one of the keys BuildMenus takes and must not
        // delete rows.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            program_.Execute(kCmdDelete);
            return true;
        }
    }
    if (watched == table_->viewport()) {
        // Moves are accepted as well as the entry, or the table's own handling could refuse the
        // drag on its way. Both event types derive from QDropEvent, so the one cast serves.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            std::vector<std::u16string> paths;
            // Links that are not local files are left out, so paths may be empty when Drop is
            // called.
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdU16String());
            const bool shift = drop->modifiers() & Qt::ShiftModifier;
            // Accepted before Drop runs, because Drop can put up a message box, as it does for a
            // path that doesn't exist. Shift asks it to add the files with the dialog.
            drop->acceptProposedAction();
            program_.Drop(paths, shift);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace nolw
