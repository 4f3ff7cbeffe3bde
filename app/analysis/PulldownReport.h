// PulldownReport.h - the field-by-field report of the inverse pulldown window: what the pulldown
// information file measured for each field of the item beside the state the field will be coded
// in under the current phase list, and the report's text file.
#pragma once

#include <string>
#include <vector>

#include "AnalysisFiles.h"
#include "JobItem.h"
#include "NolInterfaces.h"

// Field codes of the report (cycle positions on the two field parities).
enum PulldownFieldCode : int {
    kCodeA1 = 129,
    kCodeA2,
    kCodeB1,
    kCodeB2,
    kCodeB3,
    kCodeC1,
    kCodeC2,
    kCodeD1,
    kCodeD2,
    kCodeD3,
    kCodeNoPairEven = 141,  // detected, no progressive pair, first-field parity
    kCodeNoPairOdd = 142,
};

// "A1" .. "D3" for codes 129 .. 138, "--" for any other.
const char* FieldCodeName(int code);
// The field code of a row of cadence phase 1 .. 5 on field 0 or 1; -1 for other phases.
int RowFieldCode(int phase, int field_idx);
// The code a fields after a point of field code u, on a field of parity q; -1 for u outside
// 129 .. 138. Any a (negative too) is taken along the cycle.
int FieldCodeAt(int q, int64_t a, int u);

struct PulldownReport {
    std::string text;  // CR LF lines
    // A read of the pulldown information file that failed: the report stops there and the
    // result and the field it failed at are kept (the text then ends with a line saying so).
    HRESULT failure = S_OK;
    int failed_field = -1;
    bool ok() const { return failure == S_OK; }
};

// The report over the item's fields of the open file, the list's rows deciding the coded state;
// pairing in percent, tolerance as the square root of the repeat threshold.
PulldownReport BuildPulldownReport(INolPdnFile& file, const std::vector<I32State>& rows,
                                   const JobItem& item, int pairing, int tolerance);

// Writes the text as it stands (UTF-8, no byte-order mark) through a temporary file that
// replaces the target only when everything was written.
bool SavePulldownReport(const std::string& path, const std::string& text, FileProblem& problem);
