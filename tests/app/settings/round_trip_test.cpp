// What the encoder setting dialog writes is what a saved list or the previous-setting template
// gives back: every value a control gives (each output mode, rate mode, stream form, audio format,
// channel mode, sampling rate, frame rate and aspect ratio, and the rates at each end of their
// ranges) is set through the dialog opened by the C API, the item is saved in an encode list and
// loaded again, and the loaded item is the one saved, key for key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "JobItem.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "ParamText.h"
#include "TemplateStore.h"
#include "item_dump.h"
#include "lumo_test_support.h"
#include "platform/text.h"
#include "platform/ui/modal.h"

namespace {

using lumo::ItemOf;
using nolui::DialogModel;
using settings_test::Dump;

// The job list of a program: rows of items.
class Rows final : public JobListRows {
  public:
    ~Rows() {
        for (JobItem* item : items) NolCloseItem(reinterpret_cast<NolItem>(item));
    }
    int RowCount() override { return int(items.size()); }
    JobItem* RowItem(int row) override { return items[size_t(row)]; }
    void InsertRow(int row, JobItem* item, const JobRowTexts&) override {
        items.insert(items.begin() + row, item);
    }
    std::vector<JobItem*> items;
};

// One thing a person does in the dialog: a click, or a number typed into a field and left.
struct Act {
    int id;
    const char16_t* typed = nullptr;
};

struct Row {
    const char* name;
    std::vector<Act> acts;
    // What the item holds after OK (checked so that the row sets what it says).
    std::function<bool(const JobItem&)> holds;
};

// The output mode radios, "for DVD", the audio file box.
constexpr int kMpeg2 = 1068, kDvd = 1069, kMpeg1 = 1070, kSvcd = 1071, kVcd = 1072, kAudio = 1050;
// Rate modes: 1-pass VBR, 1-pass CBR, multipass VBR, multipass CBR, 1st pass of VBR.
constexpr int kOpv = 1073, kCbr = 1074, kVbr = 1075, kMpc = 1076, kFirstPass = 1077;
constexpr int kElementary = 1078, kSystem = 1079;

const Row kRows[] = {
    {"Mpeg2", {{kMpeg2}}, [](const JobItem& i) { return i.ve_mpeg1 == 0 && !i.ve_DVD; }},
    {"Dvd", {{kMpeg2}, {kDvd}}, [](const JobItem& i) { return i.ve_DVD != 0; }},
    {"Mpeg1", {{kMpeg1}}, [](const JobItem& i) { return i.ve_mpeg1 != 0; }},
    {"Svcd", {{kSvcd}}, [](const JobItem& i) { return i.xe_exec_mode == XE_EXEC_MODE_SVCD; }},
    {"Vcd", {{kVcd}}, [](const JobItem& i) { return i.xe_exec_mode == XE_EXEC_MODE_VCD; }},
    {"OnePassVbr", {{kMpeg2}, {kOpv}}, [](const JobItem& i) { return i.ve_exec_mode == 0; }},
    {"OnePassCbr", {{kMpeg2}, {kCbr}}, [](const JobItem& i) { return i.ve_exec_mode == 1; }},
    {"MultipassVbr", {{kMpeg2}, {kVbr}}, [](const JobItem& i) { return i.ve_exec_mode == 2; }},
    {"MultipassCbr", {{kMpeg2}, {kMpc}}, [](const JobItem& i) { return i.ve_exec_mode == 3; }},
    {"FirstPassOfVbr",
     {{kMpeg2}, {kFirstPass}},
     [](const JobItem& i) { return i.ve_exec_mode == VE_EXEC_MODE_MPVA; }},
    {"FirstPassOfVbrForDvd",
     {{kMpeg2}, {kDvd}, {kFirstPass}},
     [](const JobItem& i) { return i.ve_exec_mode == VE_EXEC_MODE_MPVA && i.ve_DVD; }},
    {"SystemStream", {{kMpeg2}, {kSystem}}, [](const JobItem& i) { return i.xe_exec_mode != 0; }},
    {"ElementaryStream",
     {{kMpeg2}, {kElementary}},
     [](const JobItem& i) { return i.xe_exec_mode == XE_EXEC_MODE_ES; }},
    {"AudioMpeg",
     {{kMpeg2}, {kAudio}, {1053}},
     [](const JobItem& i) { return i.ae_file_enable && i.ae_exec_mode == AE_EXEC_MODE_MPG; }},
    {"AudioWave",
     {{kMpeg2}, {kAudio}, {1054}},
     [](const JobItem& i) { return i.ae_file_enable && i.ae_exec_mode == AE_EXEC_MODE_WAV; }},
    {"AudioAiff",
     {{kMpeg2}, {kAudio}, {1055}},
     [](const JobItem& i) { return i.ae_file_enable && i.ae_exec_mode == AE_EXEC_MODE_AIFF; }},
    {"Monaural",
     {{kMpeg2}, {kSystem}, {1060}},
     [](const JobItem& i) { return i.ae_mpg_mode == 0; }},
    {"Stereo", {{kMpeg2}, {kSystem}, {1061}}, [](const JobItem& i) { return i.ae_mpg_mode == 1; }},
    {"JointStereo",
     {{kMpeg2}, {kSystem}, {1062}},
     [](const JobItem& i) { return i.ae_mpg_mode == 2; }},
    {"DualChannel",
     {{kMpeg2}, {kSystem}, {1063}},
     [](const JobItem& i) { return i.ae_mpg_mode == 3; }},
    {"Sample32000", {{kMpeg2}, {1064}}, [](const JobItem& i) { return i.ae_sample_freq == 32000; }},
    {"Sample44100", {{kMpeg2}, {1065}}, [](const JobItem& i) { return i.ae_sample_freq == 44100; }},
    {"Sample48000", {{kMpeg2}, {1066}}, [](const JobItem& i) { return i.ae_sample_freq == 48000; }},
    {"Rate23976", {{kMpeg2}, {1087}}, [](const JobItem& i) { return i.ve_frate_idx == 1; }},
    {"Rate24", {{kMpeg2}, {1088}}, [](const JobItem& i) { return i.ve_frate_idx == 2; }},
    {"Rate25", {{kMpeg2}, {1089}}, [](const JobItem& i) { return i.ve_frate_idx == 3; }},
    {"Rate2997", {{kMpeg2}, {1090}}, [](const JobItem& i) { return i.ve_frate_idx == 4; }},
    {"Rate30", {{kMpeg2}, {1091}}, [](const JobItem& i) { return i.ve_frate_idx == 5; }},
    {"AspectSquare", {{kMpeg2}, {1118}}, [](const JobItem& i) { return i.ve_ASR == 1; }},
    {"Aspect4To3", {{kMpeg2}, {1119}}, [](const JobItem& i) { return i.ve_ASR == 2; }},
    {"Aspect16To9", {{kMpeg2}, {1120}}, [](const JobItem& i) { return i.ve_ASR == 3; }},
    {"Aspect221To100", {{kMpeg2}, {1121}}, [](const JobItem& i) { return i.ve_ASR == 4; }},
    // Rates at each end: 500 kbit/s is the lowest average or maximum, 0 the lowest minimum,
    // 15,000 kbit/s the highest in MPEG-2 and 9,800 in DVD.
    {"LowestCbr",
     {{kMpeg2}, {kCbr}, {1100, u"500"}},
     [](const JobItem& i) { return i.ve_CBR_brate_avg_idx == 1250; }},
    {"HighestCbr",
     {{kMpeg2}, {kCbr}, {1100, u"15000"}},
     [](const JobItem& i) { return i.ve_CBR_brate_avg_idx == 37500; }},
    {"HighestDvdCbr",
     {{kMpeg2}, {kDvd}, {kCbr}, {1100, u"99999"}},
     [](const JobItem& i) { return i.ve_CBR_brate_avg_idx == 24500; }},
    {"OnePassVbrEnds",
     {{kMpeg2}, {kOpv}, {1105, u"0"}, {1108, u"15000"}},
     [](const JobItem& i) {
         return i.ve_OPV_brate_min_idx == 0 && i.ve_OPV_brate_max_idx == 37500;
     }},
    {"OnePassVbrLowestMaximum",
     {{kMpeg2}, {kOpv}, {1105, u"0"}, {1108, u"500"}},
     [](const JobItem& i) { return i.ve_OPV_brate_max_idx == 1250; }},
    {"MultipassVbrEnds",
     {{kMpeg2}, {kVbr}, {1106, u"0"}, {1102, u"500"}, {1109, u"15000"}},
     [](const JobItem& i) {
         return i.ve_VBR_brate_min_idx == 0 && i.ve_VBR_brate_avg_idx == 1250 &&
                i.ve_VBR_brate_max_idx == 37500;
     }},
    {"FirstPassOfVbrHighest",
     {{kMpeg2}, {kFirstPass}, {1109, u"15000"}, {1102, u"15000"}},
     [](const JobItem& i) {
         return i.ve_exec_mode == VE_EXEC_MODE_MPVA && i.ve_VBR_brate_max_idx == 37500;
     }},
    // The other fields, each at its ends: the reference time code and frame, the drop-frame
    // count, the multipass V/C share and passes, the quality factor, the audio run-out, the
    // pulldown, deinterlace, rate-conversion and file boxes, and a title that is not ASCII.
    {"LatestTimeCodeDropFrame",
     {{kMpeg2},
      {1034, u"23"},
      {1035, u"59"},
      {1036, u"59"},
      {1037, u"29"},
      {1038},
      {1033, u"99999999"}},
     [](const JobItem& i) {
         return i.xe_ref_tc == MakeTimeCode(23, 59, 59, 29) && i.xe_drop_frame != 0 &&
                i.xe_ref_frm == 99999999;
     }},
    {"MultipassShareAndPassesAtTheirEnds",
     {{kMpeg2}, {kVbr}, {1080, u"100"}, {1081, u"99"}},
     [](const JobItem& i) { return i.ve_VBR_VBR_CBR == 100 && i.ve_VBR_pass == 99; }},
    {"MultipassShareAndPassesAtTheirStarts",
     {{kMpeg2}, {kVbr}, {1080, u"0"}, {1081, u"1"}},
     [](const JobItem& i) { return i.ve_VBR_VBR_CBR == 0 && i.ve_VBR_pass == 1; }},
    {"QualityFactorEnds",
     {{kMpeg2}, {kOpv}, {1101, u"300"}},
     [](const JobItem& i) { return i.ve_OPV_q_factor_idx == 300; }},
    {"QualityFactorStart",
     {{kMpeg2}, {kOpv}, {1101, u"1"}},
     [](const JobItem& i) { return i.ve_OPV_q_factor_idx == 1; }},
    {"AudioRunOutAndSync",
     {{kMpeg2}, {kSystem}, {1494, u"999"}, {1551}, {1057}},
     [](const JobItem& i) { return i.ae_extra_video_frames == 999; }},
    {"PulldownThreeTwo",
     {{kMpeg2}, {1087}, {1112}, {1114}},
     [](const JobItem& i) { return i.ve_24p_to_60i != 0 && i.ve_is_32 == 1; }},
    {"InversePulldownAuto",
     {{kMpeg2}, {1090}, {1115}, {1117}, {1122}, {1550}},
     [](const JobItem& i) { return i.ve_i32_pulldown != 0; }},
    {"InformationFileCreatedAnew",
     {{kMpeg2}, {kVbr}, {1110}},
     [](const JobItem& i) { return i.vi_file_enable != 0 && i.ve_VBR_info_create_always != 0; }},
    {"TitleOfAnyScript",
     {{kMpeg2}, {1030, u"Été, \u65e5\u672c = [item] ;x"}},
     [](const JobItem& i) {
         // The previous setting keeps its own title.
         const std::u16string title(i.title);
         return title == u"Été, \u65e5\u672c = [item] ;x" || title == u"Previous setting";
     }},
};

// A row by its name in failure messages.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class SettingRoundTrip : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        ASSERT_EQ(NolInitialize(), S_OK);
        lumo_test::WriteSilentWave(dir_ / "tone.wav");
    }
    void TearDown() override { NolTerminate(); }

    lumo_test::ScopedRegistry reg_{true};
    lumo_test::ScratchDir dir_;
    lumo_test::RecordingBoxes boxes_;
    nolui::ScriptedRunner runner_;
};

