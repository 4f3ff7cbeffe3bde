// TimecodeFields.h - a timecode field of the analysis windows: four two-digit edits (hours,
// minutes, seconds, frames) read and shown as one packed timecode, and the messages by which
// the view's timecode widgets ask their window to step, read or set the field.
#pragma once

#include <cstdint>

#include "platform/ui/dialog.h"

namespace analysis {

// The field's messages to its window: lParam a packed step, the address of a uint32_t to fill
// in, or a packed timecode (dropped or pasted); wParam the hours edit's identifier.
inline constexpr UINT kTimecodeAdd = WM_APP + 0x12C;
inline constexpr UINT kTimecodeQuery = WM_APP + 0x12D;
inline constexpr UINT kTimecodeSet = WM_APP + 0x12F;

struct TimecodeFields {
    int first = 0;  // the hours edit; minutes, seconds and frames follow

    void Declare(nolui::DialogModel& d) const;
    // As Declare, for a field that only shows a timecode (its edits read-only).
    void DeclareReadOnly(nolui::DialogModel& d) const;
    bool Owns(int id) const { return id >= first && id < first + 4; }
    // Each edit's leading number (blanks and a sign allowed), kept to its low 8 bits.
    uint32_t Value(const nolui::DialogModel& d) const;
    void Show(nolui::DialogModel& d, uint32_t tc) const;
    // A filled edit hands the focus on (frames back to hours).
    void Changed(nolui::DialogModel& d, int id) const;
};

// "hh:mm:ss:ff" of a packed timecode.
std::u16string TimecodeText(uint32_t tc);

}  // namespace analysis
