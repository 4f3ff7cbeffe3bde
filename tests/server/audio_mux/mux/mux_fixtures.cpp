#include "mux_fixtures.h"

#include <algorithm>
#include <cmath>

namespace muxtest {
namespace {

void Put(std::vector<uint8_t>& b, std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(uint8_t(v));
}

void SequenceHeader(std::vector<uint8_t>& b, const SyntheticVideo& s, int w, int h) {
    const int rate = int(s.bit_rate / 400), vbv = s.vbv_bytes / 2048;
    Put(b, {0, 0, 1, 0xB3, w >> 4, (w & 15) << 4 | h >> 8, h & 0xFF, 0x20 | s.frame_rate_code,
            rate >> 10, (rate >> 2) & 0xFF, (rate & 3) << 6 | 0x20 | vbv >> 5, (vbv & 31) << 3});
    if (s.mpeg2) Put(b, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
}

void GopHeader(std::vector<uint8_t>& b, int picture, int rate) {
    const int f = picture % rate, sec = picture / rate % 60, min = picture / rate / 60 % 60,
              hour = picture / rate / 3600;
    const uint32_t tc =
        uint32_t(hour) << 19 | uint32_t(min) << 13 | 1u << 12 | uint32_t(sec) << 6 | uint32_t(f);
    Put(b, {0, 0, 1, 0xB8, int(tc >> 17), int(tc >> 9) & 0xFF, int(tc >> 1) & 0xFF,
            int((tc & 1) << 7 | 0x40)});
}

void PictureHeader(std::vector<uint8_t>& b, int tr, int type) {
    Put(b, {0, 0, 1, 0x00, tr >> 2, (tr & 3) << 6 | type << 3 | 0x07, 0xFF, 0xF8});
}

}  // namespace

VideoEs MakeVideo(const SyntheticVideo& s) {
    VideoEs v;
    v.mpeg2 = s.mpeg2;
    v.width = s.mpeg2 ? 720 : 352;
    v.height = s.mpeg2 ? 480 : 240;
    v.frame_rate_code = s.frame_rate_code;
    static constexpr float kRates[] = {0,  24000.0f / 1001, 24, 25, 30000.0f / 1001, 30,
                                       50, 60000.0f / 1001, 60};
    v.frame_rate = double(kRates[s.frame_rate_code]);
    v.bit_rate = s.bit_rate;
    v.vbv_bytes = s.vbv_bytes;
    const int m = s.b_frames + 1;
    const int nominal = int(std::lround(v.frame_rate));
    for (int gop_base = 0; gop_base < s.pictures; gop_base += s.gop) {
        const int n = std::min(s.gop, s.pictures - gop_base);
        // Coding order of the group: I, then each anchor followed by the B pictures before it.
        std::vector<std::pair<int, int>> order = {{0, 1}};
        for (int a = m; a < n; a += m) {
            order.push_back({a, 2});
            for (int b = a - m + 1; b < a; ++b) order.push_back({b, 3});
        }
        for (int d = (n - 1) / m * m + 1; d < n; ++d) order.push_back({d, 2});
        for (auto [tr, type] : order) {
            VideoUnit u;
            if (type == 1) {
                SequenceHeader(u.bytes, s, v.width, v.height);
                GopHeader(u.bytes, gop_base, nominal);
            }
            u.header_bytes = int(u.bytes.size());
            PictureHeader(u.bytes, tr, type);
            if (s.mpeg2) Put(u.bytes, {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80});
            if (type == 1 && s.scan_user_data) {
                Put(u.bytes, {0, 0, 1, 0xB2, 0x10, 0x0E});
                u.bytes.insert(u.bytes.end(), 12, 0xFF);
            }
            Put(u.bytes, {0, 0, 1, 0x01});
            const int k = int(v.units.size());
            const int size = (type == 1   ? s.i_size
                              : type == 2 ? s.p_size
                                          : s.b_size) +
                             (s.size_jitter ? k * 7919 % s.size_jitter : 0);
            while (int(u.bytes.size()) < size)
                u.bytes.push_back(uint8_t(0x55 + u.bytes.size() % 7));
            u.type = type;
            u.decode_field = 2 * int(v.units.size());
            u.display_field = 2 * (gop_base + tr);
            v.units.push_back(std::move(u));
        }
    }
    return v;
}

AudioEs MakeAudio(int frames, int sample_rate, int kbps) {
    static constexpr int kRates[] = {0,   32,  48,  56,  64,  80,  96, 112,
                                     128, 160, 192, 224, 256, 320, 384};
    const int rate_index = int(std::find(std::begin(kRates), std::end(kRates), kbps) - kRates);
    const int freq_index = sample_rate == 44100 ? 0 : sample_rate == 48000 ? 1 : 2;
    AudioEs a;
    a.sample_rate = sample_rate;
    a.bit_rate = int64_t(kbps) * 1000;
    int64_t remainder = 0;
    for (int i = 0; i < frames; ++i) {
        // Frames at 44.1 kHz carry a padding byte when the rate's fraction has accumulated one.
        const int64_t exact = int64_t(144000) * kbps;
        remainder += exact % sample_rate;
        const bool padding = remainder >= sample_rate;
        if (padding) remainder -= sample_rate;
        const size_t length = size_t(exact / sample_rate + (padding ? 1 : 0));
        std::vector<uint8_t> f(length, 0x00);
        f[0] = 0xFF;
        f[1] = 0xFD;
        f[2] = uint8_t(rate_index << 4 | freq_index << 2 | (padding ? 2 : 0));
        f[3] = 0x04;
        a.frames.push_back(std::move(f));
    }
    return a;
}

int AudioFramesFor(const VideoEs& video, int sample_rate) {
    const double seconds = double(video.units.size()) / video.frame_rate;
    return int(seconds * sample_rate / 1152.0) + 1;
}

}  // namespace muxtest
