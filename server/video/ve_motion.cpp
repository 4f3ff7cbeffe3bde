// Motion estimation on the 4:1 decimated analysis planes (see ve_motion.h).
#include "ve_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_diag.h"
#include "ve_driver.h"

namespace {

// A pitch of 256 lets one integer serve as both byte offset and packed position: the low byte is
// the column, the bits above it the row. vector_x and vector_y unpack positions that way, so the
// pitch cannot change without them.
constexpr int32_t kPlanePitch = 256;
constexpr int32_t kPictureOrigin = 32;  // first row and column of the picture in the plane

// Falls back to ve_select_kernel_set(0) while the driver holds no set.
const ve_kernel_set& kernels() {
    const ve_kernel_set* k = ve_driver.kernels;
    return k ? *k : *ve_select_kernel_set(0);
}

// A list handed to the kernels: from its first entry, after the leading -1.
const int32_t* entries(const int32_t* list) { return list + 1; }

// The members stand in the order the kernels take them, reference first; planes() takes the two
// pictures the other way round, current first.
struct Planes {
    const uint8_t* reference;
    const uint8_t* current;
};
Planes planes(const ve_picture_entry* current, const ve_picture_entry* reference) {
    return {reference->analysis_plane, current->analysis_plane};
}

// Refines record's frame array in place. The lists may belong to another record, because a record
// filled by ve_me_copy_vectors receives arrays but no lists.
void frame_cycles(const ve_kernel_set& k, Planes p, ve_me_record* record, const ve_me_record* lists,
                  int32_t cycles) {
    for (int32_t i = 0; i < cycles; ++i) {
        k.me_local_search_frame(entries(lists->scan_list), record->frame, p.reference, p.current);
        k.me_neighbour_frame(entries(lists->odd_list), record->frame, p.reference, p.current);
        k.me_neighbour_frame(entries(lists->even_list), record->frame, p.reference, p.current);
    }
}

// Uses the record's own lists, so ve_me_coarse_search must have filled them for this record first.
void frame_neighbours(const ve_kernel_set& k, Planes p, ve_me_record* record) {
    k.me_neighbour_frame(entries(record->odd_list), record->frame, p.reference, p.current);
    k.me_neighbour_frame(entries(record->even_list), record->frame, p.reference, p.current);
}

// Works on one field array, top or bottom, already seeded from the frame array. Neighbours go
// before the local search in each round, and one more neighbour pass follows the last search to
// spread its results.
void field_schedule(const ve_kernel_set& k, Planes p, ve_me_candidate* array,
                    const ve_me_record* lists) {
    for (int32_t i = 0; i < 3; ++i) {
        k.me_neighbour_field(entries(lists->odd_list), array, p.reference, p.current);
        k.me_neighbour_field(entries(lists->even_list), array, p.reference, p.current);
        k.me_local_search_field(entries(lists->scan_list), array, p.reference, p.current);
    }
    k.me_neighbour_field(entries(lists->odd_list), array, p.reference, p.current);
    k.me_neighbour_field(entries(lists->even_list), array, p.reference, p.current);
    // The clamp to the field window comes last because the passes above are given no window and
    // may leave a candidate outside it.
    k.me_clamp_field(entries(lists->scan_list), array, p.reference, p.current,
                     ve_core.field_window);
}

void clamp_frame(const ve_kernel_set& k, Planes p, ve_me_record* record,
                 const ve_me_record* lists) {
    k.me_clamp_frame(entries(lists->scan_list), record->frame, p.reference, p.current,
                     ve_core.frame_window);
}

// The vector of a candidate element's best position from its own position (or from `origin`).
int16_t vector_x(const ve_me_candidate& e, int32_t origin) {
    // One plane sample is four picture samples, so a step of 1 here is 8 half-samples. With own
    // position 0x2021 and best position 0x2523, x is 8 * (0x23 - 0x21) = 16 and y is 8 * (0x25 -
    // 0x20) = 40.
    return int16_t(8 * ((e.best_position & 255) - (origin & 255)));
}
int16_t vector_y(const ve_me_candidate& e, int32_t origin) {
    return int16_t(8 * ((e.best_position >> 8) - (origin >> 8)));
}

// Per-direction statistics of the export: the largest |x| + 25 and |y| + 25 (+ 33 for fields).
struct VectorSpread {
    // Both maxima grow over a whole picture and one direction. Once a macroblock is counted, mx is
    // at least 25 and my at least 33, so the f_codes chosen from them are at least 2 and 3.
    int32_t mx = 0;
    int32_t my = 0;
};

// Fills the vector entry of macroblock i from the record's three arrays, clamped to the
// macroblock's range, and counts it.
const ve_vector_entry& export_entry(ve_me_record* record, int32_t i, VectorSpread* spread) {
    // Macroblocks are numbered in raster order while the candidate arrays are laid out as a grid
    // with a margin; raster_index leads from one to the other.
    const int32_t e = ve_core.raster_index[i];
    const int16_t* range = ve_core.vector_range[i];
    const ve_me_candidate& f = record->frame[e];
    const ve_me_candidate& t = record->top[e];
    const ve_me_candidate& b = record->bottom[e];
    // The frame element's own position is the origin for the field vectors too.
    const int32_t own = f.own_position;
    const auto clamp = [&](int32_t v, int32_t k) {
        // The eight range values are four low and high pairs: 0 for x, 1 for frame y, 2 for
        // top-field y and 3 for bottom-field y.
        return int16_t(std::clamp(v, int32_t(range[2 * k]), int32_t(range[2 * k + 1])));
    };
    ve_vector_entry& v = record->vectors[i];
    // The field arrays are read here even when ve_me_refine_pairs took its frame-only path, so
    // they must hold at least the values of the coarse search or a copy of them.
    v.frame_cost = int16_t(f.best_cost);
    v.field_cost = int16_t(t.best_cost + b.best_cost);
    v.top_x = clamp(vector_x(t, own), 0);
    v.top_y = clamp(vector_y(t, own), 2);
    v.bottom_x = clamp(vector_x(b, own), 0);
    // The bottom field starts one plane row lower, so its origin is own + 256. Without that, a
    // bottom field that did not move would export y = 8 instead of 0.
    v.bottom_y = clamp(vector_y(b, own + kPlanePitch), 3);
    v.frame_x = clamp(vector_x(f, own), 0);
    v.frame_y = clamp(vector_y(f, own), 1);
    for (const int16_t x : {v.top_x, v.bottom_x, v.frame_x})
        spread->mx = std::max(spread->mx, std::abs(x) + 25);
    // The spread is measured after clamping, so the f_codes are chosen for the vectors that are
    // really exported.
    spread->my = std::max(
        {spread->my, std::abs(v.frame_y) + 25, std::abs(v.top_y) + 33, std::abs(v.bottom_y) + 33});
    return v;
}

// Finds the smallest f_code whose range holds the spread: f_code k covers -(8 << k) to (8 << k) -
// 1, the range ve_wrap_motion_delta uses. A spread of 150 fails 8 << 4 = 128 and passes 8 << 5 =
// 256, giving 5; from 2048 on the result is 9.
int32_t f_code_for(int32_t spread) {
    for (int32_t k = 1; k <= 8; ++k)
        if (spread < (8 << k)) return k;
    return 9;
}

// The f_codes of one direction from its statistics; traced when above the level limits.
void choose_f_codes(ve_me_record* record, const VectorSpread& s, const char* tag) {
    record->f_code_x = f_code_for(s.mx);
    record->f_code_y = f_code_for(s.my);
    // The limits here only trigger a log line; the f_code itself is kept as chosen.
    if (record->f_code_x >= 8)
        engine_log_error("(%s) f_code X: %d %d\n", tag, record->f_code_x, s.mx);
    if (record->f_code_y >= 6)
        engine_log_error("(%s) f_code Y: %d %d\n", tag, record->f_code_y, s.my);
    // MPEG-1 has one f_code per direction for both components, so the larger one is taken to cover
    // both.
    if (ve_core.param.ve_mpeg1) {
        record->f_code_x = record->f_code_y = std::max(record->f_code_x, record->f_code_y);
    }
}

// The prediction cost of a macroblock: the frame cost, or the field cost when lower and the
// frame cost is above 32.
int32_t prediction_cost(int32_t frame_cost, int32_t field_cost) {
    // Frame 40 with field 36 gives 36, but frame 30 with field 10 stays 30: a frame cost of 32 or
    // less is taken as good enough.
    return frame_cost > 32 && field_cost < frame_cost ? field_cost : frame_cost;
}

// Scales the activity reference by ((total + 1) / (motion cost + 1))^(1/6) within 1 .. sqrt 2.
void apply_prediction_gain(ve_picture_entry* current, int64_t total, int64_t motion_cost) {
    // The + 1 terms keep the division defined when the motion cost is 0. The callers cap each
    // macroblock's cost at its intra measure, so motion_cost does not exceed total. With total 639
    // and cost 159 the ratio is 4 and the gain about 1.26; the upper clamp is reached at a ratio
    // of 8.
    float g = std::pow(float(total + 1) / float(motion_cost + 1), 1.0f / 6.0f);
    g = std::clamp(g, 1.0f, float(1.4142135623730951));
    current->activity_reference *= g;
}

// The shift of a picture's projection (sums along one direction of its analysis plane) against
// the reference's: the s in [-range, range] with the least mean |current[i] - reference[i + s]|
// over the overlap (the smallest |s| among equals), or 0 when the match is not distinct (a shift
// more than 2 away matches within half as much again: periodic or flat content).
// Projection sums stay below 2^16 (at most 192 plane samples of 255) and the sums of their
// differences below 2^24, so 32-bit arithmetic holds them exactly.
int32_t profile_shift(const std::vector<int32_t>& current, const std::vector<int32_t>& reference,
                      int32_t range) {
    const int32_t n = int32_t(current.size());
    // Limiting the shift to a quarter of the profile keeps at least three quarters of it in every
    // comparison.
    range = std::min(range, n / 4);
    std::vector<double> cost(size_t(2 * range + 1));
    for (int32_t s = -range; s <= range; ++s) {
        int32_t sum = 0;
        // Only indices valid in both profiles are compared. With n = 160, s = 3 covers i = 0..156
        // and s = -3 covers 3..159, 157 terms each.
        const int32_t first = std::max(0, -s), last = std::min(n, n - s);
        const int32_t* c = current.data();
        const int32_t* r = reference.data();
        for (int32_t i = first; i < last; ++i) sum += std::abs(c[i] - r[i + s]);
        // Dividing by the overlap length makes shifts comparable, since a larger shift sums fewer
        // terms. The max with 1 covers an empty profile.
        cost[size_t(s + range)] = double(sum) / double(std::max(last - first, 1));
    }
    const auto at = [&](int32_t s) { return cost[size_t(s + range)]; };
    int32_t best = 0;
    // Goes outward from 0 with a strict comparison, so a larger shift must be really better to
    // win; between d and -d at equal cost, d stays.
    for (int32_t d = 1; d <= range; ++d)
        for (const int32_t s : {d, -d})
            if (at(s) < at(best)) best = s;
    // Shifts within 2 of the best are left out because they resemble it naturally. With a best
    // cost of 10, another shift further away costing 14 is below 15, so the match is rejected and
    // 0 returned.
    for (int32_t s = -range; s <= range; ++s)
        if (std::abs(s - best) > 2 && at(s) < 1.5 * at(best)) return 0;
    return best;
}

// The column sums and row sums of a picture's analysis plane, in one pass.
struct Projections {
    std::vector<int32_t> columns;
    std::vector<int32_t> rows;
};
Projections projections(const ve_picture_entry* e) {
    // The analysis plane holds a quarter of the picture's width and height.
    const int32_t w = ve_core.param.ve_w / 4, h = ve_core.param.ve_h / 4;
    Projections p{std::vector<int32_t>(size_t(w), 0), std::vector<int32_t>(size_t(h), 0)};
    int32_t* columns = p.columns.data();
    for (int32_t y = 0; y < h; ++y) {
        // Starts inside the 32-sample margin, so that the border around the picture does not enter
        // the sums.
        const uint8_t* row =
            e->analysis_plane + (kPictureOrigin + y) * kPlanePitch + kPictureOrigin;
        int32_t sum = 0;
        for (int32_t x = 0; x < w; ++x) {
            sum += row[x];
            columns[x] += row[x];
        }
        p.rows[size_t(y)] = sum;
    }
    return p;
}

// The whole picture's shift against its reference in plane samples (a pan), from the
// projections, within a quarter of the picture and the vector limits.
struct Pan {
    int32_t dx = 0;
    int32_t dy = 0;
};
Pan estimate_pan(const ve_picture_entry* current, const ve_picture_entry* reference) {
    const ve_core_state& c = ve_core;
    // Takes the same margin of 25 off the vector limit that the spread adds, then turns
    // half-samples into plane samples. A limit of 1024 gives (1024 - 25) / 8 = 124.
    const int32_t rx = (c.vector_limit_x - 25) / 8, ry = (c.vector_limit_y - 25) / 8;
    const Projections q = projections(current), r = projections(reference);
    // Column sums show horizontal movement and row sums vertical movement, so two one-dimensional
    // searches replace a search over the plane. A positive shift points right or down in the
    // reference, the same sense as vector_x and vector_y.
    return {profile_shift(q.columns, r.columns, rx), profile_shift(q.rows, r.rows, ry)};
}

// Offers every macroblock of the record's frame array the picture's pan as a candidate when it is
// beyond the reach of one local search (two steps of up to 2 plane samples), so that large
// motion is found; smaller motion is left to the local searches.
void offer_pan(const ve_kernel_set& k, const ve_picture_entry* current,
               const ve_picture_entry* reference, ve_me_record* record, const ve_me_record* lists) {
    const Pan pan = estimate_pan(current, reference);
    constexpr int32_t kLocalReach = 4;
    // A pan of (4, -3) returns here and changes nothing; (5, 0) is offered.
    if (std::max(std::abs(pan.dx), std::abs(pan.dy)) <= kLocalReach) return;
    const Planes p = planes(current, reference);
    k.me_offset_candidate(entries(lists->scan_list), record->frame, p.reference, p.current,
                          ve_core.frame_window, pan.dx, pan.dy);
}

// Reads the flag of the analysis record, the comparison with the picture just before, whatever
// record the caller is deciding about.
bool skipped(const ve_picture_entry* e) { return e->records[VE_ME_ANALYSIS].skip != 0; }

}  // namespace

