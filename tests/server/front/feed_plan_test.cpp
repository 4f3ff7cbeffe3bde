// Every geometry variant of the feed on tiny frames: each ring pixel of the destination region is
// checked against the source pixel that orientation, mirroring and resizing by frame or by field
// send there; nothing outside the written region changes but the guard lines. Also the choice
// of the direct read, the pair alignment of odd x and the resize values.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "NolUtils.h"
#include "feed_plan.h"
#include "frame_buffers.h"
#include "server_fakes.h"

namespace {

// The sizes are small enough to check every pixel, yet leave room for regions that start away from
// the edges. A ring line is 2 * 16 = 32 bytes, and the ten picture lines sit between four lines
// above and six below.
constexpr int kW = 16, kH = 10;        // ring frame
constexpr int kSW = 12, kSH = 8;       // source frame
constexpr int kGuard = 4, kBelow = 6;  // ring lines kept above and below the picture
// This byte marks ring memory that no write has reached. In the 12 by 8 packed 4:2:2 source, luma
// ends at 11 + 16 * 7 = 123 and neither chroma formula gives 238, so copied pixels cannot pass for
// untouched ones.
constexpr uint8_t kUntouched = 0xEE;

// For PF_YUY2 this is the share of one pixel: two neighbours occupy four bytes together, so only
// an even x addresses a whole pair.
int Bytes(PixelFormat f) { return f == PF_YUY2 ? 2 : f == PF_RGB24 ? 3 : 4; }

const char* FormatName(PixelFormat f) {
    return f == PF_YUY2 ? "Yuy2" : f == PF_RGB24 ? "Rgb24" : "Rgb32";
}
// The enumerator's value is the index, so the order here must follow ImageOrigin. TopLeft is 2, as
// the refusal message tested further down also shows.
const char* OriginName(ImageOrigin o) {
    static const char* kNames[] = {"BottomLeft", "BottomRight", "TopLeft", "TopRight"};
    return kNames[o];
}

// Stored source pixels: packed 4:2:2 luma x + 16 y and pair chroma that tells pair and line
// (Cr differs from Cb, so an exchange shows); RGB colours that tell column and line.
struct Source {
    // Tests overwrite info.origin after construction. The bytes stay as they are, so y always
    // counts lines in memory and the origin alone decides how they are to be read.
    nol::FeedSource info;
    std::vector<uint8_t> bytes;
    // The default four bytes of padding make the step differ from the pixel bytes of a line (28
    // against 24 for twelve packed 4:2:2 pixels), so code that mixes up the two reads the wrong
    // pixels.
    Source(PixelFormat f, int width, int height, int padding = 4)
        : info{width, height, width * Bytes(f) + padding, TopLeft, f},
          bytes(size_t(info.step) * size_t(height) + 64, 0) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = bytes.data() + size_t(y) * size_t(info.step) + size_t(x * Bytes(f));
                if (f == PF_YUY2) {
                    p[0] = uint8_t(x + 16 * y);
                    const uint8_t cb = uint8_t(128 + x / 2 + 10 * y);
                    p[1] = x % 2 == 0 ? cb : uint8_t(cb ^ 0x55);
                } else {
                    // Only three bytes are written per RGB pixel; in PF_RGB32 the fourth keeps the
                    // zero from the vector's construction.
                    p[0] = uint8_t(10 * x);
                    p[1] = uint8_t(20 * y);
                    p[2] = uint8_t(255 - 7 * x - 11 * y);
                }
            }
    }
    // Addresses a pixel by its place in memory, ignoring the origin. In packed 4:2:2, byte 0 is
    // the pixel's own luma and byte 1 is Cb for an even x but Cr for an odd one.
    const uint8_t* at(int x, int y) const {
        return bytes.data() + size_t(y) * size_t(info.step) + size_t(x * Bytes(info.format));
    }
};

