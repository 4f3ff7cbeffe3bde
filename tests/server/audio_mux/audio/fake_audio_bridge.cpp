/*
 * Replaces the engine's audio source and file writer with one in-memory object. The engine_
 * functions at the end forward to the bridge that is currently registered, which its constructor
 * sets and its destructor clears. Samples flow out through fetch; coded bytes come back through a
 * block from allocate, which commit appends to the file. One mutex guards the tallies, and the
 * getters copy under it, so a test can look while the audio thread runs. The bridge must outlive
 * any audio call.
 */
#include "fake_audio_bridge.h"

#include <cmath>
#include <cstring>

#include "engine_api.h"
#include "platform/kernel.h"

namespace ae_test {
namespace {
// Only one bridge may be alive at a time: destroying an older one would also unregister a newer
// one.
FakeAudioBridge* g_current = nullptr;
}

FakeAudioBridge::FakeAudioBridge(int32_t channels, int64_t frames)
    : channels_(channels), frames_(frames) {
    g_current = this;
}

FakeAudioBridge::~FakeAudioBridge() { g_current = nullptr; }

FakeAudioBridge* FakeAudioBridge::current() { return g_current; }

// Two tones, a different one in each channel, loud enough for a decoder to show them clearly.
int16_t FakeAudioBridge::sample(int64_t index) const {
    // The index counts interleaved values: in stereo, index 5 is frame 2 of the second channel.
    // The tone is computed for 48 kHz whatever rate the pass uses, which only shifts its pitch.
    const int64_t frame = index / channels_;
    const int channel = int(index % channels_);
    const double hz = channel == 0 ? 440.0 : 660.0;
    return static_cast<int16_t>(
        std::lrint(9000.0 * std::sin(2.0 * M_PI * hz * double(frame) / 48000.0)));
}

int FakeAudioBridge::fetch(int64_t position, int count, int16_t* planes[2], bool interleaved) {
    // Sleeps before taking the lock, so the delay does not block a test that is reading the
    // tallies.
    if (fetch_delay_ms > 0) Sleep(DWORD(fetch_delay_ms));
    std::lock_guard<std::mutex> lock(lock_);
    // The position is only recorded, even for a fetch that then fails; the samples always continue
    // from served_.
    fetch_positions_.push_back(position);
    // A request that does not fit is refused whole, with nothing served.
    if (served_ + count > frames_) return fetch_error;
    const int planes_used = interleaved ? 1 : channels_;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels_; ++c) {
            const int16_t v = sample((served_ + i) * channels_ + c);
            if (interleaved)
                planes[0][i * channels_ + c] = v;
            else if (c < planes_used)
                planes[c][i] = v;
        }
    served_ += count;
    if (interleaved) pcm_bytes_ += int64_t(count) * channels_ * 2;
    return 0;
}

unsigned char* FakeAudioBridge::allocate(INolExp* writer, int size) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!writer) return nullptr;
    // Zero-based: 0 refuses the first block. Refused blocks count as allocations, but calls with a
    // null writer do not.
    if (allocations_++ == null_block_at) return nullptr;
    // Reuses the single pending block, so an earlier pointer must not be used after this. The
    // nonzero fill makes bytes the caller never wrote stand out from silence.
    pending_.assign(size_t(size), 0xCD);
    return pending_.data();
}

int FakeAudioBridge::commit(INolExp* writer, int size) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!writer) return -1;
    if (commits_++ == failed_commit_at) return static_cast<int>(0x80004005);
    // Size may be smaller than the allocated block but must not exceed it. A failed commit never
    // gets here and leaves the file unchanged.
    file_.insert(file_.end(), pending_.begin(), pending_.begin() + size);
    commit_sizes_.push_back(size);
    return 0;
}

std::vector<uint8_t> FakeAudioBridge::file() const {
    std::lock_guard<std::mutex> lock(lock_);
    return file_;
}

std::vector<int> FakeAudioBridge::commit_sizes() const {
    std::lock_guard<std::mutex> lock(lock_);
    return commit_sizes_;
}

std::vector<int64_t> FakeAudioBridge::fetch_positions() const {
    std::lock_guard<std::mutex> lock(lock_);
    return fetch_positions_;
}

int64_t FakeAudioBridge::frames_delivered() const {
    std::lock_guard<std::mutex> lock(lock_);
    return served_;
}

int64_t FakeAudioBridge::pcm_bytes() const {
    std::lock_guard<std::mutex> lock(lock_);
    return pcm_bytes_;
}

int FakeAudioBridge::allocations() const {
    std::lock_guard<std::mutex> lock(lock_);
    return allocations_;
}

}  // namespace ae_test

// ---- The bridge functions the audio thread calls -------------------------------------------

using ae_test::FakeAudioBridge;

int engine_get_audio_stereo(char*, int64_t position, int count, short* left, short* right) {
    int16_t* planes[2] = {left, right};
    return FakeAudioBridge::current()->fetch(position, count, planes, false);
}

// Needs a bridge with one channel, because a second one would be stored through the null plane.
int engine_get_audio_mono(char*, int64_t position, int count, short* buffer) {
    int16_t* planes[2] = {buffer, nullptr};
    return FakeAudioBridge::current()->fetch(position, count, planes, false);
}

int engine_get_audio_pcm(char*, int64_t position, int count, short* buffer) {
    int16_t* planes[2] = {buffer, nullptr};
    return FakeAudioBridge::current()->fetch(position, count, planes, true);
}

unsigned char* engine_exp_allocate(INolExp* writer, char*, int size) {
    return FakeAudioBridge::current()->allocate(writer, size);
}

int engine_exp_commit(INolExp* writer, char*, int size) {
    return FakeAudioBridge::current()->commit(writer, size);
}
