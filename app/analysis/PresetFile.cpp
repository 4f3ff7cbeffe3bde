// PresetFile.cpp - filter presets and preset files.
#include "PresetFile.h"

#include <cstdio>

#include "PictureValues.h"
#include "platform/text.h"

namespace {

// Fills a picture setting from a table of 15 built-in presets, recognises which preset a setting
// equals, and converts settings to and from text lines. The table is row-major: group 1 with entry
// 2 is row 1 * 5 + 2 = 7, "CG 3". Applying and matching read the same row, and the selection
// builds on both to keep the caption in step. Writing and parsing share one key table, so a key
// added there works in both directions. Parsing fills copies and hands them over only after the
// last line has passed.
constexpr FilterPreset kPresets[kPresetGroups * kPresetEntries] = {
    {u"Natural 1", 0, 0, 0, 1, 8, 5, 2, 8, 4, 24},
    {u"Natural 2", 1, 0, 0, 1, 8, 5, 2, 8, 4, 20},
    {u"Natural 3", 1, 0, 0, 0, 8, 5, 4, 8, 4, 16},
    {u"Natural 4", 1, 0, 1, 0, 6, 5, 6, 8, 4, 12},
    {u"Natural 5", 1, 0, 1, 0, 4, 5, 8, 8, 4, 8},
    {u"CG 1", 0, 0, 0, 1, 8, 5, 4, 18, 9, 5},
    {u"CG 2", 1, 0, 0, 1, 8, 5, 8, 18, 9, 4},
    {u"CG 3", 1, 0, 0, 1, 8, 5, 12, 12, 6, 3},
    {u"CG 4", 1, 0, 1, 0, 6, 5, 16, 12, 6, 2},
    {u"CG 5", 1, 0, 1, 0, 4, 5, 16, 12, 6, 1},
    {u"Animation 1", 0, 0, 0, 1, 8, 5, 2, 18, 9, 40},
    {u"Animation 2", 1, 0, 0, 1, 8, 5, 2, 18, 9, 32},
    {u"Animation 3", 1, 0, 0, 0, 8, 5, 4, 12, 6, 24},
    {u"Animation 4", 1, 0, 1, 0, 6, 5, 6, 12, 6, 16},
    {u"Animation 5", 1, 0, 1, 0, 4, 5, 8, 12, 6, 8},
};

// The numeric keys of a preset file, in file order, with their fields and ranges.
struct NumericKey {
    const char* key;
    // Exactly one of byte and word is set in each row; the null one tells the writer and the
    // parser which member pointer to follow.
    unsigned char Pict::*byte;
    short Pict::*word;
    // Inclusive upper limit; the lower one is 0 for every key. It must fit the field's type,
    // because the value is narrowed after the check.
    int hi;
};
constexpr NumericKey kNumericKeys[] = {
    {"q_char_f", &Pict::q_char_f, nullptr, 200},
    {"progressive_frame", &Pict::progressive_frame, nullptr, 1},
    {"ALS", &Pict::ALS, nullptr, 2},
    {"letter_box", &Pict::letter_box, nullptr, 1},
    {"fill_lines_top", nullptr, &Pict::fill_lines_top, 128},
    {"fill_lines_bottom", nullptr, &Pict::fill_lines_bottom, 128},
    {"fill", &Pict::fill, nullptr, 1},
    {"fill_Y_val", &Pict::fill_Y_val, nullptr, 255},
    {"fill_C_val", &Pict::fill_C_val, nullptr, 255},
    {"force_monochrome", &Pict::force_monochrome, nullptr, 1},
    {"force_black", &Pict::force_black, nullptr, 1},
    {"no_move", &Pict::no_move, nullptr, 1},
    {"h_filter", &Pict::h_filter, nullptr, 1},
    {"h_filter_idx", &Pict::h_filter_idx, nullptr, 11},
    {"h_filter_idx2", &Pict::h_filter_idx2, nullptr, 3},
    {"h_filter_strength", &Pict::h_filter_strength, nullptr, 200},
    {"h_filter_hpf", &Pict::h_filter_hpf, nullptr, 1},
    {"h_filter_hpf_idx", &Pict::h_filter_hpf_idx, nullptr, 11},
    {"h_filter_hpf_idx2", &Pict::h_filter_hpf_idx2, nullptr, 3},
    {"h_filter_hpf_strength", &Pict::h_filter_hpf_strength, nullptr, 200},
    {"v_filter", &Pict::v_filter, nullptr, 1},
    {"v_filter_val", &Pict::v_filter_val, nullptr, 64},
    {"dither", &Pict::dither, nullptr, 1},
    {"dither_Y_max", &Pict::dither_Y_max, nullptr, 128},
    {"dither_C_max", &Pict::dither_C_max, nullptr, 128},
    {"intra_dc_precision_10_max", &Pict::intra_dc_precision_10_max, nullptr, 255},
    {"intra_dc_precision_9_max", &Pict::intra_dc_precision_9_max, nullptr, 255},
};

// A '.' counts as part of the key, so "fill.x" is read as an unknown key and not as "fill".
bool IsKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsAsciiDigit(c) || c == '_' ||
           c == '.';
}

