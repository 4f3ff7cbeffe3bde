// TimeBase.h - the application's time base: ticks of 1/120,000 s, frame counts and packed
// timecodes, and the six converters between them (one per output frame-rate family).
//
// A packed timecode is the 32-bit word h << 24 | m << 16 | s << 8 | f (the shared TimeCode
// read as one little-endian word). Normalize, Add and the timecode-to-number operations read
// each field as a signed 8-bit value, so a step may carry a negative field (255 is -1).
#pragma once

#include <cstdint>

#include "NolTypes.h"

inline constexpr uint64_t kTicksPerSecond = 120000;

// The packed word of a timecode's fields (each kept to its low 8 bits).
constexpr uint32_t PackTimeCode(int h, int m, int s, int f) {
    return (uint32_t(h & 0xFF) << 24) | (uint32_t(m & 0xFF) << 16) | (uint32_t(s & 0xFF) << 8) |
           uint32_t(f & 0xFF);
}
constexpr int TcHours(uint32_t tc) { return int(tc >> 24); }
constexpr int TcMinutes(uint32_t tc) { return int((tc >> 16) & 0xFF); }
constexpr int TcSeconds(uint32_t tc) { return int((tc >> 8) & 0xFF); }
constexpr int TcFrames(uint32_t tc) { return int(tc & 0xFF); }

// Converts between ticks, frames and packed timecodes for one frame rate. Stateless: each
// concrete class is only its table of operations. Slot order is part of the design.
class TimeConverter {
  public:
    virtual int32_t TimeCodeToFrames(uint32_t tc) const = 0;
    virtual uint32_t FramesToTimeCode(uint32_t frames) const = 0;
    // Rounded to the nearest frame, half up.
    virtual uint64_t TimeToFrames(uint64_t ticks) const = 0;
    // The start of the frame.
    virtual uint64_t FramesToTime(uint32_t frames) const = 0;
    // Normalised (hours 0..23).
    virtual uint32_t TimeToTimeCode(uint64_t ticks) const = 0;
    // Fields read as signed; a negative result wraps modulo 2^64.
    virtual uint64_t TimeCodeToTime(uint32_t tc) const = 0;
    // Carries and borrows every field into its range; hours end in 0..23.
    virtual uint32_t Normalize(uint32_t tc) const = 0;
    // Each byte of `step` is added modulo 256 to the byte of `tc`, then Normalize.
    virtual uint32_t Add(uint32_t tc, uint32_t step) const;
    virtual uint32_t GetFrameDuration() const = 0;  // ticks
    virtual int GetFps() const = 0;                 // nominal frames per second

  protected:
    TimeConverter() = default;
    TimeConverter(const TimeConverter&) = default;
    TimeConverter& operator=(const TimeConverter&) = default;
    ~TimeConverter() = default;
};

// Non-drop-frame labels at R frames a second, D ticks a frame.
template <int R, int D>
class TCT final : public TimeConverter {
  public:
    int32_t TimeCodeToFrames(uint32_t tc) const override;
    uint32_t FramesToTimeCode(uint32_t frames) const override;
    uint64_t TimeToFrames(uint64_t ticks) const override;
    uint64_t FramesToTime(uint32_t frames) const override;
    uint32_t TimeToTimeCode(uint64_t ticks) const override;
    uint64_t TimeCodeToTime(uint32_t tc) const override;
    uint32_t Normalize(uint32_t tc) const override;
    uint32_t GetFrameDuration() const override { return D; }
    int GetFps() const override { return R; }
};

// Drop-frame labels at 29.97 frames a second: labels 0 and 1 of every minute not divisible by
// ten are skipped.
template <int R, int D>
class TCTdf;
template <>
class TCTdf<30, 4004> final : public TimeConverter {
  public:
    int32_t TimeCodeToFrames(uint32_t tc) const override;
    uint32_t FramesToTimeCode(uint32_t frames) const override;
    uint64_t TimeToFrames(uint64_t ticks) const override;
    uint64_t FramesToTime(uint32_t frames) const override;
    uint32_t TimeToTimeCode(uint64_t ticks) const override;
    uint64_t TimeCodeToTime(uint32_t tc) const override;
    uint32_t Normalize(uint32_t tc) const override;
    uint32_t GetFrameDuration() const override { return 4004; }
    int GetFps() const override { return 30; }
};

extern template class TCT<24, 5005>;
extern template class TCT<24, 5000>;
extern template class TCT<25, 4800>;
extern template class TCT<30, 4004>;
extern template class TCT<30, 4000>;
extern template class TCT<50, 2400>;
extern template class TCT<60, 2002>;
extern template class TCT<60, 2000>;

// The frames of a drop-frame day (24 hours of labels).
inline constexpr int32_t kDropFrameDayFrames = 24 * 107892;

// Ticks of a duration given in seconds as numerator / denominator, rounded half up
// (0 for a zero denominator).
uint64_t ScaleToTicks(uint64_t num, uint64_t den);
// The 30-frame non-drop label of a frame number.
uint32_t TimecodeFromFrames30(uint32_t frames);
// The frame duration of frame-rate index 1..8 (5005, 5000, 4800, 4004, 4000, 2400, 2002, 2000
// ticks); 0 for any other index.
uint32_t FrameDurationOfRateIndex(int frate_idx);
