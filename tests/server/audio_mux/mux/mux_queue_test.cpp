// The access-unit queues and the decoder buffer model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_diag.h"
#include "xe_au_queue.h"
#include "xe_std.h"

namespace {

constexpr double kNtsc = double(30000.0f / 1001.0f);

class VideoQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { xe_video_queue_init(kNtsc, 6000000); }

    // Queues one picture of `size` bytes filled with `fill`.
    bool Commit(int size, int display_field, int decode_field, int type = 1, uint8_t fill = 0x55) {
        uint8_t* p = xe_video_au_reserve(text, size);
        if (!p) return false;
        std::memset(p, fill, size_t(size));
        return xe_video_au_commit(text, size, display_field, decode_field, 2, type, 0) == 0;
    }
    std::vector<uint8_t> ReadAll() {
        while (xe_video_open_next() == 0) {
        }
        std::vector<uint8_t> out(static_cast<size_t>(xe_video_open_bytes()));
        xe_std_buffer std;
        xe_std_init(&std, "Video", 1 << 30);
        out.resize(size_t(xe_video_read(&std, 0, out.data(), int(out.size()))));
        return out;
    }

    char text[ENGINE_TEXT_SIZE] = {};
};

TEST_F(VideoQueueTest, StampsFromFieldPositions) {
    ASSERT_TRUE(Commit(100, 0, 0));
    ASSERT_TRUE(Commit(100, 4, 2, 2));
    ASSERT_EQ(xe_video_open_next(), 0);
    EXPECT_EQ(xe_video_open_dts(), 0);
    EXPECT_EQ(xe_video_open_pts(), 3003);
    ASSERT_EQ(xe_video_open_next(), 0);
    EXPECT_EQ(xe_video_open_pts(), 9009);  // floor(6 x 1501.500007)
    EXPECT_EQ(xe_video_open_dts(), 3003);
    EXPECT_EQ(xe_video_open_type(), 2);
    EXPECT_EQ(xe_video_open_next(), -1);
}

TEST_F(VideoQueueTest, LargestUnitAcceptedOneByteMoreRefused) {
    EXPECT_NE(xe_video_au_reserve(text, 524259), nullptr);
    EXPECT_EQ(xe_video_au_reserve(text, 524260), nullptr);
    EXPECT_STREQ(text, "Mux video access unit size overflow (len = 524260, max = 524260)");
}

TEST_F(VideoQueueTest, RefusesTheUnitAfterAFullRing) {
    for (int i = 0; i < XE_VIDEO_UNITS; ++i) ASSERT_TRUE(Commit(10, 2 * i, 2 * i));
    EXPECT_EQ(xe_video_au_reserve(text, 10), nullptr);
    EXPECT_STREQ(text, "Mux video buffer overflow");
    xe_video_open_next();
    uint8_t sink[10];
    xe_std_buffer std;
    xe_std_init(&std, "Video", 1000);
    ASSERT_EQ(xe_video_read(&std, 0, sink, 10), 10);
    EXPECT_NE(xe_video_au_reserve(text, 10), nullptr);  // one unit consumed: room for one
}

TEST_F(VideoQueueTest, EndCodeFollowsTheLargestUnit) {
    ASSERT_TRUE(Commit(524259, 0, 0));
    xe_video_queue_end(1);
    EXPECT_EQ(xe_video_queued_bytes(), 524263);
    const std::vector<uint8_t> out = ReadAll();
    ASSERT_EQ(out.size(), 524263u);
    EXPECT_EQ(out[524258], 0x55);
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()),
              (std::vector<uint8_t>{0, 0, 1, 0xB7}));
}

TEST_F(VideoQueueTest, EndCodeJoinsAnOpenedUnit) {
    ASSERT_TRUE(Commit(50, 0, 0));
    ASSERT_EQ(xe_video_open_next(), 0);
    xe_video_queue_end(1);
    EXPECT_EQ(xe_video_open_bytes(), 54);
    EXPECT_EQ(ReadAll().size(), 54u);
}

TEST_F(VideoQueueTest, EndCodeAfterTheLastUnitWasSentIsStillHandedOut) {
    ASSERT_TRUE(Commit(50, 0, 0));
    ASSERT_EQ(ReadAll().size(), 50u);
    xe_video_queue_end(1);
    EXPECT_EQ(xe_video_queued_bytes(), 4);
    const std::vector<uint8_t> out = ReadAll();  // would never end if the bytes had no unit
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 0xB7}));
    EXPECT_EQ(xe_video_open_type(), XE_AU_NONE);  // its packet carries no time stamp
}

TEST_F(VideoQueueTest, WithoutTheFlagNothingIsAppended) {
    ASSERT_TRUE(Commit(50, 0, 0));
    xe_video_queue_end(0);
    EXPECT_EQ(ReadAll().size(), 50u);
}

