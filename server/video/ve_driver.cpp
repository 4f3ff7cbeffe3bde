// The picture coding driver (see ve_driver.h).
#include "ve_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "ve_headers.h"
#include "ve_tables.h"

ve_driver_state ve_driver;

namespace {

ve_gop_report_hook g_gop_hook = nullptr;

// The per-picture decisions (DC precision, scan) are made once per picture, by whichever of the
// two workers arrives first, and taken over by the other; calls come in pairs, one per worker.
std::mutex g_decision_mutex;
int32_t g_arrivals = 0;
struct PictureDecision {
    int32_t dc_precision;
    int32_t alternate_scan;
};
PictureDecision g_decision{};

using coder_fn = int32_t (*)(ve_picture_job*);

// [type: 0 I, 1 P, 2 B][syntax: 0 MPEG-2, 1 MPEG-1].
const coder_fn kCoders[3][2] = {
    {ve_code_picture_i_mpeg2, ve_code_picture_i_mpeg1},
    {ve_code_picture_p_mpeg2, ve_code_picture_p_mpeg1},
    {ve_code_picture_b_mpeg2, ve_code_picture_b_mpeg1},
};

double frame_rate_of(int32_t index) {
    static const double kRates[9] = {0.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};
    return index >= 0 && index < 9 ? kRates[index] : 0.0;
}

TimeCode time_code_of_fields(int32_t fields) {
    const int32_t frames = fields / 2;
    return TimeCode{uint8_t(frames % 30), uint8_t((frames / 30) % 60),
                    uint8_t((frames / 1800) % 60), uint8_t(frames / 108000)};
}

PictureDecision decide(const engine_schedule_entry& entry, const ve_picture_entry& pic) {
    ve_driver_state& d = ve_driver;
    // DC precision (kept for B pictures).
    if (entry.type != 3 || d.dc_precision < 0) {
        const float factor = d.qscale_factor;
        if (entry.new_sequence || d.last_qscale_factor < 0.0f || d.dc_precision < 0 ||
            std::fabs(factor - d.last_qscale_factor) > 2.0f) {
            if (!d.repeat_mode) d.last_qscale_factor = factor;
            float r = std::nearbyint(factor);
            if (!(r >= 0.0f)) r = 0.0f;
            if (r > 127.0f) r = 127.0f;
            d.dc_precision = pic.settings ? pic.settings->dc_precision_by_q[int32_t(r)] : 0;
        }
    }
    // Scan.
    const int32_t setting = pic.settings ? pic.settings->ALS : 0;
    const int32_t alternate =
        setting == 0 ? 0 : (setting == 1 ? 1 : (pic.progressive_frame ? 0 : 1));
    d.current_scan = alternate ? ve_alternate_scan : ve_zigzag_scan;
    return {d.dc_precision, alternate};
}

void report_gop(TimeCode last_time_code) {
    ve_driver_state& d = ve_driver;
    const double rate = frame_rate_of(ve_core.param.ve_frate_idx);
    const int32_t gop_fields = d.coded_field_count - d.gop_start_fields;
    const int64_t gop_bytes = d.stream_bytes - d.gop_start_bytes;
    ve_gop_report r{};
    r.encoded_frames = d.coded_picture_count;
    r.encoded_fields = d.coded_field_count;
    r.encoded_stream_size = d.stream_bytes;
    r.cur_brate = gop_fields > 0 ? 1.6e-5 * rate * double(gop_bytes) / gop_fields : 0.0;
    r.avg_brate = d.coded_field_count > 0
                      ? 1.6e-5 * rate * double(d.stream_bytes) / d.coded_field_count
                      : 0.0;
    r.encoded_time = time_code_of_fields(d.coded_field_count);
    r.closed_GOP = d.gop_closed;
    r.qsv_avg_I = d.type_count[0] ? d.type_qsum[0] / d.type_count[0] : 0.0;
    r.qsv_avg_P = d.type_count[1] ? d.type_qsum[1] / d.type_count[1] : 0.0;
    r.qsv_avg_B = d.type_count[2] ? d.type_qsum[2] / d.type_count[2] : 0.0;
    r.last_time_code = last_time_code;
    if (g_gop_hook) g_gop_hook(r);
}

}  // namespace

void ve_set_gop_report_hook(ve_gop_report_hook hook) { g_gop_hook = hook; }

void ve_report_gop(TimeCode last_time_code) { report_gop(last_time_code); }

