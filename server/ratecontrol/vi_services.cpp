// The services behind INolVinfo over the open video information file: picture reads, navigation
// by GOP and by chapter segment, time code to picture, the named positions, user limits, the plan
// commit with its matrix sets, the plan summary and the check of a stream against the records.
//
// Every index from a caller is clamped or refused before it reaches a record or a table slot.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vi_state.h"

namespace {

// Records that navigation may walk: those of a mapped file (none in create mode).
int32_t mapped_count() { return vi_state.open && !vi_state.create_mode ? vi_state.n : 0; }

// Refuses create mode, and also an open file that holds no records, so code after this check can
// rely on n being at least 1.
bool mapped(char* err) {
    if (mapped_count() > 0) return true;
    vi_put_text(err, ENGINE_TEXT_SIZE, "No video information file is open.\n");
    return false;
}

const vi_record& rec(int32_t i) { return vi_state.records[i]; }
bool is_gop_top(int32_t i) { return rec(i).frame_idx_in_gop == 0; }

// An index at or past the end gives n, the end position, which has no record and must not be read.
// With no mapped file, n is 0 and so is the result.
int32_t gop_top(int32_t idx) {
    const int32_t n = mapped_count();
    idx = std::clamp(idx, 0, n);
    if (idx == n) return n;
    return idx - rec(idx).frame_idx_in_gop;  // validation keeps this at or above 0
}

// From inside a GOP this gives that GOP's own top; from a top it steps to the GOP before. With
// tops at 0, 15 and 30 and n = 45, index 20 gives 15, 15 gives 0 and 45 gives 30.
int32_t gop_prev(int32_t idx) {
    const int32_t n = mapped_count();
    idx = std::clamp(idx, 0, n);
    if (n == 0) return 0;
    if (idx == n) idx = n - 1;
    if (is_gop_top(idx) && idx > 0) --idx;
    return gop_top(idx);
}

// The first GOP top after idx, or n when there is none.
int32_t next_top_or_end(int32_t idx) {
    const int32_t n = mapped_count();
    for (int32_t j = idx + 1; j < n; ++j) {
        if (is_gop_top(j)) return j;
    }
    return n;
}

// In the last GOP there is no later top, so the result falls back to that GOP's own top and not to
// n: with tops at 0, 15 and 30, index 40 gives 30. Only an index at or past the end gives n.
int32_t gop_next(int32_t idx) {
    const int32_t n = mapped_count();
    idx = std::clamp(idx, 0, n);
    if (idx == n) return n;
    const int32_t next = next_top_or_end(idx);
    return next < n ? next : gop_top(idx);
}

bool chapter_at(int32_t i) { return rec(i).chapter != 0; }

// Walks back one GOP top at a time until a top carries a chapter mark, or to 0. Marks on pictures
// inside a GOP are not seen.
int32_t seg_top(int32_t idx) {
    const int32_t n = mapped_count();
    int32_t t = gop_top(idx);
    // Position n has no record, so it must leave here before chapter_at reads it.
    if (t == 0 || t == n) return t;
    while (t > 0 && !chapter_at(t)) t = gop_prev(t);
    return t;
}

int32_t seg_prev(int32_t idx) {
    const int32_t n = mapped_count();
    int32_t t = gop_top(idx);
    if (t == 0) return 0;
    if (t == n) t = gop_prev(t);
    // Standing on a chapter's first GOP, step off it first, or the loop below would stop where it
    // began. With 15-picture GOPs and chapters at 30 and 60, index 65 has top 60 and ends at 30;
    // index 50 has top 45 and also ends at 30.
    if (t > 0 && chapter_at(t)) t = gop_prev(t);
    while (t > 0 && !chapter_at(t)) t = gop_prev(t);
    return t;
}

// Unlike gop_next, this returns n when no later chapter exists, because next_top_or_end reports
// the end instead of falling back to the current top.
int32_t seg_next(int32_t idx) {
    const int32_t n = mapped_count();
    int32_t t = gop_top(idx);
    if (t == n) return n;
    if (chapter_at(t)) t = next_top_or_end(t);
    while (t < n && !chapter_at(t)) t = next_top_or_end(t);
    return t;
}

// The range rule of the user limits: from the first I picture in [idx0, idx1) through the end of
// the GOP that holds idx1 - 1 (the next I picture or the end). Calls f on each record.
template <class F>
void for_user_range(int32_t idx0, int32_t idx1, F f) {
    const int32_t n = mapped_count();
    // Must come before the clamp, which would otherwise turn a range wholly past the end into one
    // on the last picture. Callers have passed mapped(), so n - 1 is a valid upper bound below.
    if (idx0 >= n) return;
    idx0 = std::clamp(idx0, 0, n - 1);
    idx1 = std::clamp(idx1, 0, n);
    int32_t i = idx0;
    while (i < idx1 && vi_state.records[i].type != 1) ++i;
    if (i >= idx1) return;
    for (; i < idx1; ++i) f(vi_state.records[i]);
    for (; i < n && vi_state.records[i].type != 1; ++i) f(vi_state.records[i]);
}

// Cuts a UTF-8 name to at most `limit` bytes without splitting a character.
size_t cut_utf8(const char* name, size_t limit) {
    size_t len = std::min(std::strlen(name), limit);
    // After a cut, name[len] is the first byte dropped. If it is a continuation byte, its
    // character was split, so len moves back to that character's lead byte: three ASCII letters
    // and a two-byte letter cut at 4 give 3.
    if (len < std::strlen(name)) {
        while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
    }
    return len;
}

}  // namespace

