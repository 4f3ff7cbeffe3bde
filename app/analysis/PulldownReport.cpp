// PulldownReport.cpp - the field-by-field report over the pulldown information file.
#include "PulldownReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "PulldownFieldList.h"
#include "platform/output_files.h"

namespace {

// The bars of the last line stand over those of the row format in BuildPulldownReport, the first
// one at column 17 counted from 0. A change of a column's width there needs the same change here.
constexpr const char* kHeader[] = {
    "> Values recoded in i32 information file",
    ">        P  - Progressive frame can be constructed with prev (ratio in %)",
    ">        N  - Progressive frame can be constructed with next (ratio in %)",
    ">        D  - Difference value from 2 fields previous",
    ">",
    "> Threshold",
    ">        p  - progressive can be constructed with prev",
    ">        n  - progressive can be constructed with next",
    ">        r  - can be repeated field",
    ">",
    "> States of field",
    ">        Sd - Detected",
    ">        Sc - Will be coded",
    ">",
    "> Flags",
    ">        >  - New sequence start point",
    ">        C  - Chapter",
    ">        ~  - Progressive frame sequence break point",
    ">        x  - Sc not equals Sd",
    ">        R  - Field will be coded as repeat",
    ">",
    ">C TC.field#     |    P       N       D    |~pnr| Sd Sc xR",
};

// The cycle position (0 .. 4) of a field code: A1/C1 0, B3/D3 1, B2/D2 2, B1/D1 3, A2/C2 4.
int CodeCadenceIndex(int code) {
    // The position is the number of fields still to go to the next A1 or C1. In the ten-field
    // order A1 A2 B1 B2 B3 C1 C2 D1 D2 D3, B2 is followed by B3 and C1, so it gives 2; D2 gives 2
    // in the same way.
    switch (code) {
        case kCodeA1:
        case kCodeC1:
            return 0;
        case kCodeB3:
        case kCodeD3:
            return 1;
        case kCodeB2:
        case kCodeD2:
            return 2;
        case kCodeB1:
        case kCodeD1:
            return 3;
        case kCodeA2:
        case kCodeC2:
            return 4;
        default:
            return -1;
    }
}

// One field's entry as I32GetField fills it. The prog_ values are fractions of 1 and diff2 is a
// square; BuildPulldownReport prints them as percent and as a root.
struct FieldRecord {
    TimeCode tc{};
    int chap = 0, detect_field_cnt = 0, detect_field_idx = 0, detect_progressive = 0;
    int code_field_cnt = 0, code_field_idx = 0, code_progressive = 0;
    float prog_prev = 0, prog_next = 0, diff2 = 0;
    int can_be_repeated = 0;
};

HRESULT ReadField(INolPdnFile& file, int i, FieldRecord& r) {
    return file.I32GetField(i, &r.tc, &r.chap, &r.detect_field_cnt, &r.detect_field_idx,
                            &r.detect_progressive, &r.code_field_cnt, &r.code_field_idx,
                            &r.code_progressive, &r.prog_prev, &r.prog_next, &r.diff2,
                            &r.can_be_repeated);
}

// A field's code and its printed name. Where there is no code, CodedState gives -1 and
// DetectedState -2, so two unknown states do not compare as equal and the line gets its x.
struct State {
    int code;
    const char* name;
};

// The state the list codes the field in; a = fields from the governing row (-1: none).
State CodedState(const std::vector<I32State>& rows, const TimeConverter& conv, const FieldRecord& r,
                 int i, int64_t& a) {
    const int q = i % 2;
    I32State point{};
    point.tc = r.tc;
    point.field_idx = char(q);
    // Walks back from the last row to the nearest one the field does not precede, which needs the
    // rows in time order. A row on the field itself governs it at distance 0, which the report
    // marks with >.
    int g = int(rows.size()) - 1;
    while (g >= 0 && PointBefore(point, rows[size_t(g)])) --g;
    a = -1;
    if (g < 0) return {-1, "?C"};
    const I32State& row = rows[size_t(g)];
    a = FieldDistance(conv, row, point);
    const bool even = a % 2 == 0;
    if (row.phase == kPhaseVideo) return {-1, even ? "V1" : "V2"};
    if (row.phase == kPhaseProgressive) {
        State s{-1, even ? "P1" : "P2"};
        // In a progressive stretch the recorded index of the coded field decides: 0 gives A1 or C1
        // and 1 gives C2 or A2, by parity. Any other index leaves P1 or P2, taken from the
        // distance to the row.
        if (r.code_field_idx == 0) s = i % 2 == 0 ? State{kCodeA1, "A1"} : State{kCodeC1, "C1"};
        if (r.code_field_idx == 1) s = i % 2 == 0 ? State{kCodeC2, "C2"} : State{kCodeA2, "A2"};
        return s;
    }
    // A phase outside the cadence ones gives -1 from RowFieldCode, which passes through
    // FieldCodeAt and is printed as "--".
    const int code = FieldCodeAt(q, a, RowFieldCode(row.phase, row.field_idx));
    return {code, FieldCodeName(code)};
}

State DetectedState(const FieldRecord& r, int i) {
    const bool even = i % 2 == 0;
    if (r.detect_field_idx < 0) return {-2, "?D"};
    if (r.detect_field_cnt == 3) {
        // A three-field frame is a B or a D, and a D starts on an odd field. Index 1 is therefore
        // D2 on an even field and B2 on an odd one.
        static constexpr State kEven[3] = {{kCodeB1, "B1"}, {kCodeD2, "D2"}, {kCodeB3, "B3"}};
        static constexpr State kOdd[3] = {{kCodeD1, "D1"}, {kCodeB2, "B2"}, {kCodeD3, "D3"}};
        if (r.detect_field_idx <= 2) return (even ? kEven : kOdd)[r.detect_field_idx];
        return {-2, "?D"};
    }
    // Without a progressive pair the field has no place in the cadence. Its code, 141 or 142,
    // equals no coded state, so x is set.
    if (r.detect_progressive == 0) return {even ? kCodeNoPairEven : kCodeNoPairOdd, "??"};
    static constexpr State kEven[2] = {{kCodeA1, "A1"}, {kCodeC2, "C2"}};
    static constexpr State kOdd[2] = {{kCodeC1, "C1"}, {kCodeA2, "A2"}};
    if (r.detect_field_idx <= 1) return (even ? kEven : kOdd)[r.detect_field_idx];
    return {-2, "?D"};
}

void AppendFailure(PulldownReport& report, HRESULT hr, int field) {
    report.failure = hr;
    report.failed_field = field;
    char text[128];
    if (field < 0) {
        std::snprintf(text, sizeof text,
                      "> The field count of the information file could not be read (0x%08X).\r\n",
                      unsigned(hr));
    } else {
        std::snprintf(text, sizeof text,
                      "> Field %d of the information file could not be read (0x%08X).\r\n", field,
                      unsigned(hr));
    }
    report.text += text;
}

}  // namespace

