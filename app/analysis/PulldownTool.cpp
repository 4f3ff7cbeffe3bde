// PulldownTool.cpp - the inverse pulldown window's controls over its controller.
#include "PulldownTool.h"

#include "TimecodeFields.h"
#include "ToolFiles.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/ports.h"

namespace analysis {
namespace {

using nolui::ControlKind;

constexpr char16_t kCaption[] = u"Inverse 3:2 pulldown";

// The phase and field of a phase radio.
struct RadioPhase {
    int phase;
    int field;  // -1: either field
};
RadioPhase PhaseOfRadio(int id) {
    if (id == PulldownTool::kPhaseAuto) return {kPhaseAuto, -1};
    if (id == PulldownTool::kPhaseVideo) return {kPhaseVideo, -1};
    if (id == PulldownTool::kPhaseProgressive) return {kPhaseProgressive, -1};
    if (id >= PulldownTool::kPhaseFirst && id < PulldownTool::kPhaseFirst + 5)
        return {id - PulldownTool::kPhaseFirst + 1, 0};
    return {id - PulldownTool::kPhaseSecond + 1, 1};
}

std::u16string ReportFilter() {
    std::u16string filter;
    for (const char16_t* part : {u"Text Files (*.txt)", u"*.txt", u"All Files", u"*.*"}) {
        filter += part;
        filter.push_back(0);
    }
    filter.push_back(0);
    return filter;
}

}  // namespace

Cdump::Cdump(std::string text) : nolui::DialogModel(u"I32 information"), text_(std::move(text)) {
    nolui::ControlState& view = Add(kText, ControlKind::kEditText, Utf8ToUtf16(text_));
    view.multi_line = true;
    view.read_only = true;
    Add(kSaveAs, ControlKind::kPushButton, u"Save as...");
    Add(IDOK, ControlKind::kPushButton, u"Close");
}

void Cdump::OnCommand(int id) {
    if (id != kSaveAs) {
        nolui::DialogModel::OnCommand(id);
        return;
    }
    const auto file = ChooseFile(Window(), true, Caption(), ReportFilter(), u"txt", "I32InfoDir");
    if (!file) return;
    FileProblem problem;
    if (!SavePulldownReport(file->path, text_, problem))
        ShowFileProblem(Window(), Caption(), file->path, problem);
}

PulldownTool::PulldownTool(const ToolContext& context, INolPdnFile* file)
    : nolui::DialogModel(kCaption),
      context_(context),
      i32_(std::make_unique<Ci32>(*context.item, file, context.pulldown_file)) {
    Add(kList, ControlKind::kListView);
    Add(kPoint, ControlKind::kStaticText);
    Add(kField1, ControlKind::kRadio, u"1").group = 1;
    Add(kField2, ControlKind::kRadio, u"2").group = 1;
    Add(kBack, ControlKind::kPushButton, u"<");
    Add(kForward, ControlKind::kPushButton, u">");
    Add(kGoverning, ControlKind::kPushButton, u"...");
    // Each phase radio stands alone: the model decides which one is checked.
    int group = 10;
    Add(kPhaseAuto, ControlKind::kRadio, u"Automatic detection").group = group++;
    Add(kPhaseVideo, ControlKind::kRadio, u"Interlaced").group = group++;
    Add(kPhaseProgressive, ControlKind::kRadio, u"Progressive").group = group++;
    for (int field = 0; field < 2; ++field) {
        for (int code = 1; code <= 5; ++code) {
            const int id = (field == 0 ? kPhaseFirst : kPhaseSecond) + code - 1;
            Add(id, ControlKind::kRadio, Utf8ToUtf16(PulldownStateName(field, code))).group =
                group++;
        }
    }
    Add(kSet, ControlKind::kPushButton, u"&Set");
    Add(kDelete, ControlKind::kPushButton, u"Delete");
    Add(kApply, ControlKind::kPushButton, u"Apply");
    Add(kDetail, ControlKind::kPushButton, u"Detail...");
    Add(kDistance, ControlKind::kStaticText);
    Add(kUndo, ControlKind::kPushButton, u"Undo");
    Add(kRedo, ControlKind::kPushButton, u"Redo");
    Add(kCache, ControlKind::kPushButton, u"Cache");
    Add(kRecall, ControlKind::kPushButton, u"&Recall");
    Add(kSwap, ControlKind::kPushButton, u"S&wap");
    Add(kCompact, ControlKind::kPushButton, u"Compact");
    Add(kOriginal, ControlKind::kPushButton, u"Original");
    Add(kDeleteAll, ControlKind::kPushButton, u"Delete All");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

void PulldownTool::OnInit() {
    SetColumns(kList, {u"TC:/field", u"Phase", u"Distance"});
    i32_->Open();
    Enable(kApply, i32_->FileOpen());
    Enable(kDetail, i32_->FileOpen());
    ShowRows();
    ShowPoint();
}

void PulldownTool::ShowRows() {
    const PulldownFieldList& list = i32_->List();
    std::vector<nolui::ControlRow> rows;
    for (int r = 0; r < list.RowCount(); ++r) {
        nolui::ControlRow row;
        row.cells = {Utf8ToUtf16(list.TimecodeText(r)), Utf8ToUtf16(list.PhaseText(r)),
                     Utf8ToUtf16(list.DistanceText(r))};
        row.data = r;
        rows.push_back(std::move(row));
    }
    SetRows(kList, std::move(rows));
    Enable(kUndo, i32_->UndoEnabled());
    Enable(kRedo, i32_->RedoEnabled());
    Enable(kRecall, i32_->RecallEnabled());
}

void PulldownTool::ShowPoint() {
    const Ci32::Point& p = i32_->Current();
    SetText(kPoint, TimecodeText(TimeCodeToWord(p.e.tc)));
    const int field = p.e.field_idx ? 1 : 0;
    SetChecked(kField1, field == 0);
    SetChecked(kField2, field == 1);
    const int phase = p.e.phase;
    for (int id = kPhaseAuto; id < kPhaseSecond + 5; ++id) {
        const RadioPhase r = PhaseOfRadio(id);
        SetChecked(id, r.phase == phase && (r.field < 0 || r.field == field));
        // The cadence radios of the other field are not for this point.
        if (r.field >= 0) Enable(id, r.field == field);
    }
    SetText(kDistance, Utf8ToUtf16(i32_->DistanceLabel()));
}

void PulldownTool::OnCommand(int id) {
    bool rows = true;
    switch (id) {
        case kBack:
            i32_->StepBack();
            rows = false;
            break;
        case kForward:
            i32_->StepForward();
            rows = false;
            break;
        case kField1:
        case kField2:
            i32_->SetField(id - kField1);
            rows = false;
            break;
        case kGoverning:
            i32_->TakeGoverningRow();
            break;
        case kSet:
            if (i32_->OnSet() == Ci32::SetResult::ZeroTimecode) {
                nolui::MessageBox(Window(), Utf8ToUtf16(Ci32::kZeroTimecodeText), Caption(),
                                  MB_OK | MB_ICONWARNING);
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
        case kApply: {
            if (busy_) busy_(true);
            i32_->Rebuild();
            if (busy_) busy_(false);
            break;
        }
        case kDetail: {
            const PulldownReport report = i32_->Detail();
            report_ = report.text;
            Cdump dump(report_);
            nolui::RunModal(dump, Window());
            rows = false;
            break;
        }
        case IDOK:
            i32_->OnOK();
            EndDialog(IDOK);
            return;
        case IDCANCEL:
            i32_->OnCancel();
            EndDialog(IDCANCEL);
            return;
        default:
            if (id >= kPhaseAuto && id < kPhaseSecond + 5) {
                i32_->SetPhase(PhaseOfRadio(id).phase);
                rows = false;
                break;
            }
            nolui::DialogModel::OnCommand(id);
            return;
    }
    if (rows) ShowRows();
    ShowPoint();
    if (context_.viewer) {
        const Ci32::Point& p = i32_->Current();
        context_.viewer->ShowField(p.frame, p.e.field_idx ? 1 : 0);
    }
}

void PulldownTool::OnSelection(int id) {
    if (id != kList || Selection(kList) < 0) return;
    i32_->TakeRow(Selection(kList));
    ShowPoint();
}

}  // namespace analysis