TEST_P(SettingRoundTrip, TheSavedListAndThePreviousSettingGiveTheItemBack) {
    const Row& row = GetParam();
    Rows saved;
    NolItem handle = NolCreateItem(nullptr, Utf8ToUtf16(dir_ / "tone.wav").c_str());
    ASSERT_NE(handle, nullptr);
    saved.items.push_back(ItemOf(handle));
    runner_.Then([&row](DialogModel& d) {
        for (const Act& act : row.acts) {
            if (act.typed) {
                EXPECT_TRUE(d.Type(act.id, act.typed)) << act.id;
                EXPECT_TRUE(d.LeaveFocus(act.id)) << act.id;
            } else if (act.id == kAudio || act.id == kDvd) {
                if (!d.Checked(act.id)) {
                    EXPECT_TRUE(d.Click(act.id)) << act.id;
                }
            } else {
                EXPECT_TRUE(d.Click(act.id)) << act.id;
            }
        }
        EXPECT_TRUE(d.Click(IDOK));
    });
    ASSERT_TRUE(NolSetting(nullptr, handle));
    const JobItem& item = *ItemOf(handle);
    EXPECT_TRUE(row.holds(item)) << Dump(item);

    const std::u16string list = Utf8ToUtf16(dir_ / "jobs.ecl");
    ASSERT_TRUE(NolSaveItems(&saved, list.c_str()));
    Rows loaded;
    ASSERT_TRUE(NolLoadItems(&loaded, list.c_str())) << lumo_test::ReadText(dir_ / "jobs.ecl");
    ASSERT_EQ(loaded.items.size(), 1u);
    EXPECT_EQ(Dump(*loaded.items[0]), Dump(item));

    // OK made it the previous setting, which new items start from: taken whole.
    auto from_template = std::make_unique<JobItem>(DefaultItem);
    std::string refusal;
    EXPECT_EQ(LoadPreviousSetting(*from_template, &refusal), 0) << refusal;
    EXPECT_TRUE(row.holds(*from_template)) << Dump(*from_template);
    for (const auto& box : boxes_.boxes()) ADD_FAILURE() << "box: " << box.text;
}

INSTANTIATE_TEST_SUITE_P(EveryControlValue, SettingRoundTrip, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
