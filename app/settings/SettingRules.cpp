// SettingRules.cpp - see SettingRules.h.
#include "SettingRules.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace settings {
namespace {

using u128 = unsigned __int128;

// Sizes and rates are worked out in 128 bits and then capped to these limits, so an oversized
// result reads as the largest number of its type instead of wrapping round to a small one.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();

// The fixed term of a multiplexed stream, in the scale of size x 8 x unit.
constexpr u128 kMuxFixed = 1200000;

// Kbit/s by brate_idx, for two channels. Channel mode 0 gets half of each entry, so index 6 means
// 224 kbit/s normally and 112 in mode 0.
constexpr int kAudioKbps[10] = {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};

uint64_t Saturate64(u128 v) { return v > kU64Max ? kU64Max : uint64_t(v); }
uint32_t Saturate32(u128 v) { return v > kU32Max ? kU32Max : uint32_t(v); }

// The two modes in which ChooseFrameRate and SettlePulldown turn the 3:2 pulldown on by themselves
// at 23.976 frame/s. VCD is left out because its record has no pulldown at all.
bool IsDisc(int mode) { return mode == kModeDvd || mode == kModeSvcd; }

// The bounds must themselves fit in 32 bits, since the cast happens after the clamp.
int32_t ClampI(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::clamp(v, lo, hi)); }

// Folds only A to Z. Any other letter, an accented one for instance, has to match exactly.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// Position of the dot that starts the last component's extension, or npos.
size_t ExtensionDot(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos) return dot;
    // A dot to the left of the last slash belongs to a folder name: "v1.2/clip" has no extension.
    if (slash != std::u16string::npos && dot < slash) return std::u16string::npos;
    return dot;
}

// The dialog's aspect ratio (1-4, one of its radios) of a stored code. An MPEG-1 run stores its
// pel-aspect code in the item (8 or 12 for 4:3, 3 or 6 for 16:9: a saved list or template keeps
// it), which no radio shows; the dialog shows and keeps the aspect ratio it stands for. Any other
// code is kept as it is.
int DialogAspect(int code) {
    switch (code) {
        case VE_ASR_MPEG1_CCIR_601_625:
        case VE_ASR_MPEG1_CCIR_601_525:
            return VE_ASR_4_3;
        case 6:
            return VE_ASR_16_9;
        default:
            return code;
    }
}

// A rule that changes the frame's width or height lets the picture fill the frame on that side,
// as the width and height fields do: the destination region starts at 0 and takes the new size.
void FillChangedSides(OutputModeState& r, int old_width, int old_height) {
    // Each side is treated separately: going from 720x480 to 352x480 sets x to 0 and w to 352,
    // while y and h keep the values they had.
    if (r.width != old_width) r.dst_roi.x = 0, r.dst_roi.w = r.width;
    if (r.height != old_height) r.dst_roi.y = 0, r.dst_roi.h = r.height;
}

}  // namespace

// ---- Records ----

