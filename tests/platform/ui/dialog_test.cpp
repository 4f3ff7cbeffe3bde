// The dialog model: what the user's actions do to controls of each kind, what a bound view is
// told, timers, and running dialogs modally without a window.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/modal.h"
#include "platform/ui/timers.h"

namespace {

using nolui::ControlKind;
using nolui::ControlState;
using nolui::DialogModel;

// Drives dialogs without a window and checks what their models do. Sample declares one set of
// controls and logs its handler calls as strings, so a test performs a user action and then
// compares the result, the state and the log. RecordingView stands in for a window and collects
// change notices. Countdown ends itself through a timer, which lets the later tests cover timer
// lifetime and the modal runners. Some of the timer tests install a manual clock, while the runner
// tests let real time pass.
enum : int {
    kApply = 100,
    kPick = 101,
    kCheck = 102,
    kRadioA = 103,
    kRadioB = 104,
    kRadioC = 105,  // another group
    kName = 106,
    kCount = 107,
    kKind = 108,
    kFiles = 109,
    kLabel = 110,
    kBar = 111,
    kLevel = 112,
    kFrame = 113,
    kLocked = 114,
};

// A dialog with one control of every kind that records what reached its handlers.
class Sample : public DialogModel {
  public:
    Sample() : DialogModel(u"Sample") {
        Add(IDOK, ControlKind::kPushButton, u"OK");
        Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
        Add(kApply, ControlKind::kPushButton, u"Apply");
        // Add returns the new control's state, so settings beyond the text are filled in right at
        // the declaration.
        Add(kPick, ControlKind::kIconButton).icon = "document-open";
        Add(kCheck, ControlKind::kCheckBox, u"Check");
        Add(kRadioA, ControlKind::kRadio, u"A").group = 1;
        Add(kRadioB, ControlKind::kRadio, u"B").group = 1;
        Add(kRadioC, ControlKind::kRadio, u"C").group = 2;
        Add(kName, ControlKind::kEditText).limit = 8;
        Add(kCount, ControlKind::kNumberEdit);
        Add(kKind, ControlKind::kComboBox).rows = {{{u"first"}}, {{u"second"}}};
        Add(kFiles, ControlKind::kListView).multi_select = true;
        Add(kLabel, ControlKind::kStaticText, u"Label");
        ControlState& bar = Add(kBar, ControlKind::kProgressBar);
        bar.max = 30;
        ControlState& level = Add(kLevel, ControlKind::kSlider);
        // The lower bound is negative, so clamping is tested on both sides of zero.
        level.min = -5;
        level.max = 5;
        Add(kFrame, ControlKind::kGroup, u"Frame");
        Add(kLocked, ControlKind::kEditText).read_only = true;
    }
    // Handler calls in the order they arrive, as text, so a test can compare the whole sequence at
    // once.
    std::vector<std::string> events;

  protected:
    void OnCommand(int id) override {
        events.push_back("command " + std::to_string(id));
        // The override passes the id on after logging it, so the base class still does its own
        // command handling.
        DialogModel::OnCommand(id);
    }
    void OnChange(int id) override { events.push_back("change " + std::to_string(id)); }
    void OnSelection(int id) override { events.push_back("selection " + std::to_string(id)); }
    void OnActivate(int id, int row) override {
        events.push_back("activate " + std::to_string(id) + " " + std::to_string(row));
    }
    void OnFocusLost(int id) override { events.push_back("focus " + std::to_string(id)); }
    bool OnKey(int id, UINT key) override {
        events.push_back("key " + std::to_string(id) + " " + std::to_string(key));
        // True means the model took the key; false leaves it to the control. The key is logged in
        // both cases.
        return id == kFiles;
    }
};

TEST(DialogModel, ClicksReachTheModelByKind) {
    struct Case {
        const char* name;
        int id;
        bool accepted;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"push button", kApply, true, {"command 100"}},
        {"icon button", kPick, true, {"command 101"}},
        {"check box", kCheck, true, {"command 102"}},
        {"radio", kRadioB, true, {"command 104"}},
        {"edit", kName, false, {}},
        {"static text", kLabel, false, {}},
        {"progress bar", kBar, false, {}},
        {"group", kFrame, false, {}},
        {"undeclared", 999, false, {}},
    };
    for (const Case& c : cases) {
        // A new dialog for each case keeps earlier events and state out of the comparison.
        Sample d;
        EXPECT_EQ(d.Click(c.id), c.accepted) << c.name;
        EXPECT_EQ(d.events, c.events) << c.name;
        EXPECT_FALSE(d.Ended()) << c.name;
    }
}

