// End to end: MPEG-2 and MPEG-1 streams (intra only, IPPP and IBBP) coded by the driver and the
// picture coders are decoded by ffmpeg with every error fatal; ffprobe shows the picture types in
// display order; the decode is compared with the source and with the encoder's own
// reconstruction of each anchor, and every kernel set must give the portable set's bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ve_harness.h"
#include "ve_kernels.h"

namespace {

// PSNR of the decode against the source, luma and both chroma planes. The pictures are coded at
// quantiser scale factors of 4 and 9 with the default intra matrix: AC step sizes of about
// W x q / 16 = 2..45 code values on content of gradients, a disc, fine stripes and noise; the
// coding loss measures 41 to 44 dB. 38 dB keeps a margin for other kernel sets and platforms
// while a fault of the syntax, the tables, the scans or the DC handling drops far below it.
constexpr double kSourcePsnr = 38.0;
// The encoder's reconstruction against the decoder's: the same coefficients through two inverse
// transforms that may differ by one in a few samples.
constexpr double kReconPsnr = 45.0;

struct Case {
    const char* name;
    int32_t w, h;
    bool mpeg1, progressive;
    int32_t workers;
    int32_t matrix_set = 2;  // 0..3: matrices weighted 0.25, 0.5, 1, 2 (sent when not default)
    bool dither = false;
    const char* pattern = "I";
    int32_t frames = 5;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class VeEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(VeEndToEnd, DecodesCleanlyAndMatchesSourceAndReconstruction) {
    const Case& c = GetParam();
    vt::HarnessConfig cfg;
    cfg.w = c.w;
    cfg.h = c.h;
    cfg.mpeg1 = c.mpeg1;
    cfg.progressive = c.progressive;
    cfg.workers = c.workers;
    cfg.frames = c.frames;
    cfg.gop_pattern = c.pattern;
    cfg.qscale_factor = 4.0f;
    // Vary the quantiser scale factor so that pictures take different DC precisions.
    cfg.qscale_by_picture = [](int32_t n) { return n % 2 ? 4.0f : 9.0f; };
    cfg.matrix_set = c.matrix_set;
    const bool dither = c.dither;
    cfg.adjust = [dither](engine_param_block& p) {
        p.pic0.intra_dc_precision_10_max = 6;
        p.pic0.intra_dc_precision_9_max = 12;
        if (dither) {
            p.pic0.dither = 1;
            p.pic0.dither_Y_max = 3;
            p.pic0.dither_C_max = 2;
        }
    };

    cfg.sse2 = false;
    const vt::HarnessResult portable = vt::encode_clip(cfg, vt::make_test_frame);
    ASSERT_EQ(portable.failures, 0) << portable.error;
    // Every SIMD set the processor runs gives the portable set's bytes.
    int32_t sets = 0;
    for (ve_kernel_set_id id : {VE_KERNELS_SSE2, VE_KERNELS_AVX2}) {
        if (!ve_get_kernel_set(id)) continue;
        ++sets;
        cfg.sse2 = true;
        cfg.kernel_set = id;
        const vt::HarnessResult simd = vt::encode_clip(cfg, vt::make_test_frame);
        ASSERT_EQ(simd.failures, 0) << simd.error;
        EXPECT_TRUE(portable.stream == simd.stream)
            << ve_get_kernel_set(id)->name << " gives a different stream";
    }
    EXPECT_GE(sets, 1);

    std::vector<vt::Picture420> decoded;
    std::string log;
    const std::string file = std::string(c.name) + (c.mpeg1 ? ".m1v" : ".m2v");
    ASSERT_TRUE(vt::ffmpeg_decode(portable.stream, file, c.w, c.h, &decoded, &log)) << log;
    ASSERT_EQ(decoded.size(), size_t(cfg.frames));
    // Display order and picture types as ffprobe sees them.
    std::string expected_types;
    for (int32_t n = 0; n < cfg.frames; ++n) expected_types += "IPB"[vt::picture_type(cfg, n) - 1];
    EXPECT_EQ(vt::ffprobe_picture_types(portable.stream, file), expected_types);
    for (size_t i = 0; i < decoded.size(); ++i) {
        const double source = vt::psnr_all(decoded[i], portable.source[i]);
        EXPECT_GT(source, kSourcePsnr) << "picture " << i;
        if (portable.recon[i].w == 0) continue;  // B pictures are not reconstructed
        const double recon = vt::psnr_all(decoded[i], portable.recon[i]);
        EXPECT_GT(recon, kReconPsnr) << "picture " << i;
        // No drift: the encoder's reference stays as good as the decoder's picture.
        const double encoder_view = vt::psnr_all(portable.recon[i], portable.source[i]);
        EXPECT_NEAR(encoder_view, source, 0.5) << "picture " << i;
        std::printf(
            "%s picture %zu: dc precision %d, %.2f dB against the source, %.2f dB against "
            "the reconstruction\n",
            c.name, i, portable.dc_precision[i], source, recon);
    }
    if (!c.mpeg1) {
        EXPECT_EQ(portable.dc_precision[0], 1);  // factor 9
        EXPECT_EQ(portable.dc_precision[1], 2);  // factor 4
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VeEndToEnd,
    ::testing::Values(
        Case{"mpeg2_interlaced_720x480", 720, 480, false, false, 1},
        Case{"mpeg2_progressive_352x288", 352, 288, false, true, 1},
        Case{"mpeg2_two_workers_720x576", 720, 576, false, false, 2},
        Case{"mpeg2_matrix_set0_dither_352x288", 352, 288, false, false, 1, 0, true},
        Case{"mpeg2_matrix_set3_352x288", 352, 288, false, true, 1, 3},
        Case{"mpeg1_352x240", 352, 240, true, true, 1},
        Case{"mpeg1_matrix_set1_352x240", 352, 240, true, true, 1, 1},
        Case{"mpeg1_two_workers_352x240", 352, 240, true, true, 2},
        Case{"mpeg2_ippp_progressive_352x288", 352, 288, false, true, 1, 2, false, "IPPP", 15},
        Case{"mpeg2_ippp_interlaced_720x480", 720, 480, false, false, 1, 2, false, "IPPP", 6},
        Case{"mpeg2_ippp_two_workers_720x576", 720, 576, false, false, 2, 2, false, "IPPP", 4},
        Case{"mpeg1_ippp_352x240", 352, 240, true, true, 1, 2, false, "IPPP", 6},
        Case{"mpeg2_ibbp_progressive_352x288", 352, 288, false, true, 1, 2, false, "IBBP", 10},
        Case{"mpeg2_ibbp_interlaced_720x480", 720, 480, false, false, 1, 2, false, "IBBP", 7},
        Case{"mpeg2_ibbp_two_workers_720x576", 720, 576, false, false, 2, 2, false, "IBBP", 7},
        Case{"mpeg1_ibbp_352x240", 352, 240, true, true, 1, 2, false, "IBBP", 10}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Field motion: the texture of the top field moves 6 samples right a frame, that of the bottom
// field `bottom_step` samples. When the fields move apart, no frame vector predicts both while
// each field finds its match in the same field of the reference: field prediction is chosen.
// With both fields moving together frame prediction is.
void make_moving_fields(int32_t n, uint8_t* frame, int32_t w, int32_t h, int32_t bottom_step) {
    for (int32_t r = 0; r < h; ++r) {
        const int32_t shift = n * ((r & 1) ? bottom_step : 6);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t u = x - shift;
            const double v =
                128.0 + 50.0 * std::sin(u * 0.35) + 30.0 * std::cos(r * 0.4 + u * 0.05);
            uint8_t* px = frame + size_t(r) * 2 * w + 2 * x;
            px[0] = uint8_t(std::lround(std::fmin(235.0, std::fmax(16.0, v))));
            px[1] = 128;
        }
    }
}

TEST(VeFieldPrediction, ChosenOnInterlacedMotionOnly) {
    vt::HarnessConfig cfg;
    cfg.w = 176;
    cfg.h = 96;
    cfg.frames = 3;
    cfg.progressive = false;
    cfg.gop_pattern = "IPPP";
    for (const bool interlaced_motion : {true, false}) {
        const int32_t bottom_step = interlaced_motion ? -6 : 6;
        const vt::HarnessResult r =
            vt::encode_clip(cfg, [bottom_step](int32_t n, uint8_t* f, int32_t w, int32_t h) {
                make_moving_fields(n, f, w, h, bottom_step);
            });
        ASSERT_EQ(r.failures, 0) << r.error;
        const vt::PredictionCounts c = vt::ffmpeg_p_prediction_counts(
            r.stream, interlaced_motion ? "fields.m2v" : "frames.m2v");
        const int32_t predicted = c.field + c.frame;
        ASSERT_GT(predicted, 0) << "ffmpeg reported no predicted macroblocks";
        if (interlaced_motion) {
            EXPECT_GT(c.field, 3 * predicted / 4) << c.field << " of " << predicted;
        } else {
            EXPECT_LT(c.field, predicted / 4) << c.field << " of " << predicted;
        }
    }
}

}  // namespace

namespace {

// The (picture type, temporal_reference) of every picture of an elementary stream in coding
// order, with a GOP header marked by type 0.
std::vector<std::pair<int, int>> PictureHeaders(const std::vector<uint8_t>& es) {
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i + 6 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        if (es[i + 3] == 0xB8) out.emplace_back(0, 0);
        if (es[i + 3] == 0x00)
            out.emplace_back((es[i + 5] >> 3) & 7, es[i + 4] << 2 | es[i + 5] >> 6);
    }
    return out;
}

// In an open GOP the B pictures coded after the I picture are shown before it: temporal_reference
// counts from the first of them, so multiplexers and players place every picture where it is shown.
TEST(VeGopOrder, TemporalReferenceCountsFromTheFirstPictureShown) {
    vt::HarnessConfig cfg;
    cfg.w = 64;
    cfg.h = 32;
    cfg.frames = 20;
    cfg.gop = 6;
    cfg.gop_pattern = "IBBP";
    const vt::HarnessResult r = vt::encode_clip(cfg, vt::make_test_frame);
    ASSERT_EQ(r.failures, 0) << r.error;
    // Display order I0 B1 B2 P3 B4 B5 | I6 B7 B8 P9 ...: the second GOP is coded I6 B4 B5 P9 B7 B8.
    const std::vector<std::pair<int, int>> expected = {
        {0, 0}, {1, 0}, {2, 3}, {3, 1}, {3, 2}, {0, 0}, {1, 2}, {3, 0}, {3, 1}, {2, 5},
        {3, 3}, {3, 4}, {0, 0}, {1, 2}, {3, 0}, {3, 1}, {2, 5}, {3, 3}, {3, 4}};
    const std::vector<std::pair<int, int>> got = PictureHeaders(r.stream);
    ASSERT_GE(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "header " << i;
}

}  // namespace
