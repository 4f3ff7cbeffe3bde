// The rate-distortion choice of quantised levels: checked against the block writers' real
// lengths and the decoder's dequantisation, by exhaustive search over the candidates, on blocks
// built to show where it must differ from plain rounding, and at the level limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ve_block_vlc.h"
#include "ve_rd_quant.h"
#include "ve_tables.h"

namespace {

using Block = std::array<int16_t, 64>;
using Coefficients = std::array<float, 64>;

struct Form {
    const char* name;
    bool intra;
    bool mpeg1;
};
const Form kForms[] = {{"mpeg2 non-intra", false, false},
                       {"mpeg2 intra", true, false},
                       {"mpeg1 non-intra", false, true},
                       {"mpeg1 intra", true, true}};

ve_rd_block_setup setup_for(const Form& f, const int16_t* dequant_row, float lambda) {
    const bool table_one = f.intra && !f.mpeg1;
    return {table_one ? ve_vlc_b15.data() : (f.mpeg1 ? ve_vlc_b14_mpeg1.data() : ve_vlc_b14.data()),
            table_one ? 4 : 2,
            ve_zigzag_scan,
            dequant_row,
            lambda,
            f.intra,
            f.mpeg1};
}

// The decoder's coefficient for a level (written here from the dequantisation rules).
int32_t decoded(int32_t level, int32_t m, const Form& f) {
    if (level == 0) return 0;
    int32_t v = f.intra ? level * m / 16 : (2 * level + (level > 0 ? 1 : -1)) * m / 32;
    if (f.mpeg1 && v % 2 == 0 && v != 0) v += v > 0 ? -1 : 1;
    return std::clamp(v, -2048, 2047);
}

// The bits the block writer spends on the AC levels (and end of block) of one block.
int32_t written_bits(const Block& levels, const Form& f) {
    std::vector<uint32_t> buf(64, 0);
    std::array<int16_t, 384> blocks{};
    std::copy(levels.begin(), levels.end(), blocks.begin());
    if (f.intra) {
        const uint32_t dc[6] = {ve_vlc(0, 2), ve_vlc(0, 2), ve_vlc(0, 2),
                                ve_vlc(0, 2), ve_vlc(0, 2), ve_vlc(0, 2)};
        const int32_t end = f.mpeg1 ? ve_put_intra_blocks_mpeg1(buf.data(), 0, dc, blocks.data())
                                    : ve_put_intra_blocks_zigzag(buf.data(), 0, dc, blocks.data());
        const int32_t eob = f.mpeg1 ? 2 : 4;
        return end - 6 * 2 - 5 * eob;  // the other five blocks: DC code and end of block
    }
    bool any = false;
    for (int16_t v : levels) any = any || v != 0;
    if (!any) return 0;  // the block drops out of the pattern
    return f.mpeg1 ? ve_put_b_blocks_mpeg1(buf.data(), 0, blocks.data(), 32)
                   : ve_put_b_blocks_zigzag(buf.data(), 0, blocks.data(), 32);
}

// D + lambda * R of a block's levels (the intra DC left out of D: it is never changed).
double rd_cost(const Block& levels, const Coefficients& c, const int16_t* m, const Form& f,
               float lambda) {
    double d = 0.0;
    for (int32_t i = f.intra ? 1 : 0; i < 64; ++i) {
        const double e = c[i] - decoded(levels[i], m[i], f);
        d += e * e;
    }
    return d + double(lambda) * written_bits(levels, f);
}

// The level whose decoded value is nearest to c (the smaller magnitude on a tie).
int32_t nearest_level(float c, int32_t m, const Form& f) {
    int32_t best = 0;
    float best_error = std::fabs(c);
    const int32_t sign = c < 0 ? -1 : 1;
    for (int32_t a = 1; a <= 300; ++a) {
        const float e = std::fabs(c - float(decoded(sign * a, m, f)));
        if (e < best_error) {
            best_error = e;
            best = sign * a;
        }
    }
    return best;
}

std::array<int16_t, 64> flat_row(int16_t m) {
    std::array<int16_t, 64> row{};
    row.fill(m);
    return row;
}

// A block of a few coefficients at random scan positions, and its plainly rounded levels.
struct Sample {
    Coefficients c{};
    Block plain{};
};
Sample random_sample(std::mt19937& rng, const int16_t* m, const Form& f, int32_t count) {
    Sample s;
    std::uniform_int_distribution<int32_t> position(f.intra ? 1 : 0, 63);
    std::uniform_real_distribution<float> size(0.6f, 4.5f);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = ve_zigzag_scan[position(rng)];
        const float step = float(m[i]) / 16.0f;
        s.c[i] = (rng() & 1 ? -1.0f : 1.0f) * size(rng) * step;
    }
    for (int32_t i = f.intra ? 1 : 0; i < 64; ++i)
        s.plain[i] = int16_t(nearest_level(s.c[i], m[i], f));
    return s;
}

