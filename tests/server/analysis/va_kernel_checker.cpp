// Kernel checker of the analysis kernels: every kernel of every set against the portable set on
// random inputs, edge values, every alignment and split fields; outputs must be byte-identical,
// and guard bands around every output (before and after each line, statistics record run,
// analysis plane and picture) must come back untouched.
//
// The seed is printed; NOL_CHECKASM_SEED=<n> repeats a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "va_kernels.h"
#include "va_test_util.h"

namespace {

constexpr size_t kGuard = 64;
constexpr int kIterations = 300;

uint32_t seed() {
    static const uint32_t s = [] {
        const char* env = std::getenv("NOL_CHECKASM_SEED");
        const uint32_t v = env && *env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0))
                                       : std::random_device{}();
        std::printf("analysis kernel checker: seed %u (NOL_CHECKASM_SEED=%u repeats this run)\n", v,
                    v);
        return v;
    }();
    return s;
}

class Rng {
  public:
    explicit Rng(uint32_t s) : g_(s) {}
    uint32_t u32() { return g_(); }
    int range(int lo, int hi) { return lo + static_cast<int>(g_() % uint32_t(hi - lo + 1)); }
    bool coin() { return (g_() & 1) != 0; }

  private:
    std::mt19937 g_;
};

// A byte buffer with guard bands of random canary bytes on both sides.
class Guarded {
  public:
    Guarded(size_t bytes, Rng& rng) : storage_(bytes + 2 * kGuard) {
        for (auto& b : storage_) b = static_cast<uint8_t>(rng.u32());
        canary_.assign(storage_.begin(), storage_.end());
    }
    uint8_t* data() { return storage_.data() + kGuard; }
    size_t size() const { return storage_.size() - 2 * kGuard; }
    const std::vector<uint8_t>& storage() const { return storage_; }
    bool guards_intact() const {
        const size_t end = storage_.size() - kGuard;
        return std::memcmp(storage_.data(), canary_.data(), kGuard) == 0 &&
               std::memcmp(storage_.data() + end, canary_.data() + end, kGuard) == 0;
    }

  private:
    std::vector<uint8_t> storage_, canary_;
};

// Picture bytes: random, flat, small noise around a level, or even/odd line stripes.
void fill_picture(Rng& rng, uint8_t* p, size_t n, int32_t pitch, int mode) {
    const int level = rng.range(0, 255);
    for (size_t i = 0; i < n; ++i) {
        switch (mode) {
            case 0:
                p[i] = static_cast<uint8_t>(rng.u32());
                break;
            case 1:
                p[i] = static_cast<uint8_t>(level);
                break;
            case 2:
                p[i] = static_cast<uint8_t>(std::clamp(level + rng.range(-6, 6), 0, 255));
                break;
            default:
                p[i] = ((i / size_t(pitch)) & 1) ? 255 : 0;
                break;
        }
    }
}

// Taps: a symmetric low-pass, random symmetric taps summing to 4096, or any 16-bit values.
void fill_taps(Rng& rng, int16_t* block, int mode) {
    std::memset(block, 0, 80 * sizeof(int16_t));
    int16_t* c = block + VE_TAP_BLOCK_FIRST;
    int32_t sum = 0;
    for (int k = 0; k < 7; ++k) {
        c[k] = c[14 - k] = static_cast<int16_t>(mode == 0   ? rng.range(-40, 400)
                                                : mode == 1 ? rng.range(-2000, 2000)
                                                            : static_cast<int16_t>(rng.u32()));
        sum += 2 * c[k];
    }
    c[7] = mode == 2 ? static_cast<int16_t>(rng.u32()) : static_cast<int16_t>(4096 - sum);
}

class Checker : public ::testing::TestWithParam<const ve_analysis_kernel_set*> {
  protected:
    const ve_analysis_kernel_set& ref() { return *ve_get_analysis_kernels(VE_KERNELS_PORTABLE); }
    const ve_analysis_kernel_set& set() { return *GetParam(); }
    Rng rng_{seed() ^ 0x9E3779B9u};
};

