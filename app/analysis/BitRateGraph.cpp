// BitRateGraph.cpp - the bit allocation window's graph.
#include "BitRateGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "TemplateStore.h"
#include "platform/registry.h"

namespace {

// Turns picture records into coloured vertical spans, placed by one of two value ranges, one for
// each mode. Draw fetches records through the caller's reader and emits spans in painting order,
// so later ones cover earlier ones; PaintGraph or a view then puts them into pixels. The ranges
// change through the buttons, SetScale and the registry, and each of these paths leaves the
// maximum above the minimum, which Draw needs because it divides by their difference.
constexpr const char* kQsvMin = "_VBR_GPH_QSV_MIN";
constexpr const char* kQsvMax = "_VBR_GPH_QSV_MAX";
constexpr const char* kRateMin = "_VBR_GPH_BRV_MIN";
constexpr const char* kRateMax = "_VBR_GPH_BRV_MAX";

double Bound(GraphMode m) {
    return m == GraphMode::BitRate ? BitRateGraph::kRateBound : BitRateGraph::kQuantiserBound;
}

// floor(v + 0.5) as an int, the value first kept within +-limit.
int RoundClamped(double v, double limit) {
    if (!(v == v)) return 0;  // NaN
    // The clamp comes before the cast because converting a double outside the range of int is
    // undefined. Halves go upward: 2.5 becomes 3 and -2.5 becomes -2.
    return int(std::floor(std::clamp(v, -limit, limit) + 0.5));
}

std::string Format(const char* format, double a) {
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

uint32_t TimecodePlusFrame(uint32_t tc, bool drop_frame) {
    int h = TcHours(tc), m = TcMinutes(tc), s = TcSeconds(tc), f = TcFrames(tc) + 1;
    bool new_minute = false;
    if (f >= 30) {
        f = 0;
        if (++s >= 60) {
            s = 0;
            new_minute = true;
            if (++m >= 60) {
                m = 0;
                ++h;
            }
        }
    }
    // Drop-frame labels skip frames 0 and 1 at the start of each minute not divisible by ten. So
    // 00:00:59:29 is followed by 00:01:00:02, but 00:09:59:29 by 00:10:00:00.
    if (drop_frame && new_minute && m % 10 != 0) f = 2;
    return PackTimeCode(h, m, s, f);
}

}  // namespace

uint32_t GraphLastTimecode(const PictureReader& read, int a, int frames_all, bool drop_frame) {
    NolVInfoPic pic{};
    if (a < 0 || a > frames_all - 1 || !read(a, pic)) return 0;
    NolVInfoPic other{};
    // Coded order can differ from display order, so the picture shown last may be coded a little
    // earlier. Each step compares with the latest timecode found so far, and an unreadable
    // neighbour is passed over.
    if (a > 1 && read(a - 1, other) && TimeCodeToWord(pic.tc) < TimeCodeToWord(other.tc))
        pic = other;
    if (a > 2 && read(a - 2, other) && TimeCodeToWord(pic.tc) < TimeCodeToWord(other.tc))
        pic = other;
    const uint32_t tc = TimeCodeToWord(pic.tc);
    return pic.repeat_field ? TimecodePlusFrame(tc, drop_frame) : tc;
}

// A client area 640 wide gives left 2, right 638 and width 636. Width and height are held to at
// least 1, so a tiny window still yields a usable pixel scale.
BitRateGraph::BitRateGraph(int client_width, int client_height)
    : left_(2),
      top_(2),
      right_(client_width - 2),
      bottom_(client_height - 2),
      width_(std::max(client_width - 4, 1)),
      height_(std::max(client_height - 4, 1)) {}

bool BitRateGraph::SetScale(GraphMode m, GraphScale s) {
    // Written as a negated "less than" so that a NaN in either value is refused as well. A refused
    // pair leaves the old scale in force.
    if (!(s.min < s.max) || s.min < -Bound(m) || s.max > Bound(m)) return false;
    ScaleOf(m) = s;
    return true;
}

void BitRateGraph::OnScaleButton(GraphScaleButton button) {
    const bool rate = mode == GraphMode::BitRate;
    const double step = rate ? 5000000 : 5;
    GraphScale& s = ScaleOf(mode);
    switch (button) {
        case GraphScaleButton::TopMinus:
            s.max -= step;
            if (s.max <= step) s.max = step;
            // The minimum gives way when the maximum reaches it: a quantiser scale of 10 to 15
            // becomes 5 to 10.
            if (s.min >= s.max) s.min -= step;
            break;
        case GraphScaleButton::TopPlus:
            s.max += step;
            break;
        case GraphScaleButton::ShiftDown:
            // The comma puts both subtractions under the one test, so the span between the limits
            // keeps its size. At a minimum of 0 the button does nothing.
            if (s.min > 0) s.min -= step, s.max -= step;
            break;
        case GraphScaleButton::ShiftUp:
            s.min += step, s.max += step;
            break;
        case GraphScaleButton::Standard:
            s = {0, rate ? 40000000.0 : 30.0};
            break;
        case GraphScaleButton::Fine:
            s = {0, rate ? 10000000.0 : 15.0};
            break;
        case GraphScaleButton::BottomMinus:
            s.min -= step;
            if (s.min <= 0) s.min = 0;
            break;
        case GraphScaleButton::BottomPlus:
            s.min += step;
            // Here the maximum gives way: 25 to 30 becomes 30 to 35 instead of an empty range.
            if (s.max <= s.min) s.max += step;
            break;
    }
    // Within bounds, the maximum above the minimum.
    s.max = std::min(s.max, Bound(mode));
    // Needed at the upper bound, where the maximum is cut but the minimum still rises. From 995 to
    // 1000 in quantiser mode, ShiftUp gives 1000 to 1005, the cap makes it 1000 to 1000, and this
    // line restores 995.
    if (s.min >= s.max) s.min = s.max - step;
}

void BitRateGraph::LoadScales() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kLumoRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    const auto load = [&](GraphMode m, const char* min_name, const char* max_name) {
        const GraphScale before = ScaleOf(m);
        // This marker lies above both scale bounds, so it cannot be mistaken for a valid stored
        // limit.
        const DWORD missing = 0xFFFFFFFFu;
        DWORD stored_min = missing, stored_max = missing;
        ReadRegDword(key, min_name, missing, &stored_min);
        ReadRegDword(key, max_name, missing, &stored_max);
        // The maximum in force for a minimum: the stored one when it lies above it.
        const auto max_for = [&](double min) {
            return stored_max != missing && double(stored_max) > min ? double(stored_max)
                                                                     : before.max;
        };
        const double min = stored_min != missing ? double(stored_min) : before.min;
        // If the stored minimum does not work, the one in force is tried with the stored maximum.
        // With 0 to 30 in force and 40 and 35 stored, 40 to 30 is refused and 0 to 35 is taken. If
        // that fails too, nothing changes.
        if (!SetScale(m, {min, max_for(min)})) SetScale(m, {before.min, max_for(before.min)});
    };
    load(GraphMode::Quantiser, kQsvMin, kQsvMax);
    load(GraphMode::BitRate, kRateMin, kRateMax);
    RegCloseKey(key);
}

