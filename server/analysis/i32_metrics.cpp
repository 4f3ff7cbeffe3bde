// The field metrics of the pulldown detection: every new frame C is measured against the frame P
// read before it, row group by row group, and the fields whose neighbours are now all measured
// (P's two fields) get their shares, statistics and pairing flags.
//
// In frame lines, X[r] is the line of field X at frame line r of its frame: P0[r] and P0[r + 2]
// are consecutive top-field lines, P1[r] lies between them. Fields in time: P0, P1, C0, C1.
#include <algorithm>
#include <cstring>
#include <limits>

#include "i32_internal.h"

namespace {

constexpr int32_t kMaxGroups = (ENGINE_MAX_HEIGHT + 3) / 4;
constexpr int32_t kFieldSlots = 8;  // fields kept: index field & 7
constexpr int32_t kMargin = 32;
constexpr int32_t kLetterboxMargin = 96;
constexpr int32_t kStartByte = 64;
constexpr uint64_t kMissing = std::numeric_limits<uint64_t>::max();

// Running sums of one statistic of a field.
struct Statistic {
    uint64_t sum = 0;
    uint32_t max = 0;
    bool measured = false;
    void add(uint64_t s, uint32_t m) {
        sum += s;
        max = std::max(max, m);
        measured = true;
    }
};

// Everything measured about one field while its neighbours come in.
struct FieldMeasure {
    int32_t field = -1;
    // Per row group: its vertical difference, its temporal difference, its cross difference
    // with the field after, and whether it pairs with the field before.
    uint64_t vertical[kMaxGroups];
    uint64_t temporal[kMaxGroups];
    uint64_t cross_next[kMaxGroups];
    bool pairs_prev[kMaxGroups];
    // Running sums by the record's mean statistics (vertical, cross before, cross after,
    // temporal) and comb statistics (before, after, mixed before/after, mixed after/before).
    Statistic means[4];
    Statistic combs[4];
};

struct Metrics {
    FieldMeasure fields[kFieldSlots];
    int32_t groups = 0;  // row groups of the measurements in the slots
    int32_t units = 0;   // 64-byte units per line
};
Metrics g_metrics;

FieldMeasure& start_field(int32_t field) {
    FieldMeasure& m = g_metrics.fields[field & (kFieldSlots - 1)];
    m.field = field;
    std::fill(std::begin(m.vertical), std::end(m.vertical), kMissing);
    std::fill(std::begin(m.temporal), std::end(m.temporal), kMissing);
    std::fill(std::begin(m.cross_next), std::end(m.cross_next), kMissing);
    std::fill(std::begin(m.pairs_prev), std::end(m.pairs_prev), false);
    for (Statistic& s : m.means) s = Statistic{};
    for (Statistic& s : m.combs) s = Statistic{};
    return m;
}

// The measurement of a field, or null when it was never measured (before the first frame).
FieldMeasure* field_measure(int32_t field) {
    if (field < 0) return nullptr;
    FieldMeasure& m = g_metrics.fields[field & (kFieldSlots - 1)];
    return m.field == field ? &m : nullptr;
}

uint64_t vertical(const FieldMeasure* m, int32_t g) { return m ? m->vertical[g] : kMissing; }
uint64_t temporal(const FieldMeasure* m, int32_t g) { return m ? m->temporal[g] : kMissing; }
uint64_t cross_next(const FieldMeasure* m, int32_t g) { return m ? m->cross_next[g] : kMissing; }

// The low-difference floor of a comparison: a mean of one per byte.
uint64_t floor_of_units() { return uint64_t(2 * g_metrics.units) * 1024; }

// Fields a and b (a before b) pair in a row group when their cross difference is small, or no
// larger than either field's own vertical difference.
bool pairs(const FieldMeasure* a, const FieldMeasure* b, int32_t g) {
    const uint64_t x = cross_next(a, g);
    if (x == kMissing) return false;
    return x < floor_of_units() || (x <= vertical(a, g) && x <= vertical(b, g));
}

// Row-group geometry of a frame: the first frame line, the number of row groups and the units.
struct Geometry {
    int32_t first_line;
    int32_t groups;
    int32_t units;
    int32_t pitch;
};
Geometry geometry(const i32_frame_entry& f) {
    const int32_t pitch = ve_core.stride;
    const int32_t margin = f.settings && f.settings->letter_box ? kLetterboxMargin : kMargin;
    const int32_t height = ve_core.param.ve_h;
    Geometry g{margin, 0, std::max(0, (pitch - 2 * kStartByte) / I32_UNIT_BYTES), pitch};
    if (height - margin >= margin + 4) g.groups = std::min(kMaxGroups, (height - 2 * margin) / 4);
    return g;
}

const uint8_t* line(const uint8_t* field, const Geometry& g, int32_t r) {
    return field + static_cast<ptrdiff_t>(r) * g.pitch + kStartByte;
}

// Finishes a field whose neighbours are measured: shares, statistics and pairing flags.
void finish_field(i32_field_record& rec, int32_t field) {
    FieldMeasure* self = field_measure(field);
    if (!self) return;
    FieldMeasure* before = field_measure(field - 1);
    FieldMeasure* after = field_measure(field + 1);
    const int32_t groups = g_metrics.groups;
    const uint64_t floor = floor_of_units();
    int32_t prev = 0, next = 0, prev_only = 0, next_only = 0, repeat = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const bool p = self->pairs_prev[g];
        const bool n = pairs(self, after, g);
        prev += p;
        next += n;
        prev_only += p && !n;
        next_only += n && !p;
        // The field repeats an earlier one best: its temporal difference is small, or no larger
        // than any of the seven differences around it.
        const uint64_t t = temporal(self, g);
        if (t != kMissing) {
            const uint64_t around[7] = {
                vertical(before, g), vertical(self, g),   vertical(after, g), cross_next(before, g),
                cross_next(self, g), temporal(before, g), temporal(after, g)};
            repeat += t < floor || std::all_of(std::begin(around), std::end(around),
                                               [t](uint64_t v) { return t <= v; });
        }
    }
    if (groups > 0) {
        const float share = 1.0f / float(groups);
        rec.prog_prev = float(prev) * share;
        rec.prog_next = float(next) * share;
        rec.prev_only_share = float(prev_only) * share;
        rec.next_only_share = float(next_only) * share;
        rec.repeat_share = float(repeat) * share;
    }
    const float blocks = float(2 * g_metrics.units) * float(groups);
    auto store = [&](const Statistic& s, int32_t mean_index, int32_t max_index) {
        if (!s.measured || blocks <= 0.0f) return;
        rec.statistics[mean_index] = float(s.sum >> 6) / blocks;
        rec.statistics[max_index] = float(s.max) * (1.0f / 32.0f);
    };
    for (int32_t k = 0; k < 4; ++k)
        store(self->means[k], I32_MEAN_VERTICAL + k, I32_MAX_VERTICAL + k);
    store(self->combs[0], I32_COMB_PREV, I32_COMB_PREV_MAX);
    store(self->combs[1], I32_COMB_NEXT, I32_COMB_NEXT_MAX);
    store(self->combs[2], I32_MIXED_PREV_NEXT, I32_MIXED_PREV_NEXT_MAX);
    store(self->combs[3], I32_MIXED_NEXT_PREV, I32_MIXED_NEXT_PREV_MAX);
    const float thres = ve_core.i32_prg_thres;
    rec.paired_prev = rec.prog_prev >= thres ? 1 : 0;
    rec.paired_next = rec.prog_next >= thres ? 1 : 0;
}

}  // namespace

