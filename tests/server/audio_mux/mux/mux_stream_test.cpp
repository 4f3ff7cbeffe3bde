// The multiplexers on built elementary streams, read back by the independent stream checker.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "NolParam.h"
#include "engine_param_block.h"
#include "mux_fixtures.h"
#include "stream_check.h"
#include "xe_au_queue.h"
#include "xe_mux.h"

namespace muxtest {
namespace {

void ExpectClean(const StreamCheck& c) {
    for (const std::string& e : c.errors) ADD_FAILURE() << e;
    EXPECT_EQ(c.video_overflow, 0);
    EXPECT_EQ(c.audio_overflow, 0);
    EXPECT_EQ(c.late_units, 0);
    EXPECT_TRUE(c.gap_offsets.empty() || c.gap_offsets.size() % 20 == 0);
}

MuxResult Mux(const VideoEs& v, const AudioEs& a, MuxMode mode, bool dvd = false) {
    MuxOptions o;
    o.mode = mode;
    o.dvd = dvd;
    MuxResult r = RunMux(v, a, o);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.flush_result, XE_MUX_FLUSHED);
    return r;
}

int Read16(const std::vector<uint8_t>& d, size_t i) { return d[i] << 8 | d[i + 1]; }

bool CodeAt(const std::vector<uint8_t>& d, size_t i, uint8_t code) {
    return i + 4 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code;
}

// The 90 kHz clock of the MPEG-1 pack starting at `s`.
int64_t PackClock(const std::vector<uint8_t>& d, size_t s) {
    const uint8_t* p = d.data() + s + 4;
    return int64_t(p[0] & 0x0E) << 29 | int64_t(p[1]) << 22 | int64_t(p[2] & 0xFE) << 14 |
           int64_t(p[3]) << 7 | p[4] >> 1;
}

// --- Every multiplexer over a table of picture sizes ---------------------------------------------

struct MuxCase {
    const char* name;
    MuxMode mode;
    bool dvd;
    SyntheticVideo video;
    int sample_rate;
};

void PrintTo(const MuxCase& c, std::ostream* os) { *os << c.name; }

SyntheticVideo Video(bool mpeg2, int i, int p, int b, int jitter, int gop = 15) {
    SyntheticVideo s;
    s.mpeg2 = mpeg2;
    s.i_size = i;
    s.p_size = p;
    s.b_size = b;
    s.size_jitter = jitter;
    s.gop = gop;
    s.pictures = 75;
    if (!mpeg2) {
        s.bit_rate = 1150000;
        s.vbv_bytes = 40960;
    }
    return s;
}

SyntheticVideo Svcd(int i, int p, int b, int jitter, int gop = 15) {
    SyntheticVideo s = Video(true, i, p, b, jitter, gop);
    s.bit_rate = 2500000;
    s.scan_user_data = true;
    return s;
}

const MuxCase kCases[] = {
    {"ProgramStream", MuxMode::program, false, Video(true, 60000, 25000, 10000, 0), 48000},
    {"ProgramStreamOddSizes", MuxMode::program, false, Video(true, 50000, 21000, 9000, 4001),
     48000},
    {"Dvd", MuxMode::program, true, Video(true, 60000, 25000, 10000, 2999), 48000},
    {"DvdShortGops", MuxMode::program, true, Video(true, 9000, 3000, 1500, 997, 4), 48000},
    {"SystemStream", MuxMode::system, false, Video(false, 12000, 4500, 2000, 1501), 44100},
    {"Vcd", MuxMode::vcd, false, Video(false, 12000, 4500, 2000, 0), 44100},
    {"VcdOddSizes", MuxMode::vcd, false, Video(false, 11000, 4000, 1800, 2297), 44100},
    {"Svcd", MuxMode::svcd, false, Svcd(25000, 10000, 4000, 0), 44100},
    {"SvcdOddSizes", MuxMode::svcd, false, Svcd(20000, 8000, 3000, 2291), 44100},
    {"SvcdShortGops", MuxMode::svcd, false, Svcd(1500, 300, 200, 2297, 3), 44100},
};

class MuxLayoutTest : public ::testing::TestWithParam<MuxCase> {};

TEST_P(MuxLayoutTest, StreamKeepsTheDecoderTiming) {
    const MuxCase& c = GetParam();
    const VideoEs v = MakeVideo(c.video);
    const AudioEs a = MakeAudio(AudioFramesFor(v, c.sample_rate), c.sample_rate);
    const MuxResult r = Mux(v, a, c.mode, c.dvd);
    const StreamCheck check = CheckStream(r.stream);
    ExpectClean(check);
    EXPECT_EQ(r.late_packets, 0);
    ASSERT_EQ(check.video.size(), v.units.size());
    ASSERT_EQ(check.audio.size(), a.frames.size());
    // The first audio frame is presented with the first picture.
    ASSERT_TRUE(check.video[0].stamped && check.audio[0].stamped);
    EXPECT_EQ(check.audio[0].pts, check.video[0].pts);
    // Every picture's decoding time follows from the first one.
    for (size_t k = 0; k < check.video.size(); ++k) {
        if (!check.video[k].stamped) continue;
        EXPECT_NEAR(double(check.video[k].dts - check.video[0].dts),
                    double(v.units[k].decode_field) * 45000.0 / v.frame_rate, 1.0);
    }
}

TEST_P(MuxLayoutTest, PacksHaveTheModesSize) {
    const MuxCase& c = GetParam();
    const VideoEs v = MakeVideo(c.video);
    const MuxResult r =
        Mux(v, MakeAudio(AudioFramesFor(v, c.sample_rate), c.sample_rate), c.mode, c.dvd);
    const StreamCheck check = CheckStream(r.stream);
    const int size = c.mode == MuxMode::vcd || c.mode == MuxMode::svcd ? 2324 : 2048;
    const bool whole = c.dvd || size == 2324;  // the general stream ends in a bare end code
    EXPECT_EQ(r.stream.size() % size, whole ? 0u : 4u);
    for (size_t k = 0; k + 1 < check.pack_sizes.size(); ++k)
        ASSERT_EQ(check.pack_sizes[k], size) << "pack " << k;
    // Bytes outside packets only where VCD audio sectors end in 20 zero bytes.
    for (int64_t g : check.gap_offsets) {
        ASSERT_EQ(c.mode, MuxMode::vcd) << "gap at " << g;
        ASSERT_GE(g % 2324, 2304);
    }
}

TEST_P(MuxLayoutTest, EveryIPictureOfAnSvcdOrDvdBeginsAPacket) {
    const MuxCase& c = GetParam();
    if (c.mode != MuxMode::svcd && !c.dvd) GTEST_SKIP() << "I pictures may begin anywhere";
    const VideoEs v = MakeVideo(c.video);
    const MuxResult r =
        Mux(v, MakeAudio(AudioFramesFor(v, c.sample_rate), c.sample_rate), c.mode, c.dvd);
    const std::vector<uint8_t>& d = r.stream;
    int i_pictures = 0;
    for (const VideoUnit& u : v.units) i_pictures += u.type == 1;
    const size_t size = c.dvd ? 2048 : 2324;
    int found = 0;
    for (size_t s = 0; s + size <= d.size(); s += size) {
        if (!CodeAt(d, s + 14, 0xE0) || !CodeAt(d, s + 36, 0xB3)) continue;
        ++found;
        if (c.dvd) {  // a navigation pack stands in front of it
            ASSERT_GE(s, size);
            EXPECT_TRUE(CodeAt(d, s - size + 14, 0xBB) && CodeAt(d, s - size + 38, 0xBF) &&
                        CodeAt(d, s - size + 1024, 0xBF))
                << "sector " << s / size;
        }
    }
    EXPECT_EQ(found, i_pictures);
}

// Every padding packet read from the file bytes: its length reaches the end of its pack (or the
// end code), MPEG-1 padding begins with the 0x0F of an empty header, everything else is 0xFF.
TEST_P(MuxLayoutTest, PaddingPacketsHoldOnlyTheirSyntaxsBytes) {
    const MuxCase& c = GetParam();
    const VideoEs v = MakeVideo(c.video);
    const MuxResult r =
        Mux(v, MakeAudio(AudioFramesFor(v, c.sample_rate), c.sample_rate), c.mode, c.dvd);
    const std::vector<uint8_t>& d = r.stream;
    const bool mpeg2 = c.mode == MuxMode::program || c.mode == MuxMode::svcd;
    int paddings = 0;
    size_t i = 0;
    while (i + 4 <= d.size()) {
        if (d[i] == 0 && !(d[i + 1] == 0 && d[i + 2] == 1)) {  // zero fill
            ++i;
            continue;
        }
        ASSERT_TRUE(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) << "no start code at " << i;
        const uint8_t code = d[i + 3];
        if (code == 0xBA) {
            i += mpeg2 ? 14 + (d[i + 13] & 7) : 12;
            continue;
        }
        if (code == 0xB9) {
            i += 4;
            continue;
        }
        const size_t end = i + 6 + size_t(Read16(d, i + 4));
        ASSERT_LE(end, d.size()) << "packet at " << i;
        if (code == 0xBE) {
            ++paddings;
            size_t k = i + 6;
            if (!mpeg2) {
                ASSERT_LT(k, end) << "empty MPEG-1 padding packet at " << i;
                ASSERT_EQ(d[k], 0x0F) << "MPEG-1 padding header at " << i;
                ++k;
            }
            for (; k < end; ++k) ASSERT_EQ(d[k], 0xFF) << "padding byte " << k << " at " << i;
            const size_t size = c.mode == MuxMode::vcd || c.mode == MuxMode::svcd ? 2324 : 2048;
            const bool ends_pack = end % size == 0 || end == d.size();
            const bool before_end_code = CodeAt(d, end, 0xB9) && (end + 4) % size == 0;
            const bool before_zeros = c.mode == MuxMode::vcd && end % size >= 2304;
            EXPECT_TRUE(ends_pack || before_end_code || before_zeros)
                << "padding at " << i << " ends at " << end;
        }
        i = end;
    }
    EXPECT_GT(paddings, 0);  // at least the first pack's
}

// Every pack's clock follows exactly from the bytes in front of its clock field and the mux rate
// (VCD: from its sector number at 75 sectors a second).
TEST_P(MuxLayoutTest, EveryPackClockFollowsFromItsOffset) {
    const MuxCase& c = GetParam();
    const VideoEs v = MakeVideo(c.video);
    const MuxResult r =
        Mux(v, MakeAudio(AudioFramesFor(v, c.sample_rate), c.sample_rate), c.mode, c.dvd);
    const std::vector<uint8_t>& d = r.stream;
    const StreamCheck check = CheckStream(d);
    ASSERT_FALSE(check.pack_offsets.empty());
    const bool mpeg2 = check.mpeg2;
    for (int64_t s : check.pack_offsets) {
        const uint8_t* p = d.data() + s;
        int64_t clock, mux_rate;
        if (mpeg2) {
            const int64_t base = int64_t(p[4] & 0x38) << 27 | int64_t(p[4] & 0x03) << 28 |
                                 int64_t(p[5]) << 20 | int64_t(p[6] & 0xF8) << 12 |
                                 int64_t(p[6] & 0x03) << 13 | int64_t(p[7]) << 5 | p[8] >> 3;
            clock = base * 300 + ((p[8] & 0x03) << 7 | p[9] >> 1);
            mux_rate = int64_t(p[10]) << 14 | int64_t(p[11]) << 6 | p[12] >> 2;
        } else {
            clock = PackClock(d, size_t(s));
            mux_rate = int64_t(p[9] & 0x7F) << 15 | int64_t(p[10]) << 7 | p[11] >> 1;
        }
        // 90 kHz (MPEG-1) or 27 MHz (MPEG-2) ticks a byte takes at the mux rate of 50 bytes/s.
        const double ticks_per_byte = (mpeg2 ? 27000000.0 : 90000.0) / (double(mux_rate) * 50.0);
        const int field = mpeg2 ? 12 : 9;  // bytes of the pack in front of its clock's last byte
        int64_t expected;
        switch (c.mode) {
            case MuxMode::vcd:
                expected = 36000 + s / 2324 * 1200;
                break;
            case MuxMode::svcd:  // the first sector's clock is 0
                expected = int64_t(double(s + field) * ticks_per_byte) +
                           int64_t(-double(field) * ticks_per_byte);
                break;
            default:
                expected = int64_t(double(s + field) * ticks_per_byte);
        }
        ASSERT_EQ(clock, expected) << "pack at " << s << ", mux rate " << mux_rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MuxLayoutTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Program streams ---------------------------------------------------------------------------

TEST(ProgramStreamTest, FirstPacketHoldsOnlyTheSystemHeader) {
    const VideoEs v = MakeVideo(Video(true, 60000, 25000, 10000, 0));
    const MuxResult r = Mux(v, MakeAudio(AudioFramesFor(v, 48000)), MuxMode::program);
    const std::vector<uint8_t>& d = r.stream;
    ASSERT_TRUE(CodeAt(d, 0, 0xBA));
    ASSERT_TRUE(CodeAt(d, 14, 0xBB));
    EXPECT_EQ(Read16(d, 18), 12);
    EXPECT_EQ(d[26], 0xE0);  // video listed first in a program stream
    EXPECT_EQ(d[29], 0xC0);
    ASSERT_TRUE(CodeAt(d, 32, 0xBE));
    EXPECT_EQ(32 + 6 + Read16(d, 36), 2048);
    // Full data packets carry 2,012 bytes behind a 22-byte header.
    ASSERT_TRUE(CodeAt(d, 2048 + 14, 0xE0));
    EXPECT_EQ(Read16(d, 2048 + 18), 2012 + 16);
    EXPECT_EQ(d[2048 + 22], 13);
}

TEST(ProgramStreamTest, MuxRateCoversBothStreamsWithHeaders) {
    const VideoEs v = MakeVideo(Video(true, 60000, 25000, 10000, 0));
    const MuxResult r = Mux(v, MakeAudio(AudioFramesFor(v, 48000)), MuxMode::program);
    const double byte_rate = 6224000 * 1.02 * (1 + 36.0 / 2026) / 8;
    int expected = int(byte_rate / 50);
    if (expected * 50.0 != byte_rate) ++expected;
    const uint8_t* p = r.stream.data();
    EXPECT_EQ(p[10] << 14 | p[11] << 6 | p[12] >> 2, expected);
}

TEST(ProgramStreamTest, SystemStreamVideoBoundFromItsBufferSize) {
    const VideoEs v = MakeVideo(Video(false, 12000, 4500, 2000, 0));
    const MuxResult r = Mux(v, MakeAudio(AudioFramesFor(v, 44100), 44100), MuxMode::system);
    const std::vector<uint8_t>& d = r.stream;
    ASSERT_TRUE(CodeAt(d, 12, 0xBB));
    EXPECT_EQ(d[24], 0xC0);  // audio listed first in an MPEG-1 system stream
    EXPECT_EQ(d[27], 0xE0);
    EXPECT_EQ((d[28] & 0x1F) << 8 | d[29], 47);  // 47,104 bytes: 46 units, plus one
}

TEST(ProgramStreamTest, WriterFailureStopsTheStep) {
    const VideoEs v = MakeVideo(Video(true, 60000, 25000, 10000, 0));
    const AudioEs a = MakeAudio(AudioFramesFor(v, 48000));
    for (MuxMode mode : {MuxMode::program, MuxMode::vcd, MuxMode::svcd}) {
        char text[8192] = {};
        auto* w = new MemoryWriter;
        w->AddRef();
        w->fail_after = 0;
        xe_video_queue_init(v.frame_rate, 6000000);
        xe_audio_queue_init(48000, 224000);
        if (mode == MuxMode::program) xe_ps_mux_init(text, w, 1, 0, 2048, 1, 0, 0);
        if (mode == MuxMode::vcd) xe_vcd_mux_init(text, w);
        if (mode == MuxMode::svcd) xe_svcd_mux_init(text, w);
        for (size_t k = 0; k < 10; ++k) {
            uint8_t* p = xe_video_au_reserve(text, int(v.units[k].bytes.size()));
            std::memcpy(p, v.units[k].bytes.data(), v.units[k].bytes.size());
            xe_video_au_commit(text, int(v.units[k].bytes.size()), v.units[k].display_field,
                               v.units[k].decode_field, 2, v.units[k].type,
                               v.units[k].header_bytes);
            uint8_t* q = xe_audio_au_reserve(text, 672);
            std::memcpy(q, a.frames[k].data(), 672);
            xe_audio_au_commit(text, 672, 1152);
        }
        const int step = mode == MuxMode::program ? xe_ps_mux_step(text, 1)
                         : mode == MuxMode::vcd   ? xe_vcd_mux_step(text, 1)
                                                  : xe_svcd_mux_step(text, 1);
        EXPECT_EQ(step, XE_MUX_WRITE_FAILED);
        w->Release();
    }
}

TEST(ProgramStreamTest, HeadersCrossingAPacketEndStampTheNextPacket) {
    // I and P pictures of 6,026 and 6,036 bytes: the second and third I picture begin 10 and 20
    // bytes before the end of a 2,012-byte video payload, their 30 header bytes in the next one.
    SyntheticVideo sv = Video(true, 6026, 6036, 0, 0, 2);
    sv.b_frames = 0;
    const VideoEs v = MakeVideo(sv);
    ASSERT_EQ(v.units[0].header_bytes, 30);
    const MuxResult r = Mux(v, MakeAudio(AudioFramesFor(v, 48000)), MuxMode::program);
    const StreamCheck c = CheckStream(r.stream);
    ExpectClean(c);  // no packet carries a stamp without a picture beginning in it
    for (size_t k : {2u, 4u}) {
        EXPECT_EQ(c.video[k].picture_type, 1);
        EXPECT_TRUE(c.video[k].stamped) << "picture " << k;
    }
}

// Packets larger than a decoder buffer (the audio buffer holds 4,096 bytes) carry at most half
// of it; the stream ends and keeps the decoder's timing.
TEST(ProgramStreamTest, LargePacketsCarryWhatTheBuffersHold) {
    struct Case {
        MuxMode mode;
        int packet_size;
    } cases[] = {{MuxMode::program, 8192}, {MuxMode::program, 65535}, {MuxMode::system, 8192}};
    for (const Case& c : cases) {
        const bool mpeg2 = c.mode == MuxMode::program;
        const VideoEs v = mpeg2 ? MakeVideo(Video(true, 60000, 25000, 10000, 2999))
                                : MakeVideo(Video(false, 12000, 4500, 2000, 1501));
        const int rate = mpeg2 ? 48000 : 44100;
        MuxOptions o;
        o.mode = c.mode;
        o.packet_size = c.packet_size;
        const MuxResult r = RunMux(v, MakeAudio(AudioFramesFor(v, rate), rate), o);
        ASSERT_EQ(r.status, 0) << r.error;
        ASSERT_EQ(r.flush_result, XE_MUX_FLUSHED) << c.packet_size;
        const StreamCheck check = CheckStream(r.stream);
        for (const std::string& e : check.errors) ADD_FAILURE() << c.packet_size << ": " << e;
        EXPECT_EQ(check.video_overflow, 0);
        EXPECT_EQ(check.audio_overflow, 0);
        EXPECT_EQ(check.late_units, 0) << c.packet_size;
        EXPECT_EQ(check.video.size(), v.units.size());
        for (size_t k = 0; k + 1 < check.pack_sizes.size(); ++k)
            ASSERT_EQ(check.pack_sizes[k], c.packet_size) << "pack " << k;
    }
}

// Audio that ends before the video: the rest of the video is multiplexed without it (the
// video queue would otherwise fill while the multiplexer waits for audio).
TEST(ProgramStreamTest, AudioEndingEarlyLeavesTheVideoToItself) {
    SyntheticVideo sv = Video(true, 30000, 12000, 5000, 0);
    sv.pictures = 300;
    const VideoEs v = MakeVideo(sv);
    const MuxResult r = Mux(v, MakeAudio(20), MuxMode::program);
    const StreamCheck check = CheckStream(r.stream);
    ExpectClean(check);
    EXPECT_EQ(check.video.size(), v.units.size());
    EXPECT_EQ(check.audio.size(), 20u);
}

// --- Rates ---------------------------------------------------------------------------------------
// ------------------------------------------------------------------------------------------

TEST(MuxRateTest, VariableRateModesMultiplexAtTheirPeak) {
    engine_param_block p{};
    p.ve_CBR_brate_avg_idx = 15000;
    p.ve_OPV_brate_max_idx = 22500;
    p.ve_VBR_brate_max_idx = 24000;
    p.ve_exec_mode = VE_EXEC_MODE_CBR;
    EXPECT_EQ(xe_mux_video_bitrate(p), 6000000);
    p.ve_exec_mode = VE_EXEC_MODE_MPC;
    EXPECT_EQ(xe_mux_video_bitrate(p), 6000000);
    p.ve_exec_mode = VE_EXEC_MODE_OPV;
    EXPECT_EQ(xe_mux_video_bitrate(p), 9000000);
    p.ve_exec_mode = VE_EXEC_MODE_VBR;
    EXPECT_EQ(xe_mux_video_bitrate(p), 9600000);
    // A DVD stream's peaks are DVD's 9.8 Mbit/s, as its sequence header states.
    p.ve_DVD = 1;
    p.ve_VBR_brate_max_idx = 37500;
    EXPECT_EQ(xe_mux_video_bitrate(p), 9800000);
}

// What the packs bring the video buffer, as the rate control takes it: a DVD multiplex carries
// less video beside more audio, never the 9.8 Mbit/s of DVD's peak beside Layer II audio, and
// keeps a navigation pack's share at each I picture; a general program stream carries its peak
// with room to spare; an elementary stream or a stream written by no multiplexer has no account.
TEST(MuxRateTest, DeliveryToTheVideoBufferFollowsThePacks) {
    engine_param_block p{};
    p.xe_exec_mode = XE_EXEC_MODE_PS;
    p.xe_file_enable = 1;
    p.xe_ps_pkt_siz = 2048;
    p.ve_exec_mode = VE_EXEC_MODE_OPV;
    p.ve_OPV_brate_max_idx = 24500;  // 9.8 Mbit/s
    p.ve_VBV_buffer_size_idx = 112;
    p.ae_exec_mode = AE_EXEC_MODE_MPG;
    p.ve_DVD = 1;
    xe_video_delivery with224, with384;
    p.ae_mpg_brate = 224;
    ASSERT_TRUE(xe_ps_video_delivery(p, &with224));
    p.ae_mpg_brate = 384;
    ASSERT_TRUE(xe_ps_video_delivery(p, &with384));
    // 10.08 Mbit/s less the audio and the packs' headers (36 of every 2,048 bytes).
    EXPECT_NEAR(with224.bitrate, (10080000.0 * 2012.0 / 2048.0 - 224000.0) * 0.995, 1.0);
    EXPECT_LT(with224.bitrate, 9800000.0);
    EXPECT_NEAR(with224.bitrate - with384.bitrate, 160000.0 * 0.995, 1000.0);
    EXPECT_EQ(with224.i_picture_bytes, 2 * 2012);
    EXPECT_GT(with224.most_bytes, 200000.0);
    EXPECT_LT(with224.most_bytes, 230400.0 - 2012.0);

    p.ve_DVD = 0;
    p.ve_OPV_brate_max_idx = 15000;  // 6 Mbit/s
    xe_video_delivery general;
    ASSERT_TRUE(xe_ps_video_delivery(p, &general));
    EXPECT_GT(general.bitrate, 6000000.0);
    EXPECT_EQ(general.i_picture_bytes, 0.0);

    p.xe_file_enable = 0;
    EXPECT_FALSE(xe_ps_video_delivery(p, &general));
    p.xe_file_enable = 1;
    for (const int mode : {XE_EXEC_MODE_ES, XE_EXEC_MODE_VCD, XE_EXEC_MODE_SVCD}) {
        p.xe_exec_mode = mode;
        EXPECT_FALSE(xe_ps_video_delivery(p, &general)) << mode;
    }
}

TEST(MuxRateTest, DvdStaysWithinItsMuxRate) {
    const VideoEs v = MakeVideo(Video(true, 60000, 25000, 10000, 0));
    MuxOptions o;
    o.dvd = true;
    o.video_bitrate = 15000000;
    const MuxResult r = RunMux(v, MakeAudio(AudioFramesFor(v, 48000)), o);
    ASSERT_EQ(r.status, 0) << r.error;
    const uint8_t* p = r.stream.data();
    EXPECT_EQ(p[10] << 14 | p[11] << 6 | p[12] >> 2, XE_DVD_MUX_RATE);  // 10.08 Mbit/s
}

// The packet size is checked once, for the server and every other caller, and a rate whose mux
// rate the pack header cannot state is refused.
TEST(MuxRateTest, SetUpRefusesWhatItCannotCut) {
    struct Case {
        int packet_size;
        int64_t video_rate;
        const char* error;  // null: accepted
    } cases[] = {
        {63, 6000000,
         "xe_ps_pkt_siz[=63] is not supported: the packet size in bytes must be 512 to 65535."},
        {65536, 6000000,
         "xe_ps_pkt_siz[=65536] is not supported: the packet size in bytes must be 512 to 65535."},
        {512, 6000000, nullptr},
        {2048, 4294967295,
         "Video at 4294967295 bit/s and audio at 224000 bit/s are not supported: they need a mux "
         "rate of 11147358 (units of 50 bytes a second) and a pack header states at most "
         "4194303."},
    };
    for (const Case& c : cases) {
        char text[8192] = {};
        xe_video_queue_init(29.97, c.video_rate);
        xe_audio_queue_init(48000, 224000);
        const int r = xe_ps_mux_init(text, nullptr, 1, 0, c.packet_size, 1, 0, 0);
        EXPECT_EQ(r, c.error ? -1 : 0) << c.packet_size;
        if (c.error) {
            EXPECT_STREQ(text, c.error);
        }
    }
}

TEST(MuxRateTest, PeaksAboveTheAverageAtTheAverageRateFailThePass) {
    // Two seconds of 3 Mbit/s, then two at 9 Mbit/s: a variable rate stream averaging 6 Mbit/s.
    SyntheticVideo s = Video(true, 0, 0, 0, 0);
    s.pictures = 120;
    s.i_size = s.p_size = s.b_size = 12500;
    VideoEs v = MakeVideo(s);
    for (size_t k = 60; k < v.units.size(); ++k) v.units[k].bytes.resize(37500, 0x55);
    const AudioEs a = MakeAudio(AudioFramesFor(v, 48000));
    MuxOptions o;
    o.video_bitrate = 6000000;
    // The first late picture ends the pass, and the step says which picture and why.
    const MuxResult at_average = RunMux(v, a, o);
    EXPECT_EQ(at_average.status, XE_MUX_LATE);
    EXPECT_GE(at_average.failed_picture, 60);
    EXPECT_NE(at_average.error.find("The multiplexed stream cannot be kept: picture "),
              std::string::npos)
        << at_average.error;
    EXPECT_NE(at_average.error.find("need more than the 6."), std::string::npos)
        << at_average.error;
    EXPECT_GT(CheckStream(at_average.stream).late_units, 0);
    EXPECT_GT(at_average.late_packets, 0);
    o.video_bitrate = 9000000;
    const MuxResult at_peak = RunMux(v, a, o);
    ExpectClean(CheckStream(at_peak.stream));
    EXPECT_EQ(at_peak.late_packets, 0);
}

TEST(MuxRateTest, ExtraAudioBoundedByTheAudioQueue) {
    // 512 frames of 1,152 samples at 48 kHz last 12.288 s; 29.97 frames a second.
    const double rate = double(30000.0f / 1001.0f);
    const int most = xe_mux_max_extra_video_frames(rate, 48000, 0);
    EXPECT_EQ(most, int(511 / (48000 / rate / 1152)));
    EXPECT_LT(xe_mux_max_extra_video_frames(rate, 48000, 30), most);
    EXPECT_EQ(xe_mux_max_extra_video_frames(rate, 48000, 100000), 0);
}

// --- VCD ---------------------------------------------------------------------------------------

TEST(VcdTest, HeaderSectorsThenSeventyFiveSectorsASecond) {
    const VideoEs v = MakeVideo(Video(false, 12000, 4500, 2000, 0));
    const MuxResult r = Mux(v, MakeAudio(AudioFramesFor(v, 44100), 44100), MuxMode::vcd);
    const std::vector<uint8_t>& d = r.stream;
    ASSERT_TRUE(CodeAt(d, 12, 0xBB) && CodeAt(d, 2324 + 12, 0xBB));
    EXPECT_EQ(d[24], 0xE0);
    EXPECT_EQ(d[2324 + 24], 0xC0);
    for (size_t s = 0; s < d.size(); s += 2324)
        ASSERT_EQ(PackClock(d, s), 36000 + int64_t(s / 2324) * 1200);
    const StreamCheck c = CheckStream(d);
    EXPECT_EQ(c.video[0].dts, 62400 + 0);
    EXPECT_EQ(c.audio[0].pts, 62400 + 3003);
}

TEST(VcdTest, AudioSectorsWithoutStampStuffBeforeTheBufferField) {
    // Eight frames of 900 bytes: the last audio sector holds only the end of the last frame.
    SyntheticVideo sv = Video(false, 12000, 4500, 2000, 0);
    sv.pictures = 8;
    const VideoEs v = MakeVideo(sv);
    AudioEs a = MakeAudio(8, 44100);
    for (auto& f : a.frames) f.resize(900, 0x00);
    const MuxResult r = Mux(v, a, MuxMode::vcd);
    const std::vector<uint8_t>& d = r.stream;
    int unstamped = 0;
    for (size_t s = 2 * 2324; s < d.size(); s += 2324) {
        if (!CodeAt(d, s + 12, 0xC0) || d[s + 18] == 0x40) continue;  // 0x40: buffer field first
        ++unstamped;
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + s + 18, d.begin() + s + 25),
                  (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x20, 0x0F}));
    }
    EXPECT_EQ(unstamped, 1);
}

