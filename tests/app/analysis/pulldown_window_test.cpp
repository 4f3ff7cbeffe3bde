// The inverse pulldown window's controller: opening over an item with or without phases, the
// current point and its phase, list commands with the history buttons, the rebuild, list files,
// and what OK and Cancel leave in the item.
#include <gtest/gtest.h>

#include "PulldownWindow.h"
#include "analysis_test_util.h"
#include "pulldown_item.h"
#include "pulldown_test_fakes.h"

namespace {

uint32_t Tc(int h, int m, int s, int f) { return PackTimeCode(h, m, s, f); }

TEST(PulldownWindow, AnItemWithoutPhasesOpensWithOneAutomaticRow) {
    for (bool ok : {false, true}) {
        auto item = TenFramePulldownItem();
        Ci32 w(*item, nullptr, false);
        w.Open();
        ASSERT_EQ(w.List().RowCount(), 1);
        EXPECT_EQ(w.List().PhaseText(0), "Auto");
        EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 0));
        EXPECT_FALSE(w.UndoEnabled());  // the start's snapshot is there, the button is not
        EXPECT_EQ(w.List().StackDepth(PulldownFieldList::Stack::Undo), 1);
        EXPECT_EQ(w.Rebuild(), E_UNEXPECTED);  // no information file: nothing happens
        if (ok) {
            w.OnOK();
            EXPECT_EQ(item->ve_i32_cnt, 1);
            EXPECT_EQ(item->ve_i32[0].f1, 0);
            EXPECT_EQ(item->ve_i32_pulldown_rpt_thres, 3);
        } else {
            w.OnCancel();
            EXPECT_EQ(item->ve_i32_cnt, 0);
            EXPECT_TRUE(TimeCodeIsZero(item->ve_i32[0].tc));
        }
    }
}

TEST(PulldownWindow, TheCurrentPointMovesFieldByFieldWithinTheItem) {
    auto item = TenFramePulldownItem();
    item->ve_i32[0] = I32State{};
    item->ve_i32[0].f1 = 0;
    item->ve_i32[0].phase = 2;  // "D2" on field 1
    item->ve_i32_cnt = 1;
    Ci32 w(*item, nullptr, false);
    w.Open();
    w.StepBack();  // field 1 at the item's start: nothing at all
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 0));
    EXPECT_EQ(w.Current().e.field_idx, 0);
    for (int i = 0; i < 7; ++i) w.StepForward();
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 3));
    EXPECT_EQ(w.Current().e.field_idx, 1);
    EXPECT_EQ(w.Current().e.phase, 5);  // 7 fields after "D2": "C1"
    EXPECT_EQ(w.DistanceLabel(), "7");
    EXPECT_EQ(w.List().Selected(), 0);
    for (int i = 0; i < 30; ++i) w.StepForward();
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 9));  // the last frame, field 2
    EXPECT_EQ(w.Current().e.field_idx, 1);
    w.MoveTo(Tc(1, 0, 30, 0));  // clamped into the item
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 9));
    w.MoveTo(Tc(0, 0, 0, 0));
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 0));
}

TEST(PulldownWindow, ListCommandsAndTheirHistoryButtons) {
    auto item = TenFramePulldownItem();
    Ci32 w(*item, nullptr, false);
    w.Open();
    // "&Set" on an existing row's point changes only its phase.
    w.SetPhase(kPhaseVideo);
    EXPECT_EQ(w.OnSet(), Ci32::SetResult::Done);
    EXPECT_EQ(w.List().RowCount(), 1);
    EXPECT_EQ(w.List().PhaseText(0), "Video");
    EXPECT_TRUE(w.UndoEnabled());
    w.StepForward();
    w.StepForward();
    w.SetPhase(3);
    w.OnSet();
    EXPECT_EQ(w.List().RowCount(), 2);
    w.OnUndo();
    EXPECT_EQ(w.List().RowCount(), 1);
    EXPECT_TRUE(w.RedoEnabled());
    w.OnUndo();
    w.OnUndo();  // back to the empty list before the item's entries
    EXPECT_EQ(w.List().RowCount(), 0);
    EXPECT_FALSE(w.UndoEnabled());
    w.OnRedo();
    w.OnRedo();
    w.OnRedo();
    EXPECT_EQ(w.List().RowCount(), 2);
    EXPECT_FALSE(w.RedoEnabled());
    // Searches put the point on the row found.
    EXPECT_EQ(w.OnSearch(Ci32::Search::Video, 0, true), -1);  // never the first row
    w.MoveTo(Tc(1, 0, 0, 5));
    EXPECT_EQ(w.OnSearch(Ci32::Search::Long, 1, true), -1);  // never the first pair backward
    EXPECT_EQ(w.OnSearch(Ci32::Search::Short, 5, true), 0);
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 0));
    EXPECT_EQ(w.Current().e.phase, kPhaseVideo);
    // A zero timecode is refused.
    auto zero = MakeItem(4, false, TimeCode{});
    zero->xe_TCi = TimeCode{};
    Ci32 z(*zero, nullptr, false);
    z.Open();
    EXPECT_EQ(z.OnSet(), Ci32::SetResult::ZeroTimecode);
    EXPECT_EQ(z.List().RowCount(), 0);
    EXPECT_FALSE(z.UndoEnabled());
}

