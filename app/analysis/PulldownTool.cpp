// PulldownTool.cpp - the inverse pulldown window's controls over its controller.
#include "PulldownTool.h"

#include <algorithm>
#include <tuple>

#include "TemplateStore.h"
#include "TimecodeFields.h"
#include "ToolFiles.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/ports.h"

namespace analysis {
namespace {

using nolui::ControlKind;

constexpr char16_t kCaption[] = u"Inverse 3:2 pulldown setting";

// The phase and field of a phase radio.
struct RadioPhase {
    int phase;
    int field;  // -1: either field
};
// Turns a radio's id into the phase it sets. The bare names returned are the phase constants,
// while the class members of the same names are control ids, so the qualifier matters here. The
// cadence radios count from 1: kPhaseFirst + 2 is phase 3 on field 0. An id matching no earlier
// test is taken as a second-field radio, so callers must keep to the range kPhaseAuto to
// kPhaseSecond + 4.
RadioPhase PhaseOfRadio(int id) {
    if (id == PulldownTool::kPhaseAuto) return {kPhaseAuto, -1};
    if (id == PulldownTool::kPhaseVideo) return {kPhaseVideo, -1};
    if (id == PulldownTool::kPhaseProgressive) return {kPhaseProgressive, -1};
    if (id >= PulldownTool::kPhaseFirst && id < PulldownTool::kPhaseFirst + 5)
        return {id - PulldownTool::kPhaseFirst + 1, 0};
    return {id - PulldownTool::kPhaseSecond + 1, 1};
}

}  // namespace

Cdump::Cdump(std::string text) : nolui::DialogModel(u"I32 information"), text_(std::move(text)) {
    // Filled from text_, as the parameter has already been moved from. The view gets a UTF-16
    // copy; the UTF-8 text stays in text_ for SaveAs.
    nolui::ControlState& view = Add(kText, ControlKind::kEditText, Utf8ToUtf16(text_));
    view.multi_line = true;
    view.read_only = true;
    Add(IDOK, ControlKind::kPushButton, u"OK");
}

void Cdump::OnCommand(int id) {
    if (id == kSaveAs) {
        SaveAs();
        return;
    }
    nolui::DialogModel::OnCommand(id);
}

void Cdump::SaveAs() {
    const auto file = ChooseFile(Window(), true, Caption(), FileFilter({u"Log Files", u"*.*"}),
                                 u"txt", "DumpDir");
    if (!file) return;
    FileProblem problem;
    if (!SavePulldownReport(file->path, text_, problem))
        ShowFileProblem(Window(), Caption(), file->path, problem);
}

namespace {

constexpr char16_t kListTitle[] = u"Inverse 3:2 pulldown list";
constexpr int kSearchLowest = 1, kSearchHighest = 2000, kSearchStep = 5;
constexpr int kDefaultWidths[3] = {110, 64, 94};
constexpr int kWidestColumn = 10000;  // a stored width above this is not taken

// The registry value name of a column's width, such as "i32 col wid 0". StoredLayout and
// StoreLayout both use it, so a change here drops the widths users have stored.
std::string WidthValue(size_t column) { return "i32 col wid " + std::to_string(column); }

const SliderSpinEdit::Limits kPairingLimits{60, 100, 60, 100, 1, 5};
const SliderSpinEdit::Limits kToleranceLimits{0, 24, 0, 24, 1, 2};

}  // namespace

// Builds the controller and declares every control; nothing is read from the controller until
// OnInit. The points_ table comes first, because the controls of the five points are declared from
// it and PointCommand, PointOfField and ShowPoints walk it later. The context's item is
// dereferenced here and must not be null.
PulldownTool::PulldownTool(const ToolContext& context, INolPdnFile* file)
    : nolui::DialogModel(kCaption),
      context_(context),
      i32_(std::make_unique<Ci32>(*context.item, file, context.pulldown_file)) {
    using P = Ci32::PointId;
    // A 0 in this table means that the point has no such control. The current point has a label
    // but no arrows or search button, since those move points to and from it.
    points_.push_back({P::Current, {kPoint}, kField1, kBack, kForward, kCycle, kDistance, 0, 0, 0});
    points_.push_back({P::Base,
                       {kBase},
                       kBaseField1,
                       kBaseBack,
                       kBaseForward,
                       kBaseCycle,
                       0,
                       kBaseToCurrent,
                       kCurrentToBase,
                       0});
    for (int i = 0; i < 3; ++i) {
        // A mark's ids are offsets from b: the search button at b, the two arrows at b + 1 and b +
        // 2, the timecode from b + 3, and the label last at b + 12. The stride must therefore be
        // at least 13, or the marks would share ids.
        const int b = kMark + kMarkStride * i;
        points_.push_back(
            {P(int(P::Mark1) + i), {b + 3}, b + 7, b + 9, b + 10, b + 11, b + 12, b + 1, b + 2, b});
    }
    Add(kList, ControlKind::kListView);
    int group = 1;
    for (const PointControls& p : points_) {
        p.field.Declare(*this);
        Add(p.field1, ControlKind::kRadio, u"1").group = group;
        // The number moves on only after the second radio, so the two fields of a point form one
        // group and do not uncheck another point's radios.
        Add(p.field1 + 1, ControlKind::kRadio, u"2").group = group++;
        Add(p.back, ControlKind::kPushButton, u"<");
        Add(p.forward, ControlKind::kPushButton, u">");
        Add(p.cycle, ControlKind::kPushButton, u"--");
        if (p.label) Add(p.label, ControlKind::kStaticText);
        if (p.take) Add(p.take, ControlKind::kIconButton, u"<=").icon = "go-up";
        if (p.give) Add(p.give, ControlKind::kIconButton, u"=>").icon = "go-next";
        if (p.search) Add(p.search, ControlKind::kIconButton, u"Search").icon = "edit-find";
    }
    Add(kMirror, ControlKind::kStaticText);
    Add(kMirrorField1, ControlKind::kRadio, u"1").group = group;
    Add(kMirrorField2, ControlKind::kRadio, u"2").group = group++;
    Add(kGoverning, ControlKind::kIconButton, u"...").icon = "edit-find";
    // Each phase radio stands alone: the model decides which one is checked.
    group = 100;
    Add(kPhaseAuto, ControlKind::kRadio, u"Automatic detection").group = group++;
    Add(kPhaseVideo, ControlKind::kRadio, u"Interlaced").group = group++;
    Add(kPhaseProgressive, ControlKind::kRadio, u"Progressive").group = group++;
    for (int field = 0; field < 2; ++field) {
        for (int code = 1; code <= 5; ++code) {
            // The reverse of PhaseOfRadio: code 1 to 5 becomes offset 0 to 4 from the field's
            // first id. Both must change together.
            const int id = (field == 0 ? kPhaseFirst : kPhaseSecond) + code - 1;
            Add(id, ControlKind::kRadio, Utf8ToUtf16(PulldownStateName(field, code))).group =
                group++;
        }
    }
    Add(kSet, ControlKind::kPushButton, u"&Set");
    Add(kDelete, ControlKind::kPushButton, u"Delete");
    for (const auto& [edit, start] : {std::pair{kShortFields, 10}, std::pair{kLongFields, 200}}) {
        nolui::ControlState& e =
            Add(edit, ControlKind::kNumberEdit, Utf8ToUtf16(std::to_string(start)));
        // Four digits are enough for kSearchHighest, 2000.
        e.limit = 4;
        nolui::ControlState& spin = Add(edit + kSpinOffset, ControlKind::kUpDown);
        spin.min = kSearchLowest;
        spin.max = kSearchHighest;
        spin.step = kSearchStep;
        spin.pos = start;
    }
    Add(kFindShort, ControlKind::kPushButton, u"<=");
    Add(kFindLong, ControlKind::kPushButton, u">=");
    Add(kFindVideo, ControlKind::kPushButton, u"&Video");
    Add(kUpwards, ControlKind::kCheckBox, u"Seach upwards");
    // The edit's id is the slider's plus one, and its spin lies kSpinOffset further. OnSpin counts
    // from kPairing and kTolerance, so these must stay one above their bars.
    for (const auto& [bar, limits, chars] : {std::tuple{kPairingBar, kPairingLimits, 3},
                                             std::tuple{kToleranceBar, kToleranceLimits, 2}}) {
        Add(bar, ControlKind::kSlider);
        Add(bar + 1, ControlKind::kEditText).limit = size_t(chars);
        nolui::ControlState& spin = Add(bar + 1 + kSpinOffset, ControlKind::kUpDown);
        spin.min = limits.track_min;
        spin.max = limits.track_max;
    }
    Add(kInitialSetting, ControlKind::kPushButton, u"Initial setting");
    Add(kApply, ControlKind::kPushButton, u"Apply");
    Add(kDetail, ControlKind::kPushButton, u"Detail...");
    Add(kUndo, ControlKind::kPushButton, u"Undo");
    Add(kRedo, ControlKind::kPushButton, u"Redo");
    Add(kChapters, ControlKind::kPushButton, u"Chapters...");
    Add(kCache, ControlKind::kPushButton, u"Cache");
    Add(kRecall, ControlKind::kPushButton, u"&Recall");
    Add(kSwap, ControlKind::kPushButton, u"S&wap");
    Add(kCompact, ControlKind::kPushButton, u"Compact");
    Add(kOriginal, ControlKind::kPushButton, u"Original");
    Add(kDeleteAll, ControlKind::kPushButton, u"Delete All");
    Add(kLoad, ControlKind::kPushButton, u"Load...");
    Add(kSave, ControlKind::kPushButton, u"Save...");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

void PulldownTool::OnInit() {
    SetColumns(kList, {u"TC", u"Field#", u"Phase"});
    // Open has to come before the lines below, which ask whether the file is open and show the
    // list. Without an open file, Apply and Detail stay disabled.
    i32_->Open();
    Enable(kApply, i32_->FileOpen());
    Enable(kDetail, i32_->FileOpen());
    // The mirror radios only show the current point's field; ShowPoint sets them.
    Enable(kMirrorField1, false);
    Enable(kMirrorField2, false);
    // The sliders start from the controller's values. Afterwards OnChange, OnFocusLost and OnSpin
    // write each new value back to it.
    pairing_.Init(*this, kPairing, kPairingBar, kPairingLimits, i32_->pairing);
    tolerance_.Init(*this, kTolerance, kToleranceBar, kToleranceLimits, i32_->tolerance);
    ShowRows();
    ShowPoints();
}

ToolWindowLayout PulldownTool::StoredLayout() const {
    ToolWindowLayout layout;
    layout.list = kList;
    for (size_t c = 0; c < 3; ++c) {
        DWORD v = 0;
        const bool stored = RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, WidthValue(c).c_str(),
                                        &v) == ERROR_SUCCESS;
        // A value that is missing, zero or above kWidestColumn gives the default: a stored 0 for
        // the second column becomes 64.
        layout.columns.push_back(stored && v != 0 && v <= kWidestColumn ? int(v)
                                                                        : kDefaultWidths[c]);
    }
    return layout;
}

void PulldownTool::StoreLayout(const ToolWindowLayout& layout) {
    // Columns past the third are ignored. A negative width is stored as 0, which StoredLayout
    // reads back as the default.
    for (size_t c = 0; c < layout.columns.size() && c < 3; ++c)
        RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, WidthValue(c).c_str(),
                    DWORD(std::max(layout.columns[c], 0)));
}

