// The timecode fields, moves and named positions of the bit allocation window's controls over
// its controller (no Qt): steps and dropped values by field, which fields refuse them, the
// focus ring of the typed fields, In and Out taken from Pos into a local range, "Move" beside
// each field, the positions list, and the window's place in the registry.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "VbrTool.h"
#include "platform/registry.h"
#include "TemplateStore.h"
#include "vbr_test_fakes.h"
#include "window_test_util.h"

namespace {

using analysis::VbrTool;

struct Fixture {
    Fixture() : item(VbrItem(600)), file(*item->cur_conv, kVbrRef, 600) {
        context.item = item.get();
        context.kind = analysis::ToolKind::kVbr;
        context.viewer = &viewer;
        tool = std::make_unique<VbrTool>(context, file, queue);
        tool->Begin(nullptr);
    }
    ~Fixture() { tool->Finish(); }
    void Post(UINT msg, int field, uint32_t value) {
        tool->Target().Post(msg, WPARAM(field), LPARAM(value));
        nolui::GuiQueue().Pump();
    }
    void TypeField(int first, const char16_t* h, const char16_t* m, const char16_t* s,
                   const char16_t* f) {
        const char16_t* parts[] = {h, m, s, f};
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(tool->Type(first + i, parts[i]));
    }
    std::u16string Field(int first) const { return tool->FieldText(first); }