const char* FieldCodeName(int code) {
    static constexpr const char* kNames[10] = {"A1", "A2", "B1", "B2", "B3",
                                               "C1", "C2", "D1", "D2", "D3"};
    // Relies on the ten codes being consecutive: 131 less 129 is 2, which is B1.
    return code >= kCodeA1 && code <= kCodeD3 ? kNames[code - kCodeA1] : "--";
}

int RowFieldCode(int phase, int field_idx) {
    // Place 0 is a filler, as cadence phases begin at 1. Phases 1 to 4 count the fields left to
    // the next A1 or C1, and 5 is that field itself: phase 1 on field 0 is B3, with C1 next.
    static constexpr int kFirst[6] = {-1, kCodeB3, kCodeD2, kCodeB1, kCodeC2, kCodeA1};
    static constexpr int kSecond[6] = {-1, kCodeD3, kCodeB2, kCodeD1, kCodeA2, kCodeC1};
    if (!IsCadencePhase(phase)) return -1;
    return field_idx == 0 ? kFirst[phase] : kSecond[phase];
}

int FieldCodeAt(int q, int64_t a, int u) {
    const int c = CodeCadenceIndex(u);
    if (c < 0) return -1;
    static constexpr int kFirst[5] = {kCodeA1, kCodeC2, kCodeB1, kCodeD2, kCodeB3};
    static constexpr int kSecond[5] = {kCodeC1, kCodeA2, kCodeD1, kCodeB2, kCodeD3};
    // The next A1 or C1 lies c fields after the known point, so a - c is the distance from there.
    // Three fields after B2 (c = 2) m is 1, and on parity 0 that is C2, reached through B3 and C1.
    int64_t m = (a - c) % 5;
    // The remainder keeps the sign of a negative dividend: for A2 itself (a = 0, c = 4) it is -4,
    // lifted to 1, which gives A2 again on parity 1.
    if (m < 0) m += 5;
    return q == 0 ? kFirst[m] : kSecond[m];
}

