// The viewers over real clips that ffmpeg makes, read through the item's source list as the
// tools read them: every frame carries its number in eight stripes (white for a set bit), so
// the frame a viewer shows is read back from its pixels. A two-clip item of two picture sizes
// (the second clip trimmed at its in point) is shown by frame and by item time; a clip telecined
// by ffmpeg is stepped field by field and each pairing is checked against the fields ffmpeg
// itself decodes; a clean and a combed pairing are grabbed.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AnalysisViews.h"
#include "FieldViewer.h"
#include "FrameViewer.h"
#include "NolItems.h"
#include "NolLumo.h"
#include "NolSrcList.h"
#include "ToolLaunch.h"
#include "gui_test.h"
#include "lumo_test_support.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using lumo::ItemOf;

constexpr uint64_t kFrameTicks = 4004;  // one frame at 30000/1001 on the item's time base

// A lavfi source of `frames` gray frames whose stripe b (of eight, left to right) is white when
// bit b of (first + the frame's number) is set.
std::string StampedFrames(int width, int height, const char* rate, int first) {
    return "color=black:size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=" + rate + ",format=gray,geq=lum='if(bitand(N+" + std::to_string(first) +
           "\\,pow(2\\,floor(X*8/W)))\\,255\\,0)'";
}

bool MakeAvi(const std::string& path, const std::string& graph, int frames) {
    return nolimp_test::RunCommand("ffmpeg -y -f lavfi -i " + nolimp_test::Quote(graph) +
                                   " -frames:v " + std::to_string(frames) +
                                   " -c:v rawvideo -pix_fmt bgr24 " + nolimp_test::Quote(path));
}

// The stamp on image line y (0 at the top) of 24-bit lines.
int StampOfLine(const uint8_t* bgr, int width, int bytes_per_line, int y) {
    int stamp = 0;
    for (int b = 0; b < 8; ++b) {
        const int x = (2 * b + 1) * width / 16;
        if (bgr[size_t(y) * size_t(bytes_per_line) + 3 * size_t(x) + 1] > 128) stamp |= 1 << b;
    }
    return stamp;
}

int StampOfLine(const ViewerPicture& p, int y) {
    if (p.bgr.size() < size_t(p.height) * size_t(p.bytes_per_line)) return -1;
    return StampOfLine(p.bgr.data(), p.width, p.bytes_per_line, p.bottom_up ? p.height - 1 - y : y);
}

// The stamps of the even image lines and of the odd ones; -1 when a line set
// carries more than one stamp; -2 for a blank line set.
std::pair<int, int> FieldStamps(const ViewerPicture& p) {
    int field[2] = {-3, -3};
    for (int y = 0; y < p.height; ++y) {
        int s = StampOfLine(p, y);
        bool blank = true;
        const int row = p.bottom_up ? p.height - 1 - y : y;
        for (int x = 0; x < 3 * p.width && blank; ++x)
            blank = p.bgr[size_t(row) * size_t(p.bytes_per_line) + size_t(x)] == 0;
        if (blank) s = -2;
        int& f = field[y % 2];
        f = f == -3 || f == s ? s : -1;
    }
    return {field[0] == -3 ? -1 : field[0], field[1] == -3 ? -1 : field[1]};
}

class RealClips : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(NolInitialize(), S_OK); }
    void TearDown() override {
        for (NolItem i : items_) NolCloseItem(i);
        NolTerminate();
    }
    JobItem* Create(const std::string& path) {
        NolItem item = NolCreateItem(nullptr, Utf8ToUtf16(path).c_str());
        if (!item) return nullptr;
        items_.push_back(item);
        return ItemOf(item);
    }
    lumo_test::ScopedRegistry reg_{true};
    lumo_test::ScratchDir dir_;
    std::vector<NolItem> items_;
};

