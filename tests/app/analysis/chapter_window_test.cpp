// The chapter list window as a model over a two-clip item: what it opens with, the timecode
// field and the viewer, registering, choosing and deleting rows, Apply, OK and Cancel, and its
// list files through a file dialog that answers with a path (failures said in a box).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChapterWindow.h"
#include "TemplateStore.h"
#include "platform/registry.h"
#include "ToolFiles.h"
#include "window_test_util.h"
#include "platform/text.h"
#include "platform/ui/queue.h"

namespace {

using analysis::Cchap;

void AddChapter(SourceClip& c, uint64_t time, const char16_t* name) {
    ClipChapter& ch = c.vid.chap[c.vid.chap_cnt++];
    ch.time = time;
    u16copy(ch.name, kClipChapterNameChars, name);
}

std::string FieldText(const Cchap& d) {
    std::string s;
    for (int id = Cchap::kHours; id < Cchap::kHours + 4; ++id)
        s += (s.empty() ? "" : ":") + Utf16ToUtf8(d.Text(id));
    return s;
}

std::vector<std::string> RowTexts(const Cchap& d) {
    std::vector<std::string> rows;
    for (const nolui::ControlRow& r : d.Control(Cchap::kList).rows)
        rows.push_back(Utf16ToUtf8(r.cells.at(0)) + " " + Utf16ToUtf8(r.cells.at(1)));
    return rows;
}

class ChapterWindow : public ::testing::Test {
  protected:
    ChapterWindow() {
        std::vector<SourceClip>& clips = *item->Clips();
        AddChapter(clips[0], 150 * kFrame, u"First");
        AddChapter(clips[1], 70 * kFrame, u"Second");
    }
    // The window opened as the launcher opens it, at item frame `frame`.
    std::unique_ptr<Cchap> Open(int frame = 0) {
        analysis::ToolContext c;
        c.item = item.get();
        c.kind = analysis::ToolKind::kChapter;
        c.start = analysis::SyncToolItem(*item, frame);
        c.viewer = &viewer;
        auto d = std::make_unique<Cchap>(c);
        d->Begin(nullptr);
        return d;
    }
    void Post(Cchap& d, UINT msg, uint32_t value) {
        d.Target().Post(msg, 0, LPARAM(value));
        nolui::GuiQueue().Pump();
    }

