// The general multiplexer: an MPEG-2 program stream (with the DVD settings: 2,048-byte packs) or
// an MPEG-1 system stream, one video stream 0xE0 and one audio stream 0xC0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "NolParam.h"
#include "engine_diag.h"
#include "xe_mux.h"
#include "xe_mux_core.h"

namespace {

constexpr int kAudioStdSize = 4096;
constexpr xe_buffer_bound kAudioBound = {0, 32};
constexpr int kSystemHeaderRoom = 28;  // taken from the first packet's capacity

struct PsMux {
    INolExp* writer = nullptr;
    xe_syntax syntax = xe_syntax::mpeg2;
    int64_t initial_offset = 0;
    int packet_size = 2048;
    int packets_per_pack = 1;
    int pack_header = 14;
    int packet_header = 22;
    int clock_position = 12;
    int mux_rate = 0;
    double ticks_per_byte = 0;
    double clock_ticks_per_byte = 0;
    xe_buffer_bound video_bound{};
    xe_mux_streams streams;
    int64_t bytes_written = 0;
    int packets_to_next_pack = 0;
    bool dvd = false;
    int64_t navigated_unit = -1;  // the I picture the last navigation pack stands in front of
    // The stream's clock runs over bytes_written; idle packs left out are counted in it but
    // never written.
    bool skip_idle = false;
    int64_t last_written_now = 0;
    bool late_in_flush = false;  // the closing flush found a late unit: it ends with XE_MUX_LATE
};

constexpr int64_t kMostIdleTicks = 45000;  // half a second at 90 kHz

PsMux g_ps;

// The largest video buffer a system header's 13-bit size bound states, in bytes (less the unit
// the bound adds).
constexpr int64_t kMostVideoStdBase = int64_t(8191 - 1) * 1024;

// The video buffer's size bound (units of 1,024 bytes): one unit more than the base size, which is
// fixed for MPEG-2 and grows with the rate and the VBV buffer for MPEG-1.
xe_buffer_bound VideoBound(bool mpeg2, int64_t video_bitrate, int vbv_buffer_bytes) {
    int64_t base = mpeg2 ? 229376 : 47104;
    if (!mpeg2) {
        if (video_bitrate > 1856000) base = video_bitrate * 47104 / 1856000;
        base = std::min(std::max<int64_t>(base, vbv_buffer_bytes), kMostVideoStdBase);
    }
    return {1, int((base + 1023) / 1024 + 1)};
}

// The most of a stream one packet carries: its capacity, or half the stream's decoder buffer
// where that is less (large packets), so that the buffer can take a packet while it still holds
// the access units due next. The rest of such a packet is padding.
int StreamPayload(int32_t std_size, int capacity) { return std::min(capacity, std_size / 2); }

int PutSystemHeader(uint8_t* p, const PsMux& m) {
    const xe_system_stream video = {XE_STREAM_VIDEO, m.video_bound};
    const xe_system_stream audio = {XE_STREAM_AUDIO, kAudioBound};
    if (m.syntax == xe_syntax::mpeg2)
        return xe_put_system_header(p, m.syntax, m.mux_rate, 1, 1, false, {video, audio});
    return xe_put_system_header(p, m.syntax, m.mux_rate, 1, 1, false, {audio, video});
}

// DVD navigation pack: pack header, a 24-byte system header, then the presentation control and
// the data search information packets (private stream 2), left empty for the authoring tool.
constexpr xe_buffer_bound kPrivate1Bound = {1, 58};
constexpr xe_buffer_bound kPrivate2Bound = {1, 2};
constexpr int kPciLength = 980;
constexpr int kDsiLength = 1018;

int PutNavigationPack(uint8_t* p, const PsMux& m, int64_t clock) {
    int n = xe_put_pack_header(p, m.syntax, clock, m.mux_rate);
    n += xe_put_system_header(p + n, m.syntax, m.mux_rate, 1, 1, false,
                              {{XE_STREAM_VIDEO, m.video_bound},
                               {XE_STREAM_AUDIO, kAudioBound},
                               {0xBD, kPrivate1Bound},
                               {0xBF, kPrivate2Bound}});
    const int lengths[] = {kPciLength, kDsiLength};
    for (int k = 0; k < 2; ++k) {
        p[n] = 0x00;
        p[n + 1] = 0x00;
        p[n + 2] = 0x01;
        p[n + 3] = 0xBF;
        p[n + 4] = uint8_t(lengths[k] >> 8);
        p[n + 5] = uint8_t(lengths[k]);
        std::memset(p + n + 6, 0, size_t(lengths[k]));
        p[n + 6] = uint8_t(k);  // substream 0: presentation control, 1: data search
        n += 6 + lengths[k];
    }
    return n;
}

// The unused tail of a packet: a padding packet (payloads are fitted so that it always fits).
int FillTail(uint8_t* p, const PsMux& m, int used) {
    const int rest = m.packet_size - used;
    if (rest > 0) xe_put_padding(p + used, m.syntax, rest);
    return m.packet_size;
}

// The packet of a stream at `at` bytes into the stream (where its first byte goes).
int PutStreamPacket(uint8_t* p, PsMux& m, bool video, int capacity, int64_t now, int64_t at) {
    xe_mux_streams& s = m.streams;
    const int most = StreamPayload((video ? s.video_std : s.audio_std).size, capacity);
    xe_packet_plan plan = video ? s.plan_video(most, m.dvd) : s.plan_audio(most);
    plan.payload = xe_fit_payload(plan.payload, capacity, xe_min_padding(m.syntax));
    const int header =
        xe_put_packet_header(p, m.syntax, video ? XE_STREAM_VIDEO : XE_STREAM_AUDIO, plan.payload,
                             plan.stamps, video ? m.video_bound : kAudioBound, m.packet_header);
    // A byte arrives when the clock that the pack references reaches its place in the stream.
    const double first = double(at + header) * m.ticks_per_byte + double(m.initial_offset);
    return header + (video ? s.read_video(p + header, plan.payload, now, first, m.ticks_per_byte)
                           : s.read_audio(p + header, plan.payload, now, first, m.ticks_per_byte));
}

// The end code; a DVD stream keeps its packs whole, so there it ends a last padding pack.
int WriteEndCode(PsMux& m, int64_t clock) {
    const int size = m.dvd ? m.packet_size : 4;
    uint8_t* p = xe_mux_allocate(m.writer, size);
    if (!p) return XE_MUX_WRITE_FAILED;
    if (m.dvd) {
        const int n = xe_put_pack_header(p, m.syntax, clock, m.mux_rate);
        xe_put_padding(p + n, m.syntax, size - 4 - n);
    }
    xe_put_end_code(p + size - 4);
    if (!xe_mux_commit(m.writer, size)) return XE_MUX_WRITE_FAILED;
    m.bytes_written += size;
    return XE_MUX_FLUSHED;
}

// A DVD video packet that would begin an I picture gets its navigation pack first.
bool NavigationDue(const PsMux& m) {
    const xe_au_queue& q = xe_video_queue();
    return m.dvd && q.next_byte_begins(XE_AU_I) && int64_t(q.read_count()) != m.navigated_unit;
}

// An idle pack of a variable-rate stream is left out while the gap since the last written pack
// stays within half a second.
bool IdlePackSkipped(PsMux& m, bool pack, int64_t now) {
    if (!m.skip_idle || !pack || m.packets_per_pack != 1) return false;
    if (now - m.last_written_now >= kMostIdleTicks) return false;
    m.bytes_written += m.packet_size;
    return true;
}

}  // namespace

