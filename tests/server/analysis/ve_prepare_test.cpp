// The input preparation: line operations by picture settings, row analysis of every coded row,
// activities, the black picture, output time codes and the release of an entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis_test_util.h"
#include "ve_analysis.h"

namespace {

using an_test::entry_of;
using an_test::Frame;
using an_test::open_encoder;
using an_test::picture_of;

ve_mb_row_stat raw_stats(const ve_picture_entry& e, int32_t mb) {
    ve_mb_row_stat s;
    std::memcpy(&s, &e.mb_stats[mb], sizeof(s));
    return s;
}

uint8_t ramp(int32_t l, int32_t x) { return static_cast<uint8_t>(20 + 3 * x + 5 * l); }

class Prepare : public ::testing::Test {
  protected:
    void TearDown() override { ve_analysis_use_kernels(nullptr); }
};

// Fill by picture settings on tiny pictures: which line pairs are painted.
struct FillCase {
    const char* name;
    int32_t w, h;
    int16_t top, bottom;
    uint8_t y, c;
    std::vector<int32_t> filled;  // frame lines expected painted
};
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Fill, PaintsTheChosenLinePairsOnly) {
    const FillCase& fc = GetParam();
    open_encoder(fc.w, fc.h, false, [&](engine_param_block& p) {
        p.pic0.fill = 1;
        p.pic0.fill_lines_top = fc.top;
        p.pic0.fill_lines_bottom = fc.bottom;
        p.pic0.fill_Y_val = fc.y;
        p.pic0.fill_C_val = fc.c;
        p.pic0.force_monochrome = 1;
    });
    Frame f;
    f.paint(ramp, 90);
    const std::vector<uint8_t> before = f.bytes();
    ve_input_picture in = picture_of(f, 0);
    ve_prepare_input_picture(&in);
    for (int32_t l = -Frame::kMargin; l < ve_core.mb_height * 16 + Frame::kMargin; ++l) {
        const bool inside = l >= 0 && l < fc.h;
        const bool painted = std::find(fc.filled.begin(), fc.filled.end(), l) != fc.filled.end();
        for (int32_t x = 0; x < fc.w; ++x) {
            const uint8_t* p = f.line(l) + 2 * x;
            const size_t at = size_t(p - f.bytes().data());
            if (painted) {
                ASSERT_EQ(p[0], fc.y) << "line " << l;
                ASSERT_EQ(p[1], fc.c) << "line " << l;
            } else if (inside) {
                ASSERT_EQ(p[0], before[at]) << "line " << l;  // luma kept
                ASSERT_EQ(p[1], 128) << "line " << l;         // monochrome
            } else {
                ASSERT_EQ(p[0], before[at]) << "outside, line " << l;
                ASSERT_EQ(p[1], before[at + 1]) << "outside, line " << l;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    TinyPictures, Fill,
    ::testing::Values(FillCase{"TopZeroStillFillsTheFirstPair", 16, 16, 0, 0, 40, 200, {0, 1}},
                      FillCase{"LetterboxTopAndBottom",
                               32,
                               32,
                               4,
                               6,
                               16,
                               128,
                               {0, 1, 2, 3, 4, 5, 26, 27, 28, 29, 30, 31}},
                      FillCase{"OddWidthLetterbox", 48, 16, 2, 2, 60, 70, {0, 1, 2, 3, 14, 15}},
                      FillCase{"PatternZeroMeansNoFill", 16, 16, 8, 8, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Prepare, HorizontalFilterWorksLineByLineWithoutTouchingTheNextLine) {
    // 48 pixels: not a multiple of 32, and the frame ring's lines follow each other directly.
    open_encoder(48, 32, false, [](engine_param_block& p) {
        p.pic0.h_filter = 1;
        p.pic0.h_filter_idx = 3;
        p.pic0.h_filter_strength = 100;
        p.pic0.h_filter_hpf = 1;
        p.pic0.h_filter_hpf_idx = 8;
        p.pic0.h_filter_hpf_strength = 60;
    });
    Frame f;
    f.paint([](int32_t l, int32_t x) -> uint8_t { return uint8_t((x * 37 + l * 91) & 0xFF); });
    Frame expect = f;
    for (int32_t l = 0; l < 32; ++l)
        ve_line_hfilter(expect.line(l), 96, ve_core.settings[0].line_filter);
    ve_input_picture in = picture_of(f, 0);
    ve_prepare_input_picture(&in);
    EXPECT_EQ(f.bytes(), expect.bytes());
}

TEST_F(Prepare, ActivityOfABlackMacroblockIsLnTwo) {
    open_encoder(16, 16, true);
    Frame f;
    f.paint([](int32_t, int32_t) -> uint8_t { return 0; });
    ve_input_picture in = picture_of(f, 0);
    ve_prepare_input_picture(&in);
    EXPECT_FLOAT_EQ(entry_of(0).mb_stats[0].activity, 0.6931472f);
    EXPECT_FLOAT_EQ(entry_of(0).activity_average, 0.6931472f);
}

TEST_F(Prepare, QualityTwoHundredGivesLogSumPlusDeviation) {
    open_encoder(32, 16, true, [](engine_param_block& p) { p.pic0.q_char_f = 200; });
    Frame f;
    f.paint([](int32_t l, int32_t x) -> uint8_t { return uint8_t(x < 8 ? 30 : 90 + 4 * l); });
    ve_input_picture in = picture_of(f, 0);
    ve_prepare_input_picture(&in);
    const ve_picture_entry& e = entry_of(0);
    float sum = 0.0f;
    uint32_t luma = 0;
    int32_t deviation = 0;
    for (int32_t mb = 0; mb < 2; ++mb) {
        const ve_mb_row_stat s = raw_stats(e, mb);
        const float l = float(std::log(double(s.luma_sum) + 2.0));
        EXPECT_NEAR(e.mb_stats[mb].activity, l + s.deviation, 1e-3) << mb;
        sum += e.mb_stats[mb].activity;
        luma += s.luma_sum;
        deviation += s.deviation;
    }
    EXPECT_GT(deviation, 0);
    EXPECT_FLOAT_EQ(e.activity_average, sum * 0.5f);
    EXPECT_EQ(e.luma_total, luma);
    EXPECT_EQ(e.intra_activity_sum, deviation);
}

TEST_F(Prepare, InterlacedCountTakesContrastAboveThirtyTwo) {
    // Two macroblocks one above the other; the fields differ by 4 in the first (contrast 32) and
    // by 5 in the second (contrast 40).
    open_encoder(16, 32, false);
    Frame f;
    f.paint([](int32_t l, int32_t) -> uint8_t {
        return uint8_t((l & 1) ? 100 : (l < 16 ? 104 : 105));
    });
    ve_input_picture in = picture_of(f, 0);
    in.progressive_frame = 0;
    ve_prepare_input_picture(&in);
    const ve_picture_entry& e = entry_of(0);
    EXPECT_EQ(e.field_contrast[0], 32);
    EXPECT_EQ(e.field_contrast[1], 40);
    EXPECT_EQ(e.interlaced_mb_count, 1);
    EXPECT_EQ(e.progressive_frame, 0);
}

TEST_F(Prepare, MpegOneMeasuresEveryPictureAsProgressive) {
    open_encoder(16, 16, true);
    Frame f;
    f.paint([](int32_t l, int32_t) -> uint8_t { return (l & 1) ? 0 : 200; });
    ve_input_picture in = picture_of(f, 0);
    in.progressive_frame = 0;
    ve_prepare_input_picture(&in);
    EXPECT_EQ(in.progressive_frame, 1);
    EXPECT_EQ(entry_of(0).progressive_frame, 1);
    EXPECT_EQ(entry_of(0).frame_pred_frame_dct, 1);
    EXPECT_EQ(entry_of(0).field_contrast[0], 0);  // frame weights
}

TEST_F(Prepare, RowsBelowTheScheduleAreMeasured) {
    // 352 x 240 MPEG-2 codes 16 macroblock rows; the schedule every 16 lines covers 15.
    open_encoder(352, 240, false);
    ASSERT_EQ(ve_core.mb_height, 16);
    Frame f;
    f.paint([](int32_t l, int32_t) -> uint8_t { return l >= 240 ? 50 : 120; });
    ve_picture_entry& e = entry_of(0);
    std::memset(e.mb_stats, 0x5A, sizeof(ve_mb_stat) * VE_MB_STAT_ENTRIES);
    ve_input_picture in = picture_of(f, 0);
    ve_prepare_input_picture(&in);
    for (int32_t mb = 15 * 22; mb < 16 * 22; ++mb) {
        ASSERT_EQ(raw_stats(e, mb).luma_sum, 256 * 50) << mb;
        ASSERT_EQ(raw_stats(e, mb).deviation, 0) << mb;
    }
    EXPECT_EQ(raw_stats(e, 0).luma_sum, 256 * 120);
}

TEST_F(Prepare, EveryKernelSetPreparesTheSameBytes) {
    auto prepare_with = [](const ve_analysis_kernel_set* set, bool progressive) {
        open_encoder(176, 64, false, [](engine_param_block& p) {
            p.pic0.h_filter = 1;
            p.pic0.h_filter_idx = 5;
            p.pic0.h_filter_strength = 80;
            p.pic0.v_filter = 1;
            p.pic0.v_filter_val = 12;
        });
        ve_analysis_use_kernels(set);
        Frame f;
        f.paint([](int32_t l, int32_t x) -> uint8_t {
            return uint8_t((x * x + 7 * l * l + (l & 1) * 23) & 0xFF);
        });
        ve_input_picture in = picture_of(f, 3);
        in.progressive_frame = progressive ? 1 : 0;
        ve_prepare_input_picture(&in);
        const ve_picture_entry& e = entry_of(3);
        std::vector<uint8_t> out = f.bytes();
        const auto* stats = reinterpret_cast<const uint8_t*>(e.mb_stats);
        out.insert(out.end(), stats, stats + sizeof(ve_mb_stat) * size_t(ve_core.mb_count));
        out.insert(out.end(), e.analysis_plane, e.analysis_plane + VE_ANALYSIS_PLANE_BYTES);
        return out;
    };
    for (bool progressive : {false, true}) {
        const std::vector<uint8_t> reference =
            prepare_with(ve_get_analysis_kernels(VE_KERNELS_PORTABLE), progressive);
        for (int id = 1; id < VE_KERNELS_COUNT; ++id) {
            const ve_analysis_kernel_set* set = ve_get_analysis_kernels(ve_kernel_set_id(id));
            if (!set) continue;
            EXPECT_EQ(prepare_with(set, progressive), reference) << set->name;
        }
    }
}

TEST_F(Prepare, MissingFramesAndForceBlackUseTheBlackPictureWithBaseSettings) {
    open_encoder(64, 48, false, [](engine_param_block& p) {
        p.pic0.fill = 1;
        p.pic0.fill_lines_top = 8;
        p.pic0.fill_lines_bottom = 0;
        p.pic0.fill_Y_val = 235;
        p.pic0.fill_C_val = 128;
        p.pic0.v_filter = 1;
        p.pic0.v_filter_val = 200;
        p.pic[0].tc = TimeCode{0, 0, 0, 2};
        p.pic[0].force_black = 1;
    });
    const size_t black_bytes = size_t(ve_core.stride) * (ve_core.mb_height * 16 + 4) + 3584;
    const std::vector<uint8_t> pristine(ve_black_picture_line0() - 3584,
                                        ve_black_picture_line0() - 3584 + black_bytes);
    Frame f;
    f.paint(ramp);
    ve_input_picture missing{};
    missing.picture_number = 0;
    ve_prepare_input_picture(&missing);
    ASSERT_NE(missing.planes[0], nullptr);
    EXPECT_EQ(missing.settings, &ve_core.settings[0]);
    EXPECT_EQ(missing.planes[1], missing.planes[0] + ve_core.stride);
    const std::vector<ve_mb_stat> first(entry_of(0).mb_stats,
                                        entry_of(0).mb_stats + ve_core.mb_count);
    EXPECT_GT(raw_stats(entry_of(0), 0).luma_sum, 256 * 16);  // the fill applies
    const int32_t last = ve_core.mb_count - 1;
    EXPECT_EQ(raw_stats(entry_of(0), last).luma_sum, 256 * 16);

    // A force-black picture: the same preparation, and no drift from one black picture to the
    // next; the shared black picture itself is never written.
    ve_input_picture forced = picture_of(f, 1, 1);
    ASSERT_TRUE(forced.settings->force_black);
    ve_prepare_input_picture(&forced);
    EXPECT_EQ(forced.planes[0], missing.planes[0]);
    EXPECT_EQ(entry_of(1).settings, &ve_core.settings[0]);
    EXPECT_EQ(std::memcmp(entry_of(1).mb_stats, first.data(), first.size() * sizeof(ve_mb_stat)),
              0);
    EXPECT_EQ(std::memcmp(ve_black_picture_line0() - 3584, pristine.data(), pristine.size()), 0);
}

// What the preparation leaves in an entry: statistics with activities, field contrasts, the
// thumbnails of every macroblock and the picture sums.
struct EntryMeasure {
    std::vector<uint8_t> stats, thumbnails;
    std::vector<int16_t> contrast;
    float activity_reference, activity_average, luma_total_f;
    uint32_t luma_total;
    int32_t intra_activity_sum, interlaced_mb_count;
    bool operator==(const EntryMeasure&) const = default;
};

EntryMeasure measure_of(const ve_picture_entry& e) {
    const ve_core_state& c = ve_core;
    EntryMeasure m{};
    const auto* stats = reinterpret_cast<const uint8_t*>(e.mb_stats);
    m.stats.assign(stats, stats + sizeof(ve_mb_stat) * size_t(c.mb_count));
    m.contrast.assign(e.field_contrast, e.field_contrast + c.mb_count);
    for (int32_t j = 0; j < c.mb_count; ++j)
        for (int32_t r = 0; r < 4; ++r) {
            const uint8_t* t =
                e.analysis_plane + c.mb_table[j].plane_position + VE_ANALYSIS_PLANE_PITCH * r;
            m.thumbnails.insert(m.thumbnails.end(), t, t + 4);
        }
    m.activity_reference = e.activity_reference;
    m.activity_average = e.activity_average;
    m.luma_total_f = e.luma_total_f;
    m.luma_total = e.luma_total;
    m.intra_activity_sum = e.intra_activity_sum;
    m.interlaced_mb_count = e.interlaced_mb_count;
    return m;
}

// Every black picture of an open leaves its entry as the first one did, also an entry that held
// another picture; after a re-open with other settings or another size the black picture is
// measured again (its filled top lines show in the first macroblock).
TEST_F(Prepare, BlackPicturesLeaveTheirEntryAsTheFirstOfTheOpenDid) {
    struct Case {
        int32_t w, h;
        uint8_t fill_y;
        bool progressive;
    };
    for (const Case& k : {Case{64, 48, 235, false}, Case{64, 48, 60, false},
                          Case{48, 32, 60, false}, Case{48, 32, 60, true}}) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " fill " << int(k.fill_y)
                                        << (k.progressive ? " progressive" : ""));
        open_encoder(k.w, k.h, false, [&](engine_param_block& p) {
            p.pic0.fill = 1;
            p.pic0.fill_lines_top = 8;
            p.pic0.fill_lines_bottom = 0;
            p.pic0.fill_Y_val = k.fill_y;
            p.pic0.fill_C_val = 128;
            p.pic0.q_char_f = 60;
        });
        Frame f;
        f.paint(ramp);
        ve_input_picture first{};
        first.picture_number = 0;
        first.progressive_frame = k.progressive ? 1 : 0;
        ve_prepare_input_picture(&first);
        const EntryMeasure expected = measure_of(entry_of(0));
        // The fill paints the line pairs up to the one of line 8: ten lines of the first row.
        EXPECT_EQ(raw_stats(entry_of(0), 0).luma_sum, 16 * (10 * k.fill_y + 6 * 16));

        ve_input_picture other = picture_of(f, 1);
        other.progressive_frame = first.progressive_frame;
        ve_prepare_input_picture(&other);
        ASSERT_FALSE(measure_of(entry_of(1)) == expected);
        ve_input_picture later{};
        later.picture_number = 1 + VE_PICTURE_RING;
        later.progressive_frame = first.progressive_frame;
        ve_prepare_input_picture(&later);
        EXPECT_TRUE(measure_of(entry_of(later.picture_number)) == expected);
    }
}

TEST_F(Prepare, EntryFieldsAndRelease) {
    open_encoder(32, 32, false, [](engine_param_block& p) { p.pic0.no_move = 1; });
    Frame f;
    f.paint(ramp);
    ve_input_picture in = picture_of(f, 70);
    in.cut = 1;
    in.top_field_first = 0;
    in.source_time_code = TimeCode{3, 2, 1, 0};
    ve_prepare_input_picture(&in);
    ve_picture_entry& e = entry_of(70);
    EXPECT_EQ(&e, ve_pool.entries[6]);
    EXPECT_EQ(e.picture_number, 70);
    EXPECT_EQ(e.field_number, 140);
    EXPECT_EQ(e.cut, 1);
    EXPECT_EQ(e.top_field_first, 0);
    EXPECT_EQ(e.no_move[0] + e.no_move[1], 2);
    EXPECT_EQ(e.still[0] + e.still[1], 2);  // motion estimation sees a still picture
    EXPECT_EQ(TimeCodeToWord(e.source_time_code), TimeCodeToWord(TimeCode{3, 2, 1, 0}));
    EXPECT_EQ(e.random, int32_t(ve_core.lcg_table[70]));
    EXPECT_EQ(e.f_code[1][1], -1);
    EXPECT_EQ(e.records[3].list_length, -1);
    EXPECT_EQ(ve_find_picture(70), &e);
    ve_release_input_picture(70);
    EXPECT_EQ(e.picture_number, -1);
    EXPECT_EQ(e.planes[0], nullptr);
    EXPECT_EQ(e.planes[1], nullptr);
    EXPECT_EQ(ve_find_picture(70), nullptr);
}

// Output time codes of pictures of 2, 3, 2 and 3 fields.
TEST_F(Prepare, TimeCodesCountFieldsInPairs) {
    open_encoder(16, 16, false);
    Frame f;
    const int32_t fields[4] = {2, 3, 2, 3};
    const uint32_t origin = TimeCodeToWord(ve_core.param.ve_tc_origin);
    int32_t first = 0;
    for (int32_t n = 0; n < 4; ++n) {
        ve_input_picture in = picture_of(f, n);
        in.field_number = first;
        in.repeat_first_field = fields[n] == 3;
        ve_prepare_input_picture(&in);
        EXPECT_EQ(TimeCodeToWord(entry_of(n).time_code), origin + uint32_t(n)) << n;
        first += fields[n];
    }
    EXPECT_EQ(TimeCodeToWord(ve_core.time_code), origin + 5);
    EXPECT_EQ(ve_core.time_code_fields, 0);
}

TEST_F(Prepare, DropFrameTimeCodesSkipTheFirstTwoFrameNumbers) {
    open_encoder(16, 16, false, [](engine_param_block& p) {
        p.ve_frate_idx = 4;
        p.xe_drop_frame = 1;
        p.ve_tc_origin = TimeCode{28, 59, 0, 0};
    });
    Frame f;
    const uint32_t expect[3] = {TimeCodeToWord(TimeCode{28, 59, 0, 0}),
                                TimeCodeToWord(TimeCode{29, 59, 0, 0}),
                                TimeCodeToWord(TimeCode{2, 0, 1, 0})};
    for (int32_t n = 0; n < 3; ++n) {
        ve_input_picture in = picture_of(f, n);
        ve_prepare_input_picture(&in);
        EXPECT_EQ(TimeCodeToWord(entry_of(n).time_code), expect[n]) << n;
    }
}

}  // namespace