int vi_pic_get(int32_t idx, NolVInfoPic* out) {
    vi_lock lock;
    const vi_engine_state& s = vi_state;
    if (!out || !s.open) return -1;
    *out = NolVInfoPic{};
    // Create mode has no records to read, so the caller gets a default picture and success
    // whatever the index.
    if (s.create_mode) return 0;
    if (idx < 0 || idx >= s.n) return -1;
    // Copies raw bytes up to byt_all, so vi_record and NolVInfoPic must keep the same layout for
    // all members before it.
    std::memcpy(out, &s.records[idx], offsetof(NolVInfoPic, byt_all));
    // The size is the distance to the next picture's offset: 1000 and 51000 give 50000. The last
    // picture has no successor and keeps the default value.
    if (idx + 1 < s.n) {
        const uint64_t next = uint64_t(s.records[idx + 1].ofs);
        const uint64_t here = uint64_t(s.records[idx].ofs);
        out->byt_all = int(uint32_t(next - here));
    }
    return 0;
}

namespace {

// A navigation rule under the state's lock.
template <int32_t (*Rule)(int32_t)>
int32_t locked(int32_t idx) {
    // The rules call one another without locking, so one lock here keeps the count and the records
    // steady for the whole walk.
    vi_lock lock;
    return Rule(idx);
}

}  // namespace

int32_t vi_gop_top(int32_t idx) { return locked<gop_top>(idx); }
int32_t vi_gop_prev(int32_t idx) { return locked<gop_prev>(idx); }
int32_t vi_gop_next(int32_t idx) { return locked<gop_next>(idx); }
int32_t vi_seg_top(int32_t idx) { return locked<seg_top>(idx); }
int32_t vi_seg_prev(int32_t idx) { return locked<seg_prev>(idx); }
int32_t vi_seg_next(int32_t idx) { return locked<seg_next>(idx); }

