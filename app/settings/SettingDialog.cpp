// SettingDialog.cpp - see SettingDialog.h.
#include "SettingDialog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ParamText.h"
#include "TextFile.h"
#include "WindowSave.h"
#include "platform/text.h"

namespace settings {

using nolui::ControlKind;

namespace {

// Spin edits: the edit n and its up-down n + 1000.
constexpr int kRateEdits[] = {1100, 1102, 1106, 1109, 1105, 1108};
// Each size edit belongs to one rate: 1094 to the constant bitrate, 1095 to the maximum of 1-pass
// VBR, 1096 to the multipass average. ShowPane shows the one that fits the rate mode.
constexpr int kSizeEdits[] = {1094, 1095, 1096};
constexpr int kUpDownOffset = 1000;

// These numbers only tell the sets of radios apart within the dialog; they are not written to the
// item.
enum Group : int {
    kGroupMode = 1,
    kGroupRateMode,
    kGroupSystem,
    kGroupFrameRate,
    kGroupAspect,
    kGroupFormat,
    kGroupChannel,
    kGroupSample,
    kGroupPulldownOrder,
};

// The position in this list is the selection that SizeUnit gets, so the order matters. OnInit
// starts both unit boxes at position 1, kB.
const char16_t* const kUnits[] = {u"B", u"kB", u"KiB", u"MB", u"MiB"};

}  // namespace

// Whatever is not a digit is skipped, so numbers shown with separators read back: "15,000" gives
// 15000. A sign is lost, a text without digits gives 0, and a value past 32 bits wraps around.
uint32_t ParseDigits(std::u16string_view text) {
    uint32_t v = 0;
    for (char16_t c : text)
        if (c >= u'0' && c <= u'9') v = v * 10 + uint32_t(c - u'0');
    return v;
}

// The size edits take twelve characters, and twelve digits do not fit in 32 bits; otherwise it
// works as ParseDigits does.
uint64_t ParseDigits64(std::u16string_view text) {
    uint64_t v = 0;
    for (char16_t c : text)
        if (c >= u'0' && c <= u'9') v = v * 10 + uint64_t(c - u'0');
    return v;
}

std::u16string GroupDigits(uint64_t value, char16_t separator) {
    const std::string digits = std::to_string(value);
    std::u16string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in front of a digit when the digits left, itself included, are a
        // multiple of three: 44100 gets one at the third digit, "44,100". A separator of 0 adds
        // none.
        if (separator && i != 0 && (digits.size() - i) % 3 == 0) out.push_back(separator);
        out.push_back(char16_t(digits[i]));
    }
    return out;
}

// The frame rate and sample frequency found on opening are remembered. UpdateControls puts them
// back when lock is set, and a remembered sample frequency of 0 keeps the audio controls disabled
// for the life of the dialog.
SettingDialog::SettingDialog(bool encoder, JobItem& item, bool lock, bool key_frame,
                             SettingPorts& ports, OutputExtensions ext)
    : DialogModel(encoder ? u"Encoder setting" : u"Template setting"),
      encoder_(encoder),
      item_(item),
      lock_(lock),
      key_frame_(key_frame),
      ports_(ports),
      ext_(std::move(ext)),
      initial_frate_(item.ve_frate_idx),
      initial_sample_freq_(item.ae_sample_freq) {
    Declare();
}

// Declares the controls with fixed ids that the rest of the class relies on. Output names, sizes
// and some buttons exist in the encoder form only, so code touching them has to test encoder_
// first.
void SettingDialog::Declare() {
    auto radio = [&](int id, const char16_t* text, int group) {
        Add(id, ControlKind::kRadio, text).group = group;
    };
    auto check = [&](int id, const char16_t* text) { Add(id, ControlKind::kCheckBox, text); };
    // Declares an edit together with its up-down, which keeps the id distance OnSpin subtracts.
    auto spin = [&](int id, int chars, int step) {
        Add(id, ControlKind::kEditText).limit = size_t(chars);
        Add(id + kUpDownOffset, ControlKind::kUpDown).step = step;
    };
    Add(1030, ControlKind::kEditText).limit = 127;
    Add(1033, ControlKind::kEditText).limit = 8;
    for (int id = 1034; id <= 1037; ++id) Add(id, ControlKind::kEditText).limit = 2;
    check(1038, u"&DF");
    check(1039, u"&Video files");
    check(1044, encoder_ ? u"Video in&formation file" : u"Video in&fomation file");
    check(1047, u"Pulldown info file");
    check(1050, u"&Audio file");
    if (encoder_) {
        Add(1597, ControlKind::kIconButton, u"P").visible = false;
        for (int id : {1040, 1042, 1045, 1048, 1051}) Add(id, ControlKind::kEditText);
        for (int id : {1041, 1043, 1046, 1049, 1052}) Add(id, ControlKind::kPushButton, u"...");
        Add(1058, ControlKind::kEditText).read_only = true;
        Add(1059, ControlKind::kComboBox);
        Add(1093, ControlKind::kGroup, u"File size");
        for (int id : kSizeEdits) spin(id, 12, 1);
        Add(1097, ControlKind::kComboBox);
    }
    radio(1053, u"MPEG-1", kGroupFormat);
    radio(1054, u"Wave", kGroupFormat);
    radio(1055, u"AIFF", kGroupFormat);
    Add(1056, ControlKind::kComboBox);
    check(1057, u"Add CRC");
    radio(1060, encoder_ ? u"Monaural" : u"Monaunal", kGroupChannel);
    radio(1061, u"Stereo", kGroupChannel);
    radio(1062, u"Joint stereo", kGroupChannel);
    radio(1063, u"Dual channel", kGroupChannel);
    radio(1064, u"32,000 Hz", kGroupSample);
    radio(1065, u"44,100 Hz", kGroupSample);
    radio(1066, u"48,000 Hz", kGroupSample);
    check(1551, u"Sync with video");
    Add(1494, ControlKind::kEditText).limit = 3;
    radio(1068, u"MPEG-2", kGroupMode);
    check(1069, u"for DVD");
    radio(1070, u"MPEG-1", kGroupMode);
    radio(1071, u"SVCD", kGroupMode);
    radio(1072, u"VCD", kGroupMode);
    const char16_t* rate_modes[] = {u"1-pass VBR", u"1-pass CBR", u"Multipass VBR",
                                    u"Multipass CBR", u"1st pass of VBR"};
    for (int i = 0; i < 5; ++i) radio(1073 + i, rate_modes[i], kGroupRateMode);
    radio(1078, u"Elementary", kGroupSystem);
    radio(1079, u"System", kGroupSystem);
    spin(1080, 3, 1);
    spin(1081, 2, 1);
    check(1110, u"Create new");
    if (encoder_) Add(1111, ControlKind::kPushButton, u"VBR setting...");
    Add(1501, ControlKind::kEditText).limit = 4;
    Add(1502, ControlKind::kEditText).limit = 4;
    if (encoder_) Add(1131, ControlKind::kPushButton, u"Area setting...");
    const char16_t* rates[] = {u"23.976", u"24", u"25", u"29.97", u"30"};
    for (int i = 0; i < 5; ++i) radio(1087 + i, rates[i], kGroupFrameRate);
    check(1550, u"Rate conv");
    Add(1098, ControlKind::kGroup, u"&Bitrate");
    Add(1099, ControlKind::kStaticText, u"Avg");
    Add(1103, ControlKind::kStaticText, u"kbits / sec");
    Add(1104, ControlKind::kStaticText, u"Min");
    Add(1107, ControlKind::kStaticText, u"Max");
    for (int id : kRateEdits) spin(id, 5, 500);
    spin(1101, 3, 10);
    check(1112, u"Pulldown");
    radio(1113, u"2:3", kGroupPulldownOrder);
    radio(1114, u"3:2", kGroupPulldownOrder);
    check(1115, u"Inv 3:2 pulldown");
    if (encoder_) Add(1116, ControlKind::kPushButton, u"Setting...");
    check(1117, u"Auto 2-pass detection");
    const char16_t* aspects[] = {u"SAR 1:1", u"4:3", u"16:9", u"2.21:1"};
    for (int i = 0; i < 4; ++i) radio(1118 + i, aspects[i], kGroupAspect);
    check(1122, u"Deinterlacing");
    Add(1124, ControlKind::kPushButton, u"Advanced...");
    Add(1125, ControlKind::kPushButton, u"Picture &Quality...");
    Add(1126, ControlKind::kPushButton, u"Load...");
    Add(1127, ControlKind::kPushButton, u"Save...");
    if (encoder_) {
        Add(1129, ControlKind::kPushButton, u"Chapters...");
        Add(1130, ControlKind::kPushButton, u"Encode No&w");
    }
    Add(IDOK, ControlKind::kPushButton, u"OK");
    Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
}