// An optional sign, digits, then nothing but blanks and tabs.
bool ParseInteger(std::string_view value, int64_t& out) {
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    const size_t start = i;
    while (i < value.size() && IsAsciiDigit(value[i])) ++i;
    // An empty value or a lone sign has no digits and is refused.
    if (i == start) return false;
    out = DigitsValue(value.substr(start, i - start));
    if (negative) out = -out;
    // The caller does not trim the end of a value: "24 % note" arrives here as "24 " and must
    // pass, while "24x" must not.
    for (; i < value.size(); ++i) {
        if (value[i] != ' ' && value[i] != '\t') return false;
    }
    return true;
}

}  // namespace

// There is no bounds check: group must be 0 to 2 and entry 0 to 4. The group -1 of a cleared
// selection must not get here, since with entry 2 it would index row -3.
const FilterPreset& Preset(int group, int entry) {
    return kPresets[group * kPresetEntries + entry];
}

// Switched-off filters get their numbers too: "Natural 1" has v_on 0 but still sets v_filter_val
// to 2, so nothing of the earlier setting survives in these fields.
void ApplyPreset(Pict& p, int group, int entry) {
    const FilterPreset& e = Preset(group, entry);
    p.h_filter = static_cast<unsigned char>(e.lpf_on);
    p.h_filter_hpf = static_cast<unsigned char>(e.hpf_on);
    p.v_filter = static_cast<unsigned char>(e.v_on);
    p.dither = static_cast<unsigned char>(e.dither_on);
    p.h_filter_idx = static_cast<unsigned char>(e.lpf_idx);
    p.h_filter_idx2 = 0;
    // This 100, the 25 below and the zero fine indexes are repeated in MatchesPreset; if they
    // differed, a setting just applied would not match its own preset.
    p.h_filter_strength = 100;
    p.h_filter_hpf_idx = static_cast<unsigned char>(e.hpf_idx);
    p.h_filter_hpf_idx2 = 0;
    p.h_filter_hpf_strength = 25;
    p.v_filter_val = static_cast<unsigned char>(e.v_val);
    p.dither_Y_max = static_cast<unsigned char>(e.y_max);
    p.dither_C_max = static_cast<unsigned char>(e.c_max);
    p.q_char_f = static_cast<unsigned char>(e.q_char);
}

bool MatchesPreset(const Pict& p, int group, int entry) {
    const FilterPreset& e = Preset(group, entry);
    if (p.h_filter != e.lpf_on || p.h_filter_hpf != e.hpf_on || p.v_filter != e.v_on ||
        p.dither != e.dither_on) {
        return false;
    }
    // The flags are known to be equal here, so the setting's own flag decides for both sides
    // whether the values count.
    if (p.h_filter &&
        (p.h_filter_idx != e.lpf_idx || p.h_filter_idx2 != 0 || p.h_filter_strength != 100)) {
        return false;
    }
    if (p.h_filter_hpf && (p.h_filter_hpf_idx != e.hpf_idx || p.h_filter_hpf_idx2 != 0 ||
                           p.h_filter_hpf_strength != 25)) {
        return false;
    }
    if (p.v_filter && p.v_filter_val != e.v_val) return false;
    if (p.dither && (p.dither_Y_max != e.y_max || p.dither_C_max != e.c_max)) return false;
    // No flag switches the quantiser value off, so it is compared for every preset.
    return p.q_char_f == e.q_char;
}

// The current entry is kept. It starts at 2, so choosing group 1 first gives "CG 3".
void PresetSelection::SelectGroup(int group, Pict& pict, std::u16string& caption) {
    group_ = group;
    ApplyPreset(pict, group_, entry_);
    caption = Preset(group_, entry_).name;
}

void PresetSelection::SelectEntry(int entry, Pict& pict, std::u16string& caption) {
    // Stored before the group test, so an entry set while no group is selected is used by the next
    // SelectGroup.
    entry_ = entry;
    if (group_ < 0) return;  // the trackbar is disabled without a group
    ApplyPreset(pict, group_, entry_);
    caption = Preset(group_, entry_).name;
}

