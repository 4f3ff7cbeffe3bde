// Targa decoder: files written by ffmpeg (raw and run-length twins), depths, origins and hostile
// headers and pixel data.

#include "tga_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio_format.h"  // kHrEndOfFile
#include "test_support.h"

using namespace nolimp;
using namespace nolimp_test;

namespace {

struct Decoded {
    HRESULT hr;
    TgaFrameLayout layout;
    std::vector<uint8_t> frame;
    std::string message;
};

Decoded DecodeFile(const std::vector<uint8_t>& f) {
    Decoded d{E_FAIL, {}, {}, ""};
    TgaHeader h;
    if (!ReadTgaHeader(f.data(), f.size(), &h)) return d;
    d.hr = DescribeTga(h, &d.layout, &d.message);
    if (FAILED(d.hr)) return d;
    d.frame.assign(size_t(d.layout.height) * d.layout.step, 0xCD);
    d.hr = DecodeTga(f.data(), f.size(), d.layout, d.frame.data(), d.frame.size(), &d.message);
    return d;
}

// ffmpeg's decode of an image to raw pixels of `pix_fmt`, top line first.
std::vector<uint8_t> FfmpegRaw(const std::string& in, const std::string& pix_fmt,
                               const ScratchDir& dir) {
    std::string out = dir / "ref.raw";
    EXPECT_TRUE(RunCommand("ffmpeg -y -i " + Quote(in) + " -f rawvideo -pix_fmt " + pix_fmt + " " +
                           Quote(out)));
    return ReadBytes(out);
}

struct TgaCase {
    const char* pix_fmt;  // ffmpeg's pixel format of the file
    int width, height;
    PixelFormat format;
    LONG bytes_per_pixel;
};
void PrintTo(const TgaCase& c, std::ostream* os) {
    *os << c.pix_fmt << " " << c.width << "x" << c.height;
}

class FfmpegTarga : public ::testing::TestWithParam<TgaCase> {};

// The uncompressed file and its run-length twin decode to the same bytes, which are ffmpeg's own
// decode of the file (16-bit and grey pixels widened to 24 bits).
TEST_P(FfmpegTarga, RawEqualsRunLengthTwinAndFfmpeg) {
    const TgaCase& c = GetParam();
    ScratchDir dir;
    std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::string raw = dir / "raw.tga", rle = dir / "rle.tga";
    std::string src =
        "ffmpeg -y -f lavfi -i testsrc=size=" + size + " -frames:v 1 -pix_fmt " + c.pix_fmt;
    ASSERT_TRUE(RunCommand(src + " -rle 0 " + Quote(raw)));
    ASSERT_TRUE(RunCommand(src + " -rle 1 " + Quote(rle)));
    std::vector<uint8_t> raw_file = ReadBytes(raw), rle_file = ReadBytes(rle);
    ASSERT_NE(raw_file[2], rle_file[2]);  // really one of each

    Decoded a = DecodeFile(raw_file), b = DecodeFile(rle_file);
    ASSERT_EQ(a.hr, S_OK) << a.message;
    ASSERT_EQ(b.hr, S_OK) << b.message;
    EXPECT_EQ(a.layout.format, c.format);
    EXPECT_EQ(a.layout.step, c.width * c.bytes_per_pixel);
    EXPECT_EQ(a.layout.origin, TopLeft);
    EXPECT_TRUE(a.frame == b.frame);

    std::vector<uint8_t> expected;
    std::string pf = c.pix_fmt;
    if (pf == "bgr24" || pf == "bgra") {
        expected = FfmpegRaw(raw, pf, dir);
    } else if (pf == "gray") {
        for (uint8_t y : FfmpegRaw(raw, "gray", dir)) expected.insert(expected.end(), {y, y, y});
    } else {  // rgb555le: 5-bit components widened by repeating their top bits
        std::vector<uint8_t> w = FfmpegRaw(raw, "rgb555le", dir);
        for (size_t i = 0; i + 1 < w.size(); i += 2) {
            unsigned v = w[i] | (w[i + 1] << 8);
            for (unsigned shift : {0u, 5u, 10u}) {
                unsigned x = (v >> shift) & 31;
                expected.push_back(uint8_t((x << 3) | (x >> 2)));
            }
        }
    }
    EXPECT_TRUE(a.frame == expected);
}

INSTANTIATE_TEST_SUITE_P(Depths, FfmpegTarga,
                         ::testing::Values(TgaCase{"bgr24", 64, 48, PF_RGB24, 3},
                                           TgaCase{"bgr24", 37, 23, PF_RGB24, 3},
                                           TgaCase{"bgra", 33, 17, PF_RGB32, 4},
                                           TgaCase{"rgb555le", 40, 30, PF_RGB24, 3},
                                           TgaCase{"gray", 31, 9, PF_RGB24, 3}),
                         [](const auto& info) {
                             return std::string(info.param.pix_fmt) + "_" +
                                    std::to_string(info.param.width);
                         });

std::vector<uint8_t> Pixels(int n, int bpp, uint8_t seed) {
    std::vector<uint8_t> p(size_t(n) * bpp);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(seed + i * 7);
    return p;
}

// A file stored bottom-up (or right to left) is delivered in the first file's line order.
TEST(TargaOrigin, LaterFilesFollowTheFirstFilesOrigin) {
    const int w = 3, h = 2;
    std::vector<uint8_t> px = Pixels(w * h, 3, 10);
    std::vector<uint8_t> top = TgaHeaderBytes(2, w, h, 24, 0x20);
    top.insert(top.end(), px.begin(), px.end());
    Decoded first = DecodeFile(top);
    ASSERT_EQ(first.hr, S_OK);
    EXPECT_TRUE(first.frame == px);

    struct Stored {
        uint8_t descriptor;
        bool flip_rows, flip_cols;
    } stored[] = {{0x00, true, false}, {0x10, true, true}, {0x30, false, true}};
    for (const Stored& s : stored) {
        // The same picture stored in another order.
        std::vector<uint8_t> file = TgaHeaderBytes(2, w, h, 24, s.descriptor);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                int rr = s.flip_rows ? h - 1 - r : r, cc = s.flip_cols ? w - 1 - c : c;
                const uint8_t* p = px.data() + 3 * (rr * w + cc);
                file.insert(file.end(), p, p + 3);
            }
        std::vector<uint8_t> frame(px.size(), 0);
        std::string msg;
        ASSERT_EQ(
            DecodeTga(file.data(), file.size(), first.layout, frame.data(), frame.size(), &msg),
            S_OK)
            << msg;
        EXPECT_TRUE(frame == px) << int(s.descriptor);
    }
}

