// Kernel checker: every kernel of every set against the portable set, on random inputs, edge
// values and every allowed alignment; byte-identical results are required (outputs, results,
// and the coefficient blocks the kernels leave behind).
//
// Every output buffer has guard bands on both sides; a store past either end fails the check.
// The random inputs follow a seed that each test prints (NOL_CHECKASM_SEED=N or --seed=N
// repeats a run). With --bench (or NOL_CHECKASM_BENCH=1) it also times each kernel of each set and
// prints nanoseconds per call; nothing is asserted about speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "NolUtils.h"
#include "kernel_test_util.h"
#include "ve_kernels.h"

namespace {

using vk_test::Buf;

// Set in main before the tests start and read only by bench(), which returns at once while it is
// false.
bool g_bench = false;
// Input patterns are chosen by dividing the iteration number, so the count has to cover whole
// cycles. The longest cycle, in the forward transform tests, is 4 x 4 x 3 x 3 = 144 iterations,
// which 1500 iterations run through ten times.
constexpr int kIterations = 1500;

// All inputs come from one mt19937 stream per object, and each helper takes its values from that
// stream in call order. Adding, removing or moving a draw therefore changes every later input for
// the same seed, and a seed noted from an earlier failure no longer leads to the same data.
class Rng {
  public:
    explicit Rng(unsigned seed) : g_(seed) {}
    uint32_t u32() { return g_(); }
    // Both ends are included: range(-3, 3) takes the draw modulo 7, giving 0 to 6, and adds -3. It
    // needs hi >= lo, since hi = lo - 1 would make the divisor zero, and hi - lo + 1 must fit in
    // an int.
    int range(int lo, int hi) {
        return lo + static_cast<int>(g_() % static_cast<uint32_t>(hi - lo + 1));
    }
    // Uses one whole draw for one bit, so a coin toss advances the stream as far as any other
    // draw.
    bool coin() { return (g_() & 1) != 0; }

