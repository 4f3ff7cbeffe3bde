// VbrTool.cpp - the bit allocation window's controls over its controller.
#include "VbrTool.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "TemplateStore.h"
#include "TimecodeFields.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/ports.h"

namespace analysis {
namespace {

using nolui::ControlKind;

// Connects numbered dialog controls to a Cvbr, which holds the values and the rules. Clicks,
// slider moves, selections and messages arrive in the On... handlers, which look up the pair or
// timecode field behind a control id in two constexpr tables, call the model and write its state
// back with ShowAll or one of its parts. ShowAll overwrites the In, Out and Set edits, so handlers
// that reach it after a user action call ReadTypedFields first. Hooks run the other way, from the
// model to the viewer, the graph and the status text. The model is opened in OnInit, not in the
// constructor.
constexpr char16_t kCaption[] = u"VBR bit allocation";

// One row ties a model value to three controls: the trackbar, the edit at its id + 1 and the
// edit's arrows at id + 1 + kSpinOffset. For Avg these are 1292, 1293 and 2293. Only the
// trackbar's id is stored, so new ids must keep this spacing or PairOf misses them.
struct PairIds {
    Cvbr::Pair pair;
    int trackbar;
    const char16_t* label;
};
constexpr std::array<PairIds, 6> kPairs = {{
    {Cvbr::Pair::Avg, VbrTool::kAvg, u"Avg"},
    {Cvbr::Pair::Min, VbrTool::kMin, u"Min"},
    {Cvbr::Pair::Max, VbrTool::kMax, u"Max"},
    {Cvbr::Pair::Mix, VbrTool::kMix, u"V/C"},
    {Cvbr::Pair::LocalMin, VbrTool::kLocalMin, u"Min"},
    {Cvbr::Pair::LocalMax, VbrTool::kLocalMax, u"Max"},
}};

// Finds the row for any of a pair's three controls. Callers that care which of them it was compare
// the id again, as OnChange does for the trackbar and OnFocusLost for the edit. Other ids give
// null.
const PairIds* PairOf(int id) {
    for (const PairIds& p : kPairs) {
        if (id == p.trackbar || id == p.trackbar + 1 || id == p.trackbar + 1 + VbrTool::kSpinOffset)
            return &p;
    }
    return nullptr;
}

// Groups digits in threes by counting how many remain, the current one included: in 1234567 a
// comma goes before the digit with six remaining and before the one with three, which gives
// 1,234,567. The sign is taken off first so that it does not count as a digit.
std::u16string Number(int64_t v) {
    const bool negative = v < 0;
    std::string digits = std::to_string(negative ? -v : v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return Utf8ToUtf16((negative ? "-" : "") + out);
}

// The digits of a text alone (separators and anything else skipped).
int64_t DigitsOf(const std::u16string& text) {
    // The commas that Number puts in drop out again, so "6,000,000" reads as 6000000. A text
    // without digits reads as 0.
    int64_t v = 0;
    for (char16_t c : text) {
        // The cap is applied after each digit, so v * 10 stays below 2^44 and a very long text
        // cannot overflow. The model clamps the result to the pair's own range later.
        if (c >= u'0' && c <= u'9') v = std::min<int64_t>(v * 10 + (c - u'0'), int64_t(1) << 40);
    }
    return v;
}

// The timecode fields and what each shows: the graph's first or last picture (no field of the
// model), or a field of the model, typed (In, Out, Set) or only shown (Pos, Prev).
struct FieldIds {
    int first;
    std::optional<Cvbr::Field> field;
    // A typed row must also name a field: ReadTypedFields and OnMessage dereference it without a
    // test.
    bool typed;
};
// Fields() is built in this order, so one index serves both tables. ShowAll also relies on rows 0
// and 1 being the graph's first and last timecodes.
constexpr std::array<FieldIds, 7> kFieldIds = {{
    {VbrTool::kFirstTc, std::nullopt, false},
    {VbrTool::kLastTc, std::nullopt, false},
    {VbrTool::kIn, Cvbr::Field::In, true},
    {VbrTool::kOut, Cvbr::Field::Out, true},
    {VbrTool::kPos, Cvbr::Field::Pos, false},
    {VbrTool::kSetTc, Cvbr::Field::Set, true},
    {VbrTool::kPrev, Cvbr::Field::Prev, false},
}};

// The field whose first edit is `first`.
const FieldIds* FieldOf(int first) {
    for (const FieldIds& f : kFieldIds)
        if (f.first == first) return &f;
    return nullptr;
}

// The edit or button that a filled edit of the In, Out and Set fields hands the focus to: In
// and Out form one ring, Set leads to its "Move" button.
int NextFocus(int id) {
    // A field is four edits with consecutive ids, so first + 3 is its last one: 1306 leads on to
    // 1309, and 1312 back to 1303. Inside a field the next id is the next edit.
    if (id == VbrTool::kIn + 3) return VbrTool::kOut;
    if (id == VbrTool::kOut + 3) return VbrTool::kIn;
    if (id == VbrTool::kSetTc + 3) return VbrTool::kMoveToSet;
    return id + 1;
}

// The order is that of the place array (x, y, width, height), since StoredPlace and StorePlace
// match the two by index.
constexpr const char* kPlaceValues[4] = {"vbr_x", "vbr_y", "vbr_w", "vbr_h"};
// A stored place beyond these is not taken (no screen is that far or that large).
constexpr int kFarthest = 1 << 20;
constexpr int kLargest = 1 << 15;

}  // namespace

const std::array<TimecodeFields, 7>& VbrTool::Fields() {
    // Built once, on first use, and shared by all windows: an entry is given only its first edit's
    // id, and the dialog is passed in with each call.
    static const std::array<TimecodeFields, 7> fields = [] {
        std::array<TimecodeFields, 7> out;
        for (size_t i = 0; i < out.size(); ++i) out[i].first = kFieldIds[i].first;
        return out;
    }();
    return fields;
}

// Reads the four edits and not the model, so a part that is only half typed appears as it stands.
std::u16string VbrTool::FieldText(int first) const {
    std::u16string text;
    for (int i = 0; i < 4; ++i) {
        if (i) text.push_back(u':');
        text += Text(first + i);
    }
    return text;
}

std::optional<std::array<int, 4>> VbrTool::StoredPlace() {
    std::array<int, 4> place{};
    for (size_t i = 0; i < place.size(); ++i) {
        DWORD v = 0;
        if (RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, kPlaceValues[i], &v) != ERROR_SUCCESS)
            return std::nullopt;
        place[i] = int(int32_t(v));  // x and y may lie left of or above the origin
    }
    // Widened to 64 bits before abs, because the absolute value of the lowest 32-bit integer does
    // not fit in an int. A stored 0xFFFFFF38 has become -200 by now and passes.
    const bool near =
        std::abs(int64_t(place[0])) <= kFarthest && std::abs(int64_t(place[1])) <= kFarthest;
    const bool sized = place[2] > 0 && place[3] > 0 && place[2] <= kLargest && place[3] <= kLargest;
    if (!near || !sized) return std::nullopt;
    return place;
}

void VbrTool::StorePlace(const std::array<int, 4>& place) {
    for (size_t i = 0; i < place.size(); ++i)
        RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, kPlaceValues[i], DWORD(place[i]));
}

