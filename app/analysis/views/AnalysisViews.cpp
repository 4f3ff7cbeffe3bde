// The Qt views of the analysis windows: the layouts of the chapter list and the picture settings
// (../ChapterWindow.h and ../PictureWindow.h hold every rule), the filter graph painted from the
// model, the viewer windows painting the viewer's pictures, and the tool windows of the launcher
// (modeless windows, the owner disabled, a local event loop). Registered when the module loads.
#include "AnalysisViews.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QBoxLayout>
#include <QEvent>
#include <QFontDatabase>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSlider>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "ChapterWindow.h"
#include "PictureWindow.h"
#include "PulldownTool.h"
#include "PulldownView.h"
#include "VbrFieldViews.h"
#include "VbrTool.h"
#include "platform/text.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/picture_window.h"
#include "platform/ui/qt/view.h"
#include "platform/ui/qt/window_place.h"

namespace analysis::views {
namespace {

using nolui::qt::DialogWindow;

QLabel* Label(QWidget* parent, const char* text) {
    return new QLabel(QString::fromUtf8(text), parent);
}

// A field as wide as `chars` digits (and its frame), no wider.
QWidget* Narrow(DialogWindow& w, int id, int chars) {
    QWidget* field = w.Bind(id);
    field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QString(chars, '0')) + 16);
    return field;
}

// The four edits of a timecode field and its arrows.
QBoxLayout* TimecodeRow(DialogWindow& w, int first, int spin) {
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    for (int id = first; id < first + 4; ++id) row->addWidget(Narrow(w, id, 2));
    row->addWidget(w.Bind(spin));
    return row;
}

QColor PenColour(GraphPen pen) {
    const uint32_t c = static_cast<uint32_t>(pen);  // 0xBBGGRR
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Paints the picture window's graph into control 1222 and reports the mouse over it.
class GraphPainter final : public QObject {
  public:
    GraphPainter(QWidget* widget, Cpic& model) : QObject(widget), widget_(widget), model_(model) {
        widget->setMinimumSize(288, 144);
        widget->setMouseTracking(true);
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
        widget->installEventFilter(this);
        QPointer<QWidget> target = widget;
        model.OnGraphChanged([target] {
            if (target) target->update();
        });
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Resize:
                model_.ResizeGraph(widget_->width(), widget_->height());
                return false;
            case QEvent::MouseMove: {
                const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
                model_.GraphMouse(p.x(), p.y());
                return true;
            }
            case QEvent::Paint: {
                QPainter painter(widget_);
                painter.fillRect(widget_->rect(), Qt::black);
                for (const GraphLine& l : model_.Graph().Lines()) {
                    painter.setPen(PenColour(l.pen));
                    painter.drawLine(l.x0, l.y0, l.x1, l.y1);
                }
                return true;
            }
            default:
                return false;
        }
    }

  private:
    QWidget* widget_;
    Cpic& model_;
};

void ChapterView(DialogWindow& w, Cchap&) {
    auto* v = new QVBoxLayout(&w);
    QWidget* list = w.Bind(Cchap::kList);
    list->setMinimumSize(420, 220);
    v->addWidget(list, 1);
    auto* field = TimecodeRow(w, Cchap::kHours, Cchap::kSpin);
    field->addWidget(w.Bind(Cchap::kName), 1);
    v->addLayout(field);
    auto* buttons = w.Row({Cchap::kRegister, Cchap::kLoad, Cchap::kSave});
    buttons->addStretch(1);
    for (int id : {IDOK, IDCANCEL, int(Cchap::kApply)}) buttons->addWidget(w.Bind(id));
    v->addLayout(buttons);
    w.resize(w.sizeHint());
    w.setSizeGripEnabled(true);
}

// A trackbar with its edit and arrows, after an optional label.
void PairRow(DialogWindow& w, QGridLayout* grid, int row, const char* label, int trackbar) {
    if (label) grid->addWidget(Label(&w, label), row, 0);
    grid->addWidget(w.Bind(trackbar), row, 1);
    auto* edit = new QHBoxLayout;
    edit->setSpacing(0);
    edit->addWidget(Narrow(w, trackbar + 1, 3));
    edit->addWidget(w.Bind(trackbar + 1 + Cpic::kSpinOffset));
    grid->addLayout(edit, row, 2);
}

