// The setting dialogs' rules without controls: output-mode records, value-to-control tables,
// field clamps, the file-size calculator, audio sizes, output names and writing back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SettingRules.h"

using namespace settings;

namespace {

// The members are filled by position, so the order counts. The record tests below expect "m2p",
// "m1p", "svc" and "vcd" back as the system-stream extensions of MPEG-2, MPEG-1, SVCD and VCD,
// with DVD sharing "m2p".
const OutputExtensions kExt{u"m2v", u"m2p", u"m1v", u"m1p", u"svc", u"vcd", u"mpa", u"vaf", u"i32"};

// Each call gives a new item, so a field that one table row sets cannot reach the next row. Fields
// a test does not set keep the JobItem defaults, and some expected values below rest on those
// defaults.
std::unique_ptr<JobItem> Item() { return std::make_unique<JobItem>(); }

// Passes the item's own sampling rate as the rate the dialog was built with, which stands for an
// item with audio. The case without audio calls BuildOutputModeStates directly with 0.
OutputModeStates Records(const JobItem& item) {
    return BuildOutputModeStates(item, item.ae_sample_freq, kExt);
}

// ---- Records ----

TEST(OutputModeRecords, EveryModeFromOneItem) {
    // The item's values are picked so that the modes' rules give different answers. A constant
    // rate of 30000 fits under the MPEG-2 limit of 37500 but is cut to 24500 for DVD, 6150 for
    // SVCD and 2875 for VCD. Aspect 4 stays 4 in MPEG-2 and becomes 3 or 2 elsewhere.
    auto item = Item();
    item->ve_w = 720, item->ve_h = 480, item->ve_frate_idx = 4;
    item->ve_exec_mode = 2;  // multipass VBR
    item->ve_ASR = 4;
    item->ve_CBR_brate_avg_idx = 30000, item->ve_OPV_brate_max_idx = 30000;
    item->ve_VBR_brate_avg_idx = 30000, item->ve_VBR_brate_max_idx = 32000;
    item->ae_exec_mode = 2, item->ae_mpg_mode = 3, item->ae_mpg_brate_idx = 3;
    item->ae_sample_freq = 44100, item->ae_mpg_crc = 0, item->ae_file_enable = 1;
    item->xe_exec_mode = 0, item->xe_file_enable = 0;
    item->ve_i32_file_enable = 1, item->ve_i32_pulldown = 1, item->ve_VBR_info_create_always = 1;
    const auto s = Records(*item);

    // The rows are filled by position and their line breaks do not follow the fields, so read them
    // against this declaration. Rates are in units of 400 bit/s: 24500 is 9800 kbit/s and 2875 is
    // 1150 kbit/s.
    const struct {
        int mode;
        int w, h, frate, max_rate, cbr, vbr_avg, vbr_max, rate_mode, asr, sample, format, channel,
            brate;
        // The item asks for a pulldown file, yet each row expects false here: in MPEG-2 and DVD
        // the rate mode stays at 2, a multipass mode, which rules the file out. SVCD turns crc on
        // although the item has it off.
        bool crc, system, audio_file, pulldown_available, pulldown_file, inverse, create_anew;
        const char16_t* system_label;
        const char16_t* system_ext;
    } rows[] = {
        {kModeMpeg2, 720,
         480,        4,
         37500,      30000,
         30000,      32000,
         2,          4,
         44100,      2,
         3,          3,
         false,      false,
         true,       true,
         false,      true,
         true,       u"MPEG-2 Program Streams",
         u"m2p"},
        {kModeDvd, 720,
         480,      4,
         24500,    24500,
         24500,    24500,
         2,        3,
         48000,    2,
         3,        3,
         false,    false,
         true,     true,
         false,    true,
         true,     u"MPEG-2 Program Streams",
         u"m2p"},
        {kModeMpeg1, 720,
         480,        4,
         37500,      30000,
         30000,      32000,
         1,          3,
         44100,      2,
         3,          3,
         false,      false,
         true,       false,
         false,      false,
         false,      u"MPEG-1 System Streams",
         u"m1p"},
        {kModeSvcd, 480, 480, 4,    6150, 6150,  30000, 32000, 3,    3,    44100,
         0,         3,   3,   true, true, false, true,  false, true, true, u"Super Video CD Files",
         u"svc"},
        {kModeVcd, 352, 240, 4,     2875, 2875,  30000, 32000, 1,     2,     44100,
         0,        1,   6,   false, true, false, false, false, false, false, u"Video CD Files",
         u"vcd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        // The records are indexed by the mode constants; the first check in the loop proves that
        // each record sits at the index of its own mode.
        const OutputModeState& r = s[size_t(row.mode)];
        EXPECT_EQ(r.mode, row.mode);
        EXPECT_EQ(r.width, row.w);
        EXPECT_EQ(r.height, row.h);
        EXPECT_EQ(r.frate_idx, row.frate);
        EXPECT_EQ(r.max_rate, row.max_rate);
        EXPECT_EQ(r.cbr, row.cbr);
        EXPECT_EQ(r.vbr_avg, row.vbr_avg);
        EXPECT_EQ(r.vbr_max, row.vbr_max);
        EXPECT_EQ(r.rate_mode, row.rate_mode);
        EXPECT_EQ(r.asr, row.asr);
        EXPECT_EQ(r.sample_freq, row.sample);
        EXPECT_EQ(r.audio_format, row.format);
        EXPECT_EQ(r.channel_mode, row.channel);
        EXPECT_EQ(r.brate_idx, row.brate);
        EXPECT_EQ(r.crc, row.crc);
        EXPECT_EQ(r.system, row.system);
        EXPECT_EQ(r.audio_file, row.audio_file);
        EXPECT_EQ(r.pulldown_available, row.pulldown_available);
        EXPECT_EQ(r.pulldown_file, row.pulldown_file);
        EXPECT_EQ(r.inverse_pulldown, row.inverse);
        EXPECT_EQ(r.create_anew, row.create_anew);
        // Building a string on one side makes this compare characters. Two bare pointers would
        // compare addresses.
        EXPECT_EQ(std::u16string(r.system_label), row.system_label);
        EXPECT_EQ(r.system_ext, row.system_ext);
    }
    // The control flags of the disc modes.
    EXPECT_EQ(s[kModeDvd].frate_enabled, (std::array<bool, 5>{true, false, true, true, false}));
    // Slot n stands for frame-rate index n + 1, so VCD offers just indexes 3 and 4 (25 and 29.97),
    // while DVD also offers index 1 (23.976).
    EXPECT_EQ(s[kModeVcd].frate_enabled, (std::array<bool, 5>{false, false, true, true, false}));
    // Slots are the rate modes themselves, counted from 0: SVCD allows 1 and 3, the two
    // constant-rate modes, and MPEG-1 allows 1 alone. This agrees with the rate_mode column above,
    // where the item's mode 2 became 3 and 1.
    EXPECT_EQ(s[kModeSvcd].rate_mode_enabled,
              (std::array<bool, 5>{false, true, false, true, false}));
    EXPECT_EQ(s[kModeMpeg1].rate_mode_enabled,
              (std::array<bool, 5>{false, true, false, false, false}));
    // Aspect values count from 1 and channel modes from 0. The second slot is therefore aspect 2
    // but channel mode 1, the same values the VCD row above holds.
    EXPECT_EQ(s[kModeVcd].asr_enabled, (std::array<bool, 4>{false, true, false, false}));
    EXPECT_EQ(s[kModeVcd].channel_enabled, (std::array<bool, 4>{false, true, false, false}));
    // VCD has one fixed constant rate, 2875, so there is nothing to edit. SVCD has no elementary
    // form, which matches ApplyRecord writing stream type 5 for it whether or not system is set.
    EXPECT_FALSE(s[kModeVcd].cbr_enabled);
    EXPECT_FALSE(s[kModeSvcd].elementary_enabled);
    // A DVD width may be 704 or 720, so it stays open to editing, while the height follows the
    // frame rate. The last sampling slot is 48000, the rate the DVD row above was moved to from
    // 44100.
    EXPECT_TRUE(s[kModeDvd].width_editable);
    EXPECT_FALSE(s[kModeDvd].height_editable);
    EXPECT_EQ(s[kModeDvd].sample_enabled, (std::array<bool, 3>{false, false, true}));
}

TEST(OutputModeRecords, FrameRateAndHeightOfTheDiscModes) {
    // The height looks at the frame rate the item had; the rate rule comes after it.
    const struct {
        // The item's own values come first, then what each mode's record makes of them. DVD width
        // splits at 712: 711 becomes 704 and 712 becomes 720.
        int frate, w, h;
        int dvd_w, dvd_h, dvd_frate;
        // Expected just for the item's rates 1 and 2, the two that DVD carries as 23.976 with 3:2
        // pulldown.
        bool dvd_pulldown;
        // MPEG-1 keeps the item's index in each row, even 0, 6 and 9, which have no radio. SVCD
        // and VCD replace those they know but cannot use: 5 becomes 4, and 6 becomes 3.
        int svcd_h, svcd_frate, vcd_h, vcd_frate, mpeg1_frate;
    } rows[] = {
        {1, 720, 480, 720, 480, 1, true, 480, 1, 480, 3, 1},  // VCD 23.976 -> 25, height kept
        {2, 704, 480, 704, 480, 1, true, 480, 1, 480, 3, 2},  // 24 -> 23.976 with pulldown
        {3, 720, 480, 720, 576, 3, false, 576, 3, 288, 3, 3},
        {4, 711, 488, 704, 480, 4, false, 488, 4, 240, 4, 4},  // SVCD keeps 488 (480 + low bits)
        {5, 712, 500, 720, 500, 4, false, 500, 4, 500, 4, 5},  // 30: heights kept
        {0, 720, 480, 720, 480, 3, false, 480, 3, 480, 3, 0},
        {6, 720, 480, 720, 480, 3, false, 480, 3, 480, 3, 6},  // 50 frames/s kept in MPEG-1
        {8, 720, 480, 720, 480, 4, false, 480, 4, 480, 4, 8},
        {9, 720, 480, 720, 480, 9, false, 480, 9, 480, 9, 9},  // unknown: kept everywhere
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frate);
        auto item = Item();
        item->ve_frate_idx = row.frate, item->ve_w = row.w, item->ve_h = row.h;
        const auto s = Records(*item);
        EXPECT_EQ(s[kModeDvd].width, row.dvd_w);
        EXPECT_EQ(s[kModeDvd].height, row.dvd_h);
        EXPECT_EQ(s[kModeDvd].frate_idx, row.dvd_frate);
        EXPECT_EQ(s[kModeDvd].pulldown32, row.dvd_pulldown);
        EXPECT_EQ(s[kModeSvcd].height, row.svcd_h);
        EXPECT_EQ(s[kModeSvcd].frate_idx, row.svcd_frate);
        EXPECT_EQ(s[kModeVcd].height, row.vcd_h);
        EXPECT_EQ(s[kModeVcd].frate_idx, row.vcd_frate);
        EXPECT_EQ(s[kModeMpeg1].frate_idx, row.mpeg1_frate);
        EXPECT_EQ(s[kModeMpeg2].frate_idx, row.frate);
    }
    // A kept index without a radio must map to 0, so that no control is selected and no
    // neighbouring one is picked by arithmetic.
    EXPECT_EQ(FrameRateRadio(6), 0);  // no radio for 50 frames/s
}

TEST(OutputModeRecords, RateModeOfTheRestrictedModes) {
    const struct {
        // SVCD turns one-pass modes 0 and 4 into 1 and multipass mode 2 into 3, but passes unknown
        // values such as 5 and -1 through. MPEG-1 and VCD have a single mode and force 1 even on
        // unknown values.
        int item_mode, svcd, mpeg1, vcd;
    } rows[] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 3, 1, 1},  {3, 3, 1, 1},
                {4, 1, 1, 1}, {5, 5, 1, 1}, {-1, -1, 1, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item_mode);
        auto item = Item();
        item->ve_exec_mode = row.item_mode;
        const auto s = Records(*item);
        EXPECT_EQ(s[kModeSvcd].rate_mode, row.svcd);
        EXPECT_EQ(s[kModeMpeg1].rate_mode, row.mpeg1);
        EXPECT_EQ(s[kModeVcd].rate_mode, row.vcd);
        // MPEG-2 is the unrestricted mode: its record carries the item's value untouched, known or
        // not.
        EXPECT_EQ(s[kModeMpeg2].rate_mode, row.item_mode);
    }
}

