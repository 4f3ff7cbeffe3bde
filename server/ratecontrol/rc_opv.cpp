// One-pass VBR: the planner (quality set by the base qsv, every look-ahead window held between
// the minimum and maximum rates, predicted pictures kept inside the decoder buffer) and its VBV
// check (a buffer that refills at the maximum rate and stays full when the stream does not take
// the whole rate).
//
// Re-codes after an overflow: the model learns from the overflowing picture, but its complexity
// ceiling can keep the re-planned size far below what the coder produces, so five re-codes could
// fail a pass whose picture fits at a coarser quantiser. The check therefore remembers the least
// qsv that can make the picture fit (the coded qsv raised by the overflow ratio, at least by 20 %),
// the planner never plans a re-code below it, and the last allowed re-code uses the largest qsv:
// the pass fails only when the picture does not fit even there.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rc_state.h"

namespace {

constexpr int32_t kMaxRecodes = 5;
constexpr float kRoomFactor = 0.98039216f;  // 1 / 1.02

struct opv_window {
    int32_t first;
    int32_t end;
};

// The look-ahead window of picture n: up to min(N, O) pictures, ended by a GOP start.
opv_window choose_window(int32_t n) {
    const rc_state_t& r = rc_state;
    opv_window w{n, n + std::max(1, std::min(r.gop_length, r.lookahead))};
    for (int32_t u = n + 1; u < w.end; ++u) {
        const engine_schedule_entry& e = rc_ring(u);
        if (e.coded_index == u && e.gop_start) {
            w.end = u;
            w.first = u - std::min(u - r.segment_first_picture, r.lookahead);
            break;
        }
    }
    return w;
}

}  // namespace

// Midpoint bisection of the base qsv so that the window's estimated size meets goal.
float rc_bisect(int32_t first, int32_t end, float start, float goal, float lower, float upper) {
    const rc_state_t& r = rc_state;
    const float s0 = rc_window_size(first, end, start, lower, upper);
    float low = s0 >= goal ? start : r.min_qsv;
    float high = s0 >= goal ? r.max_qsv : start;
    float q = start;
    do {
        q = (low + high) / 2.0f;
        if (rc_window_size(first, end, q, lower, upper) < goal) {
            high = q;
        } else {
            low = q;
        }
    } while (high - low >= 0.001f);
    return q;
}

// One round of steps of q towards the size goal t1 over [first, end), inside [qlo, qhi]: down
// while the sum is short of the goal, then up while it exceeds it, each step taken only while it
// changes the sum. *t holds the sum at q throughout.
float rc_step_round(int32_t first, int32_t end, float q, float* t, float t1, float qlo, float qhi,
                    float step, float lower, float upper) {
    if (qlo < q) {
        while (*t < t1) {
            const float q2 = std::max(qlo, q - step);
            const float t2 = rc_window_size(first, end, q2, lower, upper);
            if (t2 == *t) break;
            q = q2;
            *t = t2;
            if (q2 <= qlo) break;
        }
    }
    if (q < qhi) {
        while (*t > t1) {
            const float q2 = std::min(qhi, q + step);
            const float t2 = rc_window_size(first, end, q2, lower, upper);
            if (t2 == *t) break;
            q = q2;
            *t = t2;
            if (q2 >= qhi) break;
        }
    }
    return q;
}

namespace {

// The bytes by which the pictures [n, end) would exceed the room the buffer leaves at q.
float buffer_excess(int32_t n, int32_t end, float q, float room) {
    const rc_opv_params& m = rc_state.opv;
    float excess = 0.0f;
    for (int32_t k = n; k < end; ++k) {
        const float s = rc_size_estimate(k, q, m.min_picture_bytes, m.max_picture_bytes);
        excess += std::max(0.0f, s - room);
    }
    return excess;
}

// What picture n may take from the buffer.
double available_to(int32_t n) {
    const rc_opv_params& m = rc_state.opv;
    return rc_available(m.fullness, m.i_picture_bytes, rc_ring(n).type);
}

// Raises q until the look-ahead fits the buffer room (at most 16 rounds of up to 10 %).
float fit_buffer(int32_t n, int32_t end, float q) {
    const rc_state_t& r = rc_state;
    const rc_opv_params& m = r.opv;
    const float room = rc_clamp(float(available_to(n)) * kRoomFactor - 256.0f, m.min_picture_bytes,
                                m.max_picture_bytes);
    float excess = buffer_excess(n, end, q, room);
    for (int32_t round = 0; round < 16 && excess > 0.0f; ++round) {
        const float qmax = rc_clamp(1.1f * q, r.min_qsv, r.max_qsv);
        const float s = std::max(0.01f * q, 0.05f);
        while (excess > 0.0f && q < qmax) {
            const float q2 = std::min(q + s, qmax);
            const float e2 = buffer_excess(n, end, q2, room);
            if (e2 == excess) break;
            q = q2;
            excess = e2;
        }
    }
    return q;
}

}  // namespace