TEST(DialogModel, DisabledOrHiddenControlsTakeNoAction) {
    Sample d;
    d.Enable(kApply, false);
    d.Show(kCheck, false);
    d.Enable(kName, false);
    d.Enable(kKind, false);
    EXPECT_FALSE(d.Click(kApply));
    EXPECT_FALSE(d.Click(kCheck));
    // The refused click must not have toggled the box either.
    EXPECT_FALSE(d.Checked(kCheck));
    EXPECT_FALSE(d.Type(kName, u"x"));
    EXPECT_FALSE(d.Choose(kKind, 1));
    // None of the refused actions may reach a handler; the Enable and Show calls are not logged
    // either.
    EXPECT_TRUE(d.events.empty());
    d.Enable(kApply, true);
    EXPECT_TRUE(d.Click(kApply));
}

TEST(DialogModel, CheckBoxesToggleAndRadiosExcludeOnlyTheirGroup) {
    Sample d;
    d.Click(kCheck);
    EXPECT_TRUE(d.Checked(kCheck));
    d.Click(kCheck);
    EXPECT_FALSE(d.Checked(kCheck));

    // Checked by the program before the clicks, so the test can see that group 1 leaves group 2
    // alone.
    d.SetChecked(kRadioC, true);
    d.Click(kRadioA);
    EXPECT_TRUE(d.Checked(kRadioA));
    d.Click(kRadioB);
    EXPECT_FALSE(d.Checked(kRadioA));
    EXPECT_TRUE(d.Checked(kRadioB));
    EXPECT_TRUE(d.Checked(kRadioC));
    // Clicking the checked radio keeps it checked and still reports the command.
    d.Click(kRadioB);
    EXPECT_TRUE(d.Checked(kRadioB));
    EXPECT_EQ(d.events.back(), "command 104");
}

TEST(DialogModel, TypingFollowsTheEditsRules) {
    struct Case {
        const char* name;
        int id;
        std::u16string typed;
        bool accepted;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {"plain edit", kName, u"clip", true, u"clip"},
        {"cut at the limit", kName, u"0123456789", true, u"01234567"},
        {"empty", kName, u"", true, u""},
        {"digits", kCount, u"1200", true, u"1200"},
        {"sign refused", kCount, u"-3", false, u""},
        {"letters refused", kCount, u"12a", false, u""},
        {"read-only edit", kLocked, u"x", false, u""},
        {"not an edit", kApply, u"x", false, u"Apply"},
        {"combo without an edit field", kKind, u"x", false, u""},
    };
    for (const Case& c : cases) {
        Sample d;
        EXPECT_EQ(d.Type(c.id, c.typed), c.accepted) << c.name;
        // A refused input leaves the old text whole: 12a does not keep its 12, and the button
        // keeps its caption.
        EXPECT_EQ(d.Text(c.id), c.text) << c.name;
        // Accepted typing reports one change, even when the text was empty before and stays empty.
        const std::vector<std::string> expected =
            c.accepted ? std::vector<std::string>{"change " + std::to_string(c.id)}
                       : std::vector<std::string>{};
        EXPECT_EQ(d.events, expected) << c.name;
    }
}

