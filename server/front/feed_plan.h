// How a source frame becomes a ring frame: the choice of the feed's variant (direct read by the
// importer into the ring, or a converted copy), the set-up of its geometry (orientation by
// signed steps and start offsets, resize by frame or by field, pair alignment of packed 4:2:2
// regions) and the per-frame chain that runs the steps of feed_steps.h over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "NolServer.h"
#include "NolUtils.h"
#include "feed_steps.h"

namespace nol {

// The source frame as the importer delivers it.
struct FeedSource {
    int width;   // SW
    int height;  // SH
    int step;    // s, bytes a line
    ImageOrigin origin;
    PixelFormat format;
};

// The picture options of the feed (the server-side parameters of the same names).
struct FeedOptions {
    int ve_lum_level;
    int ve_deinterlace;
    int ve_interpolation;
    int ve_progressive;
    int ve_mirror;
};

enum class FeedRoute : uint8_t {
    DirectPlain,    // the importer writes the whole frame into the ring
    DirectMargins,  // the same, then black outside the destination rectangle
    Converted,      // the importer writes into the source frame; the chain converts it
};

enum class FeedBuffer : uint8_t { Source, WorkA, WorkB, Ring };

enum class FeedOp : uint8_t { CopyPairs, CopyLines, Mirror, ConvertRgb, ResizeYuy2, ResizeRgb };

// One step of a frame chain: `width` pixels of `lines` lines from one buffer to another, each
// side given as a byte offset from the buffer's start (for the ring: picture line 0) and a signed
// line step. Resize steps take their values from FeedPlan::resize.
struct FeedStep {
    FeedOp op;
    FeedBuffer from;
    ptrdiff_t from_offset;
    ptrdiff_t from_step;
    FeedBuffer to;
    ptrdiff_t to_offset;
    ptrdiff_t to_step;
    int width;
    int lines;
};

// The values of a resize, by frame (one call) or by field (two calls).
struct FeedResize {
    IppiSize src_size;
    int src_step;
    IppiRect src_roi;
    int dst_step;
    IppiRect dst_roi;
    ptrdiff_t src_offset[2];  // of each call, from the step's source start
    ptrdiff_t dst_offset[2];  // of each call, from the step's target start
    int calls;
    double x_factor;
    double y_factor;
    int interpolation;
};

struct FeedPlan {
    FeedRoute route;
    int w, h;          // the ring frame
    NolRect src, dst;  // the regions after pair alignment
    ImageOrigin orientation;
    bool resized;
    bool by_fields;
    bool deinterlace;
    int bytes_per_pixel;  // b
    LineConverter converter;
    FeedResize resize;
    FeedStep steps[3];
    int step_count;
    // The direct readers' shift: source line sy lands on picture line dy, S = sy - dy.
    int shift;
};

// The orientation a source origin takes under ve_mirror (1 flips vertically, 2 horizontally,
// 3 both; any other value keeps the origin).
ImageOrigin OrientSource(ImageOrigin origin, int mirror);

// Chooses the variant for frames of `source` with the regions `src` (source pixels) and `dst`
// (ring pixels) as Open validated them, into ring frames of w x h. `ring_lines` is how many lines
// of pitch 2w a ring buffer holds from its picture line 0 on: a direct read is chosen only when
// the whole source frame fits there. False, with the reason in *why, when the pixel format is none
// of the three or the regions leave no pixel pair to convert.
bool PlanFeed(const FeedSource& source, NolRect src, NolRect dst, int w, int h,
              const FeedOptions& options, int ring_lines, FeedPlan* plan, std::string* why);

// The buffers a chain runs over.
struct FeedBuffers {
    const uint8_t* source;
    uint8_t* work_a;
    uint8_t* work_b;
    uint8_t* resize_buffer;  // the work buffer of RGB resizes
};

// Runs the converted chain of one frame from the source frame into the ring frame `picture`,
// then the deinterlace (when asked) and the guard lines. The profiler (may be null) is told of
// every conversion, resize and deinterlace. The first failing primitive's status, else 0.
int ConvertFrame(const FeedPlan& plan, const FeedBuffers& buffers, uint8_t* picture,
                 INolProfile* profiler);

// The margin reader's second step: everything of the ring frame outside the destination
// rectangle becomes black.
void BlackenOutsideDestination(const FeedPlan& plan, uint8_t* picture);

}  // namespace nol
