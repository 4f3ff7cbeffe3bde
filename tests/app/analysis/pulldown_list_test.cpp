// The inverse pulldown window's phase list: ordered points, history within its shared limits, the
// cache, compaction, searches and the phase a point gets from the rows before it.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "PulldownFieldList.h"

namespace {

// The tests drive a PulldownFieldList through its public calls and compare rows, display texts and
// history depths with values worked out by hand. Lists come from ListOf, which loads a whole table
// in one step, or from repeated InsertOrReplace calls, which each leave an undo snapshot while
// there is room. RowsOf flattens a list to tuples so that states before and after a command can be
// compared. Positions count fields, two to a frame. Within a test the order matters, since later
// expectations rest on the snapshots and the selection that earlier calls left.
const TCT<30, 4004> kConv;

// A point at frame `frame` of the 30-frame axis (01:00:00:00 is frame 108000).
I32State Point(uint32_t frame, int field, int phase = 0) {
    I32State e{};
    e.tc = TimeCodeFromWord(kConv.FramesToTimeCode(frame));
    // The index is zero-based: 1 means the frame's second field, which TimecodeText shows as "/2".
    e.field_idx = char(field);
    e.phase = char(phase);
    return e;
}

constexpr uint32_t kHour = 108000;

std::vector<std::tuple<uint32_t, int, int>> RowsOf(const PulldownFieldList& list) {
    std::vector<std::tuple<uint32_t, int, int>> rows;
    for (const I32State& e : list.Rows())
        rows.emplace_back(TimeCodeToWord(e.tc), e.field_idx, e.phase);
    return rows;
}

PulldownFieldList ListOf(std::initializer_list<I32State> points) {
    PulldownFieldList list(kConv);
    std::vector<I32State> table(points);
    // The zero timecode ends the table and becomes no row.
    table.push_back(I32State{});
    list.BuildFieldList(table.data(), table.size());
    return list;
}

TEST(PulldownFieldList, PointsGoInOrderAndAPointAtAnExistingRowReplacesItsPhase) {
    PulldownFieldList list(kConv);
    list.InsertOrReplace(Point(kHour + 6, 0, 3));
    list.InsertOrReplace(Point(kHour + 5, 1, 1));
    list.InsertOrReplace(Point(kHour, 0, 5));
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(list.TimecodeText(1), "01:00:00:05:/2");
    // Row 1 is on the second field of frame 5, so it lies 2 x 5 + 1 = 11 fields after row 0, and
    // row 2 is one field further on. The last row has no successor to measure to, so its text is
    // empty.
    EXPECT_EQ(list.DistanceText(0), "11");
    EXPECT_EQ(list.DistanceText(1), "1");
    EXPECT_EQ(list.DistanceText(2), "");
    EXPECT_EQ(list.PhaseText(1), "D3");

    // Timecode and field together identify a row, so this changes row 1 instead of adding a
    // fourth. It still costs an undo snapshot and moves the selection there.
    list.InsertOrReplace(Point(kHour + 5, 1, 6));
    EXPECT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.PhaseText(1), "Video");
    EXPECT_EQ(list.Selected(), 1);
    EXPECT_EQ(list.StackDepth(PulldownFieldList::Stack::Undo), 4);  // one for each change

    // Deleting the last row leaves the new last row without a distance and selects it.
    list.SelectRow(2);
    list.DeleteSelected();
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.DistanceText(1), "");
    EXPECT_EQ(list.Selected(), 1);
    // Deleting a middle row: the row before shows the distance to its new successor.
    list.InsertOrReplace(Point(kHour + 9, 0, 2));
    list.SelectRow(1);
    list.DeleteSelected();
    // Frames 0 and 9 are left, hence 2 x 9 = 18 fields. The selection keeps its index, which now
    // holds the row that moved up.
    EXPECT_EQ(list.DistanceText(0), "18");
    EXPECT_EQ(list.Selected(), 1);
    // With no row selected, a delete must leave the list as it is.
    list.ClearSelection();
    const auto before = RowsOf(list);
    list.DeleteSelected();
    EXPECT_EQ(RowsOf(list), before);
}

