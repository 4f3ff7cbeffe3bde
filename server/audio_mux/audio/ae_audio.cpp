// The engine's audio thread and the pacing of a pass's audio to the coded video.
#include "ae_audio.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "NolParam.h"
#include "ae_layer2.h"
#include "engine_api.h"
#include "xe_au_queue.h"

namespace {

constexpr int kStateIdle = 0;
constexpr int kStateQuit = 1;
constexpr int kStateRunning = 2;

constexpr int kLayer2Samples = 1152;  // sample frames of one Layer II frame
constexpr int kPcmChunk = 2048;       // sample frames of one PCM block at most
constexpr DWORD kFinishPollMs = 2;
constexpr const char* kShortAudio = "Audio data seems shorter than Video";

// Everything one pass's audio needs, fixed by ae_open and read by the steps.
struct PassSetup {
    INolExp* writer = nullptr;  // null when the run multiplexes
    int exec_mode = AE_EXEC_MODE_MPG;
    int mpg_mode = AE_MPG_MODE_STEREO;
    int channels = 2;
    int sample_rate = 0;
    int multiplexed = 0;
    double samples_per_field = 0.0;
    int64_t start = 0;

    bool layer2() const { return multiplexed || exec_mode == AE_EXEC_MODE_MPG; }
    int header_bytes() const {
        if (multiplexed) return 0;
        return exec_mode == AE_EXEC_MODE_WAV ? 44 : exec_mode == AE_EXEC_MODE_AIFF ? 54 : 0;
    }
};

struct AudioState {
    HANDLE thread = nullptr;
    HANDLE wake = nullptr;
    std::atomic<bool> thread_alive{false};
    std::atomic<int> state{kStateIdle};
    std::atomic<bool> failed{false};
    // Set once ae_open has fixed the pass (release), so that a pacing worker sees the set-up.
    std::atomic<bool> opened{false};
    std::atomic<int64_t> target{0};
    std::atomic<int64_t> position{0};
    int usesse2 = 1;
    // Held by every step, and by the calls that change the pass under a step, so that no step of
    // one pass overlaps the set-up of the next and a finish never leaves a step writing behind it.
    std::mutex step_lock;
    PassSetup pass;
    uint32_t frame[AE_MAX_FRAME_WORDS] = {};
    int16_t samples[2 * kPcmChunk] = {};
    char text[ENGINE_TEXT_SIZE] = {};
};

AudioState g_audio;

void set_text(char* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void set_text(char* text, const char* format, ...) {
    if (!text) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, ENGINE_TEXT_SIZE, format, args);
    va_end(args);
}

// Marks the pass's audio failed and hands the reason to the engine's error reporter.
int fail(char* text, int line, const char* fallback) {
    if (text && !text[0] && fallback) set_text(text, "%s", fallback);
    g_audio.failed.store(true, std::memory_order_release);
    engine_report_error("aethr", line, -1, text ? text : fallback ? fallback : "Audio failed.");
    return -1;
}

// Another part of the engine failed: the audio of the pass is given up without a message.
bool run_failed_elsewhere() { return engine_get_error_count() != 0; }

unsigned char* allocate(char* text, int size) {
    if (text) text[0] = '\0';
    unsigned char* block = engine_exp_allocate(g_audio.pass.writer, text, size);
    if (!block && text && !text[0])
        set_text(text, "The audio writer gave no buffer of %d bytes.", size);
    return block;
}

bool commit(char* text, int size) {
    if (text) text[0] = '\0';
    const int r = engine_exp_commit(g_audio.pass.writer, text, size);
    if (r < 0 && text && !text[0])
        set_text(text, "The audio writer could not write %d bytes (%d).", size, r);
    return r >= 0;
}

// Hands one coded Layer II frame to the writer or to the audio access-unit queue.
bool put_layer2_frame(char* text, int length) {
    const int padded = (length + 3) & ~3;
    if (g_audio.pass.multiplexed) {
        uint8_t* unit = xe_audio_au_reserve(text, padded);
        if (!unit) return false;
        engine_swap32(unit, g_audio.frame, padded / 4);
        return xe_audio_au_commit(text, length, kLayer2Samples) >= 0;
    }
    unsigned char* block = allocate(text, padded);
    if (!block) return false;
    engine_swap32(block, g_audio.frame, padded / 4);
    return commit(text, length);
}

// Fetches and codes one Layer II frame.
bool code_layer2_frame(char* text, int64_t source_position) {
    const bool mono = g_audio.pass.mpg_mode == AE_MPG_MODE_MONO;
    int16_t* left = nullptr;
    int16_t* right = nullptr;
    const int length =
        mono ? ae_mpa_next_frame_mono(&left) : ae_mpa_next_frame_stereo(&left, &right);
    if (text) text[0] = '\0';
    const int r = mono
                      ? engine_get_audio_mono(text, source_position, kLayer2Samples, left)
                      : engine_get_audio_stereo(text, source_position, kLayer2Samples, left, right);
    if (r != 0) {
        set_text(text, "%s", kShortAudio);
        return false;
    }
    if (mono)
        ae_mpa_encode_frame_mono(g_audio.frame);
    else
        ae_mpa_encode_frame_stereo(g_audio.frame);
    return put_layer2_frame(text, length);
}

// Copies n sample frames of 16-bit PCM to the writer (big-endian for AIFF).
bool copy_pcm_chunk(char* text, int64_t source_position, int n) {
    const int values = n * g_audio.pass.channels;
    const int bytes = values * 2;
    unsigned char* block = allocate(text, bytes);
    if (!block) return false;
    if (engine_get_audio_pcm(text, source_position, n, g_audio.samples) != 0) {
        set_text(text, "%s", kShortAudio);
        return false;
    }
    if (g_audio.pass.exec_mode == AE_EXEC_MODE_AIFF)
        ae_swap16(block, g_audio.samples, values);
    else
        std::memcpy(block, g_audio.samples, size_t(bytes));
    return commit(text, bytes);
}

// Codes from the position up to the target; the caller holds the step lock.
int encode_locked(char* text) {
    const PassSetup& pass = g_audio.pass;
    for (;;) {
        if (g_audio.failed.load(std::memory_order_acquire)) return -1;
        const int64_t position = g_audio.position.load(std::memory_order_relaxed);
        const int64_t target = g_audio.target.load(std::memory_order_acquire);
        if (position >= target) return 0;
        if (run_failed_elsewhere()) {
            g_audio.failed.store(true, std::memory_order_release);
            return -1;
        }
        int64_t step = kLayer2Samples;
        bool ok;
        if (pass.layer2()) {
            ok = code_layer2_frame(text, pass.start + position);
        } else {
            step = target - position < kPcmChunk ? target - position : kPcmChunk;
            ok = copy_pcm_chunk(text, pass.start + position, int(step));
        }
        if (!ok) return fail(text, __LINE__, kShortAudio);
        g_audio.position.store(position + step, std::memory_order_release);
    }
}

DWORD audio_thread(void*) {
    for (;;) {
        WaitForSingleObject(g_audio.wake, INFINITE);
        if (g_audio.state.load(std::memory_order_acquire) == kStateQuit) break;
        ae_encode_step(g_audio.text);
    }
    return 0;
}

bool thread_running() {
    return g_audio.thread_alive.load(std::memory_order_acquire) &&
           g_audio.state.load(std::memory_order_acquire) != kStateQuit;
}

}  // namespace