OutputModeStates BuildOutputModeStates(const JobItem& item, int initial_sample_freq,
                                       const OutputExtensions& ext) {
    // r0 holds the item's own values and is the MPEG-2 record as it stands. The other four records
    // start as copies of it and are then bent to their mode's limits; the item itself is only
    // read.
    OutputModeState r0;
    r0.video_label = u"MPEG-2 Video Files";
    r0.system_label = u"MPEG-2 Program Streams";
    r0.mode = kModeMpeg2;
    r0.width = item.ve_w;
    r0.height = item.ve_h;
    r0.src_roi = item.ve_src_roi;
    r0.dst_roi = item.ve_dst_roi;
    const int sf = item.ae_sample_freq;
    // A rate the dialog has no radio for, including 0 for no audio, becomes 48000 in the record.
    // The test for audio further down therefore has to look at the item's rate, not at this one.
    r0.sample_freq = (sf == 32000 || sf == 44100 || sf == 48000) ? sf : 48000;
    r0.cbr = item.ve_CBR_brate_avg_idx;
    r0.opv_min = item.ve_OPV_brate_min_idx;
    r0.opv_max = item.ve_OPV_brate_max_idx;
    r0.q_factor = item.ve_OPV_q_factor_idx;
    r0.vbr_avg = item.ve_VBR_brate_avg_idx;
    r0.vbr_min = item.ve_VBR_brate_min_idx;
    r0.vbr_max = item.ve_VBR_brate_max_idx;
    r0.max_rate = kMaxRateMpeg;
    r0.video_ext = ext.m2v;
    r0.system_ext = ext.m2p;
    r0.rate_mode = item.ve_exec_mode;
    r0.frate_idx = item.ve_frate_idx;
    r0.asr = DialogAspect(item.ve_ASR);
    r0.audio_format = item.ae_exec_mode;
    r0.channel_mode = item.ae_mpg_mode;
    r0.brate_idx = item.ae_mpg_brate_idx;
    r0.crc = item.ae_mpg_crc != 0;
    r0.pulldown32 = item.ve_24p_to_60i != 0;
    r0.inverse_pulldown = item.ve_i32_pulldown != 0;
    r0.auto_rebuild = item.ve_i32_pulldown_auto_rebuild != 0;
    r0.deinterlace = item.ve_deinterlace != 0;
    r0.video_files = item.xe_file_enable != 0;
    r0.info_file = item.vi_file_enable != 0;
    // The pulldown file is not combined with rate modes 2 and 3, so a tick stored with one of them
    // is dropped on opening.
    r0.pulldown_file = item.ve_i32_file_enable != 0 && r0.rate_mode != 2 && r0.rate_mode != 3;
    // Reads the item's sampling rate because r0.sample_freq has already been replaced by 48000
    // when it was 0.
    r0.audio_file = item.ae_file_enable != 0 && item.ae_sample_freq != 0;
    r0.system = item.xe_exec_mode != 0;
    r0.create_anew = item.ve_VBR_info_create_always != 0;
    r0.system_enabled = initial_sample_freq != 0;

    OutputModeStates s;
    s.fill(r0);
    // Keeps the item's frame rate for the height choices below, as the records' own frate_idx gets
    // remapped. Only an exact 3 or 4 picks a height; an item at index 5 goes to 4 in the DVD
    // record but keeps its height.
    const int frate = r0.frate_idx;

    // The disc modes' frame rate: an index the table does not know is kept.
    auto disc_rate = [](OutputModeState& r) {
        switch (r.frate_idx) {
            // Rates above 30 frame/s fall to their half: 50 (index 6) becomes 25, and 59.94 and 60
            // (7 and 8) become 29.97. Index 0 is treated as 25.
            case 0:
            case 3:
            case 6:
                r.frate_idx = 3;
                break;
            case 1:
            case 2:
                // 24 frame/s is turned into 23.976, and the pulldown is switched on with it.
                // Callers clear pulldown32 before this lambda; clearing it afterwards would undo
                // this.
                r.frate_idx = 1;
                r.pulldown32 = true;
                break;
            case 4:
            case 5:
            case 7:
            case 8:
                r.frate_idx = 4;
                break;
            default:
                break;
        }
    };
    // With `all` false only the constant rate is capped. That is what the SVCD and VCD records ask
    // for: the rate modes they allow, 1 and 3, both take their size from cbr. max_rate has to be
    // set before the call.
    auto clamp_rates = [](OutputModeState& r, bool all) {
        auto c = [&](int& v) { v = std::min(v, r.max_rate); };
        c(r.cbr);
        if (!all) return;
        c(r.opv_min), c(r.opv_max), c(r.vbr_avg), c(r.vbr_min), c(r.vbr_max);
    };

    {  // MPEG-2 for DVD
        OutputModeState& r = s[kModeDvd];
        r.mode = kModeDvd;
        r.width = NolDvdFrameWidth(item.ve_w);
        // For any other frame rate the height stays the item's.
        if (frate == 4)
            r.height = 480;
        else if (frate == 3)
            r.height = 576;
        r.pulldown32 = false;
        disc_rate(r);
        r.frate_enabled = {true, false, true, true, false};
        r.width_editable = true, r.height_editable = false;
        r.max_rate = kMaxRateDvd;
        clamp_rates(r, true);
        // Aspect codes without an enabled radio move to one that has it: 1 becomes 2 and 4 becomes
        // 3.
        if (r.asr == 1)
            r.asr = 2;
        else if (r.asr == 4)
            r.asr = 3;
        r.asr_enabled = {false, true, true, false};
        r.sample_freq = 48000;
        r.sample_enabled = {false, false, true};
    }
    {  // MPEG-1
        OutputModeState& r = s[kModeMpeg1];
        r.mode = kModeMpeg1;
        // This record keeps the item's frame size, rates and frame rate index; what goes is
        // everything to do with pulldown, and the rate modes other than 1.
        r.pulldown32 = r.inverse_pulldown = r.auto_rebuild = false;
        r.rate_mode = 1;
        r.rate_mode_enabled = {false, true, false, false, false};
        r.create_new_managed = false, r.create_anew = false;
        if (r.asr == 4) r.asr = 3;
        r.asr_enabled = {true, true, true, false};
        r.pulldown_available = false;
        r.pulldown_file = false;
        r.video_label = u"MPEG-1 Video Files";
        r.system_label = u"MPEG-1 System Streams";
        r.video_ext = ext.m1v;
        r.system_ext = ext.m1p;
    }
    {  // SVCD
        OutputModeState& r = s[kModeSvcd];
        r.mode = kModeSvcd;
        r.width = 480;
        if (frate == 4) {
            // A height that rounds down to 480 in steps of 16, such as 486, is accepted and kept;
            // others are set to 480.
            if ((r.height & ~15) != 480) r.height = 480;
        } else if (frate == 3) {
            r.height = 576;
        }
        // Has to come before disc_rate, which sets the tick again for frame rate indexes 1 and 2.
        r.pulldown32 = false;
        disc_rate(r);
        r.frate_enabled = {true, false, true, true, false};
        r.width_editable = r.height_editable = false;
        r.max_rate = kMaxRateSvcd;
        clamp_rates(r, false);
        // The variable modes are mapped to the two that stay enabled: 0 and 4 go to 1, and 2 goes
        // to 3.
        if (r.rate_mode == 0 || r.rate_mode == 4)
            r.rate_mode = 1;
        else if (r.rate_mode == 2)
            r.rate_mode = 3;
        r.rate_mode_enabled = {false, true, false, true, false};
        if (r.asr == 1)
            r.asr = 2;
        else if (r.asr == 4)
            r.asr = 3;
        r.asr_enabled = {false, true, true, false};
        r.video_files = true;
        r.audio_file = false;
        // The output is always one multiplexed file here, so elementary output is disabled.
        // StreamTypeOf agrees by ignoring the system flag for this mode.
        r.system = true, r.elementary_enabled = false;
        r.audio_format = 0, r.format_enabled = {true, false, false};
        r.sample_freq = 44100, r.sample_enabled = {false, true, false};
        r.crc = true, r.crc_enabled = false;
        r.video_label = u"MPEG-2 Video Files";
        r.system_label = u"Super Video CD Files";
        r.video_ext = ext.m2v;
        r.system_ext = ext.svc;
    }
    {  // VCD
        OutputModeState& r = s[kModeVcd];
        r.mode = kModeVcd;
        r.width = 352;
        if (frate == 4)
            r.height = 240;
        else if (frate == 3)
            r.height = 288;
        // Differs from disc_rate for indexes 1 and 2: without a pulldown 23.976 and 24 cannot be
        // kept, so they go to 25 frame/s.
        switch (r.frate_idx) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 6:
                r.frate_idx = 3;
                break;
            case 4:
            case 5:
            case 7:
            case 8:
                r.frate_idx = 4;
                break;
            default:
                break;
        }
        r.pulldown32 = r.inverse_pulldown = r.auto_rebuild = false;
        r.frate_enabled = {false, false, true, true, false};
        r.width_editable = r.height_editable = false;
        r.max_rate = kMaxRateVcd;
        clamp_rates(r, false);
        r.rate_mode = 1;
        r.rate_mode_enabled = {false, true, false, false, false};
        r.create_new_managed = false, r.create_anew = false;
        if (r.asr == 1 || r.asr == 3 || r.asr == 4) r.asr = 2;
        r.asr_enabled = {false, true, false, false};
        r.cbr_enabled = false;
        r.pulldown_available = false;
        r.pulldown_file = false;
        r.video_files = true;
        r.audio_file = false;
        r.system = true, r.elementary_enabled = false;
        r.audio_format = 0, r.format_enabled = {true, false, false};
        r.sample_freq = 44100, r.sample_enabled = {false, true, false};
        r.crc = false, r.crc_enabled = false;
        // Index 6 is 224 kbit/s in kAudioKbps. With the list disabled, this value and channel mode
        // 1 are the only ones this record offers.
        r.brate_idx = 6, r.brate_list_enabled = false;
        r.channel_mode = 1, r.channel_enabled = {false, true, false, false};
        r.video_label = u"MPEG-1 Video Files";
        r.system_label = u"Video CD Files";
        r.video_ext = ext.m1v;
        r.system_ext = ext.vcd;
    }
    // Runs after all records have their final size and compares with the item's size, so a mode
    // that left the frame alone also keeps the item's destination region.
    for (OutputModeState& r : s) FillChangedSides(r, item.ve_w, item.ve_h);
    return s;
}

