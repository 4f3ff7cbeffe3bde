// The encoder and template setting dialogs driven through their controls, with recording fakes
// for everything outside them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ParamFields.h"
#include "SettingDialog.h"
#include "model_test_util.h"

using namespace settings;

namespace {

// Runs the encoder and template setting dialogs against a JobItem without windows, encoder or real
// file dialogs. A Fixture owns the item, the fakes and the dialog; a test sets the item's fields,
// calls Open, works the controls by id, then compares control texts, the dialog's current record
// and the item. Some edits reach the item at once while others wait in the record until OK, and
// many tests pin down which is which. Message boxes and file dialogs arrive through process-wide
// ports that the fakes take over while they live and then give back.
const OutputExtensions kExt{u"m2v", u"m2p", u"m1v", u"m1p", u"svc", u"vcd", u"mpa", u"vaf", u"i32"};

// Takes over the message-box port while it lives and answers IDOK to each box, so a test cannot
// block on one. When two exist, they must be destroyed in the reverse order of their creation, or
// the wrong port is put back.
class RecordingBoxes final : public nolui::BoxPort {
  public:
    // SetBoxPort hands back the port it replaces, which the destructor needs to restore it.
    RecordingBoxes() : before_(nolui::SetBoxPort(this)) {}
    ~RecordingBoxes() override { nolui::SetBoxPort(before_); }
    int Show(const nolui::BoxRequest& r) override {
        shown.push_back(r.text);
        return IDOK;
    }
    std::vector<std::u16string> shown;

  private:
    // Borrowed, not owned; it has to outlive this object because the destructor installs it again.
    nolui::BoxPort* before_;
};

// Stands in for what the dialogs reach outside themselves. Methods note their calls, and public
// fields script the answers, so a test sets those fields before the click that uses them. Encode,
// load, save and the previous-settings write share one list, which keeps their order visible.
class FakePorts final : public SettingPorts {
  public:
    void CheckParam(JobItem&) override { ++check_param; }
    int Encode(JobItem& item, bool key_frame) override {
        calls.push_back(u"encode");
        last_key_frame = key_frame;
        // The hook runs while the dialog is still inside its Encode call, the one moment when a
        // test can click on a busy dialog.
        if (during_encode) during_encode(item);
        return IDOK;
    }
    int Load(JobItem& item) override {
        calls.push_back(u"load");
        // The first letter of the title is spoiled on purpose, so a test can see whether the
        // dialog puts the old title back after loading.
        item.title[0] = u'X';
        // A changed parameter that has its own radio button, to show that the controls are
        // refreshed from the loaded item.
        item.ve_ASR = 3;
        return load_answer;
    }
    int Save(JobItem& item) override {
        calls.push_back(u"save");
        // Save spoils the title too, since it gets the item by reference and the dialog has to
        // protect the title from that.
        item.title[0] = u'Y';
        return IDOK;
    }
    void Tool(const ToolCall& call, JobItem& item) override {
        tools.push_back(call.button);
        tool_calls.push_back(call);
        // The call is recorded before the hook runs. The hook plays the part of the tool window
        // and may change the item, as the user would there.
        if (on_tool) on_tool(item);
    }
    std::function<void(JobItem&)> on_tool;
    void SaveAsPrevious(const JobItem&) override { calls.push_back(u"prev"); }
    std::optional<std::u16string> BrowseOutput(const Browse& b, int* index) override {
        // Goes on to the base class, which asks the file-dialog port. A test that sets this flag
        // therefore also needs a ScriptedFileDialogs.
        if (real_browse) return SettingPorts::BrowseOutput(b, index);
        browsed.push_back(b);
        // Zero means "leave the type as it was". A nonzero answer is written through the pointer,
        // so it needs a caller that passes one.
        if (answer_index) *index = answer_index;
        return answer;
    }
    std::u16string Folder(std::u16string_view kind) override {
        // The folder is made from the kind, so a request's initial folder shows which kind was
        // looked up.
        return u"/remembered/" + std::u16string(kind);
    }
    void RememberFolder(std::u16string_view kind, std::u16string_view folder) override {
        // Kind and folder are joined as "kind=folder", so one comparison checks both.
        remembered.push_back(std::u16string(kind) + u"=" + std::u16string(folder));
    }
    std::optional<AreaValues> AreaSetting(const AreaValues& v) override {
        area_in = v;
        // An empty answer plays a cancelled area dialog; a filled one plays OK with those values.
        return area_answer;
    }
    bool DecoderPresent() override { return decoder; }
    char16_t ThousandsSeparator() override { return separator; }
    // Set this before Open when the texts shown at opening matter. A value of 0 stands for no
    // grouping.
    char16_t separator = u',';

    bool real_browse = false;  // the file dialogs through the file-dialog port
    std::vector<std::u16string> remembered;
    std::optional<AreaValues> area_in, area_answer;
    bool decoder = false;

    std::vector<Browse> browsed;
    std::optional<std::u16string> answer;
    int answer_index = 0;

    int check_param = 0;
    int load_answer = IDOK;
    bool last_key_frame = false;
    std::vector<std::u16string> calls;
    std::vector<int> tools;
    std::vector<ToolCall> tool_calls;
    std::function<void(JobItem&)> during_encode;
};

// Members are destroyed in reverse order, so the dialog goes first, while the item and ports it
// was given by reference are still alive. Keep the dialog last when adding members.
struct Fixture {
    std::unique_ptr<JobItem> item = std::make_unique<JobItem>();
    FakePorts ports;
    RecordingBoxes boxes;
    std::unique_ptr<SettingDialog> dialog;

