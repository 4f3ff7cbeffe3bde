// The Qt views of the video settings dialog, the matrix dialog, the two display extension dialogs
// and the option sheet. Each arranges the widgets bound to its model's controls and adds what the
// models leave to the platform: the up-down arrows, the painted matrix grids with their icons,
// the sheet's tabs, the Shift key and the folder chooser. Registered when the module loads.
#include <QBoxLayout>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTabWidget>
#include <QToolButton>

#include "DisplayExtension.h"
#include "FieldText.h"
#include "MatrixDialog.h"
#include "OptionSheet.h"
#include "VideoSettings.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/view.h"

namespace lumo {
namespace {

using nolui::qt::DialogWindow;

// The length is passed on, so the text need not end in a null, and `fromUtf16` copies the
// characters, so a temporary such as a page title may be given.
QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// A label whose mnemonic moves the focus to `buddy`.
QLabel* LabelFor(DialogWindow& w, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, &w);
    label->setBuddy(buddy);
    return label;
}

// The two arrows of an up-down: each proposes one step to the model, which may refuse it.
QWidget* UpDown(DialogWindow& w, Cvset& dialog, int updown_id) {
    auto* box = new QWidget(&w);
    // The names come from the ids and tell the arrows apart: for M (edit 1133) the box is "2133"
    // and its arrows are "2133-up" and "2133-down".
    box->setObjectName(QString::number(updown_id));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const int step = Cvset::SpinStep(updown_id);
    // Up is made first so that it lands on top in the column. The sign turns the one step into
    // both proposals: a packet-size step of 128 gives +128 and -128.
    for (int sign : {1, -1}) {
        auto* arrow = new QToolButton(box);
        arrow->setArrowType(sign > 0 ? Qt::UpArrow : Qt::DownArrow);
        arrow->setObjectName(QString::number(updown_id) + (sign > 0 ? "-up" : "-down"));
        arrow->setFixedSize(16, 11);
        // Holding an arrow down emits `clicked` again and again, so each repeat is a separate
        // proposal to the model.
        arrow->setAutoRepeat(true);
        // Without focus, a click on an arrow leaves the focus where it is, so spinning does not by
        // itself make the edit lose it, and Tab skips the arrows.
        arrow->setFocusPolicy(Qt::NoFocus);
        // The result of `Spin` can be dropped because a refusal leaves the value as it was. The
        // lambda holds the model by reference, so the model must outlive `box`, whose destruction
        // ends the connection.
        QObject::connect(arrow, &QToolButton::clicked, box,
                         [&dialog, updown_id, step, sign] { dialog.Spin(updown_id, sign * step); });
        column->addWidget(arrow);
    }
    return box;
}

// An edit with its up-down, as one row of widgets.
QHBoxLayout* SpinEdit(DialogWindow& w, Cvset& dialog, int edit_id, int chars) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    QWidget* edit = w.Bind(edit_id);
    // Room for `chars` zeros plus 14 pixels for frame and margins: 2 for M measures "00", 6 for
    // the packet size measures "000000".
    edit->setFixedWidth(QFontMetrics(edit->font()).horizontalAdvance(QString(chars, '0')) + 14);
    row->addWidget(edit);
    row->addWidget(UpDown(w, dialog, edit_id + vset_id::kSpinOffset));
    return row;
}

