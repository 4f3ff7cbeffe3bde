/*
 * Answers the engine's callbacks for tests from one global source description, so a test can feed
 * the engine synthetic pictures and silent audio and see what it reported. A test calls set_source
 * first; the engine then fetches and releases frames by number, while its notifications are
 * appended to an event list the test reads back. Frame buffers, the end flag and the events share
 * one mutex. The sample writer calls are passed straight to the INolExp object they are given.
 */
#include "engine_test_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine_api.h"

namespace enginetest {

namespace {

struct Frame {
    std::vector<uint8_t> storage;
    uint8_t* picture = nullptr;
};

// Not recursive: code that already holds it must not call record, events, frames_held or
// set_source. That includes the source's make callback, which engine_get_frame runs under the
// lock.
std::mutex g_lock;
Source g_source;
// Owns each picture from its fetch until its release, so what is left here after a run was never
// released.
std::map<int, std::unique_ptr<Frame>> g_frames;
bool g_ended = false;
std::vector<std::string> g_events;

void record(const std::string& e) {
    std::lock_guard<std::mutex> g(g_lock);
    g_events.push_back(e);
}

// Counts 30 frames to every second, with no dropped numbers: 01:00:00:10 plus 50 frames gives a
// total of 60, so frame 0 and a carry of 2, which is 01:00:02:00.
TimeCode advance(TimeCode tc, int32_t n) {
    const int32_t total = tc.f + n;
    const int32_t f = total % 30, carry = total / 30;
    const int32_t s = tc.s + carry;
    return MakeTimeCode(tc.h, tc.m + s / 60, s % 60, f);
}

}  // namespace

// Frees every buffer still held, so picture pointers from an earlier run are invalid afterwards.
void set_source(const Source& source) {
    std::lock_guard<std::mutex> g(g_lock);
    g_source = source;
    g_frames.clear();
    g_ended = false;
    g_events.clear();
}

std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_events;
}

int32_t frames_held() {
    std::lock_guard<std::mutex> g(g_lock);
    return int32_t(g_frames.size());
}

void moving_frame(int32_t n, uint8_t* picture, int32_t w, int32_t h) {
    const double cx = w * 0.3 + 1.5 * n, cy = h * 0.5 + 0.5 * n, r = h * 0.25;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; x += 2) {
            // Two pixels share four bytes, luma at 0 and 2 and chroma at 1 and 3, so w must be
            // even.
            uint8_t* px = picture + size_t(y) * 2 * w + 2 * x;
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t xx = x + k;
                double v = 50.0 + 100.0 * xx / w + 25.0 * std::sin((y + 2.0 * n) * 0.2) +
                           12.0 * std::cos((xx - 3.0 * n) * 0.35);
                const double dx = xx - cx, dy = y - cy;
                if (dx * dx + dy * dy < r * r) v = 200.0 - 30.0 * std::sin(xx * 0.5);
                px[2 * k] = uint8_t(std::lround(std::fmin(235.0, std::fmax(16.0, v))));
            }
            px[1] = uint8_t(128 + int32_t(40.0 * std::sin((x + n) * 0.05)));
            px[3] = uint8_t(128 + int32_t(30.0 * std::cos(y * 0.07)));
        }
    }
}

void busy_frame(int32_t n, uint8_t* picture, int32_t w, int32_t h) {
    // Seeded from the frame number alone, so fetching a frame again yields identical bytes.
    uint32_t seed = 99991u + uint32_t(n) * 7u;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < 2 * w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool luma = (x & 1) == 0;
            const int32_t base = luma ? ((x / 8 + y / 8) & 1 ? 200 : 40) : 128;
            // The top five seed bits give 0 to 31, hence noise of -16 to 15 around the base: dark
            // squares span 24 to 55.
            picture[size_t(y) * 2 * w + x] =
                uint8_t(std::clamp(base + int32_t(seed >> 27) - 16, 16, 235));
        }
    }
}

}  // namespace enginetest

using enginetest::Frame;
using enginetest::g_ended;
using enginetest::g_frames;
using enginetest::g_lock;
using enginetest::g_source;

int engine_get_frame(int frame_no, unsigned char** buffer, TimeCode* tc, int* key) {
    std::lock_guard<std::mutex> g(g_lock);
    const int32_t w = g_source.w, h = g_source.h;
    const size_t pitch = 2 * size_t(w);
    auto f = std::make_unique<Frame>();
    // Two guard lines above the picture and room below it for whole macroblock rows.
    f->storage.assign(pitch * size_t(h + 24), 0);
    f->picture = f->storage.data() + 2 * pitch;
    // A negative frame count means an endless source.
    const bool past_end = g_source.frames >= 0 && frame_no >= g_source.frames;
    if (past_end) g_ended = true;
    if (past_end || !g_source.make) {
        for (size_t i = 0; i < f->storage.size(); i += 2) {
            f->storage[i] = 16;
            f->storage[i + 1] = 128;
        }
    } else {
        g_source.make(frame_no, f->picture, w, h);
        for (int32_t y = h; y < h + 22; ++y)
            std::memcpy(f->picture + size_t(y) * pitch, f->picture + size_t(h - 1) * pitch, pitch);
        std::memcpy(f->picture - pitch, f->picture + pitch, pitch);
        std::memcpy(f->picture - 2 * pitch, f->picture, pitch);
    }
    *buffer = f->picture;
    if (tc) *tc = enginetest::advance(g_source.first_time_code, frame_no);
    if (key) *key = 0;
    // Fetching a number that is still held replaces its buffer and frees the old one.
    g_frames[frame_no] = std::move(f);
    return 0;
}

int engine_release_frame(int frame_no, unsigned char*) {
    std::lock_guard<std::mutex> g(g_lock);
    g_frames.erase(frame_no);
    return 0;
}

int engine_source_ended() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_ended ? 1 : 0;
}

int engine_trace_hook(const char*) { return 0; }
void engine_on_cueing() { enginetest::record("Cueing"); }
void engine_on_encoding_started() { enginetest::record("EncodingStarted"); }
void engine_on_pass_end() { enginetest::record("PassEnd"); }
void engine_on_gop_encoded(int32_t encoded_frames, int32_t, int64_t, double, double, TimeCode,
                           TimeCode, double, double, double, int32_t) {
    enginetest::record("GopEncoded(" + std::to_string(encoded_frames) + ")");
}

int engine_get_audio_stereo(char*, int64_t, int count, short* left, short* right) {
    std::memset(left, 0, size_t(count) * 2);
    std::memset(right, 0, size_t(count) * 2);
    return 0;
}
int engine_get_audio_mono(char*, int64_t, int count, short* buffer) {
    std::memset(buffer, 0, size_t(count) * 2);
    return 0;
}
int engine_get_audio_pcm(char*, int64_t, int count, short* buffer) {
    // Four bytes per count, since this buffer interleaves two 16-bit channels.
    std::memset(buffer, 0, size_t(count) * 4);
    return 0;
}
int engine_audio_rate_code() { return 2; }

unsigned char* engine_exp_allocate(INolExp* writer, char*, int size) {
    if (!writer) return nullptr;
    unsigned char* p = nullptr;
    writer->Allocate(size, &p);
    return p;
}
int engine_exp_commit(INolExp* writer, char*, int size) {
    return writer ? writer->Commit(size) : -1;
}
int engine_on_run_begin(char*) { return 0; }
int engine_on_run_end(char*) { return 0; }
