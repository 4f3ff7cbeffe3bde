// libFuzzer target: the position texts of the trimming dialog and the named-position list (the
// input read as UTF-16 units). Names come back whole and without a line break, cuts stay within
// their length, and a position written out again reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PositionText.h"
#include "TimeBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(char16_t(data[i] | (data[i + 1] << 8)));

    if (clips::ReadFrameField(text) < 0) std::abort();
    (void)clips::ParseTimecodeCell(text);

    const auto p = clips::ParseNamedPosition(text);
    if (!p) return 0;
    if (p->name.size() > text.size() || p->name.find(u'\n') != std::u16string::npos) std::abort();
    for (size_t count : {size_t(0), size_t(1), size_t(29), size_t(63)}) {
        const std::u16string cut = clips::CutName(p->name, count);
        if (cut.size() > count || p->name.compare(0, cut.size(), cut) != 0) std::abort();
    }

    // Written as the list writes it, the position reads back the same (for fields of 0..99 and a
    // name that does not start with a blank).
    const int h = TcHours(p->tc), m = TcMinutes(p->tc), s = TcSeconds(p->tc), f = TcFrames(p->tc);
    if (h > 99 || m > 99 || s > 99 || f > 99) return 0;
    if (!p->name.empty() && (p->name[0] == u' ' || p->name[0] == u'\t' || p->name[0] == u'\r' ||
                             p->name[0] == u'\v' || p->name[0] == u'\f'))
        return 0;
    char head[32];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d:%02d  ", h, m, s, f);
    std::u16string line(head, head + std::char_traits<char>::length(head));
    line += p->name;
    const auto again = clips::ParseNamedPosition(line);
    if (!again || again->tc != p->tc || again->name != p->name) std::abort();
    return 0;
}
