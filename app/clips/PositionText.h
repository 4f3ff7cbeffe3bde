// PositionText.h - reading positions back from the texts of the trimming dialog and the player's
// named-position list: frame fields (digits only), timecode cells ("h:m:s:f") and named
// position lines ("hh:mm:ss:ff name"). Names are kept whole, however long; the caller cuts them
// to what it stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clips {

// The number of a frame field: the digits among its first 31 characters (a minus sign and
// thousands separators are skipped, so it is never negative); it stops growing at INT32_MAX.
int32_t ReadFrameField(std::u16string_view text);

// A timecode cell read back as four signed numbers separated by ':' (each may be preceded by
// blanks and a sign), packed field by field. Nothing when fewer than four numbers are found.
std::optional<uint32_t> ParseTimecodeCell(std::u16string_view text);

struct NamedPosition {
    uint32_t tc = 0;      // packed timecode
    std::u16string name;  // the rest of the line after the blanks that follow the timecode
};

// A named position line: four numbers of at most two characters each (sign included) separated
// by ':', then blanks, then the name up to the end of the line. Nothing when the four numbers
// are not there.
std::optional<NamedPosition> ParseNamedPosition(std::u16string_view line);

// The first `count` UTF-16 units of a name (never splitting a surrogate pair).
std::u16string CutName(std::u16string_view name, size_t count);

}  // namespace clips
