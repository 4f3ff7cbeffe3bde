// FieldText.cpp - number fields and the Shift port.
#include "FieldText.h"

#include <atomic>
#include <limits>

namespace lumo {

// Turns typed text into a clamped number by keeping only its digits, so "1a2" gives 12, and holds
// one process-wide callback that answers whether Shift is down.
int32_t DigitsValue(const std::u16string& text) {
    int64_t value = 0;
    const size_t n = text.size() < 31 ? text.size() : 31;
    for (size_t i = 0; i < n; ++i) {
        const char16_t ch = text[i];
        if (ch < u'0' || ch > u'9') continue;
        value = value * 10 + (ch - u'0');
        // Clamping at each digit keeps the next multiplication by ten well inside 64 bits.
        if (value > std::numeric_limits<int32_t>::max())
            value = std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

namespace {
std::atomic<ShiftState> g_shift{nullptr};
}

ShiftState SetShiftState(ShiftState state) { return g_shift.exchange(state); }

bool ShiftHeld() {
    ShiftState s = g_shift.load();
    return s && s();
}

}  // namespace lumo
