// The video settings dialog and the display extension dialogs as models, judged by the item
// fields they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "DisplayExtension.h"
#include "FieldText.h"
#include "JobItem.h"
#include "MatrixDialog.h"
#include "NolMatrices.h"
#include "VideoSettings.h"
#include "platform/ui/modal.h"

namespace {

using namespace lumo;
using namespace lumo::vset_id;

// Checks dialogs by the fields they leave in a JobItem: the video settings (Cvset), the display
// extension (Csde and its small automatic form) and the matrix dialog as reached from the
// settings. Item() gives the common start: counts of 2 and 4, which make M 3 and NM 5, and a GOP
// of 15 frames. A model is opened with Begin, worked with Type, Click, Spin and LeaveFocus, and
// ended with IDOK or IDCANCEL. Dialogs opened from inside another are answered by a
// ScriptedRunner, whose steps are queued before the click that opens them.
std::unique_ptr<JobItem> Item() {
    auto item = std::make_unique<JobItem>();
    item->ve_B_cnt = 2;
    item->ve_P_cnt = 4;
    item->ve_GOP_cnt = 15;
    item->ve_SEQ_cnt = 1;
    item->xe_ps_pkt_siz = 2048;
    std::memcpy(item->ve_qmat_intra, nol_default_intra_matrix, 64);
    std::memcpy(item->ve_qmat_inter, nol_ramp_inter_matrix, 64);
    return item;
}

std::u16string Repeat(const std::u16string& gop, int n) {
    std::u16string s;
    for (int i = 0; i < n; ++i) s += gop;
    return s;
}

// Holds Shift while it lives.
class ShiftDown {
  public:
    ShiftDown() {
        previous_ = SetShiftState([] { return true; });
    }
    ~ShiftDown() { SetShiftState(previous_); }

