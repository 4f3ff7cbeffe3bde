// Constant bit rate and the analysis pass of the multipass VBR mode: the planners (a running qsv
// re-solved for every picture so that the look-ahead window fills its share of the rate, corrected
// by the budget of the current segment and, in CBR, steered through the decoder buffer model) and
// their VBV checks (stuffing to the segment budget and to the buffer bounds, re-codes, or an
// error).
//
// Re-codes after an overflow: a fixed 10 % rise per re-code cannot bring a picture that came out
// twice too large inside its bound within three re-codes, and the check would then fail the pass.
// The re-code gain therefore rises by at least the overflow ratio (never less than the usual 1.1),
// and the last re-code allowed takes the largest qsv, so that a pass fails only for a picture that
// does not fit even there.
//
// Overspent segments: the budget of a segment counts only from its own start, so bytes that a
// segment spent beyond the rate (a scene cut the model could not foresee) were never paid back;
// the stream's mean rate then stays above the target by up to the whole buffer. A CBR segment
// therefore starts with the overspend of the stream so far (bytes beyond the rate budget of the
// fields before it) as already used.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rc_state.h"

namespace {

constexpr int32_t kMaxRecodes = 3;
constexpr float kUnderflowMargin = 0.96385545f;  // 1 / 1.0375

// What tells the CBR planner and the analysis-pass planner apart.
struct mode_rules {
    rc_cbr_params& m;
    bool buffer_stages;    // CBR: the buffer-aware budget and the buffer rounds
    bool fixed_delay;      // CBR with ve_CBR_fixed_VBV_delay
    float reserve_factor;  // 1.025 (CBR) or 1.25 (analysis pass)
    float refine_divisor;  // the refinement range of the segment budget: Q / d to d x Q
};

float clamp_qsv(float q) { return rc_clamp(q, rc_state.min_qsv, rc_state.max_qsv); }

// The look-ahead window: as in one-pass VBR, or, with a fixed VBV delay, up to the next segment.
void choose_window(const mode_rules& rules, int32_t n, int32_t* first, int32_t* end) {
    const rc_state_t& r = rc_state;
    if (rules.fixed_delay) {
        *end = std::max(r.next_segment_picture, n + 1);
        *first = *end - std::min(*end - r.segment_first_picture, r.lookahead);
        *first = std::min(*first, n);
        return;
    }
    *first = n;
    *end = n + std::max(1, std::min(r.gop_length, r.lookahead));
    for (int32_t u = n + 1; u < *end; ++u) {
        const engine_schedule_entry& e = rc_ring(u);
        if (e.coded_index == u && e.gop_start) {
            *end = u;
            *first = u - std::min(u - r.segment_first_picture, r.lookahead);
            break;
        }
    }
}

// The decoder buffer bounds of the CBR buffer model for a picture with field index fi and field
// count fc when e bytes precede it.
struct buffer_bounds {
    float overflow;   // the smallest size that keeps the buffer from overflowing
    float underflow;  // the largest size that leaves 256 bytes with a margin
};

buffer_bounds bounds_at(const rc_cbr_params& m, int32_t fi, int32_t fc, double e) {
    const double fb = m.field_budget;
    float ovf = float(double(fi + fc) * fb + m.initial_occupancy - e - m.buffer_ceiling + 256.0);
    float und = float(double(fi) * fb + m.initial_occupancy - e - 256.0) * kUnderflowMargin;
    ovf = rc_clamp(ovf, m.min_picture_bytes, m.max_picture_bytes);
    und = rc_clamp(und, m.min_picture_bytes, m.max_picture_bytes);
    if (ovf > und) ovf = und;
    return {ovf, und};
}

// The segment's estimated size with every picture held inside the buffer bounds.
float bounded_sum(const rc_cbr_params& m, int32_t n, int32_t end, float q, int64_t output_bytes,
                  float cap) {
    double e = double(output_bytes);
    float t = 0.0f;
    for (int32_t k = n; k < end; ++k) {
        const buffer_bounds b = bounds_at(m, rc_field_index(k), rc_ring(k).field_count, e);
        const float raw = rc_size_estimate(k, q, m.min_picture_bytes, cap);
        const float s = std::min(std::max(raw, b.overflow), b.underflow);
        t += s;
        e += double(s);
    }
    return t;
}

// How far the predicted pictures of [n, end) at q run past the buffer bounds.
struct buffer_misses {
    float under;  // bytes above the underflow bounds
    float over;   // bytes short of the overflow bounds
};

buffer_misses misses_at(const rc_cbr_params& m, int32_t n, int32_t end, float q,
                        int64_t output_bytes) {
    double e = double(output_bytes);
    buffer_misses miss{0.0f, 0.0f};
    for (int32_t k = n; k < end; ++k) {
        const buffer_bounds b = bounds_at(m, rc_field_index(k), rc_ring(k).field_count, e);
        const float s = rc_size_estimate(k, q, m.min_picture_bytes, m.max_picture_bytes);
        if (s > b.underflow) miss.under += s - b.underflow;
        if (s < b.overflow) miss.over += b.overflow - s;
        e += double(s);
    }
    return miss;
}

// The buffer-aware segment budget: steps q until the bounded sum of the segment meets its goal.
float fit_segment_to_buffer(const mode_rules& rules, int32_t n, int32_t seg_end, float q,
                            int64_t output_bytes, float lo, float hi, float reserve) {
    const rc_cbr_params& m = rules.m;
    float t = bounded_sum(m, n, seg_end, q, output_bytes, m.max_picture_bytes);
    float b3 = std::min(std::max(t, lo), hi);
    if (rules.fixed_delay) b3 -= 100.0f;
    const float cap = rc_clamp(b3 - reserve, m.min_picture_bytes, m.max_picture_bytes);
    auto sum_at = [&](float x) { return bounded_sum(m, n, seg_end, x, output_bytes, cap); };
    t = sum_at(q);
    const float b4 = std::min(std::max(t, lo), hi);
    const float qhi = clamp_qsv(8.0f * q);
    const float qlo = std::min(clamp_qsv(q / 8.0f), qhi);
    if (t == b4) return q;
    const bool lower = t < b4;
    float step = std::min(std::max(0.25f * q, 0.5f), 1.0f);
    while (step >= 0.001f) {
        const float q2 = lower ? std::max(qlo, q - step) : std::min(qhi, q + step);
        const float t2 = sum_at(q2);
        const bool same_side = lower ? t2 < b4 : t2 > b4;
        if (q2 != q && t2 != t && same_side) {
            q = q2;
            t = t2;
        } else {
            step /= 2.0f;
        }
    }
    return q;
}

// Up to 16 rounds that move q until the look-ahead neither underflows nor overflows the buffer.
float buffer_rounds(const rc_cbr_params& m, int32_t n, int32_t end, float q, int64_t output_bytes) {
    buffer_misses miss = misses_at(m, n, end, q, output_bytes);
    for (int32_t round = 0; round < 16; ++round) {
        const bool raise = miss.over <= miss.under;
        if (raise && miss.under <= 0.0f) break;
        const float limit = clamp_qsv(raise ? 1.1f * q : q / 1.1f);
        const float s = std::max(0.01f * q, 0.05f);
        bool moved = false;
        while (raise ? q < limit : q > limit) {
            const float q2 = raise ? std::min(q + s, limit) : std::max(q - s, limit);
            const buffer_misses m2 = misses_at(m, n, end, q2, output_bytes);
            if (raise ? m2.under == miss.under : m2.over == miss.over) break;
            q = q2;
            miss = m2;
            moved = true;
            if ((raise ? miss.under : miss.over) <= 0.0f) break;
        }
        if (!moved) break;
    }
    return q;
}

// Bytes the stream had spent beyond the rate budget of its fields when the current segment began
// (CBR only).
float overspend(const mode_rules& rules) {
    if (!rules.buffer_stages) return 0.0f;
    const rc_state_t& r = rc_state;
    const double debt =
        double(r.segment_first_bytes) - double(r.segment_first_field) * rules.m.field_budget;
    return debt > 0.0 ? float(debt) : 0.0f;
}

// The analysis pass's look-ahead goal with what the stream left unspent before the current
// segment (an easy scene that even the finest quantiser codes below the rate), spread over one
// segment's fields and held to the segment's budget range: without it the pass comes out below
// its average wherever easy scenes alternate with busy ones. Bytes spent beyond the rate are not
// paid back here (the segment budget already bounds them, and a payback would move the
// measured pictures away from the rate the encode passes plan for).
float carry_balance(const rc_cbr_params& m, float goal, float fields) {
    const rc_state_t& r = rc_state;
    const double balance =
        double(r.segment_first_field) * m.field_budget - double(r.segment_first_bytes);
    const float span = float(std::max(r.next_segment_field - r.segment_first_field, 1));
    if (!(balance > 0.0)) return goal;
    const float carried = goal + float(balance) * std::min(fields / span, 1.0f);
    return rc_clamp(carried, m.gop_min_field_budget * fields, m.gop_max_field_budget * fields);
}

float plan(const mode_rules& rules, int32_t n, int32_t recode_count, int64_t output_bytes) {
    rc_state_t& r = rc_state;
    rc_cbr_params& m = rules.m;
    const bool ignore_vbv = ve_core.param.ve_ignore_vbv != 0;
    const float lo_bytes = m.min_picture_bytes;
    const float hi_bytes = m.max_picture_bytes;

    int32_t first = n, end = n + 1;
    choose_window(rules, n, &first, &end);
    const float fields = float(rc_field_index(end) - rc_field_index(first));
    float goal = m.window_field_budget * fields;
    if (!rules.buffer_stages) goal = carry_balance(m, goal, fields);
    ve_rc_window_sum(r.segment_first_picture, end, n);
    if (!(m.running_qsv > 0.0f)) m.running_qsv = 6.0f;
    float q = rc_bisect(first, end, m.running_qsv, goal, lo_bytes, hi_bytes);
    m.running_qsv = q;

    // Lower q as long as the window's size does not grow by more than a byte.
    const float sb = rc_window_size(first, end, q, lo_bytes, hi_bytes);
    float s_at_q = sb;
    float step = std::min(std::max(0.25f * q, 0.5f), 1.0f);
    while (step >= 0.001f) {
        const float q2 = std::max(r.min_qsv, q - step);
        const float s2 = rc_window_size(first, end, q2, lo_bytes, hi_bytes);
        if (s2 < sb + 1.0f && s2 != s_at_q) {
            q = q2;
            s_at_q = s2;
        } else {
            step /= 2.0f;
        }
    }

    // The budget of the current segment.
    const int32_t seg_end = std::max(r.next_segment_picture, n + 1);
    const float used = float(output_bytes - r.segment_first_bytes) + overspend(rules);
    const float gf = float(r.next_segment_field - r.segment_first_field);
    const float lo = m.gop_min_field_budget * gf - used;
    const float hi = m.gop_max_field_budget * gf - used;
    float t = rc_window_size(n, seg_end, q, lo_bytes, hi_bytes);
    float b1 = std::min(std::max(t, lo), hi);
    if (rules.fixed_delay) b1 -= 100.0f;
    const float reserve = float(seg_end - n - 1) * lo_bytes * rules.reserve_factor;
    const float cap = rc_clamp(b1 - reserve, lo_bytes, hi_bytes);
    t = rc_window_size(n, seg_end, q, lo_bytes, cap);
    const float b2 = std::min(std::max(t, lo), hi);
    const float d = rules.refine_divisor;
    const float qhi = clamp_qsv(d * q);
    const float qlo = std::min(clamp_qsv(q / d), qhi);
    q = rc_step_round(n, seg_end, q, &t, b2, qlo, qhi, step, lo_bytes, cap);

    if (rules.buffer_stages && !ignore_vbv) {
        q = fit_segment_to_buffer(rules, n, seg_end, q, output_bytes, lo, hi, reserve);
        q = buffer_rounds(m, n, end, q, output_bytes);
    }

    // The size window of the VBV check.
    if (!rules.buffer_stages) {
        r.lower_bound = 0.0f;
        r.upper_bound = float(m.vbv_bytes_double);
    } else if (ignore_vbv) {
        r.lower_bound = lo_bytes;
        r.upper_bound = hi_bytes;
    } else {
        const double base = double(r.current_field_index) * m.field_budget + m.initial_occupancy -
                            double(output_bytes);
        r.upper_bound = float(base - 256.0);
        r.lower_bound = std::min(
            float(base + double(r.current_field_count) * m.field_budget - m.buffer_ceiling + 256.0),
            r.upper_bound);
    }

    // The picture's own qsv and target.
    const rc_picture_entry& e = rc_picture_table[n & (RC_TABLE_SIZE - 1)];
    const int32_t ti = rc_type_index(rc_ring(n).type);
    const float qmin_t = r.type_min_qsv[ti];
    const float qmax_t = r.type_max_qsv[ti];
    float qp = rc_clamp(q / e.weight, qmin_t, qmax_t);
    auto target_at = [&](float x) { return e.header_bytes + e.estimate / x; };
    float target = target_at(qp);
    if (target < 0.8f * r.lower_bound) {
        const float floor = std::max(r.min_qsv + 0.01f, qp - 4.0f);
        while (target < 0.8f * r.lower_bound && qp - 0.1f >= floor) {
            qp -= 0.1f;
            target = target_at(qp);
        }
        qp = rc_clamp(qp, qmin_t, qmax_t);
    }
    if (target > r.upper_bound) {
        const float ceiling = r.max_qsv - 0.01f;
        while (target > r.upper_bound && qp + 0.1f <= ceiling) {
            qp += 0.1f;
            target = target_at(qp);
        }
        qp = rc_clamp(qp, qmin_t, qmax_t);
    }
    r.planned_qsv = qp;
    r.target_bytes = target;
    // The last re-code allowed after an overflow takes the coarsest quantiser.
    if (recode_count >= kMaxRecodes && m.recode_gain > 1.0f) return qmax_t;
    return rc_clamp(m.recode_offset + m.recode_gain * qp * 1.0125f, qmin_t, qmax_t);
}

mode_rules cbr_rules() {
    return {rc_state.cbr, true, ve_core.param.ve_CBR_fixed_VBV_delay != 0, 1.025f, 2.0f};
}

mode_rules mpva_rules() { return {rc_state.mpva, false, false, 1.25f, 8.0f}; }

// Raises the re-code gain and offset after a picture came out too large: by 10 %, or by the
// overflow ratio when that is larger.
void raise_recode_gain(rc_cbr_params& m, float bytes, float bound) {
    const float ratio = bound > 0.0f ? 1.025f * bytes / bound : 2.0f;
    m.recode_gain *= std::max(1.1f, ratio);
    m.recode_offset += 0.1f;
}

void accept_picture(rc_cbr_params& m) {
    m.recode_gain = 1.0f;
    m.recode_offset = 0.0f;
}

// The overflow message of CBR ("CBR") and the analysis pass ("MPVA").
void write_overflow(char* text, const char* mode, const rc_cbr_params& m,
                    const engine_schedule_entry* entry, const ve_picture_entry* picture,
                    float coded_qsv, int32_t coded_bytes) {
    if (!text) return;
    const rc_state_t& r = rc_state;
    const TimeCode tc = rc_time_code(picture);
    const float b = float(coded_bytes);
    const float upper = r.upper_bound;
    std::snprintf(text, ENGINE_TEXT_SIZE,
                  "%s VBV ovf frame# %d (%02d:%02d:%02d:%02d) %s %d(%.1f) max %.2f(%.1f) rel "
                  "%.2f %.2f qsv %.2f->%.2f\n",
                  mode, entry->coded_index, tc.h, tc.m, tc.s, tc.f, rc_type_name(entry->type),
                  coded_bytes, double(b) * m.half_reciprocal, double(upper),
                  double(upper) * m.half_reciprocal, double(b - upper), double(b / upper),
                  double(r.planned_qsv), double(coded_qsv));
}

// The re-code rule shared by CBR and the analysis pass on a first attempt: a picture far from its
// target (more than 1.5 times or less than a quarter) is coded again.
bool misses_target(const rc_cbr_params& m, float b, float coded_qsv) {
    const float target = rc_state.target_bytes;
    return b > 2.0f * m.gop_min_field_budget && coded_qsv > 3.0f &&
           (b > rc_round(1.5f * target) || b < rc_round(0.25f * target));
}

}  // namespace