TEST_F(RealClips, TheFrameViewerShowsTheFramesOfATwoClipItemBySizeAndTime) {
    // 40 frames of 320 x 240 stamped 0..39, then 30 frames of 720 x 480 stamped 100..129 of
    // which the item takes the last 25 (in point at frame 5).
    const std::string a = dir_ / "first.avi", b = dir_ / "second.avi";
    ASSERT_TRUE(MakeAvi(a, StampedFrames(320, 240, "30000/1001", 0), 40));
    ASSERT_TRUE(MakeAvi(b, StampedFrames(720, 480, "30000/1001", 100), 30));
    JobItem* item = Create(a);
    JobItem* second = Create(b);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(second, nullptr);
    SourceClip clip = second->src_list->Clips().at(0);
    clip.vid.in_p = 5 * kFrameTicks;
    lumo::CNolSrcList* list = lumo::CNolSrcList::FromUnknown(item->src_list);
    ASSERT_NE(list, nullptr);
    list->AppendClip(clip);

    // The list placed by its own reads, and by the encoder server's SeekVideo as the setting
    // dialog's tools place it.
    const std::pair<const char*, analysis::SourceSeek> seeks[] = {
        {"the list's own seek", nullptr}, {"the server's SeekVideo", [](INolImp* list, LONG frame) {
                                               return nol.serv->SeekVideo(list, frame);
                                           }}};
    ASSERT_NE(nol.serv, nullptr);
    for (const auto& [seek_name, seek] : seeks) {
        SCOPED_TRACE(seek_name);
        auto source = analysis::ItemSource(*item, seek);
        ASSERT_TRUE(source->Open());
        ViewerSource* video = source->OpenVideo(0, false);
        ASSERT_NE(video, nullptr);
        FrameViewer viewer(*video, nullptr);

        struct Case {
            const char* name;
            bool by_time;
            int index;
            int stamp, width, height;
        };
        const Case cases[] = {
            {"first frame", false, 0, 0, 320, 240},
            {"read on", false, 1, 1, 320, 240},
            {"last of the first clip", false, 39, 39, 320, 240},
            {"second clip at its in point", false, 40, 105, 720, 480},
            {"read on into the second clip", false, 41, 106, 720, 480},
            {"back into the first clip", false, 3, 3, 320, 240},
            {"last frame of the item", false, 64, 129, 720, 480},
            {"by time in the second clip", true, 50, 115, 720, 480},
            {"by time in the first clip", true, 12, 12, 320, 240},
            {"by time at the second clip's start", true, 40, 105, 720, 480},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.by_time)
                viewer.ShowTime(uint64_t(c.index) * kFrameTicks, c.index);
            else
                viewer.ShowFrame(c.index);
            viewer.WaitIdle();
            const ViewerPicture p = viewer.Current();
            EXPECT_EQ(p.index, c.index);
            EXPECT_EQ(Utf16ToUtf8(p.title), std::to_string(c.index));
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
            EXPECT_EQ(StampOfLine(p, 0), c.stamp);
            EXPECT_EQ(StampOfLine(p, p.height - 1), c.stamp);
        }
        source->Close();
    }
}

// The top-line and bottom-line stamps of each frame of a file as ffmpeg decodes it.
std::vector<std::pair<int, int>> FfmpegFields(const std::string& file, const std::string& raw,
                                              int width, int height) {
    std::vector<std::pair<int, int>> fields;
    if (!nolimp_test::RunCommand("ffmpeg -y -i " + nolimp_test::Quote(file) +
                                 " -f rawvideo -pix_fmt rgb24 " + nolimp_test::Quote(raw)))
        return fields;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const size_t frame = size_t(width) * size_t(height) * 3;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame)
        fields.emplace_back(StampOfLine(bytes.data() + at, width, 3 * width, 0),
                            StampOfLine(bytes.data() + at, width, 3 * width, 1));
    return fields;
}

