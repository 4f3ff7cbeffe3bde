// The passes of the multipass modes in the engine: the plan made at open for an encode pass, the
// video information file opened or created at the pass set-up and closed at its end, the record
// of every coded picture, the checks of an encode pass against its analysis pass, and the
// picture types and GOP starts that an encode pass takes from the file.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine_run.h"
#include "rc_state.h"
#include "vi_file.h"

namespace {

// The abort flag of the planners run at open: set by the server's stop, cleared when a run
// begins. Written and read only through std::atomic_ref (the planner reads it between GOPs).
int g_plan_abort = 0;

bool plan_stopped() { return std::atomic_ref<int>(g_plan_abort).load(std::memory_order_acquire); }

constexpr int32_t kTypeI = 1;

bool encode_pass(const engine_param_block& p) {
    return p.ve_exec_mode == VE_EXEC_MODE_VBR || p.ve_exec_mode == VE_EXEC_MODE_MPC;
}

const char* type_name(int32_t type) {
    static const char* const kNames[5] = {"forbidden", "I", "P", "B", "reserved"};
    return kNames[std::clamp(type, 0, 4)];
}

void report(char* text, int32_t line, int32_t worker) {
    engine_report_error("thri", line, worker, text);
}

int32_t plan(char* text, const engine_param_block& p) {
    if (p.ve_exec_mode == VE_EXEC_MODE_MPC)
        return vi_plan_mpc(text, double(p.ve_CBR_brate_avg_idx) * 400.0, &g_plan_abort);
    return vi_plan(text, double(p.ve_VBR_brate_avg_idx) * 400.0,
                   double(p.ve_VBR_brate_min_idx) * 400.0, double(p.ve_VBR_brate_max_idx) * 400.0,
                   p.ve_VBR_VBR_CBR, &g_plan_abort);
}

// The picture's measurement in the record: in an encode pass the two older codings move down
// one slot and the newest goes first; every other pass keeps one measurement, in the last slot.
void put_measurement(vi_record& rec, bool encode, const vi_measurement& m) {
    if (encode) {
        std::memmove(&rec.measurement[1], &rec.measurement[0],
                     sizeof(vi_measurement) * (VI_MEASUREMENTS - 1));
        rec.measurement[0] = m;
    } else {
        std::memset(rec.measurement, 0, sizeof rec.measurement);
        rec.measurement[VI_MEASUREMENTS - 1] = m;
    }
}

constexpr char kCheckHead[] =
    " is different from that of previous pass.\n Source video data or time code may be "
    "different\n Please check video tape or the information file\n\n--- information ----\n";

// The checks of an encode pass: the source and the types must be those the plan was made for.
bool matches_analysis(char* text, const vi_record& rec, const engine_schedule_entry& e,
                      const ve_picture_entry& pic) {
    const TimeCode a = rec.tc, b = pic.source_time_code;
    if (vi_tc_word(a) != vi_tc_word(b)) {
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "Error:\n Timecode%sTimecode:      prv %02d:%02d:%02d:%02d\nTimecode:      "
                      "cur %02d:%02d:%02d:%02d\n",
                      kCheckHead, a.h, a.m, a.s, a.f, b.h, b.m, b.s, b.f);
        return false;
    }
    if (rec.repeat_field != pic.repeat_first_field || rec.top_field_first != pic.top_field_first) {
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "Error:\n The result of inverse 3:2 pulldown detection\n%sTimecode:      "
                      "%02d:%02d:%02d:%02d\nCurrent:       repeat field = %d, top field first = "
                      "%d\nPrevious       repeat field = %d, top field first = %d\n",
                      kCheckHead, b.h, b.m, b.s, b.f, pic.repeat_first_field, pic.top_field_first,
                      rec.repeat_field, rec.top_field_first);
        return false;
    }
    if (rec.progressive_frame != pic.progressive_frame) {
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "Error:\n The result of progressive/interace processing\n%sTimecode:      "
                      "%02d:%02d:%02d:%02d\nCurrent:       progressive_frame = %d\nPrevious       "
                      "progressive_frame = %d\n",
                      kCheckHead, b.h, b.m, b.s, b.f, pic.progressive_frame, rec.progressive_frame);
        return false;
    }
    // The luma sum of the source picture, recorded by the analysis: another source (or another
    // part of it) shows here even when its time codes and types agree.
    if (rec.check_sum != pic.luma_total) {
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "Error:\n The source picture\n%sTimecode:      %02d:%02d:%02d:%02d\n"
                      "Current:       luma sum = %u\nPrevious       luma sum = %u\nThe source "
                      "is not the one that was analysed.\n",
                      kCheckHead, b.h, b.m, b.s, b.f, pic.luma_total, rec.check_sum);
        return false;
    }
    if (rec.type != e.type) {
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "Error:\n The result of picture type\n%sTimecode:      %02d:%02d:%02d:%02d\n"
                      "Current:       pic_type = %s\nPrevious       pic_type = %s\n",
                      kCheckHead, b.h, b.m, b.s, b.f, type_name(e.type), type_name(rec.type));
        return false;
    }
    return true;
}

}  // namespace

