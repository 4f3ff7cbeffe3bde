// A small reader of MPEG-1/MPEG-2 video elementary streams for tests: the pictures with their
// types, temporal references, vbv_delay and byte extents, the GOP headers with their closed flags,
// and the sequence header's rate values. It feeds the independent VBV checker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vbv_checker.h"

namespace esprobe {

struct Picture {
    int32_t type = 0;  // 1 I, 2 P, 3 B
    int32_t temporal_reference = 0;
    uint32_t vbv_delay = 0xFFFF;
    int64_t first_byte = 0;  // first byte of its sequence or GOP header, or of its picture header
    int64_t start_code_end = 0;  // byte after its picture start code
    int64_t bytes = 0;           // up to the next picture's first byte (or the end code)
    bool gop_start = false;
    bool closed_gop = false;
    bool sequence_header = false;
    int64_t gop_time_frames = -1;  // the GOP header's time code as frames (30 a second)
    int32_t gop = -1;              // index of its GOP
    int32_t display = -1;  // display position in the stream (GOP sizes before it + reference)
};

struct Stream {
    std::vector<Picture> pictures;  // coding order
    int32_t bit_rate_units = 0;     // 400 bit/s
    int32_t vbv_buffer_size = 0;    // 16 kbit
    int32_t frame_rate_code = 0;
    bool mpeg2 = false;
    bool sequence_end = false;
    int32_t width = 0, height = 0;
};

Stream parse(const std::vector<uint8_t>& es);

// Picture types in coding order ("IPBB...").
std::string coding_types(const Stream& s);
// Picture types in display order (per GOP by temporal_reference).
std::string display_types(const Stream& s);
// True when every GOP header's time code names the GOP's first picture shown (time codes
// counted from `origin_frames` at 30 frames a second).
bool gop_time_codes_match(const Stream& s, int64_t origin_frames, std::string* why);
// True when every GOP's temporal references are 0..n-1 (each exactly once).
bool temporal_references_complete(const Stream& s, std::string* why);
// The pictures as the VBV checker reads them, and the sequence header's values.
std::vector<vbv::CodedPicture> vbv_pictures(const Stream& s);
vbv::StreamParams vbv_params(const Stream& s);

}  // namespace esprobe
