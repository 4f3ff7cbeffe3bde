// Rate-control state and the pass set-up of every one-pass mode.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "rc_state.h"
#include "xe_mux.h"

rc_state_t rc_state;
rc_type_constants rc_constants;
rc_picture_entry rc_picture_table[RC_TABLE_SIZE];

namespace {

// The VBV buffer size index never exceeds this in the one-pass modes.
constexpr int32_t kMaxBufferIndex = 112;
// The DVD video rate limit for the budgets of CBR and the analysis pass: 9.5 Mbit/s in bytes per
// field and frame rate.
constexpr float kDvdBudgetBytes = 593750.0f;
// 720 x 480 at 30000/1001 frames a second: the picture rate that the rate size factor refers to.
constexpr double kReferencePixelRate = 10357642.357642358;

float frame_rate_of(int32_t index) {
    static const float kRates[9] = {29.97f, 23.976f, 24.0f,  25.0f, 29.97f,
                                    30.0f,  50.0f,   59.94f, 60.0f};
    return index >= 1 && index <= 8 ? kRates[index] : kRates[0];
}

// Pictures per GOP: ve_GOP_cnt rounded up to a multiple of the pattern length; the look-ahead is
// the pattern length, at most 18 (15 with inverse pulldown).
void set_gop_constants(const engine_param_block& p) {
    const int32_t pattern = std::max(1, (p.ve_P_cnt + 1) * (p.ve_B_cnt + 1));
    const int32_t gop = std::max(p.ve_GOP_cnt, 1);
    rc_state.gop_length = (gop + pattern - 1) / pattern * pattern;
    rc_state.lookahead = std::min(pattern, p.ve_i32_pulldown ? 15 : 18);
}

void reset_complexity(rc_complexity& m) {
    for (int32_t c = 0; c < RC_CLASSES; ++c) {
        for (int32_t k = 0; k < RC_COLUMNS; ++k) {
            m.complexity[c][k] = 0.0f;
            m.age[c][k] = RC_AGE_RESET;
        }
    }
}

void reset_model() {
    for (rc_picture_entry& e : rc_picture_table) {
        e = rc_picture_entry{};
        e.picture_number = -1;
        e.type = -1;
        reset_complexity(e.model);
    }
    for (rc_type_model& m : rc_state.type_models) reset_complexity(m);
}

void set_qsv_limits() {
    const ve_core_state& c = ve_core;
    float lo = 1.0f, hi = 112.0f;
    if (c.qscale_by_code && c.qcode_by_scale) {
        lo = float(c.qscale_by_code[c.qcode_by_scale[1]]);
        hi = float(c.qscale_by_code[c.qcode_by_scale[112]]);
    }
    rc_state.min_qsv = lo;
    rc_state.max_qsv = hi;
    for (int32_t t = 0; t < 3; ++t) {
        rc_state.type_min_qsv[t] = lo;
        rc_state.type_max_qsv[t] = hi;
        rc_state.type_min_qsv_inv[t] = 1.0f / lo;
        rc_state.type_max_qsv_inv[t] = 1.0f / hi;
    }
}

int32_t macroblock_rows() { return std::max(ve_core.mb_height, 1); }

// The picture size limits of CBR (factor 10) and the analysis pass (factor 8).
void set_picture_size_limits(rc_cbr_params& m, float factor) {
    const float b2 = 2.0f * float(m.field_budget);
    const float n = float(rc_state.gop_length);
    const float m0 = std::max(float(4 * macroblock_rows() + 128), b2 / 8.0f);
    const float w = std::min(n * b2 - (n - 1.0f) * m0, factor * b2);
    const float vbv_cap = float(m.vbv_bytes) / 1.25f;
    m.max_picture_bytes = std::min(vbv_cap, w);
    m.min_picture_bytes = std::min({m0, vbv_cap, m.max_picture_bytes});
}

// VBV bytes and bits of a buffer size index, the initial occupancy (90 % of the buffer, at most a
// vbv_delay of 0.9 x 65535 ticks), and the rate size factor.
//
// The buffer ceiling: at a low rate a large buffer holds more than a vbv_delay can express
// (65,535 ticks of 90 kHz); a CBR buffer filled beyond that made the picture header carry
// 0xFFFF, the variable-rate mark, in a constant-rate stream. The CBR buffer model keeps the
// content below both limits.
void set_buffer(rc_cbr_params& m, int32_t index, float rate) {
    m.vbv_bytes = index * 2048;
    m.vbv_bits = index * 16384;
    m.vbv_bytes_double = double(m.vbv_bytes);
    m.buffer_ceiling = m.vbv_bytes_double;
    if (rate > 0.0f) {
        m.buffer_ceiling = std::min(m.buffer_ceiling, 65535.0 * double(rate) / 720000.0);
    }
    m.initial_occupancy = double(m.vbv_bytes) * 0.9;
    if (rate > 0.0f) {
        const float delay = rc_round(float(90000.0 * m.initial_occupancy * 8.0 / double(rate)));
        if (delay > 58981.5f) m.initial_occupancy = 0.08191875 * double(rate);
    }
    const engine_param_block& p = ve_core.param;
    // A zero rate has no meaningful factor; keep it finite for the scheduler that reads it.
    const float inverse_rate = rate > 0.0f ? 32000000.0f / rate : 0.0f;
    m.rate_size_factor =
        float(double(rc_state.frame_rate * float(p.ve_h) * float(p.ve_w) * inverse_rate) /
              kReferencePixelRate);
    m.running_qsv = 6.0f;
    m.order_marker = -1.0f;
    m.recode_gain = 1.0f;
    m.recode_offset = 0.0f;
}

double field_budget_of(float rate) { return double(rate) / double(rc_state.frame_rate) / 16.0; }

void init_opv() {
    engine_param_block& p = ve_core.param;
    rc_opv_params& m = rc_state.opv;
    m.base_qsv = float(p.ve_OPV_q_factor_idx) * 0.1f + 1.0f;
    const float min_raw = float(p.ve_OPV_brate_min_idx) * 400.0f;
    const float max_raw = float(p.ve_OPV_brate_max_idx) * 400.0f;
    m.min_rate = min_raw * 1.005f;
    m.max_rate = max_raw / 1.005f;
    if (m.max_rate < m.min_rate) {
        m.min_rate = min_raw;
        m.max_rate = max_raw;
    }
    p.ve_VBV_buffer_size_idx = kMaxBufferIndex;
    m.min_picture_bytes = float(8 * macroblock_rows() + 128);
    m.max_picture_bytes = 229376.0f / 1.0625f;
    m.min_field_budget = m.min_rate / rc_state.frame_rate / 16.0f;
    m.max_field_budget = m.max_rate / rc_state.frame_rate / 16.0f;
    if (p.ve_DVD) {
        m.min_field_budget = std::min(m.min_field_budget, rc_state.dvd_field_cap);
        m.max_field_budget = std::min(m.max_field_budget, rc_state.dvd_field_cap);
    }
    m.fullness = 229376.0;
    m.buffer_size = 229376.0f;
    m.buffer_bits = 1835008;
    m.refill_per_field = p.ve_DVD ? 612500.0 / double(rc_state.frame_rate)
                                  : double(m.max_rate) * 0.0625 / double(rc_state.frame_rate);
    m.i_picture_bytes = 0.0;
    rc_delivery d;
    if (rc_multiplexed_delivery(p, double(m.max_rate), &d)) {
        m.buffer_size = float(std::min(double(m.buffer_size), d.most_bytes));
        m.fullness = double(m.buffer_size);
        m.refill_per_field = std::min(m.refill_per_field, d.refill_per_field);
        m.i_picture_bytes = d.i_picture_bytes;
        // The windows aim at no more than the buffer can sustain.
        m.max_field_budget = std::min(m.max_field_budget, float(m.refill_per_field));
        m.min_field_budget = std::min(m.min_field_budget, m.max_field_budget);
    }
    m.previous_coded_qsv = -1.0f;
    m.recode_factor = 1.0f;
    m.recode_min_qsv = 0.0f;
}

}  // namespace

