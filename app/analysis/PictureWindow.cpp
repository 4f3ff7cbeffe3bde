// PictureWindow.cpp - the picture settings window's rules.
#include "PictureWindow.h"

#include <algorithm>

#include "PictureListFile.h"
#include "ToolFiles.h"
#include "platform/text.h"

namespace analysis {
namespace {

using nolui::ControlKind;
using nolui::ControlState;

constexpr char16_t kCaption[] = u"Picture settings";

// Ties a trackbar and its edit to the value range they share. The up-down is not listed, as its
// identifier follows from the edit's. The text limit fits the largest value: two digits for pairs
// that end at 64 or lower, three for those that reach 100 to 200.
struct PairSpec {
    int trackbar, edit;
    size_t text_limit;
    SliderSpinEdit::Limits limits;
};
// Low-pass cut-off and strength, high-pass cut-off and strength, vertical filter, dither Y and
// C, quantiser characteristic.
constexpr std::array<PairSpec, 8> kPairs{{
    {1211, 1212, 2, {4, 47, 0, 48, 1, 4}},
    {1214, 1215, 3, {0, 200, 0, 200, 1, 10}},
    {1217, 1218, 2, {4, 47, 0, 48, 1, 4}},
    {1220, 1221, 3, {0, 200, 0, 200, 1, 10}},
    {1227, 1228, 2, {1, 64, 0, 64, 1, 4}},
    {1230, 1231, 3, {0, 128, 0, 128, 1, 8}},
    {1232, 1233, 3, {0, 128, 0, 128, 1, 8}},
    {1234, 1235, 3, {0, 100, 0, 100, 1, 4}},
}};
// Positions in kPairs. PairValue and PairChanged switch on the same positions, so the table's
// order and these numbers must change together. Pairs below kVerticalPair belong to the horizontal
// filters, and dither C is reached as kDitherY + 1.
constexpr size_t kLowCutoff = 0, kHighCutoff = 2, kVerticalPair = 4, kDitherY = 5;

std::u16string Label(int index) { return Utf8ToUtf16(CutoffLabel(index)); }

// What "Letterbox" enables: the line counts with their up-downs, "Reset" and the fill radios.
std::array<int, 8> LetterboxControls() {
    return {Cpic::kTop,
            Cpic::kBottom,
            Cpic::kTop + Cpic::kSpinOffset,
            Cpic::kBottom + Cpic::kSpinOffset,
            Cpic::kReset,
            Cpic::kFillNo,
            Cpic::kFillNo + 1,
            Cpic::kFillNo + 2};
}

// Reads an optional sign and the digits that follow, stopping at the first other character: "12a"
// gives 12, "-5" gives -5 and empty text gives 0. The result is not yet in range; SetLines clamps
// it.
int LinesValue(const std::u16string& text) {
    int64_t v = 0;
    size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == u'-' || text[p] == u'+')) negative = text[p++] == u'-';
    // The cap at 1 << 20 in each round keeps a long run of digits from overflowing, and the result
    // still fits an int.
    for (; p < text.size() && text[p] >= u'0' && text[p] <= u'9'; ++p)
        v = std::min<int64_t>(v * 10 + (text[p] - u'0'), 1 << 20);
    return int(negative ? -v : v);
}

// The widths of the list's columns when the registry has none: a stored width read once stays
// for the rest of the process.
int g_column_widths[2] = {82, 130};
// In column order, matching g_column_widths and the columns OnInit sets: timecode first, then
// description.
constexpr const char* kWidthValues[2] = {"pic_TC_w", "pic_dsc_w"};
constexpr uint32_t kWidestColumn = 10000;  // a stored width above this is not taken

}  // namespace

// Only declares the controls; the values come in OnInit. ItemMode() is still false here because
// list_ does not exist yet, so the choice of controls has to rest on the encoder pointer.
Cpic::Cpic(const ToolContext& context) : ViewerToolWindow(kCaption, context) {
    DeclareCommon();
    if (context_.encoder) DeclareList();
}

