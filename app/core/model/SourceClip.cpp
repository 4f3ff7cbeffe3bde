// SourceClip.cpp - clip records: clearing, audio positions from tick positions, durations.
#include "SourceClip.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "TimeBase.h"

// Derives a clip's audio positions in samples from its tick positions, places clips one after
// another on the item's time line, and tells in words why a clip is unusable. SumClipDurations
// writes vid.offset, which the two ComputeTimes methods turn into aud.offset, so the sum has to
// run first. Durations are unsigned differences: an in point after the out point would wrap to a
// huge value, which ClipFault tests for.
void SourceClip::Clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

bool SourceClip::ComputeTimes(uint32_t rate) {
    if (vid.frate.num == 0) return false;
    const uint64_t r = rate ? rate : uint64_t(uint32_t(aud.samples_per_sec));
    // Adding half a second of ticks before the division rounds to the nearest sample: 4004 ticks
    // at 48000 give 1601.6, stored as 1602.
    auto conv = [r](uint64_t ticks) { return (ticks * r + kTicksPerSecond / 2) / kTicksPerSecond; };
    aud.offset = conv(vid.offset);
    if (nosync) {
        aud.in_p = 0;
        // Converting the difference rounds once; converting both ends and subtracting could be a
        // sample off.
        aud.out_p = conv(vid.out_p - vid.in_p);
    } else {
        aud.in_p = conv(vid.in_p);
        aud.out_p = conv(vid.out_p);
    }
    return true;
}

bool SourceClip::ComputeTimesAligned(uint32_t rate, int frate_idx) {
    if (vid.frate.num == 0) return false;
    const uint64_t d = FrameDurationOfRateIndex(frate_idx);
    if (d == 0) return ComputeTimes(rate);
    const uint64_t r = rate ? rate : uint64_t(uint32_t(aud.samples_per_sec));
    // Rounds to whole frames, half up: with d = 4004, 6005 ticks become 4004 and 6006 become 8008.
    auto whole = [d](uint64_t t) { return ((t + d / 2) / d) * d; };
    // Truncates where ComputeTimes rounds: 4004 ticks at 48000 give 1601 here.
    auto conv = [r](uint64_t ticks) { return ticks * r / kTicksPerSecond; };
    const uint64_t in = whole(vid.in_p), out = whole(vid.out_p), off = whole(vid.offset);
    if (nosync) {
        aud.in_p = 0;
        aud.out_p = conv(out - in);
    } else {
        aud.in_p = conv(in);
        aud.out_p = conv(out);
    }
    aud.offset = conv(off);
    return true;
}

void SetClipPath(char16_t (&path)[kClipPathChars], int32_t* name_ofs, const char16_t* text,
                 size_t length) {
    // One unit is held back for the NUL, so at most 259 are kept. The name index is searched in
    // the cut text and so stays inside the path.
    const size_t n = length < size_t(kClipPathChars - 1) ? length : size_t(kClipPathChars - 1);
    std::memcpy(path, text, n * sizeof(char16_t));
    path[n] = 0;
    int32_t ofs = 0;
    for (size_t i = 0; i < n; ++i)
        if (path[i] == u'/') ofs = int32_t(i + 1);
    if (name_ofs) *name_ofs = ofs;
}

uint64_t SumClipDurations(std::vector<SourceClip>& clips) {
    uint64_t total = 0;
    for (SourceClip& clip : clips) {
        clip.vid.offset = total;
        total += clip.Duration();
    }
    return total;
}

uint64_t SumClipDurations(INolClipList* list) { return list ? SumClipDurations(list->Clips()) : 0; }

std::string ClipFault(const SourceClip& clip) {
    if (clip.vid.path[0] == 0) return "it names no file";
    char text[160];
    if (clip.vid.in_p >= clip.vid.out_p) {
        std::snprintf(text, sizeof text,
                      "its in point (%" PRIu64 ") is not before its out point (%" PRIu64 ")",
                      clip.vid.in_p, clip.vid.out_p);
        return text;
    }
    // A clip holds at least one whole frame at its rate: less gives an empty stream.
    if (clip.vid.frate.num > 0 && clip.vid.frate.den > 0) {
        const uint64_t frame = uint64_t(kTicksPerSecond) * clip.vid.frate.den / clip.vid.frate.num;
        // The subtraction cannot wrap, as the test above has already returned for in >= out. At
        // 30000/1001 a frame is 4004 ticks, so a clip of 4003 is refused.
        if (clip.vid.out_p - clip.vid.in_p < frame) {
            std::snprintf(text, sizeof text,
                          "its in and out points (%" PRIu64 ", %" PRIu64
                          ") hold less than one frame (%" PRIu64 ")",
                          clip.vid.in_p, clip.vid.out_p, frame);
            return text;
        }
    }
    // A clip of known length: the out point lies inside it, give or take a frame.
    if (clip.vid.duration.num > 0 && clip.vid.duration.den > 0) {
        // The 128-bit product keeps a large duration numerator from overflowing when multiplied by
        // the tick rate.
        const unsigned __int128 length =
            (unsigned __int128)clip.vid.duration.num * kTicksPerSecond / clip.vid.duration.den;
        // The slack allowed at the end: one frame, or a full second when the frame rate is
        // unknown.
        const uint64_t frame = clip.vid.frate.num > 0 ? uint64_t(kTicksPerSecond) *
                                                            clip.vid.frate.den / clip.vid.frate.num
                                                      : kTicksPerSecond;
        if (clip.vid.in_p >= length) {
            std::snprintf(text, sizeof text,
                          "its in point (%" PRIu64 ") lies at or past the end of the clip (%" PRIu64
                          ")",
                          clip.vid.in_p, uint64_t(length));
            return text;
        }
        if (clip.vid.out_p > length + frame) {
            std::snprintf(text, sizeof text,
                          "its out point (%" PRIu64 ") lies past the end of the clip (%" PRIu64 ")",
                          clip.vid.out_p, uint64_t(length));
            return text;
        }
    }
    return "";
}
