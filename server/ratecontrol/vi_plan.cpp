// The multipass bit-allocation planners over the records of the open video information file:
// the VBR plan (average, minimum and maximum rate and the VBR/CBR mix, three searches for one
// quality factor) and the CBR plan (one rate with a decoder buffer model, one search per GOP).
// Both write only the working plan fields, the header's plan figures and the pending summary.
//
// Every search is bounded: the first VBR search stops after VI_PLAN_MAX_EVALUATIONS totals or when
// its quality factor leaves the bounds, so that totals that do not move with the factor (every
// picture at its smallest size, or at its largest) still end; every step loop moves the factor
// towards a bound. The abort flag is read atomically before every GOP of every evaluation; the
// state's lock is handed to waiting threads at the same points.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ve_core.h"
#include "vi_state.h"

namespace {

// Both the length at which a GOP is cut when no header is forced and the unit of the smoothing
// window in prepare_ratios.
constexpr int32_t kMaxGopRecords = 18;
constexpr float kVbrMaxPicture = 215883.3f;  // 16/17 of the 229,376-byte buffer
constexpr float kVbrBufferBytes = 229376.0f;
// By type 1..3 (I, P, B): the weights of the coder's planners, but B 2.4 where they use 2.7 (the
// plan's B pictures at 2.7 lost 0.02 dB on a soft clip in multipass VBR at 4.5 Mbit/s).
constexpr float kTypeWeight[4] = {1.0f, ve_picture_type_weights[0], ve_picture_type_weights[1],
                                  2.4f};

// Evaluations of the file total per VBR phase. The CBR plan leaves them alone, and a halted VBR
// plan leaves older counts in the phases it did not reach. Slots 1 and 2 leave out the phase's
// opening total.
int32_t g_evaluations[3] = {};

// The upper limit is applied last, so crossed limits yield hi rather than undefined behaviour as
// with std::clamp. A NaN passes through.
float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

// A run of consecutive records planned as one unit. The field sum converts the bounds, which are
// kept in bytes per field, into bytes for the whole run.
struct gop_span {
    int32_t start;
    int32_t length;
    int32_t fields;
};

// One planning run. It is built while the state's lock is held and keeps raw pointers into the
// open file, so the epoch taken at construction decides whether those pointers still belong to
// that file after the lock has been handed over.
class planner {
  public:
    // The caller has already checked that a file with at least one record is open; the means
    // computed later divide by n_. The snapshot is taken before the lock can be yielded for the
    // first time.
    planner(vi_lock& lock, int* abort) : lock_(lock), abort_(abort) {
        const vi_engine_state& s = vi_state;
        epoch_ = s.epoch;
        r_ = s.records;
        n_ = s.n;
        qfc_min_ = s.qfc_min;
        qfc_max_ = s.qfc_max;
        qsv_min_ = s.qsv_min;
        qsv_max_ = s.qsv_max;
        height_ = int32_t(s.header->info.h);
        split_gops();
    }

    // Reads the abort flag and hands the lock to waiting threads; true when the plan must end.
    bool halted() {
        // Both flags latch: after the first true, each later call returns at once without touching
        // the lock or the shared state.
        if (aborted_ || lost_) return true;
        // The epoch can have moved only if another thread held the lock, so it is compared just
        // after a handover.
        if (lock_.yield_to_waiters() && vi_state.epoch != epoch_) lost_ = true;
        // The flag is a plain int owned by the caller and may be set from another thread, hence
        // the atomic view of it. A null pointer means the plan cannot be aborted.
        if (abort_ && std::atomic_ref<int>(*abort_).load(std::memory_order_acquire) != 0)
            aborted_ = true;
        return aborted_ || lost_;
    }
    // An abort returns -1 and leaves the message empty; a lost file returns -1 with a text. That
    // is how a caller tells the two apart.
    int finish(char* err) const {
        if (lost_)
            vi_put_text(err, ENGINE_TEXT_SIZE,
                        "The video information file was closed while the plan ran.\n");
        return aborted_ || lost_ ? -1 : 0;
    }

    int vbr(double brate, double brate_min, double brate_max, int32_t mix);
    int mpc(double brate);

  private:
    void split_gops();
    float estimate(vi_record& r, float q) const;
    float fit(vi_record& r, float q, float lo, float hi) const;
    void prepare_ratios(float mix);
    void prepare_factors();
    // The bounds live in the GOP's records, so set_gop_bounds must have run first. They are bytes
    // per field and have to be multiplied by the span's field count.
    float gop_lower(const gop_span& g) const { return r_[g.start].work.plan_byt_gop_min_field; }
    float gop_upper(const gop_span& g) const { return r_[g.start].work.plan_byt_gop_max_field; }