void ve_me_mark_still_fields(ve_picture_entry* current, const ve_picture_entry* reference) {
    const engine_param_block& p = ve_core.param;
    // The width is cut to a multiple of 32 samples: a 720-sample picture has 180 plane columns, of
    // which 160 are compared.
    const int32_t n = (p.ve_w / 4) & ~31;
    const int32_t rows = (p.ve_h / 4) / 2;
    // Each row adds n * q - s * s, which is n * n times the variance of its differences when q is
    // their sum of squares and s their sum. The threshold therefore stands for an average row
    // variance of 1. A uniform brightness change adds nothing.
    const int64_t threshold = int64_t(n) * n * rows;
    const ve_kernel_set& k = kernels();
    for (int32_t field = 0; field < 2; ++field) {
        int64_t sum = 0;
        // The sum cannot fall again, so the loop stops once it has passed the threshold.
        for (int32_t r = 0; r < rows && sum <= threshold; ++r) {
            const int32_t offset = (kPictureOrigin + field + 2 * r) * kPlanePitch + kPictureOrigin;
            const uint8_t* row = current->analysis_plane + offset;
            int32_t s = 0;
            const int64_t q =
                k.block_variance(row, reference->analysis_plane + offset, row + n, &s);
            sum += int64_t(n) * q - int64_t(s) * s;
        }
        // Flags are only set here, not cleared. The strict comparison also leaves a picture under
        // 128 samples wide unmarked, where n, the sum and the threshold are all 0.
        if (sum < threshold) current->still[field] = 1;
    }
}

