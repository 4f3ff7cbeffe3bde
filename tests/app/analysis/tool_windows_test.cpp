// The controls of the bit allocation and inverse pulldown windows over their controllers, as the
// launcher opens them (no Qt): what the controls show after each action, requests to the loop,
// refused files, the phase radios checked by the model, and what OK leaves in the item.
#include <gtest/gtest.h>

#include "ChapterWindow.h"
#include "PictureListFile.h"
#include "PictureWindow.h"
#include "PresetFile.h"
#include "PulldownTool.h"
#include "ToolLaunch.h"
#include "model_test_util.h"
#include "VbrTool.h"
#include "pulldown_item.h"
#include "pulldown_test_fakes.h"
#include "vbr_test_fakes.h"
#include "window_test_util.h"
#include "TemplateStore.h"
#include "WindowSave.h"
#include "platform/registry.h"
#include "platform/ui/queue.h"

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
    EXPECT_EQ(tool.FieldText(VbrTool::kPos), u"01:00:00:15");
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
    EXPECT_EQ(tool.Control(PulldownTool::kList).rows[1].cells[2],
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
        dump.SaveAs();
        ASSERT_EQ(files.requests.size(), 1u);
        EXPECT_EQ(files.requests[0].filter, std::u16string(u"Log Files\0*.*\0\0", 15));
        EXPECT_TRUE(files.requests[0].overwrite_prompt);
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

// The report's Save As takes the check every save a window offers takes: a source of the item
// the window works on is refused in a box naming it, and keeps its bytes; another file is
// written.
TEST(PulldownReportView, SaveAsRefusesTheSourceOfTheItemInUse) {
    ScratchDir dir;
    const std::string source = dir.Path("clip.avi"), other = dir.Path("report.txt");
    PutFile(source, "the clip");
    auto item = OneClipItem(30);
    SourceClip& clip = item->Clips()->front();
    const std::u16string name = Utf8ToUtf16(source);
    SetClipPath(clip.vid.path, &clip.vid.name_ofs, name.c_str(), name.size());
    const lumo::ItemInUse in_use(item.get());
    for (const std::string& path : {source, other}) {
        SCOPED_TRACE(path);
        RecordedBoxes boxes;
        AnsweredFiles files;
        files.path = path;
        analysis::Cdump dump("Field\tTC\r\n");
        dump.Begin(nullptr);
        dump.SaveAs();
        dump.Finish();
        if (path == source) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_NE(boxes.texts[0].find("The pulldown report " + source +
                                          " cannot be written: it is the source <" + source +
                                          "> of the item"),
                      std::string::npos)
                << boxes.texts[0];
            EXPECT_EQ(FileBytes(source), "the clip");
        } else {
            EXPECT_TRUE(boxes.texts.empty());
            EXPECT_EQ(FileBytes(other), "Field\tTC\r\n");
        }
    }
}

// A viewer that records the fields it is asked for.
class FieldRecorder final : public ToolViewer {
  public:
    std::vector<std::pair<int, int>> fields;
    std::vector<int> frames;
    bool ShowFrame(int index) override {
        frames.push_back(index);
        return true;
    }
    bool ShowTime(uint64_t, int) override { return true; }
    bool ShowField(int index, int field) override {
        fields.push_back({index, field});
        return true;
    }
    std::vector<ViewerPicture> Pictures() const override { return {}; }
};