HANDLE ae_start_thread(int priority) {
    if (g_audio.thread) return g_audio.thread;
    g_audio.state.store(kStateIdle, std::memory_order_release);
    g_audio.wake = CreateEvent(FALSE, FALSE);
    if (!g_audio.wake) return nullptr;
    g_audio.thread = CreateThread(&audio_thread, nullptr, CREATE_SUSPENDED, nullptr);
    if (!g_audio.thread) {
        CloseHandle(g_audio.wake);
        g_audio.wake = nullptr;
        return nullptr;
    }
    SetThreadPriority(g_audio.thread, priority);
    g_audio.thread_alive.store(true, std::memory_order_release);
    ResumeThread(g_audio.thread);
    return g_audio.thread;
}

void ae_stop_thread() {
    if (!g_audio.thread) return;
    g_audio.state.store(kStateQuit, std::memory_order_release);
    SetEvent(g_audio.wake);
    WaitForSingleObject(g_audio.thread, INFINITE);
    g_audio.thread_alive.store(false, std::memory_order_release);
    CloseHandle(g_audio.thread);
    CloseHandle(g_audio.wake);
    g_audio.thread = nullptr;
    g_audio.wake = nullptr;
    g_audio.state.store(kStateIdle, std::memory_order_release);
}

void ae_use_sse2(int usesse2) { g_audio.usesse2 = usesse2; }

