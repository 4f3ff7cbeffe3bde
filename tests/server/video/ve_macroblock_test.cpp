// Macroblock rules: the quantiser of a macroblock, slices, addressing, motion vector codes and
// the re-coding steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ve_macroblock.h"
#include "ve_test_util.h"

namespace {

std::string written(int32_t (*fn)(uint32_t*, int32_t)) {
    std::vector<uint32_t> buf(16, 0);
    const int32_t end = fn(buf.data(), 0);
    return vt::bit_string(buf.data(), 0, end);
}

TEST(VeMacroblock, QuantiserRoundsHalfToEvenAndClamps) {
    struct Case {
        float activity, factor;
        int32_t q;
    };
    const Case cases[] = {
        {0.49f, 1.0f, 1},                       // 0.99 -> 1
        {111.6f, 1.0f, 112},                    // 112.1 -> 112
        {2.0f, 1.0f, 2},                        // 2.5 -> 2 (ties to even)
        {3.0f, 1.0f, 4},                        // 3.5 -> 4
        {0.0f, 1.0f, 1},                        // 0.5 -> 0 -> clamped to 1
        {500.0f, 1.0f, 112}, {10.0f, 0.5f, 6},  // 5.5 -> 6
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ve_mb_quantiser(c.activity, c.factor), c.q) << c.activity << " x " << c.factor;
    }
}

TEST(VeMacroblock, SliceHeaderStartsOnAWord) {
    std::vector<uint32_t> buf(8, 0);
    buf[0] = 0x80000000;  // one bit already written
    int32_t pos = ve_put_slice_header(buf.data(), 1, 4, 9);
    EXPECT_EQ(pos, 32 + 32 + 6);
    EXPECT_EQ(buf[1], 0x00000105u);
    EXPECT_EQ(vt::bit_string(buf.data(), 64, 6), vt::B("01001 0"));
    // A position already on a word boundary gets no extra word.
    pos = ve_put_slice_header(buf.data(), 96, 0, 1);
    EXPECT_EQ(pos, 96 + 38);
    EXPECT_EQ(buf[3], 0x00000101u);
}

TEST(VeMacroblock, AddressIncrementEscapes) {
    EXPECT_EQ(written([](uint32_t* b, int32_t p) { return ve_put_address_increment(b, p, 1); }),
              "1");
    // 34 skipped macroblocks before a coded one: increment 35 = escape + 2.
    EXPECT_EQ(written([](uint32_t* b, int32_t p) { return ve_put_address_increment(b, p, 35); }),
              vt::B("00000001000 011"));
    EXPECT_EQ(written([](uint32_t* b, int32_t p) { return ve_put_address_increment(b, p, 33); }),
              "00000011000");
    EXPECT_EQ(written([](uint32_t* b, int32_t p) { return ve_put_address_increment(b, p, 67); }),
              vt::B("00000001000 00000001000 1"));
}

TEST(VeMacroblock, MotionDeltas) {
    struct Case {
        int32_t delta, f_code;
        std::string bits;
    };
    const Case cases[] = {
        {0, 1, "1"},
        {1, 1, "010"},
        {-1, 1, "011"},
        {15, 1, "00000011010"},  // motion_code 15
        {16, 1, "00000011001"},  // wraps to -16: motion_code 16, negative
        {-16, 1, "00000011001"},
        {-17, 1, "00000011010"},            // wraps to 15
        {0, 3, "1"},                        // no residual with motion_code 0
        {1, 3, vt::B("010 00")},            // v = 4: code 1, residual 0
        {4, 3, vt::B("010 11")},            // v = 7: code 1, residual 3
        {5, 3, vt::B("0010 00")},           // v = 8: code 2, residual 0
        {-63, 3, vt::B("00000011001 10")},  // v = 66: code 16, residual 2
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> buf(4, 0);
        const int32_t end = ve_put_motion_delta(buf.data(), 0, c.delta, c.f_code);
        EXPECT_EQ(vt::bit_string(buf.data(), 0, end), c.bits)
            << "delta " << c.delta << " f_code " << c.f_code;
        EXPECT_EQ(ve_motion_delta_bits(c.delta, c.f_code), int32_t(c.bits.size()))
            << "delta " << c.delta << " f_code " << c.f_code;
    }
}

TEST(VeMacroblock, RecodingTerminatesAtTheLastQuantiser) {
    // Within the limit: accept.
    EXPECT_EQ(ve_next_recode_step(4480, 4480, 5, false), ve_recode_step::kAccept);
    // Over the limit: one code coarser at a time, 30 -> 31.
    EXPECT_EQ(ve_next_recode_step(4481, 4480, 30, false), ve_recode_step::kRaiseQuantiser);
    // Still over at 31: the AC coefficients go, once; the result is then kept.
    EXPECT_EQ(ve_next_recode_step(4481, 4480, 31, false), ve_recode_step::kDropAc);
    EXPECT_EQ(ve_next_recode_step(9999, 4480, 31, true), ve_recode_step::kAccept);
}

TEST(VeMacroblock, EndOfJobAlignsAndClears) {
    std::vector<uint32_t> buf(4, 0xFFFFFFFF);
    buf[0] = 0x80000000;
    buf[1] = 0xFFFFFFFF;
    EXPECT_EQ(ve_end_job(buf.data(), 1), 32);
    EXPECT_EQ(buf[1], 0u);
    EXPECT_EQ(ve_end_job(buf.data(), 32), 32);
}

}  // namespace
