// FieldViewer.cpp - the field viewer's worker: three frame buffers rotated as the position
// steps field by field, published as copies for the windows.
#include "FieldViewer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/text.h"

namespace {

std::u16string Text(const std::string& s) { return Utf8ToUtf16(s); }
std::string N(int v) { return std::to_string(v); }

}  // namespace

FieldViewer::FieldViewer(ViewerSource& source, int line_offset, std::function<void()> shown)
    : source_(source), line_offset_(line_offset), shown_(std::move(shown)) {
    worker_ = std::thread([this] { Run(); });
}

FieldViewer::~FieldViewer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool FieldViewer::ShowFrame(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index == asked_frame_) return false;
    asked_frame_ = index;
    asked_field_ = {INT32_MAX, INT32_MAX};  // a field asked again after a frame is served
    pending_frame_ = index;
    wake_.notify_one();
    return true;
}

bool FieldViewer::ShowField(int index, int field) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (asked_field_ == std::make_pair(index, field)) return false;
    asked_field_ = {index, field};
    asked_frame_ = INT32_MAX;  // a frame asked again after a field is served
    pending_field_ = asked_field_;
    wake_.notify_one();
    return true;
}

std::vector<ViewerPicture> FieldViewer::Pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {main_, field_};
}

bool FieldViewer::FieldWindowShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return field_window_;
}

void FieldViewer::HideFieldWindow() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!field_window_) return;
        field_window_ = false;
    }
    if (shown_) shown_();  // the windows follow
}

void FieldViewer::WaitIdle() const {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !pending_frame_ && !pending_field_ && !busy_; });
}

void FieldViewer::Run() {
    for (;;) {
        std::optional<int> frame;
        std::optional<std::pair<int, int>> field;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            busy_ = false;
            idle_.notify_all();
            wake_.wait(lock, [this] { return quit_ || pending_frame_ || pending_field_; });
            if (quit_) return;
            // A frame request is served before a field request, as they wake the worker.
            if (pending_frame_) {
                frame = std::exchange(pending_frame_, std::nullopt);
            } else {
                field = std::exchange(pending_field_, std::nullopt);
            }
            busy_ = true;
        }
        if (frame) ServeFrame(*frame);
        if (field) ServeField(field->first, field->second);
    }
}

HRESULT FieldViewer::ReadNext(Buffer& b) {
    const VideoInfo largest = source_.LargestFrame();
    const size_t w = size_t(std::max<LONG>(largest.width, 0));
    const size_t h = size_t(std::max<LONG>(std::abs(largest.height), 0));
    const size_t step = size_t(std::max<LONG>(largest.step, 0));
    b.bytes.resize(std::max(b.bytes.size(), 3 * w * h));
    scratch_.resize(std::max(scratch_.size(), std::max(4 * w, step) * h));
    VideoInfo info{};
    const HRESULT hr = source_.NextFrame(scratch_.data(), b.bytes.data(), &info);
    if (hr != S_OK) {
        if (FAILED(hr)) next_ = -1;
        return hr;
    }
    const size_t bytes = size_t(std::max<LONG>(info.width, 0)) * 3 * size_t(std::abs(info.height));
    if (info.width <= 0 || info.height == 0 || bytes > b.bytes.size()) {
        next_ = -1;  // larger than any clip claims: not taken
        return E_FAIL;
    }
    b.width = info.width;
    b.height = std::abs(info.height);
    b.bottom_up = info.origin != TopLeft && info.origin != TopRight;
    if (next_ >= 0) ++next_;
    return S_OK;
}

bool FieldViewer::SeekTo(int index) {
    if (next_ == index) return true;
    if (source_.Seek(index) != S_OK) {
        next_ = -1;
        return false;
    }
    next_ = index;
    return true;
}

void FieldViewer::CopyLines(const Buffer& from, Buffer& to, bool top) const {
    if (!from.Same(to)) return;
    // Which set starts at the first line of a buffer: the bottom field, unless the line offset
    // is odd; a top-down picture of even height turns that round.
    int parity = line_offset_ & 1;
    if (!from.bottom_up && from.height % 2 == 0) parity ^= 1;
    const size_t line = 3 * size_t(from.width);
    const size_t first = (top ? parity == 0 : parity != 0) ? 1 : 0;
    for (size_t y = first; y < size_t(from.height); y += 2)
        std::memcpy(to.bytes.data() + y * line, from.bytes.data() + y * line, line);
}

