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
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = f ? std::streamoff(f.tellg()) : -1;
    if (size < 0) return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    // A file of known size is read in one piece into a buffer of its size.
    std::vector<uint8_t> data(size_t(size), 0);
    f.seekg(0);
    f.read(reinterpret_cast<char*>(data.data()), std::streamsize(size));
    data.resize(size_t(f.gcount()));
    return data;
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

}  // namespace

bool VideoEsCutter::Close(size_t end, VideoUnitView* unit) {
    if (!open_ || !unit_.has_picture) return false;
    unit->data = At(unit_.start);
    unit->offset = unit_.start;
    unit->size = end - unit_.start;
    unit->picture_offset = unit_.picture;
    unit->type = unit_.type;
    unit->header_bytes = int(unit_.picture - unit_.start);
    unit->decode_field = 2 * cut_;
    unit->display_field = 2 * (unit_.gop_base + unit_.temporal_reference);
    unit->slices = unit_.slices;
    unit->longer = too_long_;
    returned_ = unit->data;
    returned_start_ = unit_.start;
    ++cut_;
    open_ = false;
    return true;
}

bool VideoEsCutter::Have(size_t end) {
    if (end <= end_) return true;
    if (complete_ || too_long_) return false;
    // What the walk still needs: the unit given out, the open unit, or the byte in hand.
    const size_t keep = returned_ ? returned_start_ : open_ ? std::min(unit_.start, pos_) : pos_;
    if (end - keep > kMostUnitBytes) {
        too_long_ = true;
        return false;
    }
    if (keep > base_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(keep - base_));
        base_ = keep;
    }
    constexpr size_t kChunk = size_t(1) << 20;
    while (end_ < end) {
        const size_t had = buffer_.size();
        buffer_.resize(had + kChunk);
        const size_t got = read_(buffer_.data() + had, kChunk);
        buffer_.resize(had + got);
        end_ += got;
        if (got == 0) {
            complete_ = true;
            break;
        }
    }
    window_ = buffer_.data();
    if (returned_) returned_ = At(returned_start_);
    return end <= end_;
}

bool VideoEsCutter::Next(VideoUnitView* unit) {
    if (finished_) return false;
    returned_ = nullptr;
    for (; Have(pos_ + 4); ++pos_) {
        const size_t pos = pos_;
        const uint8_t* p = At(pos);
        if (p[0] != 0 || p[1] != 0 || p[2] != 1) continue;
        const uint8_t code = p[3];
        if (code == 0xB7) {
            info_.end_code = true;
            finished_ = true;
            return Close(pos, unit);
        }
        bool cut = false;
        if (code == 0xB3 || code == 0xB8 || code == 0x00) {
            if (open_ && unit_.has_picture) cut = Close(pos, unit);
            if (!open_) {
                unit_ = OpenUnit{};
                unit_.start = pos;
                open_ = true;
            }
        }
        if (code == 0xB3 && Have(pos + 12)) {
            p = At(pos);
            info_.width = p[4] << 4 | p[5] >> 4;
            info_.height = (p[5] & 0x0F) << 8 | p[6];
            info_.frame_rate_code = p[7] & 0x0F;
            info_.frame_rate = FrameRateOf(info_.frame_rate_code);
            info_.bit_rate = int64_t(p[8] << 10 | p[9] << 2 | p[10] >> 6) * 400;
            info_.vbv_bytes = ((p[10] & 0x1F) << 5 | p[11] >> 3) * 2048;
            info_.mpeg2 = false;
            sequenced_ = true;
        } else if (code == 0xB5 && Have(pos + 5) && (At(pos)[4] >> 4) == 1) {
            info_.mpeg2 = true;
        } else if (code == 0xB8) {
            gop_base_ = pictures_;
        } else if (code == 0x00 && Have(pos + 6)) {
            p = At(pos);
            unit_.has_picture = true;
            unit_.picture = pos;
            unit_.temporal_reference = p[4] << 2 | p[5] >> 6;
            unit_.type = (p[5] >> 3) & 7;
            unit_.gop_base = gop_base_;
            ++pictures_;
        } else if (code >= 0x01 && code <= 0xAF && open_ && unit_.has_picture) {
            ++unit_.slices;
        }
        if (cut) {
            ++pos_;
            if (returned_) unit->data = returned_;
            return true;
        }
    }
    finished_ = true;
    return Close(end_, unit);
}

