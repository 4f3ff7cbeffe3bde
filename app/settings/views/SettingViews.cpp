// The Qt views of the "Encoder setting" and "Template setting" dialogs: they arrange the widgets
// bound to the models' controls (../SettingDialog.h holds every rule). The labels made here are
// the layout's own; every other text comes from the model. Registered when the module loads.
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

#include "AreaDialog.h"
#include "SettingDialog.h"
#include "platform/ui/qt/view.h"

namespace settings {
namespace {

using nolui::qt::DialogWindow;

constexpr int kArrows = 1000;  // the up-down of edit n is n + 1000

QLabel* Label(DialogWindow& w, const char* text) { return new QLabel(QString::fromUtf8(text), &w); }

// An edit with its arrows.
QBoxLayout* Spin(DialogWindow& w, int id) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(w.Bind(id), 1);
    row->addWidget(w.Bind(id + kArrows));
    return row;
}

// A field as wide as `chars` digits (and its frame): no wider, and never narrower, so that its
// largest value is read whole whatever room the mode's layout leaves.
QWidget* Narrow(DialogWindow& w, int id, int chars) {
    QWidget* field = w.Bind(id);
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QString(chars, '0')) + 16);
    return field;
}

// A field at least as wide as `widest` (and its frame).
QWidget* AtLeast(DialogWindow& w, int id, const char* widest) {
    QWidget* field = w.Bind(id);
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QString::fromUtf8(widest)) + 16);
    return field;
}

QGroupBox* Box(DialogWindow& w, const char* title) {
    return new QGroupBox(QString::fromUtf8(title), &w);
}

// Controls of one group, one row of widgets each.
void Rows(QGroupBox* box, std::initializer_list<QLayout*> rows) {
    auto* v = new QVBoxLayout(box);
    for (QLayout* row : rows) v->addLayout(row);
    v->addStretch(1);
}

QBoxLayout* Line(DialogWindow& w, std::initializer_list<int> ids) {
    auto* row = w.Row(ids);
    row->addStretch(1);
    return row;
}

QBoxLayout* NameRow(DialogWindow& w, int check, int edit, int button) {
    auto* row = new QHBoxLayout;
    if (check) row->addWidget(w.Bind(check));
    row->addWidget(w.Bind(edit), 1);
    row->addWidget(w.Bind(button));
    return row;
}

// A caption before a control; its '&' letter moves the focus to that control.
QLabel* Caption(DialogWindow& w, const char* text, int id) {
    QLabel* label = Label(w, text);
    label->setBuddy(w.Bind(id));
    return label;
}