TEST(VcdTest, OneEndCodeInTheLastSector) {
    // A short last video and audio sector each end in padding, not in an end code.
    const VideoEs v = MakeVideo(Video(false, 12000, 4500, 2000, 1777));
    const MuxResult r = Mux(v, MakeAudio(AudioFramesFor(v, 44100), 44100), MuxMode::vcd);
    const StreamCheck c = CheckStream(r.stream);
    EXPECT_EQ(c.end_codes, 1);
    EXPECT_EQ(c.end_code_offset, int64_t(r.stream.size()) - 4);
}

// --- SVCD --------------------------------------------------------------------------------------

TEST(SvcdTest, RateCapAndStartDelay) {
    const VideoEs v = MakeVideo(Svcd(25000, 10000, 4000, 0));
    const MuxResult r = Mux(v, MakeAudio(AudioFramesFor(v, 44100), 44100), MuxMode::svcd);
    const std::vector<uint8_t>& d = r.stream;
    EXPECT_EQ(d[10] << 14 | d[11] << 6 | d[12] >> 2, 6972);
    // First sector: pack (clock 0), system header, padding; last: padding and the end code.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 4, d.begin() + 10),
              (std::vector<uint8_t>{0x44, 0x00, 0x04, 0x00, 0x04, 0x01}));  // clock 0
    ASSERT_TRUE(CodeAt(d, 14, 0xBB) && CodeAt(d, 32, 0xBE));
    const size_t last = d.size() - 2324;
    ASSERT_TRUE(CodeAt(d, last + 14, 0xBE));
    EXPECT_EQ(14 + 6 + Read16(d, last + 18), 2320);
    EXPECT_TRUE(CodeAt(d, d.size() - 4, 0xB9));
    const StreamCheck c = CheckStream(d);
    EXPECT_EQ(c.video[0].dts, 54656);
}

}  // namespace
}  // namespace muxtest