int32_t ve_me_coarse_search(const ve_picture_entry* current, const ve_picture_entry* reference,
                            ve_me_record* record) {
    const ve_core_state& c = ve_core;
    const Planes p = planes(current, reference);
    // Uses the core's raster list directly, since the record's own lists are filled only below.
    // The costs found here belong to the zero vector and are the starting point of the later
    // searches.
    kernels().coarse_sad_fields(entries(c.raster_list), record->top, record->bottom, record->frame,
                                p.reference, p.current);
    // The + 2 takes in the leading -1 and one entry behind the list's last.
    const size_t list_bytes = size_t(c.list_length + 2) * sizeof(int32_t);
    std::memcpy(record->scan_list, c.scan_list, list_bytes);
    std::memcpy(record->odd_list, c.odd_list, list_bytes);
    std::memcpy(record->even_list, c.even_list, list_bytes);
    record->list_length = c.list_length;
    int32_t sum = 0;
    for (int32_t i = 0; i < c.mb_count; ++i) sum += record->frame[c.raster_index[i]].best_cost;
    return sum;
}

// Copies the skip flag and the three candidate arrays, but neither the lists nor the exported
// vectors. Callers that refine the copy must pass lists from another record.
void ve_me_copy_vectors(ve_me_record* destination, const ve_me_record* source) {
    destination->skip = source->skip;
    // The first two grid rows are margin and are left as they are in the destination.
    const size_t first = 2 * VE_GRID_COLUMNS;
    const size_t count = size_t(ve_core.mb_height) * VE_GRID_COLUMNS;
    for (auto array : {&ve_me_record::top, &ve_me_record::bottom, &ve_me_record::frame}) {
        std::memcpy(destination->*array + first, source->*array + first,
                    count * sizeof(ve_me_candidate));
    }
}