void SettingDialog::OnInit() {
    if (encoder_) {
        std::vector<std::u16string> units(std::begin(kUnits), std::end(kUnits));
        SetItems(1097, units);
        SetItems(1059, units);
        SetSelection(1097, 1);
        SetSelection(1059, 1);
        // The summed clip length is taken once, here. The size edits convert between bitrate and
        // file size with it.
        duration_ = DurationFromTicks(SumClipDurations(item_.src_list));
        for (int id : kSizeEdits) SetRange(id + kUpDownOffset, 100, 0);  // inverted
        Show(1597, ports_.DecoderPresent());
        // The area dialog works on the first clip's picture: none, no dialog.
        const auto* clips = item_.Clips();
        Enable(1131, clips && !clips->empty());
    }
    // The ranges are in the unit the edits show, kbits per second for the rates. The two minimum
    // rates may go down to 0, the others start at 500.
    SetRange(2100, 500, 15000);
    SetRange(2101, 1, 300);
    SetRange(2102, 500, 15000);
    SetRange(2106, 0, 15000);
    SetRange(2109, 500, 15000);
    SetRange(2105, 0, 15000);
    SetRange(2108, 500, 15000);
    SetRange(2081, 1, 99);
    SetRange(2080, 0, 100);
    const char16_t sep = ports_.ThousandsSeparator();
    // Declare wrote these captions with a fixed comma; here they get the user's own separator.
    SetText(1064, GroupDigits(32000, sep) + u" Hz");
    SetText(1065, GroupDigits(44100, sep) + u" Hz");
    SetText(1066, GroupDigits(48000, sep) + u" Hz");
    UpdateControls();
}

// Rebuilds the whole dialog from the item: at the start, after a load and after an import. The
// records of all modes are made anew, so choices not yet applied to the item are dropped.
void SettingDialog::UpdateControls() {
    // A locked dialog must keep the rates it was opened with, whatever a loaded template says.
    // They are put back before CheckParam and before the records are built, so both work from the
    // restored values.
    if (lock_) {
        item_.ve_frate_idx = initial_frate_;
        item_.ae_sample_freq = initial_sample_freq_;
        // The comma joins the two assignments into one statement, so both depend on the condition.
        if (initial_sample_freq_ == 0) item_.xe_exec_mode = 0, item_.ae_file_enable = 0;
        ports_.CheckParam(item_);
    }
    // There is one record per output mode and cur_ picks the one shown. The controls edit that
    // record, and ApplyToItem later writes it to the item.
    states_ = BuildOutputModeStates(item_, initial_sample_freq_, ext_);
    cur_ = CurrentModeOf(item_);
    SetText(1030, std::u16string(item_.title));
    ShowTimecode(TimeCodeToWord(item_.xe_ref_tc));
    SetChecked(1038, item_.xe_drop_frame != 0);
    ShowNumber(1033, item_.xe_ref_frm);
    // DVD has no radio of its own: it is the MPEG-2 radio, 1068, with the box 1069 ticked.
    SelectRadio(1068, 5,
                cur_ == kModeMpeg1  ? 1070
                : cur_ == kModeSvcd ? 1071
                : cur_ == kModeVcd  ? 1072
                                    : 1068);
    SetChecked(1069, cur_ == kModeDvd);
    ShowNumber(1080, item_.ve_VBR_VBR_CBR);
    ShowNumber(1081, item_.ve_VBR_pass);
    SetChecked(1113, item_.ve_is_32 == 0);
    SetChecked(1114, item_.ve_is_32 != 0);
    ShowNumber(1494, item_.ae_extra_video_frames);
    if (lock_) {
        for (int id : {1053, 1054, 1055, 1087, 1088, 1089, 1090, 1091, 1551, 1550})
            Enable(id, false);
        SetChecked(1551, false);
        SetChecked(1550, false);
        const auto& dvd = states_[kModeDvd];
        // Under the lock a mode can be chosen only when its record has the locked rates, because
        // switching to it would change them otherwise. For DVD the sample frequency does not count
        // when there is no audio.
        Enable(1069, !(dvd.frate_idx != initial_frate_ ||
                       (initial_sample_freq_ != 0 && dvd.sample_freq != initial_sample_freq_)));
        for (int mode : {kModeSvcd, kModeVcd}) {
            const auto& r = states_[size_t(mode)];
            Enable(mode == kModeSvcd ? 1071 : 1072,
                   r.frate_idx == initial_frate_ && r.sample_freq == initial_sample_freq_);
        }
    } else {
        SetChecked(1550, item_.ve_rate_conv != 0);
        SetChecked(1551, item_.ae_rate_conv != 0);
    }
    if (initial_sample_freq_ == 0)
        for (int id :
             {1053, 1054, 1055, 1056, 1057, 1060, 1061, 1062, 1063, 1064, 1065, 1066, 1494})
            Enable(id, false);
    RefreshControls();
}

// Ids in the range that are not radios are passed over: 1069, the DVD box, lies among the mode
// radios. An id outside the range, such as 0, clears the whole set, which the layouts use when no
// audio format applies.
void SettingDialog::SelectRadio(int first, int count, int id) {
    for (int r = first; r < first + count; ++r)
        if (Has(r) && Control(r).kind == ControlKind::kRadio) SetChecked(r, r == id);
}

void SettingDialog::ShowNumber(int id, int64_t value) {
    const char16_t sep = ports_.ThousandsSeparator();
    // Adding 1 before the negation keeps the smallest 64-bit number from overflowing. For -5 this
    // is 4 + 1 = 5.
    const uint64_t magnitude = value < 0 ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
    std::u16string text = GroupDigits(magnitude, sep);
    if (value < 0) text.insert(text.begin(), u'-');
    SetText(id, std::move(text));
}

// Shows the current record in every control, after a change of mode or a rebuild. Several of the
// steps also settle the record itself, so their order matters.
void SettingDialog::RefreshControls() {
    OutputModeState& r = Cur();
    SetChecked(1039, r.video_files);
    SetChecked(1044, r.info_file);
    if (initial_sample_freq_ != 0) ShowAudio();
    SetChecked(1069, r.mode == kModeDvd);
    SelectRadio(1073, 5, RateModeRadio(r.rate_mode));
    for (int i = 0; i < 5; ++i) Enable(1073 + i, r.rate_mode_enabled[size_t(i)]);
    Enable(1078, r.elementary_enabled);
    Enable(1079, r.system_enabled);
    // Has to come before the layout is chosen, because ShowPane turns r.system off for the rate
    // modes that cannot be in a system stream.
    ShowPane();
    if (r.system)
        SystemLayout();
    else
        ElementaryLayout();
    ShowNumber(1501, r.width);
    ShowNumber(1502, r.height);
    Enable(1501, r.width_editable);
    Enable(1502, r.height_editable);
    SelectRadio(1087, 5, FrameRateRadio(r.frate_idx));
    // OnCommand repeats this when the frame rate, the drop-frame box or the rate conversion
    // changes, so the timecode arithmetic follows the settings.
    SelectTimeConverter(item_, r.frate_idx);
    // When locked, the frame rate radios stay disabled as UpdateControls left them.
    if (!lock_)
        for (int i = 0; i < 5; ++i) Enable(1087 + i, r.frate_enabled[size_t(i)]);
    ShowRates();
    SelectRadio(1118, 4, AspectRadio(r.asr));
    for (int i = 0; i < 4; ++i) Enable(1118 + i, r.asr_enabled[size_t(i)]);
    RefreshPulldown();
    SetChecked(1122, r.deinterlace);
    if (encoder_) {
        for (int id : kSizeEdits) {
            Enable(id, r.cbr_enabled);
            Enable(id + kUpDownOffset, r.cbr_enabled);
        }
        for (int box : {1039, 1044, 1050}) FileBox(box);
        RefreshSizes();
        if (initial_sample_freq_ != 0)
            RefreshAudioSize();
        else
            Enable(1059, false);
        RefreshExtensions();
    }
    // Done last, since ShowPane and the layouts above may have enabled these two again.
    if (lock_ && initial_sample_freq_ == 0) {
        Enable(1079, false);
        Enable(1050, false);
    }
}

void SettingDialog::ShowRates() {
    const OutputModeState& r = Current();
    const std::pair<int, int> rates[] = {{1100, r.cbr},     {1105, r.opv_min}, {1108, r.opv_max},
                                         {1102, r.vbr_avg}, {1106, r.vbr_min}, {1109, r.vbr_max}};
    for (const auto& [id, rate] : rates) {
        ShowNumber(id, RateToKbps(rate));
        // The up-down gets a position within 0 to 15000 even when the stored rate lies outside;
        // the edit itself shows the rate as it is.
        SetPos(id + kUpDownOffset, int(std::clamp<int64_t>(RateToKbps(rate), 0, 15000)));
    }
    ShowNumber(1101, r.q_factor);
    Enable(1100, r.cbr_enabled);
    Enable(2100, r.cbr_enabled);
}

