// The controls of the bit allocation and inverse pulldown windows over their controllers, as the
// launcher opens them (no Qt): what the controls show after each action, requests to the loop,
// refused files, the phase radios checked by the model, and what OK leaves in the item.
#include <gtest/gtest.h>

#include "PulldownTool.h"
#include "VbrTool.h"
#include "pulldown_item.h"
#include "pulldown_test_fakes.h"
#include "vbr_test_fakes.h"
#include "window_test_util.h"

namespace {

using analysis::PulldownTool;
using analysis::VbrTool;

struct VbrFixture {
    explicit VbrFixture(int frames = 600)
        : item(VbrItem(frames)), file(*item->cur_conv, kVbrRef, frames) {
        context.item = item.get();
        context.kind = analysis::ToolKind::kVbr;
        context.viewer = &viewer;
        context.ask = [this](UINT request, int frame) { asked.push_back({request, frame}); };
    }
    ScopedRegistryDir registry;  // the graph's scales
    std::unique_ptr<JobItem> item;
    FakeVinfo file;
    nolui::PostQueue queue;
    RecordingViewer viewer;
    analysis::ToolContext context;
    std::vector<std::pair<UINT, int>> asked;
};

TEST(VbrToolControls, ControlsFollowTheMovesTheRatesAndAskForThePictureWindow) {
    VbrFixture f;
    VbrTool tool(f.context, f.file, f.queue);
    tool.Begin(nullptr);
    ASSERT_FALSE(tool.Ended());
    EXPECT_EQ(tool.Text(VbrTool::kAvg + 1), u"5,000,000");
    EXPECT_EQ(tool.Pos(VbrTool::kAvg), 5000000);
    EXPECT_EQ(f.viewer.calls, std::vector<std::string>{"frame 0"});

    // "+GOP" moves to the next GOP: Pos, the slider and the viewer follow.
    ASSERT_TRUE(tool.Click(VbrTool::kBack10m + 7));
    EXPECT_EQ(tool.Text(VbrTool::kPos), u"01:00:00:15");
    EXPECT_EQ(tool.Pos(VbrTool::kSlider), tool.Model().SliderPos());
    EXPECT_EQ(f.viewer.calls.back(), "frame 15");
    // The last picture and back to the first.
    ASSERT_TRUE(tool.Click(VbrTool::kToEnd));
    EXPECT_GE(tool.Model().Current(), 585);
    ASSERT_TRUE(tool.Click(VbrTool::kToStart));
    EXPECT_EQ(tool.Model().Current(), 0);

    // A typed average below the lowest is shown clamped; the others make room and the file
    // size follows.
    const std::u16string size_before = tool.Text(VbrTool::kFileSize);
    ASSERT_TRUE(tool.Type(VbrTool::kAvg + 1, u"300000"));
    ASSERT_TRUE(tool.LeaveFocus(VbrTool::kAvg + 1));
    EXPECT_EQ(tool.Text(VbrTool::kAvg + 1), u"500,000");
    EXPECT_EQ(tool.Pos(VbrTool::kAvg), 500000);
    EXPECT_LE(tool.Model().Value(Cvbr::Pair::Min), 500000);
    EXPECT_NE(tool.Text(VbrTool::kFileSize), size_before);
    // The trackbar sets the pair too.
    ASSERT_TRUE(tool.Choose(VbrTool::kMix, 40));
    EXPECT_EQ(tool.Text(VbrTool::kMix + 1), u"40");

    // "&Picture..." asks the loop for the picture settings at the current picture.
    ASSERT_TRUE(tool.Click(VbrTool::kBack10m + 7));
    ASSERT_TRUE(tool.Click(VbrTool::kPicture));
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0].first, analysis::kOpenPictureAt);
    EXPECT_EQ(f.asked[0].second, 15);

    tool.Finish();
    EXPECT_TRUE(f.file.closed());
}

TEST(VbrToolControls, AFileTheWindowCannotWorkWithIsReportedAndTheWindowEnds) {
    VbrFixture f(0);  // no pictures
    RecordedBoxes boxes;
    VbrTool tool(f.context, f.file, f.queue);
    tool.Begin(nullptr);
    EXPECT_TRUE(tool.Ended());
    EXPECT_EQ(tool.EndCode(), IDCANCEL);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_FALSE(boxes.texts[0].empty());
    EXPECT_TRUE(f.file.closed());
    // Nothing acts on the closed file.
    tool.Click(VbrTool::kLocalSet);
    EXPECT_TRUE(f.file.allocs().empty());
    tool.Finish();
}

// The one checked phase radio (0: none, -1: more than one).
int CheckedPhase(const PulldownTool& tool) {
    int checked = 0;
    for (int id = PulldownTool::kPhaseAuto; id < PulldownTool::kPhaseSecond + 5; ++id) {
        if (tool.Checked(id)) checked = checked ? -1 : id;
    }
    return checked;
}