void xe_ps_mux_skip_idle_packs(int skip) { g_ps.skip_idle = skip != 0; }

int xe_ps_check_packet_size(char* text, const char* name, int packet_size) {
    if (packet_size >= XE_PS_MIN_PACKET_SIZE && packet_size <= XE_PS_MAX_PACKET_SIZE) return 0;
    std::snprintf(text, ENGINE_TEXT_SIZE,
                  "%s[=%d] is not supported: the packet size in bytes must be %d to %d.", name,
                  packet_size, XE_PS_MIN_PACKET_SIZE, XE_PS_MAX_PACKET_SIZE);
    return -1;
}

int64_t xe_ps_mux_rate(int64_t video_bitrate, int64_t audio_bitrate, int mpeg2, int packet_size,
                       int packets_per_pack, int vbv_buffer_bytes) {
    const int pack_header = xe_pack_header_size(mpeg2 ? xe_syntax::mpeg2 : xe_syntax::mpeg1);
    const int packet_header = mpeg2 ? 22 : 20;
    const double overhead =
        1.0 + (double(pack_header) / std::max(packets_per_pack, 1) + packet_header) /
                  (double(packet_size) - packet_header);
    // A stream that fills only part of its packets takes their padding as well.
    const int capacity = packet_size - packet_header - pack_header;
    auto share = [&](int64_t bitrate, int32_t std_size) {
        const int payload = StreamPayload(std_size, capacity);
        return double(bitrate) * (payload < capacity ? double(capacity) / payload : 1.0);
    };
    const int32_t video_std = VideoBound(mpeg2, video_bitrate, vbv_buffer_bytes).size * 1024;
    const double byte_rate =
        (share(video_bitrate, video_std) + share(audio_bitrate, kAudioStdSize)) * 1.02 * overhead /
        8.0;
    // The ceiling of byte rate / 50, in 64 bits (a rate too large for the pack header is
    // refused by the caller, never wrapped).
    const double units = std::min(byte_rate * 0.02, 1e15);
    int64_t rate = int64_t(units);
    if (double(rate) * 50.0 != byte_rate) ++rate;
    return std::max<int64_t>(rate, 1);
}

