// VideoSettings.cpp - the video settings dialog.
#include "VideoSettings.h"

#include <algorithm>
#include <cstring>

#include "FieldText.h"
#include "MatrixDialog.h"
#include "SmallDialogs.h"
#include "platform/ui/modal.h"

namespace lumo {

using namespace vset_id;

namespace {

constexpr int kMaxM = 3;
constexpr int kMaxNM = 5;
// The largest kMaxM and kMaxNM multiply to exactly this, 3 * 5 = 15, so dividing it by m_ * nm_
// gives at least 1. Raising either maximum alone could make limit_ 0, leaving no valid multiplier.
constexpr int kLongestGop = 15;
constexpr int kMaxSeq = 128;
constexpr int kMinPacket = 128;
constexpr int kMaxPacket = 2048;
constexpr size_t kPatternChars = 158;

// The upper bound is applied last, so it wins if the two ever cross.
int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// Builds one sub-sequence of m * nm letters, repeats it `multiplier` times per GOP, and writes as
// many whole GOPs as fit, each led by a slash. A multiplier of zero or less counts as 1. With 3, 4
// and 1 the sub-sequence is IBBPBBPBBPBB, and 158 / 13 = 12 GOPs make 156 characters.
std::u16string GopPatternText(int m, int nm, int multiplier) {
    m = Clamp(m, 1, kMaxM);
    nm = Clamp(nm, 1, kMaxNM);
    const int k = multiplier > 0 ? multiplier : 1;
    std::u16string sub = u"I";
    for (int g = 0; g < nm; ++g) {
        sub.append(size_t(m - 1), u'B');
        sub.push_back(u'P');
    }
    sub.pop_back();
    // The 1 added to the GOP length is its slash.
    const int gops = int(kPatternChars) / (m * nm * k + 1);
    std::u16string text;
    for (int g = 0; g < gops; ++g) {
        text.push_back(u'/');
        for (int i = 0; i < k; ++i) text += sub;
    }
    if (text.size() > kPatternChars) text.resize(kPatternChars);
    return text;
}

Cvset::Cvset(JobItem& item) : DialogModel(u"Video settings"), item_(item) {
    using nolui::ControlKind;
    Add(kGopText, ControlKind::kStaticText, u"/IBBPBBPBBPBB/IBBPBBPBBPBB/");
    Add(kM, ControlKind::kNumberEdit).limit = 1;
    Add(kNM, ControlKind::kNumberEdit).limit = 1;
    Add(kGopHeader, ControlKind::kNumberEdit).limit = 2;
    Add(kSeqHeader, ControlKind::kNumberEdit).limit = 3;
    Add(kSeqEnd, ControlKind::kCheckBox, u"Add sequence &end code");
    Add(kLastI, ControlKind::kCheckBox, u"Encode the last frame as an &I frame");
    Add(kMultiangle, ControlKind::kCheckBox, u"&DVD Video multiangle");
    Add(kClosedGops, ControlKind::kCheckBox, u"&Close all GOPs");
    Add(kFixedGop, ControlKind::kCheckBox, u"Disable &auto I frame insertion");
    Add(kEqualGop, ControlKind::kCheckBox, u"Equalize each GOP's &bit length");
    Add(kNoMatrixSwitch, ControlKind::kCheckBox, u"Disable adaptive Q-matri&x switching");
    Add(kPanscan, ControlKind::kCheckBox, u"&Panscan");
    Add(kTopFirst, ControlKind::kCheckBox, u"Output &top field first stream");
    Add(kOffsetLine, ControlKind::kNumberEdit).limit = 2;
    // The group numbers keep the two pairs of radio buttons independent of each other.
    Add(kLum16, ControlKind::kRadio, u"&16 - 235").group = 1;
    Add(kLum0, ControlKind::kRadio, u"&0 - 255").group = 1;
    Add(kLinear, ControlKind::kRadio, u"Linear").group = 2;
    Add(kNonlinear, ControlKind::kRadio, u"Nonlinear").group = 2;
    Add(kMatrices, ControlKind::kPushButton, u"&Quantizer matrices...");
    // Digits only, but with the thousands separator of the shown value.
    Add(kPacket, ControlKind::kEditText).limit = 6;
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

void Cvset::OnInit() {
    // The matrices are edited in this working set and reach the item only through Apply.
    mats_ = MakeMatrixSet(item_.ve_qmat_intra, item_.ve_qmat_inter);
    // Files and templates may carry any number: each field is shown inside its range, and the
    // GOP length is kept as it is unless the user changes the structure.
    m_ = Clamp(item_.ve_B_cnt + 1 > 0 ? item_.ve_B_cnt + 1 : 1, 1, kMaxM);
    // The item counts from zero what the dialog counts from one: a ve_P_cnt of 3 is shown as 4.
    nm_ = Clamp(item_.ve_P_cnt + 1 > 0 ? item_.ve_P_cnt + 1 : 1, 1, kMaxNM);
    limit_ = kLongestGop / (m_ * nm_);
    // Integer division drops a remainder: with m_ 3 and nm_ 2, limit_ is 2 and a stored length of
    // 13 shows as 2.
    mult_ = Clamp(item_.ve_GOP_cnt / (m_ * nm_), 1, limit_);
    seq_ = Clamp(item_.ve_SEQ_cnt, 1, kMaxSeq);
    packet_ = Clamp(item_.xe_ps_pkt_siz, kMinPacket, kMaxPacket);
    structure_changed_ = false;
    modified_.clear();
    // Kept for Cancel, because the display extension dialog opened from the Panscan box works on
    // the item itself.
    dpy_ = DisplayExtensionValues::Of(item_);
    dpy_custom_ = item_.ve_seq_dpy_ext_custom_config;

    SetText(kM, NumberText(m_));
    SetText(kNM, NumberText(nm_));
    SetText(kGopHeader, NumberText(mult_));
    SetText(kSeqHeader, NumberText(seq_));
    SetText(kPacket, NumberText(packet_));
    // With a limit of 1 there is nothing to choose, as for m_ 3 and nm_ 4.
    Enable(kGopHeader, limit_ > 1);

    SetChecked(kSeqEnd, item_.ve_SEQ_END != 0);
    SetChecked(kLastI, item_.ve_last_frame_should_be_I != 0);
    SetChecked(kClosedGops, item_.ve_closed_GOP_all != 0);
    SetChecked(kFixedGop, item_.ve_fixed_GOP != 0);
    SetChecked(kEqualGop, item_.ve_CBR_fixed_VBV_delay != 0);
    SetChecked(kPanscan, item_.ve_seq_dpy_ext_enabled != 0);
    SetChecked(kTopFirst, item_.ve_top_first != 0);
    // The box is worded as a disabling, so it shows the inverse of the item's flag.
    SetChecked(kNoMatrixSwitch, item_.ve_adjust_q_matrix == 0);
    // Multiangle has no field of its own in the item: it is on exactly when these three flags are,
    // and then holds their boxes locked.
    const bool all = item_.ve_closed_GOP_all && item_.ve_fixed_GOP && item_.ve_CBR_fixed_VBV_delay;
    SetChecked(kMultiangle, all);
    for (int id : {kClosedGops, kFixedGop, kEqualGop}) Enable(id, !all);

    ShowGop();
    SetText(kOffsetLine, NumberText(item_.ve_ofs_lines));
    // A level or scale type outside 0 and 1 checks neither button and stays as it is.
    SetChecked(kLum16, item_.ve_lum_level == 0);
    SetChecked(kLum0, item_.ve_lum_level == 1);
    SetChecked(kLinear, item_.ve_q_scale_type == 0);
    SetChecked(kNonlinear, item_.ve_q_scale_type == 1);
}

void Cvset::ShowGop() { SetText(kGopText, GopPatternText(m_, nm_, mult_)); }

// Maps an edit to the number behind it. Null marks an edit without range or spin handling, such as
// kOffsetLine, whose text is read only in Apply.
int* Cvset::ValueOf(int edit_id) {
    switch (edit_id) {
        case kM:
            return &m_;
        case kNM:
            return &nm_;
        case kGopHeader:
            return &mult_;
        case kSeqHeader:
            return &seq_;
        case kPacket:
            return &packet_;
        default:
            return nullptr;
    }
}

// The default case is the packet size, so callers must pass only ids that ValueOf knows. The
// multiplier's upper bound moves with limit_.
void Cvset::Bounds(int edit_id, int* lo, int* hi) const {
    *lo = 1;
    switch (edit_id) {
        case kM:
            *hi = kMaxM;
            break;
        case kNM:
            *hi = kMaxNM;
            break;
        case kGopHeader:
            *hi = limit_;
            break;
        case kSeqHeader:
            *hi = kMaxSeq;
            break;
        default:
            *lo = kMinPacket;
            *hi = kMaxPacket;
            break;
    }
}

int Cvset::SpinStep(int updown_id) { return updown_id == kPacket + kSpinOffset ? 128 : 1; }

// A step that would leave the range is refused whole, not shortened: 2000 + 128 exceeds 2048, so
// the packet size stays at 2000. The sum is made in 64 bits so that a large delta cannot overflow.
bool Cvset::Spin(int updown_id, int delta) {
    const int edit = updown_id - kSpinOffset;
    int* value = ValueOf(edit);
    if (!value || !Enabled(edit)) return false;
    int lo, hi;
    Bounds(edit, &lo, &hi);
    const int64_t proposed = int64_t(*value) + delta;
    if (proposed < lo || proposed > hi) return false;
    SetText(edit, NumberText(int(proposed)));
    SetStructure(edit, int(proposed));
    return true;
}

// Stores a value already within bounds, for an id that ValueOf knows. Returning early on an equal
// value matters: retyping the same number must not mark the structure changed, or Apply would
// rewrite the item's GOP fields.
void Cvset::SetStructure(int id, int value) {
    int* field = ValueOf(id);
    if (*field == value) return;
    *field = value;
    if (id == kM || id == kNM) {
        limit_ = kLongestGop / (m_ * nm_);
        Enable(kGopHeader, limit_ > 1);
        // A new structure takes the longest GOP allowed: m_ 3 and nm_ 2 give 15 / 6 = 2, that is
        // 12 frames. The multiplier set before is discarded.
        mult_ = limit_;
        SetText(kGopHeader, NumberText(mult_));
    }
    if (id == kM || id == kNM || id == kGopHeader) {
        structure_changed_ = true;
        ShowGop();
    }
}

// Typing only notes the field, once; the number is parsed and clamped when the focus leaves or on
// OK, so half-typed values are not corrected.
void Cvset::OnChange(int id) {
    if (ValueOf(id) && std::find(modified_.begin(), modified_.end(), id) == modified_.end())
        modified_.push_back(id);
}

void Cvset::OnFocusLost(int id) {
    auto it = std::find(modified_.begin(), modified_.end(), id);
    if (it == modified_.end()) return;
    modified_.erase(it);
    int lo, hi;
    Bounds(id, &lo, &hi);
    // A 9 typed into kM becomes 3 here, and the corrected number is written back to the edit.
    const int value = Clamp(DigitsValue(Text(id)), lo, hi);
    SetText(id, NumberText(value));
    SetStructure(id, value);
}

void Cvset::OnCommand(int id) {
    switch (id) {
        // Ticking sets and locks the three boxes; unticking clears all three, whatever they were
        // before, and unlocks them.
        case kMultiangle: {
            const bool on = Checked(kMultiangle);
            for (int box : {kClosedGops, kFixedGop, kEqualGop}) {
                SetChecked(box, on);
                Enable(box, !on);
            }
            break;
        }
        case kClosedGops:
        case kFixedGop:
        case kEqualGop:
            // Ticking the last of the three by hand has the same result as ticking Multiangle,
            // which is then the only way to release them.
            if (Checked(kClosedGops) && Checked(kFixedGop) && Checked(kEqualGop)) {
                SetChecked(kMultiangle, true);
                for (int box : {kClosedGops, kFixedGop, kEqualGop}) Enable(box, false);
            }
            break;
        case kPanscan:
            // The extra dialog opens only when the box is being ticked with Shift held; a result
            // of 0 takes the tick back.
            if (Checked(kPanscan) && ShiftHeld() && RunDisplayExtension(item_, Window()) == 0)
                SetChecked(kPanscan, false);
            break;
        case kMatrices: {
            Cqmat matrices(mats_);
            if (nolui::RunModal(matrices, Window()) == IDOK) mats_ = matrices.matrices();
            break;
        }
        case IDOK:
            // A number typed without leaving its field counts as well.
            for (int edit : std::vector<int>(modified_)) OnFocusLost(edit);
            Apply();
            EndDialog(IDOK);
            break;
        case IDCANCEL:
            // Only the display extension values can have changed in the item before OK, so
            // restoring them is enough to undo the dialog.
            dpy_.WriteTo(item_);
            item_.ve_seq_dpy_ext_custom_config = dpy_custom_;
            EndDialog(IDCANCEL);
            break;
        default:
            break;
    }
}

void Cvset::Apply() {
    // The GOP fields are written only when the structure was changed here: a GOP length that is
    // not a whole number of sub-sequences, or a value shown clamped, stays as the item has it.
    if (structure_changed_) {
        // The inverse of OnInit: 3, 2 and a multiplier of 2 are stored as 2, 1 and 12.
        item_.ve_B_cnt = m_ - 1;
        item_.ve_P_cnt = nm_ - 1;
        item_.ve_GOP_cnt = mult_ * m_ * nm_;
    }
    // Unlike the GOP fields, this and the packet size are written even when untouched, so a stored
    // 0 becomes 1.
    item_.ve_SEQ_cnt = seq_;
    item_.ve_SEQ_END = Checked(kSeqEnd);
    item_.ve_last_frame_should_be_I = Checked(kLastI);
    item_.ve_closed_GOP_all = Checked(kClosedGops);
    item_.ve_fixed_GOP = Checked(kFixedGop);
    item_.ve_CBR_fixed_VBV_delay = Checked(kEqualGop);
    item_.ve_seq_dpy_ext_enabled = Checked(kPanscan);
    item_.ve_top_first = Checked(kTopFirst);
    item_.ve_adjust_q_matrix = Checked(kNoMatrixSwitch) ? 0 : 1;
    item_.ve_ofs_lines = DigitsValue(Text(kOffsetLine));
    // With neither button checked, the item's unusual value survives; the same holds for the scale
    // type below.
    if (Checked(kLum16))
        item_.ve_lum_level = 0;
    else if (Checked(kLum0))
        item_.ve_lum_level = 1;
    if (Checked(kLinear))
        item_.ve_q_scale_type = 0;
    else if (Checked(kNonlinear))
        item_.ve_q_scale_type = 1;
    std::memcpy(item_.ve_qmat_intra, mats_.Matrix(0), 64);
    std::memcpy(item_.ve_qmat_inter, mats_.Matrix(1), 64);
    // Rounds to the nearest multiple of 128, halves upward: 1000 gives 1064 / 128 = 8, so 1024.
    // The clamped range keeps the result between 128 and 2048.
    item_.xe_ps_pkt_siz = (packet_ + 64) / 128 * 128;
}

// Returns IDOK once the settings are in `item`, or IDCANCEL with the item as it was.
int RunVideoSettings(JobItem& item, HWND owner) {
    Cvset dialog(item);
    return nolui::RunModal(dialog, owner);
}

}  // namespace lumo
