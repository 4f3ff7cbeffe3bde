// The encode passes of the multipass modes: their pass set-up, the planners that turn each
// picture's committed plan from the video information file into a qsv and a matrix set
// (corrected by how far the stream has drifted from the plan), and their VBV checks.
//
// Guards: a plan whose remaining bytes, GOP mean or target are zero or not finite would make the
// correction factor infinite or NaN (and the qsv NaN); such a picture follows its plan (factor 1)
// and every qsv is clamped, NaN included, into [factor of the matrix set, 96].
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rc_state.h"
#include "vi_file.h"

namespace {

constexpr int32_t kMaxRecodes = 5;
constexpr float kMaxPlannedQsv = 96.0f;
constexpr rc_coder_scale kPlanScale = {{1.0f, 1.0f, 1.0f}};
constexpr float kScaleWeight = 0.5f;     // of a picture's ratio against its type's so far
constexpr float kScaleSizeFloor = 4.0f;  // in smallest pictures: smaller ones teach nothing
constexpr float kSetFactor[4] = {0.25f, 0.5f, 1.0f, 2.0f};

const char* type_name(int32_t type) {
    static const char* const kNames[6] = {"forbidden", "I", "P", "B", "reserved", "reserved"};
    return type >= 0 && type <= 5 ? kNames[type] : "reserved";
}

int32_t macroblock_rows() { return std::max(ve_core.mb_height, 1); }

// The record of picture n, checked against the type the scheduler gave the picture.
const vi_record* planned_record(char* text, int32_t n) {
    vi_record* rec = nullptr;
    if (vi_get_record(text, n, &rec) != 0 || !rec) {
        engine_report_error("thri", __LINE__, n, text ? text : "");
        return nullptr;
    }
    const int32_t scheduled = rc_state.current_picture ? rc_state.current_picture->type : 0;
    if (rec->type != scheduled) {
        char line[256];
        std::snprintf(line, sizeof line, "Picture type mismatch %4d %02d:%02d:%02d:%02d %s->%s", n,
                      rec->tc.h, rec->tc.m, rec->tc.s, rec->tc.f, type_name(rec->type),
                      type_name(scheduled));
        if (text) std::snprintf(text, ENGINE_TEXT_SIZE, "%s", line);
        engine_report_error("thri", __LINE__, n, line);
        return nullptr;
    }
    return rec;
}

// The start of both planners: the flags handed out, the record of picture n.
const vi_record* start_plan(char* text, int32_t n, int32_t* flag_out, int32_t* matrix_set_out) {
    if (flag_out) *flag_out = 0;
    if (matrix_set_out) *matrix_set_out = 2;
    return planned_record(text, n);
}

// The GOP's budget: the bytes used since the segment began plus the plan's remaining bytes,
// less the stream's drift from the plan spread over `spread` pictures (30 in VBR, 15 in CBR; the
// factor `per_spread` is 1 / spread in single precision). Where fewer pictures than that are left
// in the file, the drift is spread over those left, so that the stream ends on its size instead of
// keeping the rest as an error in it; but over no fewer than a fifth of the spread (6 pictures in
// VBR, 3 in CBR). Spread over the pictures left alone, each picture would take up what the ones
// before it missed, and the file's last one or two (small B pictures) would take all of it: coded
// at up to twice their planned quantiser, a third of their planned size.
struct gop_budget {
    float used;
    float budget;
};
gop_budget drift_budget(const vi_plan_fields& p, int32_t n, int64_t output_bytes, float d,
                        int32_t spread, float per_spread) {
    const rc_state_t& r = rc_state;
    const float a = float(output_bytes);
    const float used = float(output_bytes - r.segment_first_bytes);
    const float rem = float(int32_t(p.plan_frame_gop_length) - (n - r.segment_first_picture));
    const int32_t left = std::max(vi_record_total() - n, spread / 5);
    const float per_picture = left < spread ? 1.0f / float(left) : per_spread;
    const float drift = ((a + d) - p.plan_byt_total) * per_picture;
    return {used, used + (p.plan_byt_gop_remains + d) - drift * rem};
}

// The budget correction c of the common planner rule, guarded.
float budget_factor(float budget, float used, float remains_and_this, const vi_plan_fields& p) {
    float c = 1.0f;
    if (remains_and_this > 0.0f) {
        c = (budget - used) / remains_and_this;
        if (!std::isfinite(c)) {
            c = 1.0f;
        } else if (c <= 0.0f) {
            c = 0.125f;
        } else {
            c = std::min(std::max(c, 0.125f), 8.0f);
        }
    }
    if (p.plan_byt_gop_avg_field > 0.0f)
        c = std::min(c, p.plan_byt_gop_max_field / p.plan_byt_gop_avg_field);
    return c;
}

// The planned qsv are quantisers the coder used in the analysis pass (its mean macroblock
// quantiser), and the plan weighs them between picture types; the coder's mean quantiser falls
// below the qsv it is handed by a ratio of its own for each type (B pictures, with their skipped
// and uncoded macroblocks, furthest). The qsv of a type is scaled by the mean ratio of the three
// types over its own, so that the quantisers used keep the plan's balance between the types; the
// overall level is left to the drift correction.
float type_balance(const rc_coder_scale& scale, int32_t type) {
    const float own = scale.ratio[rc_type_index(type)];
    const float mean = (scale.ratio[0] + scale.ratio[1] + scale.ratio[2]) / 3.0f;
    return own > 0.0f ? mean / own : 1.0f;
}

// An accepted picture teaches its type's ratio: the quantiser it was coded with over the qsv it
// was handed. Pictures within a few times the smallest picture (mostly skipped macroblocks and
// headers) teach nothing.
void learn_coder_scale(rc_coder_scale& scale, float coded_qsv, int32_t coded_bytes,
                       float min_picture_bytes) {
    const rc_state_t& r = rc_state;
    if (!(coded_qsv > 0.0f) || !(r.planned_qsv > 0.0f) || !r.current_picture ||
        float(coded_bytes) <= kScaleSizeFloor * min_picture_bytes)
        return;
    float& ratio = scale.ratio[rc_type_index(r.current_picture->type)];
    const float seen = std::clamp(coded_qsv / r.planned_qsv, 0.25f, 4.0f);
    ratio += (seen - ratio) * kScaleWeight;
}

// The coded sizes of the multipass VBR pass run above or below the targets by a ratio of their
// own (the plan's sizes come from the analysis pass, coded at other quantisers; the coder's size
// follows its qsv less than in proportion). The drift correction spreads each excess over 30
// pictures and so only ever holds a steady excess, never repays it: on the natural clip the
// stream ran 1.1 % (70 KB) above the plan by its last 30 pictures, which then had to take all of
// it. The pass learns the ratio instead: every accepted picture moves the level a fifth of the
// way (in the logarithm) towards its coded size over its target, and the qsv is scaled by the
// level. Pictures within a few times the smallest picture teach nothing, as above.
constexpr float kSizeLevelWeight = 0.2f;
constexpr float kSizeLevelLow = 0.5f, kSizeLevelHigh = 2.0f;

void learn_size_level(float& level, int32_t coded_bytes, float min_picture_bytes) {
    const float target = rc_state.target_bytes;
    if (!(target > 0.0f) || float(coded_bytes) <= kScaleSizeFloor * min_picture_bytes) return;
    const float seen = std::pow(float(coded_bytes) / target, kSizeLevelWeight);
    level = std::clamp(level * seen, kSizeLevelLow, kSizeLevelHigh);
}

// The qsv for the coder from the planned qsv and the target (steps shared by both modes), scaled
// by the size level (1 where the mode learns none).
float finish_plan(const vi_record& rec, float planned_bytes, float target, int32_t recode_count,
                  double recode_factor, const rc_coder_scale& scale, float size_level,
                  int32_t* matrix_set, int32_t* matrix_set_out) {
    float s = target > 0.0f ? planned_bytes / target : 1.0f;
    s *= type_balance(scale, rec.type) * size_level;
    if (recode_count > 0) s = float(double(s) * recode_factor);
    float qsv = rec.plan.plan_qsv * s;
    if (rec.qsv_scl_idx >= 0 && rec.qsv_scl_idx <= 3) *matrix_set = rec.qsv_scl_idx;
    *matrix_set = std::clamp(*matrix_set, 0, 3);
    qsv = rc_clamp(qsv, kSetFactor[*matrix_set], kMaxPlannedQsv);
    rc_state.planned_qsv = qsv;
    rc_state.target_bytes = target;
    if (matrix_set_out) *matrix_set_out = *matrix_set;
    return qsv;
}

// The overflow rule shared by both modes: a sixth overflow fails, else the re-code factor grows.
int32_t overflow(char* text, const char* mode, int32_t recode_count,
                 const ve_picture_entry* picture, float coded_qsv, int32_t coded_bytes,
                 double* recode_factor) {
    const rc_state_t& r = rc_state;
    const float b = float(coded_bytes);
    const float upper = r.upper_bound;
    if (recode_count >= kMaxRecodes) {
        if (text) {
            const TimeCode tc = rc_time_code(picture);
            std::snprintf(text, ENGINE_TEXT_SIZE,
                          "%s VBV ovf frame# %d (%02d:%02d:%02d:%02d) %s %d max %.2f pln %.2f rel "
                          "%.2f %.2f qsv %.2f->%.2f",
                          mode, r.current_number, tc.h, tc.m, tc.s, tc.f,
                          rc_type_name(r.current_picture ? r.current_picture->type : 0),
                          coded_bytes, double(upper), double(r.target_bytes), double(b - upper),
                          upper > 0.0f ? double(b / upper) : 0.0, double(r.planned_qsv),
                          double(coded_qsv));
        }
        return -2;
    }
    const float f = upper > 0.0f ? std::max(1.025f * b / upper, 1.2f) : 1.2f;
    const float q = coded_qsv;
    const double grow = q > 0.0f ? double((q + (f * q - q) + 0.5f) / q) : double(f);
    *recode_factor *= grow;
    return -1;
}

// Stuffing `pad` moved into the picture's size window: up to the lower bound, down to the upper.
int32_t pad_into_window(int32_t pad, int32_t coded_bytes) {
    const rc_state_t& r = rc_state;
    const float b = float(coded_bytes);
    if (b + float(pad) < r.lower_bound) pad = rc_up4(r.lower_bound) - coded_bytes;
    if (b + float(pad) > r.upper_bound) pad = rc_down4(r.upper_bound) - coded_bytes;
    return std::max(pad, 0);
}

}  // namespace

