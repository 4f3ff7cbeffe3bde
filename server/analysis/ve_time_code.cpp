// Output time codes: one frame step and a direct advance by a frame count (see ve_analysis.h).
#include <cstdint>

#include "ve_analysis.h"

namespace {

constexpr int32_t kFps[9] = {30, 24, 24, 25, 30, 30, 50, 60, 60};

// Drop frame: frame numbers 0 and 1 do not exist at the start of a minute not divisible by ten.
bool is_dropped_label(TimeCode tc) { return tc.s == 0 && tc.f < 2 && tc.m % 10 != 0; }

bool is_valid_label(TimeCode tc, int32_t fps, bool drop_frame) {
    if (tc.f >= fps || tc.s >= 60 || tc.m >= 60 || tc.h >= 24) return false;
    return !(drop_frame && is_dropped_label(tc));
}

// Frames counted from 00:00:00:00 of a valid label, and back.
int64_t frames_of(TimeCode tc, int32_t fps, bool drop_frame) {
    const int64_t minutes = int64_t(tc.h) * 60 + tc.m;
    int64_t n = (minutes * 60 + tc.s) * fps + tc.f;
    if (drop_frame) n -= 2 * (minutes - minutes / 10);
    return n;
}

TimeCode label_of(int64_t n, int32_t fps, bool drop_frame) {
    if (drop_frame) {
        // 17,982 frames in ten minutes: 1,800 in the first minute, 1,798 in each of the others.
        const int64_t tens = n / 17982, rest = n % 17982;
        n += 18 * tens + (rest >= 2 ? 2 * ((rest - 2) / 1798) : 0);
    }
    TimeCode tc;
    tc.f = static_cast<unsigned char>(n % fps);
    n /= fps;
    tc.s = static_cast<unsigned char>(n % 60);
    n /= 60;
    tc.m = static_cast<unsigned char>(n % 60);
    tc.h = static_cast<unsigned char>(n / 60);
    return tc;
}

}  // namespace

int32_t ve_time_code_fps(int32_t frate_idx) {
    return frate_idx >= 0 && frate_idx <= 8 ? kFps[frate_idx] : kFps[0];
}

TimeCode ve_time_code_step(TimeCode tc, int32_t fps, bool drop_frame) {
    // Counters already at or past their limit carry over as if they had reached it.
    if (++tc.f >= fps) {
        tc.f = 0;
        if (++tc.s >= 60) {
            tc.s = 0;
            if (++tc.m >= 60) {
                tc.m = 0;
                if (++tc.h >= 24) tc.h = 0;
            }
        }
    }
    if (drop_frame && tc.f == 0 && tc.s == 0 && tc.m % 10 != 0) tc.f = 2;
    return tc;
}

TimeCode ve_time_code_advance(TimeCode tc, int64_t frames, int32_t fps, bool drop_frame) {
    // Step until the label is one the counting reaches, then count directly.
    while (frames > 0 && !is_valid_label(tc, fps, drop_frame)) {
        tc = ve_time_code_step(tc, fps, drop_frame);
        --frames;
    }
    if (frames <= 0) return tc;
    const int64_t day = drop_frame ? int64_t(24) * 6 * 17982 : int64_t(24) * 3600 * fps;
    return label_of((frames_of(tc, fps, drop_frame) + frames) % day, fps, drop_frame);
}