// Declares the controls both modes have. The radio buttons get group numbers 1 to 4, one for each
// independent choice: preset group, letterbox fill, DC precision and block scan.
void Cpic::DeclareCommon() {
    Add(kNatural, ControlKind::kRadio, u"Natural").group = 1;
    Add(kNatural + 1, ControlKind::kRadio, u"C.G.").group = 1;
    Add(kNatural + 2, ControlKind::kRadio, u"Animation").group = 1;
    ControlState& entry = Add(kPresetEntry, ControlKind::kSlider);
    entry.min = 0;
    entry.max = kPresetEntries - 1;
    Add(kCaptionEdit, ControlKind::kEditText).limit = 255;
    Add(kLow, ControlKind::kCheckBox, u"Low");
    Add(kLowLabel, ControlKind::kStaticText, u"13.500 MHz");
    Add(kHigh, ControlKind::kCheckBox, u"High");
    Add(kHighLabel, ControlKind::kStaticText, u"13.500 MHz");
    // Three controls for each table row, the up-down taking the trackbar's range. For example,
    // edit 1212 gets the up-down 2212.
    for (const PairSpec& p : kPairs) {
        Add(p.trackbar, ControlKind::kSlider);
        Add(p.edit, ControlKind::kEditText).limit = p.text_limit;
        ControlState& spin = Add(p.edit + kSpinOffset, ControlKind::kUpDown);
        spin.min = p.limits.track_min;
        spin.max = p.limits.track_max;
    }
    Add(kGraph, ControlKind::kStaticText);
    Add(kReadout, ControlKind::kStaticText, u"Gph #1");
    Add(kReadout + 1, ControlKind::kStaticText, u"Gph #2");
    Add(kReadout + 2, ControlKind::kStaticText, u"Gph #3");
    Add(kVertical, ControlKind::kCheckBox, u"Vertical filter");
    Add(kDither, ControlKind::kCheckBox, u"Dithered quantization");
    Add(kLetterbox, ControlKind::kCheckBox, u"Letterbox");
    for (int id : {kTop, kBottom}) {
        Add(id, ControlKind::kEditText).limit = 3;
        ControlState& spin = Add(id + kSpinOffset, ControlKind::kUpDown);
        spin.min = 0;
        spin.max = 128;
        spin.step = 2;
    }
    Add(kReset, ControlKind::kPushButton, u"Reset");
    Add(kFillNo, ControlKind::kRadio, u"No").group = 2;
    Add(kFillNo + 1, ControlKind::kRadio, u"Black").group = 2;
    Add(kFillNo + 2, ControlKind::kRadio, u"White").group = 2;
    Add(kDc8, ControlKind::kRadio, u"8 bits").group = 3;
    Add(kDc8 + 1, ControlKind::kRadio, u"9 bits").group = 3;
    Add(kDc8 + 2, ControlKind::kRadio, u"10 bits").group = 3;
    Add(kScanAuto, ControlKind::kRadio, u"Auto").group = 4;
    Add(kScanAuto + 1, ControlKind::kRadio, u"Zigzag").group = 4;
    Add(kScanAuto + 2, ControlKind::kRadio, u"Alternate").group = 4;
    Add(kFades, ControlKind::kCheckBox, u"Fades on a static scene");
    Add(kBlack, ControlKind::kCheckBox, u"Black screen");
    Add(kProgressive, ControlKind::kCheckBox, u"Progressive frame");
    Add(kMonochrome, ControlKind::kCheckBox, context_.encoder ? u"&Monochrome" : u"Monochrome");
    Add(kLoadPreset, ControlKind::kPushButton, u"Load...");
    Add(kSavePreset, ControlKind::kPushButton, u"Save...");
    Add(kSet, ControlKind::kPushButton, u"&Set");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
    Add(kApply, ControlKind::kPushButton, u"&Apply");
}

void Cpic::DeclareList() {
    Add(kList, ControlKind::kListView);
    Add(1184, ControlKind::kStaticText, u"&TC from");
    from_.Declare(*this);
    // The range only has to be wide: OnSpin works from the delta and the timecode in the field,
    // not from the up-down's position.
    for (int id : {kFromSpin, kToSpin}) {
        ControlState& spin = Add(id, ControlKind::kUpDown);
        spin.min = -1000000;
        spin.max = 1000000;
    }
    Add(kFromToTo, ControlKind::kIconButton, u"..").icon = "go-down";
    Add(kToOn, ControlKind::kCheckBox, u"to");
    to_.Declare(*this);
    Add(kToToFrom, ControlKind::kIconButton, u"..").icon = "go-up";
    Add(kChapters, ControlKind::kPushButton, u"Chapters...");
    Add(kDelete, ControlKind::kPushButton, u"Del");
    Add(kDeleteAll, ControlKind::kPushButton, u"Del all");
    Add(1202, ControlKind::kStaticText, u"List");
    Add(kLoadList, ControlKind::kPushButton, u"Load...");
    Add(kSaveList, ControlKind::kPushButton, u"Save...");
}

// ---- The setting ----

int Cpic::PairValue(size_t pair) const {
    // A cut-off is kept in two fields, a coarse index and a remainder of 0 to 3, and is joined
    // here into the one number the trackbar shows: 7 and 2 give 7 * 4 + 2 = 30. PairChanged does
    // the reverse.
    switch (pair) {
        case 0:
            return pict_.h_filter_idx * 4 + pict_.h_filter_idx2;
        case 1:
            return pict_.h_filter_strength;
        case 2:
            return pict_.h_filter_hpf_idx * 4 + pict_.h_filter_hpf_idx2;
        case 3:
            return pict_.h_filter_hpf_strength;
        case 4:
            return pict_.v_filter_val;
        case 5:
            return pict_.dither_Y_max;
        case 6:
            return pict_.dither_C_max;
        default:
            return pict_.q_char_f;
    }
}

