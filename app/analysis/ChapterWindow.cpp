// ChapterWindow.cpp - the chapter list window's rules.
#include "ChapterWindow.h"

#include <algorithm>

#include "ToolFiles.h"
#include "platform/text.h"

namespace analysis {
namespace {

using nolui::ControlKind;

// Runs the chapter list window on top of a ChapterList, which holds the rows while the controls
// only mirror them. Typed, stepped and messaged timecodes go through Accept, which refuses those
// outside the item and otherwise updates the field and the viewer together. Choosing a row drives
// the same field and viewer from the row's list time. Edits and loaded files change only the rows,
// and the clips are written when Apply runs, from its button or from OK.
constexpr char16_t kCaption[] = u"Chapter list";
// "1 row", "76 rows".
std::u16string Rows(int n) {
    return Utf8ToUtf16(std::to_string(n)) + (n == 1 ? u" row" : u" rows");
}

constexpr const char* kPlaceValues[4] = {"chap_x", "chap_y", "chap_w", "chap_h"};
constexpr int kDefaultWidths[2] = {83, 500};
constexpr int kWidestColumn = 10000;  // a stored width above this is not taken

std::string WidthValue(size_t column) { return "chap_c" + std::to_string(column) + "_wid"; }

}  // namespace

Cchap::Cchap(const ToolContext& context) : ViewerToolWindow(kCaption, context) {
    Add(kList, ControlKind::kListView);
    field_.Declare(*this);
    nolui::ControlState& spin = Add(kSpin, ControlKind::kUpDown);
    // OnSpin works from the delta alone, so the position within this range never becomes a
    // timecode.
    spin.min = -1000000;
    spin.max = 1000000;
    Add(kName, ControlKind::kEditText).limit = 32;
    Add(kRegister, ControlKind::kPushButton, u"&Register");
    Add(kLoad, ControlKind::kPushButton, u"&Load...");
    Add(kSave, ControlKind::kPushButton, u"&Save...");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
    Add(kApply, ControlKind::kPushButton, u"&Apply");
}

void Cchap::OnInit() {
    // Must come first, since the steps below read the offsets that the ChapterList constructor
    // works out.
    list_ = std::make_unique<ChapterList>(item_);
    SetColumns(kList, {u"TC", u"Description"});
    const TimeConverter& conv = *item_.cur_conv;
    field_.Show(*this, conv.TimeToTimeCode(context_.start));
    // This is a list time, which still includes first_in(). Rate-converted items are shown by it
    // directly, while for others first_in() is taken off to get an item frame counted from 0.
    const uint64_t from_first = context_.start - uint64_t(list_->ref_offset());
    if (item_.ve_rate_conv)
        ShowListTime(from_first, *list_);
    else
        ShowItemFrame(int64_t(conv.TimeToFrames(from_first - list_->first_in())));
    list_->LoadFromClips();
    ShowRows();
}

// Rebuilds the whole list view in the order of rows(), so a row's index in the control is also its
// index in the ChapterList. OnSelection and DeleteSelected depend on that.
void Cchap::ShowRows() {
    std::vector<nolui::ControlRow> rows;
    rows.reserve(list_->rows().size());
    for (const ChapterRow& r : list_->rows())
        rows.push_back({{TimecodeText(r.tc), r.description}, 0, false});
    SetRows(kList, std::move(rows));
}

bool Cchap::Accept(uint32_t tc) {
    // A refused timecode returns before anything is shown, so the field and the viewer keep what
    // they had.
    if (!list_->Accepts(tc)) return false;
    field_.Show(*this, tc);
    const TimeConverter& conv = *item_.cur_conv;
    // The viewer is asked in the item's own terms. With a frame_offset() of 1000, a timecode at
    // converter frame 1010 shows item frame 10.
    if (item_.ve_rate_conv)
        ShowListTime(conv.TimeCodeToTime(tc) - uint64_t(list_->ref_offset()), *list_);
    else
        ShowItemFrame(int64_t(conv.TimeCodeToFrames(tc)) - list_->frame_offset());
    return true;
}

void Cchap::Activated() {
    if (context_.viewer) context_.viewer->HideFieldWindow();
    ViewerToolWindow::Activated();
}

ToolWindowLayout Cchap::StoredLayout() const {
    ToolWindowLayout layout;
    std::array<int, 4> place{};
    bool all = true;
    for (size_t i = 0; i < place.size(); ++i) {
        const std::optional<uint32_t> v = StoredValue(kPlaceValues[i]);
        all = all && v;
        if (v) place[i] = int(int32_t(*v));  // x and y may lie left of or above the origin
    }
    // The place is taken only as a whole: one missing value, or a width or height that is not
    // positive, leaves it unset.
    if (all && place[2] > 0 && place[3] > 0) layout.place = place;
    layout.list = kList;
    for (size_t c = 0; c < 2; ++c) {
        const std::optional<uint32_t> v = StoredValue(WidthValue(c));
        // A stored 0 is kept as a width. A missing value or one above the limit gives that
        // column's default.
        layout.columns.push_back(v && *v <= kWidestColumn ? int(*v) : kDefaultWidths[c]);
    }
    return layout;
}

void Cchap::StoreLayout(const ToolWindowLayout& layout) {
    // Without a place the four values stored earlier stay as they are.
    if (layout.place)
        for (size_t i = 0; i < layout.place->size(); ++i)
            StoreValue(kPlaceValues[i], (*layout.place)[i]);
    // Negative widths are stored as 0, because read back as unsigned they would exceed
    // kWidestColumn and turn into the default.
    for (size_t c = 0; c < layout.columns.size() && c < 2; ++c)
        StoreValue(WidthValue(c), std::max(layout.columns[c], 0));
}

void Cchap::OnSelection(int id) {
    if (id != kList) return;
    const int row = Selection(kList);
    if (row < 0 || row >= int(list_->rows().size())) return;
    const ChapterRow& r = list_->rows()[size_t(row)];
    SetText(kName, r.description);
    if (item_.ve_rate_conv)
        ShowListTime(r.list_time, *list_);
    else
        ShowItemFrame(int64_t(item_.cur_conv->TimeToFrames(r.list_time - list_->first_in())));
    // The label is worked out from the list time rather than taken from r.tc, so the field matches
    // the time the viewer was given.
    field_.Show(*this, list_->LabelOf(r.list_time));
}

void Cchap::DeleteSelected() {
    const int next = list_->Delete(Selection(kList));
    // Delete returns -1 both for a bad index and for a list that is now empty. Only the second
    // case goes on, to clear the control.
    if (next == -1 && !list_->rows().empty()) return;  // nothing was selected
    ShowRows();
    SetSelection(kList, next);
    if (next >= 0) OnSelection(kList);
}

bool Cchap::OnKey(int id, UINT key) {
    // The id check keeps Delete in the description box from removing a row.
    if (id != kList || key != nolui::kKeyDelete) return false;
    DeleteSelected();
    return true;
}

void Cchap::OnChange(int id) { field_.Changed(*this, id); }

void Cchap::OnFocusLost(int id) {
    // Typed digits are normalized and accepted when a part of the field loses focus, not on each
    // change.
    if (field_.Owns(id)) Accept(item_.cur_conv->Normalize(field_.Value(*this)));
}

bool Cchap::OnSpin(int id, int delta) {
    if (id != kSpin) return false;
    const uint32_t tc = field_.Value(*this);
    // Only the low byte steps, with no carry or borrow into the others: 0x01000000 with delta -1
    // becomes 0x010000FF, and Normalize gets that value.
    Accept(item_.cur_conv->Normalize((tc & 0xFFFFFF00u) | ((tc + uint32_t(delta)) & 0xFFu)));
    return true;  // the arrows only step the field
}

void Cchap::OnMessage(UINT msg, WPARAM, LPARAM lparam) {
    // The message decides what lparam is: an amount to add, a pointer that receives the field's
    // value, or a timecode to set.
    if (msg == kTimecodeAdd) {
        Accept(item_.cur_conv->Add(field_.Value(*this), uint32_t(lparam)));
    } else if (msg == kTimecodeQuery) {
        if (lparam) *reinterpret_cast<uint32_t*>(lparam) = field_.Value(*this);
    } else if (msg == kTimecodeSet) {
        Accept(uint32_t(lparam));
    }
}

void Cchap::OnCommand(int id) {
    switch (id) {
        case kRegister: {
            // The field's value goes to Register directly, without passing through Accept.
            const int row = list_->Register(field_.Value(*this), Text(kName));
            if (row < 0) return;
            ShowRows();
            SetSelection(kList, row);
            return;
        }
        case kLoad:
            Load();
            return;
        case kSave:
            Save();
            return;
        case kApply:
            Apply();
            return;
        case IDOK:
            // Applied before the dialog ends, because the report of left-out rows uses this window
            // as its parent.
            Apply();
            EndDialog(IDOK);
            return;
        case IDCANCEL:
            EndDialog(IDCANCEL);
            return;
        default:
            return;
    }
}

void Cchap::Apply() {
    const ChapterList::Stored stored = list_->Apply();
    // Only left-out rows are reported. Rows counted as skipped pass without a message.
    if (stored.left_out > 0) {
        nolui::MessageBox(Window(),
                          Rows(stored.left_out) + u" after the first 1,024 " +
                              (stored.left_out == 1 ? u"was" : u"were") + u" not stored.",
                          kCaption, MB_OK | MB_ICONWARNING);
    }
}

void Cchap::Load() {
    const auto file =
        ChooseFile(Window(), false, kCaption, ListFileFilter(), u"txt", "ChapListDir");
    if (!file) return;
    ChapterFileContents contents;
    FileProblem problem;
    if (!ReadChapterFile(file->path, item_, contents, problem)) {
        ShowFileProblem(Window(), kCaption, file->path, problem);
        return;  // the rows stay
    }
    // Replaces all rows instead of merging. Only the rows are moved out, so rows_left_out can
    // still be read below.
    list_->ReplaceRows(std::move(contents.rows));
    ShowRows();
    if (contents.rows_left_out > 0) {
        nolui::MessageBox(Window(),
                          Rows(contents.rows_left_out) + u" after the first 1,024 of the file " +
                              (contents.rows_left_out == 1 ? u"was" : u"were") + u" not read.",
                          kCaption, MB_OK | MB_ICONWARNING);
    }
}

// Writes the rows as the window holds them, including edits not yet applied to the clips.
void Cchap::Save() {
    const auto file = ChooseFile(Window(), true, kCaption, ListFileFilter(), u"txt", "ChapListDir");
    if (!file) return;
    // "All Files" gets the tab form too.
    const ChapterFileForm form =
        file->filter_index == 2 ? ChapterFileForm::Comma : ChapterFileForm::Tab;
    FileProblem problem;
    if (!WriteChapterFile(file->path, item_, list_->rows(), form, problem))
        ShowFileProblem(Window(), kCaption, file->path, problem);
}

// Undoes the hiding done in Activated. A FieldViewer takes a negative index as a request to show
// its field window, and reads no frame.
void Cchap::OnDestroy() {
    // A field viewer shows its field window again.
    if (context_.viewer) context_.viewer->ShowFrame(-1);
}

}  // namespace analysis
