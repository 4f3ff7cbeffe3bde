// TimeBase.cpp - the six timecode converters.
#include "TimeBase.h"

namespace {

// A field of a packed timecode read as a signed 8-bit value.
int SignedField(uint32_t tc, int shift) { return int(int8_t(uint8_t(tc >> shift))); }

struct Fields {
    int h, m, s, f;
};

// The top byte holds the hours and the lowest the frames. A byte of 0xFF reads as -1, which is how
// a borrowed or negative field shows up.
Fields SignedFields(uint32_t tc) {
    return Fields{SignedField(tc, 24), SignedField(tc, 16), SignedField(tc, 8), SignedField(tc, 0)};
}

// Adds to a field kept as one byte: a carry or borrow stays inside the byte.
int ByteAdd(int field, int delta) { return int(int8_t(uint8_t(field + delta))); }

}  // namespace

// Adds byte by byte, so no field carries into its neighbour before Normalize does it at the right
// radix. A negative step works too: 0x00000100 plus 0x000000FF leaves second 1, frame -1, which
// becomes second 0 with the last frame.
uint32_t TimeConverter::Add(uint32_t tc, uint32_t step) const {
    uint32_t sum = 0;
    for (int shift = 0; shift < 32; shift += 8)
        sum |= uint32_t(uint8_t((tc >> shift) + (step >> shift))) << shift;
    return Normalize(sum);
}

// ---- Non-drop-frame ----

template <int R, int D>
int32_t TCT<R, D>::TimeCodeToFrames(uint32_t tc) const {
    const Fields x = SignedFields(tc);
    return x.f + x.s * R + x.m * 60 * R + x.h * 3600 * R;
}

// Hours are not reduced modulo 24 here: at 30 frames a second, 2592000 frames give hour 24.
template <int R, int D>
uint32_t TCT<R, D>::FramesToTimeCode(uint32_t n) const {
    const uint32_t f = n % R;
    const uint32_t s = (n / R) % 60;
    const uint32_t m = (n / (60 * R)) % 60;
    const uint32_t h = n / (3600 * R);
    return PackTimeCode(int(h), int(m), int(s), int(f));
}

template <int R, int D>
uint64_t TCT<R, D>::TimeToFrames(uint64_t t) const {
    // Half a frame is added so that the nearest frame is taken: with D 4004, tick 2001 gives frame
    // 0 and tick 2002 gives frame 1.
    return (t + D / 2) / D;
}

template <int R, int D>
uint64_t TCT<R, D>::FramesToTime(uint32_t n) const {
    return uint64_t(n) * D;
}

template <int R, int D>
uint32_t TCT<R, D>::TimeToTimeCode(uint64_t t) const {
    constexpr uint64_t S = uint64_t(R) * D;  // ticks of one timecode second
    const uint64_t seconds = t / S;
    // At 25 frames of 4800 ticks, t = 119999 gives second 0 and frame 25, which becomes
    // 00:00:01:00.
    const uint64_t f = ((t % S) + D / 2) / D;  // may reach R: Normalize carries it
    const uint64_t h = seconds / 3600;
    const uint64_t m = (seconds / 60) % 60;
    const uint64_t s = seconds % 60;
    return Normalize(PackTimeCode(int(h), int(m), int(s), int(f)));
}

template <int R, int D>
uint64_t TCT<R, D>::TimeCodeToTime(uint32_t tc) const {
    const Fields x = SignedFields(tc);
    const int64_t frames = (int64_t(x.h) * 3600 + int64_t(x.m) * 60 + x.s) * R + x.f;
    return uint64_t(frames) * uint64_t(D);
}

// The fields must be settled from frames up to hours, since each loop may push the next field out
// of range. At R = 25, frame -1 of 00:00:00 borrows all the way up and ends as 23:59:59:24.
template <int R, int D>
uint32_t TCT<R, D>::Normalize(uint32_t tc) const {
    Fields x = SignedFields(tc);
    while (x.f < 0) x.s = ByteAdd(x.s, -1), x.f = ByteAdd(x.f, R);
    while (x.f >= R) x.s = ByteAdd(x.s, 1), x.f = ByteAdd(x.f, -R);
    while (x.s < 0) x.m = ByteAdd(x.m, -1), x.s = ByteAdd(x.s, 60);
    while (x.s >= 60) x.m = ByteAdd(x.m, 1), x.s = ByteAdd(x.s, -60);
    while (x.m < 0) x.h = ByteAdd(x.h, -1), x.m = ByteAdd(x.m, 60);
    while (x.m >= 60) x.h = ByteAdd(x.h, 1), x.m = ByteAdd(x.m, -60);
    while (x.h < 0) x.h = ByteAdd(x.h, 24);
    while (x.h >= 24) x.h = ByteAdd(x.h, -24);
    return PackTimeCode(x.h, x.m, x.s, x.f);
}