QGroupBox* Box(DialogWindow& w, const char* title) {
    return new QGroupBox(QString::fromUtf8(title), &w);
}

QGroupBox* RadioBox(DialogWindow& w, const char* title, int first) {
    QGroupBox* box = Box(w, title);
    auto* row = new QHBoxLayout(box);
    for (int id = first; id < first + 3; ++id) row->addWidget(w.Bind(id));
    row->addStretch(1);
    return box;
}

void PictureView(DialogWindow& w, Cpic& d) {
    auto* top = new QGridLayout(&w);
    // Presets and caption.
    QGroupBox* simple = Box(w, "Simple setting");
    auto* sg = new QGridLayout(simple);
    for (int i = 0; i < 3; ++i) sg->addWidget(w.Bind(Cpic::kNatural + i), 0, i);
    sg->addWidget(Label(simple, "Flat"), 1, 0);
    sg->addWidget(w.Bind(Cpic::kPresetEntry), 1, 1);
    sg->addWidget(Label(simple, "Complicated"), 1, 2);
    sg->addWidget(Label(simple, "Caption"), 2, 0);
    sg->addWidget(w.Bind(Cpic::kCaptionEdit), 2, 1, 1, 2);
    // Horizontal filters and their graph.
    QGroupBox* horizontal = Box(w, "Horizontal filter");
    auto* hg = new QGridLayout(horizontal);
    hg->addWidget(w.Bind(Cpic::kLow), 0, 0);
    hg->addWidget(w.Bind(Cpic::kLowLabel), 0, 1);
    PairRow(w, hg, 1, "Cut-off", 1211);
    PairRow(w, hg, 2, "Strength", 1214);
    hg->addWidget(w.Bind(Cpic::kHigh), 3, 0);
    hg->addWidget(w.Bind(Cpic::kHighLabel), 3, 1);
    PairRow(w, hg, 4, "Cut-off", 1217);
    PairRow(w, hg, 5, "Strength", 1220);
    QWidget* graph = w.Bind(Cpic::kGraph);
    new GraphPainter(graph, d);
    hg->addWidget(graph, 6, 0, 1, 3);
    auto* readout = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) readout->addWidget(w.Bind(Cpic::kReadout + i), 1);
    hg->addLayout(readout, 7, 0, 1, 3);
    // Vertical filter, dither, quantiser.
    QGroupBox* other = Box(w, "Vertical filter, dither and quantizer");
    auto* og = new QGridLayout(other);
    og->addWidget(w.Bind(Cpic::kVertical), 0, 0, 1, 3);
    PairRow(w, og, 1, "Weak->Strong", 1227);
    og->addWidget(w.Bind(Cpic::kDither), 2, 0, 1, 3);
    PairRow(w, og, 3, "Y", 1230);
    PairRow(w, og, 4, "C", 1232);
    og->addWidget(Label(other, "Quantizer characteristics"), 5, 0, 1, 3);
    PairRow(w, og, 6, "Complex->Flat", 1234);
    // Letterbox.
    QGroupBox* box = Box(w, "Letterbox");
    auto* bg = new QGridLayout(box);
    bg->addWidget(w.Bind(Cpic::kLetterbox), 0, 0);
    bg->addWidget(Label(box, "Top"), 0, 1);
    bg->addWidget(Narrow(w, Cpic::kTop, 3), 0, 2);
    bg->addWidget(w.Bind(Cpic::kTop + Cpic::kSpinOffset), 0, 3);
    bg->addWidget(Label(box, "Bottom"), 0, 4);
    bg->addWidget(Narrow(w, Cpic::kBottom, 3), 0, 5);
    bg->addWidget(w.Bind(Cpic::kBottom + Cpic::kSpinOffset), 0, 6);
    bg->addWidget(w.Bind(Cpic::kReset), 0, 7);
    bg->addWidget(Label(box, "Fill"), 1, 0);
    for (int i = 0; i < 3; ++i) bg->addWidget(w.Bind(Cpic::kFillNo + i), 1, 1 + 2 * i, 1, 2);
    // Flags and settings files.
    QGroupBox* flags = Box(w, "Options");
    auto* fg = new QGridLayout(flags);
    for (int i = 0; i < 4; ++i) fg->addWidget(w.Bind(Cpic::kFades + i), i / 2, i % 2);

    auto* left = new QVBoxLayout;
    left->addWidget(simple);
    left->addWidget(horizontal);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(other);
    right->addWidget(box);
    // The two radio groups side by side, the settings files beside OK: the window fits a
    // laptop's screen.
    auto* radios = new QHBoxLayout;
    radios->addWidget(RadioBox(w, "Intrablock DC precision", Cpic::kDc8));
    radios->addWidget(RadioBox(w, "Block scan order", Cpic::kScanAuto));
    right->addLayout(radios);
    right->addWidget(flags);
    right->addStretch(1);
    int column = 0;
    if (d.Has(Cpic::kList)) {
        // The list of settings by timecode, with its two fields.
        auto* list = new QVBoxLayout;
        QWidget* rows = w.Bind(Cpic::kList);
        rows->setMinimumSize(260, 200);
        list->addWidget(rows, 1);
        auto* from = new QHBoxLayout;
        from->addWidget(w.Bind(1184));
        from->addLayout(TimecodeRow(w, Cpic::kFrom, Cpic::kFromSpin));
        // "&TC from" gives Alt+T to the next control, its field's first edit (the window's
        // rule for every static text).
        from->addWidget(w.Bind(Cpic::kFromToTo));
        list->addLayout(from);
        auto* to = new QHBoxLayout;
        to->addWidget(w.Bind(Cpic::kToOn));
        to->addLayout(TimecodeRow(w, Cpic::kTo, Cpic::kToSpin));
        to->addWidget(w.Bind(Cpic::kToToFrom));
        list->addLayout(to);
        list->addLayout(w.Row({Cpic::kSet, Cpic::kChapters, Cpic::kDelete, Cpic::kDeleteAll}));
        auto* file_row = w.Row({1202, Cpic::kLoadList, Cpic::kSaveList});
        file_row->addStretch(1);
        list->addLayout(file_row);
        top->addLayout(list, 0, column++);
    }
    top->addLayout(left, 0, column++);
    top->addLayout(right, 0, column++);
    auto* buttons = new QHBoxLayout;
    if (!d.Has(Cpic::kList)) buttons->addWidget(w.Bind(Cpic::kSet));
    buttons->addWidget(Label(&w, "Settings"));
    buttons->addWidget(w.Bind(Cpic::kLoadPreset));
    buttons->addWidget(w.Bind(Cpic::kSavePreset));
    buttons->addStretch(1);
    for (int id : {IDOK, IDCANCEL, int(Cpic::kApply)}) buttons->addWidget(w.Bind(id));
    top->addLayout(buttons, 1, 0, 1, column);
}

