// Motion refinement and prediction kernels of every set: SADs against a naive SAD, the tie and
// limit rules of the step searches and the half-sample fetches, the averages' rounding and the
// chroma modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "kernel_test_util.h"
#include "ve_kernels.h"
#include "ve_kernels_coarse.h"

namespace {

using vk_test::Buf;

constexpr int kPitch = 64;
constexpr int kLines = 64;
constexpr int kTop = 24;  // the block's first line in the test plane
constexpr int kLeft = 24;

// A reference plane with a block position in its middle and a 16x16 source block.
class VeMotionKernels : public ::testing::TestWithParam<const ve_kernel_set*> {
  protected:
    VeMotionKernels() : plane_(kPitch * kLines), source_(256), scratch_(816) {
        std::mt19937 g(7);
        for (size_t i = 0; i < plane_.size(); ++i) plane_[i] = static_cast<uint8_t>(g());
        for (size_t i = 0; i < 256; ++i) source_[i] = static_cast<uint8_t>(g());
    }
    const ve_kernel_set& k() const { return *GetParam(); }
    uint8_t* at(int line, int column) { return plane_.data() + line * kPitch + column; }
    uint8_t* block() { return at(kTop, kLeft); }

    // Naive SAD of `rows` rows of 16 samples.
    static uint32_t naive_sad(const uint8_t* a, int ap, const uint8_t* b, int bp, int rows) {
        uint32_t s = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 16; ++c) s += uint32_t(std::abs(a[r * ap + c] - b[r * bp + c]));
        return s;
    }
    // Copies the source block into the plane at (line, column), frame rows.
    void plant(int line, int column) {
        for (int r = 0; r < 16; ++r) std::memcpy(at(line + r, column), &source_[16 * r], 16);
    }

    Buf<uint8_t> plane_, source_, scratch_;
};

std::string set_name(const ::testing::TestParamInfo<const ve_kernel_set*>& info) {
    return info.param->name;
}

TEST_P(VeMotionKernels, SadsMatchANaiveSad) {
    for (int column = kLeft - 3; column <= kLeft + 3; ++column) {
        EXPECT_EQ(k().sad16(at(kTop, column), kPitch, source_.data()),
                  naive_sad(at(kTop, column), kPitch, source_.data(), 16, 16));
        // Field: the bottom field's rows of the source against consecutive lines of one field.
        EXPECT_EQ(k().field_sad_probe(at(kTop + 1, column), kPitch, source_.data() + 16),
                  naive_sad(at(kTop + 1, column), 2 * kPitch, source_.data() + 16, 32, 8));
    }
    std::memset(source_.data(), 255, 256);
    std::memset(block(), 0, 16);  // one row of the largest difference
    EXPECT_GE(k().sad16(block(), kPitch, source_.data()), 16u * 255u);
}

// A record around the vector (0, 0) with limits +-8 in half-sample units.
ve_mv_record open_record(uint32_t cost, const uint8_t* reference) {
    ve_mv_record r{};
    r.vertical_min = r.horizontal_min = -8;
    r.vertical_max = r.horizontal_max = 8;
    r.current_cost = cost;
    r.reference = reference;
    return r;
}

TEST_P(VeMotionKernels, StepSearchFindsThePlantedBlockAndNeverWorsens) {
    plant(kTop + 2, kLeft);  // two lines down: +4 half-samples
    ve_mv_record r = open_record(k().sad16(block(), kPitch, source_.data()), block());
    EXPECT_EQ(k().sad16_hhalf(block(), kPitch, source_.data(), &r), at(kTop + 2, kLeft));
    EXPECT_EQ(r.reference, at(kTop + 2, kLeft));
    EXPECT_EQ(r.current_cost, 0u);
    EXPECT_EQ(r.vertical, 4);
    EXPECT_EQ(r.horizontal, 0);
    // On noise: every round keeps or lowers the cost, which is the SAD at the new position.
    for (const bool field : {false, true}) {
        const auto probe = field ? k().field_sad_probe : k().sad16;
        r = open_record(probe(block(), kPitch, source_.data()), block());
        const uint8_t* p = block();
        for (int i = 0; i < 6; ++i) {
            const uint32_t before = r.current_cost;
            p = (i % 2 ? (field ? k().field_sad_vhalf : k().sad16_vhalf)
                       : (field ? k().field_sad_hhalf : k().sad16_hhalf))(p, kPitch, source_.data(),
                                                                          &r);
            EXPECT_LE(r.current_cost, before);
            EXPECT_EQ(r.current_cost, probe(p, kPitch, source_.data()));
            EXPECT_GE(r.vertical, r.vertical_min);
            EXPECT_LE(r.horizontal, r.horizontal_max);
        }
    }
}