// Takes a value from any of a pair's three controls into the working setting, then brings the
// preset display and, for the horizontal filters, the graph up to date.
void Cpic::PairChanged(size_t pair, int value) {
    const auto byte = [](int v) { return static_cast<unsigned char>(v); };
    // An unchanged horizontal filter value ends here, which saves computing the graph again, for
    // example when an edit is left without a change.
    if (pair < kVerticalPair && value == PairValue(pair)) return;
    switch (pair) {
        case 0:
            // Splits the cut-off as PairValue joins it: 30 is stored as 7 and 2, and 47 as 11 and
            // 3.
            pict_.h_filter_idx = byte(value / 4);
            pict_.h_filter_idx2 = byte(value % 4);
            SetText(kLowLabel, Label(value));
            break;
        case 1:
            pict_.h_filter_strength = byte(value);
            break;
        case 2:
            pict_.h_filter_hpf_idx = byte(value / 4);
            pict_.h_filter_hpf_idx2 = byte(value % 4);
            SetText(kHighLabel, Label(value));
            break;
        case 3:
            pict_.h_filter_hpf_strength = byte(value);
            break;
        case 4:
            pict_.v_filter_val = byte(value);
            break;
        case 5:
            pict_.dither_Y_max = byte(value);
            break;
        case 6:
            pict_.dither_C_max = byte(value);
            break;
        default:
            pict_.q_char_f = byte(value);
            break;
    }
    // Has to follow the switch, since the preset selection is worked out from the setting as it
    // now stands.
    MarkPreset();
    if (pair < kVerticalPair) DrawGraph();
}

void Cpic::EnablePair(size_t pair, bool on) {
    Enable(kPairs[pair].trackbar, on);
    Enable(kPairs[pair].edit, on);
    Enable(kPairs[pair].edit + kSpinOffset, on);
}

// A negative group means that no preset is selected. Identifier 0 then matches none of the three
// radio buttons, so all are cleared, and the entry slider is disabled. Group 1 checks 1206.
void Cpic::ShowPresetSelection() {
    const int group = presets_.group();
    Radio(kNatural, 3, group >= 0 ? kNatural + group : 0);
    SetPos(kPresetEntry, presets_.entry());
    Enable(kPresetEntry, group >= 0);
}

// Hands the working setting and caption to the preset selection and shows the outcome. Call it
// after a change to a value that presets cover.
void Cpic::MarkPreset() {
    presets_.Mark(pict_, caption_);
    SetText(kCaptionEdit, caption_);
    ShowPresetSelection();
}

// Computes the curves from the working setting, counts the run and tells the view, if one has
// registered a callback.
void Cpic::DrawGraph() {
    graph_.Compute(pict_);
    ++graph_draws_;
    if (graph_changed_) graph_changed_();
}

// The curves depend on the size as well as on the setting, so a new size needs a new computation.
void Cpic::ResizeGraph(int width, int height) {
    graph_.Resize(width, height);
    DrawGraph();
}

void Cpic::GraphMouse(int x, int y) {
    const FilterResponseGraph::Readout r = graph_.ReadoutAt(x, y);
    SetText(kReadout, Utf8ToUtf16(r.frequency));
    SetText(kReadout + 1, Utf8ToUtf16(r.gain));
    SetText(kReadout + 2, Utf8ToUtf16(r.decibels));
}

// Checks one button of a run of consecutive identifiers and clears the others. An identifier
// outside the run clears them all, which ShowPresetSelection relies on.
void Cpic::Radio(int first, int count, int on) {
    for (int id = first; id < first + count; ++id) SetChecked(id, id == on);
}

// The one place that changes a single line count, so that the edit, its up-down and the setting
// stay equal. Values outside 0 to 128 are pulled in: -5 becomes 0 and 200 becomes 128.
void Cpic::SetLines(int id, int value) {
    value = std::clamp(value, 0, 128);
    SetText(id, Utf8ToUtf16(std::to_string(value)));
    SetPos(id + kSpinOffset, value);
    (id == kTop ? pict_.fill_lines_top : pict_.fill_lines_bottom) = short(value);
}

