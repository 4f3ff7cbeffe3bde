// PresetFile.h - the built-in filter presets of the picture settings windows and preset files
// (a whole picture setting as " key = value" lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AnalysisFiles.h"
#include "NolTypes.h"

inline constexpr int kPresetGroups = 3;   // "Natural", "C.G.", "Animation"
inline constexpr int kPresetEntries = 5;  // from "Flat" to "Complicated"
inline constexpr size_t kPresetLineBytes = 2047;
inline constexpr size_t kPresetTextBytes = 1023;  // a key or a value
inline constexpr size_t kPresetFileBytes = 1 << 20;
inline constexpr size_t kPresetCaptionUnits = 31;

struct FilterPreset {
    const char16_t* name;
    int lpf_on, hpf_on, v_on, dither_on;
    int lpf_idx, hpf_idx, v_val, y_max, c_max, q_char;
};

const FilterPreset& Preset(int group, int entry);

// Sets the filter, dither and quantiser values of a preset (fine indexes 0, strengths 100 and
// 25); letterbox, fill, DC precision, block scan and the four flags stay.
void ApplyPreset(Pict& pict, int group, int entry);
// Whether the setting matches the preset (values of switched-off filters are not compared).
bool MatchesPreset(const Pict& pict, int group, int entry);

// The preset chosen in a picture settings window (radio buttons and trackbar) and the caption
// mark of a setting that has left its preset.
class PresetSelection {
  public:
    int group() const { return group_; }  // -1: none (the trackbar is disabled)
    int entry() const { return entry_; }

    // Group g with the current entry, or the current group with entry e: the preset's values
    // and its name as the caption.
    void SelectGroup(int group, Pict& pict, std::u16string& caption);
    void SelectEntry(int entry, Pict& pict, std::u16string& caption);

    // After a value changed: the preset the setting matches becomes the selection (the one
    // selected is kept while it still matches, since two presets can share their compared
    // values) and a caption marked " *" loses its mark; without a match a caption equal to the
    // selected preset's name is marked and the selection is cleared. True when a preset
    // matches.
    bool Mark(const Pict& pict, std::u16string& caption);

  private:
    int group_ = 0, entry_ = 2;
};

// The lines of a preset file: the caption, then the 27 numeric fields.
std::vector<std::string> PresetFileLines(const Pict& pict, std::u16string_view caption);
bool WritePresetFile(const std::string& path, const Pict& pict, std::u16string_view caption,
                     FileProblem& problem);

// Reads a preset file over the given setting: all or nothing. On success every key found has
// replaced its field (and "name" the caption); on failure pict and caption are unchanged and
// the problem names the line and the key. A numeric key needs an integer within its field's
// range; comment lines ("#"), blank lines and unknown keys are skipped.
bool ParsePresetFile(std::string_view bytes, Pict& pict, std::u16string& caption,
                     FileProblem& problem);
bool ReadPresetFile(const std::string& path, Pict& pict, std::u16string& caption,
                    FileProblem& problem);