void ve_rc_init_mpv() {
    const engine_param_block& p = ve_core.param;
    rc_mpv_params& m = rc_state.mpv;
    m.average_rate = float(p.ve_VBR_brate_avg_idx) * 400.0f;
    const float a = float(p.ve_VBR_brate_min_idx) * 400.0f;
    const float b = float(p.ve_VBR_brate_max_idx) * 400.0f;
    m.lower_rate = std::min(a, b);
    m.upper_rate = std::max(a, b);
    m.vbv_bytes = p.ve_VBV_buffer_size_idx * 2048;
    m.min_picture_bytes = float(4 * macroblock_rows() + 128);
    m.max_picture_bytes = float(m.vbv_bytes) / 1.0625f;
    m.fullness = double(m.vbv_bytes);
    m.buffer_cap = double(m.vbv_bytes);
    m.i_picture_bytes = 0.0;
    m.refill_per_field = double(m.upper_rate) * 0.0625 / double(rc_state.frame_rate);
    rc_delivery d;
    if (rc_multiplexed_delivery(p, double(m.upper_rate), &d)) {
        m.buffer_cap = std::min(m.buffer_cap, d.most_bytes);
        m.fullness = m.buffer_cap;
        m.refill_per_field = std::min(m.refill_per_field, d.refill_per_field);
        m.i_picture_bytes = d.i_picture_bytes;
    }
    m.recode_factor = 1.0;
    m.matrix_set = 2;
    m.coder_scale = kPlanScale;
    m.size_level = 1.0f;
}