// Shows the whole working setting, the counterpart of the single steps in OnCommand. It must run
// whenever pict_ or caption_ is replaced as a whole: by a row, a preset or a file. The pairs must
// have been set up by OnInit before.
void Cpic::ApplyToControls() {
    SetChecked(kLow, pict_.h_filter != 0);
    SetChecked(kHigh, pict_.h_filter_hpf != 0);
    SetChecked(kVertical, pict_.v_filter != 0);
    SetChecked(kDither, pict_.dither != 0);
    for (size_t i = 0; i < kPairs.size(); ++i) pairs_[i].SetValue(PairValue(i));
    // Reads back the value pairs OnCommand writes: 113 and 113 for 10 bits, 113 and 1 for 9 bits.
    // Any other combination is shown as 8 bits.
    if (pict_.intra_dc_precision_9_max == 113 && pict_.intra_dc_precision_10_max == 113)
        Radio(kDc8, 3, kDc8 + 2);
    else if (pict_.intra_dc_precision_9_max == 113 && pict_.intra_dc_precision_10_max == 1)
        Radio(kDc8, 3, kDc8 + 1);
    else
        Radio(kDc8, 3, kDc8);
    // The stored numbers do not follow the button order: 2 is Auto (1246), 0 is Zigzag (1247) and
    // 1 is Alternate (1248). A number above 2 leaves the buttons as they are.
    if (pict_.ALS <= 2) Radio(kScanAuto, 3, pict_.ALS == 2 ? kScanAuto : kScanAuto + 1 + pict_.ALS);
    SetChecked(kProgressive, pict_.progressive_frame != 0);
    SetChecked(kLetterbox, pict_.letter_box != 0);
    SetText(kTop, Utf8ToUtf16(std::to_string(pict_.fill_lines_top)));
    SetText(kBottom, Utf8ToUtf16(std::to_string(pict_.fill_lines_bottom)));
    SetPos(kTop + kSpinOffset, pict_.fill_lines_top);
    SetPos(kBottom + kSpinOffset, pict_.fill_lines_bottom);
    // With fill on, the Y value decides: up to 16 is Black and from 239 White. A value from 17 to
    // 238 matches neither and leaves the buttons unchanged.
    if (pict_.fill == 0)
        Radio(kFillNo, 3, kFillNo);
    else if (pict_.fill_Y_val <= 16)
        Radio(kFillNo, 3, kFillNo + 1);
    else if (pict_.fill_Y_val > 238)
        Radio(kFillNo, 3, kFillNo + 2);
    const bool box = pict_.letter_box != 0;
    for (int id : LetterboxControls()) Enable(id, box);
    SetChecked(kMonochrome, pict_.force_monochrome != 0);
    SetChecked(kBlack, pict_.force_black != 0);
    SetChecked(kFades, pict_.no_move != 0);
    // The frequency labels are otherwise written only by PairChanged, which does not run when a
    // whole setting is loaded.
    SetText(kLowLabel, Label(PairValue(kLowCutoff)));
    SetText(kHighLabel, Label(PairValue(kHighCutoff)));
    EnablePair(0, pict_.h_filter);
    EnablePair(1, pict_.h_filter);
    EnablePair(2, pict_.h_filter_hpf);
    EnablePair(3, pict_.h_filter_hpf);
    EnablePair(kVerticalPair, pict_.v_filter);
    EnablePair(kDitherY, pict_.dither);
    EnablePair(kDitherY + 1, pict_.dither);
    SetText(kCaptionEdit, caption_);
    MarkPreset();
    DrawGraph();
}

// Loads the working setting, sets up the pairs, in item mode builds the list and goes to the
// viewer's start time, and shows everything last. The pairs take their first values from pict_, so
// it has to be filled before them.
void Cpic::OnInit() {
    pict_ = item_.pic0;
    caption_ = CutText(std::u16string(item_.pic0_name, u16len(item_.pic0_name)), 31);
    for (size_t i = 0; i < kPairs.size(); ++i)
        pairs_[i].Init(*this, kPairs[i].edit, kPairs[i].trackbar, kPairs[i].limits, PairValue(i));
    if (context_.encoder) {
        // Once list_ exists ItemMode() is true, and the item mode handlers then use axis_ without
        // checking it, so the two are created together.
        axis_ = std::make_unique<ChapterList>(item_);
        list_ = std::make_unique<PictureSettingList>(item_);
        SetColumns(kList, {u"TC", u"Description"});
        EnableTo(false);
        ShowRows();
        // Row 0 is the fallback: it stays the working setting if no row is in force at the start
        // timecode.
        pict_ = list_->rows()[0].pict;
        caption_ = list_->rows()[0].caption;
        const uint32_t start = item_.cur_conv->TimeToTimeCode(context_.start);
        from_.Show(*this, start);
        to_.Show(*this, start);
        // Comes after both fields are shown, because selecting a row overwrites the to-field with
        // the start of the next row.
        SelectRowInForce(start);
        const uint64_t from_first = context_.start - uint64_t(axis_->ref_offset());
        // The two viewer calls count from different points. A list time is measured from the first
        // clip's source-time origin, while an item frame is counted from the item's first frame,
        // hence the further subtraction of first_in.
        if (item_.ve_rate_conv)
            ShowListTime(from_first, *axis_);
        else
            ShowItemFrame(int64_t(item_.cur_conv->TimeToFrames(from_first - axis_->first_in())));
    }
    ApplyToControls();
}

