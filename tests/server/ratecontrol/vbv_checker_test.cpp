// The independent VBV checker on hand-made streams whose fate is known.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "vbv_checker.h"

namespace {

constexpr double kRate = 4000000.0;      // bit/s
constexpr int64_t kBuffer = 20 * 16384;  // 327,680 bits
constexpr double kFrameRate = 25.0;
constexpr double kBytesPerFrame = kRate / 8.0 / kFrameRate;  // 20,000

struct Shape {
    int32_t type;
    int32_t fields;
    int64_t bytes;
};

// A constant-rate stream whose vbv_delay values follow the display periods from a first removal
// `start_delay` seconds after the first start code ends.
std::vector<vbv::CodedPicture> constant_rate(const std::vector<Shape>& shapes, double start_delay) {
    std::vector<vbv::CodedPicture> out;
    const double field = 0.5 / kFrameRate;
    double tau = 4.0 * 8.0 / kRate + start_delay;
    int64_t start = 0;
    int32_t previous_anchor = -1;
    for (const Shape& s : shapes) {
        vbv::CodedPicture p;
        p.type = s.type;
        p.field_count = s.fields;
        p.bytes = s.bytes;
        const double t = double(start + 4) * 8.0 / kRate;
        p.vbv_delay = uint32_t(std::nearbyint((tau - t) * 90000.0));
        out.push_back(p);
        start += s.bytes;
        if (s.type == 3) {
            tau += s.fields * field;
        } else {
            tau += (previous_anchor < 0 ? s.fields : previous_anchor) * field;
            previous_anchor = s.fields;
        }
    }
    return out;
}

std::vector<Shape> steady(int32_t count, int64_t bytes) {
    std::vector<Shape> s;
    for (int32_t i = 0; i < count; ++i) s.push_back({i % 3 == 0 ? 1 : 3, 2, bytes});
    return s;
}

vbv::StreamParams params() { return {kRate, kBuffer, kFrameRate}; }

struct Case {
    const char* name;
    std::vector<vbv::CodedPicture> pictures;
    int32_t underflows;
    int32_t overflows;
    int32_t mismatches;
    int32_t first_violation;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    std::vector<Case> out;
    // Pictures of exactly the rate budget with the buffer half full: never a violation.
    out.push_back(
        {"steady", constant_rate(steady(40, int64_t(kBytesPerFrame)), 0.04), 0, 0, 0, -1});
    // The last picture is larger than the buffer holds at its removal.
    {
        std::vector<Shape> s = steady(20, int64_t(kBytesPerFrame));
        s[19].bytes = 60000;
        out.push_back({"large_picture_underflows", constant_rate(s, 0.04), 1, 0, 0, 19});
    }
    // Tiny pictures: the constant input fills the buffer past its size (until the stream ends).
    out.push_back({"tiny_pictures_overflow", constant_rate(steady(40, 2000), 0.04), 0, 18, 0, 2});
    // A vbv_delay that does not follow the display periods.
    {
        std::vector<vbv::CodedPicture> p = constant_rate(steady(10, int64_t(kBytesPerFrame)), 0.04);
        p[5].vbv_delay += 900;
        out.push_back({"delay_out_of_step", p, 0, 0, 2, 5});
    }
    // Three-field pictures: a B lasts its own fields, an anchor those of the anchor before it.
    {
        std::vector<Shape> s = {{1, 3, 30000}, {2, 2, 20000}, {3, 3, 30000}, {3, 2, 20000},
                                {2, 3, 30000}, {3, 2, 20000}, {3, 3, 30000}, {2, 2, 20000}};
        out.push_back({"repeated_fields", constant_rate(s, 0.06), 0, 0, 0, -1});
    }
    // Variable rate: the buffer starts full and refills at the rate.
    {
        std::vector<vbv::CodedPicture> p;
        for (int32_t i = 0; i < 30; ++i) {
            vbv::CodedPicture c;
            c.bytes = i == 20 ? 38000 : 19000;  // above the rate, drawn from the buffer
            p.push_back(c);
        }
        out.push_back({"variable_rate_draws_on_the_buffer", p, 0, 0, 0, -1});
        p[21].bytes = 30000;  // the buffer has not refilled for a second large picture
        out.push_back({"variable_rate_underflows", p, 1, 0, 0, 21});
    }
    return out;
}

class VbvChecker : public ::testing::TestWithParam<Case> {};

TEST_P(VbvChecker, FindsTheViolations) {
    const Case& c = GetParam();
    const vbv::Report r = vbv::check(params(), c.pictures);
    EXPECT_EQ(r.underflows, c.underflows) << vbv::describe(r);
    EXPECT_EQ(r.overflows, c.overflows) << vbv::describe(r);
    EXPECT_EQ(r.delay_mismatches, c.mismatches) << vbv::describe(r);
    EXPECT_EQ(r.first_violation, c.first_violation) << vbv::describe(r);
}

INSTANTIATE_TEST_SUITE_P(Streams, VbvChecker, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VbvChecker, StopsAtTheFirstVariableRateDelay) {
    std::vector<vbv::CodedPicture> p = constant_rate(steady(10, int64_t(kBytesPerFrame)), 0.04);
    for (size_t i = 6; i < p.size(); ++i) p[i].vbv_delay = vbv::kVariableRateDelay;
    const vbv::Report r = vbv::check(params(), p);
    EXPECT_TRUE(r.constant_rate);
    EXPECT_EQ(r.checked, 6);
    EXPECT_TRUE(r.ok()) << vbv::describe(r);
}

}  // namespace