void ve_driver_reset() {
    ve_driver_state& d = ve_driver;
    ve_picture_job* jobs[2] = {d.jobs[0], d.jobs[1]};
    uint32_t* buffers[2] = {d.buffers[0], d.buffers[1]};
    const int32_t use_sse2 = d.use_sse2;
    std::memset(static_cast<void*>(&d), 0, sizeof(d));
    d.use_sse2 = use_sse2;
    d.kernels = ve_select_kernel_set(use_sse2);
    for (int32_t i = 0; i < 2; ++i) {
        if (!jobs[i]) jobs[i] = new (std::align_val_t(64)) ve_picture_job{};
        if (!buffers[i])
            buffers[i] = static_cast<uint32_t*>(ve_allocate_zeroed(VE_BIT_BUFFER_BYTES));
        d.jobs[i] = jobs[i];
        d.buffers[i] = buffers[i];
    }
    for (engine_schedule_entry& e : d.schedule) {
        e.type = -1;
        e.coded_index = -1;
    }
    d.last_qscale_factor = -1.0f;
    d.dc_precision = -1;
    d.current_scan = ve_zigzag_scan;
    d.mb_row_split[0] = d.mb_row_split[1] = 2 * ve_core.mb_height;
    d.anchor_forward = 0;
    d.anchor_newest = -1;
    d.matrix_set = 2;
    std::lock_guard<std::mutex> lock(g_decision_mutex);
    g_arrivals = 0;
}

void ve_swap_anchor_roles() {
    ve_driver_state& d = ve_driver;
    const int32_t forward = d.anchor_forward;
    d.anchor_newest = forward;
    d.anchor_forward = forward == 0 ? 1 : 0;
}