void Cpic::OnChange(int id) {
    if (id == kPresetEntry) {
        presets_.SelectEntry(Pos(kPresetEntry), pict_, caption_);
        ApplyToControls();
        return;
    }
    for (size_t i = 0; i < kPairs.size(); ++i) {
        if (id == kPairs[i].trackbar) {
            PairChanged(i, pairs_[i].OnScroll(SliderSpinEdit::ScrollCode::Thumb));
            return;
        }
    }
    if (ItemMode()) {
        // A filled timecode edit hands the focus on: from-field, to-field, from-field.
        if ((from_.Owns(id) || to_.Owns(id)) && Text(id).size() == 2) {
            // The fourth edit of a field leads to the first of the other: 1188 goes to 1192 and
            // 1195 back to 1185. Any other edit leads to its neighbour, such as 1186 to 1187.
            const int next = id == kFrom + 3 ? kTo : id == kTo + 3 ? kFrom : id + 1;
            SetFocus(next);
        }
    }
}

// Typed values are taken when the edit is left, not at each keystroke, so a half-typed number
// never reaches the setting from here.
void Cpic::OnFocusLost(int id) {
    for (size_t i = 0; i < kPairs.size(); ++i) {
        if (id == kPairs[i].edit) {
            PairChanged(i, pairs_[i].Commit());
            return;
        }
    }
    if (id == kTop || id == kBottom) {
        SetLines(id, LinesValue(Text(id)));
        return;
    }
    if (id == kCaptionEdit) {
        caption_ = CutText(Text(kCaptionEdit), 31);
        return;
    }
    if (ItemMode()) {
        // Normalised first, then offered to Accept. If the time line refuses the timecode, the
        // field keeps what was typed and the viewer does not move.
        if (from_.Owns(id)) Accept(from_, item_.cur_conv->Normalize(from_.Value(*this)));
        if (to_.Owns(id)) Accept(to_, item_.cur_conv->Normalize(to_.Value(*this)));
    }
}

// Returns true when the up-down is one this window handles itself.
bool Cpic::OnSpin(int id, int delta) {
    for (size_t i = 0; i < kPairs.size(); ++i) {
        if (id == kPairs[i].edit + kSpinOffset) {
            PairChanged(i, pairs_[i].Step(delta));
            return true;
        }
    }
    if (id == kTop + kSpinOffset || id == kBottom + kSpinOffset) {
        const int edit = id - kSpinOffset;
        // Steps from the text in the edit, not from the stored count, so a number typed but not
        // yet committed counts: "40" with a delta of 2 gives 42.
        SetLines(edit, LinesValue(Text(edit)) + delta);
        return true;
    }
    if (ItemMode() && (id == kFromSpin || id == kToSpin)) {
        const TimecodeFields& field = id == kFromSpin ? from_ : to_;
        const uint32_t tc = field.Value(*this);
        // The delta is added within the lowest byte only, and the upper three are kept: 0x01020300
        // with -1 becomes 0x010203FF before Normalize sees it.
        Accept(field,
               item_.cur_conv->Normalize((tc & 0xFFFFFF00u) | ((tc + uint32_t(delta)) & 0xFFu)));
        return true;
    }
    return false;
}

// Messages about the timecode fields. wparam names the field by its first identifier; anything but
// kTo means the from-field.
void Cpic::OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (!ItemMode()) return;
    const TimecodeFields& field = int(wparam) == kTo ? to_ : from_;
    if (msg == kTimecodeAdd) {
        Accept(field, item_.cur_conv->Add(field.Value(*this), uint32_t(lparam)));
    } else if (msg == kTimecodeQuery) {
        // For a query, lparam is the address that receives the packed timecode; zero is ignored.
        if (lparam) *reinterpret_cast<uint32_t*>(lparam) = field.Value(*this);
    } else if (msg == kTimecodeSet) {
        // The timecode is not normalised here, only checked by Accept.
        Accept(field, uint32_t(lparam));
    }
}