void ve_rc_init_mpc() {
    engine_param_block& p = ve_core.param;
    rc_mpc_params& m = rc_state.mpc;
    m.rate = float(p.ve_CBR_brate_avg_idx) * 400.0f;
    m.field_budget = double(m.rate) / double(rc_state.frame_rate) / 16.0;
    m.min_picture_bytes = float(8 * macroblock_rows() + 128);
    m.max_picture_bytes = float(p.ve_VBV_buffer_size_idx * 2048) / 1.0625f;
    const float wanted = rc_round(m.rate * 0.000043945314f * 0.95f);
    const int32_t index = wanted > 111.0f ? 112 : std::max(int32_t(wanted), 1);
    p.ve_VBV_buffer_size_idx = std::min(p.ve_VBV_buffer_size_idx, index);
    m.vbv_bytes = p.ve_VBV_buffer_size_idx * 2048;
    m.initial_occupancy = double(m.vbv_bytes) * 0.85;
    m.recode_factor = 1.0;
    m.matrix_set = 2;
    m.coder_scale = kPlanScale;
    m.frame_idx_in_gop = 0;
    m.plan_frame_gop_length = 0;
    // The picture header writer's buffer model of this mode.
    ve_core.vbv_bytes_per_unit[1] = m.field_budget;
    ve_core.vbv_start[1] = m.initial_occupancy;
    ve_core.vbv_bit_rate = m.rate;
}

