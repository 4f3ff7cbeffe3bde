// The standard tables proved from ISO/IEC 11172-3's formulas and from properties a typing error
// would break.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

#include "ae_layer2.h"
#include "ae_layer2_tables.h"

namespace {

TEST(LayerTwoLookups, BitRatesAndSamplingCodes) {
    const int32_t rates[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(ae_bitrate_index(1, 2, rates[i]), i + 1);
    EXPECT_EQ(ae_bitrate_index(1, 2, 0), 0);  // free format: matched, refused by the set-up
    EXPECT_EQ(ae_bitrate_index(1, 2, 100), -1);
    EXPECT_EQ(ae_bitrate_index(1, 2, 448), -1);
    EXPECT_EQ(ae_sfreq_index(1, 44100), 0);
    EXPECT_EQ(ae_sfreq_index(1, 48000), 1);
    EXPECT_EQ(ae_sfreq_index(1, 32000), 2);
    EXPECT_EQ(ae_sfreq_index(1, 0), 3);  // reserved: matched, refused by the set-up
    EXPECT_EQ(ae_sfreq_index(1, 22050), -1);
}

// Layer II pairs of ISO/IEC 11172-3: one channel up to 192 kbit/s, two channels 64 and from 96.
TEST(LayerTwoLookups, AllowedModeAndRatePairs) {
    for (int32_t kbps : {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}) {
        EXPECT_EQ(ae_mpa_params_allowed(0, kbps), kbps <= 192) << kbps;
        const bool two = kbps == 64 || kbps >= 96;
        for (int32_t mode : {1, 2, 3}) EXPECT_EQ(ae_mpa_params_allowed(mode, kbps), two) << kbps;
    }
    EXPECT_FALSE(ae_mpa_params_allowed(1, 0));
    EXPECT_FALSE(ae_mpa_params_allowed(4, 224));
}

// Table 3-B.4: plain classes have 2^b - 1 levels in b bits; grouped classes code three samples
// in the fewest bits that hold levels^3 values.
TEST(LayerTwoQuantClasses, LevelsBitsAndGrouping) {
    int32_t previous = 0;
    for (int32_t i = 0; i < AE_QUANT_CLASSES; ++i) {
        const ae_quant_class& q = ae_quant_classes[i];
        EXPECT_GT(q.levels, previous) << i;
        previous = q.levels;
        EXPECT_EQ(q.grouped, q.levels == 3 || q.levels == 5 || q.levels == 9) << i;
        if (q.grouped) {
            const double cubes = std::pow(q.levels, 3);
            EXPECT_LT(std::pow(2.0, q.bits - 1), cubes) << i;
            EXPECT_GE(std::pow(2.0, q.bits), cubes) << i;
            EXPECT_EQ(q.frame_bits, 12 * q.bits) << i;
        } else {
            EXPECT_EQ(q.levels, (1 << q.bits) - 1) << i;
            EXPECT_EQ(q.frame_bits, 36 * q.bits) << i;
        }
        EXPECT_EQ(q.half_levels, q.levels / 2.0f) << i;
    }
    EXPECT_EQ(ae_quant_classes[0].levels, 3);
    EXPECT_EQ(ae_quant_classes[AE_QUANT_CLASSES - 1].levels, 65535);
}

// Table 3-C.5: from 9 to 16,383 levels the ratio is that of a uniform quantiser of a full-scale
// sine, 20 log10(levels) + 10 log10(1.5), to the table's 0.01 dB; the others are the table's own.
TEST(LayerTwoQuantClasses, SignalToNoiseRatios) {
    for (int32_t i = 0; i < AE_QUANT_CLASSES; ++i) {
        const ae_quant_class& q = ae_quant_classes[i];
        if (q.levels >= 9 && q.levels <= 16383) {
            EXPECT_NEAR(ae_quant_class_snr_db[i], 20 * std::log10(q.levels) + 10 * std::log10(1.5),
                        0.006)
                << q.levels;
        }
        if (i > 0) {
            EXPECT_GT(ae_quant_class_snr_db[i], ae_quant_class_snr_db[i - 1] + 3.9);
        }
        EXPECT_NEAR(q.snr, ae_quant_class_snr_db[i] / 3.0103, 1e-5);
    }
    EXPECT_NEAR(ae_quant_classes[0].snr, 2.3253, 1e-4);
    EXPECT_NEAR(ae_quant_classes[4].snr, 8.3978, 1e-4);
    EXPECT_NEAR(ae_quant_classes[16].snr, 32.5582, 1e-4);
}

struct AllocCase {
    ae_alloc_table_id id;
    int32_t sblimit;
    int32_t nbal_sum;           // allocation-field bits of a single channel
    std::vector<int32_t> nbal;  // by subband ranges: the standard's columns
    int32_t first_rows_top;     // levels of the largest class of subband 0
};
void PrintTo(const AllocCase& c, std::ostream* os) { *os << ae_alloc_tables[c.id].name; }

class LayerTwoAllocTables : public testing::TestWithParam<AllocCase> {};

// Each table: its size, its nbal column, classes rising with the allocation, every allocation
// value of a row used, and the 3-level class first (the allocation's first step costs 60 bits).
TEST_P(LayerTwoAllocTables, ColumnsFollowTheStandard) {
    const AllocCase& c = GetParam();
    const ae_alloc_table& t = ae_alloc_tables[c.id];
    ASSERT_EQ(t.sblimit, c.sblimit);
    int32_t sum = 0;
    for (int32_t sb = 0; sb < t.sblimit; ++sb) {
        const ae_alloc_row& row = t.rows[sb];
        EXPECT_EQ(row.nbal, c.nbal[sb]) << "subband " << sb;
        sum += row.nbal;
        EXPECT_EQ(ae_quant_classes[row.classes[1]].levels, 3) << "subband " << sb;
        for (int32_t k = 2; k < (1 << row.nbal); ++k) {
            ASSERT_GE(row.classes[k], 0) << "subband " << sb << " allocation " << k;
            EXPECT_GT(row.classes[k], row.classes[k - 1])
                << "subband " << sb << " allocation " << k;
        }
    }
    EXPECT_EQ(sum, c.nbal_sum);
    EXPECT_EQ(ae_quant_classes[t.rows[0].classes[(1 << t.rows[0].nbal) - 1]].levels,
              c.first_rows_top);
}

std::vector<int32_t> columns(std::initializer_list<std::pair<int32_t, int32_t>> runs) {
    std::vector<int32_t> v;
    for (auto [count, nbal] : runs) v.insert(v.end(), count, nbal);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Standard, LayerTwoAllocTables,
    testing::Values(
        AllocCase{AE_ALLOC_A, 27, 88, columns({{3, 4}, {8, 4}, {12, 3}, {4, 2}}), 65535},
        AllocCase{AE_ALLOC_B, 30, 94, columns({{3, 4}, {8, 4}, {12, 3}, {7, 2}}), 65535},
        AllocCase{AE_ALLOC_C, 8, 26, columns({{2, 4}, {6, 3}}), 32767},
        AllocCase{AE_ALLOC_D, 12, 38, columns({{2, 4}, {10, 3}}), 32767}),
    [](const testing::TestParamInfo<AllocCase>& info) {
        return std::string("Table") + "ABCD"[info.param.id];
    });

// Where the standard's rows differ in their class columns.
TEST(LayerTwoAllocTables, ClassColumnsOfTheRowKinds) {
    auto levels = [](const ae_alloc_row& row) {
        std::vector<int32_t> v;
        for (int32_t k = 1; k < (1 << row.nbal); ++k)
            v.push_back(ae_quant_classes[row.classes[k]].levels);
        return v;
    };
    const ae_alloc_row* a = ae_alloc_tables[AE_ALLOC_A].rows;
    const ae_alloc_row* c = ae_alloc_tables[AE_ALLOC_C].rows;
    EXPECT_EQ(levels(a[0]), (std::vector<int32_t>{3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095,
                                                  8191, 16383, 32767, 65535}));
    EXPECT_EQ(levels(a[3]), (std::vector<int32_t>{3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047,
                                                  4095, 8191, 65535}));
    EXPECT_EQ(levels(a[11]), (std::vector<int32_t>{3, 5, 7, 9, 15, 31, 65535}));
    EXPECT_EQ(levels(a[23]), (std::vector<int32_t>{3, 5, 65535}));
    EXPECT_EQ(levels(c[0]), (std::vector<int32_t>{3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047,
                                                  4095, 8191, 16383, 32767}));
    EXPECT_EQ(levels(c[2]), (std::vector<int32_t>{3, 5, 9, 15, 31, 63, 127}));
}

// The scalefactors are 2^(1 - i/3); every third one halves; entries 63 are the float limits.
TEST(LayerTwoScalefactors, TablesFromTheFormula) {
    ae_init_tables();
    for (int32_t i = 0; i < 63; ++i) {
        const double expected = std::pow(2.0, 1.0 - i / 3.0);
        EXPECT_EQ(ae_sf.scalefactor[i], static_cast<float>(expected)) << i;
        EXPECT_EQ(ae_sf.reciprocal[i], static_cast<float>(1.0 / expected)) << i;
        EXPECT_EQ(ae_sf.twice[i], 2.0f * ae_sf.scalefactor[i]) << i;
        EXPECT_EQ(ae_sf.half_reciprocal[i], 0.5f * ae_sf.reciprocal[i]) << i;
        if (i + 3 < 63) {
            EXPECT_FLOAT_EQ(ae_sf.scalefactor[i] / ae_sf.scalefactor[i + 3], 2.0f);
        }
        // The level: 20 log10(32,768 x scalefactor) in units of 3.0103 dB, less 3.3219.
        EXPECT_NEAR(ae_sf.level[i], 20 * std::log10(32768 * expected) / 3.0103 - 3.3219, 2e-3) << i;
    }
    EXPECT_NEAR(ae_sf.scalefactor[1], 1.58740105, 1e-7);
    EXPECT_NEAR(ae_sf.scalefactor[62], 1.20155435e-06, 1e-13);
    EXPECT_NEAR(ae_sf.level[0], 28.68, 0.005);
    EXPECT_EQ(ae_sf.scalefactor[63], FLT_MIN);
    EXPECT_EQ(ae_sf.reciprocal[63], FLT_MAX);
}

// Table 3-C.1 is printed to nine decimals from multiples of 2^-21: every entry must be such a
// multiple rounded, so a mistyped digit shows.
TEST(LayerTwoAnalysisWindow, EntriesAreRoundedMultiplesOfTwoToMinus21) {
    const double unit = std::ldexp(1.0, -21);
    for (int32_t i = 0; i < AE_WINDOW_TAPS; ++i) {
        const double c = ae_analysis_window[i];
        const double k = std::round(c / unit);
        EXPECT_NEAR(c, std::round(k * unit * 1e9) / 1e9, 1e-12) << "C[" << i << "]";
    }
}

// The window is the prototype low-pass filter h with the sign of every odd block of 64 taps
// flipped: h[i] = h[512 - i], C[0] = 0, and the peak C[256] in the middle.
TEST(LayerTwoAnalysisWindow, PrototypeSymmetry) {
    auto prototype = [](int32_t i) {
        return (i / 64) % 2 == 1 ? -ae_analysis_window[i] : ae_analysis_window[i];
    };
    EXPECT_EQ(ae_analysis_window[0], 0.0);
    for (int32_t i = 1; i < 256; ++i)
        EXPECT_EQ(prototype(i), prototype(512 - i)) << "C[" << i << "]";
    for (int32_t i = 0; i < AE_WINDOW_TAPS; ++i)
        EXPECT_LE(std::abs(ae_analysis_window[i]), ae_analysis_window[256]) << i;
    EXPECT_NEAR(ae_analysis_window[256], 0.035780907, 1e-12);
}

// The prototype's frequency response: a gain of 2 in the pass band,
// half power at the band edge pi/64, and at least 96 dB of attenuation from 2 pi / 64 on.
TEST(LayerTwoAnalysisWindow, PrototypeFrequencyResponse) {
    auto response = [](double w) {
        double re = 0, im = 0;
        for (int32_t i = 0; i < AE_WINDOW_TAPS; ++i) {
            const double h = (i / 64) % 2 == 1 ? -ae_analysis_window[i] : ae_analysis_window[i];
            re += h * std::cos(w * i);
            im -= h * std::sin(w * i);
        }
        return std::hypot(re, im);
    };
    const double dc = response(0);
    EXPECT_NEAR(dc, 2.0, 0.001);
    EXPECT_NEAR(response(std::numbers::pi / 64) / dc, std::sqrt(0.5), 0.01);
    for (double w = 2 * std::numbers::pi / 64; w < std::numbers::pi; w += 0.003)
        EXPECT_LT(20 * std::log10(response(w) / dc), -96.0) << "w = " << w;
}

}  // namespace