TEST(OutputModeRecords, AudioAndSystemFromTheItem) {
    // No audio when the dialog was built: System in no mode, no audio file.
    auto item = Item();
    // The item asks for an audio file, so the false expected below comes from the 0 passed as the
    // dialog's sampling rate and not from the item.
    item->ae_sample_freq = 0, item->ae_file_enable = 1;
    auto s = BuildOutputModeStates(*item, 0, kExt);
    for (const auto& r : s) EXPECT_FALSE(r.system_enabled) << r.mode;
    EXPECT_FALSE(s[kModeMpeg2].audio_file);
    EXPECT_EQ(s[kModeMpeg2].sample_freq, 48000);
    // A sampling rate outside the three becomes 48000; the three stay.
    for (int sf : {32000, 44100, 48000, 22050, -1}) {
        // Records passes this value on as the dialog's rate too. Even 22050 and -1 count as audio
        // being present, so System stays enabled while the record's rate falls back to 48000.
        item->ae_sample_freq = sf;
        s = Records(*item);
        EXPECT_EQ(s[kModeMpeg2].sample_freq, sf == 22050 || sf == -1 ? 48000 : sf);
        EXPECT_TRUE(s[kModeMpeg2].system_enabled);
    }
    // The pulldown file only outside the multipass modes 2 and 3.
    for (int mode : {0, 1, 2, 3, 4}) {
        item->ve_exec_mode = mode, item->ve_i32_file_enable = 1;
        // Mode 4 is a first pass alone and still keeps the file, so the rule cannot be written as
        // "mode 2 and above".
        EXPECT_EQ(Records(*item)[kModeMpeg2].pulldown_file, mode != 2 && mode != 3) << mode;
    }
}