// Shows the controls of one rate mode: 0 is 1-pass VBR, 1 and 3 are the CBR modes, 2 and 4 the
// multipass VBR ones. Besides showing, it settles the information file and the stream type in the
// record, so it must run after each change of r.rate_mode.
void SettingDialog::ShowPane() {
    OutputModeState& r = Cur();
    const int m = r.rate_mode;
    auto show = [&](std::initializer_list<int> ids, bool on) {
        for (int id : ids) {
            Show(id, on);
            if (id != 1099 && id != 1103 && id != 1104 && id != 1107 && Has(id + kUpDownOffset))
                Show(id + kUpDownOffset, on);
        }
    };
    const bool opv = m == 0, cbr = m == 1 || m == 3, multi = m == 2 || m == 4;
    show({1101, 1105, 1108}, opv);
    show({1100, 1103}, cbr);
    show({1102, 1106, 1109}, multi);
    show({1104, 1107}, opv || multi);
    Show(1099, opv || cbr || multi);
    SetText(1099, opv ? u"Q:" : u"Avg");
    SetText(1098, opv   ? u"Quantization factor and &Bitrate"
                  : cbr ? u"&Bitrate"
                        : u"&Bitrate (kbits/sec)");
    Enable(1080, m == 2);
    Enable(2080, m == 2);
    // Where the number has no meaning the edit is blanked but the item keeps its value, so it is
    // back when multipass VBR is chosen again. The pass count below works the same way.
    if (m == 2)
        ShowNumber(1080, item_.ve_VBR_VBR_CBR);
    else
        SetText(1080, {});
    Enable(1081, m == 2 || m == 3);
    Enable(2081, m == 2 || m == 3);
    if (m == 2 || m == 3)
        ShowNumber(1081, item_.ve_VBR_pass);
    else
        SetText(1081, {});
    const bool needs_info = m == 2 || m == 3 || m == 4;
    // The multipass modes need the information file, so its box is ticked for the user and
    // info_file_forced remembers that. Going from 1-pass CBR to multipass and back therefore
    // clears it, while a tick the user had set before stays.
    if (needs_info && !r.info_file) {
        r.info_file = r.info_file_forced = true;
    } else if (!needs_info && r.info_file_forced) {
        r.info_file = r.info_file_forced = false;
    }
    SetChecked(1044, r.info_file);
    Enable(1044, !needs_info);
    FileBox(1044);  // the name shown and usable with its box
    if (r.create_new_managed) {
        Enable(1110, m == 2 || m == 3);
        // The box shows the record's flag in every pane: it is what OK writes.
        SetChecked(1110, (m == 2 || m == 3) ? r.create_anew : true);
    }
    // These rate modes are written as elementary streams only. A system stream is given up here,
    // and going back to a CBR mode enables the System radio again without choosing it.
    if (opv || multi) {
        if (r.system) {
            r.system = false;
            ElementaryLayout();
        }
        Enable(1079, false);
    } else {
        Enable(1079, r.system_enabled);
    }
    if (encoder_) {
        // One of the three size edits is shown, the one whose rate this mode uses.
        const int size_field = SizeFieldOf(m);
        for (int id : kSizeEdits) {
            Show(id, id == size_field);
            Show(id + kUpDownOffset, id == size_field);
        }
        SetText(1093, opv ? u"Max file size" : u"File size");
        // The second video name belongs to modes 2 and 3 only. When it is not used the edit is
        // empty while the item keeps the name.
        const bool second = (m == 2 || m == 3) && r.video_files;
        Enable(1042, second);
        Enable(1043, m == 2 || m == 3);
        SetText(1042, second ? std::u16string(item_.vid_file1) : std::u16string());
        // The VBR window works on an existing analysis, so its button is off while the information
        // is to be created anew.
        Enable(1111, m == 2 && !r.create_anew);
    }
}

// The controls for separate video and audio files. It reads the record but does not set r.system,
// so a caller that switches to it clears that flag first.
void SettingDialog::ElementaryLayout() {
    OutputModeState& r = Cur();
    SelectRadio(1078, 2, 1078);
    if (initial_sample_freq_ != 0) {
        Enable(1050, true);
        SetChecked(1050, r.audio_file);
        if (r.audio_file) {
            SelectRadio(1053, 3, AudioFormatRadio(r.audio_format));
            for (int i = 0; i < 3; ++i) Enable(1053 + i, r.format_enabled[size_t(i)] && !lock_);
        } else {
            // Without an audio file no format applies: 0 matches no radio and so clears all three.
            // r.audio_format keeps the choice for the next tick.
            SelectRadio(1053, 3, 0);
            for (int i = 0; i < 3; ++i) Enable(1053 + i, false);
        }
    }
    if (encoder_) {
        Enable(1051, r.audio_file);
        Enable(1052, r.audio_file);
        SetText(1051, r.audio_file ? std::u16string(item_.aud_file) : std::u16string());
        RefreshSizes();
        RefreshAudioSize();
        RefreshExtensions();
    }
}

// The controls for one multiplexed file, for a record whose r.system is already set. Audio lies
// inside the stream, so it has no file box, name or size of its own.
void SettingDialog::SystemLayout() {
    OutputModeState& r = Cur();
    SelectRadio(1078, 2, 1079);
    Enable(1050, false);
    SetChecked(1050, false);
    // Only MPEG audio, format 0, goes into a system stream. A Wave or AIFF choice is replaced in
    // the record, so it does not come back with the elementary layout, and MpegAudioControls gives
    // the audio name its matching extension.
    if (r.audio_format != 0 && initial_sample_freq_ != 0) {
        r.audio_format = 0;
        MpegAudioControls();
    }
    if (initial_sample_freq_ != 0) {
        SelectRadio(1053, 3, 1053);
        Enable(1053, !lock_);
        Enable(1054, false);
        Enable(1055, false);
    }
    if (encoder_) {
        Enable(1051, false);
        Enable(1052, false);
        SetText(1051, {});
        RefreshSizes();
        RefreshAudioSize();  // the audio is inside the stream now: no separate size
        RefreshExtensions();
    }
}

// Shows the audio half of the record. Format 0 is MPEG-1, 2 is Wave and 3 is AIFF, and the format
// decides which of the two control sets below is used.
void SettingDialog::ShowAudio() {
    OutputModeState& r = Cur();
    if (r.audio_file) {
        Enable(1050, true);
        SetChecked(1050, true);
    } else {
        Enable(1050, !r.system);
        SetChecked(1050, false);
    }
    SelectRadio(1053, 3, AudioFormatRadio(r.audio_format));
    for (int i = 0; i < 3; ++i) Enable(1053 + i, r.format_enabled[size_t(i)] && !lock_);
    // The list of bitrates differs between one channel and two, so it has to be filled before
    // MpegAudioControls selects a position in it.
    const auto texts = AudioRateTexts(r.channel_mode == 0);
    SetItems(1056, std::vector<std::u16string>(texts.begin(), texts.end()));
    if (r.audio_format == 0)
        MpegAudioControls();
    else if (r.audio_format == 2 || r.audio_format == 3)
        PcmControls();
    SelectRadio(1064, 3, SampleRateRadio(r.sample_freq));
    if (!lock_)
        for (int i = 0; i < 3; ++i) Enable(1064 + i, r.sample_enabled[size_t(i)]);
}

void SettingDialog::MpegAudioControls() {
    OutputModeState& r = Cur();
    Enable(1056, r.brate_list_enabled);
    // An index for which AudioKbps gives 0 shows as no selection, and the record keeps it.
    SetSelection(1056, AudioKbps(r.brate_idx) ? r.brate_idx : -1);
    Enable(1057, r.crc_enabled);
    SetChecked(1057, r.crc);
    for (int i = 0; i < 4; ++i) Enable(1060 + i, r.channel_enabled[size_t(i)]);
    SelectRadio(1060, 4, ChannelRadio(r.channel_mode));
    AudioNameFollowsFormat();
}

// Gives the stored audio name the extension of the current format. The name in the item changes
// even while its edit is blank; the edit is written only when a separate audio file is on.
void SettingDialog::AudioNameFollowsFormat() {
    if (!encoder_) return;
    const OutputModeState& r = Current();
    const std::u16string ext = AudioExtension(r.audio_format, ext_.mpa);
    std::u16string name = Name(1051);
    if (ext.empty() || !ChangeExtension(name, ext)) return;
    // A WAVE or AIFF source keeps its own name: its audio gets one of its own.
    name = NameApartFromSources(item_, name);
    // Both the extension and the step that sets it apart from a source can lengthen the name. One
    // that would not fit with its terminator is dropped, and the old name stays.
    if (name.size() > size_t(kOutputNameChars - 1)) return;
    SetName(1051, name);
    if (!r.system && r.audio_file) SetText(1051, name);
}