TEST_P(VeMotionKernels, StepSearchAtItsLimitsOnlyMarksTheSideCosts) {
    plant(kTop - 1, kLeft);  // a perfect match one line up, but the limits forbid moving
    ve_mv_record r = open_record(50000, block());
    r.vertical_min = r.vertical_max = r.horizontal_min = r.horizontal_max = 0;
    const ve_mv_record before = r;
    EXPECT_EQ(k().sad16_vhalf(block(), kPitch, source_.data(), &r), block());
    EXPECT_EQ(r.left_cost, VE_COST_BARRED);
    EXPECT_EQ(r.right_cost, VE_COST_BARRED);
    EXPECT_EQ(r.vertical, before.vertical);
    EXPECT_EQ(r.horizontal, before.horizontal);
    EXPECT_EQ(r.current_cost, before.current_cost);
}

// The side costs a round leaves in the record are those of the candidates beside the vertical
// winner (the half-sample fetch reads them), each SAD read at its own place; a side outside the
// limits is barred while the other is still measured.
TEST_P(VeMotionKernels, StepSearchRecordsTheSideCostsBesideTheVerticalWinner) {
    struct Search {
        const char* name;
        ve_step_search_fn ve_kernel_set::*member;
        bool field;
        int lines;    // vertical step in the block's lines
        int samples;  // horizontal step
    };
    const Search searches[] = {
        {"sad16_hhalf", &ve_kernel_set::sad16_hhalf, false, 2, 2},
        {"sad16_vhalf", &ve_kernel_set::sad16_vhalf, false, 1, 1},
        {"field_sad_hhalf", &ve_kernel_set::field_sad_hhalf, true, 1, 2},
        {"field_sad_vhalf", &ve_kernel_set::field_sad_vhalf, true, 1, 1},
    };
    plant(kTop + 2, kLeft + 1);  // a good match below and beside, for the rounds to move to
    for (const Search& s : searches) {
        const auto probe = s.field ? k().field_sad_probe : k().sad16;
        const int line = s.field ? 2 * kPitch : kPitch;
        for (const bool left_barred : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (left_barred ? ", left barred" : ""));
            ve_mv_record r = open_record(probe(block(), kPitch, source_.data()), block());
            if (left_barred) r.horizontal_min = 0;
            uint8_t* winner = block();
            uint32_t best = r.current_cost;
            for (uint8_t* candidate : {block() - s.lines * line, block() + s.lines * line}) {
                const uint32_t cost = probe(candidate, kPitch, source_.data());
                if (cost < best) best = cost, winner = candidate;
            }
            (k().*s.member)(block(), kPitch, source_.data(), &r);
            EXPECT_EQ(r.left_cost, left_barred ? VE_COST_BARRED
                                               : probe(winner - s.samples, kPitch, source_.data()));
            EXPECT_EQ(r.right_cost, probe(winner + s.samples, kPitch, source_.data()));
        }
    }
}