// Paints the bit allocation graph into an image kept by the widget (one column per picture) and
// hands clicks to the model.
class BitRatePainter final : public QObject {
  public:
    BitRatePainter(QWidget* widget, VbrTool& tool) : QObject(widget), widget_(widget), tool_(tool) {
        // The window's graph area; the graph is laid out over it before the window opens.
        constexpr int kWidth = 604, kHeight = 164;
        tool.Model().SetGraphSize(kWidth, kHeight);
        widget->setFixedSize(kWidth, kHeight);
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
        widget->installEventFilter(this);
        QPointer<QWidget> target = widget;
        tool.OnGraphChanged([this, target] {
            if (!target) return;
            stale_ = true;
            target->update();
        });
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress: {
                const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
                tool_.Model().OnGraphButtonDown(p.x(), p.y());
                tool_.ModelChanged();
                return true;
            }
            case QEvent::Paint: {
                if (stale_ || image_.size() != widget_->size()) Render();
                QPainter painter(widget_);
                painter.drawImage(0, 0, image_);
                return true;
            }
            default:
                return false;
        }
    }

  private:
    void Render() {
        stale_ = false;
        const int w = widget_->width(), h = widget_->height();
        image_ = QImage(w, h, QImage::Format_RGB32);
        image_.fill(Qt::black);
        if (!tool_.Model().IsOpen()) return;
        QPainter painter(&image_);
        for (const GraphSpan& span : tool_.Model().DrawGraph().spans) {
            if (span.from == span.to) continue;
            painter.setPen(QColor(QRgb(0xFF000000u | span.rgb)));
            // A span covers from .. to, the end left out.
            const int last = span.to > span.from ? span.to - 1 : span.to + 1;
            painter.drawLine(span.x, span.from, span.x, last);
        }
    }

    QWidget* widget_;
    VbrTool& tool_;
    QImage image_;
    bool stale_ = true;
};

