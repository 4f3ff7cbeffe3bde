// The inverse 3:2 pulldown decision: which source fields make the next coded picture (two, or
// three with the third a repeat), on which field it starts, whether it is progressive; the user's
// phase table that steers it; the result table of every change; the field records written to the
// pulldown information file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine_diag.h"
#include "i32_internal.h"

using namespace i32_detail;

namespace {

// Repeat hypotheses of the test on seven fields r0..r6: r2 repeats r0 (value 2), r4 repeats r2
// (value 1).
constexpr int32_t kRepeatsFirst = 2;
constexpr int32_t kRepeatsSecond = 1;
// The cadence: a three-field picture every five fields.
constexpr int32_t kCadence = 5;
constexpr int32_t kNoRepeatYet = -6;

// Field layouts of the picture map.
enum Layout : int32_t { kTopTwo = 0, kBottomTwo = 1, kTopThree = 2, kBottomThree = 3 };

struct Detection {
    // Forcing from the phase table.
    bool force_video = false;
    bool force_pulldown = false;
    bool force_progressive = false;
    int32_t next_repeat_field = -1;
    int32_t next_pair_field = -1;
    int32_t in_cursor = 0;
    // Result table.
    engine_i32_entry out[ENGINE_I32_TABLE_SIZE];
    int32_t out_cursor = 0;
    bool overflowed = false;
};
Detection g_detect;

const engine_param_block& params() { return ve_core.param; }

// Time-code word and field index as the phase tables order them.
uint64_t key_of(TimeCode tc, int32_t field_idx) {
    return uint64_t(TimeCodeToWord(tc)) * 2 + uint64_t(field_idx & 1);
}
uint64_t key_of(const engine_i32_entry& e) { return key_of(e.tc, e.field_idx); }
// Key of a source field (its frame must be in the ring).
uint64_t field_key(int32_t field) {
    const i32_frame_entry* f = frame(field / 2);
    return f ? key_of(f->tc, field) : ~uint64_t(0);
}

i32_field_record* record(int32_t field) {
    i32_frame_entry* f = frame(field / 2);
    return f ? &f->fields[field & 1] : nullptr;
}
bool paired_prev(int32_t field) {
    const i32_field_record* r = record(field);
    return r && r->paired_prev;
}
bool paired_next(int32_t field) {
    const i32_field_record* r = record(field);
    return r && r->paired_next;
}
float diff2(int32_t field) {
    const i32_field_record* r = record(field);
    return r ? r->statistics[I32_MEAN_TEMPORAL] : I32_UNMEASURED;
}

// The repeat test on fields k .. k + 6.
int32_t repeat_test(int32_t k) {
    const float a = diff2(k + 2), b = diff2(k + 4);
    const float limit = float(ve_core.i32_rpt_val_thres_sq);
    const bool common = paired_next(k) && paired_prev(k + 1) && paired_next(k + 5) &&
                        paired_prev(k + 6) && paired_prev(k + 4);
    bool h2 =
        common && a <= limit && paired_next(k + 1) && paired_prev(k + 2) && paired_next(k + 3);
    bool h1 =
        common && b <= limit && paired_next(k + 2) && paired_prev(k + 3) && paired_next(k + 3);
    if (h1 && h2) {
        // Similar differences clear both.
        const bool keep1 = 4.0f * a > 5.0f * b, keep2 = 4.0f * b > 5.0f * a;
        h1 = keep1;
        h2 = keep2;
    }
    return (h2 ? kRepeatsFirst : 0) + (h1 ? kRepeatsSecond : 0);
}

bool repeat_decision(int32_t p) {
    i32_frame_entry* a = frame(p / 2);
    if ((p & 1) && a && a->decided_repeat >= 0) return a->decided_repeat != 0;
    const int32_t t0 = repeat_test(p), t5 = repeat_test(p + kCadence);
    const bool repeat = (t0 & kRepeatsFirst) && (t5 & kRepeatsFirst) &&
                        (repeat_test(p + 3) & kRepeatsSecond) &&
                        (repeat_test(p + 2) == 0 || p - i32_reader.last_repeat_field == kCadence ||
                         (t0 == kRepeatsFirst && t5 == kRepeatsFirst));
    if (repeat && !(p & 1)) {
        // The picture starting on the bottom field five fields later repeats too.
        if (i32_frame_entry* later = frame(p / 2 + 2)) later->decided_repeat = 1;
    }
    return repeat;
}

bool before_in(const i32_frame_entry& f) {
    return params().xe_TCi_enable && TimeCodeToWord(f.tc) < TimeCodeToWord(params().xe_TCi);
}
bool at_or_after_out(const i32_frame_entry& f) {
    return params().xe_TCo_enable && TimeCodeToWord(f.tc) >= TimeCodeToWord(params().xe_TCo);
}

// --- The phase table of the user (input) ---------------------------------------------------------

const engine_i32_entry* input_entry(int32_t i) {
    if (i >= ENGINE_I32_TABLE_SIZE) return nullptr;
    const engine_i32_entry& e = params().i32[i];
    return TimeCodeIsZero(e.tc) ? nullptr : &e;
}

// True when the table has an entry keyed at one of the fields p + 2, p + 4, p + 6.
bool entry_ahead(int32_t p) {
    const uint64_t last = field_key(p + 6);
    for (int32_t i = g_detect.in_cursor; const engine_i32_entry* e = input_entry(i); ++i) {
        const uint64_t k = key_of(*e);
        if (k > last) break;
        if (k == field_key(p + 2) || k == field_key(p + 4) || k == last) return true;
    }
    return false;
}

void apply_state(int32_t state, int32_t f) {
    Detection& d = g_detect;
    // (first repeated field, first progressive pair) after f for the phases P1 .. P5.
    static constexpr int32_t kPhase[5][2] = {{3, 1}, {4, 0}, {0, 0}, {1, 1}, {2, 0}};
    switch (state) {
        case VE_I32_AUTO:
            d.force_video = d.force_pulldown = d.force_progressive = false;
            d.next_repeat_field = d.next_pair_field = -1;
            break;
        case VE_I32_P1:
        case VE_I32_P2:
        case VE_I32_P3:
        case VE_I32_P4:
        case VE_I32_P5:
            d.force_video = d.force_progressive = false;
            d.force_pulldown = true;
            d.next_repeat_field = f + kPhase[state - VE_I32_P1][0];
            d.next_pair_field = f + kPhase[state - VE_I32_P1][1];
            break;
        case VE_I32_VIDEO:
            d.force_pulldown = d.force_progressive = false;
            d.force_video = true;
            break;
        case VE_I32_PROG:
            d.force_pulldown = d.force_video = false;
            d.force_progressive = true;
            d.next_pair_field = f;
            break;
        default:  // disabled, end of file: nothing changes
            break;
    }
}

// Applies the entries up to the key of `last_field` (earlier ones are skipped).
void apply_entries(int32_t first_field, int32_t last_field) {
    const uint64_t first = field_key(first_field);
    for (; const engine_i32_entry* e = input_entry(g_detect.in_cursor); ++g_detect.in_cursor) {
        const uint64_t k = key_of(*e);
        if (k > field_key(last_field)) break;
        if (k < first) continue;
        for (int32_t f = first_field; f <= last_field; ++f) {
            if (field_key(f) == k) {
                apply_state(e->phase, f);
                break;
            }
        }
    }
}

// --- The result table
// ------------------------------------------------------------------------------

// Room for an entry at slot i and the closing entry after it; the last slot stays the table's end.
bool has_room(int32_t i) { return i + 1 < ENGINE_I32_TABLE_SIZE - 1; }

void report_overflow(TimeCode tc) {
    if (g_detect.overflowed) return;
    g_detect.overflowed = true;
    engine_log(
        "Inverse 3:2 result table is full (%d entries): changes from %02d:%02d:%02d:%02d on "
        "are not recorded\n",
        ENGINE_I32_TABLE_SIZE - 1, tc.h, tc.m, tc.s, tc.f);
}

void append_state(TimeCode tc, int32_t field_idx, int8_t state) {
    Detection& d = g_detect;
    int32_t slot = d.out_cursor;
    if (d.out[slot].phase != VE_I32_AUTO) ++slot;
    if (!has_room(slot)) {
        report_overflow(tc);
        return;
    }
    d.out_cursor = slot;
    d.out[slot] = engine_i32_entry{tc, char(field_idx & 1), state, 0};
}

void close_entry(TimeCode tc, int32_t field_idx) {
    const int32_t slot = g_detect.out_cursor + 1;
    if (!has_room(slot - 1)) return;
    g_detect.out[slot] = engine_i32_entry{tc, char(field_idx & 1), VE_I32_AUTO, 0};
}

int8_t last_state() { return g_detect.out[g_detect.out_cursor].phase; }

// Records the picture's change of state (between the in and out points only).
void record_state(int32_t p, bool repeat, bool progressive, bool in_range) {
    const i32_frame_entry& a = *frame(p / 2);
    int32_t& last = i32_reader.last_repeat_field;
    if (repeat) {
        if (in_range && p - last != kCadence) append_state(a.tc, p, VE_I32_P3);
        last = p;
    } else if (!(p - last == 3 && progressive)) {
        const int8_t state = progressive ? VE_I32_PROG : VE_I32_VIDEO;
        if (in_range && last_state() != state) append_state(a.tc, p, state);
        last = kNoRepeatYet;
    }
    if (!in_range) return;
    if (p & 1) {
        const i32_frame_entry* b = frame(p / 2 + 1);
        close_entry(b ? b->tc : a.tc, 1);
    } else {
        close_entry(a.tc, 0);
    }
}

// --- Field records and the file ------------------------------------------------------------------

int32_t write_records(char* err, int32_t p, int32_t fields, int32_t progressive) {
    for (int32_t k = 0; k < fields; ++k) {
        i32_field_record* r = record(p + k);
        if (!r) continue;
        r->picture_position = uint8_t(k);
        r->coded_position = int8_t(std::min(k, 1));
        r->picture_progressive = uint8_t(progressive);
    }
    if (!params().ve_i32_file_enable) return 0;
    // Every source frame once, in order: the frames whose two fields are now placed.
    const int32_t first_frame = p / 2, last_frame = (p + fields - 1) / 2;
    const bool ends_on_top = ((p + fields - 1) & 1) == 0;
    for (int32_t n = first_frame; n <= last_frame - (ends_on_top ? 1 : 0); ++n) {
        const i32_frame_entry* f = frame(n);
        if (f && i32_file_append(err, f->fields) != 0) return -1;
    }
    return 0;
}

}  // namespace

