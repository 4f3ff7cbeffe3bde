// ChapterFile.h - the rows of a chapter list and their files.
//
// A row is a timecode label and a description over a list time: ticks from the source-time
// origin of the item's first clip (the item's first frame plus the first clip's in point). Files
// are UTF-8 text in a tab form ("%Frame Rate<TAB>rate,drop" then "hh:mm:ss:ff<TAB>description")
// or a comma form ("%Frame Rate,rate,drop" then "h,m,s,f,description"). A "%Frame Rate" line
// selects the converter of the rows that follow, so a list saved from a drop-frame item reloads
// to the same times in any item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AnalysisFiles.h"
#include "JobItem.h"

inline constexpr int kChapterRowsMax = 1024;            // rows a list file and the clips take
inline constexpr size_t kChapterDescriptionUnits = 31;  // UTF-16 units a clip keeps
inline constexpr size_t kChapterLineBytes = 1023;       // longest line read
inline constexpr size_t kChapterFileBytes = 4 << 20;    // largest file read

struct ChapterRow {
    uint64_t list_time = 0;
    uint32_t tc = 0;  // the label shown (packed timecode)
    std::u16string description;
};

enum class ChapterFileForm { Tab, Comma };

struct ChapterFileContents {
    std::vector<ChapterRow> rows;  // in file order, at most kChapterRowsMax
    int rows_left_out = 0;         // rows past kChapterRowsMax
};

// The converter a "%Frame Rate" line selects (rate 1..5), or null for any other rate.
const TimeConverter* ChapterFileConverter(const JobItem& item, int rate, bool drop);

// Parses a chapter list file's bytes. Refused as a whole (rows untouched by the caller) for a
// row whose timecode is not a label of its converter, an over-long line or text that is not
// UTF-8; lines of no form are skipped.
bool ParseChapterFile(std::string_view bytes, const JobItem& item, ChapterFileContents& contents,
                      FileProblem& problem);
bool ReadChapterFile(const std::string& path, const JobItem& item, ChapterFileContents& contents,
                     FileProblem& problem);

// The lines of a list file (the first kChapterRowsMax rows), labels through the item's converter.
std::vector<std::string> ChapterFileLines(const JobItem& item, const std::vector<ChapterRow>& rows,
                                          ChapterFileForm form);
bool WriteChapterFile(const std::string& path, const JobItem& item,
                      const std::vector<ChapterRow>& rows, ChapterFileForm form,
                      FileProblem& problem);

// Whether tc is a label the converter gives to a frame (fields in range, no dropped label).
bool IsTimecodeLabel(const TimeConverter& conv, uint32_t tc);