  private:
    ShiftState previous_;
};

// Types `text` into an edit and leaves it.
void Enter(nolui::DialogModel& d, int id, const std::u16string& text) {
    ASSERT_TRUE(d.Type(id, text));
    ASSERT_TRUE(d.LeaveFocus(id));
}

TEST(VideoSettings, OpensWithTheStructureOfTheItem) {
    auto item = Item();
    Cvset d(*item);
    d.Begin(nullptr);
    // M is the B count + 1 and NM the P count + 1: 2 gives 3 and 4 gives 5. The third number is 15
    // / (3 * 5) = 1.
    EXPECT_EQ(d.Text(kM), u"3");
    EXPECT_EQ(d.Text(kNM), u"5");
    EXPECT_EQ(d.Text(kGopHeader), u"1");
    // With 3 * 5 = 15 frames another repeat would pass the limit, so 1 is the one value possible
    // and the field is grey.
    EXPECT_FALSE(d.Enabled(kGopHeader));
    EXPECT_EQ(d.Text(kGopText), Repeat(u"/IBBPBBPBBPBBPBB", 9));
    EXPECT_FALSE(d.Spin(kGopHeader + kSpinOffset, 1));
}

TEST(VideoSettings, StructureChangesSetTheLongestGop) {
    auto item = Item();
    Cvset d(*item);
    d.Begin(nullptr);
    Enter(d, kM, u"1");
    Enter(d, kNM, u"3");
    // The longest GOP is 15 frames, so with M 1 and NM 3 the limit is 15 / (1 * 3) = 5, and the
    // field moves to it.
    EXPECT_EQ(d.limit(), 5);
    EXPECT_TRUE(d.Enabled(kGopHeader));
    EXPECT_EQ(d.Text(kGopHeader), u"5");
    EXPECT_EQ(d.Text(kGopText), Repeat(u"/IPPIPPIPPIPPIPP", 9));
    // The up-downs refuse what is out of range and take the rest.
    EXPECT_FALSE(d.Spin(kGopHeader + kSpinOffset, 1));
    EXPECT_TRUE(d.Spin(kGopHeader + kSpinOffset, -1));
    EXPECT_EQ(d.Text(kGopHeader), u"4");
    EXPECT_FALSE(d.Spin(kM + kSpinOffset, -1));
    EXPECT_TRUE(d.Click(IDOK));
    // The way back: B is M - 1 = 0, P is NM - 1 = 2, and the GOP is 1 * 3 * 4 = 12 frames.
    EXPECT_EQ(item->ve_B_cnt, 0);
    EXPECT_EQ(item->ve_P_cnt, 2);
    EXPECT_EQ(item->ve_GOP_cnt, 12);
}

TEST(VideoSettings, TypedNumbersAreClampedWhenTheFieldIsLeft) {
    struct Case {
        int id;
        std::u16string typed;
        std::u16string shown;
    };
    // The ranges: M 1 to 3, NM up to 5 while M is 3, sequence headers 1 to 128 and packets 128 to
    // 2048. A value outside goes to the nearer end.
    const Case cases[] = {
        {kM, u"9", u"3"},         {kM, u"0", u"1"},
        {kNM, u"7", u"5"},        {kSeqHeader, u"999", u"128"},
        {kSeqHeader, u"0", u"1"}, {kPacket, u"99999", u"2,048"},
        {kPacket, u"5", u"128"},
    };
    for (const Case& c : cases) {
        auto item = Item();
        Cvset d(*item);
        d.Begin(nullptr);
        Enter(d, c.id, c.typed);
        // Without the thousands separator of the test's locale, "2,048" reads "2048".
        EXPECT_EQ(DigitsValue(d.Text(c.id)), DigitsValue(c.shown)) << c.id;
    }
}

TEST(VideoSettings, PacketSizeIsStoredAsTheNearestMultipleOf128) {
    // Halves go up: 191 + 64 = 255 holds 128 once, 192 + 64 = 256 holds it twice, so they are
    // stored as 128 and 256. 2000 is nearest to 16 * 128 = 2048.
    const std::pair<std::u16string, int> cases[] = {
        {u"2000", 2048}, {u"191", 128}, {u"192", 256}, {u"128", 128}};
    for (const auto& [typed, stored] : cases) {
        auto item = Item();
        Cvset d(*item);
        d.Begin(nullptr);
        Enter(d, kPacket, typed);
        d.Click(IDOK);
        EXPECT_EQ(item->xe_ps_pkt_siz, stored) << stored;
    }
}

TEST(VideoSettings, MultiangleCouplesTheThreeBoxesBothWays) {
    auto item = Item();
    Cvset d(*item);
    d.Begin(nullptr);
    // Two of the three are not enough; the third ticks Multiangle, which then locks all three.
    for (int id : {kClosedGops, kFixedGop}) {
        d.Click(id);
        EXPECT_FALSE(d.Checked(kMultiangle));
    }
    d.Click(kEqualGop);
    EXPECT_TRUE(d.Checked(kMultiangle));
    for (int id : {kClosedGops, kFixedGop, kEqualGop}) EXPECT_FALSE(d.Enabled(id));
    // Unticking frees the three boxes and clears them as well, rather than going back to the
    // earlier ticks. The next click sets them again for OK to write.
    d.Click(kMultiangle);
    for (int id : {kClosedGops, kFixedGop, kEqualGop}) {
        EXPECT_TRUE(d.Enabled(id));
        EXPECT_FALSE(d.Checked(id));
    }
    d.Click(kMultiangle);
    d.Click(IDOK);
    EXPECT_EQ(item->ve_closed_GOP_all, 1);
    EXPECT_EQ(item->ve_fixed_GOP, 1);
    EXPECT_EQ(item->ve_CBR_fixed_VBV_delay, 1);
}

TEST(VideoSettings, OkWritesEverySwitch) {
    auto item = Item();
    // The fields start opposite to what is expected at the end, so a click that does nothing shows
    // up. This one is inverted: ticking kNoMatrixSwitch writes 0.
    item->ve_adjust_q_matrix = 1;
    item->ve_SEQ_END = 0;
    item->ve_last_frame_should_be_I = 0;
    item->ve_seq_dpy_ext_enabled = 0;
    item->ve_top_first = 0;
    item->ve_lum_level = 0;
    item->ve_q_scale_type = 0;
    Cvset d(*item);
    d.Begin(nullptr);
    for (int id : {kSeqEnd, kLastI, kNoMatrixSwitch, kPanscan, kTopFirst, kLum0, kNonlinear})
        d.Click(id);
    Enter(d, kSeqHeader, u"4");
    d.Type(kOffsetLine, u"2");
    d.Click(IDOK);
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(item->ve_SEQ_END, 1);
    EXPECT_EQ(item->ve_last_frame_should_be_I, 1);
    EXPECT_EQ(item->ve_adjust_q_matrix, 0);
    EXPECT_EQ(item->ve_seq_dpy_ext_enabled, 1);
    EXPECT_EQ(item->ve_top_first, 1);
    EXPECT_EQ(item->ve_lum_level, 1);
    EXPECT_EQ(item->ve_q_scale_type, 1);
    EXPECT_EQ(item->ve_SEQ_cnt, 4);
    EXPECT_EQ(item->ve_ofs_lines, 2);
    // The structure was not touched: the GOP fields stay.
    EXPECT_EQ(item->ve_GOP_cnt, 15);
}

// Items that files and templates may carry open without harm, and OK keeps their GOP fields
// unless the structure is changed.
TEST(VideoSettings, HostileStructuresOpenClampedAndOkKeepsThem) {
    struct Case {
        const char* name;
        int b, p, gop;
        int m, nm, mult;
    };
    // M and NM are the counts + 1, clamped, and the third number is GOP / (M * NM), at least 1. "B
    // -1" gives M 0, raised to 1, and 15 / (1 * 5) = 3. "GOP 12" gives 12 / 15 = 0, raised to 1.
    // "P 10" gives NM 11, cut to 5.
    const Case cases[] = {
        {"B -1", -1, 4, 15, 1, 5, 3},  {"P -1", 2, -1, 15, 3, 1, 5},  {"GOP -1", 2, 4, -1, 3, 5, 1},
        {"GOP 18", 2, 4, 18, 3, 5, 1}, {"GOP 12", 2, 4, 12, 3, 5, 1}, {"P 10", 2, 10, 15, 3, 5, 1},
        {"B -7", -7, -7, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        auto item = Item();
        item->ve_B_cnt = c.b;
        item->ve_P_cnt = c.p;
        item->ve_GOP_cnt = c.gop;
        Cvset d(*item);
        d.Begin(nullptr);
        EXPECT_EQ(d.m(), c.m) << c.name;
        EXPECT_EQ(d.nm(), c.nm) << c.name;
        EXPECT_EQ(d.multiplier(), c.mult) << c.name;
        EXPECT_FALSE(d.Text(kGopText).empty()) << c.name;
        d.Click(IDOK);
        EXPECT_EQ(item->ve_B_cnt, c.b) << c.name;
        EXPECT_EQ(item->ve_P_cnt, c.p) << c.name;
        EXPECT_EQ(item->ve_GOP_cnt, c.gop) << c.name;
    }
}

TEST(VideoSettings, LevelsOutsideTheButtonsStayAsTheyAre) {
    auto item = Item();
    item->ve_lum_level = 7;
    item->ve_q_scale_type = -3;
    Cvset d(*item);
    d.Begin(nullptr);
    // 7 belongs to neither button, so both stay clear; OK must then keep the number, as it keeps
    // the -3 of the other field.
    EXPECT_FALSE(d.Checked(kLum16) || d.Checked(kLum0));
    d.Click(IDOK);
    EXPECT_EQ(item->ve_lum_level, 7);
    EXPECT_EQ(item->ve_q_scale_type, -3);
}

TEST(VideoSettings, ShiftPanscanCancelledLeavesItUncheckedAndCancelRestores) {
    auto item = Item();
    item->ve_seq_dpy_ext_custom_config = 0;
    item->ve_seq_dpy_ext_display_w = 720;
    Cvset d(*item);
    d.Begin(nullptr);
    {
        ShiftDown shift;
        // The item is automatic, so the small dialog comes first, and unticking its box opens the
        // full one: one click on kPanscan uses up two steps.
        nolui::ScriptedRunner runner;
        // The small dialog hands over to the full one, whose values are confirmed ...
        runner.Then([](nolui::DialogModel& s) { s.Click(sde_id::kAuto); });
        runner.Then([](nolui::DialogModel& s) {
            s.Type(sde_id::kDisplayWidth, u"352");
            s.LeaveFocus(sde_id::kDisplayWidth);
            s.Click(IDOK);
        });
        d.Click(kPanscan);
        EXPECT_TRUE(d.Checked(kPanscan));
        EXPECT_EQ(item->ve_seq_dpy_ext_display_w, 352);
        EXPECT_EQ(item->ve_seq_dpy_ext_custom_config, 1);
        // ... then a second opening is cancelled.
        d.Click(kPanscan);
        // The click before this unticks the box and opens nothing, so no step was queued for it.
        // The next click opens the dialog, and its cancel takes the tick back.
        runner.ThenEnd(IDCANCEL);
        d.Click(kPanscan);
        EXPECT_FALSE(d.Checked(kPanscan));
    }
    // The inner OK has already written 352 into the item; Cancel here must put back the values
    // from the opening, 720 and the automatic setting.
    d.Click(IDCANCEL);
    EXPECT_EQ(item->ve_seq_dpy_ext_display_w, 720);
    EXPECT_EQ(item->ve_seq_dpy_ext_custom_config, 0);
}

TEST(VideoSettings, PanscanWithoutShiftOnlyToggles) {
    auto item = Item();
    Cvset d(*item);
    d.Begin(nullptr);
    nolui::ScriptedRunner runner;
    d.Click(kPanscan);
    EXPECT_TRUE(d.Checked(kPanscan));
    EXPECT_TRUE(runner.Captions().empty());
}

TEST(VideoSettings, MatrixDialogResultReachesTheItemOnlyOnOk) {
    for (int answer : {IDOK, IDCANCEL}) {
        auto item = Item();
        Cvset d(*item);
        d.Begin(nullptr);
        nolui::ScriptedRunner runner;
        runner.Then([answer](nolui::DialogModel& q) {
            q.Type(qmat_id::Cell(0, 0, 1), u"99");
            q.Click(answer);
        });
        d.Click(kMatrices);
        d.Click(IDOK);
        EXPECT_EQ(item->ve_qmat_intra[1], answer == IDOK ? 99 : 16);
        EXPECT_EQ(std::memcmp(item->ve_qmat_inter, nol_ramp_inter_matrix, 64), 0);
    }
}

TEST(GopPattern, SubSequencesAreNFramesLong) {
    // The arguments are M, NM and the multiplier: 3 * 4 * 1 = 12 letters. Longer patterns are
    // repeated fewer times: 13 characters 12 times make 156, 16 nine times 144, 3 fifty-two times
    // 156.
    EXPECT_EQ(GopPatternText(3, 4, 1), Repeat(u"/IBBPBBPBBPBB", 12));
    EXPECT_EQ(GopPatternText(1, 1, 15), Repeat(u"/IIIIIIIIIIIIIII", 9));
    // A multiplier of 0 counts as 1, so the pattern is not empty.
    EXPECT_EQ(GopPatternText(2, 1, 0), Repeat(u"/IB", 52));
}

// ---- Display extension ----

TEST(DisplayExtension, AutomaticItemShowsTheSmallDialogAndUntickingSwaps) {
    auto item = Item();
    item->ve_seq_dpy_ext_custom_config = 0;
    nolui::ScriptedRunner runner;
    bool small_checked = false;
    runner.Then([&](nolui::DialogModel& s) {
        small_checked = s.Checked(sde_id::kAuto);
        EXPECT_FALSE(s.Has(sde_id::kVideoFormat));
        s.Click(sde_id::kAuto);
    });
    bool full_shown = false;
    runner.Then([&](nolui::DialogModel& s) {
        full_shown = s.Has(sde_id::kVideoFormat) && !s.Checked(sde_id::kAuto);
        s.Click(IDOK);
    });
    EXPECT_EQ(RunDisplayExtension(*item, nullptr), 1);
    EXPECT_TRUE(small_checked);
    EXPECT_TRUE(full_shown);
    EXPECT_EQ(item->ve_seq_dpy_ext_custom_config, 1);
}

TEST(DisplayExtension, TickingAutoReturnsWithoutWriting) {
    auto item = Item();
    item->ve_seq_dpy_ext_custom_config = 1;
    item->ve_seq_dpy_ext_video_format = 2;
    nolui::ScriptedRunner runner;
    runner.Then([](nolui::DialogModel& s) {
        // The choice is made in the full dialog and dropped when the tick leads back to the small
        // one: the format stays 2 although OK ends the run.
        s.Choose(sde_id::kVideoFormat, 1);
        s.Click(sde_id::kAuto);
    });
    runner.ThenEnd(IDOK);
    EXPECT_EQ(RunDisplayExtension(*item, nullptr), 1);
    EXPECT_EQ(item->ve_seq_dpy_ext_video_format, 2);
    EXPECT_EQ(item->ve_seq_dpy_ext_custom_config, 0);
}

TEST(DisplayExtension, CancelAfterSwapsRestoresTheConfiguration) {
    for (int start : {0, 1}) {
        auto item = Item();
        item->ve_seq_dpy_ext_custom_config = start;
        nolui::ScriptedRunner runner;
        // Three swaps pass through four dialogs, and an odd number of swaps ends on the other form
        // than the start, so the old setting must be restored and not just left.
        for (int i = 0; i < 3; ++i)
            runner.Then([](nolui::DialogModel& s) { s.Click(sde_id::kAuto); });
        runner.ThenEnd(IDCANCEL);
        EXPECT_EQ(RunDisplayExtension(*item, nullptr), 0);
        EXPECT_EQ(item->ve_seq_dpy_ext_custom_config, start);
        EXPECT_EQ(runner.Captions().size(), 4u);
    }
}

TEST(DisplayExtension, ColourDescriptionOffAndOnKeepsTheCodes) {
    auto item = Item();
    item->ve_seq_dpy_ext_custom_config = 1;
    item->ve_seq_dpy_ext_color_description = 1;
    item->ve_seq_dpy_ext_color_primaries = 4;
    item->ve_seq_dpy_ext_transfer_characteristics = 8;
    item->ve_seq_dpy_ext_matrix_coefficients = 4;
    Csde d(*item);
    d.Begin(nullptr);
    // Row and code are the same number in these lists: codes 4, 8 and 4 are rows 4, 8 and 4.
    EXPECT_EQ(d.RowText(sde_id::kColourPrimaries, d.Selection(sde_id::kColourPrimaries)),
              u"ITU-R BT.470-2 System M");
    EXPECT_EQ(d.RowText(sde_id::kMatrixCoefficients, d.Selection(sde_id::kMatrixCoefficients)),
              u"FCC");
    EXPECT_EQ(d.RowText(sde_id::kTransfer, d.Selection(sde_id::kTransfer)),
              u"Linear transfer characteristics");
    d.Click(sde_id::kColourDescription);
    EXPECT_FALSE(d.Enabled(sde_id::kColourPrimaries));
    EXPECT_EQ(d.Selection(sde_id::kColourPrimaries), -1);
    d.Click(sde_id::kColourDescription);
    EXPECT_EQ(d.Selection(sde_id::kColourPrimaries), 4);
    EXPECT_EQ(d.Selection(sde_id::kTransfer), 8);
    EXPECT_EQ(d.Selection(sde_id::kMatrixCoefficients), 4);
    d.Choose(sde_id::kMatrixCoefficients, 6);
    // The comma is skipped even where no thousands separator belongs, which leaves 480.
    d.Type(sde_id::kDisplayHeight, u"4,80");
    d.LeaveFocus(sde_id::kDisplayHeight);
    d.Click(IDOK);
    EXPECT_EQ(item->ve_seq_dpy_ext_matrix_coefficients, 6);
    EXPECT_EQ(item->ve_seq_dpy_ext_color_primaries, 4);
    EXPECT_EQ(item->ve_seq_dpy_ext_display_h, 480);
}

TEST(DisplayExtension, WithoutDescriptionTheCodesAreGreyAndUnselected) {
    auto item = Item();
    item->ve_seq_dpy_ext_color_description = 0;
    item->ve_seq_dpy_ext_color_primaries = 99;  // out of the list: shown as no selection
    Csde d(*item);
    d.Begin(nullptr);
    EXPECT_FALSE(d.Checked(sde_id::kColourDescription));
    for (int id : {sde_id::kColourPrimaries, sde_id::kTransfer, sde_id::kMatrixCoefficients}) {
        EXPECT_FALSE(d.Enabled(id));
        EXPECT_EQ(d.Selection(id), -1);
    }
    // With the description off, OK leaves the codes alone, so even 99, which has no row, survives.
    d.Click(IDOK);
    EXPECT_EQ(item->ve_seq_dpy_ext_color_primaries, 99);
}

}  // namespace