// The member bodies live in this source file, so a rate used elsewhere needs its instantiation
// here to link.
template class TCT<24, 5005>;
template class TCT<24, 5000>;
template class TCT<25, 4800>;
template class TCT<30, 4004>;
template class TCT<30, 4000>;
template class TCT<50, 2400>;
template class TCT<60, 2002>;
template class TCT<60, 2000>;

// ---- Drop-frame 29.97 ----

namespace {
constexpr int32_t kFramesPerHourDf = 107892;
// One full minute of 1800 frames plus nine of 1798; six such blocks make the hour above.
constexpr int32_t kFramesPerTenMinutesDf = 17982;
constexpr int32_t kFramesPerMinuteDf = 1798;  // a minute whose labels 0 and 1 are skipped
}  // namespace

int32_t TCTdf<30, 4004>::TimeCodeToFrames(uint32_t tc) const {
    const Fields x = SignedFields(tc);
    // 00:00:59;29 counts 1799 and 00:01:00;02 counts 1800, so the numbering has no gap.
    return x.h * kFramesPerHourDf + (x.m / 10) * kFramesPerTenMinutesDf +
           (x.m % 10) * kFramesPerMinuteDf + x.s * 30 + x.f;
}

uint32_t TCTdf<30, 4004>::FramesToTimeCode(uint32_t n) const {
    const uint32_t q = n / kFramesPerTenMinutesDf;
    const uint32_t r = n % kFramesPerTenMinutesDf;
    uint32_t extra_minutes = 0;
    uint32_t frame_in_minute = r;
    // The first minute of each ten keeps all its labels. From r = 1800 on, the added 2 steps over
    // the skipped ones: 1800 becomes minute 1, frame 2.
    if (r >= 1800) {
        extra_minutes = (r - 1800) / kFramesPerMinuteDf + 1;
        frame_in_minute = (r - 1800) % kFramesPerMinuteDf + 2;
    }
    // extra_minutes is at most 9 and the tens at most 50, so no carry into the hours is needed.
    const uint32_t m = (10 * q) % 60 + extra_minutes;
    const uint32_t h = 10 * q / 60;
    return PackTimeCode(int(h), int(m), int(frame_in_minute / 30), int(frame_in_minute % 30));
}

uint64_t TCTdf<30, 4004>::TimeToFrames(uint64_t t) const { return (t + 2002) / 4004; }

uint64_t TCTdf<30, 4004>::FramesToTime(uint32_t n) const { return uint64_t(n) * 4004; }

uint32_t TCTdf<30, 4004>::TimeToTimeCode(uint64_t t) const {
    return FramesToTimeCode(uint32_t(TimeToFrames(t)));
}

uint64_t TCTdf<30, 4004>::TimeCodeToTime(uint32_t tc) const {
    return FramesToTime(uint32_t(TimeCodeToFrames(tc)));
}

// A label before 00:00:00;00 (a downward step from the first minutes) wraps into the previous
// day, as the non-drop converters wrap their hours.
uint32_t TCTdf<30, 4004>::Normalize(uint32_t tc) const {
    int32_t n = TimeCodeToFrames(tc);
    while (n < 0) n += kDropFrameDayFrames;
    // Relabelling from the count also resolves skipped labels: one frame back from 00:01:00;02 is
    // 00:01:00;01, which counts 1799 and returns as 00:00:59;29.
    return FramesToTimeCode(uint32_t(n));
}

// ---- Helpers ----

uint64_t ScaleToTicks(uint64_t num, uint64_t den) {
    if (den == 0) return 0;
    // The product can exceed 64 bits, hence the wider type; den / 2 rounds to the nearest tick.
    const unsigned __int128 ticks =
        (static_cast<unsigned __int128>(num) * kTicksPerSecond + den / 2) / den;
    return uint64_t(ticks);
}

// Labels are non-drop: 1800 frames give 00:01:00:00.
uint32_t TimecodeFromFrames30(uint32_t frames) {
    static const TCT<30, 4000> conv;
    return conv.FramesToTimeCode(frames);
}

uint32_t FrameDurationOfRateIndex(int frate_idx) {
    static constexpr uint32_t kDurations[] = {5005, 5000, 4800, 4004, 4000, 2400, 2002, 2000};
    // Indexes start at 1, so 4 gives 4004; 0 marks an index outside 1 to 8.
    if (frate_idx < 1 || frate_idx > 8) return 0;
    return kDurations[frate_idx - 1];
}
