// The video settings dialog end to end: an item set through the dialog (closed GOPs, sequence
// end code, the user's own display extension behind Shift and Panscan, a user matrix saved and
// chosen in the matrix dialog) is encoded, and ffmpeg's header trace shows every setting in the
// stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "FieldText.h"
#include "JobItem.h"
#include "MatrixDialog.h"
#include "NolDialogs.h"
#include "NolLumo.h"
#include "NolMatrices.h"
#include "VideoSettings.h"
#include "platform/ui/modal.h"
#include "real_encode_support.h"

namespace {

using namespace lumo;
using real_encode::Shell;

// The setting dialogs run through their own runners (scripted below); the test installs the
// headless encode only for the encode.
class VideoSettingsEndToEnd : public real_encode::EncodeFixture {
  protected:
    void SetUp() override {
        EncodeFixture::SetUp();
        if (initialized_) SetDialogSeam(old_seam_);
    }
};

// Every "name = value" of the trace, the first occurrence of each name.
std::map<std::string, int> TraceFields(const std::string& trace) {
    std::map<std::string, int> fields;
    // "[trace_headers @ 0x...] <bit position> <name> <bits> = <value>"
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t bracket = line.find(']');
        if (bracket == std::string::npos) continue;
        std::istringstream in(line.substr(bracket + 1));
        long position = 0;
        std::string name, bits, equals, value;
        if (!(in >> position >> name >> bits >> equals >> value) || equals != "=") continue;
        if (bits.find_first_not_of("01") != std::string::npos) continue;
        char* stop = nullptr;
        const long v = std::strtol(value.c_str(), &stop, 10);
        if (stop == value.c_str() || (value[0] == '-' && stop == value.c_str() + 1)) continue;
        fields.emplace(name, int(v));
    }
    return fields;
}

TEST_F(VideoSettingsEndToEnd, EverySettingReachesTheStream) {
    const std::string clip = dir_ / "a.avi";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                           "testsrc=size=352x240:rate=30000/1001:duration=1 -c:v rawvideo "
                           "-pix_fmt bgr24 '" +
                           clip + "'")
                              .c_str()),
              0);
    JobItem& item = Item(clip);
    NolItem handle = Handle(item);
    item.ve_closed_GOP_all = 0;
    item.ve_SEQ_END = 0;
    item.ve_seq_dpy_ext_enabled = 0;
    item.ve_seq_dpy_ext_custom_config = 0;
    item.ve_qmat_intra_enabled = 1;
    item.ve_qmat_inter_enabled = 1;

    {
        ShiftState old_shift = SetShiftState([] { return true; });
        nolui::ScriptedRunner runner;
        // The encoder setting dialog's "Advanced..." opens the video settings over its copy of
        // the item; its OK writes the copy back.
        runner.Then([](nolui::DialogModel& setting) {
            EXPECT_TRUE(setting.Click(1124));
            EXPECT_TRUE(setting.Click(IDOK));
        });
        runner.Then([&](nolui::DialogModel& d) {
            d.Click(vset_id::kClosedGops);
            d.Click(vset_id::kSeqEnd);
            d.Click(vset_id::kPanscan);  // with Shift: the display extension dialogs
            d.Click(vset_id::kMatrices);
            d.Click(IDOK);
        });
        // The small dialog hands over to the full one.
        runner.Then([](nolui::DialogModel& s) { s.Click(sde_id::kAuto); });
        runner.Then([](nolui::DialogModel& s) {
            s.Choose(sde_id::kVideoFormat, 2);
            s.Click(sde_id::kColourDescription);
            if (!s.Checked(sde_id::kColourDescription)) s.Click(sde_id::kColourDescription);
            s.Choose(sde_id::kColourPrimaries, 6);
            s.Choose(sde_id::kTransfer, 4);
            s.Choose(sde_id::kMatrixCoefficients, 4);
            s.Type(sde_id::kDisplayWidth, u"320");
            s.LeaveFocus(sde_id::kDisplayWidth);
            s.Type(sde_id::kDisplayHeight, u"200");
            s.LeaveFocus(sde_id::kDisplayHeight);
            s.Click(IDOK);
        });
        // The matrix dialog: one intra cell and one non-intra cell changed, saved as a user set.
        runner.Then([](nolui::DialogModel& q) {
            q.Type(qmat_id::Cell(0, 0, 1), u"20");  // raster 1: zigzag position 1
            q.Type(qmat_id::Cell(0, 1, 0), u"21");  // raster 8: zigzag position 2
            q.Type(qmat_id::Cell(1, 7, 7), u"90");  // raster 63: zigzag position 63
            q.Type(qmat_id::kPreset, u"Film");
            q.Click(qmat_id::kSave);
            q.Click(IDOK);
        });
        EXPECT_TRUE(NolSetting(nullptr, handle));
        SetShiftState(old_shift);
    }
    SetDialogSeam(&seam_);
    EXPECT_EQ(item.ve_closed_GOP_all, 1);
    EXPECT_EQ(item.ve_seq_dpy_ext_enabled, 1);
    EXPECT_EQ(item.ve_seq_dpy_ext_custom_config, 1);
    std::vector<BYTE> saved;
    EXPECT_EQ(RegGetBinary(HKEY_CURRENT_USER, kQmatKey, "Film", &saved), ERROR_SUCCESS);
    EXPECT_EQ(saved.size(), 130u);

    ASSERT_TRUE(Encode(item));
    // The setting dialog's OK gives the output the extension of its mode.
    const std::string video = Utf16ToUtf8(item.vid_file0);
    const std::string trace =
        Shell("ffmpeg -nostdin -v trace -i '" + video + "' -c copy -bsf:v trace_headers -f null -");
    const std::map<std::string, int> f = TraceFields(trace);
    EXPECT_EQ(f.at("closed_gop"), 1);
    EXPECT_EQ(f.at("video_format"), 2);
    EXPECT_EQ(f.at("colour_description"), 1);
    EXPECT_EQ(f.at("colour_primaries"), 6);
    EXPECT_EQ(f.at("transfer_characteristics"), 4);
    EXPECT_EQ(f.at("matrix_coefficients"), 4);
    EXPECT_EQ(f.at("display_horizontal_size"), 320);
    EXPECT_EQ(f.at("display_vertical_size"), 200);
    EXPECT_EQ(f.at("load_intra_quantiser_matrix"), 1);
    EXPECT_EQ(f.at("intra_quantiser_matrix[0]"), 8);
    EXPECT_EQ(f.at("intra_quantiser_matrix[1]"), 20);
    EXPECT_EQ(f.at("intra_quantiser_matrix[2]"), 21);
    EXPECT_EQ(f.at("intra_quantiser_matrix[63]"), 83);
    EXPECT_EQ(f.at("load_non_intra_quantiser_matrix"), 1);
    EXPECT_EQ(f.at("non_intra_quantiser_matrix[1]"), 17);
    EXPECT_EQ(f.at("non_intra_quantiser_matrix[63]"), 90);
    // Every GOP header says closed.
    EXPECT_EQ(trace.find("closed_gop                                                  0"),
              std::string::npos);
    // The stream ends with a sequence end code.
    EXPECT_EQ(Shell("tail -c 4 '" + video + "' | od -An -tx1 | tr -d ' \\n'"), "000001b7");
}

}  // namespace