TEST(OutputModeRecords, CurrentModeFollowsTheStreamType) {
    const struct {
        // Stream types 3, 4 and 5 decide the mode alone, whatever the two flags say. For other
        // values, unknown ones included, the MPEG-1 flag is looked at before the DVD flag, so {0,
        // 1, 1} is MPEG-1; with neither flag set the mode is MPEG-2.
        int xe, mpeg1, dvd, mode;
    } rows[] = {{3, 0, 1, kModeMpeg1}, {4, 0, 0, kModeVcd}, {5, 1, 0, kModeSvcd},
                {0, 1, 1, kModeMpeg1}, {1, 0, 1, kModeDvd}, {0, 0, 0, kModeMpeg2},
                {9, 0, 0, kModeMpeg2}, {-1, 0, 1, kModeDvd}};
    for (const auto& row : rows) {
        auto item = Item();
        item->xe_exec_mode = row.xe, item->ve_mpeg1 = row.mpeg1, item->ve_DVD = row.dvd;
        EXPECT_EQ(CurrentModeOf(*item), row.mode) << row.xe << " " << row.mpeg1 << " " << row.dvd;
    }
}

// ---- Tables and hostile values ----

TEST(ValueTables, UnknownValuesSelectNothing) {
    // Each mapping takes an int and returns a control id or 0, so one table of function pointers
    // covers them all. Every list pairs values at the ends of the valid range with values just
    // outside it and far away.
    const struct {
        int (*map)(int);
        std::vector<std::pair<int, int>> cases;
    } rows[] = {
        {FrameRateRadio, {{1, 1087}, {5, 1091}, {0, 0}, {6, 0}, {-1, 0}, {255, 0}}},
        {AspectRadio, {{1, 1118}, {4, 1121}, {0, 0}, {5, 0}, {-1, 0}, {255, 0}}},
        {RateModeRadio, {{0, 1073}, {4, 1077}, {5, 0}, {-1, 0}, {255, 0}}},
        {ChannelRadio, {{0, 1060}, {3, 1063}, {4, 0}, {-1, 0}, {255, 0}}},
        {AudioFormatRadio, {{0, 1053}, {2, 1054}, {3, 1055}, {1, 0}, {4, 0}, {-1, 0}, {255, 0}}},
        {SizeFieldOf, {{0, 1095}, {1, 1094}, {2, 1096}, {3, 1094}, {4, 1096}, {5, 0}, {-1, 0}}},
    };
    for (const auto& row : rows)
        for (const auto& [in, out] : row.cases) EXPECT_EQ(row.map(in), out) << in;
    // Index 9 is the last bit rate; 10 and -1 must give no value and not read beside the table.
    EXPECT_EQ(AudioKbps(9), 384);
    EXPECT_FALSE(AudioKbps(10));
    EXPECT_FALSE(AudioKbps(-1));
    // The flag asks for the monaural texts, whose rates are half the stereo ones: index 6 is 112
    // against 224 kbit/s.
    EXPECT_EQ(AudioRateTexts(true)[6], u"112");
    EXPECT_EQ(AudioRateTexts(false)[6], u"224");
}

TEST(ValueTables, HostileItemValuesSurviveEveryRecordAndTheWayBack) {
    // Files and templates carry any value; the records keep it and nothing reads past a table.
    const struct {
        const char* name;
        // A pointer to member lets the same checks run over each field in turn, with the other
        // fields left at their defaults.
        int JobItem::*field;
    } fields[] = {{"ve_ASR", &JobItem::ve_ASR},
                  {"ve_exec_mode", &JobItem::ve_exec_mode},
                  {"ve_frate_idx", &JobItem::ve_frate_idx},
                  {"ae_exec_mode", &JobItem::ae_exec_mode},
                  {"ae_mpg_mode", &JobItem::ae_mpg_mode},
                  {"ae_mpg_brate_idx", &JobItem::ae_mpg_brate_idx}};
    const Duration d{60, 1};
    for (const auto& f : fields) {
        // 5 and 10 sit at or just past the end of several tables, 255 and 256 would show a value
        // squeezed into a byte, and the two extremes would overflow if an offset were added before
        // the range check.
        for (int v : {-1, 5, 10, 255, 256, INT32_MIN, INT32_MAX}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(v));
            auto item = Item();
            (*item).*(f.field) = v;
            // Stream type 1 makes the MPEG-2 record a system stream, so its constant-rate size has
            // to look up the audio bit rate and the bad index really reaches that table.
            item->xe_exec_mode = 1;
            auto s = Records(*item);
            for (auto& r : s) {
                // Lookups answer "none" or a control of the right group.
                const int a = AspectRadio(r.asr);
                EXPECT_TRUE(a == 0 || (a >= 1118 && a <= 1121));
                const int c = ChannelRadio(r.channel_mode);
                EXPECT_TRUE(c == 0 || (c >= 1060 && c <= 1063));
                (void)SizeFieldValue(r, 1094, d, 1000);
                (void)SizeFieldValue(r, SizeFieldOf(r.rate_mode), d, 1000);
                (void)AudioFileBytes(r, d);
                // Works on the record in place, before ApplyRecord below writes the MPEG-2 one
                // back. An unknown frame rate must therefore survive this step as well.
                SettlePulldown(r);
            }
            // The MPEG-2 record writes the value back unchanged (OK keeps it).
            auto back = Item();
            *back = *item;
            // ApplyRecord starts from a copy of the item, so what it does not write stays as it
            // was. A field that came back clamped would silently change a loaded file when the
            // user presses OK.
            ApplyRecord(s[kModeMpeg2], *back);
            EXPECT_EQ((*back).*(f.field), v);
        }
    }
    // An unknown bit-rate index leaves the sizes that need it empty.
    auto item = Item();
    // In a system stream the size at 1094 includes the audio, whose rate is unknown at index 10,
    // so no size can be given. The size at 1096 leaves the audio out and can still be shown.
    item->ae_mpg_brate_idx = 10, item->xe_exec_mode = 1, item->ae_exec_mode = 0;
    const auto s = Records(*item);
    EXPECT_FALSE(SizeFieldValue(s[kModeMpeg2], 1094, d, 1));
    EXPECT_FALSE(AudioFileBytes(s[kModeMpeg2], d));
    EXPECT_TRUE(SizeFieldValue(s[kModeMpeg2], 1096, d, 1));  // the elementary sizes stay
    auto r = s[kModeMpeg2];
    // A size that cannot be turned into a rate must leave the record alone; the old rate is kept
    // to prove that nothing was written before the lookup failed.
    const int cbr = r.cbr;
    EXPECT_FALSE(SizeFieldTyped(r, 1094, d, 1, 1000000));
    EXPECT_EQ(r.cbr, cbr);
}