int32_t vi_tc_to_frame_idx(TimeCode tc) {
    vi_lock lock;
    const int32_t n = mapped_count();
    if (n == 0) return 0;
    const uint32_t want = vi_tc_word(tc);
    const TimeCode in = vi_state.header->info.tc_actual_in;
    // A first guess that counts 30 frames to every second from the file's in point, so 10 seconds
    // and 5 frames after it gives 305. Dropped or uneven codes make it miss, and the walks below
    // correct it in either direction.
    const int64_t estimate =
        ((int64_t(tc.h - in.h) * 60 + (tc.m - in.m)) * 60 + (tc.s - in.s)) * 30 + (tc.f - in.f);
    int32_t i = int32_t(std::clamp<int64_t>(estimate, 0, n - 1));
    auto word = [](int32_t k) { return vi_tc_word(vi_state.records[k].tc); };
    while (i > 0 && word(i) > want) --i;
    while (i < n - 1 && word(i) < want) ++i;
    // Codes need not rise strictly from picture to picture, so the neighbours are searched for an
    // exact match or a closer later code. Each restart lowers word(i), so the loop ends. Without
    // an exact match the result is a later picture, or the last one when all codes reached are
    // earlier.
    for (int32_t d = -3; d <= 3; ++d) {
        const int32_t j = i + d;
        if (j < 0 || j >= n) continue;
        if (word(j) == want) return j;
        if (word(j) > want && word(j) < word(i)) {
            i = j;
            d = -4;  // look around the new candidate
        }
    }
    return i;
}

// A picture that already forces a GOP header is returned itself, and the last picture is returned
// when none follows. This goes by force_gop_hdr, not by the GOP position that gop_next uses.
int32_t vi_frame_idx_to_next_gop(int32_t idx) {
    vi_lock lock;
    const int32_t n = mapped_count();
    if (n == 0) return 0;
    idx = std::clamp(idx, 0, n - 1);
    while (idx < n - 1 && vi_state.records[idx].force_gop_hdr == 0) ++idx;
    return idx;
}

int vi_pos_add(char* err, const char* name, int32_t frame_idx) {
    vi_lock lock;
    if (!mapped(err)) return -1;
    if (frame_idx < 0 || frame_idx >= vi_state.n) {
        vi_put_text(err, ENGINE_TEXT_SIZE,
                    "Picture %d is not in the video information file (%d pictures).\n", frame_idx,
                    vi_state.n);
        return -1;
    }
    vi_position* pos = vi_state.header->positions;
    const uint32_t tc = vi_tc_word(vi_state.records[frame_idx].tc);
    // The entries are kept in rising time code order, with a zero code marking a free slot. The
    // search stops at the first free, equal or later entry; an equal one is overwritten in place,
    // which renames it.
    int32_t slot = 0;
    while (slot < VI_POSITIONS && pos[slot].tc != 0 && pos[slot].tc < tc) ++slot;
    if (slot == VI_POSITIONS) {  // full, every entry earlier: the first one goes
        std::memmove(&pos[0], &pos[1], sizeof(vi_position) * (VI_POSITIONS - 1));
        slot = VI_POSITIONS - 1;
    } else if (pos[slot].tc > tc && slot <= VI_POSITIONS - 2) {
        // Runs from the back so that no entry is overwritten before it has moved. When the table
        // is full, the last entry falls out.
        for (int32_t k = VI_POSITIONS - 2; k >= slot; --k) {
            if (pos[k].tc != 0) pos[k + 1] = pos[k];
        }
    }
    vi_position& p = pos[slot];
    p.tc = tc;
    p.reserved = 0;
    std::memset(p.name, 0, sizeof p.name);
    if (name) std::memcpy(p.name, name, cut_utf8(name, VI_POSITION_NAME_BYTES - 1));
    return slot;
}

int vi_pos_del(char* err, TimeCode tc) {
    vi_lock lock;
    if (!vi_state.open || !vi_state.header) {
        vi_put_text(err, ENGINE_TEXT_SIZE, "No video information file is open.\n");
        return -1;
    }
    vi_position* pos = vi_state.header->positions;
    const uint32_t word = vi_tc_word(tc);
    // Zero marks free slots, so a zero code must not be searched for. A code that is not in the
    // table still returns 0.
    for (int32_t slot = 0; word != 0 && slot < VI_POSITIONS; ++slot) {
        if (pos[slot].tc != word) continue;
        // Closes the gap to keep the entries contiguous and in order; the last slot is then
        // cleared because its old content was moved down.
        std::memmove(&pos[slot], &pos[slot + 1], sizeof(vi_position) * (VI_POSITIONS - 1 - slot));
        pos[VI_POSITIONS - 1] = vi_position{};
        break;
    }
    return 0;
}