    // Builds the encoder dialog, or the template dialog when `encoder` is false, in which case
    // `lock` has no effect. Item fields that should shape the opening have to be set before this
    // call. The returned reference is valid until the next Open or the end of the fixture.
    SettingDialog& Open(bool lock = false, bool encoder = true) {
        if (encoder)
            dialog = std::make_unique<Csetting1>(*item, lock, true, ports, kExt);
        else
            dialog = std::make_unique<Csetting2>(*item, ports, kExt);
        dialog->Begin(nullptr);
        return *dialog;
    }
    // Types a text and leaves the field, as a person does.
    void Enter(int id, const std::u16string& text) {
        // A failure leaves only this helper, so the test continues; the id in the message names
        // the control.
        ASSERT_TRUE(dialog->Type(id, text)) << id;
        dialog->LeaveFocus(id);
    }
};

// Copies the text and writes the terminating zero behind it. There is no length check, so the text
// must leave room for that zero in the title array.
void SetTitle(JobItem& item, const std::u16string& t) {
    std::copy(t.begin(), t.end(), item.title);
    item.title[t.size()] = 0;
}

// ---- Opening ----

TEST(SettingDialogOpening, WithoutAudio) {
    Fixture f;
    // A sampling rate of 0 marks an item without audio, and the listed audio controls have to be
    // greyed from the start.
    f.item->ae_sample_freq = 0;
    auto& d = f.Open();
    for (int id : {1053, 1054, 1055, 1056, 1057, 1060, 1061, 1062, 1063, 1064, 1065, 1066, 1494})
        EXPECT_FALSE(d.Enabled(id)) << id;
    // System can be chosen in no mode.
    for (int mode_radio : {1068, 1070, 1071, 1072}) {
        d.Click(mode_radio);
        EXPECT_FALSE(d.Enabled(1079)) << mode_radio;
    }
}

TEST(SettingDialogOpening, LockedAt25FramesAnd44100Hz) {
    Fixture f;
    // Frame-rate index 3 is 25 frames/s. The 44,100 Hz audio is what rules DVD out here; the
    // second fixture keeps the same frame rate without audio and gets DVD back.
    f.item->ve_frate_idx = 3, f.item->ae_sample_freq = 44100;
    auto& d = f.Open(true);
    // The locked opening has the parameters checked exactly once.
    EXPECT_EQ(f.ports.check_param, 1);
    EXPECT_FALSE(d.Enabled(1069));  // DVD fixes 48,000 Hz
    EXPECT_TRUE(d.Enabled(1071));
    EXPECT_TRUE(d.Enabled(1072));
    for (int id = 1087; id <= 1091; ++id) EXPECT_FALSE(d.Enabled(id)) << id;
    for (int id : {1053, 1054, 1055, 1550, 1551}) EXPECT_FALSE(d.Enabled(id)) << id;
    // Without audio DVD is allowed.
    Fixture g;
    g.item->ve_frate_idx = 3, g.item->ae_sample_freq = 0;
    EXPECT_TRUE(g.Open(true).Enabled(1069));
}

TEST(SettingDialogOpening, NumbersAreReadAsDigitsOnlyAndOnlyAfterTyping) {
    Fixture f;
    f.item->ve_exec_mode = 1;
    auto& d = f.Open();
    // Rates are stored in units of 400 bit/s, so 1,500 kbit/s is 1500 * 2.5 = 3750. The minus sign
    // is skipped and the typed text stays. "abc" has no digits, reads as 0 and is raised to 1250,
    // so the text is rewritten as 500.
    const struct {
        std::u16string text;
        int rate;
        std::u16string shown;
    } rows[] = {{u"1,500", 3750, u"1,500"}, {u"-1500", 3750, u"-1500"}, {u"abc", 1250, u"500"}};
    for (const auto& row : rows) {
        f.Enter(1100, row.text);
        EXPECT_EQ(d.Current().cbr, row.rate) << std::string(row.text.begin(), row.text.end());
        EXPECT_EQ(d.Text(1100), row.shown);
    }
    // Leaving the field without typing runs no handler.
    d.LeaveFocus(1100);
    EXPECT_EQ(d.Text(1100), u"500");
    EXPECT_EQ(d.Text(1064), u"32,000 Hz");
}

// These three fields go into the item as soon as they are edited, without waiting for OK. Cancel
// does not take them back, so a caller that wants the old values needs its own copy.
TEST(SettingDialogOpening, CancelKeepsTheFieldsWrittenAtOnce) {
    Fixture f;
    auto& d = f.Open();
    f.Enter(1494, u"7");
    f.Enter(1033, u"1,234");
    d.Click(1114);
    d.Click(IDCANCEL);
    EXPECT_EQ(d.EndCode(), IDCANCEL);
    EXPECT_EQ(f.item->ae_extra_video_frames, 7);
    EXPECT_EQ(f.item->xe_ref_frm, 1234);
    EXPECT_EQ(f.item->ve_is_32, 1);
}

// ---- Modes and fields through the controls ----

TEST(SettingDialogModes, RecordsKeepWhatWasTypedAndSystemFollowsTheRateMode) {
    Fixture f;
    f.item->ve_exec_mode = 1;
    auto& d = f.Open();
    d.Click(1071);  // SVCD
    f.Enter(1100, u"2000");
    // 2000 kbit/s * 2.5 = 5000 stored units.
    EXPECT_EQ(d.Current().cbr, 5000);
    // Leaves SVCD and comes back: each mode has its own record, so the 5000 must still be there.
    // The text is rebuilt from the record and so gains its separator.
    d.Click(1068);
    EXPECT_EQ(d.Current().mode, kModeMpeg2);
    d.Click(1071);
    EXPECT_EQ(d.Current().cbr, 5000);
    EXPECT_EQ(d.Text(1100), u"2,000");

    // 1-pass VBR with System: Elementary, System disabled.
    d.Click(1068);
    d.Click(1079);
    EXPECT_TRUE(d.Current().system);
    // One-pass VBR cannot be multiplexed here, so choosing it resets System to Elementary by
    // itself and greys the System radio.
    d.Click(1073);
    EXPECT_FALSE(d.Current().system);
    EXPECT_TRUE(d.Checked(1078));
    EXPECT_FALSE(d.Enabled(1079));
    // The size field changes with the rate mode: 1095 takes the place of 1094, the one used for
    // constant bit rate.
    EXPECT_TRUE(d.Visible(1095));
    EXPECT_FALSE(d.Visible(1094));
    EXPECT_EQ(d.Text(1099), u"Q:");
}

TEST(SettingDialogModes, FieldsClampAndArrows) {
    Fixture f;
    f.item->ve_exec_mode = 1, f.item->ve_DVD = 1;
    auto& d = f.Open();
    ASSERT_EQ(d.Current().mode, kModeDvd);
    // In DVD mode the width 712 comes down to 704, and 20000 kbit/s comes down to 9800, stored as
    // 9800 * 2.5 = 24500.
    const struct {
        int id;
        std::u16string typed, shown;
    } rows[] = {{1501, u"712", u"704"}, {1100, u"20000", u"9,800"}, {1502, u"17", u"32"}};
    for (const auto& row : rows) {
        if (!d.Enabled(row.id)) continue;  // the DVD height is fixed
        f.Enter(row.id, row.typed);
        EXPECT_EQ(d.Text(row.id), row.shown) << row.id;
    }
    // Confirms that the height row above was skipped because the control is greyed, so the loop
    // cannot hide a height that became editable.
    EXPECT_FALSE(d.Enabled(1502));
    // At the maximum the up arrow is refused and the maximum stays shown.
    EXPECT_TRUE(d.Spin(2100, true));
    // An arrow's id is its edit's id plus 1000, so 2100 belongs to edit 1100. Spin returns true
    // even when the value does not move.
    EXPECT_EQ(d.Current().cbr, 24500);
    EXPECT_EQ(d.Text(1100), u"9,800");
    EXPECT_TRUE(d.Spin(2100, false));
    // One arrow step is 500 kbit/s, or 1250 units: 24500 - 1250 = 23250, which is 9,300 kbit/s.
    EXPECT_EQ(d.Current().cbr, 23250);
    EXPECT_EQ(d.Text(1100), u"9,300");
    // Arrows start from what was typed; quality and pass arrows are never refused.
    d.Click(1075);  // multipass VBR
    f.Enter(1081, u"98");
    EXPECT_TRUE(d.Spin(2081, true));
    // The typed 98 is taken first and then raised by one. The next step stops at the limit of 99.
    EXPECT_EQ(f.item->ve_VBR_pass, 99);
    EXPECT_TRUE(d.Spin(2081, true));
    EXPECT_EQ(f.item->ve_VBR_pass, 99);
    EXPECT_EQ(d.Text(1081), u"99");
    d.Click(1073);  // 1-pass VBR
    f.Enter(1101, u"295");
    EXPECT_TRUE(d.Spin(2101, true));
    EXPECT_EQ(d.Current().q_factor, 295);  // 305 is not stored
    EXPECT_TRUE(d.Spin(2101, false));
    // Quality moves by 10 a step: 295 + 10 would pass the limit and is dropped, while 295 - 10 =
    // 285 is stored.
    EXPECT_EQ(d.Current().q_factor, 285);
}

TEST(SettingDialogModes, NoClipsKeepsSizesEmpty) {
    Fixture f;
    f.item->ve_exec_mode = 1;
    auto& d = f.Open();
    // Without clips there is no duration, so a size cannot be worked out and the field stays
    // empty.
    EXPECT_EQ(d.Text(1094), u"");
    const int cbr = d.Current().cbr;
    f.Enter(1094, u"45,000");
    // For the same reason a typed size or an arrow on the size field cannot be turned into a rate,
    // and the old rate must survive both.
    EXPECT_EQ(d.Current().cbr, cbr);
    EXPECT_EQ(d.Text(1094), u"");
    EXPECT_TRUE(d.Spin(2094, true));
    EXPECT_EQ(d.Current().cbr, cbr);
}

TEST(SettingDialogModes, AudioFrameRateAndPulldown) {
    Fixture f;
    // Channel mode 3 is Dual channel, and bit rate index 6 is 224 kbit/s in stereo.
    f.item->ae_exec_mode = 0, f.item->ae_mpg_mode = 3, f.item->ae_mpg_brate_idx = 6;
    f.item->ae_file_enable = 1, f.item->xe_exec_mode = 0, f.item->ve_frate_idx = 4;
    auto& d = f.Open();
    d.Click(1054);  // Wave with Dual channel: Stereo
    // Wave has no Dual channel, so the mode falls back to 1, Stereo, and the Dual channel radio is
    // greyed.
    EXPECT_EQ(d.Current().channel_mode, 1);
    EXPECT_TRUE(d.Checked(1061));
    EXPECT_FALSE(d.Enabled(1063));
    d.Click(1053);
    d.Click(1060);  // Monaural keeps index 6, shown as "112"
    EXPECT_EQ(d.Selection(1056), 6);
    EXPECT_EQ(d.RowText(1056, 6), u"112");

    // SVCD from 29.97 to 25 frames/s.
    d.Click(1071);
    // The frame height follows the frame rate: 480 lines at 29.97 frames/s, 576 after the change
    // to 25, with the width at 480.
    EXPECT_EQ(d.Current().height, 480);
    d.Click(1089);
    EXPECT_EQ(d.Current().width, 480);
    EXPECT_EQ(d.Current().height, 576);
    EXPECT_EQ(d.Text(1502), u"576");

    // DVD at 23.976: both boxes ticked and greyed; OK writes both flags.
    d.Click(1068);
    d.Click(1069);
    d.Click(1087);
    EXPECT_TRUE(d.Checked(1112));
    EXPECT_TRUE(d.Checked(1115));
    EXPECT_FALSE(d.Enabled(1112));
    EXPECT_FALSE(d.Enabled(1115));
    // A reference timecode of one hour keeps OK from stopping at the pulldown timecode message,
    // which appears for a zero timecode.
    f.item->xe_ref_tc = MakeTimeCode(1, 0, 0, 0);
    d.Click(IDOK);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(f.item->ve_24p_to_60i, 1);
    EXPECT_EQ(f.item->ve_i32_pulldown, 1);
    EXPECT_TRUE(f.boxes.shown.empty());
}

// ---- Output names ----

TEST(SettingDialogNames, FirstPassNameGivesTheCompanions) {
    // A companion name is the chosen name with its last extension exchanged, whether that
    // extension is known or not. The audio extension depends on the format: 0 gives mpa, 2 wav and
    // 3 aif. A dot in a folder name does not count as an extension, so the last row keeps the old
    // names.
    const struct {
        const char16_t* chosen;
        int audio_format;
        const char16_t* vi;
        const char16_t* i32;
        const char16_t* aud;
    } rows[] = {
        {u"/v/movie.m2v", 2, u"/v/movie.vaf", u"/v/movie.i32", u"/v/movie.wav"},
        {u"/v/movie.xyz", 0, u"/v/movie.vaf", u"/v/movie.i32", u"/v/movie.mpa"},
        {u"/v/movie.m2v", 3, u"/v/movie.vaf", u"/v/movie.i32", u"/v/movie.aif"},
        {u"/v/movie", 2, u"/old/a.vaf", u"/old/a.i32", u"/old/a.wav"},  // no dot: unchanged
        {u"/v/clips.d/movie", 2, u"/old/a.vaf", u"/old/a.i32", u"/old/a.wav"},
    };
    for (const auto& row : rows) {
        // Narrows the UTF-16 name unit by unit for the trace, which works because the names in the
        // table are plain ASCII.
        SCOPED_TRACE(std::string(row.chosen, row.chosen + std::u16string(row.chosen).size()));
        Fixture f;
        f.item->ae_exec_mode = row.audio_format, f.item->ae_file_enable = 1;
        f.item->xe_exec_mode = 0, f.item->vi_file_enable = 1, f.item->xe_file_enable = 1;
        // The old companion names differ from the chosen one in folder and stem, so a kept name
        // cannot be mistaken for a derived one.
        std::u16string v = u"/old/a.vaf", i = u"/old/a.i32", a = u"/old/a.wav";
        std::copy(v.begin(), v.end(), f.item->vi_filename), f.item->vi_filename[v.size()] = 0;
        std::copy(i.begin(), i.end(), f.item->ve_i32_filename);
        f.item->ve_i32_filename[i.size()] = 0;
        std::copy(a.begin(), a.end(), f.item->aud_file), f.item->aud_file[a.size()] = 0;
        auto& d = f.Open();
        // The answer has to be in place before the click, because the browse call happens inside
        // it.
        f.ports.answer = row.chosen;
        d.Click(1041);
        ASSERT_EQ(f.ports.browsed.size(), 1u);
        EXPECT_EQ(f.ports.browsed[0].folder, std::u16string(u"VideoOutDir"));
        EXPECT_EQ(std::u16string(f.item->vid_file0), row.chosen);
        // The encoder dialog gives both video names the chosen path.
        EXPECT_EQ(std::u16string(f.item->vid_file1), row.chosen);
        EXPECT_EQ(std::u16string(f.item->vi_filename), row.vi);
        EXPECT_EQ(std::u16string(f.item->ve_i32_filename), row.i32);
        EXPECT_EQ(std::u16string(f.item->aud_file), row.aud);
        EXPECT_EQ(d.Text(1045), row.vi);
    }
}

TEST(SettingDialogNames, ExtensionsFollowTheStreamAndTheAudioName) {
    Fixture f;
    const std::u16string name = u"/v/movie.m2v";
    std::copy(name.begin(), name.end(), f.item->vid_file0), f.item->vid_file0[name.size()] = 0;
    f.item->xe_exec_mode = 0, f.item->xe_file_enable = 1, f.item->ve_exec_mode = 1;
    f.item->ae_exec_mode = 0, f.item->ae_file_enable = 1;
    auto& d = f.Open();
    d.Click(1079);  // System
    // The extension is exchanged in the item right at the click, before OK, and the field shows
    // the same name.
    EXPECT_EQ(std::u16string(f.item->vid_file0), u"/v/movie.m2p");
    EXPECT_EQ(d.Text(1040), u"/v/movie.m2p");
    d.Click(1078);
    EXPECT_EQ(d.Text(1040), u"/v/movie.m2v");

    // A WAV name switches the format, and the radio shows it.
    ASSERT_TRUE(d.Enabled(1051));
    // The upper-case extension shows that the audio format is recognised without regard to letter
    // case.
    f.Enter(1051, u"/a/MOVIE.WAV");
    EXPECT_EQ(d.Current().audio_format, 2);
    EXPECT_TRUE(d.Checked(1054));
    EXPECT_FALSE(d.Checked(1053));
    // The audio save dialog's type sets the format too.
    f.ports.answer = u"/a/movie.aif";
    f.ports.answer_index = 3;
    d.Click(1052);
    // The dialog was opened on type 2, matching the Wave format set just before. The answer of
    // type 3 then switches the format to 3.
    EXPECT_EQ(f.ports.browsed.back().filter_index, 2);
    EXPECT_EQ(d.Current().audio_format, 3);
    EXPECT_TRUE(d.Checked(1055));
}

// ---- Buttons ----

TEST(SettingDialogButtons, PulldownTimecodeKeepsTheEncoderDialogOpen) {
    Fixture f;
    // With pulldown from 23.976 frames/s on a DVD and a zero reference timecode, the encoder
    // dialog has to object.
    f.item->ve_24p_to_60i = 1, f.item->ve_frate_idx = 1, f.item->ve_DVD = 1;
    f.item->xe_ref_tc = MakeTimeCode(0, 0, 0, 0), f.item->xe_ref_frm = 0;
    auto& d = f.Open();
    d.Click(IDOK);
    // After the message OK has no effect and the dialog stays open, so the user can correct the
    // timecode.
    EXPECT_FALSE(d.Ended());
    ASSERT_EQ(f.boxes.shown.size(), 1u);
    EXPECT_EQ(f.boxes.shown[0], kPulldownTimecodeText);
    // The template dialog never asks.
    Fixture g;
    g.item->ve_24p_to_60i = 1, g.item->ve_frate_idx = 1, g.item->ve_DVD = 1;
    g.item->xe_ref_tc = MakeTimeCode(0, 0, 0, 0), g.item->xe_ref_frm = 0;
    // The same item in the template dialog closes on OK without a message and without a port call.
    auto& t = g.Open(false, false);
    t.Click(IDOK);
    EXPECT_EQ(t.EndCode(), IDOK);
    EXPECT_TRUE(g.boxes.shown.empty());
    EXPECT_TRUE(g.ports.calls.empty());
    // The listed encoder-only controls do not exist at all in the template dialog, rather than
    // being hidden.
    for (int id : {1040, 1058, 1094, 1097, 1111, 1116, 1129, 1130, 1131, 1597})
        EXPECT_FALSE(t.Has(id)) << id;
}

TEST(SettingDialogButtons, NothingWhileEncodingAndTitlesSurviveLoadAndSave) {
    Fixture f;
    SetTitle(*f.item, u"job");
    f.item->xe_ref_tc = MakeTimeCode(1, 0, 0, 0);
    auto& d = f.Open();
    // Runs inside the Encode call below. The four buttons are clicked while the dialog is busy,
    // and none of them may close it or start another action.
    f.ports.during_encode = [&](JobItem&) {
        for (int id : {IDOK, IDCANCEL, 1127, 1130}) d.Click(id);
        EXPECT_FALSE(d.Ended());
    };
    d.Click(1130);
    // Encode answered IDOK, yet the dialog must stay open, because that answer is not the dialog's
    // own end code.
    EXPECT_FALSE(d.Ended());
    // The single entry shows that the save button pressed during the encode never reached its
    // port.
    EXPECT_EQ(f.ports.calls, std::vector<std::u16string>{u"encode"});
    EXPECT_TRUE(f.ports.last_key_frame);
    EXPECT_FALSE(d.Busy());

    d.Click(1126);  // Load: the loaded parameters, the old title
    // The fake load wrote 'X' over the first letter, so "job" can only come from the dialog
    // restoring the title.
    EXPECT_EQ(std::u16string(f.item->title), u"job");
    EXPECT_TRUE(d.Checked(1120));
    d.Click(1127);
    // Saving wrote 'Y' into the title, and the dialog has to undo that as well.
    EXPECT_EQ(std::u16string(f.item->title), u"job");
    EXPECT_EQ(f.ports.calls.back(), u"save");
}

TEST(SettingDialogButtons, HostileValuesTickNothingAndSurviveOk) {
    // Pairs an int member of the item with the radio group that shows it, so one loop covers four
    // groups.
    const struct {
        int JobItem::*field;
        int first_radio, count;
    } fields[] = {{&JobItem::ve_ASR, 1118, 4},
                  {&JobItem::ve_exec_mode, 1073, 5},
                  {&JobItem::ae_mpg_mode, 1060, 4},
                  {&JobItem::ae_exec_mode, 1053, 3}};
    for (const auto& fd : fields) {
        // These values match no button in the groups. They must neither tick a neighbour nor be
        // replaced by a default.
        for (int v : {-1, 5, 255}) {
            SCOPED_TRACE(std::to_string(fd.first_radio) + " " + std::to_string(v));
            Fixture f;
            (*f.item).*(fd.field) = v;
            f.item->ae_file_enable = 1;
            auto& d = f.Open();
            for (int id = fd.first_radio; id < fd.first_radio + fd.count; ++id)
                EXPECT_FALSE(d.Checked(id)) << id;
            d.Click(IDOK);
            EXPECT_EQ(d.EndCode(), IDOK);
            // OK writes an unrecognised value back as it came, so opening and confirming the
            // dialog does not change such an item.
            EXPECT_EQ((*f.item).*(fd.field), v);
        }
    }
    Fixture f;
    f.item->ae_mpg_brate_idx = 10;
    auto& d = f.Open();
    // -1 means that no row is selected; the index 10 has no row of its own and must still survive
    // OK.
    EXPECT_EQ(d.Selection(1056), -1);
    d.Click(IDOK);
    EXPECT_EQ(f.item->ae_mpg_brate_idx, 10);
}

}  // namespace