void ve_me_still_fields(ve_picture_entry* current, const ve_picture_entry* reference,
                        ve_me_record* record) {
    if (record->skip) return;
    ve_me_mark_still_fields(current, reference);
    offer_pan(kernels(), current, reference, record, record);
    frame_cycles(kernels(), planes(current, reference), record, record, 3);
}

int32_t ve_me_export_frame_vectors(const ve_picture_entry* current,
                                   const ve_picture_entry* reference, ve_me_record* record) {
    (void)current;
    (void)reference;
    const ve_core_state& c = ve_core;
    int32_t sum = 0;
    for (int32_t i = 0; i < c.mb_count; ++i) {
        const ve_me_candidate& f = record->frame[c.raster_index[i]];
        // Unlike export_entry, this neither clamps to the macroblock's range nor writes costs or
        // field vectors into the entry.
        record->vectors[i].frame_x = vector_x(f, f.own_position);
        record->vectors[i].frame_y = vector_y(f, f.own_position);
        sum += f.best_cost;
    }
    return sum;
}

void ve_me_refine(const ve_picture_entry* current, const ve_picture_entry* reference,
                  ve_me_record* record, const ve_me_record* lists) {
    // A skipped record keeps the zero-vector state it was given, and the later export still works
    // on it.
    if (record->skip) return;
    offer_pan(kernels(), current, reference, record, lists);
    frame_cycles(kernels(), planes(current, reference), record, lists, 3);
}

