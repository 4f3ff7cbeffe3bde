// The horizontal line filter's design table: every printed row and quoted centre tap of the
// Kaiser-windowed sinc design, and unit gain at 0 Hz.
#include <gtest/gtest.h>

#include "ve_core.h"

namespace {

TEST(LineFilterDesign, RowsMatchTheKaiserWindowedSinc) {
    struct Row {
        int32_t n;
        double taps[8];
    };
    const Row rows[] = {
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
    for (const Row& r : rows) {
        const double* t = ve_line_filter_row(r.n);
        for (int32_t i = 0; i < 8; ++i) EXPECT_NEAR(t[i], r.taps[i], 1e-15) << r.n << " tap " << i;
    }
    // Centre taps quoted for rows 1, 12, 24, 36 and 47.
    const std::pair<int32_t, double> centres[] = {
        {1, 0.143375}, {12, 0.252378}, {24, 0.499759}, {36, 0.749869}, {47, 0.979233}};
    for (const auto& [n, c] : centres) EXPECT_NEAR(ve_line_filter_row(n)[7], c, 5e-7) << n;
    for (int32_t n = 0; n < 48; ++n) {
        const double* t = ve_line_filter_row(n);
        double gain = t[7];
        for (int32_t i = 0; i < 7; ++i) gain += 2.0 * t[i];
        EXPECT_NEAR(gain, 1.0, 1e-12) << n;
    }
}

}  // namespace
