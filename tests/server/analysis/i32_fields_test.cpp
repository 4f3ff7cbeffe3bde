// The plain field reader (no pulldown detection): frames to pictures, cut flags, the settings
// in force, field records, release of used frames, and the reader's failures.
#include <gtest/gtest.h>

#include <vector>

#include "analysis_test_util.h"
#include "fake_frame_source.h"
#include "ve_analysis.h"

namespace {

using an_test::FakeFrameSource;
using an_test::open_encoder;

// The arguments run from hours down to frames, the reverse of TimeCode's member order, so tc(1, 0,
// 0, 9) is frame 9 of 01:00:00.
TimeCode tc(int32_t h, int32_t m, int32_t s, int32_t f) {
    return TimeCode{uint8_t(f), uint8_t(s), uint8_t(m), uint8_t(h)};
}

class FieldReader : public ::testing::Test {
  protected:
    // Opens the encoder with `adjust` and installs the fake frames (first time code 01:00:00:00).
    void start(const std::function<void(engine_param_block&)>& adjust = {}) {
        open_encoder(32, 32, false, adjust);
        source_.install();
    }
    ve_input_picture next(int32_t expect_result = 0) {
        ve_input_picture d{};
        char err[ENGINE_TEXT_SIZE] = "";
        // A fatal ASSERT cannot be used in a function that returns a value, so a wrong result is
        // only recorded here and the test goes on with whatever d holds.
        EXPECT_EQ(i32_detect_picture(err, 0, -1, &d), expect_result) << err;
        return d;
    }
    FakeFrameSource source_;
};

TEST_F(FieldReader, EachFrameGivesOneTwoFieldPicture) {
    start([](engine_param_block& p) {
        p.ve_top_first = 0;
        p.ve_ofs_lines = 1;
        p.pic0.progressive_frame = 1;
    });
    for (int32_t n = 0; n < 3; ++n) {
        const ve_input_picture d = next();
        EXPECT_EQ(d.picture_number, n);
        EXPECT_EQ(d.field_number, 2 * n);
        EXPECT_EQ(d.top_field_first, 0);
        EXPECT_EQ(d.repeat_first_field, 0);
        EXPECT_EQ(d.progressive_frame, 1);
        EXPECT_EQ(d.settings, &ve_core.settings[0]);
        EXPECT_EQ(TimeCodeToWord(d.source_time_code),
                  TimeCodeToWord(FakeFrameSource::tc_of(source_.first_tc, n)));
        // The top field starts at line ve_ofs_lines, the bottom field one line below.
        EXPECT_EQ(d.planes[1], d.planes[0] + ve_core.stride);
        // Frames 0, 1 and 2 must start with 1, 12 and 23, so a picture that points into another
        // frame's buffer is noticed.
        EXPECT_EQ(d.planes[0][0], uint8_t(n * 11 + 1));
        EXPECT_EQ(d.planes[2], nullptr);
        const i32_frame_entry& f = i32_reader.ring[n];
        EXPECT_EQ(f.fields[1].field_number, 2 * n + 1);
        // 65536 marks a statistic that was not measured; the plain reader leaves even the last of
        // the sixteen at it.
        EXPECT_EQ(f.fields[0].statistics[15], 65536.0f);
        EXPECT_EQ(f.fields[1].picture_position, 0xFF);
        EXPECT_EQ(i32_reader.pictures[n].layout, 0);
    }
    // Three pictures ask for exactly three frames, each once and in order: this mode reads nothing
    // ahead.
    EXPECT_EQ(source_.requested, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(FieldReader, CutFlagsFromKeyFramesInOutPointsAndChapters) {
    start([](engine_param_block& p) {
        p.xe_TCi_enable = 1;
        p.xe_TCi = tc(1, 0, 0, 1);
        p.xe_TCo_enable = 1;
        p.xe_TCo = tc(1, 0, 0, 9);
        // The chapters stand out of order in the table, and frames 4, 5 and 6 must each be cut, so
        // the look-up cannot stop at the first entry that is still to come.
        p.chap[0].tc = tc(1, 0, 0, 6);
        p.chap[1].tc = tc(1, 0, 0, 4);
        p.chap[2].tc = tc(1, 0, 0, 5);
    });
    source_.key_frames = {3};
    std::vector<int32_t> cuts;
    for (int32_t n = 0; n < 11; ++n) cuts.push_back(next().cut);
    // In point 01:00:00:01 (frames 0, 1), key frame 3, chapters at 4 (frame 4 passes 4 only),
    // 5 and 6, out point 01:00:00:09 (frames 9, 10).
    EXPECT_EQ(cuts, (std::vector<int32_t>{1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1}));
}

TEST_F(FieldReader, PictureSettingsFollowTheTimeCodes) {
    start([](engine_param_block& p) {
        p.pic[0].tc = tc(1, 0, 0, 2);
        p.pic[0].progressive_frame = 1;
        p.pic[1].tc = tc(1, 0, 0, 4);
    });
    std::vector<const ve_picture_setting*> in_force;
    for (int32_t n = 0; n < 6; ++n) in_force.push_back(next().settings);
    const ve_picture_setting* s = ve_core.settings;
    // settings[0] holds pic0 and settings[i + 1] holds pic[i], in force from its time code on:
    // frames 0 and 1 come before both entries, 2 and 3 use pic[0], 4 and 5 use pic[1].
    EXPECT_EQ(in_force, (std::vector<const ve_picture_setting*>{s, s, s + 1, s + 1, s + 2, s + 2}));
}

TEST_F(FieldReader, FramesGoBackOnceTheirPictureIsResolved) {
    start();
    char err[ENGINE_TEXT_SIZE];
    for (int32_t n = 0; n < 200; ++n) {
        ve_input_picture d = next();
        ve_prepare_input_picture(&d);
        ASSERT_EQ(i32_resolve_fields(err, n), 0) << err;
        ASSERT_EQ(source_.held(), 0) << n;  // no frame held past its use
    }
    std::vector<int32_t> order(200);
    for (int32_t n = 0; n < 200; ++n) order[size_t(n)] = n;
    EXPECT_EQ(source_.released, order);
    EXPECT_FALSE(source_.released_wrong_buffer);
    EXPECT_EQ(i32_resolve_fields(err, 5), -1);  // already given back
}

TEST_F(FieldReader, AFullRingIsRefusedInsteadOfOverwritten) {
    start();
    for (int32_t n = 0; n < kI32RingFrames; ++n) next();
    char err[ENGINE_TEXT_SIZE] = "";
    ve_input_picture d{};
    // No picture has been resolved, so every slot is taken. The refusal must use up nothing: once
    // picture 0 is given back, the next one is numbered kI32RingFrames, without a gap.
    EXPECT_EQ(i32_detect_picture(err, 0, -1, &d), -2);
    EXPECT_NE(std::string(err).find("still in use"), std::string::npos) << err;
    ASSERT_EQ(i32_resolve_fields(err, 0), 0);
    EXPECT_EQ(i32_detect_picture(err, 0, -1, &d), 0);
    EXPECT_EQ(d.picture_number, kI32RingFrames);
}

TEST_F(FieldReader, SourceResultsPassUnchanged) {
    start();
    source_.error_at = 2;
    next();
    next();
    // The literal is unsigned and becomes the int32_t -2147467259; the source's own code must come
    // back, not one of the reader's, such as -2.
    next(0x80004005);
    EXPECT_EQ(i32_reader.pictures_out, 2);
}

}  // namespace