void PulldownTool::Activated() {
    // The tool can run without a viewer, so each use of it is tested.
    if (!context_.viewer) return;
    const Ci32::Point& p = i32_->Current();
    context_.viewer->ShowFrame(-1);
    context_.viewer->ShowField(i32_->CurrentItemFrame(), p.e.field_idx ? 1 : 0);
}

void PulldownTool::ShowRows() {
    const PulldownFieldList& list = i32_->List();
    std::vector<nolui::ControlRow> rows;
    for (int r = 0; r < list.RowCount(); ++r) {
        nolui::ControlRow row;
        row.cells = {Utf8ToUtf16(list.TimecodeText(r)), Utf8ToUtf16(list.DistanceText(r)),
                     Utf8ToUtf16(list.PhaseText(r))};
        row.data = r;
        rows.push_back(std::move(row));
    }
    SetRows(kList, std::move(rows));
    // SetRows has replaced the rows, so the list's own selection is put on the control again; a
    // negative one means that no row is selected.
    if (list.Selected() >= 0) SetSelection(kList, list.Selected());
    Enable(kUndo, i32_->UndoEnabled());
    Enable(kRedo, i32_->RedoEnabled());
    Enable(kRecall, i32_->RecallEnabled());
    Enable(kSwap, i32_->RecallEnabled());
}

