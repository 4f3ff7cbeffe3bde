// The filter response graph: its taps are the encoder's design rows, blended as the encoder
// blends them, and any graph size is drawn within its tables.
#include <gtest/gtest.h>

#include <cmath>

#include "FilterResponse.h"
#include "PictureValues.h"
#include "ve_line_filter.h"

namespace {

// Splits a design row number into its two index fields, four rows to a coarse step: row 47 becomes
// 11 and 3, row 24 becomes 6 and 0. The high-pass stays off, so the taps depend on the low-pass
// alone.
Pict LowPass(int index, int strength) {
    Pict p = PictureLineDefaults();
    p.h_filter = 1;
    p.h_filter_idx = static_cast<unsigned char>(index / 4);
    p.h_filter_idx2 = static_cast<unsigned char>(index % 4);
    p.h_filter_strength = static_cast<unsigned char>(strength);
    p.h_filter_hpf = 0;
    return p;
}

TEST(FilterResponse, BothFiltersOffOrNoStrengthIsFlat) {
    Pict off = PictureLineDefaults();
    off.h_filter = 0;
    for (const Pict& p : {off, LowPass(24, 0)}) {
        FilterResponseGraph g;
        g.Resize(300, 120);
        g.Compute(p);
        for (int x = 0; x < 300; ++x) ASSERT_NEAR(g.Value(x), 1.0, 1e-12) << x;
        const auto r = g.ReadoutAt(150, 60);
        // The full width stands for 0 to 6.75 MHz, so column 150 of 300 is 3.375 MHz, printed with
        // two decimals.
        EXPECT_EQ(r.frequency, " 3.38 M Hz");
        EXPECT_EQ(r.gain, " 1.00");
        EXPECT_EQ(r.decibels, "(+- 0 db)");
    }
}

TEST(FilterResponse, TheFullLowPassTakesTheDesignRowsAsTheyAre) {
    // Rows printed for the design (outermost tap first, centre last).
    const std::pair<int, std::array<double, 8>> rows[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 1}},
        {8,
         {-0.0003856667924478846, 0, 0.007252506235103013, 0.02975250469717929, 0.0715529316057828,
          0.1251837822494259, 0.1716052420651995, 0.19007739987951489}},
        {24,
         {-0.0006760067247811492, 0, 0.0127123804342303, 0, -0.06270991421934659, 0,
          0.3007941049512262, 0.4997588711173424}},
        {47,
         {0.0002991545045469491, -0.001586429492178651, 0.004088507271194311, -0.007797162802767919,
          0.01224082329267754, -0.01654484020626141, 0.01968369126553445, 0.9792325123345095}},
    };
    for (const auto& [n, taps] : rows) {
        const ResponseTaps t = FilterTapsOf(LowPass(n, 100));
        // The rows are listed outermost tap first while t.a starts at the centre, hence 7 - d. One
        // side is enough because the filter is symmetric.
        for (int d = 0; d < 8; ++d) EXPECT_NEAR(t.a[d], taps[7 - d], 1e-12) << n << " " << d;
    }
    FilterResponseGraph g;
    g.Resize(400, 100);
    g.Compute(LowPass(24, 100));
    // Column 200 of 400 is a quarter of the sampling rate, where the cosine of the odd taps is 0.
    // Row 24 has zeros at the even taps beside the centre, so only the centre tap is left:
    // 0.49976.
    EXPECT_NEAR(g.Value(200), 0.4998, 5e-4);  // the middle column is the cut-off
    EXPECT_NEAR(g.Value(0), 1.0, 1e-12);
    EXPECT_LT(g.Value(399), 0.01);
}

TEST(FilterResponse, CutoffLabels) {
    // One index step is 6.75 / 48 = 0.140625 MHz, so 32 steps make 4.5 MHz.
    EXPECT_EQ(CutoffLabel(32), "4.500 MHz");
    EXPECT_EQ(CutoffLabel(16), "2.250 MHz");
    EXPECT_EQ(CutoffLabel(24), "3.375 MHz");
}

TEST(FilterResponse, AStrongHighPassIsCutAtTheTopWhileTheReadoutIsNot) {
    Pict p = PictureLineDefaults();
    p.h_filter = 0;
    p.h_filter_hpf = 1;
    p.h_filter_hpf_idx = 1;
    p.h_filter_hpf_strength = 200;
    FilterResponseGraph g;
    g.Resize(200, 100);
    g.Compute(p);
    const double top = g.Value(190);
    // The graph is two gain units high, so a gain above 2.5 cannot fit and its bar has to end at
    // the top edge, y = 0.
    EXPECT_GT(top, 2.5);
    int bars = 0;
    for (const GraphLine& l : g.Lines()) {
        if (l.pen != GraphPen::Response) continue;
        ++bars;
        EXPECT_GE(l.y1, 0);
        EXPECT_LE(l.y1, 100);
        if (l.x0 == 190) {
            EXPECT_EQ(l.y1, 0);
        }
    }
    EXPECT_EQ(bars, 200);
    char want[32];
    // The expected texts come from the uncut gain, so a readout taken from the drawn bar would
    // fail: a gain of 2.5 must read +7.96 db, not the +6.02 db of the top edge.
    std::snprintf(want, sizeof want, "%5.2f", top);
    EXPECT_EQ(g.ReadoutAt(190, 50).gain, want);
    std::snprintf(want, sizeof want, "(%+5.2f db)", 20 * std::log10(top));
    EXPECT_EQ(g.ReadoutAt(190, 50).decibels, want);
}