// Uncompressed audio has no bitrate and no CRC, and it takes mono or stereo only, so the other
// channel radios are disabled.
void SettingDialog::PcmControls() {
    OutputModeState& r = Cur();
    Enable(1056, false);
    SetSelection(1056, -1);
    Enable(1057, false);
    SetChecked(1057, false);
    Enable(1060, true);
    Enable(1061, true);
    Enable(1062, false);
    Enable(1063, false);
    // Comes before the channel radios are set, since they are read from the record this call works
    // on.
    ChooseAudioFormat(r, r.audio_format);
    SelectRadio(1060, 4, ChannelRadio(r.channel_mode));
    AudioNameFollowsFormat();
}

// Shows the pulldown boxes that fit the frame rate. Index 1 is 23.976, 2 is 24, 3 is 25, 4 is
// 29.97 and 5 is 30: the film rates offer pulldown, 25 offers nothing, and the last two offer the
// inverse.
void SettingDialog::RefreshPulldown() {
    OutputModeState& r = Cur();
    if (!r.pulldown_available) {
        Enable(1047, false);
        SetChecked(1047, false);
        for (int id : {1112, 1115, 1117}) {
            Enable(id, false);
            SetChecked(id, false);
        }
        if (encoder_) {
            Enable(1048, false);
            SetText(1048, {});
            Enable(1049, false);
            Enable(1116, false);
        }
        return;
    }
    // The record is settled before anything is shown. The rate radios are then selected again from
    // it, and the switch below goes by the settled rate.
    SettlePulldown(r);
    SelectRadio(1087, 5, FrameRateRadio(r.frate_idx));
    switch (r.frate_idx) {
        case 1:
        case 2:
            Enable(1115, false);
            ExtrasOff();
            // For DVD and SVCD the box shows the record's state but cannot be changed by hand.
            Enable(1112, !(r.mode == kModeDvd || r.mode == kModeSvcd));
            SetChecked(1112, r.pulldown32);
            SetChecked(1115, r.inverse_pulldown);
            break;
        case 3:
            SetChecked(1112, false), Enable(1112, false);
            SetChecked(1115, false), Enable(1115, false);
            ExtrasOff();
            break;
        case 4:
        case 5:
            Enable(1115, true);
            SetChecked(1112, false), Enable(1112, false);
            SetChecked(1115, r.inverse_pulldown);
            if (r.inverse_pulldown)
                ExtrasShown();
            else
                ExtrasOff();
            break;
        default:
            break;
    }
}

// Clears the controls but not the record: pulldown_file and auto_rebuild keep their values, so
// ExtrasShown can bring them back when inverse pulldown is ticked again.
void SettingDialog::ExtrasOff() {
    Enable(1047, false);
    SetChecked(1047, false);
    SetChecked(1117, false);
    Enable(1117, false);
    if (encoder_) {
        Enable(1048, false);
        SetText(1048, {});
        Enable(1049, false);
        Enable(1116, false);
    }
}

void SettingDialog::ExtrasShown() {
    OutputModeState& r = Cur();
    Enable(1117, true);
    // Automatic detection needs the pulldown file, so that box is ticked, and locked for as long
    // as detection is on.
    if (r.auto_rebuild) {
        SetChecked(1117, true);
        r.pulldown_file = true;
        SetChecked(1047, true);
        Enable(1047, false);
    } else {
        SetChecked(1117, false);
        Enable(1047, true);
        SetChecked(1047, r.pulldown_file);
    }
    if (encoder_) {
        Enable(1116, true);
        const bool name = r.auto_rebuild || r.pulldown_file;
        Enable(1048, name);
        Enable(1049, name);
        SetText(1048, name ? std::u16string(item_.ve_i32_filename) : std::u16string());
    }
}

uint64_t SettingDialog::VideoUnit() const { return SizeUnit(Selection(1097)); }

// Works out the size from the rate in the record, the clip length and the chosen unit. When there
// is no such size the edit is left empty instead of showing 0.
void SettingDialog::ShowSize(int field) {
    const auto size = SizeFieldValue(Current(), field, duration_, VideoUnit());
    if (size)
        SetText(field, GroupDigits(*size, ports_.ThousandsSeparator()));
    else
        SetText(field, {});
}

void SettingDialog::RefreshSizes() {
    if (!encoder_) return;
    // The hidden size edits are filled as well, so the right number is there when ShowPane brings
    // another one forward.
    for (int id : kSizeEdits) ShowSize(id);
}

void SettingDialog::RefreshAudioSize() {
    if (!encoder_ || initial_sample_freq_ == 0) return;
    const OutputModeState& r = Current();
    // In a system stream the audio is part of the one file, so its own size is blank and the file
    // size is worked out again. That is 1094, because only the CBR modes can have a system stream.
    if (r.system) {
        SetText(1058, {});
        ShowSize(1094);
        return;
    }
    const auto bytes = AudioFileBytes(r, duration_);
    if (!bytes) {
        SetText(1058, {});
        return;
    }
    // Whole units, rounded down.
    SetText(1058, GroupDigits(*bytes / SizeUnit(Selection(1059)), ports_.ThousandsSeparator()));
}

void SettingDialog::RefreshExtensions() {
    const OutputModeState& r = Current();
    const std::u16string& ext = r.system ? r.system_ext : r.video_ext;
    // Both video names follow the stream type, whether or not their edits are in use, so a name
    // shown later already has the right extension.
    for (char16_t* name : {item_.vid_file0, item_.vid_file1}) {
        std::u16string s(name);
        if (ChangeExtension(s, ext)) {
            std::copy(s.begin(), s.end(), name);
            name[s.size()] = 0;
        }
    }
    if (r.video_files) SetText(1040, std::u16string(item_.vid_file0));
    if (r.rate_mode == 2 || r.rate_mode == 3) SetText(1042, std::u16string(item_.vid_file1));
}

// Each mode keeps its own record, so coming back to a mode finds the choices made there earlier,
// until UpdateControls rebuilds them.
void SettingDialog::ChooseMode(int mode) {
    if (cur_ == mode) return;
    cur_ = mode;
    RefreshControls();
}