namespace {

// What the set-up and the rate control's view of the video buffer share: the packets' sizes and
// timing and how much of each stream one packet carries.
struct PsShape {
    xe_syntax syntax = xe_syntax::mpeg2;
    int packet_size = 2048;
    int pack_header = 14;
    int packet_header = 22;
    int capacity = 0;  // of a packet with a pack header
    bool dvd = false;
    xe_buffer_bound video_bound{};
    int32_t video_std = 0;
    int64_t needed_rate = 0;  // the mux rate both streams need (DVD's cap not applied)
    int64_t mux_rate = 0;
    double ticks_per_byte = 0;
    int video_payload = 0;  // the most of a stream one packet carries
    int audio_payload = 0;
};

PsShape ShapeOf(int mpeg2, int packet_size, int packets_per_pack, int vbv_buffer_bytes, int dvd,
                int64_t video_bitrate, int64_t audio_bitrate) {
    PsShape s;
    s.syntax = mpeg2 ? xe_syntax::mpeg2 : xe_syntax::mpeg1;
    s.packet_size = packet_size;
    s.pack_header = xe_pack_header_size(s.syntax);
    s.packet_header = mpeg2 ? 22 : 20;
    s.capacity = packet_size - s.packet_header - s.pack_header;
    s.dvd = xe_ps_dvd_stream(mpeg2, packet_size, dvd);
    s.video_bound = VideoBound(mpeg2, video_bitrate, vbv_buffer_bytes);
    s.video_std = s.video_bound.size * 1024;
    s.needed_rate = xe_ps_mux_rate(video_bitrate, audio_bitrate, mpeg2, packet_size,
                                   packets_per_pack, vbv_buffer_bytes);
    s.mux_rate = s.dvd ? std::min<int64_t>(s.needed_rate, XE_DVD_MUX_RATE) : s.needed_rate;
    s.ticks_per_byte = 1800.0 / double(s.mux_rate);
    s.video_payload = StreamPayload(s.video_std, s.capacity);
    s.audio_payload = StreamPayload(kAudioStdSize, s.capacity);
    return s;
}

// The fullest the multiplexer keeps the video buffer: it sends a video packet only while the
// buffer has room for the whole payload.
int64_t MostVideoContent(const PsShape& s) { return s.video_std - s.video_payload; }

// Packets the audio buffer takes before its first frame is due.
int AudioPrefillPackets(const PsShape& s) { return kAudioStdSize / s.audio_payload; }

// The first picture's decoding time from the stream's start (90 kHz): 90 % of the time the video
// buffer takes to fill at the mux rate, or later where the packs need longer to bring the buffer
// what the encoder's buffer model holds then, the pass's VBV buffer (as much of it as the
// multiplexer keeps): behind the system header's packet, a DVD's navigation pack and the audio
// packets the audio buffer takes first, with one packet to spare. A decoder that started earlier
// would want pictures the packs have not yet brought.
int64_t StartDelay(const PsShape& s, int vbv_buffer_bytes) {
    const double part = std::trunc(double(s.video_std) / double(s.capacity) *
                                   double(s.packet_size) * s.ticks_per_byte);
    const int64_t content = std::min<int64_t>(std::max(vbv_buffer_bytes, 0), MostVideoContent(s));
    const int64_t packets = 1 + (s.dvd ? 1 : 0) + AudioPrefillPackets(s) +
                            (content + s.video_payload - 1) / s.video_payload + 1;
    const double filled = std::ceil(double(packets * s.packet_size) * s.ticks_per_byte);
    return std::max(int64_t(0.9 * part), int64_t(filled));
}

}  // namespace