// Runs a line operation of both sets on identical random lines of random length and alignment.
template <class Call>
void check_line_operation(Rng& rng, Call call) {
    for (int it = 0; it < kIterations; ++it) {
        const int32_t bytes = it < 8 ? it : rng.range(1, 1600);
        const size_t offset = size_t(rng.range(0, 15));
        Guarded a(size_t(bytes) + offset, rng);
        Guarded b = a;
        fill_picture(rng, a.data() + offset, size_t(bytes), 64, rng.range(0, 2));
        std::memcpy(b.data(), a.data(), a.size());
        const uint32_t choice = rng.u32();
        call(true, a.data() + offset, bytes, choice);
        call(false, b.data() + offset, bytes, choice);
        ASSERT_EQ(a.storage(), b.storage()) << "bytes " << bytes << " offset " << offset;
        ASSERT_TRUE(b.guards_intact()) << "bytes " << bytes;
    }
}

TEST_P(Checker, LineFill) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    check_line_operation(rng_, [&](bool is_ref, uint8_t* line, int32_t bytes, uint32_t pattern) {
        (is_ref ? ref() : set()).line_fill(line, bytes, pattern);
    });
}

TEST_P(Checker, LineMonochrome) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    check_line_operation(rng_, [&](bool is_ref, uint8_t* line, int32_t bytes, uint32_t) {
        (is_ref ? ref() : set()).line_monochrome(line, bytes);
    });
}

TEST_P(Checker, LineHfilter) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    int16_t taps[80];
    check_line_operation(rng_, [&](bool is_ref, uint8_t* line, int32_t bytes, uint32_t choice) {
        if (is_ref) {
            Rng tap_rng(choice);
            fill_taps(tap_rng, taps, int(choice % 3));
        }
        (is_ref ? ref() : set()).line_hfilter(line, bytes, taps);
    });
}

// Runs a row operation of both sets on identical pictures; compares pictures, statistics and
// planes with their guard bands.
void check_row_operation(Rng& rng, const ve_analysis_kernel_set& ref,
                         const ve_analysis_kernel_set& set, bool smooth, int32_t weights) {
    for (int it = 0; it < kIterations / 3; ++it) {
        const int32_t mbw = rng.range(1, 48), rows = rng.range(1, 3), row = rng.range(0, rows - 1);
        const bool split = rng.coin();
        const int mode = rng.range(0, 3);
        const uint8_t lt =
            static_cast<uint8_t>(rng.range(0, 3) == 0 ? rng.range(0, 2) : rng.range(0, 255));
        const uint8_t ct = static_cast<uint8_t>(rng.coin() ? lt : rng.range(0, 255));
        va_test::TestPicture pa(mbw, rows, split), pb(mbw, rows, split);
        fill_picture(rng, pa.frame_a().data(), pa.frame_a().size(), pa.pitch(), mode);
        fill_picture(rng, pa.frame_b().data(), pa.frame_b().size(), pa.pitch(), mode);
        pb.frame_a() = pa.frame_a();
        pb.frame_b() = pa.frame_b();
        const std::vector<int32_t> table = va_test::row_table(row, mbw, pa.pitch());
        Guarded stats_a(sizeof(ve_mb_row_stat) * size_t(mbw), rng), plane_a(57344, rng);
        Guarded stats_b = stats_a, plane_b = plane_a;
        auto run = [&](const ve_analysis_kernel_set& s, va_test::TestPicture& p, Guarded& st,
                       Guarded& pl) {
            auto* out = reinterpret_cast<ve_mb_row_stat*>(st.data());
            if (smooth) {
                s.mbrow_vfilter[weights](out, table.data(), mbw, p.top(), p.bottom(), p.pitch(),
                                         pl.data(), lt, ct);
            } else {
                s.mbrow_stats[weights](out, table.data(), mbw, p.top(), p.bottom(), p.pitch(),
                                       pl.data());
            }
        };
        run(ref, pa, stats_a, plane_a);
        run(set, pb, stats_b, plane_b);
        const std::string where = "mbw " + std::to_string(mbw) + " row " + std::to_string(row) +
                                  " split " + std::to_string(split) + " mode " +
                                  std::to_string(mode) + " thresholds " + std::to_string(lt) + "/" +
                                  std::to_string(ct);
        ASSERT_EQ(pa.frame_a(), pb.frame_a()) << where;
        ASSERT_EQ(pa.frame_b(), pb.frame_b()) << where;
        ASSERT_EQ(stats_a.storage(), stats_b.storage()) << where;
        ASSERT_EQ(plane_a.storage(), plane_b.storage()) << where;
        ASSERT_TRUE(stats_b.guards_intact() && plane_b.guards_intact()) << where;
    }
}

