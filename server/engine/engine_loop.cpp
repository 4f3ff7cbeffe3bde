// The picture loop of the video workers: the pass set-up, one iteration (motion estimation,
// motion analysis, input, scheduling, coding), the join of a coded picture (vector check, VBV
// check and retry, elementary-stream output, statistics) and the end work of a pass (audio,
// sequence end code, the last GopEncoded).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ae_audio.h"
#include "engine_profile.h"
#include "engine_run.h"
#include "rc_state.h"
#include "ve_analysis.h"
#include "ve_bits.h"
#include "xe_au_queue.h"
#include "xe_mux.h"

namespace {

struct LoopState {
    std::atomic<int32_t> schedule_arrivals{0};
    std::atomic<int32_t> coding_completions{0};
    int64_t display_end = 0;  // largest display field end of the coded pictures
    int64_t last_shown = 0;   // first display field of the last picture shown
    uint32_t largest_time_code = 0;
};

LoopState g_loop;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void report(char* text, int32_t line, int32_t worker) {
    engine_report_error("thri", line, worker, text);
}

int32_t slots(int32_t worker) { return worker < 0 ? 1 : 2; }

// Writes `size` bytes from the pieces to the writer in allocations of at most the write piece.
class PieceWriter {
  public:
    PieceWriter(INolExp* writer, char* text)
        : writer_(writer), text_(text), piece_(std::max(engine_run.write_piece, 4)) {}

    bool put(const uint8_t* data, int64_t size) {
        while (size > 0) {
            if (!ensure_room()) return false;
            const int64_t n = std::min<int64_t>(size, piece_ - used_);
            if (data) {
                std::memcpy(block_ + used_, data, size_t(n));
                data += n;
            } else {
                std::memset(block_ + used_, 0, size_t(n));
            }
            used_ += int32_t(n);
            size -= n;
        }
        return true;
    }
    bool flush() {
        if (!block_ || used_ == 0) return true;
        const int32_t n = used_;
        block_ = nullptr;
        used_ = 0;
        if (engine_exp_commit(writer_, text_, n) < 0) {
            std::snprintf(text_, ENGINE_TEXT_SIZE, "The video output could not write %d bytes.", n);
            return false;
        }
        return true;
    }

  private:
    bool ensure_room() {
        if (block_ && used_ < piece_) return true;
        if (!flush()) return false;
        block_ = engine_exp_allocate(writer_, text_, piece_);
        if (!block_) {
            std::snprintf(text_, ENGINE_TEXT_SIZE, "The video output gave no buffer of %d bytes.",
                          piece_);
            return false;
        }
        return true;
    }

