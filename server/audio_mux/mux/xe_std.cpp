#include "xe_std.h"

#include <algorithm>
#include <cstring>

void xe_std_init(xe_std_buffer* b, const char* name, int32_t size) {
    std::memset(b, 0, sizeof(*b));
    b->name = name;
    b->size = size;
    b->free = size;
}

int32_t xe_std_add(xe_std_buffer* b, int32_t bytes, int64_t removal_time) {
    if (bytes <= 0) return b->free;
    b->free -= bytes;
    xe_std_entry& last = b->ring[b->last];
    if (b->count > 0 && (last.removal_time == removal_time || b->count == XE_STD_RING)) {
        last.bytes += bytes;
        last.removal_time = std::max(last.removal_time, removal_time);
        return b->free;
    }
    b->ring[b->tail] = {bytes, removal_time};
    b->last = b->tail;
    b->tail = (b->tail + 1) % XE_STD_RING;
    ++b->count;
    return b->free;
}

int32_t xe_std_remove_until(xe_std_buffer* b, int64_t time) {
    while (b->count > 0) {
        xe_std_entry& e = b->ring[b->head];
        if (e.removal_time >= time || e.bytes <= 0) break;
        b->free += e.bytes;
        e = {};
        --b->count;
        b->head = (b->head + 1) % XE_STD_RING;
    }
    return b->free;
}
