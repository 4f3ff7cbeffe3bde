// libFuzzer target: pulldown list files read at any frame rate (the first byte chooses the
// converter). A refused file yields no points; an accepted one holds only points the list can
// keep, is written in both forms and read back to the same points, and merges into a list that
// stays ordered and within its limits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "PulldownListFile.h"

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) (bytes += line) += "\r\n";
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const TCT<24, 5005> c24;
    static const TCT<25, 4800> c25;
    static const TCT<30, 4004> c30;
    static const TCTdf<30, 4004> c30df;
    const TimeConverter* convs[] = {&c24, &c25, &c30, &c30df};
    const TimeConverter& conv = *convs[data[0] % 4];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<I32State> points;
    FileProblem problem;
    if (!ParsePulldownList(bytes, conv, points, problem)) {
        if (!points.empty() || problem.text.empty()) std::abort();
        return 0;
    }
    for (const I32State& e : points) {
        if (TimeCodeIsZero(e.tc) || (e.field_idx != 0 && e.field_idx != 1) ||
            std::string_view(PulldownStateName(e.field_idx, e.phase)) == "??") {
            std::abort();
        }
    }
    for (PulldownListForm form : {PulldownListForm::Text, PulldownListForm::Comma}) {
        std::vector<I32State> again;
        if (!ParsePulldownList(Joined(PulldownListLines(conv, points, form)), conv, again,
                               problem) ||
            again.size() != points.size()) {
            std::abort();
        }
        for (size_t i = 0; i < points.size(); ++i) {
            if (!SamePoint(again[i], points[i]) || again[i].phase != points[i].phase) std::abort();
        }
    }
    PulldownFieldList list(conv);
    MergePulldownPoints(list, points);
    if (list.RowCount() > kPulldownRowsMax || list.StoreInUse() > kPulldownStoreEntries)
        std::abort();
    for (int i = 1; i < list.RowCount(); ++i) {
        if (!PointBefore(list.Row(i - 1), list.Row(i))) std::abort();
    }
    return 0;
}