bool rc_multiplexed_delivery(const engine_param_block& p, double rate, rc_delivery* d) {
    xe_video_delivery packs;
    if (!xe_ps_video_delivery(p, &packs)) return false;
    d->refill_per_field = std::min(packs.bitrate, rate) * 0.0625 / double(rc_state.frame_rate);
    d->most_bytes = packs.most_bytes;
    d->i_picture_bytes = packs.i_picture_bytes;
    return true;
}

double rc_available(double fullness, double i_picture_bytes, int32_t type) {
    return type == 1 ? fullness - i_picture_bytes : fullness;
}

namespace {

void init_cbr() {
    engine_param_block& p = ve_core.param;
    rc_cbr_params& m = rc_state.cbr;
    const float fr = rc_state.frame_rate;
    m.rate = float(p.ve_CBR_brate_avg_idx) * 400.0f;
    m.field_budget = field_budget_of(m.rate);
    m.half_reciprocal = m.field_budget > 0.0 ? 0.5 / m.field_budget : 0.0;
    const float fb = float(m.field_budget);
    const bool fixed = p.ve_CBR_fixed_VBV_delay != 0;
    m.window_field_budget = fb * (fixed ? 0.92f : 0.98f);
    m.gop_min_field_budget = fb * (fixed ? 0.90f : 0.96f);
    m.gop_max_field_budget = fixed ? fb * 0.94f : fb;
    const float dvd_cap = kDvdBudgetBytes / fr;
    if (p.ve_DVD) {
        m.window_field_budget = std::min(m.window_field_budget, dvd_cap);
        m.gop_min_field_budget = std::min(m.gop_min_field_budget, dvd_cap);
        m.gop_max_field_budget = std::min(m.gop_max_field_budget, dvd_cap);
    }
    p.ve_VBV_buffer_size_idx = std::min(p.ve_VBV_buffer_size_idx, kMaxBufferIndex);
    set_buffer(m, p.ve_VBV_buffer_size_idx, m.rate);
    set_picture_size_limits(m, 10.0f);
    float x = 1.125f * fb;
    if (p.ve_DVD) x = std::max(std::min(1.125f * fb, dvd_cap), fb);
    const float slack =
        std::min(float(m.vbv_bytes) * 0.625f, (x - fb) * 2.0f * float(rc_state.gop_length));
    m.gop_end_slack = rc_round_int(slack);

    // The VBV model of the picture header writer: one field budget per field of the coded field
    // index, starting from the initial occupancy.
    ve_core.vbv_bytes_per_unit[0] = m.field_budget;
    ve_core.vbv_start[0] = m.initial_occupancy;
    ve_core.vbv_bit_rate = m.rate;
}

void init_mpva() {
    engine_param_block& p = ve_core.param;
    rc_cbr_params& m = rc_state.mpva;
    const float fr = rc_state.frame_rate;
    m.rate = float(p.ve_VBR_brate_avg_idx) * 400.0f;
    m.min_rate = float(p.ve_VBR_brate_min_idx) * 400.0f;
    m.max_rate = float(p.ve_VBR_brate_max_idx) * 400.0f;
    m.field_budget = field_budget_of(m.rate);
    m.half_reciprocal = m.field_budget > 0.0 ? 0.5 / m.field_budget : 0.0;
    m.window_field_budget = float(m.field_budget);
    m.min_field_budget = float(field_budget_of(m.min_rate));
    m.max_field_budget = float(field_budget_of(m.max_rate));
    if (p.ve_DVD) {
        const float dvd_cap = kDvdBudgetBytes / fr;
        m.window_field_budget = std::min(m.window_field_budget, dvd_cap);
        m.min_field_budget = std::min(m.min_field_budget, dvd_cap);
        m.max_field_budget = std::min(m.max_field_budget, dvd_cap);
    }
    const float w = m.window_field_budget;
    m.gop_min_field_budget =
        std::min(std::max(0.5f * w, 1.025f * m.min_field_budget), m.window_field_budget);
    m.gop_max_field_budget =
        std::max(std::min(1.5f * w, 0.975f * m.max_field_budget), m.window_field_budget);
    // The buffer that 0.72 s of the average rate fills, with 5 % to spare; never raised.
    const float wanted = rc_round(m.rate * 0.0000439453125f * 0.95f);
    const int32_t index = wanted > 111.0f ? kMaxBufferIndex : int32_t(wanted);
    p.ve_VBV_buffer_size_idx = std::min(p.ve_VBV_buffer_size_idx, index);
    set_buffer(m, p.ve_VBV_buffer_size_idx, m.rate);
    set_picture_size_limits(m, 8.0f);
}

ve_rc_trace_hook g_trace_hook = nullptr;

}  // namespace