namespace {

TEST(SettingDialogTimecode, StepQuerySetAndFocus) {
    Fixture f;
    // Index 4 is 29.97 frames/s. Without drop-frame counting a second holds frames 0 to 29, so one
    // frame after 0:59:59:29 is 1:00:00:00.
    f.item->ve_frate_idx = 4, f.item->xe_drop_frame = 0;
    f.item->xe_ref_tc = MakeTimeCode(0, 59, 59, 29);
    auto& d = f.Open();
    EXPECT_EQ(d.Text(1034), u"00");
    EXPECT_EQ(d.Text(1037), u"29");
    // Makes this thread the GUI thread for the posted messages. ReleaseGuiThread at the end has to
    // pair with it, which is why the code between uses EXPECT and not ASSERT.
    nolui::BindGuiThread();
    // The step word has one signed byte per field, with frames lowest: 1 is a frame up, 0xFF is -1
    // and so a frame down, and 0x100 * 5 is five seconds up. The rows build on each other, each
    // starting from the time the previous one left.
    const struct {
        uint32_t step;
        TimeCode after;
    } steps[] = {{1, MakeTimeCode(1, 0, 0, 0)},
                 {0xFF, MakeTimeCode(0, 59, 59, 29)},      // one frame down
                 {0x100 * 5, MakeTimeCode(1, 0, 4, 29)}};  // five seconds up, carried
    for (const auto& s : steps) {
        d.Target().Post(kTimecodeAdd, 0, LPARAM(s.step));
        // Post only queues the message, so the item has not changed until the queue is pumped.
        nolui::GuiQueue().Pump();
        EXPECT_EQ(TimeCodeToWord(f.item->xe_ref_tc), TimeCodeToWord(s.after)) << s.step;
        uint32_t asked = 0;
        // The address of `asked` travels in the message and the dialog writes through it. The
        // queue must be pumped while the variable is still in scope.
        d.Target().Post(kTimecodeQuery, 0, LPARAM(&asked));
        nolui::GuiQueue().Pump();
        EXPECT_EQ(asked, TimeCodeToWord(s.after));
    }
    d.TimecodeSet(TimeCodeToWord(MakeTimeCode(2, 3, 4, 5)));
    EXPECT_EQ(d.Text(1035), u"03");
    EXPECT_EQ(TimeCodeToWord(f.item->xe_ref_tc), TimeCodeToWord(MakeTimeCode(2, 3, 4, 5)));
    // A field filled with two digits hands the focus on; frames lead back to hours.
    d.Type(1036, u"1");
    // One digit may still be followed by another, so the focus stays until the second one arrives.
    EXPECT_NE(d.Focus(), 1037);
    d.Type(1036, u"12");
    EXPECT_EQ(d.Focus(), 1037);
    d.Type(1037, u"07");
    EXPECT_EQ(d.Focus(), 1034);
    d.LeaveFocus(1037);
    // The two typed fields join the hours and minutes set before: 2:03 from TimecodeSet, with 12
    // seconds and 7 frames from the edits.
    EXPECT_EQ(TimeCodeToWord(f.item->xe_ref_tc), TimeCodeToWord(MakeTimeCode(2, 3, 12, 7)));
    nolui::ReleaseGuiThread();
}

}  // namespace

