// Helpers of the pulldown detection tests: a frame source whose frames are painted on request
// (fields of film frames after a cadence, or any picture), and a run of the detection that keeps
// every picture's structure.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "analysis_test_util.h"
#include "ve_analysis.h"

namespace pd_test {

using an_test::Frame;

// A frame source painting frame n with paint(n, frame); past `frames` it delivers black frames,
// as the server's frame ring does after the end of the source, or (with `ends`) reports the
// end as the engine's source does once the server says so. The frames in `keys` are key frames.
class PaintedSource {
  public:
    using Painter = std::function<void(int32_t n, Frame& f)>;
    PaintedSource(int32_t frames, Painter paint, bool ends = false, std::set<int32_t> keys = {})
        : frames_(frames), paint_(std::move(paint)), ends_(ends), keys_(std::move(keys)) {
        current() = this;
        i32_set_frame_source(&kSource);
    }
    ~PaintedSource() {
        i32_set_frame_source(nullptr);
        current() = nullptr;
    }
    int32_t frames() const { return frames_; }

  private:
    static PaintedSource*& current() {
        static PaintedSource* s = nullptr;
        return s;
    }
    static int get(int n, unsigned char** buffer, TimeCode* tc, int* key) {
        PaintedSource& s = *current();
        if (s.ends_ && n >= s.frames_) return 1;
        auto f = std::make_unique<Frame>();
        if (n < s.frames_) {
            s.paint_(n, *f);
        } else {
            f->paint([](int32_t, int32_t) -> uint8_t { return 16; });
        }
        *buffer = f->line0();
        *tc = ve_time_code_advance(TimeCode{0, 0, 0, 1}, n, 30, false);
        *key = s.keys_.count(n) ? 1 : 0;
        s.held_[n] = std::move(f);
        return 0;
    }
    static int release(int n, unsigned char*) {
        current()->held_.erase(n);
        return 0;
    }
    static constexpr i32_frame_source kSource = {get, release};
    int32_t frames_;
    Painter paint_;
    bool ends_;
    std::set<int32_t> keys_;
    std::map<int32_t, std::unique_ptr<Frame>> held_;
};

// The time code of source frame n of a PaintedSource.
inline TimeCode frame_tc(int32_t n) {
    return ve_time_code_advance(TimeCode{0, 0, 0, 1}, n, 30, false);
}

// A smooth textured picture that moves a long way from one film frame to the next: lines next to
// each other differ by about half as much as lines two apart, pictures of different film frames
// differ strongly.
inline uint8_t film_luma(int32_t film_frame, int32_t line, int32_t x) {
    const double v = 128.0 + 60.0 * std::sin(0.21 * x + 0.09 * line + 1.7 * film_frame) +
                     30.0 * std::sin(0.05 * line - 0.13 * x + 0.9 * film_frame);
    return static_cast<uint8_t>(std::lround(v));
}

// Frames of fields from film frames: field f (time order, 2n the first field of frame n, which
// starts on frame line ve_ofs_lines) shows film frame content[f].
inline PaintedSource::Painter fields_of(std::vector<int32_t> content) {
    return [content = std::move(content)](int32_t n, Frame& f) {
        const int32_t ofs = ve_core.param.ve_ofs_lines;
        f.paint([&](int32_t l, int32_t x) -> uint8_t {
            const size_t field = size_t(2 * n + (((l - ofs) % 2 + 2) % 2));
            const int32_t c = field < content.size() ? content[field] : -1;
            return film_luma(c, l, x);
        });
    };
}

// The film frame of every field after 2:3 pulldown (A A B B B C C D D D ...) of `film` frames;
// `skip` fields of the pattern are left out at the start (another phase).
inline std::vector<int32_t> telecined(int32_t film, int32_t skip = 0, int32_t first = 0) {
    std::vector<int32_t> out;
    for (int32_t k = 0; k < film; ++k)
        for (int32_t i = 0; i < (k % 2 ? 3 : 2); ++i) out.push_back(first + k);
    out.erase(out.begin(), out.begin() + std::min<size_t>(size_t(skip), out.size()));
    return out;
}
// Every field its own moment (interlaced video), or both fields of a frame one moment.
inline std::vector<int32_t> video_fields(int32_t fields, int32_t first = 0) {
    std::vector<int32_t> out;
    for (int32_t f = 0; f < fields; ++f) out.push_back(first + f);
    return out;
}
inline std::vector<int32_t> progressive_fields(int32_t frames, int32_t first = 0) {
    std::vector<int32_t> out;
    for (int32_t n = 0; n < frames; ++n) out.insert(out.end(), {first + n, first + n});
    return out;
}

// One decided picture.
struct Picture {
    int32_t field;
    int32_t fields;
    int32_t top_field_first;
    int32_t progressive;
};
inline bool operator==(const Picture& a, const Picture& b) {
    return a.field == b.field && a.fields == b.fields && a.top_field_first == b.top_field_first &&
           a.progressive == b.progressive;
}
inline void PrintTo(const Picture& p, std::ostream* os) {
    *os << "field " << p.field << (p.fields == 3 ? " three" : " two") << "-field"
        << (p.top_field_first ? " top-first" : " bottom-first")
        << (p.progressive ? " progressive" : " interlaced");
}

// Runs the detection in `mode` until the pictures cover `fields` source fields, giving every
// picture back after it is decided. Stops the test on an error.
inline std::vector<Picture> detect(int32_t fields, int32_t mode = 1, int32_t prog = -1) {
    std::vector<Picture> out;
    char err[ENGINE_TEXT_SIZE] = "";
    while (i32_reader.field_pos < fields) {
        ve_input_picture d{};
        const int32_t r = i32_detect_picture(err, mode, prog, &d);
        EXPECT_EQ(r, 0) << err;
        if (r != 0) break;
        out.push_back(Picture{d.field_number, d.repeat_first_field ? 3 : 2, d.top_field_first,
                              d.progressive_frame});
        EXPECT_EQ(i32_resolve_fields(err, d.picture_number), 0) << err;
    }
    return out;
}

// The first fields of the three-field pictures.
inline std::vector<int32_t> repeats(const std::vector<Picture>& pictures) {
    std::vector<int32_t> out;
    for (const Picture& p : pictures)
        if (p.fields == 3) out.push_back(p.field);
    return out;
}

// The result table up to its end.
struct Change {
    uint32_t tc;
    int32_t field_idx;
    int32_t state;
};
inline bool operator==(const Change& a, const Change& b) {
    return a.tc == b.tc && a.field_idx == b.field_idx && a.state == b.state;
}
inline void PrintTo(const Change& c, std::ostream* os) {
    *os << "{tc " << std::hex << c.tc << std::dec << " field " << c.field_idx << " state "
        << c.state << "}";
}
inline std::vector<Change> result_changes() {
    std::vector<Change> out;
    const engine_i32_entry* t = i32_result_table();
    for (int32_t i = 0; i < ENGINE_I32_TABLE_SIZE && !TimeCodeIsZero(t[i].tc); ++i)
        out.push_back(Change{TimeCodeToWord(t[i].tc), t[i].field_idx, t[i].phase});
    return out;
}

}  // namespace pd_test
