// ve_open_encoder: geometry, matrices and quantiser tables, picture settings with their line
// filters and dither tables, the motion search tables, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine_diag.h"
#include "ve_core.h"
#include "ve_test_util.h"

namespace {

class VeOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        ve_reset_core();
        engine_reset_errors();
    }
    engine_param_block params(int32_t w, int32_t h, bool mpeg1) {
        return vt::default_params(w, h, mpeg1);
    }
    void open(const engine_param_block& p) { ASSERT_EQ(ve_open_encoder(&p), 0); }
};

TEST_F(VeOpen, MacroblockGeometry) {
    struct Case {
        int32_t w, h;
        bool mpeg1;
        int32_t mbw, mbh;
    };
    const Case cases[] = {
        {720, 480, false, 45, 30}, {720, 576, false, 45, 36}, {352, 240, true, 22, 15},
        {720, 496, false, 45, 32},  // an MPEG-2 picture always has an even number of rows
        {352, 288, true, 22, 18},  {704, 480, false, 44, 30},
    };
    for (const Case& c : cases) {
        open(params(c.w, c.h, c.mpeg1));
        EXPECT_EQ(ve_core.mb_width, c.mbw) << c.w << "x" << c.h;
        EXPECT_EQ(ve_core.mb_height, c.mbh) << c.w << "x" << c.h;
        EXPECT_EQ(ve_core.mb_count, c.mbw * c.mbh);
        EXPECT_EQ(ve_core.stride, 2 * c.w);
    }
    const ve_mb_info& m = ve_core.mb_table[2 * 44 + 3];  // 704 x 480: row 2, column 3
    EXPECT_EQ(m.source_offset, 2 * 16 * 1408 + 3 * 32);
    EXPECT_EQ(m.recon_luma_offset, 2 * 15360 + 3 * 16 + 30752);
    EXPECT_EQ(m.recon_cb_offset, 2 * 7680 + 3 * 8 + 30752);
    EXPECT_EQ(m.recon_cr_offset, m.recon_cb_offset + 480);
    EXPECT_EQ(m.plane_position, 2 * 1024 + 3 * 4 + 8224);
    EXPECT_EQ(m.row_edge, 0);
    EXPECT_EQ(ve_core.mb_table[2 * 44].row_edge, 1);
    EXPECT_EQ(ve_core.mb_table[2 * 44 + 43].row_edge, 1);
}

TEST_F(VeOpen, PictureSizesBeyondTheBuffersAreRefused) {
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{800, 576}, std::pair{720, 608}}) {
        engine_reset_errors();
        const engine_param_block p = params(w, h, false);
        EXPECT_EQ(ve_open_encoder(&p), -1) << w << "x" << h;
        EXPECT_EQ(ve_core.opened, 0);
        EXPECT_GT(engine_get_error_count(), 0);
    }
    open(params(768, 576, false));  // the largest size still fits
    EXPECT_EQ(ve_core.mb_width, 48);
}