// A ring frame with lines above and below the picture, all untouched at first.
struct Ring {
    std::vector<uint8_t> bytes =
        std::vector<uint8_t>(size_t(2 * kW) * (kGuard + kH + kBelow), kUntouched);
    uint8_t* picture() { return bytes.data() + size_t(2 * kW) * kGuard; }
    // Negative y reaches the lines above the picture, down to -kGuard, and y from kH on reaches
    // those below. The signed cast keeps a negative offset from turning into a huge unsigned one.
    const uint8_t* line(int y) { return picture() + ptrdiff_t(y) * 2 * kW; }
};

// The stored source pixel that the plan sends to ring pixel (x, y) of the written region.
struct StoredPixel {
    int x, y;
};
// Works backwards from a ring pixel to its source pixel using only the plan's regions, orientation
// and resize flags. Columns are merely shifted or mirrored, so the model holds only for resizes
// that keep the width and exactly double the height.
StoredPixel Model(const nol::FeedPlan& p, const nol::FeedSource& s, int x, int y) {
    const int rx = x - p.dst.x, ry = y - p.dst.y;
    const bool bottom_up = p.orientation == BottomLeft || p.orientation == BottomRight;
    const bool mirrored = p.orientation == BottomRight || p.orientation == TopRight;
    // Nearest-neighbour resizes in the tests double the lines (by frame, or each field).
    auto lines = [&](int j) {
        if (!p.resized) return j;
        return p.by_fields ? 2 * ((j / 2) / 2) + (j & 1) : j / 2;
    };
    StoredPixel out{};
    const int px = p.src.x + rx;
    // Mirroring counts from the right edge of the whole source, not of the region: with a width of
    // 12, px 2 reads stored column 9.
    out.x = mirrored ? s.width - 1 - px : px;
    if (s.format == PF_YUY2 || !p.resized) {
        const int py = p.src.y + lines(ry);
        out.y = bottom_up ? s.height - 1 - py : py;
    } else {
        // RGB is resized as it lies in memory, then turned upright.
        const int j = bottom_up ? p.dst.h - 1 - ry : ry;
        out.y = (bottom_up ? s.height - p.src.y - p.src.h : p.src.y) + lines(j);
    }
    return out;
}

// The written region: the destination, narrowed to the copied source width when not resized.
NolRect Written(const nol::FeedPlan& p) {
    if (p.resized) return p.dst;
    // Without resizing, the source width decides how much is written, even where the destination
    // is narrower. In Yuy2SourceOdd the source is 8 wide and the destination 6, and 8 pixels are
    // expected. The ring's right edge limits the width, and clearing the low bit keeps whole
    // pairs.
    return NolRect{p.dst.x, p.dst.y, std::min(p.src.w, kW - p.dst.x) & ~1,
                   std::min(p.src.h, kH - p.dst.y)};
}

