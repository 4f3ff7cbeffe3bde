// PictureListFile.h - picture list files: one line per picture setting of an item, its timecode
// and every value under a short keyword, in a blank-separated or a comma-separated form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AnalysisFiles.h"
#include "NolTypes.h"
#include "TimeBase.h"

inline constexpr size_t kPictureCaptionUnits = 31;
inline constexpr size_t kPictureLineBytes = 1023;
inline constexpr size_t kPictureFileBytes = 4 << 20;

struct PictureRow {
    uint32_t tc = 0;  // packed timecode
    Pict pict{};
    std::u16string caption;
};

enum class PictureListForm { Blank, Comma };

// One line of the file (without its line end).
std::string PictureListLine(const PictureRow& row, PictureListForm form);

enum class PictureLineResult { Accepted, TooShort, Refused };

// Parses one line into a row started from PictureLineDefaults(). Refused, with the reason, for a
// timecode that is not a label of the converter or a value outside its range; TooShort for a
// line without room for a timecode. Unknown keys are skipped.
PictureLineResult ParsePictureLine(std::string_view line, const TimeConverter& conv,
                                   PictureRow& row, std::string& problem);

// Every row of a file's bytes in file order; refused as a whole at the first refused line.
bool ParsePictureList(std::string_view bytes, const TimeConverter& conv,
                      std::vector<PictureRow>& rows, FileProblem& problem);
bool ReadPictureList(const std::string& path, const TimeConverter& conv,
                     std::vector<PictureRow>& rows, FileProblem& problem);
bool WritePictureList(const std::string& path, const std::vector<PictureRow>& rows,
                      PictureListForm form, FileProblem& problem);