TimecodeDragFormat& TimecodeDrags() {
    // One instance for the process, returned by mutable reference, so that the code that fills it
    // in and the code that drags or pastes share it.
    static TimecodeDragFormat format;
    return format;
}

bool OpenItemVinfo(INolVinfo& vinfo, JobItem& item, std::string& why) {
    // Whatever file is open may be another item's: this item's own file is opened.
    if (vinfo.VinfoOpened() == S_OK) vinfo.VinfoClose();
    HRESULT hr = vinfo.VinfoInit(&item);
    // The open is tried only after a successful init, and hr then carries the failure of either
    // step to the same message.
    if (SUCCEEDED(hr)) {
        Bstr path(std::u16string_view(item.vi_filename));
        hr = vinfo.VinfoOpen(&item, path.get());
    }
    if (FAILED(hr)) {
        why = "The video information file \"" + Utf16ToUtf8(item.vi_filename) +
              "\" could not be opened.";
        return false;
    }
    return true;
}

VbrTool::VbrTool(const ToolContext& context, INolVinfo& vinfo, nolui::PostQueue& queue)
    : nolui::DialogModel(kCaption), context_(context), vinfo_(vinfo) {
    Cvbr::Hooks hooks;
    hooks.show_frame = [this](int frame) {
        // The viewer is optional and tested at each call, whereas context.item is dereferenced
        // below and must be set.
        if (context_.viewer) context_.viewer->ShowFrame(frame);
    };
    hooks.redraw = [this] {
        // Tested because OnGraphChanged sets the callback only after construction, if at all.
        if (graph_changed_) graph_changed_();
    };
    hooks.status_changed = [this] { SetText(kStatus, Utf8ToUtf16(vbr_->Status())); };
    vbr_ = std::make_unique<Cvbr>(*context.item, vinfo, queue, std::move(hooks));

    Add(kGraph, ControlKind::kStaticText);
    Add(kScaleMax, ControlKind::kStaticText, u"0.00");
    Add(kScaleMin, ControlKind::kStaticText, u"0.00");
    static constexpr const char16_t* kScales[] = {u"-", u"+", u"\u25BC", u"\u25B2", u"#1", u"#2"};
    // The labels must follow GraphScaleButton's order, as OnCommand casts id - kScaleButtons
    // straight to it.
    for (int i = 0; i < 6; ++i) Add(kScaleButtons + i, ControlKind::kPushButton, kScales[i]);
    Add(kModeRate, ControlKind::kRadio, u"Bitrate").group = 1;
    Add(kModeQuantiser, ControlKind::kRadio, u"&Q.scale").group = 1;
    Add(kBottomMinus, ControlKind::kPushButton, u"-");
    Add(kBottomPlus, ControlKind::kPushButton, u"+");
    Add(kStatus, ControlKind::kStaticText, Utf8ToUtf16(Cvbr::kStatusStart));
    Add(kSlider, ControlKind::kSlider);
    for (size_t i = 0; i < kFieldIds.size(); ++i) {
        if (kFieldIds[i].typed)
            Fields()[i].Declare(*this);
        else
            Fields()[i].DeclareReadOnly(*this);
    }
    Add(kInFromPos, ControlKind::kIconButton, u"In").icon = "go-next";
    Add(kOutFromPos, ControlKind::kIconButton, u"Out").icon = "go-next";
    for (int id : {kMoveToIn, kMoveToOut, kMoveToSet, kMoveToPrev})
        Add(id, ControlKind::kIconButton, u"Move").icon = "edit-find";
    Add(kPositionName, ControlKind::kEditText).limit = 39;
    Add(kAddPosition, ControlKind::kIconButton, u"Set").icon = "go-next";
    Add(kPositions, ControlKind::kComboBox);
    Add(kDeletePosition, ControlKind::kPushButton, u"Del");
    Add(kDeleteAllPositions, ControlKind::kPushButton, u"Del all");
    static constexpr const char16_t* kSteps[] = {u"-10m", u"-1m", u"-10s", u"-GOP",
                                                 u"+10m", u"+1m", u"+10s", u"+GOP"};
    // Here too the order is binding: OnCommand turns id - kBack10m into a Cvbr::Step.
    for (int i = 0; i < 8; ++i) Add(kBack10m + i, ControlKind::kPushButton, kSteps[i]);
    for (const PairIds& p : kPairs) {
        Add(p.trackbar, ControlKind::kSlider, p.label);
        // Three characters hold 100, the highest mix; twelve leave room for grouped rates such as
        // 15,000,000.
        Add(p.trackbar + 1, ControlKind::kNumberEdit).limit = p.pair == Cvbr::Pair::Mix ? 3 : 12;
        nolui::ControlState& spin = Add(p.trackbar + 1 + kSpinOffset, ControlKind::kUpDown);
        // Far wider than any pair's range, because the real limits are applied in the model:
        // OnSpin passes on a delta and Cvbr clamps the result.
        spin.min = -1000000000;
        spin.max = 1000000000;
        spin.step = StepsOf(p.trackbar).line;
    }
    Add(kFileSize, ControlKind::kStaticText);
    Add(kExcludeOut, ControlKind::kCheckBox, u"Exclude out point");
    Add(kLocalSet, ControlKind::kPushButton, u"&Set");
    Add(kLocalReset, ControlKind::kPushButton, u"Reset");
    Add(kLocalLock, ControlKind::kPushButton, u"Lock");
    // What the lines of the current GOP look like until a GOP is drawn.
    Add(kRateLine, ControlKind::kStaticText, u"99.999 (99.999..99.999) M bps");
    Add(kQuantiserLine, ControlKind::kStaticText, u"I 100.00, P 100.00, B 100.00");
    Add(kPicture, ControlKind::kPushButton, u"&Picture...");
    Add(kToStart, ControlKind::kPushButton, u"In");
    Add(kToEnd, ControlKind::kPushButton, u"Out");
    Add(IDOK, ControlKind::kPushButton, u"Close");
}