void SettingDialog::OnCommand(int id) {
    // A button pressed by a key (Enter for the default button) takes no focus: the edit typed
    // into last is ended first, as leaving it would, so what was typed counts.
    while (!modified_.empty()) OnFocusLost(*modified_.begin());
    // Taken after the loop, and tied to the mode current at this point. ChooseMode moves on to
    // another record, so r must not be used after calling it.
    OutputModeState& r = Cur();
    switch (id) {
        case IDOK:
            if (busy_) return;
            // The item is filled first because CheckPulldownTimecode judges the item and not the
            // record. On a clash the dialog stays open with the item already updated.
            ApplyToItem();
            if (!encoder_) {
                EndDialog(IDOK);
                return;
            }
            if (CheckPulldownTimecode() < 0) return;
            ports_.SaveAsPrevious(item_);
            EndDialog(IDOK);
            return;
        case IDCANCEL:
            if (!busy_) EndDialog(IDCANCEL);
            return;
        case 1130:
            if (busy_) return;
            ApplyToItem();
            if (CheckPulldownTimecode() < 0) return;
            // While Encode runs, busy_ turns away OK, Cancel, Save and a second Encode, should one
            // of these commands arrive before it returns.
            busy_ = true;
            ports_.Encode(item_, key_frame_);
            busy_ = false;
            return;
        case 1126: {
            if (!encoder_) {
                ImportParams();
                return;
            }
            // A template brings its own title. The job keeps the one it had, so it is set aside
            // here and written back before the controls are rebuilt.
            const std::u16string title(item_.title);
            if (ports_.Load(item_) == IDOK) {
                std::copy(title.begin(), title.end(), item_.title);
                item_.title[title.size()] = 0;
                UpdateControls();
            }
            return;
        }
        case 1127: {
            if (!encoder_) {
                ExportParams();
                return;
            }
            if (busy_) return;
            // Kept so that a title changed in the item while saving does not stay with the job.
            const std::u16string title(item_.title);
            ApplyToItem();
            if (encoder_ && CheckPulldownTimecode() < 0) return;
            ports_.Save(item_);
            std::copy(title.begin(), title.end(), item_.title);
            item_.title[title.size()] = 0;
            return;
        }
        case 1124:
            ports_.VideoSettings(item_);
            return;
        case 1131:
            AreaSetting();
            return;
        case 1111: {
            // The VBR window works on the item: the record's multipass rates go there and back.
            item_.ve_VBR_brate_avg_idx = r.vbr_avg;
            item_.ve_VBR_brate_min_idx = r.vbr_min;
            item_.ve_VBR_brate_max_idx = r.vbr_max;
            item_.ve_DVD = r.mode == kModeDvd ? 1 : 0;  // the window's rate ceiling
            item_.ve_frate_idx = r.frate_idx;  // the tools work at the frame rate chosen here
            ports_.Tool({id, true, r.pulldown_file}, item_);
            r.vbr_avg = item_.ve_VBR_brate_avg_idx;
            r.vbr_min = item_.ve_VBR_brate_min_idx;
            r.vbr_max = item_.ve_VBR_brate_max_idx;
            ShowRates();
            // The window works on the item, so this number may have changed there along with the
            // three rates.
            ShowNumber(1080, item_.ve_VBR_VBR_CBR);
            ShowSize(1096);
            return;
        }
        case 1116:
        case 1125:
        case 1129:
        case 1597:
            if (id != 1597) item_.ve_frate_idx = r.frate_idx;
            ports_.Tool({id, encoder_, r.pulldown_file}, item_);
            return;
        case 1068:
            ChooseMode(kModeMpeg2);
            return;
        case 1069:
            // Clearing the box falls back to plain MPEG-2, the mode DVD is a variant of. The
            // MPEG-2 radio is selected either way, also when the box was ticked from MPEG-1, SVCD
            // or VCD.
            ChooseMode(Checked(1069) ? kModeDvd : kModeMpeg2);
            SelectRadio(1068, 5, 1068);
            return;
        case 1070:
            ChooseMode(kModeMpeg1);
            return;
        case 1071:
            ChooseMode(kModeSvcd);
            return;
        case 1072:
            ChooseMode(kModeVcd);
            return;
        case 1078:
            // Pressing the radio that is already on does nothing; the layout is redone only on a
            // real change. The System radio below does the same.
            if (r.system) {
                r.system = false;
                ElementaryLayout();
            }
            return;
        case 1079:
            if (!r.system) {
                r.system = true;
                SystemLayout();
            }
            return;
        case 1110:
            r.create_anew = Checked(1110);
            if (encoder_) Enable(1111, !r.create_anew && r.rate_mode == 2);
            return;
        case 1039:
            r.video_files = Checked(1039);
            FileBox(1039);
            return;
        case 1044:
            r.info_file = Checked(1044);
            // From here on the tick is the user's own, so ShowPane will not take it back when the
            // rate mode changes.
            r.info_file_forced = false;
            FileBox(1044);
            return;
        case 1047:
            r.pulldown_file = Checked(1047);
            FileBox(1047);
            return;
        case 1050:
            r.audio_file = Checked(1050);
            if (r.audio_file) {
                SelectRadio(1053, 3, AudioFormatRadio(r.audio_format));
                for (int i = 0; i < 3; ++i) Enable(1053 + i, r.format_enabled[size_t(i)] && !lock_);
            } else {
                SelectRadio(1053, 3, 0);
                Enable(1053, r.system && !lock_);
                Enable(1054, false);
                Enable(1055, false);
            }
            FileBox(1050);
            return;
        case 1041:
        case 1043:
        case 1046:
        case 1049:
        case 1052:
            BrowseName(id);
            return;
        case 1053:
        case 1054:
        case 1055: {
            // Maps the radios to the record's codes: MPEG-1 to 0, Wave to 2, AIFF to 3.
            const int format = id == 1053 ? 0 : id == 1054 ? 2 : 3;
            if (r.audio_format != format) {
                ChooseAudioFormat(r, format);
                if (format == 0)
                    MpegAudioControls();
                else
                    PcmControls();
                RefreshAudioSize();
            }
            return;
        }
        case 1057:
            r.crc = Checked(1057);
            return;
        case 1060:
        case 1061:
        case 1062:
        case 1063: {
            const bool was_mono = r.channel_mode == 0;
            r.channel_mode = id - 1060;
            // The list texts change only between mono and the two-channel modes, so going from
            // stereo to joint stereo leaves the list alone. When it is refilled the position is
            // put back, as brate_idx is a position too.
            if (was_mono != (r.channel_mode == 0)) {
                const int sel = Selection(1056);
                const auto texts = AudioRateTexts(r.channel_mode == 0);
                SetItems(1056, std::vector<std::u16string>(texts.begin(), texts.end()));
                SetSelection(1056, sel);
            }
            RefreshAudioSize();
            if (r.system) ShowSize(1094);
            return;
        }
        case 1064:
            r.sample_freq = 32000;
            return;
        case 1065:
            r.sample_freq = 44100;
            return;
        case 1066:
            r.sample_freq = 48000;
            return;
        case 1087:
        case 1088:
        case 1089:
        case 1090:
        case 1091:
            // Radios 1087 to 1091 give the rate indices 1 to 5. Width and height are shown again
            // because the choice works on the whole record.
            ChooseFrameRate(r, id - 1086);
            SelectTimeConverter(item_, r.frate_idx);
            ShowNumber(1501, r.width);
            ShowNumber(1502, r.height);
            RefreshPulldown();
            return;
        case 1112:
            // Pulldown sets both flags, and the inverse box shows this but is locked. Ticking the
            // inverse box at the higher rates instead clears pulldown32.
            r.pulldown32 = r.inverse_pulldown = Checked(1112);
            SetChecked(1115, r.inverse_pulldown);
            Enable(1115, false);
            ExtrasOff();
            return;
        case 1115:
            r.inverse_pulldown = Checked(1115);
            if (r.inverse_pulldown) {
                r.pulldown32 = false;
                SetChecked(1112, false);
                ExtrasShown();
            } else {
                ExtrasOff();
            }
            return;
        case 1117:
            r.auto_rebuild = Checked(1117);
            // Detection relies on the pulldown file, so it is switched on with it. Clearing
            // detection later leaves the file ticked and frees its box.
            if (r.auto_rebuild && !r.pulldown_file) {
                r.pulldown_file = true;
                SetChecked(1047, true);
            }
            Enable(1047, !r.auto_rebuild);
            return;
        case 1113:
            item_.ve_is_32 = 0;
            return;
        case 1114:
            item_.ve_is_32 = 1;
            return;
        case 1118:
        case 1119:
        case 1120:
        case 1121:
            // Radios 1118 to 1121 give the codes 1 to 4.
            r.asr = id - 1117;
            return;
        case 1122:
            r.deinterlace = Checked(1122);
            return;
        case 1038:
            item_.xe_drop_frame = Checked(1038);
            SelectTimeConverter(item_, r.frate_idx);
            return;
        case 1550:
            item_.ve_rate_conv = Checked(1550);
            SelectTimeConverter(item_, r.frate_idx);
            return;
        case 1551:
            item_.ae_rate_conv = Checked(1551);
            return;
        default:
            // The five rate mode radios become 0 to 4. ShowPane comes first because it picks the
            // visible size edit, which is then filled for the new mode.
            if (id >= 1073 && id <= 1077 && r.rate_mode != id - 1073) {
                r.rate_mode = id - 1073;
                ShowPane();
                if (encoder_) ShowSize(SizeFieldOf(r.rate_mode));
            }
            return;
    }
}

void SettingDialog::OnChange(int id) {
    // Typing only notes the edit; its text is read in OnFocusLost, so half-typed numbers are never
    // clamped or converted.
    modified_.insert(id);
    // A filled timecode field hands the focus on (frames back to hours).
    if (id >= 1034 && id <= 1037 && Text(id).size() == 2) SetFocus(id == 1037 ? 1034 : id + 1);
}

// Packs the four edits into one word, hours in the top byte and frames in the lowest: 01:02:03:04
// gives 0x01020304. It reads what the edits show, which can be newer than the item.
uint32_t SettingDialog::TimecodeQuery() const {
    uint32_t tc = 0;
    for (int i = 0; i < 4; ++i) {
        // As _wtoi: blanks, an optional sign, then the leading digits.
        const std::u16string& t = Text(1034 + i);
        size_t p = 0;
        while (p < t.size() && (t[p] == u' ' || t[p] == u'\t')) ++p;
        bool negative = false;
        if (p < t.size() && (t[p] == u'-' || t[p] == u'+')) negative = t[p++] == u'-';
        uint32_t v = 0;
        for (; p < t.size() && t[p] >= u'0' && t[p] <= u'9'; ++p)
            v = v * 10 + uint32_t(t[p] - u'0');
        // A negative part keeps the low byte of its two's complement, so "-1" becomes 0xFF after
        // the mask below.
        if (negative) v = 0u - v;
        tc |= (v & 0xFFu) << (8 * (3 - i));
    }
    return tc;
}