// The reverse of StreamTypeOf. Codes 3, 4 and 5 name their mode outright; with 0 or 1 the flags
// decide, and ve_mpeg1 is looked at before ve_DVD. An elementary MPEG-1 item, stored as code 0
// with ve_mpeg1 set, is found that way.
int CurrentModeOf(const JobItem& item) {
    switch (item.xe_exec_mode) {
        case 3:
            return kModeMpeg1;
        case 4:
            return kModeVcd;
        case 5:
            return kModeSvcd;
        default:
            break;
    }
    if (item.ve_mpeg1 != 0) return kModeMpeg1;
    return item.ve_DVD != 0 ? kModeDvd : kModeMpeg2;
}

// ---- Tables ----

int FrameRateRadio(int frate_idx) {
    // Indexes 1 to 5 give controls 1087 to 1091, so 29.97 frame/s (4) is 1090. In these tables 0
    // means that no radio stands for the value.
    return frate_idx >= 1 && frate_idx <= 5 ? 1086 + frate_idx : 0;
}
int AspectRadio(int asr) { return asr >= 1 && asr <= 4 ? 1117 + asr : 0; }
int RateModeRadio(int rate_mode) { return rate_mode >= 0 && rate_mode <= 4 ? 1073 + rate_mode : 0; }
int ChannelRadio(int channel_mode) {
    return channel_mode >= 0 && channel_mode <= 3 ? 1060 + channel_mode : 0;
}
int AudioFormatRadio(int format) {
    switch (format) {
        case 0:
            return 1053;
        case 2:
            return 1054;
        case 3:
            return 1055;
        default:
            return 0;
    }
}
int SampleRateRadio(int sample_freq) {
    if (sample_freq == 32000) return 1064;
    if (sample_freq == 44100) return 1065;
    // Any other rate shows as 48000, in line with the fallback used when the records are built.
    return 1066;
}
std::optional<int> AudioKbps(int brate_idx) {
    if (brate_idx < 0 || brate_idx > 9) return std::nullopt;
    return kAudioKbps[brate_idx];
}
// Only the texts are halved for one channel (64 to 384 becomes 32 to 192). The list position keeps
// its meaning, so brate_idx survives a change of channel mode.
std::array<std::u16string, 10> AudioRateTexts(bool monaural) {
    std::array<std::u16string, 10> out;
    for (int i = 0; i < 10; ++i) {
        const std::string s = std::to_string(monaural ? kAudioKbps[i] / 2 : kAudioKbps[i]);
        out[size_t(i)].assign(s.begin(), s.end());
    }
    return out;
}
// Which file size field belongs to a rate mode: 1094 follows the constant rate, 1095 the OPV
// maximum and 1096 the VBR average, as RateOfSizeField reads them.
int SizeFieldOf(int rate_mode) {
    switch (rate_mode) {
        case 0:
            return 1095;
        case 1:
        case 3:
            return 1094;
        case 2:
        case 4:
            return 1096;
        default:
            return 0;
    }
}

