#include "mux_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine_diag.h"
#include "xe_au_queue.h"
#include "xe_mux.h"

namespace muxtest {

HRESULT MemoryWriter::Allocate(LONG size, unsigned char** pbuf) {
    *pbuf = nullptr;
    if (fail_after >= 0 && int64_t(data.size()) + size > fail_after) return E_FAIL;
    block_.assign(size_t(size), 0xAA);
    *pbuf = block_.data();
    return S_OK;
}

HRESULT MemoryWriter::Commit(LONG size) {
    if (size < 0 || size_t(size) > block_.size()) return E_INVALIDARG;
    data.insert(data.end(), block_.begin(), block_.begin() + size);
    return S_OK;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(f);
}

namespace {

double FrameRateOf(int code) {
    static constexpr float kRates[] = {0.0f,  24000.0f / 1001.0f, 24.0f,
                                       25.0f, 30000.0f / 1001.0f, 30.0f,
                                       50.0f, 60000.0f / 1001.0f, 60.0f};
    return code >= 1 && code <= 8 ? double(kRates[code]) : 0.0;
}

struct OpenUnit {
    size_t start = 0;
    size_t picture = 0;
    bool has_picture = false;
    int type = 0;
    int temporal_reference = 0;
    int gop_base = 0;
};

}  // namespace

VideoEs ParseVideoEs(const std::vector<uint8_t>& es) {
    VideoEs v;
    std::vector<size_t> codes;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) codes.push_back(i);
    OpenUnit u;
    bool open = false;
    int pictures = 0, gop_base = 0;
    auto close = [&](size_t end) {
        if (!open || !u.has_picture) return;
        VideoUnit out;
        out.bytes.assign(es.begin() + std::ptrdiff_t(u.start), es.begin() + std::ptrdiff_t(end));
        out.type = u.type;
        out.header_bytes = int(u.picture - u.start);
        out.decode_field = 2 * int(v.units.size());
        out.display_field = 2 * (u.gop_base + u.temporal_reference);
        v.units.push_back(std::move(out));
        open = false;
    };
    for (size_t pos : codes) {
        const uint8_t code = es[pos + 3];
        const uint8_t* p = es.data() + pos;
        if (code == 0xB7) {
            close(pos);
            v.end_code = true;
            break;
        }
        if (code == 0xB3 || code == 0xB8 || code == 0x00) {
            if (open && u.has_picture) close(pos);
            if (!open) {
                u = OpenUnit{};
                u.start = pos;
                open = true;
            }
        }
        if (code == 0xB3 && pos + 12 <= es.size()) {
            v.width = p[4] << 4 | p[5] >> 4;
            v.height = (p[5] & 0x0F) << 8 | p[6];
            v.frame_rate_code = p[7] & 0x0F;
            v.frame_rate = FrameRateOf(v.frame_rate_code);
            v.bit_rate = int64_t(p[8] << 10 | p[9] << 2 | p[10] >> 6) * 400;
            v.vbv_bytes = ((p[10] & 0x1F) << 5 | p[11] >> 3) * 2048;
            v.mpeg2 = false;
        } else if (code == 0xB5 && pos + 5 <= es.size() && (p[4] >> 4) == 1) {
            v.mpeg2 = true;
        } else if (code == 0xB8) {
            gop_base = pictures;
        } else if (code == 0x00 && pos + 6 <= es.size()) {
            u.has_picture = true;
            u.picture = pos;
            u.temporal_reference = p[4] << 2 | p[5] >> 6;
            u.type = (p[5] >> 3) & 7;
            u.gop_base = gop_base;
            ++pictures;
        }
    }
    close(es.size());
    return v;
}

AudioEs ParseLayer2(const std::vector<uint8_t>& es) {
    static constexpr int kRates[] = {0,   32,  48,  56,  64,  80,  96, 112,
                                     128, 160, 192, 224, 256, 320, 384};
    static constexpr int kFrequencies[] = {44100, 48000, 32000};
    AudioEs a;
    size_t i = 0;
    while (i + 4 <= es.size()) {
        const uint8_t* p = es.data() + i;
        const int rate_index = p[2] >> 4, freq_index = (p[2] >> 2) & 3;
        if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFC || rate_index == 0 || rate_index == 15 ||
            freq_index == 3)
            return AudioEs{};
        const int kbps = kRates[rate_index], fs = kFrequencies[freq_index];
        const size_t length = size_t(144000 * kbps / fs + ((p[2] >> 1) & 1));
        if (i + length > es.size()) break;
        a.sample_rate = fs;
        a.bit_rate = int64_t(kbps) * 1000;
        a.frames.emplace_back(es.begin() + std::ptrdiff_t(i),
                              es.begin() + std::ptrdiff_t(i + length));
        i += length;
    }
    return a;
}

