// Macroblock load and frame/field decision kernels: exact cases, run on every kernel set.
#include <gtest/gtest.h>

#include <string>

#include "kernel_test_util.h"
#include "ve_kernels.h"

namespace {

using vk_test::Buf;

class LoadTest : public ::testing::TestWithParam<const ve_kernel_set*> {
  protected:
    static constexpr int kPitch = 64;  // two macroblocks of packed 4:2:2 per line
    LoadTest() : frame_(kPitch * 16), block_(384) {}

    // Fill luma of every row with y and the chroma of source row r with cb(r), cr(r).
    template <class Cb, class Cr>
    void fill(uint8_t y, Cb cb, Cr cr) {
        for (int r = 0; r < 16; ++r)
            for (int p = 0; p < 8; ++p) {
                uint8_t* q = frame_.data() + r * kPitch + 4 * p;
                q[0] = y;
                q[1] = cb(r);
                q[2] = y;
                q[3] = cr(r);
            }
    }
    uint32_t load(bool interlaced, uint16_t luma_sum) {
        const ve_kernel_set* k = GetParam();
        auto fn = interlaced ? k->load_mb_interlaced : k->load_mb_progressive;
        return fn(frame_.data(), frame_.data() + kPitch, kPitch, block_.data(), luma_sum);
    }
    uint8_t cb(int k, int c) const { return block_[256 + 16 * k + c]; }
    uint8_t cr(int k, int c) const { return block_[256 + 16 * k + 8 + c]; }

    Buf<uint8_t> frame_;
    Buf<uint8_t> block_;
};

TEST_P(LoadTest, ActivityUsesTheRoundedMeanModulo256) {
    struct Case {
        uint16_t sum;
        uint32_t activity;
    };
    // 256 samples of 100: the mean rounds to 100 up to a sum of 25,727 and to 101 from 25,728.
    const Case cases[] = {{25600, 0}, {25727, 0}, {25728, 256}, {25471, 256}, {0, 25600}};
    fill(
        100, [](int) { return 128; }, [](int) { return 128; });
    for (bool interlaced : {false, true})
        for (const Case& c : cases)
            EXPECT_EQ(load(interlaced, c.sum), c.activity)
                << "sum " << c.sum << (interlaced ? " interlaced" : " progressive");
}

TEST_P(LoadTest, ActivityWrapsTheMeanAt256) {
    // A sum of 65,535 rounds to a mean of 256, used modulo 256 as 0.
    fill(
        10, [](int) { return 0; }, [](int) { return 0; });
    EXPECT_EQ(load(false, 65535), 2560u);
}

TEST_P(LoadTest, LumaIsEveryOtherByteOfEachSourceRow) {
    for (int i = 0; i < kPitch * 16; ++i) frame_[i] = static_cast<uint8_t>(i * 7 + 3);
    load(false, 0);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            ASSERT_EQ(block_[16 * r + c], frame_[r * kPitch + 2 * c]) << r << "," << c;
}

TEST_P(LoadTest, FieldLinesComeFromTheTwoLinePointers) {
    // Top and bottom fields in separate buffers: rows 2i from the first, 2i+1 from the second.
    Buf<uint8_t> top(kPitch * 16), bottom(kPitch * 16);
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 32; ++b) {
            top[i * 2 * kPitch + b] = static_cast<uint8_t>(2 * i);
            bottom[i * 2 * kPitch + b] = static_cast<uint8_t>(2 * i + 1);
        }
    GetParam()->load_mb_progressive(top.data(), bottom.data(), kPitch, block_.data(), 0);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(block_[16 * r + 5], r);
}

TEST_P(LoadTest, ProgressiveChromaAveragesTheLinePairRoundingUp) {
    // Rows holding 10 and 13 give 12; Cr is kept apart from Cb.
    fill(
        0, [](int r) { return r % 2 ? 13 : 10; }, [](int r) { return r % 2 ? 113 : 110; });
    load(false, 0);
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) {
            ASSERT_EQ(cb(k, c), 12);
            ASSERT_EQ(cr(k, c), 112);
        }
}

