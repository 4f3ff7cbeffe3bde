// FrameViewer.cpp - the frame viewer's worker.
#include "FrameViewer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/text.h"

// Hands requests from the calling threads to one worker and pictures back again. ShowFrame and
// ShowTime overwrite a single pending request under mutex_, so requests that arrive faster than
// frames can be read replace one another and only the newest is served. Run takes that request and
// calls Read, which works on the source and the back buffers without the lock, then moves the
// finished picture into front_, where Current copies it. The source is held by reference and must
// outlive the viewer.
FrameViewer::FrameViewer(ViewerSource& source, std::function<void()> shown, std::u16string name)
    : source_(source), shown_(std::move(shown)), name_(std::move(name)) {
    worker_ = std::thread([this] { Run(); });
}

FrameViewer::~FrameViewer() {
    {
        // quit_ changes under the mutex so that the worker cannot miss it between testing its
        // condition and going to sleep. A read already running is finished before the join
        // returns.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool FrameViewer::ShowFrame(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // pending_ keeps its value after the worker has taken it, so asking for frame 12 twice in a
    // row returns false the second time, even when the first read is over.
    if (!pending_.by_time && pending_.index == index) return false;
    pending_ = Request{false, index, UINT64_MAX};
    has_request_ = true;
    wake_.notify_one();
    return true;
}

bool FrameViewer::ShowTime(uint64_t time, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.by_time && pending_.time == time) return false;
    pending_ = Request{true, index, time};
    has_request_ = true;
    wake_.notify_one();
    return true;
}

FrameViewer::Picture FrameViewer::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return front_;
}

void FrameViewer::WaitIdle() const {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !has_request_ && !busy_; });
}

void FrameViewer::Fit(const VideoInfo& info) {
    // Room for the picture (3 bytes a pixel) and for the packed frame the source converts.
    const size_t w = size_t(std::max<LONG>(info.width, 0));
    const size_t h = size_t(std::max<LONG>(info.height, 0));
    const size_t step = size_t(std::max<LONG>(info.step, 0));
    // Buffers only grow, so alternating between clips does not reallocate. A 720 x 576 frame needs
    // 1,244,160 bytes here, and at least 4 x 720 x 576 = 1,658,880 in scratch_.
    back_.resize(std::max(back_.size(), 3 * w * h));
    scratch_.resize(std::max(scratch_.size(), std::max(4 * w, step) * h));
}

bool FrameViewer::Read(const Request& r) {
    // Every clip's frame fits, whichever clip the request lands in.
    Fit(source_.LargestFrame());
    VideoInfo info{};
    int index = r.index;
    HRESULT hr;
    if (r.by_time) {
        hr = source_.FrameAt(r.time, &index, scratch_.data(), back_.data(), &info);
        // The title keeps the number the caller asked for; the one the source reports is dropped.
        // Where the source stands afterwards is not tracked, so the next read by index seeks.
        index = r.index;
        next_index_ = -1;
    } else {
        // Reading forward needs no seek: after frame 5 next_index_ is 6, and a request for 6 goes
        // straight to NextFrame.
        if (next_index_ != r.index) {
            hr = source_.Seek(r.index);
            if (hr != S_OK) {
                next_index_ = -1;
                return false;
            }
        }
        hr = source_.NextFrame(scratch_.data(), back_.data(), &info);
        next_index_ = hr == S_OK ? r.index + 1 : -1;
    }
    if (hr != S_OK) return false;
    const size_t bytes = size_t(std::max<LONG>(info.width, 0)) * 3 * size_t(std::abs(info.height));
    if (info.width <= 0 || info.height == 0 || bytes > back_.size()) {
        next_index_ = -1;  // a frame larger than any clip claims: not shown
        return false;
    }
    Picture p;
    p.width = info.width;
    p.height = std::abs(info.height);
    p.bytes_per_line = info.width * 3;
    p.bottom_up = info.origin != TopLeft && info.origin != TopRight;
    // back_ may be larger than this frame, so just the bytes in use are copied. The picture is
    // completed before the lock is taken, which keeps painters waiting for no more than a move.
    p.bgr.assign(back_.begin(), back_.begin() + ptrdiff_t(bytes));
    p.index = index;
    const std::u16string number = Utf8ToUtf16(std::to_string(index));
    p.title = name_.empty() ? number : name_ + u" (" + number + u")";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        front_ = std::move(p);
    }
    return true;
}

void FrameViewer::Run() {
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // busy_ drops only here, after the callback has returned, so WaitIdle also waits for
            // shown_. Below, has_request_ is cleared and busy_ set under one lock, leaving no
            // moment when a taken request looks idle.
            busy_ = false;
            idle_.notify_all();
            wake_.wait(lock, [this] { return quit_ || has_request_; });
            if (quit_) return;
            r = pending_;
            has_request_ = false;
            busy_ = true;
        }
        if (r.index < 0) continue;
        // Called without the lock, so the callback may itself call Current.
        if (Read(r) && shown_) shown_();
    }
}