    ScopedRegistryDir registry;  // the graph's scales and the window's place
    std::unique_ptr<JobItem> item;
    FakeVinfo file;
    nolui::PostQueue queue;
    RecordingViewer viewer;
    analysis::ToolContext context;
    std::unique_ptr<VbrTool> tool;
};

constexpr uint32_t kSecond = 0x100, kMinute = 0x10000, kBackOneFrame = 0xFF;

// A step or a dropped value sent to a field: the typed fields take it (a step clamped to the
// file's pictures), the fields that show the window's state do not.
TEST(VbrToolFields, StepsAndDroppedValuesReachOnlyTheTypedFields) {
    struct Case {
        const char* name;
        int field;
        std::optional<uint32_t> start;  // set first
        UINT msg;
        uint32_t value;
        const char16_t* want;
    };
    const Case cases[] = {
        {"a second added to In", VbrTool::kIn, PackTimeCode(1, 0, 5, 0), analysis::kTimecodeAdd,
         kSecond, u"01:00:06:00"},
        {"a frame taken from Out", VbrTool::kOut, PackTimeCode(1, 0, 5, 0), analysis::kTimecodeAdd,
         kBackOneFrame, u"01:00:04:29"},
        {"a step from an empty field stops at the first picture", VbrTool::kSetTc, std::nullopt,
         analysis::kTimecodeAdd, kMinute, u"01:00:00:00"},
        {"a step past the last picture stops at it", VbrTool::kSetTc, PackTimeCode(1, 0, 19, 0),
         analysis::kTimecodeAdd, kMinute, u"01:00:19:29"},
        {"a value dropped on Set", VbrTool::kSetTc, std::nullopt, analysis::kTimecodeSet,
         PackTimeCode(1, 0, 10, 0), u"01:00:10:00"},
        {"a value dropped on Pos", VbrTool::kPos, std::nullopt, analysis::kTimecodeSet,
         PackTimeCode(1, 0, 10, 0), u"01:00:00:00"},
        {"a step sent to Prev", VbrTool::kPrev, std::nullopt, analysis::kTimecodeAdd, kSecond,
         u"00:00:00:00"},
        {"a value dropped on the graph's first picture", VbrTool::kFirstTc, std::nullopt,
         analysis::kTimecodeSet, PackTimeCode(1, 0, 10, 0), u"01:00:00:00"},
        {"a value dropped on the graph's last picture", VbrTool::kLastTc, std::nullopt,
         analysis::kTimecodeSet, PackTimeCode(1, 0, 10, 0), u"01:00:19:29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.start) f.Post(analysis::kTimecodeSet, c.field, *c.start);
        f.Post(c.msg, c.field, c.value);
        EXPECT_EQ(f.Field(c.field), c.want);
        EXPECT_EQ(f.tool->Model().Current(), 0);  // no field moves the window
    }
}

TEST(VbrToolFields, AQueryReadsTheFieldAsTypedAndOtherWindowsMessagesAreLeftAlone) {
    Fixture f;
    f.TypeField(VbrTool::kIn, u"1", u"2", u" 3", u"4");
    uint32_t asked = 0;
    f.tool->Target().Post(analysis::kTimecodeQuery, VbrTool::kIn, reinterpret_cast<LPARAM>(&asked));
    f.Post(analysis::kTimecodeQuery, VbrTool::kOut, 0);  // a null address is left alone
    nolui::GuiQueue().Pump();
    EXPECT_EQ(asked, PackTimeCode(1, 2, 3, 4));
    // An identifier that is no field's first edit.
    f.Post(analysis::kTimecodeSet, VbrTool::kIn + 1, PackTimeCode(1, 0, 9, 0));
    f.Post(analysis::kTimecodeSet, 0, PackTimeCode(1, 0, 9, 0));
    EXPECT_EQ(f.Field(VbrTool::kIn), u"1:2: 3:4");  // as typed: nothing rewrote it
}

// Two typed characters hand the focus on: In and Out form one ring, Set leads to its "Move";
// the fields that only show never move the focus.
TEST(VbrToolFields, FilledEditsHandTheFocusOnAroundInOutAndToSetsMove) {
    const std::pair<int, int> ring[] = {
        {VbrTool::kIn, VbrTool::kIn + 1},           {VbrTool::kIn + 3, VbrTool::kOut},
        {VbrTool::kOut + 2, VbrTool::kOut + 3},     {VbrTool::kOut + 3, VbrTool::kIn},
        {VbrTool::kSetTc + 3, VbrTool::kMoveToSet},
    };
    Fixture f;
    for (const auto& [typed, next] : ring) {
        f.tool->SetFocus(typed);
        ASSERT_TRUE(f.tool->Type(typed, u"1"));
        EXPECT_EQ(f.tool->Focus(), typed) << typed;  // one character stays
        ASSERT_TRUE(f.tool->Type(typed, u"12"));
        EXPECT_EQ(f.tool->Focus(), next) << typed;
    }
}

// In and Out from Pos, a local range over them, the swap of a reversed range, and "Move"
// beside In, Out, Set and Prev (Prev twice: back where it started).
TEST(VbrToolFields, InAndOutFromPosMakeTheRangeAndMoveTakesEachFieldsTimecode) {
    Fixture f;
    VbrTool& t = *f.tool;
    ASSERT_TRUE(t.Click(VbrTool::kBack10m + 7));  // +GOP: picture 15
    ASSERT_TRUE(t.Click(VbrTool::kInFromPos));
    EXPECT_EQ(f.Field(VbrTool::kIn), u"01:00:00:15");
    ASSERT_TRUE(t.Click(VbrTool::kBack10m + 7));
    ASSERT_TRUE(t.Click(VbrTool::kBack10m + 7));  // picture 45
    ASSERT_TRUE(t.Click(VbrTool::kOutFromPos));
    EXPECT_EQ(f.Field(VbrTool::kOut), u"01:00:01:15");
    EXPECT_EQ(f.Field(VbrTool::kPrev), u"01:00:01:00");
    ASSERT_TRUE(t.Click(VbrTool::kLocalLock));
    ASSERT_EQ(f.file.allocs().size(), 1u);
    EXPECT_EQ(f.file.allocs()[0].i0, 15);
    EXPECT_EQ(f.file.allocs()[0].i1, 46);  // the Out picture's GOP included

    // Typed reversed: the fields are swapped before use.
    f.TypeField(VbrTool::kIn, u"01", u"00", u"10", u"00");
    f.TypeField(VbrTool::kOut, u"01", u"00", u"02", u"00");
    ASSERT_TRUE(t.Click(VbrTool::kLocalReset));
    EXPECT_EQ(f.Field(VbrTool::kIn), u"01:00:02:00");
    EXPECT_EQ(f.Field(VbrTool::kOut), u"01:00:10:00");
    ASSERT_EQ(f.file.allocs().size(), 2u);
    EXPECT_EQ(f.file.allocs()[1].i0, 60);

    struct Move {
        int button;
        const char16_t* pos;
        int frame;
    };
    f.TypeField(VbrTool::kSetTc, u"01", u"00", u"15", u"07");
    const Move moves[] = {
        {VbrTool::kMoveToIn, u"01:00:02:00", 60},    {VbrTool::kMoveToOut, u"01:00:10:00", 300},
        {VbrTool::kMoveToSet, u"01:00:15:00", 450},  // the GOP of 01:00:15:07
        {VbrTool::kMoveToPrev, u"01:00:10:00", 300}, {VbrTool::kMoveToPrev, u"01:00:15:00", 450},
    };
    for (const Move& m : moves) {
        ASSERT_TRUE(t.Click(m.button)) << m.button;
        EXPECT_EQ(f.Field(VbrTool::kPos), m.pos) << m.button;
        EXPECT_EQ(f.viewer.calls.back(), "frame " + std::to_string(m.frame)) << m.button;
    }
    // The graph's ends follow the scroll.
    EXPECT_EQ(f.Field(VbrTool::kFirstTc), u"01:00:00:00");
    EXPECT_EQ(f.Field(VbrTool::kLastTc), u"01:00:19:29");
}

// Named positions: added at the current GOP (the name edit emptied), kept sorted, chosen to
// move there, deleted one or all; a long name is whole while the window is open and cut when
// it goes back into the item.
TEST(VbrToolFields, NamedPositionsAreAddedChosenDeletedAndKeptInTheItem) {
    Fixture f;
    VbrTool& t = *f.tool;
    const std::u16string long_name(35, u'n');
    ASSERT_TRUE(t.Click(VbrTool::kBack10m + 6));  // +10s: picture 300
    ASSERT_TRUE(t.Type(VbrTool::kPositionName, long_name));
    ASSERT_TRUE(t.Click(VbrTool::kAddPosition));
    EXPECT_EQ(t.Text(VbrTool::kPositionName), u"");
    ASSERT_TRUE(t.Click(VbrTool::kToStart));
    ASSERT_TRUE(t.Type(VbrTool::kPositionName, u"start"));
    ASSERT_TRUE(t.Click(VbrTool::kAddPosition));
    ASSERT_EQ(t.RowCount(VbrTool::kPositions), 2u);
    EXPECT_EQ(t.RowText(VbrTool::kPositions, 0), u"01:00:00:00  start");
    EXPECT_EQ(t.RowText(VbrTool::kPositions, 1), u"01:00:10:00  " + long_name);
    EXPECT_EQ(t.Selection(VbrTool::kPositions), 0);  // the one just added

    ASSERT_TRUE(t.Choose(VbrTool::kPositions, 1));
    EXPECT_EQ(f.Field(VbrTool::kPos), u"01:00:10:00");
    EXPECT_EQ(f.Field(VbrTool::kPrev), u"01:00:00:00");
    ASSERT_TRUE(t.Click(VbrTool::kDeletePosition));
    ASSERT_EQ(t.RowCount(VbrTool::kPositions), 1u);
    EXPECT_EQ(t.Selection(VbrTool::kPositions), 0);  // the last one left
    ASSERT_TRUE(t.Click(VbrTool::kDeleteAllPositions));
    EXPECT_EQ(t.RowCount(VbrTool::kPositions), 0u);

    ASSERT_TRUE(t.Type(VbrTool::kPositionName, long_name));
    ASSERT_TRUE(t.Click(VbrTool::kAddPosition));
    t.Finish();
    ASSERT_EQ(f.item->ve_pos_cnt, 1);
    EXPECT_EQ(std::u16string(f.item->ve_pos[0].name), long_name.substr(0, 29));
}

// The window's place: taken only when all four values are there and make sense.
TEST(VbrToolFields, TheStoredPlaceIsTakenOnlyWhenWholeAndSane) {
    struct Case {
        const char* name;
        std::array<std::optional<uint32_t>, 4> stored;  // x, y, width, height
        std::optional<std::array<int, 4>> want;
    };
    const uint32_t minus_20 = uint32_t(-20);
    const Case cases[] = {
        {"as stored", {40, 30, 900, 720}, std::array<int, 4>{40, 30, 900, 720}},
        {"left of and above the origin (a second screen)",
         {minus_20, minus_20, 900, 720},
         std::array<int, 4>{-20, -20, 900, 720}},
        {"a value missing", {40, 30, std::nullopt, 720}, std::nullopt},
        {"no width", {40, 30, 0, 720}, std::nullopt},
        {"a negative height", {40, 30, 900, uint32_t(-720)}, std::nullopt},
        {"larger than any screen", {40, 30, 900, 100000}, std::nullopt},
        {"farther than any screen", {0x7FFFFFF0u, 30, 900, 720}, std::nullopt},
    };
    const char* names[] = {"vbr_x", "vbr_y", "vbr_w", "vbr_h"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedRegistryDir registry;
        for (size_t i = 0; i < 4; ++i)
            if (c.stored[i])
                RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, names[i], *c.stored[i]);
        EXPECT_EQ(VbrTool::StoredPlace(), c.want);
    }
    ScopedRegistryDir registry;
    VbrTool::StorePlace({-5, 6, 800, 700});
    EXPECT_EQ(VbrTool::StoredPlace(), (std::array<int, 4>{-5, 6, 800, 700}));
}

}  // namespace
