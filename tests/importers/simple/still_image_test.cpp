// Still-image decoders (BMP, PNG, JPEG, TIFF) against ffmpeg's decode of the same files, and
// the numbered-run names of the image importers.

#include "still_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "image_sequence.h"
#include "test_support.h"

using namespace nolimp;
using namespace nolimp_test;

namespace {

// ffmpeg's decode of an image as 24-bit BGR lines padded to 4 bytes, top line first.
std::vector<uint8_t> FfmpegBgr(const std::string& in, uint32_t w, uint32_t h,
                               const ScratchDir& dir) {
    std::string out = dir / "ref.raw";
    EXPECT_TRUE(
        RunCommand("ffmpeg -y -i " + Quote(in) + " -f rawvideo -pix_fmt bgr24 " + Quote(out)));
    std::vector<uint8_t> tight = ReadBytes(out), padded(BgrStride(w) * h, 0);
    if (tight.size() != size_t(w) * 3 * h) return {};
    for (uint32_t y = 0; y < h; ++y)
        std::copy_n(tight.data() + size_t(y) * w * 3, size_t(w) * 3,
                    padded.data() + y * BgrStride(w));
    return padded;
}

struct StillCase {
    const char* file;
    const char* options;  // ffmpeg output options
    int max_difference;   // 0: exact
};
void PrintTo(const StillCase& c, std::ostream* os) { *os << c.file; }

class FfmpegStills : public ::testing::TestWithParam<StillCase> {};

// Each file decodes to ffmpeg's pixels (JPEG within the rounding of two decoders).
TEST_P(FfmpegStills, DecodeEqualsFfmpeg) {
    const StillCase& c = GetParam();
    ScratchDir dir;
    const uint32_t w = 37, h = 21;  // odd: lines are padded
    std::string path = dir / c.file;
    ASSERT_TRUE(RunCommand("ffmpeg -y -f lavfi -i testsrc=size=37x21 -frames:v 1 " +
                           std::string(c.options) + " " + Quote(path)));
    std::vector<uint8_t> file = ReadBytes(path);
    BgrImage img;
    std::string msg;
    ASSERT_EQ(DecodeStillImage(file.data(), file.size(), &img, &msg), S_OK) << msg;
    EXPECT_EQ(img.width, w);
    EXPECT_EQ(img.height, h);
    EXPECT_EQ(img.stride, 112u);
    std::vector<uint8_t> ref = FfmpegBgr(path, w, h, dir);
    ASSERT_EQ(img.pixels.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i)
        worst = std::max(worst, std::abs(img.pixels[i] - ref[i]));
    EXPECT_LE(worst, c.max_difference);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FfmpegStills,
    ::testing::Values(
        StillCase{"rgb.png", "-pix_fmt rgb24", 0}, StillCase{"rgba.png", "-pix_fmt rgba", 0},
        StillCase{"grey.png", "-pix_fmt gray", 0}, StillCase{"pal.png", "-pix_fmt pal8", 0},
        StillCase{"bgr.bmp", "-pix_fmt bgr24", 0}, StillCase{"bgra.bmp", "-pix_fmt bgra", 0},
        StillCase{"pal.bmp", "-pix_fmt pal8", 0}, StillCase{"grey.bmp", "-pix_fmt gray", 0},
        StillCase{"mono.bmp", "-pix_fmt monob", 0}, StillCase{"rgb.tif", "-pix_fmt rgb24", 0},
        StillCase{"lzw.tif", "-pix_fmt rgb24 -compression_algo lzw", 0},
        StillCase{"deflate.tif", "-pix_fmt rgba -compression_algo deflate", 0},
        StillCase{"grey.tif", "-pix_fmt gray", 0}, StillCase{"photo.jpg", "-q:v 2", 3},
        StillCase{"grey.jpg", "-pix_fmt gray -q:v 2", 3}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

// Hand-made BMP files: 16-bit bit fields, 4-bit palettes, top-down lines and run-length data.
TEST(BmpVariants, DecodeToKnownPixels) {
    auto bmp = [](int32_t w, int32_t h, uint16_t bpp, uint32_t compression,
                  const std::vector<uint8_t>& extra, const std::vector<uint8_t>& bits) {
        std::vector<uint8_t> f = {'B', 'M'};
        PutLe32(f, uint32_t(54 + extra.size() + bits.size()));
        PutLe32(f, 0);
        PutLe32(f, uint32_t(54 + extra.size()));
        PutLe32(f, 40);
        PutLe32(f, uint32_t(w));
        PutLe32(f, uint32_t(h));
        PutLe16(f, 1);
        PutLe16(f, bpp);
        PutLe32(f, compression);
        for (int i = 0; i < 5; ++i) PutLe32(f, 0);
        f.insert(f.end(), extra.begin(), extra.end());
        f.insert(f.end(), bits.begin(), bits.end());
        return f;
    };
    std::vector<uint8_t> palette = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0};  // B, G, R
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> expected;  // 2 x 2 pixels, BGR, top line first (stride 8)
    };
    std::vector<Case> cases;
    {
        // RGB565 bit fields, bottom-up: pure red, green / blue, white.
        std::vector<uint8_t> masks;
        PutLe32(masks, 0xF800);
        PutLe32(masks, 0x07E0);
        PutLe32(masks, 0x001F);
        std::vector<uint8_t> bits;
        PutLe16(bits, 0x001F);  // bottom line: blue, white
        PutLe16(bits, 0xFFFF);
        PutLe16(bits, 0xF800);  // top line: red, green
        PutLe16(bits, 0x07E0);
        cases.push_back({"565",
                         bmp(2, 2, 16, 3, masks, bits),
                         {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0}});
    }
    {
        // 4-bit palette, top-down (negative height).
        std::vector<uint8_t> bits = {0x01, 0, 0, 0, 0x21, 0, 0, 0};
        cases.push_back({"4-bit top-down",
                         bmp(2, -2, 4, 0, palette, bits),
                         {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}});
    }
    {
        // RLE8: a run of two index-1 pixels, end of line, runs of one 2 and one 0, end of
        // picture.
        std::vector<uint8_t> bits = {2, 1, 0, 0, 1, 2, 1, 0, 0, 1};
        cases.push_back({"rle8",
                         bmp(2, 2, 8, 1, palette, bits),
                         {0, 0, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0}});
    }
    {
        // RLE4: a run alternating 2 and 1, then a delta past the picture (ignored safely).
        std::vector<uint8_t> bits = {2, 0x21, 0, 2, 200, 200, 0, 1};
        cases.push_back({"rle4 with delta",
                         bmp(2, 2, 4, 2, palette, bits),
                         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BgrImage img;
        std::string msg;
        ASSERT_EQ(DecodeBmp(c.file.data(), c.file.size(), &img, &msg), S_OK) << msg;
        EXPECT_EQ(img.pixels, c.expected);
    }
}

// Damaged or foreign files are refused with a message.
TEST(HostileStills, RefusedClearly) {
    ScratchDir dir;
    std::string png = dir / "a.png", jpg = dir / "a.jpg", tif = dir / "a.tif";
    for (const std::string& p : {png, jpg, tif})
        ASSERT_TRUE(RunCommand("ffmpeg -y -f lavfi -i testsrc=size=64x48 -frames:v 1 " + Quote(p)));
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    };
    std::vector<Case> cases;
    for (auto [name, path] : {std::pair{"png", png}, {"jpg", jpg}, {"tif", tif}}) {
        std::vector<uint8_t> f = ReadBytes(path);
        cases.push_back(
            {name, std::vector<uint8_t>(f.begin(), f.begin() + f.size() / 2), "Invalid"});
        std::vector<uint8_t> g = f;
        for (size_t i = 20; i < g.size(); i += 7) g[i] ^= 0x5A;
        cases.push_back({name, g, ""});
    }
    cases.push_back({"text", {'h', 'e', 'l', 'l', 'o'}, "Unknown image file format"});
    cases.push_back({"empty", {}, "Unknown image file format"});
    std::vector<uint8_t> bmp = {'B', 'M'};
    bmp.resize(54, 0);
    bmp[14] = 40;
    bmp[18] = 0xFF;  // absurd width
    bmp[19] = 0xFF;
    bmp[20] = 0xFF;
    bmp[22] = 1;
    bmp[28] = 24;
    cases.push_back({"bmp width", bmp, "Invalid BMP"});
    bmp[18] = 4;
    bmp[19] = bmp[20] = 0;
    bmp[10] = 54;
    cases.push_back({"bmp without pixels", bmp, "Invalid BMP"});
    bmp[30] = 9;  // unknown compression
    cases.push_back({"bmp compression", bmp, "compression"});
    // Colour masks asked for by a header of an odd size, in a file that ends early.
    std::vector<uint8_t> masks = {'B', 'M', 0x32, 0, 0, 0, 0, 0, 0, 0, 0x42, 0, 0,    0, 0x2A, 0,
                                  0,   0,   13,   0, 0, 0, 7, 0, 0, 0, 1,    0, 0x10, 0, 3,    0};
    masks.resize(52, 0);
    cases.push_back({"bmp masks beyond a 42-byte header", masks, "Invalid BMP"});
    masks[14] = 52;
    cases.push_back({"bmp 52-byte header cut short", masks, "Invalid BMP"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BgrImage img;
        std::string msg;
        HRESULT hr = DecodeStillImage(c.file.data(), c.file.size(), &img, &msg);
        if (*c.message) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        }
        if (FAILED(hr)) {
            EXPECT_FALSE(msg.empty());
        }
    }
}

// Run names: the digits before the extension, padded to their count, never a printf format.
TEST(NamePatterns, SplitAndRebuild) {
    struct Case {
        const char* path;
        bool numbered;
        int32_t number;
        const char* next;  // name of number + 1
    } cases[] = {
        {"/a/clip0010.tga", true, 10, "/a/clip0011.tga"},
        {"/a/clip9999.tga", true, 9999, "/a/clip10000.tga"},
        {"/a/%d%s%n0007.png", true, 7, "/a/%d%s%n0008.png"},
        {"/dir.v2/frame", false, 0, "/dir.v2/frame"},
        {"/dir7/frame.tga", false, 0, "/dir7/frame.tga"},
        {"/a/12.tga", true, 12, "/a/13.tga"},
        {"/a/shot5", true, 5, "/a/shot6"},
        {"/a/n99999999999.tga", false, 0, "/a/n99999999999.tga"},
        {"/a/x.1.tga", true, 1, "/a/x.2.tga"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NamePattern p = MakeNamePattern(c.path);
        EXPECT_EQ(p.numbered, c.numbered);
        EXPECT_EQ(p.number, c.number);
        EXPECT_EQ(NameForNumber(p, p.number), c.path);
        EXPECT_EQ(NameForNumber(p, p.number + 1), c.next);
    }
}

TEST(NamePatterns, RunStopsAtTheFirstMissingNumber) {
    std::set<std::string> present = {"/s/c0010.tga", "/s/c0011.tga", "/s/c0012.tga", "/s/c0014.tga",
                                     "/s/c0009.tga"};
    auto exists = [&](const std::string& n) { return present.count(n) > 0; };
    int32_t first = 0, end = 0;
    FindRun(MakeNamePattern("/s/c0010.tga"), exists, &first, &end);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(end, 13);
    FindRun(MakeNamePattern("/s/still.tga"), exists, &first, &end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 1);
}

// The numbered names past a run's end are read from its folder: only names the run's own
// pattern would give a number (its prefix, its zero padding, its extension) count.
TEST(NamePatterns, NamesPastAGapAreFoundInTheFolder) {
    std::string templ = ::testing::TempDir() + "nol-run-gap-XXXXXX";
    const std::filesystem::path folder = mkdtemp(templ.data());
    for (const char* name :
         {"c0010.tga", "c0011.tga", "c0012.tga", "c0014.tga", "c0020.tga", "c10000.tga",
          "c00016.tga", "c15.tga", "c0017.png", "d0018.tga", "c0019.tga.bak", "c0009.tga"})
        std::ofstream(folder / name) << "x";
    const NamePattern p = MakeNamePattern((folder / "c0010.tga").string());
    int32_t lowest = 0, highest = 0;
    ASSERT_TRUE(FindNumbersAfter(p, 13, &lowest, &highest));
    EXPECT_EQ(lowest, 14);
    EXPECT_EQ(highest, 10000);
    EXPECT_FALSE(FindNumbersAfter(p, 10001, &lowest, &highest));
    // A name without a number has no run to follow.
    EXPECT_FALSE(
        FindNumbersAfter(MakeNamePattern((folder / "still.tga").string()), 1, &lowest, &highest));
    std::filesystem::remove_all(folder);
}

}  // namespace