VbrTool::~VbrTool() {
    // A window that was never made still owns the file opened for it.
    if (!began_) vinfo_.VinfoClose();
    // Does nothing when OnDestroy has already closed the model or when it never opened. Otherwise
    // it ends the worker and closes the file.
    vbr_->Close();
}

VbrTool::SliderSteps VbrTool::StepsOf(int slider) const {
    constexpr int kRateLineStep = 100000, kRatePageStep = 1000000;
    if (slider == kMix) return {1, 10};
    if (slider == kSlider) {
        // The page is a sixteenth of the file cut down to whole GOPs. With a GOP of 15 and 10000
        // pictures, 10000 / 16 is 625, which holds 41 GOPs, so a page is 615. In a file of 100
        // pictures the product is 0 and the page falls back to one GOP. The lower limit of 1 also
        // keeps the division from dividing by zero.
        const int gop = std::max(1, vbr_->Shape().gop_length);
        return {gop, std::max(gop, gop * (vbr_->Shape().frames_all / 16 / gop))};
    }
    return {kRateLineStep, kRatePageStep};
}

void VbrTool::OnInit() {
    // Set before Open, because from here on the model closes the file itself, after a failed Open
    // as well as in Close. The destructor must not close it a second time.
    began_ = true;
    if (!vbr_->Open()) {
        nolui::MessageBox(Window(), Utf8ToUtf16(vbr_->Problem()), Caption(), MB_OK | MB_ICONSTOP);
        EndDialog(IDCANCEL);
        return;
    }
    SetRange(kSlider, 0, std::max(0, vbr_->Shape().frames_all - 1));
    SetChecked(kModeRate, true);
    for (const PairIds& p : kPairs)
        SetRange(p.trackbar, vbr_->Lowest(p.pair), vbr_->Highest(p.pair));
    ShowAll();
}

