// The general multiplexer: an MPEG-2 program stream (with the DVD settings: 2,048-byte packs) or
// an MPEG-1 system stream, one video stream 0xE0 and one audio stream 0xC0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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

int PutStreamPacket(uint8_t* p, PsMux& m, bool video, int capacity, int64_t now) {
    xe_mux_streams& s = m.streams;
    const int most = StreamPayload((video ? s.video_std : s.audio_std).size, capacity);
    xe_packet_plan plan = video ? s.plan_video(most, m.dvd) : s.plan_audio(most);
    plan.payload = xe_fit_payload(plan.payload, capacity, xe_min_padding(m.syntax));
    const int header =
        xe_put_packet_header(p, m.syntax, video ? XE_STREAM_VIDEO : XE_STREAM_AUDIO, plan.payload,
                             plan.stamps, video ? m.video_bound : kAudioBound, m.packet_header);
    return header + (video ? s.read_video(p + header, plan.payload, now)
                           : s.read_audio(p + header, plan.payload, now));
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

int xe_ps_mux_init(char* text, INolExp* writer, int mpeg2, int64_t initial_offset, int packet_size,
                   int packets_per_pack, int vbv_buffer_bytes, int dvd) {
    if (xe_ps_check_packet_size(text, "xe_ps_pkt_siz", packet_size) != 0) return -1;
    const int64_t mux_rate = xe_ps_mux_rate(xe_video_bitrate(), xe_audio_bitrate(), mpeg2,
                                            packet_size, packets_per_pack, vbv_buffer_bytes);
    if (mux_rate > XE_MAX_MUX_RATE) {
        std::snprintf(text, ENGINE_TEXT_SIZE,
                      "Video at %lld bit/s and audio at %lld bit/s are not supported: they need "
                      "a mux rate of %lld (units of 50 bytes a second) and a pack header states "
                      "at most %lld.",
                      (long long)xe_video_bitrate(), (long long)xe_audio_bitrate(),
                      (long long)mux_rate, (long long)XE_MAX_MUX_RATE);
        return -1;
    }
    PsMux& m = g_ps;
    m = PsMux{};
    m.writer = writer;
    m.syntax = mpeg2 ? xe_syntax::mpeg2 : xe_syntax::mpeg1;
    m.initial_offset = initial_offset;
    m.packet_size = packet_size;
    m.packets_per_pack = std::max(packets_per_pack, 1);
    m.pack_header = xe_pack_header_size(m.syntax);
    m.packet_header = mpeg2 ? 22 : 20;
    m.clock_position = mpeg2 ? 12 : 9;
    m.dvd = xe_ps_dvd_stream(mpeg2, packet_size, dvd);

    m.video_bound = VideoBound(mpeg2, xe_video_bitrate(), vbv_buffer_bytes);
    const int32_t video_std = m.video_bound.size * 1024;

    m.mux_rate = int(m.dvd ? std::min<int64_t>(mux_rate, XE_DVD_MUX_RATE) : mux_rate);
    m.ticks_per_byte = 1800.0 / m.mux_rate;
    m.clock_ticks_per_byte = mpeg2 ? 540000.0 / m.mux_rate : m.ticks_per_byte;

    const double fill =
        std::trunc(double(video_std) / double(packet_size - m.packet_header - m.pack_header) *
                   packet_size * m.ticks_per_byte);
    const int64_t delay = int64_t(0.9 * fill) + initial_offset;
    m.streams.reset(video_std, kAudioStdSize, delay);
    return 0;
}

int xe_ps_mux_step(char*, int flush) {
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
        if (!ready.audio && !ready.video) return WriteEndCode(m, clock);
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
                used += PutStreamPacket(p + used, m, pick == xe_pick::video, capacity, now);
        }
        FillTail(p, m, used);
        if (!xe_mux_commit(m.writer, m.packet_size)) return XE_MUX_WRITE_FAILED;
        m.bytes_written += m.packet_size;
    }
}