namespace {

// Whether the f_codes of the directions a P or B picture predicts from lie in 1..9.
bool has_f_codes(const ve_picture_entry& pic, int32_t type) {
    const int32_t directions = type == 3 ? 2 : (type == 2 ? 1 : 0);
    for (int32_t dir = 0; dir < directions; ++dir)
        for (const int32_t f : pic.f_code[dir])
            if (f < 1 || f > 9) return false;
    return true;
}

// The picture decisions for this worker: made by whichever worker of the picture arrives first
// (or by the single worker) and taken over by the other.
PictureDecision take_picture_decision(int32_t worker, const engine_schedule_entry& entry,
                                      const ve_picture_entry& pic) {
    std::lock_guard<std::mutex> lock(g_decision_mutex);
    if (worker < 0 || (g_arrivals & 1) == 0) g_decision = decide(entry, pic);
    if (worker >= 0) ++g_arrivals;
    return g_decision;
}

// The worker's macroblocks: the single worker codes all; of two, the first codes the upper
// floor(rows / 2) rows (the split value counts quarter rows) and the second the rest.
void assign_macroblock_range(ve_picture_job& job, int32_t worker) {
    const ve_core_state& c = ve_core;
    const ve_driver_state& d = ve_driver;
    const int32_t split_value = d.mb_row_split[0] > 0 ? d.mb_row_split[0] : 2 * c.mb_height;
    const int32_t split = std::min((split_value >> 2) * c.mb_width, c.mb_count);
    job.first_mb = worker <= 0 ? 0 : split;
    job.end_mb = worker == 0 ? split : c.mb_count;
}

// Size limits, the quantiser factor and the tables of the matrix set and DC precision.
void assign_coding_tables(ve_picture_job& job, ve_picture_entry& pic,
                          const PictureDecision& decision) {
    const ve_core_state& c = ve_core;
    const ve_driver_state& d = ve_driver;
    const int32_t set = std::clamp(d.matrix_set, 0, 3);
    job.intra_limit = VE_MB_BIT_LIMIT;
    job.non_intra_limit = VE_MB_BIT_LIMIT;
    const float activity = pic.activity_reference > 0.0f ? pic.activity_reference : 1.0f;
    job.quantiser_factor = d.qscale_factor / activity * c.matrix_set_factor[set];
    job.dc_precision = decision.dc_precision;
    job.quant_intra = c.quant_intra[set][decision.dc_precision][0];
    job.quant_inter = c.quant_inter[set][0];
    job.dequant_intra = c.dequant[set][0][0];
    job.dequant_inter = c.dequant[set][1][0];
    job.alternate_scan = decision.alternate_scan;
    job.settings = pic.settings;
    job.picture = &pic;
}

// At a GOP start: reports the finished GOP, starts the GOP's statistics and finds the GOP's
// first picture in display order.
void start_gop(int32_t index, const engine_schedule_entry& entry, const ve_picture_entry& pic) {
    ve_driver_state& d = ve_driver;
    if (!d.vbv_retry && d.coded_picture_count > 0) report_gop(pic.time_code);
    for (int32_t t = 0; t < 3; ++t) {
        d.type_qsum[t] = 0.0;
        d.type_count[t] = 0;
    }
    d.gop_start_bytes = d.stream_bytes;
    d.gop_start_coded = d.coded_picture_count;
    d.gop_start_fields = d.coded_field_count;
    // temporal_reference counts from the GOP's first picture in display order: the B pictures
    // coded right after this one that it anchors backward are shown before it.
    d.gop_start_picture = entry.picture_number;
    for (int32_t i = index + 1; i < index + VE_SCHEDULE_RING; ++i) {
        const engine_schedule_entry& e = d.schedule[i & (VE_SCHEDULE_RING - 1)];
        if (e.type != 3 || e.backward_anchor != entry.picture_number) break;
        d.gop_start_picture = std::min(d.gop_start_picture, e.picture_number);
    }
}

// The sequence header (every ve_SEQ_cnt GOPs and at a new sequence) and the GOP header in
// front of a GOP's first picture. Returns the bit position after them.
int32_t write_gop_headers(uint32_t* buf, int32_t pos, const engine_schedule_entry& entry,
                          const ve_picture_entry& pic) {
    ve_driver_state& d = ve_driver;
    const ve_core_state& c = ve_core;
    const int32_t set = std::clamp(d.matrix_set, 0, 3);
    // A VBV retry codes the same GOP start again: it counts once, so the retried picture
    // carries the sequence header exactly when the first attempt did.
    if (d.vbv_retry) {
        d.gop_counter = d.gop_counter_before_start;
    } else {
        d.gop_counter_before_start = d.gop_counter;
    }
    ++d.gop_counter;
    if (d.gop_counter >= c.param.ve_SEQ_cnt || entry.new_sequence) {
        pos = ve_put_sequence_header(buf, pos, d.coded_picture_count, entry.picture_number,
                                     c.matrix_set_bytes[set][0], c.matrix_set_bytes[set][1]);
        d.sequence_header_flag = 1;
        d.gop_counter = 0;
    }
    d.gop_closed = entry.closed_gop;
    // The GOP header carries the time code of that first picture shown.
    const ve_picture_entry* shown = ve_find_picture(d.gop_start_picture);
    const TimeCode tc = (shown ? shown : &pic)->time_code;
    return ve_put_gop_header(buf, pos, entry.closed_gop, tc.h, tc.m, tc.s, tc.f,
                             c.param.xe_drop_frame);
}

// Sequence, GOP and picture headers of the picture in hand (first or single worker).
int32_t write_headers(uint32_t* buf, int32_t index, const engine_schedule_entry& entry,
                      const ve_picture_entry& pic, int32_t type, const PictureDecision& decision) {
    ve_driver_state& d = ve_driver;
    int32_t pos = 0;
    d.sequence_header_flag = 0;
    if (entry.gop_start) {
        start_gop(index, entry, pic);
        pos = write_gop_headers(buf, pos, entry, pic);
    }
    d.header_bytes = pos / 8;
    // vbv_delay counts from the picture start code, behind the sequence and GOP headers.
    const int32_t* f = &pic.f_code[0][0];
    return ve_put_picture_header(
        buf, pos, entry.picture_number, d.coded_picture_count, d.gop_start_picture,
        entry.coded_field_index, type, pic.top_field_first, pic.repeat_first_field,
        pic.progressive_frame, pic.frame_pred_frame_dct, decision.dc_precision,
        decision.alternate_scan, type >= 2 ? f[0] : -1, type >= 2 ? f[1] : -1,
        type == 3 ? f[2] : -1, type == 3 ? f[3] : -1, d.stream_bytes + pos / 8);
}

// The reconstruction and reference planes of the picture type: a is written, b and c are the
// forward and backward references. Repeat mode works on the spare pairs 2 and 3.
void assign_planes(ve_picture_job& job, int32_t type) {
    const ve_driver_state& d = ve_driver;
    auto pair = [](int32_t index, uint8_t** out) {
        if (index >= 0 && index < VE_PLANE_PAIRS) {
            out[0] = ve_pool.recon_planes[2 * index];
            out[1] = ve_pool.recon_planes[2 * index + 1];
        } else {
            out[0] = out[1] = nullptr;
        }
    };
    int32_t a = -1, b = -1, cc = -1;
    if (d.repeat_mode) {
        if (type == 1) a = 2;
        if (type == 2) a = 3, b = 2;
        if (type == 3) b = 2, cc = 3;
    } else {
        if (type == 1) a = d.anchor_newest;
        if (type == 2) a = d.anchor_newest, b = d.anchor_forward;
        if (type == 3) b = d.anchor_forward, cc = d.anchor_newest;
    }
    pair(a, job.plane_a);
    pair(b, job.plane_b);
    pair(cc, job.plane_c);
}

// The anchors and f_codes of the picture.
void assign_references(ve_picture_job& job, const engine_schedule_entry& entry,
                       const ve_picture_entry& pic, int32_t type) {
    job.forward_anchor = entry.forward_anchor;
    job.backward_anchor = entry.backward_anchor;
    job.picture_number = entry.picture_number;
    job.f_code[0] = type >= 2 ? pic.f_code[0][0] : -1;
    job.f_code[1] = type >= 2 ? pic.f_code[0][1] : -1;
    job.f_code[2] = type == 3 ? pic.f_code[1][0] : -1;
    job.f_code[3] = type == 3 ? pic.f_code[1][1] : -1;
}

}  // namespace

