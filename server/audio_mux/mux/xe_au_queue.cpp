#include "xe_au_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine_diag.h"

namespace {

constexpr xe_au_queue_shape kVideoShape = {
    XE_VIDEO_UNITS, XE_VIDEO_AU_MAX, XE_VIDEO_AU_MAX + XE_END_CODE_BYTES,
    "Mux video access unit size overflow (len = %d, max = %d)", "Mux video buffer overflow"};
constexpr xe_au_queue_shape kAudioShape = {
    XE_AUDIO_UNITS, XE_AUDIO_AU_MAX, 2048,
    "Mux audio access unit size overflow (len = %d, max = %d)", "Mux audio buffer overflow"};

// Timing of the producers (producer side only).
struct VideoTiming {
    double ticks_per_field = 0;
    int64_t bitrate = 0;
} g_video_timing;

struct AudioTiming {
    double ticks_per_sample = 0;
    int64_t samples = 0;
    int64_t bitrate = 0;
} g_audio_timing;

}  // namespace

xe_au_queue::xe_au_queue(const xe_au_queue_shape& shape) : shape_(shape) {}

void xe_au_queue::reset() {
    if (!units_) {
        units_ = std::make_unique<xe_au[]>(size_t(shape_.units));
        // Left as allocated: a unit's bytes are read only once written, and the pages of the ring
        // are taken as the units fill them (small pictures take little of it).
        data_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(shape_.units) *
                                                          size_t(shape_.area_size));
    }
    std::fill(units_.get(), units_.get() + shape_.units, xe_au{});
    write_.store(0, std::memory_order_relaxed);
    queued_.store(0, std::memory_order_relaxed);
    ended_.store(false, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
    last_ = open_ = 0;
    opened_unit_ = {};
    front_offset_ = 0;
    opened_ = consumed_ = 0;
}

uint8_t* xe_au_queue::reserve(char* text, int length) {
    if (length < 0 || length >= shape_.max_size) {
        std::snprintf(text, ENGINE_TEXT_SIZE, shape_.size_overflow_format, length, shape_.max_size);
        return nullptr;
    }
    const uint32_t w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= uint32_t(shape_.units)) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "%s", shape_.full_text);
        return nullptr;
    }
    return area(w);
}

void xe_au_queue::commit(const xe_au& unit) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    units_[w % shape_.units] = unit;
    last_ = w;
    write_.store(w + 1, std::memory_order_release);
    queued_.store(queued_.load(std::memory_order_relaxed) + unit.size, std::memory_order_release);
}

void xe_au_queue::append_to_last(const uint8_t* bytes, int count) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    if (w == 0) return;
    if (read_.load(std::memory_order_acquire) == w) {
        // The last unit has been sent whole: the bytes follow it as a unit of their own.
        xe_au tail = units_[last_ % shape_.units];
        tail.type = XE_AU_NONE;
        tail.header_bytes = 0;
        tail.size = count;
        std::memcpy(area(w), bytes, size_t(count));
        commit(tail);
        return;
    }
    xe_au& last = units_[last_ % shape_.units];
    std::memcpy(area(last_) + last.size, bytes, size_t(count));
    last.size += count;
    queued_.store(queued_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    if (open_ == w) {
        opened_ += count;
        opened_unit_.size += count;
    }
}

int64_t xe_au_queue::queued_bytes() const {
    return queued_.load(std::memory_order_acquire) - consumed_;
}

bool xe_au_queue::next_byte_begins(int type) const {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (front_offset_ != 0 || r == write_.load(std::memory_order_acquire)) return false;
    return units_[r % shape_.units].type == type;
}

int xe_au_queue::open_next() {
    if (open_ == write_.load(std::memory_order_acquire)) return -1;
    opened_unit_ = units_[open_ % shape_.units];
    opened_ += opened_unit_.size;
    ++open_;
    return 0;
}

int xe_au_queue::read(xe_std_buffer* std, int64_t time_offset, uint8_t* dst, int n,
                      xe_arrival* arrival) {
    if (!dst) return -1;
    const int count = int(std::min<int64_t>(std::max(n, 0), opened_ - consumed_));
    int done = 0;
    while (done < count) {
        const uint32_t r = read_.load(std::memory_order_relaxed);
        xe_au& unit = units_[r % shape_.units];
        const int piece = std::min(count - done, unit.size - front_offset_);
        xe_std_add(std, piece, time_offset + unit.dts);
        std::memcpy(dst + done, area(r) + front_offset_, size_t(piece));
        front_offset_ += piece;
        consumed_ += piece;
        done += piece;
        if (front_offset_ == unit.size) {
            const int64_t due = time_offset + unit.dts;
            const double last =
                arrival ? arrival->first_byte + (done - 1) * arrival->ticks_per_byte : 0.0;
            const bool timed = !(arrival && arrival->pictures_only && unit.type == XE_AU_NONE);
            if (arrival && timed && !arrival->late && last > double(due)) {
                arrival->late = true;
                arrival->late_unit = r;
                arrival->late_due = due;
                arrival->late_arrival = last;
            }
            unit = {};
            front_offset_ = 0;
            read_.store(r + 1, std::memory_order_release);
        }
    }
    return count;
}

