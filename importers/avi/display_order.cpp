// DisplayOrderReader: runs of decoding from key frames, labelled with display positions.

#include "display_order.h"

#include <algorithm>
#include <utility>

namespace nolavi {
namespace {

// A target this many pictures ahead of the run or fewer is reached by decoding on.
constexpr int64_t kDecodeOn = 32;

}  // namespace

void DisplayOrderReader::Reset(media::VideoDecompressor* decoder, uint32_t chunks,
                               std::vector<bool> key, std::vector<bool> empty, ChunkReader read) {
    decoder_ = decoder;
    chunks_ = chunks;
    key_ = std::move(key);
    key_.resize(chunks, false);
    empty_ = std::move(empty);
    empty_.resize(chunks, false);
    for (uint32_t i = 0; i < chunks; ++i)
        if (empty_[i]) key_[i] = false;
    read_ = std::move(read);
    key_position_.clear();
    key_position_[0] = 0;
    started_ = false;
}

uint32_t DisplayOrderReader::KeyAtOrBefore(uint32_t chunk) const {
    while (chunk > 0 && !key_[chunk]) --chunk;
    return chunk;
}

int64_t DisplayOrderReader::KeyPosition(uint32_t chunk) const {
    auto it = key_position_.find(chunk);
    return it == key_position_.end() ? kUnknown : it->second;
}

void DisplayOrderReader::StartRun(uint32_t start, uint32_t anchor) {
    decoder_->Flush();
    started_ = true;
    feed_ = start;
    drained_ = false;
    outputs_ = 0;
    anchor_ = anchor;
    lead_ = 0;
    based_ = start == 0;
    base_ = 0;
    next_label_ = based_ ? 0 : -1;
    repeats_ = 0;
    last_tag_ = -1;
}

HRESULT DisplayOrderReader::Next(void* out, int64_t* tag, int64_t* label) {
    for (;;) {
        int64_t t = -1;
        const bool repeat = repeats_ > 0;
        LONG r = ICERR_ERROR;
        if (repeat) {
            --repeats_;
            t = last_tag_;
            r = out ? decoder_->RepeatLast(out) : ICERR_OK;
        } else {
            r = decoder_->Receive(out, &t);
            if (r != ICERR_ERROR) {
                // The empty chunks after this one show its picture again.
                last_tag_ = t;
                for (int64_t c = t + 1; t >= 0 && c < int64_t(chunks_) && empty_[size_t(c)]; ++c)
                    ++repeats_;
            }
        }
        if (r != ICERR_ERROR || repeat) {
            const uint64_t number = outputs_++;
            if (!based_ && t >= 0 && !repeat) {
                if (uint64_t(t) == anchor_) {
                    int64_t at = KeyPosition(anchor_);
                    if (at == kUnknown) at = int64_t(anchor_) + lead_;
                    key_position_[anchor_] = at;
                    based_ = true;
                    base_ = at - int64_t(number);
                } else if (uint64_t(t) > anchor_) {
                    ++lead_;
                }
            } else if (!based_ && repeat && t >= 0 && uint64_t(t) >= anchor_) {
                ++lead_;
            }
            *tag = t;
            *label = based_ ? int64_t(number) + base_ : -1;
            if (based_) {
                next_label_ = *label + 1;
                if (!repeat && t >= 0 && uint64_t(t) < chunks_ && key_[size_t(t)])
                    key_position_.emplace(uint32_t(t), *label);
            }
            written_ = r == ICERR_OK;
            return S_OK;
        }
        if (feed_ < chunks_) {
            const uint32_t c = feed_++;
            HRESULT hr = read_(c, &data_);
            if (FAILED(hr)) {
                failed_chunk_ = c;
                return hr;
            }
            // An empty chunk gives the codec nothing (its picture is the repeat above); a chunk
            // the codec refuses gives no picture.
            if (!data_.empty()) decoder_->Send(data_.data(), data_.size(), c);
            continue;
        }
        if (drained_) return S_FALSE;
        drained_ = true;
        decoder_->Send(nullptr, 0, 0);
    }
}

HRESULT DisplayOrderReader::Seek(uint32_t position, void* out, int64_t* tag, bool* given) {
    *given = false;
    if (chunks_ == 0) return S_FALSE;
    const uint32_t last = chunks_ - 1;
    const int64_t target = position;
    if (started_ && based_ && next_label_ <= target &&
        (target - next_label_ <= kDecodeOn || KeyAtOrBefore(std::min(position, last)) < feed_)) {
        // Decoding on reaches it.
    } else {
        uint32_t k = KeyAtOrBefore(std::min(position, last));
        for (;;) {
            if (k == 0) {
                StartRun(0, 0);
                break;
            }
            const uint32_t before = KeyAtOrBefore(k - 1);
            int64_t at = KeyPosition(k);
            if (at == kUnknown) {
                // Counted from the key frame before it: the pictures of that run up to this key
                // frame's own.
                StartRun(before, k);
                int64_t counted = 0, label = 0;
                while (!based_) {
                    HRESULT hr = Next(nullptr, &counted, &label);
                    if (FAILED(hr)) return hr;
                    if (hr == S_FALSE) break;
                }
                if (!based_) key_position_[k] = kUnusable;
                at = KeyPosition(k);
                if (based_ && at <= target && next_label_ <= target) break;
            }
            if (at >= 0 && at <= target) {
                StartRun(k, k);
                break;
            }
            k = before;
        }
    }
    while (!(based_ && next_label_ == target)) {
        if (based_ && next_label_ > target) return S_FALSE;
        int64_t label = 0;
        // A run from a key frame whose position is known learns its labels from that key
        // frame's own picture, which may be the one asked for: a picture given before the
        // labels are known is written, and taken when it is that one.
        HRESULT hr = Next(based_ ? nullptr : out, tag, &label);
        if (hr != S_OK) return hr;
        if (label == target) {
            *given = true;
            return S_OK;
        }
    }
    return S_OK;
}

HRESULT DisplayOrderReader::Picture(uint32_t position, void* out, uint32_t* chunk, bool* written) {
    *written = false;
    if (!decoder_) return S_FALSE;
    HRESULT hr = S_OK;
    int64_t tag = 0, label = 0;
    bool given = false;
    if (!(started_ && based_ && next_label_ == int64_t(position)))
        hr = Seek(position, out, &tag, &given);
    if (hr == S_OK && !given) hr = Next(out, &tag, &label);
    if (FAILED(hr)) {
        *chunk = failed_chunk_;
        return hr;
    }
    if (hr == S_FALSE) return S_FALSE;
    *chunk = tag >= 0 && uint64_t(tag) < chunks_ ? uint32_t(tag) : 0;
    *written = written_;
    return S_OK;
}

}  // namespace nolavi