TEST_F(VideoQueueTest, ReadHandsOutOnlyOpenedBytes) {
    ASSERT_TRUE(Commit(30, 0, 0));
    ASSERT_TRUE(Commit(30, 2, 2));
    ASSERT_EQ(xe_video_open_next(), 0);
    std::vector<uint8_t> out(100);
    xe_std_buffer std;
    xe_std_init(&std, "Video", 1000);
    EXPECT_EQ(xe_video_read(&std, 0, out.data(), 100), 30);
    EXPECT_EQ(xe_video_read(&std, 0, nullptr, 10), -1);
    EXPECT_EQ(xe_video_queued_bytes(), 30);
}

TEST_F(VideoQueueTest, ReadEntersEachUnitAtItsDecodingTime) {
    ASSERT_TRUE(Commit(30, 0, 0));
    ASSERT_TRUE(Commit(20, 6, 2));
    xe_video_open_next();
    xe_video_open_next();
    std::vector<uint8_t> out(50);
    xe_std_buffer std;
    xe_std_init(&std, "Video", 1000);
    ASSERT_EQ(xe_video_read(&std, 100, out.data(), 40), 40);
    EXPECT_EQ(std.count, 2);
    EXPECT_EQ(std.ring[0].removal_time, 100);
    EXPECT_EQ(std.ring[1].removal_time, 100 + 3003);
    EXPECT_EQ(std.ring[1].bytes, 10);
    EXPECT_EQ(std.free, 960);
}

TEST(AudioQueueTest, StampsFollowTheSamplesCommitted) {
    char text[ENGINE_TEXT_SIZE] = {};
    xe_audio_queue_init(48000, 224000);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(xe_audio_au_reserve(text, 672), nullptr);
        xe_audio_au_commit(text, 672, 1152);
    }
    xe_audio_open_next();
    EXPECT_EQ(xe_audio_open_pts(), 0);
    xe_audio_open_next();
    EXPECT_EQ(xe_audio_open_pts(), 2160);
}

TEST(AudioQueueTest, SizeAndRingLimits) {
    char text[ENGINE_TEXT_SIZE] = {};
    xe_audio_queue_init(48000, 224000);
    EXPECT_EQ(xe_audio_au_reserve(text, 2032), nullptr);
    EXPECT_STREQ(text, "Mux audio access unit size overflow (len = 2032, max = 2032)");
    EXPECT_NE(xe_audio_au_reserve(text, 2031), nullptr);
    for (int i = 0; i < XE_AUDIO_UNITS; ++i) {
        ASSERT_NE(xe_audio_au_reserve(text, 100), nullptr) << i;
        xe_audio_au_commit(text, 100, 1152);
    }
    EXPECT_EQ(xe_audio_au_reserve(text, 100), nullptr);
    EXPECT_STREQ(text, "Mux audio buffer overflow");
}

TEST(StdBufferTest, EqualTimesShareOneEntry) {
    xe_std_buffer b;
    xe_std_init(&b, "Audio", 4096);
    EXPECT_EQ(xe_std_add(&b, 100, 10), 3996);
    EXPECT_EQ(xe_std_add(&b, 50, 10), 3946);
    EXPECT_EQ(b.count, 1);
    xe_std_add(&b, 10, 20);
    xe_std_add(&b, 10, 10);
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(xe_std_add(&b, 0, 99), 3926);
    EXPECT_EQ(b.count, 3);
}

TEST(StdBufferTest, AnEntryDueAtTheTimeStaysOneTickLonger) {
    xe_std_buffer b;
    xe_std_init(&b, "Video", 1000);
    xe_std_add(&b, 300, 50);
    EXPECT_EQ(xe_std_remove_until(&b, 50), 700);
    EXPECT_EQ(xe_std_remove_until(&b, 51), 1000);
    EXPECT_EQ(b.count, 0);
}

TEST(StdBufferTest, MayGoNegative) {
    xe_std_buffer b;
    xe_std_init(&b, "Audio", 100);
    EXPECT_EQ(xe_std_add(&b, 150, 1), -50);
}

TEST(StdBufferTest, AFullRingNeverFreesBytesEarly) {
    xe_std_buffer b;
    xe_std_init(&b, "Video", 1 << 30);
    for (int i = 0; i < XE_STD_RING; ++i) xe_std_add(&b, 1, i);
    xe_std_add(&b, 5, 5000);  // no room for a new entry: joins the last at the later time
    EXPECT_EQ(b.count, XE_STD_RING);
    xe_std_remove_until(&b, XE_STD_RING);
    EXPECT_EQ(b.free, (1 << 30) - 6);  // the last entry waits for 5000
    xe_std_remove_until(&b, 5001);
    EXPECT_EQ(b.free, 1 << 30);
}

}  // namespace