TEST_F(VeOpen, MatrixSetsAndQuantiserTables) {
    engine_param_block p = params(720, 480, false);
    p.ve_qmat_intra_enabled = 1;
    std::memcpy(p.ve_qmat_intra, ve_default_intra_matrix, 64);
    p.ve_qmat_intra[5] = 200;
    p.ve_qmat_intra[0] = 12;
    p.ve_qmat_inter_enabled = 1;
    std::memset(p.ve_qmat_inter, 16, 64);
    p.ve_q_scale_type = 0;
    open(p);
    EXPECT_EQ(ve_core.matrix_sets[2][0][5], 200);  // set 2 maps 16 to 16
    EXPECT_EQ(ve_core.matrix_sets[3][0][5], 255);  // 400 is above 254
    EXPECT_EQ(ve_core.matrix_sets[1][0][5], 100);
    EXPECT_EQ(ve_core.matrix_sets[0][1][7], 8);  // 16 x 0.25 = 4 is raised to 8
    EXPECT_EQ(ve_core.matrix_sets[3][1][7], 32);
    for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(ve_core.matrix_sets[s][0][0], 8) << s;
    EXPECT_FLOAT_EQ(ve_core.matrix_set_factor[0], 4.0f);
    EXPECT_FLOAT_EQ(ve_core.matrix_set_weight[3], 2.0f);

    // Intra DC lanes scale for the DC precision.
    for (int32_t dc = 0; dc < 3; ++dc) {
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(ve_core.quant_intra[2][dc][7][x], 1 << (10 + dc));
    }
    // Non-intra, flat weight 16 at quantiser_scale 2: the four (0, 0) words are 4096 for a level
    // of the full size, 3584 as the levels are decided at seven eighths.
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(ve_core.quant_inter[2][1][x], 3584);
    // Intra (1, 0) with W = 16 and q = 2: 8192 / 32 x 2 C3 / C2 x C4 in all four lanes.
    ve_core_state& c = ve_core;
    const double ck[5] = {1, 0, std::cos(2 * M_PI / 16), std::cos(3 * M_PI / 16),
                          std::cos(4 * M_PI / 16)};
    const int16_t expect = int16_t(std::floor(8192.0 / 32 * 2 * ck[3] / ck[2] * ck[4] + 0.5));
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(c.quant_intra[2][0][1][(1 * 8 + 0) * 4 + x], expect);
    // Intra (0, 1): 8192 / (2 x 16) x 16 / C4 x cos((2x + 1) pi / 16).
    for (int32_t x = 0; x < 4; ++x) {
        const double v = 8192.0 / 32 * 16 / ck[4] * std::cos((2 * x + 1) * M_PI / 16);
        EXPECT_EQ(c.quant_intra[2][0][1][1 * 4 + x], int16_t(std::floor(v + 0.5))) << x;
    }
    // Dequantisation rows: W x quantiser_scale.
    EXPECT_EQ(c.dequant[2][0][5][5], 200 * 10);
    EXPECT_EQ(c.dequant[2][1][31][63], 16 * 62);
    EXPECT_EQ(c.dequant[3][0][31][5], 255 * 62);
}

TEST_F(VeOpen, QuantiserScaleTablesBySyntax) {
    engine_param_block p = params(720, 480, false);
    p.ve_q_scale_type = 1;
    open(p);
    EXPECT_EQ(ve_core.qscale_by_code[25], 64);
    EXPECT_EQ(ve_core.qcode_by_scale[62], 25);
    EXPECT_EQ(ve_core.qcode_by_scale[63], 25);
    p.ve_q_scale_type = 0;
    open(p);
    EXPECT_EQ(ve_core.qscale_by_code[25], 50);
    EXPECT_EQ(ve_core.qcode_by_scale[1], 1);
    open(params(352, 240, true));
    EXPECT_EQ(ve_core.qcode_by_scale[1], 2);
}

TEST_F(VeOpen, PseudoRandomTable) {
    open(params(720, 480, false));
    EXPECT_EQ(ve_core.lcg_table[0], 1103527590u);
    EXPECT_EQ(ve_core.lcg_table[1], 2524885223u);
    EXPECT_EQ(ve_core.lcg_table[255], 3713980161u);
}

