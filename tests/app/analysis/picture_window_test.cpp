// The picture settings window as a model: the template dialog's window (one setting, its
// pairs, letterbox lines, presets, caption and graph) and the item window with its list of
// settings by timecode, the viewer, ranges, deletions, the chapter request, Apply into the
// item's table and picture list files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PictureWindow.h"
#include "TemplateStore.h"
#include "platform/registry.h"
#include "ToolFiles.h"
#include "window_test_util.h"

namespace {

using analysis::Cpic;

std::vector<std::string> RowTexts(const Cpic& d) {
    std::vector<std::string> rows;
    for (const nolui::ControlRow& r : d.Control(Cpic::kList).rows)
        rows.push_back(Utf16ToUtf8(r.cells.at(0)) + " " + Utf16ToUtf8(r.cells.at(1)));
    return rows;
}

std::string Field(const Cpic& d, int first) {
    std::string s;
    for (int id = first; id < first + 4; ++id) {
        if (id != first) s.push_back(':');
        s.append(Utf16ToUtf8(d.Text(id)));
    }
    return s;
}

class PictureWindow : public ::testing::Test {
  protected:
    PictureWindow() {
        Pict& p = item->pic0;
        p.h_filter = p.h_filter_hpf = p.v_filter = p.dither = 1;
        p.letter_box = 0;
        u16copy(item->pic0_name, kPictNameChars, u"Base");
    }
    std::unique_ptr<Cpic> Open(bool encoder, int frame = 0) {
        analysis::ToolContext c;
        c.item = item.get();
        c.kind = analysis::ToolKind::kPicture;
        c.encoder = encoder;
        if (encoder) {
            c.start = analysis::SyncToolItem(*item, frame);
            c.viewer = &viewer;
            c.ask = [this](UINT request, int f) {
                std::string line = std::to_string(request);
                line.push_back(' ');
                line.append(std::to_string(f));
                asked.push_back(line);
            };
        }
        auto d = std::make_unique<Cpic>(c);
        d->Begin(nullptr);
        return d;
    }
    void Enter(Cpic& d, int id, const char16_t* text) {
        ASSERT_TRUE(d.Type(id, text)) << id;
        d.LeaveFocus(id);
    }
    // Entries of the item's table at item frames, named after them.
    void AddEntries(std::initializer_list<int> frames) {
        int i = 0;
        for (int f : frames) {
            item->pic[i] = item->pic0;
            item->pic[i].q_char_f = static_cast<unsigned char>(f % 100);
            SetPictRelativeTime(item->pic[i], (100 + uint64_t(f)) * kFrame);
            u16copy(item->pic_name[i], kPictNameChars, Utf8ToUtf16("at " + std::to_string(f)));
            ++i;
        }
        if (i < NOL_PICT_TABLE_SIZE) SetPictRelativeTime(item->pic[i], 0);
    }