// ---- Rate fields ----

int32_t KbpsToRate(int64_t kbps) {
    // Rates are stored in units of 400 bit/s, the MPEG unit: 8000 kbit/s is 20000. The division
    // drops half a unit for odd input, so 1001 kbit/s gives 2502.
    const int64_t lim = int64_t(kI32Max);
    kbps = std::clamp(kbps, -lim, lim);  // x 1000 stays inside 64 bits
    return ClampI(kbps * 1000 / 400, -lim - 1, lim);
}
// Adding 200 gives back the half unit KbpsToRate may have dropped: 2502 x 400 + 200 is 1001000,
// which shows as 1001 again. Without it the field would change to 1000 after typing 1001.
int64_t RateToKbps(int64_t rate) { return (rate * 400 + 200) / 1000; }

namespace {

// The bounds a rate field accepts, by record.
struct Bounds {
    int64_t lo, hi;
};
// Inclusive bounds that keep minimum <= average <= maximum <= max_rate. A field is limited by its
// neighbours' present values and never pushes them, so widening a range means moving the outer
// field first. The two minimum fields may go down to 0; the others are held up by kMinRate or by
// the average.
std::optional<Bounds> ArrowBounds(const OutputModeState& r, int field) {
    switch (field) {
        case kFieldCbr:
            return Bounds{kMinRate, r.max_rate};
        case kFieldOpvMin:
            return Bounds{0, r.opv_max};
        case kFieldOpvMax:
            return Bounds{std::max<int64_t>(r.opv_min, kMinRate), r.max_rate};
        case kFieldVbrAvg:
            return Bounds{std::max<int64_t>(r.vbr_min, kMinRate), r.vbr_max};
        case kFieldVbrMin:
            return Bounds{0, r.vbr_avg};
        case kFieldVbrMax:
            return Bounds{r.vbr_avg, r.max_rate};
        default:
            return std::nullopt;
    }
}
// Gives the record's storage for a field, or null for an id that is no rate field. The quality
// field is included although its value is no bit rate.
int* RateSlot(OutputModeState& r, int field) {
    switch (field) {
        case kFieldCbr:
            return &r.cbr;
        case kFieldQuality:
            return &r.q_factor;
        case kFieldVbrAvg:
            return &r.vbr_avg;
        case kFieldOpvMin:
            return &r.opv_min;
        case kFieldVbrMin:
            return &r.vbr_min;
        case kFieldOpvMax:
            return &r.opv_max;
        case kFieldVbrMax:
            return &r.vbr_max;
        default:
            return nullptr;
    }
}

}  // namespace

// Typed numbers are pulled to the nearest allowed value and always stored. reshow tells the dialog
// that the text in the box no longer matches what the record holds.
FieldOutcome RateFieldTyped(OutputModeState& r, int field, uint32_t typed) {
    FieldOutcome o;
    int* slot = RateSlot(r, field);
    if (!slot) return o;
    int64_t v;
    if (field == kFieldQuality) {
        // The quality factor is stored as typed, without the conversion from kbit/s, and 0 becomes
        // 1.
        v = std::clamp<int64_t>(typed, 1, kQualityMax);
        o.reshow = v != int64_t(typed);
    } else {
        // The unlimited converted value is kept so that reshow reports only a limit that took
        // effect, not the rounding of the conversion.
        const int64_t in = KbpsToRate(typed);
        v = in;
        switch (field) {
            case kFieldCbr:
                v = std::clamp<int64_t>(v, kMinRate, r.max_rate);
                break;
            case kFieldOpvMin:
                v = std::min<int64_t>(std::max<int64_t>(v, 0), r.opv_max);
                break;
            case kFieldOpvMax:
                // The ceiling is tested first. Below it the value is raised to the OPV minimum or
                // kMinRate, whichever is higher.
                v = v > r.max_rate ? r.max_rate : std::max<int64_t>({v, r.opv_min, kMinRate});
                break;
            case kFieldVbrAvg:
                v = v > r.vbr_max ? r.vbr_max : std::max<int64_t>({v, r.vbr_min, kMinRate});
                break;
            case kFieldVbrMin:
                v = std::min<int64_t>(std::max<int64_t>(v, 0), r.vbr_avg);
                break;
            case kFieldVbrMax:
                v = v < r.vbr_avg ? r.vbr_avg : std::min<int64_t>(v, r.max_rate);
                break;
            default:
                break;
        }
        o.reshow = v != in;
    }
    *slot = int32_t(v);
    o.stored = true;
    o.value = int32_t(v);
    return o;
}