TEST_F(VeOpen, PictureSettingsAreValidatedAndSorted) {
    engine_param_block p = params(720, 480, false);
    p.pic0.h_filter = 1;
    p.pic0.h_filter_idx = 0;  // switched off
    p.pic0.intra_dc_precision_10_max = 50;
    p.pic0.intra_dc_precision_9_max = 80;
    p.pic[0] = p.pic0;
    p.pic[0].tc = TimeCodeFromWord(0x01000500);
    p.pic[0].h_filter_idx = 12;  // clamped to 10
    p.pic[0].q_char_f = 0;
    p.pic[1] = p.pic0;
    p.pic[1].tc = TimeCodeFromWord(0x01000100);
    p.pic[1].v_filter = 1;
    p.pic[1].v_filter_val = 0;  // switched off
    p.pic[1].q_char_f = 250;
    p.pic[2] = p.pic[1];  // the same time code: both remain
    p.pic[3].tc = TimeCodeFromWord(0);
    p.pic[4] = p.pic[1];  // after the end of the list: ignored
    open(p);
    ASSERT_EQ(ve_core.settings_count, 4);
    const ve_picture_setting* s = ve_core.settings;
    EXPECT_EQ(TimeCodeToWord(s[0].tc), 0u);
    EXPECT_EQ(TimeCodeToWord(s[1].tc), 0x01000100u);
    EXPECT_EQ(TimeCodeToWord(s[2].tc), 0x01000100u);
    EXPECT_EQ(TimeCodeToWord(s[3].tc), 0x01000500u);
    EXPECT_EQ(s[0].h_filter_on, 0);
    EXPECT_EQ(ve_core.param.pic0.h_filter, 0);
    EXPECT_EQ(s[3].h_filter_on, 1);
    EXPECT_EQ(ve_core.param.pic[0].h_filter_idx, 10);
    EXPECT_FLOAT_EQ(s[3].quality, 1.0f);
    EXPECT_FLOAT_EQ(s[1].quality, 200.0f);
    EXPECT_EQ(ve_core.param.pic[1].v_filter, 0);
    EXPECT_EQ(s[1].v_filter_val, 0);
    EXPECT_EQ(s[0].dc_precision_by_q[49], 2);
    EXPECT_EQ(s[0].dc_precision_by_q[50], 1);
    EXPECT_EQ(s[0].dc_precision_by_q[79], 1);
    EXPECT_EQ(s[0].dc_precision_by_q[80], 0);
    EXPECT_EQ(s[0].ALS, 2);
    // MPEG-1: 8-bit DC and zigzag scan only.
    p.ve_mpeg1 = 1;
    p.ve_w = 352;
    p.ve_h = 240;
    open(p);
    for (int32_t q = 0; q < 128; ++q) EXPECT_EQ(ve_core.settings[0].dc_precision_by_q[q], 0);
    EXPECT_EQ(ve_core.settings[0].ALS, 0);
}

TEST_F(VeOpen, FillAndForceBlackFields) {
    engine_param_block p = params(720, 480, false);
    p.pic0.fill = 1;
    p.pic0.fill_Y_val = 0x20;
    p.pic0.fill_C_val = 0x90;
    p.pic0.fill_lines_top = 8;
    p.pic0.fill_lines_bottom = 6;
    p.pic0.force_black = 1;
    p.pic0.h_filter = 1;
    p.pic0.h_filter_idx = 4;
    p.pic0.v_filter = 1;
    p.pic0.v_filter_val = 3;
    open(p);
    const ve_picture_setting& s = ve_core.settings[0];
    EXPECT_EQ(s.fill_first_line, 8);
    EXPECT_EQ(s.fill_end_line, 474);
    EXPECT_EQ(s.fill_word, 0x90209020u);
    EXPECT_EQ(s.h_filter_on, 0);
    EXPECT_EQ(s.v_filter_val, 0);
}

TEST_F(VeOpen, LineFilterDesign) {
    // Centre taps of rows 1, 12, 24, 36 and 47 of the design table.
    EXPECT_DOUBLE_EQ(ve_line_filter_row_centre(0), 1.0);
    EXPECT_NEAR(ve_line_filter_row_centre(1), 0.143375, 1e-6);
    EXPECT_NEAR(ve_line_filter_row_centre(12), 0.252378, 1e-6);
    EXPECT_NEAR(ve_line_filter_row_centre(24), 0.499759, 1e-6);
    EXPECT_NEAR(ve_line_filter_row_centre(36), 0.749869, 1e-6);
    EXPECT_NEAR(ve_line_filter_row_centre(47), 0.979233, 1e-6);
    for (int32_t r = 2; r < 48; ++r) {
        EXPECT_GT(ve_line_filter_row_centre(r), ve_line_filter_row_centre(r - 1)) << r;
    }
    int16_t f[128];
    auto taps_sum = [&f] {
        int32_t sum = 0;
        for (int32_t i = 0; i < 15; ++i) sum += f[1 + i];
        return sum;
    };
    // Strength 0: the identity.
    ve_design_line_filter(f, 1, 8, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(f[1 + 7], 4096);
    EXPECT_EQ(taps_sum(), 4096);
    // A full low-pass plus a high-pass boost: symmetric, sum 4096, four copies.
    ve_design_line_filter(f, 1, 6, 1, 100, 1, 6, 0, 25);
    EXPECT_EQ(taps_sum(), 4096);
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(f[1 + i], f[1 + 14 - i]);
    for (int32_t start : {22, 43, 64}) {
        for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(f[start + i], f[1 + i]);
    }
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[16], 0);
    EXPECT_EQ(f[79], 0);
}

