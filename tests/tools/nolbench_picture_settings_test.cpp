// The base picture settings through the server end to end: nolbench --param sets line filters,
// dither, fill and monochrome; ffmpeg decodes each stream, and what the pictures show is measured
// against the same encode without the setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "command_output.h"
#include "test_support.h"

namespace {

using nolimp_test::Quote;
using nolimp_test::RunCommand;
using nolimp_test::ScratchDir;
using tooltest::Output;
using tooltest::RunCapturing;

constexpr int kW = 352, kH = 240, kFrames = 15;
// In 4:2:0 each chroma plane has half the width and half the height: 84,480 luma bytes and twice
// 21,120 chroma bytes make 126,720 per frame.
constexpr size_t kLuma = size_t(kW) * kH, kChroma = kLuma / 4, kFrameBytes = kLuma + 2 * kChroma;

// What the decoded pictures show.
struct Measures {
    std::vector<uint8_t> bytes;  // every decoded 4:2:0 frame
    // They start at the wrong ends so that the first sample replaces both. U and V share the one
    // range.
    int chroma_min = 255, chroma_max = 0;
    double top_y = 0, top_u = 0;        // mean of the first 32 lines (16 chroma lines)
    double bottom_y = 0, bottom_u = 0;  // mean of the last 16 lines (8 chroma lines)
    double middle_y = 0;                // mean of lines 40 to 199
    double across = 0;  // mean luma step between neighbours on a line (lines 40 to 199)
    double down = 0;    // mean luma step between a line and the next of its field
    double psnr = 0;    // luma against the source
};

// Averages the lines from first up to but not including last, which must be the larger. The stride
// also serves as the width, so the plane may have no padding at the end of its lines.
double Mean(const uint8_t* plane, int stride, int first, int last) {
    double sum = 0;
    for (int y = first; y < last; ++y)
        for (int x = 0; x < stride; ++x) sum += plane[size_t(y) * stride + x];
    return sum / (double(last - first) * stride);
}

// A file that cannot be opened gives an empty vector and no error; the size checks of the callers
// catch a missing decode.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

// Compares frame i with frame i of the source, so the source must hold at least as many frames as
// the decode. A partial frame at the end is not counted.
Measures Measure(const std::vector<uint8_t>& frames, const std::vector<uint8_t>& source) {
    Measures m;
    m.bytes = frames;
    const size_t count = frames.size() / kFrameBytes;
    double across = 0, down = 0, sse = 0;
    size_t steps = 0, samples = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* y = frames.data() + i * kFrameBytes;
        const uint8_t* u = y + kLuma;
        const uint8_t* src = source.data() + i * kFrameBytes;
        // V follows U directly, so one run over twice kChroma covers both planes.
        for (size_t k = 0; k < 2 * kChroma; ++k) {
            m.chroma_min = std::min<int>(m.chroma_min, u[k]);
            m.chroma_max = std::max<int>(m.chroma_max, u[k]);
        }
        // Each frame adds its share of the mean, so after the loop the sums are means over the
        // whole clip.
        m.top_y += Mean(y, kW, 0, 32) / double(count);
        m.top_u += Mean(u, kW / 2, 0, 16) / double(count);
        m.bottom_y += Mean(y, kW, kH - 16, kH) / double(count);
        m.bottom_u += Mean(u, kW / 2, kH / 2 - 8, kH / 2) / double(count);
        m.middle_y += Mean(y, kW, 40, 200) / double(count);
        // These lines lie clear of the bands that the Fill case paints, 0 to 31 and 224 to 239, so
        // the middle can be compared with the plain encode there too.
        for (int row = 40; row < 200; ++row) {
            const uint8_t* line = y + size_t(row) * kW;
            for (int x = 0; x < kW; ++x) {
                if (x + 1 < kW) across += std::abs(line[x + 1] - line[x]);
                // The next line of the same field is two lines down. The last row here is 199, so
                // the furthest line read is 201 of 240.
                down += std::abs(line[x + 2 * kW] - line[x]);
                const double d = double(line[x]) - src[size_t(row) * kW + x];
                sse += d * d;
                ++steps;
            }
        }
        samples += size_t(160) * kW;
    }
    m.across = across / double(steps);
    m.down = down / double(steps);
    // Identical pictures have no error to divide by; 99 stands for them.
    m.psnr = sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(samples) / sse);
    return m;
}