// Dragging from the Pos field carries its timecode under the fields' private type, so only our
// timecode fields take it.
class PosDragSource final : public QObject {
  public:
    PosDragSource(QWidget* widget, VbrTool& tool) : QObject(widget), tool_(tool) {
        widget->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) {
            press_ = static_cast<QMouseEvent*>(e)->position().toPoint();
            pressed_ = true;
        } else if (e->type() == QEvent::MouseButtonRelease) {
            pressed_ = false;
        } else if (e->type() == QEvent::MouseMove && pressed_) {
            const QPoint p = static_cast<QMouseEvent*>(e)->position().toPoint();
            if ((p - press_).manhattanLength() < QApplication::startDragDistance()) return false;
            pressed_ = false;
            if (QMimeData* data = PosDragData(tool_)) {
                auto* drag = new QDrag(o);
                drag->setMimeData(data);
                drag->exec(Qt::CopyAction);
            }
            return true;
        }
        return false;
    }

  private:
    VbrTool& tool_;
    QPoint press_;
    bool pressed_ = false;
};

// Sets a bit allocation slider's line and page steps from the window before it is shown and
// before each key, wheel or mouse press reaches it.
class SliderStepper final : public QObject {
  public:
    SliderStepper(QSlider* slider, VbrTool& tool, int id)
        : QObject(slider), slider_(slider), tool_(tool), id_(id) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::KeyPress:
            case QEvent::Wheel:
            case QEvent::MouseButtonPress: {
                const VbrTool::SliderSteps s = tool_.StepsOf(id_);
                slider_->setSingleStep(s.line);
                slider_->setPageStep(s.page);
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QSlider* slider_;
    VbrTool& tool_;
    int id_;
};

void VbrView(DialogWindow& w, VbrTool& d) {
    auto* top = new QVBoxLayout(&w);
    QWidget* graph = w.Bind(VbrTool::kGraph);
    new BitRatePainter(graph, d);
    // A press picks the GOP under the pointer; dragging on carries its timecode to a field.
    new PosDragSource(graph, d);
    auto* graph_row = new QHBoxLayout;
    auto* scale = new QVBoxLayout;
    scale->addWidget(w.Bind(VbrTool::kScaleMax));
    scale->addLayout(w.Row({VbrTool::kScaleButtons, VbrTool::kScaleButtons + 1}));
    scale->addStretch(1);
    scale->addLayout(w.Row({VbrTool::kScaleButtons + 2, VbrTool::kScaleButtons + 3}));
    scale->addLayout(w.Row({VbrTool::kScaleButtons + 4, VbrTool::kScaleButtons + 5}));
    scale->addStretch(1);
    scale->addLayout(w.Row({VbrTool::kBottomMinus, VbrTool::kBottomPlus}));
    scale->addWidget(w.Bind(VbrTool::kScaleMin));
    graph_row->addLayout(scale);
    graph_row->addWidget(graph);
    top->addLayout(graph_row);
    top->addLayout(VbrGraphEnds(w));
    auto* lines = new QHBoxLayout;
    lines->addWidget(w.Bind(VbrTool::kModeRate));
    lines->addWidget(w.Bind(VbrTool::kModeQuantiser));
    lines->addStretch(1);
    lines->addWidget(w.Bind(VbrTool::kRateLine));
    lines->addWidget(w.Bind(VbrTool::kQuantiserLine));
    top->addLayout(lines);
    auto* status = new QHBoxLayout;
    status->addWidget(w.Bind(VbrTool::kToStart));
    status->addWidget(w.Bind(VbrTool::kSlider), 1);
    status->addWidget(w.Bind(VbrTool::kToEnd));
    top->addLayout(status);
    auto* moves = new QHBoxLayout;
    for (int id = VbrTool::kBack10m; id < VbrTool::kBack10m + 8; ++id) moves->addWidget(w.Bind(id));
    top->addLayout(moves);
    top->addLayout(VbrFieldRows(w, d));

    QGroupBox* rates = Box(w, "Bit rate");
    auto* rg = new QGridLayout(rates);
    const auto pair = [&w](QGridLayout* grid, int row, const char* label, int trackbar) {
        grid->addWidget(Label(&w, label), row, 0);
        grid->addWidget(w.Bind(trackbar), row, 1);
        auto* edit = new QHBoxLayout;
        edit->setSpacing(0);
        edit->addWidget(Narrow(w, trackbar + 1, 11));
        edit->addWidget(w.Bind(trackbar + 1 + VbrTool::kSpinOffset));
        grid->addLayout(edit, row, 2);
    };
    pair(rg, 0, "Avg", VbrTool::kAvg);
    pair(rg, 1, "Min", VbrTool::kMin);
    pair(rg, 2, "Max", VbrTool::kMax);
    pair(rg, 3, "V/C", VbrTool::kMix);
    rg->addWidget(Label(&w, "File size (in kilo bytes)"), 4, 0, 1, 2);
    rg->addWidget(w.Bind(VbrTool::kFileSize), 4, 2);
    QGroupBox* local = Box(w, "Local bitrate settings");
    auto* lg = new QGridLayout(local);
    pair(lg, 0, "Min", VbrTool::kLocalMin);
    pair(lg, 1, "Max", VbrTool::kLocalMax);
    lg->addWidget(w.Bind(VbrTool::kExcludeOut), 2, 0, 1, 3);
    lg->addLayout(w.Row({VbrTool::kLocalSet, VbrTool::kLocalReset, VbrTool::kLocalLock}), 3, 0, 1,
                  3);
    auto* groups = new QHBoxLayout;
    groups->addWidget(rates, 1);
    groups->addWidget(local, 1);
    top->addLayout(groups);
    // Keys, wheel and clicks beside a handle move the sliders by the window's own steps (known
    // once the file is open: taken when the slider is shown and before each input).
    for (int id : {VbrTool::kSlider, VbrTool::kAvg, VbrTool::kMin, VbrTool::kMax, VbrTool::kMix,
                   VbrTool::kLocalMin, VbrTool::kLocalMax}) {
        if (auto* slider = qobject_cast<QSlider*>(w.Widget(id)))
            slider->installEventFilter(new SliderStepper(slider, d, id));
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(w.Bind(VbrTool::kPicture));
    buttons->addStretch(1);
    buttons->addWidget(w.Bind(IDOK));
    top->addLayout(buttons);
}

// Whether every character of a sample is as wide as every other in `font` (measured, not taken
// from what the font's record claims).
bool EvenlyWide(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QLatin1Char('0'));
    for (const QChar c : QStringLiteral("iW.:m 1"))
        if (metrics.horizontalAdvance(c) != width) return false;
    return width > 0;
}

void DumpView(DialogWindow& w, Cdump& d) {
    auto* v = new QVBoxLayout(&w);
    QWidget* text = w.Bind(Cdump::kText);
    text->setFont(ReportFont());
    text->setMinimumSize(640, 400);
    v->addWidget(text, 1);
    auto* bar = new QMenuBar(&w);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QObject::connect(file->addAction(QStringLiteral("Save &as...")), &QAction::triggered, &w,
                     [&d] { d.SaveAs(); });
    v->setMenuBar(bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(w.Bind(IDOK));
    v->addLayout(buttons);
    w.setSizeGripEnabled(true);
}

const bool kRegistered = [] {
    nolui::qt::RegisterView<Cchap>([](DialogWindow& w, Cchap& d) { ChapterView(w, d); });
    nolui::qt::RegisterView<Cpic>([](DialogWindow& w, Cpic& d) { PictureView(w, d); });
    nolui::qt::RegisterView<VbrTool>([](DialogWindow& w, VbrTool& d) { VbrView(w, d); });
    nolui::qt::RegisterView<Cdump>([](DialogWindow& w, Cdump& d) { DumpView(w, d); });
    nolui::qt::RegisterView<PulldownTool>(
        [](DialogWindow& w, PulldownTool& d) { PulldownView(w, d); });
    static ToolWindowsQt windows;
    SetToolWindows(&windows);
    return true;
}();

}  // namespace

QMimeData* PosDragData(const VbrTool& tool) {
    const TimecodeDragFormat& format = TimecodeDrags();
    if (format.mime_type.empty() || !format.payload) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromStdString(format.mime_type),
                  QByteArray::fromStdString(format.payload(tool.PosTimecode())));
    return data;
}