// The first switch serves both modes and the second only item mode. The check box cases read the
// box's state as it is when the command arrives and copy it into the setting.
void Cpic::OnCommand(int id) {
    const auto byte = [](int v) { return static_cast<unsigned char>(v); };
    switch (id) {
        case kNatural:
        case kNatural + 1:
        case kNatural + 2:
            presets_.SelectGroup(id - kNatural, pict_, caption_);
            ApplyToControls();
            return;
        case kLow:
        case kHigh:
            (id == kLow ? pict_.h_filter : pict_.h_filter_hpf) = byte(Checked(id));
            EnablePair(id == kLow ? 0 : 2, Checked(id));
            EnablePair(id == kLow ? 1 : 3, Checked(id));
            MarkPreset();
            DrawGraph();
            return;
        case kVertical:
            pict_.v_filter = byte(Checked(id));
            EnablePair(kVerticalPair, Checked(id));
            MarkPreset();
            return;
        case kDither:
            pict_.dither = byte(Checked(id));
            EnablePair(kDitherY, Checked(id));
            EnablePair(kDitherY + 1, Checked(id));
            MarkPreset();
            return;
        // The switches from here to kMonochrome change the setting without MarkPreset or a new
        // graph, unlike the filter and dither cases above.
        case kLetterbox:
            pict_.letter_box = byte(Checked(id));
            for (int c : LetterboxControls()) Enable(c, Checked(id));
            return;
        case kReset:
            SetLines(kTop, 30);
            SetLines(kBottom, 30);
            return;
        case kFillNo:
            pict_.fill = 0, pict_.fill_Y_val = 16, pict_.fill_C_val = 128;
            return;
        case kFillNo + 1:
            pict_.fill = 1, pict_.fill_Y_val = 16, pict_.fill_C_val = 128;
            return;
        case kFillNo + 2:
            // 239 is the lowest Y value that ApplyToControls shows as White.
            pict_.fill = 1, pict_.fill_Y_val = 239, pict_.fill_C_val = 128;
            return;
        case kDc8:
            pict_.intra_dc_precision_9_max = 1, pict_.intra_dc_precision_10_max = 1;
            return;
        case kDc8 + 1:
            pict_.intra_dc_precision_9_max = 113, pict_.intra_dc_precision_10_max = 1;
            return;
        case kDc8 + 2:
            pict_.intra_dc_precision_9_max = 113, pict_.intra_dc_precision_10_max = 113;
            return;
        case kScanAuto:
            pict_.ALS = 2;
            return;
        case kScanAuto + 1:
            pict_.ALS = 0;
            return;
        case kScanAuto + 2:
            pict_.ALS = 1;
            return;
        case kFades:
            pict_.no_move = byte(Checked(id));
            return;
        case kBlack:
            pict_.force_black = byte(Checked(id));
            return;
        case kProgressive:
            pict_.progressive_frame = byte(Checked(id));
            return;
        case kMonochrome:
            pict_.force_monochrome = byte(Checked(id));
            return;
        case kLoadPreset:
            LoadPreset();
            return;
        case kSavePreset:
            SavePreset();
            return;
        case kApply:
            Apply();
            return;
        case IDOK:
            // Applied while the window is still open, since Apply may put up a message box owned
            // by it.
            Apply();
            EndDialog(IDOK);
            return;
        case IDCANCEL:
            // Leaves the working setting and list unapplied. What an earlier "Apply" wrote into
            // the item is not taken back.
            EndDialog(IDCANCEL);
            return;
        default:
            break;
    }
    if (!ItemMode()) return;  // "&Set" and the list's buttons belong to the item window
    switch (id) {
        case kSet:
            SetPicture();
            return;
        case kFromToTo:
            // The range is switched on along with the copy, so the to-field is enabled and "Set"
            // will use it.
            SetChecked(kToOn, true);
            EnableTo(true);
            to_.Show(*this, from_.Value(*this));
            return;
        case kToToFrom:
            from_.Show(*this, to_.Value(*this));
            return;
        case kToOn:
            EnableTo(Checked(kToOn));
            return;
        case kChapters: {
            const TimeConverter& conv = *item_.cur_conv;
            // Removes both the origin offset and the item's in point, so the chapter request
            // carries a frame number counted from the item's first frame.
            const uint64_t t = conv.TimeCodeToTime(from_.Value(*this)) -
                               uint64_t(axis_->ref_offset()) - axis_->first_in();
            if (context_.ask) context_.ask(kOpenChapterAt, int(conv.TimeToFrames(t)));
            return;
        }
        case kDelete:
            DeleteSelected();
            return;
        case kDeleteAll:
            list_->DeleteAll();
            ShowRows();
            SetSelection(kList, 0);
            return;
        case kLoadList:
            LoadList();
            return;
        case kSaveList:
            SaveList();
            return;
        default:
            return;
    }
}

