// The two access-unit queues between the producers (the picture loop for video, the audio encoder
// for audio) and the multiplexer step, the only consumer of both.
//
// Each queue is a ring of fixed data areas (128 video units of up to 524,259 bytes, 512 audio
// units of up to 2,031 bytes), allocated once and reused. A producer reserves the area of the next
// unit, fills it and commits it with its stamps; the consumer opens units ahead of the bytes it
// hands out (to find the time stamps of the units that begin inside a packet's payload) and reads
// the bytes piece by piece, entering every piece into a decoder buffer model at the unit's removal
// time. The rings are lock-free: the write count and the queued total are published by the
// producer (release) after the unit is complete, the read count by the consumer after the unit is
// consumed; every other counter belongs to one side.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "xe_std.h"

inline constexpr int XE_VIDEO_UNITS = 128;
inline constexpr int XE_AUDIO_UNITS = 512;
inline constexpr int XE_VIDEO_AU_MAX = 524260;  // a video unit is smaller than this
inline constexpr int XE_AUDIO_AU_MAX = 2032;    // an audio unit is smaller than this
inline constexpr int XE_END_CODE_BYTES = 4;     // 00 00 01 B7 appended by xe_video_queue_end

// Picture types of a unit; XE_AU_NONE marks a unit that starts no picture (an end code queued
// after the last picture was already sent), whose packets carry no time stamps.
inline constexpr int XE_AU_NONE = 0;
inline constexpr int XE_AU_I = 1;
inline constexpr int XE_AU_P = 2;
inline constexpr int XE_AU_B = 3;

// When the bytes a read hands out reach the decoder (90 kHz), and the first unit they complete
// after its removal time: a late unit, which would leave a decoder without its picture or frame.
struct xe_arrival {
    double first_byte = 0;       // arrival of the first byte handed out
    double ticks_per_byte = 0;   // each next byte arrives this much later
    bool pictures_only = false;  // video: a unit that starts no picture (an end code) has no time
    bool late = false;           // a unit completed after its removal time (the first is kept)
    uint32_t late_unit = 0;      // its number in the queue's order, from 0
    int64_t late_due = 0;        // its removal time, with the read's time offset
    double late_arrival = 0;     // the arrival of its last byte
};

struct xe_au {
    int64_t dts;  // 90 kHz ticks (audio: equal to pts)
    int64_t pts;
    int32_t decode_field;   // video: fields coded before the picture
    int32_t display_field;  // video: the picture's first field in display order, plus 2
    int32_t type;           // video: XE_AU_I/P/B; audio: XE_AU_NONE
    int32_t header_bytes;   // video: sequence and GOP headers in front of the picture
    int32_t size;
};

// One queue; the video and the audio queue differ only in their shape.
struct xe_au_queue_shape {
    int units;
    int max_size;   // units are smaller than this
    int area_size;  // data bytes per unit (room for the end code behind the largest unit)
    const char* size_overflow_format;
    const char* full_text;
};

class xe_au_queue {
  public:
    explicit xe_au_queue(const xe_au_queue_shape& shape);

    void reset();
    uint8_t* reserve(char* text, int length);
    // Publishes the reserved unit with its stamps (size included).
    void commit(const xe_au& unit);
    // Queues the bytes behind the last committed unit (or, once that unit has been consumed, as a
    // unit of their own that starts no picture). No step may run at the same time.
    void append_to_last(const uint8_t* bytes, int count);
    void end() { ended_.store(true, std::memory_order_release); }
    bool ended() const { return ended_.load(std::memory_order_acquire); }

    int64_t queued_bytes() const;
    int64_t open_bytes() const { return opened_ - consumed_; }
    int open_next();
    // The unit opened last, as it was when opened (its entry may since have been consumed).
    const xe_au& opened() const { return opened_unit_; }
    const xe_au& front() const { return units_[read_ % shape_.units]; }
    // Bytes of the front unit already handed out.
    int front_offset() const { return front_offset_; }
    // True when the next byte to hand out is the first byte of a committed unit of `type`.
    bool next_byte_begins(int type) const;
    // Hands out up to n opened bytes into `dst`, entering them into `std` at the time offset plus
    // each unit's removal time (its dts). With `arrival`, every unit whose last byte is handed out
    // here and arrives after its removal time is entered in it. The count, or -1 for a null
    // destination.
    int read(xe_std_buffer* std, int64_t time_offset, uint8_t* dst, int n,
             xe_arrival* arrival = nullptr);

    uint32_t write_count() const { return write_.load(std::memory_order_acquire); }
    uint32_t read_count() const { return read_.load(std::memory_order_acquire); }
    uint32_t open_count() const { return open_; }

  private:
    uint8_t* area(uint32_t n) { return data_.get() + size_t(n % shape_.units) * shape_.area_size; }

    xe_au_queue_shape shape_;
    std::unique_ptr<xe_au[]> units_;
    std::unique_ptr<uint8_t[]> data_;
    // Producer side.
    std::atomic<uint32_t> write_{0};
    std::atomic<int64_t> queued_{0};
    uint32_t last_ = 0;
    std::atomic<bool> ended_{false};
    // Consumer side.
    std::atomic<uint32_t> read_{0};
    uint32_t open_ = 0;
    xe_au opened_unit_{};
    int32_t front_offset_ = 0;
    int64_t opened_ = 0;
    int64_t consumed_ = 0;
};

// The engine's two queues (process-wide).
xe_au_queue& xe_video_queue();
xe_au_queue& xe_audio_queue();

// --- Video side --------------------------------------------------------------------------------
// `frame_rate` as the engine's single-precision frame rate widened; `bitrate` in bit/s.
void xe_video_queue_init(double frame_rate, int64_t bitrate);
int64_t xe_video_bitrate();
uint8_t* xe_video_au_reserve(char* text, int length);
// Stamps and queues the unit just filled: dts from the fields coded before it, pts two fields
// after its first display field. `field_count` is not used. Returns 0.
int xe_video_au_commit(char* text, int size, int display_field, int decode_field, int field_count,
                       int type, int header_bytes);
// End of the pass: with `append_end_code`, 00 00 01 B7 follows the last picture.
void xe_video_queue_end(int append_end_code);
int64_t xe_video_queued_bytes();
int64_t xe_video_open_bytes();
int64_t xe_video_open_bytes_upto(int64_t n);
int xe_video_open_next();
int64_t xe_video_open_pts();
int64_t xe_video_open_dts();
int xe_video_open_type();
int xe_video_open_header_bytes();
int64_t xe_video_front_dts();
int xe_video_front_type();
int xe_video_read(xe_std_buffer* std, int64_t time_offset, uint8_t* dst, int n,
                  xe_arrival* arrival = nullptr);

// --- Audio side --------------------------------------------------------------------------------
void xe_audio_queue_init(int sample_rate, int64_t bitrate);
int64_t xe_audio_bitrate();
uint8_t* xe_audio_au_reserve(char* text, int length);
// Stamps the unit just filled with the time of the samples committed before it. Returns 0.
int xe_audio_au_commit(char* text, int size, int samples);
void xe_audio_queue_end();
int64_t xe_audio_queued_bytes();
int64_t xe_audio_open_bytes();
int xe_audio_open_next();
int64_t xe_audio_open_pts();
int64_t xe_audio_front_pts();
int xe_audio_read(xe_std_buffer* std, int64_t time_offset, uint8_t* dst, int n,
                  xe_arrival* arrival = nullptr);