TEST(FilterResponse, TheReadoutStaysOutOfTheBorder) {
    FilterResponseGraph g;
    g.Resize(100, 50);
    g.Compute(LowPass(24, 100));
    // In a 100 by 50 graph the readout answers from 3 to 97 across and from 3 to 47 down. These
    // points lie one pixel outside that area or far off the graph.
    for (auto [x, y] : {std::pair{2, 25}, {98, 25}, {50, 2}, {50, 48}, {-5, 25}, {50, 400}}) {
        const auto r = g.ReadoutAt(x, y);
        EXPECT_TRUE(r.frequency.empty() && r.gain.empty() && r.decibels.empty()) << x << "," << y;
    }
    EXPECT_FALSE(g.ReadoutAt(3, 3).frequency.empty());
    EXPECT_FALSE(g.ReadoutAt(97, 47).frequency.empty());
}

TEST(FilterResponse, IndexesPastTheTableAreClampedAsTheEncoderClampsThem) {
    Pict wild = LowPass(0, 100);
    wild.h_filter_idx = 255;  // 255 x 4 + 255: far past the 48 rows
    wild.h_filter_idx2 = 255;
    // The combined index is 1275 and must end at the last row, 47. The comparison can be exact
    // since both calls then blend the same row.
    const ResponseTaps t = FilterTapsOf(wild);
    const ResponseTaps last = FilterTapsOf(LowPass(47, 100));
    for (int d = 0; d < 8; ++d) EXPECT_EQ(t.a[d], last.a[d]);
}

TEST(FilterResponse, TheGraphShowsTheTapsTheEncoderApplies) {
    // The encoder's fixed-point filter (12 fractional bits) against the graph's blend.
    struct Case {
        int lp_on, lp, lp2, lp_s, hp_on, hp, hp2, hp_s;
    };
    // The cases cover the low-pass alone, both filters together and the high-pass alone, with
    // strengths below and above 100. The first one sets high-pass values but leaves that filter
    // off, so they must have no effect.
    for (const Case& c : {Case{1, 8, 0, 100, 0, 5, 0, 25}, Case{1, 6, 1, 60, 1, 5, 0, 25},
                          Case{0, 0, 0, 0, 1, 2, 3, 200}, Case{1, 11, 3, 150, 1, 1, 0, 80}}) {
        Pict p = PictureLineDefaults();
        p.h_filter = c.lp_on;
        p.h_filter_idx = c.lp;
        p.h_filter_idx2 = c.lp2;
        p.h_filter_strength = c.lp_s;
        p.h_filter_hpf = c.hp_on;
        p.h_filter_hpf_idx = c.hp;
        p.h_filter_hpf_idx2 = c.hp2;
        p.h_filter_hpf_strength = c.hp_s;
        int16_t fixed[128];
        ve_design_line_filter(fixed, c.lp_on, c.lp, c.lp2, c.lp_s, c.hp_on, c.hp, c.hp2, c.hp_s);
        const ResponseTaps t = FilterTapsOf(p);
        for (int d = 0; d < 8; ++d) {
            // Each tap is rounded to 1/4096; the centre also takes the rounding of the sum.
            const double tolerance = (d == 0 ? 8.0 : 0.5) / 4096;
            // fixed[8] is the centre and d counts outward on both sides. The centre's margin of 8
            // units covers fourteen side taps off by half a unit each, 7 in all, plus its own
            // half.
            EXPECT_NEAR(fixed[1 + 7 - d] / 4096.0, t.a[d], tolerance) << c.lp << " " << d;
            EXPECT_NEAR(fixed[1 + 7 + d] / 4096.0, t.a[d], tolerance) << c.lp << " " << d;
        }
    }
}

TEST(FilterResponse, AnyWidthIsDrawnWithinItsTables) {
    for (int w : {0, 1, 3, 1024, 1025, 2500}) {
        FilterResponseGraph g;
        // Width 0 gets a real height, so the empty result can only come from the width.
        g.Resize(w, w == 0 ? 80 : 60);
        g.Compute(LowPass(12, 100));
        const auto lines = g.Lines();
        if (w == 0) {
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(g.ReadoutAt(0, 10).gain.empty());
            continue;
        }
        int bars = 0;
        for (const GraphLine& l : lines) {
            EXPECT_GE(l.x0, 0);
            EXPECT_LE(l.x1, w);
            bars += l.pen == GraphPen::Response;
        }
        EXPECT_EQ(bars, w);
        EXPECT_NEAR(g.Value(0), 1.0, 1e-12);
    }
    FilterResponseGraph g;
    g.Resize(10, 0);  // laid out with no height yet
    g.Compute(LowPass(12, 100));
    EXPECT_TRUE(g.Lines().empty());
}

TEST(FilterResponse, TheGridFollowsTheSize) {
    FilterResponseGraph g;
    // At this size 100 columns make 1 MHz and 100 rows make a gain of 1, so the unit lines fall
    // exactly on x = 100 and y = 100.
    g.Resize(675, 200);
    g.Compute(LowPass(12, 100));
    int fine_vertical = 0, fine_horizontal = 0;
    bool unit_at_one_mhz = false, unit_gain_line = false;
    for (const GraphLine& l : g.Lines()) {
        if (l.pen == GraphPen::FineGrid) (l.x0 == l.x1 ? fine_vertical : fine_horizontal)++;
        if (l.pen == GraphPen::UnitLines && l.x0 == 100 && l.x1 == 100) unit_at_one_mhz = true;
        if (l.pen == GraphPen::UnitLines && l.y0 == 100 && l.y1 == 100) unit_gain_line = true;
    }
    EXPECT_EQ(fine_vertical, 68);    // every 0.1 MHz from 0 to 6.7
    EXPECT_EQ(fine_horizontal, 20);  // gains 0 to 1.9
    EXPECT_TRUE(unit_at_one_mhz);
    EXPECT_TRUE(unit_gain_line);
}

}  // namespace
