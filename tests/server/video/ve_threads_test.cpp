// Two workers coding each picture together (I, P and B pictures): the halves, joined, are the
// single worker's stream,
// and both halves use the one DC precision the picture header declares, decided once per
// picture whichever worker arrives first.
#include <gtest/gtest.h>

#include "ve_core.h"
#include "ve_harness.h"

namespace {

TEST(VeTwoWorkers, HalvesJoinIntoTheSingleWorkerStream) {
    struct Case {
        int32_t w, h;
        bool mpeg1, sse2;
        const char* pattern;
        int32_t frames = 12;
    };
    // 352 x 240 MPEG-1 has 15 macroblock rows: the first worker codes 7, the second 8. The
    // longest clip passes the picture ring with the workers preparing and searching ahead.
    const Case cases[] = {
        {352, 240, true, false, "I"},     {352, 288, false, true, "I"},
        {352, 288, false, true, "IPPP"},  {352, 240, true, true, "IPPP"},
        {352, 288, false, false, "IBBP"}, {176, 144, false, true, "IBBP", VE_PICTURE_RING + 10}};
    for (const Case& c : cases) {
        vt::HarnessConfig cfg;
        cfg.w = c.w;
        cfg.h = c.h;
        cfg.mpeg1 = c.mpeg1;
        cfg.sse2 = c.sse2;
        cfg.progressive = c.mpeg1;
        cfg.gop_pattern = c.pattern;
        cfg.frames = c.frames;
        // Factors that move the DC precision from picture to picture.
        cfg.qscale_by_picture = [](int32_t n) { return float(3 + (n * 5) % 11); };
        cfg.adjust = [](engine_param_block& p) {
            p.pic0.intra_dc_precision_10_max = 6;
            p.pic0.intra_dc_precision_9_max = 10;
        };
        ve_reset_core();
        const vt::HarnessResult one = vt::encode_clip(cfg, vt::make_test_frame);
        ASSERT_EQ(one.failures, 0) << one.error;
        cfg.workers = 2;
        ve_reset_core();
        const vt::HarnessResult two = vt::encode_clip(cfg, vt::make_test_frame);
        ASSERT_EQ(two.failures, 0) << two.error;
        EXPECT_TRUE(one.stream == two.stream) << c.w << "x" << c.h << " " << c.pattern;
        for (size_t i = 0; i < two.dc_precision.size(); ++i) {
            EXPECT_EQ(two.job_dc_precision[0][i], two.dc_precision[i]) << "picture " << i;
            EXPECT_EQ(two.job_dc_precision[1][i], two.dc_precision[i]) << "picture " << i;
            EXPECT_EQ(two.dc_precision[i], one.dc_precision[i]) << "picture " << i;
        }
        for (size_t i = 0; i < one.recon.size(); ++i) {
            EXPECT_TRUE(one.recon[i].y == two.recon[i].y) << "picture " << i;
            EXPECT_TRUE(one.recon[i].cb == two.recon[i].cb) << "picture " << i;
        }
    }
}

// The engine moves the row at which the second worker takes over with the halves' coding
// times: every split row must give the single worker's bytes, or the stream would depend on
// timing. The split runs through every row (one row for the first worker, all but one, and each
// between) over I, P and B pictures, interlaced and progressive, in both syntaxes.
TEST(VeTwoWorkers, EverySplitRowGivesTheSingleWorkerStream) {
    struct Case {
        bool mpeg1, progressive;
        const char* pattern;
    };
    const Case cases[] = {{false, false, "IBBP"}, {false, true, "IPPP"}, {true, true, "IBBP"}};
    for (const Case& c : cases) {
        vt::HarnessConfig cfg;
        cfg.w = 176;
        cfg.h = 144;
        cfg.mpeg1 = c.mpeg1;
        cfg.progressive = c.progressive;
        cfg.sse2 = true;
        cfg.gop_pattern = c.pattern;
        cfg.frames = 20;
        ve_reset_core();
        const vt::HarnessResult one = vt::encode_clip(cfg, vt::make_test_frame);
        ASSERT_EQ(one.failures, 0) << one.error;
        cfg.workers = 2;
        // 176 x 144 has 9 macroblock rows (MPEG-1) or 10 (MPEG-2).
        const int32_t rows = c.mpeg1 ? 9 : 10;
        cfg.first_rows_by_index = [rows](int32_t index) { return 1 + index % (rows - 1); };
        ve_reset_core();
        const vt::HarnessResult two = vt::encode_clip(cfg, vt::make_test_frame);
        ASSERT_EQ(two.failures, 0) << two.error;
        EXPECT_TRUE(one.stream == two.stream) << c.pattern << (c.mpeg1 ? " MPEG-1" : " MPEG-2")
                                              << (c.progressive ? " progressive" : " interlaced");
    }
}

}  // namespace