    // VBR.
    void set_gop_bounds(const gop_span& g, float lo, float hi);
    void vbr_bounds(float min, float max);
    float total1(float q);
    float total2(float q);
    float total3(float q);
    float gop_fit_sum(const gop_span& g, float q);
    template <class Eval>
    float bound_search(const gop_span& g, float q, float s, Eval eval);
    float buffered_gop(const gop_span& g, float q, float level0, float* level_after);
    template <class Total>
    float refine(Total total, float q, float* t, float lower, float upper, float step, float target,
                 int32_t* count);
    float phase1(float target);
    void gop_statistics(bool cbr);
    void summary(float q, bool cbr);

    // CBR.
    void mpc_prepare();
    float mpc_gop(const gop_span& g, float q, int kind);
    float mpc_search(const gop_span& g, float q, int kind, float target);
    float mpc_steps(const gop_span& g, float q, int kind, float target, float step);

    vi_lock& lock_;
    int* abort_;
    uint64_t epoch_ = 0;
    bool aborted_ = false;
    bool lost_ = false;
    vi_record* r_ = nullptr;
    int32_t n_ = 0;
    int32_t height_ = 0;
    float qfc_min_ = 1.0f, qfc_max_ = 104.0f, qsv_min_ = 1.0f, qsv_max_ = 104.0f;
    std::vector<gop_span> gops_;
    // VBR.
    float pmin_ = 0.0f, fill_ = 0.0f;
    // CBR.
    float rate_ = 0.0f, vbv_ = 0.0f, start_level_ = 0.0f, upper_limit_ = 0.0f,
          target_factor_ = 0.0f;
};

// A span ends before a forced GOP header or after 18 records. With 40 records and a header forced
// at 25 the spans are 0..17, 18..24 and 25..39. The picture type is not looked at, so a span may
// start with a P or B picture.
void planner::split_gops() {
    gops_.clear();
    for (int32_t start = 0; start < n_;) {
        // The first record is taken without a test of its own header flag, so each span has at
        // least one record and the outer loop advances.
        gop_span g{start, 1, r_[start].field_cnt};
        while (start + g.length < n_ && g.length < kMaxGopRecords &&
               r_[start + g.length].force_gop_hdr == 0) {
            g.fields += r_[start + g.length].field_cnt;
            ++g.length;
        }
        gops_.push_back(g);
        start += g.length;
    }
}

// Predicts the coded bytes at factor q by holding bytes x quantiser constant from the measurement
// nearest in quantiser scale. With 50,000 bytes measured at 4 and 30,000 at 8, a scale of 5 picks
// the first and gives 40,000. The result is also stored in the working plan, so the records
// reflect the last factor tried, not the best one.
float planner::estimate(vi_record& r, float q) const {
    q = clampf(q, qfc_min_, qfc_max_);
    const float qs = clampf(r.qsv_factor * q, qsv_min_, qsv_max_);
    float above = 1e10f, below = 1e10f;
    const vi_measurement* up = nullptr;
    const vi_measurement* down = nullptr;
    for (const vi_measurement& m : r.measurement) {
        if (!(m.bytes > 0.0f)) continue;
        const float d = m.qsv - qs;
        if (d >= 0.0f) {
            // Because of the <=, two measurements at the same distance on one side resolve to the
            // older one.
            if (d <= above) above = d, up = &m;
        } else if (-d <= below) {
            below = -d, down = &m;
        }
    }
    float est = 0.0f;
    // A tie goes to the coarser measurement. With no usable measurement both distances keep their
    // start value, the pick is null and the estimate stays 0.
    const vi_measurement* pick = above <= below ? up : down;
    if (pick) est = (pick->bytes * pick->qsv) * (1.0f / qs);
    const vi_measurement& newest = r.measurement[0];
    // Four per cent of the newest coding is mixed in even when an older one is nearer. In the
    // example above, if the 30,000 bytes at 8 are the newest, the result is 0.96 x 40,000 + 0.04 x
    // 48,000 = 40,320.
    if (newest.bytes > 0.0f) est = 0.96f * est + 0.04f * (newest.qsv * newest.bytes / qs);
    r.work.plan_qfc = q;
    r.work.plan_qsv = qs;
    r.work.plan_byt = est;
    r.work.plan_byt_pad = est;
    return est;
}

// Estimates one picture and, when it is larger than hi, raises this picture's own factor until it
// about fits. The return value is the raw estimate, which may still lie outside the limits; only
// plan_byt_pad is held inside them.
float planner::fit(vi_record& r, float q, float lo, float hi) const {
    float est = estimate(r, q);
    if (est < lo || est > hi) {
        // At this factor the picture's scale, qsv_factor x factor, equals the q passed in, so the
        // lowering steps cannot go finer than that.
        const float floor = std::max(qfc_min_, r.qsv_factor_inv * q);
        const float ceiling = qfc_max_;
        // An estimate under lo becomes its own target: no step loop moves then, and only the
        // padded size is lifted to lo.
        const float t = est >= hi ? hi : est;
        auto lower = [&](float step) {
            while (est < t && q > floor) {
                q = std::max(q - step, floor);
                est = estimate(r, q);
            }
        };
        auto raise = [&](float step) {
            while (est > t && q < ceiling) {
                q = std::min(q + step, ceiling);
                est = estimate(r, q);
            }
        };
        // Coarse to fine, crossing the target each time. With bytes x scale of 880,000, a factor
        // of 1, q 4 and hi 215,883 the search goes 4.25, back to 4.05, 4.10, back to 4.07, 4.08,
        // and the last lowering pass ends at 4.07 with 216,216 bytes, just over hi.
        lower(0.25f);
        raise(0.25f);
        lower(0.05f);
        raise(0.05f);
        lower(0.01f);
        raise(0.01f);
        lower(0.01f);
    }
    r.work.plan_qfc = q;
    r.work.plan_qsv = clampf(r.qsv_factor * q, qsv_min_, qsv_max_);
    r.work.plan_byt = est;
    r.work.plan_byt_pad = clampf(est, lo, hi);
    return est;
}

// Each record's complexity ratio (its GOP's mean complexity against the whole file's, raised to
// the mix) in the working quality factor, then smoothed over the neighbours inside its segment.
void planner::prepare_ratios(float mix) {
    // The working plan serves as scratch space: plan_qfc holds the raw ratios and plan_qsv the
    // smoothed ones. They are kept apart because the smoothing of later records still reads the
    // raw values.
    float sum = 0.0f;
    for (int32_t i = 0; i < n_; ++i) sum += r_[i].cpx;
    const float mean = sum / float(n_);
    for (const gop_span& g : gops_) {
        float gsum = 0.0f;
        for (int32_t i = g.start; i < g.start + g.length; ++i) gsum += r_[i].cpx;
        const float gmean = gsum / float(g.length);
        // The exponent sets how strongly complexity coarsens a GOP. At 0 every ratio is 1; at 0.5
        // a GOP four times as complex as the file's mean gets 2; at 1 it gets 4. A mean near zero
        // would make the division meaningless.
        const float ratio = mean <= 0.0001f ? 1.0f : std::pow(gmean / mean, mix);
        for (int32_t i = g.start; i < g.start + g.length; ++i) r_[i].work.plan_qfc = ratio;
    }
    for (int32_t i = 0; i < n_; ++i) {
        float s = 2.0f * r_[i].work.plan_qfc, weight = 2.0f;
        int32_t added = 0;
        // The walk starts at the record itself, which therefore weighs 3 in all unless it carries
        // a chapter mark. A marked record stops the walk and is not added, so ratios do not leak
        // across a chapter start.
        for (int32_t j = i; j >= 0 && j > i - kMaxGopRecords && r_[j].chapter == 0; --j) {
            s += r_[j].work.plan_qfc;
            weight += 1.0f;
            ++added;
        }
        // The limit counts both directions together: where the backward walk was cut short, as at
        // record 0, the forward walk may go up to 35 records ahead instead of 18.
        for (int32_t j = i + 1; j < n_ && r_[j].chapter == 0 && added < 2 * kMaxGopRecords; ++j) {
            s += r_[j].work.plan_qfc;
            weight += 1.0f;
            ++added;
        }
        r_[i].work.plan_qsv = s / weight;
    }
}

// Each picture's relative quantiser factor: smoothed ratio x activity x type weight, normalised
// to a mean of 1.
void planner::prepare_factors() {
    // Reads the smoothed ratios from plan_qsv, so it has to run after prepare_ratios and before
    // the first estimate, which overwrites that field.
    float sum = 0.0f;
    for (int32_t i = 0; i < n_; ++i) sum += r_[i].work.plan_qsv;
    const float mean = sum / float(n_);
    float fsum = 0.0f;
    for (int32_t i = 0; i < n_; ++i) {
        vi_record& r = r_[i];
        const float smoothed = mean > 0.0f ? r.work.plan_qsv / mean : 1.0f;
        r.qsv_factor = smoothed * r.act_avg_fr * kTypeWeight[r.type];
        fsum += r.qsv_factor;
    }
    const float fmean = fsum / float(n_);
    const bool usable = fmean > 0.0f && std::isfinite(fmean);
    for (int32_t i = 0; i < n_; ++i) {
        vi_record& r = r_[i];
        r.qsv_factor = usable ? r.qsv_factor / fmean : 1.0f;
        // A picture with zero activity would get factor 0 and an infinite inverse; it is treated
        // as average instead.
        if (!(r.qsv_factor > 0.0f) || !std::isfinite(r.qsv_factor)) r.qsv_factor = 1.0f;
        r.qsv_factor_inv = 1.0f / r.qsv_factor;
    }
}

// Every picture of the GOP gets the GOP's length and its bounds on bytes per field.
void planner::set_gop_bounds(const gop_span& g, float lo, float hi) {
    for (int32_t i = g.start; i < g.start + g.length; ++i) {
        vi_plan_fields& w = r_[i].work;
        w.plan_frame_gop_length = uint16_t(g.length);
        w.plan_field_gop_length = uint16_t(g.fields);
        w.plan_byt_gop_min_field = lo;
        w.plan_byt_gop_max_field = hi;
    }
}

void planner::vbr_bounds(float min, float max) {
    for (const gop_span& g : gops_) {
        const vi_record& first = r_[g.start];
        float lo = min, hi = max;
        if (first.type == 1) {
            if (first.user_byt_gop_min_field != 0.0f) lo = first.user_byt_gop_min_field;
            if (first.user_byt_gop_max_field != 0.0f) hi = first.user_byt_gop_max_field;
            if (first.user_lock != 0 && g.fields != 0) {
                int64_t bytes = 0;
                for (int32_t i = g.start; i < g.start + g.length; ++i) bytes += r_[i].bytes_exp;
                lo = hi = float(bytes) / float(g.fields);
            }
            lo = clampf(lo, min, max);
            hi = clampf(hi, min, max);
        }
        // Pulls both ends in by half a per cent as a margin; on a very narrow range this can make
        // them cross, which the next test repairs.
        if (lo < hi) {
            lo *= 1.005f;
            hi *= 0.99502486f;
        }
        // Leaves bound_search an interval to land in. A GOP locked at 1,000 bytes per field ends
        // up with 995..1,000.
        if (hi * 0.995f <= lo) lo = hi * 0.995f;
        set_gop_bounds(g, lo, hi);
    }
}

// The cheapest total: pictures and GOPs are simply clamped to their limits without adjusting any
// factor. The result -1 after a halt is no total, so callers test halted() before using it.
float planner::total1(float q) {
    float total = 0.0f;
    for (const gop_span& g : gops_) {
        if (halted()) return -1.0f;
        float s = 0.0f;
        for (int32_t i = g.start; i < g.start + g.length; ++i)
            s += clampf(estimate(r_[i], q), pmin_, kVbrMaxPicture);
        const float f = float(g.fields);
        s = clampf(s, f * gop_lower(g), f * gop_upper(g));
        r_[g.start].work.plan_byt_gop_total = s;
        total += s;
    }
    return total;
}

float planner::gop_fit_sum(const gop_span& g, float q) {
    float s = 0.0f;
    for (int32_t i = g.start; i < g.start + g.length; ++i)
        s += fit(r_[i], q, pmin_, kVbrMaxPicture);
    return s;
}

// Moves the GOP's own factor until its sum lies inside the GOP's bounds (or stops moving).
template <class Eval>
float planner::bound_search(const gop_span& g, float q, float s, Eval eval) {
    const float f = float(g.fields);
    const float lo = f * gop_lower(g), hi = f * gop_upper(g);
    // A sum already inside the bounds keeps the plan that was just written to the records.
    if (s >= lo && s <= hi) return s;
    const float t = clampf(s, lo, hi);
    float lower = qfc_min_, upper = qfc_max_;
    // The sum falls as the factor rises, so an oversized GOP needs only factors above q and an
    // undersized one only factors below it.
    if (t <= s) {
        lower = q;
    } else {
        upper = q;
    }
    float step = std::min((upper - lower) * 0.125f, 2.0f);
    do {
        while (s < t && q > lower) {
            const float before = s;
            q = std::max(q - step, lower);
            s = eval(q);
            // An unchanged sum means that further steps are unlikely to help, for instance when
            // the quantisers sit at their limits. The round ends and the step is halved.
            if (s == before) break;
        }
        while (s > t && q < upper) {
            const float before = s;
            q = std::min(q + step, upper);
            s = eval(q);
            if (s == before) break;
        }
        // Starting from the largest step of 2 this makes eight rounds, the last at 0.015625. Each
        // round ends with the raising loop, so an oversized GOP finishes at or under its upper
        // bound unless the factor runs out or the sum stalls.
        step *= 0.5f;
    } while (step >= 0.01f);
    return s;
}

// The second phase fits each picture to the picture limits and then each GOP to its byte range.
// GOPs do not influence one another here; each starts again from the common q.
float planner::total2(float q) {
    float total = 0.0f;
    for (const gop_span& g : gops_) {
        if (halted()) return -1.0f;
        const float s = gop_fit_sum(g, q);
        total += bound_search(g, q, s, [&](float x) { return gop_fit_sum(g, x); });
    }
    return total;
}

// Fits a GOP while simulating the decoder buffer from level0. It does not change the starting
// level, so the same GOP can be tried repeatedly; level_after belongs to the latest try.
float planner::buffered_gop(const gop_span& g, float q, float level0, float* level_after) {
    float level = level0, s = 0.0f;
    for (int32_t i = g.start; i < g.start + g.length; ++i) {
        const float a = clampf(level, pmin_, kVbrMaxPicture);
        // A picture may use at most 8/9 of the available bytes after a reserve of 256. A full
        // buffer counts as 215,883 bytes and so allows about 191,669. The limit stays at or above
        // pmin_, so that fit gets an ordered range.
        const float u = std::min(std::max((a - 256.0f) * 0.8888889f, pmin_), a);
        const float est = fit(r_[i], q, pmin_, u);
        s += est;
        // The picture and 4 further bytes leave the buffer, then its fields bring in fill_ bytes
        // each; what exceeds the buffer size is not credited.
        level = std::min(level - (est + 4.0f) + float(r_[i].field_cnt) * fill_, kVbrBufferBytes);
    }
    *level_after = level;
    return s;
}

// The third phase chains the GOPs through the buffer level, so a GOP's result depends on those
// before it and they must run in order.
float planner::total3(float q) {
    float total = 0.0f, level = kVbrBufferBytes;
    for (const gop_span& g : gops_) {
        if (halted()) return -1.0f;
        const float level0 = level;
        float after = 0.0f;
        float qg = q;
        float s = buffered_gop(g, qg, level0, &after);
        const float cap = std::min(1.25f * q, qfc_max_);
        // A GOP that does not leave the buffer full is coarsened in steps of 0.1, up to 1.25 times
        // q, so that the next one starts with more room. From q 4 that is at most about ten steps,
        // ending near 5.
        while (after < kVbrBufferBytes && qg + 0.1f <= cap) {
            qg += 0.1f;
            s = buffered_gop(g, qg, level0, &after);
        }
        // This may move the factor again in either direction; the lambda updates the end level on
        // each try, so the level carried forward matches the sum added.
        s = bound_search(g, qg, s, [&](float x) { return buffered_gop(g, x, level0, &after); });
        level = after;
        total += s;
    }
    return total;
}

// Steps of the search with the total falling in q: while the total is above the target the
// factor rises by the step, while it is below it falls; a step that does not move the total
// makes the previous factor a bound. The step halves until it is at most 0.01.
template <class Total>
float planner::refine(Total total, float q, float* t, float lower, float upper, float step,
                      float target, int32_t* count) {
    // Tracks which factor's plan the records currently hold; after a rejected step it differs from
    // q and the plan has to be rebuilt.
    float last_q = q;
    while (step > 0.01f && *count < VI_PLAN_MAX_EVALUATIONS) {
        while (*t > target && q < upper && *count < VI_PLAN_MAX_EVALUATIONS) {
            const float prev_q = q, prev_t = *t;
            q = std::min(q + step, upper);
            *t = total(q);
            ++*count;
            last_q = q;
            // A halted total is -1, which would pass for a very small one in the comparisons
            // below.
            if (halted()) return q;
            if (!(*t < prev_t)) {
                q = prev_q;
                *t = prev_t;
                upper = prev_q;
                break;
            }
        }
        while (*t < target && q > lower && *count < VI_PLAN_MAX_EVALUATIONS) {
            const float prev_q = q, prev_t = *t;
            q = std::max(q - step, lower);
            *t = total(q);
            ++*count;
            last_q = q;
            if (halted()) return q;
            if (!(*t > prev_t)) {
                q = prev_q;
                *t = prev_t;
                lower = prev_q;
                break;
            }
        }
        step *= 0.5f;
    }
    // The records hold the plan of the factor found.
    if (last_q != q) *t = total(q);
    return q;
}

// Brackets the target starting from factor 4, bisects, then hands over to refine. Each evaluation
// narrows the bracket: a total at or above the target makes its factor the lower end, a smaller
// total the upper end.
float planner::phase1(float target) {
    float lower = qfc_min_, upper = qfc_max_;
    float q = clampf(4.0f, lower, upper);
    int32_t count = 0;
    auto eval = [&](float at) {
        const float t = total1(at);
        ++count;
        if (t >= target) {
            lower = at;
        } else {
            upper = at;
        }
        return t;
    };
    float t = eval(q);
    while (!halted() && t < target && count < VI_PLAN_MAX_EVALUATIONS) {
        // If the total varies as 1/q, t / target x q would hit the target; the extra 0.833
        // overshoots on purpose to get a point on the other side. With q 4 and a total at 80 per
        // cent, the next factor is 2.67 and the total about 120 per cent.
        const float next = t / target * q * 0.8333333f;
        // A proposal outside the bracket, or a NaN, means the totals do not follow the 1/q model,
        // so this stage gives way to the bisection.
        if (!(next >= lower && next <= upper)) break;
        t = eval(next);
        q = next;
    }
    while (!halted() && t > target && count < VI_PLAN_MAX_EVALUATIONS) {
        const float next = t / target * q * 1.2f;
        if (!(next >= lower && next < upper)) break;
        t = eval(next);
        q = next;
    }
    q = clampf((lower + upper) * 0.5f, lower, upper);
    // The limit of eight includes the evaluations already spent on bracketing.
    while (!halted() && count < 8) {
        t = eval(q);
        q = (lower + upper) * 0.5f;
        if (upper - lower < 0.01f) break;
    }
    if (halted()) return q;
    t = total1(q);
    ++count;
    q = refine([&](float at) { return total1(at); }, q, &t, lower, upper, upper - 0.25f * lower,
               target, &count);
    g_evaluations[0] = count;
    return q;
}

// Fills the per-GOP figures from the final picture sizes: padded sizes for CBR, raw estimates for
// VBR. A type that does not occur in the GOP gets a mean of 0.
void planner::gop_statistics(bool cbr) {
    for (const gop_span& g : gops_) {
        float sum = 0.0f, qsum[4] = {}, qcount[4] = {};
        for (int32_t i = g.start; i < g.start + g.length; ++i) {
            const vi_record& r = r_[i];
            sum += cbr ? r.work.plan_byt_pad : r.work.plan_byt;
            qsum[r.type] += r.work.plan_qsv;
            qcount[r.type] += 1.0f;
        }
        float mean[4] = {};
        for (int t = 1; t <= 3; ++t) mean[t] = qcount[t] > 0.0f ? qsum[t] / qcount[t] : 0.0f;
        const float all = (qsum[1] + qsum[2] + qsum[3]) / float(g.length);
        const float fields = float(g.fields);
        float running = 0.0f;
        for (int32_t i = g.start; i < g.start + g.length; ++i) {
            vi_plan_fields& w = r_[i].work;
            running += cbr ? w.plan_byt_pad : w.plan_byt;
            w.plan_byt_gop_avg_field = cbr ? rate_ : sum / fields;
            w.plan_byt_gop_total = running;
            // Bytes left after this picture. For VBR pictures of 50, 20 and 10 bytes the running
            // totals are 50, 70, 80 and the remainders 30, 10, 0. CBR measures against the GOP's
            // share of the rate, so its remainder need not end at 0.
            w.plan_byt_gop_remains = (cbr ? fields * rate_ : sum) - running;
            w.plan_qsv_gop_avg = all;
            w.plan_qsv_gop_avg_I = mean[1];
            w.plan_qsv_gop_avg_P = mean[2];
            w.plan_qsv_gop_avg_B = mean[3];
            w.plan_frame_gop_length = uint16_t(g.length);
        }
    }
}

void planner::summary(float q, bool cbr) {
    vi_plan_summary_t& s = vi_state.plan_pending;
    s = vi_plan_summary_t{};
    double qmin = 1e20, qmax = -1e20, bmin = 1e20, bmax = -1e20;
    float running = 0.0f;
    int32_t fields_before = 0;
    for (const gop_span& g : gops_) {
        // In CBR a GOP cannot start before the bytes its predecessors' fields stand for: after 30
        // fields at 10,000 bytes with only 290,000 planned, counting resumes at 300,000.
        if (cbr) running = std::max(running, float(fields_before) * rate_);
        fields_before += g.fields;
        for (int32_t i = g.start; i < g.start + g.length; ++i) {
            vi_plan_fields& w = r_[i].work;
            running += cbr ? w.plan_byt_pad : w.plan_byt;
            w.plan_byt_total = running;
            // The strict comparisons keep the first picture that reaches an extreme. The number
            // stored is the record's index, not its frame_idx.
            if (w.plan_qfc < qmin) qmin = w.plan_qfc, s.qfc_min_frame = i;
            if (w.plan_qfc > qmax) qmax = w.plan_qfc, s.qfc_max_frame = i;
            if (w.plan_byt_gop_avg_field < bmin)
                bmin = w.plan_byt_gop_avg_field, s.byt_gop_min_frame = i;
            if (w.plan_byt_gop_avg_field > bmax)
                bmax = w.plan_byt_gop_avg_field, s.byt_gop_max_frame = i;
        }
    }
    s.total_size = int64_t(running);
    s.quality_factor = q;
    s.qfc_min = qmin;
    s.qfc_max = qmax;
    s.byt_gop_min = bmin;
    s.byt_gop_max = bmax;
}

// Runs the three phases, each starting from the factor the previous one found, since each adds a
// constraint to the last. It returns -1 only after a halt, with the working plan partly written.
int planner::vbr(double brate, double brate_min, double brate_max, int32_t mix) {
    NolFileInfo& info = vi_state.header->info;
    // Cleared before the first working field changes, because from here on the working plan no
    // longer matches anything committed.
    vi_state.plan_committed = false;
    // In the units of 2,048 bytes that mpc uses, index 112 is the 229,376-byte buffer simulated by
    // total3.
    ve_core.param.ve_VBV_buffer_size_idx = 112;
    float avg = vi_bytes_per_field(brate);
    float min = std::min(vi_bytes_per_field(brate_min), avg);
    float max = std::max(vi_bytes_per_field(brate_max), avg);
    if (vi_state.dvd) {
        const float cap = vi_bytes_per_field(9600000.0);
        min = std::min(min, cap);
        if (cap <= max) max = cap;
    }
    min = std::min(min * 1.01f, avg);
    const float fill = std::max(max * 0.990099f, avg);
    // Separates the average from the ceiling when they nearly coincide. With all three rates at
    // 10,000 bytes per field, fill stays 10,000, the average becomes 9,901 and the minimum, by the
    // next test, 9,803.
    if (fill <= avg * 1.01f) {
        avg *= 0.990099f;
        min = std::min(min, avg);
    }
    if (avg * 0.990099f <= min) min *= 0.990099f;
    fill_ = fill;
    const float target = float(info.fields_all) * avg;
    // The smallest size planned for a picture, growing with its height: 248 bytes for 480 lines.
    pmin_ = float(height_ / 4 + 128);

    vbr_bounds(min, fill);
    prepare_ratios(float(mix) * 0.01f);
    prepare_factors();
    // Each cache is marked as holding no result until its phase has succeeded, so a halted plan
    // leaves -1 in the second one.
    info.plan_qfc_P1_cache = -1.0f;
    info.plan_qfc_Px_cache = -1.0f;

    float q = phase1(target);
    if (halted()) return -1;
    info.plan_qfc_P1_cache = q;
    int32_t count = 0;
    float t = total2(q);
    q = refine([&](float at) { return total2(at); }, q, &t, qfc_min_, qfc_max_, 1.0f, target,
               &count);
    g_evaluations[1] = count;
    if (halted()) return -1;
    count = 0;
    t = total3(q);
    q = refine([&](float at) { return total3(at); }, q, &t, qfc_min_, qfc_max_, 1.0f, target,
               &count);
    g_evaluations[2] = count;
    if (halted()) return -1;
    info.plan_qfc_Px_cache = q;

    gop_statistics(false);
    summary(q, false);
    info.plan_br_avg = float(brate);
    info.plan_br_min = float(brate_min);
    info.plan_br_max = float(brate_max);
    info.plan_VBR_CBR = float(mix);
    return 0;
}

// Records for each picture how many records and fields follow, itself included, up to the next
// forced header or the end of the file, but at most one full pattern. With 4 P and 2 B pictures
// the pattern is (4 + 1) x (2 + 1) = 15.
void planner::mpc_prepare() {
    const NolFileInfo& info = vi_state.header->info;
    const int32_t pattern = int32_t((info.P_cnt + 1) * (info.B_cnt + 1));
    for (int32_t i = 0; i < n_; ++i) {
        int32_t k = 1, fields = r_[i].field_cnt;
        while (i + k < n_ && k < pattern && r_[i + k].force_gop_hdr == 0)
            fields += r_[i + k++].field_cnt;
        r_[i].work.plan_frame_gop_length_to_scene_end = uint16_t(k);
        r_[i].work.plan_field_gop_length_to_scene_end = uint16_t(fields);
    }
    for (const gop_span& g : gops_) set_gop_bounds(g, rate_, rate_);
    prepare_ratios(1.0f);
    prepare_factors();
}

// One GOP at factor q: kind 1 fits every picture to the upper picture limit, kinds 2 and 3 to
// the buffer model (2 sums the estimates, 3 the estimates held inside the buffer bounds).
float planner::mpc_gop(const gop_span& g, float q, int kind) {
    float qp = q, sum = 0.0f;
    // Assumes that the stream is exactly on rate at the GOP's start. No surplus or deficit is
    // carried over, so each GOP can be searched on its own.
    float p = float(r_[g.start].field_idx_cod) * rate_;
    for (int32_t i = g.start; i < g.start + g.length; ++i) {
        vi_record& x = r_[i];
        if (kind == 1) {
            fit(x, qp, pmin_, upper_limit_);
            sum += x.work.plan_byt_pad;
        } else {
            const float c = float(x.field_idx_cod), k = float(x.field_cnt);
            // The buffer level before this picture, less 256 bytes, times 25/27. For a
            // 229,376-byte buffer the first picture of a GOP may take about 180,290 bytes.
            const float u = (c * rate_ + start_level_ - p - 256.0f) * 0.9259259f;
            // The bytes the picture must at least take so that the buffer does not overflow once
            // its own fields have arrived. In the same buffer, at 30,000 bytes per field and two
            // fields, that is about 25,850.
            float l = ((c + k) * rate_ + start_level_ - p) - vbv_ + 256.0f;
            // The lower bound is also at least a twelfth of the picture's share of the rate, but
            // gives way to the upper one when they conflict.
            l = std::min(std::max(l, k * rate_ * 0.083333336f), u);
            const float est = fit(x, qp, 0.0f, u);
            const float held = clampf(est, l, u);
            p += held;
            if (kind == 2) {
                sum += est;
            } else {
                x.work.plan_byt_pad = held;
                sum += held;
            }
        }
        // If one picture had to be coarsened to 10, the rest of the GOP starts from at least 8.
        // This keeps quality from jumping back at once; the starting factor does not fall within a
        // GOP.
        qp = std::max(qp, 0.8f * x.work.plan_qfc);
    }
    return sum;
}

// Steps of `step` towards the target, undoing a step that leaves the sum unchanged.
float planner::mpc_steps(const gop_span& g, float q, int kind, float target, float step) {
    // The sum falls as the factor rises. The lowering loop comes first and the raising loop
    // second, so the search normally ends at or below the target.
    float u = mpc_gop(g, q, kind);
    while (u < target && q > qfc_min_ && !halted()) {
        const float before = u, prev = q;
        q = std::max(q - step, qfc_min_);
        u = mpc_gop(g, q, kind);
        if (u == before) {
            q = prev;
            break;
        }
    }
    while (u > target && q < qfc_max_ && !halted()) {
        const float before = u, prev = q;
        q = std::min(q + step, qfc_max_);
        u = mpc_gop(g, q, kind);
        if (u == before) {
            q = prev;
            break;
        }
    }
    return q;
}

float planner::mpc_search(const gop_span& g, float q, int kind, float target) {
    for (float step = 2.0f; step > 0.01f && !halted(); step *= 0.5f)
        q = mpc_steps(g, q, kind, target, step);
    return q;
}

int planner::mpc(double brate) {
    NolFileInfo& info = vi_state.header->info;
    // The target stays a little under the GOP's share of the rate, and further under it when the
    // GOP structure is fixed.
    target_factor_ = vi_state.fixed_gop ? 0.975f : 0.985f;
    vi_state.plan_committed = false;
    // The buffer holds 0.684 seconds of the rate in units of 16,384 bits, limited to 112 units. At
    // 2 Mbit/s that is 83 units, or 169,984 bytes; 8 Mbit/s reaches the limit. The cap on the rate
    // in usable_rate keeps the conversion to int in range.
    const int32_t index = std::clamp(int32_t(brate * 0.684 / 16384.0), 1, 112);
    ve_core.param.ve_VBV_buffer_size_idx = index;
    vbv_ = float(index * 2048);
    rate_ = vi_bytes_per_field(brate);
    pmin_ = float(height_ / 2 + 128);
    upper_limit_ = vbv_ * 0.9259259f;
    start_level_ = 0.85f * vbv_;
    mpc_prepare();
    info.plan_qfc_P1_cache = -1.0f;
    info.plan_qfc_Px_cache = -1.0f;

    // Carried from GOP to GOP as the starting point, since neighbouring GOPs tend to need similar
    // factors.
    float q = 1.0f;
    for (const gop_span& g : gops_) {
        if (halted()) return -1;
        const float target = float(g.fields) * rate_ * target_factor_;
        // The sum without the buffer model brings the factor close first; the buffer model is then
        // added, and the last pass counts the sizes as held inside the buffer bounds.
        q = mpc_search(g, q, 1, target);
        q = mpc_search(g, q, 2, target);
        q = mpc_steps(g, q, 2, target, 0.1f);
        q = mpc_steps(g, q, 3, target, 0.1f);
        q = std::min(q + 0.1f, qfc_max_);
        // Writes the GOP's final plan. The searches may have left the records at a rejected
        // factor, and q has just been raised by 0.1.
        mpc_gop(g, q, 3);
    }
    if (halted()) return -1;
    // CBR has no single quality factor, as each GOP has its own, so a neutral 1 is stored here and
    // in the summary.
    info.plan_qfc_Px_cache = 1.0f;
    gop_statistics(true);
    summary(1.0f, true);
    info.plan_br_avg = info.plan_br_min = info.plan_br_max = float(brate);
    return 0;
}

bool plannable(char* err) {
    const vi_engine_state& s = vi_state;
    if (s.open && !s.create_mode && s.n > 0) return true;
    vi_put_text(err, ENGINE_TEXT_SIZE, "No video information file is open for planning.\n");
    return false;
}

// Zero is accepted for the minimum and maximum rates but not for the average, which the targets
// are built from. NaN and infinity are refused.
bool usable_rate(char* err, const char* what, double rate, bool positive) {
    if (std::isfinite(rate) && rate <= 1.0e9 && (positive ? rate > 0.0 : rate >= 0.0)) return true;
    vi_put_text(err, ENGINE_TEXT_SIZE, "The %s bit rate %g cannot be planned.\n", what, rate);
    return false;
}

}  // namespace

int vi_plan(char* err, double brate, double brate_min, double brate_max, int32_t VBR_CBR,
            int* abort) {
    // Taken before any check of the state, so the file found open here is the one the planner is
    // built on; after that the lock is released only inside halted().
    vi_lock lock;
    if (err) err[0] = '\0';
    if (!plannable(err) || !usable_rate(err, "average", brate, true) ||
        !usable_rate(err, "minimum", brate_min, false) ||
        !usable_rate(err, "maximum", brate_max, false))
        return -1;
    planner p(lock, abort);
    const int result = p.vbr(brate, brate_min, brate_max, VBR_CBR);
    return result == 0 ? 0 : p.finish(err);
}

int vi_plan_mpc(char* err, double brate, int* abort) {
    vi_lock lock;
    if (err) err[0] = '\0';
    if (!plannable(err) || !usable_rate(err, "average", brate, true)) return -1;
    planner p(lock, abort);
    const int result = p.mpc(brate);
    return result == 0 ? 0 : p.finish(err);
}

void vi_plan_evaluations(int32_t counts[3]) {
    for (int k = 0; k < 3; ++k) counts[k] = g_evaluations[k];
}