namespace {

// An item whose clips last `ticks` (1/120000 s).
void GiveClips(JobItem& item, uint64_t ticks) {
    FakeClipList* list = FakeClipList::Make();
    SourceClip& clip = list->Add();
    clip.vid.in_p = 0;
    // The clip lasts out_p - in_p ticks, so 60 * 120000 gives one minute.
    clip.vid.out_p = ticks;
    item.SetSourceList(list);
}

TEST(SettingDialogSizes, SizesThroughTheControls) {
    Fixture f;
    GiveClips(*f.item, 60 * 120000);
    // 15000 units * 400 bit/s = 6 Mbit/s. Over 60 seconds that is 45,000,000 bytes, or the 45,000
    // kB expected below.
    f.item->ve_exec_mode = 1, f.item->ve_CBR_brate_avg_idx = 15000, f.item->xe_exec_mode = 0;
    f.item->ve_DVD = 0, f.item->ve_mpeg1 = 0;
    f.item->ae_exec_mode = 0, f.item->ae_mpg_mode = 0, f.item->ae_mpg_brate_idx = 6;
    f.item->ae_file_enable = 1, f.item->ae_sample_freq = 48000;
    auto& d = f.Open();
    EXPECT_EQ(d.Text(1094), u"45,000");   // kB
    d.Choose(1059, 0);                    // audio in bytes
    EXPECT_EQ(d.Text(1058), u"840,000");  // monaural 224 kbit/s halved
    // Sizes typed in kB: a size that would wrap in 32 bits gives the maximum.
    const struct {
        std::u16string typed;
        int rate;
        std::u16string shown, kbps;
    } rows[] = {{u"30000", 10000, u"30,000", u"4,000"},  // the typed size stays
                {u"12884946888", 37500, u"112,500", u"15,000"},
                {u"1", 1250, u"3,750", u"500"}};
    for (const auto& row : rows) {
        f.Enter(1094, row.typed);
        // 30,000 kB over 60 seconds is 4 Mbit/s, or 10000 units. The large size equals 3 * 2^32 +
        // 45000, so 32-bit arithmetic would read it as a harmless 45,000. The size 1 is raised to
        // the minimum of 500 kbit/s, which gives 3,750 kB.
        EXPECT_EQ(d.Current().cbr, row.rate);
        EXPECT_EQ(d.Text(1094), row.shown);
        EXPECT_EQ(d.Text(1100), row.kbps);
    }
    // At the maximum the enlarging arrow does nothing; the other lowers the size by one unit.
    f.Enter(1094, u"12884946888");
    EXPECT_TRUE(d.Spin(2094, true));
    EXPECT_EQ(d.Text(1094), u"112,500");
    EXPECT_TRUE(d.Spin(2094, false));
    EXPECT_EQ(d.Text(1094), u"112,499");
    // 112,499 kB works out at 37499.67 units and is rounded down. The field keeps the size that
    // was asked for instead of one recomputed from the rounded rate.
    EXPECT_EQ(d.Current().cbr, 37499);

    // Multiplexed: stereo 224 kbit/s inside the size.
    d.Click(1061);
    d.Click(1079);
    d.Choose(1097, 0);
    f.Enter(1100, u"6000");
    // Video takes 45,000,000 bytes and stereo audio 224,000 * 60 / 8 = 1,680,000; the remaining
    // 1,900,500 bytes are the cost of multiplexing.
    EXPECT_EQ(d.Text(1094), u"48,580,500");
    // Audio inside the multiplexed file has no size of its own, so its field is blank.
    EXPECT_EQ(d.Text(1058), u"");
    f.Enter(1094, u"100000");
    // 100,000 bytes is less than the audio alone needs, so the rate stops at its minimum and the
    // field shows the smallest size that can be reached.
    EXPECT_EQ(d.Current().cbr, 1250);
    EXPECT_EQ(d.Text(1094), u"5,783,625");

    // Wave: the sampling rate leaves the size until another audio control is used.
    d.Click(1078);
    d.Click(1054);
    // 48,000 samples * 2 channels * 2 bytes * 60 s = 11,520,000, plus 44 bytes of header.
    EXPECT_EQ(d.Text(1058), u"11,520,044");
    d.Click(1064);
    EXPECT_EQ(d.Text(1058), u"11,520,044");
    d.Click(1060);
    // The click on Monaural recalculates the size and only now picks up the 32,000 Hz chosen
    // before: 60 * 32000 * 2 + 44 = 3,840,044.
    EXPECT_EQ(d.Text(1058), GroupDigits(60ull * 32000 * 2 + 44, u','));
}

TEST(SettingDialogSizes, VbrWindowTakesAndGivesTheMultipassRates) {
    Fixture f;
    GiveClips(*f.item, 60 * 120000);
    f.item->ve_exec_mode = 2, f.item->ve_DVD = 1, f.item->ve_VBR_brate_avg_idx = 30000;
    auto& d = f.Open();
    // The item's 30000 units are 12,000 kbit/s, over the DVD limit of 9,800, so the record opens
    // at 24500.
    EXPECT_EQ(d.Current().vbr_avg, 24500);
    f.ports.tools.clear();
    d.Click(1110);  // "Create new" cleared: the VBR window can open
    // The first click flips the box from a state this test does not set. A second click follows
    // only if the box ended up ticked, so it is cleared either way.
    if (d.Checked(1110)) d.Click(1110);
    ASSERT_TRUE(d.Enabled(1111));
    // Makes the item disagree with the dialog. The hook then proves that the dialog writes its own
    // mode and clamped rate into the item before the window opens.
    f.item->ve_DVD = 0;
    f.ports.on_tool = [](JobItem& item) {
        EXPECT_EQ(item.ve_DVD, 1);
        EXPECT_EQ(item.ve_VBR_brate_avg_idx, 24500);
        // Plays the VBR window changing the rates. The dialog has to read them back into its
        // record when the call returns.
        item.ve_VBR_brate_avg_idx = 10000, item.ve_VBR_brate_min_idx = 2500;
        item.ve_VBR_brate_max_idx = 20000, item.ve_VBR_VBR_CBR = 40;
    };
    d.Click(1111);
    ASSERT_EQ(f.ports.tools, std::vector<int>{1111});
    EXPECT_EQ(d.Current().vbr_avg, 10000);
    EXPECT_EQ(d.Current().vbr_max, 20000);
    // 10000 units are 4,000 kbit/s, and the minimum of 2500 units is 1,000 kbit/s.
    EXPECT_EQ(d.Text(1102), u"4,000");
    EXPECT_EQ(d.Text(1106), u"1,000");
    EXPECT_EQ(d.Text(1080), u"40");
    EXPECT_EQ(d.Text(1096), u"30,000");  // kB of 4,000 kbit/s over 60 s
}

}  // namespace

// ---- File dialogs, area setting, player ----

namespace {

// Answers file dialogs from a script and records what they were asked.
class ScriptedFileDialogs final : public nolui::FileDialogPort {
  public:
    using Answer = std::function<nolui::OpenFileResult(const nolui::OpenFileRequest&)>;
    // Installs itself as the file-dialog port and keeps the former one for the destructor, so
    // objects of this kind must be destroyed in reverse order of creation.
    ScriptedFileDialogs() : before_(nolui::SetFileDialogPort(this)) {}
    ~ScriptedFileDialogs() override { nolui::SetFileDialogPort(before_); }
    nolui::OpenFileResult OpenFile(const nolui::OpenFileRequest& r) override {
        // The request is recorded even when the script is empty, so `asked` counts each dialog
        // that was opened.
        asked.push_back(r);
        // An empty script answers with a default result, in which nothing is chosen: the user
        // cancelled.
        if (answers.empty()) return {};
        // The answer is moved out and erased before it runs, so answers are used up in the order
        // they were queued.
        Answer a = std::move(answers.front());
        answers.erase(answers.begin());
        return a(r);
    }
    // The next dialog chooses `path` (with the extra field as the request had it, or `extra`).
    void Choose(const std::string& path, std::optional<std::u16string> extra = std::nullopt) {
        answers.push_back([path, extra](const nolui::OpenFileRequest& r) {
            nolui::OpenFileResult res;
            res.chosen = true;
            res.path = Utf8ToUtf16(path);
            // The offset points at the first character after the last slash: 3 for "/a/movie.mpa".
            // For a name without a slash, npos + 1 wraps to 0, which is right as well.
            res.file_offset = res.path.rfind(u'/') + 1;
            // Type and extra field go back as requested unless `extra` replaces the text, like a
            // user who leaves them alone.
            res.filter_index = r.filter_index;
            res.extra = r.extra;
            if (extra) res.extra.text = *extra;
            return res;
        });
    }
    std::vector<nolui::OpenFileRequest> asked;
    std::vector<Answer> answers;

  private:
    nolui::FileDialogPort* before_;
};

// The name box of an open file dialog.
class NameBox final : public nolui::FileDialogControls {
  public:
    explicit NameBox(std::u16string n) : name(std::move(n)) {}
    std::u16string FileName() const override { return name; }
    void SetFileName(const std::u16string& n) override { name = n; }
    std::u16string name;
};

// Returns the first line that starts with `key`, without its line end, or an empty string. The
// leading "\n" keeps a key from matching inside a line, but also means that the first line of the
// text cannot be found. Pass the "=" too, or "intra1" could match a longer key.
std::string LineOf(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key);
    if (at == std::string::npos) return {};
    const size_t end = text.find('\r', at + 1);
    return text.substr(at + 1, end - at - 1);
}

}  // namespace

