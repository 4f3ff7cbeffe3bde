// A stand-in for the server's side of the audio thread: the audio fetch of engine_api.h served
// from a test signal, and an audio writer behind engine_exp_allocate / engine_exp_commit that
// keeps every committed byte. Either can be told to fail at a chosen call. One instance at a time;
// it may be called from the audio thread while the test waits, so every member is read through
// the accessors after ae_finish.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "NolServer.h"

namespace ae_test {

class FakeAudioBridge {
  public:
    // The audio source: interleaved 16-bit sample frames of `channels` channels. The bridge
    // serves it in sequence; a fetch that would pass its end fails with `fetch_error`.
    FakeAudioBridge(int32_t channels, int64_t frames);
    ~FakeAudioBridge();

    // A writer handle to bind (never dereferenced).
    INolExp* writer() { return reinterpret_cast<INolExp*>(&writer_tag_); }

    // The source ends after `frames` sample frames.
    void limit_source(int64_t frames) {
        std::lock_guard<std::mutex> lock(lock_);
        frames_ = frames;
    }

    // Failures to come (call numbers from 0; -1: never).
    int null_block_at = -1;
    int failed_commit_at = -1;
    int fetch_error = static_cast<int>(0x80070026);  // end of file
    // Milliseconds each fetch takes (a slow source).
    int fetch_delay_ms = 0;

    // The source sample `index` (interleaved) as served.
    int16_t sample(int64_t index) const;
    int32_t channels() const { return channels_; }

    // What happened.
    std::vector<uint8_t> file() const;
    std::vector<int> commit_sizes() const;
    std::vector<int64_t> fetch_positions() const;
    int64_t frames_delivered() const;
    // Bytes delivered through the interleaved PCM fetch (what the WAVE/AIFF headers describe).
    int64_t pcm_bytes() const;
    int allocations() const;

    // The bridge functions' bodies.
    int fetch(int64_t position, int count, int16_t* planes[2], bool interleaved);
    unsigned char* allocate(INolExp* writer, int size);
    int commit(INolExp* writer, int size);

    static FakeAudioBridge* current();

  private:
    mutable std::mutex lock_;
    int writer_tag_ = 0;
    int32_t channels_;
    int64_t frames_;
    int64_t served_ = 0;
    int64_t pcm_bytes_ = 0;
    int allocations_ = 0;
    int commits_ = 0;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> file_;
    std::vector<int> commit_sizes_;
    std::vector<int64_t> fetch_positions_;
};

}  // namespace ae_test