void PulldownTool::ShowPoint() {
    const Ci32::Point& p = i32_->Current();
    const int field = p.e.field_idx ? 1 : 0;
    const int phase = p.e.phase;
    // The loop needs the radios' ids to run without a gap from kPhaseAuto to the last second-field
    // radio. For phase 2 on field 1 it checks kPhaseSecond + 1 and leaves the same phase under
    // kPhaseFirst unchecked and disabled.
    for (int id = kPhaseAuto; id < kPhaseSecond + 5; ++id) {
        const RadioPhase r = PhaseOfRadio(id);
        SetChecked(id, r.phase == phase && (r.field < 0 || r.field == field));
        // The cadence radios of the other field are not for this point.
        if (r.field >= 0) Enable(id, r.field == field);
    }
    SetText(kMirror, TimecodeText(TimeCodeToWord(p.e.tc)));
    SetChecked(kMirrorField1, field == 0);
    SetChecked(kMirrorField2, field == 1);
    if (context_.viewer) context_.viewer->ShowField(i32_->CurrentItemFrame(), field);
}

void PulldownTool::ShowPoints() {
    // Writes all five points back from the controller, which overwrites typed text not yet taken.
    // It ends with ShowPoint, so the phase radios, the mirror and the viewer follow the current
    // point on every call.
    for (const PointControls& c : points_) {
        const Ci32::Point& p = i32_->PointOf(c.id);
        const bool set = i32_->PointIsSet(c.id);
        c.field.Show(*this, TimeCodeToWord(p.e.tc));
        SetChecked(c.field1, p.e.field_idx == 0);
        SetChecked(c.field1 + 1, p.e.field_idx != 0);
        if (c.label) SetText(c.label, Utf8ToUtf16(i32_->PointLabel(c.id)));
        SetText(c.cycle, Utf8ToUtf16(i32_->CycleName(c.id)));
        // A point that is not set has no place in the cadence to step through.
        Enable(c.cycle, set);
    }
    ShowPoint();
}