void VbrTool::ShowPairs() {
    // All the pairs are written again even when only one was moved, since a change can push the
    // others along, and the file size follows the average.
    for (const PairIds& p : kPairs) {
        SetRange(p.trackbar, vbr_->Lowest(p.pair), vbr_->Highest(p.pair));
        SetPos(p.trackbar, vbr_->Value(p.pair));
        SetText(p.trackbar + 1, Number(vbr_->Value(p.pair)));
    }
    SetText(kFileSize, Number(vbr_->FileSizeKb()));
}

void VbrTool::ShowFields() {
    for (size_t i = 0; i < kFieldIds.size(); ++i) {
        // The rows without a model field are left to ShowAll, which takes their timecodes from the
        // drawing.
        if (kFieldIds[i].field) Fields()[i].Show(*this, vbr_->FieldValue(*kFieldIds[i].field));
    }
}

void VbrTool::ShowPositions() {
    std::vector<std::u16string> texts;
    texts.reserve(vbr_->Positions().size());
    for (const Cvbr::Position& p : vbr_->Positions()) texts.push_back(Cvbr::PositionText(p));
    SetItems(kPositions, texts);
    SetSelection(kPositions, vbr_->SelectedPosition());
}

void VbrTool::ReadTypedFields() {
    // Must run before ShowFields or ShowAll, which write the model's values over the edits and
    // would lose what was typed since the last action. It must also run before a handler changes
    // In, Out or Set in the model, or the old edits would undo that change.
    for (size_t i = 0; i < kFieldIds.size(); ++i) {
        if (kFieldIds[i].typed) vbr_->SetField(*kFieldIds[i].field, Fields()[i].Value(*this));
    }
}

