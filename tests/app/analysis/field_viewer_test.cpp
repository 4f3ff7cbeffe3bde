// The field viewer's worker over a fake source whose every line says its frame and its line:
// the pairings of neighbouring fields byte by byte, reads and seeks counted along field steps,
// the end of the source, an odd line offset, a frame request between field steps, and clips of
// two sizes (run under ASan and TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "FieldViewer.h"
#include "platform/text.h"

namespace {

// Line y of frame n holds the low byte of n * 8 + y + 1 (0 for lines that were zeroed).
class LinesSource final : public ViewerSource {
  public:
    struct Clip {
        int width, height, frames;
    };
    explicit LinesSource(std::vector<Clip> clips) : clips_(std::move(clips)) {}
    HRESULT NextFrame(uint8_t*, uint8_t* picture, VideoInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads;
        int first = 0;
        for (const Clip& c : clips_) {
            if (position_ < first + c.frames) {
                for (int y = 0; y < c.height; ++y)
                    std::memset(picture + size_t(y) * 3 * size_t(c.width), position_ * 8 + y + 1,
                                3 * size_t(c.width));
                *info = VideoInfo{};
                info->width = c.width;
                info->height = c.height;
                info->step = 2 * c.width;
                info->origin = BottomLeft;
                ++position_;
                return S_OK;
            }
            first += c.frames;
        }
        return S_FALSE;
    }
    HRESULT FrameAt(uint64_t, int*, uint8_t*, uint8_t*, VideoInfo*) override { return E_FAIL; }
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
            v.step = std::max<LONG>(v.step, 2 * c.width);
        }
        return v;
    }
    int reads = 0, seeks = 0;

  private:
    std::mutex mutex_;
    std::vector<Clip> clips_;
    int position_ = 0;
};

// The first byte of each line of a picture.
std::vector<int> Lines(const ViewerPicture& p) {
    std::vector<int> lines;
    for (int y = 0; y < p.height; ++y)
        lines.push_back(p.bgr.at(size_t(y) * size_t(p.bytes_per_line)));
    return lines;
}
// What a line of frame n holds.
int L(int n, int y) { return (n * 8 + y + 1) & 0xFF; }

struct Shown {
    std::string main_title, field_title;
    std::vector<int> main_lines, field_lines;
};

Shown Now(FieldViewer& v) {
    v.WaitIdle();
    const std::vector<ViewerPicture> p = v.Pictures();
    return {Utf16ToUtf8(p[0].title), Utf16ToUtf8(p[1].title), Lines(p[0]), Lines(p[1])};
}

TEST(FieldViewer, FieldStepsPairNeighbouringFramesAndReadEachFrameOnce) {
    LinesSource source({{8, 4, 40}});
    FieldViewer v(source, 0, nullptr);
    // (0, 0): nothing before frame 0 under frame 0's top lines.
    v.ShowField(0, 0);
    Shown s = Now(v);
    EXPECT_EQ(s.main_title, "-1B / 0T");
    EXPECT_EQ(s.main_lines, (std::vector<int>{0, L(0, 1), 0, L(0, 3)}));
    EXPECT_EQ(s.field_title, "0T / 0B");
    EXPECT_EQ(s.field_lines, (std::vector<int>{L(0, 0), L(0, 1), L(0, 2), L(0, 3)}));
    // A jump to (10, 0): frames 9 and 10, one seek.
    source.reads = source.seeks = 0;
    v.ShowField(10, 0);
    s = Now(v);
    EXPECT_EQ(s.main_title, "9B / 10T");
    EXPECT_EQ(s.main_lines, (std::vector<int>{L(9, 0), L(10, 1), L(9, 2), L(10, 3)}));
    EXPECT_EQ(source.seeks, 1);
    EXPECT_EQ(source.reads, 2);
    // (10, 1): frame 11 read on; the field window pairs 10's bottom lines with 11's top lines.
    v.ShowField(10, 1);
    s = Now(v);
    EXPECT_EQ(s.main_title, "10T / 10B");
    EXPECT_EQ(s.main_lines, (std::vector<int>{L(10, 0), L(10, 1), L(10, 2), L(10, 3)}));
    EXPECT_EQ(s.field_title, "10B / 11T");
    EXPECT_EQ(s.field_lines, (std::vector<int>{L(10, 0), L(11, 1), L(10, 2), L(11, 3)}));
    EXPECT_EQ(source.seeks, 1);
    EXPECT_EQ(source.reads, 3);
    // (11, 0): nothing read.
    v.ShowField(11, 0);
    s = Now(v);
    EXPECT_EQ(s.main_title, "10B / 11T");
    EXPECT_EQ(s.main_lines, (std::vector<int>{L(10, 0), L(11, 1), L(10, 2), L(11, 3)}));
    EXPECT_EQ(s.field_title, "11T / 11B");
    EXPECT_EQ(s.field_lines, (std::vector<int>{L(11, 0), L(11, 1), L(11, 2), L(11, 3)}));
    EXPECT_EQ(source.seeks, 1);
    EXPECT_EQ(source.reads, 3);
    // The last frame's second field: no frame after it.
    v.ShowField(39, 1);
    s = Now(v);
    EXPECT_EQ(s.main_title, "39T / 39B");
    EXPECT_EQ(s.field_title, "39B / EOF");
    EXPECT_EQ(s.field_lines, (std::vector<int>{L(39, 0), 0, L(39, 2), 0}));
}