TEST(SettingDialogTemplate, ExportWritesTheTypedNameAndImportReadsItBack) {
    ScratchDir dir;
    // Declared before the fixture so that it is destroyed after it, and the dialog has its
    // scripted file port for its whole life.
    ScriptedFileDialogs files;
    Fixture f;
    f.ports.real_browse = true;
    SetTitle(*f.item, u"wedding");
    // Entries 8 and 9 are the first two of matrix row 1. The value 200 does not fit a signed byte,
    // so the file must show it as 200 - 256 = -56.
    f.item->ve_qmat_intra[8] = 16, f.item->ve_qmat_intra[9] = 200;
    f.item->ve_ASR = 3;
    auto& d = f.Open(false, false);
    ASSERT_FALSE(d.Has(1465));

    // Export with another name typed as the template name.
    files.Choose(dir.Path("t.txt"), u"party");
    d.Click(1127);
    ASSERT_EQ(files.asked.size(), 1u);
    const nolui::OpenFileRequest& save = files.asked[0];
    EXPECT_TRUE(save.save);
    EXPECT_TRUE(save.overwrite_prompt);
    EXPECT_EQ(save.initial_folder, u"/remembered/Template2Dir");
    EXPECT_EQ(save.default_extension, u"txt");
    EXPECT_EQ(save.extra.kind, nolui::ExtraFieldKind::kEditText);
    EXPECT_EQ(save.extra.label, u"Tem&plate name");
    EXPECT_EQ(save.extra.text, u"wedding");
    const char16_t filter[] =
        u"Text Files (*.txt)\0*.txt\0CSV Files (*.csv)\0*.csv\0All Files\0*.*\0";
    // std::size counts the literal's own terminating zero, so the comparison covers the double
    // zero that closes the filter list.
    EXPECT_EQ(save.filter, std::u16string(filter, std::size(filter)));
    // The name typed below the file dialog goes into the file only; the item being edited keeps
    // its title.
    EXPECT_EQ(std::u16string(f.item->title), u"wedding");
    EXPECT_EQ(f.ports.remembered.back(), u"Template2Dir=" + Utf8ToUtf16(dir.Path("")));
    const std::string text = ReadWholeFile(dir.Path("t.txt"));
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The title is the first parameter, right after the three bytes of the byte-order mark.
    EXPECT_EQ(text.substr(3, 13), "title=party\r\n");
    EXPECT_EQ(LineOf(text, "intra1=").substr(0, 14), "intra1=16 -56 ")
        << "row 1 of the matrix as signed bytes";
    EXPECT_EQ(LineOf(text, "ve_ASR="), "ve_ASR=3");

    // Changes made after the export come back from the file, and the controls show them.
    d.Click(1119);
    EXPECT_TRUE(d.Checked(1119));
    // Overwrites the value after the export, so the 200 checked below can only come from the file,
    // where it stands as -56.
    f.item->ve_qmat_intra[9] = 1;
    files.Choose(dir.Path("t.txt"));
    d.Click(1126);
    ASSERT_EQ(files.asked.size(), 2u);
    EXPECT_FALSE(files.asked[1].save);
    EXPECT_TRUE(files.asked[1].file_must_exist);
    EXPECT_EQ(files.asked[1].initial_folder, u"/remembered/Template2Dir");
    EXPECT_EQ(f.item->ve_qmat_intra[9], 200);
    EXPECT_EQ(f.item->ve_ASR, 3);
    EXPECT_TRUE(d.Checked(1120));
    EXPECT_FALSE(d.Checked(1119));
    // The template import takes the title from the file, unlike the encoder dialog's load, which
    // keeps the old one.
    EXPECT_EQ(std::u16string(f.item->title), u"party");
    EXPECT_EQ(d.Text(1030), u"party");
    EXPECT_TRUE(f.ports.calls.empty()) << "no encoder-dialog load or save";
}

TEST(SettingDialogTemplate, ImportSyntaxSectionsAndMissingFiles) {
    ScratchDir dir;
    ScriptedFileDialogs files;
    Fixture f;
    f.ports.real_browse = true;
    // Start values that differ from those in the files, so an ignored line can be told from one
    // that was read.
    f.item->ve_GOP_cnt = 15, f.item->ve_B_cnt = 2;
    auto& d = f.Open(false, false);
    // Comma lines in a file named with a lower-case .csv are read; the section line ends it.
    WriteWholeFile(dir.Path("a.csv"), "ve_GOP_cnt,30\n[file]\nve_B_cnt,1\n");
    // The same lines in ".CSV" are read as equals text: nothing is set.
    WriteWholeFile(dir.Path("b.CSV"), "ve_GOP_cnt,45\nve_B_cnt,0\n");
    // Equals text with blanks around "=", stopped by an item section.
    WriteWholeFile(dir.Path("c.txt"), "  ve_B_cnt = 3\n[item]\nve_GOP_cnt=9\n");
    // The cases share one item, so results add up: the GOP count of 30 from "a.csv" remains
    // through the later files, and "c.txt" only changes the B count.
    const struct {
        const char* name;
        int gop, b;
    } cases[] = {{"a.csv", 30, 2}, {"b.CSV", 30, 2}, {"c.txt", 30, 3}, {"missing.txt", 30, 3}};
    for (const auto& c : cases) {
        files.Choose(dir.Path(c.name));
        f.boxes.shown.clear();
        d.Click(1126);
        EXPECT_EQ(f.item->ve_GOP_cnt, c.gop) << c.name;
        EXPECT_EQ(f.item->ve_B_cnt, c.b) << c.name;
        // ".CSV" holds no parameter read as equals text, and a missing file: both are said.
        const bool refused = c.name[0] == 'b' || c.name[0] == 'm';
        EXPECT_EQ(f.boxes.shown.size(), refused ? 1u : 0u) << c.name;
    }
    // The folder is remembered even when the file did not open.
    EXPECT_EQ(f.ports.remembered.size(), 4u);
    // A cancelled dialog changes nothing and remembers nothing.
    d.Click(1126);
    // The script has run out, so this dialog counts as cancelled and the number stays at four.
    EXPECT_EQ(f.ports.remembered.size(), 4u);
    // An export whose file cannot be created leaves the title and writes nothing.
    SetTitle(*f.item, u"kept");
    // The export must not create the missing folders on the way, as the check on "no" confirms.
    files.Choose(dir.Path("no/such/folder/x.txt"), u"other");
    d.Click(1127);
    EXPECT_EQ(std::u16string(f.item->title), u"kept");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("no")));
}

TEST(SettingDialogFiles, InvalidNameAsksOnceMoreWithAnEmptyName) {
    // Only an invalid name earns a second dialog, and only one. `dialogs` is the number of
    // requests expected in total.
    const struct {
        bool first_invalid, second_invalid;
        size_t dialogs;
        bool chosen;
    } cases[] = {
        {false, false, 1, false},  // cancelled: asked once
        {true, false, 2, true},    // refused name, then chosen
        {true, true, 2, false},    // refused twice: given up
    };
    for (const auto& c : cases) {
        ScriptedFileDialogs files;
        FakePorts ports;
        // Builds an answer that chooses nothing and says whether the reason was an invalid name or
        // a plain cancel.
        auto refuse = [](bool invalid) {
            return [invalid](const nolui::OpenFileRequest&) {
                nolui::OpenFileResult r;
                r.invalid_name = invalid;
                return r;
            };
        };
        // Two answers are queued in each case, even when one dialog is expected. A dialog asked
        // for wrongly would find an answer and show in the count.
        files.answers.push_back(refuse(c.first_invalid));
        if (c.second_invalid)
            files.answers.push_back(refuse(true));
        else
            files.Choose("/out/movie.m2v");
        SettingPorts::Browse b;
        b.folder = u"VideoOutDir";
        b.path = u"bad|name";
        // The qualified name skips the fake's override and runs the real browsing code. Its folder
        // calls are still virtual, so they land in the fake's `remembered` list.
        const auto got = ports.SettingPorts::BrowseOutput(b, nullptr);
        EXPECT_EQ(files.asked.size(), c.dialogs);
        EXPECT_EQ(got.has_value(), c.chosen);
        EXPECT_EQ(files.asked[0].file_name, u"bad|name");
        // The second request exists only after a refusal. Its name must be empty, or the same bad
        // name would be offered again.
        if (c.dialogs > 1) {
            EXPECT_EQ(files.asked[1].file_name, u"");
        }
        EXPECT_EQ(ports.remembered.size(), c.chosen ? 1u : 0u);
    }
}

TEST(SettingDialogFiles, AudioTypeChangesTheTypedExtension) {
    ScriptedFileDialogs files;
    Fixture f;
    f.ports.real_browse = true;
    f.item->ae_exec_mode = 2, f.item->ae_file_enable = 1;  // Wave
    auto& d = f.Open();
    ASSERT_TRUE(d.Enabled(1052));
    // Declared before the answer that captures it by reference, because it is filled during the
    // click and used after it.
    std::function<void(int, nolui::FileDialogControls&)> hook;
    files.answers.push_back([&](const nolui::OpenFileRequest& r) {
        // Keeps the request's type-change callback, so the cases below can call it directly with
        // different names.
        hook = r.filter_changed;
        nolui::OpenFileResult res;
        res.chosen = true;
        res.path = u"/a/movie.mpa";
        res.file_offset = 3;
        res.filter_index = 1;
        return res;
    });
    d.Click(1052);
    ASSERT_EQ(files.asked.size(), 1u);
    // Format 2, Wave, opens the dialog on type 2. The answer's type 1 then turns the format into
    // 0.
    EXPECT_EQ(files.asked[0].filter_index, 2);
    EXPECT_EQ(files.asked[0].initial_folder, u"/remembered/AudioOutDir");
    // The type chosen in the dialog sets the format.
    EXPECT_EQ(d.Current().audio_format, 0);
    EXPECT_TRUE(d.Checked(1053));
    EXPECT_EQ(d.Text(1051), u"/a/movie.mpa");
    ASSERT_TRUE(hook);
    // Choosing type 1, 2 or 3 gives the name the extension mpa, wav or aif, replacing an old one
    // or adding a missing one. Only the part after the last slash is looked at, and without a file
    // name there nothing is added.
    const struct {
        const char16_t* typed;
        int type;
        const char16_t* shown;
    } cases[] = {
        {u"movie.wav", 1, u"movie.mpa"},
        {u"movie", 2, u"movie.wav"},
        {u"/v/clips.d/movie", 3, u"/v/clips.d/movie.aif"},
        {u"movie.mpa", 4, u"movie.mpa"},  // all files: left
        {u"/v/", 2, u"/v/"},              // no name yet
        {u"", 3, u""},
    };
    for (const auto& c : cases) {
        NameBox box(c.typed);
        hook(c.type, box);
        EXPECT_EQ(box.name, c.shown) << c.type;
    }
}