// ---- Viewer windows ----

QImage ImageOf(const ViewerPicture& p) {
    if (p.width <= 0 || p.height <= 0 || p.bgr.size() < size_t(p.bytes_per_line) * p.height)
        return {};
    QImage image(p.bgr.data(), p.width, p.height, p.bytes_per_line, QImage::Format_BGR888);
    return p.bottom_up ? image.mirrored(false, true) : image.copy();
}

// A viewer's window: the picture scaled into the client area with its proportions kept (the
// window is fitted to the screen, and a person may resize it), titled as the viewer says.
class PictureWidget final : public QWidget {
  public:
    PictureWidget(QWidget* owner, const char* title)
        : QWidget(owner, nolui::qt::kPictureWindowFlags) {
        nolui::qt::KeepAboveOwner(*this);
        setWindowTitle(QString::fromUtf8(title));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void Set(const ViewerPicture& p) {
        image_ = ImageOf(p);
        if (!p.title.empty()) setWindowTitle(QString::fromStdU16String(p.title));
        update();
    }
    const QImage& Image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (image_.isNull()) return;
        if (image_.size() == size()) {
            painter.drawImage(0, 0, image_);
            return;
        }
        QRect target(QPoint(0, 0), image_.size().scaled(size(), Qt::KeepAspectRatio));
        target.moveCenter(rect().center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
    }

  private:
    QImage image_;
};

ViewerWindowQt::ViewerWindowQt(ToolViewer& viewer, QWidget* owner)
    : viewer_(viewer), opener_(owner) {
    windows_.emplace_back(new PictureWidget(owner, "viewer"));
    Refresh();
    if (placed_.isEmpty()) Place(QSize());
    windows_.front()->show();
}

ViewerWindowQt::~ViewerWindowQt() {
    for (QPointer<QWidget>& w : windows_) delete w.data();
}

void ViewerWindowQt::Place(const QSize& picture) {
    std::vector<QWidget*> row;
    for (const QPointer<QWidget>& w : windows_) row.push_back(w.data());
    nolui::qt::PlacePictureWindows(row, picture, opener_.data());
    placed_ = picture;
}

void ViewerWindowQt::Refresh() {
    const std::vector<ViewerPicture> pictures = viewer_.Pictures();
    bool added = false;
    while (windows_.size() < pictures.size()) {
        QWidget* owner = windows_.front() ? windows_.front()->parentWidget() : nullptr;
        windows_.emplace_back(new PictureWidget(owner, "viewer"));
        added = true;
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (auto* w = static_cast<PictureWidget*>(windows_[i].data())) w->Set(pictures[i]);
    }
    // Fitted to the screen beside the opener when the first picture (or one of another size)
    // arrives; a size a person gave the windows stays while the pictures keep theirs.
    const QSize picture = pictures.empty() ? QSize() : QSize(pictures[0].width, pictures[0].height);
    if (added || (!picture.isEmpty() && picture != placed_)) Place(picture);
    if (added)
        for (size_t i = 1; i < windows_.size(); ++i)
            if (windows_[i]) windows_[i]->show();
    // The chapter list may have hidden the field window; a negative frame request shows it.
    if (pictures.size() > 1 && windows_[1]) windows_[1]->setVisible(viewer_.FieldWindowShown());
}

QWidget* ViewerWindowQt::Window(size_t i) const {
    return i < windows_.size() ? windows_[i].data() : nullptr;
}

// ---- Tool windows ----

namespace {

// Tells a tool window that it became active.
class ActivationFilter final : public QObject {
  public:
    ActivationFilter(QObject* parent, std::function<void()> activated)
        : QObject(parent), activated_(std::move(activated)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) activated_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> activated_;
};

QTreeWidget* ListOf(DialogWindow& window, int id) {
    return id ? qobject_cast<QTreeWidget*>(window.Widget(id)) : nullptr;
}

// Makes `window` a top-level window that stays over `owner`'s window (its transient parent)
// without being its child, placed a little below the owner's top-left corner.
void OwnBy(QWidget& window, QWidget* owner) {
    if (!owner) return;
    QWidget* top = owner->window();
    window.winId();
    top->winId();
    if (window.windowHandle() && top->windowHandle())
        window.windowHandle()->setTransientParent(top->windowHandle());
    if (!window.testAttribute(Qt::WA_Resized)) window.adjustSize();
    nolui::qt::PlaceClientInside(
        window, QRect(nolui::qt::ClientGeometry(*top).topLeft() + QPoint(24, 24), window.size()));
}

// The stored place (its client geometry, where a screen shows it, kept inside the screen with
// its title bar) and column widths; true when the place was taken.
bool ApplyLayout(DialogWindow& window, const ToolWindowLayout& layout) {
    if (QTreeWidget* list = ListOf(window, layout.list))
        for (size_t c = 0; c < layout.columns.size(); ++c)
            list->setColumnWidth(int(c), layout.columns[c]);
    if (const auto& p = layout.place; p && QGuiApplication::screenAt(QPoint((*p)[0], (*p)[1]))) {
        nolui::qt::PlaceClient(window, QRect((*p)[0], (*p)[1], (*p)[2], (*p)[3]));
        return true;
    }
    return false;
}

ToolWindowLayout LayoutOf(DialogWindow& window, int list_id) {
    ToolWindowLayout layout;
    const QRect place = nolui::qt::ClientGeometry(window);
    layout.place = std::array<int, 4>{place.x(), place.y(), place.width(), place.height()};
    layout.list = list_id;
    if (QTreeWidget* list = ListOf(window, list_id))
        for (int c = 0; c < list->columnCount(); ++c)
            layout.columns.push_back(list->columnWidth(c));
    return layout;
}

}  // namespace

bool ToolWindowsQt::Open(nolui::DialogModel& tool, HWND owner) {
    if (!even_without_person_ && !nolui::qt::PersonCanAnswer()) {
        const std::string line =
            Utf16ToUtf8(tool.Caption()) + ": no one can answer here; not shown.\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return false;
    }
    // A window of its own, owned by the dialog but not its child: the launcher disables the
    // dialog, and a disabled widget disables every child, windows included.
    std::unique_ptr<DialogWindow> window = nolui::qt::MakeWindow(tool, nullptr);
    window->setModal(false);
    tool.Begin(owner);
    // Placed before it is shown: the window manager maps it there, its title bar on the screen.
    OwnBy(*window, nolui::qt::WidgetOf(owner));
    if (auto* laid_out = dynamic_cast<ViewerToolWindow*>(&tool)) {
        ApplyLayout(*window, laid_out->StoredLayout());
        window->installEventFilter(
            new ActivationFilter(window.get(), [laid_out] { laid_out->Activated(); }));
    } else if (auto* keeper = dynamic_cast<ToolLayoutKeeper*>(&tool)) {
        ApplyLayout(*window, keeper->StoredLayout());
        window->installEventFilter(
            new ActivationFilter(window.get(), [keeper] { keeper->Activated(); }));
    }
    if (dynamic_cast<VbrTool*>(&tool)) ApplyLayout(*window, {VbrTool::StoredPlace(), 0, {}});
    window->show();
    windows_[&tool] = std::move(window);
    opened_.push_back(&tool);
    // Some window managers keep a modal dialog above every other window of its group, the tool
    // window over it included, when it is clicked: the tool window is raised again then.
    if (!focus_watch_) {
        focus_watch_ = new QObject(qApp);
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, focus_watch_,
                         [this](QWindow* focused) { RaiseOver(focused); });
    }
    return true;
}

