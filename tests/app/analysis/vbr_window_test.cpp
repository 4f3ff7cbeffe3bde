// The bit allocation window's controller over a stand-in information file: the rate rules of the
// pairs, the local range and its allocation, moves through the GOPs, positions, and headers the
// window refuses.
#include <gtest/gtest.h>

#include "vbr_test_fakes.h"

namespace {

using Pair = Cvbr::Pair;
using Field = Cvbr::Field;

constexpr int kFrames = 100000;
const TCT<30, 4004> kConv;

uint32_t Tc(int h, int m, int s, int f) { return PackTimeCode(h, m, s, f); }

struct Window {
    explicit Window(bool dvd = false, int frames = kFrames)
        : item(VbrItem(frames, dvd)), file(kConv, kVbrRef, frames) {}
    bool Open() {
        w = std::make_unique<Cvbr>(
            *item, file, queue,
            Cvbr::Hooks{[this](int f) { shown.push_back(f); }, [this] { ++redraws; }, nullptr});
        w->SetGraphSize(304, 100);  // 300 columns
        return w->Open();
    }
    ScopedRegistryDir registry;  // the graph's scales
    std::unique_ptr<JobItem> item;
    FakeVinfo file;
    nolui::PostQueue queue;
    std::vector<int> shown;
    int redraws = 0;
    std::unique_ptr<Cvbr> w;
};

TEST(VbrRates, ChangesKeepMinimumAverageAndMaximumInOrder) {
    Window t;
    ASSERT_TRUE(t.Open()) << t.w->Problem();
    Cvbr& w = *t.w;
    EXPECT_EQ(w.Value(Pair::Avg), 5000000);
    EXPECT_EQ(w.Value(Pair::LocalMin), 400);
    EXPECT_EQ(w.Value(Pair::LocalMax), 15000000);

    // Lowering Max below Avg and Min pulls both down to it.
    w.OnScroll(Pair::Max, 1000000);
    EXPECT_EQ(t.item->ve_VBR_brate_max_idx, 2500);
    EXPECT_EQ(t.item->ve_VBR_brate_avg_idx, 2500);
    EXPECT_EQ(t.item->ve_VBR_brate_min_idx, 2500);
    EXPECT_EQ(w.Value(Pair::Avg), 1000000);
    EXPECT_EQ(w.Value(Pair::Min), 1000000);
    // Raising Min above both pushes them up to it.
    w.OnTyped(Pair::Min, 9000000);
    EXPECT_EQ(t.item->ve_VBR_brate_min_idx, 22500);
    EXPECT_EQ(t.item->ve_VBR_brate_avg_idx, 22500);
    EXPECT_EQ(t.item->ve_VBR_brate_max_idx, 22500);
    EXPECT_EQ(w.Value(Pair::Max), 9000000);
    // Avg between leaves the others.
    w.OnScroll(Pair::Max, 12000000);
    w.OnScroll(Pair::Min, 3000000);
    w.OnScroll(Pair::Avg, 6000000);
    EXPECT_EQ(t.item->ve_VBR_brate_min_idx, 7500);
    EXPECT_EQ(t.item->ve_VBR_brate_max_idx, 30000);
    // Avg above Max pushes Max; below Min pulls Min.
    w.OnScroll(Pair::Avg, 13000000);
    EXPECT_EQ(t.item->ve_VBR_brate_max_idx, 32500);
    w.OnScroll(Pair::Avg, 1000000);
    EXPECT_EQ(t.item->ve_VBR_brate_min_idx, 2500);
    EXPECT_EQ(w.Value(Pair::Min), 1000000);
    w.OnScroll(Pair::Mix, 70);
    EXPECT_EQ(t.item->ve_VBR_VBR_CBR, 70);
}

TEST(VbrRates, TypedAndSteppedValuesAreClampedToThePairs) {
    struct Case {
        const char* name;
        bool dvd;
        Pair pair;
        int64_t typed;
        int want;
    };
    const Case cases[] = {
        {"average below its floor", false, Pair::Avg, 300000, 500000},
        {"average above the DVD ceiling", true, Pair::Avg, 20000000, 9800000},
        {"maximum above the ceiling", false, Pair::Max, 99999999999, 15000000},
        {"minimum may be zero", false, Pair::Min, 0, 0},
        {"mix above 100", false, Pair::Mix, 250, 100},
        {"local maximum below its floor", false, Pair::LocalMax, 100, 500000},
        {"local minimum below the pair", false, Pair::LocalMin, -5, 0},
    };
    for (const Case& c : cases) {
        Window t(c.dvd);
        ASSERT_TRUE(t.Open());
        t.w->OnTyped(c.pair, c.typed);
        EXPECT_EQ(t.w->Value(c.pair), c.want) << c.name;
    }
    Window t;
    ASSERT_TRUE(t.Open());
    Cvbr& w = *t.w;
    // The up arrows: bit rates down by a line, the mix up by one.
    w.OnStep(Pair::Avg, 100000);
    EXPECT_EQ(w.Value(Pair::Avg), 4900000);
    EXPECT_EQ(t.item->ve_VBR_brate_avg_idx, 12250);
    w.OnStep(Pair::Mix, 1);
    EXPECT_EQ(t.item->ve_VBR_VBR_CBR, 21);
    w.OnStep(Pair::LocalMax, 100000);
    EXPECT_EQ(w.Value(Pair::LocalMax), 14900000);
    // A local minimum above the maximum pushes it.
    w.OnStep(Pair::LocalMin, -15000000);
    EXPECT_EQ(w.Value(Pair::LocalMin), 15000000);
    EXPECT_EQ(w.Value(Pair::LocalMax), 15000000);
}

TEST(VbrRates, FileSizeIsTheAverageOverTheFieldsRoundedUp) {
    Window t;
    ASSERT_TRUE(t.Open());
    // 5 Mbit/s is 10,427.08 bytes a field at 59.94 fields a second; 200,000 fields.
    EXPECT_EQ(t.w->FileSizeKb(), 2085417);
    t.w->OnScroll(Pair::Avg, 500000);
    EXPECT_EQ(t.w->FileSizeKb(), 208542);
}

TEST(VbrLocal, RangeOfTheInAndOutFields) {
    Window t(false, 3000);
    ASSERT_TRUE(t.Open());
    Cvbr& w = *t.w;
    // Empty fields: the item's start and end; the end is kept in the item.
    auto r = w.GetLocalRange();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->i0, 0);
    EXPECT_EQ(r->i1, 3000);  // the end picture's index clamps to the last, plus one
    EXPECT_EQ(TimeCodeToWord(t.item->xe_TCo), Tc(1, 1, 40, 0));
    // In after Out: swapped in the fields before use.
    w.SetField(Field::In, Tc(1, 0, 10, 0));
    w.SetField(Field::Out, Tc(1, 0, 2, 0));
    r = w.GetLocalRange();
    ASSERT_TRUE(r);
    EXPECT_EQ(w.FieldValue(Field::In), Tc(1, 0, 2, 0));
    EXPECT_EQ(w.FieldValue(Field::Out), Tc(1, 0, 10, 0));
    EXPECT_EQ(r->i0, 60);
    EXPECT_EQ(r->i1, 301);
    w.SetExcludeOut(true);
    EXPECT_EQ(w.GetLocalRange()->i1, 300);
    // A record that cannot be read: no range, nothing sent, the plan still follows.
    t.file.unreadable = 60;
    EXPECT_FALSE(w.GetLocalRange());
    const int redraws = t.redraws;
    EXPECT_EQ(w.OnLocal(Cvbr::Local::Lock), S_OK);
    EXPECT_TRUE(t.file.allocs().empty());
    EXPECT_EQ(t.redraws, redraws + 1);
}