TEST(FieldViewer, AFrameRequestForgetsTheFieldPosition) {
    LinesSource source({{8, 4, 40}});
    FieldViewer v(source, 0, nullptr);
    v.ShowField(10, 0);
    v.WaitIdle();
    v.ShowField(10, 1);
    v.WaitIdle();
    // The chapter list asks for frame 20 meanwhile.
    v.ShowFrame(20);
    Shown s = Now(v);
    EXPECT_EQ(s.main_title, "20");
    EXPECT_EQ(s.main_lines, (std::vector<int>{L(20, 0), L(20, 1), L(20, 2), L(20, 3)}));
    // The field after frame 20's second field is read afresh, not taken from buffers that
    // hold the fields of frames 10 and 11.
    const int seeks = source.seeks;
    v.ShowField(21, 0);
    s = Now(v);
    EXPECT_EQ(s.main_title, "20B / 21T");
    EXPECT_EQ(s.main_lines, (std::vector<int>{L(20, 0), L(21, 1), L(20, 2), L(21, 3)}));
    EXPECT_EQ(s.field_lines, (std::vector<int>{L(21, 0), L(21, 1), L(21, 2), L(21, 3)}));
    EXPECT_EQ(source.seeks, seeks + 1);
    // The same frame asked again after a field is shown again.
    v.ShowFrame(20);
    EXPECT_EQ(Now(v).main_title, "20");
    // A negative frame shows the field window again.
    v.HideFieldWindow();
    v.ShowFrame(-1);
    v.WaitIdle();
    EXPECT_TRUE(v.FieldWindowShown());
}

// The chapter list hides the field window through the viewer interface; the windows are told
// each time the field window goes or comes back, once.
TEST(FieldViewer, HidingTheFieldWindowTellsTheWindowsOnce) {
    LinesSource source({{8, 4, 40}});
    std::atomic<int> told{0};
    FieldViewer v(source, 0, [&told] { ++told; });
    ToolViewer& viewer = v;
    EXPECT_TRUE(viewer.FieldWindowShown());
    viewer.HideFieldWindow();
    viewer.HideFieldWindow();
    EXPECT_FALSE(viewer.FieldWindowShown());
    EXPECT_EQ(told.load(), 1);
    viewer.ShowFrame(-1);
    v.WaitIdle();
    EXPECT_TRUE(viewer.FieldWindowShown());
    EXPECT_EQ(told.load(), 2);
}

TEST(FieldViewer, AnOddLineOffsetSwapsTheLineSets) {
    LinesSource source({{8, 4, 40}});
    FieldViewer v(source, 3, nullptr);
    v.ShowField(5, 0);
    const Shown s = Now(v);
    EXPECT_EQ(s.main_lines, (std::vector<int>{L(5, 0), L(4, 1), L(5, 2), L(4, 3)}));
}

TEST(FieldViewer, ClipsOfTwoSizesFitTheirBuffers) {
    LinesSource source({{320, 240, 3}, {720, 480, 3}});
    FieldViewer v(source, 0, nullptr);
    for (int i = 0; i < 6; ++i) {
        for (int g = 0; g < 2; ++g) {
            v.ShowField(i, g);
            const Shown s = Now(v);
            const std::vector<ViewerPicture> p = v.Pictures();
            EXPECT_EQ(p[0].width, i < 3 ? 320 : 720) << i << " " << g;
            EXPECT_EQ(p[0].bgr.size(), size_t(p[0].width) * 3 * size_t(p[0].height));
            EXPECT_EQ(p[1].bgr.size(), size_t(p[1].width) * 3 * size_t(p[1].height));
            // Frame i's top lines are always in the main window's pairing (g = 0) or picture.
            EXPECT_EQ(s.main_lines[1], L(i, 1)) << i << " " << g;
        }
    }
    // Pairing across the change of size: the other clip's lines are not mixed in.
    v.ShowField(3, 0);
    const Shown s = Now(v);
    EXPECT_EQ(s.main_lines[0], 0);
}

}  // namespace