void SettingDialog::ShowTimecode(uint32_t tc) {
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = (tc >> (8 * (3 - i))) & 0xFFu;
        std::u16string t;
        // Two digits at least: 5 shows as "05". A byte above 99 shows all three of its digits.
        if (v < 10) t.push_back(u'0');
        for (char c : std::to_string(v)) t.push_back(char16_t(c));
        SetText(1034 + i, t);
    }
}

// Keeps the edits and the item in step; ShowTimecode alone changes only the edits.
void SettingDialog::TimecodeSet(uint32_t tc) {
    ShowTimecode(tc);
    item_.xe_ref_tc = TimeCodeFromWord(tc);
}

// Lets other code work on the timecode by message. Add and Set carry a packed timecode in lparam,
// while Query takes a pointer to the word to fill and ignores a null one.
void SettingDialog::OnMessage(UINT msg, WPARAM, LPARAM lparam) {
    if (msg == kTimecodeAdd) {
        // Adds to what the edits show, so digits typed but not yet ended count.
        TimecodeSet(item_.cur_conv->Add(TimecodeQuery(), uint32_t(lparam)));
    } else if (msg == kTimecodeQuery) {
        if (lparam) *reinterpret_cast<uint32_t*>(lparam) = TimecodeQuery();
    } else if (msg == kTimecodeSet) {
        TimecodeSet(uint32_t(lparam));
    }
}

void SettingDialog::OnSelection(int id) {
    OutputModeState& r = Cur();
    if (id == 1056) {
        // An empty selection, -1, must not reach the record, which would lose its bitrate.
        if (Selection(1056) >= 0) r.brate_idx = Selection(1056);
        RefreshAudioSize();
        if (r.system) ShowSize(1094);
    } else if (id == 1097) {
        // A new unit changes only how the sizes are shown; the rates stay as they are.
        RefreshSizes();
    } else if (id == 1059) {
        RefreshAudioSize();
    }
}

void SettingDialog::RateTyped(int field) {
    const uint32_t typed = ParseDigits(Text(field));
    OutputModeState& r = Cur();
    // These two numbers belong to the item and are shared by all modes, so they do not go through
    // the record.
    if (field == kFieldVC || field == kFieldPass) {
        const FieldOutcome o = ItemFieldTyped(field, typed);
        (field == kFieldVC ? item_.ve_VBR_VBR_CBR : item_.ve_VBR_pass) = o.value;
        if (o.reshow) ShowNumber(field, o.value);
        return;
    }
    const FieldOutcome o = RateFieldTyped(r, field, typed);
    // The quality factor is shown as stored; the other fields hold rates, which are converted to
    // kbits per second for display.
    if (o.reshow) ShowNumber(field, field == kFieldQuality ? o.value : RateToKbps(o.value));
    if (encoder_) {
        // The file size follows from the rate, so the one that belongs to the edited rate is
        // worked out again. The other rate edits have no size edit tied to them.
        if (field == kFieldCbr) ShowSize(1094);
        if (field == kFieldOpvMax) ShowSize(1095);
        if (field == kFieldVbrAvg) ShowSize(1096);
    }
}

// The way back from ShowSize: the typed size sets the rate in the record. The edit then shows the
// size returned with the result, which can differ from the one typed; without a result it is
// emptied.
void SettingDialog::SizeTyped(int field, uint64_t typed) {
    OutputModeState& r = Cur();
    const auto o = SizeFieldTyped(r, field, duration_, VideoUnit(), typed);
    if (!o) {
        SetText(field, {});
        return;
    }
    const int rate_field = field == 1094 ? 1100 : field == 1095 ? 1108 : 1102;
    const int rate = field == 1094 ? r.cbr : field == 1095 ? r.opv_max : r.vbr_avg;
    ShowNumber(rate_field, RateToKbps(rate));
    SetText(field, GroupDigits(o->size, ports_.ThousandsSeparator()));
}

// Takes over what was typed into one edit. The id is removed before the work starts, which lets
// the loop in OnCommand go through the pending edits one by one.
void SettingDialog::OnFocusLost(int id) {
    if (!modified_.erase(id)) return;  // only after typing
    OutputModeState& r = Cur();
    switch (id) {
        case 1030: {
            // Cut to leave room for the terminator in the item's fixed buffer.
            std::u16string t = Text(1030).substr(0, kTitleChars - 1);
            std::copy(t.begin(), t.end(), item_.title);
            item_.title[t.size()] = 0;
            return;
        }
        case 1033:
            item_.xe_ref_frm = int32_t(ParseDigits(Text(1033)));
            return;
        case 1034:
        case 1035:
        case 1036:
        case 1037:
            // The four edits form one timecode, so all are marked as done together; otherwise each
            // remaining one would normalise it again.
            for (int other = 1034; other <= 1037; ++other) modified_.erase(other);
            TimecodeSet(item_.cur_conv->Normalize(TimecodeQuery()));
            return;
        case 1494:
            item_.ae_extra_video_frames = int32_t(ParseDigits(Text(1494)));
            return;
        case 1501: {
            r.width = ClampWidth(ParseDigits(Text(1501)), r.mode);
            // A typed width makes the destination region span the whole new width, so a narrower
            // region from the area dialog is given up on this axis. The height below does the same
            // for y and h.
            r.dst_roi.x = 0, r.dst_roi.w = r.width;
            ShowNumber(1501, r.width);
            return;
        }
        case 1502: {
            r.height = ClampHeight(ParseDigits(Text(1502)));
            r.dst_roi.y = 0, r.dst_roi.h = r.height;
            ShowNumber(1502, r.height);
            return;
        }
        case 1094:
        case 1095:
        case 1096:
            if (encoder_) SizeTyped(id, ParseDigits64(Text(id)));
            return;
        case 1040:
        case 1042:
        case 1045:
        case 1048:
        case 1051:
            if (encoder_) NameTyped(id);
            return;
        default:
            if (id == 1080 || id == 1081 || id == 1100 || id == 1101 || id == 1102 || id == 1105 ||
                id == 1106 || id == 1108 || id == 1109)
                RateTyped(id);
            return;
    }
}

// One arrow step on the edit whose id is 1000 lower. It returns true only when RateFieldArrow
// reports the step as refused; steps on sizes, the pass count and the 1080 edit return false.
bool SettingDialog::OnSpin(int id, int delta) {
    const int field = id - kUpDownOffset;
    OutputModeState& r = Cur();
    if (field == 1094 || field == 1095 || field == 1096) {
        // A size step also starts from the number shown. As in SizeTyped, the rate in the record
        // changes and both edits are rewritten.
        const auto o =
            SizeFieldArrow(r, field, duration_, VideoUnit(), ParseDigits64(Text(field)), delta);
        if (o) {
            const int rate_field = field == 1094 ? 1100 : field == 1095 ? 1108 : 1102;
            const int rate = field == 1094 ? r.cbr : field == 1095 ? r.opv_max : r.vbr_avg;
            ShowNumber(rate_field, RateToKbps(rate));
            SetText(field, GroupDigits(o->size, ports_.ThousandsSeparator()));
        }
        return false;
    }
    // The arrow starts from the number the edit shows (what was typed counts), as a buddy
    // up-down does.
    const int64_t proposed = int64_t(ParseDigits(Text(field))) + delta;
    // The proposed value is signed and 64 bits wide, so a step below zero, such as 5 less 10,
    // arrives here as -5 and not as a huge number.
    if (field == kFieldVC || field == kFieldPass) {
        const FieldOutcome o = ItemFieldArrow(field, proposed);
        if (o.stored) {
            (field == kFieldVC ? item_.ve_VBR_VBR_CBR : item_.ve_VBR_pass) = o.value;
            ShowNumber(field, o.value);
        }
        return false;
    }
    const FieldOutcome o = RateFieldArrow(r, field, proposed);
    if (!o.stored) return false;
    ShowNumber(field, field == kFieldQuality ? o.value : RateToKbps(o.value));
    if (encoder_) {
        if (field == kFieldCbr) ShowSize(1094);
        if (field == kFieldOpvMax) ShowSize(1095);
        if (field == kFieldVbrAvg) ShowSize(1096);
    }
    return o.refused;
}

// ---- Output names ----

std::u16string SettingDialog::Name(int edit) const {
    switch (edit) {
        case 1040:
            return item_.vid_file0;
        case 1042:
            return item_.vid_file1;
        case 1045:
            return item_.vi_filename;
        case 1048:
            return item_.ve_i32_filename;
        case 1051:
            return item_.aud_file;
        default:
            return {};
    }
}