    std::unique_ptr<JobItem> item = WindowItem();
    RecordingViewer viewer;
    RecordedBoxes boxes;
};

TEST_F(ChapterWindow, OpensOnTheClipsChaptersAtItsFrameAndLetsTheFieldViewerBackOnClosing) {
    auto d = Open(30);
    EXPECT_EQ(d->Caption(), u"Chapter list");
    EXPECT_EQ(FieldText(*d), "01:00:04:10");
    EXPECT_EQ(viewer.calls, std::vector<std::string>{"frame 30"});
    EXPECT_EQ(d->CurrentFrame(), 30);
    // Clip 2's chapter at its source frame 70 is item frame 220.
    EXPECT_EQ(RowTexts(*d), (std::vector<std::string>{"01:00:05:00 First", "01:00:10:20 Second"}));
    EXPECT_EQ(d->Control(Cchap::kList).columns,
              (std::vector<std::u16string>{u"TC", u"Description"}));
    // Activated again after another tool moved the viewer: the pulldown window's field window
    // goes, and the viewer shows its own frame once more; closing lets the field window back.
    viewer.calls.clear();
    d->Activated();
    EXPECT_TRUE(d->Click(IDCANCEL));
    d->Finish();
    EXPECT_EQ(viewer.calls,
              (std::vector<std::string>{"hide field window", "frame 30", "frame -1"}));
    // Cancel stores nothing.
    EXPECT_EQ((*item->Clips())[1].vid.chap[0].time, 70 * kFrame);
}

TEST_F(ChapterWindow, TheFieldTakesOnlyTimecodesOfTheItemAndMovesTheViewer) {
    auto d = Open();
    ASSERT_EQ(FieldText(*d), "01:00:03:10");
    struct Step {
        const char* what;
        std::function<void(Cchap&)> act;
        const char* field;
        const char* shown;  // the viewer's new request, or null
    };
    const Step steps[] = {
        {"up arrow", [](Cchap& c) { c.Spin(Cchap::kSpin, true); }, "01:00:03:11", "frame 1"},
        {"down arrow twice",
         [](Cchap& c) {
             c.Spin(Cchap::kSpin, false);
             c.Spin(Cchap::kSpin, false);
         },
         "01:00:03:10", "frame 0"},
        {"down arrow before the first frame", [](Cchap& c) { c.Spin(Cchap::kSpin, false); },
         "01:00:03:10", nullptr},
        {"frames typed past 29, normalised",
         [](Cchap& c) {
             c.Type(Cchap::kHours + 3, u"45");
             c.LeaveFocus(Cchap::kHours + 3);
         },
         "01:00:04:15", "frame 35"},
        {"one second added", [this](Cchap& c) { Post(c, analysis::kTimecodeAdd, 0x100); },
         "01:00:05:15", "frame 65"},
        {"the last frame dropped",
         [this](Cchap& c) { Post(c, analysis::kTimecodeSet, PackTimeCode(1, 0, 13, 9)); },
         "01:00:13:09", "frame 299"},
        {"one past the last",
         [this](Cchap& c) { Post(c, analysis::kTimecodeSet, PackTimeCode(1, 0, 13, 10)); },
         "01:00:13:09", nullptr},
    };
    for (const Step& s : steps) {
        viewer.calls.clear();
        s.act(*d);
        EXPECT_EQ(FieldText(*d), s.field) << s.what;
        EXPECT_EQ(viewer.calls,
                  s.shown ? std::vector<std::string>{s.shown} : std::vector<std::string>{})
            << s.what;
    }
    // A filled edit hands the focus on, the frames back to the hours.
    d->Type(Cchap::kHours + 1, u"00");
    EXPECT_EQ(d->Focus(), Cchap::kHours + 2);
    d->Type(Cchap::kHours + 3, u"01");
    EXPECT_EQ(d->Focus(), Cchap::kHours);
    uint32_t asked = 0;
    Post(*d, analysis::kTimecodeQuery, 0);  // a null address is left alone
    d->Target().Post(analysis::kTimecodeQuery, 0, reinterpret_cast<LPARAM>(&asked));
    nolui::GuiQueue().Pump();
    EXPECT_EQ(asked, PackTimeCode(1, 0, 13, 1));
}

TEST_F(ChapterWindow, RegisteringChoosingAndDeletingRows) {
    auto d = Open();
    // Before the item's first frame: nothing.
    Post(*d, analysis::kTimecodeSet, PackTimeCode(1, 0, 4, 0));
    d->Type(Cchap::kHours + 1, u"00");
    d->Type(Cchap::kHours + 2, u"03");
    d->Type(Cchap::kHours + 3, u"09");
    EXPECT_TRUE(d->Click(Cchap::kRegister));
    EXPECT_EQ(d->RowCount(Cchap::kList), 2u);
    // Between the two rows, selected.
    Post(*d, analysis::kTimecodeSet, PackTimeCode(1, 0, 8, 0));
    d->Type(Cchap::kName, u"Middle");
    EXPECT_TRUE(d->Click(Cchap::kRegister));
    EXPECT_EQ(RowTexts(*d), (std::vector<std::string>{"01:00:05:00 First", "01:00:08:00 Middle",
                                                      "01:00:10:20 Second"}));
    EXPECT_EQ(d->Selection(Cchap::kList), 1);
    // The same timecode again changes only the description.
    d->Type(Cchap::kName, u"Centre");
    EXPECT_TRUE(d->Click(Cchap::kRegister));
    EXPECT_EQ(RowTexts(*d)[1], "01:00:08:00 Centre");
    EXPECT_EQ(d->RowCount(Cchap::kList), 3u);
    // Choosing a row shows it.
    viewer.calls.clear();
    EXPECT_TRUE(d->Choose(Cchap::kList, 2));
    EXPECT_EQ(FieldText(*d), "01:00:10:20");
    EXPECT_EQ(d->Text(Cchap::kName), u"Second");
    EXPECT_EQ(viewer.calls, std::vector<std::string>{"frame 220"});
    // The Delete key in the list: deleting the last row selects the one before; deleting the
    // first the next.
    EXPECT_TRUE(d->PressKey(Cchap::kList, nolui::kKeyDelete));
    EXPECT_EQ(d->Selection(Cchap::kList), 1);
    EXPECT_EQ(d->Text(Cchap::kName), u"Centre");
    d->Choose(Cchap::kList, 0);
    EXPECT_TRUE(d->PressKey(Cchap::kList, nolui::kKeyDelete));
    EXPECT_EQ(RowTexts(*d), std::vector<std::string>{"01:00:08:00 Centre"});
    EXPECT_EQ(d->Selection(Cchap::kList), 0);
    d->DeleteSelected();
    EXPECT_EQ(d->RowCount(Cchap::kList), 0u);
    EXPECT_EQ(d->Selection(Cchap::kList), -1);
    // OK stores what is left: nothing.
    EXPECT_TRUE(d->Click(IDOK));
    EXPECT_EQ(d->EndCode(), IDOK);
    EXPECT_EQ((*item->Clips())[0].vid.chap_cnt, 0);
    EXPECT_EQ((*item->Clips())[1].vid.chap_cnt, 0);
}

TEST_F(ChapterWindow, ApplyStoresTheRowsIntoTheirClipsAndSaysWhatItLeavesOut) {
    auto d = Open();
    Post(*d, analysis::kTimecodeSet, PackTimeCode(1, 0, 12, 0));  // item frame 260, clip 2
    d->Type(Cchap::kName, u"A description longer than thirty-one characters");
    d->Click(Cchap::kRegister);
    EXPECT_TRUE(d->Click(Cchap::kApply));
    EXPECT_FALSE(d->Ended());
    const std::vector<SourceClip>& clips = *item->Clips();
    ASSERT_EQ(clips[1].vid.chap_cnt, 2);
    EXPECT_EQ(clips[1].vid.chap[1].time, 110 * kFrame);
    EXPECT_EQ(std::u16string(clips[1].vid.chap[1].name), u"A description longer than thirt");
    EXPECT_TRUE(boxes.texts.empty());
    // A list of 1,100 rows: the file gives 1,024 and says so, Apply stores 1,024 and says so.
    ScratchDir dir;
    std::string text = "%Frame Rate\t4,0\r\n";
    for (int i = 0; i < 1100; ++i) text += "01:00:04:00\tsame\r\n";
    PutFile(dir.Path("long.txt"), text);
    AnsweredFiles files;
    files.path = dir.Path("long.txt");
    EXPECT_TRUE(d->Click(Cchap::kLoad));
    EXPECT_EQ(d->RowCount(Cchap::kList), 1024u);
    d->Click(Cchap::kRegister);  // one more, at 01:00:12:00
    EXPECT_EQ(d->RowCount(Cchap::kList), 1025u);
    EXPECT_TRUE(d->Click(IDOK));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "76 rows after the first 1,024 of the file were not read.");
    EXPECT_EQ(boxes.texts[1], "1 row after the first 1,024 was not stored.");
    EXPECT_EQ(clips[0].vid.chap_cnt, 1024);
    EXPECT_EQ(clips[1].vid.chap_cnt, 0);
}