TEST(DialogModel, ChoosingRowsAndPositions) {
    Sample d;
    EXPECT_TRUE(d.Choose(kKind, 1));
    EXPECT_EQ(d.Selection(kKind), 1);
    // The combo box's text follows the chosen row.
    EXPECT_EQ(d.Text(kKind), u"second");
    // There are two rows, so 0 and 1 are valid and -1 clears the selection. Other values are
    // refused, and the earlier choice stays.
    EXPECT_FALSE(d.Choose(kKind, 2));
    EXPECT_FALSE(d.Choose(kKind, -2));
    EXPECT_EQ(d.Selection(kKind), 1);
    EXPECT_TRUE(d.Choose(kKind, -1));
    EXPECT_EQ(d.Selection(kKind), -1);

    // The last argument is a value kept with the row, which RowData returns later.
    d.AddCells(kFiles, {u"a.avi", u"10"}, 7);
    d.AddCells(kFiles, {u"b.avi", u"20"}, 8);
    d.AddCells(kFiles, {u"c.avi", u"30"}, 9);
    EXPECT_TRUE(d.Mark(kFiles, 0, true));
    EXPECT_TRUE(d.Mark(kFiles, 2, true));
    EXPECT_FALSE(d.Mark(kKind, 0, true));  // not a multi-selection list
    EXPECT_TRUE(d.Control(kFiles).rows[0].selected);
    EXPECT_FALSE(d.Control(kFiles).rows[1].selected);
    EXPECT_EQ(d.RowData(kFiles, 2), 9);
    EXPECT_TRUE(d.Activate(kFiles, 1));
    EXPECT_FALSE(d.Activate(kFiles, 3));
    // The refused activation of row 3 added nothing after the event for row 1.
    EXPECT_EQ(d.events.back(), "activate 109 1");

    // The slider keeps inside its range; the progress bar takes no user action.
    EXPECT_TRUE(d.Choose(kLevel, 9));
    // A position outside the range is accepted and clamped, unlike a row index: 9 becomes 5, and
    // -9 becomes -5.
    EXPECT_EQ(d.Pos(kLevel), 5);
    EXPECT_TRUE(d.Choose(kLevel, -9));
    EXPECT_EQ(d.Pos(kLevel), -5);
    EXPECT_FALSE(d.Choose(kBar, 3));
}

TEST(DialogModel, RowsKeepTheSelectionOnTheSameRow) {
    Sample d;
    d.SetItems(kKind, {u"a", u"b", u"c", u"d"});
    d.SetSelection(kKind, 2);
    // Row c was selected at index 2. With row 0 gone it sits at index 1, and the selection moves
    // along with it.
    d.RemoveRow(kKind, 0);
    EXPECT_EQ(d.Selection(kKind), 1);
    EXPECT_EQ(d.RowText(kKind, 1), u"c");
    // Removing the selected row itself clears the selection instead of passing it to a neighbour.
    d.RemoveRow(kKind, 1);
    EXPECT_EQ(d.Selection(kKind), -1);
    d.SetSelection(kKind, 1);
    // Replacing the rows drops the selection, even though index 1 was valid before.
    d.SetItems(kKind, {u"x"});
    EXPECT_EQ(d.Selection(kKind), -1);
    // Past the end of the single row, so the result is no selection rather than the nearest row.
    d.SetSelection(kKind, 5);
    EXPECT_EQ(d.Selection(kKind), -1);
    d.SetCell(kFiles, 0, 0, u"ignored");  // no such row
    EXPECT_EQ(d.RowCount(kFiles), 0u);
    d.AddRow(kFiles, u"a");
    // The row has one cell, so writing column 2 fills column 1 with an empty cell.
    d.SetCell(kFiles, 0, 2, u"30");
    EXPECT_EQ(d.Control(kFiles).rows[0].cells, (std::vector<std::u16string>{u"a", u"", u"30"}));
}

TEST(DialogModel, ProgressStaysInsideItsRange) {
    Sample d;
    d.StepPos(kBar, 1);
    EXPECT_EQ(d.Pos(kBar), 1);
    d.SetPos(kBar, 31);
    EXPECT_EQ(d.Pos(kBar), 30);
    // Narrowing the range pulls the position in with it, from 30 down to 10.
    d.SetRange(kBar, 0, 10);
    EXPECT_EQ(d.Pos(kBar), 10);
    // The position is 10, so a plain int sum would overflow; the step still has to end at the
    // upper bound.
    d.StepPos(kBar, INT32_MAX);
    EXPECT_EQ(d.Pos(kBar), 10);
    d.SetPos(kBar, -4);
    EXPECT_EQ(d.Pos(kBar), 0);
}

// An up-down whose handler refuses proposals above a limit, as the setting dialog's fields do.
class Spinner final : public DialogModel {
  public:
    Spinner() {
        Add(2080, nolui::ControlKind::kUpDown).step = 10;
        SetRange(2080, 0, 100);
        // No step is set here, and the table in the test below shows a change of 1 per click.
        Add(2094, nolui::ControlKind::kUpDown);
        SetRange(2094, 100, 0);  // inverted: the up arrow proposes a negative change
    }
    std::vector<std::pair<int, int>> seen;
    int limit = 50;