void ve_me_refine_with_neighbours(const ve_picture_entry* current,
                                  const ve_picture_entry* reference, ve_me_record* record,
                                  const ve_me_record* first, const ve_me_record* second) {
    if (record->skip) return;
    const ve_kernel_set& k = kernels();
    const Planes p = planes(current, reference);
    // The coarse start knows only the zero vector, so the pan is offered before the first local
    // search can settle near it.
    offer_pan(k, current, reference, record, record);
    k.me_local_search_frame(entries(record->scan_list), record->frame, p.reference, p.current);
    frame_neighbours(k, p, record);
    // Offers each macroblock the path through the picture between: first leads from current to the
    // middle picture, second from there to reference. Both must be refined already, or the chain
    // adds nothing beyond their starting vectors.
    k.me_chain_candidate(entries(record->scan_list), record->frame, p.reference, p.current,
                         first->frame, second->frame, ve_core.position_table);
    frame_neighbours(k, p, record);
    // The chain kernel is given no frame window, so a joined vector may reach too far; it is
    // clamped before the last cycles start from it.
    clamp_frame(k, p, record, record);
    frame_cycles(k, p, record, record, 3);
}

void ve_me_refine_pairs(const ve_picture_entry* current, const ve_picture_entry* reference,
                        ve_me_record* record, const ve_me_record* lists, bool progressive) {
    if (record->skip) return;
    const ve_kernel_set& k = kernels();
    const Planes p = planes(current, reference);
    // The still flags are used only for pictures next to each other, because they were measured
    // over a distance of one picture.
    const bool adjacent = std::abs(current->picture_number - reference->picture_number) == 1;
    const int32_t still = (current->still[0] ? 1 : 0) + (current->still[1] ? 1 : 0);
    // Without separate field motion the frame array is finished by median passes, and the field
    // arrays keep what they held.
    if (progressive || (adjacent && still == 2)) {
        k.me_median_frame(entries(lists->odd_list), record->frame, p.reference, p.current,
                          ve_core.frame_window);
        k.me_median_frame(entries(lists->even_list), record->frame, p.reference, p.current,
                          ve_core.frame_window);
        clamp_frame(k, p, record, lists);
        return;
    }
    // When just one field is still, only the other is searched; the still one keeps its earlier
    // candidates.
    const bool top = !(adjacent && still == 1 && current->still[0]);
    const bool bottom = !(adjacent && still == 1 && current->still[1]);
    const int32_t* scan = entries(lists->scan_list);
    // The seeds read the frame array as it stands before clamp_frame changes it; the fields are
    // clamped later to their own window by field_schedule.
    if (top) k.me_seed_top_field(scan, record->top, p.reference, p.current, record->frame);
    if (bottom) k.me_seed_bottom_field(scan, record->bottom, p.reference, p.current, record->frame);
    clamp_frame(k, p, record, lists);
    if (top) field_schedule(k, p, record->top, lists);
    if (bottom) field_schedule(k, p, record->bottom, lists);
}