// ---- Fields ----

TEST(FrameSizeFields, WidthAndHeight) {
    // Widths are cut down to a multiple of 16 and held within 32 to 720: 719 becomes 704, and 17
    // becomes 16 and is raised to 32. DVD ends at 704 or 720. A typed 712 gives 704 here, although
    // building a DVD record from an item of width 712 gives 720.
    const struct {
        uint32_t typed;
        int mode, width;
    } widths[] = {{17, kModeMpeg2, 32},           {1000, kModeMpeg2, 720}, {735, kModeMpeg2, 720},
                  {736, kModeMpeg2, 720},         {719, kModeMpeg2, 704},  {352, kModeMpeg1, 352},
                  {712, kModeDvd, 704},           {16, kModeDvd, 704},     {720, kModeDvd, 720},
                  {4000000000u, kModeMpeg2, 720}, {0, kModeMpeg2, 32}};
    for (const auto& w : widths) EXPECT_EQ(ClampWidth(w.typed, w.mode), w.width) << w.typed;
    // The same rounding with a range of 32 to 576: 591 is cut to 576 and 490 to 480. The typed
    // number is unsigned and may exceed an int, so 4000000000 must land on the upper bound and not
    // turn negative.
    const struct {
        uint32_t typed;
        int height;
    } heights[] = {{17, 32}, {0, 32}, {591, 576}, {592, 576}, {490, 480}, {4000000000u, 576}};
    for (const auto& h : heights) EXPECT_EQ(ClampHeight(h.typed), h.height) << h.typed;
}

TEST(RateFields, TypedAndLeft) {
    // Typed kbit/s, record values before, the value stored and whether the field shows it again.
    const struct {
        // A typed rate is multiplied by 2.5 to get units of 400 bit/s, so 6000 is stored as 15000.
        // 4000000000 times 2.5 does not fit 32 bits and must still end at 37500. The quality
        // factor is stored as typed, without conversion.
        int mode, field;
        uint32_t typed;
        int value;
        // Set when a limit changed the number, so the field must be rewritten. Rounding alone does
        // not count: 3 kbit/s is 7.5 units, stored as 7, which is 2.8 kbit/s and shows as 3 again.
        bool reshow;
    } rows[] = {
        {kModeDvd, kFieldCbr, 20000, 24500, true},  // 9800 kbit/s shown
        {kModeMpeg2, kFieldCbr, 6000, 15000, false},
        {kModeMpeg2, kFieldCbr, 100, 1250, true},
        {kModeMpeg2, kFieldCbr, 4000000000u, 37500, true},
        {kModeMpeg2, kFieldOpvMin, 3, 7, false},         // shows 3 again
        {kModeMpeg2, kFieldOpvMin, 10000, 22500, true},  // above the one-pass maximum
        {kModeMpeg2, kFieldOpvMax, 20000, 37500, true},
        {kModeMpeg2, kFieldOpvMax, 100, 5000, true},     // at least the one-pass minimum
        {kModeMpeg2, kFieldVbrAvg, 20000, 20000, true},  // the multipass maximum
        {kModeMpeg2, kFieldVbrAvg, 100, 1250, true},
        {kModeMpeg2, kFieldVbrMin, 8000, 10000, true},  // the multipass average
        {kModeMpeg2, kFieldVbrMax, 1000, 10000, true},
        {kModeMpeg2, kFieldVbrMax, 16000, 37500, true},
        {kModeMpeg2, kFieldVbrMax, 10000, 25000, false},
        {kModeMpeg2, kFieldQuality, 0, 1, true},
        {kModeMpeg2, kFieldQuality, 301, 300, true},
        {kModeMpeg2, kFieldQuality, 60, 60, false},
    };
    // These are the bounds the rows run into, in kbit/s: one-pass 2000 to 9000, multipass average
    // 4000 and maximum 8000. Each rate is limited by its neighbours as well as by the mode, so a
    // minimum cannot pass its maximum or average.
    auto item = Item();
    item->ve_OPV_brate_min_idx = 5000, item->ve_OPV_brate_max_idx = 22500;
    item->ve_VBR_brate_avg_idx = 10000, item->ve_VBR_brate_min_idx = 0;
    item->ve_VBR_brate_max_idx = 20000;
    const auto s = Records(*item);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.field) + " " + std::to_string(row.typed));
        // A fresh copy for each row, because RateFieldTyped stores into the record and a changed
        // bound would alter the rows that follow.
        auto r = s[size_t(row.mode)];
        const FieldOutcome o = RateFieldTyped(r, row.field, row.typed);
        EXPECT_TRUE(o.stored);
        EXPECT_EQ(o.value, row.value);
        EXPECT_EQ(o.reshow, row.reshow);
        // Typing is corrected and never refused in these rows. Only the arrows, tested further
        // down, report a refusal.
        EXPECT_FALSE(o.refused);
    }
    // The way back rounds to the nearest kbit/s: 24500 x 0.4 is 9800, and 7 x 0.4 = 2.8 gives 3.
    EXPECT_EQ(RateToKbps(24500), 9800);
    EXPECT_EQ(RateToKbps(7), 3);
    // V/C and pass are item fields.
    const struct {
        // These two go through ItemFieldTyped, which needs no record because the output mode does
        // not limit them: the share runs from 0 to 100 and the passes from 1 to 99.
        int field;
        uint32_t typed;
        int value;
        bool reshow;
    } items[] = {{kFieldVC, 101, 100, true},
                 {kFieldVC, 0, 0, false},
                 {kFieldPass, 0, 1, true},
                 {kFieldPass, 100, 99, true},
                 {kFieldPass, 5, 5, false}};
    for (const auto& row : items) {
        const FieldOutcome o = ItemFieldTyped(row.field, row.typed);
        EXPECT_EQ(o.value, row.value) << row.field << " " << row.typed;
        EXPECT_EQ(o.reshow, row.reshow) << row.field << " " << row.typed;
    }
}

