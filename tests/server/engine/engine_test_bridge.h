// The engine's way into the server, replaced for tests that drive the engine without a server
// object: a synthetic source in the frame ring's form (black frames and the end mark past its
// last frame, as the server's ring gives them), events recorded as text, and the writers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_param_block.h"

namespace enginetest {

// Fills the packed 4:2:2 picture (pitch 2 x w) of source frame n.
using FrameMaker = std::function<void(int32_t n, uint8_t* picture, int32_t w, int32_t h)>;

// Moving content: gradients, a moving disc and fine texture.
void moving_frame(int32_t n, uint8_t* picture, int32_t w, int32_t h);
// Different busy content (for scene cuts).
void busy_frame(int32_t n, uint8_t* picture, int32_t w, int32_t h);

struct Source {
    int32_t frames = 10;  // -1: endless
    int32_t w = 128, h = 96;
    FrameMaker make = moving_frame;
    TimeCode first_time_code = MakeTimeCode(1, 0, 0, 0);
};

// Sets the source of the next pass and clears the recorded events.
void set_source(const Source& source);
// The events of the pass so far ("Cueing", "EncodingStarted", "GopEncoded(frames)", "PassEnd").
std::vector<std::string> events();
int32_t frames_held();  // frames taken and not released

}  // namespace enginetest