  private:
    std::mt19937 g_;
};

// Sample bytes: random, flat edge values, alternating extremes, or random extremes.
void fill_bytes(Rng& rng, uint8_t* p, size_t n, int mode) {
    // Drawn once per call, before the loop, so that the whole buffer gets the same value in mode
    // 1. The other modes use up this draw too.
    const uint8_t flat = static_cast<uint8_t>(rng.coin() ? 0 : 255);
    for (size_t i = 0; i < n; ++i) {
        switch (mode) {
            case 0:
                p[i] = static_cast<uint8_t>(rng.u32());
                break;
            case 1:
                p[i] = flat;
                break;
            case 2:
                // Adding the row number i / 16 flips the phase on every 16-byte row, which gives a
                // checkerboard: byte 0 is 0 and byte 1 is 255, while byte 16 gives (1 + 16) % 2 =
                // 1, so 255, under the 0 above it. Neighbours differ both across and down.
                p[i] = (i / 16 + i) % 2 ? 255 : 0;
                break;
            default:
                p[i] = rng.coin() ? 255 : 0;
                break;
        }
    }
}

// Coefficients: full 16-bit range, the MPEG range, sparse large values, or 16-bit limits.
void fill_coeffs(Rng& rng, int16_t* p, size_t n, int mode) {
    // Eleven entries, indexed below by range(0, 10); a change in the length of the list needs the
    // same change there.
    static const int16_t limits[] = {-32768, -32767, -2049, -2048, -1,   0,
                                     1,      2047,   2048,  32766, 32767};
    for (size_t i = 0; i < n; ++i) {
        switch (mode) {
            case 0:
                p[i] = static_cast<int16_t>(rng.u32());
                break;
            case 1:
                p[i] = static_cast<int16_t>(rng.range(-2048, 2047));
                break;
            case 2:
                // About one coefficient in ten gets a value, the rest are zero. The second draw
                // happens only for those, so the number of draws per call varies.
                p[i] = rng.range(0, 9) == 0 ? static_cast<int16_t>(rng.range(-2048, 2047)) : 0;
                break;
            default:
                p[i] = limits[rng.range(0, 10)];
                break;
        }
    }
}

// Reciprocal table: a real one (random matrix, scale, kind, DC precision), random words, or
// 16-bit limits.
void fill_quant_table(Rng& rng, int16_t* t, int mode) {
    // The table is 256 words long in each mode. Mode 0 derives it from a matrix with entries of 8
    // to 255; mode 1 maps to the random words of fill_coeffs (its mode 0) and mode 2 to the limit
    // values (its mode 3).
    if (mode == 0) {
        uint8_t W[64];
        for (auto& w : W) w = static_cast<uint8_t>(rng.range(8, 255));
        vk_test::build_quant_table(t, W, rng.range(1, 112), rng.coin(), rng.range(0, 2));
    } else {
        fill_coeffs(rng, t, 256, mode == 1 ? 0 : 3);
    }
}

// Dither: zero, the amplitudes the tables use, or any 16-bit value.
void fill_dither(Rng& rng, int16_t* d, int mode) {
    for (int i = 0; i < 384; ++i) {
        switch (mode) {
            case 0:
                d[i] = 0;
                break;
            case 1:
                d[i] = static_cast<int16_t>(rng.range(-32, 32));
                break;
            default:
                d[i] = static_cast<int16_t>(rng.u32());
                break;
        }
    }
}

// Dequantisation row: W * quantiser_scale, or random words.
void fill_dequant(Rng& rng, int16_t* w, int mode) {
    if (mode == 0) {
        const int qs = rng.range(1, 112);
        // The largest product is 255 * 112 = 28560, which still fits in 16 bits, so this mode
        // never wraps to a negative weight.
        for (int i = 0; i < 64; ++i) w[i] = static_cast<int16_t>(rng.range(8, 255) * qs);
    } else {
        fill_coeffs(rng, w, 64, 0);
    }
}

// The outputs of the portable and the tested set: equal element by element, and neither set
// stored past either end (the guard bands around both are intact).
template <class T>
::testing::AssertionResult same(const char* what, const Buf<T>& a, const Buf<T>& b) {
    // Guards come before contents, and the portable buffer before the tested one, so an overrun is
    // reported as such and put down to the set that caused it.
    if (!a.guards_intact())
        return ::testing::AssertionFailure() << what << ": the portable set wrote outside it";
    if (!b.guards_intact())
        return ::testing::AssertionFailure() << what << ": the tested set wrote outside it";
    // The loop runs over a.size() only, so callers must pass two buffers of equal size. The unary
    // plus in the message promotes uint8_t to int; without it the samples would print as
    // characters.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure()
                   << what << " differs at " << i << ": portable " << +a[i] << ", tested " << +b[i];
    return ::testing::AssertionSuccess();
}

// The checker's seed: NOL_CHECKASM_SEED or --seed=N, else one from the clock; printed by every
// test so that a failure can be repeated.
unsigned g_seed = 0;
// Gives each test number its own stream from the one global seed. The arithmetic is unsigned and
// wraps, and the multiplier is odd, so different global seeds never fall on the same value for a
// given test. With seed 0 the result is just the test number.
unsigned seed_for(unsigned test) { return g_seed * 2654435761u + test; }

// Leaves out the portable set, recognised by its pointer, because comparing it with itself would
// prove nothing. The result is empty on a machine where no other set is available, which makes the
// fixture skip.
std::vector<const ve_kernel_set*> tested_sets() {
    std::vector<const ve_kernel_set*> v;
    for (const ve_kernel_set* s : vk_test::available_sets())
        if (s != ve_get_kernel_set(VE_KERNELS_PORTABLE)) v.push_back(s);
    return v;
}

// The calling thread's processor time in nanoseconds: on a shared machine the wall clock also
// counts the time other processes hold the processor.
double thread_ns() {
    timespec t{};
    // Processor time of the calling thread only, so a kernel that handed work to other threads
    // would look faster than it is.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Times fn() (processor time of this thread) and prints ns per call for the set.
void bench(const char* kernel, const ve_kernel_set* set, const std::function<void()>& fn) {
    // Returning here rather than at the call sites keeps the checks independent of the switch:
    // callers draw their timing inputs before calling and the timed functions draw nothing, so a
    // seed gives the same checks with and without --bench.
    if (!g_bench) return;
    // An untimed warm-up, so that caches, branch predictors and first-use costs do not count in
    // the first measured round.
    for (int i = 0; i < 1000; ++i) fn();
    int calls = 1000;
    double ns = 0;
    for (;;) {
        const double t0 = thread_ns();
        for (int i = 0; i < calls; ++i) fn();
        ns = thread_ns() - t0;
        // Accepts the round once it took more than 20 ms, long enough for the clock's resolution
        // not to matter. Otherwise the count grows fourfold: 1000, 4000, 16000 and so on. The
        // second condition ends the loop for a function that takes almost no time; the last
        // possible round has 65,536,000 calls, which still fits in an int.
        if (ns > 2e7 || calls > (1 << 24)) break;
        calls *= 4;
    }
    // Only the last, longest round counts. The figure includes the call through std::function and
    // whatever the lambda does besides the kernel, such as restoring its input, so it is best used
    // to compare sets with each other.
    std::printf("  %-28s %-5s %9.1f ns/call\n", kernel, set->name, ns / calls);
}

// The yardstick of all comparisons: its results are taken as the expected ones.
const ve_kernel_set* ref_set() { return ve_get_kernel_set(VE_KERNELS_PORTABLE); }

// ---------------------------------------------------------------------------------------------

class Checker : public ::testing::Test {
  protected:
    // Runs before each test of the fixture. The seed is printed first, so it appears in the log
    // even if the test then skips or crashes.
    void SetUp() override {
        std::printf("kernel checker seed %u (NOL_CHECKASM_SEED=%u repeats it)\n", g_seed, g_seed);
        sets_ = tested_sets();
        // A skip raised in SetUp keeps the test body from running, so the bodies may rely on at
        // least one set being present.
        if (sets_.empty()) GTEST_SKIP() << "no SIMD kernel set on this machine";
    }
    std::vector<const ve_kernel_set*> sets_;
};

// Runs the progressive and the interlaced loader of both sets on the same two source pointers and
// compares the returned activity as well as the 384 bytes written.
TEST_F(Checker, LoadMacroblock) {
    Rng rng(seed_for(101));
    for (bool interlaced : {false, true}) {
        const char* name = interlaced ? "load_mb_interlaced" : "load_mb_progressive";
        for (const ve_kernel_set* set : sets_) {
            // Picks the same kernel out of any set, so that the portable and the tested call
            // cannot drift apart. The other tests use the same pattern.
            auto pick = [&](const ve_kernel_set* s) {
                return interlaced ? s->load_mb_interlaced : s->load_mb_progressive;
            };
            for (int it = 0; it < kIterations; ++it) {
                // Pitch divisible by 16; the two field pointers either one line apart in one
                // frame or in two separate field buffers; both 16-byte aligned.
                const int pitch = 16 * rng.range(2, 64);
                const size_t off = 16 * static_cast<size_t>(rng.range(0, 3));
                // Seventeen lines instead of sixteen, because the second pointer may start one
                // line down and sixteen lines must still follow it. The 64 extra bytes lie beyond
                // the last line.
                Buf<uint8_t> frame(static_cast<size_t>(pitch) * 17 + 64, off);
                Buf<uint8_t> other(static_cast<size_t>(pitch) * 16 + 64, off);
                // The two buffers step through the four patterns at different speeds, so any 16
                // consecutive iterations contain all 16 pairs of patterns. The same scheme appears
                // in most loops below.
                fill_bytes(rng, frame.data(), frame.size(), it % 4);
                fill_bytes(rng, other.data(), other.size(), (it / 4) % 4);
                const uint8_t* first = frame.data();
                // Half of the iterations take the second field from an unrelated buffer, so a
                // kernel that derives the second pointer from the first instead of using the
                // argument gives a different block.
                const uint8_t* second = rng.coin() ? frame.data() + pitch : other.data();
                static const uint16_t sums[] = {0,     1,     127,   128,   25727,
                                                25728, 65280, 65407, 65408, 65535};
                const uint16_t sum =
                    it % 3 ? static_cast<uint16_t>(rng.u32()) : sums[rng.range(0, 9)];
                // Fresh outputs for each iteration, so a result left over from an earlier one
                // cannot hide a store that is missing now.
                Buf<uint8_t> a(384), b(384);
                const uint32_t ra = pick(ref_set())(first, second, pitch, a.data(), sum);
                const uint32_t rb = pick(set)(first, second, pitch, b.data(), sum);
                // An ASSERT ends the test at the first mismatch, so the printed iteration is the
                // earliest one that fails.
                ASSERT_EQ(ra, rb) << name << " " << set->name << " activity, iteration " << it;
                ASSERT_TRUE(same("source block", a, b)) << name << " " << set->name;
            }
            Buf<uint8_t> frame(960 * 16), out(384);
            fill_bytes(rng, frame.data(), frame.size(), 0);
            for (const ve_kernel_set* s : {ref_set(), set})
                bench(name, s,
                      [&] { pick(s)(frame.data(), frame.data() + 960, 960, out.data(), 30000); });
        }
    }
}

// These kernels are compared by their return values alone: the metric reads one macroblock, the
// score a source and its prediction.
TEST_F(Checker, DctTypeDecisions) {
    Rng rng(seed_for(202));
    for (const ve_kernel_set* set : sets_) {
        Buf<uint8_t> src(384), pred(384);
        for (int it = 0; it < kIterations; ++it) {
            fill_bytes(rng, src.data(), 384, it % 4);
            fill_bytes(rng, pred.data(), 384, (it / 4) % 4);
            // Independent patterns give large differences; this step overwrites the prediction
            // with one within 3 of the source. Since 7 shares no factor with 4, these cases meet
            // all source patterns: iterations 0, 7, 14 and 21 have patterns 0, 3, 2 and 1. The
            // clamp stops 255 + 3 from wrapping round to 2, which would be a large difference
            // again.
            if (it % 7 == 0)  // residuals of small size
                for (int i = 0; i < 384; ++i)
                    pred[i] = static_cast<uint8_t>(std::clamp(src[i] + rng.range(-3, 3), 0, 255));
            ASSERT_EQ(ref_set()->dct_type_metric(src.data()), set->dct_type_metric(src.data()))
                << set->name << " iteration " << it;
            ASSERT_EQ(ref_set()->inter_score(src.data(), pred.data()),
                      set->inter_score(src.data(), pred.data()))
                << set->name << " iteration " << it;
        }
        for (const ve_kernel_set* s : {ref_set(), set}) {
            bench("dct_type_metric", s, [&] { s->dct_type_metric(src.data()); });
            bench("inter_score", s, [&] { s->inter_score(src.data(), pred.data()); });
        }
    }
}

// Compares the whole-macroblock transforms: six blocks of 64 levels for intra and inter, frame and
// field, and for inter also the returned pattern.
TEST_F(Checker, ForwardTransforms) {
    Rng rng(seed_for(303));
    for (const ve_kernel_set* set : sets_) {
        for (int kind = 0; kind < 4;
             ++kind) {  // intra frame, intra field, inter frame, inter field
            static const char* names[] = {"intra_transform_frame", "intra_transform_field",
                                          "inter_transform_frame", "inter_transform_field"};
            // Kinds 0 and 1 are intra, 2 and 3 inter, and the odd ones are field; the order must
            // match the names array above.
            const bool intra = kind < 2, field = kind % 2 == 1;
            Buf<int16_t> table(256), dither(384), a(384), b(384);
            for (int it = 0; it < kIterations; ++it) {
                // Source and prediction at any alignment; blocks and tables 16-byte aligned.
                Buf<uint8_t> src(384, static_cast<size_t>(rng.range(0, 15)));
                // Drawn separately from the source offset, so the two inputs are usually
                // misaligned by different amounts.
                Buf<uint8_t> pred(384, static_cast<size_t>(rng.range(0, 15)));
                fill_bytes(rng, src.data(), 384, it % 4);
                fill_bytes(rng, pred.data(), 384, (it / 4) % 4);
                if (it % 5 == 0)
                    for (int i = 0; i < 384; ++i)
                        pred[i] =
                            static_cast<uint8_t>(std::clamp(src[i] + rng.range(-2, 2), 0, 255));
                // The table mode changes after each full cycle of 16 sample patterns and the
                // dither mode after each 48 iterations, so 144 iterations meet every combination.
                // Iteration 101, for example, has source pattern 1, prediction pattern 1, table
                // mode 0 and dither mode 2.
                fill_quant_table(rng, table.data(), (it / 16) % 3);
                fill_dither(rng, dither.data(), (it / 48) % 3);
                // The two outputs start with different values on purpose: a level that neither set
                // writes stays 0x5555 in one and 0x2222 in the other, and the comparison fails.
                // Equal fills would let such a gap pass.
                a.fill(0x5555);
                b.fill(0x2222);
                if (intra) {
                    auto pick = [&](const ve_kernel_set* s) {
                        return field ? s->intra_transform_field : s->intra_transform_frame;
                    };
                    pick(ref_set())(a.data(), src.data(), table.data(), dither.data());
                    pick(set)(b.data(), src.data(), table.data(), dither.data());
                } else {
                    auto pick = [&](const ve_kernel_set* s) {
                        return field ? s->inter_transform_field : s->inter_transform_frame;
                    };
                    // Both sets get the same source, prediction, table and dither and differ only
                    // in the output buffer, so any difference comes from the kernel itself.
                    const int32_t ca = pick(ref_set())(a.data(), src.data(), pred.data(),
                                                       table.data(), dither.data());
                    const int32_t cb =
                        pick(set)(b.data(), src.data(), pred.data(), table.data(), dither.data());
                    ASSERT_EQ(ca, cb)
                        << names[kind] << " " << set->name << " cbp, iteration " << it;
                }
                ASSERT_TRUE(same("levels", a, b))
                    << names[kind] << " " << set->name << " iteration " << it;
            }
            Buf<uint8_t> src(384), pred(384);
            fill_bytes(rng, src.data(), 384, 0);
            // No clamp here, so 254 + 4 wraps to 2; the data is used for timing only and no result
            // is compared.
            for (int i = 0; i < 384; ++i) pred[i] = static_cast<uint8_t>(src[i] + rng.range(-4, 4));
            fill_quant_table(rng, table.data(), 0);
            fill_dither(rng, dither.data(), 1);
            for (const ve_kernel_set* s : {ref_set(), set}) {
                bench(names[kind], s, [&] {
                    if (intra) {
                        (field ? s->intra_transform_field : s->intra_transform_frame)(
                            a.data(), src.data(), table.data(), dither.data());
                    } else {
                        (field ? s->inter_transform_field : s->inter_transform_frame)(
                            a.data(), src.data(), pred.data(), table.data(), dither.data());
                    }
                });
            }
        }
    }
}

// Does the same for the single-block steps, which write 64 levels. Note the argument order: these
// take the output after the samples, while the macroblock transforms take it first.
TEST_F(Checker, ForwardBlockSteps) {
    Rng rng(seed_for(404));
    for (const ve_kernel_set* set : sets_) {
        for (int kind = 0; kind < 4; ++kind) {
            static const char* names[] = {"intra_fdct_block", "intra_fdct_field_block",
                                          "inter_fdct_block", "inter_fdct_field_block"};
            const bool intra = kind < 2, field = kind % 2 == 1;
            Buf<int16_t> table(256), dither(384), a(64), b(64);
            for (int it = 0; it < kIterations; ++it) {
                Buf<uint8_t> src(256, static_cast<size_t>(rng.range(0, 15)));
                Buf<uint8_t> pred(256, static_cast<size_t>(rng.range(0, 15)));
                fill_bytes(rng, src.data(), 256, it % 4);
                fill_bytes(rng, pred.data(), 256, (it / 4) % 4);
                // Every third iteration makes the prediction equal to the source, so that the
                // residual is exactly zero, a case that two independent random buffers practically
                // never produce.
                if (it % 3 == 0) std::memcpy(pred.data(), src.data(), 256);
                fill_quant_table(rng, table.data(), (it / 16) % 3);
                fill_dither(rng, dither.data(), (it / 48) % 3);
                // Both stay 0 for the intra kinds, which set no result here. The comparison after
                // the branches then holds trivially and the check rests on the levels.
                int32_t ra = 0, rb = 0;
                if (intra) {
                    auto pick = [&](const ve_kernel_set* s) {
                        return field ? s->intra_fdct_field_block : s->intra_fdct_block;
                    };
                    pick(ref_set())(src.data(), a.data(), table.data(), dither.data());
                    pick(set)(src.data(), b.data(), table.data(), dither.data());
                } else {
                    auto pick = [&](const ve_kernel_set* s) {
                        return field ? s->inter_fdct_field_block : s->inter_fdct_block;
                    };
                    ra = pick(ref_set())(src.data(), pred.data(), a.data(), table.data(),
                                         dither.data());
                    rb = pick(set)(src.data(), pred.data(), b.data(), table.data(), dither.data());
                }
                ASSERT_EQ(ra, rb) << names[kind] << " " << set->name << " iteration " << it;
                ASSERT_TRUE(same("levels", a, b))
                    << names[kind] << " " << set->name << " iteration " << it;
            }
        }
    }
}

// Runs dequantisation and reconstruction of one macroblock into luma and chroma planes and
// compares the whole planes, not just the samples of the block, together with the coefficient
// blocks afterwards.
TEST_F(Checker, IntraReconstruction) {
    Rng rng(seed_for(505));
    static const char* names[] = {"intra_reconstruct_frame", "intra_reconstruct_field",
                                  "intra_reconstruct_mpeg1"};
    for (const ve_kernel_set* set : sets_) {
        for (int kind = 0; kind < 3; ++kind) {
            auto pick = [&](const ve_kernel_set* s) {
                return kind == 0   ? s->intra_reconstruct_frame
                       : kind == 1 ? s->intra_reconstruct_field
                                   : s->intra_reconstruct_mpeg1;
            };
            // The random coefficients stay in `in`; each set works on its own copy, because the
            // blocks are handed over writable and their final state is part of the comparison.
            Buf<int16_t> in(384), ba(384), bb(384), dq(64);
            for (int it = 0; it < kIterations; ++it) {
                // Half of the iterations use a pitch of 960, the others anything from 16 to 80,
                // odd values included. At 16 the luma rows touch, so a store too wide runs into
                // the next row.
                const int pitch = rng.coin() ? 960 : rng.range(16, 80);
                const size_t loff = static_cast<size_t>(rng.range(0, 15));
                const size_t coff = static_cast<size_t>(rng.range(0, 15));
                // Sixteen luma rows or eight chroma rows at full pitch, plus 16 bytes that belong
                // to the plane but to no row. A store just past the last row lands there and shows
                // up in the comparison with the other set.
                const size_t lsize = static_cast<size_t>(pitch) * 16 + 16,
                             csize = static_cast<size_t>(pitch) * 8 + 16;
                // One chroma buffer holds both planes, the second starting at csize, so a single
                // comparison covers both.
                Buf<uint8_t> la(lsize, loff), lb(lsize, loff), ca(2 * csize, coff),
                    cb(2 * csize, coff);
                // Both copies must start out identical, because all bytes are compared, including
                // the gaps between rows. The background changes with the iteration, so a stray
                // store cannot match it each time; memset keeps only the low byte, so iteration 7
                // gives 270, stored as 14.
                std::memset(la.data(), it * 37 + 11, lsize);  // stray writes show as differences
                std::memcpy(lb.data(), la.data(), lsize);
                std::memset(ca.data(), it * 53 + 5, 2 * csize);
                std::memcpy(cb.data(), ca.data(), 2 * csize);
                fill_coeffs(rng, in.data(), 384, it % 4);
                // Switches between real weights and random words after every four iterations, that
                // is, after each round of the four coefficient patterns.
                fill_dequant(rng, dq.data(), (it / 4) % 2);
                // 768 bytes are the 384 coefficients of two bytes each.
                std::memcpy(ba.data(), in.data(), 768);
                std::memcpy(bb.data(), in.data(), 768);
                pick(ref_set())(ba.data(), dq.data(), la.data(), pitch, ca.data(),
                                ca.data() + csize, pitch);
                pick(set)(bb.data(), dq.data(), lb.data(), pitch, cb.data(), cb.data() + csize,
                          pitch);
                ASSERT_TRUE(same("luma", la, lb))
                    << names[kind] << " " << set->name << " iteration " << it;
                ASSERT_TRUE(same("chroma", ca, cb))
                    << names[kind] << " " << set->name << " iteration " << it;
                ASSERT_TRUE(same("blocks", ba, bb))
                    << names[kind] << " " << set->name << " iteration " << it;
            }
            // For the timing, the two chroma planes lie side by side in the same rows: pitch 960
            // with the second plane 480 bytes in, unlike the separate planes of the checks above.
            Buf<uint8_t> luma(960 * 16), chroma(960 * 8);
            fill_coeffs(rng, in.data(), 384, 2);
            fill_dequant(rng, dq.data(), 0);
            for (const ve_kernel_set* s : {ref_set(), set})
                bench(names[kind], s, [&] {
                    // Restores the coefficients before each call, so that the work does not depend
                    // on what the previous call left in the block. The copy is part of the
                    // measured time, equally for both sets.
                    std::memcpy(ba.data(), in.data(), 768);
                    pick(s)(ba.data(), dq.data(), luma.data(), 960, chroma.data(),
                            chroma.data() + 480, 960);
                });
        }
    }
}

// Checks three kernels on one set of buffers: the two reconstructions, which take a pattern,
// coefficients and a prediction, and the plain store, which takes the prediction alone.
TEST_F(Checker, InterReconstructionAndStore) {
    Rng rng(seed_for(606));
    for (const ve_kernel_set* set : sets_) {
        for (int kind = 0; kind < 3; ++kind) {  // frame, field, store
            static const char* names[] = {"inter_reconstruct_frame", "inter_reconstruct_field",
                                          "store_mb"};
            Buf<int16_t> in(384), ba(384), bb(384);
            Buf<uint8_t> pred(384);
            for (int it = 0; it < kIterations; ++it) {
                // The store needs aligned luma rows; the reconstructions take any destination.
                const int pitch =
                    kind == 2 ? 16 * rng.range(1, 60) : (rng.coin() ? 960 : rng.range(16, 80));
                // Luma stays aligned for the store, whose pitch is a multiple of 16 too, so all
                // its luma rows are aligned. Chroma gets any offset for all three kinds.
                const size_t loff = kind == 2 ? 0 : static_cast<size_t>(rng.range(0, 15));
                const size_t coff = static_cast<size_t>(rng.range(0, 15));
                const size_t lsize = static_cast<size_t>(pitch) * 16 + 16,
                             csize = static_cast<size_t>(pitch) * 8 + 16;
                Buf<uint8_t> la(lsize, loff), lb(lsize, loff), ca(2 * csize, coff),
                    cb(2 * csize, coff);
                std::memset(la.data(), it * 37 + 11, lsize);  // stray writes show as differences
                std::memcpy(lb.data(), la.data(), lsize);
                std::memset(ca.data(), it * 53 + 5, 2 * csize);
                std::memcpy(cb.data(), ca.data(), 2 * csize);
                fill_bytes(rng, pred.data(), 384, it % 4);
                fill_coeffs(rng, in.data(), 384, (it / 4) % 4);
                std::memcpy(ba.data(), in.data(), 768);
                std::memcpy(bb.data(), in.data(), 768);
                // Only the low six bits of the pattern count.
                const int32_t cbp = static_cast<int32_t>(rng.u32() & (it % 2 ? 63u : 0xFFFFFFFFu));
                // By now the pattern is clean, below 64, in odd iterations and has random upper
                // bits in even ones. A kernel that tests the whole word instead of its low six
                // bits would go wrong in the even ones.
                if (kind == 2) {
                    ref_set()->store_mb(pred.data(), la.data(), pitch, ca.data(), ca.data() + csize,
                                        pitch);
                    set->store_mb(pred.data(), lb.data(), pitch, cb.data(), cb.data() + csize,
                                  pitch);
                } else {
                    auto pick = [&](const ve_kernel_set* s) {
                        return kind == 1 ? s->inter_reconstruct_field : s->inter_reconstruct_frame;
                    };
                    pick(ref_set())(ba.data(), cbp, pred.data(), la.data(), pitch, ca.data(),
                                    ca.data() + csize, pitch);
                    pick(set)(bb.data(), cbp, pred.data(), lb.data(), pitch, cb.data(),
                              cb.data() + csize, pitch);
                }
                ASSERT_TRUE(same("luma", la, lb))
                    << names[kind] << " " << set->name << " iteration " << it;
                ASSERT_TRUE(same("chroma", ca, cb))
                    << names[kind] << " " << set->name << " iteration " << it;
                // For the store this holds trivially, since it gets no coefficients and both
                // copies stay as they were. For the reconstructions it compares what each kernel
                // left in the blocks.
                ASSERT_TRUE(same("blocks", ba, bb))
                    << names[kind] << " " << set->name << " iteration " << it;
            }
            Buf<uint8_t> luma(960 * 16), chroma(960 * 8);
            fill_coeffs(rng, in.data(), 384, 2);
            for (const ve_kernel_set* s : {ref_set(), set})
                bench(names[kind], s, [&] {
                    if (kind == 2) {
                        s->store_mb(pred.data(), luma.data(), 960, chroma.data(),
                                    chroma.data() + 480, 960);
                    } else {
                        // As in the intra timing, each call starts from the same coefficients. The
                        // pattern passed below is 63, all six low bits set, so that no block is
                        // left out by the pattern.
                        std::memcpy(ba.data(), in.data(), 768);
                        (kind == 1 ? s->inter_reconstruct_field : s->inter_reconstruct_frame)(
                            ba.data(), 63, pred.data(), luma.data(), 960, chroma.data(),
                            chroma.data() + 480, 960);
                    }
                });
        }
    }
}

// Checks the single-block step: 64 coefficients and a prediction go in, eight rows of samples come
// out.
TEST_F(Checker, InterBlockSteps) {
    Rng rng(seed_for(707));
    for (const ve_kernel_set* set : sets_) {
        for (bool field : {false, true}) {
            const char* name = field ? "inter_idct_add_field_block" : "inter_idct_add_block";
            auto pick = [&](const ve_kernel_set* s) {
                return field ? s->inter_idct_add_field_block : s->inter_idct_add_block;
            };
            Buf<int16_t> in(64), ba(64), bb(64);
            for (int it = 0; it < kIterations; ++it) {
                // Starts at 8, where the rows follow each other without a gap and a store wider
                // than the block damages the next row.
                const int pitch = rng.range(8, 64);
                Buf<uint8_t> pred(256, static_cast<size_t>(rng.range(0, 15)));
                Buf<uint8_t> da(static_cast<size_t>(pitch) * 8 + 8,
                                static_cast<size_t>(rng.range(0, 15)));
                Buf<uint8_t> db(da.size(), 0);
                fill_bytes(rng, pred.data(), 256, it % 4);
                // The destination starts as random bytes and is copied for the second set, so that
                // bytes outside the block can be compared as well.
                fill_bytes(rng, da.data(), da.size(), 0);
                std::memcpy(db.data(), da.data(), da.size());
                fill_coeffs(rng, in.data(), 64, (it / 4) % 4);
                // 128 bytes are the 64 coefficients of two bytes each.
                std::memcpy(ba.data(), in.data(), 128);
                std::memcpy(bb.data(), in.data(), 128);
                pick(ref_set())(ba.data(), pred.data(), da.data(), pitch);
                pick(set)(bb.data(), pred.data(), db.data(), pitch);
                ASSERT_TRUE(same("samples", da, db))
                    << name << " " << set->name << " iteration " << it;
                ASSERT_TRUE(same("block", ba, bb))
                    << name << " " << set->name << " iteration " << it;
            }
            Buf<uint8_t> pred(256), dst(960 * 16);
            fill_coeffs(rng, in.data(), 64, 2);
            for (const ve_kernel_set* s : {ref_set(), set})
                bench(name, s, [&] {
                    std::memcpy(ba.data(), in.data(), 128);
                    pick(s)(ba.data(), pred.data(), dst.data(), 960);
                });
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Motion refinement and prediction kernels. The reference plane has room around the block for
// every candidate a kernel may read (a few lines and samples beyond the block on every side).

constexpr int kPlaneLines = 64;
// With 64 lines in the plane and 16 in the block, 24 lines remain above and 24 below.
constexpr int kBlockLine = 24;  // the block's first line inside the plane

// A reference plane of `pitch` bytes a line whose block starts at column `column`.
struct Plane {
    // In the initialisers `pitch` means the parameter, not the member of the same name.
    Plane(Rng& rng, int pitch, int column, int mode)
        : pitch(pitch), bytes(static_cast<size_t>(pitch) * kPlaneLines) {
        fill_bytes(rng, bytes.data(), bytes.size(), mode);
        // This pointer leads into the object's own buffer. A copied Plane would still point into
        // the buffer of the original, so planes are created in place and used where they stand.
        block = bytes.data() + static_cast<ptrdiff_t>(kBlockLine) * pitch + column;
    }
    int pitch;
    Buf<uint8_t> bytes;
    uint8_t* block;
};

// A motion record around a random vector with random limits (sometimes pinned at a limit).
ve_mv_record random_record(Rng& rng, bool field) {
    // The braces zero the whole record, so members not set below, the reference and prediction
    // pointers among them, start as zero or null and are equal in both copies.
    ve_mv_record r{};
    // Vertical vectors move in steps of 4 for fields and 2 for frames, so they start between -8
    // and 8 or between -4 and 4.
    const int step = field ? 4 : 2;
    r.vertical = step * rng.range(-2, 2);
    r.horizontal = 2 * rng.range(-2, 2);
    // A limit either equals the vector or lies one to three steps away, shifted by 0 or 1 so that
    // it can fall between steps. For a field vector of 4 with two steps and a shift of 1, the
    // minimum is 4 - (8 - 1) = -3, and the maximum is 4 + (8 + 1) = 13. The smallest distance is 2
    // - 1 = 1, so the vector never starts outside its limits.
    r.vertical_min = r.vertical - (rng.coin() ? 0 : step * rng.range(1, 3) - rng.range(0, 1));
    r.vertical_max = r.vertical + (rng.coin() ? 0 : step * rng.range(1, 3) + rng.range(0, 1));
    r.horizontal_min = r.horizontal - (rng.coin() ? 0 : rng.range(1, 6));
    r.horizontal_max = r.horizontal + (rng.coin() ? 0 : rng.range(1, 6));
    r.left_cost = r.right_cost = static_cast<uint32_t>(rng.u32() & 0xFFFF);
    r.initial_cost = 12345;
    r.zero_vector_cost = 0x20000;
    return r;
}

// Records compared field by field, pointers as offsets from their own buffers.
::testing::AssertionResult same_record(const ve_mv_record& a, const ve_mv_record& b,
                                       const uint8_t* base_a, const uint8_t* base_b,
                                       const uint8_t* scratch_a, const uint8_t* scratch_b) {
    // The two runs may use separate buffers, so raw addresses would differ even for equal results.
    // A null pointer becomes -1000000, far outside the offsets these small buffers allow, so null
    // and non-null never compare equal.
    auto offset = [](const uint8_t* p, const uint8_t* base) { return p ? p - base : -1000000; };
    const struct {
        const char* name;
        int64_t a, b;
    } fields[] = {
        {"vertical", a.vertical, b.vertical},
        {"horizontal", a.horizontal, b.horizontal},
        {"current cost", a.current_cost, b.current_cost},
        {"left cost", a.left_cost, b.left_cost},
        {"right cost", a.right_cost, b.right_cost},
        {"best cost", a.best_cost, b.best_cost},
        {"reference", offset(a.reference, base_a), offset(b.reference, base_b)},
        {"prediction", offset(a.prediction, scratch_a), offset(b.prediction, scratch_b)},
    };
    // Stops at the first difference. Only members listed in the table are compared; the limits and
    // the two fixed costs are not, so a member that a kernel newly writes needs a row there.
    for (const auto& f : fields)
        if (f.a != f.b)
            return ::testing::AssertionFailure()
                   << f.name << ": portable " << f.a << ", tested " << f.b;
    return ::testing::AssertionSuccess();
}

// The first two kinds return just a sum; the other four also read and update a motion record and
// return a pointer into the reference plane.
TEST_F(Checker, SadAndStepSearches) {
    Rng rng(seed_for(808));
    static const char* names[] = {"sad16",       "field_sad_probe", "sad16_hhalf",
                                  "sad16_vhalf", "field_sad_hhalf", "field_sad_vhalf"};
    for (const ve_kernel_set* set : sets_) {
        for (int kind = 0; kind < 6; ++kind) {
            // Kinds 1, 4 and 5 are the field kernels; the numbering follows the names array.
            const bool field = kind == 1 || kind >= 4;
            for (int it = 0; it < kIterations; ++it) {
                // A multiple of 16 from 48 to 112, and in about half of the cases 1 to 15 more, so
                // that rows do not share one alignment. With the block starting at column 23 at
                // most, even a pitch of 48 leaves 9 bytes to the right of it.
                const int pitch = 48 + 16 * rng.range(0, 4) + rng.range(0, 1) * rng.range(1, 15);
                Plane plane(rng, pitch, 8 + rng.range(0, 15), it % 4);
                Buf<uint8_t> src(256);
                fill_bytes(rng, src.data(), 256, (it / 4) % 4);
                // Copies the reference from one line down and one sample to the right. The best
                // match then lies beside the starting position, which gives the step searches
                // something to find.
                if (it % 5 == 0)  // a source that matches the reference somewhere near
                    for (int r = 0; r < 16; ++r)
                        std::memcpy(src.data() + 16 * r, plane.block + (r + 1) * pitch + 1, 16);
                // 16 bytes are one line of the source block, so a field source starts on either
                // its first or its second line.
                const uint8_t* source = src.data() + (field && rng.coin() ? 16 : 0);
                if (kind < 2) {
                    auto pick = [&](const ve_kernel_set* s) {
                        return kind == 0 ? s->sad16 : s->field_sad_probe;
                    };
                    ASSERT_EQ(pick(ref_set())(plane.block, pitch, source),
                              pick(set)(plane.block, pitch, source))
                        << names[kind] << " " << set->name << " iteration " << it;
                    // These two kinds have no record, so the rest of the iteration does not apply
                    // to them.
                    continue;
                }
                auto pick = [&](const ve_kernel_set* s) {
                    switch (kind) {
                        case 2:
                            return s->sad16_hhalf;
                        case 3:
                            return s->sad16_vhalf;
                        case 4:
                            return s->field_sad_hhalf;
                        default:
                            return s->field_sad_vhalf;
                    }
                };
                ve_mv_record a = random_record(rng, field);
                // The starting cost comes from the portable set for both runs. If each set
                // supplied its own, an error in the plain sum would show up here as a search
                // error.
                a.current_cost = (field ? ref_set()->field_sad_probe : ref_set()->sad16)(
                    plane.block, pitch, source);
                a.reference = plane.block;
                // Copied only after all members are set, so both searches start from the same
                // state.
                ve_mv_record b = a;
                const uint8_t* ra = pick(ref_set())(plane.block, pitch, source, &a);
                const uint8_t* rb = pick(set)(plane.block, pitch, source, &b);
                // Both sets search the same plane, so a common base is enough, and a failure
                // prints small offsets instead of addresses.
                ASSERT_EQ(ra - plane.bytes.data(), rb - plane.bytes.data())
                    << names[kind] << " " << set->name << " iteration " << it;
                ASSERT_TRUE(
                    same_record(a, b, plane.bytes.data(), plane.bytes.data(), nullptr, nullptr))
                    << names[kind] << " " << set->name << " iteration " << it;
            }
            Plane plane(rng, 960, 16, 0);
            Buf<uint8_t> src(256);
            fill_bytes(rng, src.data(), 256, 0);
            for (const ve_kernel_set* s : {ref_set(), set})
                bench(names[kind], s, [&] {
                    if (kind == 0) {
                        s->sad16(plane.block, 960, src.data());
                    } else if (kind == 1) {
                        s->field_sad_probe(plane.block, 960, src.data());
                    } else {
                        ve_mv_record r{};
                        r.vertical_min = r.horizontal_min = -8;
                        r.vertical_max = r.horizontal_max = 8;
                        r.current_cost = 0x7FFFFFFF;
                        (kind == 2 ? s->sad16_hhalf : s->field_sad_vhalf)(plane.block, 960,
                                                                          src.data(), &r);
                    }
                });
        }
    }
}

// Each kernel writes its prediction into a scratch buffer and updates the record; both are
// compared.
TEST_F(Checker, PredictionFetch) {
    Rng rng(seed_for(909));
    static const char* names[] = {"fetch_frame_prediction", "fetch_frame_prediction2",
                                  "fetch_field_prediction", "fetch_field_prediction2"};
    for (const ve_kernel_set* set : sets_) {
        for (int kind = 0; kind < 4; ++kind) {
            const bool field = kind >= 2;
            auto pick = [&](const ve_kernel_set* s) {
                switch (kind) {
                    case 0:
                        return s->fetch_frame_prediction;
                    case 1:
                        return s->fetch_frame_prediction2;
                    case 2:
                        return s->fetch_field_prediction;
                    default:
                        return s->fetch_field_prediction2;
                }
            };
            for (int it = 0; it < kIterations; ++it) {
                const int pitch = 48 + 16 * rng.range(0, 4) + rng.range(0, 1) * rng.range(1, 15);
                Plane plane(rng, pitch, 8 + rng.range(0, 15), it % 4);
                Buf<uint8_t> src(256);
                fill_bytes(rng, src.data(), 256, (it / 4) % 4);
                // The average of two horizontal neighbours, rounded down, so 10 and 13 give 11.
                // That puts the source halfway between two samples, where a whole-sample position
                // does not clearly win.
                if (it % 3 == 0)  // close to the reference: half-sample candidates compete
                    for (int r = 0; r < 16; ++r)
                        for (int c = 0; c < 16; ++c)
                            src[16 * r + c] = static_cast<uint8_t>(
                                (plane.block[r * pitch + c] + plane.block[r * pitch + c + 1]) / 2);
                // The source line and the scratch line are drawn separately, so all four pairings
                // occur, and a kernel that assumed both start on the same line would fail.
                const size_t source_offset = field && rng.coin() ? 16 : 0;
                const size_t scratch_offset = field && rng.coin() ? 16 : 0;
                Buf<uint8_t> sa(816), sb(816);
                ve_mv_record a = random_record(rng, field);
                // Covers both ends of the comparison with a new cost: nothing can be lower than 0,
                // while 65535 lies above the largest possible 16 x 16 sum of absolute differences,
                // 256 * 255 = 65280. The rest lie below 20000, where either side may win.
                a.current_cost = it % 7 == 0 ? 0 : (rng.coin() ? 65535u : rng.u32() % 20000u);
                ve_mv_record b = a;
                pick(ref_set())(plane.block, pitch, src.data() + source_offset,
                                sa.data() + scratch_offset, &a);
                pick(set)(plane.block, pitch, src.data() + source_offset,
                          sb.data() + scratch_offset, &b);
                ASSERT_TRUE(same("scratch", sa, sb))
                    << names[kind] << " " << set->name << " iteration " << it;
                // Each set has its own scratch buffer, so the prediction pointers are compared as
                // offsets into those buffers.
                ASSERT_TRUE(same_record(a, b, nullptr, nullptr, sa.data(), sb.data()))
                    << names[kind] << " " << set->name << " iteration " << it;
            }
            Plane plane(rng, 960, 16, 0);
            Buf<uint8_t> src(256), scratch(816);
            for (const ve_kernel_set* s : {ref_set(), set})
                bench(names[kind], s, [&] {
                    // Built anew for each call, because the kernel updates the record and a second
                    // call would otherwise start from the result of the first.
                    ve_mv_record r{};
                    r.vertical_min = r.horizontal_min = -8;
                    r.vertical_max = r.horizontal_max = 8;
                    r.current_cost = 0xFFFF;
                    pick(s)(plane.block, 960, src.data(), scratch.data(), &r);
                });
        }
    }
}

// Each iteration checks the averaging kernels, the four luma modes and the eight chroma variants
// in turn, all on fresh inputs.
TEST_F(Checker, AveragesAndHalfSamplePredictions) {
    Rng rng(seed_for(1010));
    for (const ve_kernel_set* set : sets_) {
        for (int it = 0; it < kIterations; ++it) {
            Buf<uint8_t> f(256), g(256), src(256), oa(256), ob(256);
            fill_bytes(rng, f.data(), 256, it % 4);
            fill_bytes(rng, g.data(), 256, (it / 4) % 4);
            fill_bytes(rng, src.data(), 256, (it / 16) % 4);
            ASSERT_EQ(ref_set()->average_prediction16(f.data(), g.data(), src.data(), oa.data()),
                      set->average_prediction16(f.data(), g.data(), src.data(), ob.data()))
                << "average_prediction16 " << set->name << " iteration " << it;
            ASSERT_TRUE(same("average16", oa, ob)) << set->name << " iteration " << it;
            Buf<uint8_t> ca(128), cb(128);
            // The first operand is also the destination below, so each set needs its own copy;
            // sharing one would feed the second call with the output of the first.
            std::memcpy(ca.data(), f.data(), 128);
            std::memcpy(cb.data(), f.data(), 128);
            ref_set()->average_prediction8(ca.data(), g.data(), ca.data());  // in place
            set->average_prediction8(cb.data(), g.data(), cb.data());
            ASSERT_TRUE(same("average8", ca, cb)) << set->name << " iteration " << it;

            // Luma at a half-sample position: every mode, the block anywhere in a plane.
            const int luma_pitch = 17 + rng.range(0, 47);
            // Room for a block of 17 x 17 samples, one more than 16 each way. At the largest start
            // column, pitch - 17, its last sample is byte 17 * pitch - 1, the end of the last full
            // line; one spare byte follows.
            Buf<uint8_t> luma(static_cast<size_t>(luma_pitch) * 17 + 1);
            fill_bytes(rng, luma.data(), luma.size(), it % 4);
            for (int mode = 0; mode < 4; ++mode) {
                // At a pitch of 17 only column 0 is possible, and the block then fills its lines
                // completely.
                const uint8_t* at = luma.data() + rng.range(0, luma_pitch - 17);
                ASSERT_EQ(ref_set()->luma_prediction[mode](at, luma_pitch, src.data(), oa.data()),
                          set->luma_prediction[mode](at, luma_pitch, src.data(), ob.data()))
                    << "luma_prediction " << mode << " " << set->name << " iteration " << it;
                ASSERT_TRUE(same("luma prediction", oa, ob))
                    << mode << " " << set->name << " iteration " << it;
            }

            // Chroma: every mode, frame and field, both output halves of a field.
            const int pitch = 24 + rng.range(0, 40);
            Buf<uint8_t> chroma(static_cast<size_t>(pitch) * 24);
            fill_bytes(rng, chroma.data(), chroma.size(), it % 4);
            // A pointer to the first chroma source, not a coded block pattern as in the
            // reconstruction test. It starts two lines into the plane.
            const uint8_t* cbp = chroma.data() + 2 * pitch + rng.range(0, 6);
            // The second chroma source lies half a pitch further on in the same lines, so both
            // sources share one buffer; the kernels are given pitch / 2 as the pitch.
            const uint8_t* crp = chroma.data() + 2 * pitch + pitch / 2 + rng.range(0, 4);
            for (int field = 0; field < 2; ++field) {
                for (int mode = 0; mode < 4; ++mode) {
                    Buf<uint8_t> pa(144), pb(144);
                    // Here both buffers get the same fill, unlike in the transform test: a field
                    // prediction need not cover the whole buffer, and bytes that neither set
                    // writes have to compare equal, while a stray store still shows.
                    pa.fill(0x3C);
                    pb.fill(0x3C);
                    // Field output starts at byte 0 or 16. The buffers hold 144 bytes so that 128
                    // bytes still fit after the later start.
                    const size_t out = field ? static_cast<size_t>(16 * rng.range(0, 1)) : 0;
                    const auto fa =
                        field ? ref_set()->mc_chroma_field[mode] : ref_set()->mc_chroma_frame[mode];
                    const auto fb = field ? set->mc_chroma_field[mode] : set->mc_chroma_frame[mode];
                    fa(pa.data() + out, pitch / 2, cbp, crp);
                    fb(pb.data() + out, pitch / 2, cbp, crp);
                    ASSERT_TRUE(same("chroma", pa, pb))
                        << (field ? "mc_chroma_field " : "mc_chroma_frame ") << mode << " "
                        << set->name << " iteration " << it;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Coarse search kernels on 4:1 analysis planes (224 rows of 256 bytes, picture from row and
// column 32) over a 44 x 64 candidate grid.

constexpr int kAnalysisBytes = 224 * 256;
// 2816 elements, indexed as row * 64 + column.
constexpr int kGrid = 44 * 64;
// The scanned part of the grid. It starts at row 2, column 4, which leaves a border of elements on
// all sides: 2 rows above, 10 below, 4 columns to the left and 20 to the right.
constexpr int kMbColumns = 40, kMbRows = 32;

// Everything one coarse search call reads or changes. The kernels update the candidate arrays in
// place, so each set gets its own case; two cases built from the same seed are identical.
struct CoarseCase {
    Buf<uint8_t> reference{size_t(kAnalysisBytes)};
    Buf<uint8_t> current{size_t(kAnalysisBytes)};
    std::vector<ve_me_candidate> arrays[3];  // top, bottom, frame
    // The lists hold element numbers, not plane positions. `odd` and `even` split `scan` like the
    // colours of a chessboard.
    std::vector<int32_t> scan, odd, even;    // each ended by -1
    std::vector<uint16_t> window[2];         // [element * 2]: minimum, maximum (frame, field)
    std::vector<int32_t> positions;          // plane position -> element

    // edges: every best position on or next to the plane's first or last rows and columns, so
    // that candidates reach out of the plane and batched reads meet its ends.
    CoarseCase(Rng& rng, int mode, bool edges = false) : positions(size_t(kAnalysisBytes)) {
        fill_bytes(rng, reference.data(), kAnalysisBytes, mode);
        // Copies the whole plane first, because the loop below leaves out the first and last eight
        // rows, which then simply equal the reference.
        std::memcpy(current.data(), reference.data(), kAnalysisBytes);
        // The current picture: the reference moved by a random vector, with some noise.
        const int shift = rng.range(-3, 3) * 256 + rng.range(-3, 3);
        // The shift is at most 3 * 256 + 3 = 771 bytes either way, and the loop keeps 2048 bytes
        // away from both ends, so i + shift stays inside the plane. About one byte in eight gets
        // noise of up to 9, which may wrap round.
        for (int i = 8 * 256; i < kAnalysisBytes - 8 * 256; ++i)
            current[size_t(i)] = uint8_t(reference[size_t(i + shift)] +
                                         (rng.range(0, 7) == 0 ? rng.range(-9, 9) : 0));
        for (int a = 0; a < 3; ++a) {
            arrays[a].resize(kGrid);
            for (int e = 0; e < kGrid; ++e) {
                // Positions are row * 256 + column, so 0x2020 is row 32, column 32. One grid row
                // is 1024, four plane rows, and one grid column is 4 bytes. Element 132 (grid row
                // 2, column 4) therefore maps to 0x2020 itself, and element 0 to row 24, column
                // 16. The bottom field lies one row lower.
                const int own =
                    0x2020 + (e / 64 - 2) * 1024 + (e % 64 - 4) * 4 + (a == 1 ? 256 : 0);
                ve_me_candidate& c = arrays[a][size_t(e)];
                c.own_position = uint16_t(own);
                // Half of the candidates still sit at their own position; the others have moved by
                // up to 4 rows and 6 columns.
                c.best_position =
                    uint16_t(own + (rng.coin() ? 0 : rng.range(-4, 4) * 256 + rng.range(-6, 6)));
                // Replaces the position just drawn with one within four rows and columns of the
                // start of the plane or eight of its end. The largest value, 223 * 256 + 255 =
                // 57343, is the last byte of the plane.
                if (edges) {
                    const int row = rng.coin() ? rng.range(0, 3) : rng.range(216, 223);
                    const int col = rng.coin() ? rng.range(0, 3) : rng.range(248, 255);
                    c.best_position = uint16_t(row * 256 + col);
                }
                c.best_cost = uint16_t(rng.range(0, 4080));
                // About one in four candidates carries its own best position as the mark and the
                // others 0, so marks that match and marks that do not both occur.
                c.centre_mark = uint16_t(rng.range(0, 3) == 0 ? c.best_position : 0);
            }
        }
        for (int w = 0; w < 2; ++w) {
            window[w].resize(2 * kGrid);
            for (int e = 0; e < kGrid; ++e) {
                const int x0 = 32 + (e % 64 - 4) * 4, y0 = 32 + (e / 64 - 2) * 4;
                // One distance serves all four sides, so a window is a square around the element's
                // position until the limits below cut it.
                const int half = rng.range(1, 12);
                // Both corners are packed as row * 256 + column. For element 132, at row 32 and
                // column 32, with a distance of 5, the minimum is cut from 27 to 32 and becomes 32
                // * 256 + 32 = 8224, and the maximum is 37 * 256 + 37 = 9509.
                window[w][2 * size_t(e)] =
                    uint16_t(std::max(y0 - half, 32) * 256 + std::max(x0 - half, 32));
                window[w][2 * size_t(e) + 1] =
                    uint16_t(std::min(y0 + half, 150) * 256 + std::min(x0 + half, 180));
            }
        }
        for (int r = 0; r < kMbRows; ++r)
            for (int k = 0; k < kMbColumns; ++k) {
                // The scan winds back and forth: even rows run left to right, odd rows right to
                // left, so successive elements are always neighbours. Row 0 starts at element 132
                // and row 1 at 3 * 64 + 39 + 4 = 235.
                const int col = r & 1 ? kMbColumns - 1 - k : k;
                const int e = (r + 2) * 64 + col + 4;
                // The split by (col + r) & 1 puts side and vertical neighbours in different lists,
                // so no two elements of one list touch along an edge.
                scan.push_back(e);
                ((col + r) & 1 ? odd : even).push_back(e);
            }
        // Appended only after the loop, because -1 marks the end of a list.
        for (auto* l : {&scan, &odd, &even}) l->push_back(-1);
        // The reverse of the position formula above, for every byte of the plane. Byte 41 * 256 +
        // 50 gives column (50 - 32) / 4 = 4 and row (41 - 32) / 4 = 2, so element 4 * 64 + 8 =
        // 264. Positions outside the picture are clamped to the nearest scanned element, so the
        // table never holds an index outside the grid.
        for (int p = 0; p < kAnalysisBytes; ++p) {
            const int col = std::clamp((p % 256 - 32) / 4, 0, kMbColumns - 1);
            const int row = std::clamp((p / 256 - 32) / 4, 0, kMbRows - 1);
            positions[size_t(p)] = (row + 2) * 64 + col + 4;
        }
    }
    // Shows the flat vector as an array of pairs, so that windows(w)[e][0] is the minimum and
    // [e][1] the maximum of element e. The pointer belongs to the vector and holds only while the
    // case exists.
    const uint16_t (*windows(int w) const)[2] {
        return reinterpret_cast<const uint16_t(*)[2]>(window[w].data());
    }
};

::testing::AssertionResult same_arrays(const CoarseCase& a, const CoarseCase& b) {
    for (int k = 0; k < 3; ++k)
        for (size_t e = 0; e < size_t(kGrid); ++e) {
            const ve_me_candidate& x = a.arrays[k][e];
            const ve_me_candidate& y = b.arrays[k][e];
            // Compares the whole candidate, own position included. The message leaves that member
            // out, so if it alone differs, the two printed triples look the same.
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return ::testing::AssertionFailure()
                       << "array " << k << " element " << e << ": portable (" << x.best_position
                       << ", " << x.best_cost << ", " << x.centre_mark << "), tested ("
                       << y.best_position << ", " << y.best_cost << ", " << y.centre_mark << ")";
        }
    return ::testing::AssertionSuccess();
}

// Runs twelve kernels on pairs of identical cases and compares the candidate arrays they leave
// behind, then checks the row statistics. The kernel numbers in the switch must match the order of
// names.
TEST_F(Checker, CoarseSearchKernels) {
    static const char* names[] = {
        "coarse_sad_fields",  "me_local_search_frame", "me_local_search_field",
        "me_neighbour_frame", "me_neighbour_field",    "me_chain_candidate",
        "me_median_frame",    "me_seed_top_field",     "me_seed_bottom_field",
        "me_clamp_frame",     "me_clamp_field",        "me_offset_candidate"};
    // Runs kernel `kind` of set s on case c.
    const auto run = [](const ve_kernel_set* s, int kind, CoarseCase& c,
                        const CoarseCase& predictors) {
        ve_me_candidate* top = c.arrays[0].data();
        ve_me_candidate* bottom = c.arrays[1].data();
        ve_me_candidate* frame = c.arrays[2].data();
        const uint8_t* r = c.reference.data();
        const uint8_t* q = c.current.data();
        // Any element list, array or window set is chosen per kernel here, so both sets are sure
        // to get the same arguments. All three arrays are compared afterwards, so a write to an
        // array that the kernel should only read is noticed too.
        switch (kind) {
            case 0:
                return s->coarse_sad_fields(c.scan.data(), top, bottom, frame, r, q);
            case 1:
                return s->me_local_search_frame(c.scan.data(), frame, r, q);
            case 2:
                return s->me_local_search_field(c.scan.data(), bottom, r, q);
            case 3:
                return s->me_neighbour_frame(c.odd.data(), frame, r, q);
            case 4:
                return s->me_neighbour_field(c.even.data(), top, r, q);
            case 5:
                return s->me_chain_candidate(c.scan.data(), frame, r, q,
                                             predictors.arrays[2].data(),
                                             predictors.arrays[0].data(), c.positions.data());
            case 6:
                return s->me_median_frame(c.even.data(), frame, r, q, c.windows(0));
            case 7:
                return s->me_seed_top_field(c.scan.data(), top, r, q, frame);
            case 8:
                return s->me_seed_bottom_field(c.scan.data(), bottom, r, q, frame);
            case 9:
                return s->me_clamp_frame(c.scan.data(), frame, r, q, c.windows(0));
            case 10:
                return s->me_clamp_field(c.scan.data(), top, r, q, c.windows(1));
            default:
                return s->me_offset_candidate(c.scan.data(), frame, r, q, c.windows(0), -9, 3);
        }
    };
    for (const ve_kernel_set* s : sets_) {
        for (int kind = 0; kind < 12; ++kind) {
            for (int trial = 0; trial < 12; ++trial) {
                // Trials 0 to 7 go through the four sample patterns twice with ordinary positions,
                // and trials 8 to 11 once more with positions at the ends of the plane.
                const bool edges = trial >= 8;
                Rng rng(seed_for(900 + kind * 16 + trial));
                CoarseCase expected(rng, trial % 4, edges);
                // A second generator with the same seed, not a continued first one: the tested set
                // must receive the very same planes, candidates and windows.
                Rng rng2(seed_for(900 + kind * 16 + trial));
                CoarseCase tested(rng2, trial % 4, edges);
                run(ref_set(), kind, expected, expected);
                run(s, kind, tested, tested);
                // EXPECT instead of ASSERT, so that one run reports all kernels and trials that
                // fail.
                EXPECT_TRUE(same_arrays(expected, tested))
                    << names[kind] << " " << s->name << " trial " << trial;
            }
        }
        // Timing: each call searches a fresh copy of one case.
        Rng timing_rng(seed_for(1000));
        // Kept unchanged as the source for the restores below. The working case is built from the
        // same seed, so its planes already match and only the candidate arrays need copying back.
        const CoarseCase pristine(timing_rng, 0);
        for (const int kind : {1, 2}) {
            for (const ve_kernel_set* t : {ref_set(), s}) {
                Rng copy_rng(seed_for(1000));
                CoarseCase c(copy_rng, 0);
                bench(names[kind], t, [&] {
                    // A search changes its candidates, and a second pass over finished ones would
                    // do different work. The copy counts in the measured time.
                    for (int a = 0; a < 3; ++a)
                        std::copy(pristine.arrays[a].begin(), pristine.arrays[a].end(),
                                  c.arrays[a].begin());
                    run(t, kind, c, c);
                });
            }
        }
        // Row statistics of the still test, down to an empty row.
        Rng rng(seed_for(1100));
        for (int trial = 0; trial < 64; ++trial) {
            Buf<uint8_t> a(256), b(256);
            fill_bytes(rng, a.data(), 256, trial % 4);
            fill_bytes(rng, b.data(), 256, (trial / 4) % 4);
            // The length runs from 0 to 256 in steps of 8 and is passed to the kernel as an end
            // pointer.
            const int n = 8 * rng.range(0, 32);
            // Starts at -1 in both, so a set that fails to store its sum differs from one that
            // stores it.
            int32_t sum_a = -1, sum_b = -1;
            const uint32_t qa = ref_set()->block_variance(a.data(), b.data(), a.data() + n, &sum_a);
            const uint32_t qb = s->block_variance(a.data(), b.data(), a.data() + n, &sum_b);
            EXPECT_EQ(qa, qb) << s->name << " n " << n;
            EXPECT_EQ(sum_a, sum_b) << s->name << " n " << n;
            // An empty row must give exactly 0, not merely the same value in both sets.
            if (n == 0) {
                EXPECT_EQ(qb, 0u);
            }
        }
    }
}

// A plain TEST without the fixture, so it also runs on machines where the kernel comparisons are
// skipped.
TEST(KernelSets, SelectionFollowsTheSwitch) {
    EXPECT_EQ(ve_select_kernel_set(0), ve_get_kernel_set(VE_KERNELS_PORTABLE));
    const ve_kernel_set* fast = ve_select_kernel_set(1);
    ASSERT_NE(fast, nullptr);
    // The processor test is needed because without SSE2 the selection may rightly return the
    // portable set.
    if (nolUtilsProcessorFeatures() & NOL_CPU_SSE2) {
        EXPECT_NE(fast, ve_get_kernel_set(VE_KERNELS_PORTABLE));
    }
    // The count is one past the last valid identifier and must give null, not a read past the end
    // of a table.
    EXPECT_EQ(ve_get_kernel_set(VE_KERNELS_COUNT), nullptr);
    // Every set fills every slot (the table is a row of pointers, the name first).
    for (const ve_kernel_set* s : vk_test::available_sets()) {
        // Views the set as an array of pointers. This works only as long as each member is a
        // pointer of the same size as void*; a number or flag added to the struct would be taken
        // for a pointer, and a zero in it would fail the test.
        void* slots[sizeof(ve_kernel_set) / sizeof(void*)];
        std::memcpy(slots, s, sizeof(slots));
        for (size_t i = 0; i < std::size(slots); ++i)
            EXPECT_NE(slots[i], nullptr) << s->name << " slot " << i;
    }
}

}  // namespace

// Settles the seed and the timing switch before any test runs, as the tests only read them. For
// the seed, --seed=N overrides the environment, which overrides the clock. InitGoogleTest comes
// first and takes its own options out of argv.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    g_seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    if (const char* e = std::getenv("NOL_CHECKASM_SEED"); e && *e)
        g_seed = static_cast<unsigned>(std::strtoul(e, nullptr, 10));
    // Unknown arguments are ignored, and if --seed is given more than once the last one wins.
    // strtoul returns 0 for text that is not a number, so that text gives seed 0.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bench") == 0) g_bench = true;
        if (std::strncmp(argv[i], "--seed=", 7) == 0)
            g_seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
    }
    // An empty value or "0" leaves the switch alone, so it does not cancel a --bench given on the
    // command line.
    if (const char* e = std::getenv("NOL_CHECKASM_BENCH"); e && *e && std::strcmp(e, "0") != 0)
        g_bench = true;
    return RUN_ALL_TESTS();
}