TEST(RateFields, Arrows) {
    const struct {
        int field;
        // Signed and 64 bits wide, since an arrow at the low end proposes a number below zero,
        // such as -500, which has to be seen as below the minimum.
        int64_t proposed;  // position + delta, kbit/s (quality: the factor)
        // A refused rate is still stored, at the bound it hit: 15500 kbit/s would be 38750 units,
        // so 37500 is stored and refused is set. The two flags are independent.
        bool stored, refused;
        int value;
    } rows[] = {
        {kFieldCbr, 6500, true, false, 16250},
        {kFieldCbr, 15500, true, true, 37500},  // above the maximum: bound shown, refused
        {kFieldCbr, 0, true, true, 1250},
        {kFieldOpvMin, -500, true, true, 0},
        {kFieldOpvMin, 9500, true, true, 22500},
        {kFieldOpvMax, 1500, true, true, 5000},
        {kFieldVbrAvg, 8500, true, true, 20000},
        {kFieldVbrMin, 4500, true, true, 10000},
        {kFieldVbrMax, 3500, true, true, 10000},
        {kFieldVbrMax, 5000, true, false, 12500},
        {kFieldQuality, 301, false, false, 0},  // never refused, not stored outside 1-300
        {kFieldQuality, 11, true, false, 11},
    };
    auto item = Item();
    item->ve_OPV_brate_min_idx = 5000, item->ve_OPV_brate_max_idx = 22500;
    item->ve_VBR_brate_avg_idx = 10000, item->ve_VBR_brate_min_idx = 0;
    item->ve_VBR_brate_max_idx = 20000;
    const auto s = Records(*item);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.field) + " " + std::to_string(row.proposed));
        auto r = s[kModeMpeg2];
        const FieldOutcome o = RateFieldArrow(r, row.field, row.proposed);
        EXPECT_EQ(o.stored, row.stored);
        EXPECT_EQ(o.refused, row.refused);
        // The value counts only when something was stored; for the quality factor at 301 nothing
        // was, so it is not compared.
        if (row.stored) {
            EXPECT_EQ(o.value, row.value);
        }
    }
    // The two item fields follow the quality factor: an arrow past either end stores nothing and
    // does not report a refusal either, unlike the rate fields, which move to the bound.
    EXPECT_TRUE(ItemFieldArrow(kFieldVC, 100).stored);
    EXPECT_FALSE(ItemFieldArrow(kFieldVC, 101).stored);
    EXPECT_FALSE(ItemFieldArrow(kFieldPass, 0).stored);
    EXPECT_FALSE(ItemFieldArrow(kFieldPass, 0).refused);
}

// ---- Sizes ----

TEST(FileSizes, RateAndSizeBothWays) {
    const Duration min{60, 1};
    // 15000 units x 400 bit/s x 60 s / 8 is 45,000,000 bytes. The third argument is the size unit,
    // so with 1000 the same clip is 45000.
    EXPECT_EQ(RateToSize(min, 15000, 1, false), 45000000u);
    EXPECT_EQ(RateToSize(min, 15000, 1000, false), 45000u);
    // The last argument selects a system stream. The rate passed in must already hold video plus
    // audio, 15000 + 560. Plain arithmetic gives 46,680,000 bytes for it, and the remaining
    // 1,900,500 are what the system form adds.
    EXPECT_EQ(RateToSize(min, 15560, 1, true), 48580500u);  // audio A = 560 inside
    // SizeToRate must undo RateToSize in both forms, or a size left unedited in the dialog would
    // shift the rate.
    EXPECT_EQ(SizeToRate(min, 45000000, 1, false), 15000u);
    EXPECT_EQ(SizeToRate(min, 48580500, 1, true), 15560u);
    // Index 6 is 224 kbit/s in stereo, and 224000 / 400 is 560; monaural takes half. An index
    // outside the table has no rate.
    EXPECT_EQ(MuxAudioRate(6, 1), 560u);
    EXPECT_EQ(MuxAudioRate(6, 0), 280u);
    EXPECT_FALSE(MuxAudioRate(10, 1));
    // There are 120000 ticks in a second, so 7200000 ticks are 60/1. The fraction comes back in
    // lowest terms.
    EXPECT_EQ(DurationFromTicks(7200000).num, 60u);
    EXPECT_EQ(DurationFromTicks(7200000).den, 1u);
    // 1001 frames at 29.97 frames/s.
    EXPECT_EQ(DurationFromTicks(1001 * 4004).num, 1002001u);
    // One frame at 29.97 is 4004 ticks. 1001 of them are 4,008,004 over 120000, and dividing both
    // by 4 gives 1002001/30000.
    EXPECT_EQ(DurationFromTicks(1001 * 4004).den, 30000u);
    const uint64_t units[] = {1, 1000, 1024, 1000000, 1048576};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(SizeUnit(i), units[i]);
    // An index outside the five units counts as plain bytes, so it can never give a zero unit to
    // divide by.
    EXPECT_EQ(SizeUnit(-1), 1u);
    EXPECT_EQ(SizeUnit(5), 1u);
}