float ve_rc_qsv_cbr(char* /*text*/, int32_t n, int32_t recode_count, int64_t output_bytes,
                    int32_t* flag_out, int32_t* matrix_set_out) {
    if (flag_out) *flag_out = 0;
    if (matrix_set_out) *matrix_set_out = 2;
    return plan(cbr_rules(), n, recode_count, output_bytes);
}

float ve_rc_qsv_mpva(char* /*text*/, int32_t n, int32_t recode_count, int64_t output_bytes,
                     int32_t* flag_out, int32_t* matrix_set_out) {
    if (flag_out) *flag_out = 0;
    if (matrix_set_out) *matrix_set_out = 2;
    return plan(mpva_rules(), n, recode_count, output_bytes);
}

int32_t ve_rc_vbv_overflow_cbr(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                               const ve_picture_entry* picture, float coded_qsv,
                               int32_t coded_bytes) {
    rc_state_t& r = rc_state;
    rc_cbr_params& m = r.cbr;
    engine_param_block& p = ve_core.param;
    rc_learn(entry, picture, coded_bytes);
    const float b = float(coded_bytes);
    const int32_t n = entry->coded_index;

    if (recode_count < kMaxRecodes) {
        if (b > r.upper_bound) {
            raise_recode_gain(m, b, r.upper_bound);
            return -1;
        }
        const int32_t rest = r.next_segment_picture - n - 1;
        if (recode_count == 0 && b > r.target_bytes && b > 2.0f * m.gop_min_field_budget &&
            rest > 0) {
            const double left = double(r.next_segment_field) * m.field_budget -
                                double(r.output_bytes_now) - double(b);
            if (left < double(m.min_picture_bytes) * rest &&
                std::fabs(b - rc_round(r.target_bytes)) > 0.1f * r.target_bytes) {
                m.recode_gain *= 1.1f;
                m.recode_offset += 0.1f;
                return -1;
            }
        }
        if (recode_count == 0 && misses_target(m, b, coded_qsv)) return -1;
    }

    // Stuffing at the end of a segment: up to the rate budget of its fields.
    int32_t pad = 0;
    if (r.next_segment_picture - 1 == n) {
        const double x = double(entry->coded_field_index + entry->field_count) * m.field_budget -
                         double(r.output_bytes_now) - double(b);
        if (!r.segment_closes && !p.ve_CBR_fixed_VBV_delay) {
            if (x > double(m.gop_end_slack)) {
                pad = rc_round_int(float(x)) - m.gop_end_slack;
            }
        } else if (x > 0.0) {
            pad = rc_round_int(float(x));
        }
        if (pad != 0) pad = rc_up4(float(pad));
    }

    if (!p.ve_ignore_vbv) {
        if (b + float(pad) < r.lower_bound) {
            pad = ((rc_round_int(r.lower_bound) + 4) & ~3) - coded_bytes;
        }
        if (b + float(pad) > r.upper_bound) pad = rc_down4(r.upper_bound) - coded_bytes;
        pad = std::max(pad, 0);
        if (b + float(pad) > r.upper_bound) {
            write_overflow(text, "CBR", m, entry, picture, coded_qsv, coded_bytes);
            if (!p.ve_ignore_vbv_after_error) return -2;
            rc_trace(text);
            rc_trace("*** Ignores VBV buffer from now on !! ***");
            p.ve_ignore_vbv = 1;
        }
    }
    accept_picture(m);
    return pad;
}

int32_t ve_rc_vbv_overflow_mpva(char* text, int32_t recode_count,
                                const engine_schedule_entry* entry, const ve_picture_entry* picture,
                                float coded_qsv, int32_t coded_bytes) {
    rc_state_t& r = rc_state;
    rc_cbr_params& m = r.mpva;
    rc_learn(entry, picture, coded_bytes);
    const float b = float(coded_bytes);
    if (recode_count < kMaxRecodes) {
        if (b > r.upper_bound) {
            raise_recode_gain(m, b, r.upper_bound);
            return -1;
        }
        if (recode_count == 0 && misses_target(m, b, coded_qsv)) return -1;
    }
    if (!ve_core.param.ve_ignore_vbv && b > r.upper_bound) {
        write_overflow(text, "MPVA", m, entry, picture, coded_qsv, coded_bytes);
        return -2;
    }
    accept_picture(m);
    return 0;
}