TEST_F(VeOpen, SecondFilterIndexStaysInsideTheDesignTable) {
    // index 10 and index2 255 would select row 295 of a 48-row table.
    engine_param_block p = params(720, 480, false);
    p.pic0.h_filter = 1;
    p.pic0.h_filter_idx = 10;
    p.pic0.h_filter_idx2 = 255;
    p.pic0.h_filter_strength = 100;
    p.pic0.h_filter_hpf = 1;
    p.pic0.h_filter_hpf_idx = 10;
    p.pic0.h_filter_hpf_idx2 = 200;
    p.pic0.h_filter_hpf_strength = 50;
    open(p);
    EXPECT_EQ(ve_core.param.pic0.h_filter_idx2, 7);
    EXPECT_EQ(ve_core.param.pic0.h_filter_hpf_idx2, 7);
    int16_t expect[128];
    ve_design_line_filter(expect, 1, 10, 7, 100, 1, 10, 7, 50);
    EXPECT_EQ(std::memcmp(expect, ve_core.settings[0].line_filter, sizeof(expect)), 0);
}

TEST_F(VeOpen, DitherTables) {
    engine_param_block p = params(720, 480, false);
    open(p);
    for (int32_t k = 0; k < 8; ++k) {
        for (int32_t i = 0; i < VE_DITHER_TABLE_WORDS; ++i) {
            ASSERT_EQ(ve_core.settings[0].dither_intra[k][i], 0);
        }
    }
    p.pic0.dither = 1;
    p.pic0.dither_Y_max = 4;
    p.pic0.dither_C_max = 2;
    open(p);
    const ve_picture_setting& s = ve_core.settings[0];
    // Table 0, luma entry 0: pattern 0 gives 0; floor((0 - 8) / 16 x 8 + 0.3) = -4.
    EXPECT_EQ(s.dither_intra[0][0], -4);
    // Entry 17 (row 1, column 1): pattern value 4: floor(-4 / 16 x 8 + 0.3) = -2.
    EXPECT_EQ(s.dither_intra[0][17], -2);
    // Chroma of table 0 uses pattern 7 (value 3 at 0, 0) and offset 0.5: floor(-5/16 x 4 + 0.5).
    EXPECT_EQ(s.dither_intra[0][256], -1);
    // The second group has half the amplitude: floor(-0.5 x 4 + 0.3) = -2.
    EXPECT_EQ(s.dither_inter[0][0], -2);
    // Table 1, entry 0: pattern 16: floor(8 / 16 x 8 + 0.7) = 4.
    EXPECT_EQ(s.dither_intra[1][0], 4);
    for (int32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.dither_intra[k]) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.dither_inter[k]) % 16, 0u);
    }
}

TEST_F(VeOpen, ChapterListIsSortedAndEnded) {
    engine_param_block p = params(720, 480, false);
    p.chap[0].tc = TimeCodeFromWord(0x01000300);
    p.chap[1].tc = TimeCodeFromWord(0x01000100);
    p.chap[2].tc = TimeCodeFromWord(0x01000200);
    p.chap[3].tc = TimeCodeFromWord(0);
    p.chap[4].tc = TimeCodeFromWord(0x01000050);
    open(p);
    EXPECT_EQ(ve_core.chapters[0], 0x01000100u);
    EXPECT_EQ(ve_core.chapters[1], 0x01000200u);
    EXPECT_EQ(ve_core.chapters[2], 0x01000300u);
    EXPECT_EQ(ve_core.chapters[3], 0u);
}

