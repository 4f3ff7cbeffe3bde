// PulldownView.cpp - the inverse pulldown window's layout: the field list on the left; on the
// right the current point with its phase radios, the search and threshold groups and the phase
// calculation (base point, the current point mirrored, marks 1 to 3); the list buttons under the
// list.
#include "PulldownView.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

namespace analysis::views {
namespace {

using nolui::qt::DialogWindow;
using P = PulldownTool;

// A field as wide as `chars` digits (and its frame), no wider.
QWidget* Narrow(DialogWindow& w, int id, int chars) {
    QWidget* field = w.Bind(id);
    // The width is measured in the field's own font, as `chars` zeros plus 16 pixels. It is only a
    // maximum, so the layout may still make the field narrower.
    field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QString(chars, '0')) + 16);
    return field;
}

// A point's row: its timecode (four edits), its field radios, "<" and ">", then `more`.
QBoxLayout* PointRow(DialogWindow& w, int before, int first, int field1, int back,
                     std::initializer_list<int> more) {
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    // An id of 0 means the row has no leading control, as for the current point; the base point
    // and the marks pass one.
    if (before) row->addWidget(w.Bind(before));
    // The ids must be consecutive: four edits from `first`, then the pairs at `field1` and `back`.
    // For a mark at b these are b + 3 to b + 6, b + 7 and b + 8, and b + 9 and b + 10.
    for (int id = first; id < first + 4; ++id) row->addWidget(Narrow(w, id, 2));
    for (int id : {field1, field1 + 1, back, back + 1}) row->addWidget(w.Bind(id));
    for (int id : more) row->addWidget(w.Bind(id));
    row->addStretch(1);
    return row;
}

QGroupBox* Box(DialogWindow& w, const char* title) {
    return new QGroupBox(QString::fromUtf8(title), &w);
}

// Only the bar's id is passed; its edit must be at bar + 1 and the spin at that id plus
// kSpinOffset. The edit and spin share the third column without spacing, so they read as one
// control.
void PairRow(DialogWindow& w, QGridLayout* grid, int row, const char* label, int bar) {
    grid->addWidget(new QLabel(QString::fromUtf8(label), &w), row, 0);
    grid->addWidget(w.Bind(bar), row, 1);
    auto* edit = new QHBoxLayout;
    edit->setSpacing(0);
    edit->addWidget(Narrow(w, bar + 1, 3));
    edit->addWidget(w.Bind(bar + 1 + P::kSpinOffset));
    grid->addLayout(edit, row, 2);
}

}  // namespace

void PulldownView(DialogWindow& w, PulldownTool& d) {
    // Qt stacks override cursors, so each call with true needs one with false, or the wait cursor
    // stays. The callback captures nothing and so does not depend on this window's lifetime.
    d.OnBusy([](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    auto* top = new QHBoxLayout(&w);
    // The list with the buttons that work on it below (the window fits a laptop's screen).
    auto* left = new QVBoxLayout;
    QWidget* list = w.Bind(P::kList);
    list->setMinimumSize(300, 360);
    // The stretch gives spare height to the list, while the button rows keep theirs.
    left->addWidget(list, 1);
    left->addLayout(w.Row({P::kUndo, P::kRedo, P::kChapters}));
    left->addLayout(w.Row({P::kLoad, P::kSave, P::kCache}));
    left->addLayout(w.Row({P::kRecall, P::kSwap, P::kCompact}));
    left->addLayout(w.Row({P::kOriginal, P::kDeleteAll}));
    top->addLayout(left, 1);
    auto* right = new QVBoxLayout;

    QGroupBox* point = Box(w, "Current point and its phase");
    auto* pg = new QGridLayout(point);
    // The grid has five columns, one per phase; this row spans them all, and the three controls
    // below split them 2 + 2 + 1.
    pg->addLayout(PointRow(w, 0, P::kPoint, P::kField1, P::kBack, {P::kGoverning}), 0, 0, 1, 5);
    pg->addWidget(w.Bind(P::kPhaseAuto), 1, 0, 1, 2);
    pg->addWidget(w.Bind(P::kPhaseVideo), 1, 2, 1, 2);
    pg->addWidget(w.Bind(P::kPhaseProgressive), 1, 4);
    for (int i = 0; i < 5; ++i) {
        pg->addWidget(w.Bind(P::kPhaseFirst + i), 2, i);
        pg->addWidget(w.Bind(P::kPhaseSecond + i), 3, i);
    }
    pg->addLayout(w.Row({P::kSet, P::kDelete}), 4, 0, 1, 5);
    right->addWidget(point);

    QGroupBox* search = Box(w, "Search");
    auto* sg = new QHBoxLayout(search);
    sg->setSpacing(2);
    // Each edit's id leads to its companions: the spin at edit + kSpinOffset and the control at
    // edit + 1.
    for (int edit : {int(P::kShortFields), int(P::kLongFields)}) {
        sg->addWidget(Narrow(w, edit, 4));
        sg->addWidget(w.Bind(edit + P::kSpinOffset));
        sg->addWidget(w.Bind(edit + 1));
    }
    sg->addWidget(w.Bind(P::kFindVideo));
    sg->addWidget(w.Bind(P::kUpwards));
    sg->addStretch(1);
    right->addWidget(search);

    QGroupBox* thresholds = Box(w, "Thresholds");
    auto* tg = new QGridLayout(thresholds);
    PairRow(w, tg, 0, "Progressive frame pairing", P::kPairingBar);
    PairRow(w, tg, 1, "Repeat field tolerance", P::kToleranceBar);
    tg->addLayout(w.Row({P::kInitialSetting, P::kApply, P::kDetail}), 2, 0, 1, 3);
    right->addWidget(thresholds);

    QGroupBox* calc = Box(w, "Phase calculation");
    auto* cg = new QVBoxLayout(calc);
    cg->addLayout(
        PointRow(w, P::kBaseToCurrent, P::kBase, P::kBaseField1, P::kBaseBack, {P::kBaseCycle}));
    auto* mirror = new QHBoxLayout;
    mirror->setSpacing(2);
    mirror->addWidget(w.Bind(P::kCurrentToBase));
    for (int id : {int(P::kMirror), int(P::kMirrorField1), int(P::kMirrorField2), int(P::kCycle),
                   int(P::kDistance)})
        mirror->addWidget(w.Bind(id));
    mirror->addStretch(1);
    cg->addLayout(mirror);
    for (int i = 0; i < 3; ++i) {
        // A mark uses the ids b to b + 12, so kMarkStride must be at least 13 to keep the marks
        // apart.
        const int b = P::kMark + P::kMarkStride * i;
        auto* row = PointRow(w, b, b + 3, b + 7, b + 9, {b + 11, b + 12});
        // PointRow has put b at index 0, so these two go in at 1 and 2, between it and the
        // timecode edits.
        row->insertWidget(1, w.Bind(b + 1));
        row->insertWidget(2, w.Bind(b + 2));
        cg->addLayout(row);
    }
    right->addWidget(calc);

    // Takes the spare height, which keeps OK and Cancel at the bottom of the column.
    right->addStretch(1);
    right->addLayout(w.Row({IDOK, IDCANCEL}, true));
    top->addLayout(right);
}

}  // namespace analysis::views
