// AnalysisFiles.h - what the chapter list, picture list and preset files share: whole-line
// reading of UTF-8 text (a byte-order mark and CR LF or LF line ends), bounded reads, errors
// that name the line, and writing through a temporary file that replaces the target only when
// every line was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Why a file was refused: the line (from 1; 0 for the file as a whole) and the reason.
struct FileProblem {
    int line = 0;
    std::string text;
    // Where it failed: in what the file holds, or opening, creating or writing it (with errno).
    enum class Stage { kContent, kOpen, kCreate, kWrite } stage = Stage::kContent;
    int error = 0;
};

// "file <path> line <n>: <text>", or "file <path>: <text>" for line 0.
std::string DescribeFileProblem(const std::string& path, const FileProblem& problem);
// What the user is told of a picture list file: "Could not open %s: %s" (the system's text)
// when it could not be opened or created, else the description above.
std::string PictureListProblemText(const std::string& path, const FileProblem& problem);
// What the user is told of a preset file: "Could not open <%s>", "Could not create <%s>",
// "Could not write <%s> (%d)" (errno), else the description above.
std::string PresetProblemText(const std::string& path, const FileProblem& problem);

// Every line of the file's bytes without its line end, the byte-order mark skipped. A line
// longer than max_line_bytes or not valid UTF-8 refuses the whole file.
bool SplitWholeLines(std::string_view bytes, size_t max_line_bytes,
                     std::vector<std::string_view>& lines, FileProblem& problem);

// The whole file, refused when it cannot be opened or read or is larger than max_bytes.
bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string& bytes,
                   FileProblem& problem);

// Writes the lines (UTF-8, each followed by CR LF, a byte-order mark first) to a temporary file
// beside the target and renames it over the target; on any failure the target is unchanged.
bool WriteLinesFile(const std::string& path, const std::vector<std::string>& lines,
                    FileProblem& problem);

// Text helpers of the readers.
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// UTF-16 text cut to at most `units` units, never between the two halves of a pair.
std::u16string CutText(std::u16string text, size_t units);
// The value of a run of decimal digits, saturating at 1,000,000,000.
int64_t DigitsValue(std::string_view digits);