TEST_P(VeMotionKernels, StepSearchTies) {
    // Lines alternate between two values; the source matches the block one line up and one
    // line down equally well, and the block itself badly.
    for (int line = 0; line < kLines; ++line) std::memset(at(line, 0), line % 2 ? 200 : 50, kPitch);
    for (int r = 0; r < 16; ++r) std::memset(&source_[16 * r], (kTop - 1 + r) % 2 ? 200 : 50, 16);
    ve_mv_record r = open_record(k().sad16(block(), kPitch, source_.data()), block());
    ASSERT_GT(r.current_cost, 0u);
    EXPECT_EQ(k().sad16_vhalf(block(), kPitch, source_.data(), &r), at(kTop - 1, kLeft));
    EXPECT_EQ(r.vertical, -2);   // the upper one wins the tie
    EXPECT_EQ(r.horizontal, 0);  // left and right only tie with it
    // Candidates that only equal the best leave the position alone.
    for (int line = 0; line < kLines; ++line) std::memset(at(line, 0), 50, kPitch);
    std::memset(source_.data(), 50, 256);
    r = open_record(0, block());
    EXPECT_EQ(k().sad16_vhalf(block(), kPitch, source_.data(), &r), block());
    EXPECT_EQ(r.vertical, 0);
    EXPECT_EQ(r.horizontal, 0);
}

TEST_P(VeMotionKernels, FetchKeepsTheFullSampleOnEqualCosts) {
    std::memset(plane_.data(), 77, plane_.size());
    std::memset(source_.data(), 77, 256);
    ve_mv_record r = open_record(0, block());
    k().fetch_frame_prediction2(block(), kPitch, source_.data(), scratch_.data(), &r);
    EXPECT_EQ(r.prediction, scratch_.data());
    EXPECT_EQ(r.best_cost, 0u);
    EXPECT_EQ(r.vertical, 0);
    EXPECT_EQ(r.horizontal, 0);
    EXPECT_TRUE(scratch_.guards_intact());
}

TEST_P(VeMotionKernels, FetchChoosesTheHalfSampleCandidate) {
    // The source is the average of the block and the line above: "up" wins (frame).
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            source_[16 * r + c] =
                uint8_t((at(kTop + r - 1, kLeft)[c] + at(kTop + r, kLeft)[c] + 1) >> 1);
    ve_mv_record r = open_record(k().sad16(block(), kPitch, source_.data()), block());
    k().fetch_frame_prediction(block(), kPitch, source_.data(), scratch_.data(), &r);
    EXPECT_EQ(r.prediction, scratch_.data() + 512);
    EXPECT_EQ(r.best_cost, 0u);
    EXPECT_EQ(r.vertical, -1);
    // At the vertical minimum "up" is barred even with a cost of 0.
    r = open_record(k().sad16(block(), kPitch, source_.data()), block());
    r.vertical_min = 0;
    k().fetch_frame_prediction(block(), kPitch, source_.data(), scratch_.data(), &r);
    EXPECT_NE(r.prediction, scratch_.data() + 512);
    EXPECT_EQ(r.vertical, 0);
}

TEST_P(VeMotionKernels, FieldFetchVariantsBarUpDifferently) {
    // A field vector at vertical 2 with minimum 0: the left variant bars "up", the right tests it.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c)
            source_[32 * r + c] =
                uint8_t((at(kTop + 2 * r - 2, kLeft)[c] + at(kTop + 2 * r, kLeft)[c] + 1) >> 1);
    const uint32_t start = k().field_sad_probe(block(), kPitch, source_.data());
    ASSERT_GT(start, 0u);
    for (const bool right : {false, true}) {
        ve_mv_record r = open_record(start, block());
        r.vertical = 2;
        r.vertical_min = 0;
        (right ? k().fetch_field_prediction2 : k().fetch_field_prediction)(
            block(), kPitch, source_.data(), scratch_.data(), &r);
        if (right) {
            EXPECT_EQ(r.prediction, scratch_.data() + 512);
            EXPECT_EQ(r.vertical, 0);
            EXPECT_EQ(r.best_cost, 0u);
        } else {
            EXPECT_NE(r.prediction, scratch_.data() + 512);
            EXPECT_EQ(r.vertical, 2);
        }
    }
}

