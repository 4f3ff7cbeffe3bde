// SliderSpinEdit.cpp - the trackbar and spin edit pair.
#include "SliderSpinEdit.h"

#include <algorithm>
#include <string>

#include "platform/text.h"

namespace {

// Keeps a number edit and a trackbar showing one value, with the dialog's controls as the only
// store of it. Init binds the pair, and no control is touched until it succeeds. Scrolling and
// Commit clamp to the lowest and highest limits, Step refuses to leave them, and SetValue writes
// what it is given.
std::u16string NumberText(int v) {
    const std::string digits = std::to_string(v < 0 ? -int64_t(v) : int64_t(v));
    std::u16string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(UserThousandsSeparator());
        text.push_back(char16_t(digits[i]));
    }
    return v < 0 ? u"-" + text : text;
}

}  // namespace

bool SliderSpinEdit::Init(nolui::DialogModel& dialog, int edit_id, int trackbar_id,
                          const Limits& limits, int start) {
    if (!dialog.Has(edit_id) || !dialog.Has(trackbar_id)) return false;
    dialog_ = &dialog;
    edit_ = edit_id;
    trackbar_ = trackbar_id;
    limits_ = limits;
    // OnScroll divides by these steps and Ticks advances by one, so 0 would divide by zero or loop
    // forever.
    limits_.line_step = std::max(limits_.line_step, 1);
    limits_.page_step = std::max(limits_.page_step, 1);
    dialog.SetRange(trackbar_, limits.track_min, limits.track_max);
    SetValue(start);
    return true;
}

void SliderSpinEdit::SetValue(int v) {
    if (!dialog_) return;
    dialog_->SetText(edit_, NumberText(v));
    dialog_->SetPos(trackbar_, v);
}

int SliderSpinEdit::GetValue() const {
    if (!dialog_) return 0;
    const std::u16string& text = dialog_->Text(edit_);
    int64_t v = 0;
    for (size_t i = 0; i < text.size() && i < 31; ++i) {
        // Skipping non-digits lets grouped text such as "1,234" read as 1234; the cap at 2^30
        // keeps long input within int.
        if (text[i] >= u'0' && text[i] <= u'9')
            v = std::min<int64_t>(v * 10 + (text[i] - u'0'), 1 << 30);
    }
    return int(v);
}

int SliderSpinEdit::OnScroll(ScrollCode code) {
    if (!dialog_) return 0;
    int v = dialog_->Pos(trackbar_);
    if (code != ScrollCode::Thumb) {
        const int step = code == ScrollCode::Line ? limits_.line_step : limits_.page_step;
        // Line and page moves snap to the nearest multiple: position 47 with step 10 becomes 50. A
        // thumb drag keeps its exact position.
        v = (v + step / 2) / step * step;
    }
    const int clamped = std::clamp(v, limits_.lowest, limits_.highest);
    SetValue(clamped);
    return clamped;
}

int SliderSpinEdit::Step(int delta) {
    const int old = GetValue();
    const int64_t v = int64_t(old) + delta;
    // A step past a limit is dropped whole rather than shortened to reach it.
    if (v < limits_.lowest || v > limits_.highest) return old;
    SetValue(int(v));
    return int(v);
}

int SliderSpinEdit::Commit() {
    if (!dialog_) return 0;
    const int value = GetValue();
    const int clamped = std::clamp(value, limits_.lowest, limits_.highest);
    // The text is rewritten only when clamping changed the value, while the trackbar follows in
    // either case.
    if (clamped != value) dialog_->SetText(edit_, NumberText(clamped));
    dialog_->SetPos(trackbar_, clamped);
    return clamped;
}

std::vector<int> SliderSpinEdit::Ticks() const {
    std::vector<int> ticks;
    // Both ends are left out: page step 25 and maximum 100 give 25, 50 and 75.
    for (int t = limits_.page_step; t < limits_.track_max; t += limits_.page_step)
        ticks.push_back(t);
    return ticks;
}
