// PulldownListFile.h - pulldown list files: the points of a phase list kept outside the job.
//
// UTF-8 text, one point a line, in a text form ("hh:mm:ss:ff.F Name<TAB>! field#=N", N the
// fields to the next point) or a comma form ("hh,mm,ss,ff,F,Name"); F is the field (0 or 1).
// Reading accepts either form on every line, names in any letter case, and skips lines of
// neither form. A point the list could not keep refuses the whole file with its line: the
// timecode 00:00:00:00 (a zero timecode ends the item's list), a timecode that is not a label
// of the item's frame rate, a field other than 0 or 1, or a phase name that is not known.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "AnalysisFiles.h"
#include "NolTypes.h"
#include "PulldownFieldList.h"
#include "TimeBase.h"

enum class PulldownListForm { Text, Comma };

inline constexpr size_t kPulldownListLineBytes = 1023;
inline constexpr size_t kPulldownListFileBytes = 4 << 20;

// The phase code of a name ("Auto", "A1" .. "D3", "Video", "Prog", "Eof"; any case), or -1.
int PulldownPhaseOfName(std::string_view name);

// Parses a list file's bytes into points in file order (f0, f1 and state 0). On refusal the
// points are emptied and the problem names the line.
bool ParsePulldownList(std::string_view bytes, const TimeConverter& conv,
                       std::vector<I32State>& points, FileProblem& problem);
bool ReadPulldownList(const std::string& path, const TimeConverter& conv,
                      std::vector<I32State>& points, FileProblem& problem);

// The lines of a list file for the rows in order.
std::vector<std::string> PulldownListLines(const TimeConverter& conv,
                                           const std::vector<I32State>& rows,
                                           PulldownListForm form);
// Writes the lines (byte-order mark, CR LF) through a temporary file; on failure an earlier file
// of that name is unchanged.
bool WritePulldownList(const std::string& path, const TimeConverter& conv,
                       const std::vector<I32State>& rows, PulldownListForm form,
                       FileProblem& problem);

// Merges read points into the list: one undo snapshot for the whole file (the redo history
// cleared), each point then put in or replacing the row of its timecode and field; points the
// file does not name stay.
void MergePulldownPoints(PulldownFieldList& list, const std::vector<I32State>& points);