TEST_P(LoadTest, InterlacedChromaWeighsEachFieldThreeToOne) {
    // Lines alternate in pairs: 10, 10, 13, 13, ... Top field rows a = 10 (upper), b = 13 give
    // avg(10, 12) = 11; bottom field rows 10 (upper), 13 (lower) give avg(13, 12) = 13.
    fill(
        0, [](int r) { return (r >> 1) & 1 ? 13 : 10; },
        [](int r) { return (r >> 1) & 1 ? 213 : 210; });
    load(true, 0);
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) {
            ASSERT_EQ(cb(k, c), k % 2 ? 13 : 11) << k;
            ASSERT_EQ(cr(k, c), k % 2 ? 213 : 211) << k;
        }
}

TEST_P(LoadTest, InterlacedChromaTakesEachFieldFromItsOwnLines) {
    for (int i = 0; i < kPitch * 16; ++i) frame_[i] = static_cast<uint8_t>(i * 13 + 1);
    load(true, 0);
    Buf<uint8_t> before(384);
    for (int i = 0; i < 384; ++i) before[i] = block_[i];
    // Change the chroma bytes of source row 1: only chroma row 1 may change.
    for (int p = 0; p < 8; ++p) {
        frame_[kPitch + 4 * p + 1] ^= 0x5A;
        frame_[kPitch + 4 * p + 3] ^= 0xA5;
    }
    load(true, 0);
    for (int k = 0; k < 8; ++k) {
        bool changed = false;
        for (int c = 0; c < 16; ++c)
            changed |= block_[256 + 16 * k + c] != before[256 + 16 * k + c];
        EXPECT_EQ(changed, k == 1) << "chroma row " << k;
    }
}

TEST_P(LoadTest, IntraDctTypeMetric) {
    struct Case {
        const char* name;
        int (*row_value)(int r);
        int32_t expected;
    };
    const Case cases[] = {
        {"all rows equal", [](int) { return 77; }, 0},
        {"even rows 0, odd rows 255", [](int r) { return r % 2 ? 255 : 0; }, 12 * 16 * 255},
        {"halves differ", [](int r) { return r < 8 ? 20 : 200; }, 0},
        // Rows 0..15 hold 0, 0, 9, 9, 0, 0, ...: neighbours differ in 6 of 12 pairs, rows two
        // apart in all 12.
        {"pairs of lines", [](int r) { return (r >> 1) & 1 ? 9 : 0; }, 16 * 9 * (6 - 12)},
    };
    for (const Case& c : cases) {
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 16; ++x) block_[16 * r + x] = static_cast<uint8_t>(c.row_value(r));
        EXPECT_EQ(GetParam()->dct_type_metric(block_.data()), c.expected) << c.name;
    }
}

TEST_P(LoadTest, InterDctTypeScore) {
    Buf<uint8_t> pred(384);
    for (int i = 0; i < 384; ++i) {
        block_[i] = static_cast<uint8_t>(i * 31 + 7);
        pred[i] = block_[i];
    }
    EXPECT_EQ(GetParam()->inter_score(block_.data(), pred.data()), 0) << "prediction = source";
    // Residual e = row index: neighbours differ by 1, rows two apart by 2 (squared: 4).
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
            pred[16 * r + x] = 100;
            block_[16 * r + x] = static_cast<uint8_t>(100 + r);
        }
    EXPECT_EQ(GetParam()->inter_score(block_.data(), pred.data()), 12 * 16 * (1 - 4));
    // Residual alternating 0 / -255 between lines: the field decision.
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
            pred[16 * r + x] = 255;
            block_[16 * r + x] = r % 2 ? 0 : 255;
        }
    EXPECT_EQ(GetParam()->inter_score(block_.data(), pred.data()), 12 * 16 * 255 * 255);
}

std::string SetName(const ::testing::TestParamInfo<const ve_kernel_set*>& info) {
    return info.param->name;
}
INSTANTIATE_TEST_SUITE_P(Sets, LoadTest, ::testing::ValuesIn(vk_test::available_sets()), SetName);

}  // namespace
