// The field reader: source frames into the field ring, one picture of two fields per frame when
// no pulldown is detected, the pictures' field map, and the release of frames whose fields have
// been used.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine_diag.h"
#include "i32_internal.h"
#include "ve_analysis.h"

// The server's frame-ring bridge (server/engine/base/engine_api.h). Referenced weakly so that the
// analysis library links without the server (tests give their own frame source).
int engine_get_frame(int frame_no, unsigned char** buffer, TimeCode* tc, int* is_key_frame)
    __attribute__((weak));
int engine_release_frame(int frame_no, unsigned char* buffer) __attribute__((weak));
int engine_source_ended() __attribute__((weak));

i32_state i32_reader;

namespace i32_detail {

std::mutex& reader_lock() {
    // The ring and the picture map are shared by the workers: one picture is decided, and one
    // picture's fields are given back, at a time.
    static std::mutex lock;
    return lock;
}

void set_text(char* err, const char* text) {
    if (err) std::snprintf(err, ENGINE_TEXT_SIZE, "%s", text);
}

i32_frame_entry* frame(int32_t frame_number) {
    if (frame_number < 0) return nullptr;
    i32_frame_entry& f = i32_reader.ring[frame_number & (kRing - 1)];
    return f.frame_number == frame_number ? &f : nullptr;
}

}  // namespace i32_detail

using namespace i32_detail;

namespace {

const i32_frame_source* g_source = nullptr;

int engine_frame_get(int frame_no, unsigned char** buffer, TimeCode* tc, int* key) {
    if (!engine_get_frame) return -1;
    const int r = engine_get_frame(frame_no, buffer, tc, key);
    // Past its end the server's ring gives black frames: the end is the first of them.
    if (r == 0 && engine_source_ended && engine_source_ended()) return 1;
    return r;
}
int engine_frame_release(int frame_no, unsigned char* buffer) {
    return engine_release_frame ? engine_release_frame(frame_no, buffer) : 0;
}
constexpr i32_frame_source kEngineSource = {engine_frame_get, engine_frame_release};

const i32_frame_source& source() { return g_source ? *g_source : kEngineSource; }

// Source line of the top field: ve_ofs_lines, kept to the two guard lines below the picture.
int32_t top_field_line() { return std::clamp(ve_core.param.ve_ofs_lines, 0, 2); }

// Cut flag of a frame and the cursors over the chapters and the picture settings.
int32_t cut_and_settings(i32_frame_entry& f, int32_t key_frame) {
    const ve_core_state& c = ve_core;
    const engine_param_block& p = c.param;
    const uint32_t t = TimeCodeToWord(f.tc);
    int32_t cut = key_frame ? 1 : 0;
    if (p.xe_TCi_enable && t <= TimeCodeToWord(p.xe_TCi)) cut = 1;
    if (p.xe_TCo_enable && t >= TimeCodeToWord(p.xe_TCo)) cut = 1;
    if (c.chapters[i32_reader.chapter_cursor] != 0 && t >= c.chapters[i32_reader.chapter_cursor]) {
        cut = 1;
        while (c.chapters[i32_reader.chapter_cursor] != 0 &&
               c.chapters[i32_reader.chapter_cursor] <= t)
            ++i32_reader.chapter_cursor;
    }
    while (i32_reader.settings_cursor + 1 < c.settings_count &&
           TimeCodeToWord(c.settings[i32_reader.settings_cursor + 1].tc) <= t)
        ++i32_reader.settings_cursor;
    f.settings = c.settings_count > 0 ? &c.settings[i32_reader.settings_cursor] : nullptr;
    return cut;
}

void clear_field_records(i32_frame_entry& f) {
    for (int32_t k = 0; k < 2; ++k) {
        i32_field_record& r = f.fields[k];
        std::memset(&r, 0, sizeof(r));
        r.field_number = 2 * f.frame_number + k;
        r.tc = f.tc;
        std::fill(std::begin(r.statistics), std::end(r.statistics), I32_UNMEASURED);
        r.picture_position = r.picture_progressive = I32_NO_POSITION;
        r.coded_position = static_cast<int8_t>(I32_NO_POSITION);
    }
}

// The source ended after frame n - 1: its fields, which only a next frame completes, are
// measured against a repeat of it (as if the picture stood still at the end).
void finish_last_frame(int32_t n) {
    i32_frame_entry* last = frame(n - 1);
    if (!last || !last->buffer || !last->top || !last->bottom) return;
    i32_frame_entry still = *last;
    still.frame_number = n;
    measure_frame(still, last);
}

}  // namespace