const PulldownTool::PointControls* PulldownTool::PointOfField(int edit_id) const {
    for (const PointControls& c : points_)
        if (c.field.Owns(edit_id)) return &c;
    return nullptr;
}

// The commands of the five points' own controls; false for any other control.
bool PulldownTool::PointCommand(int id) {
    // Finds the point that owns the control and runs its command, so the five points share one set
    // of handlers. The first match ends the search.
    for (const PointControls& c : points_) {
        if (id == c.field1 || id == c.field1 + 1) {
            // The radios' ids are consecutive, so the difference is the field number 0 or 1. The
            // current point has its own setter.
            if (c.id == Ci32::PointId::Current)
                i32_->SetField(id - c.field1);
            else
                i32_->SetPointField(c.id, id - c.field1);
        } else if (id == c.back) {
            i32_->StepPointBack(c.id);
        } else if (id == c.forward) {
            i32_->StepPointForward(c.id);
        } else if (id == c.cycle) {
            // AdvanceCycle takes no point, whichever button was pressed; the ShowPoints below then
            // asks for every point's name again.
            i32_->AdvanceCycle();
        } else if (id == c.take) {
            i32_->CurrentFromPoint(c.id);
        } else if (id == c.give) {
            i32_->PointFromCurrent(c.id);
            if (c.id == Ci32::PointId::Base) i32_->PhaseAt();
        } else if (id == c.search) {
            i32_->CurrentFromPointsRow(c.id);
            ShowRows();
        } else {
            continue;
        }
        ShowPoints();
        return true;
    }
    return false;
}

int PulldownTool::SearchFields(int edit) const {
    int v = 0;
    for (char16_t ch : Text(edit)) {
        // Reading stops at the first character that is not a digit, so "12a" gives 12; an empty
        // edit gives 0, raised to 1 at the end.
        if (ch < u'0' || ch > u'9') break;
        v = v * 10 + (ch - u'0');
        // Stopping above the limit keeps v from overflowing: "99999" ends at 9999 and is clamped
        // to 2000.
        if (v > kSearchHighest) break;
    }
    return std::clamp(v, kSearchLowest, kSearchHighest);
}