int xe_ps_mux_init(char* text, INolExp* writer, int mpeg2, int64_t initial_offset, int packet_size,
                   int packets_per_pack, int vbv_buffer_bytes, int dvd) {
    if (xe_ps_check_packet_size(text, "xe_ps_pkt_siz", packet_size) != 0) return -1;
    const PsShape shape = ShapeOf(mpeg2, packet_size, packets_per_pack, vbv_buffer_bytes, dvd,
                                  xe_video_bitrate(), xe_audio_bitrate());
    if (shape.needed_rate > XE_MAX_MUX_RATE) {
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "Video at %lld bit/s and audio at %lld bit/s are not supported: they need "
                      "a mux rate of %lld (units of 50 bytes a second) and a pack header states "
                      "at most %lld.",
                      (long long)xe_video_bitrate(), (long long)xe_audio_bitrate(),
                      (long long)shape.needed_rate, (long long)XE_MAX_MUX_RATE);
        return -1;
    }
    PsMux& m = g_ps;
    m = PsMux{};
    m.writer = writer;
    m.syntax = shape.syntax;
    m.initial_offset = initial_offset;
    m.packet_size = packet_size;
    m.packets_per_pack = std::max(packets_per_pack, 1);
    m.pack_header = shape.pack_header;
    m.packet_header = shape.packet_header;
    m.clock_position = mpeg2 ? 12 : 9;
    m.dvd = shape.dvd;
    m.video_bound = shape.video_bound;
    m.mux_rate = int(shape.mux_rate);
    m.ticks_per_byte = shape.ticks_per_byte;
    m.clock_ticks_per_byte = mpeg2 ? 540000.0 / m.mux_rate : m.ticks_per_byte;
    m.streams.reset(shape.video_std, kAudioStdSize,
                    StartDelay(shape, vbv_buffer_bytes) + initial_offset);
    return 0;
}

