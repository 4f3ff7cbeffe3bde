// The picture complexity model: the per-picture table of estimates, the per-type models that
// learn from every coded picture, the window refresh and the size estimate.
//
// Inputs from the picture ring: the no-move class of a picture is the equ_field of its schedule
// entry (the number of set still marks of the pictures it is made from and of its neighbour,
// 0..4), the same value that chooses the row of the coder's type weights. The stamp that ages a
// complexity value is the field number of the picture entry; the picture's mean activity is its
// unscaled activity average.
//
// Zero and extreme inputs: a picture without activity (or a window without any) weighs as an
// average picture of its type, the activity measure is at least one, so that no estimate, weight
// or complexity becomes infinite or NaN.
#include <algorithm>
#include <cmath>

#include "rc_state.h"

namespace {

// Above this a float no longer fits an int32 after rounding.
constexpr float kIntLimit = 2.0e9f;

const rc_complexity& type_model(int32_t t) { return rc_state.type_models[t]; }

int32_t activity_column(int32_t type, float measure) {
    if (type == 1) return 0;
    return measure < 48.0f * float(std::max(ve_core.mb_count, 1)) ? 0 : 1;
}

float type_weight(int32_t no_move_class, int32_t t) {
    const float w = ve_core.type_weight[no_move_class][t];
    return w > 0.0f ? w : 1.0f;
}

}  // namespace

float rc_round(float x) { return std::nearbyint(x); }

float rc_clamp(float x, float lo, float hi) {
    if (!(x >= lo)) return lo;
    return x > hi ? hi : x;
}

int32_t rc_round_int(float x) { return int32_t(rc_round(rc_clamp(x, -kIntLimit, kIntLimit))); }

int32_t rc_up4(float x) { return (rc_round_int(x) + 3) & ~3; }

int32_t rc_down4(float x) { return rc_round_int(x) & ~3; }

int32_t rc_type_index(int32_t type) { return type == 2 ? 1 : (type == 3 ? 2 : 0); }

const engine_schedule_entry& rc_ring(int32_t u) {
    return ve_driver.schedule[u & (VE_SCHEDULE_RING - 1)];
}

int32_t rc_field_index(int32_t u) {
    const engine_schedule_entry& e = rc_ring(u);
    if (e.coded_index == u && u >= 0) return e.coded_field_index;
    // Not written (past the last entry): count on from the latest written entry before it.
    for (int32_t v = u - 1; v >= 0 && v > u - VE_SCHEDULE_RING; --v) {
        const engine_schedule_entry& w = rc_ring(v);
        if (w.coded_index == v) return w.coded_field_index + w.field_count + 2 * (u - v - 1);
    }
    return 2 * std::max(u, 0);
}

int32_t rc_no_move_class(const engine_schedule_entry& e) {
    return std::clamp(int32_t(e.equ_field), 0, RC_CLASSES - 1);
}

float rc_activity_measure(int32_t type, const ve_picture_entry* picture) {
    float a = 8.0f * float(std::max(ve_core.mb_count, 1));
    if (picture) {
        a += float(type == 1 ? picture->intra_activity_sum : picture->inter_activity_sum);
    }
    // A negative sum from a faulty measure must not make the measure vanish or turn negative.
    return std::max(a, 1.0f);
}

int32_t ve_rc_window_sum(int32_t first, int32_t end, int32_t first_new) {
    // Table entries are reused every RC_TABLE_SIZE pictures: never look further back.
    first = std::max(first, end - RC_TABLE_SIZE);
    if (end <= first) return end;
    const rc_complexity* reference[3] = {&type_model(0), &type_model(1), &type_model(2)};
    float sum = 0.0f;
    for (int32_t u = first; u < end; ++u) {
        rc_picture_entry& e = rc_picture_table[u & (RC_TABLE_SIZE - 1)];
        const engine_schedule_entry& ring = rc_ring(u);
        const int32_t t = rc_type_index(ring.type);
        if (e.picture_number == u) reference[t] = &e.model;
        if (u >= first_new) {
            const ve_picture_entry* picture = ve_find_picture(ring.picture_number);
            e.type = ring.type;
            e.activity = picture ? picture->activity_average : 0.0f;
            const float a = rc_activity_measure(ring.type, picture);
            const int32_t column = activity_column(ring.type, a);
            e.estimate = reference[t]->complexity[rc_no_move_class(ring)][column] * a;
            e.header_bytes = rc_constants.header_bytes[t];
        }
        sum += e.activity;
    }
    const float mean = sum / float(end - first);
    for (int32_t u = first; u < end; ++u) {
        rc_picture_entry& e = rc_picture_table[u & (RC_TABLE_SIZE - 1)];
        const engine_schedule_entry& ring = rc_ring(u);
        const float w = type_weight(rc_no_move_class(ring), rc_type_index(ring.type));
        // A picture without activity (or a window without any) weighs as an average one.
        e.weight = (e.activity > 0.0f && mean > 0.0f) ? mean / (w * e.activity) : 1.0f / w;
    }
    return end;
}

