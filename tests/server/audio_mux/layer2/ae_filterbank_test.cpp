// The analysis filterbank against a double-precision reference of the standard's formula, and
// every kernel set against the portable one (bit-identical outputs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "ae_filterbank.h"

namespace {

// The standard's analysis subband filter, block by block, in double precision: shift in 32
// samples (X[0] the newest), Z = C x X, Y[i] = sum of Z[i + 64 j], S[i] = sum of M[i][k] Y[k].
class ReferenceFilter {
  public:
    void block(const int16_t* samples32, double* s) {
        for (int i = 511; i >= 32; --i) x_[i] = x_[i - 32];
        for (int i = 31; i >= 0; --i) x_[i] = *samples32++ / 32768.0;
        double y[64];
        for (int i = 0; i < 64; ++i) {
            y[i] = 0;
            for (int j = 0; j < 8; ++j) y[i] += ae_analysis_window[i + 64 * j] * x_[i + 64 * j];
        }
        for (int i = 0; i < 32; ++i) {
            s[i] = 0;
            for (int k = 0; k < 64; ++k)
                s[i] += std::cos((2 * i + 1) * (k - 16) * std::numbers::pi / 64) * y[k];
        }
    }

  private:
    double x_[512] = {};
};

// Runs a kernel set over consecutive frames of a signal, carrying the history as the encoder does.
class FilterRun {
  public:
    explicit FilterRun(const ae_filterbank_set* set) : set_(set) {}
    void frame(const int16_t* samples, ae_subband_frame& out) {
        for (int n = 0; n < AE_FRAME_SAMPLES; ++n) input_[AE_HISTORY + n] = samples[n];
        set_->analyse_frame(ae_filterbank_tables_get(), input_, out);
        std::memmove(input_, input_ + AE_FRAME_SAMPLES, AE_HISTORY * sizeof(float));
    }

  private:
    const ae_filterbank_set* set_;
    alignas(16) float input_[AE_FILTER_INPUT] = {};
};

std::vector<int16_t> signal(const std::string& kind, int frames, unsigned seed) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * AE_FRAME_SAMPLES);
    std::mt19937 rng(seed);
    for (size_t n = 0; n < v.size(); ++n) {
        if (kind == "noise") {
            v[n] = static_cast<int16_t>(rng());
        } else if (kind == "extremes") {
            v[n] = (rng() & 1) ? int16_t{32767} : int16_t{-32768};
        } else if (kind == "impulses") {
            v[n] = n % 97 == 0 ? int16_t{-32768} : int16_t{0};
        } else {  // tones at several subband centres and edges
            double s = 0;
            for (double f : {0.0078125, 0.1, 0.2421875, 0.375, 0.49})
                s += std::sin(2 * std::numbers::pi * f * n) * 6000;
            v[n] = static_cast<int16_t>(s);
        }
    }
    return v;
}

const char* const kSignals[] = {"tones", "noise", "extremes", "impulses"};

// Every set, on every kind of signal, within single-precision rounding of the reference.
TEST(LayerTwoFilterbank, MatchesTheDoublePrecisionReference) {
    for (int id = 0; id < AE_FILTERBANK_SETS; ++id) {
        const ae_filterbank_set* set = ae_get_filterbank_set(static_cast<ae_filterbank_set_id>(id));
        if (set == nullptr) continue;
        for (const char* kind : kSignals) {
            const std::vector<int16_t> x = signal(kind, 3, 7);
            FilterRun run(set);
            ReferenceFilter reference;
            double worst = 0;
            for (int f = 0; f < 3; ++f) {
                ae_subband_frame out;
                run.frame(&x[static_cast<size_t>(f) * AE_FRAME_SAMPLES], out);
                for (int b = 0; b < AE_BLOCKS; ++b) {
                    double s[32];
                    reference.block(&x[static_cast<size_t>(f) * AE_FRAME_SAMPLES + 32 * b], s);
                    for (int i = 0; i < 32; ++i)
                        worst = std::max(worst, std::abs(s[i] - out[b / 12][i][b % 12]));
                }
            }
            EXPECT_LT(worst, 2e-6) << set->name << " on " << kind;
        }
    }
}

// The kernel checker of this set: every set against the portable one, bit for bit, over
// consecutive frames of random and edge signals.
TEST(LayerTwoFilterbank, EverySetIdenticalToThePortableOne) {
    const ae_filterbank_set* portable = ae_get_filterbank_set(AE_FILTERBANK_PORTABLE);
    for (int id = 1; id < AE_FILTERBANK_SETS; ++id) {
        const ae_filterbank_set* set = ae_get_filterbank_set(static_cast<ae_filterbank_set_id>(id));
        if (set == nullptr) continue;
        for (const char* kind : kSignals)
            for (unsigned seed = 1; seed <= 4; ++seed) {
                const std::vector<int16_t> x = signal(kind, 4, seed);
                FilterRun a(portable), b(set);
                for (int f = 0; f < 4; ++f) {
                    ae_subband_frame out_a, out_b;
                    a.frame(&x[static_cast<size_t>(f) * AE_FRAME_SAMPLES], out_a);
                    b.frame(&x[static_cast<size_t>(f) * AE_FRAME_SAMPLES], out_b);
                    ASSERT_EQ(std::memcmp(out_a, out_b, sizeof out_a), 0)
                        << set->name << " on " << kind << ", seed " << seed << ", frame " << f;
                }
            }
    }
}

TEST(LayerTwoFilterbank, SelectionFollowsTheSwitch) {
    EXPECT_STREQ(ae_select_filterbank_set(0)->name, "portable");
    const ae_filterbank_set* simd = ae_get_filterbank_set(AE_FILTERBANK_SSE2);
    EXPECT_STREQ(ae_select_filterbank_set(1)->name, simd != nullptr ? "sse2" : "portable");
}

}  // namespace