void FieldViewer::Zero(Buffer& b, const Buffer& like) const {
    const size_t bytes = 3 * size_t(like.width) * size_t(like.height);
    b.bytes.resize(std::max(b.bytes.size(), bytes));
    std::fill(b.bytes.begin(), b.bytes.begin() + ptrdiff_t(bytes), 0);
    b.width = like.width;
    b.height = like.height;
    b.bottom_up = like.bottom_up;
}

void FieldViewer::Forget() {
    k_ = f_ = -2;
    next_ = -1;
}

void FieldViewer::Publish(const std::u16string& main_title, const std::u16string& field_title) {
    const auto picture = [this](const Buffer& b, const std::u16string& title) {
        ViewerPicture p;
        p.width = b.width;
        p.height = b.height;
        p.bytes_per_line = 3 * b.width;
        p.bottom_up = b.bottom_up;
        p.index = k_;
        p.title = title;
        p.bgr.assign(b.bytes.begin(), b.bytes.begin() + ptrdiff_t(3 * size_t(b.width) * b.height));
        return p;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        main_ = picture(b0_, main_title);
        if (!field_title.empty()) field_ = picture(b2_, field_title);
    }
    if (shown_) shown_();
}

void FieldViewer::ServeFrame(int index) {
    if (index < 0) {
        // The field window is shown again (the chapter list may have hidden it).
        {
            std::lock_guard<std::mutex> lock(mutex_);
            field_window_ = true;
        }
        if (shown_) shown_();
        return;
    }
    if (index == k_ && f_ != 0) return;  // the main window shows that whole frame already
    if (!SeekTo(index) || ReadNext(b0_) != S_OK) {
        Forget();
        return;  // the pictures shown stay
    }
    k_ = index;
    f_ = -2;  // the field position is forgotten: the buffers no longer hold its fields
    Publish(Text(N(index)), {});
}

void FieldViewer::ServeField(int index, int field) {
    if (index < 0 || (index == k_ && field == f_)) return;
    bool sequential = false;
    if (f_ >= 0) {
        const int k = f_ != 0 ? k_ + 1 : k_;
        const int f = f_ == 0 ? 1 : 0;
        sequential = k == index && f == field;
    }
    if (!sequential) {
        if (field == 0) {
            // Frame i - 1 (or nothing before frame 0), then frame i's top lines over it.
            const bool before = index >= 1;
            if (!SeekTo(before ? index - 1 : 0) || (before && ReadNext(b2_) != S_OK) ||
                ReadNext(b1_) != S_OK) {
                Forget();
                return;
            }
            if (!before || !b2_.Same(b1_)) Zero(b2_, b1_);
            CopyLines(b1_, b2_, true);
        } else if (!SeekTo(index) || ReadNext(b2_) != S_OK) {
            Forget();
            return;
        }
    }
    if (field == 0) {
        std::swap(b0_, b2_);  // the pairing to the main window
        std::swap(b2_, b1_);  // frame i to the field window; the old main picture is scratch
        k_ = index;
        f_ = 0;
        Publish(Text(N(index - 1) + "B / " + N(index) + "T"),
                Text(N(index) + "T / " + N(index) + "B"));
        return;
    }
    std::swap(b0_, b2_);  // frame i to the main window
    const HRESULT hr = ReadNext(b1_);
    if (FAILED(hr)) {
        Forget();
        return;  // the pictures shown stay
    }
    if (hr == S_FALSE) Zero(b1_, b0_);
    // A pairing across a change of picture size takes the later frame's size and lines only.
    Zero(b2_, b1_);
    CopyLines(b0_, b2_, false);
    CopyLines(b1_, b2_, true);
    k_ = index;
    f_ = 1;
    Publish(Text(N(index) + "T / " + N(index) + "B"),
            Text(N(index) + "B / " + (hr == S_OK ? N(index + 1) + "T" : std::string("EOF"))));
}
