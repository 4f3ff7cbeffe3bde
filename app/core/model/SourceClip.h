// SourceClip.h - one clip of a job item and what the job model needs of the item's source list.
//
// The clip's fields are named by their encode-list keys: clip.vid.in_p is the line "vid.in_p".
// Video times are ticks of 1/120,000 s on the source's own time line; audio positions are
// sample frames. The source list (CNolSrcList, in NolLumo) owns the clips; the job model reaches
// them through INolClipList.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NolTypes.h"
#include "platform/com.h"

inline constexpr int kClipPathChars = 260;        // UTF-16 units of a clip path, with the NUL
inline constexpr int kClipChapterCount = 1024;    // chapters of one clip at most
inline constexpr int kClipChapterNameChars = 32;  // UTF-16 units of a chapter name, with the NUL

struct ClipChapter {
    uint64_t time;  // ticks, on the clip's source time line
    char16_t name[kClipChapterNameChars];
};

// The video side: the importer's VideoInfo (vid.duration ... vid.format) and the clip's place.
struct ClipVideo : VideoInfo {
    GUID guid;        // class identifier of the clip's importer
    GUID guid2;       // class identifier of the clip's preview player
    uint64_t offset;  // start on the item's time line (ticks)
    uint64_t in_p;    // in point inside the source (ticks)
    uint64_t out_p;   // out point, exclusive (ticks)
    uint64_t pos;     // source time of the next frame (not stored in encode lists)
    char16_t path[kClipPathChars];
    int32_t name_ofs;  // index of the file name in path (after the last "/")
    int32_t chap_cnt;
    ClipChapter chap[kClipChapterCount];
};

// The audio side: the importer's AudioInfo and the clip's audio positions.
struct ClipAudio : AudioInfo {
    GUID guid;                      // class identifier of the separate audio file's importer
    uint64_t offset;                // start on the item's audio line (samples)
    uint64_t in_p;                  // in point inside the source (samples)
    uint64_t out_p;                 // out point (samples)
    uint64_t pos;                   // source position of the next sample frame
    char16_t path[kClipPathChars];  // separate audio file; empty: the clip's own file
    int32_t name_ofs;
    uint8_t has_audio;  // set when the clip's audio importer has audio
};

struct SourceClip {
    ClipVideo vid;
    ClipAudio aud;
    int32_t nosync;  // the separate audio starts at its own beginning

    // Every field zero: no chapters, no own audio file, nosync 0.
    void Clear();
    // The audio positions in samples from the tick positions, at `rate` (or the clip's own
    // rate for 0), rounded to the nearest sample. False (nothing changed) without a frame rate.
    bool ComputeTimes(uint32_t rate);
    // The same with the three times first brought to whole frames of frame-rate index
    // `frate_idx` (1..8) and the samples truncated; other indexes: ComputeTimes.
    bool ComputeTimesAligned(uint32_t rate, int frate_idx);
    // The clip's length (ticks) and audio length (samples).
    uint64_t Duration() const { return vid.out_p - vid.in_p; }
    uint64_t AudioDuration() const { return aud.out_p - aud.in_p; }
};

// Sets a clip path and the index of its file name (after the last "/"), truncated to the
// path's capacity.
void SetClipPath(char16_t (&path)[kClipPathChars], int32_t* name_ofs, const char16_t* text,
                 size_t length);

// Why a clip cannot give a picture (it names no file, its in point is not before its out point,
// or its out point lies past the end of a clip of known length); empty when it can.
std::string ClipFault(const SourceClip& clip);

// Writes each clip's vid.offset as the running sum of the durations before it; the total.
uint64_t SumClipDurations(std::vector<SourceClip>& clips);

// {A8C405FF-66AA-4BB0-B7A3-0A161F5D56FB} The clips of an item's source list. The source list
// object implements it beside INolImp and INolImpX; it is used inside NolLumo only.
inline constexpr IID IID_INolClipList = {
    0xA8C405FF, 0x66AA, 0x4BB0, {0xB7, 0xA3, 0x0A, 0x16, 0x1F, 0x5D, 0x56, 0xFB}};

struct INolClipList : public IUnknown {
    // The ordered clip sequence, owned by the list.
    virtual std::vector<SourceClip>& Clips() = 0;  // slot 3
};

// The total duration of a list's clips (0 for none), with every vid.offset rewritten.
uint64_t SumClipDurations(INolClipList* list);