void i32_detail::reset_detection() {
    g_detect.force_video = g_detect.force_pulldown = g_detect.force_progressive = false;
    g_detect.next_repeat_field = g_detect.next_pair_field = -1;
    g_detect.in_cursor = 0;
    std::memset(g_detect.out, 0, sizeof g_detect.out);
    g_detect.out_cursor = 0;
    g_detect.overflowed = false;
}

const engine_i32_entry* i32_result_table() { return g_detect.out; }
bool i32_result_overflowed() {
    std::lock_guard<std::mutex> lock(reader_lock());
    return g_detect.overflowed;
}

int32_t i32_sync_table(engine_i32_entry* table) {
    std::lock_guard<std::mutex> lock(reader_lock());
    int32_t i = 0;
    for (; i < ENGINE_I32_TABLE_SIZE - 1 && !TimeCodeIsZero(g_detect.out[i].tc); ++i) {
        const engine_i32_entry& e = g_detect.out[i];
        if (!(table[i].tc == e.tc) || table[i].field_idx != e.field_idx ||
            table[i].phase != e.phase)
            table[i] = e;
    }
    table[i] = engine_i32_entry{};
    return 0;
}

void i32_flush_pending() {}

int32_t i32_detect_picture(char* err, int32_t mode, int32_t prog, ve_input_picture* d) {
    std::lock_guard<std::mutex> lock(reader_lock());
    if (mode == 0) return plain_picture(err, d);
    Detection& s = g_detect;
    const int32_t p = i32_reader.field_pos;
    const bool bottom_start = (p & 1) != 0;
    // The repeat test reads fields up to p + 11, complete once the frame after them is read.
    const int32_t r = read_frames(err, p + (bottom_start ? 13 : 12), true);
    // At the source's end the fields read ahead still make pictures; where too few are left for
    // the repeat test (the tail), the cadence found before goes on.
    const bool ended = i32_reader.source_end >= 0;
    if (r != 0 && !(ended && p + 2 <= i32_reader.fields_read)) return r;
    const bool tail = r != 0;
    const i32_frame_entry& a = *frame(p / 2);
    const bool encode_pass = mode >= 2;

    // Pictures that must not repeat a field: outside the in and out points, next to a cut, or
    // just before a change in the phase table.
    bool two_fields = false;
    if (!bottom_start && (before_in(a) || at_or_after_out(a))) two_fields = true;
    if (!encode_pass) {
        if (bottom_start && before_in(a)) two_fields = true;
        if (!bottom_start) {
            for (int32_t k = 1; k <= 3; ++k) {
                const i32_frame_entry* f = frame(p / 2 + k);
                if (f && f->cut) two_fields = true;
            }
        }
        if (entry_ahead(p)) two_fields = true;
        apply_entries(p, p + 1);
    }
    const int32_t effective_mode = two_fields && mode != 3 ? 2 : mode;

    bool repeat;
    if (effective_mode == 2) {
        repeat = false;
    } else if (effective_mode == 3) {
        repeat = true;
    } else if (s.force_video || (s.force_progressive && !s.force_pulldown)) {
        repeat = false;
    } else if (s.force_pulldown) {
        repeat = p == s.next_repeat_field;
    } else if (tail) {
        repeat = p - i32_reader.last_repeat_field == kCadence;
    } else {
        repeat = repeat_decision(p);
    }
    if (ended && p + 3 > i32_reader.fields_read) repeat = false;  // no third field is left
    if (repeat && !encode_pass) apply_entries(p + 2, p + 2);

    bool progressive;
    if (effective_mode == 2 && prog >= 0) {
        progressive = prog > 0;
    } else if (repeat) {
        progressive = true;
    } else if (s.force_video) {
        progressive = false;
    } else if (s.force_progressive || s.force_pulldown) {
        progressive = s.next_pair_field == p || s.next_pair_field == p + 2;
    } else if (tail && p - i32_reader.last_repeat_field == 3) {
        progressive = true;  // the film frame between two repeats of the cadence
    } else {
        const i32_field_record* first = record(p);
        progressive = first && first->prog_next >= ve_core.i32_prg_thres;
    }

    const bool in_range = !before_in(a) && !at_or_after_out(a);
    record_state(p, repeat, progressive, in_range);
    // What the result table records (the decision itself, also when the table is full).
    const int32_t progressive_frame = progressive ? 1 : 0;
    const int32_t fields = repeat ? 3 : 2;
    if (write_records(err, p, fields, progressive_frame) != 0) return -1;

    const int32_t layout = (bottom_start ? 1 : 0) + (repeat ? 2 : 0);
    emit_picture(layout, bottom_start ? 0 : 1, repeat ? 1 : 0, progressive_frame, d);

    // Forced cadences move on past the picture.
    const int32_t next = i32_reader.field_pos;
    if (s.force_pulldown) {
        while (s.next_pair_field >= 0 && s.next_pair_field < next)
            s.next_pair_field += s.next_pair_field == s.next_repeat_field ? 3 : 2;
        while (s.next_repeat_field >= 0 && s.next_repeat_field < next)
            s.next_repeat_field += kCadence;
    } else if (s.force_progressive) {
        while (s.next_pair_field >= 0 && s.next_pair_field < next) s.next_pair_field += 2;
    }
    return 0;
}