// These two fields belong to the item rather than to a record, so only the value is returned and
// storing it is left to the caller. Typing 250 into kFieldVC gives 100 with reshow set; 0 in
// kFieldPass gives 1.
FieldOutcome ItemFieldTyped(int field, uint32_t typed) {
    FieldOutcome o;
    if (field == kFieldVC) {
        o.value = int32_t(std::min<uint32_t>(typed, 100));
    } else if (field == kFieldPass) {
        o.value = int32_t(std::clamp<uint32_t>(typed, 1, 99));
    } else {
        return o;
    }
    o.stored = true;
    o.reshow = uint32_t(o.value) != typed;
    return o;
}

FieldOutcome RateFieldArrow(OutputModeState& r, int field, int64_t proposed) {
    FieldOutcome o;
    if (field == kFieldQuality) {
        // An arrow step outside the range leaves the quality factor untouched, unlike the rate
        // fields below, which move to the bound.
        if (proposed >= 1 && proposed <= kQualityMax) {
            r.q_factor = int32_t(proposed);
            o.stored = true;
            o.value = r.q_factor;
        }
        return o;
    }
    const auto b = ArrowBounds(r, field);
    if (!b) return o;
    const int64_t v = KbpsToRate(proposed);
    int* slot = RateSlot(r, field);
    o.stored = true;
    // Past a bound the rate still lands on that bound, and refused is set as well. With bounds of
    // 0 and 2500, a step to 1001 kbit/s (2502) stores 2500.
    if (v >= b->lo && v <= b->hi) {
        *slot = int32_t(v);
    } else {
        *slot = int32_t(v < b->lo ? b->lo : b->hi);
        o.reshow = true;
        o.refused = true;
    }
    o.value = *slot;
    return o;
}

FieldOutcome ItemFieldArrow(int field, int64_t proposed) {
    FieldOutcome o;
    // Steps beyond the range are turned down and not clamped, so the field stays at 100 or 99 when
    // the arrow is held.
    const bool ok = field == kFieldVC     ? (proposed >= 0 && proposed <= 100)
                    : field == kFieldPass ? (proposed >= 1 && proposed <= 99)
                                          : false;
    if (ok) {
        o.stored = true;
        o.value = int32_t(proposed);
    }
    return o;
}

// ---- Frame size ----

int ClampWidth(uint32_t typed, int mode) {
    // Widths go down to a multiple of 16: 725 becomes 720 and 20 becomes 16, which the lower limit
    // then lifts to 32. For DVD the cap at 720 comes before the cast, so a huge typed number
    // cannot turn negative.
    const uint32_t w = typed & ~15u;
    if (mode == kModeDvd) return NolDvdFrameWidth(int(std::min<uint32_t>(w, 720)));
    if (w >= 736) return 720;
    return w < 32 ? 32 : int(w);
}
int ClampHeight(uint32_t typed) {
    // Rounds down to 16 lines first, so 479 gives 464 and anything from 576 up gives 576.
    const uint32_t h = typed & ~15u;
    if (h > 576) return 576;
    return h < 32 ? 32 : int(h);
}

// ---- Sizes ----

Duration DurationFromTicks(uint64_t ticks) {
    // Ticks count 120000 to the second, and the result is seconds as a reduced fraction: 7200000
    // ticks give 60/1. A numerator of 0 makes the size and rate conversions return no value.
    if (ticks == 0) return {0, 1};
    const uint64_t g = std::gcd(ticks, uint64_t(120000));
    return {ticks / g, 120000 / g};
}

uint64_t SizeUnit(int selection) {
    static constexpr uint64_t kUnits[5] = {1, 1000, 1024, 1000000, 1048576};
    // An unknown list selection counts as plain bytes, so the unit is never 0.
    return selection >= 0 && selection < 5 ? kUnits[selection] : 1;
}

// Turns a rate into a file size in the chosen unit. For 60 seconds at rate 20000 with a unit of
// 1000000, elementary output gives 480000000 / 8000000 = 60. Multiplexed output counts 415 instead
// of 400 per rate unit and adds the fixed term: 499200000 / 8000000 = 62.4, rounded up to 63.
std::optional<uint64_t> RateToSize(Duration d, uint64_t rate, uint64_t unit, bool multiplexed) {
    if (d.num == 0 || d.den == 0 || unit == 0) return std::nullopt;
    // Checked by division so that the test itself cannot overflow. The 1024 is larger than either
    // factor used below and leaves room for the added terms.
    if (rate != 0 && u128(d.num) > (~u128(0) / 1024) / rate) return kU64Max;
    const u128 u8 = u128(unit) * 8;
    const u128 num = multiplexed ? u128(d.num) * rate * 415 + kMuxFixed + u8 - 1
                                 : u128(d.num) * rate * 400 + u8 - 1;
    return Saturate64(num / (u8 * d.den));
}

// The inverse of RateToSize, but not an exact one, since sizes are whole units: 60 gives back
// 20000 in the elementary example, while the multiplexed 63 gives 20192.
std::optional<uint32_t> SizeToRate(Duration d, uint64_t size, uint64_t unit, bool multiplexed) {
    if (d.num == 0 || d.den == 0 || unit == 0) return std::nullopt;
    // size x den x 8 x unit < 2^64 x 2^64 x 2^24: fits when the first two are bounded; guard the
    // rare product that would not by saturating.
    const u128 a = u128(size) * d.den;
    const u128 b = u128(unit) * 8;
    if (a != 0 && b > (~u128(0) - 200) / a) return kU32Max;
    u128 num = a * b + 200;
    if (multiplexed) {
        // A size smaller than the fixed term leaves nothing for the streams; returning here keeps
        // the unsigned subtraction from wrapping.
        if (num < kMuxFixed) return 0u;
        num -= kMuxFixed;
    }
    return Saturate32(num / (u128(d.num) * (multiplexed ? 415 : 400)));
}