    std::unique_ptr<JobItem> item = WindowItem();
    RecordingViewer viewer;
    RecordedBoxes boxes;
    std::vector<std::string> asked;
};

TEST_F(PictureWindow, PairsKeepToTheirLimitsAndOnlyHorizontalFiltersRedrawTheGraph) {
    auto d = Open(false);
    EXPECT_FALSE(d->ItemMode());
    EXPECT_FALSE(d->Has(Cpic::kList));
    d->ResizeGraph(256, 128);
    struct Case {
        int edit;
        const char16_t* typed;
        const char16_t* shown;
        int position;
        bool redraws;
    };
    const Case cases[] = {
        {1212, u"2", u"4", 4, true},     {1212, u"60", u"47", 47, true},
        {1218, u"30", u"30", 30, true},  {1215, u"250", u"200", 200, true},
        {1228, u"0", u"1", 1, false},    {1231, u"300", u"128", 128, false},
        {1235, u"55", u"55", 55, false},
    };
    for (const Case& c : cases) {
        const int draws = d->GraphDraws();
        Enter(*d, c.edit, c.typed);
        EXPECT_EQ(d->Text(c.edit), c.shown) << c.edit;
        EXPECT_EQ(d->Pos(c.edit - 1), c.position) << c.edit;
        EXPECT_EQ(d->GraphDraws(), draws + (c.redraws ? 1 : 0)) << c.edit;
    }
    const Pict& p = d->Working();
    EXPECT_EQ(p.h_filter_idx * 4 + p.h_filter_idx2, 47);
    EXPECT_EQ(p.h_filter_hpf_idx, 7);
    EXPECT_EQ(p.h_filter_hpf_idx2, 2);
    EXPECT_EQ(p.h_filter_strength, 200);
    EXPECT_EQ(p.v_filter_val, 1);
    EXPECT_EQ(p.dither_Y_max, 128);
    EXPECT_EQ(p.q_char_f, 55);
    EXPECT_EQ(d->Text(Cpic::kLowLabel), Utf8ToUtf16(CutoffLabel(47)));
    EXPECT_EQ(d->Text(Cpic::kHighLabel), Utf8ToUtf16(CutoffLabel(30)));
    // An arrow past a pair's limit is ignored; inside it steps.
    EXPECT_TRUE(d->Spin(1215 + Cpic::kSpinOffset, true));
    EXPECT_EQ(d->Working().h_filter_strength, 200);
    EXPECT_TRUE(d->Spin(1215 + Cpic::kSpinOffset, false));
    EXPECT_EQ(d->Working().h_filter_strength, 199);
    // Switching a filter off disables its pairs and redraws.
    const int draws = d->GraphDraws();
    EXPECT_TRUE(d->Click(Cpic::kHigh));
    EXPECT_FALSE(d->Enabled(1218));
    EXPECT_FALSE(d->Enabled(1221 + Cpic::kSpinOffset));
    EXPECT_EQ(d->Working().h_filter_hpf, 0);
    EXPECT_EQ(d->GraphDraws(), draws + 1);
    // The readout follows the mouse.
    d->GraphMouse(128, 64);
    EXPECT_FALSE(d->Text(Cpic::kReadout).empty());
}

TEST_F(PictureWindow, LetterboxLinesAndTheTemplatesApplyCaptionAndCancel) {
    auto d = Open(false);
    EXPECT_FALSE(d->Enabled(Cpic::kTop));
    EXPECT_FALSE(d->Enabled(Cpic::kReset));
    EXPECT_TRUE(d->Click(Cpic::kLetterbox));
    struct Step {
        const char* what;
        std::function<void(Cpic&)> act;
        const char16_t* shown;
    };
    const Step steps[] = {
        {"200 typed", [this](Cpic& c) { Enter(c, Cpic::kTop, u"200"); }, u"128"},
        {"up from 126",
         [this](Cpic& c) {
             Enter(c, Cpic::kTop, u"126");
             c.Spin(Cpic::kTop + Cpic::kSpinOffset, true);
         },
         u"128"},
        {"up at 128", [](Cpic& c) { c.Spin(Cpic::kTop + Cpic::kSpinOffset, true); }, u"128"},
        {"down from 1",
         [this](Cpic& c) {
             Enter(c, Cpic::kTop, u"1");
             c.Spin(Cpic::kTop + Cpic::kSpinOffset, false);
         },
         u"0"},
    };
    for (const Step& s : steps) {
        s.act(*d);
        EXPECT_EQ(d->Text(Cpic::kTop), s.shown) << s.what;
        EXPECT_EQ(d->Working().fill_lines_top, std::stoi(Utf16ToUtf8(s.shown))) << s.what;
    }
    EXPECT_TRUE(d->Click(Cpic::kReset));
    EXPECT_EQ(d->Working().fill_lines_top, 30);
    EXPECT_EQ(d->Working().fill_lines_bottom, 30);
    EXPECT_EQ(d->Text(Cpic::kBottom), u"30");
    // Radios store their values.
    EXPECT_TRUE(d->Click(Cpic::kFillNo + 2));
    EXPECT_TRUE(d->Click(Cpic::kDc8 + 1));
    EXPECT_TRUE(d->Click(Cpic::kScanAuto + 2));
    EXPECT_TRUE(d->Click(Cpic::kMonochrome));
    // A caption of 40 characters keeps its first 31.
    Enter(*d, Cpic::kCaptionEdit, u"A caption of forty characters, all of it");
    EXPECT_EQ(d->WorkingCaption(), u"A caption of forty characters, ");
    // "&Set" does nothing here; Cancel stores nothing.
    EXPECT_TRUE(d->Click(Cpic::kSet));
    EXPECT_TRUE(d->Click(IDCANCEL));
    EXPECT_EQ(item->pic0.letter_box, 0);
    EXPECT_EQ(std::u16string(item->pic0_name), u"Base");
    // Apply stores the setting and the caption; OK too, and ends.
    d = Open(false);
    d->Click(Cpic::kLetterbox);
    d->Click(Cpic::kFillNo + 2);
    d->Click(Cpic::kDc8 + 1);
    d->Click(Cpic::kScanAuto + 2);
    Enter(*d, Cpic::kCaptionEdit, u"A caption of forty characters, all of it");
    EXPECT_TRUE(d->Click(IDOK));
    EXPECT_EQ(d->EndCode(), IDOK);
    const Pict& p = item->pic0;
    EXPECT_EQ(p.letter_box, 1);
    EXPECT_EQ(p.fill, 1);
    EXPECT_EQ(p.fill_Y_val, 239);
    EXPECT_EQ(p.intra_dc_precision_9_max, 113);
    EXPECT_EQ(p.intra_dc_precision_10_max, 1);
    EXPECT_EQ(p.ALS, 1);
    EXPECT_EQ(std::u16string(item->pic0_name), u"A caption of forty characters, ");
}

TEST_F(PictureWindow, PresetsSetTheFiltersAndALeftPresetMarksTheCaption) {
    auto d = Open(false);
    EXPECT_TRUE(d->Click(Cpic::kNatural + 1));
    const FilterPreset& cg3 = Preset(1, 2);
    EXPECT_EQ(d->WorkingCaption(), cg3.name);
    EXPECT_TRUE(MatchesPreset(d->Working(), 1, 2));
    EXPECT_TRUE(d->Choose(Cpic::kPresetEntry, 4));
    EXPECT_EQ(d->WorkingCaption(), Preset(1, 4).name);
    EXPECT_EQ(d->Text(Cpic::kCaptionEdit), Preset(1, 4).name);
    EXPECT_TRUE(d->Checked(Cpic::kNatural + 1));
    // A quantiser value of no preset: the caption is marked and no group stays chosen.
    if (!d->Enabled(1235)) d->Click(Cpic::kDither);
    Enter(*d, 1235, u"99");
    EXPECT_EQ(d->WorkingCaption(), std::u16string(Preset(1, 4).name) + u" *");
    EXPECT_FALSE(d->Checked(Cpic::kNatural + 1));
    EXPECT_FALSE(d->Enabled(Cpic::kPresetEntry));
}

TEST_F(PictureWindow, TheItemsListOpensAtItsFrameAndARangeResumesTheSettingBefore) {
    AddEntries({30, 60, 90});
    auto d = Open(true, 45);
    ASSERT_TRUE(d->ItemMode());
    EXPECT_EQ(RowTexts(*d), (std::vector<std::string>{"01:00:03:10 Base", "01:00:04:10 at 30",
                                                      "01:00:05:10 at 60", "01:00:06:10 at 90"}));
    // At frame 45 the row of frame 30 is in force; the to-field shows the next row.
    EXPECT_EQ(Field(*d, Cpic::kFrom), "01:00:04:25");
    EXPECT_EQ(Field(*d, Cpic::kTo), "01:00:05:10");
    EXPECT_EQ(d->Selection(Cpic::kList), 1);
    EXPECT_EQ(d->Working().q_char_f, 30);
    EXPECT_EQ(viewer.calls, std::vector<std::string>{"frame 45"});
    EXPECT_FALSE(d->Enabled(Cpic::kTo));
    // The chapter list at the from-field's frame.
    EXPECT_TRUE(d->Click(Cpic::kChapters));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "32882 45");  // 0x8072
    // A range from frame 20 to frame 80 over the rows of 30 and 60.
    Enter(*d, Cpic::kFrom + 2, u"04");
    Enter(*d, Cpic::kFrom + 3, u"00");
    EXPECT_EQ(d->Selection(Cpic::kList), 0);  // the base is in force at frame 20
    EXPECT_TRUE(d->Click(Cpic::kToOn));
    Enter(*d, Cpic::kTo + 2, u"06");
    Enter(*d, Cpic::kTo + 3, u"00");
    Enter(*d, 1235, u"77");
    Enter(*d, Cpic::kCaptionEdit, u"Middle");
    EXPECT_TRUE(d->Click(Cpic::kSet));
    EXPECT_EQ(RowTexts(*d), (std::vector<std::string>{"01:00:03:10 Base", "01:00:04:00 Middle",
                                                      "01:00:06:00 Base", "01:00:06:10 at 90"}));
    EXPECT_EQ(d->Selection(Cpic::kList), 1);
    // "Del" never takes row 0; "Del all" keeps it.
    d->Choose(Cpic::kList, 0);
    EXPECT_TRUE(d->Click(Cpic::kDelete));
    EXPECT_TRUE(d->PressKey(Cpic::kList, nolui::kKeyDelete));  // the Delete key: as "Del"
    EXPECT_EQ(d->RowCount(Cpic::kList), 4u);
    // Apply (after setting the from-field again, as apply does) writes the table.
    d->Choose(Cpic::kList, 3);
    EXPECT_EQ(Field(*d, Cpic::kFrom), "01:00:06:10");
    EXPECT_EQ(Field(*d, Cpic::kTo), "00:00:00:00");
    EXPECT_TRUE(d->Click(Cpic::kApply));
    EXPECT_EQ(PictRelativeTime(item->pic[0]), (100 + 20) * kFrame);
    EXPECT_EQ(item->pic[0].q_char_f, 77);
    EXPECT_EQ(std::u16string(item->pic_name[0]), u"Middle");
    EXPECT_EQ(PictRelativeTime(item->pic[1]), (100 + 80) * kFrame);
    EXPECT_EQ(PictRelativeTime(item->pic[2]), (100 + 90) * kFrame);
    EXPECT_EQ(PictRelativeTime(item->pic[3]), 0u);
    EXPECT_EQ(std::u16string(item->pic0_name), u"Base");
    EXPECT_TRUE(d->Click(Cpic::kDeleteAll));
    EXPECT_EQ(d->RowCount(Cpic::kList), 1u);
    EXPECT_EQ(d->Selection(Cpic::kList), 0);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(PictureWindow, TheFromFieldStaysInsideTheItemAndApplySaysWhatTheTableCannotHold) {
    // 1,024 entries (every frame from 1 to 1,025 but 150): the table is full.
    std::vector<int> frames;
    for (int f = 1; f <= 1025; ++f)
        if (f != 150) frames.push_back(f);
    for (size_t i = 0; i < frames.size(); ++i) {
        item->pic[i] = item->pic0;
        SetPictRelativeTime(item->pic[i], (100 + uint64_t(frames[i])) * kFrame);
    }
    auto d = Open(true, 0);
    ASSERT_EQ(d->RowCount(Cpic::kList), 1025u);
    // Before the first frame the field does not move; typed without leaving, Set corrects it.
    Enter(*d, Cpic::kFrom + 3, u"09");
    EXPECT_EQ(Field(*d, Cpic::kFrom), "01:00:03:09");  // as typed: refused, not shown
    EXPECT_EQ(viewer.calls, std::vector<std::string>{"frame 0"});
    EXPECT_TRUE(d->Click(Cpic::kSet));
    EXPECT_EQ(Field(*d, Cpic::kFrom), "01:00:03:10");
    EXPECT_EQ(d->RowCount(Cpic::kList), 1025u);
    // A new row at frame 150: one row more than the table holds.
    Enter(*d, Cpic::kFrom + 2, u"08");
    Enter(*d, Cpic::kFrom + 3, u"10");
    EXPECT_TRUE(d->Click(IDOK));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "1 setting after the first 1,025 of the list was not stored.");
    EXPECT_EQ(PictRelativeTime(item->pic[148]), (100 + 149) * kFrame);
    EXPECT_EQ(PictRelativeTime(item->pic[149]), (100 + 150) * kFrame);
    EXPECT_EQ(PictRelativeTime(item->pic[1023]), (100 + 1024) * kFrame);
}