float ve_rc_qsv_mpv(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                    int32_t* flag_out, int32_t* matrix_set_out) {
    const vi_record* rec = start_plan(text, n, flag_out, matrix_set_out);
    if (!rec) return -1.0f;
    rc_state_t& r = rc_state;
    rc_mpv_params& m = r.mpv;
    const vi_plan_fields& p = rec->plan;
    const float d = p.plan_byt_pad;
    gop_budget g = drift_budget(p, n, output_bytes, d, 30, 0.033333335f);
    g.budget = std::min(g.budget, float(p.plan_field_gop_length) * p.plan_byt_gop_max_field);
    const float c = budget_factor(g.budget, g.used, p.plan_byt_gop_remains + d, p);
    float target = rc_clamp(c * d, m.min_picture_bytes, m.max_picture_bytes);
    const double available = rc_available(m.fullness, m.i_picture_bytes, rc_ring(n).type);
    const float limit =
        rc_clamp(float((available - 256.0) * 0.9411765), m.min_picture_bytes, m.max_picture_bytes);
    target = std::min(target, limit);
    r.lower_bound = m.min_picture_bytes;
    r.upper_bound = float(available - 256.0);
    return finish_plan(*rec, d, target, recode_count, m.recode_factor, m.coder_scale, m.size_level,
                       &m.matrix_set, matrix_set_out);
}

float ve_rc_qsv_mpc(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                    int32_t* flag_out, int32_t* matrix_set_out) {
    const vi_record* rec = start_plan(text, n, flag_out, matrix_set_out);
    if (!rec) return -1.0f;
    rc_state_t& r = rc_state;
    rc_mpc_params& m = r.mpc;
    const vi_plan_fields& p = rec->plan;
    m.frame_idx_in_gop = rec->frame_idx_in_gop;
    m.plan_frame_gop_length = p.plan_frame_gop_length;
    const float d = p.plan_byt;
    const float fields = float(p.plan_field_gop_length);
    gop_budget g = drift_budget(p, n, output_bytes, d, 15, 0.06666667f);
    g.budget = std::max(g.budget, p.plan_byt_gop_min_field * fields);
    g.budget = std::min(g.budget, fields * p.plan_byt_gop_max_field);
    const float c = budget_factor(g.budget, g.used, p.plan_byt_gop_remains + d, p);
    float target = rc_clamp(c * d, m.min_picture_bytes, m.max_picture_bytes);
    const double fi = double(rec->field_idx_cod);
    const double before = m.initial_occupancy + fi * m.field_budget - double(output_bytes);
    const double lower = (fi + double(rec->field_cnt)) * m.field_budget + m.initial_occupancy -
                         double(output_bytes) - double(m.vbv_bytes) + 256.0;
    const double upper = before - 256.0;
    const float limit =
        rc_clamp(float(upper * 0.9411765), m.min_picture_bytes, m.max_picture_bytes);
    target = std::min(target, limit);
    r.lower_bound = float(lower);
    r.upper_bound = float(upper);
    return finish_plan(*rec, d, target, recode_count, m.recode_factor, m.coder_scale, 1.0f,
                       &m.matrix_set, matrix_set_out);
}

int32_t ve_rc_vbv_overflow_vbr(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                               const ve_picture_entry* picture, float coded_qsv,
                               int32_t coded_bytes) {
    rc_state_t& r = rc_state;
    rc_mpv_params& m = r.mpv;
    const float b = float(coded_bytes);
    if (b > r.upper_bound) {
        return overflow(text, "VBR", recode_count, picture, coded_qsv, coded_bytes,
                        &m.recode_factor);
    }
    const int32_t pad = pad_into_window(0, coded_bytes);
    m.recode_factor = 1.0;
    learn_coder_scale(m.coder_scale, coded_qsv, coded_bytes, m.min_picture_bytes);
    learn_size_level(m.size_level, coded_bytes, m.min_picture_bytes);
    const int32_t fields = entry ? entry->field_count : 2;
    const double available = rc_available(m.fullness, m.i_picture_bytes, entry ? entry->type : 0);
    m.fullness =
        std::min(available - double(coded_bytes + pad) + fields * m.refill_per_field, m.buffer_cap);
    return pad;
}

int32_t ve_rc_vbv_overflow_mpc(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                               const ve_picture_entry* picture, float coded_qsv,
                               int32_t coded_bytes) {
    rc_state_t& r = rc_state;
    rc_mpc_params& m = r.mpc;
    const float b = float(coded_bytes);
    if (b > r.upper_bound) {
        return overflow(text, "MPC", recode_count, picture, coded_qsv, coded_bytes,
                        &m.recode_factor);
    }
    int32_t pad = 0;
    if (m.frame_idx_in_gop + 1 == m.plan_frame_gop_length) {
        const int32_t fields = entry ? entry->field_count : r.current_field_count;
        const double x = double(r.current_field_index + fields) * m.field_budget -
                         double(r.output_bytes_now) - double(coded_bytes);
        if (x > 0.0) {
            pad = rc_round_int(float(x));
            if (pad != 0) pad = rc_up4(float(pad));
        }
    }
    m.recode_factor = 1.0;
    learn_coder_scale(m.coder_scale, coded_qsv, coded_bytes, m.min_picture_bytes);
    return pad_into_window(pad, coded_bytes);
}
