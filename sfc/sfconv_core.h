// sfconv_core.h - the sampling-rate converter's arithmetic, free of COM.
//
// SfconvCore resamples signed 16-bit PCM by cubic B-spline interpolation over four input frames,
// with 512 fractional phases of Q13 weights. CNolSfconv (NolSfc.h) is its COM face; the tests use
// this class directly for the tap table.
//
// Buffer contract of Convert (a frame is one sample per channel, counts are in frames):
//   - the four frames in front of `src` belong to the converter between calls: it reads them as
//     history and rewrites them with the last four frames of every call, so the caller passes the
//     same `src` for every chunk of a stream;
//   - with `eof` set it writes four mirrored frames behind the `cnt` input frames;
//   - `dst` receives the output frames (interleaved stereo, or mono samples for mono input).
#pragma once

#include <array>
#include <cstdint>

#include "platform/types.h"

namespace nol::sfc {

// Q13 weights of the input frames at offsets -1, 0, +1, +2 for one fractional phase.
using TapRow = std::array<int16_t, 4>;

inline constexpr int kPhaseCount = 512;   // fractional phases per input frame
inline constexpr int kWeightShift = 13;   // weights are Q13: every row sums to 8192
inline constexpr int kHistoryFrames = 4;  // frames kept in front of the caller's input
inline constexpr int kEndPadFrames = 4;   // mirrored frames appended at end of stream

// The 513 rows of the B-spline table (row 512 repeats row 511 for a phase that rounds up).
using TapTable = std::array<TapRow, kPhaseCount + 1>;
void BuildTapTable(TapTable* table);

// How Convert reads frames and writes its output.
enum class Layout {
    kMono,    // one sample per frame in, one out
    kStereo,  // two interleaved samples per frame in and out
    kMulti,   // `ch` samples per frame in, channels 0 and 1 out as interleaved stereo
};

class SfconvCore {
  public:
    SfconvCore();

    // Sets the rates and starts a new stream. Both rates must be positive (E_INVALIDARG
    // otherwise; the converter then refuses to convert until a valid Initialize).
    HRESULT Initialize(LONG sf_src, LONG sf_dst);

    // Converts `cnt` new frames at `src` (see the buffer contract above) and returns the number of
    // frames written to `dst` through `count`. `ch` is used by Layout::kMulti only.
    HRESULT Convert(Layout layout, LONG cnt, LONG eof, LONG ch, short* src, short* dst,
                    LONG* count);

    const TapTable& taps() const { return taps_; }
    double ratio() const { return ratio_; }

  private:
    template <int kInChannels, int kOutChannels>
    LONG Run(int64_t n, LONG eof, int64_t stride, short* src, short* dst);

    double ratio_ = 0.0;  // input frames per output frame
    LONG src_rate_ = 0;
    LONG dst_rate_ = 0;
    int64_t consumed_ = 0;  // absolute index of the first frame of the current input
    int64_t received_ = 0;  // input frames received so far, end padding included
    int64_t next_out_ = 0;  // absolute index of the next output frame
    bool ready_ = false;    // a valid Initialize has been made
    TapTable taps_{};
};

}  // namespace nol::sfc
