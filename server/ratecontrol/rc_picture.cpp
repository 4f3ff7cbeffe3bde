// Per-picture entry points: the window fields before planning, the dispatch of the planners and
// of the VBV checks by mode, and the pre-measure qsv.
#include <algorithm>
#include <cstdio>

#include "rc_state.h"
#include "vi_file.h"

namespace {

bool multipass_encode_pass() {
    const int32_t mode = ve_core.param.ve_exec_mode;
    return mode == VE_EXEC_MODE_VBR || mode == VE_EXEC_MODE_MPC;
}

// The segments of a multipass encode pass are the GOPs of the plan: the planner cuts a long GOP
// into parts of at most 18 pictures and gives each part its own budget (the record's
// plan_frame_gop_length and plan_field_gop_length), so a segment starts where the previous one
// planned to end, not only at an I picture. A re-code of a segment's first picture starts nothing
// anew. A record the file cannot give ends the segment after one picture; the planner then
// reports the record's error.
void begin_planned_segment(int32_t n, int64_t output_bytes) {
    rc_state_t& r = rc_state;
    if (n < r.next_segment_picture) return;
    vi_record* rec = nullptr;
    const bool planned = vi_get_record(nullptr, n, &rec) == 0 && rec;
    const int32_t pictures = planned ? std::max<int32_t>(rec->plan.plan_frame_gop_length, 1) : 1;
    const int32_t fields =
        planned ? std::max<int32_t>(rec->plan.plan_field_gop_length, 1) : r.current_field_count;
    r.segment_first_picture = n;
    r.segment_first_field = r.current_field_index;
    r.segment_first_bytes = output_bytes;
    r.next_segment_picture = n + pictures;
    r.next_segment_field = r.current_field_index + fields;
    vi_record* next = nullptr;
    r.segment_closes = r.next_segment_picture >= vi_record_total() ||
                               (vi_get_record(nullptr, r.next_segment_picture, &next) == 0 &&
                                next && next->force_gop_hdr)
                           ? 1
                           : 0;
}

}  // namespace

void ve_rc_begin_picture(int32_t n, int64_t output_bytes, int32_t limit) {
    rc_state_t& r = rc_state;
    const engine_schedule_entry& e = rc_ring(n);
    r.current_picture = &e;
    r.current_table_entry = &rc_picture_table[n & (RC_TABLE_SIZE - 1)];
    r.current_number = n;
    r.current_field_count = e.field_count;
    r.current_field_index = rc_field_index(n);
    r.output_bytes_now = output_bytes;
    if (multipass_encode_pass()) {
        begin_planned_segment(n, output_bytes);
        return;
    }
    // A budget segment runs from one I picture to the next.
    if (e.type == 1) {
        r.segment_first_picture = n;
        r.segment_first_field = r.current_field_index;
        r.segment_first_bytes = output_bytes;
    }
    int32_t last = n + std::max(r.lookahead, 1);
    if (limit >= 0) last = std::max(std::min(last, limit), n + 1);
    int32_t next = last;
    int32_t closes = 1;
    for (int32_t u = n + 1; u <= last; ++u) {
        const engine_schedule_entry& s = rc_ring(u);
        if (s.coded_index == u && s.type == 1) {
            next = u;
            closes = s.gop_start ? 1 : 0;
            break;
        }
    }
    r.next_segment_picture = next;
    r.next_segment_field = rc_field_index(next);
    r.segment_closes = closes;
}

