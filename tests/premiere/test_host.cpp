// The test editor (see test_host.h).
#include "test_host.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace prmtest {

namespace {
constexpr double kPi = 3.14159265358979323846;
uint8_t Clamp8(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }
}  // namespace

std::vector<uint8_t> Picture(const Clip& clip, int32_t frame) {
    std::vector<uint8_t> out(size_t(clip.width) * clip.height * 4);
    for (int32_t y = 0; y < clip.height; ++y) {
        uint8_t* row = out.data() + size_t(y) * clip.width * 4;
        for (int32_t x = 0; x < clip.width; ++x) {
            uint8_t* p = row + size_t(x) * 4;
            if (y < kMarkerRows) {
                p[0] = p[1] = p[2] = 235;
            } else {
                const double u = (x + 4.0 * frame) / 23.0, v = (y + 2.0 * frame) / 17.0;
                p[0] = Clamp8(110 + 50 * std::sin(u) * std::cos(v));
                p[1] = Clamp8(100 + 40 * std::cos(u * 0.7 + v));
                p[2] = Clamp8(90 + 45 * std::sin(v * 0.9 - u * 0.3));
            }
            p[3] = 255;
        }
    }
    return out;
}

double SineFrequency(int channel) { return channel == 0 ? 440.0 : 660.0; }

float Sine(const Clip& clip, int channel, int64_t index) {
    return float(kSineAmplitude *
                 std::sin(2 * kPi * SineFrequency(channel) * double(index) / clip.audio_rate));
}

Host& Host::Get() {
    static Host host;
    return host;
}

Host::Host() {
    memory_.allocate = &Allocate;
    memory_.release = &Free;
    funcs_.memory_funcs = &memory_;
    window_.get_main_window = &MainWindow;
    utility_.get_suite_broker = &Broker;
    pieces_.window_funcs = &window_;
    pieces_.utility_funcs = &utility_;
    parms_.funcs = &funcs_;
    parms_.pieces = &pieces_;
    broker_.acquire = &Acquire;
    broker_.release = &Release;
    render_.render_frame = &Render;
    audio_.get_audio = &GetAudio;
    audio_.reset_audio = &ResetAudio;
    error_.set_error = &SetError;
}

void Host::Reset(const Clip& clip) {
    std::lock_guard<std::mutex> g(m_);
    clip_ = clip;
    fail_render_at = -1;
    missing_suite.clear();
    no_broker = false;
    sound = nullptr;
    overlaps = 0;
    double_frees = 0;
    render_calls = 0;
    audio_resets = 0;
    audio_frames = 0;
    acquired.clear();
    released.clear();
    rendered.clear();
    sound_pos_ = 0;
    parms_.interface_version = 8;
}

int Host::LiveBlocks() {
    std::lock_guard<std::mutex> g(m_);
    return int(live_.size());
}

void* Host::Allocate(size_t size) {
    Host& h = Get();
    void* p = std::calloc(1, size ? size : 1);
    std::lock_guard<std::mutex> g(h.m_);
    h.live_.insert(p);
    return p;
}

void Host::Free(void* block) {
    Host& h = Get();
    {
        std::lock_guard<std::mutex> g(h.m_);
        if (!h.live_.erase(block)) {
            ++h.double_frees;
            return;
        }
    }
    std::free(block);
}

HWND Host::MainWindow() { return nullptr; }

prmhost::SuiteBroker* Host::Broker() {
    Host& h = Get();
    return h.no_broker ? nullptr : &h.broker_;
}

int32_t Host::Acquire(const char* name, int32_t version, const void** suite) {
    Host& h = Get();
    *suite = nullptr;
    const std::string n = name;
    if (version != prmhost::kSuiteVersion || n == h.missing_suite) return -1;
    std::lock_guard<std::mutex> g(h.m_);
    if (n == prmhost::kRenderSuiteName)
        *suite = &h.render_;
    else if (n == prmhost::kAudioSuiteName)
        *suite = &h.audio_;
    else if (n == prmhost::kErrorSuiteName)
        *suite = &h.error_;
    else
        return -1;
    ++h.acquired[n];
    return 0;
}