TEST(FileSizes, SizeFieldsTypedAndArrows) {
    auto item = Item();
    // Only the constant rate and the audio settings are given here. The one-pass minimum of 5000
    // that one row runs into comes from the default item.
    item->ve_CBR_brate_avg_idx = 15000, item->ve_exec_mode = 1;
    item->ae_exec_mode = 0, item->ae_mpg_mode = 1, item->ae_mpg_brate_idx = 6;
    const auto s = Records(*item);
    const Duration min{60, 1};
    struct Row {
        const char* name;
        bool system;
        int field;
        uint64_t unit, typed;
        int rate;
        // The size the field shows afterwards, in the row's unit. If a limit changed the rate, it
        // is worked out again from that rate: 1000 bytes asks for less than 1250, and 1250 x 3000
        // is 3,750,000. A 0 here and in rate means the record's own multipass maximum.
        uint64_t shown;
    };
    // 12884946888 is 3 x 2^32 + 45000. Kept in 32 bits it would be 45000 and give a rate of 15000,
    // while the full number is far above the maximum. In a system stream 100000 bytes is less than
    // the part that does not depend on the rate, so the subtraction must not wrap.
    const Row rows[] = {
        {"elementary typed", false, 1094, 1, 30000000, 10000, 30000000},
        {"above the maximum", false, 1094, 1000, 200000, 37500, 112500},
        {"wraps in 32 bits if kept low", false, 1094, 1000, 12884946888ull, 37500, 112500},
        {"below the fixed term", true, 1094, 1, 100000, 1250, 5783625},
        {"below the minimum", false, 1094, 1, 1000, 1250, 3750000},
        {"one-pass maximum", false, 1095, 1, 30000000, 10000, 30000000},
        {"one-pass maximum under System stays elementary", true, 1095, 1, 30000000, 10000,
         30000000},
        {"one-pass maximum at least the minimum", false, 1095, 1, 1000, 5000, 15000000},
        {"multipass average above its maximum", false, 1096, 1, 300000000, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = s[kModeMpeg2];
        r.system = row.system;
        const auto o = SizeFieldTyped(r, row.field, min, row.unit, row.typed);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->size,
                  row.shown == 0 ? *RateToSize(min, uint64_t(r.vbr_max), 1, false) : row.shown);
        // Each size field drives one rate of the record: 1094 the constant rate, 1095 the one-pass
        // maximum and 1096 the multipass average.
        const int rate = row.field == 1094 ? r.cbr : row.field == 1095 ? r.opv_max : r.vbr_avg;
        EXPECT_EQ(rate, row.rate == 0 ? r.vbr_max : row.rate);
    }
    // The size a field shows for its rate.
    auto r = s[kModeMpeg2];
    EXPECT_EQ(SizeFieldValue(r, 1094, min, 1000), 45000u);
    r.system = true;
    // SizeFieldValue adds the audio's 560 to the rate of 15000 itself, which gives the same
    // 48,580,500 as RateToSize with 15560.
    EXPECT_EQ(SizeFieldValue(r, 1094, min, 1), 48580500u);
    r.opv_max = 15000;
    // System is still on here, but the one-pass size leaves out the audio and the system overhead:
    // 15000 x 3000 bytes.
    EXPECT_EQ(SizeFieldValue(r, 1095, min, 1), 45000000u);

    // Arrows: at the maximum an enlarging arrow does nothing; the other lowers the size.
    r = s[kModeMpeg2];
    r.cbr = r.max_rate;
    // 37500 units for a minute are 112,500,000 bytes, so 112500 in this unit.
    const uint64_t at_max = *SizeFieldValue(r, 1094, min, 1000);
    // A negative delta enlarges the size and a positive one lowers it. At the maximum, a delta of
    // 0 is turned away as well.
    EXPECT_FALSE(SizeFieldArrow(r, 1094, min, 1000, at_max, -1));
    EXPECT_FALSE(SizeFieldArrow(r, 1094, min, 1000, at_max, 0));
    const auto down = SizeFieldArrow(r, 1094, min, 1000, at_max, 1);
    ASSERT_TRUE(down);
    // The size asked for is kept when its rate is within the limits: 112499 gives rate 37499,
    // whose own size would be 112497. Showing that instead would make the field jump by three for
    // one press.
    EXPECT_EQ(down->size, at_max - 1);
    EXPECT_LT(r.cbr, r.max_rate);
    // Below the maximum the enlarging arrow raises the rate.
    const int before = r.cbr;
    // The step must be large enough to move the rate: from 112499 up to 112500 the rate goes from
    // 37499 to 37500.
    ASSERT_TRUE(SizeFieldArrow(r, 1094, min, 1000, at_max - 1, -1));
    EXPECT_GT(r.cbr, before);
    // An arrow from 0 does not wrap to the largest size.
    r.cbr = 5000;
    // 0 - 1 in unsigned 64-bit arithmetic is the largest size and would send the rate to the
    // maximum. The rate was set to 5000 first, so that reaching kMinRate shows a real change.
    const auto from0 = SizeFieldArrow(r, 1094, min, 1, 0, 1);
    ASSERT_TRUE(from0);
    EXPECT_EQ(r.cbr, kMinRate);
}

TEST(FileSizes, NoClipsMeansNoSizes) {
    auto item = Item();
    const auto s = Records(*item);
    // A duration of zero would be the divisor when a size is turned into a rate, so each size
    // function has to answer "none" before it calculates.
    const Duration none = DurationFromTicks(0);
    for (int field : {1094, 1095, 1096}) {
        for (bool system : {false, true}) {
            auto r = s[kModeMpeg2];
            r.system = system;
            // Compared afterwards to show that the three rates are untouched, even though a size
            // was typed and an arrow pressed.
            const auto before = r;
            EXPECT_FALSE(SizeFieldValue(r, field, none, 1)) << field;
            EXPECT_FALSE(SizeFieldTyped(r, field, none, 1, 123456)) << field;
            EXPECT_FALSE(SizeFieldArrow(r, field, none, 1, 123456, 1)) << field;
            EXPECT_EQ(r.cbr, before.cbr);
            EXPECT_EQ(r.opv_max, before.opv_max);
            EXPECT_EQ(r.vbr_avg, before.vbr_avg);
        }
    }
}

TEST(FileSizes, RateNeverFallsAsTheSizeGrows) {
    // Besides ordinary lengths there is a single tick, which makes the rate huge, and a length so
    // great that multiplying it by 400 no longer fits 64 bits.
    const Duration durations[] = {
        {60, 1}, {1002001, 30000}, {1, 120000}, {7, 3}, {UINT64_MAX / 3, 1}};
    std::vector<uint64_t> sizes;
    // Roughly triples at each step and adds each value with the one below it, so the list is in
    // rising order: 0, 1, 3, 4, 12, 13 and so on. Stopping below a third of the largest value
    // keeps s * 3 + 1 from wrapping.
    for (uint64_t s = 1; s < UINT64_MAX / 3; s = s * 3 + 1) {
        sizes.push_back(s - 1);
        sizes.push_back(s);
    }
    sizes.push_back(UINT64_MAX);
    for (const Duration& d : durations) {
        for (int u = 0; u < 5; ++u) {
            for (bool mux : {false, true}) {
                // Starts again for each duration, unit and form, since rates can only be compared
                // within one of these combinations.
                uint32_t last = 0;
                for (uint64_t size : sizes) {
                    const auto r = SizeToRate(d, size, SizeUnit(u), mux);
                    ASSERT_TRUE(r);
                    // A result that wrapped for a large size would come out smaller than the one
                    // before it. Results too big for 32 bits must therefore stay at a ceiling.
                    EXPECT_GE(*r, last) << d.num << "/" << d.den << " unit " << u << " " << size;
                    last = *r;
                    // Where 64 bits do not wrap, the result is the plain formula's.
                    using u128 = unsigned __int128;
                    // Bytes become bits and are divided by the seconds and by 400. For 45,000,000
                    // bytes in a minute that is 360,000,200 / 24000, which is 15000. In 128 bits
                    // none of the listed inputs can overflow.
                    const u128 n = u128(size) * d.den * SizeUnit(u) * 8 + 200;
                    const u128 q = n / (u128(d.num) * 400);
                    // The system form has further terms, so it is checked for order alone. The
                    // other two conditions leave out sizes whose exact rate is beyond what the
                    // function can return.
                    if (!mux && n < UINT64_MAX && q < UINT32_MAX) {
                        EXPECT_EQ(*r, uint32_t(q));
                    }
                }
            }
        }
    }
}

