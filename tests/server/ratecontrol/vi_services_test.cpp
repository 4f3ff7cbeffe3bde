// The services behind INolVinfo: navigation, time codes, named positions, user limits, the plan
// commit and the check of a stream file against the records.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <memory>

#include "vi_test_util.h"

namespace {

using vitest::Clip;
using vitest::ViFileTest;

// Five GOPs of 18 pictures, with tops at 0, 18, 36, 54 and 72. The length differs from the 15 used
// in other tests here, and 90 is both the picture count and the index just past the last record.
Clip Gops18() {
    Clip c;
    c.pictures = 90;
    c.gop = 18;
    c.bytes = [](int32_t i) { return i % 18 == 0 ? 40000.0f : 12000.0f; };
    return c;
}

TEST_F(ViFileTest, GopNavigation) {
    open_clip(Gops18());
    // Every picture of the first GOP, its top included, must lead to 18, so the search starts
    // after the given index.
    for (int32_t i = 0; i < 18; ++i) EXPECT_EQ(vi_gop_next(i), 18) << i;
    EXPECT_EQ(vi_gop_next(80), 72);  // the last GOP: its own top
    EXPECT_EQ(vi_gop_top(40), 36);
    EXPECT_EQ(vi_gop_prev(36), 18);  // from a top: the previous GOP
    EXPECT_EQ(vi_gop_prev(40), 36);  // from inside: its own top
    // 90 is accepted as the end position: stepping back from it gives the last GOP's top, while
    // asking for its own top leaves it at 90.
    EXPECT_EQ(vi_gop_prev(90), 72);
    EXPECT_EQ(vi_gop_top(90), 90);
    // Out-of-range indexes clamp.
    EXPECT_EQ(vi_gop_top(-5), 0);
    EXPECT_EQ(vi_gop_top(1000), 90);
    // This call rounds up to a GOP top but answers with an existing record: -7 clamps to 0, which
    // is already a top, 19 moves on to 36, and 500 ends at 89 instead of 90.
    EXPECT_EQ(vi_frame_idx_to_next_gop(-7), 0);
    EXPECT_EQ(vi_frame_idx_to_next_gop(19), 36);
    EXPECT_EQ(vi_frame_idx_to_next_gop(500), 89);
}

TEST_F(ViFileTest, SegmentNavigation) {
    Clip c = Gops18();
    // Two segments, 0 to 35 and 36 to 89; the second starts on a GOP top.
    c.edit = [](int32_t i, vi_record& r) { r.chapter = i == 0 || i == 36; };
    open_clip(c);
    EXPECT_EQ(vi_seg_top(50), 36);
    EXPECT_EQ(vi_seg_top(30), 0);
    EXPECT_EQ(vi_seg_next(5), 36);
    EXPECT_EQ(vi_seg_next(40), 90);  // no later chapter: the end
    // Unlike vi_gop_prev, which goes from inside a GOP to that GOP's own top, this skips the top
    // of the current segment (36) and lands on the one before.
    EXPECT_EQ(vi_seg_prev(40), 0);
    EXPECT_EQ(vi_seg_prev(90), 36);
}

TEST_F(ViFileTest, OnlyChapterOnTheFirstRecordLeadsToTheEnd) {
    open_clip(Gops18());
    // The samples cover a GOP's top, its last picture, its inside and the last record, since none
    // of these may be taken for a segment boundary.
    for (int32_t i : {0, 17, 18, 60, 89}) EXPECT_EQ(vi_seg_next(i), 90) << i;
}

TEST_F(ViFileTest, TimeCodeToPicture) {
    open_clip(Gops18());
    EXPECT_EQ(vi_tc_to_frame_idx(vitest::time_code_of(0)), 0);
    EXPECT_EQ(vi_tc_to_frame_idx(vitest::time_code_of(47)), 47);
    EXPECT_EQ(vi_tc_to_frame_idx(MakeTimeCode(0, 0, 0, 0)), 0);
    // Nine hours lies far beyond 90 pictures, so the last record is the answer, not the end
    // position 90.
    EXPECT_EQ(vi_tc_to_frame_idx(MakeTimeCode(9, 0, 0, 0)), 89);
}

TEST_F(ViFileTest, PictureReadCarriesTheDistanceToTheNextPicture) {
    open_clip();
    // Size comes from the gap between neighbouring offsets: 1750 - 1000 = 750. Picture 59 has no
    // successor, so its size reads 0, and indexes outside 0 to 59 are refused rather than clamped.
    rec(3).ofs = 1000;
    rec(4).ofs = 1750;
    NolVInfoPic p{};
    ASSERT_EQ(vi_pic_get(3, &p), 0);
    EXPECT_EQ(p.byt_all, 750);
    EXPECT_EQ(p.frame_idx, 3);
    ASSERT_EQ(vi_pic_get(59, &p), 0);
    EXPECT_EQ(p.byt_all, 0);
    EXPECT_EQ(vi_pic_get(60, &p), -1);
    EXPECT_EQ(vi_pic_get(-1, &p), -1);
}

TEST_F(ViFileTest, PositionsStaySortedAndNamesAreCut) {
    open_clip();
    // The return value is the slot the entry lands in. Picture 10 is added after picture 20 yet
    // also gets slot 0, because the table is ordered by time code and the earlier entry moves up.
    EXPECT_EQ(vi_pos_add(err_, "second", 20), 0);
    EXPECT_EQ(vi_pos_add(err_, "first", 10), 0);
    EXPECT_EQ(vi_pos_add(err_, "a name of thirty characters..", 30), 2);
    EXPECT_EQ(vi_pos_add(err_, "renamed", 10), 0);  // the same time code keeps its slot
    TimeCode tc{};
    char name[VI_POSITION_NAME_BYTES];
    ASSERT_TRUE(vi_pos_get(0, &tc, name));
    EXPECT_STREQ(name, "renamed");
    EXPECT_EQ(tc, vitest::time_code_of(10));
    ASSERT_TRUE(vi_pos_get(2, &tc, name));
    // 23 characters survive the cut, and the stored name still ends in a terminator.
    EXPECT_STREQ(name, "a name of thirty charac");
    EXPECT_FALSE(vi_pos_get(3, &tc, name));
    EXPECT_FALSE(vi_pos_get(VI_POSITIONS, &tc, name));
    EXPECT_EQ(vi_pos_del(err_, vitest::time_code_of(10)), 0);
    // Deleting closes the gap, so the entry for picture 20 moves down to slot 0.
    ASSERT_TRUE(vi_pos_get(0, &tc, name));
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(vi_pos_del(err_, vitest::time_code_of(11)), 0);  // absent: nothing happens
    EXPECT_EQ(vi_pos_del_all(err_), 0);
    EXPECT_FALSE(vi_pos_get(0, &tc, name));
}

TEST_F(ViFileTest, PositionOfAPictureOutsideTheFileIsRefused) {
    open_clip();
    EXPECT_EQ(vi_pos_add(err_, "x", 60), -1);
    EXPECT_NE(std::string(err_).find("Picture 60"), std::string::npos);
    EXPECT_EQ(vi_pos_add(err_, "x", -1), -1);
}

TEST_F(ViFileTest, FullPositionTableDropsTheFirstEntry) {
    Clip c;
    // The clip has to be long enough for pictures 995 and 999 to exist, as positions outside the
    // file are refused.
    c.pictures = 1000;
    open_clip(c);
    // Ascending pictures fill the slots in order, so entry i is expected in slot i.
    for (int32_t i = 0; i < VI_POSITIONS; ++i) ASSERT_EQ(vi_pos_add(err_, "p", i), i);
    EXPECT_EQ(vi_pos_add(err_, "late", 999), VI_POSITIONS - 1);
    TimeCode tc{};
    char name[VI_POSITION_NAME_BYTES];
    ASSERT_TRUE(vi_pos_get(0, &tc, name));
    // Picture 0 was pushed out and the rest moved down one slot, which leaves picture 1 first.
    EXPECT_EQ(tc, vitest::time_code_of(1));
    // An earlier time code into the full table: the last entry goes.
    EXPECT_EQ(vi_pos_add(err_, "early", 995), VI_POSITIONS - 1);
    // 995 sorts before 999 but after all the others, so it takes the last slot in place of "late".
    ASSERT_TRUE(vi_pos_get(VI_POSITIONS - 1, &tc, name));
    EXPECT_STREQ(name, "early");
}

TEST_F(ViFileTest, UserLimitsCoverWholeGops) {
    open_clip();  // GOPs of 15
    ASSERT_EQ(vi_user_bit_alloc_set(err_, 5, 20, 2000000.0, 8000000.0), 0) << err_;
    // Bits per second become bytes per field: 0.0625 is 1/8 for bytes times 1/2 for two fields a
    // frame, giving about 4170.8 here.
    const float lo = float(2000000.0 * 0.0625 / 29.97003);
    EXPECT_EQ(rec(14).user_byt_gop_min_field, 0.0f);  // before the next I picture
    EXPECT_NEAR(rec(15).user_byt_gop_min_field, lo, 0.01f);
    EXPECT_NEAR(rec(29).user_byt_gop_min_field, lo, 0.01f);  // to the end of the GOP of 19
    EXPECT_EQ(rec(30).user_byt_gop_min_field, 0.0f);
    ASSERT_EQ(vi_user_lock(err_, 0, 15), 0);
    EXPECT_EQ(rec(0).user_lock, 1);
    EXPECT_EQ(rec(14).user_lock, 1);
    EXPECT_EQ(rec(15).user_lock, 0);
    // Clearing removes the lock as well as the rate limits.
    ASSERT_EQ(vi_user_bit_alloc_clear(err_, 0, 60), 0);
    EXPECT_EQ(rec(0).user_lock, 0);
    EXPECT_EQ(rec(20).user_byt_gop_min_field, 0.0f);
}

TEST_F(ViFileTest, UserLimitsOutsideTheRecordsWriteNothing) {
    open_clip();
    EXPECT_EQ(vi_user_lock(err_, -100, 100000), 0);  // clamped to the records
    EXPECT_EQ(rec(59).user_lock, 1);
    // A range wholly past the last record succeeds without writing; only unusable rates, negative
    // or not a number, give -1.
    EXPECT_EQ(vi_user_lock(err_, 60, 90), 0);
    EXPECT_EQ(vi_user_bit_alloc_set(err_, 100, 200, 1.0, 2.0), 0);
    EXPECT_EQ(vi_user_bit_alloc_set(err_, 0, 60, -1.0, 2.0), -1);
    EXPECT_EQ(vi_user_bit_alloc_set(err_, 0, 60, 1.0, std::nan("")), -1);
    EXPECT_NE(std::string(err_).find("User bit rates"), std::string::npos);
}

TEST_F(ViFileTest, PlanCommitChoosesTheFullMatrixSetWhenNotScalable) {
    Clip c;
    // Sequence headers fall on pictures 0 and 30. Only those records get a matrix set index; the
    // others are expected to hold -1.
    c.edit = [](int32_t i, vi_record& r) {
        r.force_seq_hdr = i % 30 == 0;
        r.work.plan_qsv = 3.0f;
        r.work.plan_byt = float(i);
    };
    vitest::write_clip(path_, c);
    auto block = std::make_unique<engine_param_block>();
    engine_default_params(block.get());
    // Must be set before vi_open, which receives the block; that is why this test opens the clip
    // itself instead of using open_clip.
    block->ve_adjust_q_matrix = 0;  // the matrices are never scaled
    ASSERT_EQ(vi_open(err_, block.get(), path_.c_str(), 0, nullptr, 1), 0) << err_;
    ASSERT_EQ(vi_plan_set(err_), 0) << err_;
    EXPECT_EQ(rec(0).qsv_scl_idx, 2);
    EXPECT_EQ(rec(30).qsv_scl_idx, 2);
    EXPECT_EQ(rec(1).qsv_scl_idx, -1);
    // The commit carries the work figures over into plan, so picture 7 shows the 7 bytes written
    // to its work fields.
    EXPECT_FLOAT_EQ(rec(7).plan.plan_byt, 7.0f);
}

TEST_F(ViFileTest, PlanCommitScalesTheMatricesOfQuietSections) {
    Clip c;
    c.edit = [](int32_t i, vi_record& r) {
        r.force_seq_hdr = i % 30 == 0;
        // Each header is judged by its own section: qsv 3 in pictures 0 to 29 selects index 1, and
        // qsv 30 from picture 30 on selects index 2.
        r.work.plan_qsv = i < 30 ? 3.0f : 30.0f;
    };
    open_clip(c);  // the default matrices with ve_adjust_q_matrix: halvable, not quarterable
    ASSERT_TRUE(vi_get_matrix_limits().halvable);
    ASSERT_EQ(vi_plan_set(err_), 0) << err_;
    EXPECT_EQ(rec(0).qsv_scl_idx, 1);
    EXPECT_EQ(rec(30).qsv_scl_idx, 2);
}

// --- Stream check
// ----------------------------------------------------------------------------------

class ViStreamCheck : public ViFileTest {
  protected:
    // A stream with a start code at every picture's offset (pictures of 100 bytes).
    void write_stream(int32_t pictures, bool start_codes = true) {
        // The 0x55 filler cannot form the 00 00 01 prefix by chance, so start codes exist only
        // where the loop puts them.
        std::vector<uint8_t> s(size_t(pictures) * 100, 0x55);
        for (int32_t i = 0; i < pictures && start_codes; ++i) {
            s[size_t(i) * 100] = 0;
            s[size_t(i) * 100 + 1] = 0;
            s[size_t(i) * 100 + 2] = 1;
        }
        vitest::write_bytes(stream_path(), s);
    }
    std::string stream_path() const { return (dir_ / "clip.m2v").string(); }
    void open_with_offsets() {
        Clip c;
        c.edit = [](int32_t i, vi_record& r) {
            // Offsets and sizes must agree with the 100-byte spacing in write_stream, or the
            // matching case would fail.
            r.ofs = int64_t(i) * 100;
            r.bytes_exp = 100;
        };
        open_clip(c);
    }
};

TEST_F(ViStreamCheck, MatchingStreamReportsEveryRecord) {
    open_with_offsets();
    write_stream(60);
    EXPECT_EQ(vi_check_video_es(err_, stream_path().c_str()), 60) << err_;
}

TEST_F(ViStreamCheck, ShortStreamChecksTheFirstPictureOnly) {
    open_with_offsets();
    // One picture is 100 bytes, while the records describe 60; the result counts the pictures
    // checked, not the records.
    write_stream(1);
    EXPECT_EQ(vi_check_video_es(err_, stream_path().c_str()), 1) << err_;
}

TEST_F(ViStreamCheck, StreamWithoutStartCodesIsAMismatch) {
    open_with_offsets();
    write_stream(60, false);
    EXPECT_EQ(vi_check_video_es(err_, stream_path().c_str()), -1);
    EXPECT_STREQ(err_, "Mismatch between video stream file and video information file");
}

TEST_F(ViStreamCheck, MissingStreamIsReported) {
    open_with_offsets();
    // The stream is never written in this test, so the path does not exist.
    EXPECT_EQ(vi_check_video_es(err_, stream_path().c_str()), -1);
    EXPECT_NE(std::string(err_).find("not found"), std::string::npos);
}

TEST_F(ViStreamCheck, UnreadableStreamIsAFailureNotASuccess) {
    open_with_offsets();
    // A folder opens but cannot be read (nor its size taken): never a success.
    std::filesystem::create_directories(stream_path());
    EXPECT_EQ(vi_check_video_es(err_, stream_path().c_str()), -1);
    EXPECT_NE(err_[0], '\0');
}

}  // namespace