TEST_P(Checker, RowStatsFrame) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    check_row_operation(rng_, ref(), set(), false, VE_MBROW_FRAME);
}
TEST_P(Checker, RowStatsField) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    check_row_operation(rng_, ref(), set(), false, VE_MBROW_FIELD);
}
TEST_P(Checker, RowVfilterFrame) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    check_row_operation(rng_, ref(), set(), true, VE_MBROW_FRAME);
}
TEST_P(Checker, RowVfilterField) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    check_row_operation(rng_, ref(), set(), true, VE_MBROW_FIELD);
}

// Runs a line measure of both sets on three identical random lines (any alignment, 1 to 24 units,
// pictures from random bytes to near-flat noise); the sums must agree and the lines stay untouched.
template <class Sums, class Call>
void check_line_measure(Rng& rng, Call call) {
    for (int it = 0; it < kIterations; ++it) {
        const int32_t units = it < 4 ? it + 1 : rng.range(1, 24);
        const size_t bytes = size_t(units) * I32_UNIT_BYTES;
        Guarded a(bytes + 15, rng), b(bytes + 15, rng), c(bytes + 15, rng);
        const size_t oa = size_t(rng.range(0, 15)), ob = size_t(rng.range(0, 15)),
                     oc = size_t(rng.range(0, 15));
        const int mode = rng.range(0, 2);
        fill_picture(rng, a.data() + oa, bytes, 64, mode);
        fill_picture(rng, b.data() + ob, bytes, 64, mode);
        fill_picture(rng, c.data() + oc, bytes, 64, mode);
        const std::vector<uint8_t> before_a = a.storage(), before_b = b.storage(),
                                   before_c = c.storage();
        Sums ref_out{}, set_out{};
        call(true, a.data() + oa, b.data() + ob, c.data() + oc, units, &ref_out);
        call(false, a.data() + oa, b.data() + ob, c.data() + oc, units, &set_out);
        ASSERT_EQ(std::memcmp(&ref_out, &set_out, sizeof ref_out), 0)
            << "units " << units << " mode " << mode;
        ASSERT_TRUE(a.storage() == before_a && b.storage() == before_b && c.storage() == before_c);
    }
}

TEST_P(Checker, PulldownDifference) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    check_line_measure<i32_diff_sums>(
        rng_, [&](bool is_ref, const uint8_t* r, const uint8_t* x, const uint8_t* y, int32_t units,
                  i32_diff_sums* out) { (is_ref ? ref() : set()).i32_diff(r, x, y, units, out); });
}

TEST_P(Checker, PulldownComb) {
    SCOPED_TRACE("seed " + std::to_string(seed()));
    check_line_measure<i32_comb_sums>(
        rng_, [&](bool is_ref, const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t units,
                  i32_comb_sums* out) { (is_ref ? ref() : set()).i32_comb(a, b, c, units, out); });
}

std::vector<const ve_analysis_kernel_set*> sets_to_check() {
    std::vector<const ve_analysis_kernel_set*> v = va_test::available_sets();
    v.erase(v.begin());  // the portable set is the reference
    return v;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Checker);
INSTANTIATE_TEST_SUITE_P(Sets, Checker, ::testing::ValuesIn(sets_to_check()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