int32_t i32_detail::read_frames(char* err, int32_t wanted, bool measure) {
    const int32_t pitch = ve_core.stride;
    while (i32_reader.fields_read <= wanted) {
        if (i32_reader.source_end >= 0) return 1;
        const int32_t n = i32_reader.frames_read;
        i32_frame_entry& f = i32_reader.ring[n & (kRing - 1)];
        if (f.buffer) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "Source frame %d is still in use when frame %d is read: the field "
                          "ring holds %d frames.",
                          f.frame_number, n, kRing);
            set_text(err, text);
            return -2;
        }
        unsigned char* buffer = nullptr;
        TimeCode tc{};
        int key = 0;
        const int r = source().get(n, &buffer, &tc, &key);
        if (r != 0) {
            if (r == 1) {
                i32_reader.source_end = n;
                if (measure) finish_last_frame(n);
            }
            return r;
        }
        f.frame_number = n;
        f.buffer = buffer;
        f.top = buffer + static_cast<ptrdiff_t>(top_field_line()) * pitch;
        f.bottom = f.top + pitch;
        f.tc = tc;
        f.decided_repeat = -1;
        f.cut = cut_and_settings(f, key);
        clear_field_records(f);
        if (measure) measure_frame(f, frame(n - 1));
        ++i32_reader.frames_read;
        i32_reader.fields_read += 2;
    }
    return 0;
}

void i32_detail::emit_picture(int32_t layout, int32_t top_field_first, int32_t repeat,
                              int32_t progressive, ve_input_picture* d) {
    const int32_t p = i32_reader.pictures_out;
    const int32_t first_field = i32_reader.field_pos;
    const i32_frame_entry& a = *frame(first_field / 2);
    const i32_frame_entry* b = frame(first_field / 2 + 1);
    i32_picture_entry& m = i32_reader.pictures[p & (kRing - 1)];
    m.frame = a.frame_number;
    m.cut = a.cut;
    m.layout = layout;
    // Layouts 0 and 2 start on A's top field; 1 and 3 on A's bottom field, with B's top field.
    const bool bottom_first = (layout & 1) != 0;
    m.top = bottom_first ? b->top : a.top;
    m.bottom = a.bottom;
    m.tc = a.tc;
    m.settings = a.settings;

    *d = ve_input_picture{};
    d->picture_number = p;
    d->field_number = first_field;
    d->planes[0] = m.top;
    d->planes[1] = m.bottom;
    d->cut = m.cut;
    d->top_field_first = top_field_first;
    d->repeat_first_field = repeat;
    d->settings = m.settings;
    d->progressive_frame = progressive;
    d->source_time_code = m.tc;
    i32_reader.field_pos += repeat ? 3 : 2;
    ++i32_reader.pictures_out;
}

void i32_set_frame_source(const i32_frame_source* s) {
    std::lock_guard<std::mutex> lock(reader_lock());
    g_source = s;
}

void i32_reset() {
    std::lock_guard<std::mutex> lock(reader_lock());
    std::memset(static_cast<void*>(&i32_reader), 0, sizeof(i32_reader));
    for (i32_frame_entry& f : i32_reader.ring) f.frame_number = -1;
    for (i32_picture_entry& p : i32_reader.pictures) p.frame = -1;
    i32_reader.last_repeat_field = -6;
    i32_reader.source_end = -1;
    reset_metrics();
    reset_detection();
}

int32_t i32_read_fields(char* err, int32_t wanted, int32_t metrics) {
    std::lock_guard<std::mutex> lock(reader_lock());
    return read_frames(err, wanted, metrics != 0);
}

// Mode 0: the next frame as one two-field picture (the detection's modes: i32_detect.cpp).
int32_t i32_detail::plain_picture(char* err, ve_input_picture* d) {
    const int32_t r = read_frames(err, i32_reader.field_pos + 1, false);
    if (r != 0) return r;
    const i32_frame_entry& a = *frame(i32_reader.field_pos / 2);
    emit_picture(0, ve_core.param.ve_top_first ? 1 : 0, 0,
                 a.settings ? a.settings->progressive_frame : 0, d);
    return 0;
}

int32_t i32_resolve_fields(char* err, int32_t picture) {
    std::lock_guard<std::mutex> lock(reader_lock());
    i32_picture_entry& m = i32_reader.pictures[picture & (kRing - 1)];
    if (picture < 0 || picture >= i32_reader.pictures_out || m.frame < 0) {
        char text[96];
        std::snprintf(text, sizeof(text), "Picture %d has no fields to give back.", picture);
        set_text(err, text);
        return -1;
    }
    // Frames A and B of the picture and which of their fields it used, by layout.
    struct Used {
        int32_t frame_offset;
        bool top, bottom;
    };
    static constexpr Used kLayouts[4][2] = {
        {{0, true, true}, {1, false, false}},
        {{0, false, true}, {1, true, false}},
        {{0, true, true}, {1, true, false}},
        {{0, false, true}, {1, true, true}},
    };
    for (const Used& u : kLayouts[m.layout & 3]) {
        if (!u.top && !u.bottom) continue;
        i32_frame_entry& f = i32_reader.ring[(m.frame + u.frame_offset) & (kRing - 1)];
        if (f.frame_number != m.frame + u.frame_offset || !f.buffer) continue;
        if (u.top) f.top = nullptr;
        if (u.bottom) f.bottom = nullptr;
        if (!f.top && !f.bottom) {
            source().release(f.frame_number, f.buffer);
            f.buffer = nullptr;
        }
    }
    m.frame = -1;
    return 0;
}