TEST(FileSizes, AudioFile) {
    auto item = Item();
    const auto s = Records(*item);
    const Duration min{60, 1};
    const struct {
        const char* name;
        // Format 0 goes by bit rate: 224000 x 60 / 8 is 1,680,000 bytes. Formats 2 and 3 go by
        // samples of 2 bytes per channel plus a header of 44 or 54 bytes, and channel mode 3
        // counts as two channels.
        int format, channel, brate, sample;
        Duration d;
        // Whole samples are counted before the bytes: 1002001 / 30000 x 48000 is 1,603,201.6, so
        // 1,603,201 samples of 4 bytes. Rounding after the multiplication would give a size that
        // ends inside a sample.
        std::optional<uint64_t> bytes;
    } rows[] = {
        {"MPEG-1 mono at index 6", 0, 0, 6, 48000, min, 840000},
        {"MPEG-1 stereo at index 6", 0, 1, 6, 48000, min, 1680000},
        {"Wave stereo", 2, 1, 6, 48000, min, 11520044},
        {"AIFF mono", 3, 0, 6, 44100, min, 60ull * 44100 * 2 + 54},
        {"Wave at 1001 frames", 2, 3, 0, 48000, {1002001, 30000}, 1603201ull * 4 + 44},
        {"no 32-bit wrap over 4 GiB", 2, 1, 0, 48000, {86400, 1}, 86400ull * 48000 * 4 + 44},
        {"unknown format", 1, 1, 6, 48000, min, std::nullopt},
        {"unknown rate index", 0, 1, 10, 48000, min, std::nullopt},
    };
    for (const auto& row : rows) {
        auto r = s[kModeMpeg2];
        r.audio_format = row.format, r.channel_mode = row.channel, r.brate_idx = row.brate;
        r.sample_freq = row.sample;
        EXPECT_EQ(AudioFileBytes(r, row.d), row.bytes) << row.name;
    }
}

// ---- Audio and pulldown ----

TEST(AudioAndPulldown, RecordRules) {
    auto item = Item();
    item->ve_frate_idx = 1;
    auto s = Records(*item);
    // DVD at 23.976: both flags; they reach the item.
    auto dvd = s[kModeDvd];
    // The record already has 3:2 pulldown from being built at 23.976; this call brings the inverse
    // flag into line with it. ApplyRecord then copies both to the item.
    SettlePulldown(dvd);
    EXPECT_TRUE(dvd.pulldown32);
    EXPECT_TRUE(dvd.inverse_pulldown);
    auto back = Item();
    ApplyRecord(dvd, *back);
    EXPECT_EQ(back->ve_24p_to_60i, 1);
    EXPECT_EQ(back->ve_i32_pulldown, 1);
    EXPECT_EQ(back->ve_DVD, 1);

    // A record at 24 in a disc mode moves to 23.976; MPEG-2 keeps 24, inverse follows 3:2.
    auto svcd = s[kModeSvcd];
    svcd.frate_idx = 2;
    SettlePulldown(svcd);
    EXPECT_EQ(svcd.frate_idx, 1);
    auto m2 = s[kModeMpeg2];
    // The flags are set against each other on purpose, so the inverse flag can only become true by
    // following pulldown32.
    m2.frate_idx = 2, m2.pulldown32 = true, m2.inverse_pulldown = false;
    SettlePulldown(m2);
    EXPECT_EQ(m2.frate_idx, 2);
    EXPECT_TRUE(m2.inverse_pulldown);

    // Frame-rate radios: sizes of the disc modes, pulldown cleared. A DVD frame keeps the DVD
    // rule's width (704 below 712, else 720).
    const struct {
        int mode, frate, from_w, w, h;
    } sizes[] = {
        {kModeSvcd, 3, 640, 480, 576},  {kModeSvcd, 4, 640, 480, 480}, {kModeDvd, 3, 704, 704, 576},
        {kModeDvd, 4, 704, 704, 480},   {kModeDvd, 3, 720, 720, 576},  {kModeDvd, 4, 720, 720, 480},
        {kModeDvd, 4, 640, 704, 480},   {kModeVcd, 3, 640, 352, 288},  {kModeVcd, 4, 640, 352, 240},
        {kModeMpeg2, 3, 640, 640, 368}, {kModeMpeg1, 4, 640, 640, 368}};
    for (const auto& row : sizes) {
        auto r = s[size_t(row.mode)];
        // 368 is the height of neither standard, so a height of 480 or 576 afterwards can only
        // come from ChooseFrameRate. The MPEG-1 and MPEG-2 rows keep 640 x 368, as those modes do
        // not fix the frame size, but their pulldown is cleared too.
        r.width = row.from_w, r.height = 368, r.pulldown32 = true;
        ChooseFrameRate(r, row.frate);
        EXPECT_EQ(r.width, row.w) << row.mode << " " << row.frate << " " << row.from_w;
        EXPECT_EQ(r.height, row.h) << row.mode << " " << row.frate << " " << row.from_w;
        EXPECT_FALSE(r.pulldown32);
    }

    // PCM formats allow Monaural and Stereo only.
    const struct {
        // With the PCM formats 2 and 3, joint stereo (2) and dual channel (3) both fall back to
        // stereo (1). Format 0 keeps them, and an unknown mode such as 7 is left as it is.
        int format, channel, after;
    } chans[] = {{2, 3, 1}, {2, 2, 1}, {3, 3, 1}, {2, 0, 0}, {0, 3, 3}, {2, 7, 7}};
    for (const auto& row : chans) {
        auto r = s[kModeMpeg2];
        r.channel_mode = row.channel;
        ChooseAudioFormat(r, row.format);
        EXPECT_EQ(r.channel_mode, row.after) << row.format << " " << row.channel;
    }

    // The audio name's extension picks the format (only in the last component).
    const struct {
        const char16_t* path;
        std::optional<int> format;
    } names[] = {{u"/a/MOVIE.WAV", 2},
                 {u"/a/movie.aif", 3},
                 {u"/a/movie.MPA", 0},
                 {u"/a/movie.m2v", std::nullopt},
                 {u"/a.wav/movie", std::nullopt},
                 {u"movie", std::nullopt}};
    // Letter case does not matter. The MPEG audio extension is not fixed but passed in, so
    // "movie.MPA" matches because of the second argument. No match gives no value, which leaves
    // the format to the caller.
    for (const auto& row : names) EXPECT_EQ(AudioFormatFromName(row.path, u"mpa"), row.format);
}

