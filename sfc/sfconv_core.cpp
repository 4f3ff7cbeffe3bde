// sfconv_core.cpp - cubic B-spline resampling of 16-bit PCM in Q13 fixed point.
#include "sfconv_core.h"

#include <cmath>

namespace nol::sfc {

void BuildTapTable(TapTable* table) {
    const double k = 8192.0 / 6.0;
    for (int i = 0; i < kPhaseCount; ++i) {
        const double c = i / 512.0;
        const double d = 1.0 - c;
        // The uniform cubic B-spline's four basis functions at the fraction c, scaled by 8192 and
        // rounded half up (truncation after adding 0.5).
        int w[4] = {
            static_cast<int>(std::trunc(k * (d * d * d) + 0.5)),
            static_cast<int>(std::trunc(k * (3.0 * c * c * c - 6.0 * c * c + 4.0) + 0.5)),
            static_cast<int>(std::trunc(k * (3.0 * d * d * d - 6.0 * d * d + 4.0) + 0.5)),
            static_cast<int>(std::trunc(k * (c * c * c) + 0.5)),
        };
        // The rounding error goes into the one weight that is larger than each of the others, so
        // that the row sums to exactly 8192 (a row with two equal largest weights already does).
        for (int j = 0; j < 4; ++j) {
            bool largest = true;
            int others = 0;
            for (int m = 0; m < 4; ++m) {
                if (m == j) continue;
                others += w[m];
                if (w[j] <= w[m]) largest = false;
            }
            if (largest) w[j] = 8192 - others;
        }
        for (int j = 0; j < 4; ++j) (*table)[i][j] = static_cast<int16_t>(w[j]);
    }
    (*table)[kPhaseCount] = (*table)[kPhaseCount - 1];
}

SfconvCore::SfconvCore() { BuildTapTable(&taps_); }

HRESULT SfconvCore::Initialize(LONG sf_src, LONG sf_dst) {
    consumed_ = received_ = next_out_ = 0;
    BuildTapTable(&taps_);
    if (sf_src <= 0 || sf_dst <= 0) {
        // A rate of zero or less has no meaningful ratio; refuse to convert until fixed.
        ready_ = false;
        src_rate_ = dst_rate_ = 0;
        ratio_ = 0.0;
        return E_INVALIDARG;
    }
    src_rate_ = sf_src;
    dst_rate_ = sf_dst;
    ratio_ = static_cast<double>(sf_src) / static_cast<double>(sf_dst);
    ready_ = true;
    return S_OK;
}

HRESULT SfconvCore::Convert(Layout layout, LONG cnt, LONG eof, LONG ch, short* src, short* dst,
                            LONG* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    if (!ready_) return E_UNEXPECTED;
    if (cnt < 0) return E_INVALIDARG;
    if (src == nullptr || dst == nullptr) return E_POINTER;

    switch (layout) {
        case Layout::kMono:
            *count = Run<1, 1>(cnt, eof, 1, src, dst);
            return S_OK;
        case Layout::kStereo:
            *count = Run<2, 2>(cnt, eof, 2, src, dst);
            return S_OK;
        case Layout::kMulti:
            if (ch <= 0) return E_INVALIDARG;
            // A one-channel source has no channel 1: its only channel feeds both outputs.
            *count = ch == 1 ? Run<1, 2>(cnt, eof, 1, src, dst) : Run<2, 2>(cnt, eof, ch, src, dst);
            return S_OK;
    }
    return E_INVALIDARG;
}

template <int kInChannels, int kOutChannels>
LONG SfconvCore::Run(int64_t n, LONG eof, int64_t stride, short* src, short* dst) {
    // Sample c of frame f (f may be negative: the history in front of src).
    auto at = [src, stride](int64_t f, int c) -> short& { return src[f * stride + c]; };
    auto copy_frame = [&](int64_t to, int64_t from) {
        for (int c = 0; c < kInChannels; ++c) at(to, c) = at(from, c);
    };

    // A stream has no frame -1: it is frame 1 mirrored around frame 0, set when frame 1 arrives
    // (in the first call, or in the second when the first brought a single frame; frame -1 then
    // sits one place further back in the history). Nothing past the input is ever read.
    if (consumed_ <= 1 && received_ + n >= 2) copy_frame(-1 - consumed_, 1 - consumed_);
    // End of stream: mirror the input's end so that its last frames can be produced. Frames in
    // front of the history are not kept; a mirror reaching there repeats the oldest one.
    if (eof) {
        for (int64_t j = 0; j < kEndPadFrames; ++j) {
            int64_t from = n - 2 - j;
            if (from < -kHistoryFrames) from = -kHistoryFrames;
            copy_frame(n + j, from);
        }
        n += kEndPadFrames;
    }
    received_ += n;

    LONG produced = 0;
    int64_t k = next_out_;
    for (;; ++k) {
        const double x = static_cast<double>(k) * ratio_;
        const int64_t pos = static_cast<int64_t>(x);
        if (pos + 2 >= received_) break;
        const int64_t o = pos - consumed_;  // >= -2: the history covers o - 1
        const int phase = static_cast<int>((x - static_cast<double>(pos)) * 512.0 + 0.5);
        const TapRow& w = taps_[phase];
        int32_t out[kInChannels];
        for (int c = 0; c < kInChannels; ++c) {
            int32_t acc = int32_t{at(o - 1, c)} * w[0] + int32_t{at(o, c)} * w[1] +
                          int32_t{at(o + 1, c)} * w[2] + int32_t{at(o + 2, c)} * w[3] + 4096;
            acc >>= kWeightShift;
            out[c] = acc > 32767 ? 32767 : acc < -32768 ? -32768 : acc;
        }
        short* d = dst + static_cast<int64_t>(produced) * kOutChannels;
        for (int c = 0; c < kOutChannels; ++c) {
            d[c] = static_cast<short>(out[kInChannels == 1 ? 0 : c]);
        }
        ++produced;
    }
    next_out_ = k;

    // Keep the last four frames of this call as the next call's history (ascending, so that a
    // short call shifts the old history correctly).
    for (int64_t j = 0; j < kHistoryFrames; ++j)
        copy_frame(-kHistoryFrames + j, n - kHistoryFrames + j);
    consumed_ = received_;
    return produced;
}

}  // namespace nol::sfc
