// ChapterFile.cpp - chapter list files.
#include "ChapterFile.h"

#include <cstdio>

#include "platform/text.h"

namespace {

// Converts chapter lists between text and rows. Parsing tries each line first as a row and then as
// a rate line, which switches the converter for the rows below it; anything else is skipped. Row
// times are kept relative to the item's reference offset, which is subtracted on reading and added
// back on writing. Writing builds all lines first and then passes them to WriteLinesFile, while
// reading loads the whole file before parsing, so a refused file yields no rows.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// A run of digits with an optional sign at `pos`; false when there is none.
bool TakeNumber(std::string_view line, size_t& pos, size_t max_digits, int64_t& value) {
    bool negative = false;
    size_t p = pos;
    // A sign is accepted only where more than two digits are allowed, that is in the comma form
    // and the rate line. Colon fields must start with a digit.
    if (max_digits > 2 && p < line.size() && (line[p] == '-' || line[p] == '+')) {
        negative = line[p] == '-';
        ++p;
    }
    const size_t start = p;
    while (p < line.size() && IsAsciiDigit(line[p]) && p - start < max_digits) ++p;
    if (p == start) return false;
    // An overlong run of digits is capped by DigitsValue, so it fails the later range checks
    // instead of wrapping round to a plausible number.
    value = DigitsValue(line.substr(start, p - start));
    if (negative) value = -value;
    pos = p;
    return true;
}

// "h:m:s:f description" (fields of one or two digits) or "h,m,s,f,description".
bool MatchRow(std::string_view line, int64_t fields[4], std::string_view& description) {
    size_t pos = 0;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    const size_t start = pos;
    // The colon form is tried first with at most two digits a field, then the comma form with no
    // limit. In "1:234:5:6" the second field takes 23, the next character is not a colon, and the
    // match fails.
    for (const auto& [sep, digits] :
         {std::pair{':', size_t(2)}, std::pair{',', std::string_view::npos}}) {
        pos = start;
        int i = 0;
        for (; i < 4; ++i) {
            if (i > 0) {
                if (pos >= line.size() || line[pos] != sep) break;
                ++pos;
            }
            if (!TakeNumber(line, pos, digits, fields[i])) break;
        }
        if (i < 4) continue;
        // Skipping blanks here also consumes the tab that the tab form puts before the
        // description.
        if (sep == ':') {
            while (pos < line.size() && IsBlank(line[pos])) ++pos;
        } else if (pos < line.size() && line[pos] == ',') {
            ++pos;
        } else {
            pos = line.size();  // four numbers and no description
        }
        description = line.substr(pos);
        return true;
    }
    return false;
}

// "%Frame Rate<TAB>r,d" or "%Frame Rate,r,d".
bool MatchRateLine(std::string_view line, int64_t& rate, int64_t& drop) {
    constexpr std::string_view kHead = "%Frame Rate";
    if (line.substr(0, kHead.size()) != kHead) return false;
    size_t pos = kHead.size();
    if (pos >= line.size() || (line[pos] != '\t' && line[pos] != ',')) return false;
    ++pos;
    if (!TakeNumber(line, pos, 10, rate)) return false;
    if (pos >= line.size() || line[pos] != ',') return false;
    ++pos;
    return TakeNumber(line, pos, 10, drop);
}

}  // namespace

bool IsTimecodeLabel(const TimeConverter& conv, uint32_t tc) {
    if (TcHours(tc) > 23 || TcMinutes(tc) > 59 || TcSeconds(tc) > 59 ||
        TcFrames(tc) >= conv.GetFps()) {
        return false;
    }
    // A label is genuine only if it survives the trip to a frame number and back. In drop-frame
    // counting 00:01:00:00 names no frame, so the label that comes back differs and it is refused.
    const int32_t frames = conv.TimeCodeToFrames(tc);
    return frames >= 0 && conv.FramesToTimeCode(uint32_t(frames)) == tc;
}

const TimeConverter* ChapterFileConverter(const JobItem& item, int rate, bool drop) {
    switch (rate) {
        case 1:
            return &item.tc_conv.tc24_5005;
        case 2:
            return &item.tc_conv.tc24_5000;
        case 3:
            return &item.tc_conv.tc25_4800;
        case 4:
            // Only rate 4 has a separate drop-frame converter; for other rates the flag has no
            // effect. The cast gives both branches a common pointer type. The result points into
            // item and is valid only as long as item is.
            return drop ? static_cast<const TimeConverter*>(&item.tc_conv.tc30_4004df)
                        : &item.tc_conv.tc30_4004;
        case 5:
            return &item.tc_conv.tc30_4000;
        default:
            return nullptr;
    }
}

