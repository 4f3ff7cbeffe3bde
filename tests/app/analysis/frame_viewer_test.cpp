// The frame viewer's worker over a fake source list of clips of different sizes whose frames
// carry their number in their pixels: reads and seeks counted, failed reads never titled,
// buffers large enough for every clip (run under ASan), and requests from the window's thread
// while the worker reads (run under TSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "FrameViewer.h"
#include "platform/text.h"

namespace {

class FakeSource final : public ViewerSource {
  public:
    struct Clip {
        int width, height, frames;
    };
    explicit FakeSource(std::vector<Clip> clips) : clips_(std::move(clips)) {}

    HRESULT NextFrame(uint8_t* scratch, uint8_t* picture, VideoInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads;
        if (fail_at == position_) return E_FAIL;
        int first = 0;
        for (const Clip& c : clips_) {
            if (position_ < first + c.frames) {
                const size_t bytes = size_t(c.width) * 3 * size_t(c.height);
                std::memset(scratch, 0x80, size_t(c.width) * 2 * size_t(c.height));
                std::memset(picture, position_ & 0xFF, bytes);  // the frame's number
                *info = VideoInfo{};
                info->width = c.width;
                info->height = c.height;
                info->step = c.width * 2;
                info->origin = BottomLeft;
                ++position_;
                return S_OK;
            }
            first += c.frames;
        }
        return S_FALSE;
    }
    HRESULT FrameAt(uint64_t time, int* index, uint8_t* scratch, uint8_t* picture,
                    VideoInfo* info) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            position_ = int(time / 4004);
            *index = position_;
        }
        return NextFrame(scratch, picture, info);
    }
    HRESULT Seek(int index) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++seeks;
        position_ = index;
        return S_OK;
    }
    VideoInfo LargestFrame() override {
        VideoInfo v{};
        for (const Clip& c : clips_) {
            v.width = std::max<LONG>(v.width, c.width);
            v.height = std::max<LONG>(v.height, c.height);
            v.step = std::max<LONG>(v.step, c.width * 2);
        }
        return v;
    }

    std::atomic<int> reads{0}, seeks{0};
    std::atomic<int> fail_at{-1};

  private:
    std::mutex mutex_;
    std::vector<Clip> clips_;
    int position_ = 0;
};

// The number a shown picture carries in its pixels (every byte holds it).
int Stamp(const FrameViewer::Picture& p) { return p.bgr.empty() ? -1 : p.bgr[p.bgr.size() / 2]; }

TEST(FrameViewer, SequentialFramesAreReadOnAndJumpsSeek) {
    FakeSource source({{320, 240, 50}});
    std::atomic<int> shown{0};
    FrameViewer viewer(source, [&] { ++shown; });
    struct Step {
        int index, reads, seeks;
    };
    // Frame 0 seeks (the position is unknown at start), 1 and 2 read on, 10 seeks, 10 again is
    // the pending request, 9 seeks back.
    const Step steps[] = {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {10, 4, 2}, {10, 4, 2}, {9, 5, 3}};
    for (const Step& s : steps) {
        viewer.ShowFrame(s.index);
        viewer.WaitIdle();
        EXPECT_EQ(source.reads, s.reads) << s.index;
        EXPECT_EQ(source.seeks, s.seeks) << s.index;
        const FrameViewer::Picture p = viewer.Current();
        EXPECT_EQ(p.index, s.index);
        EXPECT_EQ(Stamp(p), s.index);
        EXPECT_EQ(Utf16ToUtf8(p.title), std::to_string(s.index));
        EXPECT_TRUE(p.bottom_up);
        EXPECT_EQ(p.bytes_per_line, 960);
    }
    EXPECT_EQ(shown, 5);
    EXPECT_FALSE(viewer.ShowFrame(9));
    EXPECT_TRUE(viewer.ShowFrame(-1));  // asks for nothing
    viewer.WaitIdle();
    EXPECT_EQ(source.reads, 5);
}

TEST(FrameViewer, AFailedReadIsNeitherShownNorTitledAndTheNextRequestSeeks) {
    FakeSource source({{64, 48, 20}});
    FrameViewer viewer(source, nullptr, u"clip");
    viewer.ShowFrame(3);
    viewer.WaitIdle();
    source.fail_at = 4;
    viewer.ShowFrame(4);
    viewer.WaitIdle();
    FrameViewer::Picture p = viewer.Current();
    EXPECT_EQ(p.index, 3);  // the old picture keeps its own title
    EXPECT_EQ(p.title, u"clip (3)");
    EXPECT_EQ(Stamp(p), 3);
    source.fail_at = -1;
    const int seeks = source.seeks;
    viewer.ShowFrame(5);
    viewer.WaitIdle();
    EXPECT_EQ(source.seeks, seeks + 1);  // the source's position is not trusted after a failure
    p = viewer.Current();
    EXPECT_EQ(p.index, 5);
    EXPECT_EQ(Stamp(p), 5);
    // Past the last frame: nothing new is shown.
    viewer.ShowFrame(25);
    viewer.WaitIdle();
    EXPECT_EQ(viewer.Current().index, 5);
}

TEST(FrameViewer, ALaterLargerClipFitsItsBuffers) {
    FakeSource source({{320, 240, 3}, {720, 480, 3}});
    FrameViewer viewer(source, nullptr);
    for (int i = 0; i < 6; ++i) {
        viewer.ShowFrame(i);
        viewer.WaitIdle();
        const FrameViewer::Picture p = viewer.Current();
        ASSERT_EQ(p.index, i);
        EXPECT_EQ(p.width, i < 3 ? 320 : 720);
        EXPECT_EQ(p.height, i < 3 ? 240 : 480);
        EXPECT_EQ(p.bgr.size(), size_t(p.width) * 3 * size_t(p.height));
        EXPECT_EQ(Stamp(p), i);
    }
    EXPECT_EQ(source.seeks, 1);
    // By time: the frame at that time, titled with the index asked for.
    viewer.ShowTime(4 * 4004, 4);
    viewer.WaitIdle();
    EXPECT_EQ(viewer.Current().index, 4);
    EXPECT_EQ(Stamp(viewer.Current()), 4);
}

TEST(FrameViewer, RequestsFromTheWindowThreadWhileTheWorkerReads) {
    FakeSource source({{160, 120, 400}});
    std::atomic<int> shown{0};
    {
        FrameViewer viewer(source, [&] { ++shown; });
        for (int i = 0; i < 300; ++i) {
            viewer.ShowFrame(i % 2 ? i : 299 - i);
            if (i % 7 == 0) viewer.ShowTime(uint64_t(i) * 4004, i);
            const FrameViewer::Picture p = viewer.Current();
            if (p.index >= 0) {
                ASSERT_EQ(Stamp(p), p.index & 0xFF);
            }
        }
        viewer.WaitIdle();
    }  // the worker stops with the viewer
    EXPECT_GT(shown, 0);
}

}  // namespace
