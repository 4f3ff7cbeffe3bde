// SettingRules.h - the rules of the encoder and template setting dialogs that need no controls:
// the five output-mode records built from an item, the tables that map item values to radios and
// texts, the bit-rate, quality and frame-size clamps, the file-size and bit-rate calculator,
// the audio file size, output-name extensions and writing a record back into the item.
//
// Item values are never used to index a table or to address a control directly: every mapping
// goes through an explicit table, and a value the table does not know maps to "none" (no radio,
// no text, no size) while the value itself stays in the record and the item.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "JobItem.h"

namespace settings {

// Output modes in record order.
enum OutputMode : int { kModeMpeg2 = 0, kModeDvd = 1, kModeMpeg1 = 2, kModeSvcd = 3, kModeVcd = 4 };
inline constexpr int kModeCount = 5;

// Rates count 400 bit/s, as in the item.
inline constexpr int32_t kMinRate = 1250;       // 500 kbit/s, the lowest average or maximum rate
inline constexpr int32_t kMaxRateMpeg = 37500;  // 15,000,000 bit/s
inline constexpr int32_t kMaxRateDvd = 24500;   // 9,800,000 bit/s
inline constexpr int32_t kMaxRateSvcd = 6150;   // 2,460,000 bit/s
inline constexpr int32_t kMaxRateVcd = 2875;    // 1,150,000 bit/s
inline constexpr int kQualityMax = 300;

// The user's output extensions (kept by the application).
struct OutputExtensions {
    std::u16string m2v, m2p, m1v, m1p, svc, vcd;
    std::u16string mpa, vaf, i32;  // audio, video information and pulldown information files
};

// Everything one output mode lets the user set, with the flags that say which controls it allows.
// Value fields are full ints so that any value an item carries survives a visit of the dialog.
struct OutputModeState {
    const char16_t* video_label = u"";
    const char16_t* system_label = u"";
    int mode = kModeMpeg2;
    int width = 0, height = 0;
    NolRect src_roi{}, dst_roi{};
    int sample_freq = 48000;
    int cbr = 0, opv_min = 0, opv_max = 0, q_factor = 0, vbr_avg = 0, vbr_min = 0, vbr_max = 0;
    int max_rate = kMaxRateMpeg;
    std::u16string video_ext, system_ext;
    int rate_mode = 0;
    int frate_idx = 0;
    int asr = 0;
    int audio_format = 0, channel_mode = 0, brate_idx = 0;
    bool create_new_managed = true, create_anew = false;
    bool width_editable = true, height_editable = true;
    std::array<bool, 5> frate_enabled{true, true, true, true, true};
    bool video_files = false, info_file = false, pulldown_file = false;
    // The information file is ticked by a multipass pane, not by the person: a one-pass pane
    // takes the tick back.
    bool info_file_forced = false;
    bool pulldown_available = true;
    bool audio_file = false;
    std::array<bool, 3> format_enabled{true, true, true};
    bool brate_list_enabled = true, crc = false, crc_enabled = true;
    std::array<bool, 4> channel_enabled{true, true, true, true};
    std::array<bool, 3> sample_enabled{true, true, true};
    std::array<bool, 5> rate_mode_enabled{true, true, true, true, true};
    bool system = false, elementary_enabled = true, system_enabled = true;
    bool cbr_enabled = true;
    std::array<bool, 4> asr_enabled{true, true, true, true};
    bool pulldown32 = false, inverse_pulldown = false, auto_rebuild = false, deinterlace = false;
};

using OutputModeStates = std::array<OutputModeState, kModeCount>;

// What the "Area setting" dialog edits: frame sizes it shows (the source frame of the first clip,
// the record's output frame) and the values it writes back on OK (the first four into the item,
// the regions into the record).
struct AreaValues {
    int src_w = 0, src_h = 0;
    int dst_w = 0, dst_h = 0;
    int interpolation = 0, progressive = 0, mirror = 0, ofs_lines = 0;
    NolRect src_roi{}, dst_roi{};
};

// The five records from an item. initial_sample_freq is the item's sampling rate when the dialog
// was built (0: the item has no audio, and System can be chosen in no mode).
OutputModeStates BuildOutputModeStates(const JobItem& item, int initial_sample_freq,
                                       const OutputExtensions& ext);
// The record the item's stream type selects.
int CurrentModeOf(const JobItem& item);

// ---- Tables from values to controls and texts (0 or nullopt: the value is not known) ----
int FrameRateRadio(int frate_idx);            // 1087-1091 for 1-5
int AspectRadio(int asr);                     // 1118-1121 for 1-4
int RateModeRadio(int rate_mode);             // 1073-1077 for 0-4
int ChannelRadio(int channel_mode);           // 1060-1063 for 0-3
int AudioFormatRadio(int format);             // 1053, 1054, 1055 for 0, 2, 3
int SampleRateRadio(int sample_freq);         // 1064 for 32000, 1065 for 44100, else 1066
std::optional<int> AudioKbps(int brate_idx);  // the table's kbit/s for 0-9
// The ten texts of the bit-rate list (monaural: half the rates).
std::array<std::u16string, 10> AudioRateTexts(bool monaural);
// Rate modes and their panes.
int SizeFieldOf(int rate_mode);  // 1095, 1094, 1096, 1094, 1096; 0 for others

// ---- Bit-rate, quality and pass fields ----

// The field identifiers.
enum RateField : int {
    kFieldVC = 1080,
    kFieldPass = 1081,
    kFieldCbr = 1100,
    kFieldQuality = 1101,
    kFieldVbrAvg = 1102,
    kFieldOpvMin = 1105,
    kFieldVbrMin = 1106,
    kFieldOpvMax = 1108,
    kFieldVbrMax = 1109,
};

// kbit/s typed into a field to a rate (x 2.5, rounded towards zero), saturating at the int range.
int32_t KbpsToRate(int64_t kbps);
// A rate shown in kbit/s: (rate x 400 + 200) / 1000.
int64_t RateToKbps(int64_t rate);

// What a field's handler did: the value stored (rates in 400 bit/s units, quality, V/C or pass),
// whether it was stored at all, whether the field shows the stored value again (a clamp), and for
// arrows whether the up-down's own change is refused.
struct FieldOutcome {
    bool stored = false;
    int32_t value = 0;
    bool reshow = false;
    bool refused = false;
};

// A number typed into a rate field (1100-1109) and left: the record takes the clamped rate.
// V/C and pass (1080, 1081) are item fields: `current` gives their value, the result the new one.
FieldOutcome RateFieldTyped(OutputModeState& r, int field, uint32_t typed);
FieldOutcome ItemFieldTyped(int field, uint32_t typed);
// An up-down arrow proposing `proposed` (its position plus delta, in the field's own units).
FieldOutcome RateFieldArrow(OutputModeState& r, int field, int64_t proposed);
FieldOutcome ItemFieldArrow(int field, int64_t proposed);

// ---- Frame size ----
int ClampWidth(uint32_t typed, int mode);
int ClampHeight(uint32_t typed);

// ---- File size and bit rate ----

// A duration of num / den seconds, in lowest terms (den is never 0).
struct Duration {
    uint64_t num = 0;
    uint64_t den = 1;
};
// A duration from a total in 1/120000 s units.
Duration DurationFromTicks(uint64_t ticks);
// Bytes of the size unit at list position 0-4 ("B", "kB", "KiB", "MB", "MiB"); else 1.
uint64_t SizeUnit(int selection);

// Rate (video plus audio for multiplexed output) to a size in `unit`, rounded up; nullopt when
// the duration is 0 (no size is shown then). Saturates at the 64-bit range.
std::optional<uint64_t> RateToSize(Duration d, uint64_t rate, uint64_t unit, bool multiplexed);
// Size to rate, rounded down, exact (no wrap): a size too large gives the 32-bit maximum, a
// multiplexed size below the fixed term 0. nullopt when the duration is 0.
std::optional<uint32_t> SizeToRate(Duration d, uint64_t size, uint64_t unit, bool multiplexed);
// The audio rate inside a multiplexed stream, in 400 bit/s units; nullopt for an unknown index.
std::optional<uint32_t> MuxAudioRate(int brate_idx, int channel_mode);

// The rate whose size a size field shows (1094, 1095, 1096), and the size it shows.
// nullopt: the field stays empty (no duration, or an audio rate that is not known).
std::optional<uint64_t> SizeFieldValue(const OutputModeState& r, int field, Duration d,
                                       uint64_t unit);

// A size typed into 1094-1096 and left: the record's rate follows and the size shown is returned
// (nullopt: typing is ignored and the field stays empty).
struct SizeOutcome {
    uint64_t size = 0;
    bool rate_changed = false;
};
std::optional<SizeOutcome> SizeFieldTyped(OutputModeState& r, int field, Duration d, uint64_t unit,
                                          uint64_t typed);
// The arrow of a size field: `delta` is what the up-down proposes (negative enlarges the size).
// nullopt: nothing happens.
std::optional<SizeOutcome> SizeFieldArrow(OutputModeState& r, int field, Duration d, uint64_t unit,
                                          uint64_t current, int64_t delta);

// Bytes of a separate audio file for the record's format; nullopt for a format or bit-rate
// index the table does not know.
std::optional<uint64_t> AudioFileBytes(const OutputModeState& r, Duration d);

// ---- Records edited by the audio, frame-rate and pulldown controls ----

// A frame-rate radio: the record's index, pulldown flags and (disc modes) frame size.
void ChooseFrameRate(OutputModeState& r, int frate_idx);
// The record side of showing the pulldown group: the flags the mode and frame rate force.
void SettlePulldown(OutputModeState& r);
// An audio format chosen (0, 2, 3): PCM formats allow only Monaural and Stereo.
void ChooseAudioFormat(OutputModeState& r, int format);
// The audio format a name's extension selects (mpa_ext, "wav", "aif"; case ignored); nullopt
// when the extension is none of them.
std::optional<int> AudioFormatFromName(const std::u16string& path, const std::u16string& mpa_ext);
// The extension of the audio name for a format ("wav", "aif", mpa_ext); empty for others.
std::u16string AudioExtension(int format, const std::u16string& mpa_ext);

// ---- Output names ----

// Replaces the extension of the last path component (only a dot after the last '/' or '\'
// counts) or appends one; an empty name stays empty. A result longer than 259 characters leaves
// the name unchanged (false).
bool ChangeExtension(std::u16string& path, const std::u16string& ext);
// The name without the extension of its last component; nullopt when it has none.
std::optional<std::u16string> NameStem(const std::u16string& path);

// ---- Back into the item ----

// The stream type of a mode: xe_exec_mode, ve_DVD, ve_mpeg1, and whether audio output is off.
struct StreamType {
    int xe_exec_mode;
    int ve_DVD;
    int ve_mpeg1;
    bool no_audio_file;
};
StreamType StreamTypeOf(int mode, bool system);
// Writes the record into the item (never the fields the controls write at once) and reselects
// the item's time converter.
void ApplyRecord(const OutputModeState& r, JobItem& item);
// True when the first encoded frame would carry timecode 00:00:00:00 while pulldown is on (the
// item must not be encoded so). A list without clips counts the in-point as 0.
bool PulldownTimecodeClash(const JobItem& item);

}  // namespace settings