xe_au_queue& xe_video_queue() {
    static xe_au_queue q(kVideoShape);
    return q;
}

xe_au_queue& xe_audio_queue() {
    static xe_au_queue q(kAudioShape);
    return q;
}

// --- Video side --------------------------------------------------------------------------------

void xe_video_queue_init(double frame_rate, int64_t bitrate) {
    xe_video_queue().reset();
    g_video_timing.ticks_per_field = 90000.0 / (2.0 * frame_rate);
    g_video_timing.bitrate = bitrate;
}

int64_t xe_video_bitrate() { return g_video_timing.bitrate; }

uint8_t* xe_video_au_reserve(char* text, int length) {
    return xe_video_queue().reserve(text, length);
}

int xe_video_au_commit(char*, int size, int display_field, int decode_field, int, int type,
                       int header_bytes) {
    const double tpf = g_video_timing.ticks_per_field;
    xe_au u{};
    u.dts = int64_t(std::floor(double(decode_field) * tpf));
    u.pts = int64_t(std::floor(double(display_field + 2) * tpf));
    u.decode_field = decode_field;
    u.display_field = display_field + 2;
    u.type = type;
    u.header_bytes = header_bytes;
    u.size = size;
    xe_video_queue().commit(u);
    return 0;
}

void xe_video_queue_end(int append_end_code) {
    static constexpr uint8_t kSequenceEnd[XE_END_CODE_BYTES] = {0x00, 0x00, 0x01, 0xB7};
    if (append_end_code) xe_video_queue().append_to_last(kSequenceEnd, XE_END_CODE_BYTES);
    xe_video_queue().end();
}

int64_t xe_video_queued_bytes() { return xe_video_queue().queued_bytes(); }
int64_t xe_video_open_bytes() { return xe_video_queue().open_bytes(); }
int64_t xe_video_open_bytes_upto(int64_t n) { return std::min(n, xe_video_open_bytes()); }
int xe_video_open_next() { return xe_video_queue().open_next(); }
int64_t xe_video_open_pts() { return xe_video_queue().opened().pts; }
int64_t xe_video_open_dts() { return xe_video_queue().opened().dts; }
int xe_video_open_type() { return xe_video_queue().opened().type; }
int xe_video_open_header_bytes() { return xe_video_queue().opened().header_bytes; }
int64_t xe_video_front_dts() { return xe_video_queue().front().dts; }
int xe_video_front_type() { return xe_video_queue().front().type; }
int xe_video_read(xe_std_buffer* std, int64_t time_offset, uint8_t* dst, int n,
                  xe_arrival* arrival) {
    return xe_video_queue().read(std, time_offset, dst, n, arrival);
}

// --- Audio side --------------------------------------------------------------------------------

void xe_audio_queue_init(int sample_rate, int64_t bitrate) {
    xe_audio_queue().reset();
    g_audio_timing.ticks_per_sample = 90000.0 / double(sample_rate);
    g_audio_timing.samples = 0;
    g_audio_timing.bitrate = bitrate;
}

int64_t xe_audio_bitrate() { return g_audio_timing.bitrate; }

uint8_t* xe_audio_au_reserve(char* text, int length) {
    return xe_audio_queue().reserve(text, length);
}

int xe_audio_au_commit(char*, int size, int samples) {
    xe_au u{};
    u.pts = u.dts = int64_t(double(g_audio_timing.samples) * g_audio_timing.ticks_per_sample);
    u.size = size;
    g_audio_timing.samples += samples;
    xe_audio_queue().commit(u);
    return 0;
}

void xe_audio_queue_end() { xe_audio_queue().end(); }
int64_t xe_audio_queued_bytes() { return xe_audio_queue().queued_bytes(); }
int64_t xe_audio_open_bytes() { return xe_audio_queue().open_bytes(); }
int xe_audio_open_next() { return xe_audio_queue().open_next(); }
int64_t xe_audio_open_pts() { return xe_audio_queue().opened().pts; }
int64_t xe_audio_front_pts() { return xe_audio_queue().front().pts; }
int xe_audio_read(xe_std_buffer* std, int64_t time_offset, uint8_t* dst, int n,
                  xe_arrival* arrival) {
    return xe_audio_queue().read(std, time_offset, dst, n, arrival);
}