int vi_pos_del_all(char* err) {
    vi_lock lock;
    if (!vi_state.open || !vi_state.header) {
        vi_put_text(err, ENGINE_TEXT_SIZE, "No video information file is open.\n");
        return -1;
    }
    // Clearing the code is enough to free a slot: vi_pos_get refuses it, and vi_pos_add rewrites
    // the name when it uses the slot again.
    for (vi_position& p : vi_state.header->positions) p.tc = 0;
    return 0;
}

bool vi_pos_get(int32_t idx, TimeCode* tc, char* name) {
    vi_lock lock;
    if (!vi_state.open || !vi_state.header || idx < 0 || idx >= VI_POSITIONS) return false;
    const vi_position& p = vi_state.header->positions[idx];
    if (p.tc == 0) return false;
    if (tc) *tc = TimeCodeFromWord(p.tc);
    if (name) {
        // The length is bounded in case the stored name has no terminator. The caller's buffer
        // needs room for VI_POSITION_NAME_BYTES bytes.
        const size_t len = strnlen(p.name, VI_POSITION_NAME_BYTES - 1);
        std::memcpy(name, p.name, len);
        name[len] = '\0';
    }
    return true;
}

int vi_user_bit_alloc_set(char* err, int32_t idx0, int32_t idx1, double brate_min,
                          double brate_max) {
    vi_lock lock;
    if (!mapped(err)) return -1;
    // The finite test is needed because every comparison with a NaN is false, so the range tests
    // alone would let it through.
    if (!std::isfinite(brate_min) || !std::isfinite(brate_max) || brate_min < 0.0 ||
        brate_max < 0.0 || brate_min > 1.0e9 || brate_max > 1.0e9) {
        vi_put_text(err, ENGINE_TEXT_SIZE,
                    "User bit rates must be 0 to 1,000,000,000 bit/s (min %g, max %g).\n",
                    brate_min, brate_max);
        return -1;
    }
    const float lo = vi_bytes_per_field(brate_min);
    const float hi = vi_bytes_per_field(brate_max);
    for_user_range(idx0, idx1, [&](vi_record& r) {
        r.user_byt_gop_min_field = lo;
        r.user_byt_gop_max_field = hi;
    });
    return 0;
}

int vi_user_bit_alloc_clear(char* err, int32_t idx0, int32_t idx1) {
    vi_lock lock;
    if (!mapped(err)) return -1;
    for_user_range(idx0, idx1, [](vi_record& r) {
        // Clearing the limits also releases the lock that vi_user_lock sets, while setting limits
        // leaves the lock as it was.
        r.user_lock = 0;
        r.user_byt_gop_min_field = 0.0f;
        r.user_byt_gop_max_field = 0.0f;
    });
    return 0;
}

int vi_user_lock(char* err, int32_t idx0, int32_t idx1) {
    vi_lock lock;
    if (!mapped(err)) return -1;
    for_user_range(idx0, idx1, [](vi_record& r) { r.user_lock = 1; });
    return 0;
}

// Both limits must hold, and they are strict. Factors from 1.5 to 20 fail the first test because
// of the 20 and give 1 if matrix_halvable is set; 3 to 30 gives 2. Takes no lock itself;
// vi_plan_set calls it with the lock held.
int vi_choose_matrix_set(float smallest, float largest) {
    if (vi_state.matrix_quarterable && smallest < 2.0f && largest < 14.0f) return 0;
    if (vi_state.matrix_halvable && smallest < 4.0f && largest < 28.0f) return 1;
    return 2;
}

