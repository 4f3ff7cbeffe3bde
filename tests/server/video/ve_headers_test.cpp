// Header writers: the exact fields of sequence, GOP and picture headers and their extensions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ve_bits.h"
#include "ve_core.h"
#include "ve_headers.h"
#include "ve_tables.h"
#include "ve_test_util.h"

namespace {

class VeHeaders : public ::testing::Test {
  protected:
    void SetUp() override {
        ve_reset_core();
        ve_core.param = vt::default_params(720, 576, false);
        ve_core.param.ve_frate_idx = 3;
        std::memcpy(intra_, ve_default_intra_matrix, 64);
        std::memcpy(inter_, ve_ramp_inter_matrix, 64);
        buf_.assign(4096, 0xFFFFFFFFu);
        buf_[0] = 0;
    }
    int32_t sequence() { return ve_put_sequence_header(buf_.data(), 0, 0, 0, intra_, inter_); }
    int32_t picture(int32_t type, int32_t f00 = 1, int32_t f01 = 2, int32_t f10 = 3,
                    int32_t f11 = 4, int32_t timing = 0, int64_t bytes = 0) {
        return ve_put_picture_header(buf_.data(), 0, 17, 0, 12, timing, type, 1, 0, 0, 0, 2, 1, f00,
                                     f01, f10, f11, bytes);
    }
    vt::BitReader reader(int32_t end) { return vt::BitReader(buf_.data(), 0, end); }