TEST_P(VeMotionKernels, AveragesRoundHalvesUp) {
    Buf<uint8_t> a(256), b(256), out(256);
    a.fill(255);
    b.fill(0);
    source_.fill(128);
    EXPECT_EQ(k().average_prediction16(a.data(), b.data(), source_.data(), out.data()), 0u);
    EXPECT_EQ(out[0], 128);
    a.fill(1);
    b.fill(2);
    k().average_prediction8(a.data(), b.data(), a.data());  // in place
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[127], 2);
    EXPECT_EQ(a[128], 1);  // beyond the 128 chroma bytes: untouched
}

TEST_P(VeMotionKernels, ChromaBothHalvesRoundExactly) {
    struct Case {
        uint8_t p00, p01, p10, p11, expected;
    };
    for (const Case& c :
         {Case{0, 0, 0, 1, 0}, Case{1, 1, 1, 2, 1}, Case{255, 255, 255, 254, 255}}) {
        Buf<uint8_t> cb(64), cr(64), out(128);
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 16; x += 2) {
                const bool odd_line = r % 2 == 1;
                cb[8 * r + x] = cr[8 * r + x] = odd_line ? c.p10 : c.p00;
                cb[8 * r + x + 1] = cr[8 * r + x + 1] = odd_line ? c.p11 : c.p01;
            }
        // Stride 8: lines of 8 samples, every even column a p00/p10 sample.
        k().mc_chroma_frame[3](out.data(), 8, cb.data(), cr.data());
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[8], c.expected);
    }
}

// The luma prediction of each half-sample mode against the rounded average of the two or four
// neighbouring samples, and its cost against a naive SAD.
TEST_P(VeMotionKernels, LumaPredictionAveragesItsNeighbours) {
    for (int mode = 0; mode < 4; ++mode) {
        const int dx = mode & 1, dy = mode >> 1;
        Buf<uint8_t> out(256);
        const uint8_t* p = block();
        const uint32_t cost = k().luma_prediction[mode](p, kPitch, source_.data(), out.data());
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                const uint8_t* a = p + r * kPitch + c;
                const int v = (a[0] + a[dx] + a[dy * kPitch] + a[dy * kPitch + dx] + 2) >> 2;
                ASSERT_EQ(out[16 * r + c], v) << "mode " << mode << " row " << r << " column " << c;
            }
        EXPECT_EQ(cost, naive_sad(out.data(), 16, source_.data(), 16, 16)) << "mode " << mode;
        EXPECT_TRUE(out.guards_intact());
    }
    // Four-sample rounding is exact, not an average of averages: (0 + 0 + 0 + 1 + 2) >> 2 = 0
    // where two rounded halvings give 1.
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 17; ++c) *at(kTop + r, kLeft + c) = (r + c) % 2 && r % 2 ? 1 : 0;
    Buf<uint8_t> out(256);
    k().luma_prediction[3](block(), kPitch, source_.data(), out.data());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST_P(VeMotionKernels, ChromaFieldLeavesTheOtherFieldsRows) {
    Buf<uint8_t> cb(8 * 16), cr(8 * 16), out(128);
    cb.fill(10);
    cr.fill(20);
    out.fill(99);
    k().mc_chroma_field[0](out.data() + 16, 8, cb.data(), cr.data());  // bottom field rows
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(out[16 * r], r % 2 ? 10 : 99) << r;
        EXPECT_EQ(out[16 * r + 8], r % 2 ? 20 : 99) << r;
    }
    EXPECT_TRUE(out.guards_intact());
}

// The coarse search's median of five neighbouring vectors: every order of five values from a
// small range (ties of every kind included) against sorting.
TEST(VeCoarseMedian, AgreesWithSortingForEveryOrder) {
    for (int code = 0; code < 5 * 5 * 5 * 5 * 5; ++code) {
        int32_t v[5];
        for (int i = 0, c = code; i < 5; ++i, c /= 5) v[i] = c % 5 - 2;
        int32_t sorted[5];
        std::copy(v, v + 5, sorted);
        std::sort(sorted, sorted + 5);
        ASSERT_EQ(ve_coarse::median5(v[0], v[1], v[2], v[3], v[4]), sorted[2])
            << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " " << v[4];
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, VeMotionKernels, ::testing::ValuesIn(vk_test::available_sets()),
                         set_name);

}  // namespace