// The pixels start after the image ID and the colour map.
TEST(TargaLayout, ImageIdAndColourMapAreSkipped) {
    std::vector<uint8_t> px = Pixels(4, 3, 1);
    std::vector<uint8_t> f = TgaHeaderBytes(2, 2, 2, 24, 0x20, 10);
    f[1] = 1;   // a colour map is present
    f[5] = 3;   // 3 entries
    f[7] = 15;  // of 15 bits: 2 bytes each
    f.insert(f.end(), 10, 'I');
    f.insert(f.end(), 6, 'M');
    f.insert(f.end(), px.begin(), px.end());
    Decoded d = DecodeFile(f);
    ASSERT_EQ(d.hr, S_OK) << d.message;
    EXPECT_TRUE(d.frame == px);
}

// A run-length packet that reaches past the last pixel is cut there.
TEST(TargaLayout, OverlongPacketStopsAtTheLastPixel) {
    std::vector<uint8_t> f = TgaHeaderBytes(10, 2, 2, 24, 0x20);
    f.push_back(0x80 | 127);  // 128 copies of one pixel for a picture of 4
    f.insert(f.end(), {1, 2, 3});
    f.push_back(127);  // and 128 literal pixels that are not there
    Decoded d = DecodeFile(f);
    ASSERT_EQ(d.hr, S_OK) << d.message;
    EXPECT_TRUE(d.frame == std::vector<uint8_t>({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

struct HostileTga {
    const char* name;
    std::vector<uint8_t> file;
    HRESULT hr;
    const char* message;
};

// Hostile headers and pixel data: clear refusals, never a read or write out of bounds.
TEST(HostileTarga, RefusedClearly) {
    std::vector<HostileTga> cases;
    auto with = [](std::vector<uint8_t> f, size_t pixel_bytes) {
        std::vector<uint8_t> p = Pixels(int(pixel_bytes), 1, 3);
        f.insert(f.end(), p.begin(), p.end());
        return f;
    };
    cases.push_back({"short header", std::vector<uint8_t>(17, 0), E_FAIL, ""});
    cases.push_back({"no image data", with(TgaHeaderBytes(0, 4, 4, 24), 48), E_FAIL,
                     "No Image Data Included."});
    cases.push_back(
        {"type 7", with(TgaHeaderBytes(7, 4, 4, 24), 48), E_FAIL, "Unknown image type."});
    cases.push_back({"colour-mapped", with(TgaHeaderBytes(1, 4, 4, 8), 16), E_FAIL,
                     "Uncompressed, Color-mapped Image is not supported."});
    cases.push_back({"rle colour-mapped", with(TgaHeaderBytes(9, 4, 4, 8), 16), E_FAIL,
                     "Run-length encoded, Color-mapped Image is not supported."});
    cases.push_back({"width 0", with(TgaHeaderBytes(2, 0, 4, 24), 48), E_FAIL, "size"});
    cases.push_back({"17 bits", with(TgaHeaderBytes(2, 4, 4, 17), 64), E_FAIL, "17 bits"});
    cases.push_back({"grey of 24 bits", with(TgaHeaderBytes(3, 4, 4, 24), 48), E_FAIL, "24 bits"});
    cases.push_back(
        {"65535 square", with(TgaHeaderBytes(2, 65535, 65535, 32), 64), E_FAIL, "too large"});
    cases.push_back(
        {"raw cut short", with(TgaHeaderBytes(2, 4, 4, 24), 47), kHrEndOfFile, "ends before"});
    cases.push_back({"id beyond the file", with(TgaHeaderBytes(2, 1, 1, 24, 0, 200), 3),
                     kHrEndOfFile, "ends before"});
    {
        std::vector<uint8_t> f = TgaHeaderBytes(2, 1, 1, 24);
        f[1] = 1;
        f[5] = 0xFF;
        f[6] = 0xFF;
        f[7] = 32;
        cases.push_back({"colour map beyond the file", with(f, 3), kHrEndOfFile, "ends before"});
    }
    cases.push_back(
        {"rle without packets", TgaHeaderBytes(10, 4, 4, 24), kHrEndOfFile, "ends before"});
    {
        std::vector<uint8_t> f = TgaHeaderBytes(10, 4, 4, 24);
        f.push_back(0x80 | 3);
        f.push_back(1);  // a repeated pixel cut short
        cases.push_back({"rle pixel cut short", f, kHrEndOfFile, "ends before"});
    }
    {
        std::vector<uint8_t> f = TgaHeaderBytes(11, 4, 4, 8);
        f.push_back(5);  // 6 literal pixels, 2 present
        f.insert(f.end(), {1, 2});
        cases.push_back({"rle literals cut short", f, kHrEndOfFile, "ends before"});
    }
    for (const HostileTga& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodeFile(c.file);
        EXPECT_EQ(d.hr, c.hr) << d.message;
        if (*c.message) {
            EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
        }
    }
}

// A later file of another size or depth is refused before anything is written.
TEST(HostileTarga, OtherSizeOrDepthIsRefused) {
    std::vector<uint8_t> first = TgaHeaderBytes(2, 4, 4, 24);
    std::vector<uint8_t> px = Pixels(16, 3, 0);
    first.insert(first.end(), px.begin(), px.end());
    Decoded d = DecodeFile(first);
    ASSERT_EQ(d.hr, S_OK);
    for (auto header : {TgaHeaderBytes(2, 8, 8, 24), TgaHeaderBytes(2, 4, 4, 32)}) {
        std::vector<uint8_t> big = header;
        std::vector<uint8_t> more = Pixels(8 * 8, 4, 1);
        big.insert(big.end(), more.begin(), more.end());
        std::vector<uint8_t> frame(d.frame.size(), 0xAB);
        std::string msg;
        EXPECT_EQ(DecodeTga(big.data(), big.size(), d.layout, frame.data(), frame.size(), &msg),
                  E_FAIL);
        EXPECT_NE(msg.find("differs"), std::string::npos) << msg;
        EXPECT_EQ(frame, std::vector<uint8_t>(d.frame.size(), 0xAB));
    }
}

}  // namespace
