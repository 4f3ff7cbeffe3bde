// A frame source for the field reader: frames of the open picture size made on request, with
// time codes, key-frame marks, an end status, and a log of every request and release.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "analysis_test_util.h"
#include "ve_analysis.h"

namespace an_test {

class FakeFrameSource {
  public:
    FakeFrameSource() { current() = this; }
    ~FakeFrameSource() {
        i32_set_frame_source(nullptr);
        current() = nullptr;
    }
    void install() { i32_set_frame_source(&kSource); }

    // Settings of the frames to come.
    int32_t frames = 1000;  // status 1 (end) from this frame number on
    int32_t error_at = -1;  // this frame number answers `error`
    int error = 0x80004005;
    std::set<int32_t> key_frames;
    TimeCode first_tc{0, 0, 0, 1};

    // What happened.
    std::vector<int32_t> requested;
    std::vector<int32_t> released;
    int32_t held() const {
        std::lock_guard<std::mutex> lock(lock_);
        return int32_t(frames_.size());
    }
    bool released_wrong_buffer = false;

    static TimeCode tc_of(TimeCode first, int32_t n) {
        return ve_time_code_advance(first, n, 30, false);
    }

  private:
    static FakeFrameSource*& current() {
        static FakeFrameSource* s = nullptr;
        return s;
    }
    static int get(int n, unsigned char** buffer, TimeCode* tc, int* key) {
        return current()->do_get(n, buffer, tc, key);
    }
    static int release(int n, unsigned char* buffer) { return current()->do_release(n, buffer); }

    int do_get(int n, unsigned char** buffer, TimeCode* tc, int* key) {
        std::lock_guard<std::mutex> lock(lock_);
        requested.push_back(n);
        if (n == error_at) return error;
        if (n >= frames) return 1;
        auto f = std::make_unique<Frame>();
        f->paint([n](int32_t l, int32_t x) -> uint8_t { return uint8_t(n * 11 + l + x); });
        *buffer = f->line0();
        *tc = tc_of(first_tc, n);
        *key = key_frames.count(n) ? 1 : 0;
        frames_[n] = std::move(f);
        return 0;
    }
    int do_release(int n, unsigned char* buffer) {
        std::lock_guard<std::mutex> lock(lock_);
        released.push_back(n);
        auto it = frames_.find(n);
        if (it == frames_.end() || it->second->line0() != buffer) {
            released_wrong_buffer = true;
            return 0;
        }
        frames_.erase(it);
        return 0;
    }

    static constexpr i32_frame_source kSource = {get, release};
    mutable std::mutex lock_;
    std::map<int32_t, std::unique_ptr<Frame>> frames_;
};

}  // namespace an_test