TEST_F(RealClips, TheFieldViewerPairsTheFieldsOfATelecinedClip) {
    // 24 film frames at 24000/1001 stamped 1..24 (no frame all black), 2:3 telecined (top field
    // first) into 30 frames at 30000/1001: some frames hold two film frames (combed), some
    // pairings of neighbouring frames' fields hold one (clean).
    const std::string file = dir_ / "telecined.avi";
    ASSERT_TRUE(MakeAvi(
        file, StampedFrames(320, 240, "24000/1001", 1) + ",telecine=first_field=top:pattern=23",
        30));
    const std::vector<std::pair<int, int>> lines =
        FfmpegFields(file, dir_ / "telecined.rgb", 320, 240);
    ASSERT_EQ(lines.size(), 30u);
    JobItem* item = Create(file);
    ASSERT_NE(item, nullptr);

    // The item's line offset says which lines are the top field: the even image lines with an
    // even offset, the odd ones with an odd offset.
    for (const int offset : {0, 1}) {
        SCOPED_TRACE("line offset " + std::to_string(offset));
        item->ve_ofs_lines = offset;
        const auto parity = [offset](std::pair<int, int> even_odd) {
            return offset % 2 == 0 ? even_odd : std::make_pair(even_odd.second, even_odd.first);
        };
        // The stamps of frame i's top and bottom lines as ffmpeg decodes them (blank outside).
        const auto top = [&](int i) {
            return i < 0 || i >= 30 ? -2 : parity(lines[size_t(i)]).first;
        };
        const auto bottom = [&](int i) {
            return i < 0 || i >= 30 ? -2 : parity(lines[size_t(i)]).second;
        };
        auto source = analysis::ItemSource(*item, nullptr);
        ASSERT_TRUE(source->Open());
        ViewerSource* video = source->OpenVideo(item->ve_frate_idx, true);
        ASSERT_NE(video, nullptr);
        FieldViewer viewer(*video, item->ve_ofs_lines, nullptr);

        // Field by field over the first twelve frames, then jumps: frame i - 1's bottom lines
        // under frame i's top lines for the first field, frame i's bottom lines under frame
        // i + 1's top lines for the second.
        std::vector<std::pair<int, int>> steps;
        for (int i = 0; i < 12; ++i) steps.insert(steps.end(), {{i, 0}, {i, 1}});
        steps.insert(steps.end(), {{3, 1}, {29, 1}, {7, 0}, {8, 0}});
        for (const auto& [i, g] : steps) {
            SCOPED_TRACE(std::to_string(i) + "/" + std::to_string(g));
            viewer.ShowField(i, g);
            viewer.WaitIdle();
            const std::vector<ViewerPicture> p = viewer.Pictures();
            ASSERT_EQ(p.size(), 2u);
            const std::pair<int, int> main =
                g == 0 ? std::make_pair(top(i), bottom(i - 1)) : std::make_pair(top(i), bottom(i));
            const std::pair<int, int> field =
                g == 0 ? std::make_pair(top(i), bottom(i)) : std::make_pair(top(i + 1), bottom(i));
            EXPECT_EQ(parity(FieldStamps(p[0])), main);
            EXPECT_EQ(parity(FieldStamps(p[1])), field);
        }
        if (offset != 0) continue;

        // A combed frame whose top field pairs cleanly with the bottom field before it: the
        // main window shows the clean pairing, the field window the combed frame.
        int combed = -1;
        for (int i = 1; i < 30 && combed < 0; ++i)
            if (top(i) != bottom(i) && bottom(i - 1) == top(i)) combed = i;
        ASSERT_GE(combed, 0);
        viewer.ShowField(combed, 0);
        viewer.WaitIdle();
        const std::vector<ViewerPicture> p = viewer.Pictures();
        EXPECT_EQ(FieldStamps(p[0]).first, FieldStamps(p[0]).second);
        EXPECT_NE(FieldStamps(p[1]).first, FieldStamps(p[1]).second);
        analysis::views::ViewerWindowQt windows(viewer, nullptr);
        windows.Refresh();
        QApplication::processEvents();
        ASSERT_NE(windows.Window(1), nullptr);
        EXPECT_FALSE(
            nolui::qt::test::Grab(windows.Window(0), "field-viewer-clean-pairing").empty());
        EXPECT_FALSE(nolui::qt::test::Grab(windows.Window(1), "field-viewer-combed-frame").empty());
    }
}

}  // namespace