float ve_rc_qsv(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                int32_t* flag_out, int32_t* matrix_set_out) {
    switch (ve_core.param.ve_exec_mode) {
        case VE_EXEC_MODE_OPV:
            return ve_rc_qsv_opv(text, n, recode_count, output_bytes, flag_out, matrix_set_out);
        case VE_EXEC_MODE_CBR:
            return ve_rc_qsv_cbr(text, n, recode_count, output_bytes, flag_out, matrix_set_out);
        case VE_EXEC_MODE_MPVA:
            return ve_rc_qsv_mpva(text, n, recode_count, output_bytes, flag_out, matrix_set_out);
        case VE_EXEC_MODE_VBR:
            return ve_rc_qsv_mpv(text, n, recode_count, output_bytes, flag_out, matrix_set_out);
        case VE_EXEC_MODE_MPC:
            return ve_rc_qsv_mpc(text, n, recode_count, output_bytes, flag_out, matrix_set_out);
        default:
            if (text) {
                std::snprintf(text, ENGINE_TEXT_SIZE, "No rate control for ve_exec_mode %d\n",
                              ve_core.param.ve_exec_mode);
            }
            return -1.0f;
    }
}

float ve_rc_plan_picture(char* text, int32_t n, int32_t recode_count, int64_t output_bytes,
                         int32_t limit) {
    ve_rc_begin_picture(n, output_bytes, limit);
    int32_t flag = 0, matrix_set = 2;
    const float q = ve_rc_qsv(text, n, recode_count, output_bytes, &flag, &matrix_set);
    if (q > 0.0f) {  // also false for NaN
        ve_driver.qscale_factor = q;
        ve_driver.matrix_set = std::clamp(matrix_set, 0, 3);
    }
    return q;
}

float ve_rc_coded_qsv(int32_t workers) {
    const ve_driver_state& d = ve_driver;
    if (ve_core.mb_count <= 0) return 0.0f;
    int64_t sum = 0;
    for (int32_t slot = 0; slot < std::clamp(workers, 1, 2); ++slot) {
        if (d.jobs[slot]) sum += d.jobs[slot]->quantiser_sum;
    }
    // The coder scaled the qsv by the set's quantiser factor (4 to 0.5); its weight (0.25 to 2)
    // brings the measure back to the planner's scale.
    const float weight = ve_core.matrix_set_weight[std::clamp(d.matrix_set, 0, 3)];
    return float(sum) / float(ve_core.mb_count) * weight;
}

// The qsv a picture is measured with: the planner's running value in CBR and the analysis pass,
// the base qsv in one-pass VBR, and the starting running value (6.0) otherwise.
float ve_rc_premeasure_qsv() {
    switch (ve_core.param.ve_exec_mode) {
        case VE_EXEC_MODE_OPV:
            return rc_state.opv.base_qsv;
        case VE_EXEC_MODE_CBR:
            return rc_state.cbr.running_qsv;
        case VE_EXEC_MODE_MPVA:
            return rc_state.mpva.running_qsv;
        default:
            return 6.0f;
    }
}

int32_t ve_rc_vbv_overflow(char* text, int32_t recode_count, const engine_schedule_entry* entry,
                           const ve_picture_entry* picture, float coded_qsv, int32_t coded_bytes) {
    if (!entry) return 0;
    switch (ve_core.param.ve_exec_mode) {
        case VE_EXEC_MODE_OPV:
            return ve_rc_vbv_overflow_opv(text, recode_count, entry, picture, coded_qsv,
                                          coded_bytes);
        case VE_EXEC_MODE_CBR:
            return ve_rc_vbv_overflow_cbr(text, recode_count, entry, picture, coded_qsv,
                                          coded_bytes);
        case VE_EXEC_MODE_MPVA:
            return ve_rc_vbv_overflow_mpva(text, recode_count, entry, picture, coded_qsv,
                                           coded_bytes);
        case VE_EXEC_MODE_VBR:
            return ve_rc_vbv_overflow_vbr(text, recode_count, entry, picture, coded_qsv,
                                          coded_bytes);
        case VE_EXEC_MODE_MPC:
            return ve_rc_vbv_overflow_mpc(text, recode_count, entry, picture, coded_qsv,
                                          coded_bytes);
        default:
            return 0;
    }
}

const char* rc_type_name(int32_t type) {
    return type == 1 ? "I" : (type == 2 ? "P" : (type == 3 ? "B" : "?"));
}

TimeCode rc_time_code(const ve_picture_entry* picture) {
    return picture ? picture->source_time_code : TimeCode{};
}