TEST(VbrLocal, SetClampsIntoTheGlobalRangeAndAFailureIsShown) {
    Window t;
    ASSERT_TRUE(t.Open());
    Cvbr& w = *t.w;
    w.SetField(Field::In, Tc(1, 0, 1, 0));
    w.SetField(Field::Out, Tc(1, 0, 2, 0));
    // Local 400 .. 15,000,000 against the global 2 .. 8 Mbit/s.
    EXPECT_EQ(w.OnLocal(Cvbr::Local::Set), S_OK);
    ASSERT_EQ(t.file.allocs().size(), 1u);
    EXPECT_EQ(t.file.allocs()[0].i0, 30);
    EXPECT_EQ(t.file.allocs()[0].i1, 61);
    EXPECT_EQ(t.file.allocs()[0].lo, 2000000.0);
    EXPECT_EQ(t.file.allocs()[0].hi, 8000000.0);
    EXPECT_EQ(w.Value(Pair::LocalMin), 2000000);
    EXPECT_EQ(w.Value(Pair::LocalMax), 8000000);
    EXPECT_TRUE(w.LocalFailure().empty());

    t.file.alloc_result = E_UNEXPECTED;  // refused during a run
    EXPECT_EQ(w.OnLocal(Cvbr::Local::Reset), E_UNEXPECTED);
    EXPECT_FALSE(w.LocalFailure().empty());
    EXPECT_EQ(t.file.allocs().back().lo, -1);
    t.file.alloc_result = S_OK;
    w.OnLocal(Cvbr::Local::Lock);
    EXPECT_TRUE(w.LocalFailure().empty());
    EXPECT_EQ(t.file.allocs().back().lo, -2);
}