void VbrTool::ShowAll() {
    ShowPairs();
    SetPos(kSlider, vbr_->SliderPos());
    ShowFields();
    ShowPositions();
    SetText(kStatus, Utf8ToUtf16(vbr_->Status()));
    // Drawn here for its texts only: the timecodes at both ends, the scale and the lines of the
    // current GOP. The view repaints the graph itself through graph_changed_ at the end.
    const GraphDrawing drawing = vbr_->DrawGraph();
    Fields()[0].Show(*this, drawing.first_tc);
    Fields()[1].Show(*this, drawing.last_tc);
    SetText(kScaleMax, Utf8ToUtf16(drawing.scale_max));
    SetText(kScaleMin, Utf8ToUtf16(drawing.scale_min));
    // When the drawing has no current GOP, both lines keep their last text.
    if (drawing.has_current) {
        SetText(kRateLine, Utf8ToUtf16(drawing.rate_line));
        SetText(kQuantiserLine, Utf8ToUtf16(drawing.quantiser_line));
    }
    if (graph_changed_) graph_changed_();
}

bool VbrTool::OnFieldCommand(int id) {
    switch (id) {
        case kInFromPos:
            vbr_->CopyPosTo(Cvbr::Field::In);
            return true;
        case kOutFromPos:
            vbr_->CopyPosTo(Cvbr::Field::Out);
            return true;
        case kMoveToIn:
            vbr_->MoveToField(Cvbr::Field::In);
            return true;
        case kMoveToOut:
            vbr_->MoveToField(Cvbr::Field::Out);
            return true;
        case kMoveToSet:
            vbr_->MoveToField(Cvbr::Field::Set);
            return true;
        case kMoveToPrev:
            vbr_->MoveToField(Cvbr::Field::Prev);
            return true;
        case kAddPosition: {
            const std::u16string name = Text(kPositionName);
            SetText(kPositionName, u"");
            vbr_->AddPosition(name);
            return true;
        }
        case kDeletePosition:
            vbr_->DeletePosition();
            return true;
        case kDeleteAllPositions:
            vbr_->DeleteAllPositions();
            return true;
        default:
            return false;
    }
}

void VbrTool::OnCommand(int id) {
    if (!vbr_->IsOpen()) {
        nolui::DialogModel::OnCommand(id);
        return;
    }
    // Comes before the command, which may use a typed value: after typing an In timecode, the In
    // field's "Move" must go to the new one and not to the one the model still holds.
    ReadTypedFields();
    if (OnFieldCommand(id)) {
        // done
    } else if (id >= kBack10m && id < kBack10m + 8) {
        // Ids 1279 to 1286 become steps 0 to 7, so 1282 is the step one GOP back.
        vbr_->Move(Cvbr::Step(id - kBack10m));
    } else if (id == kToStart) {
        vbr_->MoveToStart();
    } else if (id == kToEnd) {
        vbr_->MoveToEnd();
    } else if (id == kExcludeOut) {
        vbr_->SetExcludeOut(Checked(kExcludeOut));
    } else if (id == kLocalSet || id == kLocalReset || id == kLocalLock) {
        vbr_->OnLocal(id == kLocalSet     ? Cvbr::Local::Set
                      : id == kLocalReset ? Cvbr::Local::Reset
                                          : Cvbr::Local::Lock);
        if (!vbr_->LocalFailure().empty()) SetText(kStatus, Utf8ToUtf16(vbr_->LocalFailure()));
    } else if (id >= kScaleButtons && id < kScaleButtons + 6) {
        vbr_->OnScaleButton(GraphScaleButton(id - kScaleButtons));
    } else if (id == kBottomMinus || id == kBottomPlus) {
        vbr_->OnScaleButton(id == kBottomMinus ? GraphScaleButton::BottomMinus
                                               : GraphScaleButton::BottomPlus);
    } else if (id == kModeRate || id == kModeQuantiser) {
        vbr_->SetGraphMode(id == kModeRate ? GraphMode::BitRate : GraphMode::Quantiser);
    } else if (id == kPicture) {
        if (context_.ask) context_.ask(kOpenPictureAt, vbr_->Current());
    } else {
        // Commands not known here, Close among them, belong to the base class. Returning keeps
        // ShowAll from running after it.
        nolui::DialogModel::OnCommand(id);
        return;
    }
    ShowAll();
}