// Boxes answered from a list (IDOK once it runs out).
class AnsweringBoxes final : public nolui::BoxPort {
  public:
    AnsweringBoxes() : previous_(nolui::SetBoxPort(this)) {}
    ~AnsweringBoxes() override { nolui::SetBoxPort(previous_); }
    int Show(const nolui::BoxRequest& r) override {
        texts.push_back(Utf16ToUtf8(r.text));
        if (answers.empty()) return IDOK;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<int> answers;
    std::vector<std::string> texts;

  private:
    nolui::BoxPort* previous_;
};

struct PulldownFixture {
    PulldownFixture() : item(TenFramePulldownItem()) {
        context.item = item.get();
        context.kind = analysis::ToolKind::kPulldown;
        context.viewer = &viewer;
        context.ask = [this](UINT request, int frame) { asked.push_back({request, frame}); };
    }
    std::u16string Field(int first) const {
        std::u16string out;
        for (int id = first; id < first + 4; ++id) out += tool->Text(id);
        return out;
    }
    void TypeField(int first, const char16_t* text) {  // "hhmmssff"
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(tool->Type(first + i, std::u16string(text + 2 * i, 2)));
        ASSERT_TRUE(tool->LeaveFocus(first + 3));
    }
    ScopedRegistryDir registry;
    std::unique_ptr<JobItem> item;
    FieldRecorder viewer;
    analysis::ToolContext context;
    std::vector<std::pair<UINT, int>> asked;
    std::unique_ptr<PulldownTool> tool;
};

// The base point, the marks and the current point through their own controls and the timecode
// messages; the viewer follows the current point; "Chapters..." asks for the chapter list there.
TEST(PulldownToolControls, PointsFollowTheirFieldsButtonsAndMessages) {
    PulldownFixture f;
    f.tool = std::make_unique<PulldownTool>(f.context, nullptr);
    PulldownTool& t = *f.tool;
    t.Begin(nullptr);
    const int mark1 = PulldownTool::kMark, mark2 = PulldownTool::kMark + PulldownTool::kMarkStride;
    EXPECT_EQ(f.Field(PulldownTool::kBase), u"01000000");
    EXPECT_EQ(f.Field(mark1 + 3), u"00000000");
    EXPECT_TRUE(t.Checked(mark1 + 7));    // its "1" radio
    EXPECT_FALSE(t.Enabled(mark1 + 11));  // an unset mark's cycle button
    EXPECT_EQ(t.Text(mark1 + 12), u"");
    EXPECT_FALSE(t.Enabled(PulldownTool::kMirrorField1));

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.Click(PulldownTool::kForward));
    EXPECT_EQ(t.Text(PulldownTool::kMirror), u"01:00:00:01");
    EXPECT_TRUE(t.Checked(PulldownTool::kMirrorField2));
    EXPECT_EQ(t.Text(PulldownTool::kDistance), u"3");
    ASSERT_FALSE(f.viewer.fields.empty());
    EXPECT_EQ(f.viewer.fields.back(), std::make_pair(1, 1));  // item frame 1, its second field
    ASSERT_TRUE(t.Click(mark1 + 2));  // "=>": mark 1 takes the current point
    EXPECT_EQ(f.Field(mark1 + 3), u"01000001");
    EXPECT_TRUE(t.Checked(mark1 + 8));
    EXPECT_TRUE(t.Enabled(mark1 + 11));
    EXPECT_EQ(t.Text(mark1 + 12), u"3");
    f.TypeField(mark2 + 3, u"01000005");
    EXPECT_EQ(t.Text(mark2 + 12), u"10");
    // The base one field on: every distance shrinks by one.
    ASSERT_TRUE(t.Click(PulldownTool::kBaseForward));
    EXPECT_TRUE(t.Checked(PulldownTool::kBaseField2));
    EXPECT_EQ(t.Text(PulldownTool::kDistance), u"2");
    EXPECT_EQ(t.Text(mark2 + 12), u"9");
    // The cycle display.
    EXPECT_EQ(t.Text(PulldownTool::kBaseCycle), u"--");
    ASSERT_TRUE(t.Click(PulldownTool::kCycle));
    EXPECT_EQ(t.Text(PulldownTool::kBaseCycle), u"B2");
    EXPECT_EQ(t.Text(mark2 + 11), u"B1");

