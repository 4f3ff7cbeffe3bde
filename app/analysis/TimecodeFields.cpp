// TimecodeFields.cpp - the four edits of a timecode field.
#include "TimecodeFields.h"

#include <cstdio>

namespace analysis {

// The edits take four consecutive identifiers from first, in the order Value and Show pack the
// bytes; Changed relies on the same run to find the next edit.
void TimecodeFields::Declare(nolui::DialogModel& d) const {
    for (int i = 0; i < 4; ++i) d.Add(first + i, nolui::ControlKind::kEditText).limit = 2;
}

void TimecodeFields::DeclareReadOnly(nolui::DialogModel& d) const {
    for (int i = 0; i < 4; ++i) {
        nolui::ControlState& edit = d.Add(first + i, nolui::ControlKind::kEditText);
        edit.limit = 2;
        edit.read_only = true;
    }
}

uint32_t TimecodeFields::Value(const nolui::DialogModel& d) const {
    uint32_t tc = 0;
    for (int i = 0; i < 4; ++i) {
        const std::u16string& t = d.Text(first + i);
        size_t p = 0;
        while (p < t.size() && (t[p] == u' ' || t[p] == u'\t')) ++p;
        // A sign counts only directly before the digits; an edit without leading digits reads as
        // 0.
        bool negative = false;
        if (p < t.size() && (t[p] == u'-' || t[p] == u'+')) negative = t[p++] == u'-';
        uint32_t v = 0;
        for (; p < t.size() && t[p] >= u'0' && t[p] <= u'9'; ++p)
            v = v * 10 + uint32_t(t[p] - u'0');
        // Unsigned negation wraps, so "-1" becomes 0xFFFFFFFF and the mask below keeps 0xFF.
        if (negative) v = 0u - v;
        // Hours land in the top byte and frames in the lowest: 01:02:03:04 packs to 0x01020304.
        tc |= (v & 0xFFu) << (8 * (3 - i));
    }
    return tc;
}

void TimecodeFields::Show(nolui::DialogModel& d, uint32_t tc) const {
    for (int i = 0; i < 4; ++i) {
        // Room for the largest byte, "255", and its terminator.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02u", (tc >> (8 * (3 - i))) & 0xFFu);
        // %02u writes a third digit for bytes above 99. digits[2] is the terminator for "07"
        // (length 2) and a digit for "255" (length 3).
        d.SetText(first + i, std::u16string(digits, digits + 2 + (digits[2] != 0)));
    }
}

void TimecodeFields::Changed(nolui::DialogModel& d, int id) const {
    if (Owns(id) && d.Text(id).size() == 2) d.SetFocus(id == first + 3 ? first : id + 1);
}

std::u16string TimecodeText(uint32_t tc) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", tc >> 24, (tc >> 16) & 0xFFu,
                  (tc >> 8) & 0xFFu, tc & 0xFFu);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace analysis
