// Picture input, scheduling and coding order: the input stage, the scheduler, the ordering step
// with its scene-cut test, GOP placement and I spacing, and the motion-estimation group ring.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ae_audio.h"
#include "engine_run.h"
#include "rc_state.h"
#include "ve_analysis.h"
#include "ve_motion.h"
#include "vi_file.h"

engine_pipeline engine_pipe;

namespace {

// Picture types from the GOP-start position, by ve_B_cnt (1 I, 2 P, 3 B).
struct TypePattern {
    uint8_t bytes[6];
    int32_t wrap, restart, end;
};
constexpr TypePattern kPatterns[3] = {
    {{1, 2}, 1, 1, 2},
    {{1, 3, 2, 3, 2}, 3, 4, 5},
    {{1, 3, 2, 3, 3, 2}, 3, 5, 6},
};

constexpr int32_t kTypeI = 1, kTypeP = 2, kTypeB = 3;

// Pictures after the one being ordered whose cut marks its GOP decision reads.
constexpr int32_t kCutLookahead = 6;

int (*g_source_end_query)() = nullptr;

engine_schedule_entry& entry_at(int32_t index) {
    return ve_driver.schedule[index & (VE_SCHEDULE_RING - 1)];
}

int32_t slot_of(int32_t worker) { return std::max(worker, 0); }

bool multipass_mode(int32_t mode) { return mode == VE_EXEC_MODE_VBR || mode == VE_EXEC_MODE_MPC; }

// The picture entry of a picture number inside the pass (none past the end).
ve_picture_entry* picture(int32_t number) {
    const engine_pipeline& s = engine_pipe;
    if (number < 0 || (s.limit >= 0 && number >= s.limit)) return nullptr;
    return ve_find_picture(number);
}

bool is_still(const ve_picture_entry* e) { return e && (e->still[0] || e->still[1]); }

void report(char* text, int32_t line, int32_t worker) {
    engine_report_error("thri", line, worker, text);
}

// --- Input stage --------------------------------------------------------------------------------

// The detection's mode for input n, and its progressive hint: plain frames without
// ve_i32_pulldown; automatic detection; in a multipass encode pass the structure that the
// information file records for the picture (a three-field picture, or two fields with its
// progressive flag; two fields with no hint when the file has no record of it).
int32_t detection_mode(int32_t n, int32_t* hint) {
    const engine_pipeline& st = engine_pipe;
    *hint = 1;
    if (!ve_core.param.ve_i32_pulldown) return 0;
    *hint = -1;
    if (!st.multipass_encode) return 1;
    char ignored[ENGINE_TEXT_SIZE];
    vi_record* r = nullptr;
    if (vi_find_record_by_frame(ignored, n - std::max(st.first_input, 0), &r) != 0 || !r) return 2;
    *hint = r->repeat_field ? 1 : r->progressive_frame;
    return r->repeat_field ? 3 : 2;
}

// The field reader's next picture (with ve_i32_pulldown from the pulldown detection): 0 a
// picture, 1 the end of the source (or of the run), -1 a failure with its text.
int32_t detect(char* text, int32_t n, ve_input_picture* record) {
    int32_t hint = 1;
    const int32_t mode = detection_mode(n, &hint);
    const bool pulldown = mode != 0;
    const int32_t r = i32_detect_picture(text, mode, hint, record);
    if (r < 0) {
        if (!text[0])
            std::snprintf(text, ENGINE_TEXT_SIZE, "The source could not be read (0x%08X).",
                          static_cast<unsigned>(r));
        return -1;
    }
    if (r > 0) return 1;
    // Past its end the source still gives black frames: the frame ring tells the end. The
    // detection reads ahead and tells the end itself once the fields it read are used up.
    return !pulldown && engine_source_end_reached() ? 1 : 0;
}

bool past_out_point(const ve_input_picture& record) {
    const engine_param_block& p = ve_core.param;
    const uint32_t tc = TimeCodeToWord(record.source_time_code);
    return p.xe_TCo_enable && tc != 0 && tc >= TimeCodeToWord(p.xe_TCo);
}

bool before_in_point(const ve_input_picture& record) {
    const engine_param_block& p = ve_core.param;
    return p.xe_TCi_enable && TimeCodeToWord(record.source_time_code) < TimeCodeToWord(p.xe_TCi);
}

// An encode pass of a multipass run has coded what the video information file holds.
bool encode_pass_complete(int32_t n) {
    const engine_pipeline& st = engine_pipe;
    return st.first_input >= 0 && n - st.first_input >= engine_multipass_records();
}

// The end of the pass before picture input number n: the out-point, or in an encode pass the
// pictures of the information file.
bool pass_end_reached(int32_t n, const ve_input_picture& record) {
    return engine_pipe.multipass_encode ? encode_pass_complete(n) : past_out_point(record);
}

// Audio and the multiplexer at the first picture of the pass.
int32_t open_outputs(char* text, int32_t worker) {
    const engine_param_block& p = ve_core.param;
    engine_run.mux_step = nullptr;
    if (!engine_run.audio_needed) return 0;
    const int32_t rate = engine_audio_sample_rate();
    const double frame_rate = engine_frame_rate(p);
    // The audio goes into the multiplexer unless the pass writes it to a file of its own (an
    // elementary stream's, or an audio-only run's in any mode).
    const bool multiplexed = p.xe_exec_mode != XE_EXEC_MODE_ES && !engine_run.audio_writer;
    if (ae_open(text, p.ae_exec_mode, p.ae_mpg_mode, p.ae_mpg_brate, rate, p.ae_mpg_crc, frame_rate,
                engine_pipe.first_field, multiplexed) != 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    if (ae_put_header_placeholder(text) != 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    if (engine_run.mux_writer && engine_mux_open(text, frame_rate) != 0) {
        report(text, __LINE__, worker);
        return -1;
    }
    return 0;
}

// --- Ordering
// -------------------------------------------------------------------------------------

// The scene-cut test of picture s (its neighbours exist).
bool scene_cut(int32_t s, const ve_picture_entry& prev, const ve_picture_entry& cur,
               const ve_picture_entry& next) {
    const ve_core_state& c = ve_core;
    const int64_t n = c.mb_count;
    if (cur.records[VE_ME_ANALYSIS].list_length * 4 < n) return false;
    const int64_t a = prev.analysis_frame_cost, b = cur.analysis_frame_cost,
                  cc = next.analysis_frame_cost;
    const int64_t area = int64_t(c.param.ve_w) * c.param.ve_h;
    const int64_t p = prev.luma_total, q = cur.luma_total;
    (void)s;
    return (b > 2 * std::max(a, cc) + 16 && b >= 240 * n) || (b >= 384 * n && a <= 64 * n) ||
           (b >= 384 * n && cc <= 64 * n) || (p <= 16 * area && q > 64 * area) ||
           (p > 64 * area && q <= 16 * area);
}

struct GopDecision {
    bool new_gop = false;
    bool closed = false;
};

GopDecision decide_gop(int32_t s) {
    const engine_pipeline& st = engine_pipe;
    const engine_param_block& p = ve_core.param;
    GopDecision d;
    const ve_picture_entry* cur = picture(s);
    if (!cur) return {true, false};
    if (p.ve_last_frame_should_be_I && !picture(s + 1)) return {true, false};
    if (cur->cut) return {true, true};
    // The first picture of a pass always opens a closed GOP with its sequence header, whatever
    // marks follow it.
    if (s == 0) return {true, true};
    bool chapter_ahead = false;
    for (int32_t k = s + 1; k <= s + kCutLookahead; ++k) {
        const ve_picture_entry* e = picture(k);
        if (e && e->cut) chapter_ahead = true;
    }
    if (!chapter_ahead && s > 1 && !p.ve_fixed_GOP) {
        const ve_picture_entry* prev = picture(s - 1);
        const ve_picture_entry* next = picture(s + 1);
        if (prev && next && scene_cut(s, *prev, *cur, *next) &&
            s - st.last_gop_start_picture > st.pattern_length / 2) {
            d.new_gop = true;
            d.closed = s - st.last_closed_start_picture > 60;
            return d;
        }
    }
    if (p.ve_closed_GOP_all && s - st.last_gop_start_picture >= st.pattern_length) d.new_gop = true;
    return d;
}

// The pattern type of picture s that does not start a GOP.
int32_t pattern_type(int32_t s) {
    engine_pipeline& st = engine_pipe;
    const engine_param_block& p = ve_core.param;
    if (!p.ve_fixed_GOP && s - st.last_gop_start_picture > 2) {
        const bool a = is_still(picture(s - 1)), b = is_still(picture(s)),
                   c = is_still(picture(s + 1));
        if ((a && b && !c) || (!a && (b || c))) st.cursor = st.restart_position;
    }
    return st.pattern[st.cursor];
}

void advance_cursor() {
    engine_pipeline& st = engine_pipe;
    if (++st.cursor >= st.end_position) st.cursor = st.wrap_position;
}

int32_t field_index_of(int32_t number) {
    const ve_picture_entry* e = picture(number);
    return e ? e->field_number : engine_pipe.next_field;
}

int32_t field_count_of(int32_t number) {
    const ve_picture_entry* e = picture(number);
    return e && e->repeat_first_field ? 3 : 2;
}

void set_still_pair(engine_schedule_entry& e, int32_t at, int32_t number) {
    const ve_picture_entry* pic = picture(number);
    if (!pic) return;
    e.still_marks[at] = pic->still[0] ? 1 : 0;
    e.still_marks[at + 1] = pic->still[1] ? 1 : 0;
}

int8_t take_mark(int32_t type) {
    int8_t& mark = engine_pipe.repeat_mark_next[type - 1];
    const int8_t m = mark;
    mark = 0;
    return m;
}

// Writes the entry of picture `number` at the next coding index.
engine_schedule_entry& write_entry(int32_t type, int32_t number, int32_t forward,
                                   int32_t backward) {
    engine_pipeline& st = engine_pipe;
    const int32_t index = st.entries_written++;
    engine_schedule_entry& e = entry_at(index);
    e = engine_schedule_entry{};
    e.type = type;
    e.picture_number = number;
    e.display_field_index = field_index_of(number);
    e.coded_index = index;
    e.forward_anchor = type == kTypeI ? -1 : forward;
    e.backward_anchor = backward;
    e.field_count = field_count_of(number);
    e.coded_field_index = st.coded_field_running;
    st.coded_field_running += e.field_count;
    return e;
}

void count_still_marks(engine_schedule_entry& e) {
    e.equ_field = 0;
    for (uint8_t m : e.still_marks) e.equ_field = uint8_t(e.equ_field + (m ? 1 : 0));
}

// An anchor (I or P) and the B pictures shown before it.
void write_anchor(int32_t type, int32_t number, int32_t forward) {
    engine_schedule_entry& e = write_entry(type, number, forward, -1);
    e.repeat_mark = take_mark(type);
    if (forward >= 0 && number == forward + 1) set_still_pair(e, 0, number);
    count_still_marks(e);
}

void write_b(int32_t number, int32_t forward, int32_t backward, bool first) {
    engine_schedule_entry& e = write_entry(kTypeB, number, forward, backward);
    e.repeat_mark = first ? take_mark(kTypeB) : 0;
    if (number == forward + 1) set_still_pair(e, 0, number);
    if (number == backward - 1) set_still_pair(e, 2, backward);
    count_still_marks(e);
}

void form_group(std::initializer_list<int32_t> pictures) {
    engine_pipeline& st = engine_pipe;
    engine_me_group& g = st.groups[st.groups_formed % ENGINE_GROUP_RING];
    g = engine_me_group{{-1, -1, -1, -1}, 0};
    for (int32_t n : pictures)
        if (n >= 0 && g.count < 4) g.pictures[g.count++] = n;
    ++st.groups_formed;
}

void order_anchor(int32_t s, int32_t type) {
    engine_pipeline& st = engine_pipe;
    const int32_t forward = st.last_anchor;
    write_anchor(type, s, forward);
    for (int32_t k = 0; k < st.pending_count; ++k) write_b(st.pending[k], forward, s, k == 0);
    if (st.pattern_length < 2 || forward < 0) {
        form_group({s});
    } else if (st.pending_count == 2) {
        form_group({forward, st.pending[0], st.pending[1], s});
    } else if (st.pending_count == 1) {
        form_group({forward, st.pending[0], s});
    } else {
        form_group({forward, s});
    }
    st.pending_count = 0;
    st.last_anchor = s;
}

void order_gop_start(int32_t s, bool closed) {
    engine_pipeline& st = engine_pipe;
    const int32_t forward = st.last_anchor;
    // The pending B pictures cannot look past the new GOP: the later becomes a P.
    if (st.pending_count == 2) {
        const int32_t b = st.pending[0], p = st.pending[1];
        write_anchor(kTypeP, p, forward);
        write_b(b, forward, p, true);
        form_group({forward, b, p});
    } else if (st.pending_count == 1) {
        write_anchor(kTypeP, st.pending[0], forward);
        form_group({forward, st.pending[0]});
    }
    st.pending_count = 0;
    engine_schedule_entry& e = write_entry(kTypeI, s, -1, -1);
    e.new_sequence = 1;
    e.closed_gop = 1;
    e.gop_start = 1;
    e.repeat_mark = closed ? 2 : 0;
    take_mark(kTypeI);
    st.repeat_mark_next[kTypeP - 1] = st.repeat_mark_next[kTypeB - 1] = e.repeat_mark;
    form_group({s});
    st.last_anchor = s;
}

// The last entry in (from, to] that is not a B picture, preferring one without still marks.
int32_t last_anchor_entry(int32_t from, int32_t to) {
    int32_t fallback = -1;
    for (int32_t i = to; i > from; --i) {
        const engine_schedule_entry& e = entry_at(i);
        if (e.type == kTypeB) continue;
        if (e.equ_field == 0) return i;
        if (fallback < 0) fallback = i;
    }
    return fallback;
}

// The first entry in [from, to] that is not a B picture, preferring one without still marks.
int32_t first_anchor_entry(int32_t from, int32_t to) {
    int32_t fallback = -1;
    for (int32_t i = from; i <= to; ++i) {
        const engine_schedule_entry& e = entry_at(i);
        if (e.type == kTypeB) continue;
        if (e.equ_field == 0) return i;
        if (fallback < 0) fallback = i;
    }
    return fallback;
}

void make_gop_start(int32_t index) {
    engine_pipeline& st = engine_pipe;
    engine_schedule_entry& e = entry_at(index);
    e.type = kTypeI;
    e.forward_anchor = -1;
    e.gop_start = 1;
    st.last_gop_start_index = index;
    st.released = index;
}

// One step of GOP placement; true when it changed something.
bool place_gop_step() {
    engine_pipeline& st = engine_pipe;
    int32_t e = st.entries_written;
    if (st.limit >= 0) e = std::min(e, st.limit);
    int32_t forced = -1;
    for (int32_t i = st.released + 1; i < e; ++i) {
        if (entry_at(i).gop_start) {
            forced = i;
            break;
        }
    }
    if (forced < 0 && st.limit >= 0 && e >= st.limit) forced = st.limit;
    if (forced >= 0) e = forced;
    const int32_t g = st.last_gop_start_index;
    const int32_t d = e - g;
    const int32_t l = st.gop_length, w = st.lookahead;
    if (d > l && forced < 0) {
        if (d <= l + std::min(l / 2, w)) return false;
        const int32_t at = last_anchor_entry(g, g + l);
        if (at < 0) return false;
        make_gop_start(at);
        return true;
    }
    if (d > l) {
        int32_t h = g + std::min((d + 1) / 2, l);
        h = std::min(std::max(h, st.released), e);
        const int32_t fwd = first_anchor_entry(h + 1, std::min(g + l, e));
        const int32_t bwd = last_anchor_entry(g, h);
        const double middle = (double(g) + double(e)) / 2.0;
        int32_t at = fwd;
        if (at < 0 || (bwd >= 0 && std::abs(double(bwd) - middle) < std::abs(double(fwd) - middle)))
            at = bwd;
        if (at >= 0 && at != g) {
            make_gop_start(at);
            return true;
        }
    }
    if (forced >= 0) {
        if (forced == g && st.released >= forced) return false;
        st.last_gop_start_index = forced;
        const bool changed = st.released != forced || g != forced;
        st.released = forced;
        return changed;
    }
    if (d >= w && d < l && st.released < e) {
        st.released = e;
        return true;
    }
    return false;
}

// I spacing over the released entries: an I picture at least every M entries.
void settle_i_spacing() {
    engine_pipeline& st = engine_pipe;
    const int32_t m = st.pattern_length;
    while (st.i_settled < st.released) {
        int32_t found = -1;
        int32_t k = st.last_i_index + 1;
        for (; k <= st.last_i_index + m && k < st.released; ++k) {
            if (entry_at(k).type == kTypeI) {
                found = k;
                break;
            }
        }
        if (found >= 0) {
            st.last_i_index = found;
            st.i_settled = found + 1;
            continue;
        }
        if (st.last_i_index + m < st.released) {
            int32_t at = last_anchor_entry(st.last_i_index, st.last_i_index + m);
            if (at < 0) at = st.last_i_index + m;
            engine_schedule_entry& e = entry_at(at);
            e.type = kTypeI;
            e.forward_anchor = -1;
            st.last_i_index = at;
            st.i_settled = at + 1;
            continue;
        }
        // The window of M entries is not complete yet and holds no I: the entries up to the
        // released count are settled.
        st.i_settled = st.released;
        break;
    }
}

// Ordering in an encode pass of a multipass run: the types and GOP starts of the analysis pass,
// from the video information file; every entry written is released and settled at once.
int32_t order_from_file(char* text, int32_t s) {
    engine_pipeline& st = engine_pipe;
    bool new_gop = false;
    const int32_t type = engine_multipass_type(text, s, &new_gop);
    if (type < 0) return -1;
    const int32_t first_new = st.entries_written;
    if (new_gop) {
        st.last_gop_start_picture = s;
        order_gop_start(s, true);
    } else if (type == kTypeB && st.pending_count < 2) {
        st.pending[st.pending_count++] = s;
    } else {
        order_anchor(s, type == kTypeB ? kTypeP : type);
    }
    ++st.next_to_order;
    engine_multipass_gop_marks(first_new, st.entries_written);
    st.released = st.i_settled = st.entries_written;
    return 1;
}

// --- Scheduler ----------------------------------------------------------------------------------

// The last picture of the groups searched. Two workers: every group taken is finished when the
// scheduler runs, and the groups are taken in order.
int32_t motion_reached() {
    const engine_pipeline& st = engine_pipe;
    if (st.workers != 2) return st.group_last[0];
    const int32_t taken = st.groups_taken.load(std::memory_order_acquire);
    if (taken == 0) return -1;
    const engine_me_group& g = st.groups[(taken - 1) % ENGINE_GROUP_RING];
    return g.pictures[g.count - 1];
}

int32_t done(int32_t slot) { return engine_pipe.groups_done[slot].load(std::memory_order_acquire); }

bool motion_passed(const engine_schedule_entry& e) {
    const int32_t me = motion_reached();
    return me > e.picture_number && me > e.backward_anchor;
}

bool ready(int32_t x) {
    const engine_pipeline& st = engine_pipe;
    if (ve_driver.vbv_retry) return true;
    if (st.limit >= 0 && x >= st.limit) return true;
    if (x >= st.released) return false;
    const int32_t scan_end = x + (st.multipass_encode ? 1 : st.lookahead + 1);
    int32_t i = x;
    for (; i < scan_end; ++i) {
        if (st.limit >= 0 && i >= st.limit) break;
        if (i >= st.entries_written) return false;
        const engine_schedule_entry& e = entry_at(i);
        if (i > x && e.new_sequence) break;
        if (!motion_passed(e)) return false;
    }
    return i <= st.i_settled;
}

int32_t window_end(int32_t x) {
    const engine_pipeline& st = engine_pipe;
    int32_t end = std::min(x + st.lookahead, st.entries_written);
    if (st.limit >= 0) end = std::min(end, st.limit);
    return end;
}

// The last picture whose input is finished (-1 before the first). Two workers: every input
// taken is finished when the scheduler runs.
int32_t input_reached() {
    const engine_pipeline& st = engine_pipe;
    if (st.first_input < 0) return -1;
    return (st.workers == 2 ? st.input_counter - 1 : st.last_input[0]) - st.first_input;
}

// The last picture whose motion analysis is finished (two workers: every analysis taken).
int32_t analysis_reached() {
    const engine_pipeline& st = engine_pipe;
    return st.workers == 2 ? st.analysis_counter.load(std::memory_order_acquire)
                           : st.last_analysed[0];
}

// Picture s can be ordered: it and the picture after it are analysed, and every picture whose
// cut mark the GOP decision reads is in (or the end of the pass is known), so that the decision
// never depends on how far the input has got.
bool orderable(int32_t s, int32_t analysed, int32_t input) {
    const engine_pipeline& st = engine_pipe;
    if (s >= analysed) return false;
    return st.multipass_encode || st.limit >= 0 || s + kCutLookahead <= input;
}

// The stage flags of the next iteration: every picture that can be ordered is ordered now, and
// input, analysis and motion search go on as far as their inputs allow.
int32_t advance_pipeline(int32_t worker, char* text) {
    engine_pipeline& st = engine_pipe;
    const int32_t a = analysis_reached();
    const int32_t input = input_reached();
    while (orderable(st.next_to_order, a, input)) {
        if (engine_order_pictures(text) < 0) {
            report(text, __LINE__, worker);
            return -1;
        }
    }
    st.flag_analysis = a + 2 <= input;
    // Input keeps two or three pictures ahead of the analysis, so that with two workers (two
    // pictures a round each) both stages run in every round.
    st.flag_input = input <= a + 3;
    if (st.workers == 2) {
        st.flag_motion = st.groups_formed > st.groups_taken.load(std::memory_order_acquire);
    } else {
        st.flag_motion = st.groups_formed > done(0);
    }
    return 0;
}

// Repeat mode: picture `index` is coded only to measure it, with the factor `qsv`.
void measure(int32_t index, int8_t mark, float qsv) {
    ve_driver.repeat_mode = 1;
    ve_driver.repeat_index = index;
    ve_driver.qscale_factor = qsv;
    entry_at(index).repeat_mark = mark;
}

bool pre_measure(int32_t x) {
    const engine_pipeline& st = engine_pipe;
    const engine_schedule_entry& e = entry_at(x);
    if (st.multipass_encode || e.type != kTypeI || !e.new_sequence) return false;
    // Only the pictures of the sequence that starts at x: a later sequence start inside the
    // window has its own pictures measured when it is reached. Past it, whether motion search
    // has got there depends on how far the pipeline has run, so measuring them now would make
    // the stream depend on timing and the worker count.
    for (int32_t k = x; k < window_end(x); ++k) {
        const engine_schedule_entry& c = entry_at(k);
        if (k > x && c.new_sequence) break;
        if (c.repeat_mark <= 1) continue;
        if (!motion_passed(c)) return false;
        measure(k, 1, ve_rc_premeasure_qsv());
        return true;
    }
    return false;
}

bool re_measure(int32_t x, float qsv) {
    const engine_pipeline& st = engine_pipe;
    if (st.multipass_encode) return false;
    int32_t end = std::min(x + 3, st.entries_written);
    if (st.limit >= 0) end = std::min(end, st.limit);
    for (int32_t k = x; k < end; ++k) {
        const engine_schedule_entry& c = entry_at(k);
        if (c.repeat_mark != 1) continue;
        if (!motion_passed(c)) return false;
        const float m = c.quantiser_measure;
        if (m < qsv / 2.0f || m > qsv * 2.0f) {
            measure(k, -1, qsv);
            return true;
        }
        return false;
    }
    return false;
}

}  // namespace

int32_t engine_audio_sample_rate() {
    const int32_t code = engine_audio_rate_code();
    return code == 0 ? 32000 : code == 2 ? 48000 : 44100;
}

double engine_frame_rate(const engine_param_block& p) {
    static constexpr double kFrameRates[9] = {30000.0 / 1001.0,
                                              24000.0 / 1001.0,
                                              24.0,
                                              25.0,
                                              30000.0 / 1001.0,
                                              30.0,
                                              50.0,
                                              60000.0 / 1001.0,
                                              60.0};
    return kFrameRates[std::clamp(p.ve_frate_idx, 0, 8)];
}

void engine_set_source_end_query(int (*query)()) { g_source_end_query = query; }

int engine_source_end_reached() {
    return g_source_end_query ? g_source_end_query() : engine_source_ended();
}

void engine_pipeline_reset(int32_t workers) {
    engine_pipeline& st = engine_pipe;
    const engine_param_block& p = ve_core.param;
    st.workers = workers;
    st.multipass_encode = multipass_mode(p.ve_exec_mode) ? 1 : 0;
    const int32_t b = std::clamp(p.ve_B_cnt, 0, 2);
    st.pattern_length = (std::max(p.ve_P_cnt, 0) + 1) * (b + 1);
    const int32_t m = st.pattern_length;
    st.gop_length = p.ve_GOP_cnt <= m ? m : (p.ve_GOP_cnt + m - 1) / m * m;
    st.lookahead = std::min(m, p.ve_i32_pulldown ? 15 : 18);
    st.pattern = kPatterns[b].bytes;
    st.wrap_position = kPatterns[b].wrap;
    st.restart_position = kPatterns[b].restart;
    st.end_position = kPatterns[b].end;
    st.cursor = 0;

    st.input_counter = 0;
    st.first_input = -1;
    st.first_detector = -1;
    st.first_field = -1;
    st.next_field = 0;
    st.end_flag = 0;
    st.limit = -1;
    st.last_input[0] = st.last_input[1] = -1;
    st.last_input_before_end[0] = st.last_input_before_end[1] = -1;
    st.encoding_started = 0;

    st.analysis_counter.store(0, std::memory_order_relaxed);
    st.last_analysed[0] = st.last_analysed[1] = -1;

    st.next_to_order = 0;
    st.last_anchor = -1;
    st.pending_count = 0;
    st.pending[0] = st.pending[1] = -1;
    st.last_gop_start_picture = 0;
    st.last_closed_start_picture = 0;
    st.entries_written = 0;
    st.coded_field_running = 0;
    st.released = 0;
    st.last_gop_start_index = 0;
    st.i_settled = 0;
    st.last_i_index = -1;
    st.repeat_mark_next[0] = st.repeat_mark_next[1] = st.repeat_mark_next[2] = 1;

    st.groups_formed = 0;
    st.groups_done[0].store(0, std::memory_order_relaxed);
    st.groups_done[1].store(0, std::memory_order_relaxed);
    st.group_last[0] = st.group_last[1] = -1;
    st.groups_taken.store(0, std::memory_order_relaxed);
    st.groups_finished.store(0, std::memory_order_relaxed);
    st.open_inputs.store(0, std::memory_order_relaxed);
    st.open_analyses.store(0, std::memory_order_relaxed);
    st.open_groups.store(0, std::memory_order_relaxed);

    st.flag_input = st.flag_analysis = st.flag_motion = st.flag_code = 0;
    st.continue_flag = 1;
    st.depth_needed = 0;

    for (engine_schedule_entry& e : ve_driver.schedule) {
        e = engine_schedule_entry{};
        e.type = -1;
    }
}

int32_t engine_input_stage(int32_t worker, char* text) {
    engine_pipeline& st = engine_pipe;
    const int32_t t = slot_of(worker);
    const bool two = st.workers == 2;
    if (two) engine_lock();
    const int32_t n = st.input_counter++;
    ve_input_picture record{};
    bool skipped = false, failed = false, first = false, accepted = false;
    if (!st.end_flag) {
        const int32_t r = detect(text, n, &record);
        if (r < 0) {
            failed = true;
        } else if (st.multipass_encode && r > 0 && !encode_pass_complete(n) &&
                   !engine_run_stopped()) {
            std::snprintf(text, ENGINE_TEXT_SIZE,
                          "The source ended after %d pictures, but the video information file "
                          "holds %d: the source is not the one that was analysed.",
                          st.first_input < 0 ? 0 : n - st.first_input, engine_multipass_records());
            failed = true;
        } else if (st.multipass_encode && r == 0 && encode_pass_complete(n) &&
                   !past_out_point(record)) {
            // The analysis ended with its source (or at the out-point): a source that goes on
            // after the pictures of the file is another one.
            std::snprintf(text, ENGINE_TEXT_SIZE,
                          "The video information file holds %d pictures, but the source goes on "
                          "after them: the source is not the one that was analysed.",
                          engine_multipass_records());
            failed = true;
        } else if (r > 0 || pass_end_reached(n, record)) {
            if (r == 0) i32_resolve_fields(nullptr, record.picture_number);
            st.limit = st.first_input < 0 ? 0 : n - st.first_input;
            st.end_flag = 1;
            record = ve_input_picture{};
        } else if (st.first_input < 0 && before_in_point(record)) {
            skipped = true;
        } else if (st.first_input < 0) {
            st.first_input = n;
            st.first_detector = record.picture_number;
            st.first_field = record.field_number;
            first = true;
        }
    }
    // Picture and field numbers count from the first accepted picture; the pictures past the
    // end are empty (black) and follow the last one.
    if (!failed && !skipped && st.first_input >= 0) {
        accepted = true;
        record.picture_number = n - st.first_input;
        if (record.planes[0]) {
            record.field_number -= st.first_field;
        } else {
            record.field_number = st.next_field;
        }
        if (!st.end_flag) st.next_field = record.field_number + (record.repeat_first_field ? 3 : 2);
    }
    if (two) engine_unlock();
    if (failed) {
        report(text, __LINE__, worker);
        return -1;
    }
    if (skipped) {
        if (two) engine_lock();
        const int32_t r = i32_resolve_fields(text, record.picture_number);
        if (two) engine_unlock();
        if (r != 0) {
            report(text, __LINE__, worker);
            return -1;
        }
    }
    if (accepted) {
        if (first) engine_on_encoding_started();
        ve_prepare_input_picture(&record);
    }
    if (first && open_outputs(text, worker) != 0) return -1;
    st.last_input[t] = n;
    if (!st.end_flag) st.last_input_before_end[t] = n;
    return 0;
}

int32_t engine_order_pictures(char* text) {
    engine_pipeline& st = engine_pipe;
    const int32_t s = st.next_to_order;
    if (st.multipass_encode) return order_from_file(text, s);
    const GopDecision gop = decide_gop(s);
    int32_t type;
    if (gop.new_gop) {
        type = kTypeI;
        st.last_gop_start_picture = s;
        st.cursor = 0;
        if (gop.closed) st.last_closed_start_picture = s;
    } else {
        type = pattern_type(s);
    }
    advance_cursor();
    if (st.pattern_length < 2) type = kTypeI;
    if (gop.new_gop) {
        order_gop_start(s, gop.closed);
    } else if (type == kTypeB && st.pending_count < 2) {
        st.pending[st.pending_count++] = s;
    } else {
        order_anchor(s, type == kTypeB ? kTypeP : type);
    }
    ++st.next_to_order;
    while (place_gop_step()) {
    }
    settle_i_spacing();
    return 1;
}

namespace {

// Two workers: the next formed group, taken (-1 when every formed group is taken).
int32_t take_group() {
    engine_pipeline& st = engine_pipe;
    int32_t g = st.groups_taken.load(std::memory_order_acquire);
    while (g < st.groups_formed) {
        if (st.groups_taken.compare_exchange_weak(g, g + 1, std::memory_order_acq_rel)) return g;
    }
    return -1;
}

bool take_one(std::atomic<int32_t>& open) {
    int32_t n = open.load(std::memory_order_acquire);
    while (n > 0) {
        if (open.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

}  // namespace

int32_t engine_motion_estimate_group(int32_t worker) {
    engine_pipeline& st = engine_pipe;
    if (st.workers == 2) {
        const int32_t g = take_group();
        if (g < 0) return 0;
        const engine_me_group& group = st.groups[g % ENGINE_GROUP_RING];
        ve_me_run_group(group.pictures, group.count);
        st.groups_finished.fetch_add(1, std::memory_order_acq_rel);
        return 1;
    }
    const int32_t slot = slot_of(worker);
    const int32_t g = done(0);
    if (g >= st.groups_formed) return 0;
    const engine_me_group& group = st.groups[g % ENGINE_GROUP_RING];
    ve_me_run_group(group.pictures, group.count);
    st.group_last[slot] = group.pictures[group.count - 1];
    st.groups_done[slot].fetch_add(1, std::memory_order_acq_rel);
    return 1;
}

int32_t engine_motion_estimate_ahead(int32_t worker) {
    const engine_pipeline& st = engine_pipe;
    if (worker < 0 || st.workers != 2) return 0;
    // Only the group after every group taken so far is finished.
    if (st.groups_finished.load(std::memory_order_acquire) !=
        st.groups_taken.load(std::memory_order_acquire))
        return 0;
    return engine_motion_estimate_group(worker);
}

engine_stage_piece engine_take_stage_piece() {
    engine_pipeline& st = engine_pipe;
    if (take_one(st.open_groups)) return ENGINE_STAGE_MOTION;
    if (take_one(st.open_analyses)) return ENGINE_STAGE_ANALYSIS;
    if (take_one(st.open_inputs)) return ENGINE_STAGE_INPUT;
    return ENGINE_STAGE_NONE;
}

void engine_motion_analysis(int32_t worker) {
    engine_pipeline& st = engine_pipe;
    const int32_t n = st.workers == 2 ? st.analysis_counter.fetch_add(1) + 1
                                      : st.analysis_counter.load(std::memory_order_relaxed) + 1;
    if (st.workers != 2) st.analysis_counter.store(n, std::memory_order_relaxed);
    ve_me_analyse_picture(n);
    st.last_analysed[slot_of(worker)] = n;
}

namespace {

// The scheduling decision for picture x in coding order (st.flag_code when it is coded now).
int32_t schedule_picture(int32_t worker, char* text, int32_t x) {
    engine_pipeline& st = engine_pipe;
    ve_driver_state& d = ve_driver;
    if (!ready(x)) {
        if (advance_pipeline(worker, text) != 0) return -1;
        if (!ready(x)) return 0;
    }
    st.flag_code = 1;
    d.repeat_mode = 0;
    if (!d.vbv_retry && pre_measure(x)) return 0;
    if ((st.limit >= 0 && entry_at(x).picture_number >= st.limit) ||
        (st.multipass_encode && x >= engine_multipass_records())) {
        st.continue_flag = 0;
        st.flag_code = 0;
        engine_request_stop();
        return 0;
    }
    const float qsv = ve_rc_plan_picture(text, x, d.vbv_retry, d.stream_bytes, st.limit);
    if (!(qsv >= 0.0f)) {
        if (!text[0])
            std::snprintf(text, ENGINE_TEXT_SIZE, "Rate control failed at picture %d.", x);
        report(text, __LINE__, worker);
        return -1;
    }
    if (!d.vbv_retry && re_measure(x, qsv)) return 0;
    const engine_schedule_entry& e = entry_at(x);
    if (e.type == kTypeI && e.new_sequence) d.mb_row_split[0] = d.mb_row_split[1];
    if (!d.vbv_retry && e.type != kTypeB) ve_swap_anchor_roles();
    return 0;
}

// Two workers: the split of the picture about to be coded (the one of the coded index, or in
// repeat mode the one measured).
void apply_split() {
    const ve_driver_state& d = ve_driver;
    if (engine_pipe.workers != 2 || !engine_pipe.flag_code || !engine_pipe.continue_flag) return;
    engine_split_apply(entry_at(d.repeat_mode ? d.repeat_index : d.coded_picture_count).type);
}

// The scheduling step and the stage flags of the next iteration.
int32_t schedule(int32_t worker, char* text) {
    engine_pipeline& st = engine_pipe;
    st.continue_flag = engine_run.run_active.load(std::memory_order_acquire);
    st.flag_input = st.flag_analysis = st.flag_motion = st.flag_code = 0;
    if (!st.continue_flag) return 0;
    const int32_t x = ve_driver.coded_picture_count;
    const bool was_ready = ready(x);
    if (schedule_picture(worker, text, x) != 0) return -1;
    apply_split();
    if (!st.flag_code || !st.continue_flag) return 0;
    // How far the input had to run ahead of the coded picture before it could be coded: the
    // depth this pass's GOP pattern needs.
    const int32_t depth = input_reached() - x;
    if (!was_ready) st.depth_needed = std::max(st.depth_needed, depth);
    // While a picture is coded, the pipeline moves on for the pictures after it, up to that
    // depth (never deeper than the pass has needed, so the picture pool and the source frames
    // held stay as they were): the next iteration's input, analysis and search run beside the
    // other worker's half and the join instead of in rounds of their own. The picture's plan is
    // made by then, and ordering changes no entry that ready() found settled.
    if (depth < st.depth_needed) return advance_pipeline(worker, text);
    return 0;
}

}  // namespace

int32_t engine_picture_scheduler(int32_t worker, char* text) {
    engine_pipeline& st = engine_pipe;
    const int32_t r = schedule(worker, text);
    if (st.workers == 2) {
        // Both workers wait at the meeting: the stage work of the next iteration is laid out for
        // whichever takes it.
        const int32_t groups =
            st.flag_motion ? std::min(st.groups_formed - st.groups_taken.load(), 2) : 0;
        st.open_groups.store(groups, std::memory_order_relaxed);
        st.open_analyses.store(st.flag_analysis ? 2 : 0, std::memory_order_relaxed);
        st.open_inputs.store(st.flag_input ? 2 : 0, std::memory_order_release);
    }
    return r;
}