    uint8_t intra_[64];
    uint8_t inter_[64];
    std::vector<uint32_t> buf_;
};

TEST_F(VeHeaders, SequenceHeaderAndExtensionOfMainProfile) {
    ve_core.param.ve_exec_mode = VE_EXEC_MODE_CBR;
    ve_core.param.ve_CBR_brate_avg_idx = 15000;
    ve_core.param.ve_VBV_buffer_size_idx = 112;
    const int32_t end = sequence();
    vt::BitReader r = reader(end);
    EXPECT_EQ(r.read(32), 0x1B3u);
    EXPECT_EQ(r.read(12), 720u);
    EXPECT_EQ(r.read(12), 576u);
    EXPECT_EQ(r.read(4), 2u);  // aspect ratio 4:3
    EXPECT_EQ(r.read(4), 3u);  // 25 frames/s
    EXPECT_EQ(r.read(18), 15000u);
    EXPECT_EQ(r.read(1), 1u);
    EXPECT_EQ(r.read(10), 112u);
    EXPECT_EQ(r.read(1), 0u);  // constrained_parameters_flag
    EXPECT_EQ(r.read(1), 0u);  // default intra matrix: not loaded
    EXPECT_EQ(r.read(1), 1u);  // the ramp non-intra matrix is not flat: loaded
    for (int32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(r.read(8), ve_ramp_inter_matrix[ve_zigzag_scan[i]]) << i;
    }
    r.align();
    const int32_t ext = r.position();
    EXPECT_EQ(r.read(32), 0x1B5u);
    EXPECT_EQ(r.read(4), 1u);
    EXPECT_EQ(r.read(8), 0x48u);
    EXPECT_EQ(r.read(1), 0u);  // progressive_sequence
    EXPECT_EQ(r.read(2), 1u);  // 4:2:0
    EXPECT_EQ(r.read(2), 0u);
    EXPECT_EQ(r.read(2), 0u);
    EXPECT_EQ(r.read(12), 0u);  // bit_rate_extension
    EXPECT_EQ(r.read(1), 1u);
    EXPECT_EQ(r.read(8), 0u);  // vbv_buffer_size_extension
    EXPECT_EQ(r.read(1), 0u);
    EXPECT_EQ(r.read(7), 0u);
    EXPECT_EQ(end - ext, 96);  // the extension with its start code takes 96 bits
    EXPECT_EQ(buf_[uint32_t(end) >> 5], 0u);
}

TEST_F(VeHeaders, BitRateByMode) {
    struct Case {
        int32_t mode, dvd, expected;
    };
    ve_core.param.ve_CBR_brate_avg_idx = 15000;
    ve_core.param.ve_OPV_brate_max_idx = 22000;
    ve_core.param.ve_VBR_brate_max_idx = 21000;
    const Case cases[] = {
        {VE_EXEC_MODE_OPV, 0, 22000}, {VE_EXEC_MODE_OPV, 1, 24500},  {VE_EXEC_MODE_VBR, 0, 21000},
        {VE_EXEC_MODE_VBR, 1, 24500}, {VE_EXEC_MODE_MPVA, 1, 24500}, {VE_EXEC_MODE_CBR, 1, 15000},
        {VE_EXEC_MODE_MPC, 1, 15000},
    };
    for (const Case& c : cases) {
        ve_core.param.ve_exec_mode = c.mode;
        ve_core.param.ve_DVD = c.dvd;
        sequence();
        vt::BitReader r = reader(200);
        r.read(32 + 32);
        EXPECT_EQ(int32_t(r.read(18)), c.expected) << "mode " << c.mode << " dvd " << c.dvd;
    }
}

TEST_F(VeHeaders, BitRateBeyondEighteenBitsGoesToTheExtension) {
    ve_core.param.ve_exec_mode = VE_EXEC_MODE_CBR;
    ve_core.param.ve_CBR_brate_avg_idx = 300000;
    const int32_t end = sequence();
    vt::BitReader r = reader(end);
    r.read(64);
    EXPECT_EQ(r.read(18), 37856u);
    r.seek(end - 96 + 32 + 4 + 8 + 1 + 2 + 2 + 2);
    EXPECT_EQ(r.read(12), 1u);
}

// Main profile at the lowest level whose limits hold the sequence.
TEST_F(VeHeaders, ProfileAndLevelHoldTheSequence) {
    struct Case {
        int32_t w, h, frate_idx, rate_idx;
        uint32_t indication;
    } cases[] = {
        {720, 576, 3, 37500, 0x48},   // 15 Mbit/s: Main level
        {720, 480, 4, 125000, 0x46},  // 50 Mbit/s: High-1440
        {720, 480, 4, 175000, 0x44},  // 70 Mbit/s: High level
        {720, 480, 7, 15000, 0x46},   // 59.94 frame/s
        {768, 576, 3, 15000, 0x46},   // wider than 720
    };
    for (const Case& c : cases) {
        ve_core.param.ve_w = c.w;
        ve_core.param.ve_h = c.h;
        ve_core.param.ve_frate_idx = c.frate_idx;
        ve_core.param.ve_exec_mode = VE_EXEC_MODE_CBR;
        ve_core.param.ve_CBR_brate_avg_idx = c.rate_idx;
        const int32_t end = sequence();
        vt::BitReader r = reader(end);
        r.seek(end - 96 + 32 + 4);
        EXPECT_EQ(r.read(8), c.indication)
            << c.w << "x" << c.h << " rate " << c.frate_idx << " at " << c.rate_idx;
    }
}

TEST_F(VeHeaders, MatricesAreSentInZigzagOrderWhenNotDefault) {
    intra_[9] = 99;  // raster index 9 is zigzag position 4
    for (uint8_t& v : inter_) v = 16;
    const int32_t end = sequence();
    vt::BitReader r = reader(end);
    r.read(32 + 12 + 12 + 4 + 4 + 18 + 1 + 10 + 1);
    ASSERT_EQ(r.read(1), 1u);
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(r.read(8), intra_[ve_zigzag_scan[i]]);
    EXPECT_EQ(r.read(1), 0u);  // flat non-intra matrix: not loaded
}

TEST_F(VeHeaders, Mpeg1SequenceHeaderHasNoExtension) {
    ve_core.param = vt::default_params(352, 240, true);
    ve_core.param.ve_mpeg1_cpf = 1;
    const int32_t end = sequence();
    vt::BitReader r = reader(end);
    r.read(32 + 12 + 12 + 4 + 4 + 18 + 1 + 10);
    EXPECT_EQ(r.read(1), 1u);  // constrained_parameters_flag
    // 94 header bits, two flags and the non-intra matrix: 608 bits, no extension after them.
    EXPECT_EQ(end, 608);
}

TEST_F(VeHeaders, SequenceDisplayExtension) {
    ve_core.param.ve_seq_dpy_ext_enabled = 1;
    ve_core.param.ve_seq_dpy_ext_video_format = 2;
    ve_core.param.ve_seq_dpy_ext_color_description = 1;
    ve_core.param.ve_seq_dpy_ext_color_primaries = 5;
    ve_core.param.ve_seq_dpy_ext_transfer_characteristics = 6;
    ve_core.param.ve_seq_dpy_ext_matrix_coefficients = 7;
    ve_core.param.ve_seq_dpy_ext_display_w = 704;
    ve_core.param.ve_seq_dpy_ext_display_h = 576;
    const int32_t end = sequence();
    vt::BitReader r = reader(end);
    r.seek(end - 96);
    EXPECT_EQ(r.read(32), 0x1B5u);
    EXPECT_EQ(r.read(4), 2u);
    EXPECT_EQ(r.read(3), 2u);
    EXPECT_EQ(r.read(1), 1u);
    EXPECT_EQ(r.read(8), 5u);
    EXPECT_EQ(r.read(8), 6u);
    EXPECT_EQ(r.read(8), 7u);
    EXPECT_EQ(r.read(14), 704u);
    EXPECT_EQ(r.read(1), 1u);
    EXPECT_EQ(r.read(14), 576u);
}

TEST_F(VeHeaders, GopHeaderAndUserDataRoom) {
    int32_t end = ve_put_gop_header(buf_.data(), 0, 1, 1, 2, 3, 4, 1);
    EXPECT_EQ(vt::bit_string(buf_.data(), 32, 27), vt::B("1 00001 000010 1 000011 000100 1 0"));
    EXPECT_EQ(end, 64);
    ve_core.param.ve_USCC_room_enabled = 1;
    std::fill(buf_.begin(), buf_.end(), 0xFFFFFFFFu);
    buf_[0] = 0;
    end = ve_put_gop_header(buf_.data(), 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(end, 64 + 960);
    for (int32_t w = 2; w < 33; ++w) EXPECT_EQ(buf_[size_t(w)], 0u) << w;
}

TEST_F(VeHeaders, IPictureHeaderAndCodingExtension) {
    ve_core.param.ve_exec_mode = VE_EXEC_MODE_OPV;
    const int32_t end = picture(1);
    vt::BitReader r = reader(end);
    EXPECT_EQ(r.read(32), 0x100u);
    EXPECT_EQ(r.read(10), 5u);  // temporal_reference 17 - 12
    EXPECT_EQ(r.read(3), 1u);
    EXPECT_EQ(r.read(16), 0xFFFFu);
    EXPECT_EQ(r.read(1), 0u);  // extra_bit_picture
    r.align();
    EXPECT_EQ(r.read(32), 0x1B5u);
    EXPECT_EQ(r.read(4), 8u);
    EXPECT_EQ(vt::bit_string(buf_.data(), r.position(), 16), "1111111111111111");
    r.read(16);
    EXPECT_EQ(r.read(2), 2u);  // intra_dc_precision
    EXPECT_EQ(r.read(2), 3u);  // frame picture
    EXPECT_EQ(r.read(1), 1u);  // top_field_first
    EXPECT_EQ(r.read(1), 0u);  // frame_pred_frame_dct
    EXPECT_EQ(r.read(1), 0u);  // concealment_motion_vectors
    EXPECT_EQ(r.read(1), 1u);  // q_scale_type of the defaults
    EXPECT_EQ(r.read(1), 1u);  // intra_vlc_format
    EXPECT_EQ(r.read(1), 1u);  // alternate_scan
    EXPECT_EQ(r.read(1), 0u);  // repeat_first_field
    EXPECT_EQ(r.read(1), 0u);  // chroma_420_type
    EXPECT_EQ(r.read(1), 0u);  // progressive_frame
    EXPECT_EQ(r.read(1), 0u);  // composite_display_flag
    EXPECT_EQ(end % 32, 0);
    EXPECT_EQ(end, 32 * 5);
}

TEST_F(VeHeaders, PredictedPictureHeaders) {
    // MPEG-2 P: forward_f_code 7 in the header, the real f_codes in the extension.
    int32_t end = picture(2);
    vt::BitReader r = reader(end);
    r.read(32 + 10 + 3 + 16);
    EXPECT_EQ(r.read(4), 7u);
    EXPECT_EQ(r.read(1), 0u);
    r.align();
    r.read(36);
    EXPECT_EQ(r.read(16), 0x12FFu);
    // MPEG-2 B: both codes 7.
    end = picture(3);
    r = reader(end);
    r.read(32 + 10 + 3 + 16);
    EXPECT_EQ(r.read(8), 0x77u);
    r.align();
    r.read(36);
    EXPECT_EQ(r.read(16), 0x1234u);
    // MPEG-1: the forward and backward codes of the picture, no extension.
    ve_core.param = vt::default_params(352, 240, true);
    end = picture(3);
    r = reader(end);
    r.read(32 + 10 + 3 + 16);
    EXPECT_EQ(r.read(4), 1u);
    EXPECT_EQ(r.read(4), 3u);
    EXPECT_EQ(r.read(1), 0u);
    EXPECT_EQ(end, 96);
}

TEST_F(VeHeaders, VbvDelay) {
    engine_param_block& p = ve_core.param;
    ve_core.vbv_bytes_per_unit[0] = 1000.0;
    ve_core.vbv_start[0] = 50000.0;
    ve_core.vbv_bytes_per_unit[1] = 500.0;
    ve_core.vbv_start[1] = 10000.0;
    ve_core.vbv_bit_rate = 4.0e6f;
    for (int32_t mode : {VE_EXEC_MODE_OPV, VE_EXEC_MODE_VBR, VE_EXEC_MODE_MPVA}) {
        p.ve_exec_mode = mode;
        EXPECT_EQ(ve_vbv_delay(10, 20000), 0xFFFFu) << mode;
    }
    p.ve_exec_mode = VE_EXEC_MODE_CBR;
    p.ve_ignore_vbv = 1;
    EXPECT_EQ(ve_vbv_delay(10, 20000), 0xFFFFu);
    p.ve_ignore_vbv = 0;
    // (10 x 1000 + 50000 - 20004) x 8 x 90000 / 4e6 = 7199.28
    EXPECT_EQ(ve_vbv_delay(10, 20000), 7199u);
    // (60000 - 20006) x 0.18 = 7198.92: rounded, not truncated.
    EXPECT_EQ(ve_vbv_delay(10, 20002), 7199u);
    EXPECT_EQ(ve_vbv_delay(0, 60000), 0u);       // negative occupancy
    EXPECT_EQ(ve_vbv_delay(10000, 0), 0xFFFFu);  // beyond 16 bits
    // Three gigabytes into a run the counts still resolve single bytes:
    // (240000 x 12500 + 50000 - 3000009996 - 4) x 8 x 90000 / 6e6 = 40000 x 0.12 = 4800.
    ve_core.vbv_bytes_per_unit[0] = 12500.0;
    ve_core.vbv_bit_rate = 6.0e6f;
    EXPECT_EQ(ve_vbv_delay(240000, 3000009996LL), 4800u);
    ve_core.vbv_bit_rate = 4.0e6f;
    p.ve_exec_mode = VE_EXEC_MODE_MPC;
    // (10 x 500 + 10000 - 4) x 8 x 90000 / 4e6 = 2699.28
    EXPECT_EQ(ve_vbv_delay(10, 0), 2699u);
    // The header carries it.
    const int32_t end = picture(1, 1, 2, 3, 4, 10, 0);
    vt::BitReader r = reader(end);
    r.read(32 + 13);
    EXPECT_EQ(r.read(16), 2699u);
}

// For 4:2:0 chroma_420_type equals progressive_frame.
TEST_F(VeHeaders, Chroma420TypeFollowsProgressiveFrame) {
    for (const int32_t progressive : {0, 1}) {
        const int32_t end = ve_put_picture_header(buf_.data(), 0, 17, 0, 12, 0, 1, 1, 0,
                                                  progressive, 0, 2, 1, -1, -1, -1, -1, 0);
        vt::BitReader r = reader(end);
        r.read(32 + 10 + 3 + 16 + 1);
        r.align();
        r.read(32 + 4 + 16 + 2 + 2 + 1 + 1 + 1 + 1 + 1 + 1 + 1);
        EXPECT_EQ(r.read(1), uint32_t(progressive)) << "chroma_420_type";
        EXPECT_EQ(r.read(1), uint32_t(progressive)) << "progressive_frame";
    }
}

TEST_F(VeHeaders, SvcdScanInformationOnIPicturesOnly) {
    ve_core.param.xe_exec_mode = XE_EXEC_MODE_SVCD;
    int32_t end = picture(1);
    ASSERT_EQ(end, 32 * 5 + 160);
    vt::BitReader r = reader(end);
    r.seek(32 * 5);
    EXPECT_EQ(r.read(32), 0x1B2u);
    EXPECT_EQ(r.read(8), 0x10u);
    EXPECT_EQ(r.read(8), 0x0Eu);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(r.read(8), 0xFFu);
    EXPECT_EQ(r.read(16), 0u);
    EXPECT_EQ(picture(2), 32 * 6);  // P and B headers are one word longer
    EXPECT_EQ(picture(3), 32 * 6);
}

}  // namespace