TEST(PulldownFieldList, UndoAndRedoMoveWholeListsBetweenTheHistories) {
    PulldownFieldList list = ListOf({Point(kHour, 0, 5)});
    using S = PulldownFieldList::Stack;
    const auto one = RowsOf(list);
    list.InsertOrReplace(Point(kHour + 2, 0, 3));
    const auto two = RowsOf(list);
    // The result is the depth left on the history restored from. Building the list recorded the
    // empty list and the insert recorded one row, so taking one of the two leaves 1. An empty
    // history gives -1, as the third restore shows.
    EXPECT_EQ(list.RestoreSnapshot(S::Undo, S::Redo), 1);
    EXPECT_EQ(RowsOf(list), one);
    EXPECT_EQ(list.RestoreSnapshot(S::Redo, S::Undo), 0);
    EXPECT_EQ(RowsOf(list), two);
    EXPECT_EQ(list.RestoreSnapshot(S::Redo, S::Undo), -1);
    // A new change drops the redo history.
    list.RestoreSnapshot(S::Undo, S::Redo);
    list.InsertOrReplace(Point(kHour + 4, 1, 2));
    EXPECT_EQ(list.StackDepth(S::Redo), 0);
}

TEST(PulldownFieldList, TheHistoriesShareOneHundredSnapshots) {
    using S = PulldownFieldList::Stack;
    PulldownFieldList list(kConv);
    // Once all slots are taken, further inserts still add rows but record nothing, and older
    // snapshots are not pushed out. The history therefore holds the lists of 0 to 99 rows, and the
    // first undo goes from 105 rows straight to 99.
    for (int i = 0; i < kPulldownSnapshots + 5; ++i) list.InsertOrReplace(Point(kHour + i, 0, 1));
    EXPECT_EQ(list.StackDepth(S::Undo), kPulldownSnapshots);
    EXPECT_EQ(list.RowCount(), kPulldownSnapshots + 5);
    // With every slot taken a restore records nothing on the other history ...
    EXPECT_EQ(list.RestoreSnapshot(S::Undo, S::Redo), kPulldownSnapshots - 1);
    EXPECT_EQ(list.StackDepth(S::Redo), 0);
    EXPECT_EQ(list.RowCount(), kPulldownSnapshots - 1);
    // ... and the slot it freed serves the next one.
    list.RestoreSnapshot(S::Undo, S::Redo);
    EXPECT_EQ(list.StackDepth(S::Redo), 1);
    EXPECT_EQ(list.SnapshotsInUse(), kPulldownSnapshots - 1);
    // Compact and swap need a free slot as scratch: with none they leave everything.
    ASSERT_TRUE(list.CacheList());
    // This insert drops the one redo snapshot and adds an undo one, and the next insert takes the
    // last slot. Both new rows are video, so a Compact that did run would drop the second, which
    // makes the unchanged rows below a real check.
    list.InsertOrReplace(Point(kHour + 400, 0, 6));
    list.InsertOrReplace(Point(kHour + 500, 0, 6));
    ASSERT_EQ(list.SnapshotsInUse(), kPulldownSnapshots);
    const auto rows = RowsOf(list);
    list.Compact();
    list.SwapCache();
    EXPECT_EQ(RowsOf(list), rows);
    EXPECT_EQ(list.Cache().size(), size_t(kPulldownSnapshots - 2));
}

TEST(PulldownFieldList, AFullStoreSkipsSnapshotsButTheChangeGoesOn) {
    using S = PulldownFieldList::Stack;
    std::vector<I32State> table;
    // Ten rows more than the list can hold, with no zero entry at the end: the size passed to
    // BuildFieldList bounds the reading, and the surplus rows are dropped.
    for (int i = 0; i < kPulldownRowsMax + 10; ++i) table.push_back(Point(kHour + i, 0, 6));
    PulldownFieldList list(kConv);
    list.BuildFieldList(table.data(), table.size());
    ASSERT_EQ(list.RowCount(), kPulldownRowsMax);
    list.InsertOrReplace(Point(kHour - 1, 0, 6));
    EXPECT_EQ(list.RowCount(), kPulldownRowsMax);  // full
    // The live rows occupy the store too. The empty list's snapshot takes a slot but no entries,
    // so the live list and the other full_copies - 1 snapshots fill the store exactly.
    const int full_copies = int(kPulldownStoreEntries / size_t(kPulldownRowsMax));
    while (list.SaveSnapshot(S::Undo)) {
    }
    EXPECT_EQ(list.SnapshotsInUse(), full_copies);  // one of them the empty list's
    EXPECT_EQ(list.StoreInUse(), kPulldownStoreEntries);
    EXPECT_FALSE(list.CacheList());
    EXPECT_TRUE(list.CacheEmpty());
    list.SelectRow(7);
    // The delete finds no room for its own snapshot and goes ahead without one, so it cannot be
    // undone.
    list.DeleteSelected();
    EXPECT_EQ(list.RowCount(), kPulldownRowsMax - 1);
    EXPECT_EQ(list.SnapshotsInUse(), full_copies);
    // One entry is free again: a row fits, a snapshot does not.
    list.InsertOrReplace(Point(kHour + 7, 0, 1));
    EXPECT_EQ(list.RowCount(), kPulldownRowsMax);
    EXPECT_EQ(list.Selected(), 7);
}