TEST(SettingDialogButtons, AreaSettingWritesOnlyOnOk) {
    Fixture f;
    auto* list = FakeClipList::Make();
    SourceClip& clip = list->Add();
    // The clip's frame size is where the source size in the area request comes from, 640 x 480
    // here against the 720 x 480 output.
    clip.vid.width = 640, clip.vid.height = 480;
    clip.vid.out_p = 10'000'000;
    f.item->src_list = list;
    f.item->ve_interpolation = 3, f.item->ve_mirror = 1, f.item->ve_ofs_lines = 1;
    f.item->ve_w = 720, f.item->ve_h = 480;
    f.item->ve_src_roi = {0, 0, 640, 480};
    f.item->ve_dst_roi = {0, 0, 720, 480};
    // A timecode other than zero, so the pulldown timecode message cannot hold back the OK at the
    // end.
    f.item->xe_ref_tc = MakeTimeCode(1, 0, 0, 0);
    auto& d = f.Open();
    // Cancel: nothing changes.
    d.Click(1131);
    // The fake has no answer yet, which the dialog takes as Cancel, though the request itself was
    // made and recorded.
    ASSERT_TRUE(f.ports.area_in.has_value());
    // A copy, because the second click overwrites the recorded request.
    const AreaValues in = *f.ports.area_in;
    EXPECT_EQ(in.src_w, 640);
    EXPECT_EQ(in.src_h, 480);
    EXPECT_EQ(in.dst_w, 720);
    EXPECT_EQ(in.interpolation, 3);
    EXPECT_EQ(in.mirror, 1);
    EXPECT_EQ(in.ofs_lines, 1);
    EXPECT_EQ(in.src_roi.w, 640);
    EXPECT_EQ(d.Current().src_roi.x, 0);
    EXPECT_EQ(f.item->ve_interpolation, 3);
    // OK: the four values into the item at once, the regions into the record and, through OK,
    // the item.
    AreaValues out = in;
    out.interpolation = 16, out.progressive = 1, out.mirror = 3, out.ofs_lines = 2;
    out.src_roi = {100, 0, 540, 480};
    out.dst_roi = {8, 0, 704, 480};
    f.ports.area_answer = out;
    d.Click(1131);
    EXPECT_EQ(f.item->ve_interpolation, 16);
    EXPECT_EQ(f.item->ve_progressive, 1);
    EXPECT_EQ(f.item->ve_mirror, 3);
    EXPECT_EQ(f.item->ve_ofs_lines, 2);
    EXPECT_EQ(f.item->ve_src_roi.x, 0) << "the regions wait for OK";
    // The regions are held in the current mode's record. The item still has x = 0 at this point
    // and receives 100 only through OK.
    EXPECT_EQ(d.Current().src_roi.x, 100);
    d.Click(IDOK);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(f.item->ve_src_roi.x, 100);
    EXPECT_EQ(f.item->ve_src_roi.w, 540);
    EXPECT_EQ(f.item->ve_dst_roi.x, 8);
    EXPECT_EQ(f.item->ve_dst_roi.w, 704);
}

TEST(SettingDialogButtons, PlayerButtonOnlyWithTheDecoder) {
    for (bool decoder : {false, true}) {
        Fixture f;
        f.ports.decoder = decoder;
        auto& d = f.Open();
        EXPECT_EQ(d.Visible(1597), decoder);
        // Click returns whether the control could be pressed, so it is false for the hidden button
        // and no tool call is recorded.
        EXPECT_EQ(d.Click(1597), decoder);
        EXPECT_EQ(f.ports.tools, decoder ? std::vector<int>{1597} : std::vector<int>{});
    }
}

TEST(SettingDialogButtons, ToolWindowsAreToldWhatTheyNeed) {
    Fixture f;
    // Elementary MPEG-2 at 29.97 frames/s with the pulldown flags off, so the pulldown window
    // starts out unavailable.
    f.item->ve_frate_idx = 4, f.item->ve_DVD = 0, f.item->ve_mpeg1 = 0, f.item->xe_exec_mode = 0;
    f.item->ve_i32_pulldown = 0, f.item->ve_i32_pulldown_auto_rebuild = 0;
    f.item->ve_i32_file_enable = 0;
    auto& d = f.Open();
    EXPECT_FALSE(d.Click(1116)) << "no pulldown window without inverse pulldown";
    ASSERT_TRUE(d.Click(1115));
    ASSERT_TRUE(d.Enabled(1047));
    ASSERT_TRUE(d.Enabled(1116));
    d.Click(1116);
    d.Click(1047);  // "Pulldown info file" ticked: the window hears of it before OK
    d.Click(1116);
    d.Click(1125);
    d.Click(1129);
    const auto& calls = f.ports.tool_calls;
    ASSERT_EQ(calls.size(), 4u);
    // The first window was opened before the box was ticked and the second after it. The flag
    // comes from the dialog's record, since the item still says 0.
    EXPECT_FALSE(calls[0].pulldown_file);
    EXPECT_TRUE(calls[1].pulldown_file);
    EXPECT_EQ(f.item->ve_i32_file_enable, 0) << "the item waits for OK";
    for (const auto& c : calls) EXPECT_TRUE(c.viewer) << c.button;
    EXPECT_EQ(f.ports.tools, (std::vector<int>{1116, 1116, 1125, 1129}));
    // The template dialog's picture settings have no frame viewer.
    Fixture g;
    auto& t = g.Open(false, false);
    t.Click(1125);
    ASSERT_EQ(g.ports.tool_calls.size(), 1u);
    EXPECT_EQ(g.ports.tool_calls[0].button, 1125);
    // The same button as in the encoder dialog, but the call has to say that no frame viewer is
    // there to show the result.
    EXPECT_FALSE(g.ports.tool_calls[0].viewer);
}

TEST(SettingDialogSizes, UnitListsShowTheSizesInTheirUnit) {
    Fixture f;
    GiveClips(*f.item, 60 * 120000);
    f.item->ve_exec_mode = 1, f.item->ve_CBR_brate_avg_idx = 15000, f.item->xe_exec_mode = 0;
    f.item->ve_DVD = 0, f.item->ve_mpeg1 = 0;
    f.item->ae_exec_mode = 0, f.item->ae_mpg_mode = 0, f.item->ae_mpg_brate_idx = 6;
    f.item->ae_file_enable = 1, f.item->ae_sample_freq = 48000;
    auto& d = f.Open();
    // 45,000,000 video bytes (rounded up to whole units), 840,000 audio bytes (rounded down).
    const struct {
        int row;
        const char16_t *video, *audio;
    } units[] = {{0, u"45,000,000", u"840,000"},
                 {1, u"45,000", u"840"},
                 {2, u"43,946", u"820"},
                 {3, u"45", u"0"},
                 {4, u"43", u"0"}};
    // Rows 1 and 3 divide by 1000 and 1,000,000, rows 2 and 4 by 1024 and 1024 * 1024. For row 2,
    // 45,000,000 / 1024 = 43,945.3 becomes 43,946, while 840,000 / 1024 = 820.3 becomes 820.
    for (const auto& u : units) {
        ASSERT_TRUE(d.Choose(1097, u.row));
        ASSERT_TRUE(d.Choose(1059, u.row));
        EXPECT_EQ(d.Text(1094), u.video) << u.row;
        EXPECT_EQ(d.Text(1058), u.audio) << u.row;
        EXPECT_EQ(d.Current().cbr, 15000) << "a unit changes what is shown, not the rate";
    }
}

TEST(SettingDialogModes, LockedWithoutAudioOffersNoSystemNorAudioFile) {
    Fixture f;
    // The item asks for a multiplexed stream and an audio file although it has no audio, two
    // settings that cannot be met.
    f.item->ae_sample_freq = 0, f.item->xe_exec_mode = 1, f.item->ae_file_enable = 1;
    f.item->ve_DVD = 0, f.item->ve_mpeg1 = 0;
    auto& d = f.Open(true);
    // The opening corrects both fields in the item itself, without waiting for OK.
    EXPECT_EQ(f.item->xe_exec_mode, 0);
    EXPECT_EQ(f.item->ae_file_enable, 0);
    // Changing the mode must not bring the System choice or the audio file box back.
    for (int mode_radio : {1068, 1070}) {
        d.Click(mode_radio);
        EXPECT_FALSE(d.Enabled(1079)) << mode_radio;
        EXPECT_TRUE(d.Checked(1078)) << mode_radio;
        EXPECT_FALSE(d.Enabled(1050)) << mode_radio;
        EXPECT_FALSE(d.Checked(1050)) << mode_radio;
    }
    d.Click(IDOK);
    EXPECT_EQ(f.item->xe_exec_mode, 0);
    EXPECT_EQ(f.item->ae_file_enable, 0);
}

