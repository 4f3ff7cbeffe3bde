#include "l2_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "ae_layer2.h"
#include "l2_snr.h"

namespace l2test {

namespace {

int16_t clip16(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

Pcm make(int32_t rate, int32_t channels, double seconds) {
    Pcm p;
    p.rate = rate;
    p.channels = channels;
    p.samples.assign(static_cast<size_t>(seconds * rate) * static_cast<size_t>(channels), 0);
    return p;
}

}  // namespace

Pcm sine(int32_t rate, int32_t channels, double seconds, double hz, double amplitude,
         double right_hz) {
    Pcm p = make(rate, channels, seconds);
    for (size_t n = 0; n < p.frames(); ++n)
        for (int32_t c = 0; c < channels; ++c) {
            const double f = c == 1 && right_hz != 0 ? right_hz : hz;
            p.samples[n * channels + c] =
                clip16(32767.0 * amplitude * std::sin(2 * std::numbers::pi * f * n / rate));
        }
    return p;
}

Pcm music(int32_t rate, int32_t channels, double seconds) {
    Pcm p = make(rate, channels, seconds);
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 1.0);
    static const double chord_roots[4] = {220.0, 174.61, 261.63, 196.0};
    const double beat = 0.25;  // seconds a note
    double pan_noise = 0;
    for (size_t n = 0; n < p.frames(); ++n) {
        const double t = static_cast<double>(n) / rate;
        const int note = static_cast<int>(t / beat);
        const double in_note = t - note * beat;
        const double root = chord_roots[(note / 8) % 4];
        const double envelope = std::exp(-in_note * 6.0);
        double left = 0, right = 0;
        // A chord of three harmonic tones, each with eight partials.
        const double ratios[3] = {1.0, 1.25, 1.5};
        for (int v = 0; v < 3; ++v)
            for (int h = 1; h <= 8; ++h) {
                const double a = 0.05 * envelope / h;
                const double s = a * std::sin(2 * std::numbers::pi * root * ratios[v] * h * t);
                left += s * (v == 2 ? 0.6 : 1.0);
                right += s * (v == 0 ? 0.6 : 1.0);
            }
        // Bass line and a bright melody that moves with the beat.
        const double bass = 0.18 * std::sin(2 * std::numbers::pi * root / 2 * t);
        const double melody_hz = root * 4 * (1 + (note % 5) * 0.125);
        const double melody = 0.06 * envelope * std::sin(2 * std::numbers::pi * melody_hz * t);
        // Hi-hat: noise bursts on every beat, panned slowly.
        pan_noise = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.2 * t);
        const double hat = (in_note < 0.03 ? 0.08 * noise(rng) * (1 - in_note / 0.03) : 0.0);
        left += bass + melody + hat * pan_noise;
        right += bass + 0.7 * melody + hat * (1 - pan_noise);
        if (channels == 1) {
            p.samples[n] = clip16(16000.0 * (left + right));
        } else {
            p.samples[2 * n] = clip16(32000.0 * left);
            p.samples[2 * n + 1] = clip16(32000.0 * right);
        }
    }
    return p;
}

Pcm duet(int32_t rate, double seconds) {
    constexpr double kOffset = 3.125;
    const Pcm programme = music(rate, 1, seconds + kOffset);
    const size_t offset = static_cast<size_t>(kOffset * rate);
    Pcm p = make(rate, 2, seconds);
    for (size_t n = 0; n < p.frames(); ++n) {
        p.samples[2 * n] = programme.samples[n];
        p.samples[2 * n + 1] = programme.samples[n + offset];
    }
    return p;
}

Pcm noise(int32_t rate, int32_t channels, double seconds, double amplitude) {
    Pcm p = make(rate, channels, seconds);
    std::mt19937 rng(4711);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int16_t& s : p.samples) s = clip16(32767.0 * amplitude * uniform(rng));
    return p;
}

Pcm square(int32_t rate, int32_t channels, double seconds, double hz) {
    Pcm p = make(rate, channels, seconds);
    for (size_t n = 0; n < p.frames(); ++n) {
        const bool high = std::fmod(n * hz / rate, 1.0) < 0.5;
        for (int32_t c = 0; c < channels; ++c)
            p.samples[n * channels + c] = high ? int16_t{32767} : int16_t{-32768};
    }
    return p;
}

