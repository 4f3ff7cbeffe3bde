// Elementary streams built in memory for the multiplexer tests: pictures with real start codes
// and headers (sizes chosen by the test) and Layer II frame headers with empty bodies.
#pragma once

#include <string>
#include <vector>

#include "mux_harness.h"

namespace muxtest {

struct SyntheticVideo {
    int pictures = 60;
    int gop = 15;
    int b_frames = 2;  // between anchors
    int frame_rate_code = 4;
    bool mpeg2 = true;
    bool scan_user_data = false;  // SVCD placeholder after every I picture's header
    int i_size = 30000, p_size = 12000, b_size = 5000;
    int size_jitter = 0;  // picture k grows by (k x 7,919) mod size_jitter bytes
    int64_t bit_rate = 6000000;
    int vbv_bytes = 229376;
};

VideoEs MakeVideo(const SyntheticVideo& s);
AudioEs MakeAudio(int frames, int sample_rate = 48000, int kbps = 224);

// Frames of `kbps` Layer II at `sample_rate` needed to cover `video` (plus one).
int AudioFramesFor(const VideoEs& video, int sample_rate);

}  // namespace muxtest
