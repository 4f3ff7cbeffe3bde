// PulldownListFile.cpp - reading and writing pulldown list files.
#include "PulldownListFile.h"

#include <cctype>
#include <cstdio>

#include "ChapterFile.h"

namespace {

// One phase name of a list file beside the code it is read as. PulldownPhaseOfName searches these;
// writing takes its names from PulldownStateName instead.
struct NameCode {
    const char* name;
    int code;
};
// A1 and C1 share code 5, A2 and C2 code 4, and so on, because a cadence code holds only a place
// in the cycle. The letter read is not kept: the point's field number tells the two apart, code 5
// being A1 on field 0 and C1 on field 1 in RowFieldCode.
constexpr NameCode kNames[] = {{"Auto", 0}, {"A1", 5},    {"A2", 4},   {"B1", 3}, {"B2", 2},
                               {"B3", 1},   {"C1", 5},    {"C2", 4},   {"D1", 3}, {"D2", 2},
                               {"D3", 1},   {"Video", 6}, {"Prog", 9}, {"Eof", 8}};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A cursor over one line with the scanning steps of both forms.
class LineScanner {
  public:
    explicit LineScanner(std::string_view line) : rest_(line) {}

    void SkipBlanks() {
        while (!rest_.empty() && IsBlank(rest_.front())) rest_.remove_prefix(1);
    }
    // One or two digits (a timecode field), after optional blanks.
    bool TwoDigits(int& value) {
        SkipBlanks();
        size_t n = 0;
        while (n < rest_.size() && n < 2 && IsAsciiDigit(rest_[n])) ++n;
        if (n == 0) return false;
        value = int(DigitsValue(rest_.substr(0, n)));
        // Only the digits taken are consumed: for "123" the value is 12 and the 3 stays in front,
        // where ScanLine finds no separator and rejects the line.
        rest_.remove_prefix(n);
        return true;
    }
    // A signed decimal number, after optional blanks (saturating).
    bool Number(int64_t& value) {
        SkipBlanks();
        bool negative = false;
        if (!rest_.empty() && (rest_.front() == '-' || rest_.front() == '+')) {
            negative = rest_.front() == '-';
            rest_.remove_prefix(1);
        }
        size_t n = 0;
        while (n < rest_.size() && IsAsciiDigit(rest_[n])) ++n;
        if (n == 0) return false;
        value = DigitsValue(rest_.substr(0, n));
        // A negative field number still scans, so ParsePulldownList refuses it with a message
        // instead of skipping the line as plain text.
        if (negative) value = -value;
        rest_.remove_prefix(n);
        return true;
    }
    // Takes c only as the very next character. Blanks are not skipped here, so "01 :02" fails at
    // the colon while "01: 02" passes, TwoDigits skipping the blank.
    bool Char(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }
    char Peek() const { return rest_.empty() ? '\0' : rest_.front(); }
    // A run of characters up to a blank, after optional blanks.
    bool Word(std::string_view& word) {
        SkipBlanks();
        size_t n = 0;
        while (n < rest_.size() && !IsBlank(rest_[n])) ++n;
        if (n == 0) return false;
        word = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return true;
    }

  private:
    // The part of the line not yet scanned, a view into the caller's text that is shortened from
    // the front only.
    std::string_view rest_;
};

// The raw fields of a line before their values are checked. The name is a view into the scanned
// line and must not outlive its bytes.
struct LineFields {
    int h = 0, m = 0, s = 0, f = 0;
    int64_t field = 0;
    std::string_view name;
};

// The six fields of a line in either form; false for a line of neither form.
bool ScanLine(std::string_view line, LineFields& out) {
    LineScanner scan(line);
    if (!scan.TwoDigits(out.h)) return false;
    const char sep = scan.Peek();
    if (sep != ':' && sep != ',') return false;
    // The first separator picks the form and the rest must agree with it: 01:02:03:04.1 A1 needs a
    // point before the field number, 01,02,03,04,1,A1 a comma.
    const char last_sep = sep == ':' ? '.' : ',';
    if (!scan.Char(sep) || !scan.TwoDigits(out.m) || !scan.Char(sep) || !scan.TwoDigits(out.s) ||
        !scan.Char(sep) || !scan.TwoDigits(out.f) || !scan.Char(last_sep) ||
        !scan.Number(out.field)) {
        return false;
    }
    // The comma operator lets blanks stand before the comma between field number and name. The
    // text form needs no test, since Word skips its blanks.
    if (sep == ',' && (scan.SkipBlanks(), !scan.Char(','))) return false;
    return scan.Word(out.name);
}

std::string TimecodeText(uint32_t tc) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", TcHours(tc), TcMinutes(tc),
                  TcSeconds(tc), TcFrames(tc));
    return text;
}

}  // namespace