VideoEs ParseVideoEs(const std::vector<uint8_t>& es) {
    VideoEsCutter cutter(es.data(), es.size());
    std::vector<VideoUnit> units;
    VideoUnitView u;
    while (cutter.Next(&u)) {
        VideoUnit out;
        out.bytes.assign(u.data, u.data + u.size);
        out.type = u.type;
        out.header_bytes = u.header_bytes;
        out.decode_field = u.decode_field;
        out.display_field = u.display_field;
        units.push_back(std::move(out));
    }
    VideoEs v = cutter.info();
    v.units = std::move(units);
    return v;
}

AudioEs ParseLayer2(const StreamReader& read) {
    static constexpr int kRates[] = {0,   32,  48,  56,  64,  80,  96, 112,
                                     128, 160, 192, 224, 256, 320, 384};
    static constexpr int kFrequencies[] = {44100, 48000, 32000};
    AudioEs a;
    int64_t at = 0;
    uint8_t header[4];
    // Reads exactly `size` bytes, or fewer at the end of the stream.
    const auto read_all = [&read](uint8_t* to, size_t size) {
        size_t got = 0;
        while (got < size) {
            const size_t n = read(to + got, size - got);
            if (n == 0) break;
            got += n;
        }
        return got;
    };
    while (read_all(header, 4) == 4) {
        const uint8_t* p = header;
        const int rate_index = p[2] >> 4, freq_index = (p[2] >> 2) & 3;
        if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFC || rate_index == 0 || rate_index == 15 ||
            freq_index == 3) {
            AudioEs refused;
            refused.bad_header_at = at;
            return refused;
        }
        const int kbps = kRates[rate_index], fs = kFrequencies[freq_index];
        const size_t length = size_t(144000 * kbps / fs + ((p[2] >> 1) & 1));
        std::vector<uint8_t> frame(header, header + 4);
        frame.resize(length);
        if (read_all(frame.data() + 4, length - 4) != length - 4) break;
        a.sample_rate = fs;
        a.bit_rate = int64_t(kbps) * 1000;
        a.frames.push_back(std::move(frame));
        at += int64_t(length);
    }
    return a;
}

AudioEs ParseLayer2(const std::vector<uint8_t>& es) {
    size_t pos = 0;
    return ParseLayer2([&es, &pos](uint8_t* to, size_t size) {
        const size_t n = std::min(size, es.size() - pos);
        std::memcpy(to, es.data() + pos, n);
        pos += n;
        return n;
    });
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
    bool failed() const { return failed_.load(); }
    // Frames queued so far (after a failure: the frame that failed).
    size_t sent() const { return next_.load(); }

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
    size_t k = 0;
    const auto next = [&video, &k](VideoUnitView* v) {
        if (k == video.units.size()) return false;
        const VideoUnit& u = video.units[k++];
        *v = VideoUnitView{};
        v->data = u.bytes.data();
        v->size = u.bytes.size();
        v->type = u.type;
        v->header_bytes = u.header_bytes;
        v->decode_field = u.decode_field;
        v->display_field = u.display_field;
        return true;
    };
    return RunMux(video, next, audio, o, output);
}

MuxResult RunMux(const VideoEs& video, const std::function<bool(VideoUnitView*)>& next,
                 const AudioEs& audio, const MuxOptions& o, INolExp* output) {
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
        VideoUnitView u;
        for (int64_t picture = 0; next(&u); ++picture) {
            if (o.stop && o.stop()) break;
            const auto fail = [&](int status) {
                r.status = status;
                r.failed_picture = picture;
                r.failed_picture_offset = int64_t(u.picture_offset);
                r.failed_video_queued = xe_video_queued_bytes();
            };
            const int size = int(std::min<size_t>(u.size, INT32_MAX));
            uint8_t* p = xe_video_au_reserve(text, size);
            if (!p) {
                fail(-1);
                break;
            }
            std::memcpy(p, u.data, u.size);
            xe_video_au_commit(text, size, u.display_field, u.decode_field, 2, u.type,
                               u.header_bytes);
            const int step = mux.step(text, 0);
            if (step < 0) {
                fail(step);
                break;
            }
            last_field = std::max(last_field, u.display_field + 2);
            feed.Pace(int64_t(std::floor((last_field + o.audio_lead_fields) * samples_per_field)),
                      int64_t(std::floor(last_field * samples_per_field)));
            // An audio queue that has overflowed ends the pass here, not after the last picture.
            if (feed.failed()) break;
        }
        if (r.status == 0 && !feed.Finish(&r.error)) {
            r.status = -1;
            r.failed_audio_frame = int64_t(feed.sent());
        }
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