    // Messages of the timecode fields name the field by its hours edit.
    t.Target().Post(analysis::kTimecodeAdd, PulldownTool::kPoint, LPARAM(2));
    t.Target().Post(analysis::kTimecodeSet, PulldownTool::kBase, LPARAM(PackTimeCode(2, 0, 0, 0)));
    t.Target().Post(analysis::kTimecodeSet, PulldownTool::kMirror,
                    LPARAM(PackTimeCode(1, 0, 0, 7)));
    uint32_t asked = 0;
    t.Target().Post(analysis::kTimecodeQuery, mark2 + 3, reinterpret_cast<LPARAM>(&asked));
    nolui::GuiQueue().Pump();
    EXPECT_EQ(f.Field(PulldownTool::kPoint), u"01000003");
    EXPECT_EQ(t.Text(PulldownTool::kMirror), u"01:00:00:03");
    EXPECT_EQ(f.Field(PulldownTool::kBase), u"01000009");  // clamped into the item
    EXPECT_EQ(asked, PackTimeCode(1, 0, 0, 5));
    EXPECT_EQ(f.viewer.fields.back(), std::make_pair(3, 1));

    // "<=" of mark 2 and "Chapters...".
    ASSERT_TRUE(t.Click(mark2 + 1));
    EXPECT_EQ(f.Field(PulldownTool::kPoint), u"01000005");
    ASSERT_TRUE(t.Click(PulldownTool::kChapters));
    ASSERT_EQ(f.asked.size(), 1u);
    EXPECT_EQ(f.asked[0], std::make_pair(UINT(analysis::kOpenChapterAt), 5));
    // Activated again (the chapter list may have moved the viewer): the field window and the
    // current point's field are shown again.
    f.viewer.fields.clear();
    t.Activated();
    EXPECT_EQ(f.viewer.frames, std::vector<int>{-1});
    EXPECT_EQ(f.viewer.fields, (std::vector<std::pair<int, int>>{{5, 0}}));
    t.Finish();
}