std::optional<uint32_t> MuxAudioRate(int brate_idx, int channel_mode) {
    const auto k = AudioKbps(brate_idx);
    if (!k) return std::nullopt;
    const uint32_t c = channel_mode == 0 ? 2 : 1;
    // Halves before converting, as the rate texts do: index 6 gives 560 rate units for two
    // channels and 280 for channel mode 0.
    return uint32_t(*k) / c * 1000 / 400;
}

namespace {

// The audio rate a multiplexed constant-rate size adds (0 for elementary output).
std::optional<uint32_t> CbrAudio(const OutputModeState& r) {
    // Elementary output adds no audio to the video size. An unknown rate index in a multiplexed
    // record gives no value, and the size fields then have none either.
    if (!r.system) return 0u;
    return MuxAudioRate(r.brate_idx, r.channel_mode);
}

int RateOfSizeField(const OutputModeState& r, int field) {
    switch (field) {
        case 1094:
            return r.cbr;
        case 1095:
            return r.opv_max;
        default:
            return r.vbr_avg;
    }
}

}  // namespace

std::optional<uint64_t> SizeFieldValue(const OutputModeState& r, int field, Duration d,
                                       uint64_t unit) {
    if (field != 1094 && field != 1095 && field != 1096) return std::nullopt;
    const int rate = RateOfSizeField(r, field);
    if (rate < 0) return std::nullopt;
    // Only the constant rate field counts the audio and the multiplexing. Fields 1095 and 1096
    // give the size of the video alone, even when the record has a system stream.
    if (field == 1094) {
        const auto a = CbrAudio(r);
        if (!a) return std::nullopt;
        return RateToSize(d, uint64_t(rate) + *a, unit, r.system);
    }
    return RateToSize(d, uint64_t(rate), unit, false);
}

std::optional<SizeOutcome> SizeFieldTyped(OutputModeState& r, int field, Duration d, uint64_t unit,
                                          uint64_t typed) {
    if (field != 1094 && field != 1095 && field != 1096) return std::nullopt;
    const bool mux = field == 1094 && r.system;
    const auto a = field == 1094 ? CbrAudio(r) : std::optional<uint32_t>(0u);
    if (!a) return std::nullopt;
    const auto total = SizeToRate(d, typed, unit, mux);
    if (!total) return std::nullopt;
    // The typed size covers video and audio, so the audio share is taken off again. A size too
    // small even for the audio counts as rate 0 and is raised to the minimum below.
    const int64_t rate = std::max<int64_t>(int64_t(*total) - *a, 0);
    SizeOutcome out{typed, false};
    // The result can be read without a check: RateToSize has no value only for an empty duration
    // or a zero unit, and SizeToRate has already ruled both out.
    auto size_of = [&](int64_t v) { return *RateToSize(d, uint64_t(v) + *a, unit, mux); };
    if (field == 1094) {
        // Sizes are coarser or finer than rates, so a new size may mean the same rate. The typed
        // number then stays and rate_changed remains false.
        if (rate == r.cbr) return out;
        if (rate > r.max_rate) {
            r.cbr = r.max_rate;
            out.size = size_of(r.cbr);
        } else if (rate < kMinRate) {
            r.cbr = kMinRate;
            out.size = size_of(r.cbr);
        } else {
            // Within the limits the size stays as typed; it is recomputed only where the rate had
            // to be moved to a limit.
            r.cbr = int32_t(rate);
        }
        out.rate_changed = true;
        return out;
    }
    int& slot = field == 1095 ? r.opv_max : r.vbr_avg;
    const int hi = field == 1095 ? r.max_rate : r.vbr_max;
    const int lo = field == 1095 ? r.opv_min : r.vbr_min;
    if (rate == slot) return out;
    // Here the size is recomputed from the stored rate on each change, so the field may show a
    // slightly different number than was typed. The rate stays between its neighbours, as in
    // RateFieldTyped.
    slot = int32_t(rate > hi ? hi : std::max<int64_t>({rate, kMinRate, lo}));
    out.size = size_of(slot);
    out.rate_changed = true;
    return out;
}

std::optional<SizeOutcome> SizeFieldArrow(OutputModeState& r, int field, Duration d, uint64_t unit,
                                          uint64_t current, int64_t delta) {
    if (field != 1094 && field != 1095 && field != 1096) return std::nullopt;
    const int rate = RateOfSizeField(r, field);
    const int hi = field == 1096 ? r.vbr_max : r.max_rate;
    // At the upper limit a step up would change nothing, so there is no outcome. Steps down still
    // pass.
    if (rate >= hi && delta <= 0) return std::nullopt;
    // The up-down's sign is inverted: a negative delta enlarges the size. No wrap below 0.
    uint64_t next;
    if (delta >= 0) {
        next = current > uint64_t(delta) ? current - uint64_t(delta) : 0;
    } else {
        // Negates without overflow even for the smallest 64-bit number: -5 becomes 4 + 1.
        const uint64_t up = uint64_t(-(delta + 1)) + 1;
        next = current > kU64Max - up ? kU64Max : current + up;
    }
    // The new size goes through the typed path, so arrows and typing share the same limits and
    // rounding.
    return SizeFieldTyped(r, field, d, unit, next);
}