TEST(VeRdQuant, ChoosesTheLeastCostOfAllCandidates) {
    // Every combination of {plain level, one step toward zero, zero} at each coded position,
    // measured with the writers' real lengths: the choice is the least D + lambda * R.
    const auto m = flat_row(16 * 12);  // quantiser_scale 12, weight 16
    for (const Form& f : kForms) {
        std::mt19937 rng(7);
        for (float lambda : {0.0f, 4.0f, 14.4f, 40.0f}) {
            for (int32_t trial = 0; trial < 40; ++trial) {
                const Sample s = random_sample(rng, m.data(), f, 1 + trial % 6);
                std::vector<int32_t> coded;
                for (int32_t p = 0; p < 64; ++p)
                    if (s.plain[ve_zigzag_scan[p]] != 0) coded.push_back(ve_zigzag_scan[p]);
                double best = INFINITY;
                int32_t combinations = 1;
                for (size_t k = 0; k < coded.size(); ++k) combinations *= 3;
                for (int32_t n = 0; n < combinations; ++n) {
                    Block b = s.plain;
                    int32_t code = n;
                    bool valid = true;
                    for (int32_t i : coded) {
                        const int32_t choice = code % 3;
                        code /= 3;
                        const int32_t l = s.plain[i];
                        const int32_t toward = l > 0 ? l - 1 : l + 1;
                        if (choice == 1 && toward == 0) valid = false;
                        b[i] = int16_t(choice == 0 ? l : (choice == 1 ? toward : 0));
                    }
                    if (valid) best = std::min(best, rd_cost(b, s.c, m.data(), f, lambda));
                }
                Block chosen = s.plain;
                ve_rd_quantise_block(s.c.data(), chosen.data(), setup_for(f, m.data(), lambda));
                const double cost = rd_cost(chosen, s.c, m.data(), f, lambda);
                EXPECT_NEAR(cost, best, 1e-3 * std::max(1.0, best))
                    << f.name << " lambda " << lambda << " trial " << trial;
            }
        }
    }
}

TEST(VeRdQuant, WithoutRateWeightPlainLevelsStay) {
    const auto m = flat_row(16 * 8);
    for (const Form& f : kForms) {
        std::mt19937 rng(11);
        for (int32_t trial = 0; trial < 30; ++trial) {
            const Sample s = random_sample(rng, m.data(), f, 1 + trial % 10);
            Block chosen = s.plain;
            ve_rd_quantise_block(s.c.data(), chosen.data(), setup_for(f, m.data(), 0.0f));
            EXPECT_EQ(chosen, s.plain) << f.name << " trial " << trial;
        }
    }
}

TEST(VeRdQuant, DiffersFromRoundingWhereBitsAreDear) {
    // Each case: the plain levels and the coefficients; the choice must spend fewer bits at a
    // lower D + lambda * R than plain rounding.
    struct Case {
        const char* what;
        Form form;
        std::vector<std::pair<int32_t, float>> coefficients;  // scan position, in steps
    };
    const Case cases[] = {
        {"a lone small level far down the scan costs an escape",
         {"", false, false},
         {{0, 3.6f}, {40, 1.05f}}},
        {"a level just above the rounding point next to a cheap one",
         {"", false, false},
         {{0, 1.2f}, {1, 2.02f}, {2, 1.1f}}},
        {"intra: a trailing level alone after a long run",
         {"", true, false},
         {{1, 2.4f}, {2, 1.6f}, {30, 0.55f}}},
        {"intra MPEG-1: a small level after a run of twenty",
         {"", true, true},
         {{1, 3.1f}, {22, 0.56f}}},
        {"a level of 41 steps is an escape, 40 a table code", {"", false, false}, {{0, 41.1f}}},
    };
    const int32_t scale = 10;
    const auto m = flat_row(int16_t(16 * scale));
    const float lambda = ve_rd_lambda(scale);
    for (const Case& k : cases) {
        Coefficients c{};
        for (const auto& [p, steps] : k.coefficients) c[ve_zigzag_scan[p]] = steps * float(scale);
        Block plain{};
        for (int32_t i = k.form.intra ? 1 : 0; i < 64; ++i)
            plain[i] = int16_t(nearest_level(c[i], m[i], k.form));
        Block chosen = plain;
        ve_rd_quantise_block(c.data(), chosen.data(), setup_for(k.form, m.data(), lambda));
        EXPECT_NE(chosen, plain) << k.what;
        EXPECT_LT(written_bits(chosen, k.form), written_bits(plain, k.form)) << k.what;
        EXPECT_LE(rd_cost(chosen, c, m.data(), k.form, lambda),
                  rd_cost(plain, c, m.data(), k.form, lambda))
            << k.what;
    }
}