void VbrTool::OnChange(int id) {
    if (!vbr_->IsOpen()) return;
    if (id == kSlider) {
        ReadTypedFields();
        vbr_->MoveToSlider(Pos(kSlider));
        ShowAll();
        return;
    }
    for (const TimecodeFields& field : Fields()) {
        if (field.Owns(id)) {
            // Two characters fill an edit and move the focus on; the value itself is read at the
            // next action or when the focus leaves. FieldOf cannot give null here, as the entries
            // of Fields() took their ids from kFieldIds.
            if (Text(id).size() == 2 && FieldOf(field.first)->typed) SetFocus(NextFocus(id));
            return;
        }
    }
    const PairIds* p = PairOf(id);
    // Only the trackbar acts at once. Text in a rate edit waits for OnFocusLost, so a half-typed
    // number is neither clamped nor planned with.
    if (p && id == p->trackbar) {
        vbr_->OnScroll(p->pair, Pos(id));
        ShowPairs();
    }
}

void VbrTool::OnSelection(int id) {
    if (id != kPositions || !vbr_->IsOpen()) return;
    ReadTypedFields();
    vbr_->MoveToPosition(Selection(kPositions));
    ShowAll();
}

void VbrTool::OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg != kTimecodeAdd && msg != kTimecodeQuery && msg != kTimecodeSet) return;
    const FieldIds* f = FieldOf(int(wparam));
    if (!f) return;
    // Queries are answered for all seven fields, before the tests below, and from the edits rather
    // than the model.
    if (msg == kTimecodeQuery) {
        if (lparam)
            *reinterpret_cast<uint32_t*>(lparam) =
                Fields()[size_t(f - kFieldIds.data())].Value(*this);
        return;
    }
    // Only the typed fields take steps and values; the others show the window's own state.
    if (!f->typed || !vbr_->IsOpen()) return;
    // Brings in the other edits too, because ShowFields is about to rewrite them, and makes a step
    // start from what the field shows now.
    ReadTypedFields();
    if (msg == kTimecodeAdd)
        vbr_->StepField(*f->field, uint32_t(lparam));
    else
        vbr_->SetField(*f->field, uint32_t(lparam));
    ShowFields();
}

void VbrTool::OnFocusLost(int id) {
    if (!vbr_->IsOpen()) return;
    for (const FieldIds& f : kFieldIds) {
        if (f.typed && id >= f.first && id < f.first + 4) {
            ReadTypedFields();
            return;
        }
    }
    const PairIds* p = PairOf(id);
    if (p && id == p->trackbar + 1) {
        // A text without digits counts as 0 and is clamped up to the pair's lowest typed value.
        // ShowPairs then replaces the text with the value taken.
        vbr_->OnTyped(p->pair, DigitsOf(Text(id)));
        ShowPairs();
    }
}

bool VbrTool::OnSpin(int id, int delta) {
    const PairIds* p = PairOf(id);
    if (!p || !vbr_->IsOpen()) return false;
    vbr_->OnStep(p->pair, delta);
    ShowPairs();
    return true;
}

void VbrTool::OnDestroy() { vbr_->Close(); }

}  // namespace analysis
