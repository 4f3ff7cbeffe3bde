// Checks and look-ups over the bytes of a pulldown information file. Plain code over memory: no
// file access, no state.
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine_diag.h"
#include "i32_file.h"

namespace {

void set_text(char* err, const char* text) {
    if (err) std::snprintf(err, ENGINE_TEXT_SIZE, "%s", text);
}

}  // namespace

void i32_file_header(uint8_t* header) {
    std::memset(header, 0, I32_HEADER_BYTES);
    std::memset(header, 0x1A, I32_IDENT_BYTES);
    std::memcpy(header, I32_FILE_MAGIC, sizeof(I32_FILE_MAGIC));
}

int32_t i32_view_parse(char* err, uint8_t* data, size_t size, i32_file_view* view) {
    *view = i32_file_view{};
    if (!data || size < I32_HEADER_BYTES) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Invalid inverse 3:2 information file: %zu bytes is shorter than its "
                      "%zu-byte header",
                      data ? size : size_t(0), I32_HEADER_BYTES);
        set_text(err, text);
        return -1;
    }
    if (std::memcmp(data, I32_FILE_MAGIC, I32_MAGIC_COMPARED) != 0) {
        set_text(err, "Invalid inverse 3:2 information file or version mismatch");
        return -1;
    }
    const size_t records = (size - I32_HEADER_BYTES) / I32_RECORD_BYTES;
    // Field numbers are 32-bit: a file can hold at most that many fields.
    if (records > size_t(std::numeric_limits<int32_t>::max())) {
        set_text(err, "Invalid inverse 3:2 information file: too many field records");
        return -1;
    }
    view->data = data;
    view->size = size;
    view->records = reinterpret_cast<i32_field_record*>(data + I32_HEADER_BYTES);
    view->count = static_cast<int32_t>(records);
    return 0;
}

int32_t i32_view_search(const i32_file_view& view, TimeCode tc, int32_t field_idx) {
    const uint32_t wanted = TimeCodeToWord(tc);
    // Frames start at every second record, from the first. The answer is the record's place in
    // the file, which is its field number in every file the detection writes; a damaged file's
    // field numbers are never handed out as indexes.
    for (int32_t i = 0; i < view.count; i += 2) {
        if (TimeCodeToWord(view.records[i].tc) < wanted) continue;
        const int32_t field = i + (field_idx & 1);
        return field < view.count ? field : -1;
    }
    return -1;
}

int32_t i32_view_get_field(char* err, const i32_file_view& view, int32_t idx, i32_field_info* out) {
    if (idx < 0 || idx >= view.count) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Field %d is outside the inverse 3:2 information file (%d fields)", idx,
                      view.count);
        set_text(err, text);
        return -1;
    }
    const i32_field_record& r = view.records[idx];
    out->tc = r.tc;
    out->chap = r.marks >= I32_MARK_CHAPTER ? 1 : 0;
    out->detect_field_cnt = (r.detect_code >> 2) & 3;
    out->detect_field_idx = (r.detect_code >> 4) & 3;
    out->detect_progressive = r.detect_code & 3;
    out->code_field_cnt = (r.code_code >> 2) & 3;
    out->code_field_idx = (r.code_code >> 4) & 3;
    out->code_progressive = r.code_code & 3;
    out->prog_prev = r.prog_prev;
    out->prog_next = r.prog_next;
    out->diff2 = r.statistics[I32_MEAN_TEMPORAL];
    out->can_be_repeated = r.candidate_bits & I32_CAN_BE_REPEATED;
    return 0;
}