float ve_rc_qsv_opv(char* /*text*/, int32_t n, int32_t recode_count, int64_t output_bytes,
                    int32_t* flag_out, int32_t* matrix_set_out) {
    rc_state_t& r = rc_state;
    rc_opv_params& m = r.opv;
    if (flag_out) *flag_out = 0;
    if (matrix_set_out) *matrix_set_out = 2;
    const bool ignore_vbv = ve_core.param.ve_ignore_vbv != 0;
    const float lo_bytes = m.min_picture_bytes;
    const float hi_bytes = m.max_picture_bytes;

    const opv_window w = choose_window(n);
    const float fields = float(rc_field_index(w.end) - rc_field_index(w.first));
    ve_rc_window_sum(r.segment_first_picture, w.end, n);
    const float s0 = rc_window_size(w.first, w.end, m.base_qsv, lo_bytes, hi_bytes);
    const float goal =
        std::min(std::max(s0, m.min_field_budget * fields), m.max_field_budget * fields);
    float q = rc_bisect(w.first, w.end, m.base_qsv, goal, lo_bytes, hi_bytes);

    // Correction by the budget of the current segment, one eighth of the way per picture.
    const int32_t seg_end = std::max(r.next_segment_picture, n + 1);
    const float used = float(output_bytes - r.segment_first_bytes);
    const float gf = float(r.next_segment_field - r.segment_first_field);
    const float lo = m.min_field_budget * gf - used;
    const float hi = m.max_field_budget * gf - used;
    float t = rc_window_size(n, seg_end, q, lo_bytes, hi_bytes);
    const float t1 = t + (std::min(std::max(t, lo), hi) - t) * 0.125f;
    const float qhi = rc_clamp(8.0f * q, r.min_qsv, r.max_qsv);
    const float qlo = std::min(rc_clamp(q / 8.0f, r.min_qsv, r.max_qsv), qhi);
    for (float step = std::max(0.01f * q, 0.1f); step >= 0.001f; step /= 2.0f) {
        q = rc_step_round(n, seg_end, q, &t, t1, qlo, qhi, step, lo_bytes, hi_bytes);
    }

    if (!ignore_vbv) q = fit_buffer(n, w.end, q);

    if (ignore_vbv) {
        r.lower_bound = lo_bytes;
        r.upper_bound = hi_bytes;
    } else {
        r.lower_bound = 0.0f;
        r.upper_bound = float(available_to(n));
    }

    // The picture's own qsv and target.
    const rc_picture_entry& e = rc_picture_table[n & (RC_TABLE_SIZE - 1)];
    const int32_t t_index = rc_type_index(rc_ring(n).type);
    const float qmin_t = r.type_min_qsv[t_index];
    const float qmax_t = r.type_max_qsv[t_index];
    float qp = rc_clamp(q / e.weight, qmin_t, qmax_t);
    float target = e.header_bytes + e.estimate / qp;
    const float cap = rc_clamp(r.upper_bound * kRoomFactor, lo_bytes, hi_bytes);
    if (target > cap && cap > e.header_bytes) {
        qp = rc_clamp(e.estimate / (cap - e.header_bytes), qmin_t, qmax_t);
        target = rc_clamp(e.header_bytes + e.estimate / qp, r.lower_bound, r.upper_bound);
        if (target > e.header_bytes) qp = e.estimate / (target - e.header_bytes);
    }
    qp = rc_clamp(qp, qmin_t, qmax_t);
    // A re-code after an overflow never goes below what can make the picture fit; the last one
    // allowed takes the coarsest quantiser.
    if (recode_count > 0 && m.recode_min_qsv > 0.0f) {
        qp = recode_count >= kMaxRecodes - 1
                 ? qmax_t
                 : rc_clamp(std::max(qp, m.recode_min_qsv), qmin_t, qmax_t);
    }
    r.target_bytes = target;
    r.planned_qsv = qp;
    return qp;
}

int32_t ve_rc_vbv_overflow_opv(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                               const ve_picture_entry* picture, float coded_qsv,
                               int32_t coded_bytes) {
    rc_state_t& r = rc_state;
    rc_opv_params& m = r.opv;
    const float previous = m.previous_coded_qsv;
    m.previous_coded_qsv = coded_qsv;
    const bool clamped = rc_learn(entry, picture, coded_bytes);
    const float b = float(coded_bytes);
    const float upper = r.upper_bound;

    auto write_message = [&] {
        if (!text) return;
        const TimeCode tc = rc_time_code(picture);
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "OPV VBV ovf frame# %d (%02d:%02d:%02d:%02d) %s %d max %.2f rel %.2f %.2f "
                      "qsv %.2f->%.2f",
                      entry->coded_index, tc.h, tc.m, tc.s, tc.f, rc_type_name(entry->type),
                      coded_bytes, double(upper), double(b - upper), double(b / upper),
                      double(r.planned_qsv), double(coded_qsv));
    };

    if (recode_count < kMaxRecodes && b > upper) {
        write_message();
        const float ratio = upper > 0.0f ? 1.025f * b / upper : 2.0f;
        m.recode_min_qsv = coded_qsv * std::max(ratio, 1.2f);
        return -1;
    }
    if (recode_count < 3 && b > m.min_picture_bytes && !clamped &&
        std::fabs(coded_qsv - previous) > 0.2f) {
        const float target = r.target_bytes;
        const float allowed = (entry->type == 1 ? 2.0f : 4.0f) * target;
        if (std::fabs(b - rc_round(target)) > allowed) return -1;
    }
    if (b <= upper) {
        if (r.segment_closes) m.previous_coded_qsv = -1.0f;
        const double available = rc_available(m.fullness, m.i_picture_bytes, entry->type);
        m.fullness = std::min(
            available - double(coded_bytes) + double(entry->field_count) * m.refill_per_field,
            double(m.buffer_size));
        m.recode_min_qsv = 0.0f;
        return 0;
    }
    write_message();
    return -2;
}
