// The system target decoder's input buffer of one elementary stream, as the multiplexers model
// it: bytes enter when the access-unit queues hand them out and leave at their removal (decoding)
// time. A multiplexer asks before every packet how many bytes would be free when it arrives.
#pragma once

#include <cstdint>

inline constexpr int XE_STD_RING = 1024;

struct xe_std_entry {
    int32_t bytes;
    int64_t removal_time;  // 90 kHz ticks
};

struct xe_std_buffer {
    const char* name;  // "Audio" or "Video"
    int32_t size;      // bytes
    int32_t free;      // size minus bytes entered and not yet removed (may become negative)
    int32_t count;     // pending entries
    int32_t head;      // oldest pending entry
    int32_t tail;      // where the next new entry goes
    int32_t last;      // the entry written most recently
    xe_std_entry ring[XE_STD_RING];
};

void xe_std_init(xe_std_buffer* b, const char* name, int32_t size);
// Enters `bytes` due at `removal_time`; returns free afterwards. Bytes due at the same time as the
// entry written last join it. With the ring full, the last entry takes the bytes and the later of
// the two times, so that the model never frees bytes before they are due.
int32_t xe_std_add(xe_std_buffer* b, int32_t bytes, int64_t removal_time);
// Removes every pending entry due strictly before `time`; returns free afterwards.
int32_t xe_std_remove_until(xe_std_buffer* b, int64_t time);