void i32_detail::reset_metrics() {
    for (FieldMeasure& m : g_metrics.fields) m.field = -1;
    g_metrics.groups = 0;
    g_metrics.units = 0;
}

void i32_detail::measure_frame(i32_frame_entry& c, i32_frame_entry* p) {
    const ve_analysis_kernel_set& k = ve_analysis_kernels();
    const Geometry geo = geometry(c);
    g_metrics.groups = geo.groups;
    g_metrics.units = geo.units;
    const int32_t n = c.frame_number;
    FieldMeasure& c0 = start_field(2 * n);
    FieldMeasure& c1 = start_field(2 * n + 1);
    const bool have_previous = p && p->buffer && p->top && p->bottom;
    FieldMeasure* p0 = have_previous ? field_measure(2 * n - 2) : nullptr;
    FieldMeasure* p1 = have_previous ? field_measure(2 * n - 1) : nullptr;
    if (geo.units == 0) return;
    for (int32_t g = 0; g < geo.groups; ++g) {
        const int32_t r = geo.first_line + 4 * g;
        const uint8_t *C0r = line(c.top, geo, r), *C0r2 = line(c.top, geo, r + 2);
        const uint8_t *C1r = line(c.bottom, geo, r), *C1r2 = line(c.bottom, geo, r + 2);
        i32_diff_sums d{};
        i32_comb_sums s{};
        // C0's vertical difference and its cross difference with C1.
        k.i32_diff(C0r2, C0r, C1r, geo.units, &d);
        c0.vertical[g] = d.sum1;
        c0.means[0].add(d.sum1, d.max1);
        c0.cross_next[g] = d.sum2;
        c0.means[2].add(d.sum2, d.max2);
        c1.means[1].add(d.sum2, d.max2);
        // C0 between the lines of C1.
        k.i32_comb(C1r, C0r2, C1r2, geo.units, &s);
        c0.combs[1].add(s.sum, s.max);
        if (!have_previous || !p0 || !p1) continue;

        const uint8_t *P0r = line(p->top, geo, r), *P0r2 = line(p->top, geo, r + 2);
        const uint8_t *P1r = line(p->bottom, geo, r), *P1r2 = line(p->bottom, geo, r + 2);
        // P1's vertical difference and C1's temporal difference (against P1).
        k.i32_diff(P1r, P1r2, C1r, geo.units, &d);
        p1->vertical[g] = d.sum1;
        p1->means[0].add(d.sum1, d.max1);
        c1.temporal[g] = d.sum2;
        c1.means[3].add(d.sum2, d.max2);
        // C0's temporal difference (against P0) and the cross difference of P1 and C0.
        k.i32_diff(C0r2, P0r2, P1r, geo.units, &d);
        c0.temporal[g] = d.sum1;
        c0.means[3].add(d.sum1, d.max1);
        p1->cross_next[g] = d.sum2;
        p1->means[2].add(d.sum2, d.max2);
        c0.means[1].add(d.sum2, d.max2);
        // Combs of P1 and of C0 against the fields around them.
        k.i32_comb(P0r, P1r, P0r2, geo.units, &s);
        p1->combs[0].add(s.sum, s.max);
        k.i32_comb(C0r, P1r, C0r2, geo.units, &s);
        p1->combs[1].add(s.sum, s.max);
        k.i32_comb(P0r, P1r, C0r2, geo.units, &s);
        p1->combs[2].add(s.sum, s.max);
        k.i32_comb(C0r, P1r, P0r2, geo.units, &s);
        p1->combs[3].add(s.sum, s.max);
        k.i32_comb(P1r, C0r2, P1r2, geo.units, &s);
        c0.combs[0].add(s.sum, s.max);
        k.i32_comb(P1r, C0r2, C1r2, geo.units, &s);
        c0.combs[2].add(s.sum, s.max);
        k.i32_comb(C1r, C0r2, P1r2, geo.units, &s);
        c0.combs[3].add(s.sum, s.max);
        // The pairings that the new verticals decide.
        p1->pairs_prev[g] = pairs(p0, p1, g);
        c0.pairs_prev[g] = pairs(p1, &c0, g);
    }
    if (have_previous && p0 && p1) {
        finish_field(p->fields[0], 2 * n - 2);
        finish_field(p->fields[1], 2 * n - 1);
    }
}