TEST_F(ChapterWindow, ListFilesAreWrittenInTheChosenFormAndBadOnesLeaveTheRows) {
    auto d = Open();
    ScratchDir dir;
    AnsweredFiles files;
    std::u16string remembered;
    analysis::Folders().set = [&](std::string_view kind, std::u16string_view folder) {
        EXPECT_EQ(kind, "ChapListDir");
        remembered = folder;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::string tab =
        bom + "%Frame Rate\t4,0\r\n01:00:05:00\tFirst\r\n01:00:10:20\tSecond\r\n";
    struct Case {
        int filter;
        std::string bytes;
    };
    // "All Files" gets the tab form, not an empty file.
    for (const Case& c :
         {Case{1, tab}, Case{2, bom + "%Frame Rate,4,0\r\n1,0,5,0,First\r\n1,0,10,20,Second\r\n"},
          Case{3, tab}}) {
        files.path = dir.Path("list" + std::to_string(c.filter));
        files.filter_index = c.filter;
        EXPECT_TRUE(d->Click(Cchap::kSave));
        EXPECT_EQ(FileBytes(files.path), c.bytes) << c.filter;
    }
    EXPECT_EQ(Utf16ToUtf8(remembered), dir.Path(""));
    const nolui::OpenFileRequest& asked = files.requests.back();
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.title, u"Chapter list");
    EXPECT_EQ(asked.default_extension, u"txt");
    EXPECT_TRUE(boxes.texts.empty());
    // A bad timecode refuses the file with its line; the rows stay.
    PutFile(dir.Path("bad.txt"), "01:00:06:00\tfine\n01:00:07:45\tbad frames\n");
    files.path = dir.Path("bad.txt");
    EXPECT_TRUE(d->Click(Cchap::kLoad));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("line 2"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(d->RowCount(Cchap::kList), 2u);
    // A file that cannot be written is said; nothing is left behind.
    files.path = dir.Path("missing/list.txt");
    EXPECT_TRUE(d->Click(Cchap::kSave));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_NE(boxes.texts[1].find("missing/list.txt"), std::string::npos) << boxes.texts[1];
    // The comma file reloads to the same rows.
    files.path = dir.Path("list2");
    EXPECT_TRUE(d->Click(Cchap::kLoad));
    EXPECT_EQ(RowTexts(*d), (std::vector<std::string>{"01:00:05:00 First", "01:00:10:20 Second"}));
    EXPECT_EQ(d->List().rows()[1].list_time, (220 + 100) * kFrame);
    analysis::Folders() = {};
}

TEST_F(ChapterWindow, RateConvertedItemsAskTheViewerByTime) {
    item->ve_rate_conv = 1;
    auto d = Open(30);
    // The time from the first frame, titled with the item's frame there; shown again by time
    // when the window is activated.
    EXPECT_EQ(viewer.calls, std::vector<std::string>{"time 30 frame 30"});
    viewer.calls.clear();
    d->Choose(Cchap::kList, 1);
    d->Activated();
    EXPECT_EQ(viewer.calls, (std::vector<std::string>{"time 220 frame 220", "hide field window",
                                                      "time 220 frame 220"}));
}

// The window's place and column widths in the registry: all four place values or none, a
// place of no size ignored, the widths' defaults, and what closing stores.
TEST_F(ChapterWindow, ThePlaceAndColumnWidthsComeFromTheRegistryAndGoBackOnClosing) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, uint32_t>> stored;
        std::optional<std::array<int, 4>> place;
        std::vector<int> columns;
    };
    const Case cases[] = {
        {"nothing stored", {}, std::nullopt, {83, 500}},
        {"a whole place and both widths",
         {{"chap_x", 10},
          {"chap_y", 20},
          {"chap_w", 300},
          {"chap_h", 200},
          {"chap_c0_wid", 90},
          {"chap_c1_wid", 0}},
         std::array<int, 4>{10, 20, 300, 200},
         {90, 0}},
        {"left of the first screen",
         {{"chap_x", uint32_t(-50)}, {"chap_y", 5}, {"chap_w", 300}, {"chap_h", 200}},
         std::array<int, 4>{-50, 5, 300, 200},
         {83, 500}},
        {"a place value missing",
         {{"chap_x", 10}, {"chap_y", 20}, {"chap_w", 300}},
         std::nullopt,
         {83, 500}},
        {"no height",
         {{"chap_x", 10}, {"chap_y", 20}, {"chap_w", 300}, {"chap_h", 0}},
         std::nullopt,
         {83, 500}},
        {"a width no screen shows", {{"chap_c0_wid", 70000}}, std::nullopt, {83, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRegistryDir registry;
        for (const auto& [name, value] : c.stored)
            RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name, value);
        auto d = Open();
        const analysis::ToolWindowLayout layout = d->StoredLayout();
        EXPECT_EQ(layout.place, c.place);
        EXPECT_EQ(layout.list, Cchap::kList);
        EXPECT_EQ(layout.columns, c.columns);
    }
    ScopedRegistryDir registry;
    auto d = Open();
    d->StoreLayout({std::array<int, 4>{-5, 6, 70, 80}, Cchap::kList, {100, 200}});
    const analysis::ToolWindowLayout back = d->StoredLayout();
    EXPECT_EQ(back.place, (std::array<int, 4>{-5, 6, 70, 80}));
    EXPECT_EQ(back.columns, (std::vector<int>{100, 200}));
}

}  // namespace
