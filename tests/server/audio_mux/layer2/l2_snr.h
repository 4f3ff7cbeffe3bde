// Signal-to-noise ratio of decoded audio against its source, at the delay that fits best.
// Header-only (no test framework) so that the benchmarks measure the same way as the tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace l2test {

// Delays the search tries: up to kMaxDelay sample frames late, kMaxLead early (two frames and
// more, for decoders that drop the first frames of a stream).
inline constexpr int32_t kMaxDelay = 1200;
inline constexpr int32_t kMaxLead = 2600;

// SNR in dB of interleaved `decoded` against interleaved `source` (`channels` each). decoded[n +
// delay] is compared with source[n], for the delay in -kMaxLead .. kMaxDelay with the least
// error over a window (the least error, not the best correlation, so that a periodic signal
// does not align whole periods off); measured over the shorter signal less `skip` frames and
// the search range at both ends. -1000 when the signals are too short.
inline double aligned_snr_db(const std::vector<int16_t>& source,
                             const std::vector<int16_t>& decoded, int32_t channels, size_t skip,
                             int32_t* delay_out = nullptr) {
    const int64_t ch = channels;
    const int64_t length = static_cast<int64_t>(std::min(source.size(), decoded.size())) / ch;
    const int64_t margin = static_cast<int64_t>(skip) + kMaxLead;
    if (length <= 2 * margin + 4000) return -1000;
    auto decoded_at = [&](int64_t n, int64_t d, int64_t k) {
        return static_cast<double>(decoded[static_cast<size_t>((n + d) * ch + k)]);
    };
    auto source_at = [&](int64_t n, int64_t k) {
        return static_cast<double>(source[static_cast<size_t>(n * ch + k)]);
    };
    auto error_at = [&](int64_t first, int64_t end, int32_t d, double* signal) {
        double error = 0;
        for (int64_t n = first; n < end; ++n)
            for (int64_t k = 0; k < ch; ++k) {
                const double s = source_at(n, k), e = s - decoded_at(n, d, k);
                error += e * e;
                if (signal != nullptr) *signal += s * s;
            }
        return error;
    };
    int32_t best_delay = 0;
    double best = 1e300;
    const int64_t probe_end = std::min(length - kMaxDelay - 1, margin + 8000);
    for (int32_t d = -kMaxLead; d <= kMaxDelay; ++d) {
        const double error = error_at(margin, probe_end, d, nullptr);
        if (error < best) best = error, best_delay = d;
    }
    double signal = 0;
    const double noise = error_at(margin, length - margin, best_delay, &signal);
    if (delay_out != nullptr) *delay_out = best_delay;
    if (noise == 0) return 200;
    return 10 * std::log10(signal / noise);
}

}  // namespace l2test