TEST_F(VeOpen, MotionSearchTables) {
    open(params(720, 576, false));
    const ve_core_state& c = ve_core;
    EXPECT_EQ(c.vector_limit_x, 1023);
    EXPECT_EQ(c.vector_limit_y, 255);
    // First macroblock: nothing above or left of the picture.
    EXPECT_EQ(c.vector_range[0][0], 0);
    EXPECT_EQ(c.vector_range[0][2], 0);
    EXPECT_EQ(c.vector_range[0][1], 1023);  // Main Level's horizontal limit
    EXPECT_EQ(c.vector_range[0][3], 255);
    // Last macroblock: nothing right of or below it.
    const int16_t* last = c.vector_range[45 * 36 - 1];
    EXPECT_EQ(last[1], 0);
    EXPECT_EQ(last[3], 0);
    EXPECT_EQ(last[5], 0);
    EXPECT_EQ(last[0], -1023);
    EXPECT_EQ(c.raster_index[45 + 2], 3 * 64 + 2 + 4);
    // Position table: outside the picture maps to the first or last column and row.
    EXPECT_EQ(c.position_table[0], 2 * 64 + 4);
    EXPECT_EQ(c.position_table[0x2020], 2 * 64 + 4);
    EXPECT_EQ(c.position_table[0x2020 + 4 * 256 + 8], 3 * 64 + 2 + 4);
    EXPECT_EQ(c.position_table[0xDFFF], (35 + 2) * 64 + 44 + 4);
    // Windows: MPEG-2 half-widths 124 columns and 28 (fields 27) rows; clipped at the picture.
    const int32_t e = 2 * 64 + 4;  // the first macroblock's element
    EXPECT_EQ(c.frame_window[e][0], 0x2020);
    EXPECT_EQ(c.frame_window[e][1], 0x2020 + 27 * 256 + 123);
    EXPECT_EQ(c.field_window[e][1], 0x2020 + 26 * 256 + 123);

    open(params(352, 240, true));
    EXPECT_EQ(ve_core.vector_limit_x, 255);  // the check cleared the constrained flag
    engine_param_block p = params(352, 240, true);
    p.ve_VBV_buffer_size_idx = 20;
    p.ve_CBR_brate_avg_idx = 2875;
    p.ve_mpeg1_cpf = 1;
    open(p);
    ASSERT_EQ(ve_core.param.ve_mpeg1_cpf, 1);
    EXPECT_EQ(ve_core.vector_limit_x, 127);
    EXPECT_EQ(ve_core.frame_window[e][1], 0x2020 + 11 * 256 + 11);
}

TEST_F(VeOpen, ScanListsRunBoustrophedon) {
    open(params(64, 16, true));  // one row of four macroblocks
    const ve_core_state& c = ve_core;
    EXPECT_EQ(c.list_length, 4);
    const int32_t one_row[] = {-1, 132, 133, 134, 135, -1};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(c.scan_list[i], one_row[i]) << i;
    open(params(48, 32, true));  // two rows of three
    const int32_t two_rows[] = {-1, 132, 133, 134, 198, 197, 196, -1};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(c.scan_list[i], two_rows[i]) << i;
    const int32_t odd[] = {-1, 133, 198, 196, -1};
    const int32_t even[] = {-1, 132, 134, 197, -1};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c.odd_list[i], odd[i]) << i;
        EXPECT_EQ(c.even_list[i], even[i]) << i;
    }
    const int32_t raster[] = {-1, 132, 133, 134, 196, 197, 198, -1};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(c.raster_list[i], raster[i]) << i;
}