TEST(SettingDialogModes, CreateNewAndVbrWindowFollowThePane) {
    Fixture f;
    f.item->ve_DVD = 0, f.item->ve_mpeg1 = 0, f.item->xe_exec_mode = 0;
    f.item->ve_VBR_info_create_always = 0;
    auto& d = f.Open();
    // Only the two multipass panes can reuse an information file, so only there can the box be
    // changed. The VBR window belongs to multipass VBR alone.
    const struct {
        int radio;
        bool create_new_enabled, vbr_window_enabled;
    } panes[] = {{1073, false, false},
                 {1074, false, false},
                 {1075, true, true},
                 {1076, true, false},
                 {1077, false, false}};
    for (const auto& p : panes) {
        ASSERT_TRUE(d.Click(p.radio)) << p.radio;
        EXPECT_EQ(d.Enabled(1110), p.create_new_enabled) << p.radio;
        EXPECT_EQ(d.Enabled(1111), p.vbr_window_enabled) << p.radio;
        // The box shows what OK writes: the record's flag in the multipass panes, ticked
        // (always made anew) elsewhere.
        EXPECT_EQ(d.Checked(1110), p.create_new_enabled ? d.Current().create_anew : true)
            << p.radio;
    }
    // Making the information file anew leaves nothing for the VBR window.
    d.Click(1075);
    d.Click(1110);
    EXPECT_TRUE(d.Current().create_anew);
    EXPECT_FALSE(d.Enabled(1111));
    d.Click(1110);
    EXPECT_TRUE(d.Enabled(1111));
    // Multipass CBR: a click on the box survives a visit to another pane, and OK writes what
    // the box shows (the item's own flag is written only by OK).
    d.Click(1076);
    // The expected state is taken before the click, so the check holds whichever way the box
    // started.
    const bool ticked = !d.Checked(1110);
    d.Click(1110);
    // In this pane the box shows a fixed tick. That display must not leak into the record of the
    // multipass CBR pane visited next.
    d.Click(1074);
    d.Click(1076);
    EXPECT_EQ(d.Checked(1110), ticked);
    d.Click(IDOK);
    EXPECT_EQ(f.item->ve_VBR_info_create_always, ticked ? 1 : 0);
}

TEST(SettingDialogTemplate, NoNameOrSizeIsWritten) {
    Fixture f;
    // The extensions belong to no known type, so renaming either output would be visible at once.
    const std::u16string video = u"/v/keep.xyz", audio = u"/a/keep.abc";
    std::copy(video.begin(), video.end(), f.item->vid_file0), f.item->vid_file0[video.size()] = 0;
    std::copy(audio.begin(), audio.end(), f.item->aud_file), f.item->aud_file[audio.size()] = 0;
    f.item->ve_DVD = 0, f.item->ve_mpeg1 = 0, f.item->xe_exec_mode = 0;
    f.item->xe_file_enable = 1, f.item->ae_file_enable = 1;
    auto& d = f.Open(false, false);
    // Every mode, layout and audio format the encoder dialog renames outputs for.
    for (int id : {1079, 1078, 1070, 1079, 1071, 1072, 1068, 1054, 1055, 1053, 1075, 1076})
        d.Click(id);
    d.Click(IDOK);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(std::u16string(f.item->vid_file0), video);
    // The encoder dialog fills both video names together; here the second one must remain empty.
    EXPECT_EQ(std::u16string(f.item->vid_file1), u"");
    EXPECT_EQ(std::u16string(f.item->aud_file), audio);
    EXPECT_EQ(std::u16string(f.item->vi_filename), u"");
    EXPECT_TRUE(f.ports.browsed.empty());
    EXPECT_TRUE(f.ports.tools.empty());
}

TEST(SettingDialogOpening, NumbersFollowTheLocaleSeparator) {
    // The thousands separator comes from the port. A value of 0 turns grouping off for the rates
    // and for the sampling-rate labels.
    const struct {
        char16_t separator;
        const char16_t *rate, *hz;
    } cases[] = {
        {u',', u"6,000", u"48,000 Hz"}, {u'.', u"6.000", u"48.000 Hz"}, {0, u"6000", u"48000 Hz"}};
    for (const auto& c : cases) {
        Fixture f;
        f.ports.separator = c.separator;
        f.item->ve_DVD = 0, f.item->ve_mpeg1 = 0, f.item->xe_exec_mode = 0;
        f.item->ve_exec_mode = 1, f.item->ve_CBR_brate_avg_idx = 15000;
        auto& d = f.Open();
        EXPECT_EQ(d.Text(1100), c.rate);
        EXPECT_EQ(d.Text(1066), c.hz);
        // What is shown reads back as the same number.
        f.Enter(1100, d.Text(1100));
        EXPECT_EQ(d.Current().cbr, 15000);
        f.Enter(1100, u"7.500");
        // Reading skips everything but digits, so "7.500" is 7500 under all three separators,
        // never 7.5: 7500 * 2.5 = 18750.
        EXPECT_EQ(d.Current().cbr, 18750);
    }
}

TEST(SettingDialogTemplate, BadFilesAreRefusedWithFileAndLineAndChangeNothing) {
    ScratchDir dir;
    ScriptedFileDialogs files;
    Fixture f;
    f.ports.real_browse = true;
    SetTitle(*f.item, u"kept");
    // Values that differ from those in the files, so a partly applied import would show.
    f.item->ve_w = 704, f.item->ve_GOP_cnt = 15, f.item->ve_qmat_intra[9] = 7;
    auto& d = f.Open(false, false);
    const std::string title600 = "title=" + std::string(600, 'x') + "\n";
    // Several files begin with a good GOP count before the faulty line. As the item must keep 15,
    // the whole file has to be checked before anything is stored. The row "intra9" lies beyond the
    // eight rows of a matrix, and "intra1" with seven entries is one short.
    const struct {
        const char* name;
        std::string text;
        const char* said;  // a piece of the message besides the path
    } cases[] = {
        {"binary.txt",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0ve_w=1",
                     16),
         "Line 1"},
        {"latin1.txt", "ve_GOP_cnt=30\ntitle=caf\xE9\n", "Line 2"},
        {"empty.txt", "", "no parameter"},
        {"long.txt", "ve_GOP_cnt=30\n" + title600 + "ve_w=1\n", "Line 2"},
        {"letters.txt", "ve_GOP_cnt=30\nve_w=abc\n", "Line 2"},
        {"wide.txt", "ve_w=99999999999\n", "Line 1"},
        {"row9.txt", "ve_GOP_cnt=30\nintra9=1 2 3 4 5 6 7 8\n", "Line 2"},
        {"seven.txt", "intra1=1 2 3 4 5 6 7\n", "Line 1"},
        {"comma.csv", "ve_GOP_cnt,30\nve_w,x\n", "Line 2"},
    };
    for (const auto& c : cases) {
        WriteWholeFile(dir.Path(c.name), c.text);
        files.Choose(dir.Path(c.name));
        f.boxes.shown.clear();
        d.Click(1126);
        // ASSERT and not EXPECT, because the next line reads the first message and would go out of
        // range without one.
        ASSERT_EQ(f.boxes.shown.size(), 1u) << c.name;
        const std::string said = Utf16ToUtf8(f.boxes.shown[0]);
        EXPECT_NE(said.find(dir.Path(c.name)), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(f.item->ve_GOP_cnt, 15) << c.name;
        EXPECT_EQ(f.item->ve_w, 704) << c.name;
        EXPECT_EQ(f.item->ve_qmat_intra[9], 7) << c.name;
        EXPECT_EQ(std::u16string(f.item->title), u"kept") << c.name;
    }
    // A file gone before it is opened: the system's reason.
    files.Choose(dir.Path("gone.txt"));
    f.boxes.shown.clear();
    d.Click(1126);
    ASSERT_EQ(f.boxes.shown.size(), 1u);
    // The message must carry the system's own text for a missing file, compared through strerror
    // so that the wording may differ between systems.
    EXPECT_NE(Utf16ToUtf8(f.boxes.shown[0]).find(std::strerror(ENOENT)), std::string::npos);
    // A clean file with an unknown key is taken whole.
    WriteWholeFile(dir.Path("good.txt"), "colour=blue\nve_GOP_cnt=30\nintra1=1 2 3 4 5 6 7 8\n");
    files.Choose(dir.Path("good.txt"));
    f.boxes.shown.clear();
    d.Click(1126);
    EXPECT_TRUE(f.boxes.shown.empty());
    EXPECT_EQ(f.item->ve_GOP_cnt, 30);
    // Entry 9 is the second of row 1, so it takes the 2 of "1 2 3 ...". The unknown key in the
    // first line is passed over.
    EXPECT_EQ(f.item->ve_qmat_intra[9], 2);
}