// The encoder setting dialog in three columns, so that every output and rate mode fits a
// 1366 x 768 screen with a taskbar: the names and the audio side by side at the top; stream
// (with the file size), picture and bit rates below them; every push button in one row at the
// bottom.
void SettingView(DialogWindow& w, SettingDialog& d) {
    const bool encoder = d.Has(1040);
    auto* grid = new QGridLayout(&w);

    // Title and reference timecode.
    auto* top = new QHBoxLayout;
    top->addWidget(Caption(w, "&Title", 1030));
    top->addWidget(w.Bind(1030), 1);
    top->addWidget(Caption(w, "Tim&ecode", 1034));
    for (int id = 1034; id <= 1037; ++id) top->addWidget(Narrow(w, id, 3));
    top->addWidget(w.Bind(1038));
    top->addWidget(Label(w, "Frame #"));
    top->addWidget(Narrow(w, 1033, 9));
    grid->addLayout(top, 0, 0, 1, 3);

    // Output files.
    QGroupBox* files = Box(w, "Output files");
    if (encoder) {
        auto* second = new QHBoxLayout;
        second->addWidget(Label(w, "(Second Pass)"));
        second->addWidget(w.Bind(1042), 1);
        second->addWidget(w.Bind(1043));
        Rows(files, {NameRow(w, 1039, 1040, 1041), second, NameRow(w, 1044, 1045, 1046),
                     NameRow(w, 1047, 1048, 1049), NameRow(w, 1050, 1051, 1052)});
    } else {
        Rows(files, {Line(w, {1039, 1044}), Line(w, {1047, 1050})});
    }
    grid->addWidget(files, 1, 0, 1, 2);

    // Audio, beside the names.
    QGroupBox* audio = Box(w, "Audio");
    auto* brate = new QHBoxLayout;
    brate->addWidget(Label(w, "Bitrate"));
    brate->addWidget(w.Bind(1056));
    brate->addWidget(Label(w, "kbps"));
    brate->addWidget(w.Bind(1057));
    brate->addStretch(1);
    auto* rates = Line(w, {1064, 1065, 1066});
    rates->insertWidget(3, w.Bind(1551));
    auto* extra = new QHBoxLayout;
    extra->addWidget(Label(w, "Audio run out"));
    extra->addWidget(Narrow(w, 1494, 4));
    extra->addWidget(Label(w, "frames"));
    if (encoder) {
        extra->addSpacing(12);
        extra->addWidget(Label(w, "File size"));
        extra->addWidget(AtLeast(w, 1058, "999,999,999"), 1);
        extra->addWidget(w.Bind(1059));
    }
    extra->addStretch(1);
    Rows(audio,
         {Line(w, {1053, 1054, 1055}), brate, Line(w, {1060, 1061, 1062, 1063}), rates, extra});
    grid->addWidget(audio, 1, 2);

    // Stream type and rate mode.
    QGroupBox* stream = Box(w, "Stream");
    Rows(stream, {Line(w, {1068, 1069}), Line(w, {1070, 1071, 1072}), Line(w, {1078, 1079}),
                  Line(w, {1073, 1074}), Line(w, {1075, 1076}), Line(w, {1077})});
    auto* left = new QVBoxLayout;
    left->addWidget(stream, 1);
    if (encoder) {
        // The three size fields share one place; the model shows the one of the rate mode.
        auto* sizes = static_cast<QGroupBox*>(w.Bind(1093));
        auto* row = new QHBoxLayout(sizes);
        for (int id : {1094, 1095, 1096}) row->addLayout(Spin(w, id), 1);
        row->addWidget(w.Bind(1097));
        left->addWidget(sizes);
    }
    grid->addLayout(left, 2, 0);

    // Picture.
    QGroupBox* picture = Box(w, "Video");
    auto* size = new QHBoxLayout;
    size->addWidget(Label(w, "Frame size"));
    size->addWidget(Narrow(w, 1501, 5));
    size->addWidget(Label(w, "x"));
    size->addWidget(Narrow(w, 1502, 5));
    size->addSpacing(12);
    size->addWidget(w.Bind(1122));
    size->addStretch(1);
    Rows(picture, {size, Line(w, {1087, 1088, 1089}), Line(w, {1090, 1091, 1550}),
                   Line(w, {1118, 1119, 1120, 1121}), Line(w, {1112, 1113, 1114}),
                   encoder ? Line(w, {1115, 1116}) : Line(w, {1115}), Line(w, {1117})});
    grid->addWidget(picture, 2, 1);

    // Bit-rate fields: the model shows the set of the current rate mode.
    auto* rate_box = static_cast<QGroupBox*>(w.Bind(1098));
    auto* rg = new QGridLayout(rate_box);
    rg->addWidget(w.Bind(1099), 0, 0);
    auto* avg = new QHBoxLayout;
    for (int id : {1101, 1100, 1102}) avg->addLayout(Spin(w, id));
    avg->addWidget(w.Bind(1103));
    rg->addLayout(avg, 0, 1);
    rg->addWidget(w.Bind(1104), 1, 0);
    auto* min = new QHBoxLayout;
    for (int id : {1105, 1106}) min->addLayout(Spin(w, id));
    rg->addLayout(min, 1, 1);
    rg->addWidget(w.Bind(1107), 2, 0);
    auto* max = new QHBoxLayout;
    for (int id : {1108, 1109}) max->addLayout(Spin(w, id));
    rg->addLayout(max, 2, 1);
    rg->addWidget(Label(w, "V/C"), 3, 0);
    auto* vc = new QHBoxLayout;
    vc->setSpacing(0);
    vc->addWidget(Narrow(w, 1080, 5));
    vc->addWidget(w.Bind(2080));
    vc->addStretch(1);
    rg->addLayout(vc, 3, 1);
    rg->addWidget(Label(w, "Pass"), 4, 0);
    auto* pass = new QHBoxLayout;
    pass->setSpacing(0);
    pass->addWidget(Narrow(w, 1081, 5));
    pass->addWidget(w.Bind(2081));
    pass->addSpacing(8);
    pass->addWidget(w.Bind(1110));
    if (encoder) pass->addWidget(w.Bind(1111));
    rg->addLayout(pass, 4, 1);
    rg->setRowStretch(5, 1);
    grid->addWidget(rate_box, 2, 2);

    // Every push button in one row: the tools, then what ends or runs the dialog.
    auto* buttons = new QHBoxLayout;
    if (encoder) buttons->addWidget(w.Bind(1597));
    for (int id : {1126, 1127, 1124, 1125}) buttons->addWidget(w.Bind(id));
    if (encoder)
        for (int id : {1129, 1131}) buttons->addWidget(w.Bind(id));
    buttons->addStretch(1);
    if (encoder) buttons->addWidget(w.Bind(1130));
    buttons->addWidget(w.Bind(IDOK));
    buttons->addWidget(w.Bind(IDCANCEL));
    grid->addLayout(buttons, 3, 0, 1, 3);
    // Room a mode leaves over goes to the row of the stream, picture and rate groups (below their
    // rows), never above them: the radios stay where they are when the mode changes.
    grid->setRowStretch(2, 1);
    w.LayOutRest();
}

