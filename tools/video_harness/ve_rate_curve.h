// Size-quality curves of encodes and the size ratio of two encoders at equal PSNR: the log of the
// size is taken linear in PSNR between a curve's points, and the mean of the log ratio over the
// PSNR range both curves cover gives the ratio (as a rate difference of two curves is taken).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vt {

// One encode on a size-quality curve.
struct RatePoint {
    double psnr = 0.0;
    double bytes = 0.0;
    int32_t setting = 0;  // the quantiser setting that made it, where one is kept
};

// The points by rising PSNR.
inline void sort_by_psnr(std::vector<RatePoint>& curve) {
    std::sort(curve.begin(), curve.end(),
              [](const RatePoint& a, const RatePoint& b) { return a.psnr < b.psnr; });
}

// The two points of a curve (by rising PSNR) around `psnr`, or none outside the curve.
inline std::optional<std::pair<RatePoint, RatePoint>> bracketing(
    const std::vector<RatePoint>& curve, double psnr) {
    for (size_t i = 1; i < curve.size(); ++i)
        if (curve[i - 1].psnr <= psnr && psnr <= curve[i].psnr) return {{curve[i - 1], curve[i]}};
    return std::nullopt;
}

// The log of the size at `psnr`, linear in PSNR between the two points around it.
inline std::optional<double> log_size_at(const std::vector<RatePoint>& curve, double psnr) {
    const auto around = bracketing(curve, psnr);
    if (!around) return std::nullopt;
    const auto& [a, b] = *around;
    const double t = b.psnr > a.psnr ? (psnr - a.psnr) / (b.psnr - a.psnr) : 0.0;
    return std::log(a.bytes) + t * (std::log(b.bytes) - std::log(a.bytes));
}

// The mean size ratio of two curves (each by rising PSNR) over the PSNR range both cover; none
// when they do not overlap.
struct MeanRatio {
    double low = 0.0, high = 0.0, ratio = 0.0;
};
inline std::optional<MeanRatio> mean_size_ratio(const std::vector<RatePoint>& ours,
                                                const std::vector<RatePoint>& theirs) {
    if (ours.size() < 2 || theirs.size() < 2) return std::nullopt;
    const double low = std::max(ours.front().psnr, theirs.front().psnr);
    const double high = std::min(ours.back().psnr, theirs.back().psnr);
    if (!(high > low)) return std::nullopt;
    constexpr int32_t kSteps = 256;
    double sum = 0.0;
    for (int32_t i = 0; i < kSteps; ++i) {
        const double p = low + (high - low) * (i + 0.5) / kSteps;
        const auto a = log_size_at(ours, p), b = log_size_at(theirs, p);
        if (!a || !b) return std::nullopt;
        sum += *a - *b;
    }
    return MeanRatio{low, high, std::exp(sum / kSteps)};
}

}  // namespace vt