PulldownReport BuildPulldownReport(INolPdnFile& file, const std::vector<I32State>& rows,
                                   const JobItem& item, int pairing, int tolerance) {
    PulldownReport report;
    for (const char* line : kHeader) (report.text += line) += "\r\n";
    const TimeConverter& conv = *item.cur_conv;
    LONG count = 0;
    if (const HRESULT hr = file.I32GetFieldCount(&count); FAILED(hr)) {
        AppendFailure(report, hr, -1);
        return report;
    }
    const float ratio = float(pairing) * 0.01f;
    // Squared to match diff2: a tolerance of 8 marks fields whose difference is below 8. The
    // comparison is strict, so 0 marks none.
    const float rep = float(tolerance) * float(tolerance);
    const uint32_t start = TimeCodeToWord(item.xe_TCi);
    const uint32_t end =
        conv.FramesToTimeCode(uint32_t(RefFrameOffset(item) + int64_t(ItemFrameCount(item))));
    bool started = false;
    for (int i = 0; i < count; ++i) {
        FieldRecord r;
        if (const HRESULT hr = ReadField(file, i, r); FAILED(hr)) {
            AppendFailure(report, hr, i);
            return report;
        }
        const uint32_t tc = TimeCodeToWord(r.tc);
        if (!started) {
            // Fields are passed over only until the first one at or after the start; from then on
            // a lower timecode is no longer skipped. The end is exclusive.
            if (tc < start) continue;
            started = true;
        }
        if (tc >= end) break;
        int64_t a = -1;
        const State sc = CodedState(rows, conv, r, i, a);
        const State sd = DetectedState(r, i);
        char line[160];
        // The ~ needs a pair with the next field and none with the previous one. At a pairing of
        // 80, P 10.000 and N 90.000 set ~ and n, while 90.000 in both sets p and n without ~.
        std::snprintf(line, sizeof line,
                      "%c%c %02d:%02d:%02d:%02d.%d | %7.3f %7.3f %7.3f |%c%c%c%c| %s %s %c%c\r\n",
                      a == 0 ? '>' : ' ', r.chap != 0 ? 'C' : ' ', r.tc.h, r.tc.m, r.tc.s, r.tc.f,
                      i % 2, double(r.prog_prev * 100.0f), double(r.prog_next * 100.0f),
                      double(std::sqrt(r.diff2)),
                      r.prog_next >= ratio && ratio > r.prog_prev ? '~' : ' ',
                      r.prog_prev >= ratio ? 'p' : ' ', r.prog_next >= ratio ? 'n' : ' ',
                      r.diff2 < rep ? 'r' : ' ', sd.name, sc.name, sc.code != sd.code ? 'x' : ' ',
                      sc.code == kCodeB3 || sc.code == kCodeD3 ? 'R' : ' ');
        report.text += line;
    }
    return report;
}

bool SavePulldownReport(const std::string& path, const std::string& text, FileProblem& problem) {
    // Written through a claim of the file: made new under a temporary name, written through
    // the claim's own descriptor, and taking its name only once every byte is there.
    std::string why;
    const std::shared_ptr<nol::OutputClaim> claim =
        nol::OutputClaim::Take({path, nol::OutputKind::kStream, "the report", false}, &why);
    if (!claim) {
        // The number 0 names no line, since ParsePulldownList counts lines from 1.
        problem = {0, "could not create it: " + why};
        return false;
    }
    const int fd = claim->OpenForWriting();
    if (fd < 0) {
        problem = {0, std::string("could not create it: ") + std::strerror(errno)};
        claim->Abandon();
        return false;
    }
    size_t done = 0;
    bool ok = true;
    // write may take fewer bytes than asked, so done moves on by what it took. An interrupted call
    // is repeated; a count of 0 or another error ends the loop as a failure.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    const int saved = errno;
    // close stands first so that it also runs after a failed write; its own failure makes the save
    // fail too.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        problem = {0, std::string("could not write it: ") + std::strerror(saved)};
        claim->Abandon();
        return false;
    }
    claim->MarkOpened();
    if (claim->Commit(&why)) return true;
    problem = {0, "could not write it: " + why};
    return false;
}