TEST(SettingDialogTemplate, FailedExportsSaySoAndKeepTheOldFile) {
    ScratchDir dir;
    ScriptedFileDialogs files;
    Fixture f;
    f.ports.real_browse = true;
    SetTitle(*f.item, u"kept");
    auto& d = f.Open(false, false);
    // Missing folder, a pipe and a folder by the file's name: a message naming the file, the
    // title kept, nothing left beside it.
    ASSERT_EQ(::mkfifo(dir.Path("pipe.txt").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.Path("folder.txt"));
    // The three targets fail for different reasons: a missing folder, an object that is not a
    // regular file, and a folder.
    for (const char* name : {"no/such/x.txt", "pipe.txt", "folder.txt"}) {
        files.Choose(dir.Path(name), u"other");
        f.boxes.shown.clear();
        d.Click(1127);
        ASSERT_EQ(f.boxes.shown.size(), 1u) << name;
        EXPECT_NE(Utf16ToUtf8(f.boxes.shown[0]).find(dir.Path(name)), std::string::npos);
        EXPECT_EQ(std::u16string(f.item->title), u"kept");
    }
    // The pipe and the folder must still be what they were, not replaced by a file of the same
    // name.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.Path("pipe.txt")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("folder.txt")));
    // Two entries, the pipe and the folder, mean that the failed exports left no temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("")),
                            std::filesystem::directory_iterator()),
              2);
    // A folder that cannot be written to keeps its old file (needs a user that permissions bind).
    if (::geteuid() != 0) {
        std::filesystem::create_directory(dir.Path("ro"));
        WriteWholeFile(dir.Path("ro/old.txt"), "old");
        // Reading and entering the folder stay allowed, so only the writing can fail.
        std::filesystem::permissions(dir.Path("ro"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
        files.Choose(dir.Path("ro/old.txt"));
        f.boxes.shown.clear();
        d.Click(1127);
        // The permissions come back before the ASSERT below, which would otherwise leave the test
        // with the folder still read-only.
        std::filesystem::permissions(dir.Path("ro"), std::filesystem::perms::owner_all);
        ASSERT_EQ(f.boxes.shown.size(), 1u);
        EXPECT_NE(Utf16ToUtf8(f.boxes.shown[0]).find(std::strerror(EACCES)), std::string::npos);
        EXPECT_EQ(ReadWholeFile(dir.Path("ro/old.txt")), "old");
    }
}

TEST(SettingDialogButtons, AreaSettingNeedsAClip) {
    Fixture f;
    // The item has no clip and so no source frame size; the button is greyed, and a click on it
    // must not reach the area port.
    auto& d = f.Open();
    EXPECT_FALSE(d.Enabled(1131));
    EXPECT_FALSE(d.Click(1131));
    EXPECT_FALSE(f.ports.area_in.has_value());
}

TEST(SettingDialogButtons, EveryButtonFirstEndsTheEditTypedInto) {
    // Enter presses the default button while the edit keeps the focus.
    const int buttons[] = {IDOK, 1130, 1127};
    for (int button : buttons) {
        // A fresh fixture for each button, since OK ends the dialog and the others change its
        // state.
        Fixture f;
        auto& d = f.Open();
        ASSERT_TRUE(d.Type(1033, u"250"));
        // Typing into a second edit without leaving the first by hand; both texts have to reach
        // the item when the button is pressed.
        ASSERT_TRUE(d.Type(1030, u"typed"));
        d.Click(button);
        EXPECT_EQ(f.item->xe_ref_frm, 250) << button;
        EXPECT_EQ(std::u16string(f.item->title), u"typed") << button;
    }
    // A width typed and confirmed with Enter is clamped and reaches the item.
    Fixture f;
    auto& d = f.Open();
    ASSERT_TRUE(d.Type(1501, u"9999"));
    d.Click(IDOK);
    EXPECT_EQ(d.EndCode(), IDOK);
    // The expected width comes from the dialog's own clamping rule for the current mode, so the
    // test does not repeat the limit.
    EXPECT_EQ(f.item->ve_w, ClampWidth(9999, d.Current().mode));
}

TEST(SettingDialogTemplate, ExportImportExportGivesTheSameBytes) {
    ScratchDir dir;
    ScriptedFileDialogs files;
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(31);
    for (int round = 0; round < 10; ++round) {
        for (const char* name : {"a.txt", "a.csv"}) {
            SCOPED_TRACE(std::to_string(round) + name);
            Fixture f;
            f.ports.real_browse = true;
            // Walks the table that describes the parameters: `item` gives the address of a member
            // and `kind` says how to treat it. Integers get random 32-bit patterns, negative ones
            // included, so the files must carry values that no control could produce.
            for (const ParamField& field : ParamFieldTable()) {
                void* p = field.item(*f.item);
                if (field.kind == FieldKind::Int32) *static_cast<int*>(p) = int(rng());
                if (field.kind == FieldKind::Matrix)
                    for (int i = 0; i < 64; ++i) static_cast<unsigned char*>(p)[i] = uint8_t(rng());
            }
            // The timecode is kept in range, with hours below 24, minutes and seconds below 60 and
            // frames below 30.
            f.item->xe_ref_tc = MakeTimeCode(rng() % 24, rng() % 60, rng() % 60, rng() % 30);
            SetTitle(*f.item, u"t" + Utf8ToUtf16(std::to_string(rng())));
            auto& d = f.Open(false, false);
            const std::string first = dir.Path(std::string("1") + name);
            const std::string second = dir.Path(std::string("2") + name);
            // No extra text is given, so the export uses the name the dialog proposes, which is
            // the item's title, and both files get the same title line.
            files.Choose(first);
            d.Click(1127);
            files.Choose(first);
            // Imports over the item that was exported. A value that is misread or cut short would
            // differ in the second file.
            d.Click(1126);
            files.Choose(second);
            d.Click(1127);
            EXPECT_TRUE(f.boxes.shown.empty());
            EXPECT_EQ(ReadWholeFile(first), ReadWholeFile(second));
        }
    }
}

TEST(SettingDialogTemplate, EncodeListsGiveTheBodyOfTheirFirstItem) {
    ScratchDir dir;
    ScriptedFileDialogs files;
    Fixture f;
    f.ports.real_browse = true;
    SetTitle(*f.item, u"kept");
    f.item->ve_GOP_cnt = 15, f.item->ve_B_cnt = 2;
    auto& d = f.Open(false, false);
    // A mark, a comment and a blank line come before the first section. Reading starts after the
    // first [item] and stops at [file], so the B count of 0 and the whole second item are ignored.
    const std::string list =
        "\xEF\xBB\xBF; a list\r\n\r\n[item]\r\ntitle=First\r\nve_GOP_cnt=9\r\n"
        "[file]\r\nve_B_cnt=0\r\n[item]\r\ntitle=Second\r\nve_GOP_cnt=12\r\n";
    // The cases work on one item and their results carry over: "led.txt" sets only the B count, so
    // the title and the GOP count of 9 are still those of "list.ecl". Rows with a message leave
    // the values of the row before.
    const struct {
        const char* name;
        std::string text;
        const char* title;  // the item's title after the import
        int gop, b;
        const char* said;  // a piece of the message; null: none
    } cases[] = {
        {"list.ecl", list, "First", 9, 2, nullptr},
        {"led.txt", "[item]\nve_B_cnt=1\n[item]\nve_B_cnt=3\n", "First", 9, 1, nullptr},
        {"golden.ecl", ReadWholeFile(NOL_SOURCE_DIR "/tests/app/core/model/golden/two_items.ecl"),
         "First \xC3\xA9pisode", 15, 2, nullptr},
        // Lines are counted in the whole file.
        {"bad.txt", "; list\n[item]\nve_GOP_cnt=x\n", "First \xC3\xA9pisode", 15, 2, "Line 3"},
        {"bare.txt", "[item]\n", "First \xC3\xA9pisode", 15, 2, "no parameter"},
        // Parameters before the first section: the section ends the reading.
        {"first.txt", "ve_B_cnt=4\n[item]\nve_GOP_cnt=30\n", "First \xC3\xA9pisode", 15, 4,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The golden list is copied into the scratch folder too, so all cases are opened in the
        // same way.
        WriteWholeFile(dir.Path(c.name), c.text);
        files.Choose(dir.Path(c.name));
        f.boxes.shown.clear();
        d.Click(1126);
        ASSERT_EQ(f.boxes.shown.size(), c.said ? 1u : 0u);
        if (c.said) {
            EXPECT_NE(Utf16ToUtf8(f.boxes.shown[0]).find(c.said), std::string::npos);
        }
        EXPECT_EQ(Utf16ToUtf8(f.item->title), c.title);
        EXPECT_EQ(f.item->ve_GOP_cnt, c.gop);
        EXPECT_EQ(f.item->ve_B_cnt, c.b);
        EXPECT_EQ(Utf16ToUtf8(d.Text(1030)), c.title);
    }
}

// The golden files are the template dialog's exports of one item, in both syntaxes: a byte-order
// mark, CR LF line ends, the keys in their fixed order, matrix entries as signed bytes, the
// template name typed below the file dialog as the title.
TEST(SettingDialogTemplate, ExportsEqualTheGoldenFiles) {
    ScratchDir dir;
    ScriptedFileDialogs files;
    Fixture f;
    f.ports.real_browse = true;
    SetTitle(*f.item, u"kept");
    f.item->xe_ref_tc = MakeTimeCode(1, 2, 3, 4);
    // As signed bytes, 200 is written as -56 and 255 as -1; both come from the upper half of the
    // range, where the sign matters.
    f.item->ve_qmat_intra[9] = 200;
    f.item->ve_qmat_inter[63] = 255;
    f.item->ve_GOP_cnt = 18;
    auto& d = f.Open(false, false);
    for (const char* name : {"template.txt", "template.csv"}) {
        SCOPED_TRACE(name);
        // The name has letters outside ASCII, so the export has to turn UTF-16 into UTF-8, with
        // two bytes for each accented letter.
        files.Choose(dir.Path(name), u"Golden \u00e9t\u00e9");
        d.Click(1127);
        EXPECT_TRUE(f.boxes.shown.empty());
        EXPECT_EQ(ReadWholeFile(dir.Path(name)),
                  ReadWholeFile(std::string(NOL_SOURCE_DIR "/tests/app/settings/golden/") + name));
        // The typed name must not reach the item, or the second export would start from a changed
        // title.
        EXPECT_EQ(std::u16string(f.item->title), u"kept");
    }
    // Each imports back into an item with other values as the exported one.
    for (const char* name : {"template.txt", "template.csv"}) {
        SCOPED_TRACE(name);
        // A fresh item for each syntax, so values left over from the first import cannot make the
        // second one pass.
        Fixture g;
        g.ports.real_browse = true;
        auto& other = g.Open(false, false);
        files.Choose(std::string(NOL_SOURCE_DIR "/tests/app/settings/golden/") + name);
        other.Click(1126);
        EXPECT_TRUE(g.boxes.shown.empty());
        EXPECT_EQ(Utf16ToUtf8(g.item->title), "Golden \xC3\xA9t\xC3\xA9");
        EXPECT_EQ(g.item->ve_qmat_intra[9], 200);
        EXPECT_EQ(g.item->ve_qmat_inter[63], 255);
        EXPECT_EQ(g.item->ve_GOP_cnt, 18);
        // Timecodes are compared as packed words, which covers hours, minutes, seconds and frames
        // in one check.
        EXPECT_EQ(TimeCodeToWord(g.item->xe_ref_tc), TimeCodeToWord(MakeTimeCode(1, 2, 3, 4)));
    }
}