TEST(PulldownWindow, RebuildFilesAndReportGoThroughTheList) {
    auto item = TenFramePulldownItem();
    u16copy(item->ve_i32_filename, NOL_PARAM_PATH_CHARS, u"/tmp/clip.i32");
    FakePdnFile file;
    {
        Ci32 w(*item, &file, true);
        w.Open();
        ASSERT_TRUE(w.FileOpen());
        EXPECT_EQ(file.opened_path, u"/tmp/clip.i32");
        I32State added{};
        added.tc = TimeCodeFromWord(Tc(1, 0, 0, 4));
        added.phase = 5;
        file.rebuilt = {added};
        w.pairing = 90;
        w.tolerance = 4;
        file.rebuild_result = S_FALSE;  // not S_OK: the list stays
        w.Rebuild();
        EXPECT_EQ(w.List().RowCount(), 1);
        file.rebuild_result = S_OK;
        EXPECT_EQ(w.Rebuild(), S_OK);
        EXPECT_EQ(w.List().RowCount(), 2);
        EXPECT_FLOAT_EQ(file.ratio, 0.9f);
        EXPECT_FLOAT_EQ(file.diff_max, 6.0f);

        ScratchDir dir;
        FileProblem problem;
        ASSERT_TRUE(w.SaveList(dir.Path("l.csv"), PulldownListForm::Comma, problem));
        PutFile(dir.Path("bad.txt"), "01:00:00:05.0 A1\n01:00:00:06.0 Q7\n");
        w.OnUndo();
        const bool undo = w.UndoEnabled();
        EXPECT_FALSE(w.LoadList(dir.Path("bad.txt"), problem));
        EXPECT_EQ(problem.line, 2);
        EXPECT_EQ(w.List().RowCount(), 1);  // refused whole: nothing merged
        EXPECT_EQ(w.UndoEnabled(), undo);
        EXPECT_FALSE(w.LoadList(dir.Path("missing.txt"), problem));
        ASSERT_TRUE(w.LoadList(dir.Path("l.csv"), problem));
        EXPECT_EQ(w.List().RowCount(), 2);
        EXPECT_TRUE(w.UndoEnabled());
        EXPECT_TRUE(w.Detail().ok());
        w.OnOK();
    }
    EXPECT_FALSE(file.open);  // closed with the window
    ASSERT_EQ(item->ve_i32_cnt, 2);
    EXPECT_EQ(item->ve_i32[1].f1, 4);
    EXPECT_EQ(item->ve_i32[1].phase, 5);
    EXPECT_EQ(item->ve_i32_pulldown_prg_thres, 90);
    EXPECT_EQ(item->ve_i32_pulldown_rpt_val_thres, 4);

    // An information file that does not open leaves the window on its list alone.
    FakePdnFile refusing;
    refusing.open_result = E_FAIL;
    Ci32 w(*item, &refusing, true);
    w.Open();
    EXPECT_FALSE(w.FileOpen());
    EXPECT_EQ(w.Rebuild(), E_UNEXPECTED);
}