TEST(VeRdQuant, LevelsStayInTheirRangeAndTheDcStays) {
    struct Case {
        Form form;
        int32_t limit;
    };
    const Case cases[] = {{{"mpeg2 non-intra", false, false}, 2047},
                          {{"mpeg2 intra", true, false}, 2047},
                          {{"mpeg1 non-intra", false, true}, 255},
                          {{"mpeg1 intra", true, true}, 255}};
    const auto m = flat_row(16);  // quantiser_scale 1: large coefficients give large levels
    for (const Case& k : cases) {
        Coefficients c{};
        Block levels{};
        levels[0] = 200;  // the intra DC (or a non-intra level)
        c[0] = 1500.0f;
        for (int32_t p = 1; p < 6; ++p) {
            const int32_t i = ve_zigzag_scan[p];
            levels[i] = int16_t(p % 2 ? 3000 : -3000);  // beyond every escape range
            c[i] = p % 2 ? 2040.0f : -2040.0f;
        }
        ve_rd_quantise_block(c.data(), levels.data(), setup_for(k.form, m.data(), ve_rd_lambda(1)));
        if (k.form.intra) {
            EXPECT_EQ(levels[0], 200) << k.form.name;
        }
        for (int32_t i = 0; i < 64; ++i) {
            EXPECT_LE(std::abs(int32_t(levels[i])), k.limit) << k.form.name << " at " << i;
        }
    }
}

TEST(VeRdQuant, CodeLengthsAreTheWritersAndEscapes) {
    // The length of one run/level code as the writer spends it: a block holding a first level
    // (non-intra: '1s' at position 0) and then the pair; escapes also by their known lengths.
    struct Case {
        Form form;
        int32_t run, level;
        int32_t escape_bits;  // 0: a table code
    };
    const Form b14{"mpeg2 non-intra", false, false}, b15{"mpeg2 intra", true, false},
        m1{"mpeg1 non-intra", false, true}, m1i{"mpeg1 intra", true, true};
    const Case cases[] = {
        {b14, 0, 1, 0},  {b14, 1, -1, 0},   {b14, 0, 2, 0},   {b14, 0, -40, 0},
        {b14, 31, 1, 0}, {b14, 0, 41, 24},  {b14, 32, 1, 24}, {b14, 5, 2047, 24},
        {b15, 0, 1, 0},  {b15, 0, 2, 0},    {b15, 2, 5, 0},   {b15, 0, 200, 24},
        {m1, 0, 41, 20}, {m1, 0, -127, 20}, {m1, 0, 128, 28}, {m1, 40, -255, 28},
        {m1i, 3, 1, 0},  {m1i, 0, 130, 28},
    };
    const auto m = flat_row(16);
    for (const Case& k : cases) {
        Block levels{};
        if (!k.form.intra) levels[ve_zigzag_scan[0]] = 1;
        levels[ve_zigzag_scan[1 + k.run]] = int16_t(k.level);
        const Block first_only = [&] {
            Block b = levels;
            b[ve_zigzag_scan[1 + k.run]] = 0;
            return b;
        }();
        const int32_t writer =
            written_bits(levels, k.form) -
            (k.form.intra ? written_bits(Block{}, k.form) : written_bits(first_only, k.form));
        const int32_t bits = ve_rd_code_bits(setup_for(k.form, m.data(), 1.0f), k.run, k.level);
        EXPECT_EQ(bits, writer) << k.form.name << " run " << k.run << " level " << k.level;
        if (k.escape_bits) {
            EXPECT_EQ(bits, k.escape_bits) << k.form.name << " run " << k.run;
        }
    }
}

TEST(VeRdQuant, TransformIsOrthonormal) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> sample(-255, 255);
    int16_t flat[64];
    std::fill(std::begin(flat), std::end(flat), int16_t(16 * 100));
    float c[64];
    ve_rd_forward_transform(flat, 16.0f, c);
    EXPECT_NEAR(c[0], 800.0f, 0.01f);  // 8 x the mean
    for (int32_t i = 1; i < 64; ++i) EXPECT_NEAR(c[i], 0.0f, 0.01f) << i;
    int16_t x[64];
    double energy = 0.0;
    for (int16_t& v : x) {
        v = int16_t(sample(rng));
        energy += double(v) * v;
    }
    ve_rd_forward_transform(x, 1.0f, c);
    double transformed = 0.0;
    for (float v : c) transformed += double(v) * v;
    EXPECT_NEAR(transformed, energy, 1e-4 * energy);
}

TEST(VeRdQuant, AnEmptiedBlockLeavesThePattern) {
    // Source equal to the prediction: nothing to code, so stray levels in blocks 0 and 5 go and
    // their pattern bits with them; a block outside the pattern is not touched.
    alignas(16) uint8_t source[384];
    std::fill(std::begin(source), std::end(source), uint8_t(90));
    alignas(16) int16_t dither[384] = {};
    alignas(16) int16_t blocks[384] = {};
    blocks[0 * 64 + 9] = 1;
    blocks[5 * 64 + 0] = -2;
    blocks[2 * 64 + 3] = 5;  // block 2 is not in the pattern
    const auto m = flat_row(16 * 6);
    for (bool field : {false, true}) {
        int16_t copy[384];
        std::copy(std::begin(blocks), std::end(blocks), copy);
        const int32_t pattern = ve_rd_quantise_inter_mb(copy, 0b100001, source, source, dither,
                                                        field, m.data(), 6, false, false);
        EXPECT_EQ(pattern, 0) << field;
        EXPECT_EQ(copy[9], 0);
        EXPECT_EQ(copy[5 * 64], 0);
        EXPECT_EQ(copy[2 * 64 + 3], 5);
    }
}

}  // namespace