// The ASSERT macros return only from this helper, so it has to be void and a caller goes on after
// a failure; the tests call it as their last step.
void ExpectRingMatchesModel(const nol::FeedPlan& p, const Source& src, Ring& ring) {
    const NolRect r = Written(p);
    const bool mirrored = p.orientation == BottomRight || p.orientation == TopRight;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; x += 2) {
            const uint8_t* got = ring.line(y) + 2 * x;
            // Testing only the left pixel of a pair is enough because the written region starts on
            // an even x and has an even width.
            const bool inside = y >= r.y && y < r.y + r.h && x >= r.x && x < r.x + r.w;
            if (!inside) {
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(got[k], kUntouched) << "outside at " << x << "," << y;
                continue;
            }
            const StoredPixel a = Model(p, src.info, x, y), b = Model(p, src.info, x + 1, y);
            uint8_t want[4];
            if (src.info.format == PF_YUY2) {
                // Mirroring swaps the two lumas but must leave Cb in byte 1 and Cr in byte 3. If
                // a.x is 9 and b.x is 8, clearing the low bit finds the pair at 8, and its chroma
                // is taken in stored order.
                const uint8_t* pair = src.at(a.x & ~1, a.y);
                want[0] = src.at(a.x, a.y)[0];
                want[1] = pair[1];
                want[2] = src.at(b.x, b.y)[0];
                want[3] = pair[3];
            } else {
                // Luma of each pixel; chroma of the pair's stored left pixel (the right one on
                // the ring when mirrored).
                const StoredPixel c = mirrored ? b : a;
                uint8_t two[8], pa[4], pb[4], pc[4];
                // Converts one stored pixel by doubling it into a pair, so the chroma is that
                // pixel's own, whichever of the two the converter samples. The plan's own
                // converter is used, so this comparison checks where pixels land and not the
                // colour arithmetic.
                auto convert = [&](StoredPixel s, uint8_t* out) {
                    std::copy_n(src.at(s.x, s.y), 3, two);
                    std::copy_n(src.at(s.x, s.y), 3, two + Bytes(src.info.format));
                    p.converter(out, two, 2);
                };
                convert(a, pa);
                convert(b, pb);
                convert(c, pc);
                want[0] = pa[0];
                want[1] = pc[1];
                want[2] = pb[0];
                want[3] = pc[3];
            }
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(got[k], want[k]) << "byte " << k << " of pixel " << x << "," << y;
        }
    }
    for (int g : {-2, -1, kH, kH + 1}) {
        const int from = g < 0 ? g + 2 : g - 2;
        ASSERT_TRUE(std::equal(ring.line(g), ring.line(g) + 2 * kW, ring.line(from))) << g;
    }
    for (int y = kH + 2; y < kH + kBelow; ++y)
        for (int x = 0; x < 2 * kW; ++x) ASSERT_EQ(ring.line(y)[x], kUntouched) << y;
}

struct VariantCase {
    PixelFormat format;
    ImageOrigin origin;
    // The values work as two flags: 1 swaps top and bottom, 2 swaps left and right, and 3 does
    // both.
    int mirror;
    NolRect src, dst;
    int progressive;  // resize by frame (1) or by field (0)
    // The orientation the plan must arrive at once the mirroring is applied to the origin.
    ImageOrigin orientation;
};

// gtest requires unique parameter names made of letters, digits and underscores. The suffixes
// separate cases that share format and origin, so a new case that differs in something else needs
// a suffix of its own.
std::string Name(const VariantCase& c) {
    std::string n = std::string(FormatName(c.format)) + OriginName(c.origin);
    if (c.mirror) n += "Mirror" + std::to_string(c.mirror);
    if (c.src.w != c.dst.w || c.src.h != c.dst.h)
        n += c.progressive ? "ResizedByFrame" : "ResizedByField";
    if (c.src.x % 2 || c.dst.x % 2) n += "OddX";
    return n;
}
// gtest finds this overload through the argument's type and prints the case's name on failure
// instead of its raw bytes.
void PrintTo(const VariantCase& c, std::ostream* os) { *os << Name(c); }

class FeedVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(FeedVariant, RingFrameHoldsTheOrientedRegion) {
    const VariantCase& c = GetParam();
    Source src(c.format, kSW, kSH);
    src.info.origin = c.origin;
    // Nearest neighbour makes each ring pixel come from a single stored pixel, which the model can
    // name; an interpolating filter would blend several.
    const nol::FeedOptions options{1, 0, IPPI_INTER_NN, c.progressive, c.mirror};
    nol::FeedPlan plan;
    std::string why;
    ASSERT_TRUE(nol::PlanFeed(src.info, c.src, c.dst, kW, kH, options, kH + 2, &plan, &why)) << why;
    ASSERT_EQ(plan.route, nol::FeedRoute::Converted);
    EXPECT_EQ(plan.orientation, c.orientation);
    EXPECT_EQ(plan.dst.x % 2, 0);
    // Only packed 4:2:2 sources need an even start, because their chroma belongs to stored pairs.
    // An RGB source may start on an odd column, since chroma is derived after the pixels are
    // picked.
    if (c.format == PF_YUY2) {
        EXPECT_EQ(plan.src.x % 2, 0);
    }
    int size = 0;
    ASSERT_EQ(
        ippiResizeGetBufSize(IppiRect{c.src.x, c.src.y, c.src.w, c.src.h},
                             IppiRect{c.dst.x, c.dst.y, c.dst.w, c.dst.h}, 3, IPPI_INTER_NN, &size),
        ippStsNoErr);
    std::vector<uint8_t> a(4 * kW * (kH + 2) + 4 * size_t(src.info.step) * kSH, 0);
    // The extra byte keeps the vector non-empty, and its pointer valid, even if the size query
    // returns 0.
    std::vector<uint8_t> b(a.size(), 0), resize(size_t(size) + 1);
    Ring ring;
    const nol::FeedBuffers buffers{src.bytes.data(), a.data(), b.data(), resize.data()};
    ASSERT_EQ(nol::ConvertFrame(plan, buffers, ring.picture(), nullptr), 0);
    ExpectRingMatchesModel(plan, src, ring);
}