int32_t ve_code_picture(int32_t worker, char* text, size_t text_size) {
    ve_driver_state& d = ve_driver;
    const ve_core_state& c = ve_core;
    const int32_t slot = std::max(worker, 0);
    const bool first = worker <= 0;

    d.bit_count[slot] = 0;
    if (first) d.header_bytes = 0;
    if (!c.opened || !d.jobs[slot]) {
        std::snprintf(text, text_size, "Video encoder is not open\n");
        return -1;
    }
    const int32_t index = d.repeat_mode ? d.repeat_index : d.coded_picture_count;
    const engine_schedule_entry& entry = d.schedule[index & (VE_SCHEDULE_RING - 1)];
    ve_picture_entry* pic = ve_find_picture(entry.picture_number);
    if (!pic || !pic->settings) {
        std::snprintf(text, text_size, "Picture %d is not ready for coding\n",
                      entry.picture_number);
        return -1;
    }
    const int32_t type = entry.type == 2 || entry.type == 3 ? entry.type : 1;
    if (!has_f_codes(*pic, type)) {
        std::snprintf(text, text_size, "Picture %d has no f_codes for its prediction\n",
                      entry.picture_number);
        return -1;
    }

    // DC precision and scan: once per picture, before either half is coded.
    const PictureDecision decision = take_picture_decision(worker, entry, *pic);
    const coder_fn coder = kCoders[type - 1][c.param.ve_mpeg1 ? 1 : 0];
    if (!coder) {
        std::snprintf(text, text_size, "No coder for picture type %d in this build\n", type);
        return -1;
    }

    ve_picture_job& job = *d.jobs[slot];
    assign_macroblock_range(job, worker);
    assign_coding_tables(job, *pic, decision);
    job.picture_type = type;
    job.kernels = d.kernels ? d.kernels : ve_select_kernel_set(0);
    uint32_t* buf = d.buffers[slot];
    job.buffer = buf;
    job.start_position =
        first && !d.repeat_mode ? write_headers(buf, index, entry, *pic, type, decision) : 0;
    assign_planes(job, type);
    assign_references(job, entry, *pic, type);
    d.bit_count[slot] = coder(&job);
    return 0;
}

int32_t ve_check_vectors(int32_t workers, char* text, size_t text_size) {
    const ve_driver_state& d = ve_driver;
    const ve_picture_job* first = d.jobs[0];
    if (!first) return 0;
    const ve_picture_job* second = workers > 1 ? d.jobs[1] : nullptr;
    int32_t largest[4], low[4], high[4];
    for (int32_t i = 0; i < 4; ++i) {
        largest[i] = first->largest_vector[i];
        low[i] = first->vector_min[i];
        high[i] = first->vector_max[i];
        if (second) {
            largest[i] = std::max(largest[i], second->largest_vector[i]);
            low[i] = std::min(low[i], second->vector_min[i]);
            high[i] = std::max(high[i], second->vector_max[i]);
        }
    }
    const int32_t* f = first->f_code;
    bool bad = false;
    if (ve_core.param.ve_mpeg1 && ve_core.param.ve_mpeg1_cpf) {
        for (int32_t i = 0; i < 4; ++i) bad = bad || f[i] > 4;
    } else {
        // The vector selection may choose a horizontal f_code of 8 for large motion: Main
        // Level allows it.
        bad = f[0] > 8 || f[2] > 8 || f[1] > 5 || f[3] > 5;
    }
    for (int32_t i = 0; i < 4; ++i) {
        if (f[i] > 0 && (high[i] > (8 << f[i]) - 1 || low[i] < -(8 << f[i]))) bad = true;
    }
    if (!bad) return 0;
    std::snprintf(text, text_size,
                  "Internal error: bad MV detected %3d:%3d %3d:%3d / %3d:%3d %3d:%3d\n", f[0],
                  largest[0], f[1], largest[1], f[2], largest[2], f[3], largest[3]);
    return -1;
}