Pcm silence(int32_t rate, int32_t channels, double seconds) {
    return make(rate, channels, seconds);
}

std::vector<uint8_t> encode(const Pcm& pcm, const EncodeSettings& s, int32_t* frames,
                            const std::function<void(int32_t)>& after_frame) {
    std::vector<uint8_t> out;
    char text[AE_TEXT_SIZE] = {};
    const int32_t rc = ae_mpa_setup(text, s.mpg_mode, s.kbps, pcm.rate, s.crc, s.usesse2);
    EXPECT_EQ(rc, 0) << text;
    if (rc != 0) return out;
    uint32_t words[AE_MAX_FRAME_WORDS];
    int32_t count = 0;
    for (size_t first = 0; first < pcm.frames(); first += AE_FRAME_SAMPLES, ++count) {
        int16_t *left = nullptr, *right = nullptr;
        const int32_t bytes = s.mpg_mode == 0 ? ae_mpa_next_frame_mono(&left)
                                              : ae_mpa_next_frame_stereo(&left, &right);
        for (size_t n = 0; n < AE_FRAME_SAMPLES; ++n) {
            const size_t i = first + n;
            const bool inside = i < pcm.frames();
            const int16_t l = inside ? pcm.samples[i * pcm.channels] : int16_t{0};
            const int16_t r =
                inside ? pcm.samples[i * pcm.channels + pcm.channels - 1] : int16_t{0};
            if (right == nullptr) {
                left[n] = static_cast<int16_t>((l + r) >> 1);
            } else {
                left[n] = l;
                right[n] = r;
            }
        }
        if (right == nullptr)
            ae_mpa_encode_frame_mono(words);
        else
            ae_mpa_encode_frame_stereo(words);
        if (after_frame) after_frame(count);
        for (int32_t i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4))));
    }
    if (frames != nullptr) *frames = count;
    return out;
}

std::string scratch_dir(const std::string& name) {
    const std::string root = std::string(NOL_BINARY_DIR) + "/test_scratch";
    ::mkdir(root.c_str(), 0777);
    const std::string dir = root + "/" + name;
    ::mkdir(dir.c_str(), 0777);
    return dir;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool write_wave(const std::string& path, const Pcm& pcm) {
    const uint32_t data = static_cast<uint32_t>(pcm.samples.size() * 2);
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF");
    u32(36 + data);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(static_cast<uint32_t>(pcm.channels));
    u32(static_cast<uint32_t>(pcm.rate));
    u32(static_cast<uint32_t>(pcm.rate * pcm.channels * 2));
    u16(static_cast<uint32_t>(pcm.channels * 2));
    u16(16);
    tag("data");
    u32(data);
    for (int16_t s : pcm.samples) u16(static_cast<uint16_t>(s));
    return write_file(path, b);
}

int run(const std::string& command, std::string* output) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = ::pclose(p);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const char* name) {
    return run(std::string("command -v ") + name + " >/dev/null") == 0;
}

bool ffmpeg_decode(const std::string& path, int32_t channels, Pcm& out, std::string* messages) {
    const std::string raw = path + ".raw";
    std::string text;
    const int rc = run("ffmpeg -nostdin -v error -err_detect crccheck+bitstream+buffer -i '" +
                           path + "' -f s16le -acodec pcm_s16le -ac " + std::to_string(channels) +
                           " -y '" + raw + "'",
                       &text);
    if (messages != nullptr) *messages = text;
    if (rc != 0) return false;
    FILE* f = std::fopen(raw.c_str(), "rb");
    if (f == nullptr) return false;
    out.channels = channels;
    out.samples.clear();
    int16_t buf[8192];
    size_t n;
    while ((n = std::fread(buf, 2, 8192, f)) > 0)
        out.samples.insert(out.samples.end(), buf, buf + n);
    std::fclose(f);
    std::remove(raw.c_str());
    return true;
}

double snr_db(const Pcm& source, const Pcm& decoded, size_t skip, int32_t* delay_out) {
    return aligned_snr_db(source.samples, decoded.samples, source.channels, skip, delay_out);
}

}  // namespace l2test