void SettingDialog::SetName(int edit, const std::u16string& name) {
    // A name that does not fit is left as it was, never cut.
    if (name.size() > size_t(kOutputNameChars - 1)) return;
    // The same edits and buffers as in Name; the two lists must stay in step. An id that is in
    // neither is ignored.
    char16_t* buf = edit == 1040   ? item_.vid_file0
                    : edit == 1042 ? item_.vid_file1
                    : edit == 1045 ? item_.vi_filename
                    : edit == 1048 ? item_.ve_i32_filename
                    : edit == 1051 ? item_.aud_file
                                   : nullptr;
    if (!buf) return;
    std::copy(name.begin(), name.end(), buf);
    buf[name.size()] = 0;
}

// Brings a file name and its browse button in line with the box that governs them. Switching off
// blanks the edit but leaves the name in the item, so ticking the box again brings it back.
void SettingDialog::FileBox(int id) {
    if (!encoder_) return;
    const OutputModeState& r = Current();
    auto field = [&](int edit, int button, bool on) {
        Enable(edit, on);
        Enable(button, on);
        SetText(edit, on ? Name(edit) : std::u16string());
    };
    switch (id) {
        case 1039: {
            // Modes 2 and 3 write a second video file, so only they use the second name.
            const bool multi = r.rate_mode == 2 || r.rate_mode == 3;
            field(1040, 1041, r.video_files);
            field(1042, 1043, r.video_files && multi);
            return;
        }
        case 1044:
            field(1045, 1046, r.info_file);
            return;
        case 1047:
            field(1048, 1049, r.pulldown_file || r.auto_rebuild);
            return;
        case 1050:
            // A system stream holds the audio itself, so no separate name is offered even when the
            // record's audio flag is set.
            field(1051, 1052, r.audio_file && !r.system);
            return;
        default:
            return;
    }
}

void SettingDialog::ShowFormat() {
    const OutputModeState& r = Current();
    SelectRadio(1053, 3, AudioFormatRadio(r.audio_format));
    if (r.audio_format == 0)
        MpegAudioControls();
    else if (r.audio_format == 2 || r.audio_format == 3)
        PcmControls();
}

void SettingDialog::BrowseName(int button) {
    OutputModeState& r = Cur();
    // Each browse button has the id that follows its edit.
    const int edit = button - 1;
    SettingPorts::Browse b;
    b.path = Name(edit);
    auto add = [&](const std::u16string& text, const std::u16string& pattern) {
        b.filter += text;
        // A filter is a run of texts and patterns in pairs, each ended by a null. The further null
        // pushed after "All Files" ends the list, so it must come last.
        b.filter.push_back(0);
        b.filter += pattern;
        b.filter.push_back(0);
    };
    switch (button) {
        case 1041:
        case 1043: {
            const std::u16string label = r.system ? r.system_label : r.video_label;
            const std::u16string& ext = r.system ? r.system_ext : r.video_ext;
            b.folder = u"VideoOutDir";
            b.title = u"Video output file";
            add(label + u" (*." + ext + u")", u"*." + ext);
            b.default_extension = ext;
            break;
        }
        case 1046:
            b.folder = u"VafOutDir";
            b.title = u"Video information file";
            add(u"Video Information Files (*." + ext_.vaf + u")", u"*." + ext_.vaf);
            b.default_extension = ext_.vaf;
            break;
        case 1049:
            b.folder = u"I32OutDir";
            b.title = u"I32 pulldown information files";
            add(u"I32 Pulldown Information Files (*." + ext_.i32 + u")", u"*." + ext_.i32);
            b.default_extension = ext_.i32;
            break;
        default:
            b.folder = u"AudioOutDir";
            b.title = u"Audio output file";
            add(u"MPEG-1 Audio Files (*." + ext_.mpa + u")", u"*." + ext_.mpa);
            add(u"Wave Files (*.wav)", u"*.wav");
            add(u"AIFF Files (*.aif)", u"*.aif");
            // Filter positions count from 1. Wave and AIFF sit at 2 and 3, equal to their format
            // codes, and position 1 stands for format 0.
            b.filter_index = r.audio_format == 2 ? 2 : r.audio_format == 3 ? 3 : 1;
            b.default_extension = u"wav";
            // Picking another audio type gives the typed name that type's extension.
            b.filter_changed = [mpa = ext_.mpa](int index, nolui::FileDialogControls& d) {
                // Position 4, "All Files", names no audio type and leaves the typed name alone.
                if (index < 1 || index > 3) return;
                std::u16string name = d.FileName();
                const size_t slash = name.rfind(u'/');
                const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
                // Nothing after the last slash means there is no name to give an extension to.
                if (start == name.size()) return;
                if (ChangeExtension(name, AudioExtension(index == 1 ? 0 : index, mpa)))
                    d.SetFileName(name);
            };
            break;
    }
    add(u"All Files", u"*.*");
    b.filter.push_back(0);
    int index = b.filter_index;
    const auto chosen = ports_.BrowseOutput(b, &index);
    // A cancelled dialog changes neither a name nor the format.
    if (!chosen) return;
    switch (button) {
        case 1041: {
            // The first video name sets the others too. The second video file gets the same name,
            // and the information, pulldown and audio files get its stem with their own
            // extensions.
            SetName(1040, *chosen);
            SetName(1042, *chosen);
            SetText(1040, Name(1040));
            if (Enabled(1042)) SetText(1042, Name(1042));
            if (const auto stem = NameStem(*chosen)) {
                SetName(1045, *stem + u"." + ext_.vaf);
                SetName(1048, *stem + u"." + ext_.i32);
                const std::u16string audio = AudioExtension(r.audio_format, ext_.mpa);
                if (!audio.empty()) SetName(1051, *stem + u"." + audio);
                // Names behind a disabled edit change in the item only, as those edits stay blank.
                for (int id : {1045, 1048, 1051})
                    if (Enabled(id)) SetText(id, Name(id));
            }
            return;
        }
        case 1052:
            SetName(1051, *chosen);
            SetText(1051, Name(1051));
            // The type picked in the dialog becomes the record's format, with 1 meaning format 0.
            // "All Files" leaves the format as it was.
            if (index >= 1 && index <= 3) {
                ChooseAudioFormat(r, index == 1 ? 0 : index);
                ShowFormat();
            }
            RefreshAudioSize();
            return;
        default:
            SetName(edit, *chosen);
            SetText(edit, Name(edit));
            return;
    }
}

// Gathers the values from two places: both regions and the output size from the current mode's
// record, the rest from the item. They go back the same way, so each mode keeps its own regions.
void SettingDialog::AreaSetting() {
    OutputModeState& r = Cur();
    AreaValues v;
    const auto* clips = item_.Clips();
    if (!clips || clips->empty()) return;  // the button is disabled then
    // The source frame is that of the first clip, whatever size later clips have.
    v.src_w = clips->front().vid.width;
    v.src_h = clips->front().vid.height;
    v.dst_w = r.width;
    v.dst_h = r.height;
    v.interpolation = item_.ve_interpolation;
    v.progressive = item_.ve_progressive;
    v.mirror = item_.ve_mirror;
    v.ofs_lines = item_.ve_ofs_lines;
    v.src_roi = r.src_roi;
    v.dst_roi = r.dst_roi;
    const auto done = ports_.AreaSetting(v);
    // Cancelled: neither the item nor the record has been touched, as the dialog works on the copy
    // v.
    if (!done) return;
    item_.ve_interpolation = done->interpolation;
    item_.ve_progressive = done->progressive;
    item_.ve_mirror = done->mirror;
    item_.ve_ofs_lines = done->ofs_lines;
    r.src_roi = done->src_roi;
    r.dst_roi = done->dst_roi;
}

namespace {

constexpr const char16_t* kParamFolder = u"Template2Dir";

SettingPorts::Browse ParamFileRequest(bool open) {
    SettingPorts::Browse b;
    b.folder = kParamFolder;
    b.open = open;
    // Three pairs of text and pattern, each string ended by a null, with one more null after the
    // loop to end the list.
    for (const char16_t* text :
         {u"Text Files (*.txt)", u"*.txt", u"CSV Files (*.csv)", u"*.csv", u"All Files", u"*.*"}) {
        b.filter += text;
        b.filter.push_back(0);
    }
    b.filter.push_back(0);
    b.default_extension = u"txt";
    return b;
}

// Where the lines after the first "[item]" line of a text begin (0: no such line, or nothing
// after it).
size_t FirstItemBody(std::string_view bytes) {
    // Split as the check and the reader split the text.
    TextLines lines(bytes);
    std::u16string decoded;
    while (lines.Next(decoded)) {
        const std::string_view line = lines.raw();
        const size_t text = line.find_first_not_of(" \t");
        // Blanks and tabs in front are allowed, and so is more text after the bracket. When the
        // section line is the last thing in the file, the result is 0, as there is no body to
        // read.
        if (text != std::string_view::npos && line.substr(text).starts_with("[item]"))
            return lines.offset() < bytes.size() ? lines.offset() : 0;
    }
    return 0;
}

}  // namespace

