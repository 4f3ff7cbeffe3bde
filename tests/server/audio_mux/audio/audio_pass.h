// One pass of the audio thread as the engine drives it: bind the output, open on the first
// picture with the header placeholder, pace after every coded picture, finish.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "NolParam.h"
#include "ae_audio.h"
#include "engine_diag.h"
#include "fake_audio_bridge.h"

namespace ae_test {

inline constexpr double kNtsc = 30000.0 / 1001.0;
inline constexpr double kFilm = 24000.0 / 1001.0;

struct PassSetup {
    int exec_mode = AE_EXEC_MODE_MPG;
    int mpg_mode = AE_MPG_MODE_STEREO;
    int kbps = 224;
    int sample_rate = 48000;
    int crc = 0;
    double frame_rate = kNtsc;
    int64_t start_field = 0;
    int multiplexed = 0;

    int channels() const { return mpg_mode == AE_MPG_MODE_MONO ? 1 : 2; }
};

// The text buffer every engine call takes.
struct Text {
    char buf[ENGINE_TEXT_SIZE] = {};
    operator char*() { return buf; }
    std::string str() const { return buf; }
};

// ae_set_output, ae_open and the placeholder; the result of the first that fails.
inline int open_pass(FakeAudioBridge& bridge, const PassSetup& s, char* text) {
    if (ae_set_output(text, s.multiplexed ? nullptr : bridge.writer()) != 0) return -1;
    if (ae_open(text, s.exec_mode, s.mpg_mode, s.kbps, s.sample_rate, s.crc, s.frame_rate,
                s.start_field, s.multiplexed) != 0)
        return -1;
    return ae_put_header_placeholder(text);
}

// Paces one field count after another from `worker`; the first failure's result.
inline int pace_all(int worker, const std::vector<int64_t>& field_counts, char* text) {
    for (int64_t n : field_counts)
        if (int r = ae_pace(worker, text, n); r != 0) return r;
    return 0;
}

// The field counts the picture loop passes for `pictures` pictures of two fields each.
inline std::vector<int64_t> two_field_pictures(int pictures) {
    std::vector<int64_t> v;
    for (int i = 1; i <= pictures; ++i) v.push_back(2 * int64_t(i));
    return v;
}

// The source samples the bridge served first, `frames` sample frames of it, as 16-bit values.
inline std::vector<int16_t> source_samples(const FakeAudioBridge& bridge, int64_t frames) {
    std::vector<int16_t> v(size_t(frames * bridge.channels()));
    for (size_t i = 0; i < v.size(); ++i) v[i] = bridge.sample(int64_t(i));
    return v;
}

}  // namespace ae_test