// Builds the dialog from top to bottom in one column. The model is handed on only to the arrows;
// the other controls reach it through the widgets that `Bind` returns, so this function holds no
// values and no rules.
void VideoSettingsView(DialogWindow& w, Cvset& dialog) {
    using namespace vset_id;
    auto* box = new QVBoxLayout(&w);
    QWidget* pattern = w.Bind(kGopText);
    // The cast is unchecked: the model has to keep this control a static text, or the label calls
    // below act on the wrong type.
    static_cast<QLabel*>(pattern)->setWordWrap(true);
    pattern->setMinimumWidth(QFontMetrics(pattern->font()).horizontalAdvance(QString(40, 'B')));
    // The pattern has at most 158 characters, just under four rows of 40, so five line heights
    // reserve room and the controls below need not move when M or N/M changes its length.
    pattern->setMinimumHeight(QFontMetrics(pattern->font()).lineSpacing() * 5);
    static_cast<QLabel*>(pattern)->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    box->addWidget(pattern);

    auto* gop = new QGridLayout;
    // The same id is bound here for the buddy and again inside `SpinEdit`; this works because both
    // calls must yield the one widget of that control.
    gop->addWidget(LabelFor(w, "&M =", w.Bind(kM)), 0, 0);
    gop->addLayout(SpinEdit(w, dialog, kM, 2), 0, 1);
    gop->addWidget(LabelFor(w, "&N/M =", w.Bind(kNM)), 0, 2);
    gop->addLayout(SpinEdit(w, dialog, kNM, 2), 0, 3);
    // The open bracket is closed by the "x N) frames" label two cells on, so the row reads as one
    // phrase around the edit; change both texts together.
    gop->addWidget(LabelFor(w, "&GOP header  (", w.Bind(kGopHeader)), 1, 0);
    gop->addLayout(SpinEdit(w, dialog, kGopHeader, 2), 1, 1);
    gop->addWidget(new QLabel("x N) frames", &w), 1, 2, 1, 2);
    gop->addWidget(LabelFor(w, "&SEQ header", w.Bind(kSeqHeader)), 2, 0);
    gop->addLayout(SpinEdit(w, dialog, kSeqHeader, 3), 2, 1);
    gop->addWidget(new QLabel("GOP(s)", &w), 2, 2, 1, 2);
    // Column 4 holds nothing and takes the spare width, which keeps the labels and edits together
    // at the left.
    gop->setColumnStretch(4, 1);
    box->addLayout(gop);

    for (int id : {kSeqEnd, kLastI, kMultiangle}) box->addWidget(w.Bind(id));
    auto* angles = new QVBoxLayout;
    // The indent of 20 pixels shows these three options as belonging to the multiangle control
    // above them.
    angles->setContentsMargins(20, 0, 0, 0);
    for (int id : {kClosedGops, kFixedGop, kEqualGop}) angles->addWidget(w.Bind(id));
    box->addLayout(angles);
    for (int id : {kNoMatrixSwitch, kPanscan, kTopFirst}) box->addWidget(w.Bind(id));
    auto* offset = new QHBoxLayout;
    QWidget* lines = w.Bind(kOffsetLine);
    lines->setFixedWidth(QFontMetrics(lines->font()).horizontalAdvance("000") + 12);
    offset->addWidget(LabelFor(w, "Offset &line", lines));
    offset->addWidget(lines);
    offset->addStretch(1);
    box->addLayout(offset);

    auto* levels = new QHBoxLayout;
    // Adding a widget to a group box's layout makes the box its parent, so the two pairs below
    // stay apart for whatever Qt decides per parent, such as which buttons exclude each other.
    auto* lum = new QGroupBox("Luminance level", &w);
    auto* lum_box = new QVBoxLayout(lum);
    lum_box->addWidget(w.Bind(kLum16));
    lum_box->addWidget(w.Bind(kLum0));
    auto* scale = new QGroupBox("Quantization scale type", &w);
    auto* scale_box = new QVBoxLayout(scale);
    scale_box->addWidget(w.Bind(kLinear));
    scale_box->addWidget(w.Bind(kNonlinear));
    levels->addWidget(lum);
    levels->addWidget(scale);
    box->addLayout(levels);
    box->addWidget(w.Bind(kMatrices), 0, Qt::AlignLeft);

    auto* system = new QGroupBox("MPEG System setting", &w);
    auto* packet = new QHBoxLayout(system);
    packet->addWidget(LabelFor(w, "Packet size", w.Bind(kPacket)));
    packet->addLayout(SpinEdit(w, dialog, kPacket, 6));
    packet->addStretch(1);
    box->addWidget(system);
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
}

// Icons 82 and 83: a square with the half that is copied filled (83: the upper triangle onto
// the lower; 82: the lower onto the upper).
QIcon TriangleIcon(bool upper) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(0x40, 0x40, 0x40));
    // Drawn before the brush is set, so the square stays hollow. With a one-pixel pen, a size of
    // 13 from 1 puts the far edge at 14, where the triangle's corners lie.
    p.drawRect(1, 1, 13, 13);
    QPolygon half;
    if (upper)
        half << QPoint(1, 1) << QPoint(14, 1) << QPoint(14, 14);
    else
        half << QPoint(1, 1) << QPoint(1, 14) << QPoint(14, 14);
    p.setBrush(QColor(0x30, 0x60, 0xB0));
    p.drawPolygon(half);
    return QIcon(pixmap);
}