int32_t ve_select_f_code_p(ve_picture_entry* current, const ve_picture_entry* reference,
                           ve_me_record* forward) {
    (void)reference;
    VectorSpread spread;
    int64_t motion_cost = 0, total = 0;
    for (int32_t i = 0; i < ve_core.mb_count; ++i) {
        const ve_vector_entry& v = export_entry(forward, i, &spread);
        const int32_t a = current->mb_stats[i].intra_measure;
        // A macroblock is counted at no more than its intra measure, since intra coding is the
        // alternative when prediction is worse.
        motion_cost += std::min(prediction_cost(v.frame_cost, v.field_cost), a);
        total += a;
    }
    choose_f_codes(forward, spread, "P");
    // Multiplies activity_reference in place, so a second call for the same picture would apply
    // the gain twice.
    apply_prediction_gain(current, total, motion_cost);
    return int32_t(motion_cost);
}

int32_t ve_select_f_code_b(ve_picture_entry* current, const ve_picture_entry* previous,
                           const ve_picture_entry* next, ve_me_record* forward,
                           ve_me_record* backward) {
    (void)previous;
    (void)next;
    // Each direction has its own spread because each gets its own pair of f_codes.
    VectorSpread fs, bs;
    int64_t motion_cost = 0, total = 0;
    for (int32_t i = 0; i < ve_core.mb_count; ++i) {
        const ve_vector_entry& f = export_entry(forward, i, &fs);
        const ve_vector_entry& b = export_entry(backward, i, &bs);
        int32_t q = std::min(f.frame_cost, b.frame_cost);
        if (q > 32 && b.field_cost < q) q = b.field_cost;
        const int32_t a = current->mb_stats[i].intra_measure;
        motion_cost += std::min(q, a);
        total += a;
    }
    choose_f_codes(forward, fs, "B-f");
    choose_f_codes(backward, bs, "B-b");
    apply_prediction_gain(current, total, motion_cost);
    return int32_t(motion_cost);
}

