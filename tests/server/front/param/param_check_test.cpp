// InitParam's defaults and the rules of CheckParam with their trace texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine_param_block.h"
#include "nol_param.h"

namespace {

// The struct is filled with junk before nol_init_param runs, so a field the function leaves alone
// shows up as a mismatch instead of passing by luck. Scalar fields are compared through one table;
// matrices, lists and names follow separately because they need whole-array checks.
TEST(InitParam, Defaults) {
    NolParam p;
    // The byte 0x5A is non-zero, so even a default of 0 has to be written by nol_init_param; with
    // a zeroed struct, a forgotten zero default would go unnoticed.
    std::memset(&p, 0x5A, sizeof p);
    nol_init_param(&p);
    // Both values are long so that plain numbers, enum constants and time codes packed by
    // TimeCodeToWord can share one table.
    struct Case {
        const char* name;
        long actual;
        long expected;
    } cases[] = {
        {"xe_TCi", TimeCodeToWord(p.xe_TCi), 0x01000000},
        {"xe_TCo", TimeCodeToWord(p.xe_TCo), 0x01000000},
        {"xe_drop_frame", p.xe_drop_frame, 0},
        {"xe_exec_mode", p.xe_exec_mode, XE_EXEC_MODE_ES},
        {"xe_ps_pkt_siz", p.xe_ps_pkt_siz, 2048},
        {"ve_w", p.ve_w, 720},
        {"ve_h", p.ve_h, 480},
        {"ve_src_roi.w", p.ve_src_roi.w, 720},
        {"ve_src_roi.h", p.ve_src_roi.h, 480},
        {"ve_src_roi.x", p.ve_src_roi.x, 0},
        {"ve_dst_roi.w", p.ve_dst_roi.w, 720},
        {"ve_dst_roi.h", p.ve_dst_roi.h, 480},
        {"ve_dst_roi.y", p.ve_dst_roi.y, 0},
        {"ve_ofs_lines", p.ve_ofs_lines, 1},
        {"ve_top_first", p.ve_top_first, 1},
        {"ve_24p_to_60i", p.ve_24p_to_60i, 0},
        {"ve_is_32", p.ve_is_32, 0},
        {"ve_exec_mode", p.ve_exec_mode, VE_EXEC_MODE_CBR},
        {"ve_CBR_brate_avg_idx", p.ve_CBR_brate_avg_idx, 15000},
        {"ve_OPV_brate_min_idx", p.ve_OPV_brate_min_idx, 5000},
        {"ve_OPV_brate_max_idx", p.ve_OPV_brate_max_idx, 22500},
        {"ve_OPV_q_factor_idx", p.ve_OPV_q_factor_idx, 60},
        {"ve_VBR_brate_avg_idx", p.ve_VBR_brate_avg_idx, 15000},
        {"ve_VBR_brate_min_idx", p.ve_VBR_brate_min_idx, 5000},
        {"ve_VBR_brate_max_idx", p.ve_VBR_brate_max_idx, 22500},
        {"ve_VBR_VBR_CBR", p.ve_VBR_VBR_CBR, 30},
        {"ve_P_cnt", p.ve_P_cnt, 4},
        {"ve_B_cnt", p.ve_B_cnt, 2},
        {"ve_GOP_cnt", p.ve_GOP_cnt, 15},
        {"ve_SEQ_cnt", p.ve_SEQ_cnt, 1},
        {"ve_last_frame_should_be_I", p.ve_last_frame_should_be_I, 0},
        {"ve_SEQ_END", p.ve_SEQ_END, 1},
        {"ve_ASR", p.ve_ASR, VE_ASR_4_3},
        {"ve_DVD", p.ve_DVD, 1},
        {"ve_q_scale_type", p.ve_q_scale_type, 1},
        {"ve_adjust_q_matrix", p.ve_adjust_q_matrix, 1},
        {"ve_closed_GOP_all", p.ve_closed_GOP_all, 0},
        {"ve_fixed_GOP", p.ve_fixed_GOP, 0},
        {"ve_CBR_fixed_VBV_delay", p.ve_CBR_fixed_VBV_delay, 0},
        {"ve_frate_idx", p.ve_frate_idx, 4},
        {"ve_rate_conv", p.ve_rate_conv, 1},
        {"ve_i32_pulldown", p.ve_i32_pulldown, 0},
        {"ve_i32_pulldown_auto_rebuild", p.ve_i32_pulldown_auto_rebuild, 1},
        {"ve_i32_pulldown_prg_thres", p.ve_i32_pulldown_prg_thres, 80},
        {"ve_i32_pulldown_rpt_thres", p.ve_i32_pulldown_rpt_thres, 90},
        {"ve_i32_pulldown_rpt_val_thres", p.ve_i32_pulldown_rpt_val_thres, 6},
        {"ve_lum_level", p.ve_lum_level, 0},
        {"ve_deinterlace", p.ve_deinterlace, 0},
        {"ve_interpolation", p.ve_interpolation, 4},
        {"ve_progressive", p.ve_progressive, 0},
        {"ve_mirror", p.ve_mirror, 0},
        {"ve_mpeg1", p.ve_mpeg1, 0},
        {"ve_qmat_intra_enabled", p.ve_qmat_intra_enabled, 0},
        {"ve_qmat_inter_enabled", p.ve_qmat_inter_enabled, 0},
        {"ve_seq_dpy_ext_enabled", p.ve_seq_dpy_ext_enabled, 0},
        {"ve_seq_dpy_ext_video_format", p.ve_seq_dpy_ext_video_format, 2},
        {"ve_seq_dpy_ext_color_description", p.ve_seq_dpy_ext_color_description, 0},
        {"ve_seq_dpy_ext_color_primaries", p.ve_seq_dpy_ext_color_primaries, 6},
        {"ve_seq_dpy_ext_transfer_characteristics", p.ve_seq_dpy_ext_transfer_characteristics, 6},
        {"ve_seq_dpy_ext_matrix_coefficients", p.ve_seq_dpy_ext_matrix_coefficients, 6},
        {"ve_seq_dpy_ext_display_w", p.ve_seq_dpy_ext_display_w, 720},
        {"ve_seq_dpy_ext_display_h", p.ve_seq_dpy_ext_display_h, 480},
        {"ve_VBR_pass", p.ve_VBR_pass, 1},
        {"ve_VBR_info_create_always", p.ve_VBR_info_create_always, 0},
        {"ve_I32_info_create_always", p.ve_I32_info_create_always, 0},
        {"ve_USCC_room_enabled", p.ve_USCC_room_enabled, 0},
        {"ae_exec_mode", p.ae_exec_mode, AE_EXEC_MODE_WAV},
        {"ae_extra_video_frames", p.ae_extra_video_frames, 0},
        {"ae_mpg_mode", p.ae_mpg_mode, AE_MPG_MODE_JSTEREO},
        {"ae_mpg_brate", p.ae_mpg_brate, 224},
        {"ae_mpg_crc", p.ae_mpg_crc, 1},
        {"ae_sample_freq", p.ae_sample_freq, 48000},
        {"ae_rate_conv", p.ae_rate_conv, 1},
        {"pic0.tc", TimeCodeToWord(p.pic0.tc), 0},
        {"pic0.q_char_f", p.pic0.q_char_f, 25},
        {"pic0.progressive_frame", p.pic0.progressive_frame, 0},
        {"pic0.ALS", p.pic0.ALS, 2},
        {"pic0.h_filter_idx", p.pic0.h_filter_idx, 8},
        {"pic0.h_filter_strength", p.pic0.h_filter_strength, 100},
        {"pic0.h_filter_hpf_idx", p.pic0.h_filter_hpf_idx, 6},
        {"pic0.h_filter_hpf_strength", p.pic0.h_filter_hpf_strength, 25},
        {"pic0.v_filter_val", p.pic0.v_filter_val, 4},
        {"pic0.intra_dc_precision_10_max", p.pic0.intra_dc_precision_10_max, 113},
        {"pic0.intra_dc_precision_9_max", p.pic0.intra_dc_precision_9_max, 113},
        {"pic0.fill_Y_val", p.pic0.fill_Y_val, 16},
        {"pic0.fill_C_val", p.pic0.fill_C_val, 128},
        {"pic0.fill_lines_top", p.pic0.fill_lines_top, 30},
        {"pic0.fill_lines_bottom", p.pic0.fill_lines_bottom, 30},
        {"pic0.dummy[0]", p.pic0.dummy[0], 0},
        {"vi_file_enable", p.vi_file_enable, 0},
        {"xe_file_enable", p.xe_file_enable, 1},
        {"ve_i32_file_enable", p.ve_i32_file_enable, 0},
        {"ae_file_enable", p.ae_file_enable, 0},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong default, and the
    // streamed name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // Both matrices are filled with usable values although their enabled flags default to 0. The
    // comparison covers 64 one-byte entries.
    EXPECT_EQ(std::memcmp(p.ve_qmat_intra, engine_default_intra_matrix, 64), 0);
    EXPECT_EQ(std::memcmp(p.ve_qmat_inter, engine_ramp_inter_matrix, 64), 0);
    // The picture and chapter tables and both names are empty.
    const Pict zero_pict{};
    // ASSERT stops at the first bad entry, which keeps a wholly uninitialised table from flooding
    // the output with failures.
    for (const auto& e : p.pic) ASSERT_EQ(std::memcmp(&e, &zero_pict, sizeof e), 0);
    for (const auto& c : p.chap) ASSERT_TRUE(TimeCodeIsZero(c));
    // The loop covers the whole array, not just its first character, so junk left behind a leading
    // NUL also fails. The path test further down relies on this when it copies names without a
    // terminator.
    for (char16_t c : p.vi_filename) ASSERT_EQ(c, 0);
    for (char16_t c : p.ve_i32_filename) ASSERT_EQ(c, 0);
}

// Fixture for the nol_check_param tests. A test edits p, which starts from the defaults, calls
// Check, and then looks at the result code, at p itself, which the check may rewrite, and at the
// collected texts. Traces tell of values the check changed; errors tell of settings it refused.
class CheckParam : public ::testing::Test {
  protected:
    // This runs once before each TEST_F. A test that tries several settings must call
    // nol_init_param again between them, because a check leaves its corrections in p.
    void SetUp() override { nol_init_param(&p); }
    // Runs the check on p in place and returns its result. The lists are emptied first, so they
    // describe the latest call alone and a test may call this repeatedly.
    HRESULT Check() {
        traces.clear();
        errors.clear();
        nol_param_report report;
        // The vector holds std::string, so the text is copied here and the caller's buffer need
        // not outlive the callback. The order of the calls is kept, and tests compare it.
        report.trace = [this](const char* t) { traces.push_back(t); };
        report.error = [this](const char* t) { errors.push_back(t); };
        return nol_check_param(&p, report);
    }

    NolParam p;
    std::vector<std::string> traces;
    std::vector<std::string> errors;
};

// Shows that the defaults already satisfy the rules. The other tests build on this: starting from
// defaults, a trace or error they see comes from their own edits.
TEST_F(CheckParam, DefaultsPassWithoutChanges) {
    NolParam before = p;
    EXPECT_EQ(Check(), S_OK);
    // The bytes are compared as well as the traces because some corrections are silent, such as
    // those to picture size, destination region and GOP length.
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    EXPECT_TRUE(traces.empty());
    EXPECT_TRUE(errors.empty());
}

// VCD at 29.97 with 720 x 480: the size becomes 352 x 240 without a trace, then the VCD and the
// MPEG-1 rules trace each field that differed.
TEST_F(CheckParam, VcdForcesItsFormat) {
    p.xe_exec_mode = XE_EXEC_MODE_VCD;
    EXPECT_EQ(Check(), S_OK);
    // The list holds just the fields whose value had to change. The audio bit rate of 224 and the
    // CBR mode are already the defaults, so they get no trace. The change of ve_mpeg1 to 1 comes
    // before the lines with the reason ve_mpeg1, since it is what brings those rules into play.
    const std::vector<std::string> expected = {
        "ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == XE_EXEC_MODE_VCD",
        "ae_mpg_mode will be set to AE_MPG_MODE_STEREO. reason: xe_exec_mode == "
        "XE_EXEC_MODE_VCD",
        "ae_mpg_crc will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_VCD",
        "ae_sample_freq will be set to 44100. reason: xe_exec_mode == XE_EXEC_MODE_VCD",
        "ve_mpeg1 = 1. reason: xe_exec_mode == XE_EXEC_MODE_VCD",
        "ve_CBR_brate_avg_idx will be set to 1150000 / 400. reason: xe_exec_mode == "
        "XE_EXEC_MODE_VCD",
        "ve_q_scale_type will be set to 0. reason: ve_mpeg1",
        "ve_DVD will be set to 0. reason: ve_mpeg1",
        "ve_adjust_q_matrix be set to 0. reason: ve_mpeg1",
    };
    // Comparing whole vectors pins the wording, the order and the number of traces, so an
    // additional trace fails the test too.
    EXPECT_EQ(traces, expected);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(p.xe_exec_mode, XE_EXEC_MODE_VCD);
    EXPECT_EQ(p.ve_w, 352);
    EXPECT_EQ(p.ve_h, 240);
    EXPECT_EQ(p.ae_exec_mode, AE_EXEC_MODE_MPG);
    EXPECT_EQ(p.ae_mpg_mode, AE_MPG_MODE_STEREO);
    EXPECT_EQ(p.ae_mpg_brate, 224);
    EXPECT_EQ(p.ae_mpg_crc, 0);
    EXPECT_EQ(p.ae_sample_freq, 44100);  // a VCD's audio is 44.1 kHz
    EXPECT_EQ(p.ve_mpeg1, 1);
    // The index counts in units of 400 bit/s: 1150000 / 400 = 2875.
    EXPECT_EQ(p.ve_CBR_brate_avg_idx, 2875);
    EXPECT_EQ(p.ve_exec_mode, VE_EXEC_MODE_CBR);
    EXPECT_EQ(p.ve_q_scale_type, 0);
    EXPECT_EQ(p.ve_DVD, 0);
    EXPECT_EQ(p.ve_adjust_q_matrix, 0);
    // The destination region follows the new size.
    EXPECT_EQ(p.ve_dst_roi.w, 352);
    EXPECT_EQ(p.ve_dst_roi.h, 240);
}

// At 30 Hz even a 352 x 240 picture is no valid VCD, so the mode falls back to an MPEG-1 system
// stream. The fallback must be decided before the VCD rules run, or the audio would already have
// been changed.
TEST_F(CheckParam, VcdAt30FramesBecomesSystemStream) {
    p.xe_exec_mode = XE_EXEC_MODE_VCD;
    // Index 5 stands for 30 Hz, as the trace text below confirms; the default index 4 is 29.97 Hz,
    // which a VCD accepts.
    p.ve_frate_idx = 5;
    p.ve_w = 352;
    p.ve_h = 240;
    // OPV is chosen so that an MPEG-1 rule has something to correct. Its trace right after the
    // fallback shows that the fallback turns MPEG-1 on by itself.
    p.ve_exec_mode = VE_EXEC_MODE_OPV;
    EXPECT_EQ(Check(), S_OK);
    // Guards the two index accesses below. Later traces are left open here, as the MPEG-1 rules
    // are pinned in full by other tests.
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces[0],
              "xe_exec_mode will be set to XE_EXEC_MODE_MPEG1_SYSTEM.\n reason: 352x240 / 30.0 Hz "
              "Video format is not allowed in VCD.\n       If you want to create VCD compatible "
              "stream.\n       You should prepare one of following video formats.\n       - "
              "352x240 / 29.97 Hz\n       - 352x240 / 23.976 Hz\n       - 352x288 / 25 Hz");
    EXPECT_EQ(traces[1], "ve_exec_mode will be set to VE_EXEC_MODE_CBR. reason: ve_mpeg1");
    EXPECT_EQ(p.xe_exec_mode, XE_EXEC_MODE_MPEG1_SYSTEM);
    EXPECT_EQ(p.ve_mpeg1, 1);
    EXPECT_EQ(p.ve_w, 352);
    EXPECT_EQ(p.ae_exec_mode, AE_EXEC_MODE_WAV);  // the VCD audio rules no longer apply
}

// Runs three frame rates through the SVCD rules: index 1 (23.976 Hz) gives 480 x 480, index 3 (25
// Hz) gives 480 x 576, and index 6 (50 Hz) has no SVCD format and falls back to a program stream.
TEST_F(CheckParam, SvcdSizesAndFallback) {
    p.xe_exec_mode = XE_EXEC_MODE_SVCD;
    p.ve_frate_idx = 1;
    EXPECT_EQ(Check(), S_OK);
    const std::vector<std::string> expected = {
        "ae_exec_mode will be set to AE_EXEC_MODE_MPG. reason: xe_exec_mode == "
        "XE_EXEC_MODE_SVCD",
        "ae_sample_freq will be set to 44100. reason: xe_exec_mode == XE_EXEC_MODE_SVCD",
        "ve_DVD will be set to 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD",
    };
    // The width changed from 720 to 480 without a trace, so the size is checked separately below.
    EXPECT_EQ(traces, expected);
    EXPECT_EQ(p.xe_exec_mode, XE_EXEC_MODE_SVCD);
    EXPECT_EQ(p.ae_sample_freq, 44100);  // an SVCD's audio is 44.1 kHz
    EXPECT_EQ(p.ve_w, 480);
    EXPECT_EQ(p.ve_h, 480);

    // The previous check has rewritten p, for example the audio mode and ve_DVD. Without a reset
    // those fields would already be correct and their traces would be missing for the wrong
    // reason.
    nol_init_param(&p);
    p.xe_exec_mode = XE_EXEC_MODE_SVCD;
    p.ve_frate_idx = 3;
    // The CRC flag and ve_mpeg1 are given values an SVCD does not accept, while ve_DVD, the audio
    // mode and the sampling rate are given the right ones. Just the first two may therefore be
    // traced.
    p.ae_mpg_crc = 0;
    p.ve_mpeg1 = 1;
    p.ve_DVD = 0;
    p.ae_exec_mode = AE_EXEC_MODE_MPG;
    p.ae_sample_freq = 44100;
    EXPECT_EQ(Check(), S_OK);
    const std::vector<std::string> expected25 = {
        "ae_mpg_crc will be set to 1. reason: xe_exec_mode == XE_EXEC_MODE_SVCD",
        "ve_mpeg1 = 0. reason: xe_exec_mode == XE_EXEC_MODE_SVCD",
    };
    // No trace with the reason ve_mpeg1 appears although the flag was set on entry: the SVCD rule
    // clears it before the MPEG-1 rules look at it.
    EXPECT_EQ(traces, expected25);
    EXPECT_EQ(p.ve_h, 576);

    nol_init_param(&p);
    p.xe_exec_mode = XE_EXEC_MODE_SVCD;
    p.ve_frate_idx = 6;
    EXPECT_EQ(Check(), S_OK);
    const std::vector<std::string> expected50 = {
        "xe_exec_mode will be set to XE_EXEC_MODE_PS.\n reason: 720x480 / 50.0 Hz Video format "
        "is not allowed in SVCD.\n       If you want to create SVCD compatible stream.\n       "
        "You should prepare one of following video formats.\n       - 480x480 / 29.97 Hz\n      "
        " - 480x576 / 25 Hz"};
    // The fallback is the sole trace, so none of the SVCD corrections to audio or ve_DVD were
    // applied. The text names 720x480, the size as it was given.
    EXPECT_EQ(traces, expected50);
    EXPECT_EQ(p.xe_exec_mode, XE_EXEC_MODE_PS);
}

// Sets ve_mpeg1 directly while the stream mode stays at its default, an elementary stream. This
// shows that the MPEG-1 rules depend on the flag and not on a VCD having been asked for.
TEST_F(CheckParam, Mpeg1Rules) {
    p.ve_mpeg1 = 1;
    p.ve_exec_mode = VE_EXEC_MODE_VBR;
    p.ve_i32_pulldown = 1;
    // The pulldown file is requested together with pulldown. Once MPEG-1 switches pulldown off,
    // this flag is cleared as well, and that second step leaves no trace.
    p.ve_i32_file_enable = 1;
    EXPECT_EQ(Check(), S_OK);
    const std::vector<std::string> expected = {
        "ve_exec_mode will be set to VE_EXEC_MODE_CBR. reason: ve_mpeg1",
        "ve_q_scale_type will be set to 0. reason: ve_mpeg1",
        "ve_DVD will be set to 0. reason: ve_mpeg1",
        "ve_i32_pulldown will be set to 0. reason: ve_mpeg1",
        "ve_adjust_q_matrix be set to 0. reason: ve_mpeg1",
    };
    EXPECT_EQ(traces, expected);
    EXPECT_EQ(p.ve_i32_file_enable, 0);  // no pulldown, no pulldown file
}

// Covers two silent corrections: fitting the destination region into the 720 x 480 picture, and
// making the GOP length agree with the P and B counts.
TEST_F(CheckParam, DestinationRegionAndGop) {
    // The members are x, y, w, h. The size is limited first and the region is then shifted back
    // inside: width 800 becomes 720 and x becomes 0; at x 600 with width 200 the sum is 800, so x
    // becomes 720 - 200 = 520; at y 400 with height 100, y becomes 480 - 100 = 380. A region that
    // fits is kept.
    struct Case {
        NolRect dst;
        NolRect want;
    } regions[] = {
        {{100, 0, 800, 480}, {0, 0, 720, 480}},
        {{600, 0, 200, 480}, {520, 0, 200, 480}},
        {{0, 400, 720, 100}, {0, 380, 720, 100}},
        {{8, 8, 704, 464}, {8, 8, 704, 464}},
    };
    for (const auto& c : regions) {
        nol_init_param(&p);
        p.ve_dst_roi = c.dst;
        EXPECT_EQ(Check(), S_OK);
        EXPECT_EQ(p.ve_dst_roi.x, c.want.x);
        EXPECT_EQ(p.ve_dst_roi.y, c.want.y);
        EXPECT_EQ(p.ve_dst_roi.w, c.want.w);
        EXPECT_EQ(p.ve_dst_roi.h, c.want.h);
        EXPECT_TRUE(traces.empty());
    }
    // The expected length is (P + 1) * (B + 1): with P 4 and B 2 that is 5 * 3 = 15, whether 16 or
    // 10 was asked for. With pulldown the P count drops to 3, which gives 4 * 3 = 12.
    struct Gop {
        int P, B, GOP, pulldown;
        int want_P, want_GOP;
    } gops[] = {
        {4, 2, 15, 0, 4, 15},
        {4, 2, 16, 0, 4, 15},
        {4, 2, 10, 0, 4, 15},
        {4, 2, 15, 1, 3, 12},
    };
    for (const auto& g : gops) {
        nol_init_param(&p);
        p.ve_P_cnt = g.P;
        p.ve_B_cnt = g.B;
        p.ve_GOP_cnt = g.GOP;
        p.ve_i32_pulldown = g.pulldown;
        EXPECT_EQ(Check(), S_OK);
        EXPECT_EQ(p.ve_P_cnt, g.want_P);
        EXPECT_EQ(p.ve_GOP_cnt, g.want_GOP);
        // These corrections make no trace, so a caller can learn of them only by reading the
        // struct back.
        EXPECT_TRUE(traces.empty());
    }
}

// A matrix whose enabled flag is 0 is overwritten with the engine's default, while an enabled one
// keeps the caller's values. Both are filled with other values first so that the two outcomes can
// be told apart.
TEST_F(CheckParam, DefaultMatricesFillDisabledOnes) {
    std::memset(p.ve_qmat_intra, 50, 64);
    std::memset(p.ve_qmat_inter, 60, 64);
    p.ve_qmat_inter_enabled = 1;
    EXPECT_EQ(Check(), S_OK);
    EXPECT_EQ(std::memcmp(p.ve_qmat_intra, engine_default_intra_matrix, 64), 0);
    // One entry is enough as a sample, since all 64 were set to 60.
    EXPECT_EQ(p.ve_qmat_inter[17], 60);
}

// What the engine cannot encode is refused with one clear error each.
TEST_F(CheckParam, RefusesWhatTheEngineCannotEncode) {
    // A row is a named edit applied to fresh defaults. The lambdas capture nothing, so they
    // convert to plain function pointers. Several rows come in pairs, where the same value is
    // refused when it would be used and accepted when the settings make it irrelevant, or where a
    // value sits on or just past a limit.
    struct Case {
        const char* what;
        void (*edit)(NolParam*);
        const char* error;  // null: accepted
    } cases[] = {
        {"HD size", [](NolParam* q) { q->ve_w = 1920, q->ve_h = 1080, q->ve_DVD = 0; },
         "Picture size 1920x1080 is not supported: ve_w must be 16 to 768 and ve_h 16 to 576."},
        {"577 lines", [](NolParam* q) { q->ve_h = 577, q->ve_DVD = 0; },
         "Picture size 720x577 is not supported: ve_w must be 16 to 768 and ve_h 16 to 576."},
        {"zero width", [](NolParam* q) { q->ve_w = 0, q->ve_DVD = 0; },
         "Picture size 0x480 is not supported: ve_w must be 16 to 768 and ve_h 16 to 576."},
        {"768 x 576", [](NolParam* q) { q->ve_w = 768, q->ve_h = 576; }, nullptr},
        {"HD size on DVD at 29.97 (the translation makes it 720 x 480)",
         [](NolParam* q) { q->ve_w = 1920, q->ve_h = 1080; }, nullptr},
        {"HD size without video output (the translation makes it 240 x 112)",
         [](NolParam* q) { q->ve_w = 1920, q->ve_h = 1080, q->ve_DVD = 0, q->xe_file_enable = 0; },
         nullptr},
        {"HD size on DVD at 23.976",
         [](NolParam* q) { q->ve_w = 1920, q->ve_h = 1080, q->ve_frate_idx = 1; },
         "Picture size 1920x1080 is not supported: ve_w must be 16 to 768 and ve_h 16 to 576."},
        {"rate 0", [](NolParam* q) { q->ve_frate_idx = 0; },
         "ve_frate_idx[=0] is not supported: the frame-rate index must be 1 to 8."},
        {"rate 9", [](NolParam* q) { q->ve_frate_idx = 9; },
         "ve_frate_idx[=9] is not supported: the frame-rate index must be 1 to 8."},
        {"negative P", [](NolParam* q) { q->ve_P_cnt = -1; },
         "GOP pattern ve_P_cnt[=-1] ve_B_cnt[=2] is not supported: ve_P_cnt must be 0 to 1000 "
         "and ve_B_cnt 0 to 2."},
        {"B 3", [](NolParam* q) { q->ve_B_cnt = 3; },
         "GOP pattern ve_P_cnt[=4] ve_B_cnt[=3] is not supported: ve_P_cnt must be 0 to 1000 "
         "and ve_B_cnt 0 to 2."},
        {"VBR without passes", [](NolParam* q) { q->ve_exec_mode = 2, q->ve_VBR_pass = 0; },
         "ve_VBR_pass[=0] is not supported: a multipass encode needs 1 pass or more."},
        {"MPC without passes", [](NolParam* q) { q->ve_exec_mode = 3, q->ve_VBR_pass = 0; },
         "ve_VBR_pass[=0] is not supported: a multipass encode needs 1 pass or more."},
        {"CBR ignores passes", [](NolParam* q) { q->ve_VBR_pass = 0; }, nullptr},
        {"22050 Hz audio file",
         [](NolParam* q) { q->ae_file_enable = 1, q->ae_sample_freq = 22050; },
         "ae_sample_freq[=22050] is not supported: the audio sampling rate must be 32000, "
         "44100 or 48000 Hz."},
        {"22050 Hz multiplexed",
         [](NolParam* q) { q->xe_exec_mode = XE_EXEC_MODE_PS, q->ae_sample_freq = 22050; },
         "ae_sample_freq[=22050] is not supported: the audio sampling rate must be 32000, "
         "44100 or 48000 Hz."},
        {"702 pixels wide", [](NolParam* q) { q->ve_w = 702, q->ve_DVD = 0; },
         "ve_w[=702] is not supported: the picture width must be a multiple of 16."},
        {"line offset 3", [](NolParam* q) { q->ve_ofs_lines = 3; },
         "ve_ofs_lines[=3] is not supported: the line offset must be 0 to 2."},
        {"line offset -1", [](NolParam* q) { q->ve_ofs_lines = -1; },
         "ve_ofs_lines[=-1] is not supported: the line offset must be 0 to 2."},
        {"line offset 2", [](NolParam* q) { q->ve_ofs_lines = 2; }, nullptr},
        {"line offset 0", [](NolParam* q) { q->ve_ofs_lines = 0; }, nullptr},
        {"22050 Hz without audio", [](NolParam* q) { q->ae_sample_freq = 22050; }, nullptr},
        {"44100 Hz audio file",
         [](NolParam* q) { q->ae_file_enable = 1, q->ae_sample_freq = 44100; }, nullptr},
        {"no sequence header", [](NolParam* q) { q->ve_SEQ_cnt = 0; },
         "ve_SEQ_cnt[=0] is not supported: the GOPs per sequence header must be 1 to 65535."},
        {"endless GOP (named as given)", [](NolParam* q) { q->ve_GOP_cnt = INT_MAX; },
         "ve_GOP_cnt[=2147483647] is not supported: the GOP length in pictures must be 1 to "
         "3003."},
        {"negative GOP becomes the pattern", [](NolParam* q) { q->ve_GOP_cnt = INT_MIN; }, nullptr},
        {"aspect 0", [](NolParam* q) { q->ve_ASR = 0; },
         "ve_ASR[=0] is not supported: the aspect ratio code must be 1 to 14."},
        {"aspect 15", [](NolParam* q) { q->ve_ASR = 15; },
         "ve_ASR[=15] is not supported: the aspect ratio code must be 1 to 14."},
        {"audio mode 4",
         [](NolParam* q) { q->ae_file_enable = 1, q->ae_exec_mode = AE_EXEC_MODE_AC3; },
         "ae_exec_mode[=4] is not supported: the audio mode (Layer II, PCM, WAVE or AIFF) must "
         "be 0 to 3."},
        {"audio mode ignored without audio", [](NolParam* q) { q->ae_exec_mode = INT_MIN; },
         nullptr},
        {"Layer II at 200 kbit/s",
         [](NolParam* q) {
             // Enabling the audio file is what brings the audio settings under the check, because
             // the default elementary stream carries no audio. A rate of 200 is missing from the
             // Layer II list, so it is refused whatever the channel mode.
             q->ae_file_enable = 1, q->ae_exec_mode = AE_EXEC_MODE_MPG, q->ae_mpg_brate = 200;
         },
         "ae_mpg_brate[=200] is not supported: the Layer II bit rate must be 32, 48, 56, 64, 80, "
         "96, 112, 128, 160, 192, 224, 256, 320 or 384 kbit/s."},
        {"Layer II stereo at 32 kbit/s",
         [](NolParam* q) {
             // 32 is a listed rate and passes the first test; it fails the second, which ties the
             // rate to the channel mode. Two channels need 64, or 96 and up.
             q->ae_file_enable = 1, q->ae_exec_mode = AE_EXEC_MODE_MPG,
             q->ae_mpg_mode = AE_MPG_MODE_STEREO, q->ae_mpg_brate = 32;
         },
         "ae_mpg_brate[=32] is not supported with ae_mpg_mode[=1]: a single channel takes 32 to "
         "192 kbit/s, two channels 64 or 96 to 384 kbit/s."},
        {"Layer II mono at 384 kbit/s",
         [](NolParam* q) {
             // The opposite end of the same rule: 384 is listed, but a single channel stops at
             // 192.
             q->ae_file_enable = 1, q->ae_exec_mode = AE_EXEC_MODE_MPG,
             q->ae_mpg_mode = AE_MPG_MODE_MONO, q->ae_mpg_brate = 384;
         },
         "ae_mpg_brate[=384] is not supported with ae_mpg_mode[=0]: a single channel takes 32 to "
         "192 kbit/s, two channels 64 or 96 to 384 kbit/s."},
        {"Layer II mono at 192 kbit/s",
         [](NolParam* q) {
             // The highest rate a single channel may use, so the limit itself must be accepted.
             q->ae_file_enable = 1, q->ae_exec_mode = AE_EXEC_MODE_MPG,
             q->ae_mpg_mode = AE_MPG_MODE_MONO, q->ae_mpg_brate = 192;
         },
         nullptr},
        {"WAVE ignores the Layer II rate",
         [](NolParam* q) { q->ae_file_enable = 1, q->ae_mpg_brate = INT_MAX; }, nullptr},
        {"packet of 0 bytes",
         [](NolParam* q) { q->xe_exec_mode = XE_EXEC_MODE_PS, q->xe_ps_pkt_siz = 0; },
         "xe_ps_pkt_siz[=0] is not supported: the packet size in bytes must be 512 to 65535."},
        {"elementary stream ignores the packet size", [](NolParam* q) { q->xe_ps_pkt_siz = 0; },
         nullptr},
        {"DVD program stream at 15 Mbit/s",
         [](NolParam* q) { q->xe_exec_mode = XE_EXEC_MODE_PS, q->ve_CBR_brate_avg_idx = 37500; },
         "ve_CBR_brate_avg_idx[=37500] is not supported on DVD: with 224 kbit/s audio the program "
         "stream would need a mux rate of 15.80 Mbit/s, and DVD allows 10.08 Mbit/s; the video "
         "rate must be at most 23714 (9485 kbit/s)."},
        {"DVD program stream at the most that fits",
         [](NolParam* q) { q->xe_exec_mode = XE_EXEC_MODE_PS, q->ve_CBR_brate_avg_idx = 23714; },
         nullptr},
        {"DVD program stream with a variable rate (its peaks are capped)",
         [](NolParam* q) {
             // The peak of 37500 is the value refused as a constant rate two rows earlier: 37500 *
             // 400 is 15 Mbit/s. With a variable rate it is accepted, because the peak can be
             // lowered while a constant rate cannot.
             q->xe_exec_mode = XE_EXEC_MODE_PS, q->ve_exec_mode = VE_EXEC_MODE_OPV,
             q->ve_OPV_brate_max_idx = 37500;
         },
         nullptr},
        {"MPEG-2 at 80 Mbit/s (High level)",
         [](NolParam* q) { q->ve_DVD = 0, q->ve_CBR_brate_avg_idx = 200000; }, nullptr},
        {"MPEG-2 above 80 Mbit/s",
         [](NolParam* q) { q->ve_DVD = 0, q->ve_CBR_brate_avg_idx = 200001; },
         "ve_CBR_brate_avg_idx[=200001] is not supported: the MPEG-2 Main profile video rate "
         "must be at most 200000 (80000 kbit/s)."},
        {"variable MPEG-2 peak above 80 Mbit/s",
         [](NolParam* q) {
             // 250000 * 400 is 100 Mbit/s. ve_DVD is cleared so that the general MPEG-2 limit is
             // tested instead of the DVD one, and the error must name the OPV maximum, the field
             // this mode uses.
             q->ve_DVD = 0, q->ve_exec_mode = VE_EXEC_MODE_OPV, q->ve_OPV_brate_max_idx = 250000;
         },
         "ve_OPV_brate_max_idx[=250000] is not supported: the MPEG-2 Main profile video rate "
         "must be at most 200000 (80000 kbit/s)."},
        {"MPEG-1 beyond its rate field",
         [](NolParam* q) { q->ve_mpeg1 = 1, q->ve_CBR_brate_avg_idx = 0x3FFFF; },
         "ve_CBR_brate_avg_idx[=262143] is not supported: the MPEG-1 video rate must be at most "
         "262142 (104856 kbit/s)."},
    };
    for (const auto& c : cases) {
        // The reset has to come before the edit, so that no row inherits an edit or a correction
        // from the row before.
        nol_init_param(&p);
        c.edit(&p);
        const HRESULT hr = Check();
        if (c.error) {
            EXPECT_EQ(hr, E_INVALIDARG) << c.what;
            // Comparing with a list of one text demands exactly one error. A setting that broke
            // two rules must not be reported twice.
            EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.what;
        } else {
            EXPECT_EQ(hr, S_OK) << c.what;
            // Accepted rows check for errors but not for traces, since the check may still correct
            // other fields along the way.
            EXPECT_TRUE(errors.empty()) << c.what;
        }
    }
}

// A path is refused when it does not fit the engine's 255-byte names (UTF-8 bytes count) and its
// file is written or read; a name whose file is not enabled is no fault.
TEST_F(CheckParam, RefusesPathsTooLongForTheEngine) {
    // The names are UTF-16 but the limit counts UTF-8 bytes. U+00E9 takes two bytes, so 127 of
    // them make 254 and fit, while 128 make 256 and do not, although 128 characters look far below
    // 255.
    struct Case {
        std::u16string name;
        bool ok;
    } cases[] = {
        {std::u16string(255, u'a'), true},       {std::u16string(256, u'a'), false},
        {std::u16string(127, u'\u00e9'), true},   // 254 bytes
        {std::u16string(128, u'\u00e9'), false},  // 256 bytes
        {std::u16string(272, u'b'), false},       // fills the field without a NUL
    };
    for (const auto& c : cases) {
        // Both path fields go through the same steps: 0 selects vi_filename and 1 selects
        // ve_i32_filename.
        for (int which = 0; which < 2; ++which) {
            nol_init_param(&p);
            char16_t* field = which == 0 ? p.vi_filename : p.ve_i32_filename;
            // Copies the characters without a terminator. Shorter names end correctly because
            // nol_init_param has just zeroed the field; the name of 272 characters leaves no room
            // for a NUL, so the check must stop at the end of the field by itself.
            std::memcpy(field, c.name.data(), c.name.size() * sizeof(char16_t));
            // Both file flags are still 0 here, so even the names that are too long must pass.
            EXPECT_EQ(Check(), S_OK) << c.name.size() << ": its file is not enabled";
            // The message reads errors[0], which is fine because gtest evaluates it only when the
            // assertion fails, and then the list is not empty.
            ASSERT_TRUE(errors.empty()) << errors[0];
            (which == 0 ? p.vi_file_enable : p.ve_i32_file_enable) = 1;
            // Without pulldown the check would clear ve_i32_file_enable, as the MPEG-1 test shows,
            // and a path that is too long would then be accepted.
            if (which == 1) p.ve_i32_pulldown = 1;  // the pulldown file is written only then
            EXPECT_EQ(Check(), c.ok ? S_OK : E_INVALIDARG) << c.name.size();
            // This has to be an ASSERT: the lines below index errors[0], which would be out of
            // bounds if no error had been reported.
            ASSERT_EQ(errors.size(), c.ok ? 0u : 1u);
            if (!c.ok) {
                const char* prefix =
                    which == 0 ? "vi_filename is too long: " : "ve_i32_filename is too long: ";
                // rfind with position 0 can match only at the start, so a result of 0 means the
                // text begins with the prefix. This proves that the error names the right field of
                // the two.
                EXPECT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
                EXPECT_NE(errors[0].find("at most 255 fit."), std::string::npos);
            }
        }
    }
}

}  // namespace