// ---- Names and the way back ----

TEST(OutputNames, ExtensionsAndStems) {
    // 255 characters is the usual limit for one name on Linux, and ".m2v" would make it 259.
    // ChangeExtension has to return false and leave the path whole, because a shortened name could
    // be that of another file.
    const std::u16string long_name = u"/v/" + std::u16string(255, u'a');
    const struct {
        std::u16string in;
        const char16_t* ext;
        std::u16string out;
        // An empty path stays empty and still counts as success, so having no name is not an
        // error.
        bool ok;
    } rows[] = {
        {u"/v/movie.m2v", u"m2p", u"/v/movie.m2p", true},
        {u"/v/clips.d/movie", u"m2v", u"/v/clips.d/movie.m2v", true},  // the folder keeps its dot
        // "\\" is a character of the name, as Linux spells it: its last '.' starts the extension.
        {u"C:\\v.d\\movie", u"m2v", u"C:\\v.m2v", true},
        {u"movie", u"m2v", u"movie.m2v", true},
        {u"/v/movie.", u"m2v", u"/v/movie.m2v", true},
        {u"", u"m2v", u"", true},
        {long_name, u"m2v", long_name, false},  // never cut
    };
    for (const auto& row : rows) {
        // ChangeExtension edits its argument in place, so each row works on a copy and the
        // unchanged path can be checked after a failure.
        std::u16string p = row.in;
        EXPECT_EQ(ChangeExtension(p, row.ext), row.ok);
        EXPECT_EQ(p, row.out);
    }
    // The stem keeps the folder. Without an extension in the last component there is no stem at
    // all, and a dot in a folder name does not count as one.
    EXPECT_EQ(NameStem(u"/v/movie.m2v"), std::u16string(u"/v/movie"));
    EXPECT_FALSE(NameStem(u"/v/clips.d/movie"));
    EXPECT_FALSE(NameStem(u"movie"));
}

TEST(ApplyToItem, StreamTypeByModeAndSystem) {
    const struct {
        int mode;
        bool system;
        // A system stream is type 1 for MPEG-2 and DVD but 3 for MPEG-1. SVCD and VCD write 5 and
        // 4 whatever the system flag says, and VCD also sets the MPEG-1 flag.
        int xe, dvd, mpeg1;
        bool no_audio;
    } rows[] = {{kModeMpeg2, false, 0, 0, 0, false}, {kModeMpeg2, true, 1, 0, 0, true},
                {kModeDvd, false, 0, 1, 0, false},   {kModeDvd, true, 1, 1, 0, true},
                {kModeMpeg1, false, 0, 0, 1, false}, {kModeMpeg1, true, 3, 0, 1, true},
                {kModeSvcd, false, 5, 0, 0, true},   {kModeSvcd, true, 5, 0, 0, true},
                {kModeVcd, false, 4, 0, 1, true},    {kModeVcd, true, 4, 0, 1, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + (row.system ? " system" : ""));
        auto item = Item();
        item->ae_file_enable = 1;
        auto s = Records(*item);
        auto r = s[size_t(row.mode)];
        r.system = row.system;
        // Forced on in each row, so that an item left without an audio file shows ApplyRecord
        // dropping it: a system stream carries its audio inside.
        r.audio_file = true;
        ApplyRecord(r, *item);
        EXPECT_EQ(item->xe_exec_mode, row.xe);
        EXPECT_EQ(item->ve_DVD, row.dvd);
        EXPECT_EQ(item->ve_mpeg1, row.mpeg1);
        EXPECT_EQ(item->ae_file_enable, row.no_audio ? 0 : 1);
        // What ApplyRecord writes must lead CurrentModeOf back to the same mode, or the dialog
        // would reopen in another one.
        EXPECT_EQ(CurrentModeOf(*item), row.mode);
    }
}

TEST(ApplyToItem, DestinationPulledIntoTheFrame) {
    const struct {
        // The size is limited first and then the position. A width of 720 in a frame of 352
        // becomes 352 and x stays 0; moving first would give 352 - 720 = -368. A rectangle that
        // fits is only moved: x becomes 352 - 100 = 252.
        NolRect dst;
        int w, h;
        NolRect out;
    } rows[] = {{{0, 0, 720, 480}, 352, 240, {0, 0, 352, 240}},
                {{600, 400, 100, 50}, 352, 240, {252, 190, 100, 50}},
                {{10, 10, 100, 100}, 720, 480, {10, 10, 100, 100}},
                {{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX},
                 720,
                 480,
                 {INT32_MAX, INT32_MIN, INT32_MIN, 480}}};
    for (const auto& row : rows) {
        auto item = Item();
        auto r = Records(*item)[kModeMpeg2];
        // The last row holds the ends of the int range, where a plain sum or difference in int
        // could overflow. Negative positions and sizes are kept; just the height is cut, to 480.
        r.dst_roi = row.dst, r.width = row.w, r.height = row.h;
        ApplyRecord(r, *item);
        EXPECT_EQ(item->ve_dst_roi.x, row.out.x);
        EXPECT_EQ(item->ve_dst_roi.y, row.out.y);
        EXPECT_EQ(item->ve_dst_roi.w, row.out.w);
        EXPECT_EQ(item->ve_dst_roi.h, row.out.h);
    }
}

TEST(ApplyToItem, PulldownTimecodeCheck) {
    const struct {
        // Either pulldown flag is enough for a clash. The last row moves the reference frame and
        // its time code on by one together, which leaves the clip's start at time code zero, so it
        // clashes like the first. A time code of one hour does not.
        int pulldown, inverse, ref_frm;
        TimeCode tc;
        bool clash;
    } rows[] = {{1, 0, 0, MakeTimeCode(0, 0, 0, 0), true},
                {0, 1, 0, MakeTimeCode(0, 0, 0, 0), true},
                {0, 0, 0, MakeTimeCode(0, 0, 0, 0), false},
                {1, 0, 0, MakeTimeCode(1, 0, 0, 0), false},
                {1, 0, 1, MakeTimeCode(0, 0, 0, 1), true}};
    for (const auto& row : rows) {
        auto item = Item();  // no source list: the first clip's in-point counts as 0
        item->ve_24p_to_60i = row.pulldown, item->ve_i32_pulldown = row.inverse;
        item->xe_ref_frm = row.ref_frm, item->xe_ref_tc = row.tc;
        EXPECT_EQ(PulldownTimecodeClash(*item), row.clash);
    }
}

}  // namespace