std::optional<uint64_t> AudioFileBytes(const OutputModeState& r, Duration d) {
    if (d.den == 0) return std::nullopt;
    // Uncompressed audio takes two bytes per sample and channel plus the file header. One minute
    // at 48000 Hz in two channels as format 2 is 2880000 x 4 + 44 = 11520044 bytes.
    if (r.audio_format == 2 || r.audio_format == 3) {
        if (r.sample_freq <= 0) return std::nullopt;
        const u128 samples = u128(d.num) * uint64_t(r.sample_freq) / d.den;
        const uint64_t per = r.channel_mode == 0 ? 2 : 4;
        const uint64_t head = r.audio_format == 2 ? 44 : 54;
        return Saturate64(samples * per + head);
    }
    if (r.audio_format == 0) {
        const auto k = AudioKbps(r.brate_idx);
        if (!k) return std::nullopt;
        // One minute at 224 kbit/s is 1680000 bytes, or 840000 in channel mode 0. A zero duration
        // is allowed here and gives 0.
        const uint64_t kbps = r.channel_mode == 0 ? uint64_t(*k) >> 1 : uint64_t(*k);
        return Saturate64(u128(d.num) * kbps * 1000 / (u128(8) * d.den));
    }
    return std::nullopt;
}

// ---- Audio, frame rate, pulldown ----

// A DVD frame keeps the width the DVD rule gave it (704 stays 704): only the height follows the
// rate.
void ChooseFrameRate(OutputModeState& r, int frate_idx) {
    // Taken before the switch, so that only a side this choice really changes resets the
    // destination region.
    const int old_width = r.width, old_height = r.height;
    // At 23.976 and 24 frame/s the inverse 3:2 tick is the 3:2 pulldown's; a rate of 29.97 or
    // 30 chosen from there does not keep it (only a tick given at that rate counts).
    const bool tick_of_pulldown = r.frate_idx == 1 || r.frate_idx == 2;
    // Must follow the test above, which needs the rate that was in force until now.
    r.frate_idx = frate_idx;
    switch (frate_idx) {
        case 1:
            // In the other modes the pulldown tick stays as the user left it, and the inverse tick
            // follows it.
            if (IsDisc(r.mode)) r.pulldown32 = true;
            r.inverse_pulldown = r.pulldown32;
            break;
        case 2:
            r.inverse_pulldown = r.pulldown32;
            break;
        case 3:
            r.pulldown32 = r.inverse_pulldown = false;
            if (r.mode == kModeDvd) r.width = NolDvdFrameWidth(r.width), r.height = 576;
            if (r.mode == kModeSvcd) r.width = 480, r.height = 576;
            if (r.mode == kModeVcd) r.width = 352, r.height = 288;
            break;
        case 4:
            r.pulldown32 = false;
            if (tick_of_pulldown) r.inverse_pulldown = false;
            if (r.mode == kModeDvd) r.width = NolDvdFrameWidth(r.width), r.height = 480;
            if (r.mode == kModeSvcd) r.width = 480, r.height = 480;
            if (r.mode == kModeVcd) r.width = 352, r.height = 240;
            break;
        case 5:
            r.pulldown32 = false;
            if (tick_of_pulldown) r.inverse_pulldown = false;
            break;
        default:
            break;
    }
    FillChangedSides(r, old_width, old_height);
}

// Brings the ticks in line with the frame rate already in the record. Unlike ChooseFrameRate it
// leaves the frame size alone and keeps an inverse pulldown tick at 29.97 and 30. A DVD or SVCD
// record at 24 frame/s is moved to 23.976 with both ticks on.
void SettlePulldown(OutputModeState& r) {
    if (!r.pulldown_available) return;
    switch (r.frate_idx) {
        case 1:
        case 2:
            if (IsDisc(r.mode)) {
                r.frate_idx = 1;
                r.pulldown32 = r.inverse_pulldown = true;
            } else {
                r.inverse_pulldown = r.pulldown32;
            }
            break;
        case 3:
            r.pulldown32 = r.inverse_pulldown = false;
            break;
        case 4:
        case 5:
            r.pulldown32 = false;
            break;
        default:
            break;
    }
}

void ChooseAudioFormat(OutputModeState& r, int format) {
    r.audio_format = format;
    // The uncompressed formats keep only channel modes 0 and 1. Going back to format 0 does not
    // bring the earlier mode back.
    if ((format == 2 || format == 3) && (r.channel_mode == 2 || r.channel_mode == 3))
        r.channel_mode = 1;
}

// Compares without regard to case, so "clip.WAV" gives 2. The MPEG audio extension is tried first
// and wins if it equals one of the others; a missing or unknown extension gives no format.
std::optional<int> AudioFormatFromName(const std::u16string& path, const std::u16string& mpa_ext) {
    const size_t dot = ExtensionDot(path);
    if (dot == std::u16string::npos) return std::nullopt;
    const std::u16string ext = path.substr(dot + 1);
    if (EqualNoCase(ext, mpa_ext)) return 0;
    if (EqualNoCase(ext, u"wav")) return 2;
    if (EqualNoCase(ext, u"aif")) return 3;
    return std::nullopt;
}