  protected:
    // Called before the position moves, so Pos plus delta is the proposed value. Returning true
    // refuses it.
    bool OnSpin(int id, int delta) override {
        seen.emplace_back(id, delta);
        return Pos(id) + delta > limit;
    }
};

TEST(DialogModel, UpDownsProposeAndTheModelMayRefuse) {
    const struct {
        int id;
        bool up;
        int delta, pos_after;
    } steps[] = {{2080, true, 10, 10},
                 {2080, true, 10, 20},
                 {2080, false, -10, 10},
                 {2094, true, -1, 0},
                 {2094, false, 1, 1}};
    // The steps share one dialog, so each expected position builds on the one before.
    Spinner d;
    for (const auto& s : steps) {
        EXPECT_TRUE(d.Spin(s.id, s.up));
        EXPECT_EQ(d.seen.back(), std::make_pair(s.id, s.delta));
        // For 2094 the up arrow proposes -1 from 0. The handler lets it through, but the range of
        // 0 to 100 holds the position at 0.
        EXPECT_EQ(d.Pos(s.id), s.pos_after);
    }
    d.limit = 10;  // refused: the position stays
    // The proposal is 20, above the limit of 10. Spin still returns true, because the control was
    // usable and the model was asked.
    EXPECT_TRUE(d.Spin(2080, true));
    EXPECT_EQ(d.Pos(2080), 10);
    d.Enable(2080, false);
    EXPECT_FALSE(d.Spin(2080, true));
    EXPECT_FALSE(d.Spin(2094 + 1, true));  // no such control
}

TEST(DialogModel, EndingAndClosing) {
    {
        Sample d;
        d.Click(IDOK);
        EXPECT_TRUE(d.Ended());
        EXPECT_EQ(d.EndCode(), IDOK);
        d.EndDialog(IDCANCEL);  // the first code stays
        EXPECT_EQ(d.EndCode(), IDOK);
    }
    {
        Sample d;
        d.Close();
        EXPECT_EQ(d.EndCode(), IDCANCEL);
        // Closing goes through the Cancel command, with its id of 2, which is also why disabling
        // Cancel blocks it below.
        EXPECT_EQ(d.events, std::vector<std::string>{"command 2"});
    }
    {
        // While Cancel is disabled the close box does nothing.
        Sample d;
        d.Enable(IDCANCEL, false);
        d.Close();
        EXPECT_FALSE(d.Ended());
        d.Enable(IDCANCEL, true);
        d.Close();
        EXPECT_TRUE(d.Ended());
    }
}

TEST(DialogModel, DeclarationsAreCheckedAndReadBack) {
    Sample d;
    // An id can be declared once; a second Add with the same id throws.
    EXPECT_THROW(d.Add(IDOK, ControlKind::kPushButton), std::logic_error);
    // Reading or changing an undeclared control throws, whereas user actions such as Click and
    // Spin just return false for one.
    EXPECT_THROW(d.Control(999), std::out_of_range);
    EXPECT_THROW(d.SetText(999, u"x"), std::out_of_range);
    // Ids come back in the order of the declarations in Sample's constructor.
    EXPECT_EQ(d.Ids().front(), IDOK);
    EXPECT_EQ(d.Ids().back(), kLocked);
    EXPECT_EQ(d.Control(kPick).icon, "document-open");
    EXPECT_EQ(d.Control(kKind).kind, ControlKind::kComboBox);
}

// A view that records what it is told.
class RecordingView final : public nolui::DialogView {
  public:
    // Keeps each notice separate and in order, so a test can tell one combined notice from two
    // single ones.
    void ControlChanged(int id, unsigned changes) override { told.emplace_back(id, changes); }
    void CaptionChanged() override { ++captions; }
    void FocusTo(int id) override { focus = id; }
    void Ended(int code) override { ended = code; }
    std::vector<std::pair<int, unsigned>> told;
    int captions = 0;
    int focus = 0;
    int ended = 0;
};

