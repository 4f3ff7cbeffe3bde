// Vector choice of the P and B coders: the motion vector predictor competes with the searched
// vector once each vector's code length is weighed in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ve_inter.h"

namespace {

constexpr int32_t kPitch = VE_RECON_PITCH;
constexpr int32_t kRows = 96;

// A grainy reference plane and a source macroblock cut from it at a chosen half-sample vector.
class VePredictorVector : public ::testing::Test {
  protected:
    void SetUp() override {
        plane_.resize(size_t(kPitch) * kRows);
        std::mt19937 rng(7);
        for (uint8_t& v : plane_) v = uint8_t(100 + rng() % 40);
        luma_ = plane_.data() + 32 * kPitch + 64;
        range_[0] = -40;  // horizontal
        range_[1] = 40;
        range_[2] = -40;  // frame vertical
        range_[3] = 40;
    }

    ve_reference reference() const { return {luma_, nullptr, nullptr, range_}; }

    // The source block: the reference's prediction at (horizontal, vertical) half-samples.
    void cut_source(int32_t horizontal, int32_t vertical) {
        const uint8_t* p = luma_ + (vertical >> 1) * kPitch + (horizontal >> 1);
        const int32_t dx = horizontal & 1, dy = (vertical & 1) * kPitch;
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t c = 0; c < 16; ++c) {
                const uint8_t* a = p + r * kPitch + c;
                source_[16 * r + c] = uint8_t((a[0] + a[dx] + a[dy] + a[dx + dy] + 2) >> 2);
            }
    }

    // A frame record as the half-sample fetch leaves it.
    ve_mv_record found(int32_t horizontal, int32_t vertical, uint32_t cost) const {
        ve_mv_record f{};
        f.horizontal = horizontal;
        f.vertical = vertical;
        f.horizontal_min = range_[0];
        f.horizontal_max = range_[1];
        f.vertical_min = range_[2];
        f.vertical_max = range_[3];
        f.reference = luma_ + (vertical >> 1) * kPitch + (horizontal >> 1);
        f.best_cost = cost;
        return f;
    }

    std::vector<uint8_t> plane_;
    const uint8_t* luma_ = nullptr;
    int16_t range_[8] = {};
    alignas(16) uint8_t source_[384] = {};
    alignas(16) uint8_t prediction_[384] = {};
};

struct PredictorCase {
    const char* name;
    int32_t source_h, source_v;        // where the source block was cut
    int32_t predictor_h, predictor_v;  // the vector predictor
    int32_t found_h, found_v;          // the searched vector
    uint32_t found_cost;
    int32_t grain;  // source samples raised by one after the cut (the predictor's cost)
    bool takes_predictor;
};

void PrintTo(const PredictorCase& c, std::ostream* os) { *os << c.name; }

class VePredictorVectorCases : public VePredictorVector,
                               public ::testing::WithParamInterface<PredictorCase> {};

TEST_P(VePredictorVectorCases, ChoosesByCostAndCodeLength) {
    const PredictorCase& c = GetParam();
    cut_source(c.source_h, c.source_v);
    for (int32_t i = 0; i < c.grain; ++i) source_[i * 7 % 256] = uint8_t(source_[i * 7 % 256] + 1);
    const ve_vector_rate rate{c.predictor_h, c.predictor_v, 2, 2, ve_vector_bit_weight(10)};
    ve_mv_record f = found(c.found_h, c.found_v, c.found_cost);
    std::memset(prediction_, 0xAA, sizeof prediction_);
    const uint32_t cost = ve_prefer_predicted_vector(*ve_select_kernel_set(1), reference(), source_,
                                                     rate, prediction_, &f);
    if (c.takes_predictor) {
        EXPECT_EQ(f.horizontal, c.predictor_h);
        EXPECT_EQ(f.vertical, c.predictor_v);
        EXPECT_EQ(f.reference, luma_ + (c.predictor_v >> 1) * kPitch + (c.predictor_h >> 1));
        EXPECT_EQ(cost, f.best_cost);
        if (c.source_h == c.predictor_h && c.source_v == c.predictor_v) {
            EXPECT_EQ(cost, uint32_t(c.grain));
            if (c.grain == 0) {
                EXPECT_EQ(std::memcmp(prediction_, source_, 256), 0);
            }
        }
    } else {
        EXPECT_EQ(f.horizontal, c.found_h);
        EXPECT_EQ(f.vertical, c.found_v);
        EXPECT_EQ(cost, c.found_cost);
        EXPECT_EQ(prediction_[0], 0xAA) << "the prediction is left alone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VePredictorVectorCases,
    ::testing::Values(
        // The predictor matches exactly; a far vector costing a little less SAD loses on bits.
        PredictorCase{"predictor_exact", 4, -2, 4, -2, 30, 20, 0, 0, true},
        // Equal cost: the shorter code wins.
        PredictorCase{"equal_cost_fewer_bits", 6, 2, 6, 2, 24, -18, 0, 0, true},
        // The predictor costs 20 more than a far vector whose code is 14 bits longer.
        PredictorCase{"dearer_predictor_shorter_code", 6, 2, 6, 2, 30, -20, 0, 20, true},
        // The predictor costs 20 more than a neighbouring vector one bit longer.
        PredictorCase{"dearer_predictor_near_vector", 6, 2, 6, 2, 8, 2, 0, 20, false},
        // A half-sample predictor in both directions is interpolated as a decoder does.
        PredictorCase{"half_sample_predictor", 5, 3, 5, 3, -20, 12, 10, 0, true},
        // The searched vector is exact and the predictor is elsewhere on the grain.
        PredictorCase{"found_vector_better", 10, 6, -12, 8, 10, 6, 0, 0, false},
        // The predictor outside the vector range is not tried.
        PredictorCase{"predictor_out_of_range", 0, 0, 42, 0, 2, 0, 500, 0, false},
        // The searched vector is the predictor already.
        PredictorCase{"same_vector", 8, 8, 8, 8, 8, 8, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
