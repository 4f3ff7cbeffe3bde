// An independent reader of MPEG-1 system streams and MPEG-2 program streams that replays the
// system target decoder's buffers (ISO/IEC 11172-1 2.4.6, ISO/IEC 13818-1 2.5.2): every byte
// arrives at the time its pack's clock reference and mux rate give it, every access unit leaves
// its stream's buffer at its decoding time (given, or continued from the last one given). It
// reports buffer overflows, units that arrive after their decoding time, time stamps in packets
// where no unit begins, and the stream's layout. It shares no code with the multiplexers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace muxtest {

struct CheckedPacket {
    int64_t offset = 0;  // of the packet's start code in the file
    uint8_t stream_id = 0;
    int header_size = 0;
    int payload_size = 0;
    bool has_pts = false, has_dts = false;
    int64_t pts = 0, dts = 0;
    int64_t pack_offset = 0;  // of the pack this packet belongs to
};

struct CheckedUnit {
    int64_t es_offset = 0;  // first byte in the stream's elementary bytes
    int64_t size = 0;
    int picture_type = 0;  // video: 1 I, 2 P, 3 B
    bool stamped = false;
    int64_t pts = 0;
    int64_t dts = 0;          // removal time (given or continued)
    double last_arrival = 0;  // 90 kHz
};

struct StreamCheck {
    bool mpeg2 = false;
    int packs = 0;
    std::vector<int64_t> pack_offsets;
    std::vector<int> pack_sizes;  // bytes from one pack start to the next (or the end)
    int end_codes = 0;
    int64_t end_code_offset = -1;
    std::vector<int64_t> gap_offsets;  // bytes outside any pack or packet (zero fill)
    std::vector<CheckedPacket> packets;
    std::vector<CheckedUnit> video, audio;
    std::vector<std::string> errors;                 // syntax, overflow, late arrival, stray stamps
    int64_t video_overflow = 0, audio_overflow = 0;  // largest excess in bytes
    int late_units = 0;
};

StreamCheck CheckStream(const std::vector<uint8_t>& data);

}  // namespace muxtest