TEST_F(PictureWindow, ListAndPresetFilesRoundTripAndRefusedFilesLeaveEverything) {
    AddEntries({30});
    auto d = Open(true, 0);
    ScratchDir dir;
    AnsweredFiles files;
    files.path = dir.Path("list.txt");
    EXPECT_TRUE(d->Click(Cpic::kSaveList));
    // Del all, then the file merges the row back.
    d->Click(Cpic::kDeleteAll);
    EXPECT_TRUE(d->Click(Cpic::kLoadList));
    EXPECT_EQ(RowTexts(*d), (std::vector<std::string>{"01:00:03:10 Base", "01:00:04:10 at 30"}));
    // A refused list line names its line; the rows stay.
    PutFile(dir.Path("bad.txt"), FileBytes(dir.Path("list.txt")) + "01:00:05:00 QCHAR=300\r\n");
    files.path = dir.Path("bad.txt");
    EXPECT_TRUE(d->Click(Cpic::kLoadList));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("line 3"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(d->RowCount(Cpic::kList), 2u);
    // Presets: saved, changed, loaded back; a bad one takes nothing.
    files.path = dir.Path("preset.txt");
    Enter(*d, Cpic::kCaptionEdit, u"Kept");
    EXPECT_TRUE(d->Click(Cpic::kSavePreset));
    const Pict saved = d->Working();
    Enter(*d, 1235, u"12");
    PutFile(dir.Path("badpreset.txt"), " name = Other\n v_filter_val = 99\n");
    files.path = dir.Path("badpreset.txt");
    EXPECT_TRUE(d->Click(Cpic::kLoadPreset));
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_NE(boxes.texts[1].find("line 2"), std::string::npos) << boxes.texts[1];
    EXPECT_EQ(d->Working().q_char_f, 12);
    files.path = dir.Path("preset.txt");
    EXPECT_TRUE(d->Click(Cpic::kLoadPreset));
    EXPECT_EQ(d->Working().q_char_f, saved.q_char_f);
    EXPECT_EQ(d->Text(1235), Utf8ToUtf16(std::to_string(saved.q_char_f)));
    EXPECT_EQ(d->WorkingCaption(), u"Kept");
}

// A list loaded while a row is selected: a line at that row's timecode gives the row a new
// record, which becomes the working setting, and OK keeps it (it does not write the setting
// shown before the load back over the row).
TEST_F(PictureWindow, ALoadedLineForTheSelectedRowBecomesTheWorkingSetting) {
    auto d = Open(true, 0);
    ASSERT_EQ(d->Selection(Cpic::kList), 0);
    ASSERT_NE(d->Working().q_char_f, 20);
    ScratchDir dir;
    AnsweredFiles files;
    files.path = dir.Path("load.txt");
    PutFile(files.path, RowTexts(*d).at(0).substr(0, 11) + " QCHAR=20 DSC=Loaded\r\n");
    EXPECT_TRUE(d->Click(Cpic::kLoadList));
    EXPECT_EQ(d->Working().q_char_f, 20);
    EXPECT_EQ(d->Text(1235), u"20");
    EXPECT_TRUE(d->Click(IDOK));
    EXPECT_EQ(item->pic0.q_char_f, 20);
}

// The list's column widths in the registry (item mode only): a stored width above 0 stays the
// default for the rest of the process, 0 or nothing keeps the default; closing stores both.
TEST_F(PictureWindow, ColumnWidthsComeFromTheRegistryAndStayForTheProcess) {
    {
        ScopedRegistryDir registry;
        auto templ = Open(false);
        EXPECT_EQ(templ->StoredLayout().list, 0);
        EXPECT_TRUE(templ->StoredLayout().columns.empty());
        templ->StoreLayout({std::nullopt, Cpic::kList, {1, 2}});
        DWORD value = 0;
        EXPECT_NE(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "pic_TC_w", &value), 0);
    }
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, uint32_t>> stored;
        std::vector<int> columns;
    };
    const Case cases[] = {
        {"nothing stored", {}, {82, 130}},
        {"a width and a zero", {{"pic_TC_w", 120}, {"pic_dsc_w", 0}}, {120, 130}},
        {"nothing stored after a width was read", {}, {120, 130}},
        {"a width no screen shows", {{"pic_dsc_w", 70000}}, {120, 130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRegistryDir registry;
        for (const auto& [name, value] : c.stored)
            RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name, value);
        auto d = Open(true);
        const analysis::ToolWindowLayout layout = d->StoredLayout();
        EXPECT_FALSE(layout.place);
        EXPECT_EQ(layout.list, Cpic::kList);
        EXPECT_EQ(layout.columns, c.columns);
    }
    ScopedRegistryDir registry;
    auto d = Open(true);
    d->StoreLayout({std::nullopt, Cpic::kList, {60, 240}});
    DWORD tc = 0, dsc = 0;
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "pic_TC_w", &tc), 0);
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "pic_dsc_w", &dsc), 0);
    EXPECT_EQ(tc, 60u);
    EXPECT_EQ(dsc, 240u);
}

}  // namespace