// A setting and its judgement. The params go into the shell command as they stand, and the name
// also names the stream and the decoded file, so it must be unique and differ from "plain".
struct SettingCase {
    const char* name;
    const char* params;
    std::function<void(const Measures& with, const Measures& plain)> judge;
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

// The source pictures and the encode without settings are made once for the suite and shared by
// its cases. They are static because GoogleTest builds a new fixture object for each test.
class PictureSettings : public ::testing::TestWithParam<SettingCase> {
  protected:
    static void SetUpTestSuite() {
        // Each early return leaves plain_ null, which is how the test knows to skip.
        if (!RunCommand("ffmpeg -version >/dev/null 2>&1")) return;
        dir_ = new ScratchDir;
        // A busy test picture with grain: detail across and down, colour everywhere.
        if (!RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x240:rate=30000/"
                        "1001 -vf noise=alls=20:allf=t -frames:v " +
                        std::to_string(kFrames) + " " + Quote(*dir_ / "s%04d.png")) ||
            !RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(*dir_ / "s%04d.png") +
                        " -pix_fmt yuv420p -f rawvideo " + Quote(*dir_ / "source.yuv")))
            return;
        // The source must be loaded before the encode below, whose measuring reads it through
        // source_.
        source_ = new std::vector<uint8_t>(ReadAll(*dir_ / "source.yuv"));
        plain_ = new Measures(Encode("plain", ""));
    }
    // Deleting null is harmless, so this also serves a set-up that returned early. The pointers
    // are cleared so that a repeated run starts from nothing again.
    static void TearDownTestSuite() {
        delete plain_;
        delete source_;
        delete dir_;
        plain_ = nullptr;
        source_ = nullptr;
        dir_ = nullptr;
    }

    // nolbench with the settings, and ffmpeg's decode of its stream (which must be silent).
    static Measures Encode(const std::string& name, const std::string& params) {
        const std::string stream = *dir_ / (name + ".m2v"), decoded = *dir_ / (name + ".yuv");
        // Only the first picture is named, yet the decode must hold all 15 frames, so nolbench has
        // to follow the numbering of the files.
        const Output run = RunCapturing(std::string(NOL_BINARY_DIR) + "/bin/nolbench " +
                                        Quote(*dir_ / "s0001.png") + " -o " + Quote(stream) +
                                        " --bitrate 8000 " + params);
        EXPECT_EQ(run.status, 0) << run.text;
        const Output decode =
            RunCapturing("ffmpeg -nostdin -hide_banner -v error -err_detect explode -y -i " +
                         Quote(stream) + " -pix_fmt yuv420p -f rawvideo " + Quote(decoded));
        EXPECT_EQ(decode.status, 0) << decode.text;
        // At this log level ffmpeg prints errors only, so a single word means that the stream did
        // not decode cleanly, even if the exit status is 0.
        EXPECT_EQ(decode.text, "");
        const std::vector<uint8_t> frames = ReadAll(decoded);
        // 15 frames of 126,720 bytes are 1,900,800. An ASSERT cannot be used in a function that
        // returns a value, so the test checks the size again.
        EXPECT_EQ(frames.size(), kFrames * kFrameBytes);
        return Measure(frames, *source_);
    }

    static ScratchDir* dir_;
    static std::vector<uint8_t>* source_;
    static Measures* plain_;
};
ScratchDir* PictureSettings::dir_ = nullptr;
std::vector<uint8_t>* PictureSettings::source_ = nullptr;
Measures* PictureSettings::plain_ = nullptr;