// Searches in the direction of the check box. If nothing is found, the user may have the other
// direction tried once. The rows and points are redrawn only when a row was found.
void PulldownTool::RunSearch(Ci32::Search kind) {
    const int n = kind == Ci32::Search::Short  ? SearchFields(kShortFields)
                  : kind == Ci32::Search::Long ? SearchFields(kLongFields)
                                               : 0;
    int row = i32_->OnSearch(kind, n, Checked(kUpwards));
    if (row < 0) {
        if (nolui::MessageBox(Window(), Utf8ToUtf16(kNotFoundAskText), Caption(),
                              MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // The check box itself is switched, so the second search and later ones use the new
        // direction; it stays switched even if this search fails too.
        SetChecked(kUpwards, !Checked(kUpwards));
        row = i32_->OnSearch(kind, n, Checked(kUpwards));
        if (row < 0) {
            nolui::MessageBox(Window(), Utf8ToUtf16(kNotFoundText), Caption(),
                              MB_OK | MB_ICONINFORMATION);
            return;
        }
    }
    ShowRows();
    ShowPoints();
}

void PulldownTool::Load() {
    const auto file =
        ChooseFile(Window(), false, kListTitle, ListFileFilter(), u"txt", "I32ListDir");
    if (!file) return;
    FileProblem problem;
    if (!i32_->LoadList(file->path, problem)) {
        ShowFileProblem(Window(), Caption(), file->path, problem);
        // A refused file returns without a redraw, after its problem has been shown.
        return;
    }
    ShowRows();
    ShowPoints();
}

void PulldownTool::Save() {
    const auto file =
        ChooseFile(Window(), true, kListTitle, ListFileFilter(), u"txt", "I32ListDir");
    if (!file) return;
    // Only the second file filter selects the comma form; any other choice writes the text form.
    const PulldownListForm form =
        file->filter_index == 2 ? PulldownListForm::Comma : PulldownListForm::Text;
    FileProblem problem;
    if (!i32_->SaveList(file->path, form, problem))
        ShowFileProblem(Window(), Caption(), file->path, problem);
}

void PulldownTool::OnCommand(int id) {
    // The points' own controls are handled first and never reach the switch.
    if (PointCommand(id)) return;
    // A case that ends in break goes on to the redraw below the switch, while one that returns has
    // redrawn for itself or has nothing to redraw. A new command that changes the list must break,
    // or the window keeps showing the old rows.
    bool rows = true;
    switch (id) {
        case kGoverning:
            i32_->TakeGoverningRow();
            break;
        case kSet:
            if (i32_->OnSet() == Ci32::SetResult::ZeroTimecode) {
                nolui::MessageBox(Window(), Utf8ToUtf16(Ci32::kZeroTimecodeText), Caption(),
                                  MB_OK | MB_ICONWARNING);
                // Puts the user back at the timecode to correct; the refused point is not cleared
                // here.
                SetFocus(kPoint);
            }
            break;
        case kDelete:
            i32_->OnDelete();
            break;
        case kDeleteAll:
            i32_->OnDeleteAll();
            break;
        case kOriginal:
            i32_->OnOriginal();
            break;
        case kCompact:
            i32_->OnCompact();
            break;
        case kCache:
            i32_->OnCache();
            break;
        case kRecall:
            i32_->OnRecall();
            break;
        case kSwap:
            i32_->OnSwap();
            break;
        case kUndo:
            i32_->OnUndo();
            break;
        case kRedo:
            i32_->OnRedo();
            break;
        case kFindShort:
            RunSearch(Ci32::Search::Short);
            return;
        case kFindLong:
            RunSearch(Ci32::Search::Long);
            return;
        case kFindVideo:
            RunSearch(Ci32::Search::Video);
            return;
        case kUpwards:
            return;
        case kInitialSetting:
            i32_->pairing = Ci32::kPairingDefault;
            i32_->tolerance = Ci32::kToleranceDefault;
            // The controls are set from the controller's values, so both must have been assigned
            // before.
            pairing_.SetValue(i32_->pairing);
            tolerance_.SetValue(i32_->tolerance);
            return;
        case kChapters:
            if (context_.ask) context_.ask(kOpenChapterAt, i32_->CurrentItemFrame());
            return;
        case kLoad:
            Load();
            return;
        case kSave:
            Save();
            return;
        case kApply: {
            // busy_ is optional and brackets Rebuild, so that its owner learns when the work
            // begins and ends.
            if (busy_) busy_(true);
            i32_->Rebuild();
            if (busy_) busy_(false);
            break;
        }
        case kDetail: {
            // The failure code is not tested: a report that stopped at a read error is shown with
            // the lines it has, its text ending with the reason.
            const PulldownReport report = i32_->Detail();
            report_ = report.text;
            Cdump dump(report_);
            nolui::RunModal(dump, Window());
            return;
        }
        case IDOK:
            // The controller finishes first, while the dialog is still open; Cancel keeps the same
            // order.
            i32_->OnOK();
            EndDialog(IDOK);
            return;
        case IDCANCEL:
            i32_->OnCancel();
            EndDialog(IDCANCEL);
            return;
        default:
            if (id >= kPhaseAuto && id < kPhaseSecond + 5) {
                // Only the phase is passed on, not the radio's field. ShowPoint has disabled the
                // other field's radios, so the one clicked fits the point's own field.
                i32_->SetPhase(PhaseOfRadio(id).phase);
                rows = false;
                break;
            }
            nolui::DialogModel::OnCommand(id);
            return;
    }
    if (rows) ShowRows();
    ShowPoints();
}

void PulldownTool::OnSelection(int id) {
    // A cleared selection is ignored and leaves the current point as it was.
    if (id != kList || Selection(kList) < 0) return;
    i32_->TakeRow(Selection(kList));
    // The rows are not redrawn here, as ShowRows would replace them and set the selection again
    // from within its own handler.
    ShowPoints();
}

void PulldownTool::OnChange(int id) {
    if (id == kPairingBar) {
        // Dragging a bar takes effect in the controller at once, whereas a number typed in its
        // edit waits for OnFocusLost. A point's timecode waits in the same way, so half-typed
        // values do not move the point.
        i32_->pairing = pairing_.OnScroll(SliderSpinEdit::ScrollCode::Thumb);
    } else if (id == kToleranceBar) {
        i32_->tolerance = tolerance_.OnScroll(SliderSpinEdit::ScrollCode::Thumb);
    } else if (const PointControls* c = PointOfField(id)) {
        c->field.Changed(*this, id);
    }
}

void PulldownTool::OnFocusLost(int id) {
    if (id == kPairing) {
        i32_->pairing = pairing_.Commit();
    } else if (id == kTolerance) {
        i32_->tolerance = tolerance_.Commit();
    } else if (const PointControls* c = PointOfField(id)) {
        // The four fields are read as one timecode and normalized for the item's frame rate.
        // ShowPoints then writes the point back, so the edits show what the controller holds and
        // not what was typed.
        i32_->TypePoint(c->id, context_.item->cur_conv->Normalize(c->field.Value(*this)));
        ShowPoints();
    }
}

bool PulldownTool::OnSpin(int id, int delta) {
    if (id == kPairing + kSpinOffset) {
        // Step returns the new value, so an arrow click reaches the controller without waiting for
        // the edit to lose focus.
        i32_->pairing = pairing_.Step(delta);
        return true;
    }
    if (id == kTolerance + kSpinOffset) {
        i32_->tolerance = tolerance_.Step(delta);
        return true;
    }
    if (id == kShortFields + kSpinOffset || id == kLongFields + kSpinOffset) {
        // The arrows step the number in the edit.
        const int edit = id - kSpinOffset;
        // Starts from the number in the edit, not from the spin's own position, so a typed value
        // counts. With a delta of 5, 1998 gives 2000, and an empty edit, read as 1, gives 6.
        const int v = std::clamp(SearchFields(edit) + delta, kSearchLowest, kSearchHighest);
        // The spin's position follows the edit, keeping the two in step.
        SetPos(id, v);
        SetText(edit, Utf8ToUtf16(std::to_string(v)));
        return true;
    }
    return false;
}

void PulldownTool::OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    const PointControls* c = PointOfField(int(wparam));
    // Timecode messages carry the id of a point's first edit in wparam. One with the id of another
    // edit of that point, or of a different control, is dropped.
    if (!c || int(wparam) != c->field.first) return;
    if (msg == kTimecodeQuery) {
        // The answer goes through the pointer in lparam; a null one gets none. It is read from the
        // edits, so digits not yet taken by the controller count.
        if (lparam) *reinterpret_cast<uint32_t*>(lparam) = c->field.Value(*this);
        return;
    }
    const TimeConverter& conv = *context_.item->cur_conv;
    // For an add, lparam is the amount added to the timecode in the edits; for a set, it is the
    // new timecode itself. Both go through DropPoint and the redraw, while any other message
    // returns before it.
    if (msg == kTimecodeAdd)
        i32_->DropPoint(c->id, conv.Add(c->field.Value(*this), uint32_t(lparam)));
    else if (msg == kTimecodeSet)
        i32_->DropPoint(c->id, uint32_t(lparam));
    else
        return;
    ShowPoints();
}

}  // namespace analysis
