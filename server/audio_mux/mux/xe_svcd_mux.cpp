// Super Video CD: an MPEG-2 program stream of 2,324-byte sectors, each one pack with one packet.
// The first sector carries the system header, the last one the end code. Every I picture begins
// a video packet's payload, so its sequence header lies at byte 36 of its sector, where the SVCD
// finishing step looks for it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "xe_mux.h"
#include "xe_mux_core.h"

namespace {

constexpr xe_syntax kSyntax = xe_syntax::mpeg2;
constexpr int kSector = 2324;
constexpr int kPackHeader = 14;
constexpr int kPacketHeader = 22;
constexpr int kPayload = kSector - kPackHeader - kPacketHeader;  // 2,288
constexpr int kMaxMuxRate = 6972;
constexpr int kVideoStd = 235520;
constexpr int kAudioStd = 4096;
constexpr xe_buffer_bound kVideoBound = {1, 230};
constexpr xe_buffer_bound kAudioBound = {0, 32};
constexpr int kMaxHeaderStuffing = 8;  // a short video packet fills its sector this way

struct SvcdMux {
    INolExp* writer = nullptr;
    int mux_rate = kMaxMuxRate;
    double ticks_per_byte = 0;
    double clock_ticks_per_byte = 0;
    int64_t clock_offset = 0;
    int64_t bytes_written = 0;
    int64_t sectors_written = 0;
    bool closed = false;
    bool late_in_flush = false;
    xe_mux_streams streams;
};

SvcdMux g_svcd;

int PutPacket(uint8_t* p, SvcdMux& m, bool video, int64_t now) {
    xe_mux_streams& s = m.streams;
    xe_packet_plan plan = video ? s.plan_video(kPayload, true) : s.plan_audio(kPayload);
    const int rest = kPayload - plan.payload;
    // A short video packet: up to 8 stuffing bytes in its header, but never in front of an I
    // picture, whose sequence header must stay at byte 36; there zero bytes in front of the next
    // start code fill a rest too small for a padding packet.
    int stuffing = 0, zeros = 0;
    if (video && plan.starts_i_picture) {
        if (rest < xe_min_padding(kSyntax)) zeros = rest;
    } else if (video && rest <= kMaxHeaderStuffing) {
        stuffing = rest;
    } else {
        plan.payload = xe_fit_payload(plan.payload, kPayload, xe_min_padding(kSyntax));
    }
    const int payload = plan.payload + zeros;
    int n = xe_put_packet_header(p, kSyntax, video ? XE_STREAM_VIDEO : XE_STREAM_AUDIO, payload,
                                 plan.stamps, video ? kVideoBound : kAudioBound,
                                 kPacketHeader + stuffing);
    // Bytes arrive as the pack's clock reference and the mux rate place them.
    const double first = double(m.bytes_written + kPackHeader + n) * m.ticks_per_byte +
                         double(m.clock_offset) / 300.0;
    n += video ? s.read_video(p + n, plan.payload, now, first, m.ticks_per_byte)
               : s.read_audio(p + n, plan.payload, now, first, m.ticks_per_byte);
    if (zeros) {
        std::memset(p + n, 0, size_t(zeros));
        xe_std_add(&s.video_std, zeros, s.video_offset + xe_video_open_dts());
        n += zeros;
    }
    return n;
}

bool Commit(SvcdMux& m) {
    if (!xe_mux_commit(m.writer, kSector)) return false;
    m.bytes_written += kSector;
    ++m.sectors_written;
    return true;
}

}  // namespace

int xe_svcd_mux_init(char*, INolExp* writer) {
    SvcdMux& m = g_svcd;
    m = SvcdMux{};
    m.writer = writer;
    const double byte_rate =
        double(xe_video_bitrate() + xe_audio_bitrate()) * 1.02 * 0.1269548218940052;
    // The ceiling of byte rate / 50, capped (in 64 bits: any video rate is capped, never wrapped).
    int64_t rate = int64_t(std::min(byte_rate / 50.0, double(kMaxMuxRate)));
    if (double(rate) * 50.0 != byte_rate) ++rate;
    m.mux_rate = int(std::clamp<int64_t>(rate, 1, kMaxMuxRate));
    m.ticks_per_byte = 1800.0 / m.mux_rate;
    m.clock_ticks_per_byte = 540000.0 / m.mux_rate;
    m.clock_offset = int64_t(-12.0 * m.clock_ticks_per_byte);
    const int64_t h = int64_t(double(kVideoStd) * m.ticks_per_byte * 1.0157342657342658);
    m.streams.reset(kVideoStd, kAudioStd, int64_t(0.9 * double(h)) + m.clock_offset);
    return 0;
}

int xe_svcd_mux_step(char* text, int flush) {
    SvcdMux& m = g_svcd;
    xe_mux_streams& s = m.streams;
    if (m.closed) return XE_MUX_FLUSHED;
    for (;;) {
        if (!s.start()) return XE_MUX_WAIT;
        if (m.bytes_written == 0) {
            uint8_t* p = xe_mux_allocate(m.writer, kSector);
            if (!p) return XE_MUX_WRITE_FAILED;
            int n = xe_put_pack_header(p, kSyntax, 0, m.mux_rate);
            n += xe_put_system_header(
                p + n, kSyntax, m.mux_rate, 1, 1, false,
                {{XE_STREAM_VIDEO, kVideoBound}, {XE_STREAM_AUDIO, kAudioBound}});
            xe_put_padding(p + n, kSyntax, kSector - n);
            if (!Commit(m)) return XE_MUX_WRITE_FAILED;
        }

        xe_ready ready;
        if (!s.ready(flush, kPayload, kPayload, &ready)) return XE_MUX_WAIT;
        const double t = double(m.bytes_written + 12);
        const int64_t clock = int64_t(t * m.clock_ticks_per_byte) + m.clock_offset;
        const int64_t now = int64_t(t * m.ticks_per_byte) + m.clock_offset + 1;

        uint8_t* p = xe_mux_allocate(m.writer, kSector);
        if (!p) return XE_MUX_WRITE_FAILED;
        int n = xe_put_pack_header(p, kSyntax, clock, m.mux_rate);
        if (!ready.audio && !ready.video) {
            xe_put_padding(p + n, kSyntax, kSector - 4 - n);
            xe_put_end_code(p + kSector - 4);
            if (!Commit(m)) return XE_MUX_WRITE_FAILED;
            m.closed = true;
            return m.late_in_flush ? XE_MUX_LATE : XE_MUX_FLUSHED;
        }
        const xe_pick pick = s.pick(ready, now, kPayload, kPayload);
        if (pick != xe_pick::none) n += PutPacket(p + n, m, pick == xe_pick::video, now);
        if (n < kSector) xe_put_padding(p + n, kSyntax, kSector - n);
        if (!Commit(m)) return XE_MUX_WRITE_FAILED;
        if (s.report_late(text, double(m.mux_rate) * 400.0)) {
            if (!flush) return XE_MUX_LATE;
            m.late_in_flush = true;
        }
    }
}
