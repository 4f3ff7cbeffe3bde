// SourceClip: one clip of a job item, owned by the item's source list. Its fields are named
// after their encode-list keys ("vid.path" is vid_path). Times are ticks of 1/120,000 s on the
// clip's own source (in and out points) or on the item's time line (offsets); audio positions
// are sample frames.
#pragma once

#include <cstdint>

#include "NolServer.h"

namespace lumo {

inline constexpr uint64_t kTicksPerSecond = 120000;
inline constexpr int kClipPathChars = 260;
inline constexpr int kClipChapters = 1024;

struct ClipChapter {
    uint64_t time;  // ticks of the clip's source time
    char16_t name[32];
};

struct SourceClip {
    VideoInfo vid;   // vid.duration ... vid.format
    GUID vid_guid;   // the clip's importer class
    GUID vid_guid2;  // its preview player class (zero: none)
    uint64_t vid_offset;
    uint64_t vid_in_p;
    uint64_t vid_out_p;  // exclusive
    uint64_t vid_pos;    // source time of the next frame
    int32_t vid_name;    // index of the file name in vid_path
    char16_t vid_path[kClipPathChars];
    int32_t chap_cnt;
    ClipChapter chap[kClipChapters];
    AudioInfo aud;  // aud.samples_per_sec, aud.channels, aud.length
    GUID aud_guid;  // the separate audio file's importer class
    int64_t aud_offset;
    int64_t aud_in_p;
    int64_t aud_out_p;
    int64_t aud_pos;                    // source position of the next sample frame
    int32_t aud_name;                   // index of the file name in aud_path
    char16_t aud_path[kClipPathChars];  // empty: the clip's own file carries the audio
    uint8_t has_audio;
    int32_t nosync;  // the separate audio starts at its own beginning

    uint64_t Length() const { return vid_out_p - vid_in_p; }
    int64_t AudioLength() const { return aud_out_p - aud_in_p; }
};

}  // namespace lumo
