// BitRateGraph.h - the graph of the bit allocation window: one pixel column per coded picture,
// showing in bit-rate mode each picture's planned rate, its GOP's average and the allocation
// band, and in quantiser mode the planned quantiser and the GOP average over a background that
// grades the GOP. The graph is computed here as vertical spans and single pixels over the
// window's earlier picture (a column whose record cannot be read keeps what it showed); a view
// paints them into its image. The vertical scales are kept valid (maximum above minimum, within
// bounds) whatever the registry or the buttons ask for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "NolTypes.h"

enum class GraphMode { BitRate, Quantiser };

enum class GraphScaleButton {
    TopMinus,     // maximum down
    TopPlus,      // maximum up
    ShiftDown,    // both down
    ShiftUp,      // both up
    Standard,     // "#1"
    Fine,         // "#2"
    BottomMinus,  // minimum down
    BottomPlus,   // minimum up
};

struct GraphScale {
    double min = 0;
    double max = 1;
};

// A vertical run of one colour in column x from row `from` towards row `to`, `to` itself not
// painted (from == to: nothing); a single pixel is from = y, to = y + 1.
struct GraphSpan {
    int x = 0;
    int from = 0;
    int to = 0;
    uint32_t rgb = 0;  // 0xRRGGBB
};

namespace graph_colour {
inline constexpr uint32_t kI = 0xC8C8C8;
inline constexpr uint32_t kP = 0x00C800;
inline constexpr uint32_t kB = 0xC80000;
inline constexpr uint32_t kAverage = 0xFFFF00;
inline constexpr uint32_t kCursor = 0xFF8000;
inline constexpr uint32_t kChapter = 0xFF00FF;
inline constexpr uint32_t kBand = 0x101080;
inline constexpr uint32_t kGood = 0x106010;
inline constexpr uint32_t kMiddle = 0x404040;
inline constexpr uint32_t kPoor = 0x601010;
inline constexpr uint32_t kBackground = 0x000000;
inline constexpr uint32_t kGridFine = 0x646464;
inline constexpr uint32_t kGridCoarse = 0xC8C8C8;
}  // namespace graph_colour

// What the graph shows of the window's state.
struct GraphInputs {
    int offset = 0;   // picture in the first column
    int current = 0;  // the current GOP's first picture
    int frames_all = 0;
    double frame_rate = 1.0;
    int min_idx = 0;  // the item's plan minimum and maximum (units of 400 bit/s)
    int max_idx = 0;
    bool drop_frame = false;
};

struct GraphDrawing {
    std::vector<GraphSpan> spans;  // in painting order
    std::string scale_max, scale_min;
    uint32_t first_tc = 0;  // packed timecodes
    uint32_t last_tc = 0;
    bool has_current = false;  // the texts below are new only when the record could be read
    uint32_t pos_tc = 0;
    std::string rate_line, quantiser_line;
};

using PictureReader = std::function<bool(int index, NolVInfoPic& pic)>;

// The last displayed picture's end among the last three coded ones up to a (0 when a is not a
// readable picture): its timecode, one frame later when it repeats a field.
uint32_t GraphLastTimecode(const PictureReader& read, int a, int frames_all, bool drop_frame);

class BitRateGraph {
  public:
    static constexpr double kRateBound = 1e9;  // highest bit-rate scale value
    static constexpr double kQuantiserBound = 1000;

    // Over a client area of the given size (a 2-pixel margin on every side).
    BitRateGraph(int client_width, int client_height);

    int left() const { return left_; }
    int top() const { return top_; }
    int right() const { return right_; }
    int bottom() const { return bottom_; }
    int width() const { return width_; }
    int height() const { return height_; }

    GraphMode mode = GraphMode::BitRate;
    const GraphScale& Scale(GraphMode m) const { return m == GraphMode::BitRate ? rate_ : qsv_; }
    void OnScaleButton(GraphScaleButton button);
    // Sets a scale pair when it is valid (minimum below maximum, both within bounds).
    bool SetScale(GraphMode m, GraphScale s);

    // The four registry values under the product key (HKCU). Load takes a stored minimum, then a
    // stored maximum above the minimum in force; a minimum at or above the maximum is refused.
    void LoadScales();
    void SaveScales() const;

    GraphDrawing Draw(const GraphInputs& in, const PictureReader& read) const;

    // The picture under a click in graph coordinates, or -1 outside the graph.
    int PictureAt(int x, int y, int offset) const;

  private:
    GraphScale& ScaleOf(GraphMode m) { return m == GraphMode::BitRate ? rate_ : qsv_; }
    int left_, top_, right_, bottom_, width_, height_;
    GraphScale rate_{0, 40000000};
    GraphScale qsv_{0, 30};
};

// Paints a drawing's spans into 0xAARRGGBB pixels (tests and views without a painter).
void PaintGraph(const GraphDrawing& drawing, std::vector<uint32_t>& pixels, int width, int height);