TEST(DialogModel, TheViewIsToldWhatChangedAndNothingElse) {
    Sample d;
    RecordingView view;
    d.Attach(&view);
    d.SetText(kLabel, u"Label");  // unchanged
    d.SetChecked(kCheck, false);  // unchanged
    d.Enable(kApply, true);       // unchanged
    // Attaching sends no notices either, so a view has to read the starting state itself.
    EXPECT_TRUE(view.told.empty());

    using P = std::pair<int, unsigned>;
    d.SetText(kLabel, u"Saving");
    d.Click(kCheck);
    d.Enable(kApply, false);
    d.Show(kFrame, false);
    d.Click(kRadioA);
    // Gives two notices, first for A losing its check and then for B gaining it. C is in another
    // group and gets none.
    d.Click(kRadioB);
    d.SetItems(kKind, {u"x", u"y"});
    // One notice carries both flags, since choosing a row changes the selection and the text
    // together.
    d.Choose(kKind, 0);
    // Reports the position along with the range, although the position stays at 0.
    d.SetRange(kBar, 0, 100);
    d.SetPos(kBar, 50);
    EXPECT_EQ(view.told, (std::vector<P>{
                             {kLabel, nolui::kChangeText},
                             {kCheck, nolui::kChangeChecked},
                             {kApply, nolui::kChangeEnabled},
                             {kFrame, nolui::kChangeVisible},
                             {kRadioA, nolui::kChangeChecked},
                             {kRadioA, nolui::kChangeChecked},
                             {kRadioB, nolui::kChangeChecked},
                             {kKind, nolui::kChangeRows},
                             {kKind, nolui::kChangeSelection | nolui::kChangeText},
                             {kBar, nolui::kChangeRange | nolui::kChangePos},
                             {kBar, nolui::kChangePos},
                         }));
    d.SetCaption(u"12 %");
    // The same caption again, so the view's count must stay at 1.
    d.SetCaption(u"12 %");
    EXPECT_EQ(view.captions, 1);
    d.SetFocus(IDCANCEL);
    EXPECT_EQ(view.focus, IDCANCEL);
    EXPECT_EQ(d.Focus(), IDCANCEL);
    d.Click(IDCANCEL);
    EXPECT_EQ(view.ended, IDCANCEL);
}

TEST(DialogModel, KeysReachTheModelFromUsableListsOnly) {
    Sample d;
    // The tail shared by both expected log entries: a space and the key code.
    const std::string del = " " + std::to_string(nolui::kKeyDelete);
    EXPECT_TRUE(d.PressKey(kFiles, nolui::kKeyDelete));  // taken
    EXPECT_FALSE(d.PressKey(kKind, nolui::kKeyDelete));  // seen, left to the control
    EXPECT_FALSE(d.PressKey(kName, nolui::kKeyDelete));  // not a list
    EXPECT_FALSE(d.PressKey(999, nolui::kKeyDelete));    // unknown
    d.Enable(kFiles, false);
    EXPECT_FALSE(d.PressKey(kFiles, nolui::kKeyDelete));  // disabled
    // Two entries: the list that took the key and the combo box that passed it on. The refused
    // presses did not reach OnKey.
    EXPECT_EQ(d.events, (std::vector<std::string>{"key " + std::to_string(kFiles) + del,
                                                  "key " + std::to_string(kKind) + del}));
}

TEST(DialogModel, SliderTicksAreToldAsARangeChangeOnlyWhenTheyChange) {
    Sample d;
    RecordingView view;
    d.Attach(&view);
    d.SetTicks(kLevel, {-5, 0, 4});
    // The same ticks a second time must not give a second notice.
    d.SetTicks(kLevel, {-5, 0, 4});
    EXPECT_EQ(d.Control(kLevel).ticks, (std::vector<int>{-5, 0, 4}));
    EXPECT_EQ(view.told, (std::vector<std::pair<int, unsigned>>{{kLevel, nolui::kChangeRange}}));
}

// ---- Timers ----