int ae_set_output(char* text, INolExp* writer) {
    if (text) text[0] = '\0';
    std::lock_guard<std::mutex> lock(g_audio.step_lock);
    if (g_audio.state.load(std::memory_order_acquire) != kStateQuit)
        g_audio.state.store(kStateIdle, std::memory_order_release);
    g_audio.opened.store(false, std::memory_order_release);
    g_audio.pass = PassSetup{};
    g_audio.pass.writer = writer;
    g_audio.target.store(0, std::memory_order_release);
    g_audio.position.store(0, std::memory_order_release);
    g_audio.failed.store(false, std::memory_order_release);
    if (g_audio.state.load(std::memory_order_acquire) != kStateQuit)
        g_audio.state.store(kStateRunning, std::memory_order_release);
    return 0;
}

int ae_open(char* text, int exec_mode, int mpg_mode, int bitrate_kbps, int sample_rate, int crc,
            double frame_rate, int64_t start_field, int multiplexed) {
    if (text) text[0] = '\0';
    std::lock_guard<std::mutex> lock(g_audio.step_lock);
    PassSetup& pass = g_audio.pass;
    pass.exec_mode = exec_mode;
    pass.mpg_mode = mpg_mode;
    pass.channels = mpg_mode == AE_MPG_MODE_MONO ? 1 : 2;
    pass.sample_rate = sample_rate;
    pass.multiplexed = multiplexed ? 1 : 0;
    // The run's rate is kept in single precision; the samples per field follow from that value.
    const double rate = double(float(frame_rate));
    if (!(rate > 0.0) || sample_rate <= 0) {
        set_text(text, "The audio cannot follow a frame rate of %g at %d Hz.", frame_rate,
                 sample_rate);
        return fail(text, __LINE__, nullptr);
    }
    pass.samples_per_field = double(sample_rate) / (rate * 2.0);
    pass.start = int64_t(std::floor(double(start_field) * pass.samples_per_field));
    if (!pass.layer2() && exec_mode != AE_EXEC_MODE_PCM && exec_mode != AE_EXEC_MODE_WAV &&
        exec_mode != AE_EXEC_MODE_AIFF) {
        set_text(text, "The audio output mode %d is not one of MPEG audio, PCM, WAVE and AIFF.",
                 exec_mode);
        return fail(text, __LINE__, nullptr);
    }
    if (pass.layer2()) {
        if (ae_mpa_setup(text, mpg_mode, bitrate_kbps, sample_rate, crc, g_audio.usesse2) != 0)
            return fail(text, __LINE__, nullptr);
        if (pass.multiplexed) xe_audio_queue_init(sample_rate, int64_t(bitrate_kbps) * 1000);
    }
    g_audio.opened.store(true, std::memory_order_release);
    return 0;
}

