// ListNames.h - names that a line of an encode list can hold.
//
// A list is written one value a line; a name with a line break (CR, LF) would be written as
// several lines and read back as other keys, and no other control character belongs in a name a
// person gave. Such a name is refused wherever a file is added, and shown in messages with its
// control characters spelled out. Header-only: the job list program and the application library
// both judge names by it.
#pragma once

#include <string>
#include <string_view>

namespace list_names {

inline bool IsControl(char16_t c) { return (c >= 0x01 && c < 0x20) || c == 0x7F; }

}  // namespace list_names

// Why a line of an encode list cannot hold `name`; empty when it can.
inline std::u16string NameLineRefusal(std::u16string_view name) {
    bool breaks = false, control = false;
    for (char16_t c : name) {
        if (c == u'\n' || c == u'\r')
            breaks = true;
        else if (list_names::IsControl(c))
            control = true;
    }
    if (!breaks && !control) return {};
    return std::u16string(u"the name holds ") +
           (breaks ? u"a line break" : u"a control character") +
           u", which a line of an encode list cannot hold (it would be read back as other lines)";
}

// `name` with each control character shown as "\n", "\r" or "\xNN".
inline std::u16string VisibleName(std::u16string_view name) {
    std::u16string out;
    for (char16_t c : name) {
        if (c == u'\n') {
            out += u"\\n";
        } else if (c == u'\r') {
            out += u"\\r";
        } else if (list_names::IsControl(c)) {
            static constexpr char16_t kHex[] = u"0123456789ABCDEF";
            out += u"\\x";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}
