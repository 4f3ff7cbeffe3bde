// Helpers of the preparation and field reader tests: an encoder opened for a picture size, and
// source frames with guard lines around them as the server's frame ring keeps them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine_diag.h"
#include "engine_params.h"
#include "ve_analysis.h"
#include "ve_core.h"
#include "ve_driver.h"

namespace an_test {

// Opens the encoder for a W x H picture (MPEG-2 unless mpeg1), after `adjust` on the defaults.
inline void open_encoder(int32_t w, int32_t h, bool mpeg1 = false,
                         const std::function<void(engine_param_block&)>& adjust = {}) {
    ve_reset_core();
    engine_reset_errors();
    engine_param_block p;
    engine_default_params(&p);
    p.ve_w = w;
    p.ve_h = h;
    p.ve_mpeg1 = mpeg1 ? 1 : 0;
    p.ve_DVD = 0;
    if (mpeg1) {
        p.ve_q_scale_type = 0;
        p.ve_adjust_q_matrix = 0;
    }
    if (adjust) adjust(p);
    ASSERT_EQ(ve_open_encoder(&p), 0);
    i32_reset();
}

// A source frame of the open picture size at pitch 2 x ve_w: `margin` guard lines above line 0
// and enough lines below for every macroblock row and its smoothing.
class Frame {
  public:
    static constexpr int32_t kMargin = 4;
    Frame() {
        const ve_core_state& c = ve_core;
        pitch_ = c.stride;
        lines_ = c.mb_height * 16 + 2 * kMargin;
        data_.assign(size_t(pitch_) * size_t(lines_ + kMargin), 0);
    }
    uint8_t* line0() { return data_.data() + size_t(pitch_) * kMargin; }
    uint8_t* line(int32_t l) { return line0() + static_cast<ptrdiff_t>(l) * pitch_; }
    int32_t pitch() const { return pitch_; }
    std::vector<uint8_t>& bytes() { return data_; }
    // Every pixel pair of every line (margins included) from f(line, pixel) -> (luma, chroma).
    void paint(const std::function<uint8_t(int32_t, int32_t)>& luma, uint8_t chroma = 128) {
        for (int32_t l = -kMargin; l < lines_ - kMargin; ++l) {
            uint8_t* p = line(l);
            for (int32_t x = 0; x < pitch_ / 2; ++x) {
                p[2 * x] = luma(l, x);
                p[2 * x + 1] = chroma;
            }
        }
    }

  private:
    int32_t pitch_ = 0, lines_ = 0;
    std::vector<uint8_t> data_;
};

// The descriptor of a picture made of both fields of one frame.
inline ve_input_picture picture_of(Frame& f, int32_t n, int32_t settings_index = 0) {
    ve_input_picture in{};
    in.picture_number = n;
    in.field_number = 2 * n;
    in.planes[0] = f.line0();
    in.planes[1] = f.line(1);
    in.top_field_first = 1;
    in.settings = &ve_core.settings[settings_index];
    in.progressive_frame = in.settings->progressive_frame;
    return in;
}

inline ve_picture_entry& entry_of(int32_t n) { return *ve_pool.entries[n & 63]; }

}  // namespace an_test