bool ParseChapterFile(std::string_view bytes, const JobItem& item, ChapterFileContents& contents,
                      FileProblem& problem) {
    contents = {};
    std::vector<std::string_view> lines;
    if (!SplitWholeLines(bytes, kChapterLineBytes, lines, problem)) return false;
    // Rows before any rate line, or in a file without one, are read with the item's current
    // converter.
    const TimeConverter* conv = item.cur_conv;
    const uint64_t ref = uint64_t(RefTimeOffset(item));
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        int64_t f[4];
        std::string_view description;
        if (MatchRow(line, f, description)) {
            // The fields are tested as 64-bit values before they are narrowed and packed. The
            // frame limit is loose here because the real one depends on the converter, and
            // IsTimecodeLabel applies it.
            const bool in_range = f[0] >= 0 && f[0] <= 23 && f[1] >= 0 && f[1] <= 59 && f[2] >= 0 &&
                                  f[2] <= 59 && f[3] >= 0 && f[3] < 256;
            const uint32_t tc =
                in_range ? PackTimeCode(int(f[0]), int(f[1]), int(f[2]), int(f[3])) : 0;
            if (!in_range || !IsTimecodeLabel(*conv, tc)) {
                char text[96];
                std::snprintf(
                    text, sizeof text, "%lld:%lld:%lld:%lld is not a timecode of %d fps%s",
                    static_cast<long long>(f[0]), static_cast<long long>(f[1]),
                    static_cast<long long>(f[2]), static_cast<long long>(f[3]), conv->GetFps(),
                    conv == &item.tc_conv.tc30_4004df ? " drop-frame" : "");
                problem = {int(n + 1), text};
                // Rows already accepted are dropped, so the caller never sees part of a list.
                contents = {};
                return false;
            }
            // The limit is tested after the timecode, so a bad label beyond the last row kept
            // still refuses the whole file.
            if (int(contents.rows.size()) >= kChapterRowsMax) {
                ++contents.rows_left_out;
                continue;
            }
            ChapterRow row;
            row.tc = tc;
            // With a reference of 2000, a label at time 5000 is kept as 3000, and ChapterFileLines
            // adds the 2000 again.
            row.list_time = conv->TimeCodeToTime(tc) - ref;
            row.description = CutText(Utf8ToUtf16(description), kChapterDescriptionUnits);
            contents.rows.push_back(std::move(row));
            continue;
        }
        int64_t rate, drop;
        if (MatchRateLine(line, rate, drop)) {
            // An unknown rate gives null and leaves the previous converter in force.
            if (const TimeConverter* c = ChapterFileConverter(item, int(rate), drop != 0)) {
                if (rate >= 1 && rate <= 5) conv = c;
            }
        }
        // Any other line is not part of the list.
    }
    return true;
}

bool ReadChapterFile(const std::string& path, const JobItem& item, ChapterFileContents& contents,
                     FileProblem& problem) {
    std::string bytes;
    if (!ReadWholeFile(path, kChapterFileBytes, bytes, problem)) return false;
    return ParseChapterFile(bytes, item, contents, problem);
}

std::vector<std::string> ChapterFileLines(const JobItem& item, const std::vector<ChapterRow>& rows,
                                          ChapterFileForm form) {
    std::vector<std::string> lines;
    const bool tab = form == ChapterFileForm::Tab;
    char text[64];
    std::snprintf(text, sizeof text, tab ? "%%Frame Rate\t%d,%d" : "%%Frame Rate,%d,%d",
                  item.ve_frate_idx, item.xe_drop_frame ? 1 : 0);
    lines.emplace_back(text);
    const uint64_t ref = uint64_t(RefTimeOffset(item));
    const size_t n = std::min(rows.size(), size_t(kChapterRowsMax));
    for (size_t i = 0; i < n; ++i) {
        // The label is worked out afresh from the time instead of taken from the row's tc, so it
        // agrees with the rate line written at the top even if the row was read at another rate.
        const uint32_t tc = item.cur_conv->TimeToTimeCode(rows[i].list_time + ref);
        std::snprintf(text, sizeof text, tab ? "%02d:%02d:%02d:%02d\t" : "%d,%d,%d,%d,",
                      TcHours(tc), TcMinutes(tc), TcSeconds(tc), TcFrames(tc));
        // Up to 63 units are written, though reading a file back keeps only
        // kChapterDescriptionUnits.
        lines.push_back(text + Utf16ToUtf8(CutText(rows[i].description, 63)));
    }
    return lines;
}

bool WriteChapterFile(const std::string& path, const JobItem& item,
                      const std::vector<ChapterRow>& rows, ChapterFileForm form,
                      FileProblem& problem) {
    return WriteLinesFile(path, ChapterFileLines(item, rows, form), problem);
}