    INolExp* writer_;
    char* text_;
    int32_t piece_;
    uint8_t* block_ = nullptr;
    int32_t used_ = 0;
};

// The coded picture (both slots, then the stuffing) to the video writer.
bool write_picture(char* text, int32_t slot_count, int32_t stuffing) {
    const engine_profile_scope timing(ENGINE_PROFILE_WRITE);
    ve_driver_state& d = ve_driver;
    PieceWriter out(engine_run.video_writer, text);
    for (int32_t s = 0; s < slot_count; ++s) {
        ve_swap_words(d.buffers[s], d.bit_count[s] / 32);
        if (!out.put(reinterpret_cast<const uint8_t*>(d.buffers[s]), d.bit_count[s] / 8))
            return false;
    }
    return out.put(nullptr, stuffing) && out.flush();
}

// Whether a multiplexer step's result lets the pass go on. A late unit fails the pass, unless
// the VBV model is ignored ("IgnoreVBVerror"): then its text is traced as a warning and the
// stream is finished.
bool mux_step_kept(char* text, int r) {
    if (r == XE_MUX_LATE && ve_core.param.ve_ignore_vbv) {
        char line[ENGINE_TEXT_SIZE + 64];
        std::snprintf(line, sizeof line,
                      "Warning: %s (the VBV model is ignored: the stream is kept.)", text);
        engine_trace_hook(line);
        text[0] = '\0';
        return true;
    }
    return r >= 0;
}

// The coded picture as one video access unit, then one multiplexer step.
bool queue_picture(char* text, int32_t slot_count, int32_t stuffing,
                   const engine_schedule_entry& e) {
    const engine_profile_scope timing(ENGINE_PROFILE_WRITE);
    ve_driver_state& d = ve_driver;
    int32_t size = stuffing;
    for (int32_t s = 0; s < slot_count; ++s) size += d.bit_count[s] / 8;
    uint8_t* unit = xe_video_au_reserve(text, size);
    if (!unit) return false;
    uint8_t* at = unit;
    for (int32_t s = 0; s < slot_count; ++s) {
        ve_swap_words(d.buffers[s], d.bit_count[s] / 32);
        std::memcpy(at, d.buffers[s], size_t(d.bit_count[s] / 8));
        at += d.bit_count[s] / 8;
    }
    std::memset(at, 0, size_t(stuffing));
    if (xe_video_au_commit(text, size, e.display_field_index, d.coded_field_count, e.field_count,
                           e.type, d.header_bytes) < 0)
        return false;
    return mux_step_kept(text, engine_run.mux_step(text, 0));
}

// The closing flush of the multiplexer after the last picture and the audio's end.
bool flush_mux(char* text) {
    const engine_param_block& p = ve_core.param;
    xe_video_queue_end(p.ve_SEQ_END ? 1 : 0);
    // Each flush step writes at least one pack; the bound only stops a multiplexer that makes
    // no progress.
    const int64_t bound = 16 + (xe_video_queued_bytes() + xe_audio_queued_bytes()) / 16;
    for (int64_t i = 0; i < bound; ++i) {
        const int r = engine_run.mux_step(text, 1);
        if (r == XE_MUX_FLUSHED) return true;
        if (r == XE_MUX_LATE) return mux_step_kept(text, r);
        if (r < 0) return false;
    }
    std::snprintf(text, ENGINE_TEXT_SIZE, "The multiplexer did not finish its closing flush.");
    return false;
}

// No picture entry of an earlier pass may be taken for one of this pass.
void release_picture_ring() {
    for (ve_picture_entry* e : ve_pool.entries)
        if (e && e->picture_number >= 0) ve_release_input_picture(e->picture_number);
}

void forward_gop_report(const ve_gop_report& r) {
    engine_on_gop_encoded(r.encoded_frames, r.encoded_fields, r.encoded_stream_size, r.cur_brate,
                          r.avg_brate, r.encoded_time, r.last_time_code, r.qsv_avg_I, r.qsv_avg_P,
                          r.qsv_avg_B, r.closed_GOP);
}

void pass_setup() {
    ve_set_gop_report_hook(&forward_gop_report);
    ve_rc_set_trace_hook(&engine_trace_hook);
    i32_reset();
    release_picture_ring();
    ve_driver_reset();
    engine_apply_kernel_choice();
    ve_rc_init_pass();
    engine_pipeline_reset(engine_worker_count());
    engine_split_reset();
    g_loop.schedule_arrivals.store(0);
    g_loop.coding_completions.store(0);
    g_loop.display_end = 0;
    g_loop.last_shown = 0;
    g_loop.largest_time_code = 0;
    engine_on_cueing();
}

}  // namespace

engine_split_balance engine_split;

void engine_split_reset() {
    const float half = float(ve_core.mb_height / 2);
    for (float& r : engine_split.rows) r = half;
    engine_split.ns[0].store(0, std::memory_order_relaxed);
    engine_split.ns[1].store(0, std::memory_order_relaxed);
    engine_split.rows_used[0] = ve_core.mb_height / 2;
    engine_split.rows_used[1] = 0;
}

void engine_split_learn() {
    engine_split_balance& b = engine_split;
    const int32_t rows = ve_core.mb_height;
    const int32_t first = b.rows_used[0], type = b.rows_used[1];
    if (type < 1 || type > 3 || first <= 0 || first >= rows) return;
    const double a = double(b.ns[0].load(std::memory_order_relaxed));
    const double c = double(b.ns[1].load(std::memory_order_relaxed));
    if (a <= 0.0 || c <= 0.0) return;
    // The rows at which both halves would take as long, were each half's rows as costly as
    // their mean; moved a quarter of the way there, so that a picture that took long for other
    // reasons (the machine was busy) moves the split little.
    const double per_row_a = a / first, per_row_c = c / (rows - first);
    const double even = rows * per_row_c / (per_row_a + per_row_c);
    float& r = b.rows[type - 1];
    r = std::clamp(float(r + 0.25 * (even - r)), 1.0f, float(rows - 1));
}