// Template mode writes straight into the base setting. Item mode goes through the list, which
// writes both the base setting and the table.
void Cpic::Apply() {
    if (!ItemMode()) {
        item_.pic0 = pict_;
        u16copy(item_.pic0_name, kPictNameChars, CutText(caption_, 31));
        return;
    }
    // Puts the controls' current state into the list first, so edits are applied even if "Set" was
    // not pressed. If the from-field lies before the item, this adds nothing and the list is still
    // applied.
    SetPicture();
    const PictureSettingList::Stored stored = list_->Apply();
    // 1,025 is row 0 in pic0 plus 1,024 table entries. A list of 1,030 rows therefore reports 5
    // settings as not stored.
    if (stored.left_out > 0) {
        nolui::MessageBox(Window(),
                          Utf8ToUtf16(std::to_string(stored.left_out)) +
                              (stored.left_out == 1 ? u" setting" : u" settings") +
                              u" after the first 1,025 of the list " +
                              (stored.left_out == 1 ? u"was" : u"were") + u" not stored.",
                          kCaption, MB_OK | MB_ICONWARNING);
    }
}

// ---- Preset files ----

void Cpic::LoadPreset() {
    const auto file = ChooseFile(Window(), false, {}, TextFileFilter(), u"txt", "PicDir");
    if (!file) return;
    FileProblem problem;
    if (!ReadPresetFile(file->path, pict_, caption_, problem)) {
        ShowFileProblemText(Window(), kCaption, PresetProblemText(file->path, problem));
        return;  // nothing of the file was taken
    }
    ApplyToControls();
}

void Cpic::SavePreset() {
    // Read from the edit again, as a caption still being typed has not yet gone through
    // OnFocusLost.
    caption_ = CutText(Text(kCaptionEdit), 31);
    const auto file = ChooseFile(Window(), true, {}, TextFileFilter(), u"txt", "PicDir");
    if (!file) return;
    FileProblem problem;
    if (!WritePresetFile(file->path, pict_, caption_, problem))
        ShowFileProblemText(Window(), kCaption, PresetProblemText(file->path, problem));
}

// ---- The list (item mode) ----

void Cpic::ShowRows() {
    // Replaces the shown rows completely, so callers that need a certain row selected set the
    // selection afterwards.
    std::vector<nolui::ControlRow> rows;
    for (const PictureSettingRow& r : list_->rows())
        rows.push_back({{TimecodeText(r.tc()), r.caption}, 0, false});
    SetRows(kList, std::move(rows));
}

// Moves the viewer to a field's timecode: by list time when ve_rate_conv is set, otherwise by the
// frame number within the item.
void Cpic::ShowField(const TimecodeFields& field) {
    const uint32_t tc = field.Value(*this);
    if (item_.ve_rate_conv)
        ShowListTime(item_.cur_conv->TimeCodeToTime(tc) - uint64_t(axis_->ref_offset()), *axis_);
    else
        ShowItemFrame(int64_t(item_.cur_conv->TimeCodeToFrames(tc)) - axis_->frame_offset());
}

// The common way in for timecodes that are typed, stepped or sent by message. A timecode off the
// item's time line changes nothing and returns false.
bool Cpic::Accept(const TimecodeFields& field, uint32_t tc) {
    if (!axis_->Accepts(tc)) return false;
    field.Show(*this, tc);
    // Only the from-field decides which row is being edited; the to-field merely moves the viewer.
    if (field.first == kFrom) SelectRowInForce(tc);
    ShowField(field);
    return true;
}

// Makes the row that covers a timecode the working one and shows the next row's start in the
// to-field, or 0 after the last row. Before row 0 the selection is cleared and the working setting
// stays.
void Cpic::SelectRowInForce(uint32_t tc, bool reload) {
    const int row = list_->RowInForce(tc);
    if (row < 0) {
        SetSelection(kList, -1);
        return;
    }
    // Moving within the span of the same row must not reload it, or changes not yet set would be
    // lost. LoadList passes reload because the row's contents may have changed under the same
    // index.
    if (row == Selection(kList) && !reload) return;
    SetSelection(kList, row);
    const PictureSettingRow& r = list_->rows()[size_t(row)];
    pict_ = r.pict;
    caption_ = r.caption;
    const bool last = size_t(row) + 1 >= list_->rows().size();
    to_.Show(*this, last ? 0 : list_->rows()[size_t(row) + 1].tc());
    ApplyToControls();
}

// Follows a choice made in the list itself. Unlike SelectRowInForce it always loads the row,
// discarding changes not yet set, and moves the from-field to the row's start.
void Cpic::RowFocused(int row) {
    if (row < 0 || row >= int(list_->rows().size())) return;
    const PictureSettingRow& r = list_->rows()[size_t(row)];
    pict_ = r.pict;
    caption_ = r.caption;
    from_.Show(*this, r.tc());
    // With a single row there is no next start to offer, so the to-field keeps its timecode.
    if (list_->rows().size() > 1) {
        const bool last = size_t(row) + 1 >= list_->rows().size();
        to_.Show(*this, last ? 0 : list_->rows()[size_t(row) + 1].tc());
    }
    // The list time is taken from the row's own record, so it need not be derived from the
    // timecode as ShowField does.
    const uint64_t t = PictRelativeTime(r.pict);
    if (item_.ve_rate_conv)
        ShowListTime(t, *axis_);
    else
        ShowItemFrame(int64_t(item_.cur_conv->TimeToFrames(t - axis_->first_in())));
    ApplyToControls();
}