// The area of the two grids: cells placed by the dialog's geometry, lines painted grey.
class MatrixGrids final : public QWidget {
  public:
    // Works out the cell size from the font, then places all 128 edits by hand, since no layout
    // manages this area. With an average character of 7 pixels, a cell is 23 wide, the first grid
    // spans 20 to 204, the second 225 to 409, and the widget is 435 wide.
    MatrixGrids(DialogWindow& w, QWidget* parent) : QWidget(parent) {
        QFont grid_font = font();
        grid_font.setPointSize(9);
        grid_font.setWeight(QFont::Normal);
        const QFontMetrics fm(grid_font);
        const int a = fm.averageCharWidth();
        cell_w_ = 3 * a + 2;
        // `QFontInfo` gives the pixel size the font resolves to; the `QFont` itself was set in
        // points and would answer -1.
        cell_h_ = QFontInfo(grid_font).pixelSize() + 6;
        // Cells start at the grid's left edge (20), top 0 here: the labels sit above.
        left_[0] = 20;
        left_[1] = 8 * cell_w_ + 41;
        setFixedSize(48 * a + 74 + 25, 8 * cell_h_ + 2);
        for (int which = 0; which < 2; ++which)
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    QWidget* cell = w.Bind(qmat_id::Cell(which, r, c));
                    // Must come before `setGeometry`, whose coordinates are relative to the
                    // parent.
                    cell->setParent(this);
                    cell->setFont(grid_font);
                    static_cast<QLineEdit*>(cell)->setAlignment(Qt::AlignRight);
                    static_cast<QLineEdit*>(cell)->setFrame(false);
                    const int x = left_[which] + c * cell_w_;
                    const int y = r * cell_h_;
                    // The inset keeps each edit off the painted lines, which a child widget would
                    // cover: in a cell 23 wide the edit takes pixels 2 to 21, and the next line is
                    // at 23.
                    cell->setGeometry(x + 2, y + 2, cell_w_ - 3, cell_h_ - 2);
                }
    }
    int Left(int which) const { return left_[which]; }

  protected:
    // Draws each grid's border and seven inner lines each way, from the same sizes that placed the
    // edits, so lines and cells cannot drift apart.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QColor(0x80, 0x80, 0x80));
        for (int which = 0; which < 2; ++which) {
            const int x = left_[which];
            p.drawRect(x, 0, 8 * cell_w_, 8 * cell_h_);
            for (int i = 1; i < 8; ++i) {
                p.drawLine(x, i * cell_h_, x + 8 * cell_w_, i * cell_h_);
                p.drawLine(x + i * cell_w_, 0, x + i * cell_w_, 8 * cell_h_);
            }
        }
    }

  private:
    int cell_w_ = 0;
    int cell_h_ = 0;
    int left_[2] = {0, 0};
};

