// The line filter design table and the fixed-point filter built from it (see ve_line_filter.h).
#include "ve_line_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// --- Design table ---------------------------------------------------------------------------
// 48 rows of 8 doubles: taps 0..6 (outermost first) and the centre of symmetric 15-tap low-pass
// filters with unit gain at DC. Row 0 passes everything; row n is a Kaiser-windowed (beta 6)
// sinc with its cut-off at n / 96 cycles per sample (n / 48 of the band).
struct FilterTable {
    double rows[kLineFilterRows][8];
};

double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    for (int32_t k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

void design_row(int32_t n, double taps[8]) {
    constexpr double kBeta = 6.0;
    double h[8];  // h[k] for k = 0..7 (h(-k) = h(k))
    double sum = 0.0;
    for (int32_t k = 0; k < 8; ++k) {
        // sinc(2 fc k) with 2 fc k = n k / 48; exactly 0 where that is a whole number.
        double sinc = 1.0;
        if (k != 0) {
            const double x = M_PI * n * k / 48.0;
            sinc = (n * k) % 48 == 0 ? 0.0 : std::sin(x) / x;
        }
        const double r = k / 7.0;
        const double window = bessel_i0(kBeta * std::sqrt(1.0 - r * r)) / bessel_i0(kBeta);
        h[k] = n / 48.0 * sinc * window;
        sum += k == 0 ? h[k] : 2.0 * h[k];
    }
    for (int32_t i = 0; i < 7; ++i) taps[i] = h[7 - i] / sum;
    taps[7] = h[0] / sum;
}

const FilterTable& filter_table() {
    static const FilterTable table = [] {
        FilterTable t{};
        t.rows[0][7] = 1.0;
        for (int32_t row = 1; row < kLineFilterRows; ++row) design_row(row, t.rows[row]);
        return t;
    }();
    return table;
}

}  // namespace

int32_t ve_line_filter_row_of(int32_t index, int32_t index2) {
    return std::clamp(4 * index + index2, 0, kLineFilterRows - 1);
}

double ve_line_filter_row_centre(int32_t row) { return filter_table().rows[row][7]; }

const double* ve_line_filter_row(int32_t row) { return filter_table().rows[row]; }

void ve_design_line_filter(int16_t* filter, int32_t lp_on, int32_t lp_index, int32_t lp_index2,
                           int32_t lp_strength, int32_t hp_on, int32_t hp_index, int32_t hp_index2,
                           int32_t hp_strength) {
    const FilterTable& table = filter_table();
    double taps[8] = {0, 0, 0, 0, 0, 0, 0, 1.0};  // identity
    if (lp_on) {
        const int32_t row = ve_line_filter_row_of(lp_index, lp_index2);
        const double g = lp_strength / 100.0;
        for (int32_t i = 0; i < 7; ++i) taps[i] = g * table.rows[row][i];
        taps[7] = 1.0 + g * (table.rows[row][7] - 1.0);
    }
    if (hp_on) {
        const int32_t row = ve_line_filter_row_of(hp_index, hp_index2);
        const double f = hp_strength / 100.0;
        for (int32_t i = 0; i < 7; ++i) taps[i] -= f * table.rows[row][i];
        taps[7] += f * (1.0 - table.rows[row][7]);
    }
    // Fixed point with 12 fractional bits, normalised to a sum of exactly 4096.
    int32_t fixed[15];
    double m = 1.0;
    int32_t sum = 0;
    for (int32_t attempt = 0; attempt < 10; ++attempt) {
        sum = 0;
        for (int32_t i = 0; i < 15; ++i) {
            const double t = i < 7 ? taps[i] : (i == 7 ? taps[7] : taps[14 - i]);
            fixed[i] = int32_t(std::floor(t * 4096.0 * m + 0.5));
            sum += fixed[i];
        }
        if (sum >= 4095 && sum <= 4097) break;
        if (sum == 0) break;
        m = m * 4096.0 / sum;
    }
    fixed[7] += 4096 - sum;
    std::memset(filter, 0, 128 * sizeof(int16_t));
    for (int32_t start : {1, 22, 43, 64}) {
        for (int32_t i = 0; i < 15; ++i) filter[start + i] = int16_t(fixed[i]);
    }
}