bool PresetSelection::Mark(const Pict& pict, std::u16string& caption) {
    int g = -1, e = -1;
    // The current selection goes first because "Natural 5" and "Animation 5" compare equal: their
    // dither is off, and only their dither limits differ. The scan alone would turn a selected
    // "Animation 5" into "Natural 5".
    if (group_ >= 0 && MatchesPreset(pict, group_, entry_)) {
        g = group_;
        e = entry_;
    }
    // Skipped when the selection was kept; otherwise the lowest matching row wins.
    for (int i = 0; g < 0 && i < kPresetGroups * kPresetEntries; ++i) {
        if (MatchesPreset(pict, i / kPresetEntries, i % kPresetEntries)) {
            g = i / kPresetEntries;
            e = i % kPresetEntries;
        }
    }
    if (g >= 0) {
        group_ = g;
        entry_ = e;
        // Only the matched preset's own marked name is restored, so a caption typed by the user
        // stays.
        if (caption == std::u16string(Preset(g, e).name) + u" *") caption = Preset(g, e).name;
        return true;
    }
    // "CG 3" becomes "CG 3 *". The group is cleared below, so further changes cannot add a second
    // mark.
    if (group_ >= 0 && caption == Preset(group_, entry_).name) {
        caption = CutText(caption + u" *", kPresetCaptionUnits);
    }
    // entry_ is left alone, and a later SelectGroup starts from it.
    group_ = -1;
    return false;
}

std::vector<std::string> PresetFileLines(const Pict& pict, std::u16string_view caption) {
    std::vector<std::string> lines;
    lines.push_back(" name = " +
                    Utf16ToUtf8(CutText(std::u16string(caption), kPresetCaptionUnits)));
    for (const NumericKey& k : kNumericKeys) {
        const int value = k.byte ? int(pict.*k.byte) : int(pict.*k.word);
        lines.push_back(std::string(" ") + k.key + " = " + std::to_string(value));
    }
    return lines;
}

bool WritePresetFile(const std::string& path, const Pict& pict, std::u16string_view caption,
                     FileProblem& problem) {
    return WriteLinesFile(path, PresetFileLines(pict, caption), problem);
}

bool ParsePresetFile(std::string_view bytes, Pict& pict, std::u16string& caption,
                     FileProblem& problem) {
    std::vector<std::string_view> lines;
    if (!SplitWholeLines(bytes, kPresetLineBytes, lines, problem)) return false;
    Pict work = pict;
    std::u16string work_caption = caption;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        const int number = int(n + 1);
        size_t pos = 0;
        while (pos < line.size() && static_cast<unsigned char>(line[pos]) <= 32) ++pos;
        if (pos == line.size() || line[pos] == '#') continue;
        const size_t key_start = pos;
        while (pos < line.size() && IsKeyChar(line[pos])) ++pos;
        const std::string_view key = line.substr(key_start, pos - key_start);
        std::string_view value;
        const size_t eq = line.find('=', pos);
        // Without an equals sign the value stays empty, which is an error for a numeric key but
        // not for an unknown one.
        if (eq != std::string_view::npos) {
            pos = eq + 1;
            while (pos < line.size() && static_cast<unsigned char>(line[pos]) <= 32) ++pos;
            const size_t start = pos;
            // A value ends at '%', at a control character other than tab, or at byte 127. The
            // unsigned comparison lets bytes from 128 up through, which UTF-8 names need.
            while (pos < line.size() && line[pos] != '%' &&
                   (static_cast<unsigned char>(line[pos]) >= 32 || line[pos] == '\t') &&
                   line[pos] != 127) {
                ++pos;
            }
            value = line.substr(start, pos - start);
        }
        // Checked before the key is looked up, so an overlong unknown key fails as well.
        if (key.size() > kPresetTextBytes || value.size() > kPresetTextBytes) {
            problem = {number, "the key or its value is longer than " +
                                   std::to_string(kPresetTextBytes) + " bytes"};
            return false;
        }
        if (key == "name") {
            work_caption = CutText(Utf8ToUtf16(value), kPresetCaptionUnits);
            continue;
        }
        for (const NumericKey& k : kNumericKeys) {
            if (key != k.key) continue;
            if (value.empty()) {
                problem = {number, "Value missing key <" + std::string(key) + ">"};
                return false;
            }
            int64_t v = 0;
            if (!ParseInteger(value, v)) {
                problem = {number, "Value of key <" + std::string(key) + "> is not a number"};
                return false;
            }
            // The range is tested on the 64-bit value before narrowing; as an unsigned char, 256
            // would turn into 0 and pass. A key that occurs twice keeps its last value.
            if (v < 0 || v > k.hi) {
                problem = {number, "Value of key <" + std::string(key) + "> is out of range 0.." +
                                       std::to_string(k.hi)};
                return false;
            }
            if (k.byte) {
                work.*k.byte = static_cast<unsigned char>(v);
            } else {
                work.*k.word = static_cast<short>(v);
            }
            break;
        }
    }
    pict = work;
    caption = work_caption;
    return true;
}

bool ReadPresetFile(const std::string& path, Pict& pict, std::u16string& caption,
                    FileProblem& problem) {
    std::string bytes;
    // The size limit is 1 MiB. A failed read returns before parsing, with pict and caption
    // untouched.
    if (!ReadWholeFile(path, kPresetFileBytes, bytes, problem)) return false;
    return ParsePresetFile(bytes, pict, caption, problem);
}
