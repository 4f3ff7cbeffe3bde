#include "vbv_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vbv {

namespace {

// Rounding of the double arithmetic: a thousandth of a byte.
constexpr double kTolerance = 0.001;

// Removal intervals of Annex C, in seconds, for each picture in decoding order: the interval
// between its removal and the next.
std::vector<double> removal_intervals(const StreamParams& params,
                                      const std::vector<CodedPicture>& pictures) {
    const double field_period = 0.5 / params.frame_rate;
    std::vector<double> out(pictures.size(), 0.0);
    int32_t previous_anchor_fields = -1;
    for (size_t n = 0; n < pictures.size(); ++n) {
        const CodedPicture& p = pictures[n];
        if (p.type == 3) {
            out[n] = p.field_count * field_period;
        } else {
            const int32_t fields =
                previous_anchor_fields < 0 ? p.field_count : previous_anchor_fields;
            out[n] = fields * field_period;
            previous_anchor_fields = p.field_count;
        }
    }
    return out;
}

void violation(Report& r, int32_t n, const char* what, double value_bits) {
    if (r.first_violation >= 0) return;
    r.first_violation = n;
    char text[160];
    std::snprintf(text, sizeof(text), "%s at picture %d (%.0f bits)", what, n, value_bits);
    r.first_message = text;
}

// Records the buffer at the removal of picture n: its content just before (bytes) and the margin
// the picture leaves; counts an underflow and an overflow of `buffer` bytes.
void record_removal(Report& r, int32_t n, double content, double margin, double buffer) {
    if (n == 0) {
        r.lowest_margin_bits = margin * 8.0;
        r.highest_fullness_bits = content * 8.0;
    }
    r.lowest_margin_bits = std::min(r.lowest_margin_bits, margin * 8.0);
    r.highest_fullness_bits = std::max(r.highest_fullness_bits, content * 8.0);
    if (margin < -kTolerance) {
        ++r.underflows;
        violation(r, n, "underflow", margin * 8.0);
    }
    if (content > buffer + kTolerance) {
        ++r.overflows;
        violation(r, n, "overflow", (content - buffer) * 8.0);
    }
}

void check_constant_rate(const StreamParams& params, const std::vector<CodedPicture>& pictures,
                         Report& r) {
    const double rate = params.bit_rate / 8.0;  // bytes per second
    const double buffer = double(params.buffer_bits) / 8.0;
    const std::vector<double> interval = removal_intervals(params, pictures);
    int64_t total = 0;
    for (const CodedPicture& p : pictures) total += p.bytes;
    int64_t start = 0;
    double previous_tau = 0.0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const CodedPicture& p = pictures[i];
        if (p.vbv_delay == kVariableRateDelay) break;  // the model is given up from here on
        const int32_t n = int32_t(i);
        const double t = double(start + p.start_code_end) / rate;
        const double tau = t + double(p.vbv_delay) / 90000.0;
        // Bytes in the buffer at tau: the stream stops entering once it has ended; the end of
        // picture n arrives at (start + bytes) / rate whatever follows it.
        const double fullness = std::min(double(total), tau * rate) - double(start);
        const double margin = tau * rate - double(start + p.bytes);
        record_removal(r, n, fullness, margin, buffer);
        if (n > 0) {
            const double error = std::fabs((tau - previous_tau) - interval[i - 1]) * 90000.0;
            r.largest_delay_error_ticks = std::max(r.largest_delay_error_ticks, error);
            if (error > 2.0) {
                ++r.delay_mismatches;
                violation(r, n, "vbv_delay out of step with the display periods", error);
            }
        }
        previous_tau = tau;
        start += p.bytes;
        ++r.checked;
    }
}

void check_variable_rate(const StreamParams& params, const std::vector<CodedPicture>& pictures,
                         Report& r) {
    const double rate = params.bit_rate / 8.0;
    const double buffer = double(params.buffer_bits) / 8.0;
    const std::vector<double> interval = removal_intervals(params, pictures);
    double remaining = 0.0;  // bytes of the stream not yet in the buffer
    for (const CodedPicture& p : pictures) remaining += double(p.bytes);
    // The first removal happens when the buffer is full (or the whole stream is in).
    double content = std::min(buffer, remaining);
    remaining -= content;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const int32_t n = int32_t(i);
        const double bytes = double(pictures[i].bytes);
        const double margin = content - bytes;
        record_removal(r, n, content, margin, buffer);  // input stops at a full buffer
        if (margin < -kTolerance) {
            // The decoder waits for the rest of the picture.
            remaining += margin;
            content = bytes;
        }
        content -= bytes;
        const double in = std::min({rate * interval[i], buffer - content, remaining});
        content += in;
        remaining -= in;
        ++r.checked;
    }
}

}  // namespace

Report check(const StreamParams& params, const std::vector<CodedPicture>& pictures) {
    Report r;
    if (pictures.empty() || !(params.bit_rate > 0.0) || !(params.frame_rate > 0.0)) return r;
    r.constant_rate = pictures[0].vbv_delay != kVariableRateDelay;
    if (r.constant_rate) {
        check_constant_rate(params, pictures, r);
    } else {
        check_variable_rate(params, pictures, r);
    }
    return r;
}

std::string describe(const Report& r) {
    char text[400];
    std::snprintf(text, sizeof(text),
                  "%s rate, %d pictures checked, %d underflows, %d overflows, %d delay mismatches "
                  "(largest error %.2f ticks), lowest margin %.0f bits, highest fullness %.0f "
                  "bits%s%s",
                  r.constant_rate ? "constant" : "variable", r.checked, r.underflows, r.overflows,
                  r.delay_mismatches, r.largest_delay_error_ticks, r.lowest_margin_bits,
                  r.highest_fullness_bits,
                  r.first_message.empty() ? "" : "; first: ", r.first_message.c_str());
    return text;
}

}  // namespace vbv