void SettingDialog::ReportFileFault(const std::string& path, const std::string& what) {
    const std::u16string text = Utf8ToUtf16(path + ":\n" + what);
    nolui::MessageBox(Window(), text, ports_.ProductTitle(), MB_OK | MB_ICONWARNING);
}

void SettingDialog::ImportParams() {
    const nolui::OpenFileResult chosen = ports_.ChooseFile(ParamFileRequest(true));
    if (!chosen.chosen) return;
    const std::string path = Utf16ToUtf8(chosen.path);
    // The whole file first (a parameter text is small), so what is checked is what is read.
    constexpr size_t kMaxBytes = size_t(16) << 20;
    std::string bytes;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            ReportFileFault(
                path, std::string("The file cannot be opened: ") + std::strerror(errno) + ".");
            return;
        }
        char buf[65536];
        size_t n;
        // Stops once the limit is passed, so a huge file is not read to its end; at most one
        // buffer more than the limit is held.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= kMaxBytes)
            bytes.append(buf, n);
        // Both are taken before fclose, which can change errno.
        const bool failed = std::ferror(f) != 0;
        const int err = errno;
        std::fclose(f);
        if (failed) {
            ReportFileFault(path,
                            std::string("The file cannot be read: ") + std::strerror(err) + ".");
            return;
        }
        if (bytes.size() > kMaxBytes) {
            ReportFileFault(path, "The file is too large for parameters. Nothing was read.");
            return;
        }
    }
    const TextSyntax syntax = SyntaxOfPath(path);
    // A UTF-8 byte order mark is skipped, so the first parameter name does not begin with it.
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    auto fault = CheckParamText(bytes, syntax, true);
    if (fault && fault->line == 0) {
        // No parameter before the first section: an encode list, or its item section, gives
        // the body of its first item.
        if (const size_t body = FirstItemBody(bytes)) {
            start = body;
            fault = CheckParamText(std::string_view(bytes).substr(body), syntax, true);
            if (fault && fault->line > 0)
                fault->line += int(std::count(bytes.begin(), bytes.begin() + long(body), '\n'));
        }
    }
    if (fault) {
        std::string where = fault->line > 0 ? "Line " + std::to_string(fault->line) + ": " : "";
        ReportFileFault(path, where + fault->reason + ". Nothing was read.");
        return;
    }
    // Read into a copy; the item takes it only when the whole text was read.
    auto copy = std::make_unique<JobItem>(item_);
    // The item readers take a FILE, so the checked bytes are given to them as one and the file is
    // not opened again. The stream reads straight from bytes, which must stay unchanged until it
    // is closed.
    FILE* f = fmemopen(bytes.data() + start, bytes.size() - start, "rb");
    if (!f) {
        ReportFileFault(path,
                        std::string("The file cannot be read: ") + std::strerror(errno) + ".");
        return;
    }
    if (syntax == TextSyntax::Comma)
        ReadCsvItem(*copy, f);
    else
        ReadEclItem(*copy, f);
    std::fclose(f);
    item_ = *copy;
    // UpdateControls comes afterwards: it rebuilds the records from the new item and selects the
    // converter again with the frame rate of the current mode.
    SelectTimeConverter(item_, 0);
    UpdateControls();
}

// Writes the settings as a parameter text. They are applied to the item before the dialog opens,
// so they stay there even when it is cancelled; the title is put back on both ways out.
void SettingDialog::ExportParams() {
    const std::u16string title(item_.title);
    ApplyToItem();
    SettingPorts::Browse b = ParamFileRequest(false);
    b.extra.kind = nolui::ExtraFieldKind::kEditText;
    b.extra.label = u"Tem&plate name";
    b.extra.text = title;
    const nolui::OpenFileResult chosen = ports_.ChooseFile(b);
    bool agreed = false;
    if (chosen.chosen) {
        lumo::WindowSave check;
        check.path = Utf16ToUtf8(chosen.path);
        check.what = "the parameter file";
        check.item = &item_;
        check.replace_agreed = true;  // the save dialog asked
        agreed = lumo::AgreeToWindowSave(Window(), ports_.ProductTitle(), check);
    }
    if (agreed) {
        // The template name typed below the dialog goes into the file only.
        const std::u16string typed = chosen.extra.text.substr(0, size_t(kTitleChars - 1));
        std::copy(typed.begin(), typed.end(), item_.title);
        item_.title[typed.size()] = 0;
        const std::string path = Utf16ToUtf8(chosen.path);
        // Written beside the file and renamed over it only when complete: a failure leaves
        // an earlier file as it was.
        TextFileOutput out;
        bool ok = out.Open(path);
        if (ok) {
            // The extension of the chosen path decides between the comma-separated form and the
            // plain text one, as it does on import.
            if (SyntaxOfPath(path) == TextSyntax::Comma)
                WriteItemCsv(item_, out.file());
            else
                WriteItemText(item_, out.file());
            ok = out.Commit();
        }
        // Saved at once, before the calls below can change it.
        const int err = errno;
        std::copy(title.begin(), title.end(), item_.title);
        item_.title[title.size()] = 0;
        if (!ok) {
            // The most specific reason comes first: a refusal by the output, then a value holding
            // a line break, and errno only when neither is given.
            const std::string why = !out.refusal().empty() ? out.refusal()
                                    : !out.line_fault().empty()
                                        ? out.line_fault() + " holds a line break"
                                    : err == EINVAL ? "not a regular file"
                                                    : std::strerror(err);
            ReportFileFault(path, "The file cannot be written: " + why + ". Nothing was written.");
        }
        return;
    }
    std::copy(title.begin(), title.end(), item_.title);
    item_.title[title.size()] = 0;
}

std::optional<std::u16string> SettingPorts::BrowseOutput(const Browse& request, int* filter_index) {
    const nolui::OpenFileResult chosen = ChooseFile(request);
    if (!chosen.chosen) return std::nullopt;
    // Written only after a choice, so on cancel the caller's value stands. BrowseName starts it at
    // the position it asked for.
    if (filter_index) *filter_index = chosen.filter_index;
    return chosen.path;
}

// The one place where file dialogs are opened. Opening requires an existing file, saving asks
// before replacing one, and the folder of a choice is remembered under the name in b.folder for
// next time.
nolui::OpenFileResult SettingPorts::ChooseFile(const Browse& b) {
    nolui::OpenFileRequest request;
    request.save = !b.open;
    request.file_must_exist = b.open;
    request.overwrite_prompt = !b.open;
    request.title = b.title;
    request.filter = b.filter;
    request.filter_index = b.filter_index;
    request.initial_folder = Folder(b.folder);
    request.file_name = b.path;
    request.default_extension = b.default_extension;
    request.max_chars = MAX_PATH;
    request.extra = b.extra;
    request.filter_changed = b.filter_changed;
    nolui::OpenFileResult result = nolui::FileDialogs().OpenFile(request);
    // When the proposed name is reported as invalid, the dialog is tried once more with the name
    // empty, so a bad stored name does not block browsing.
    if (!result.chosen && result.invalid_name) {
        request.file_name.clear();
        result = nolui::FileDialogs().OpenFile(request);
    }
    // Everything before the file name is the folder: "/out/film.m2v" with offset 5 gives "/out/".
    // The min keeps an offset past the end within the path.
    if (result.chosen)
        RememberFolder(b.folder, std::u16string_view(result.path)
                                     .substr(0, std::min(result.file_offset, result.path.size())));
    return result;
}

void SettingDialog::NameTyped(int id) {
    SetName(id, ports_.FullPath(Text(id)));
    // Read back from the item, because SetName refuses a name that is too long; the edit then
    // shows the old one again.
    SetText(id, Name(id));
    if (id != 1051) return;
    OutputModeState& r = Cur();
    // A typed audio name can change the format, as its extension is read here. A name whose
    // extension stands for no known format leaves it alone.
    const auto format = AudioFormatFromName(Name(1051), ext_.mpa);
    if (format && *format != r.audio_format) {
        // The radios show the format the record now holds.
        ChooseAudioFormat(r, *format);
        ShowFormat();
        RefreshAudioSize();
    }
}

// Only the record of the current mode reaches the item; choices made in other modes stay in their
// records.
void SettingDialog::ApplyToItem() { ApplyRecord(Current(), item_); }

// Tests the item, so ApplyToItem has to run first. It tells the user about a clash itself; callers
// only need to stop on a negative result.
HRESULT SettingDialog::CheckPulldownTimecode() {
    if (!PulldownTimecodeClash(item_)) return 0;
    nolui::MessageBox(Window(), kPulldownTimecodeText, ports_.ProductTitle(),
                      MB_OK | MB_ICONWARNING);
    return E_FAIL;
}

}  // namespace settings