// Gives 18 cases for each of the three formats: twelve plain origins, three mirrored and three
// with odd x. The resized pairs go from four lines to eight at equal width, the only resize the
// model can follow.
std::vector<VariantCase> AllVariants() {
    std::vector<VariantCase> v;
    const NolRect same_src{2, 1, 8, 6}, same_dst{4, 2, 8, 6};
    const NolRect small_src{2, 0, 8, 4}, tall_dst{4, 1, 8, 8};
    for (PixelFormat f : {PF_YUY2, PF_RGB24, PF_RGB32}) {
        for (ImageOrigin o : {BottomLeft, BottomRight, TopLeft, TopRight}) {
            v.push_back({f, o, 0, same_src, same_dst, 1, o});
            v.push_back({f, o, 0, small_src, tall_dst, 1, o});
            v.push_back({f, o, 0, small_src, tall_dst, 0, o});
        }
        // Mirroring turns the origin: a half turn, a vertical and a horizontal flip.
        v.push_back({f, TopLeft, 3, same_src, same_dst, 1, BottomRight});
        v.push_back({f, BottomLeft, 1, same_src, same_dst, 1, TopLeft});
        v.push_back({f, TopLeft, 2, small_src, tall_dst, 0, TopRight});
        // Odd x: pairs start on even pixels on both sides.
        v.push_back({f, TopLeft, 0, NolRect{1, 1, 9, 6}, NolRect{0, 2, 9, 6}, 1, TopLeft});
        v.push_back({f, TopRight, 0, NolRect{3, 1, 8, 6}, NolRect{5, 2, 8, 6}, 1, TopRight});
        v.push_back({f, BottomRight, 0, NolRect{3, 0, 8, 4}, NolRect{5, 1, 8, 8}, 0, BottomRight});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Variants, FeedVariant, ::testing::ValuesIn(AllVariants()),
                         [](const auto& info) { return Name(info.param); });

// Odd starts and odd widths, with the regions the ring must show worked out here from the
// request rather than read from the plan: packed 4:2:2 regions on both sides move their start
// down to the pair and keep their right end, then hold whole pairs; RGB sources keep their start
// and are cut to the ring's whole pairs.
struct OddCase {
    const char* name;
    PixelFormat format;
    ImageOrigin origin;
    NolRect src, dst;            // as requested
    NolRect want_src, want_dst;  // as the ring must show them
};
void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

class FeedOddRegions : public ::testing::TestWithParam<OddCase> {};

TEST_P(FeedOddRegions, RingShowsTheAlignedRegions) {
    const OddCase& c = GetParam();
    Source src(c.format, kSW, kSH);
    src.info.origin = c.origin;
    const nol::FeedOptions options{1, 0, IPPI_INTER_NN, 1, 0};
    nol::FeedPlan plan;
    std::string why;
    ASSERT_TRUE(nol::PlanFeed(src.info, c.src, c.dst, kW, kH, options, kH + 2, &plan, &why)) << why;
    ASSERT_EQ(plan.route, nol::FeedRoute::Converted);
    // Aligned regions can end up with different widths, such as 8 and 6 in Yuy2SourceOdd, though
    // the request had equal ones. That must not be taken for a resize.
    ASSERT_FALSE(plan.resized);
    std::vector<uint8_t> a(4 * kW * (kH + 2) + 4 * size_t(src.info.step) * kSH, 0);
    std::vector<uint8_t> b(a.size(), 0), resize(4096);
    Ring ring;
    const nol::FeedBuffers buffers{src.bytes.data(), a.data(), b.data(), resize.data()};
    ASSERT_EQ(nol::ConvertFrame(plan, buffers, ring.picture(), nullptr), 0);
    // Only the regions are replaced; orientation, converter and flags still come from the plan.
    // With the plan's own regions, a wrong alignment would agree with itself and the test would
    // pass.
    nol::FeedPlan model = plan;  // the model's regions, not the plan's
    model.src = c.want_src;
    model.dst = c.want_dst;
    ExpectRingMatchesModel(model, src, ring);
}

// In Yuy2SourceOdd the source spans columns 3 to 9; its start moves to 2, making it 8 wide, while
// the destination already starts on 4 and only drops from 7 to 6. In Rgb24BothOdd the source stays
// at column 1 and shrinks from 9 to 8.
const OddCase kOddCases[] = {
    {"Yuy2BothOdd", PF_YUY2, TopLeft, {1, 1, 9, 6}, {3, 2, 9, 6}, {0, 1, 10, 6}, {2, 2, 10, 6}},
    {"Yuy2SourceOdd", PF_YUY2, TopLeft, {3, 1, 7, 6}, {4, 2, 7, 6}, {2, 1, 8, 6}, {4, 2, 6, 6}},
    {"Yuy2DestinationOdd",
     PF_YUY2,
     TopLeft,
     {2, 1, 7, 6},
     {5, 2, 7, 6},
     {2, 1, 6, 6},
     {4, 2, 8, 6}},
    {"Yuy2MirroredBothOdd",
     PF_YUY2,
     TopRight,
     {1, 1, 9, 6},
     {3, 2, 9, 6},
     {0, 1, 10, 6},
     {2, 2, 10, 6}},
    {"Yuy2BottomUpOddWidth",
     PF_YUY2,
     BottomLeft,
     {1, 0, 7, 6},
     {1, 2, 7, 6},
     {0, 0, 8, 6},
     {0, 2, 8, 6}},
    {"Rgb24BothOdd", PF_RGB24, TopLeft, {1, 1, 9, 6}, {3, 2, 9, 6}, {1, 1, 8, 6}, {2, 2, 8, 6}},
    {"Rgb32MirroredOdd",
     PF_RGB32,
     TopRight,
     {3, 1, 7, 6},
     {5, 2, 7, 6},
     {3, 1, 6, 6},
     {4, 2, 6, 6}},
};

INSTANTIATE_TEST_SUITE_P(Requests, FeedOddRegions, ::testing::ValuesIn(kOddCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FeedPlan, DeinterlaceFiltersTheConvertedFrame) {
    Source src(PF_YUY2, kSW, kSH);
    const nol::FeedOptions options{0, 1, IPPI_INTER_CUBIC, 1, 0};
    nol::FeedPlan plan;
    ASSERT_TRUE(nol::PlanFeed(src.info, NolRect{0, 0, 12, 8}, NolRect{2, 1, 12, 8}, kW, kH, options,
                              kH + 2, &plan, nullptr));
    std::vector<uint8_t> a(4 * kW * kH), b(4 * kW * kH);
    Ring plain, filtered;
    // The same plan without the filter gives the unfiltered frame, so filtering it by hand must
    // reproduce what the full plan writes. The null resize buffer is enough because both regions
    // are 12 by 8.
    nol::FeedPlan copy_only = plan;
    copy_only.deinterlace = false;
    const nol::FeedBuffers buffers{src.bytes.data(), a.data(), b.data(), nullptr};
    ASSERT_EQ(nol::ConvertFrame(copy_only, buffers, plain.picture(), nullptr), 0);
    ASSERT_EQ(nol::ConvertFrame(plan, buffers, filtered.picture(), nullptr), 0);
    ASSERT_EQ(nol::DeinterlaceFrame(plain.picture(), kW, kH, a.data(), b.data()), 0);
    // The guard lines must be copied again after the filter, since those from the first conversion
    // still repeat unfiltered lines. The comparison below covers the whole buffer, guards
    // included.
    nol::CopyGuardLines(plain.picture(), kW, kH);
    EXPECT_EQ(plain.bytes, filtered.bytes);
}

TEST(FeedPlan, ProfilerTimesEveryResizeConversionAndDeinterlace) {
    struct Case {
        PixelFormat format;
        NolRect dst;
        int deinterlace;
        // The expected calls in order, each stage closed before the next opens. RGB is resized
        // before it is converted, and a packed 4:2:2 frame of unchanged size is only copied, so
        // nothing is timed.
        const char* calls;
    } cases[] = {
        {PF_RGB24, {0, 0, 8, 8}, 1, "resize+ resize- convert+ convert- deinterlace+ deinterlace-"},
        {PF_RGB32, {0, 0, 8, 4}, 0, "convert+ convert-"},
        {PF_YUY2, {0, 0, 8, 8}, 0, "resize+ resize-"},
        {PF_YUY2, {0, 0, 8, 4}, 0, ""},
    };
    for (const Case& c : cases) {
        Source src(c.format, kSW, kSH);
        nol::FeedPlan plan;
        ASSERT_TRUE(nol::PlanFeed(src.info, NolRect{0, 0, 8, 4}, c.dst, kW, kH,
                                  nol::FeedOptions{0, c.deinterlace, IPPI_INTER_NN, 0, 0}, kH + 2,
                                  &plan, nullptr));
        std::vector<uint8_t> a(4 * kW * (kH + 2) + 4 * size_t(src.info.step) * kSH), b(a.size());
        std::vector<uint8_t> resize(1 << 16);
        Ring ring;
        auto profile = fakes::Hold<fakes::RateProfile>(new fakes::RateProfile);
        ASSERT_EQ(nol::ConvertFrame(
                      plan, nol::FeedBuffers{src.bytes.data(), a.data(), b.data(), resize.data()},
                      ring.picture(), profile.get()),
                  0);
        EXPECT_EQ(profile->Calls(), c.calls) << FormatName(c.format);
    }
}

struct RouteCase {
    const char* name;
    int source_height;
    NolRect src, dst;
    int deinterlace;
    int ring_lines;
    nol::FeedRoute route;
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

// This fixture has the same name as the enum nol::FeedRoute, so the enum has to be written with
// its namespace here.
class FeedRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(FeedRoute, DirectReadOnlyWhereTheImporterCanWriteTheRingFrame) {
    const RouteCase& c = GetParam();
    // Without padding, a source line is as long as a ring line, 32 bytes, so no case is decided by
    // a difference in step.
    Source src(PF_YUY2, kW, c.source_height, 0);
    const nol::FeedOptions options{0, c.deinterlace, 4, 0, 0};
    nol::FeedPlan plan;
    ASSERT_TRUE(
        nol::PlanFeed(src.info, c.src, c.dst, kW, kH, options, c.ring_lines, &plan, nullptr));
    EXPECT_EQ(plan.route, c.route);
    EXPECT_EQ(plan.shift, c.src.y - c.dst.y);
}

// With a shift of 2, a source of 14 lines ends 12 lines after the picture's start and just fits a
// ring frame of 12, while 15 lines would need 13. ShiftAboveSix has ample room, 20 - 7 = 13 lines
// out of 40, so its shift alone rules out the direct read.
INSTANTIATE_TEST_SUITE_P(
    Yuy2, FeedRoute,
    ::testing::Values(
        RouteCase{"EqualRegions",
                  kH,
                  {0, 0, kW, kH},
                  {0, 0, kW, kH},
                  0,
                  kH + 2,
                  nol::FeedRoute::DirectPlain},
        RouteCase{"LinesFourOnBothSides",
                  kH,
                  {0, 4, kW, 6},
                  {0, 4, kW, 6},
                  0,
                  kH + 2,
                  nol::FeedRoute::DirectMargins},
        RouteCase{"CroppedTallerSource",
                  14,
                  {0, 2, kW, kH},
                  {0, 0, kW, kH},
                  0,
                  12,
                  nol::FeedRoute::DirectMargins},
        // A source taller than the ring frame can hold would be written into the next slot.
        RouteCase{"SourceTallerThanTheRingFrame",
                  15,
                  {0, 2, kW, kH},
                  {0, 0, kW, kH},
                  0,
                  12,
                  nol::FeedRoute::Converted},
        RouteCase{"Deinterlaced",
                  kH,
                  {0, 0, kW, kH},
                  {0, 0, kW, kH},
                  1,
                  kH + 2,
                  nol::FeedRoute::Converted},
        RouteCase{
            "ShiftAboveSix", 20, {0, 7, kW, kH}, {0, 0, kW, kH}, 0, 40, nol::FeedRoute::Converted},
        RouteCase{"OtherColumn",
                  kH,
                  {2, 0, 12, kH},
                  {0, 0, 12, kH},
                  0,
                  kH + 2,
                  nol::FeedRoute::Converted}),
    [](const auto& info) { return std::string(info.param.name); });

// The regions are those of the EqualRegions route case, so the pixel format is the only reason for
// the conversion.
TEST(FeedPlan, RgbSourcesAreAlwaysConverted) {
    Source src(PF_RGB32, kW, kH, 0);
    nol::FeedPlan plan;
    ASSERT_TRUE(nol::PlanFeed(src.info, NolRect{0, 0, kW, kH}, NolRect{0, 0, kW, kH}, kW, kH,
                              nol::FeedOptions{0, 0, 4, 0, 0}, kH + 2, &plan, nullptr));
    EXPECT_EQ(plan.route, nol::FeedRoute::Converted);
    EXPECT_EQ(plan.converter, engine_rgb32_to_yuy2_studio);
}

// Only the plan's numbers are checked, so no pixels are needed. Each field is resized on its own,
// 288 lines to 240; the doubled step skips the other field's lines, and the second call starts one
// line, 1440 bytes, further on.
TEST(FeedPlan, FieldResizeOfPalToNtscLines) {
    nol::FeedSource s{720, 576, 1440, TopLeft, PF_YUY2};
    nol::FeedPlan plan;
    ASSERT_TRUE(nol::PlanFeed(s, NolRect{0, 0, 720, 576}, NolRect{0, 0, 720, 480}, 720, 480,
                              nol::FeedOptions{0, 0, IPPI_INTER_SUPER, 0, 0}, 578, &plan, nullptr));
    EXPECT_TRUE(plan.by_fields);
    EXPECT_EQ(plan.resize.calls, 2);
    EXPECT_EQ(plan.resize.src_roi.height, 288);
    EXPECT_EQ(plan.resize.dst_roi.height, 240);
    EXPECT_EQ(plan.resize.src_step, 2 * 1440);
    EXPECT_EQ(plan.resize.dst_step, 2 * 1440);
    EXPECT_EQ(plan.resize.src_offset[1], 1440);
    EXPECT_EQ(plan.resize.dst_offset[1], 1440);
    EXPECT_DOUBLE_EQ(plan.resize.x_factor, 1.0);
    // The factor is the same for a field as for the frame: 240 / 288 equals 480 / 576.
    EXPECT_DOUBLE_EQ(plan.resize.y_factor, 480.0 / 576.0);
    // Packed 4:2:2 resizes use at most cubic interpolation.
    EXPECT_EQ(plan.resize.interpolation, IPPI_INTER_CUBIC);
}

TEST(FeedPlan, UnknownFormatsAndEmptyPairsAreRefused) {
    // The value 7 is none of the formats the feed handles. The message must quote it along with
    // the origin's number so that a failed open can be traced to its source.
    nol::FeedSource s{16, 16, 64, TopLeft, static_cast<PixelFormat>(7)};
    nol::FeedPlan plan;
    std::string why;
    EXPECT_FALSE(nol::PlanFeed(s, NolRect{0, 0, 16, 16}, NolRect{0, 0, 16, 16}, 16, 16,
                               nol::FeedOptions{0, 0, 4, 0, 0}, 18, &plan, &why));
    EXPECT_EQ(why, "The source's pixel format 7 (origin 2) cannot be fed.");
    // A valid format is restored so that the second refusal can only come from the width: one
    // pixel rounds down to no pairs at all.
    s.format = PF_RGB24;
    EXPECT_FALSE(nol::PlanFeed(s, NolRect{0, 0, 1, 16}, NolRect{0, 0, 1, 16}, 16, 16,
                               nol::FeedOptions{0, 0, 4, 0, 0}, 18, &plan, &why));
    EXPECT_NE(why.find("no whole pixel pair"), std::string::npos) << why;
}

}  // namespace

namespace {

struct LimitCase {
    PixelFormat format;
    int source_w, source_h;
};
// This suite is instantiated without a name generator, so this text is what identifies a failing
// size.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << FormatName(c.format) << " " << c.source_w << "x" << c.source_h;
}

class FeedLimits : public ::testing::TestWithParam<LimitCase> {};

// At the largest picture, every orientation's chain (deinterlaced, resized by field where the
// sizes differ) stays inside areas of exactly the sizes the frame layout gives them.
TEST_P(FeedLimits, ChainsStayInsideTheFrameLayout) {
    const LimitCase& c = GetParam();
    const int w = 768, h = 576;
    Source src(c.format, c.source_w, c.source_h, 0);
    nol::FrameLayout layout{};
    ASSERT_TRUE(nol::ComputeFrameLayout(
        nol::FrameGeometry{w, h, 2, 0, 0, src.info.step, c.source_h}, &layout));
    // The work areas get exactly the layout's sizes, with no slack, and the source's pixels are
    // copied without the spare bytes that Source keeps after its last line.
    std::vector<uint8_t> source(layout.source_bytes), a(layout.work_bytes), b(layout.work_bytes);
    std::vector<uint8_t> ring(layout.guard_bytes + layout.ring_bytes);
    std::copy_n(src.bytes.begin(), size_t(src.info.step) * size_t(c.source_h), source.begin());
    // Changing only the origin sends the same bytes through each orientation's chain. The test
    // asks that the conversion report success and compares no pixels.
    for (ImageOrigin o : {BottomLeft, BottomRight, TopLeft, TopRight}) {
        src.info.origin = o;
        nol::FeedPlan plan;
        ASSERT_TRUE(
            nol::PlanFeed(src.info, NolRect{0, 0, c.source_w, c.source_h}, NolRect{0, 0, w, h}, w,
                          h, nol::FeedOptions{1, 1, IPPI_INTER_CUBIC, 0, 0}, 0, &plan, nullptr));
        int size = 0;
        ASSERT_EQ(ippiResizeGetBufSize(IppiRect{0, 0, c.source_w, c.source_h}, IppiRect{0, 0, w, h},
                                       3, IPPI_INTER_CUBIC, &size),
                  ippStsNoErr);
        std::vector<uint8_t> resize(size_t(size) + 1);
        const nol::FeedBuffers buffers{source.data(), a.data(), b.data(), resize.data()};
        EXPECT_EQ(nol::ConvertFrame(plan, buffers, ring.data() + layout.guard_bytes, nullptr), 0)
            << OriginName(o);
    }
}

// The sizes cover both ways through the chain: 768 by 576 needs no resize, 1920 by 1080 is shrunk
// and 352 by 240 is enlarged.
INSTANTIATE_TEST_SUITE_P(Sizes, FeedLimits,
                         ::testing::Values(LimitCase{PF_YUY2, 768, 576},
                                           LimitCase{PF_RGB24, 768, 576},
                                           LimitCase{PF_RGB32, 1920, 1080},
                                           LimitCase{PF_YUY2, 1920, 1080},
                                           LimitCase{PF_RGB24, 352, 240}));

}  // namespace