TEST(VbrMoves, StepsCountPicturesAndLandOnTheFirstPictureOfAGop) {
    Window t;
    ASSERT_TRUE(t.Open());
    Cvbr& w = *t.w;
    EXPECT_EQ(t.shown, std::vector<int>{0});
    w.Move(Cvbr::Step::BackGop);  // at the first GOP: stays
    EXPECT_EQ(w.Current(), 0);
    w.Move(Cvbr::Step::Fwd10m);
    EXPECT_EQ(w.Current(), 18000);
    EXPECT_EQ(w.FieldValue(Field::Pos), Tc(1, 10, 0, 0));
    EXPECT_EQ(w.GraphOffset(), 18000 - 150);  // centred
    w.Move(Cvbr::Step::BackGop);
    EXPECT_EQ(w.Current(), 18000 - 15);
    w.Move(Cvbr::Step::FwdGop);
    EXPECT_EQ(w.Current(), 18000);
    w.Move(Cvbr::Step::Back10s);
    EXPECT_EQ(w.Current(), 17700);
    EXPECT_EQ(w.SliderPos(), 17700);
    EXPECT_EQ(t.shown.back(), 17700);
    // "Move" beside Prev twice comes back.
    w.MoveToField(Field::Prev);
    EXPECT_EQ(w.Current(), 18000);
    w.MoveToField(Field::Prev);
    EXPECT_EQ(w.Current(), 17700);
    w.MoveToEnd();
    EXPECT_EQ(w.Current(), kFrames - 1 - (kFrames - 1) % 15);
    EXPECT_EQ(w.GraphOffset(), kFrames - 300);
    // With pulldown coded as fields, the viewer gets the field's frame.
    t.item->ve_i32_pulldown = 1;
    w.SetCurrent(31);
    EXPECT_EQ(w.Current(), 30);
    EXPECT_EQ(t.shown.back(), 30);
    EXPECT_EQ(w.GraphOffset(), 30);  // not centred: just made visible
    // A record that cannot be read leaves the current picture.
    t.file.unreadable = 500;
    w.SetCurrent(500);
    EXPECT_EQ(w.Current(), 30);
    EXPECT_EQ(w.SliderPos(), 500);
}