bool xe_ps_video_delivery(const engine_param_block& p, xe_video_delivery* d) {
    const bool general = p.xe_exec_mode == XE_EXEC_MODE_PS || p.xe_exec_mode == XE_EXEC_MODE_TS ||
                         p.xe_exec_mode == XE_EXEC_MODE_MPEG1_SYSTEM;
    if (!general || !p.xe_file_enable) return false;
    if (p.xe_ps_pkt_siz < XE_PS_MIN_PACKET_SIZE || p.xe_ps_pkt_siz > XE_PS_MAX_PACKET_SIZE)
        return false;
    const int mpeg2 = p.xe_exec_mode != XE_EXEC_MODE_MPEG1_SYSTEM;
    const int64_t audio = p.ae_exec_mode == AE_EXEC_MODE_MPG ? int64_t(p.ae_mpg_brate) * 1000 : 0;
    const PsShape s = ShapeOf(mpeg2, p.xe_ps_pkt_siz, 1, p.ve_VBV_buffer_size_idx * 2048, p.ve_DVD,
                              xe_mux_video_bitrate(p), audio);
    if (s.needed_rate > XE_MAX_MUX_RATE) return false;
    // Every packet that carries no audio carries video while the video waits; the audio takes
    // its rate in whole packets. 0.5 % is kept back for the rounding of the packets' order.
    const double packets = double(s.mux_rate) * 50.0 / double(s.packet_size);
    const double audio_packets = double(audio) / 8.0 / double(s.audio_payload);
    d->bitrate = std::max(packets - audio_packets, 0.0) * s.video_payload * 8.0 * 0.995;
    // The packs bring the video up to this many packets behind an even flow at that rate: the
    // audio buffer's packets sent ahead of their time, the packet in flight and one more.
    const int64_t behind = int64_t(AudioPrefillPackets(s) + 2) * s.video_payload;
    d->most_bytes = double(std::max<int64_t>(MostVideoContent(s) - behind, 0));
    d->i_picture_bytes = s.dvd ? 2.0 * s.video_payload : 0.0;
    return true;
}

int xe_ps_mux_step(char* text, int flush) {
    PsMux& m = g_ps;
    xe_mux_streams& s = m.streams;
    for (;;) {
        if (!s.start()) return XE_MUX_WAIT;

        int capacity = m.packet_size - m.packet_header;
        const bool pack = m.packets_to_next_pack - 1 <= 0;
        if (pack) capacity -= m.pack_header;
        const bool first = m.bytes_written == 0;
        if (first) capacity -= kSystemHeaderRoom;

        const int video_payload = StreamPayload(s.video_std.size, capacity);
        const int audio_payload = StreamPayload(s.audio_std.size, capacity);
        xe_ready ready;
        if (!s.ready(flush, video_payload, audio_payload, &ready)) return XE_MUX_WAIT;

        const double x = double(m.bytes_written + m.clock_position);
        const int64_t clock = int64_t(x * m.clock_ticks_per_byte) + m.initial_offset;
        const int64_t now = int64_t(x * m.ticks_per_byte) + m.initial_offset + 1;
        if (!ready.audio && !ready.video) {
            const int end = WriteEndCode(m, clock);
            return end == XE_MUX_FLUSHED && m.late_in_flush ? XE_MUX_LATE : end;
        }
        const xe_pick pick = s.pick(ready, now, video_payload, audio_payload);

        const bool navigation = m.dvd && (first || (pick == xe_pick::video && NavigationDue(m)));
        if (pick == xe_pick::none && !first && !navigation && IdlePackSkipped(m, pack, now))
            continue;
        uint8_t* p = xe_mux_allocate(m.writer, m.packet_size);
        if (!p) return XE_MUX_WRITE_FAILED;
        m.last_written_now = now;
        int used = 0;
        if (navigation) {
            used = PutNavigationPack(p, m, clock);
            m.navigated_unit = xe_video_queue().read_count();
            m.packets_to_next_pack = m.packets_per_pack;
        } else {
            if (pack) {
                used += xe_put_pack_header(p, m.syntax, clock, m.mux_rate);
                m.packets_to_next_pack = m.packets_per_pack;
            } else {
                --m.packets_to_next_pack;
            }
            if (first)
                used += PutSystemHeader(p + used, m);
            else if (pick != xe_pick::none)
                used += PutStreamPacket(p + used, m, pick == xe_pick::video, capacity, now,
                                        m.bytes_written + used);
        }
        FillTail(p, m, used);
        if (!xe_mux_commit(m.writer, m.packet_size)) return XE_MUX_WRITE_FAILED;
        m.bytes_written += m.packet_size;
        // A late unit ends the pass; the closing flush still ends the stream as a stream ends.
        if (s.report_late(text, double(m.mux_rate) * 400.0)) {
            if (!flush) return XE_MUX_LATE;
            m.late_in_flush = true;
        }
    }
}
