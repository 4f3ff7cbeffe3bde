// The pack, system header, packet and padding syntax of ISO/IEC 11172-1 (MPEG-1 systems) and
// ISO/IEC 13818-1 program streams (MPEG-2), written once for both and for every multiplexer.
// Every writer returns the number of bytes it wrote. Bit 32 of clock references and time stamps
// is written as 0.
#pragma once

#include <cstdint>
#include <initializer_list>

enum class xe_syntax { mpeg1, mpeg2 };

inline constexpr uint8_t XE_STREAM_VIDEO = 0xE0;
inline constexpr uint8_t XE_STREAM_AUDIO = 0xC0;
inline constexpr uint8_t XE_STREAM_PADDING = 0xBE;

inline constexpr int xe_pack_header_size(xe_syntax s) { return s == xe_syntax::mpeg2 ? 14 : 12; }
// The smallest padding packet: start code and length (MPEG-1 adds its 0x0F byte).
inline constexpr int xe_min_padding(xe_syntax s) { return s == xe_syntax::mpeg2 ? 6 : 7; }

// Time stamps of one packet.
struct xe_stamps {
    bool pts = false;
    bool dts = false;
    int64_t pts_value = 0;
    int64_t dts_value = 0;
};

// A stream's buffer field: STD_buffer_scale and STD_buffer_size (units of 128 or 1,024 bytes).
struct xe_buffer_bound {
    int scale;
    int size;
};

struct xe_system_stream {
    uint8_t stream_id;
    xe_buffer_bound bound;
};

// Pack header; `clock` in 27 MHz ticks (MPEG-2) or 90 kHz ticks (MPEG-1).
int xe_put_pack_header(uint8_t* p, xe_syntax s, int64_t clock, int mux_rate);
// System header listing `streams` in the given order.
int xe_put_system_header(uint8_t* p, xe_syntax s, int rate_bound, int audio_bound, int video_bound,
                         bool csps, std::initializer_list<xe_system_stream> streams);
// A padding packet of exactly `total` bytes (at least xe_min_padding).
int xe_put_padding(uint8_t* p, xe_syntax s, int total);
// The header of an audio or video packet carrying `payload` bytes, padded with stuffing bytes to
// exactly `header_size` bytes: MPEG-2 with a P-STD buffer extension, MPEG-1 with its STD field.
int xe_put_packet_header(uint8_t* p, xe_syntax s, uint8_t stream_id, int payload,
                         const xe_stamps& stamps, xe_buffer_bound bound, int header_size);
// 00 00 01 B9.
int xe_put_end_code(uint8_t* p);