std::u16string AudioExtension(int format, const std::u16string& mpa_ext) {
    switch (format) {
        case 0:
            return mpa_ext;
        case 2:
            return u"wav";
        case 3:
            return u"aif";
        default:
            // Passing this empty text to ChangeExtension would leave a name ending in a dot.
            return {};
    }
}

// ---- Names ----

bool ChangeExtension(std::u16string& path, const std::u16string& ext) {
    // An empty name stays empty and counts as success, so no name is made out of an extension
    // alone.
    if (path.empty()) return true;
    const size_t dot = ExtensionDot(path);
    std::u16string out =
        dot == std::u16string::npos ? path + u"." + ext : path.substr(0, dot + 1) + ext;
    // The result is checked before it is stored: on false the caller's path is unchanged.
    if (out.size() > size_t(kOutputNameChars - 1)) return false;
    path = std::move(out);
    return true;
}

// A name without an extension gives no value, not the whole name, so callers can tell the two
// cases apart.
std::optional<std::u16string> NameStem(const std::u16string& path) {
    const size_t dot = ExtensionDot(path);
    if (dot == std::u16string::npos) return std::nullopt;
    return path.substr(0, dot);
}

// ---- Item ----

StreamType StreamTypeOf(int mode, bool system) {
    // The values are the stream code, the DVD flag, the MPEG-1 flag and whether a separate audio
    // file is ruled out. A multiplexed stream rules it out in each mode. DVD shares code 1 with
    // MPEG-2 and is told apart by its flag.
    switch (mode) {
        case kModeDvd:
            return {system ? 1 : 0, 1, 0, system};
        case kModeMpeg1:
            return {system ? 3 : 0, 0, 1, system};
        case kModeSvcd:
            return {5, 0, 0, true};
        case kModeVcd:
            return {4, 0, 1, true};
        default:
            return {system ? 1 : 0, 0, 0, system};
    }
}

void ApplyRecord(const OutputModeState& r, JobItem& item) {
    item.xe_file_enable = r.video_files;
    item.vi_file_enable = r.info_file;
    item.ve_i32_file_enable = r.pulldown_file;
    item.ae_file_enable = r.audio_file;
    item.ae_exec_mode = r.audio_format;
    item.ae_sample_freq = r.sample_freq;
    item.ae_mpg_brate_idx = r.brate_idx;
    item.ae_mpg_crc = r.crc;
    item.ae_mpg_mode = r.channel_mode;
    item.ve_exec_mode = r.rate_mode;
    const StreamType t = StreamTypeOf(r.mode, r.system);
    item.xe_exec_mode = t.xe_exec_mode;
    item.ve_DVD = t.ve_DVD;
    item.ve_mpeg1 = t.ve_mpeg1;
    // Overrides the audio file flag copied from the record above, so it has to come after that
    // line.
    if (t.no_audio_file) item.ae_file_enable = 0;
    item.ve_w = r.width;
    item.ve_h = r.height;
    item.ve_src_roi = r.src_roi;
    item.ve_dst_roi = r.dst_roi;
    // Only the item's copy of the region is adjusted; the record keeps its own. The size is
    // limited before the position because the position depends on it: in a frame 352 wide, x 100
    // with w 300 becomes x 52.
    NolRect& dst = item.ve_dst_roi;
    // Pulled into the frame (in 64 bits: the record may carry any value).
    dst.w = std::min(dst.w, item.ve_w);
    dst.x = int(std::min<int64_t>(dst.x, int64_t(item.ve_w) - dst.w));
    dst.h = std::min(dst.h, item.ve_h);
    dst.y = int(std::min<int64_t>(dst.y, int64_t(item.ve_h) - dst.h));
    item.ve_frate_idx = r.frate_idx;
    item.ve_VBR_info_create_always = r.create_anew;
    item.ve_CBR_brate_avg_idx = r.cbr;
    item.ve_OPV_brate_min_idx = r.opv_min;
    item.ve_OPV_brate_max_idx = r.opv_max;
    item.ve_OPV_q_factor_idx = r.q_factor;
    item.ve_VBR_brate_avg_idx = r.vbr_avg;
    item.ve_VBR_brate_min_idx = r.vbr_min;
    item.ve_VBR_brate_max_idx = r.vbr_max;
    item.ve_ASR = r.asr;
    item.ve_24p_to_60i = r.pulldown32;
    item.ve_i32_pulldown = r.inverse_pulldown;
    item.ve_i32_pulldown_auto_rebuild = r.auto_rebuild;
    item.ve_deinterlace = r.deinterlace;
    SelectTimeConverter(item, 0);
}

// True when either pulldown is on and the first frame falls on frame 0 of the reference timecode.
// The start is the first clip's in point, or 0 for an item without clips, so such an item clashes
// whenever its reference offset is 0.
bool PulldownTimecodeClash(const JobItem& item) {
    if (!item.ve_24p_to_60i && !item.ve_i32_pulldown) return false;
    const auto* clips = item.Clips();
    const uint64_t in = clips && !clips->empty() ? clips->front().vid.in_p : 0;
    const int64_t first = int64_t(RefFrameOffset(item)) + int64_t(ItemTimeToFrames(item, in));
    return first == 0;
}

}  // namespace settings
