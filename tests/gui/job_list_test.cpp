// The job list model over a recording fake of the C API: adding files and lists, the column
// texts, deleting, moving and copying rows, the modified flag and the title, the column layout
// values and the states of the commands that follow the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "JobList.h"
#include "fake_item_api.h"
#include "platform/text.h"

namespace {

using nolw::JobList;

// AddFile returns true only where the path became an item of its own. An opened list yields false
// even though its two rows arrive, so the row text and the flag, not the result, tell a loaded
// list from a failed one.
TEST(JobList, AddsFilesAndLists) {
    struct Case {
        const char* path;
        bool added;
        std::vector<std::string> calls;
        std::string rows;
        bool modified;
    };
    // The second path has a dot in its folder name only, which does not count as an extension, so
    // the API is not called. The bad and failing files do reach the API but leave no row and no
    // modified flag.
    const Case cases[] = {
        {"/m/noext", false, {}, "", false},
        {"/m/dir.d/noext", false, {}, "", false},
        {"/m/a.avi", true, {"create /m/a.avi"}, "1", true},
        {"/m/bad.avi", false, {"create /m/bad.avi"}, "", false},
        {"/m/l.ecl", false, {"load /m/l.ecl"}, "1,2", true},
        {"/m/fail.ecl", false, {"load /m/fail.ecl"}, "", false},
        {"/m/L.ECL", true, {"create /m/L.ECL"}, "1", true},  // the list extension is case-sensitive
    };
    for (const auto& c : cases) {
        // A fresh fake for each case starts the item numbers at 1 again, which the expected row
        // texts depend on.
        FakeApi api;
        JobList list(api);
        EXPECT_EQ(list.AddFile(Utf8ToUtf16(c.path)), c.added) << c.path;
        EXPECT_EQ(api.calls, c.calls) << c.path;
        EXPECT_EQ(Rows(list), c.rows) << c.path;
        EXPECT_EQ(list.Modified(), c.modified) << c.path;
        EXPECT_EQ(list.ListFile(), u"") << c.path << ": an added list became the list file";
    }
}

TEST(JobList, AddWithDialogPassesTheParent) {
    FakeApi api;
    JobList list(api);
    // Any non-null parent is enough here: the record then reads "create+dialog" instead of
    // "create".
    list.AddFile(u"/m/a.avi", reinterpret_cast<HWND>(1));
    EXPECT_EQ(api.calls, std::vector<std::string>{"create+dialog /m/a.avi"});
}

TEST(JobList, ColumnTexts) {
    FakeApi api;
    JobList list(api);
    // Sets the number the next item gets, so it must come before AddFile; the title, file count
    // and frame count expected below are built from 12.
    api.next = 12;
    list.AddFile(u"/m/a.avi");
    const auto& t = list.At(0).texts;
    EXPECT_EQ(t[nolw::kColTitle], u"item 12");
    EXPECT_EQ(t[nolw::kColFiles], u"12");
    EXPECT_EQ(t[nolw::kColFrames], u"12,000");
    EXPECT_EQ(t[nolw::kColDuration], u"04:03:02.004");
    EXPECT_EQ(t[nolw::kColVideo], std::u16string(128, u'v'));
    EXPECT_EQ(t[nolw::kColAudio], u"48 kHz");
    // Switching the fake's mode is followed by RefreshDurations, which rewrites the text of the
    // row already there: a dot and milliseconds give way to a colon and frames.
    api.timecode = true;
    list.RefreshDurations();
    EXPECT_EQ(list.At(0).texts[nolw::kColDuration], u"04:03:02:12");
}

TEST(JobList, DurationTexts) {
    // TimeCode starts with the frames and ends with the hours, so {29, 59, 59, 99} is read from
    // back to front.
    EXPECT_EQ(nolw::DurationText(TimeCode{29, 59, 59, 99}, 0, true), u"99:59:59:29");
    // Milliseconds: hours, minutes and seconds of the length, then its millisecond part.
    EXPECT_EQ(nolw::DurationText({}, 0, false), u"00:00:00.000");
    // The two inputs are separate: the 2 seconds come from the time code and .002 from the number,
    // padded to three digits.
    EXPECT_EQ(nolw::DurationText(TimeCode{0, 2, 0, 0}, 2, false), u"00:00:02.002");
    EXPECT_EQ(nolw::DurationText(TimeCode{0, 59, 59, 99}, 999, false), u"99:59:59.999");
}

TEST(JobList, LoadSaveAndTitle) {
    FakeApi api;
    JobList list(api);
    EXPECT_EQ(list.FrameTitle(), u"Lumo -- noname");
    // A list without rows opened into the empty job list is its list; added to rows, it
    // leaves the list's name as it was.
    EXPECT_TRUE(list.LoadList(u"/l/empty.ecl"));
    EXPECT_EQ(list.FrameTitle(), u"Lumo -- empty.ecl");
    EXPECT_FALSE(list.LoadList(u"/l/fail.ecl"));
    // There are still no rows after the empty list and the failed load, so this list gives its
    // name too. Its rows are what stop empty.ecl from taking the name again below.
    EXPECT_TRUE(list.LoadList(u"/l/two.ecl"));
    EXPECT_EQ(list.FrameTitle(), u"Lumo -- two.ecl");
    EXPECT_TRUE(list.LoadList(u"/l/empty.ecl"));
    EXPECT_EQ(list.FrameTitle(), u"Lumo -- two.ecl");
    list.AddFile(u"/m/a.avi");
    EXPECT_EQ(list.FrameTitle(), u"Lumo -- two.ecl *");
    // A failed save must keep the modified flag, or the unsaved row could be lost without a
    // question. The successful save after it clears the flag and takes over the new name.
    EXPECT_FALSE(list.SaveTo(u"/l/readonly.ecl"));
    EXPECT_TRUE(list.Modified());
    EXPECT_TRUE(list.SaveTo(u"/l/three.ecl"));
    EXPECT_EQ(list.FrameTitle(), u"Lumo -- three.ecl");
    list.CloseAll();
    EXPECT_EQ(list.FrameTitle(), u"Lumo -- noname");
    // Only the tail is compared, because the loads and the create are recorded as well. Items 1
    // and 2 came from two.ecl and 3 from a.avi; they close from the last row to the first.
    EXPECT_EQ(std::vector<std::string>(api.calls.end() - 3, api.calls.end()),
              (std::vector<std::string>{"close 3", "close 2", "close 1"}));
}

TEST(JobList, DeleteSelected) {
    struct Case {
        const char* name;
        // Row indexes from 0, while items are numbered from 1: rows 3 and 4 hold items 4 and 5.
        // Rows go from the highest index down, so the indexes still to be deleted do not shift.
        std::vector<int> selected;
        std::string rows;
        std::vector<std::string> closes;
        // The lowest deleted index, held to the last remaining row: deleting 3 and 4 of five
        // leaves rows 0 to 2, so focus lands on 2. It is -1 when no row is left.
        int focus;
    };
    const Case cases[] = {
        {"last two of five", {3, 4}, "1,2,3*", {"close 5", "close 4"}, 2},
        {"first", {0}, "2*,3,4,5", {"close 1"}, 0},
        {"two apart", {1, 3}, "1,3*,5", {"close 4", "close 2"}, 1},
        {"all", {0, 1, 2, 3, 4}, "", {"close 5", "close 4", "close 3", "close 2", "close 1"}, -1},
    };
    for (const auto& c : cases) {
        FakeApi api;
        JobList list(api);
        Filled(list, 5);
        api.calls.clear();
        for (int r : c.selected) list.Select(r, true);
        EXPECT_TRUE(list.DeleteSelected()) << c.name;
        EXPECT_EQ(Rows(list), c.rows) << c.name;
        EXPECT_EQ(api.calls, c.closes) << c.name;
        EXPECT_EQ(list.FocusRow(), c.focus) << c.name;
        EXPECT_TRUE(list.Modified()) << c.name << ": deleted rows would be lost on closing unasked";
    }
    FakeApi api;
    JobList list(api);
    // Filled leaves the list unmodified and nothing selected, so the flag seen in the cases above
    // comes from the deletion itself.
    Filled(list, 2);
    EXPECT_FALSE(list.DeleteSelected());
    EXPECT_FALSE(list.Modified());
}

TEST(JobList, MoveAndCopy) {
    FakeApi api;
    JobList list(api);
    Filled(list, 3);
    list.SelectOnly(0);
    // A move past either end returns false and must not mark the list as modified.
    EXPECT_FALSE(list.MoveSelected(-1));
    EXPECT_FALSE(list.Modified());
    EXPECT_TRUE(list.MoveSelected(+1));
    EXPECT_EQ(Rows(list), "2,1*,3");
    EXPECT_EQ(list.FocusRow(), 1);
    EXPECT_TRUE(list.Modified()) << "a new order would be lost on closing unasked";
    EXPECT_TRUE(list.MoveSelected(+1));
    EXPECT_FALSE(list.MoveSelected(+1));
    EXPECT_EQ(Rows(list), "2,3,1*");
    // The moves have set the flag; clearing it lets the last check show that copying sets it
    // again.
    list.SetModified(false);
    list.SelectOnly(1);
    EXPECT_TRUE(list.CopySelected());
    // The copy of item 3 goes directly below its source and appears as 103; the selection stays on
    // the source.
    EXPECT_EQ(Rows(list), "2,3*,103,1");
    EXPECT_TRUE(list.Modified());
}

TEST(JobList, ColumnLayoutValues) {
    using W = std::array<std::optional<uint32_t>, nolw::kColumnCount>;
    const W none{};
    const W some{300, std::nullopt, 0, 90, std::nullopt, 1};
    // A stored width of 0 is treated like a missing one and gets the column's default (70 here),
    // while 1 is kept as it is.
    EXPECT_EQ(nolw::LayoutFromValues(some, std::nullopt).widths,
              (std::array<uint32_t, 6>{300, 45, 70, 90, 200, 1}));
    struct Case {
        std::optional<uint32_t> value;
        std::array<int, 6> order;
    };
    // Each hex digit is a column index, the lowest digit being the first position: 0x501234 gives
    // 4, 3, 2, 1, 0, 5. One bad digit discards the whole order, not just its own position.
    const Case cases[] = {
        {std::nullopt, {0, 1, 2, 3, 4, 5}}, {0x012345, {5, 4, 3, 2, 1, 0}},
        {0x543210, {0, 1, 2, 3, 4, 5}},     {0x501234, {4, 3, 2, 1, 0, 5}},
        {0x000000, {0, 1, 2, 3, 4, 5}},    // no permutation: creation order
        {0x012346, {0, 1, 2, 3, 4, 5}},    // an index past the columns
        {0xF0012345, {5, 4, 3, 2, 1, 0}},  // bits above the six positions ignored
    };
    for (const auto& c : cases) {
        const auto layout = nolw::LayoutFromValues(none, c.value);
        EXPECT_EQ(layout.order, c.order) << std::hex << c.value.value_or(0);
    }
    EXPECT_EQ(nolw::OrderValue({5, 4, 3, 2, 1, 0}), 0x012345u);
}

TEST(JobList, ToolbarFollowsTheRowCount) {
    using M = std::map<int, bool>;
    const M all_on{{32769, true}, {32778, true}, {57632, true},
                   {57634, true}, {32779, true}, {32780, true}};
    const M all_off{{32769, false}, {32778, false}, {57632, false},
                    {57634, false}, {32779, false}, {32780, false}};
    struct Case {
        int before, after;
        M changes;
    };
    // The result holds only commands whose state differs between the two counts. Four switch
    // between no row and one, 32779 and 32780 between one row and two, so going from 2 to 3
    // changes nothing.
    const Case cases[] = {
        {0, 1, {{32769, true}, {32778, true}, {57632, true}, {57634, true}}},
        {0, 3, all_on},
        {4, 0, all_off},
        {3, 1, {{32779, false}, {32780, false}}},
        {1, 2, {{32779, true}, {32780, true}}},
        {2, 3, {}},
        {0, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nolw::ToolbarChanges(c.before, c.after), c.changes)
            << c.before << "->" << c.after;
}

TEST(JobList, EditMenuFollowsTheSelection) {
    struct Case {
        std::vector<int> selected;
        std::vector<int> enabled;
    };
    // Enabled for a single selected row wherever it stands. 32779 also needs a row above it and
    // 32780 a row below; with two rows selected, just the first three ids remain.
    const std::vector<int> one{32785, 32788, 57632, 32778, 32775, 57634, 32781};
    auto with = [](std::vector<int> v, std::initializer_list<int> more) {
        v.insert(v.end(), more);
        return v;
    };
    const Case cases[] = {
        {{}, {}},
        {{0}, with(one, {32780})},
        {{1}, with(one, {32779, 32780})},
        {{2}, with(one, {32779})},
        {{0, 2}, {32785, 32788, 57632}},
    };
    for (const auto& c : cases) {
        FakeApi api;
        JobList list(api);
        Filled(list, 3);
        for (int r : c.selected) list.Select(r, true);
        std::vector<int> enabled;
        // 32774 is on in every case, even without a selection, so it is left out here and checked
        // separately below.
        for (const auto& [id, on] : list.EditMenuStates())
            if (on && id != 32774) enabled.push_back(id);
        std::vector<int> expected = c.enabled;
        // The enabled ids are compared in the order the states are walked, which is ascending, so
        // the expected ones must be sorted to match.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(enabled, expected) << c.selected.size();
        EXPECT_TRUE(list.EditMenuStates().at(32774));
    }
}

TEST(JobList, ClosesItsItemsAtTheEnd) {
    FakeApi api;
    {
        // The inner scope destroys the list while the fake is still alive to record the closes.
        JobList list(api);
        Filled(list, 2);
        api.calls.clear();
    }
    EXPECT_EQ(api.calls, (std::vector<std::string>{"close 2", "close 1"}));
}

}  // namespace