void ve_me_analyse_picture(int32_t n) {
    ve_picture_entry* current = ve_find_picture(n);
    ve_picture_entry* previous = ve_find_picture(n - 1);
    if (!current || !previous) return;
    ve_me_record* analysis = &current->records[VE_ME_ANALYSIS];
    // Must run before the refinement below: the arrays still hold zero-vector results here, and
    // those are what the previous picture's backward record takes over.
    current->zero_motion_diff = ve_me_coarse_search(current, previous, analysis);
    // The zero-vector costs are symmetric: the previous picture's backward search starts here.
    ve_me_copy_vectors(&previous->records[VE_ME_BACKWARD], analysis);
    if (current->still[0] && current->still[1]) {
        analysis->skip = 1;
    } else {
        analysis->skip = 0;
        ve_me_still_fields(current, previous, analysis);
    }
    // Runs for skipped pictures too, so the vectors and the cost are filled in either way.
    current->analysis_frame_cost = ve_me_export_frame_vectors(current, previous, analysis);
}

namespace {

// A record is skipped only if every step of the path between its two pictures was still. For a
// search from n to a across b, that means the analyses of both n and b.
void set_skip(ve_me_record* record, std::initializer_list<const ve_picture_entry*> pictures) {
    record->skip = std::all_of(pictures.begin(), pictures.end(), skipped) ? 1 : 0;
}

void store_f_codes(ve_picture_entry* picture, int32_t direction, const ve_me_record& record) {
    // Direction 0 is forward and 1 backward; the second index is 0 for horizontal and 1 for
    // vertical.
    picture->f_code[direction][0] = record.f_code_x;
    picture->f_code[direction][1] = record.f_code_y;
}

void finish_anchor(ve_picture_entry* n, const ve_picture_entry* a, const ve_me_record* lists) {
    ve_me_record* forward = &n->records[VE_ME_FORWARD];
    // The vectors must be final before the f_codes are chosen from them, so refinement comes
    // before selection.
    ve_me_refine_pairs(n, a, forward, lists, n->progressive_frame != 0);
    n->motion_cost = ve_select_f_code_p(n, a, forward);
    store_f_codes(n, 0, *forward);
}

void finish_b(ve_picture_entry* b, const ve_picture_entry* a, const ve_picture_entry* n,
              const ve_me_record* forward_lists, const ve_me_record* backward_lists,
              bool backward_progressive) {
    ve_me_record* forward = &b->records[VE_ME_FORWARD];
    ve_me_record* backward = &b->records[VE_ME_BACKWARD];
    ve_me_refine_pairs(b, a, forward, forward_lists, b->progressive_frame != 0);
    // Both directions are refined before the selection, which compares their costs. The caller
    // chooses the progressive flag: n's for the B picture directly before n, b1's own for the
    // earlier of two.
    ve_me_refine_pairs(b, n, backward, backward_lists, backward_progressive);
    b->motion_cost = ve_select_f_code_b(b, a, n, forward, backward);
    store_f_codes(b, 0, *forward);
    store_f_codes(b, 1, *backward);
}

}  // namespace