int32_t engine_open_multipass(char* text, const engine_param_block& p) {
    if (!encode_pass(p)) return 0;
    // The file is compared with the parameters the encoder was just opened with: a file of
    // another picture size, frame rate or GOP pattern is refused here, never reused.
    if (vi_open(text, nullptr, p.vi_filename, 0, nullptr, 1) == 0 && plan(text, p) == 0 &&
        vi_plan_set(text) == 0 && vi_flush(text) == 0)
        return 0;
    // A plan ended by a stop is no error: the run ends as stopped, with nothing to report.
    if (plan_stopped()) {
        text[0] = '\0';
    } else if (!text[0]) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "The multipass plan was aborted.");
    }
    vi_close(nullptr);
    return -1;
}

bool engine_run_stopped() { return plan_stopped(); }

void engine_stop_planning(int stop) {
    std::atomic_ref<int>(g_plan_abort).store(stop ? 1 : 0, std::memory_order_release);
}

int32_t engine_vi_pass_begin(char* text) {
    const engine_param_block& p = ve_core.param;
    if (!p.vi_file_enable) return 0;
    if (encode_pass(p)) {
        if (vi_reset_for_encode(text, p.vi_header_text ? p.vi_header_text : "") == 0) return 0;
    } else if (vi_open(text, nullptr, p.vi_filename, 1, nullptr, 0) == 0) {
        return 0;
    }
    report(text, __LINE__, -1);
    return -1;
}

int32_t engine_vi_pass_end(char* text) {
    if (!ve_core.param.vi_file_enable) return 0;
    if (vi_close(text) == 0) return 0;
    report(text, __LINE__, -1);
    return -1;
}

int32_t engine_vi_record_picture(char* text, const engine_vi_picture& c) {
    const engine_param_block& p = ve_core.param;
    if (!p.vi_file_enable) return 0;
    const ve_driver_state& d = ve_driver;
    const engine_schedule_entry& e = *c.entry;
    const int32_t index = d.coded_picture_count;
    vi_record* rec = nullptr;
    if (vi_get_record(text, index, &rec) != 0 || !rec) return -1;
    const bool encode = encode_pass(p);
    if (encode && (!c.picture || !matches_analysis(text, *rec, e, *c.picture))) {
        if (!c.picture)
            std::snprintf(text, ENGINE_TEXT_SIZE, "Picture %d has no source entry.",
                          e.picture_number);
        return -1;
    }
    vi_measurement m{};
    m.qsv = encode ? rc_state.planned_qsv : c.measure;
    m.bytes = float(c.bytes);
    int32_t intra = 0, no_residual = 0;
    for (int32_t s = 0; s < c.slots; ++s) {
        if (!d.jobs[s]) continue;
        intra += d.jobs[s]->intra_count;
        no_residual += d.jobs[s]->no_residual_count;
    }
    m.stats[0] = uint16_t(std::clamp(intra, 0, 0xFFFF));
    m.stats[1] = uint16_t(std::clamp(no_residual, 0, 0xFFFF));
    m.activity = c.picture ? c.picture->activity_average : 0.0f;
    put_measurement(*rec, encode, m);

    rec->frame_idx = index;
    rec->frame_idx_dpy = e.picture_number;
    rec->field_idx_cod = e.coded_field_index;
    rec->field_idx_dpy = e.display_field_index;
    rec->frame_idx_in_gop = uint16_t(std::max(index - d.gop_start_coded, 0));
    if (!encode) rec->qsv_scl_idx = -1;
    rec->bytes_exp = c.bytes + c.stuffing;
    rec->field_cnt = int8_t(e.field_count);
    rec->type = int8_t(e.type);
    rec->force_gop_hdr = int8_t(e.gop_start);
    rec->force_seq_hdr = int8_t(d.sequence_header_flag);
    rec->chapter = int8_t(e.new_sequence);
    rec->gop_closed = int8_t(e.closed_gop);
    rec->ofs = c.stream_offset;
    rec->equ_field = int8_t(e.equ_field);
    if (c.picture) {
        rec->tc = c.picture->source_time_code;
        rec->top_field_first = int8_t(c.picture->top_field_first);
        rec->repeat_field = int8_t(c.picture->repeat_first_field);
        rec->progressive_frame = int8_t(c.picture->progressive_frame);
        // The luma sum of the source picture serves as its check sum.
        rec->check_sum = c.picture->luma_total;
    }
    return vi_append_record(text, index, rec);
}

int32_t engine_multipass_records() { return vi_record_total(); }

int32_t engine_multipass_type(char* text, int32_t picture, bool* new_gop) {
    *new_gop = true;
    if (picture >= vi_record_total()) return kTypeI;
    vi_record* rec = nullptr;
    if (vi_find_record_by_frame(text, picture, &rec) != 0 || !rec) return -1;
    *new_gop = rec->type == kTypeI && rec->chapter;
    return rec->type;
}

void engine_multipass_gop_marks(int32_t from, int32_t to) {
    const int32_t n = vi_record_total();
    for (int32_t i = from; i < to; ++i) {
        engine_schedule_entry& e = ve_driver.schedule[i & (VE_SCHEDULE_RING - 1)];
        vi_record* rec = nullptr;
        if (i < n && vi_get_record(nullptr, i, &rec) == 0 && rec) {
            e.gop_start = rec->force_gop_hdr ? 1 : 0;
        } else {
            e.gop_start = 1;
            e.new_sequence = 1;
        }
    }
}