// "<" and ">" of a mark: an unset mark first takes the item's start; the item's first field and
// last field bound the steps.
TEST(PulldownWindow, MarksStepFieldByFieldWithinTheItem) {
    using P = Ci32::PointId;
    struct Case {
        const char* name;
        uint32_t tc;  // 0: the mark unset
        int field;
        bool forward;
        uint32_t want_tc;
        int want_field;
        bool moved;  // "<" only
    };
    const Case cases[] = {
        {"unset, forward", 0, 0, true, Tc(1, 0, 0, 0), 1, true},
        {"unset, back", 0, 0, false, 0, 0, false},
        {"first field, forward", Tc(1, 0, 0, 5), 0, true, Tc(1, 0, 0, 5), 1, true},
        {"second field, forward", Tc(1, 0, 0, 5), 1, true, Tc(1, 0, 0, 6), 0, true},
        {"last field, forward", Tc(1, 0, 0, 9), 1, true, Tc(1, 0, 0, 9), 1, true},
        {"second field, back", Tc(1, 0, 0, 5), 1, false, Tc(1, 0, 0, 5), 0, true},
        {"first field, back", Tc(1, 0, 0, 5), 0, false, Tc(1, 0, 0, 4), 1, true},
        {"item's first field, back", Tc(1, 0, 0, 0), 0, false, Tc(1, 0, 0, 0), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = TenFramePulldownItem();
        Ci32 w(*item, nullptr, false);
        w.Open();
        if (c.tc) w.TypePoint(P::Mark1, c.tc);
        w.SetPointField(P::Mark1, c.field);
        if (c.forward)
            w.StepPointForward(P::Mark1);
        else
            EXPECT_EQ(w.StepPointBack(P::Mark1), c.moved);
        EXPECT_EQ(TimeCodeToWord(w.PointOf(P::Mark1).e.tc), c.want_tc);
        EXPECT_EQ(w.PointOf(P::Mark1).e.field_idx, c.want_field);
        EXPECT_EQ(w.PointIsSet(P::Mark1), c.want_tc != 0);
    }
}

// The base point, the marks and the distances counted from the base; typed, stepped and dropped
// timecodes; the cycle display.
TEST(PulldownWindow, BaseAndMarksCountFieldsFromTheBase) {
    using P = Ci32::PointId;
    auto item = TenFramePulldownItem();
    item->ve_i32[0] = I32State{};
    item->ve_i32[0].phase = 2;  // "D2" on field 1 at the item's start
    item->ve_i32_cnt = 1;
    Ci32 w(*item, nullptr, false);
    w.Open();
    for (P mark : {P::Mark1, P::Mark2, P::Mark3}) {
        EXPECT_FALSE(w.PointIsSet(mark));
        EXPECT_EQ(w.PointLabel(mark), "");
        EXPECT_FALSE(w.CurrentFromPoint(mark));  // nothing to go to
    }
    // Marks typed beyond the item are kept as typed, but the current point does not follow.
    w.TypePoint(P::Mark2, Tc(1, 0, 1, 0));
    EXPECT_EQ(TimeCodeToWord(w.PointOf(P::Mark2).e.tc), Tc(1, 0, 1, 0));
    EXPECT_EQ(w.PointLabel(P::Mark2), "60");
    EXPECT_FALSE(w.CurrentFromPoint(P::Mark2));
    w.CurrentFromPointsRow(P::Mark2);
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 0));
    w.TypePoint(P::Mark2, 0);  // frame 0: unset again
    EXPECT_FALSE(w.PointIsSet(P::Mark2));
    // Dropped timecodes are clamped into the item, as are the base point's typed ones.
    w.DropPoint(P::Mark3, Tc(2, 0, 0, 0));
    EXPECT_EQ(TimeCodeToWord(w.PointOf(P::Mark3).e.tc), Tc(1, 0, 0, 9));
    w.TypePoint(P::Base, Tc(0, 59, 0, 0));
    EXPECT_EQ(TimeCodeToWord(w.PointOf(P::Base).e.tc), Tc(1, 0, 0, 0));
    w.TypePoint(P::Base, Tc(1, 0, 0, 2));
    EXPECT_EQ(w.PointLabel(P::Current), "-4");
    EXPECT_EQ(w.PointLabel(P::Mark3), "14");
    w.DropPoint(P::Current, Tc(1, 0, 0, 3));
    EXPECT_EQ(w.Current().e.phase, 1);  // 6 fields after "D2": "B3"
    // "=>" and "<=": the mark takes the current point, the current point takes it back with
    // the phase the list gives it.
    w.SetField(1);
    w.PointFromCurrent(P::Mark1);
    EXPECT_EQ(w.PointLabel(P::Mark1), "3");
    w.StepForward();
    w.StepForward();
    ASSERT_TRUE(w.CurrentFromPoint(P::Mark1));
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 3));
    EXPECT_EQ(w.Current().e.field_idx, 1);
    EXPECT_EQ(w.Current().e.phase, 5);  // 7 fields after "D2"
    // "Search" of a mark: the current point goes to the row that governs the mark.
    w.CurrentFromPointsRow(P::Mark1);
    EXPECT_EQ(TimeCodeToWord(w.Current().e.tc), Tc(1, 0, 0, 0));
    EXPECT_EQ(w.CurrentItemFrame(), 0);
    // The cycle display: off until a "--" press; five presses come back to the first names.
    EXPECT_EQ(w.CycleName(P::Base), "--");
    w.AdvanceCycle();
    EXPECT_EQ(w.CycleName(P::Base), "B1");     // (0 + 2) mod 10
    EXPECT_EQ(w.CycleName(P::Mark1), "C1");    // 1 + 2 x (3 + 1 - 2)
    EXPECT_EQ(w.CycleName(P::Mark2), "--");    // unset
    EXPECT_EQ(w.CycleName(P::Current), "D2");  // 0 + 2 x (0 + 1 - 2) = -2, read as 8
    const std::string base = w.CycleName(P::Base), mark = w.CycleName(P::Mark1);
    for (int i = 0; i < 5; ++i) w.AdvanceCycle();
    EXPECT_EQ(w.CycleName(P::Base), base);
    EXPECT_EQ(w.CycleName(P::Mark1), mark);
}

}  // namespace