// Takes the pictures in display order with an anchor at each end. ve_me_analyse_picture must have
// run for every picture after the first, as its analysis and backward records are the starting
// point here.
void ve_me_run_group(const int32_t* pictures, int32_t count) {
    if (count < 2) return;
    const ve_picture_entry* a = ve_find_picture(pictures[0]);
    ve_picture_entry* n = ve_find_picture(pictures[count - 1]);
    if (!a || !n) return;
    ve_me_record* nf = &n->records[VE_ME_FORWARD];
    const ve_me_record* na = &n->records[VE_ME_ANALYSIS];
    if (count == 2) {
        ve_me_copy_vectors(nf, na);
        finish_anchor(n, a, na);
        return;
    }
    if (count == 3) {
        ve_picture_entry* b = ve_find_picture(pictures[1]);
        if (!b) return;
        ve_me_copy_vectors(&b->records[VE_ME_FORWARD], &b->records[VE_ME_ANALYSIS]);
        // The coarse search runs before the skip decision, so even a skipped record has valid
        // positions and costs to export.
        ve_me_coarse_search(n, a, nf);
        set_skip(nf, {n, b});
        // Chains n to b from n's analysis with b to a from b's forward record.
        ve_me_refine_with_neighbours(n, a, nf, na, &b->records[VE_ME_FORWARD]);
        ve_me_record* bb = &b->records[VE_ME_BACKWARD];
        set_skip(bb, {n});
        // This backward record was preloaded when n was analysed against b, so it needs no coarse
        // search; it has no lists of its own and borrows n's.
        ve_me_refine(b, n, bb, na);
        finish_b(b, a, n, &b->records[VE_ME_ANALYSIS], na, n->progressive_frame != 0);
        finish_anchor(n, a, nf);
        return;
    }
    ve_picture_entry* b1 = ve_find_picture(pictures[1]);
    ve_picture_entry* b2 = ve_find_picture(pictures[2]);
    if (!b1 || !b2) return;
    ve_me_record* b1f = &b1->records[VE_ME_FORWARD];
    ve_me_record* b1b = &b1->records[VE_ME_BACKWARD];
    ve_me_record* b1i = &b1->records[VE_ME_INTERMEDIATE];
    ve_me_record* b2f = &b2->records[VE_ME_FORWARD];
    ve_me_record* b2b = &b2->records[VE_ME_BACKWARD];
    ve_me_copy_vectors(b1f, &b1->records[VE_ME_ANALYSIS]);
    ve_me_coarse_search(b2, a, b2f);
    set_skip(b2f, {b2, b1});
    ve_me_refine_with_neighbours(b2, a, b2f, &b2->records[VE_ME_ANALYSIS], b1f);
    ve_me_coarse_search(n, a, nf);
    set_skip(nf, {n, b2, b1});
    // Goes back one picture at a time: b2f was just built from the step b2 to b1 and b1f, and now
    // serves as the second half of the path from n to a.
    ve_me_refine_with_neighbours(n, a, nf, na, b2f);
    set_skip(b2b, {n});
    ve_me_refine(b2, n, b2b, na);
    // Saves the start for b1 against b2 that the analysis of b2 left in b1b. It must happen before
    // the coarse search against n overwrites that record.
    ve_me_copy_vectors(b1i, b1b);
    set_skip(b1i, {b2});
    ve_me_refine(b1, b2, b1i, &b2->records[VE_ME_ANALYSIS]);
    ve_me_coarse_search(b1, n, b1b);
    set_skip(b1b, {n, b2});
    // Joins b1 to b2 with b2 to n, so b1i and b2b must both be refined by now.
    ve_me_refine_with_neighbours(b1, n, b1b, b1i, b2b);
    // b1b and b2f went through a coarse search and have their own lists; the copied records use
    // those of an analysis record.
    finish_b(b1, a, n, &b1->records[VE_ME_ANALYSIS], b1b, b1->progressive_frame != 0);
    finish_b(b2, a, n, b2f, na, n->progressive_frame != 0);
    finish_anchor(n, a, nf);
}