void ve_rc_set_trace_hook(ve_rc_trace_hook hook) { g_trace_hook = hook; }

int rc_trace(const char* text) {
    if (g_trace_hook) return g_trace_hook(text);
    engine_log("%s", text);
    return 0;
}

void ve_rc_init_pass() {
    const float rows = float(macroblock_rows());
    for (int32_t t = 0; t < 3; ++t) {
        rc_constants.complexity_floor[t] = 1.0f;
        rc_constants.complexity_ceiling[t] = 100.0f;
        rc_constants.header_bytes[t] = 4.0f * rows;
    }
    std::memset(static_cast<void*>(&rc_state), 0, sizeof(rc_state));
    reset_model();
    const engine_param_block& p = ve_core.param;
    rc_state.frame_rate = frame_rate_of(p.ve_frate_idx);
    rc_state.frame_period = 1.0f / rc_state.frame_rate;
    rc_state.dvd_field_cap = 9600000.0f / rc_state.frame_rate / 16.0f;
    set_qsv_limits();
    set_gop_constants(p);
    switch (p.ve_exec_mode) {
        case VE_EXEC_MODE_OPV:
            init_opv();
            break;
        case VE_EXEC_MODE_CBR:
            init_cbr();
            break;
        case VE_EXEC_MODE_MPVA:
            init_mpva();
            break;
        case VE_EXEC_MODE_VBR:
            ve_rc_init_mpv();
            break;
        case VE_EXEC_MODE_MPC:
            ve_rc_init_mpc();
            break;
        default:
            break;
    }
}

void ve_rc_reset() {
    std::memset(static_cast<void*>(&rc_state), 0, sizeof(rc_state));
    std::memset(static_cast<void*>(&rc_constants), 0, sizeof(rc_constants));
    reset_model();
}