TEST_P(PictureSettings, ShowInTheDecodedPictures) {
    if (!plain_) GTEST_SKIP() << "needs ffmpeg";
    ASSERT_EQ(plain_->bytes.size(), kFrames * kFrameBytes);
    // The plain encode has colour and detail for the settings to take away.
    ASSERT_LT(plain_->chroma_min, 100);
    // With the line above this asks for colour at least 28 steps to either side of the neutral
    // 128.
    ASSERT_GT(plain_->chroma_max, 156);
    ASSERT_GT(plain_->psnr, 33.0);
    const SettingCase& c = GetParam();
    const Measures with = Encode(c.name, c.params);
    ASSERT_EQ(with.bytes.size(), kFrames * kFrameBytes);
    c.judge(with, *plain_);
}

// FillOff and DitherOfNoAmplitude ask for the very bytes of the plain encode: values without their
// switch, or a switch without an amplitude, must change nothing. That holds only while the encoder
// gives the same stream for the same input.
const SettingCase kSettings[] = {
    {"Monochrome", "--param pic0.force_monochrome=1",
     [](const Measures& with, const Measures& plain) {
         // 128 is chroma without colour. Minimum and maximum together demand it of each U and V
         // sample.
         EXPECT_EQ(with.chroma_min, 128);
         EXPECT_EQ(with.chroma_max, 128);
         EXPECT_NEAR(with.middle_y, plain.middle_y, 1.0);
     }},
    {"Fill",
     "--param pic0.fill=1 --param pic0.fill_lines_top=32 --param pic0.fill_lines_bottom=16 "
     "--param pic0.fill_Y_val=200 --param pic0.fill_C_val=60",
     [](const Measures& with, const Measures& plain) {
         EXPECT_NEAR(with.top_y, 200.0, 1.0);
         EXPECT_NEAR(with.top_u, 60.0, 1.0);
         EXPECT_NEAR(with.bottom_y, 200.0, 1.0);
         EXPECT_NEAR(with.bottom_u, 60.0, 1.0);
         // If the plain picture were already near 200 at the top, the checks above would prove
         // nothing.
         EXPECT_GT(std::abs(plain.top_y - 200.0), 20.0);
         // The lines between keep the picture.
         EXPECT_NEAR(with.middle_y, plain.middle_y, 1.0);
         EXPECT_GT(with.psnr, plain.psnr - 1.0);
     }},
    {"FillOff", "--param pic0.fill=0 --param pic0.fill_lines_top=32 --param pic0.fill_Y_val=200",
     [](const Measures& with, const Measures& plain) { EXPECT_EQ(with.bytes, plain.bytes); }},
    {"HorizontalFilter", "--param pic0.h_filter=1",
     [](const Measures& with, const Measures& plain) {
         // The filter must take away more than a fifth of the step between neighbours, while the
         // mean brightness stays.
         EXPECT_LT(with.across, 0.8 * plain.across) << "plain " << plain.across;
         EXPECT_NEAR(with.middle_y, plain.middle_y, 1.0);
     }},
    {"VerticalFilter", "--param pic0.v_filter=1 --param pic0.v_filter_val=40",
     [](const Measures& with, const Measures& plain) {
         EXPECT_LT(with.down, 0.8 * plain.down) << "plain " << plain.down;
         EXPECT_NEAR(with.middle_y, plain.middle_y, 1.0);
     }},
    {"Dither", "--param pic0.dither=1 --param pic0.dither_Y_max=30 --param pic0.dither_C_max=30",
     [](const Measures& with, const Measures& plain) {
         // Dither has to change something, yet cost less than 1 dB against the source.
         EXPECT_NE(with.bytes, plain.bytes);
         EXPECT_GT(with.psnr, plain.psnr - 1.0) << "plain " << plain.psnr;
         EXPECT_NEAR(with.middle_y, plain.middle_y, 1.0);
     }},
    {"DitherOfNoAmplitude", "--param pic0.dither=1",
     [](const Measures& with, const Measures& plain) { EXPECT_EQ(with.bytes, plain.bytes); }},
};
INSTANTIATE_TEST_SUITE_P(Server, PictureSettings, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
