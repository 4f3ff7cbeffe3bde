// FilterResponse.h - the frequency response of the horizontal line filter a picture setting asks
// the encoder for, as the picture settings window draws it: 0 to 6.75 MHz across the graph's
// width, gains 0 to 2 up its height. The taps come from the encoder's own design table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NolTypes.h"

// Pen colours of the graph (0xBBGGRR).
enum class GraphPen : uint32_t {
    Response = 0x808020,
    FineGrid = 0x404040,
    HalfLines = 0x808080,
    UnitLines = 0xFFFFFF,
};

struct GraphLine {
    int x0, y0, x1, y1;
    GraphPen pen;
};

// The blended filter: a[0] the centre tap, a[d] the taps at distance d (1..7). Design rows are
// chosen and clamped as the encoder chooses them.
struct ResponseTaps {
    double a[8];
};
ResponseTaps FilterTapsOf(const Pict& pict);

// "%.3f MHz" of a cut-off index (index / 96 of 13.5 MHz).
std::string CutoffLabel(int index);

class FilterResponseGraph {
  public:
    // Any size; the tables follow the width. A graph without area draws nothing.
    void Resize(int width, int height);
    // Recomputes every column from the setting.
    void Compute(const Pict& pict);

    int width() const { return width_; }
    int height() const { return height_; }
    // The gain at column x of the last computation, unclamped (1 for columns never computed).
    double Value(int x) const;
    // Everything to draw, in drawing order: fine grid, the response bars (cut at the top and
    // the bottom), half lines, unit lines.
    std::vector<GraphLine> Lines() const;

    struct Readout {
        std::string frequency, gain, decibels;  // all empty outside the inner area
    };
    Readout ReadoutAt(int x, int y) const;

  private:
    int width_ = 0, height_ = 0;
    std::vector<double> cosines_;  // 2 cos(pi i / W), i = 0 .. 2W - 1
    std::vector<double> values_;
};
