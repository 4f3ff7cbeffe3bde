// Number fields and small ports the video settings dialogs share.
#pragma once

#include <cstdint>
#include <string>

namespace lumo {

// The number made of the decimal digits of `text` in order, every other character skipped (at
// most 31 characters read); 0 without digits. Saturates instead of overflowing.
int32_t DigitsValue(const std::u16string& text);

// Whether the Shift key is held (the view installs the platform's answer; none: not held).
using ShiftState = bool (*)();
ShiftState SetShiftState(ShiftState state);
bool ShiftHeld();

}  // namespace lumo