void MatrixView(DialogWindow& w, Cqmat&) {
    using namespace qmat_id;
    auto* box = new QVBoxLayout(&w);
    // Made before the labels and buttons, because their indents are taken from where the grids
    // ended up.
    auto* grids = new MatrixGrids(w, &w);
    auto* labels = new QHBoxLayout;
    labels->addSpacing(grids->Left(0) - 2);
    labels->addWidget(w.Bind(kIntraLabel));
    // Puts the second label above the second grid: with grids 205 pixels apart, a first label 60
    // wide and a spacing of 6, the gap is 139, and 60 + 139 + 6 gives 205 again.
    labels->addSpacing(grids->Left(1) - grids->Left(0) - w.Bind(kIntraLabel)->sizeHint().width() -
                       labels->spacing());
    labels->addWidget(w.Bind(kInterLabel));
    labels->addStretch(1);
    box->addLayout(labels);
    box->addWidget(grids);
    for (int id :
         {kIntraUpperToLower, kInterUpperToLower, kIntraLowerToUpper, kInterLowerToUpper}) {
        auto* button = static_cast<QToolButton*>(w.Bind(id));
        button->setIcon(TriangleIcon(id == kIntraUpperToLower || id == kInterUpperToLower));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    auto* tools = new QHBoxLayout;
    tools->addSpacing(grids->Left(0) - 2);
    tools->addLayout(w.Row({kIntraUpperToLower, kIntraLowerToUpper, kIntraTranspose}));
    tools->addStretch(1);
    tools->addLayout(w.Row({kInterUpperToLower, kInterLowerToUpper, kInterTranspose}));
    // Matches the 25 pixels that `MatrixGrids` keeps free at its right, so the second group of
    // buttons ends near the edge of the second grid.
    tools->addSpacing(25);
    box->addLayout(tools);
    auto* presets = new QHBoxLayout;
    presets->addSpacing(grids->Left(0) - 2);
    QWidget* combo = w.Bind(kPreset);
    combo->setMinimumWidth(QFontMetrics(combo->font()).horizontalAdvance(QString(22, 'x')));
    static_cast<QLabel*>(w.Bind(kPresetLabel))->setBuddy(combo);
    presets->addWidget(w.Bind(kPresetLabel));
    presets->addWidget(combo);
    presets->addLayout(w.Row({kDelete, kSave}));
    presets->addStretch(1);
    box->addLayout(presets);
    auto* buttons = w.Row({IDOK, IDCANCEL});
    // Equal stretches before and after the buttons centre them.
    buttons->insertStretch(0, 1);
    buttons->addStretch(1);
    box->addLayout(buttons);
}

void FullDisplayExtensionView(DialogWindow& w, Csde&) {
    using namespace sde_id;
    auto* box = new QVBoxLayout(&w);
    auto* form = new QFormLayout;
    form->addRow(LabelFor(w, "&Video format", w.Bind(kVideoFormat)), w.Bind(kVideoFormat));
    form->addRow(LabelFor(w, "Display &horizontal size", w.Bind(kDisplayWidth)),
                 w.Bind(kDisplayWidth));
    form->addRow(LabelFor(w, "Display v&ertical size", w.Bind(kDisplayHeight)),
                 w.Bind(kDisplayHeight));
    box->addLayout(form);
    // The box has no title; the colour description control spans its first row and serves as the
    // heading of the three fields under it.
    auto* colour = new QGroupBox(&w);
    auto* colour_form = new QFormLayout(colour);
    colour_form->addRow(w.Bind(kColourDescription));
    colour_form->addRow(LabelFor(w, "Colour &primaries", w.Bind(kColourPrimaries)),
                        w.Bind(kColourPrimaries));
    colour_form->addRow(LabelFor(w, "&Transfer characteristics", w.Bind(kTransfer)),
                        w.Bind(kTransfer));
    colour_form->addRow(LabelFor(w, "&Matrix coefficients", w.Bind(kMatrixCoefficients)),
                        w.Bind(kMatrixCoefficients));
    box->addWidget(colour);
    box->addWidget(w.Bind(kAuto));
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
}

void SmallDisplayExtensionView(DialogWindow& w, Csde1&) {
    auto* box = new QVBoxLayout(&w);
    box->addWidget(w.Bind(sde_id::kAuto));
    box->addLayout(w.Row({IDOK, IDCANCEL}, true));
}

// One page of the sheet: its controls in a column, edits with their labels.
QWidget* SheetPage(DialogWindow& w, OptionPage kind) {
    using namespace option_id;
    // Made without a parent: `addTab` takes the page over. `reparent` moves each control from the
    // window to the page, so that it shows and hides with its tab; a group box's layout then moves
    // it on into the box.
    auto* page = new QWidget;
    auto* box = new QVBoxLayout(page);
    auto reparent = [&](int id) {
        QWidget* widget = w.Bind(id);
        widget->setParent(page);
        return widget;
    };
    switch (kind) {
        case kInputPage:
            box->addWidget(reparent(kYuy2));
            box->addWidget(reparent(kConstantRate));
            break;
        case kOutputPage: {
            auto* group = new QGroupBox("Output folder for encoded data", page);
            auto* inner = new QVBoxLayout(group);
            for (int id : {kSameFolder, kCurrentFolder, kFolderBelow})
                inner->addWidget(reparent(id));
            auto* row = new QHBoxLayout;
            row->addWidget(reparent(kFolder), 1);
            row->addWidget(reparent(kBrowseFolder));
            inner->addLayout(row);
            box->addWidget(group);
            break;
        }
        case kExtensionsPage: {
            auto* group = new QGroupBox("Extensions for output files", page);
            auto* form = new QFormLayout(group);
            // Relies on the extension ids being consecutive, with an edit and a field label for
            // each one in the range.
            for (int id = kFirstExtension; id <= kLastExtension; ++id) {
                QWidget* edit = reparent(id);
                edit->setFixedWidth(QFontMetrics(edit->font()).horizontalAdvance("MMMMMMM") + 8);
                auto* label = new QLabel(Q(COptionSheet::FieldLabel(id)), group);
                label->setBuddy(edit);
                form->addRow(label, edit);
            }
            box->addWidget(group);
            break;
        }
        case kMiscPage: {
            auto* log = new QGroupBox(page);
            auto* grid = new QGridLayout(log);
            grid->addWidget(reparent(kLogfile), 0, 0, 1, 3);
            auto* name_label = new QLabel(Q(COptionSheet::FieldLabel(kLogName)), log);
            name_label->setBuddy(w.Bind(kLogName));
            grid->addWidget(name_label, 1, 0);
            grid->addWidget(reparent(kLogName), 1, 1);
            grid->addWidget(reparent(kBrowseLog), 1, 2);
            auto* level_label = new QLabel(Q(COptionSheet::FieldLabel(kLogLevel)), log);
            level_label->setBuddy(w.Bind(kLogLevel));
            grid->addWidget(level_label, 2, 0);
            QWidget* level = reparent(kLogLevel);
            level->setFixedWidth(QFontMetrics(level->font()).horizontalAdvance("00") + 12);
            grid->addWidget(level, 2, 1, Qt::AlignLeft);
            grid->setColumnStretch(1, 1);
            box->addWidget(log);
            auto* end = new QGroupBox("When the list has been encoded", page);
            auto* end_grid = new QGridLayout(end);
            end_grid->addWidget(reparent(kShutdown), 0, 0, 1, 3);
            end_grid->addWidget(reparent(kPlaySound), 1, 0);
            end_grid->addWidget(reparent(kSoundFile), 1, 1);
            end_grid->addWidget(reparent(kBrowseSound), 1, 2);
            end_grid->setColumnStretch(1, 1);
            box->addWidget(end);
            box->addWidget(reparent(kUseSse2));
            break;
        }
    }
    box->addStretch(1);
    return page;
}

void OptionSheetView(DialogWindow& w, COptionSheet& sheet) {
    auto* box = new QVBoxLayout(&w);
    auto* tabs = new QTabWidget(&w);
    tabs->setObjectName("pages");
    for (int i = 0; i < sheet.PageCount(); ++i)
        tabs->addTab(SheetPage(w, sheet.PageKind(i)), Q(sheet.PageTitle(i)));
    // Set before the signal is connected, so that neither adding tabs nor choosing the first one
    // shown calls `ShowPage`; only later changes reach the model.
    tabs->setCurrentIndex(sheet.CurrentPage());
    QObject::connect(tabs, &QTabWidget::currentChanged, tabs,
                     [&sheet](int index) { sheet.ShowPage(index); });
    box->addWidget(tabs);
    box->addLayout(w.Row({IDOK, IDCANCEL, option_id::kApply}, true));
    w.setMinimumWidth(420);
}

// The room a window manager's frame takes beside the title: the window's icon and its buttons.
constexpr int kTitleBarButtons = 112;

// A window at least as wide as its title needs in its frame (written in the bold form of the
// window's font) beside the frame's buttons, so that the title is read whole.
void RoomForTitle(DialogWindow& w) {
    QFont bold = w.font();
    bold.setBold(true);
    const int need =
        QFontMetrics(bold).horizontalAdvance(Q(w.Model().Caption())) + kTitleBarButtons;
    // Only ever raises the minimum: a title needing 362 pixels leaves the option sheet at its 420,
    // one needing 512 widens it. It therefore has to run after the view has set its own width.
    if (w.minimumWidth() < need) w.setMinimumWidth(need);
}

// Ties a view to its model's type and appends the title check, so a view added through here needs
// no call of its own.
template <class Model>
void Register(void (*view)(DialogWindow&, Model&)) {
    nolui::qt::RegisterView<Model>([view](DialogWindow& w, Model& m) {
        view(w, m);
        RoomForTitle(w);
    });
}

struct Registrar {
    // Runs while the module's globals are initialised, so it should do no more than store
    // functions; the widgets are made later, when a dialog's view is run.
    Registrar() {
        Register<Cvset>(VideoSettingsView);
        Register<Cqmat>(MatrixView);
        Register<Csde>(FullDisplayExtensionView);
        Register<Csde1>(SmallDisplayExtensionView);
        Register<COptionSheet>(OptionSheetView);
        // `queryKeyboardModifiers` asks the window system for the keys held now, whereas
        // `keyboardModifiers` would report the state as of the last event received.
        SetShiftState(
            [] { return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0; });
        SetFolderChooser([](HWND owner, const std::u16string& title,
                            const std::u16string& initial) -> std::optional<std::u16string> {
            // Returns before the chooser opens, since that call blocks until it is answered. The
            // caller gets the same empty result as for a cancelled choice.
            if (!nolui::qt::PersonCanAnswer()) return std::nullopt;
            const QString folder = QFileDialog::getExistingDirectory(
                nolui::qt::WidgetOf(owner), Q(title), Q(initial), QFileDialog::ShowDirsOnly);
            if (folder.isEmpty()) return std::nullopt;
            return folder.toStdU16String();
        });
    }
};
const Registrar registrar;

}  // namespace
}  // namespace lumo