TEST(HeadlessTimers, FireOncePerPeriodAndNeverInABurst) {
    nolui::ManualClock clock(1000);
    nolui::HeadlessTimers timers(&clock);
    int a = 0, b = 0;
    timers.Start(100, [&] { ++a; });
    timers.Start(250, [&] { ++b; });
    EXPECT_EQ(timers.FireDue(), 0u);
    // The time left until the nearest timer, not a point in time: the clock stands at 1000 and the
    // first timer is due at 1100.
    EXPECT_EQ(timers.NextDue(), 100u);
    clock.Advance(99);
    EXPECT_EQ(timers.FireDue(), 0u);
    clock.Advance(1);
    EXPECT_EQ(timers.FireDue(), 1u);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(timers.NextDue(), 100u);
    // The clock moves from 1100 to 2100. The first timer was due at 1200 and has missed several
    // periods, the second at 1250, yet each gets a single call.
    clock.Advance(1000);  // late: each fires once
    EXPECT_EQ(timers.FireDue(), 2u);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(timers.NextDue(), 100u);
}

TEST(HeadlessTimers, StoppingInsideAFiringRound) {
    nolui::ManualClock clock(0xFFFFFFF0u);  // across the tick counter's wrap
    nolui::HeadlessTimers timers(&clock);
    int second_fired = 0;
    // Declared before the timers start, because the first callback captures both ids by reference
    // and reads them when it fires, by which time they are set.
    int first = 0, second = 0;
    first = timers.Start(10, [&] {
        // Stops a timer that is due in the same round, and then the one whose callback is running.
        // FireDue must skip the first and cope with losing the second.
        timers.Stop(second);
        timers.Stop(first);
    });
    second = timers.Start(10, [&] { ++second_fired; });
    // Both timers are due at 0xFFFFFFFA and the clock wraps round to 4. A plain comparison of 4
    // with the due time would call them not yet due.
    clock.Advance(20);
    EXPECT_EQ(timers.FireDue(), 1u);
    EXPECT_EQ(second_fired, 0);
    EXPECT_EQ(timers.Count(), 0u);
    EXPECT_FALSE(timers.NextDue().has_value());
    timers.Stop(12345);  // unknown: ignored
}

// A countdown: one timer, ends itself.
class Countdown final : public DialogModel {
  public:
    explicit Countdown(int seconds) : DialogModel(u"Countdown"), left(seconds) {
        Add(IDCANCEL, ControlKind::kPushButton, u"Cancel");
        Add(kBar, ControlKind::kProgressBar).max = seconds;
    }
    // Says that the dialog can run with no one to answer it. The headless runner runs this one,
    // but answers Sample with a default.
    bool Unattended() const override { return true; }
    int left;
    int destroyed = 0;

  protected:
    // The period is read here, so a test that wants another one must set it before the dialog
    // begins.
    void OnInit() override { SetTimer(7, period); }
    void OnTimer(UINT_PTR id) override {
        EXPECT_EQ(id, 7u);
        StepPos(kBar, 1);
        if (--left <= 0) {
            // The timer is stopped before the end is announced, so no further tick can take left
            // below zero.
            KillTimer(7);
            EndDialog(IDOK);
        }
    }
    void OnDestroy() override { ++destroyed; }

  public:
    UINT period = 1000;
};

class WithClock : public testing::Test {
  protected:
    WithClock()
        : before_clock_(nolui::SetClock(&clock)), before_timers_(nolui::SetTimerPort(&timers)) {}
    // Puts back the earlier timer port and clock in the reverse order of their installation, so
    // later tests find the defaults.
    ~WithClock() override {
        nolui::SetTimerPort(before_timers_);
        nolui::SetClock(before_clock_);
    }
    nolui::ManualClock clock{5000};
    nolui::HeadlessTimers timers;  // reads the installed clock

  private:
    // Declared after clock and timers on purpose: members are initialised in this order, so both
    // objects exist by the time the constructor installs them.
    nolui::Clock* before_clock_;
    nolui::TimerPort* before_timers_;
};

TEST_F(WithClock, DialogTimersFireTheirOwnerUntilKilled) {
    Countdown d(3);
    // Begin runs OnInit, which starts timer 7.
    d.Begin(nullptr);
    EXPECT_TRUE(d.HasTimer(7));
    for (int tick = 0; tick < 3; ++tick) {
        clock.Advance(1000);
        // One tick per advance of 1000. The third brings left to 0, which kills the timer and ends
        // the dialog.
        EXPECT_EQ(timers.FireDue(), 1u);
    }
    EXPECT_EQ(d.EndCode(), IDOK);
    EXPECT_EQ(d.Pos(kBar), 3);
    EXPECT_FALSE(d.HasTimer(7));
    EXPECT_EQ(timers.Count(), 0u);
}