int32_t Host::Release(const char* name, int32_t) {
    Host& h = Get();
    std::lock_guard<std::mutex> g(h.m_);
    ++h.released[name];
    return 0;
}

Host::Busy::Busy() {
    Host& h = Get();
    if (h.busy_.fetch_add(1) != 0) ++h.overlaps;
    // Long enough for a call on another thread to arrive meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}
Host::Busy::~Busy() { Get().busy_.fetch_sub(1); }

int32_t Host::Render(int32_t frame, const uint8_t** pixels, int32_t* row_bytes, uint32_t* format,
                     int32_t, prmhost::RenderedFrameInfo* info, int32_t, int32_t compile_id) {
    Host& h = Get();
    Busy busy;
    ++h.render_calls;
    std::lock_guard<std::mutex> g(h.m_);
    h.rendered.push_back(frame);
    if (compile_id != kCompileId || *format != prmhost::kPixelFormatBgra) return -1;
    if (frame == h.fail_render_at) return -2;
    const Clip& c = h.clip_;
    const std::vector<uint8_t> top_down = Picture(c, frame - c.first_frame);
    const size_t packed = size_t(c.width) * 4, stride = packed + size_t(c.row_padding);
    h.frame_.assign(stride * c.height, 0xEE);  // the padding is never picture
    for (int32_t y = 0; y < c.height; ++y)
        std::memcpy(h.frame_.data() + size_t(c.height - 1 - y) * stride,
                    top_down.data() + size_t(y) * packed, packed);
    *pixels = h.frame_.data();
    *row_bytes = int32_t(stride);
    *info = prmhost::RenderedFrameInfo{};
    info->duration = 1;
    info->key_frame = 1;
    info->sync_point = 1;
    info->time = frame * c.frame_duration;
    return 0;
}

int32_t Host::GetAudio(int32_t frames, float** channels, int32_t compile_id) {
    Host& h = Get();
    Busy busy;
    if (compile_id != kCompileId) return -1;
    const int n = h.clip_.channel_kind == 1 ? 1 : 2;
    int64_t pos;
    {
        std::lock_guard<std::mutex> g(h.m_);
        pos = h.sound_pos_;
        h.sound_pos_ += frames;
    }
    for (int c = 0; c < n; ++c)
        for (int32_t i = 0; i < frames; ++i)
            channels[c][i] = h.sound ? h.sound(c, pos + i) : Sine(h.clip_, c, pos + i);
    h.audio_frames += frames;
    return 0;
}

int32_t Host::ResetAudio(int32_t compile_id) {
    Host& h = Get();
    Busy busy;
    if (compile_id != kCompileId) return -1;
    std::lock_guard<std::mutex> g(h.m_);
    h.sound_pos_ = 0;
    h.audio_frames = 0;
    ++h.audio_resets;
    return 0;
}

int32_t Host::SetError(const char*) { return 0; }

namespace {
template <class R>
void FillOutput(R& r, const Clip& c, EncoderControl* settings) {
    r.settings = settings;
    r.output.video_enabled = c.video ? 1 : 0;
    r.output.audio_enabled = c.audio ? 1 : 0;
    r.output.width = c.width;
    r.output.height = c.height;
    r.output.time_base = c.time_base;
    r.output.frame_duration = c.frame_duration;
    r.output.audio_rate = c.audio_rate;
    r.output.channel_kind = c.channel_kind;
    r.first_frame = c.first_frame;
    r.end_frame = c.end_frame;
    r.compile_id = kCompileId;
}
}  // namespace

std::unique_ptr<prmhost::CompileRecordW> Host::RecordW(EncoderControl* settings,
                                                       const char16_t* path) const {
    auto r = std::make_unique<prmhost::CompileRecordW>();
    FillOutput(*r, clip_, settings);
    r->output_path = path;
    return r;
}

std::unique_ptr<prmhost::CompileRecord> Host::Record(EncoderControl* settings,
                                                     const std::string& path) const {
    auto r = std::make_unique<prmhost::CompileRecord>();
    FillOutput(*r, clip_, settings);
    std::strncpy(r->output_path, path.c_str(), sizeof r->output_path - 1);
    return r;
}

}  // namespace prmtest