namespace {

struct ModeCalls {
    int (*step)(char*, int);
    int init;  // the set-up's result
};

ModeCalls SetUpMux(const VideoEs& video, const MuxOptions& o, INolExp* writer, char* text) {
    switch (o.mode) {
        case MuxMode::vcd:
            return {xe_vcd_mux_step, xe_vcd_mux_init(text, writer)};
        case MuxMode::svcd:
            return {xe_svcd_mux_step, xe_svcd_mux_init(text, writer)};
        case MuxMode::system:
            return {xe_ps_mux_step,
                    xe_ps_mux_init(text, writer, 0, 0, o.packet_size, 1, video.vbv_bytes, 0)};
        case MuxMode::program:
            break;
    }
    return {xe_ps_mux_step,
            xe_ps_mux_init(text, writer, 1, 0, o.packet_size, 1, video.vbv_bytes, o.dvd ? 1 : 0)};
}

// The audio side: Layer II frames into the audio queue up to a target in samples, on the
// calling thread or on a thread of its own.
class AudioFeed {
  public:
    AudioFeed(const AudioEs& audio, bool threaded) : audio_(audio) {
        if (threaded) thread_ = std::thread([this] { Run(); });
    }
    ~AudioFeed() { Stop(); }

    // Raises the target; with a thread of its own, waits until the audio has reached `reached`
    // (the engine's picture loop is slow enough for its audio thread to keep up with it).
    void Pace(int64_t target_samples, int64_t reached) {
        if (target_samples > target_.load()) target_.store(target_samples);
        if (!thread_.joinable()) {
            Produce();
            return;
        }
        const size_t needed = std::min(audio_.frames.size(), size_t((reached + 1151) / 1152));
        while (next_.load() < needed && !failed_.load()) std::this_thread::yield();
    }
    // Waits until the target is reached (or the frames or the queue run out).
    bool Finish(std::string* error) {
        const int64_t target = target_.load();
        const size_t needed = std::min(audio_.frames.size(), size_t((target + 1151) / 1152));
        while (thread_.joinable() && next_.load() < needed && !failed_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Stop();
        if (failed_.load()) *error = text_;
        return !failed_.load();
    }

  private:
    void Stop() {
        quit_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    void Run() {
        while (!quit_.load() && !failed_.load()) {
            Produce();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    void Produce() {
        const int64_t target = target_.load();
        size_t next = next_.load();
        while (next < audio_.frames.size() && int64_t(next) * 1152 < target) {
            const std::vector<uint8_t>& f = audio_.frames[next];
            uint8_t* p = xe_audio_au_reserve(text_, int(f.size()));
            if (!p) {
                failed_.store(true);
                return;
            }
            std::memcpy(p, f.data(), f.size());
            xe_audio_au_commit(text_, int(f.size()), 1152);
            next_.store(++next);
        }
        // Audio that ends before the video: its producer has ended, as at the end of a pass.
        if (next == audio_.frames.size() && int64_t(next) * 1152 < target) xe_audio_queue_end();
    }

    const AudioEs& audio_;
    std::thread thread_;
    std::atomic<int64_t> target_{0};
    std::atomic<bool> quit_{false}, failed_{false};
    std::atomic<size_t> next_{0};
    char text_[ENGINE_TEXT_SIZE] = {};
};

}  // namespace

HRESULT FileWriter::Allocate(LONG size, unsigned char** pbuf) {
    *pbuf = nullptr;
    if (size < 0) return E_INVALIDARG;
    block_.resize(size_t(size));
    *pbuf = block_.data();
    return S_OK;
}

HRESULT FileWriter::Commit(LONG size) {
    if (size < 0 || size_t(size) > block_.size()) return E_INVALIDARG;
    if (std::fwrite(block_.data(), 1, size_t(size), file_) != size_t(size)) return E_FAIL;
    bytes += size;
    return S_OK;
}

MuxResult RunMux(const VideoEs& video, const AudioEs& audio, const MuxOptions& o, INolExp* output) {
    MuxResult r;
    char text[ENGINE_TEXT_SIZE] = {};
    auto* memory = new MemoryWriter;
    memory->AddRef();
    INolExp* writer = output ? output : memory;
    xe_video_queue_init(video.frame_rate, o.video_bitrate ? o.video_bitrate : video.bit_rate);
    xe_audio_queue_init(audio.sample_rate, audio.bit_rate);
    const ModeCalls mux = SetUpMux(video, o, writer, text);
    if (mux.init < 0) {
        r.status = mux.init;
        r.error = text;
        memory->Release();
        return r;
    }
    const double samples_per_field = double(audio.sample_rate) / (2.0 * video.frame_rate);
    int last_field = 0;
    {
        AudioFeed feed(audio, o.audio_thread);
        for (const VideoUnit& u : video.units) {
            if (o.stop && o.stop()) break;
            uint8_t* p = xe_video_au_reserve(text, int(u.bytes.size()));
            if (!p) {
                r.status = -1;
                break;
            }
            std::memcpy(p, u.bytes.data(), u.bytes.size());
            xe_video_au_commit(text, int(u.bytes.size()), u.display_field, u.decode_field, 2,
                               u.type, u.header_bytes);
            const int step = mux.step(text, 0);
            if (step < 0) {
                r.status = step;
                break;
            }
            last_field = std::max(last_field, u.display_field + 2);
            feed.Pace(int64_t(std::floor((last_field + o.audio_lead_fields) * samples_per_field)),
                      int64_t(std::floor(last_field * samples_per_field)));
        }
        if (r.status == 0 && !feed.Finish(&r.error)) r.status = -1;
    }
    if (r.status == 0) {
        xe_audio_queue_end();
        xe_video_queue_end(o.end_code ? 1 : 0);
        r.flush_result = mux.step(text, 1);
    }
    if (r.error.empty()) r.error = text;
    r.late_packets = xe_mux_late_packets();
    r.stream = std::move(memory->data);
    memory->Release();
    return r;
}

}  // namespace muxtest