TEST(PulldownFieldList, CompactDropsRowsThatContinueTheRowBefore) {
    struct Case {
        const char* name;
        std::vector<I32State> in;
        std::vector<std::tuple<uint32_t, int, int>> out;  // frame, field, phase
    };
    // A row is dropped when its phase is what the row before would reach by itself. The code falls
    // by one a field and wraps from 1 to 5: four fields after 1 comes 2, so the first case merges,
    // while three fields after 1 comes 3, so the second keeps its row. A progressive row whose
    // successors fit a cadence takes over that cadence: 5 at the start gives 3 after two fields
    // and again after seven.
    const std::vector<Case> cases = {
        {"cadence continued four fields on",
         {Point(kHour, 0, 1), Point(kHour + 2, 0, 2)},
         {{kHour, 0, 1}}},
        {"cadence broken three fields on",
         {Point(kHour, 0, 1), Point(kHour + 1, 1, 2)},
         {{kHour, 0, 1}, {kHour + 1, 1, 2}}},
        {"video after video", {Point(kHour, 0, 6), Point(kHour + 1, 0, 6)}, {{kHour, 0, 6}}},
        {"video after progressive",
         {Point(kHour, 0, 9), Point(kHour + 1, 0, 6)},
         {{kHour, 0, 9}, {kHour + 1, 0, 6}}},
        {"automatic after automatic",
         {Point(kHour, 0, 0), Point(kHour + 90, 1, 0)},
         {{kHour, 0, 0}}},
        {"progressive pair starting its cadence",
         {Point(kHour, 0, 9), Point(kHour + 1, 0, 3), Point(kHour + 3, 1, 3)},
         {{kHour, 0, 5}}},
        {"end of file is never continued",
         {Point(kHour, 0, 8), Point(kHour + 1, 0, 8)},
         {{kHour, 0, 8}, {kHour + 1, 0, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PulldownFieldList list(kConv);
        for (const I32State& e : c.in) list.InsertOrReplace(e);
        const int undo = list.StackDepth(PulldownFieldList::Stack::Undo);
        list.Compact();
        std::vector<std::tuple<uint32_t, int, int>> want;
        for (auto [f, field, phase] : c.out)
            want.emplace_back(kConv.FramesToTimeCode(f), field, phase);
        EXPECT_EQ(RowsOf(list), want);
        // A Compact that removes nothing must not leave an undo step that would appear to do
        // nothing.
        EXPECT_EQ(list.StackDepth(PulldownFieldList::Stack::Undo),
                  undo + (c.in.size() != c.out.size() ? 1 : 0));
    }
}

TEST(PulldownFieldList, CacheRecallAndSwap) {
    using S = PulldownFieldList::Stack;
    PulldownFieldList list = ListOf({Point(kHour, 0, 5), Point(kHour + 10, 1, 6)});
    const auto cached = RowsOf(list);
    ASSERT_TRUE(list.CacheList());
    list.InsertOrReplace(Point(kHour + 20, 0, 9));
    list.InsertOrReplace(Point(kHour + 30, 0, 9));
    list.RestoreSnapshot(S::Undo, S::Redo);
    ASSERT_EQ(list.StackDepth(S::Redo), 1);
    const int undo = list.StackDepth(S::Undo);
    list.RecallCache();
    EXPECT_EQ(RowsOf(list), cached);
    // Recall replaces the list, so it records the state it overwrites; the insert further down
    // adds the second step counted after the swap.
    EXPECT_EQ(list.StackDepth(S::Undo), undo + 1);
    EXPECT_EQ(list.StackDepth(S::Redo), 1);  // recall keeps the redo history
    EXPECT_EQ(list.Cache().size(), cached.size());

    list.InsertOrReplace(Point(kHour + 30, 0, 9));
    const auto edited = RowsOf(list);
    list.SwapCache();
    EXPECT_EQ(RowsOf(list), cached);
    EXPECT_EQ(list.Cache().size(), edited.size());
    EXPECT_EQ(list.StackDepth(S::Undo), undo + 2);  // the swap records none
    list.SwapCache();
    EXPECT_EQ(RowsOf(list), edited);
}

TEST(PulldownFieldList, SearchesFindPairsAndVideoRows) {
    // Distances: 10, 400, 6, 300 fields; row 2 is video.
    PulldownFieldList list =
        ListOf({Point(kHour, 0, 1), Point(kHour + 5, 0, 2), Point(kHour + 205, 0, 6),
                Point(kHour + 208, 0, 3), Point(kHour + 358, 0, 6)});
    const I32State at_row1 = Point(kHour + 5, 0);
    const I32State between = Point(kHour + 100, 0);
    const I32State after_all = Point(kHour + 9000, 0);
    struct Case {
        const char* name;
        int found;
        int want;
    };
    // Both limits are inclusive: a short pair is at most the given distance, a long pair at least
    // that. A point lying on a row starts the search at its neighbour, so from row 1 a limit of 10
    // finds row 2 with its distance of 6. The last row has no distance and so never matches as a
    // pair, even with a limit of 0.
    const Case cases[] = {
        {"short forward from a row starts at the next", list.FindShortPair(at_row1, 10, true), 2},
        {"short forward between rows", list.FindShortPair(between, 6, true), 2},
        {"short forward over no pair", list.FindShortPair(between, 5, true), -1},
        {"short backward reaches the first row", list.FindShortPair(between, 10, false), 0},
        {"short backward from past the end skips the last row",
         list.FindShortPair(after_all, 5, false), -1},
        {"short forward never takes the last row",
         list.FindShortPair(Point(kHour + 300, 0), 0, true), -1},
        {"long forward", list.FindLongPair(Point(kHour, 0), 300, true), 1},
        {"long backward stops above the first row", list.FindLongPair(at_row1, 5, false), -1},
        {"long backward", list.FindLongPair(after_all, 300, false), 3},
        {"video forward from a video row moves on", list.FindVideoRow(Point(kHour + 205, 0), true),
         4},
        {"video backward", list.FindVideoRow(Point(kHour + 358, 0), false), 2},
        {"video backward never takes the first row",
         ListOf({Point(kHour, 0, 6), Point(kHour + 1, 0, 1)}).FindVideoRow(after_all, false), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.found, c.want) << c.name;
}

TEST(PulldownFieldList, PhaseOfAPointFollowsTheCadenceFromItsGoverningRow) {
    PulldownFieldList list = ListOf({Point(kHour, 0, 2), Point(kHour + 20, 1, 9)});
    // PhaseAt also selects the row it counted from, or clears the selection when the point lies
    // before the first row.
    EXPECT_EQ(list.PhaseAt(Point(kHour + 3, 1)), 5);  // 7 fields after "D2": "C1"
    EXPECT_EQ(PulldownStateName(1, 5), std::string("C1"));
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(list.PhaseAt(Point(kHour, 0)), 2);
    EXPECT_EQ(list.PhaseAt(Point(kHour + 25, 0)), 9);  // not a cadence: unchanged
    EXPECT_EQ(list.Selected(), 1);
    EXPECT_EQ(list.PhaseAt(Point(kHour - 1, 1)), 0);  // before every row
    EXPECT_EQ(list.Selected(), -1);

    I32State point = Point(kHour + 21, 0);
    // GoverningRow writes to its argument: the point went in with phase 0 on field index 0 and
    // comes back with the row's phase and field.
    EXPECT_EQ(list.GoverningRow(point), 1);
    EXPECT_EQ(point.phase, 9);
    EXPECT_EQ(point.field_idx, 1);

    // Fields after a point of each code, counts below and above the code and backwards.
    const std::tuple<int, int64_t, int> steps[] = {
        {2, 7, 5}, {2, 1, 1},  {2, 2, 5},  {1, 1, 5},          {5, 4, 1}, {3, 5, 3},
        {2, 6, 1}, {1, -1, 2}, {1, -9, 5}, {4, 1000000007, 2}, {6, 3, 6}, {0, 1, 0},
    };
    for (auto [p, n, want] : steps) EXPECT_EQ(PhaseAfterFields(p, n), want) << p << " " << n;

    // The index wraps modulo 10 in both directions, so -12 is read as 8.
    const std::pair<int64_t, const char*> cycle[] = {{0, "A1"},  {4, "B3"},  {9, "D3"},
                                                     {10, "A1"}, {-1, "D3"}, {-12, "D2"}};
    for (auto [i, name] : cycle) EXPECT_STREQ(CycleName(i), name) << i;
    EXPECT_STREQ(PulldownStateName(0, 7), "??");
    EXPECT_STREQ(PulldownStateName(1, -3), "??");
}

}  // namespace
