// Defaults of the engine parameter block and the engine's parameter check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "engine_diag.h"
#include "engine_params.h"

namespace {

// Compares the default parameter block with fixed values, then runs the engine's check on blocks
// with a few fields changed. The check works in place: it corrects fields and returns 0, logging
// corrections as it goes, or refuses the block with -1, an error text and a raised error count.
// DefaultBlock supplies each starting block, and tests that run several cases build a new one each
// time, since a check may have rewritten the last. The error state is shared by the process, so
// loops that test the count also reset it.
std::unique_ptr<engine_param_block> DefaultBlock() {
    auto b = std::make_unique<engine_param_block>();
    // make_unique zeroes the block, which would hide a field the defaults forget whose value
    // should be 0; the pattern makes it show.
    std::memset(b.get(), 0xA5, sizeof *b);  // every byte must be set by the defaults
    engine_default_params(b.get());
    return b;
}

TEST(EngineDefaults, FieldValues) {
    const auto b = DefaultBlock();
    struct Case {
        const char* name;
        long actual;
        long expected;
    } cases[] = {
        {"xe_TCi", TimeCodeToWord(b->xe_TCi), 0x01000000},
        {"xe_TCo", TimeCodeToWord(b->xe_TCo), 0x01000000},
        {"ve_tc_origin", TimeCodeToWord(b->ve_tc_origin), 0x01000000},
        {"xe_exec_mode", b->xe_exec_mode, 0},
        {"xe_ps_pkt_siz", b->xe_ps_pkt_siz, 2048},
        {"xe_ps_pkts_per_pack", b->xe_ps_pkts_per_pack, 1},
        {"ve_w", b->ve_w, 720},
        {"ve_h", b->ve_h, 480},
        {"ve_ofs_lines", b->ve_ofs_lines, 1},
        {"ve_top_first", b->ve_top_first, 1},
        {"ve_exec_mode", b->ve_exec_mode, VE_EXEC_MODE_CBR},
        {"ve_CBR_brate_avg_idx", b->ve_CBR_brate_avg_idx, 15000},
        {"ve_OPV_brate_min_idx", b->ve_OPV_brate_min_idx, 5000},
        {"ve_OPV_brate_max_idx", b->ve_OPV_brate_max_idx, 22500},
        {"ve_OPV_q_factor_idx", b->ve_OPV_q_factor_idx, 60},
        {"ve_VBR_brate_avg_idx", b->ve_VBR_brate_avg_idx, 15000},
        {"ve_VBR_brate_min_idx", b->ve_VBR_brate_min_idx, 5000},
        {"ve_VBR_brate_max_idx", b->ve_VBR_brate_max_idx, 22500},
        {"ve_VBR_VBR_CBR", b->ve_VBR_VBR_CBR, 30},
        {"ve_P_cnt", b->ve_P_cnt, 4},
        {"ve_B_cnt", b->ve_B_cnt, 2},
        {"ve_GOP_cnt", b->ve_GOP_cnt, 15},
        {"ve_SEQ_cnt", b->ve_SEQ_cnt, 1},
        {"ve_VBV_buffer_size_idx", b->ve_VBV_buffer_size_idx, 112},
        {"ve_ignore_vbv", b->ve_ignore_vbv, 0},
        {"ve_SEQ_END", b->ve_SEQ_END, 1},
        {"ve_ASR", b->ve_ASR, 2},
        {"ve_DVD", b->ve_DVD, 1},
        {"ve_q_scale_type", b->ve_q_scale_type, 1},
        {"ve_adjust_q_matrix", b->ve_adjust_q_matrix, 1},
        {"ve_frate_idx", b->ve_frate_idx, 4},
        {"ve_i32_pulldown", b->ve_i32_pulldown, 0},
        {"ve_i32_pulldown_auto_rebuild", b->ve_i32_pulldown_auto_rebuild, 1},
        {"ve_i32_pulldown_prg_thres", b->ve_i32_pulldown_prg_thres, 80},
        {"ve_i32_pulldown_rpt_thres", b->ve_i32_pulldown_rpt_thres, 90},
        {"ve_i32_pulldown_rpt_val_thres", b->ve_i32_pulldown_rpt_val_thres, 6},
        {"ve_mpeg1", b->ve_mpeg1, 0},
        {"ve_mpeg1_cpf", b->ve_mpeg1_cpf, 1},
        {"ve_seq_dpy_ext_enabled", b->ve_seq_dpy_ext_enabled, 0},
        {"ve_seq_dpy_ext_video_format", b->ve_seq_dpy_ext_video_format, 2},
        {"ve_seq_dpy_ext_color_description", b->ve_seq_dpy_ext_color_description, 0},
        {"ve_seq_dpy_ext_color_primaries", b->ve_seq_dpy_ext_color_primaries, 6},
        {"ve_seq_dpy_ext_transfer_characteristics", b->ve_seq_dpy_ext_transfer_characteristics, 6},
        {"ve_seq_dpy_ext_matrix_coefficients", b->ve_seq_dpy_ext_matrix_coefficients, 6},
        {"ve_seq_dpy_ext_display_w", b->ve_seq_dpy_ext_display_w, 720},
        {"ve_seq_dpy_ext_display_h", b->ve_seq_dpy_ext_display_h, 480},
        {"ve_VBR_pass", b->ve_VBR_pass, 1},
        {"ae_exec_mode", b->ae_exec_mode, AE_EXEC_MODE_WAV},
        {"ae_mpg_mode", b->ae_mpg_mode, AE_MPG_MODE_JSTEREO},
        {"ae_mpg_brate", b->ae_mpg_brate, 224},
        {"ae_mpg_crc", b->ae_mpg_crc, 1},
        {"pic0.q_char_f", b->pic0.q_char_f, 25},
        {"pic0.ALS", b->pic0.ALS, 2},
        {"pic0.h_filter_idx", b->pic0.h_filter_idx, 8},
        {"pic0.h_filter_strength", b->pic0.h_filter_strength, 100},
        {"pic0.h_filter_hpf_idx", b->pic0.h_filter_hpf_idx, 6},
        {"pic0.h_filter_hpf_strength", b->pic0.h_filter_hpf_strength, 25},
        {"pic0.v_filter_val", b->pic0.v_filter_val, 4},
        {"pic0.intra_dc_precision_10_max", b->pic0.intra_dc_precision_10_max, 113},
        {"pic0.intra_dc_precision_9_max", b->pic0.intra_dc_precision_9_max, 113},
        {"pic0.luma_min", b->pic0.luma_min, 16},
        {"pic0.luma_max", b->pic0.luma_max, 235},
        {"pic0.fill_Y_val", b->pic0.fill_Y_val, 16},
        {"pic0.fill_C_val", b->pic0.fill_C_val, 128},
        {"pic0.fill_lines_top", b->pic0.fill_lines_top, 30},
        {"pic0.fill_lines_bottom", b->pic0.fill_lines_bottom, 30},
        {"pic[0].tc", TimeCodeToWord(b->pic[0].tc), 0},
        {"pic[0].luma_max", b->pic[0].luma_max, 0},
        {"chap[0].tc", TimeCodeToWord(b->chap[0].tc), 0},
        {"i32[0].tc", TimeCodeToWord(b->i32[0].tc), 0},
        {"vi_file_enable", b->vi_file_enable, 0},
        {"xe_file_enable", b->xe_file_enable, 1},
        {"ve_i32_file_enable", b->ve_i32_file_enable, 0},
        {"ae_file_enable", b->ae_file_enable, 0},
        {"vi_filename[0]", b->vi_filename[0], 0},
        {"ve_i32_filename[0]", b->ve_i32_filename[0], 0},
        {"internal_23[0]", b->internal_23[0], 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(std::memcmp(b->ve_qmat_intra, engine_default_intra_matrix, 64), 0);
    EXPECT_EQ(std::memcmp(b->ve_qmat_inter, engine_ramp_inter_matrix, 64), 0);
    // The shared tables could be wrong themselves, so the last entry of each (7 x 8 + 7 = 63) is
    // also checked against a plain number.
    EXPECT_EQ(b->ve_qmat_intra[63], 83);
    EXPECT_EQ(b->ve_qmat_inter[7 * 8 + 7], 33);
}

TEST(EngineDefaults, FrameRateNamesAndValues) {
    const char* names[] = {"forbidden", "23.976", "24.0",  "25.0", "29.97",
                           "30.0",      "50.0",   "59.94", "60.0", "reserved"};
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(engine_frate_name(i), names[i]) << i;
    // Indexes outside the table are named, never read out of bounds.
    EXPECT_STREQ(engine_frate_name(-3), "forbidden");
    EXPECT_STREQ(engine_frate_name(15), "reserved");
    // The exact rates are 24000 / 1001 and 60000 / 1001; the names above are rounded.
    EXPECT_FLOAT_EQ(engine_frate_value(1), 23.976024f);
    EXPECT_FLOAT_EQ(engine_frate_value(7), 59.94006f);
    // Indexes 0 and 9 have names but no rate, which -1 signals.
    EXPECT_FLOAT_EQ(engine_frate_value(0), -1.0f);
    EXPECT_FLOAT_EQ(engine_frate_value(9), -1.0f);
}

class EngineCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_reset_errors();
        b = DefaultBlock();
    }
    // Clears the capture first, so that Lines and Logged see just this check's output. It does not
    // reset the error count, which goes on rising over several checks in one test unless the test
    // resets it.
    int Check() {
        capture.clear();
        return engine_check_params(b.get(), text);
    }
    std::vector<std::string> Lines() { return capture.lines(); }
    // Looks for one whole line, newline included, where the check may log others as well.
    bool Logged(const std::string& line) {
        for (const auto& l : capture.lines())
            if (l == line) return true;
        return false;
    }

    DebugCapture capture;
    std::unique_ptr<engine_param_block> b;
    // Holds the reason after a refused check; the tests read it only then.
    char text[ENGINE_TEXT_SIZE] = {};
};

TEST_F(EngineCheck, DefaultsPassUnchanged) {
    // Built from the same fill pattern as b, so the comparison of raw bytes covers any padding too
    // without failing by chance.
    auto before = DefaultBlock();
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(std::memcmp(b.get(), before.get(), sizeof *b), 0);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(engine_get_error_count(), 0);
}

// A pattern has (P + 1) x (B + 1) pictures, and the GOP is cut to a whole number of patterns but
// never below one: P 4 and B 2 give 15, so 31 becomes 30 and 10 becomes 15. With pulldown and DVD
// both set, the cases end at 12: P falls from 4 to 3 because 4 x 3 = 12, while P 11 and B 0
// already form a pattern of 12 and only the GOP drops from 30.
TEST_F(EngineCheck, GopLengthFitsThePattern) {
    struct Case {
        int P, B, GOP, pulldown, DVD;
        int want_P, want_GOP;
    } cases[] = {
        {4, 2, 15, 0, 1, 4, 15}, {4, 2, 16, 0, 1, 4, 15}, {4, 2, 10, 0, 1, 4, 15},
        {4, 2, 31, 0, 1, 4, 30}, {4, 2, 15, 1, 1, 3, 12}, {4, 2, 15, 1, 0, 4, 15},
        {0, 0, 5, 0, 1, 0, 5},   {3, 1, 7, 0, 1, 3, 8},   {11, 0, 30, 1, 1, 11, 12},
        {5, 1, 0, 0, 0, 5, 12},
    };
    for (const auto& c : cases) {
        b = DefaultBlock();
        b->ve_P_cnt = c.P;
        b->ve_B_cnt = c.B;
        b->ve_GOP_cnt = c.GOP;
        b->ve_i32_pulldown = c.pulldown;
        b->ve_DVD = c.DVD;
        EXPECT_EQ(Check(), 0);
        EXPECT_EQ(b->ve_P_cnt, c.want_P) << c.P << " " << c.B << " " << c.GOP;
        EXPECT_EQ(b->ve_GOP_cnt, c.want_GOP) << c.P << " " << c.B << " " << c.GOP;
    }
}

TEST_F(EngineCheck, VcdAcceptsOnlyItsFormats) {
    b->xe_exec_mode = XE_EXEC_MODE_VCD;
    b->ve_w = 352;
    b->ve_h = 240;
    b->ve_frate_idx = 4;
    // Starts at 0 so that the log shows VCD turning it on before the buffer limit turns it off
    // again.
    b->ve_mpeg1_cpf = 0;
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(b->xe_exec_mode, XE_EXEC_MODE_VCD);
    const std::vector<std::string> vcd_lines = {
        "NOL:ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == "
        "XE_EXEC_MODE_VCD\n",
        "NOL:ae_mpg_mode will be set to AE_MPG_MODE_STEREO. reason: xe_exec_mode == "
        "XE_EXEC_MODE_VCD\n",
        "NOL:ae_mpg_crc will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n",
        "NOL:ve_mpeg1 = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n",
        "NOL:ve_mpeg1_cpf = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD\n",
        "NOL:ve_CBR_brate_avg_idx will be set to 1150000 / 400. reason: xe_exec_mode == "
        "XE_EXEC_MODE_VCD\n",
        "NOL:ve_q_scale_type will be set to 0. reason: ve_mpeg1\n",
        "NOL:ve_DVD will be set to 0. reason: ve_mpeg1\n",
        "NOL:ve_adjust_q_matrix be set to 0. reason: ve_mpeg1\n",
        // The VBV index of a 352 x 240 picture stays at 112: over the constrained limit.
        "NOL:ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=112] 1835008 bit > "
        "327680\n",
    };
    // The order matters: VCD sets ve_mpeg1 first, and the lines with reason ve_mpeg1 follow from
    // it.
    EXPECT_EQ(Lines(), vcd_lines);
    // In units of 400 bit/s: 1,150,000 / 400 = 2,875.
    EXPECT_EQ(b->ve_CBR_brate_avg_idx, 2875);
    // One index step is 16,384 bits, so 112 gives 1,835,008, over the 327,680 allowed.
    EXPECT_EQ(b->ve_mpeg1_cpf, 0);

    // 720 x 480 is not a VCD format: a system stream of the same size.
    b = DefaultBlock();
    b->xe_exec_mode = XE_EXEC_MODE_VCD;
    EXPECT_EQ(Check(), 0);
    // A format that does not fit is not an error: the check still returns 0 and picks the MPEG-1
    // system stream, leaving the picture size alone.
    EXPECT_EQ(b->xe_exec_mode, XE_EXEC_MODE_MPEG1_SYSTEM);
    EXPECT_EQ(b->ve_mpeg1, 1);
    EXPECT_EQ(b->ve_w, 720);
    EXPECT_EQ(b->ve_h, 480);
    ASSERT_FALSE(Lines().empty());
    // Only the first line is compared, since the MPEG-1 rules log more after it.
    EXPECT_EQ(Lines()[0],
              "NOL:xe_exec_mode will be set to XE_EXEC_MODE_MPEG1_SYSTEM.\n reason: 720x480 / "
              "29.97 Hz Video format is not allowed in VCD.\n       If you want to create VCD "
              "compatible stream.\n       You should prepare one of following video formats.\n   "
              "    - 352x240 / 29.97 Hz\n       - 352x240 / 23.976 Hz\n       - 352x288 / 25 Hz\n");
}

TEST_F(EngineCheck, SvcdAtRate1FallsBackToProgramStream) {
    b->xe_exec_mode = XE_EXEC_MODE_SVCD;
    b->ve_w = 480;
    b->ve_h = 480;
    // The size 480 x 480 is allowed in SVCD, but only at 29.97 Hz; index 1 is 23.976 Hz, so the
    // rate alone rules it out.
    b->ve_frate_idx = 1;
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(b->xe_exec_mode, XE_EXEC_MODE_PS);
    const std::vector<std::string> expected = {
        "NOL:xe_exec_mode will be set to XE_EXEC_MODE_PS.\n reason: 480x480 / 23.976 Hz Video "
        "format is not allowed in SVCD.\n       If you want to create SVCD compatible stream.\n "
        "      You should prepare one of following video formats.\n       - 480x480 / 29.97 "
        "Hz\n       - 480x576 / 25 Hz\n"};
    // The single line also shows that none of the SVCD settings are forced once the mode has
    // changed.
    EXPECT_EQ(Lines(), expected);

    b = DefaultBlock();
    b->xe_exec_mode = XE_EXEC_MODE_SVCD;
    b->ve_w = 480;
    b->ve_h = 576;
    b->ve_frate_idx = 3;
    // The default is 1 already, so 0 is needed to see the check force it; VCD forces the opposite
    // value.
    b->ae_mpg_crc = 0;
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(b->xe_exec_mode, XE_EXEC_MODE_SVCD);
    const std::vector<std::string> svcd_lines = {
        "NOL:ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == "
        "XE_EXEC_MODE_SVCD\n",
        "NOL:ae_mpg_crc will be set to 1. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n",
        "NOL:ve_DVD will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD\n",
    };
    EXPECT_EQ(Lines(), svcd_lines);
}

TEST_F(EngineCheck, Mpeg1VbvIndexAndConstrainedParameters) {
    // 352 x 288: 101,376 pixels give index 101,376 x 20 / 86,400 = 23, still over 327,680 bits.
    b->ve_mpeg1 = 1;
    b->ve_w = 352;
    // This size sits exactly on two limits: 22 x 18 = 396 macroblocks, and 396 x 25 = 9,900 a
    // second. Both are allowed, since only larger values fail.
    b->ve_h = 288;
    b->ve_frate_idx = 3;
    // Below the limit of 1,856,000 / 400 = 4,640, so the bit rate does not clear the flag and the
    // buffer size alone does.
    b->ve_CBR_brate_avg_idx = 2875;
    EXPECT_EQ(Check(), 0);
    // The division drops the fraction (23.47), and 23 x 16,384 = 376,832 bits is what the log line
    // reports.
    EXPECT_EQ(b->ve_VBV_buffer_size_idx, 23);
    EXPECT_EQ(b->ve_mpeg1_cpf, 0);
    EXPECT_TRUE(
        Logged("NOL:ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=23] "
               "376832 bit > 327680\n"));

    // A small index is raised to 20 (the larger of the value and 20) and keeps the flag.
    b = DefaultBlock();
    b->ve_mpeg1 = 1;
    b->ve_w = 352;
    // 84,480 pixels: at this size the given index is kept, as the 112 was in the VCD test, and
    // only raised when it is under 20.
    b->ve_h = 240;
    b->ve_CBR_brate_avg_idx = 2875;
    b->ve_VBV_buffer_size_idx = 5;
    EXPECT_EQ(Check(), 0);
    // 20 x 16,384 is exactly 327,680 bits, which still counts as within the limit.
    EXPECT_EQ(b->ve_VBV_buffer_size_idx, 20);
    EXPECT_EQ(b->ve_mpeg1_cpf, 1);

    // 768 x 576 at 25 frame/s: 1,728 macroblocks and 43,200 a second; every limit is tested.
    b = DefaultBlock();
    b->ve_mpeg1 = 1;
    b->ve_w = 768;
    b->ve_h = 576;
    b->ve_frate_idx = 3;
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(b->ve_VBV_buffer_size_idx, 102);  // 442,368 x 20 / 86,400
    // A failed limit does not end the tests: the first one already clears the flag, yet each of
    // the four logs its own reason.
    EXPECT_TRUE(
        Logged("NOL:ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=768] + 15) / 16) * "
               "((ve_h[=576] + 15) / 16))[=1728] > 396\n"));
    EXPECT_TRUE(
        Logged("NOL:ve_mpeg1_cpf will be set to 0. reason: (((ve_w[=768] + 15) / 16) * "
               "((ve_h[=576] + 15) / 16)) * frame_rate[=25.000000] [=43200.000000] > "
               "9900\n"));
    EXPECT_TRUE(
        Logged("NOL:ve_mpeg1_cpf will be set to 0. reason: "
               "ve_CBR_brate_avg_idx[=15000] > 1856000/400\n"));
    EXPECT_TRUE(
        Logged("NOL:ve_mpeg1_cpf will be set to 0. reason: ve_VBV_buffer_size_idx[=102] "
               "1671168 bit > 327680\n"));

    // MPEG-2 always gets index 112.
    b = DefaultBlock();
    b->ve_VBV_buffer_size_idx = 40;
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(b->ve_VBV_buffer_size_idx, 112);
}

TEST_F(EngineCheck, MatricesAndPulldownFile) {
    b->ve_qmat_intra[0] = 99;
    b->ve_qmat_inter[0] = 99;
    b->ve_qmat_inter_enabled = 1;
    b->ve_i32_file_enable = 1;
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(b->ve_qmat_intra[0], 8);   // not enabled: the default matrix
    EXPECT_EQ(b->ve_qmat_inter[0], 99);  // the user's matrix
    // ve_i32_pulldown is 0 by default, and the check ends with the file flag off as well.
    EXPECT_EQ(b->ve_i32_file_enable, 0);
}

// Sizes the engine's buffers cannot hold are refused, with the pass failed and safe values left.
TEST_F(EngineCheck, PictureSizesOutsideTheBuffersAreRefused) {
    // The refused sizes include values just outside a bound, such as 769, 577 and 15, next to the
    // accepted edges 768 x 576 and 16 x 16.
    struct Case {
        int w, h;
        bool ok;
    } cases[] = {
        {720, 480, true}, {720, 576, true},    {768, 576, true},  {16, 16, true},
        {352, 240, true}, {1920, 1080, false}, {769, 480, false}, {720, 577, false},
        {0, 480, false},  {720, 0, false},     {-16, 480, false}, {15, 16, false},
    };
    for (const auto& c : cases) {
        // Needed for the exact count of 1 below; an error of the previous case would be added to
        // it.
        engine_reset_errors();
        b = DefaultBlock();
        b->ve_w = c.w;
        b->ve_h = c.h;
        EXPECT_EQ(Check(), c.ok ? 0 : -1) << c.w << "x" << c.h;
        // 769 and 15 are not multiples of 16 either, but the count of 1 shows that a refused size
        // reports a single error.
        EXPECT_EQ(engine_get_error_count(), c.ok ? 0 : 1) << c.w << "x" << c.h;
        // Reads the block after the check, so for a refused size it tests the values left in place
        // of the bad ones.
        EXPECT_TRUE(engine_picture_size_supported(b->ve_w, b->ve_h)) << c.w << "x" << c.h;
        if (!c.ok) {
            const std::string expected = "Picture size " + std::to_string(c.w) + "x" +
                                         std::to_string(c.h) +
                                         " is not supported: ve_w must be 16 to 768 and ve_h 16 "
                                         "to 576.";
            EXPECT_EQ(text, expected);
            char first[ENGINE_TEXT_SIZE];
            engine_get_first_error(first, sizeof first);
            EXPECT_EQ(first, expected);
        }
    }
}

// Widths that are not whole macroblocks and line offsets that would put field lines outside the
// ring frame are refused, and safe values are left for the rest of the open.
TEST_F(EngineCheck, PartialMacroblockWidthsAndFarLineOffsetsAreRefused) {
    // After a refusal the field holds a usable value: 712 is cut to 44 x 16 = 704, an offset of 3
    // becomes 2 and -5 becomes 0. Accepted values stay untouched, 0 included.
    struct Case {
        int w, ofs;
        const char* error;  // null: accepted
        int w_after, ofs_after;
    } cases[] = {
        {720, 1, nullptr, 720, 1},
        {720, 0, nullptr, 720, 0},
        {720, 2, nullptr, 720, 2},
        {712, 1, "ve_w[=712] is not supported: the picture width must be a multiple of 16.", 704,
         1},
        {720, 3, "ve_ofs_lines[=3] is not supported: the line offset must be 0 to 2.", 720, 2},
        {720, -5, "ve_ofs_lines[=-5] is not supported: the line offset must be 0 to 2.", 720, 0},
    };
    for (const auto& c : cases) {
        engine_reset_errors();
        b = DefaultBlock();
        b->ve_w = c.w;
        b->ve_ofs_lines = c.ofs;
        EXPECT_EQ(Check(), c.error ? -1 : 0) << c.w << " " << c.ofs;
        EXPECT_EQ(engine_get_error_count(), c.error ? 1 : 0) << c.w << " " << c.ofs;
        if (c.error) {
            EXPECT_EQ(std::string(text), c.error);
        }
        EXPECT_EQ(b->ve_w, c.w_after);
        EXPECT_EQ(b->ve_ofs_lines, c.ofs_after);
    }
}

TEST_F(EngineCheck, PatternsAndPassCountsTheRulesCannotUseAreRefused) {
    // P may not be negative, and B must be 0 to 2. A pass count below 1 is refused in the VBR and
    // MPC cases, while CBR accepts 0.
    struct Case {
        int P, B, mode, passes;
        bool ok;
    } cases[] = {
        {-1, 2, VE_EXEC_MODE_CBR, 1, false}, {4, 3, VE_EXEC_MODE_CBR, 1, false},
        {4, -1, VE_EXEC_MODE_CBR, 1, false}, {0, 0, VE_EXEC_MODE_CBR, 1, true},
        {4, 2, VE_EXEC_MODE_VBR, 0, false},  {4, 2, VE_EXEC_MODE_MPC, -2, false},
        {4, 2, VE_EXEC_MODE_CBR, 0, true},   {4, 2, VE_EXEC_MODE_VBR, 2, true},
    };
    for (const auto& c : cases) {
        engine_reset_errors();
        b = DefaultBlock();
        b->ve_P_cnt = c.P;
        b->ve_B_cnt = c.B;
        b->ve_exec_mode = c.mode;
        b->ve_VBR_pass = c.passes;
        EXPECT_EQ(Check(), c.ok ? 0 : -1) << c.P << " " << c.B << " " << c.passes;
        EXPECT_EQ(engine_get_error_count() != 0, !c.ok);
        // These hold for refused cases too: whatever came in, the block must leave the check with
        // a GOP length and pattern in range, so a P of -1 or a B of 3 may not survive.
        EXPECT_GT(b->ve_GOP_cnt, 0);
        EXPECT_GE(b->ve_P_cnt, 0);
        EXPECT_GE(b->ve_B_cnt, 0);
        EXPECT_LE(b->ve_B_cnt, 2);
    }
}

}  // namespace