// Searches that find nothing ask to search the other way; thresholds through their trackbars,
// arrows and edits; list files through the file dialog.
TEST(PulldownToolControls, SearchesThresholdsAndListFiles) {
    PulldownFixture f;
    f.tool = std::make_unique<PulldownTool>(f.context, nullptr);
    PulldownTool& t = *f.tool;
    t.Begin(nullptr);
    EXPECT_EQ(t.Text(PulldownTool::kShortFields), u"10");
    EXPECT_EQ(t.Text(PulldownTool::kLongFields), u"200");
    ASSERT_TRUE(t.Spin(PulldownTool::kShortFields + PulldownTool::kSpinOffset, true));
    EXPECT_EQ(t.Text(PulldownTool::kShortFields), u"15");
    {
        struct Case {
            const char* what;
            std::vector<int> answers;
            size_t boxes;
            bool upwards;
        };
        const Case cases[] = {
            {"not asked to turn", {IDNO}, 1, false},
            {"turned, not found again", {IDYES}, 2, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            AnsweringBoxes boxes;
            boxes.answers = c.answers;
            t.SetChecked(PulldownTool::kUpwards, false);
            ASSERT_TRUE(t.Click(PulldownTool::kFindVideo));
            ASSERT_EQ(boxes.texts.size(), c.boxes);
            EXPECT_EQ(boxes.texts[0], PulldownTool::kNotFoundAskText);
            if (c.boxes > 1) {
                EXPECT_EQ(boxes.texts[1], PulldownTool::kNotFoundText);
            }
            EXPECT_EQ(t.Checked(PulldownTool::kUpwards), c.upwards);
        }
    }
    // A point five fields on, then a search for two rows at most 15 fields apart finds it.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.Click(PulldownTool::kForward));
    ASSERT_TRUE(t.Click(PulldownTool::kSet));
    ASSERT_TRUE(t.Choose(PulldownTool::kList, 1));
    {
        AnsweringBoxes boxes;
        t.SetChecked(PulldownTool::kUpwards, true);
        ASSERT_TRUE(t.Click(PulldownTool::kFindShort));
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(t.Text(PulldownTool::kMirror), u"01:00:00:00");
    }

    ASSERT_TRUE(t.Spin(PulldownTool::kPairing + PulldownTool::kSpinOffset, true));
    EXPECT_EQ(t.Model().pairing, 81);
    ASSERT_TRUE(t.Type(PulldownTool::kPairing, u"150"));
    ASSERT_TRUE(t.LeaveFocus(PulldownTool::kPairing));
    EXPECT_EQ(t.Model().pairing, 100);
    ASSERT_TRUE(t.Choose(PulldownTool::kToleranceBar, 20));
    EXPECT_EQ(t.Model().tolerance, 20);
    EXPECT_EQ(t.Text(PulldownTool::kTolerance), u"20");
    ASSERT_TRUE(t.Click(PulldownTool::kInitialSetting));
    EXPECT_EQ(t.Text(PulldownTool::kPairing), u"80");
    EXPECT_EQ(t.Pos(PulldownTool::kToleranceBar), 6);
    ASSERT_TRUE(t.Choose(PulldownTool::kPairingBar, 90));

    ScratchDir dir;
    {
        AnsweredFiles files;
        files.path = dir.Path("list.csv");
        files.filter_index = 2;  // the comma form
        ASSERT_TRUE(t.Click(PulldownTool::kSave));
        EXPECT_EQ(ReadWholeFile(files.path).find("01,00,00,00,0,"), 3u);  // after the mark
    }
    struct Case {
        const char* what;
        std::string bytes;
        size_t rows;
        bool refused;
    };
    const Case cases[] = {
        {"a zero timecode", "01:00:00:03.0 A1\n00:00:00:00.0 B1\n", 2, true},
        {"both forms", "01:00:00:03.0 A1\t! field#=0\n01,00,00,04,1,d2\n", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringBoxes boxes;
        AnsweredFiles files;
        files.path = dir.Path("in.txt");
        PutFile(files.path, c.bytes);
        ASSERT_TRUE(t.Click(PulldownTool::kLoad));
        EXPECT_EQ(t.RowCount(PulldownTool::kList), c.rows);
        EXPECT_EQ(boxes.texts.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_NE(boxes.texts[0].find(" line 2: "), std::string::npos) << boxes.texts[0];
        }
    }
    EXPECT_TRUE(t.Enabled(PulldownTool::kUndo));
    ASSERT_TRUE(t.Click(PulldownTool::kUndo));
    EXPECT_EQ(t.RowCount(PulldownTool::kList), 2u);

    ASSERT_TRUE(t.Click(IDOK));
    t.Finish();
    EXPECT_EQ(f.item->ve_i32_pulldown_prg_thres, 90);
    EXPECT_EQ(f.item->ve_i32_pulldown_rpt_val_thres, 6);
}

// The list's column widths kept in the registry: a missing, 0 or absurd value keeps the default.
TEST(PulldownToolControls, ColumnWidthsAreKeptInTheRegistry) {
    struct Case {
        const char* what;
        std::optional<DWORD> stored;
        int want;
    };
    const Case cases[] = {{"missing", std::nullopt, 110},
                          {"zero", 0, 110},
                          {"stored", 200, 200},
                          {"absurd", 99999, 110}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PulldownFixture f;
        if (c.stored) RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "i32 col wid 0", *c.stored);
        PulldownTool t(f.context, nullptr);
        const analysis::ToolWindowLayout layout = t.StoredLayout();
        EXPECT_EQ(layout.list, PulldownTool::kList);
        EXPECT_FALSE(layout.place);
        EXPECT_EQ(layout.columns, (std::vector<int>{c.want, 64, 94}));
        t.StoreLayout({std::nullopt, PulldownTool::kList, {120, 70, 90}});
        EXPECT_EQ(PulldownTool(f.context, nullptr).StoredLayout().columns,
                  (std::vector<int>{120, 70, 90}));
    }
}

// The texts the analysis windows give their user, each where it appears: captions and
// buttons, the failures of list and preset files, the echo of a picture list line's unknown key
// and the pulldown list's trace line.
TEST(AnalysisTexts, EachTextAppearsWhereTheWindowsSayIt) {
    ScratchDir dir;
    const std::string missing = dir.Path("none.txt");
    const std::string no_folder = dir.Path("none/preset.txt");
    const auto pulldown_caption = [] {
        auto item = TenFramePulldownItem();
        analysis::ToolContext context;
        context.item = item.get();
        context.kind = analysis::ToolKind::kPulldown;
        PulldownTool tool(context, nullptr);
        return Utf16ToUtf8(tool.Caption());
    };
    const auto dump = [](int id) {
        analysis::Cdump d("report");
        return Utf16ToUtf8(id ? d.Text(id) : d.Caption());
    };
    const auto list_problem = [&] {
        std::vector<PictureRow> rows;
        FileProblem problem;
        const TCT<30, 4000> conv;
        EXPECT_FALSE(ReadPictureList(missing, conv, rows, problem));
        return PictureListProblemText(missing, problem);
    };
    const auto preset_read = [&] {
        Pict pict{};
        std::u16string caption;
        FileProblem problem;
        EXPECT_FALSE(ReadPresetFile(missing, pict, caption, problem));
        return PresetProblemText(missing, problem);
    };
    const auto preset_create = [&] {
        FileProblem problem;
        EXPECT_FALSE(WritePresetFile(no_folder, Pict{}, u"x", problem));
        return PresetProblemText(no_folder, problem);
    };
    const auto preset_write = [] {
        FileProblem problem{0, "", FileProblem::Stage::kWrite, 28};
        return PresetProblemText("/full/preset.txt", problem);
    };
    const auto echo = [] {
        PictureRow row;
        std::string problem;
        const TCT<30, 4000> conv;
        testing::internal::CaptureStdout();
        ParsePictureLine("01:00:00:00 QCHAR=20 FOO=12 DSC=x", conv, row, problem);
        return testing::internal::GetCapturedStdout();
    };
    const auto trace = [] {
        FakeTrace log;
        const TCT<30, 4000> conv;
        PulldownFieldList list(conv);
        I32State e{};
        e.tc = TimeCode{5, 4, 0, 1};  // frames, seconds, minutes, hours
        e.field_idx = 1;
        e.phase = 3;
        list.BuildFieldList(&e, 1, &log);
        return log.traces.empty() ? std::string() : log.traces[0].second;
    };
    struct Case {
        const char* where;
        std::function<std::string()> text;
        std::string expected;
    };
    const Case cases[] = {
        {"pulldown window caption", pulldown_caption, "Inverse 3:2 pulldown setting"},
        {"report caption", [&] { return dump(0); }, "I32 information"},
        {"report button", [&] { return dump(IDOK); }, "OK"},
        {"picture list that does not open", list_problem,
         "Could not open " + missing + ": No such file or directory"},
        {"preset that does not open", preset_read, "Could not open <" + missing + ">"},
        {"preset that cannot be made", preset_create, "Could not create <" + no_folder + ">"},
        {"preset that cannot be written", preset_write, "Could not write </full/preset.txt> (28)"},
        {"unknown key of a picture list line", echo, "<FOO>=<12>\n"},
        {"pulldown list trace", trace, "i32_list 0: 01:00:04:05.1 (3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text(), c.expected) << c.where;
}

// An item that already holds saved positions (in the window's sorted order) and a pulldown list:
// opening the bit allocation and pulldown windows and closing them without a change leaves the
// item's data as it was.
TEST(ToolWindowsKeepData, OpeningAndClosingWithoutAChangeLeavesTheItemAsItWas) {
    std::unique_ptr<JobItem> item = VbrItem(900);
    const std::pair<uint32_t, const char16_t*> positions[] = {
        {PackTimeCode(1, 0, 4, 0), u"earlier"}, {PackTimeCode(1, 0, 20, 0), u"later"}};
    for (const auto& [tc, name] : positions) {
        SavedPosition& p = item->ve_pos[item->ve_pos_cnt++];
        p.tc = TimeCodeFromWord(tc);
        u16copy(p.name, kSavedPositionNameChars, name);
    }
    item->ve_i32_cnt = 1;
    item->ve_i32[0].tc = TimeCode{0, 0, 0, 1};
    item->ve_i32[0].phase = 3;
    const auto bytes = [](const JobItem& i) {
        std::string b(reinterpret_cast<const char*>(&i.ve_pos_cnt), sizeof i.ve_pos_cnt);
        b.append(reinterpret_cast<const char*>(i.ve_pos), sizeof i.ve_pos);
        b.append(reinterpret_cast<const char*>(&i.ve_i32_cnt), sizeof i.ve_i32_cnt);
        const std::vector<I32State> i32 = i.ve_i32.Whole();
        b.append(reinterpret_cast<const char*>(i32.data()), i32.size() * sizeof(I32State));
        return b;
    };
    const std::string before = bytes(*item);
    FakeVinfo file(*item->cur_conv, kVbrRef, 900);
    analysis::ToolContext context;
    context.item = item.get();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            context.kind = analysis::ToolKind::kVbr;
            VbrTool tool(context, file, nolui::GuiQueue());
            tool.Begin(nullptr);
            ASSERT_TRUE(tool.Model().IsOpen());
            EXPECT_TRUE(tool.Click(IDOK));
            tool.Finish();
        }
        nolui::GuiQueue().Pump();
        EXPECT_EQ(item->ve_pos_cnt, 2);
        EXPECT_EQ(TimeCodeToWord(item->ve_pos[0].tc), positions[0].first);
        {
            context.kind = analysis::ToolKind::kPulldown;
            PulldownTool tool(context, nullptr);
            tool.Begin(nullptr);
            EXPECT_TRUE(tool.Click(IDOK));
            tool.Finish();
        }
        EXPECT_TRUE(bytes(*item) == before) << "the item's positions or pulldown list changed";
    }
}

// The same for an item with chapters in its clips and a picture setting table: the chapter
// list and the picture settings, opened and closed with OK and no change, keep them.
TEST(ToolWindowsKeepData, ChaptersAndPictureSettingsStayThroughOkWithoutAChange) {
    std::unique_ptr<JobItem> item = WindowItem();
    std::vector<SourceClip>& clips = *item->Clips();
    ClipChapter& ch = clips[1].vid.chap[clips[1].vid.chap_cnt++];
    ch.time = 70 * kFrame;
    u16copy(ch.name, kClipChapterNameChars, u"Second clip");
    item->pic0.letter_box = 1;
    item->pic[0] = item->pic0;
    item->pic[0].q_char_f = 20;
    SetPictRelativeTime(item->pic[0], 130 * kFrame);
    u16copy(item->pic_name[0], kPictNameChars, u"Later");
    const auto bytes = [](JobItem& i) {
        std::string b;
        for (const SourceClip& c : *i.Clips())
            b.append(reinterpret_cast<const char*>(&c.vid.chap_cnt), sizeof c.vid.chap_cnt)
                .append(reinterpret_cast<const char*>(c.vid.chap), sizeof c.vid.chap);
        b.append(reinterpret_cast<const char*>(&i.pic0), sizeof i.pic0);
        b.append(reinterpret_cast<const char*>(i.pic), sizeof i.pic);
        b.append(reinterpret_cast<const char*>(i.pic_name), sizeof i.pic_name);
        return b;
    };
    analysis::ToolContext context;
    context.item = item.get();
    context.start = analysis::SyncToolItem(*item, 0);
    const std::string before = bytes(*item);
    for (const analysis::ToolKind kind :
         {analysis::ToolKind::kChapter, analysis::ToolKind::kPicture}) {
        context.kind = kind;
        std::unique_ptr<nolui::DialogModel> tool;
        if (kind == analysis::ToolKind::kChapter)
            tool = std::make_unique<analysis::Cchap>(context);
        else
            tool = std::make_unique<analysis::Cpic>(context);
        tool->Begin(nullptr);
        EXPECT_TRUE(tool->Click(IDOK));
        tool->Finish();
        EXPECT_TRUE(bytes(*item) == before) << tool->Caption().size();
    }
}

}  // namespace
