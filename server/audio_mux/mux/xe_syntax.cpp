#include "xe_syntax.h"

#include <cstring>

namespace {

int PutStartCode(uint8_t* p, uint8_t code) {
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = code;
    return 4;
}

void Put16(uint8_t* p, int v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// '0010' / '0011' / '0001' prefix, then 33 bits in the 3 + 15 + 15 form with markers.
int PutTimeStamp(uint8_t* p, int prefix, int64_t t) {
    const uint64_t v = uint64_t(t) & 0xFFFFFFFFull;  // bit 32 written as 0
    p[0] = uint8_t((prefix << 4) | ((v >> 29) & 0x0E) | 1);
    p[1] = uint8_t(v >> 22);
    p[2] = uint8_t(((v >> 14) & 0xFE) | 1);
    p[3] = uint8_t(v >> 7);
    p[4] = uint8_t(((v << 1) & 0xFE) | 1);
    return 5;
}

// marker, 22 bits, marker.
void PutRate(uint8_t* p, int rate) {
    p[0] = uint8_t(0x80 | ((rate >> 15) & 0x7F));
    p[1] = uint8_t(rate >> 7);
    p[2] = uint8_t(((rate & 0x7F) << 1) | 1);
}

int PutBound(uint8_t* p, xe_buffer_bound b) {
    p[0] = uint8_t(0x40 | (b.scale << 5) | ((b.size >> 8) & 0x1F));
    p[1] = uint8_t(b.size);
    return 2;
}

}  // namespace

int xe_put_pack_header(uint8_t* p, xe_syntax s, int64_t clock, int mux_rate) {
    PutStartCode(p, 0xBA);
    if (s == xe_syntax::mpeg1) {
        PutTimeStamp(p + 4, 0x2, clock);
        PutRate(p + 9, mux_rate);
        return 12;
    }
    const uint64_t base = uint64_t(clock / 300) & 0xFFFFFFFFull;
    const uint32_t ext = uint32_t(clock % 300);
    p[4] = uint8_t(0x40 | ((base >> 27) & 0x38) | 0x04 | ((base >> 28) & 0x03));
    p[5] = uint8_t(base >> 20);
    p[6] = uint8_t(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    p[7] = uint8_t(base >> 5);
    p[8] = uint8_t(((base << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
    p[9] = uint8_t(((ext << 1) & 0xFE) | 1);
    p[10] = uint8_t(mux_rate >> 14);
    p[11] = uint8_t(mux_rate >> 6);
    p[12] = uint8_t(((mux_rate << 2) & 0xFC) | 0x03);
    p[13] = 0xF8;
    return 14;
}

int xe_put_system_header(uint8_t* p, xe_syntax s, int rate_bound, int audio_bound, int video_bound,
                         bool csps, std::initializer_list<xe_system_stream> streams) {
    PutStartCode(p, 0xBB);
    Put16(p + 4, 6 + 3 * int(streams.size()));
    PutRate(p + 6, rate_bound);
    p[9] = uint8_t((audio_bound << 2) | (csps ? 1 : 0));
    p[10] = uint8_t(0xE0 | video_bound);
    p[11] = s == xe_syntax::mpeg2 ? 0x7F : 0xFF;
    int n = 12;
    for (const xe_system_stream& st : streams) {
        p[n] = st.stream_id;
        p[n + 1] = uint8_t(0xC0 | (st.bound.scale << 5) | ((st.bound.size >> 8) & 0x1F));
        p[n + 2] = uint8_t(st.bound.size);
        n += 3;
    }
    return n;
}

int xe_put_padding(uint8_t* p, xe_syntax s, int total) {
    PutStartCode(p, XE_STREAM_PADDING);
    Put16(p + 4, total - 6);
    std::memset(p + 6, 0xFF, size_t(total - 6));
    if (s == xe_syntax::mpeg1) p[6] = 0x0F;
    return total;
}

int xe_put_packet_header(uint8_t* p, xe_syntax s, uint8_t stream_id, int payload,
                         const xe_stamps& stamps, xe_buffer_bound bound, int header_size) {
    PutStartCode(p, stream_id);
    Put16(p + 4, header_size - 6 + payload);
    const int stamp_bytes = stamps.pts ? (stamps.dts ? 10 : 5) : 0;
    int n = 6;
    if (s == xe_syntax::mpeg2) {
        p[6] = 0x81;
        p[7] = uint8_t((stamps.pts ? 0x80 : 0) | (stamps.dts ? 0x40 : 0) | 0x01);
        p[8] = uint8_t(header_size - 9);
        n = 9;
        if (stamps.pts) n += PutTimeStamp(p + n, stamps.dts ? 0x3 : 0x2, stamps.pts_value);
        if (stamps.dts) n += PutTimeStamp(p + n, 0x1, stamps.dts_value);
        p[n++] = 0x1E;  // PES extension: P-STD buffer field only
        n += PutBound(p + n, bound);
        std::memset(p + n, 0xFF, size_t(header_size - n));
        return header_size;
    }
    const int stuffing = header_size - (6 + 2 + (stamp_bytes ? stamp_bytes : 1));
    std::memset(p + n, 0xFF, size_t(stuffing));
    n += stuffing;
    n += PutBound(p + n, bound);
    if (stamps.pts) n += PutTimeStamp(p + n, stamps.dts ? 0x3 : 0x2, stamps.pts_value);
    if (stamps.dts) n += PutTimeStamp(p + n, 0x1, stamps.dts_value);
    if (!stamps.pts) p[n++] = 0x0F;
    return n;
}

int xe_put_end_code(uint8_t* p) { return PutStartCode(p, 0xB9); }