int PulldownPhaseOfName(std::string_view name) {
    for (const NameCode& n : kNames) {
        const std::string_view known(n.name);
        // The lengths must agree first, so "a1" gives 5 while "A" and "A12" give -1.
        if (known.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            // The casts keep a byte above 127 from reaching tolower as a negative number, which it
            // does not allow.
            same = std::tolower(static_cast<unsigned char>(name[i])) ==
                   std::tolower(static_cast<unsigned char>(known[i]));
        }
        if (same) return n.code;
    }
    return -1;
}

bool ParsePulldownList(std::string_view bytes, const TimeConverter& conv,
                       std::vector<I32State>& points, FileProblem& problem) {
    points.clear();
    std::vector<std::string_view> lines;
    if (!SplitWholeLines(bytes, kPulldownListLineBytes, lines, problem)) return false;
    for (size_t i = 0; i < lines.size(); ++i) {
        LineFields f;
        if (!ScanLine(lines[i], f)) continue;
        const int number = int(i) + 1;
        const uint32_t tc = PackTimeCode(f.h, f.m, f.s, f.f);
        std::string why;
        int phase = -1;
        // The first test that fails gives the message. The name is looked up last, so an empty why
        // at the end also means that phase holds a known code.
        if (tc == 0) {
            why = "the timecode 00:00:00:00 is not allowed";
        } else if (!IsTimecodeLabel(conv, tc)) {
            why = TimecodeText(tc).append(" is not a timecode of the item's frame rate");
        } else if (f.field != 0 && f.field != 1) {
            why = "the field number must be 0 or 1";
        } else if ((phase = PulldownPhaseOfName(f.name)) < 0) {
            why.assign(1, '"').append(f.name).append("\" is not a phase name");
        }
        if (!why.empty()) {
            points.clear();
            problem = {number, why};
            return false;
        }
        I32State e{};
        e.tc = TimeCodeFromWord(tc);
        // Narrowing to char loses nothing: the checks above leave 0 or 1 for the field and a code
        // of kNames for the phase.
        e.field_idx = char(f.field);
        e.phase = char(phase);
        points.push_back(e);
    }
    return true;
}

bool ReadPulldownList(const std::string& path, const TimeConverter& conv,
                      std::vector<I32State>& points, FileProblem& problem) {
    // Emptied here as well, since a file that cannot be read returns before ParsePulldownList
    // would do it.
    points.clear();
    std::string bytes;
    if (!ReadWholeFile(path, kPulldownListFileBytes, bytes, problem)) return false;
    return ParsePulldownList(bytes, conv, points, problem);
}

std::vector<std::string> PulldownListLines(const TimeConverter& conv,
                                           const std::vector<I32State>& rows,
                                           PulldownListForm form) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    char text[96];
    for (size_t i = 0; i < rows.size(); ++i) {
        const I32State& e = rows[i];
        const char* name = PulldownStateName(e.field_idx, e.phase);
        if (form == PulldownListForm::Comma) {
            std::snprintf(text, sizeof text, "%02d,%02d,%02d,%02d,%d,%s", e.tc.h, e.tc.m, e.tc.s,
                          e.tc.f, e.field_idx, name);
        } else {
            // The last row has no next one, so its distance is written as 0. The remark is not
            // read back: the tab before it ends the name and ScanLine stops there.
            const long long next = i + 1 < rows.size() ? FieldDistance(conv, e, rows[i + 1]) : 0;
            std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d.%d %s\t! field#=%lld", e.tc.h,
                          e.tc.m, e.tc.s, e.tc.f, e.field_idx, name, next);
        }
        lines.emplace_back(text);
    }
    return lines;
}

bool WritePulldownList(const std::string& path, const TimeConverter& conv,
                       const std::vector<I32State>& rows, PulldownListForm form,
                       FileProblem& problem) {
    return WriteLinesFile(path, PulldownListLines(conv, rows, form), problem);
}

void MergePulldownPoints(PulldownFieldList& list, const std::vector<I32State>& points) {
    // The snapshot has to come first, while the list is still as it was. Recording is off during
    // the loop so that the inserts add no snapshots of their own, and is turned on again for later
    // edits.
    list.SaveSnapshot(PulldownFieldList::Stack::Undo);
    list.ClearStack(PulldownFieldList::Stack::Redo);
    list.SetRecordUndo(false);
    // Points go in by file order, so of two with the same timecode and field the later one stays.
    for (const I32State& e : points) list.InsertOrReplace(e);
    list.SetRecordUndo(true);
}