void BitRateGraph::SaveScales() const {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kLumoRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const auto save = [&](const char* name, double v) {
        // The registry value is an unsigned 32-bit number, so a negative limit is stored as 0 and
        // a fraction is dropped.
        const DWORD d = DWORD(std::clamp(v, 0.0, 4294967295.0));
        RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
    };
    save(kQsvMin, qsv_.min);
    save(kQsvMax, qsv_.max);
    save(kRateMin, rate_.min);
    save(kRateMax, rate_.max);
    RegCloseKey(key);
}

// The coordinates are relative to the graph, with the margin already taken off. The number of
// pictures is not known here, so the caller must check that the index is not past the last one.
int BitRateGraph::PictureAt(int x, int y, int offset) const {
    if (x < 0 || x > width_ || y < 0 || y > height_) return -1;
    return offset + x;
}

GraphDrawing BitRateGraph::Draw(const GraphInputs& in, const PictureReader& read) const {
    GraphDrawing d;
    const bool rate = mode == GraphMode::BitRate;
    const GraphScale& sc = Scale(mode);
    const double f = in.frame_rate;
    // Pixels per unit of value. With a height of 400 and a scale of 0 to 40000000, a rate of
    // 10000000 lies 100 rows above the bottom.
    const double s = height_ / (sc.max - sc.min);  // max > min always
    // Lies well outside the graph yet keeps the row arithmetic small, so a value far off the scale
    // still clamps to the correct edge.
    const double limit = 4.0 * (height_ + 32);
    const auto row = [&](double v) {
        return std::clamp(bottom_ - RoundClamped((v - sc.min) * s, limit), top_, bottom_);
    };
    const auto span = [&](int x, int from, int to, uint32_t rgb) {
        d.spans.push_back({x, from, to, rgb});
    };
    // The sum is made in 64 bits so that a large offset cannot overflow before the smaller value
    // is chosen.
    const int end = std::min<int64_t>(int64_t(in.offset) + width_, in.frames_all);
    NolVInfoPic pic{};
    if (in.offset < in.frames_all && read(in.offset, pic)) d.first_tc = TimeCodeToWord(pic.tc);
    if (rate) {
        d.scale_max = Format("%.1f", sc.max * 0.000001);
        d.scale_min = Format("%.1f", sc.min * 0.000001);
    } else {
        d.scale_max = Format("%.1f", sc.max);
        d.scale_min = Format("%.1f", sc.min);
    }
    const double unit = rate ? 1000000.0 : 1.0;
    for (int i = std::max(in.offset, 0); i < end; ++i) {
        const int x = left_ + (i - in.offset);
        if (!read(i, pic)) continue;
        const int from_current = std::abs(i - in.current);
        // Marks two columns on either side of the current picture and leaves its own column
        // readable between them. For current 100 these are 98, 99, 101 and 102; their tick and
        // average are still drawn on top.
        if (from_current == 1 || from_current == 2) {
            span(x, top_, bottom_, graph_colour::kCursor);
        } else {
            uint32_t back = graph_colour::kBackground;
            if (pic.chapter) {
                back = graph_colour::kChapter;
            } else if (!rate) {
                const float qi = pic.plan_qsv_gop_avg_I, qp = pic.plan_qsv_gop_avg_P,
                            qb = pic.plan_qsv_gop_avg_B;
                if (qi < 8 && qp < 8 && qb < 11.2)
                    back = graph_colour::kGood;
                else if (qi < 20 && qp < 20 && qb < 28)
                    back = graph_colour::kMiddle;
                else
                    back = graph_colour::kPoor;
            }
            span(x, top_, bottom_, back);
            if (rate && pic.user_lock == 0) {
                // A limit set for the GOP is in bytes per field, hence two fields, eight bits and
                // the frame rate: 50000 bytes at 25 frames per second is 20000000 bit/s. A zero
                // means none is set, and the item's own limit is used.
                const double lo = pic.user_byt_gop_min_field != 0
                                      ? double(pic.user_byt_gop_min_field) * 2 * 8 * f
                                      : double(in.min_idx) * 400;
                const double hi = pic.user_byt_gop_max_field != 0
                                      ? double(pic.user_byt_gop_max_field) * 2 * 8 * f
                                      : double(in.max_idx) * 400;
                span(x, row(lo), row(hi),
                     pic.chapter ? graph_colour::kChapter : graph_colour::kBand);
            }
            for (double v = 1; v < sc.max / unit; v += 1) {
                if (v * unit > sc.min) {
                    const int y = row(v * unit);
                    span(x, y, y + 1, graph_colour::kGridFine);
                }
            }
            // Drawn after the fine lines so that every fifth one is covered by the coarse colour.
            // Lines exactly on the scale's limits are left out.
            for (double v = 5; v < sc.max / unit; v += 5) {
                if (v * unit > sc.min) {
                    const int y = row(v * unit);
                    span(x, y, y + 1, graph_colour::kGridCoarse);
                }
            }
        }
        const double p = rate ? double(pic.plan_byt) * 8 * f : double(pic.plan_qsv);
        const int dp = RoundClamped((p - sc.min) * s, limit);
        const uint32_t tick = pic.type == 1   ? graph_colour::kI
                              : pic.type == 2 ? graph_colour::kP
                                              : graph_colour::kB;
        // Both ends are clamped, so a tick off the scale shrinks to an empty span. With top 2 and
        // bottom 402, a dp of 100 covers rows 302 to 321, 410 leaves rows 2 to 11, and 1000 leaves
        // nothing.
        span(x, std::clamp(bottom_ - dp, top_, bottom_),
             std::clamp(bottom_ - dp + 20, top_, bottom_), tick);
        const double avg =
            rate ? double(pic.plan_byt_gop_avg_field) * 2 * 8 * f : double(pic.plan_qsv_gop_avg);
        const int da = RoundClamped((avg - sc.min) * s, limit);
        span(x, std::clamp(bottom_ - da, top_, bottom_),
             std::clamp(bottom_ - da + 3, top_, bottom_), graph_colour::kAverage);
    }
    d.last_tc = GraphLastTimecode(read, end - 1, in.frames_all, in.drop_frame);
    if (read(in.current, pic)) {
        d.has_current = true;
        d.pos_tc = TimeCodeToWord(pic.tc);
        char text[96];
        std::snprintf(text, sizeof text, "%.3f ( %.3f .. %.3f ) M bps",
                      double(pic.plan_byt_gop_avg_field) * 2 * 8 * f * 0.000001,
                      in.min_idx * 0.0004, in.max_idx * 0.0004);
        d.rate_line = text;
        std::snprintf(text, sizeof text, "I %6.3f  P %6.3f  B %6.3f",
                      double(pic.plan_qsv_gop_avg_I), double(pic.plan_qsv_gop_avg_P),
                      double(pic.plan_qsv_gop_avg_B));
        d.quantiser_line = text;
    }
    return d;
}

void PaintGraph(const GraphDrawing& drawing, std::vector<uint32_t>& pixels, int width, int height) {
    // resize fills only the pixels it adds, so an image from an earlier call stays beneath the new
    // spans. It lines up only if the width is unchanged.
    pixels.resize(size_t(width) * size_t(height), 0xFF000000u);
    for (const GraphSpan& s : drawing.spans) {
        if (s.x < 0 || s.x >= width || s.from == s.to) continue;
        // Spans may run upward, as the allocation band does from its low rate to its high one, so
        // the direction follows from the ends.
        const int step = s.to > s.from ? 1 : -1;
        for (int y = s.from; y != s.to; y += step) {
            if (y >= 0 && y < height)
                pixels[size_t(y) * size_t(width) + size_t(s.x)] = 0xFF000000u | s.rgb;
        }
    }
}