// The area setting dialog: the source and destination regions side by side, the figures they
// give below, the resize options at the bottom.
void AreaView(DialogWindow& w, CSetRoi&) {
    auto* grid = new QGridLayout(&w);
    auto region = [&](const char* title, int size_label, int first) {
        QGroupBox* box = Box(w, title);
        auto* g = new QGridLayout(box);
        g->addWidget(Label(w, "Frame size"), 0, 0);
        g->addWidget(w.Bind(size_label), 0, 1, 1, 2);
        g->addWidget(Label(w, "(x, y)"), 1, 0);
        g->addWidget(Narrow(w, first, 7), 1, 1);
        g->addWidget(Narrow(w, first + 1, 7), 1, 2);
        g->addWidget(Label(w, "(w, h)"), 2, 0);
        g->addWidget(Narrow(w, first + 2, 7), 2, 1);
        g->addWidget(Narrow(w, first + 3, 7), 2, 2);
        return box;
    };
    grid->addWidget(region("Source region of interest", 1514, 1497), 0, 0);
    QGroupBox* dst = region("Destination region of interest", 1515, 1503);
    static_cast<QGridLayout*>(dst->layout())->addWidget(w.Bind(1517), 3, 1, 1, 2);
    grid->addWidget(dst, 0, 1);

    auto margins = [&](const char* title, int first) {
        QGroupBox* box = Box(w, title);
        auto* g = new QGridLayout(box);
        const char* names[] = {"Top", "Bottom", "Left", "Right"};
        for (int i = 0; i < 4; ++i) {
            g->addWidget(Label(w, names[i]), i / 2, (i % 2) * 2);
            g->addWidget(Narrow(w, first + i, 7), i / 2, (i % 2) * 2 + 1);
        }
        return box;
    };
    grid->addWidget(margins("Cropping", 1552), 1, 0);
    grid->addWidget(margins("Blanking", 1556), 1, 1);

    QGroupBox* zoom = Box(w, "Zooming");
    auto* z = new QHBoxLayout(zoom);
    z->addWidget(Label(w, "Horizontal"));
    z->addWidget(Narrow(w, 1560, 9));
    z->addWidget(Label(w, "Vertical"));
    z->addWidget(Narrow(w, 1561, 9));
    z->addStretch(1);
    grid->addWidget(zoom, 2, 0);

    QGroupBox* lines = Box(w, "Offset line");
    auto* l = new QHBoxLayout(lines);
    l->addWidget(Narrow(w, 1146, 5));
    l->addWidget(Label(w, "Field order:"));
    l->addWidget(w.Bind(1562), 1);
    grid->addWidget(lines, 2, 1);

    QGroupBox* resize = Box(w, "Interpolation method");
    auto* r = new QHBoxLayout(resize);
    r->addWidget(w.Bind(1611), 1);
    r->addWidget(w.Bind(1513));
    grid->addWidget(resize, 3, 0);
    QGroupBox* mirror = Box(w, "Mirroring");
    auto* m = new QHBoxLayout(mirror);
    m->addWidget(w.Bind(1511));
    m->addWidget(w.Bind(1512));
    m->addStretch(1);
    grid->addWidget(mirror, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(w.Bind(IDOK));
    buttons->addWidget(w.Bind(IDCANCEL));
    grid->addLayout(buttons, 4, 0, 1, 2);
    w.LayOutRest();
}

struct Registrar {
    Registrar() {
        nolui::qt::RegisterView<Csetting1>(
            [](DialogWindow& w, Csetting1& d) { SettingView(w, d); });
        nolui::qt::RegisterView<Csetting2>(
            [](DialogWindow& w, Csetting2& d) { SettingView(w, d); });
        nolui::qt::RegisterView<CSetRoi>([](DialogWindow& w, CSetRoi& d) { AreaView(w, d); });
    }
} registrar;

}  // namespace
}  // namespace settings