TEST(VbrMoves, AClickInTheGraphSelectsTheGopUnderIt) {
    Window t;
    ASSERT_TRUE(t.Open());
    Cvbr& w = *t.w;
    w.SetCurrent(18000);
    ASSERT_EQ(w.GraphOffset(), 18000 - 299);
    w.OnGraphButtonDown(300, 5);  // one pixel past the last column still counts
    EXPECT_EQ(w.Current(), 18000);
    EXPECT_EQ(w.FieldValue(Field::Prev), Tc(1, 10, 0, 0));
    w.OnGraphButtonDown(100, 5);
    EXPECT_EQ(w.Current(), 17790);  // picture 17801, in the GOP from 17790
    const int before = w.Current();
    w.OnGraphButtonDown(-1, 5);
    w.OnGraphButtonDown(5, 97);
    EXPECT_EQ(w.Current(), before);
    // The drawing shows the current GOP and the window's scales, kept for the next opening.
    const GraphDrawing d = w.DrawGraph();
    EXPECT_TRUE(d.has_current);
    EXPECT_EQ(d.pos_tc, w.FieldValue(Field::Pos));
    w.OnScaleButton(GraphScaleButton::Fine);
    w.Close();
    Cvbr again(*t.item, t.file, t.queue);
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(again.Graph().Scale(GraphMode::BitRate).max, 10000000);
}

TEST(VbrMoves, AGopCounterPastTheFileStartStaysAtPictureZero) {
    Window t;
    t.file.gop = 40000;  // records count more pictures before them than the file has
    ASSERT_TRUE(t.Open());
    t.w->SetCurrent(100);
    EXPECT_EQ(t.w->Current(), 0);
}

TEST(VbrPositions, NamesStayWholeInTheWindowAndAreCutInTheItem) {
    Window t;
    ASSERT_TRUE(t.Open());
    Cvbr& w = *t.w;
    w.SetCurrent(18000);
    const std::u16string long_name = u"A position named with 35 characters";
    ASSERT_EQ(long_name.size(), 35u);
    ASSERT_TRUE(w.AddPosition(long_name));
    w.SetCurrent(30);
    ASSERT_TRUE(w.AddPosition(u"Early"));
    ASSERT_TRUE(w.AddPosition(std::u16string(50, u'x')));
    ASSERT_EQ(w.Positions().size(), 3u);
    EXPECT_EQ(Cvbr::PositionText(w.Positions()[0]), u"01:00:01:00  Early");
    EXPECT_EQ(w.Positions()[2].name, long_name);
    EXPECT_EQ(w.Positions()[1].name.size(), 39u);
    EXPECT_EQ(w.SelectedPosition(), 1);
    w.DeletePosition();
    EXPECT_EQ(w.SelectedPosition(), 1);
    w.MoveToPosition(1);
    EXPECT_EQ(w.Current(), 18000);
    t.file.unreadable = 18000;
    EXPECT_FALSE(w.AddPosition(u"unread"));
    w.Close();
    ASSERT_EQ(t.item->ve_pos_cnt, 2);
    EXPECT_EQ(std::u16string(t.item->ve_pos[1].name), long_name.substr(0, 29));
    EXPECT_EQ(TimeCodeToWord(t.item->ve_pos[1].tc), Tc(1, 10, 0, 0));
    EXPECT_TRUE(t.file.closed());
}

TEST(VbrFile, HeadersTheWindowCannotWorkWithAreRefused) {
    struct Case {
        const char* name;
        unsigned b_cnt, p_cnt;
        int frames, fields;
    };
    const Case cases[] = {
        {"GOP length wrapping to zero", 0xFFFFFFFFu, 0, 100, 200},
        {"GOP length past the counter", 300, 300, 100, 200},
        {"no pictures", 2, 4, 0, 0},
        {"negative picture count", 2, 4, -5, 10},
        {"negative field count", 2, 4, 100, -1},
    };
    for (const Case& c : cases) {
        Window t;
        t.file.info.B_cnt = c.b_cnt;
        t.file.info.P_cnt = c.p_cnt;
        t.file.info.frames_all = c.frames;
        t.file.info.fields_all = c.fields;
        EXPECT_FALSE(t.Open()) << c.name;
        EXPECT_FALSE(t.w->Problem().empty()) << c.name;
        EXPECT_EQ(t.file.Plans(), 0) << c.name;
        EXPECT_TRUE(t.file.closed()) << c.name;
    }
}

}  // namespace
