// Video CD: an MPEG-1 system stream of 2,324-byte sectors (CD-ROM XA Mode 2 Form 2 user data),
// 75 a second, each one pack with one packet. Two header sectors open the stream (one system
// header for each stream); a sector with the end code closes it.
#include <cstring>

#include "xe_mux.h"
#include "xe_mux_core.h"

namespace {

constexpr xe_syntax kSyntax = xe_syntax::mpeg1;
constexpr int kSector = 2324;
constexpr int kMuxRate = 3528;  // 176,400 bytes a second
constexpr double kTicksPerByte = 1800.0 / kMuxRate;
constexpr int kClockPosition = 9;       // of the pack header's clock reference
constexpr int64_t kFirstClock = 36000;  // 90 kHz
constexpr int64_t kClockPerSector = 1200;
constexpr int64_t kTimeOffset = 62400;
constexpr int kVideoStd = 47104;
constexpr int kAudioStd = 4096;
constexpr xe_buffer_bound kVideoBound = {1, 46};
constexpr xe_buffer_bound kAudioBound = {0, 32};
constexpr int kVideoHeader = 18;                               // packet header of a video sector
constexpr int kAudioHeader = 13;                               // packet header of an audio sector
constexpr int kVideoPayload = kSector - 12 - kVideoHeader;     // 2,294
constexpr int kAudioPack = 2304;                               // audio sectors end in 20 zero bytes
constexpr int kAudioPayload = kAudioPack - 12 - kAudioHeader;  // 2,279

struct VcdMux {
    INolExp* writer = nullptr;
    int64_t clock = kFirstClock;
    int64_t bytes_written = 0;
    bool header_sectors_written = false;
    bool closed = false;
    bool late_in_flush = false;
    xe_mux_streams streams;
};

VcdMux g_vcd;

int PutHeaderSector(uint8_t* p, int64_t clock, bool video) {
    int n = xe_put_pack_header(p, kSyntax, clock, kMuxRate);
    if (video)
        n += xe_put_system_header(p + n, kSyntax, kMuxRate, 0, 1, true,
                                  {{XE_STREAM_VIDEO, kVideoBound}});
    else
        n += xe_put_system_header(p + n, kSyntax, kMuxRate, 1, 0, true,
                                  {{XE_STREAM_AUDIO, kAudioBound}});
    return n + xe_put_padding(p + n, kSyntax, kSector - n);
}

// One stream's packet of a data sector, its tail padded up to `pack_end`.
void PutStreamSector(uint8_t* p, VcdMux& m, bool video, int64_t clock) {
    xe_mux_streams& s = m.streams;
    const int capacity = video ? kVideoPayload : kAudioPayload;
    const int header = video ? kVideoHeader : kAudioHeader;
    const int pack_end = video ? kSector : kAudioPack;
    xe_packet_plan plan = video ? s.plan_video(capacity, false) : s.plan_audio(capacity);
    plan.payload = xe_fit_payload(plan.payload, capacity, xe_min_padding(kSyntax));
    int n = xe_put_pack_header(p, kSyntax, clock, kMuxRate);
    n += xe_put_packet_header(p + n, kSyntax, video ? XE_STREAM_VIDEO : XE_STREAM_AUDIO,
                              plan.payload, plan.stamps, video ? kVideoBound : kAudioBound, header);
    // The pack's clock reference is the arrival of its ninth byte; the rest follow at the mux
    // rate.
    const double first = double(clock) + double(n - kClockPosition) * kTicksPerByte;
    n += video ? s.read_video(p + n, plan.payload, clock, first, kTicksPerByte)
               : s.read_audio(p + n, plan.payload, clock, first, kTicksPerByte);
    if (n < pack_end) xe_put_padding(p + n, kSyntax, pack_end - n);
    std::memset(p + pack_end, 0, size_t(kSector - pack_end));
}

void PutPaddingSector(uint8_t* p, int64_t clock) {
    const int n = xe_put_pack_header(p, kSyntax, clock, kMuxRate);
    xe_put_padding(p + n, kSyntax, kSector - n);
}

void PutClosingSector(uint8_t* p, int64_t clock) {
    const int n = xe_put_pack_header(p, kSyntax, clock, kMuxRate);
    xe_put_padding(p + n, kSyntax, kSector - 4 - n);
    xe_put_end_code(p + kSector - 4);
}

bool Commit(VcdMux& m, int size) {
    if (!xe_mux_commit(m.writer, size)) return false;
    m.bytes_written += size;
    return true;
}

}  // namespace

int xe_vcd_mux_init(char*, INolExp* writer) {
    g_vcd = VcdMux{};
    g_vcd.writer = writer;
    g_vcd.streams.reset(kVideoStd, kAudioStd, kTimeOffset);
    return 0;
}

int xe_vcd_mux_step(char* text, int flush) {
    VcdMux& m = g_vcd;
    xe_mux_streams& s = m.streams;
    if (m.closed) return XE_MUX_FLUSHED;
    for (;;) {
        if (!s.start()) return XE_MUX_WAIT;
        if (!m.header_sectors_written) {
            uint8_t* p = xe_mux_allocate(m.writer, 2 * kSector);
            if (!p) return XE_MUX_WRITE_FAILED;
            PutHeaderSector(p, m.clock, true);
            PutHeaderSector(p + kSector, m.clock + kClockPerSector, false);
            m.clock += 2 * kClockPerSector;
            if (!Commit(m, 2 * kSector)) return XE_MUX_WRITE_FAILED;
            m.header_sectors_written = true;
        }

        xe_ready ready;
        if (!s.ready(flush, kVideoPayload, kAudioPayload, &ready)) return XE_MUX_WAIT;
        const int64_t clock = m.clock;
        uint8_t* p = xe_mux_allocate(m.writer, kSector);
        if (!p) return XE_MUX_WRITE_FAILED;
        m.clock += kClockPerSector;
        if (!ready.audio && !ready.video) {
            PutClosingSector(p, clock);
            if (!Commit(m, kSector)) return XE_MUX_WRITE_FAILED;
            m.closed = true;
            return m.late_in_flush ? XE_MUX_LATE : XE_MUX_FLUSHED;
        }
        const xe_pick pick = s.pick(ready, clock, kVideoPayload, kAudioPayload);
        if (pick != xe_pick::none)
            PutStreamSector(p, m, pick == xe_pick::video, clock);
        else
            PutPaddingSector(p, clock);
        if (!Commit(m, kSector)) return XE_MUX_WRITE_FAILED;
        if (s.report_late(text, double(kMuxRate) * 400.0)) {
            if (!flush) return XE_MUX_LATE;
            m.late_in_flush = true;
        }
    }
}