void engine_split_apply(int32_t type) {
    engine_split_balance& b = engine_split;
    // A picture of one macroblock row keeps the driver's split (one worker codes it all).
    if (ve_core.mb_height < 2) return;
    const int32_t t = std::clamp(type, 1, 3);
    const int32_t first =
        std::clamp(int32_t(std::lround(b.rows[t - 1])), 1, std::max(ve_core.mb_height - 1, 1));
    b.rows_used[0] = first;
    b.rows_used[1] = t;
    // The driver's split value counts quarter rows.
    ve_driver.mb_row_split[0] = 4 * first;
}

// The join of the picture in hand. 0, 1 when the picture is coded again, or -1 (reported).
int32_t engine_finish_picture(int32_t worker, char* text) {
    ve_driver_state& d = ve_driver;
    engine_pipeline& st = engine_pipe;
    const int32_t n_slots = slots(worker);
    if (ve_check_vectors(n_slots, text, ENGINE_TEXT_SIZE) != 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    const int32_t bits = d.bit_count[0] + (n_slots == 2 ? d.bit_count[1] : 0);
    const int32_t bytes = bits / 8;
    const float measure = ve_rc_coded_qsv(n_slots);
    if (d.repeat_mode) {
        engine_schedule_entry& e = d.schedule[d.repeat_index & (VE_SCHEDULE_RING - 1)];
        e.quantiser_measure = measure;
        ve_rc_after_picture(text, &e, ve_find_picture(e.picture_number), measure, bytes);
        return 0;
    }
    const int32_t index = d.coded_picture_count;
    const engine_schedule_entry& e = d.schedule[index & (VE_SCHEDULE_RING - 1)];
    const ve_picture_entry* pic = ve_find_picture(e.picture_number);
    const int32_t stuffing = ve_rc_vbv_overflow(text, d.vbv_retry, &e, pic, measure, bytes);
    if (stuffing == -1) {
        ++d.vbv_retry;
        return 1;
    }
    if (stuffing < 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    d.vbv_retry = 0;
    if (pic) {
        g_loop.largest_time_code =
            std::max(g_loop.largest_time_code, TimeCodeToWord(pic->time_code));
    }
    // The other worker's input stage may be reading the source meanwhile: the end of the pass
    // is read under the lock it is written under.
    if (worker >= 0) engine_lock();
    const bool inside = st.limit < 0 || e.picture_number < st.limit;
    const int32_t resolved =
        inside ? i32_resolve_fields(text, st.first_detector + e.picture_number) : 0;
    if (worker >= 0) engine_unlock();
    if (resolved != 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    const int32_t t = std::clamp(e.type, 1, 3) - 1;
    d.type_qsum[t] += measure;
    d.type_count[t] += 1;
    if (engine_run.video_writer && !write_picture(text, n_slots, stuffing)) {
        report(text, __LINE__, worker);
        return -1;
    }
    if (engine_run.mux_step && !queue_picture(text, n_slots, stuffing, e)) {
        report(text, __LINE__, worker);
        return -1;
    }
    const int64_t offset = d.stream_bytes;
    d.stream_bytes += int64_t(bytes) + stuffing;
    // The record reads the picture entry: before the entry is released.
    if (engine_vi_record_picture(text, {&e, pic, n_slots, measure, bytes, stuffing, offset}) != 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    if (inside) ve_release_input_picture(e.picture_number);
    g_loop.display_end =
        std::max<int64_t>(g_loop.display_end, int64_t(e.display_field_index) + e.field_count);
    g_loop.last_shown = std::max<int64_t>(g_loop.last_shown, e.display_field_index);
    d.coded_picture_count += 1;
    d.coded_field_count += e.field_count;
    engine_profile_mark(ENGINE_PROFILE_FIRST_CODED);
    return 0;
}

namespace {

// Audio pacing after a coded picture (not for a picture coded only to be measured).
int32_t pace_audio(int32_t worker, char* text, const engine_schedule_entry& e) {
    if (!engine_run.audio_needed) return 0;
    const engine_profile_scope timing(ENGINE_PROFILE_PACE);
    if (ae_pace(worker, text, int64_t(e.display_field_index) + e.field_count) < 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    return 0;
}

void end_work(int32_t worker, char* text) {
    const engine_param_block& p = ve_core.param;
    ve_driver_state& d = ve_driver;
    if (engine_run.audio_needed) {
        // The extra frames count from the start of the last picture shown: one extra frame
        // covers that picture's own two fields.
        if (p.ae_extra_video_frames > 0 &&
            ae_pace(worker, text, g_loop.last_shown + 2 * int64_t(p.ae_extra_video_frames)) < 0)
            report(text, __LINE__, worker);
        if (ae_finish(text) < 0) report(text, __LINE__, worker);
    }
    if (engine_run.mux_step) {
        // After an error the pictures and audio coded so far are flushed too, so that the file
        // ends as a stream ends; a flush that fails then adds nothing to the first error.
        const bool earlier_error = engine_get_error_count() != 0;
        if (!flush_mux(text) && !earlier_error) report(text, __LINE__, worker);
    }
    if (p.xe_file_enable && p.ve_SEQ_END && engine_run.video_writer) {
        static const uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB7};
        PieceWriter out(engine_run.video_writer, text);
        if (out.put(kEnd, 4) && out.flush()) {
            d.stream_bytes += 4;
        } else {
            report(text, __LINE__, worker);
        }
    }
    TimeCode last{};
    const uint32_t w = g_loop.largest_time_code;
    last.f = uint8_t(w), last.s = uint8_t(w >> 8), last.m = uint8_t(w >> 16),
    last.h = uint8_t(w >> 24);
    ve_report_gop(last);
}

// Coding of the scheduled picture by this worker, then the join or the pacing.
int32_t code_and_join(int32_t worker, char* text) {
    ve_driver_state& d = ve_driver;
    int32_t coded;
    {
        const engine_profile_scope timing(ENGINE_PROFILE_CODE);
        const int64_t start = worker >= 0 ? now_ns() : 0;
        coded = ve_code_picture(worker, text, ENGINE_TEXT_SIZE);
        if (worker >= 0) engine_split.ns[worker].store(now_ns() - start, std::memory_order_relaxed);
    }
    if (coded != 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    const bool measuring = d.repeat_mode != 0;
    const int32_t index = d.coded_picture_count;
    const engine_schedule_entry e = d.schedule[index & (VE_SCHEDULE_RING - 1)];
    if (worker >= 0 && (g_loop.coding_completions.fetch_add(1) + 1) % 2 == 1) {
        // The first to finish its half paces the audio and, instead of waiting at the next
        // meeting for the other's half, the join and the scheduler, searches its next
        // motion-estimation group; the second joins.
        if (!measuring && pace_audio(worker, text, e) < 0) return -1;
        const engine_profile_scope timing(ENGINE_PROFILE_MOTION_AHEAD);
        engine_motion_estimate_ahead(worker);
        return 0;
    }
    // Both halves are in: the other's time was stored before its completion count.
    if (worker >= 0) engine_split_learn();
    int32_t r;
    {
        const engine_profile_scope timing(ENGINE_PROFILE_JOIN);
        r = engine_finish_picture(worker, text);
    }
    if (r < 0) return -1;
    if (r == 0 && !measuring && worker < 0) return pace_audio(worker, text, e);
    return 0;
}

}  // namespace

int32_t engine_mux_open(char* text, double frame_rate) {
    const engine_param_block& p = ve_core.param;
    INolExp* writer = engine_run.mux_writer;
    xe_video_queue_init(frame_rate, xe_mux_video_bitrate(p));
    int r = 0;
    switch (p.xe_exec_mode) {
        case XE_EXEC_MODE_VCD:
            r = xe_vcd_mux_init(text, writer);
            engine_run.mux_step = &xe_vcd_mux_step;
            break;
        case XE_EXEC_MODE_SVCD:
            r = xe_svcd_mux_init(text, writer);
            engine_run.mux_step = &xe_svcd_mux_step;
            break;
        default:
            r = xe_ps_mux_init(text, writer, p.xe_exec_mode != XE_EXEC_MODE_MPEG1_SYSTEM, 0,
                               p.xe_ps_pkt_siz, 1, p.ve_VBV_buffer_size_idx * 2048, p.ve_DVD);
            xe_ps_mux_skip_idle_packs(p.ve_exec_mode != VE_EXEC_MODE_CBR &&
                                      p.ve_exec_mode != VE_EXEC_MODE_MPC);
            engine_run.mux_step = &xe_ps_mux_step;
            break;
    }
    if (r < 0) engine_run.mux_step = nullptr;
    return r < 0 ? -1 : 0;
}

int64_t engine_display_end() { return g_loop.display_end; }

int32_t engine_pass_begin(char* text) {
    const engine_param_block& p = ve_core.param;
    if (p.ve_i32_file_enable && i32_file_create(text, p.ve_i32_filename) != 0) return -1;
    return engine_vi_pass_begin(text);
}

int32_t engine_pass_end(char* text) {
    const engine_param_block& p = ve_core.param;
    i32_flush_pending();
    if (p.ve_i32_file_enable && i32_file_writing() && i32_file_finish(text) != 0) return -1;
    return engine_vi_pass_end(text);
}

namespace {

// One timed stage of an iteration: its result, and its time when profiling is on.
template <typename Step>
auto timed(engine_profile_stage stage, Step step) {
    const engine_profile_scope timing(stage);
    return step();
}

// The scheduler on the worker that runs it, then (two workers) the meeting after it.
bool schedule_and_meet(int32_t worker, char* text) {
    if (worker < 0)
        return timed(ENGINE_PROFILE_SCHEDULER,
                     [&] { return engine_picture_scheduler(worker, text); }) >= 0;
    if ((g_loop.schedule_arrivals.fetch_add(1) + 1) % 2 == 0 &&
        timed(ENGINE_PROFILE_SCHEDULER, [&] { return engine_picture_scheduler(worker, text); }) < 0)
        return false;
    engine_profile_meeting_arrive();
    const engine_meet_result met =
        timed(ENGINE_PROFILE_MEET, [&] { return engine_meet(worker, ENGINE_MEET_SCHEDULE); });
    engine_profile_meeting_leave();
    if (met == ENGINE_MEET_ERROR) {
        report(text, __LINE__, worker);
        return false;
    }
    return true;
}

// The stage work of an iteration: the single worker's flagged stages, or the pieces a worker of
// two takes while there are any. False on a failure (reported).
bool stage_work(int32_t worker, char* text) {
    const engine_pipeline& st = engine_pipe;
    auto motion = [&] {
        timed(ENGINE_PROFILE_MOTION, [&] { return engine_motion_estimate_group(worker); });
    };
    auto analysis = [&] {
        const engine_profile_scope timing(ENGINE_PROFILE_ANALYSIS);
        engine_motion_analysis(worker);
    };
    auto input = [&] {
        return timed(ENGINE_PROFILE_INPUT, [&] { return engine_input_stage(worker, text); }) >= 0;
    };
    if (worker < 0) {
        if (st.flag_motion) motion();
        if (st.flag_analysis) analysis();
        return !st.flag_input || input();
    }
    for (;;) {
        switch (engine_take_stage_piece()) {
            case ENGINE_STAGE_MOTION:
                motion();
                break;
            case ENGINE_STAGE_ANALYSIS:
                analysis();
                break;
            case ENGINE_STAGE_INPUT:
                if (!input()) return false;
                break;
            default:
                return true;
        }
    }
}

void run_loop(int32_t worker, char* text) {
    const engine_pipeline& st = engine_pipe;
    const engine_profile_scope timing(ENGINE_PROFILE_LOOP);
    engine_profile_mark(ENGINE_PROFILE_LOOP_STARTS);
    engine_profile_loop_begin();
    for (;;) {
        if (engine_get_error_count() != 0) break;
        if (!stage_work(worker, text)) break;
        if (!schedule_and_meet(worker, text)) break;
        if (!st.continue_flag) break;
        if (!st.flag_code) continue;
        if (code_and_join(worker, text) < 0) break;
    }
    engine_profile_mark(ENGINE_PROFILE_LOOP_ENDS);
    engine_profile_loop_end();
}

}  // namespace

int32_t engine_picture_loop(int32_t worker, char* text) {
    if (worker <= 0) pass_setup();
    if (worker >= 0 && engine_meet(worker, ENGINE_MEET_LOOP_START) == ENGINE_MEET_ERROR) {
        report(text, __LINE__, worker);
    } else {
        run_loop(worker, text);
    }
    if (worker == 1) {
        engine_meet(1, ENGINE_MEET_LOOP_END);
        return 0;
    }
    end_work(worker, text);
    if (worker == 0) engine_meet(0, ENGINE_MEET_LOOP_END);
    return 0;
}
