// FilterResponse.cpp - the filter response graph.
#include "FilterResponse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ve_line_filter.h"

// Works out and draws the frequency response of the horizontal filters set in a Pict. FilterTapsOf
// blends the enabled filters into a centre tap and seven side taps, Compute sums these as a cosine
// series into one gain per pixel column, and Lines and ReadoutAt present the gains. Resize has to
// run before Compute, since it builds the cosine table and sizes the values.
ResponseTaps FilterTapsOf(const Pict& p) {
    ResponseTaps t{{1, 0, 0, 0, 0, 0, 0, 0}};
    if (p.h_filter) {
        const double* row =
            ve_line_filter_row(ve_line_filter_row_of(p.h_filter_idx, p.h_filter_idx2));
        const double m = p.h_filter_strength / 100.0;
        // Strength blends between no filter and the full row: with row[7] at 0.6, strength 50
        // gives 0.8 and strength 0 leaves 1.
        t.a[0] = 1.0 + m * (row[7] - 1.0);
        for (int d = 1; d < 8; ++d) t.a[d] += m * row[7 - d];
    }
    if (p.h_filter_hpf) {
        const double* row =
            ve_line_filter_row(ve_line_filter_row_of(p.h_filter_hpf_idx, p.h_filter_hpf_idx2));
        const double o = p.h_filter_hpf_strength / 100.0;
        // Adds a share of the signal minus the row's filtered result, so the side taps are
        // subtracted.
        t.a[0] += o * (1.0 - row[7]);
        for (int d = 1; d < 8; ++d) t.a[d] -= o * row[7 - d];
    }
    return t;
}

std::string CutoffLabel(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f MHz", index / 96.0 * 13.5);
    return text;
}

void FilterResponseGraph::Resize(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    cosines_.assign(size_t(2 * width_), 0.0);
    // The factor 2 counts each side tap for both sides of the centre. The table spans one full
    // period.
    for (int i = 0; i < 2 * width_; ++i) cosines_[size_t(i)] = 2.0 * std::cos(M_PI * i / width_);
    values_.assign(size_t(width_), 1.0);
}

void FilterResponseGraph::Compute(const Pict& pict) {
    const ResponseTaps t = FilterTapsOf(pict);
    const int64_t period = 2 * int64_t(width_);
    for (int x = 0; x < width_; ++x) {
        double v = t.a[0];
        // The remainder keeps the index inside that period: width 100, d 7 and x 50 give 350, read
        // at 150.
        for (int d = 1; d < 8; ++d) v += t.a[d] * cosines_[size_t((int64_t(d) * x) % period)];
        values_[size_t(x)] = v;
    }
}

double FilterResponseGraph::Value(int x) const {
    return x >= 0 && x < width_ ? values_[size_t(x)] : 1.0;
}

std::vector<GraphLine> FilterResponseGraph::Lines() const {
    std::vector<GraphLine> lines;
    if (width_ <= 0 || height_ <= 0) return lines;
    const int W = width_, H = height_;
    // The width stands for 6.75 MHz and k counts tenths, so k 10 in a width of 675 falls on column
    // 100.
    auto column = [&](int k) { return int(std::floor(W * k / 67.5 + 0.5)); };
    // Gain 0 is the bottom edge and gain 2 the top, so gain 1 runs through the middle.
    auto row = [&](double g) { return H - int(std::floor(g * H / 2.0 + 0.5)); };
    for (int k = 0; k <= 67; ++k) lines.push_back({column(k), 0, column(k), H, GraphPen::FineGrid});
    for (double g = 0; g < 2.0; g += 0.1)
        lines.push_back({0, row(g), W, row(g), GraphPen::FineGrid});
    for (int x = 0; x < W; ++x) {
        const double v = std::clamp(values_[size_t(x)], 0.0, 2.0);
        lines.push_back({x, H, x, row(v), GraphPen::Response});
    }
    for (int k = 5; k <= 65; k += 10)
        lines.push_back({column(k), 0, column(k), H, GraphPen::HalfLines});
    for (int k = 10; k <= 60; k += 10)
        lines.push_back({column(k), 0, column(k), H, GraphPen::UnitLines});
    for (double g : {0.5, 1.5}) lines.push_back({0, row(g), W, row(g), GraphPen::HalfLines});
    for (double g : {0.0, 1.0}) lines.push_back({0, row(g), W, row(g), GraphPen::UnitLines});
    return lines;
}

FilterResponseGraph::Readout FilterResponseGraph::ReadoutAt(int x, int y) const {
    Readout r;
    // The margin also keeps x a valid index into values_.
    if (!(x > 2 && x < width_ - 2 && y > 2 && y < height_ - 2)) return r;
    char text[48];
    std::snprintf(text, sizeof text, "%5.2f M Hz", x * 6.75 / width_);
    r.frequency = text;
    const double v = values_[size_t(x)];
    std::snprintf(text, sizeof text, "%5.2f", v);
    r.gain = text;
    // A gain of zero or less has no logarithm.
    if (v <= 0) {
        r.decibels = "(---)";
    } else if (std::fabs(v - 1.0) < 0.001) {
        r.decibels = "(+- 0 db)";
    } else {
        std::snprintf(text, sizeof text, "(%+5.2f db)", 20.0 * std::log10(v));
        r.decibels = text;
    }
    return r;
}