TEST(PulldownToolControls, ThePhaseRadiosShowTheModelsPhaseAndOkKeepsTheList) {
    auto item = TenFramePulldownItem();
    analysis::ToolContext context;
    context.item = item.get();
    context.kind = analysis::ToolKind::kPulldown;
    PulldownTool tool(context, nullptr);
    tool.Begin(nullptr);
    ASSERT_EQ(tool.RowCount(PulldownTool::kList), 1u);
    EXPECT_EQ(tool.RowText(PulldownTool::kList, 0), u"01:00:00:00:/1");
    EXPECT_EQ(CheckedPhase(tool), PulldownTool::kPhaseAuto);
    // Without an information file there is nothing to rebuild or report.
    EXPECT_FALSE(tool.Enabled(PulldownTool::kApply));
    EXPECT_FALSE(tool.Enabled(PulldownTool::kDetail));
    EXPECT_FALSE(tool.Enabled(PulldownTool::kUndo));

    // The second field: only its cadence radios can be chosen.
    ASSERT_TRUE(tool.Click(PulldownTool::kField2));
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(tool.Enabled(PulldownTool::kPhaseFirst + i));
        EXPECT_TRUE(tool.Enabled(PulldownTool::kPhaseSecond + i));
    }
    // A phase radio: the model takes the phase and exactly that radio is checked.
    const int radio = PulldownTool::kPhaseSecond + 1;
    ASSERT_TRUE(tool.Click(radio));
    EXPECT_EQ(CheckedPhase(tool), radio);
    EXPECT_EQ(tool.Model().Current().e.phase, 2);
    // Back to the first field: the point keeps its phase code, shown on that field's row.
    ASSERT_TRUE(tool.Click(PulldownTool::kField1));
    EXPECT_EQ(CheckedPhase(tool), PulldownTool::kPhaseFirst + 1);
    ASSERT_TRUE(tool.Click(PulldownTool::kField2));

    // "&Set" puts the point (the second field) into the list after the first row; Undo takes
    // it back, Redo again.
    ASSERT_TRUE(tool.Click(PulldownTool::kSet));
    ASSERT_EQ(tool.RowCount(PulldownTool::kList), 2u);
    EXPECT_EQ(tool.RowText(PulldownTool::kList, 1), u"01:00:00:00:/2");
    EXPECT_EQ(tool.Control(PulldownTool::kList).rows[1].cells[1],
              Utf8ToUtf16(PulldownStateName(1, 2)));
    EXPECT_TRUE(tool.Enabled(PulldownTool::kUndo));
    ASSERT_TRUE(tool.Click(PulldownTool::kUndo));
    EXPECT_EQ(tool.RowCount(PulldownTool::kList), 1u);
    EXPECT_TRUE(tool.Enabled(PulldownTool::kRedo));
    ASSERT_TRUE(tool.Click(PulldownTool::kRedo));
    EXPECT_EQ(tool.RowCount(PulldownTool::kList), 2u);
    // Choosing the first row makes it the current point, with its phase.
    ASSERT_TRUE(tool.Choose(PulldownTool::kList, 0));
    EXPECT_EQ(CheckedPhase(tool), PulldownTool::kPhaseAuto);
    EXPECT_TRUE(tool.Checked(PulldownTool::kField1));

    ASSERT_TRUE(tool.Click(IDOK));
    EXPECT_EQ(tool.EndCode(), IDOK);
    tool.Finish();
    EXPECT_EQ(item->ve_i32_cnt, 2);
    EXPECT_EQ(item->ve_i32[1].phase, 2);
    EXPECT_EQ(item->ve_i32[1].field_idx, 1);
}

// The report view: "Save as..." writes the text as it stands; a file that cannot be written is
// reported, never skipped in silence.
TEST(PulldownReportView, SaveAsWritesTheTextOrSaysWhyNot) {
    const std::string text = "Field\tTC\r\n0\t01:00:00:00\r\n";
    ScratchDir dir;
    struct Case {
        const char* what;
        std::string path;
        bool written;
    };
    const Case cases[] = {
        {"a writable file", dir.Path("report.txt"), true},
        {"a folder that does not exist", dir.Path("none/report.txt"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedBoxes boxes;
        AnsweredFiles files;
        files.path = c.path;
        analysis::Cdump dump(text);
        dump.Begin(nullptr);
        EXPECT_EQ(dump.Text(analysis::Cdump::kText), Utf8ToUtf16(text));
        EXPECT_TRUE(dump.Control(analysis::Cdump::kText).read_only);
        ASSERT_TRUE(dump.Click(analysis::Cdump::kSaveAs));
        EXPECT_EQ(files.requests.size(), 1u);
        if (c.written) {
            EXPECT_EQ(ReadWholeFile(c.path), text);
            EXPECT_TRUE(boxes.texts.empty());
        } else {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_NE(boxes.texts[0].find("report.txt"), std::string::npos) << boxes.texts[0];
        }
        dump.Finish();
    }
}

}  // namespace
