#include "rc_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine_diag.h"
#include "engine_params.h"
#include "rc_state.h"
#include "ve_core.h"
#include "ve_driver.h"
#include "ve_headers.h"

namespace rcsim {

namespace {

// A picture of the trace: its spatial detail and how much of it changes from picture to picture.
struct Source {
    float detail;    // 0..1.5
    float movement;  // 0..1: 1 makes P and B pictures as costly as I pictures
};

// Deterministic noise in [0, 1) from two integers.
float hash01(uint32_t a, uint32_t b) {
    uint32_t x = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return float(x >> 8) / 16777216.0f;
}

Source source_of(Trace trace, int32_t d) {
    switch (trace) {
        case Trace::flat:
            return {0.6f, 0.3f};
        case Trace::noisy:
            return {0.6f * (0.4f + 1.2f * hash01(d, 1)), 0.3f * (0.3f + 1.4f * hash01(d, 2))};
        case Trace::scene_cuts: {
            const bool busy = (d / 40) % 2 == 1;
            const float movement = d % 40 == 0 && d > 0 ? 1.0f : (busy ? 0.6f : 0.1f);
            return {busy ? 1.2f : 0.25f, movement};
        }
        case Trace::fades: {
            const int32_t phase = d % 60;
            const float level =
                phase < 30 ? 1.0f - float(phase) / 30.0f : float(phase - 30) / 30.0f;
            return {0.02f + 0.8f * level, 0.4f};
        }
        case Trace::static_stretch:
            return d >= 60 && d < 240 ? Source{0.7f, 0.01f} : Source{0.7f, 0.3f};
        case Trace::temporal_noise:
            return {1.5f, 1.0f};
        case Trace::flash:
            return d % 50 == 37 ? Source{4.0f, 1.0f} : Source{0.2f, 0.1f};
    }
    return {0.6f, 0.3f};
}

// The synthetic coder: bytes of a picture of type t at quantiser scale q. Intra detail costs about
// 220 bytes a macroblock at q 1, falling a little faster than 1 / q; P and B pictures cost the
// part of it that moved. Every attempt varies by up to +-5 %.
int32_t code_picture(const Config& cfg, const Source& s, int32_t type, float q, int32_t d,
                     int32_t attempt) {
    const float mbs = float(ve_core.mb_count);
    const float header = 4.0f * float(ve_core.mb_height);
    float share = 1.0f;
    if (type == 2) share = std::min(1.0f, 0.15f + s.movement);
    if (type == 3) share = std::min(1.0f, 0.08f + 0.8f * s.movement);
    const float per_mb = 220.0f * cfg.strength * s.detail * share / std::pow(q, 1.1f);
    const float variation = 0.95f + 0.1f * hash01(d, 1000 + attempt);
    const float dc_only = 1.5f * mbs;  // nothing smaller can be coded
    return int32_t(header + std::max(dc_only, mbs * per_mb * variation));
}

// Fills the picture entry of display picture d from the trace.
void prepare_picture(const Config& cfg, int32_t d) {
    ve_picture_entry* e = ve_pool.entries[d & (VE_PICTURE_RING - 1)];
    if (e->picture_number == d && e->ready[0]) return;
    const Source s = source_of(cfg.trace, d);
    const float mbs = float(ve_core.mb_count);
    e->picture_number = d;
    e->field_number = 2 * d;
    e->ready[0] = e->ready[1] = 1;
    const int32_t frames = d % 30, seconds = (d / 30) % 60, minutes = (d / 1800) % 60;
    e->source_time_code = TimeCode{uint8_t(frames), uint8_t(seconds), uint8_t(minutes), 1};
    e->activity_average = 10.0f + 200.0f * s.detail;
    e->activity_reference = e->activity_average;
    e->intra_activity_sum = int32_t(mbs * 60.0f * s.detail);
    e->inter_activity_sum = int32_t(mbs * 60.0f * s.detail * std::min(1.0f, s.movement + 0.05f));
}

// Display type of picture d: I every pattern length, P every B_cnt + 1, B otherwise; the last
// picture is never a B (nothing would follow to anchor it).
int32_t display_type(const Config& cfg, int32_t d) {
    const int32_t pattern = (cfg.P_cnt + 1) * (cfg.B_cnt + 1);
    const int32_t j = d % pattern;
    if (j == 0) return 1;
    if (j % (cfg.B_cnt + 1) == 0 || d == cfg.pictures - 1) return 2;
    return 3;
}

// Writes the schedule ring in coding order (anchors first, then the B pictures before them) and
// the terminating I entry past the last picture.
void write_schedule(const Config& cfg) {
    const int32_t pattern = (cfg.P_cnt + 1) * (cfg.B_cnt + 1);
    const int32_t gop = (std::max(cfg.GOP_cnt, 1) + pattern - 1) / pattern * pattern;
    int32_t coded = 0;
    int32_t fields = 0;
    std::vector<int32_t> pending;
    auto put = [&](int32_t d, int32_t type) {
        engine_schedule_entry& e = ve_driver.schedule[coded & (VE_SCHEDULE_RING - 1)];
        e = engine_schedule_entry{};
        e.type = type;
        e.gop_start = type == 1 && d % gop == 0 ? 1 : 0;
        e.new_sequence = d == 0 || d == cfg.pictures ? 1 : 0;
        e.picture_number = d;
        e.display_field_index = 2 * d;
        e.coded_index = coded;
        e.field_count = 2;
        e.coded_field_index = fields;
        fields += 2;
        ++coded;
    };
    for (int32_t d = 0; d < cfg.pictures; ++d) {
        const int32_t type = display_type(cfg, d);
        if (type == 3) {
            pending.push_back(d);
            continue;
        }
        put(d, type);
        for (int32_t b : pending) put(b, 3);
        pending.clear();
    }
    put(cfg.pictures, 1);
    ve_driver.schedule[cfg.pictures & (VE_SCHEDULE_RING - 1)].gop_start = 1;
}

std::vector<std::string>* g_traces = nullptr;

int capture_trace(const char* text) {
    if (g_traces) g_traces->push_back(text);
    return 0;
}

void set_up(const Config& cfg) {
    ve_reset_core();
    ve_rc_reset();
    engine_reset_errors();
    engine_param_block* p = new engine_param_block;
    engine_default_params(p);
    p->ve_w = cfg.w;
    p->ve_h = cfg.h;
    p->ve_frate_idx = cfg.frate_idx;
    p->ve_exec_mode = cfg.mode;
    p->ve_P_cnt = cfg.P_cnt;
    p->ve_B_cnt = cfg.B_cnt;
    p->ve_GOP_cnt = cfg.GOP_cnt;
    p->ve_CBR_brate_avg_idx = cfg.cbr_idx;
    p->ve_OPV_brate_min_idx = cfg.opv_min_idx;
    p->ve_OPV_brate_max_idx = cfg.opv_max_idx;
    p->ve_OPV_q_factor_idx = cfg.opv_q_idx;
    p->ve_VBR_brate_avg_idx = cfg.vbr_avg_idx;
    p->ve_VBR_brate_min_idx = cfg.vbr_min_idx;
    p->ve_VBR_brate_max_idx = cfg.vbr_max_idx;
    p->ve_VBV_buffer_size_idx = cfg.vbv_idx;
    p->ve_DVD = cfg.dvd ? 1 : 0;
    p->ve_CBR_fixed_VBV_delay = cfg.fixed_delay ? 1 : 0;
    p->ve_ignore_vbv = cfg.ignore_vbv_error == 1 ? 1 : 0;
    p->ve_ignore_vbv_after_error = cfg.ignore_vbv_error != 0 && cfg.ignore_vbv_error != 1;
    ve_open_encoder(p);
    delete p;
    // The checks may fit the GOP to the pattern; the schedule follows the working copy.
    ve_driver_reset();
    ve_rc_set_trace_hook(capture_trace);
    ve_rc_init_pass();
}

}  // namespace

const char* trace_name(Trace trace) {
    switch (trace) {
        case Trace::flat:
            return "flat";
        case Trace::noisy:
            return "noisy";
        case Trace::scene_cuts:
            return "scene_cuts";
        case Trace::fades:
            return "fades";
        case Trace::static_stretch:
            return "static_stretch";
        case Trace::temporal_noise:
            return "temporal_noise";
        case Trace::flash:
            return "flash";
    }
    return "?";
}

Config prepare(const Config& config, std::vector<std::string>* traces) {
    g_traces = traces;
    set_up(config);
    Config cfg = config;
    cfg.P_cnt = ve_core.param.ve_P_cnt;
    cfg.B_cnt = ve_core.param.ve_B_cnt;
    cfg.GOP_cnt = ve_core.param.ve_GOP_cnt;
    cfg.pictures = std::min(cfg.pictures, VE_SCHEDULE_RING - 1);
    write_schedule(cfg);
    return cfg;
}

ve_picture_entry* picture_of(const Config& config, int32_t d) {
    prepare_picture(config, d);
    return ve_pool.entries[d & (VE_PICTURE_RING - 1)];
}

int32_t coded_bytes(const Config& config, int32_t d, int32_t type, float q, int32_t attempt) {
    return code_picture(config, source_of(config.trace, d), type, q, d, attempt);
}

Result run(const Config& config) {
    Result result;
    const Config cfg = prepare(config, &result.traces);
    result.buffer_index = ve_core.param.ve_VBV_buffer_size_idx;

    int64_t stream_bytes = 0;
    int32_t fields = 0;
    char text[ENGINE_TEXT_SIZE];
    for (int32_t x = 0; x < cfg.pictures && !result.failed; ++x) {
        const engine_schedule_entry& entry = ve_driver.schedule[x & (VE_SCHEDULE_RING - 1)];
        for (int32_t k = x; k <= std::min(x + rc_state.lookahead + 1, cfg.pictures); ++k) {
            prepare_picture(cfg, ve_driver.schedule[k & (VE_SCHEDULE_RING - 1)].picture_number);
        }
        const ve_picture_entry* picture = ve_find_picture(entry.picture_number);
        const Source source = source_of(cfg.trace, entry.picture_number);
        for (int32_t retry = 0;; ++retry) {
            text[0] = 0;
            ve_rc_begin_picture(x, stream_bytes, cfg.pictures);
            int32_t flag = -1, matrix_set = -1;
            float q = ve_rc_qsv(text, x, retry, stream_bytes, &flag, &matrix_set);
            if (!std::isfinite(q) || !(q > 0.0f)) {
                result.nonfinite_qsv = true;
                q = 6.0f;
            }
            const float coded_q = std::clamp(q, rc_state.min_qsv, rc_state.max_qsv);
            const int32_t bytes =
                code_picture(cfg, source, entry.type, coded_q, entry.picture_number, retry);
            const int32_t answer = ve_rc_vbv_overflow(text, retry, &entry, picture, coded_q, bytes);
            if (answer == -1 && retry < 50) continue;
            if (answer < 0) {
                result.failed = true;
                result.error = text;
                break;
            }
            Picture pic;
            pic.type = entry.type;
            pic.bytes = bytes;
            pic.stuffing = answer;
            pic.recodes = retry;
            pic.qsv = coded_q;
            pic.vbv_delay = ve_vbv_delay(entry.coded_field_index, stream_bytes);
            pic.field_count = entry.field_count;
            result.pictures.push_back(pic);
            stream_bytes += bytes + answer;
            fields += entry.field_count;
            break;
        }
    }
    result.total_bytes = stream_bytes;
    if (fields > 0) {
        result.bit_rate =
            double(stream_bytes) * 8.0 * 2.0 * double(rc_state.frame_rate) / double(fields);
    }
    result.vbv_ignored = ve_core.param.ve_ignore_vbv != 0;
    // What the sequence header says: bit_rate, vbv_buffer_size and frame_rate_code.
    static const double kFrameRates[9] = {
        0.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0, 60000.0 / 1001.0, 60.0};
    result.stream.bit_rate = double(ve_sequence_bit_rate()) * 400.0;
    result.stream.buffer_bits = int64_t(result.buffer_index) * 16384;
    result.stream.frame_rate = kFrameRates[std::clamp(ve_core.param.ve_frate_idx, 1, 8)];
    g_traces = nullptr;
    ve_rc_set_trace_hook(nullptr);
    return result;
}

vbv::Report check_stream(const Result& result) {
    std::vector<vbv::CodedPicture> pictures;
    for (const Picture& p : result.pictures) {
        vbv::CodedPicture c;
        c.bytes = p.bytes + p.stuffing;
        c.vbv_delay = p.vbv_delay;
        c.type = p.type;
        c.field_count = p.field_count;
        pictures.push_back(c);
    }
    return vbv::check(result.stream, pictures);
}

}  // namespace rcsim