TEST_F(WithClock, TimersEndWithTheirDialog) {
    {
        Countdown d(30);
        d.Begin(nullptr);
        // OnInit has already started timer 7, so the count must stay at 1; an id that is new to
        // the dialog, such as 8, adds one.
        d.SetTimer(7, 500);  // restarting replaces the timer
        EXPECT_EQ(timers.Count(), 1u);
        d.SetTimer(8, 100);
        EXPECT_EQ(timers.Count(), 2u);
        d.EndDialog(IDCANCEL);
        // Finish removes the timers that are still running and calls OnDestroy once.
        d.Finish();
        EXPECT_EQ(timers.Count(), 0u);
        EXPECT_EQ(d.destroyed, 1);
    }
    {
        Countdown d(30);
        // Goes out of scope without Finish. The timer has to go with the dialog, or a later round
        // would call into a destroyed object.
        d.Begin(nullptr);
    }
    EXPECT_EQ(timers.Count(), 0u);
    clock.Advance(5000);
    EXPECT_EQ(timers.FireDue(), 0u);
}

// ---- Running modally without a window ----

TEST(HeadlessRunner, AnswersADialogThatNeedsAPersonWithItsDefault) {
    Sample d;
    // Capturing starts before the call, since the runner explains itself on stderr while it
    // declines the dialog.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nolui::RunModal(d, nullptr), IDCANCEL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Sample: no one can answer here; not shown.\n");
}

TEST(HeadlessRunner, RunsADialogThatEndsItselfUntilItsEnd) {
    Countdown d(3);
    // This test uses the default clock and timers, so the three ticks take real time; 5 ms each
    // keeps that short.
    d.period = 5;
    EXPECT_EQ(nolui::RunModal(d, nullptr), IDOK);
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.destroyed, 1);
    EXPECT_EQ(nolui::DefaultTimers().Count(), 0u);
}

TEST(ScriptedRunner, AnswersEachDialogInTurn) {
    // Creating the runner is enough to put it in charge: RunModal below is not told about it.
    nolui::ScriptedRunner runner;
    runner
        .Then([](DialogModel& d) {
            d.Type(kName, u"film");
            d.Click(IDOK);
        })
        .ThenEnd(IDCANCEL);
    // Just a value to compare later; it does not name a real window.
    HWND owner = reinterpret_cast<HWND>(0x10);
    Sample first, second, third;
    EXPECT_EQ(nolui::RunModal(first, owner), IDOK);
    EXPECT_EQ(first.Text(kName), u"film");
    EXPECT_EQ(nolui::RunModal(second, nullptr), IDCANCEL);
    // The script has two steps, so the third dialog finds none: it gets kModalNotRun and is left
    // without an end code.
    EXPECT_EQ(nolui::RunModal(third, owner), nolui::kModalNotRun);
    EXPECT_FALSE(third.Ended());
    // Owners and captions are recorded for the dialog that was not run as well.
    EXPECT_EQ(runner.Owners(), (std::vector<HWND>{owner, nullptr, owner}));
    EXPECT_EQ(runner.Captions().size(), 3u);
    EXPECT_EQ(second.Owner(), nullptr);
    EXPECT_EQ(first.Owner(), owner);
}

TEST(ScriptedRunner, WaitsForADialogToEndItselfWithinItsLimit) {
    {
        nolui::ScriptedRunner runner(std::chrono::seconds(30));
        // The step does nothing, so the dialog can end only through its own timer: two ticks of 5
        // ms, far inside the 30 seconds.
        runner.Then([](DialogModel&) {});
        Countdown d(2);
        d.period = 5;
        EXPECT_EQ(nolui::RunModal(d, nullptr), IDOK);
    }
    {
        nolui::ScriptedRunner runner(std::chrono::milliseconds(50));
        runner.Then([](DialogModel&) {});
        Countdown d(2);  // one tick a second: not done within the limit
        EXPECT_EQ(nolui::RunModal(d, nullptr), nolui::kModalNotRun);
        // A dialog given up at the limit is still torn down, with one OnDestroy call.
        EXPECT_EQ(d.destroyed, 1);
    }
}

}  // namespace