void ToolWindowsQt::RaiseOver(QWindow* owner) {
    if (!owner) return;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == owner && top->isEnabled()) return;  // usable again
    // The picture windows that belong to the dialog first, then its tool windows over them.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowHandle() &&
            top->windowHandle()->transientParent() == owner &&
            std::none_of(windows_.begin(), windows_.end(),
                         [top](const auto& open) { return open.second.get() == top; }))
            top->raise();
    QWidget* newest = nullptr;
    for (nolui::DialogModel* tool : opened_) {
        auto it = windows_.find(tool);
        if (it == windows_.end() || !it->second->isVisible() || !it->second->windowHandle() ||
            it->second->windowHandle()->transientParent() != owner)
            continue;
        it->second->raise();
        newest = it->second.get();
    }
    if (newest) newest->activateWindow();
}

void ToolWindowsQt::Activate(nolui::DialogModel& tool) {
    if (auto it = windows_.find(&tool); it != windows_.end()) {
        it->second->raise();
        it->second->activateWindow();
    }
}

void ToolWindowsQt::Close(nolui::DialogModel& tool) {
    if (auto it = windows_.find(&tool); it != windows_.end()) {
        if (auto* laid_out = dynamic_cast<ViewerToolWindow*>(&tool))
            laid_out->StoreLayout(LayoutOf(*it->second, laid_out->StoredLayout().list));
        else if (auto* keeper = dynamic_cast<ToolLayoutKeeper*>(&tool))
            keeper->StoreLayout(LayoutOf(*it->second, keeper->StoredLayout().list));
        if (dynamic_cast<VbrTool*>(&tool)) VbrTool::StorePlace(*LayoutOf(*it->second, 0).place);
    }
    if (!tool.Ended()) tool.EndDialog(IDCANCEL);
    tool.Finish();
    tool.Attach(nullptr);
    tool.SetWindow(nullptr);
    windows_.erase(&tool);
    std::erase(opened_, &tool);
}

void ToolWindowsQt::EnableOwner(HWND owner, bool enabled) {
    if (QWidget* w = nolui::qt::WidgetOf(owner)) {
        w->setEnabled(enabled);
        if (enabled) w->activateWindow();
    }
}

bool ToolWindowsQt::RunUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    while (!done()) {
        if (QCoreApplication::closingDown()) return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::unique_ptr<ToolWindows::Viewer> ToolWindowsQt::ShowViewer(ToolViewer& viewer, HWND owner) {
    if (!even_without_person_ && !nolui::qt::PersonCanAnswer()) return nullptr;
    return std::make_unique<ViewerWindowQt>(viewer, nolui::qt::WidgetOf(owner));
}

QWidget* ToolWindowsQt::WindowOf(nolui::DialogModel& tool) const {
    auto it = windows_.find(&tool);
    return it == windows_.end() ? nullptr : it->second.get();
}

QFont ReportFont() {
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"}) {
        const QString name = QString::fromLatin1(family);
        if (!QFontDatabase::hasFamily(name)) continue;
        QFont font(name);
        font.setStyleHint(QFont::TypeWriter);
        if (EvenlyWide(font)) return font;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

bool Registered() { return kRegistered; }

}  // namespace analysis::views