int ae_put_header_placeholder(char* text) {
    if (text) text[0] = '\0';
    std::lock_guard<std::mutex> lock(g_audio.step_lock);
    const int bytes = g_audio.pass.header_bytes();
    if (bytes == 0 || !g_audio.opened.load(std::memory_order_acquire)) return 0;
    unsigned char* area = allocate(text, bytes);
    if (!area) return fail(text, __LINE__, nullptr);
    // The area is filled with the header when the server closes the audio file.
    std::memset(area, 0, size_t(bytes));
    if (!commit(text, bytes)) return fail(text, __LINE__, nullptr);
    return 0;
}

int ae_pace(int worker, char* text, int64_t field_count) {
    if (!g_audio.opened.load(std::memory_order_acquire)) return 0;
    const int64_t t = int64_t(std::floor(double(field_count) * g_audio.pass.samples_per_field));
    int64_t current = g_audio.target.load(std::memory_order_acquire);
    do {
        if (t <= current) return 0;
    } while (!g_audio.target.compare_exchange_weak(current, t, std::memory_order_acq_rel,
                                                   std::memory_order_acquire));
    if (worker < 0 || !thread_running()) return ae_encode_step(text);
    SetEvent(g_audio.wake);
    return 0;
}

int ae_encode_step(char* text) {
    std::lock_guard<std::mutex> lock(g_audio.step_lock);
    if (!g_audio.opened.load(std::memory_order_acquire))
        return g_audio.failed.load(std::memory_order_acquire) ? -1 : 0;
    return encode_locked(text);
}

int ae_finish(char* text) {
    if (text) text[0] = '\0';
    if (!g_audio.opened.load(std::memory_order_acquire)) return 0;
    if (!g_audio.failed.load(std::memory_order_acquire)) {
        if (thread_running()) SetEvent(g_audio.wake);
        for (;;) {
            if (g_audio.failed.load(std::memory_order_acquire)) break;
            if (g_audio.position.load(std::memory_order_acquire) >=
                g_audio.target.load(std::memory_order_acquire))
                break;
            if (run_failed_elsewhere()) break;
            // Without the thread (not started, or ended) the rest is coded here.
            if (!thread_running()) {
                ae_encode_step(text);
                break;
            }
            Sleep(kFinishPollMs);
        }
    }
    // A step still under way (the run failed elsewhere) ends at its next frame; after this no
    // step of the pass touches the writer or the queue again.
    std::lock_guard<std::mutex> lock(g_audio.step_lock);
    if (g_audio.position.load(std::memory_order_acquire) <
        g_audio.target.load(std::memory_order_acquire))
        g_audio.failed.store(true, std::memory_order_release);
    if (g_audio.pass.multiplexed) xe_audio_queue_end();
    g_audio.opened.store(false, std::memory_order_release);
    return 0;
}

int ae_failed() { return g_audio.failed.load(std::memory_order_acquire) ? 1 : 0; }

int64_t ae_target() { return g_audio.target.load(std::memory_order_acquire); }
int64_t ae_position() { return g_audio.position.load(std::memory_order_acquire); }
int64_t ae_start_sample() {
    std::lock_guard<std::mutex> lock(g_audio.step_lock);
    return g_audio.pass.start;
}

namespace {
// Copies `count` words of type Word, reversing the bytes of each (buffers of any alignment; the
// source may be the destination).
template <typename Word, Word (*Swap)(Word)>
void copy_reversing_bytes(void* destination, const void* source, int count) {
    auto* dst = static_cast<unsigned char*>(destination);
    const auto* src = static_cast<const unsigned char*>(source);
    for (size_t i = 0; i < size_t(count > 0 ? count : 0); ++i) {
        Word word;
        std::memcpy(&word, src + sizeof(Word) * i, sizeof(Word));
        word = Swap(word);
        std::memcpy(dst + sizeof(Word) * i, &word, sizeof(Word));
    }
}
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }
}  // namespace

void engine_swap32(void* destination, const void* source, int count) {
    copy_reversing_bytes<uint32_t, swap32>(destination, source, count);
}

void ae_swap16(void* destination, const void* source, int count) {
    copy_reversing_bytes<uint16_t, swap16>(destination, source, count);
}