// The motion-search state of a picture entry as an open leaves it: every candidate element at its
// own position, cleared costs, vectors and statistics, the analysis plane's border pattern.
void expect_reset_entry(const ve_picture_entry& e) {
    const ve_me_record& r = e.records[1];
    EXPECT_EQ(r.list_length, -1);
    const int32_t el = 3 * 64 + 7;  // grid row 3, column 7
    const uint16_t own = uint16_t(0x2020 + 1 * 1024 + 3 * 4);
    EXPECT_EQ(r.frame[el].best_position, own);
    EXPECT_EQ(r.frame[el].own_position, own);
    EXPECT_EQ(r.frame[el].best_cost, 0);
    EXPECT_EQ(r.frame[200].best_cost, 0);
    EXPECT_EQ(r.top[el].own_position, own);
    EXPECT_EQ(r.bottom[el].own_position, own + 256);
    EXPECT_EQ(r.vectors[10].frame_x, 0);
    EXPECT_EQ(e.mb_stats[3].luma_sum, 0);
    EXPECT_EQ(e.analysis_plane[0], 0);
    EXPECT_EQ(e.analysis_plane[1], 255);
    EXPECT_EQ(e.analysis_plane[2 * 256], 255);
}

// Leaves marks in the motion-search state of entry e that a reset clears.
void mark_entry(ve_picture_entry* e) {
    e->records[1].frame[200].best_cost = 77;
    e->records[1].frame[3 * 64 + 7].best_position = 5;
    e->records[1].vectors[10].frame_x = 9;
    e->records[1].list_length = 12;
    e->mb_stats[3].luma_sum = 300;
}

TEST_F(VeOpen, PictureEntriesAreReset) {
    open(params(720, 480, false));
    ve_picture_entry* e = ve_take_picture_entry(5);
    ASSERT_EQ(e, ve_pool.entries[5]);
    expect_reset_entry(*e);
    e->picture_number = 5;
    e->ready[0] = e->ready[1] = 1;
    mark_entry(e);
    EXPECT_EQ(ve_find_picture(5), e);
    EXPECT_EQ(ve_find_picture(69), nullptr);
    open(params(720, 480, false));
    EXPECT_EQ(ve_find_picture(5), nullptr);
    EXPECT_EQ(e->picture_number, -1);
    EXPECT_EQ(e->records[1].list_length, -1);
    // The buffers are reset when the entry is next taken, by any picture of its slot.
    EXPECT_EQ(ve_take_picture_entry(69), e);
    expect_reset_entry(*e);
    EXPECT_EQ(ve_core.time_code.h, 1);
}

TEST_F(VeOpen, AnEntryTakenAgainInOnePassKeepsItsState) {
    // A slot's next picture starts from what the one before it left (as when the open reset
    // every entry at once); only the next open clears it.
    open(params(720, 480, false));
    ve_picture_entry* e = ve_take_picture_entry(7);
    mark_entry(e);
    EXPECT_EQ(ve_take_picture_entry(7 + VE_PICTURE_RING), e);
    EXPECT_EQ(e->records[1].frame[200].best_cost, 77);
    EXPECT_EQ(e->records[1].vectors[10].frame_x, 9);
    EXPECT_EQ(e->mb_stats[3].luma_sum, 300);
    open(params(720, 480, false));
    ve_take_picture_entry(7);
    expect_reset_entry(*e);
}

TEST_F(VeOpen, AResetCoreClearsAnEntryTakenBefore) {
    open(params(720, 480, false));
    ve_picture_entry* e = ve_take_picture_entry(2);
    mark_entry(e);
    e->field_contrast[4] = 11;
    e->records[2].scan_list[6] = 33;
    e->analysis_plane[0] = 200;
    ve_reset_core();
    open(params(720, 480, false));
    e = ve_take_picture_entry(2);
    expect_reset_entry(*e);
    EXPECT_EQ(e->field_contrast[4], 0);
    EXPECT_EQ(e->records[2].scan_list[6], 0);
}

}  // namespace