void Cpic::OnSelection(int id) {
    if (id == kList && ItemMode()) RowFocused(Selection(kList));
}

// Returns false for other keys and controls, which marks them as not handled here.
bool Cpic::OnKey(int id, UINT key) {
    if (id != kList || key != nolui::kKeyDelete) return false;
    DeleteSelected();
    return true;
}

void Cpic::DeleteSelected() {
    if (!ItemMode()) return;
    const int next = list_->Delete(Selection(kList));
    if (next < 0) return;  // nothing, or only row 0, was selected
    ShowRows();
    SetSelection(kList, next);
}

void Cpic::EnableTo(bool on) {
    for (int id = kTo; id < kTo + 4; ++id) Enable(id, on);
    Enable(kToSpin, on);
    Enable(kToToFrom, on);
}

// Stores the working setting at the from-field and selects the row that now holds it. The
// to-field's value is always passed, but counts only while "to" is checked.
void Cpic::SetPicture() {
    caption_ = CutText(Text(kCaptionEdit), 31);
    const uint32_t from = from_.Value(*this);
    const int row = list_->Set(pict_, caption_, from, Checked(kToOn), to_.Value(*this));
    // The list refused a start before the item's first timecode, so the field is put on that first
    // timecode and nothing else is done.
    if (row < 0) {
        from_.Show(*this, TimeCodeToWord(item_.xe_TCi));
        return;
    }
    ShowRows();
    SetSelection(kList, row);
}

// A template's item has no frame to show, so the base class's handling is left out there.
void Cpic::Activated() {
    if (ItemMode()) ViewerToolWindow::Activated();
}

ToolWindowLayout Cpic::StoredLayout() const {
    ToolWindowLayout layout;
    if (!ItemMode()) return layout;
    layout.list = kList;
    for (size_t c = 0; c < 2; ++c) {
        const std::optional<uint32_t> v = StoredValue(kWidthValues[c]);
        // A missing value, 0 or one above 10,000 leaves the last width taken, at first 82 and 130.
        // An accepted one is remembered for all later windows, although this method is const.
        if (v && *v > 0 && *v <= kWidestColumn) g_column_widths[c] = int(*v);
        layout.columns.push_back(g_column_widths[c]);
    }
    return layout;
}

// A negative width is stored as 0, which StoredLayout passes over on the next read.
void Cpic::StoreLayout(const ToolWindowLayout& layout) {
    if (!ItemMode()) return;
    for (size_t c = 0; c < layout.columns.size() && c < 2; ++c)
        StoreValue(kWidthValues[c], std::max(layout.columns[c], 0));
}

void Cpic::LoadList() {
    const auto file = ChooseFile(Window(), false, {}, ListFileFilter(), u"txt", "PicListDir");
    if (!file) return;
    // The file is read into a separate vector and merged only after the whole read succeeded, so a
    // bad file cannot leave the list half changed.
    std::vector<PictureRow> rows;
    FileProblem problem;
    if (!ReadPictureList(file->path, *item_.cur_conv, rows, problem)) {
        ShowFileProblemText(Window(), kCaption, PictureListProblemText(file->path, problem));
        return;  // the rows stay
    }
    list_->Merge(rows);
    ShowRows();
    // The selected row's record, loaded or not, becomes the working setting.
    SelectRowInForce(from_.Value(*this), true);
}

void Cpic::SaveList() {
    const auto file = ChooseFile(Window(), true, {}, ListFileFilter(), u"txt", "PicListDir");
    if (!file) return;
    std::vector<PictureRow> rows;
    // Saves the rows as the list holds them. Changes in the controls that have not been set are
    // not included.
    for (const PictureSettingRow& r : list_->rows()) rows.push_back({r.tc(), r.pict, r.caption});
    FileProblem problem;
    // The second filter of the file dialog selects the comma form; any other choice writes blanks.
    const PictureListForm form =
        file->filter_index == 2 ? PictureListForm::Comma : PictureListForm::Blank;
    if (!WritePictureList(file->path, rows, form, problem))
        ShowFileProblemText(Window(), kCaption, PictureListProblemText(file->path, problem));
}

// Nothing to do here: list_ and axis_ are freed with the window object.
void Cpic::OnDestroy() {}

}  // namespace analysis