float rc_size_estimate(int32_t k, float q, float lower, float upper) {
    const rc_picture_entry& e = rc_picture_table[k & (RC_TABLE_SIZE - 1)];
    const int32_t t = rc_type_index(rc_ring(k).type);
    const float inverse =
        rc_clamp(e.weight / q, rc_state.type_max_qsv_inv[t], rc_state.type_min_qsv_inv[t]);
    return rc_clamp(e.header_bytes + e.estimate * inverse, lower, upper);
}

float rc_window_size(int32_t first, int32_t end, float q, float lower, float upper) {
    float s = 0.0f;
    for (int32_t k = first; k < end; ++k) s += rc_size_estimate(k, q, lower, upper);
    return s;
}

bool rc_learn(const engine_schedule_entry* entry, const ve_picture_entry* picture,
              int32_t coded_bytes) {
    const int32_t n = entry->coded_index;
    const int32_t t = rc_type_index(entry->type);
    const int32_t s = picture ? picture->field_number : 0;
    const float a = rc_activity_measure(entry->type, picture);
    const float x = (float(coded_bytes) - rc_constants.header_bytes[t]) * rc_state.planned_qsv / a;
    float xc = rc_clamp(x, rc_constants.complexity_floor[t], rc_constants.complexity_ceiling[t]);
    const bool clamped = xc != x;

    rc_picture_entry& e = rc_picture_table[n & (RC_TABLE_SIZE - 1)];
    rc_complexity* record;
    rc_complexity* other;
    if (e.picture_number == n) {  // a re-code (or a measured picture): learn into the entry
        record = &e.model;
        other = &rc_state.type_models[t];
    } else {
        e.picture_number = n;
        record = &rc_state.type_models[t];
        other = &e.model;
    }
    const int32_t c = rc_no_move_class(*entry);
    const int32_t k = activity_column(entry->type, a);
    if (record->age[c][k] >= s - 4) {
        const float keep = 1.0f - 0.9f;
        xc = keep * record->complexity[c][k] + 0.9f * xc;
    }
    record->complexity[c][k] = xc;
    record->age[c][k] = s;
    for (int32_t r = 0; r < RC_CLASSES; ++r) {
        for (int32_t col = 0; col < RC_COLUMNS; ++col) {
            if (record->age[r][col] < s - 10) {
                record->complexity[r][col] = xc;
                record->age[r][col] = s;
            }
        }
    }
    for (int32_t r = 0; r < RC_CLASSES; ++r) {
        for (int32_t col = 0; col < RC_COLUMNS; ++col) {
            record->complexity[r][col] = 0.75f * record->complexity[r][col] + 0.25f * xc;
        }
    }
    // Both records now hold the same values. The ages travel with them: a re-code of this picture
    // learns into the table entry, and its values must count as recent there so that the new
    // measure is blended with the first attempt's rather than replacing it.
    *other = *record;
    return clamped;
}

void ve_rc_after_picture(char* /*text*/, const engine_schedule_entry* entry,
                         const ve_picture_entry* picture, float coded_qsv, int32_t coded_bytes) {
    const int32_t mode = ve_core.param.ve_exec_mode;
    if (mode == VE_EXEC_MODE_VBR || mode == VE_EXEC_MODE_MPC || !entry) return;
    const int32_t n = entry->coded_index;
    const int32_t t = rc_type_index(entry->type);
    const float a = rc_activity_measure(entry->type, picture);
    const float bytes = rc_round(float(coded_bytes) * 1.025f);
    float x = coded_qsv * (bytes - rc_constants.header_bytes[t]) / a;
    x = rc_clamp(x, rc_constants.complexity_floor[t], rc_constants.complexity_ceiling[t]);
    rc_picture_entry& e = rc_picture_table[n & (RC_TABLE_SIZE - 1)];
    e.picture_number = n;
    const int32_t s = picture ? picture->field_number : 0;
    for (int32_t c = 0; c < RC_CLASSES; ++c) {
        for (int32_t k = 0; k < RC_COLUMNS; ++k) {
            e.model.complexity[c][k] = x;
            e.model.age[c][k] = s;
        }
    }
}
