// The bit allocation window's graph: pixels over stand-in picture records (cursor columns, the
// allocation band, backgrounds, columns left alone), the scale buttons, the scales kept in the
// registry, and the last picture's timecode.
#include <gtest/gtest.h>

#include <map>

#include "BitRateGraph.h"
#include "TemplateStore.h"
#include "model_test_util.h"
#include "platform/registry.h"

namespace {

// A 64 x 50 client area: columns 2 .. 61, rows 2 .. 48.
constexpr int kW = 64, kH = 50;
// Fills the pixels before a drawing, so that a column left alone can be told from a painted
// background. The checks for it compare the whole word instead of going through At, which drops
// the top byte.
constexpr uint32_t kUntouched = 0xFF123456u;

// Picture records by index; an index not in the map reads as a failure. The reader holds a pointer
// to this object, so it sees later changes to `pics` and must not outlive it.
struct Pictures {
    std::map<int, NolVInfoPic> pics;
    PictureReader Reader() const {
        return [this](int i, NolVInfoPic& p) {
            const auto it = pics.find(i);
            if (it == pics.end()) return false;
            p = it->second;
            return true;
        };
    }
};

// Labels count 30 frames a second from 01:00:00:00, so picture 59 is 01:00:01:29. Every 15th
// picture, starting with 0, gets type 1 and the others type 3; the remaining members stay zero
// until a test sets them.
Pictures Plain(int n) {
    Pictures p;
    for (int i = 0; i < n; ++i) {
        NolVInfoPic pic{};
        pic.tc = TimeCodeFromWord(PackTimeCode(1, 0, i / 30, i % 30));
        pic.type = i % 15 == 0 ? 1 : 3;
        p.pics[i] = pic;
    }
    return p;
}

std::vector<uint32_t> Paint(const BitRateGraph& g, const GraphInputs& in, const Pictures& p) {
    std::vector<uint32_t> pixels(size_t(kW * kH), kUntouched);
    PaintGraph(g.Draw(in, p.Reader()), pixels, kW, kH);
    return pixels;
}

uint32_t At(const std::vector<uint32_t>& px, int x, int y) {
    return px[size_t(y * kW + x)] & 0xFFFFFF;
}

// `min_idx` and `max_idx` count steps of 400 bit/s: 5000 and 20000 stand for 2 and 8 Mbit/s. The
// default current picture, 20, puts the cursor in columns 23 and 24, away from the columns the
// band checks read.
GraphInputs Inputs(int frames, int current = 20) {
    GraphInputs in;
    in.frames_all = frames;
    in.current = current;
    in.frame_rate = 30000.0 / 1001.0;
    in.min_idx = 2000000 / 400;
    in.max_idx = 8000000 / 400;
    return in;
}

TEST(BitRateGraph, CursorColumnsBandAndBackgrounds) {
    BitRateGraph g(kW, kH);
    Pictures p = Plain(100);
    // Row 44 carries no grid dot at either standard scale.
    {
        const auto px = Paint(g, Inputs(100, 0), p);
        // Picture i stands in column 2 + i. The cursor takes the two columns after the current
        // picture and leaves that picture's own column as it was.
        EXPECT_NE(At(px, 2, 30), graph_colour::kCursor);  // the current picture itself
        EXPECT_EQ(At(px, 3, 30), graph_colour::kCursor);
        EXPECT_EQ(At(px, 4, 30), graph_colour::kCursor);
        EXPECT_NE(At(px, 5, 30), graph_colour::kCursor);
        // The item's 2 .. 8 Mbit/s band on a 0 .. 40 Mbit/s scale: rows 40 .. 46.
        EXPECT_EQ(At(px, 10, 44), graph_colour::kBand);
        EXPECT_EQ(At(px, 10, 37), graph_colour::kBackground);
        EXPECT_EQ(At(px, 10, 47), graph_colour::kGridFine);    // 1 Mbit/s
        EXPECT_EQ(At(px, 10, 42), graph_colour::kGridCoarse);  // 5 Mbit/s
    }
    // A locked GOP has no band; a chapter picture is painted in the chapter colour; a user range.
    p.pics[8].user_lock = 1;
    p.pics[9].chapter = 1;
    // These limits are bytes per field: 20 Mbit/s divided by 2 * 8 * 29.97 is about 41708. The
    // user's range replaces the item's band, so row 44, which lies inside 2 .. 8 Mbit/s, turns to
    // plain background.
    p.pics[11].user_byt_gop_min_field = float(20000000.0 / (2 * 8 * (30000.0 / 1001.0)));
    p.pics[11].user_byt_gop_max_field = float(30000000.0 / (2 * 8 * (30000.0 / 1001.0)));
    {
        const auto px = Paint(g, Inputs(100), p);
        EXPECT_EQ(At(px, 2 + 8, 44), graph_colour::kBackground);
        EXPECT_EQ(At(px, 2 + 9, 44), graph_colour::kChapter);
        EXPECT_EQ(At(px, 2 + 11, 44), graph_colour::kBackground);
        EXPECT_EQ(At(px, 2 + 11, 21), graph_colour::kBand);  // 20 .. 30 Mbit/s: rows 14 .. 25
    }
    // Quantiser mode: the GOP's averages grade the background.
    g.mode = GraphMode::Quantiser;
    // Each pair of rows differs in a single average to pin an edge: P is good at 7.9 and middle at
    // 8.0, B is middle at 27.9 and poor at 28.0. A value exactly on the edge takes the worse
    // grade.
    const std::tuple<float, float, float, uint32_t> grades[] = {
        {7.5f, 7.9f, 11.0f, graph_colour::kGood},
        {7.5f, 8.0f, 11.0f, graph_colour::kMiddle},
        {19.0f, 19.0f, 27.9f, graph_colour::kMiddle},
        {19.0f, 19.0f, 28.0f, graph_colour::kPoor},
    };
    for (auto [qi, qp, qb, colour] : grades) {
        p.pics[30].plan_qsv_gop_avg_I = qi;
        p.pics[30].plan_qsv_gop_avg_P = qp;
        p.pics[30].plan_qsv_gop_avg_B = qb;
        const auto px = Paint(g, Inputs(100), p);
        EXPECT_EQ(At(px, 32, 44), colour) << qi << " " << qp << " " << qb;
        EXPECT_EQ(At(px, 2 + 8, 44), graph_colour::kGood);  // no averages yet
    }
}

TEST(BitRateGraph, TicksAverageMarksAndTexts) {
    BitRateGraph g(kW, kH);
    Pictures p = Plain(100);
    const double f = 30000.0 / 1001.0;
    // `plan_byt` is bytes per picture, hence the division by 8, while `plan_byt_gop_avg_field` is
    // bytes per field and divides by 16. The 40 Mbit/s scale spans 46 rows, so 20 Mbit/s rises 23
    // rows above row 48.
    p.pics[40].plan_byt = float(20000000.0 / 8 / f);  // 20 Mbit/s: row 48 - 23 = 25
    p.pics[40].type = 2;
    p.pics[40].plan_byt_gop_avg_field = float(9000000.0 / 16 / f);  // row 48 - 10 = 38
    p.pics[41].plan_byt = float(90000000.0 / 8 / f);                // off the scale: at the top
    // The drawing is kept instead of calling Paint, because its texts and timecodes are checked as
    // well as its pixels.
    const GraphDrawing d = g.Draw(Inputs(100, 40), p.Reader());
    std::vector<uint32_t> px(size_t(kW * kH), kUntouched);
    PaintGraph(d, px, kW, kH);
    EXPECT_EQ(At(px, 42, 25), graph_colour::kP);
    EXPECT_EQ(At(px, 42, 44), graph_colour::kP);
    EXPECT_NE(At(px, 42, 45), graph_colour::kP);
    EXPECT_EQ(At(px, 42, 37), graph_colour::kP);
    // The average mark covers rows 38 to 40 and lies over the tick, whose colour shows again at 37
    // and 41.
    EXPECT_EQ(At(px, 42, 38), graph_colour::kAverage);
    EXPECT_EQ(At(px, 42, 40), graph_colour::kAverage);
    EXPECT_EQ(At(px, 42, 41), graph_colour::kP);
    // A tick above the scale clamps to an empty line at the top.
    EXPECT_EQ(At(px, 43, 2), graph_colour::kCursor);
    EXPECT_EQ(d.scale_max, "40.0");
    EXPECT_EQ(d.scale_min, "0.0");
    EXPECT_EQ(d.first_tc, PackTimeCode(1, 0, 0, 0));
    EXPECT_EQ(d.last_tc, PackTimeCode(1, 0, 1, 29));  // picture 59, the last column
    ASSERT_TRUE(d.has_current);
    EXPECT_EQ(d.pos_tc, PackTimeCode(1, 0, 1, 10));
    // 9.000 is the GOP average converted back from bytes per field; the bracket holds the item's
    // 5000 and 20000 times 400.
    EXPECT_EQ(d.rate_line, "9.000 ( 2.000 .. 8.000 ) M bps");
    EXPECT_EQ(d.quantiser_line, "I  0.000  P  0.000  B  0.000");
}

TEST(BitRateGraph, ColumnsPastTheFileOrUnreadableAreLeftAlone) {
    BitRateGraph g(kW, kH);
    Pictures p = Plain(10);
    // Picture 4 lies within the file but cannot be read: column 6 is skipped, and the columns
    // after it are still painted.
    p.pics.erase(4);
    const GraphDrawing d = g.Draw(Inputs(10, 0), p.Reader());
    std::vector<uint32_t> px(size_t(kW * kH), kUntouched);
    PaintGraph(d, px, kW, kH);
    EXPECT_EQ(px[size_t(20 * kW + 2 + 4)], kUntouched);
    // Runs to the edge of the client area, so the margin to the right of column 61 is covered too.
    for (int x = 2 + 10; x < kW; ++x) EXPECT_EQ(px[size_t(20 * kW + x)], kUntouched) << x;
    EXPECT_NE(px[size_t(20 * kW + 2 + 9)], kUntouched);
    EXPECT_EQ(d.last_tc, PackTimeCode(1, 0, 0, 9));
    // Offset past the end: nothing painted, no first timecode.
    GraphInputs late = Inputs(10, 0);
    late.offset = 10;
    EXPECT_TRUE(g.Draw(late, p.Reader()).spans.empty());
    EXPECT_EQ(g.Draw(late, p.Reader()).first_tc, 0u);
    // Clicks: x = width still selects a picture.
    EXPECT_EQ(g.PictureAt(g.width(), 0, 7), 7 + g.width());
    // The third argument is the index of the leftmost picture, and -1 means that the click hit no
    // picture.
    EXPECT_EQ(g.PictureAt(-1, 0, 7), -1);
    EXPECT_EQ(g.PictureAt(0, g.height() + 1, 7), -1);
}

TEST(BitRateGraph, ScaleButtonsKeepTheMaximumAboveTheMinimum) {
    BitRateGraph g(kW, kH);
    // A step is 5 M. Seven clicks bring the maximum from 40 M to 5 M; an eighth would meet the
    // minimum of 0, so the remaining clicks change nothing.
    for (int i = 0; i < 20; ++i) g.OnScaleButton(GraphScaleButton::TopMinus);
    EXPECT_EQ(g.Scale(GraphMode::BitRate).max, 5000000);
    EXPECT_EQ(g.Scale(GraphMode::BitRate).min, 0);
    g.OnScaleButton(GraphScaleButton::BottomPlus);  // min 5 M: max moves on
    EXPECT_EQ(g.Scale(GraphMode::BitRate).min, 5000000);
    EXPECT_EQ(g.Scale(GraphMode::BitRate).max, 10000000);
    g.OnScaleButton(GraphScaleButton::ShiftDown);
    EXPECT_EQ(g.Scale(GraphMode::BitRate).min, 0);
    EXPECT_EQ(g.Scale(GraphMode::BitRate).max, 5000000);
    g.OnScaleButton(GraphScaleButton::ShiftDown);  // at 0: stays
    EXPECT_EQ(g.Scale(GraphMode::BitRate).max, 5000000);
    g.OnScaleButton(GraphScaleButton::Standard);
    EXPECT_EQ(g.Scale(GraphMode::BitRate).max, 40000000);
    // Shifting up is bounded as well: the minimum ends at 995 M, as the last check of this test
    // shows, and stays below the maximum.
    for (int i = 0; i < 400; ++i) g.OnScaleButton(GraphScaleButton::ShiftUp);
    EXPECT_LE(g.Scale(GraphMode::BitRate).max, BitRateGraph::kRateBound);
    EXPECT_LT(g.Scale(GraphMode::BitRate).min, g.Scale(GraphMode::BitRate).max);

    // Each mode has its own scale, and the buttons act on the one of the current mode.
    g.mode = GraphMode::Quantiser;
    g.OnScaleButton(GraphScaleButton::Fine);
    EXPECT_EQ(g.Scale(GraphMode::Quantiser).max, 15);
    g.OnScaleButton(GraphScaleButton::BottomMinus);
    EXPECT_EQ(g.Scale(GraphMode::Quantiser).min, 0);
    EXPECT_EQ(g.Scale(GraphMode::BitRate).min, 1000000000 - 5000000);  // the other mode's own
}

TEST(BitRateGraph, ScalesInTheRegistryAreTakenOnlyAsValidPairs) {
    struct Case {
        const char* name;
        // 64 bits hold both the -1 marker and 4000000000, which fits a DWORD but not a signed
        // 32-bit integer.
        int64_t min, max;  // -1: missing
        double want_min, want_max;
    };
    // 50 M and 60 M are accepted together although that minimum exceeds the default maximum of 40
    // M; the same minimum alone is dropped. With 5 M for both, the minimum is taken and only the
    // maximum falls back to 40 M.
    const Case cases[] = {
        {"nothing stored", -1, -1, 0, 40000000},
        {"both zero", 0, 0, 0, 40000000},
        {"a valid pair", 5000000, 20000000, 5000000, 20000000},
        {"a pair above the default maximum", 50000000, 60000000, 50000000, 60000000},
        {"a minimum above the maximum in force", 50000000, -1, 0, 40000000},
        {"a maximum at the minimum", 5000000, 5000000, 5000000, 40000000},
        {"a maximum past the bound", 0, 4000000000, 0, 40000000},
    };
    for (const Case& c : cases) {
        // Set up anew for each case, because a missing value must be absent and not left over from
        // the case before.
        ScopedRegistryDir registry;
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyEx(HKEY_CURRENT_USER, kLumoRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const auto put = [&](const char* name, int64_t v) {
            if (v < 0) return;
            const DWORD d = DWORD(v);
            RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
        };
        put("_VBR_GPH_BRV_MIN", c.min);
        put("_VBR_GPH_BRV_MAX", c.max);
        RegCloseKey(key);
        BitRateGraph g(kW, kH);
        g.LoadScales();
        EXPECT_EQ(g.Scale(GraphMode::BitRate).min, c.want_min) << c.name;
        EXPECT_EQ(g.Scale(GraphMode::BitRate).max, c.want_max) << c.name;
    }
    // Saved and loaded again; a negative minimum is stored as 0.
    ScopedRegistryDir registry;
    BitRateGraph g(kW, kH);
    g.mode = GraphMode::Quantiser;
    ASSERT_TRUE(g.SetScale(GraphMode::Quantiser, {3, 13}));
    // The shift keeps the width, so 3 .. 13 becomes -2 .. 8. The quantiser scale may pass below 0
    // here, unlike the bit rate scale, which stays put at 0.
    g.OnScaleButton(GraphScaleButton::ShiftDown);
    EXPECT_EQ(g.Scale(GraphMode::Quantiser).min, -2);
    ASSERT_TRUE(g.SetScale(GraphMode::BitRate, {7000000, 9000000}));
    g.SaveScales();
    // Loading into a second graph makes sure that the values come from the registry and not from
    // the first graph's members.
    BitRateGraph again(kW, kH);
    again.LoadScales();
    EXPECT_EQ(again.Scale(GraphMode::Quantiser).min, 0);
    EXPECT_EQ(again.Scale(GraphMode::Quantiser).max, 8);
    EXPECT_EQ(again.Scale(GraphMode::BitRate).min, 7000000);
    EXPECT_EQ(again.Scale(GraphMode::BitRate).max, 9000000);
}

TEST(BitRateGraph, LastTimecodeIsTheEndOfTheLastDisplayedPicture) {
    Pictures p;
    // The records are not in display order: label 13 is stored second. Starting from index 3,
    // labelled 12, or index 2, labelled 11, the answer has to be 13 both times.
    const uint32_t tcs[] = {PackTimeCode(1, 0, 0, 10), PackTimeCode(1, 0, 0, 13),
                            PackTimeCode(1, 0, 0, 11), PackTimeCode(1, 0, 0, 12)};
    for (int i = 0; i < 4; ++i) p.pics[i].tc = TimeCodeFromWord(tcs[i]);
    EXPECT_EQ(GraphLastTimecode(p.Reader(), 3, 4, false), PackTimeCode(1, 0, 0, 13));
    EXPECT_EQ(GraphLastTimecode(p.Reader(), 2, 4, false), PackTimeCode(1, 0, 0, 13));
    // The repeated field lengthens the picture, which moves the end on by one label, from 13 to
    // 14.
    p.pics[1].repeat_field = 1;
    EXPECT_EQ(GraphLastTimecode(p.Reader(), 3, 4, false), PackTimeCode(1, 0, 0, 14));
    EXPECT_EQ(GraphLastTimecode(p.Reader(), 4, 4, false), 0u);
    EXPECT_EQ(GraphLastTimecode(p.Reader(), -1, 4, false), 0u);
    // One repeated picture moves each label on by a frame. Drop counting skips 00 and 01 at minute
    // 1 but not at minute 10, and the last row carries through seconds and minutes into the hour.
    const std::tuple<uint32_t, bool, uint32_t> steps[] = {
        {PackTimeCode(0, 0, 59, 29), true, PackTimeCode(0, 1, 0, 2)},
        {PackTimeCode(0, 9, 59, 29), true, PackTimeCode(0, 10, 0, 0)},
        {PackTimeCode(0, 0, 59, 29), false, PackTimeCode(0, 1, 0, 0)},
        {PackTimeCode(1, 59, 59, 29), false, PackTimeCode(2, 0, 0, 0)},
    };
    for (auto [tc, drop, want] : steps) {
        Pictures one;
        one.pics[0].tc = TimeCodeFromWord(tc);
        one.pics[0].repeat_field = 1;
        EXPECT_EQ(GraphLastTimecode(one.Reader(), 0, 1, drop), want) << std::hex << tc;
    }
}

}  // namespace