int vi_plan_set(char* err) {
    vi_lock lock;
    if (!mapped(err)) return -1;
    vi_engine_state& s = vi_state;
    for (int32_t i = 0; i < s.n; ++i) {
        s.records[i].plan = s.records[i].work;
        // Only the first record of each sequence run receives a set index below; -1 stays on the
        // others.
        s.records[i].qsv_scl_idx = -1;
    }
    int32_t first = 0;
    float smallest = 256.0f, largest = 0.0f;
    // Goes one step past the last record to close the final run, and breaks before records[n] is
    // read. With forced sequence headers at 0 and 60 and n = 100, record 0 gets its set from
    // pictures 0 to 59 and record 60 from 60 to 99.
    for (int32_t i = 0; i <= s.n; ++i) {
        if (i == s.n || (i > first && s.records[i].force_seq_hdr)) {
            s.records[first].qsv_scl_idx = int8_t(vi_choose_matrix_set(smallest, largest));
            if (i == s.n) break;
            first = i;
            smallest = 256.0f;
            largest = 0.0f;
        }
        smallest = std::min(smallest, s.records[i].plan.plan_qsv);
        largest = std::max(largest, s.records[i].plan.plan_qsv);
    }
    // The pending summary becomes visible to vi_plan_info only here, together with the plan it
    // describes.
    s.plan_summary = s.plan_pending;
    s.plan_committed = true;
    return vi_flush_locked(err);
}

int vi_plan_info(char* err, vi_plan_summary_t* out) {
    vi_lock lock;
    if (err) err[0] = '\0';
    if (out) *out = vi_state.plan_summary;
    return 0;
}

// Returns how many leading pictures fit in the stream file, which may be fewer than the records
// hold, or -1 on an error or mismatch.
int vi_check_video_es(char* err, const char* path) {
    vi_lock lock;
    if (err) err[0] = '\0';
    if (!mapped(err)) return -1;
    const std::string name = path ? path : "";
    HANDLE h = CreateFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) {
        vi_put_text(err, ENGINE_TEXT_SIZE, "file <%s> not found", name.c_str());
        return -1;
    }
    struct closer {
        HANDLE h;
        ~closer() { CloseHandle(h); }
    } close_at_end{h};
    LONGLONG size = 0;
    if (!GetFileSizeEx(h, &size) || size < 0) {
        char text[1024];
        std::snprintf(text, sizeof text, "Could not read the size of <%s>", name.c_str());
        vi_format_windows_error(text, err, GetLastError());
        return -1;
    }
    const vi_record* r = vi_state.records;
    const int32_t n = vi_state.n;
    auto outside = [&](const vi_record& x) {
        // The offset is compared with the size first, so the subtraction cannot go negative, and
        // no sum of offset and length can overflow.
        return x.ofs <= 0 || x.ofs > size || int64_t(x.bytes_exp) > size - x.ofs;
    };
    // Starts at 1 because outside() refuses offset 0, where the first picture may lie; picture 0
    // is left to the start code check.
    int32_t m = 1;
    while (m < n && !outside(r[m])) ++m;
    auto check = [&](int32_t i) {
        unsigned char buf[16] = {};
        DWORD done = 0;
        if (r[i].ofs < 0 || !SetFilePointerEx(h, LONGLONG(r[i].ofs), nullptr, FILE_BEGIN) ||
            !ReadFile(h, buf, sizeof buf, &done, nullptr)) {
            char text[1024];
            std::snprintf(text, sizeof text, "Could not read the video stream file <%s>",
                          name.c_str());
            vi_format_windows_error(text, err, GetLastError());
            return -1;
        }
        // A picture must begin with the start code prefix 0, 0, 1 and one more byte. Fewer than 16
        // bytes read is fine near the end of the file.
        if (done < 4 || buf[0] != 0 || buf[1] != 0 || buf[2] != 1) {
            vi_put_text(err, ENGINE_TEXT_SIZE,
                        "Mismatch between video stream file and video information file");
            return -1;
        }
        return 0;
    };
    // Samples the stream at about eight even steps, then checks every picture from the last sample
    // on. For m = 100 the step is 12: pictures 0, 12 and so on to 96, then 96 to 99.
    const int32_t step = std::max(m / 8, 1);
    int32_t last = 0;
    for (int32_t i = 0; i < m; i += step) {
        if (check(i) != 0) return -1;
        last = i;
    }
    for (int32_t i = last; i < m; ++i) {
        if (check(i) != 0) return -1;
    }
    return m;
}
