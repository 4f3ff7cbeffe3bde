// AreaDialog.cpp - the "Area setting" dialog.
#include "AreaDialog.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "SettingDialog.h"

namespace settings {

using nolui::ControlKind;

namespace {

constexpr const char16_t* kNotReversed = u"Not reversed";
constexpr const char16_t* kReversed = u"Reversed";

// Position i of the list stands for kInterpolationValues[i], so both tables must keep the same
// order and length: position 5, Lanczos, is stored as 16.
constexpr const char16_t* kInterpolationTexts[] = {
    u"Nearest neighbor",       u"Linear interpolation", u"Cubic interpolation",
    u"B-Spline interpolation", u"Catmull-Rom Spline",   u"Lanczos interpolation"};

// A region edit: which side (source or destination), which member (x, y, w, h).
struct RegionEdit {
    bool source;
    int member;  // 0 x, 1 y, 2 w, 3 h
};

// Each side has four consecutive ids in the order x, y, w, h, so the distance from the first id is
// the member: 1505 gives the destination and member 2, its width. OnChange uses the empty result
// to pass over other edits.
std::optional<RegionEdit> RegionOf(int id) {
    if (id >= 1497 && id <= 1500) return RegionEdit{true, id - 1497};
    if (id >= 1503 && id <= 1506) return RegionEdit{false, id - 1503};
    return std::nullopt;
}

// Expects 0 to 3; the result is a reference, so RegionTyped can assign through it.
int& Member(NolRect& r, int m) { return m == 0 ? r.x : m == 1 ? r.y : m == 2 ? r.w : r.h; }

std::u16string SizeText(int w, int h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d x %d", w, h);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

}  // namespace

CSetRoi::CSetRoi(const AreaValues& values, char16_t separator)
    : DialogModel(u"Area setting"), v_(values), separator_(separator) {
    // Eight margins, 1552 to 1559, and the two zoom factors, 1560 and 1561: all derived values,
    // hence read-only.
    for (int id = 1552; id <= 1561; ++id) Add(id, ControlKind::kEditText).read_only = true;
    Add(1146, ControlKind::kEditText).limit = 4;
    Add(1562, ControlKind::kStaticText);
    Add(1514, ControlKind::kStaticText);
    Add(1515, ControlKind::kStaticText);
    for (int id : {1497, 1498, 1499, 1500, 1503, 1504, 1505, 1506})
        Add(id, ControlKind::kEditText).limit = 6;
    Add(1517, ControlKind::kPushButton, u"Move to center");
    Add(1611, ControlKind::kComboBox);
    Add(1513, ControlKind::kCheckBox, u"Progressive frame");
    Add(1511, ControlKind::kCheckBox, u"Horizontal axis");
    Add(1512, ControlKind::kCheckBox, u"Vertical axis");
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

// GroupDigits takes an unsigned number, so the sign is set aside and put in front afterwards:
// -1234 with a comma gives "-1,234".
void CSetRoi::ShowNumber(int id, int64_t value) {
    std::u16string text = GroupDigits(uint64_t(value < 0 ? -value : value), separator_);
    if (value < 0) text.insert(text.begin(), u'-');
    SetText(id, text);
}

void CSetRoi::OnInit() {
    SetText(1514, SizeText(v_.src_w, v_.src_h));
    SetText(1515, SizeText(v_.dst_w, v_.dst_h));
    // The destination region is pulled into the destination frame.
    NolRect& d = v_.dst_roi;
    // The size is clamped before the position, whose range depends on it: in a frame 720 wide, w
    // 800 and x 10 become w 720 and x 0. The max with 0 keeps the upper bound from falling below
    // the lower one, which std::clamp requires.
    d.w = std::clamp(d.w, 0, std::max(v_.dst_w, 0));
    d.x = std::clamp(d.x, 0, std::max(v_.dst_w - d.w, 0));
    d.h = std::clamp(d.h, 0, std::max(v_.dst_h, 0));
    d.y = std::clamp(d.y, 0, std::max(v_.dst_h - d.h, 0));
    for (int m = 0; m < 4; ++m) {
        ShowNumber(1497 + m, Member(v_.src_roi, m));
        ShowNumber(1503 + m, Member(v_.dst_roi, m));
    }
    ShowMargins(true);
    ShowMargins(false);
    ShowZoom(true);
    ShowZoom(false);
    ShowNumber(1146, v_.ofs_lines);
    ShowFieldOrder();
    SetItems(1611, std::vector<std::u16string>(std::begin(kInterpolationTexts),
                                               std::end(kInterpolationTexts)));
    const auto* at = std::find(std::begin(kInterpolationValues), std::end(kInterpolationValues),
                               v_.interpolation);
    // A stored value that is not in the table shows as position 2, cubic; v_.interpolation is not
    // changed here.
    SetSelection(1611, at == std::end(kInterpolationValues)
                           ? 2
                           : int(at - std::begin(kInterpolationValues)));
    SetChecked(1513, v_.progressive != 0);
    // The mirror value is a pair of bits, 1 for the horizontal axis and 2 for the vertical one, so
    // 3 ticks both boxes. OnCommand puts it together the same way.
    SetChecked(1511, v_.mirror == 1 || v_.mirror == 3);
    SetChecked(1512, v_.mirror == 2 || v_.mirror == 3);
}

// Fills four edits in the order top, bottom, left, right. A region 400 high at y 30 in a frame of
// 480 has 30 above and 50 below. A region reaching past its frame shows a negative margin.
void CSetRoi::ShowMargins(bool source) {
    const NolRect& r = source ? v_.src_roi : v_.dst_roi;
    const int64_t fw = source ? v_.src_w : v_.dst_w;
    const int64_t fh = source ? v_.src_h : v_.dst_h;
    const int first = source ? 1552 : 1556;
    ShowNumber(first, r.y);
    ShowNumber(first + 1, fh - r.h - r.y);
    ShowNumber(first + 2, r.x);
    ShowNumber(first + 3, fw - r.w - r.x);
}

void CSetRoi::ShowZoom(bool horizontal) {
    const int from = horizontal ? v_.src_roi.w : v_.src_roi.h;
    const int to = horizontal ? v_.dst_roi.w : v_.dst_roi.h;
    const int id = horizontal ? 1560 : 1561;
    if (from == 0) {  // no factor for an empty source region
        SetText(id, u"");
        return;
    }
    char buf[64];
    // Output size over source size: 720 pixels scaled to 352 show as 0.4889.
    std::snprintf(buf, sizeof buf, "%.4f", double(to) / double(from));
    SetText(id, std::u16string(buf, buf + std::char_traits<char>::length(buf)));
}

void CSetRoi::ShowFieldOrder() {
    // An odd shift between source and output lines puts the lines of one field where the other
    // belongs. The remainder of a negative odd number is -1, so the test is against 0 and not for
    // 1.
    const int64_t lines = int64_t(v_.ofs_lines) + v_.src_roi.y - v_.dst_roi.y;
    SetText(1562, lines % 2 != 0 ? kReversed : kNotReversed);
}

void CSetRoi::OnChange(int id) {
    if (id == 1146) {
        v_.ofs_lines = int(ParseDigits(Text(1146)));
        ShowFieldOrder();
        return;
    }
    // Region edits are only noted here. Their number is judged when the focus leaves, since a
    // half-typed one could already move the other member of the pair.
    if (RegionOf(id)) modified_.insert(id);
}

void CSetRoi::OnFocusLost(int id) {
    if (!modified_.erase(id)) return;  // only after typing
    RegionTyped(id);
}

// The id must be a region edit, as RegionOf is used without a test; OnChange puts no other id into
// modified_.
void CSetRoi::RegionTyped(int id) {
    const RegionEdit e = *RegionOf(id);
    NolRect& r = e.source ? v_.src_roi : v_.dst_roi;
    const bool horizontal = e.member % 2 == 0;
    const int64_t frame =
        horizontal ? (e.source ? v_.src_w : v_.dst_w) : (e.source ? v_.src_h : v_.dst_h);
    const bool size = e.member >= 2;
    const int64_t typed = ParseDigits(Text(id));
    // Above the frame, or a region left without width or height: the stored value stays.
    if (typed > frame || (size ? typed == 0 : typed == frame)) {
        ShowNumber(id, Member(r, e.member));
        return;
    }
    Member(r, e.member) = int(typed);
    // Position and size on one axis are partners, and the one just typed wins. In a frame 720 wide
    // with x 100, typing the width 700 leaves room for 20, so x becomes 20.
    const int partner = size ? e.member - 2 : e.member + 2;
    if (frame - typed < Member(r, partner)) {
        Member(r, partner) = int(frame - typed);
        ShowNumber((e.source ? 1497 : 1503) + partner, Member(r, partner));
    }
    ShowNumber(id, Member(r, e.member));
    ShowMargins(e.source);
    ShowZoom(horizontal);
    // The field order depends on y, which a typed height can move too, so both vertical edits
    // refresh it.
    if (!horizontal) ShowFieldOrder();
}

void CSetRoi::OnSelection(int id) {
    if (id != 1611) return;
    const int at = Selection(1611);
    if (at >= 0 && at < int(std::size(kInterpolationValues)))
        v_.interpolation = kInterpolationValues[at];
}

void CSetRoi::OnCommand(int id) {
    // A button pressed by a key takes no focus: the edit typed into last is ended first.
    while (!modified_.empty()) OnFocusLost(*modified_.begin());
    switch (id) {
        case 1513:
            v_.progressive = Checked(1513) ? 1 : 0;
            return;
        case 1511:
        case 1512:
            v_.mirror = (Checked(1511) ? 1 : 0) | (Checked(1512) ? 2 : 0);
            return;
        case 1517: {
            NolRect& d = v_.dst_roi;
            if (d.w < v_.dst_w) {
                const int x = (v_.dst_w - d.w) / 2;
                if (x != d.x) {
                    d.x = x;
                    ShowNumber(1503, x);
                }
            }
            if (d.h < v_.dst_h) {
                // Centred with the parity of y kept, so the field order shown stays true.
                int y = (v_.dst_h - d.h) / 2;
                // Height 400 in a frame of 480 centres at 40; if y was 31 the difference is odd,
                // so 41 is taken.
                if ((y - d.y) % 2 != 0) y += y + 1 + d.h <= v_.dst_h ? 1 : -1;
                if (y >= 0 && y != d.y) {
                    d.y = y;
                    ShowNumber(1504, y);
                }
            }
            ShowMargins(false);
            return;
        }
        default:
            DialogModel::OnCommand(id);
            return;
    }
}

}  // namespace settings
