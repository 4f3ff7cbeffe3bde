// The MPEG stream probe on ffmpeg-made elementary, system and program streams, and on tricky
// starts built by hand, with the messages it prints.

#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "mpeg_probe.h"

using namespace avitest;

namespace {

struct Probed {
    HRESULT hr;
    nolqt::MpegInfo info;
    std::string printed;
};

Probed ProbeBytes(const std::vector<uint8_t>& bytes) {
    nolavi::MemorySource src(bytes.data(), bytes.size());
    Probed p{};
    ::testing::internal::CaptureStdout();
    p.hr = nolqt::ProbeMpegStream(&src, "clip.mpg", &p.info);
    p.printed = ::testing::internal::GetCapturedStdout();
    return p;
}

struct ToolStream {
    const char* name;
    const char* options;  // ffmpeg output options
    uint32_t width, height, code;
};
void PrintTo(const ToolStream& c, std::ostream* os) { *os << c.name; }

class MpegProbeTools : public ::testing::TestWithParam<ToolStream> {};

TEST_P(MpegProbeTools, ReadsTheFirstSequenceHeader) {
    const ToolStream& c = GetParam();
    ScratchDir dir;
    std::string path = dir / "clip.mpg";
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc=size=") + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + " -f lavfi -i sine=sample_rate=48000 -t 0.3 " +
                       c.options + " '" + path + "'"));
    std::u16string wide(path.begin(), path.end());
    uint32_t w = 1, h = 1, code = 1;
    ::testing::internal::CaptureStdout();
    HRESULT hr = nolqt::GetMpegInfo(wide.c_str(), &w, &h, &code);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(hr, S_OK) << printed;
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(code, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegProbeTools,
    ::testing::Values(
        ToolStream{"Mpeg2Elementary", "-map 0:v -c:v mpeg2video -r 30000/1001 -f mpeg2video", 720,
                   480, 4},
        ToolStream{"Mpeg1Elementary", "-map 0:v -c:v mpeg1video -r 25 -f mpeg1video", 352, 288, 3},
        ToolStream{"Mpeg1System", "-c:v mpeg1video -r 24 -c:a mp2 -f mpeg", 352, 240, 2},
        ToolStream{"Mpeg2Program", "-c:v mpeg2video -r 25 -c:a mp2 -f vob", 720, 576, 3},
        // A DVD program stream: system header and navigation packets before the video.
        ToolStream{"DvdProgram", "-c:v mpeg2video -r 30000/1001 -c:a ac3 -f dvd", 720, 480, 4}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(uint8_t(x));
    return v;
}

// A sequence header of 720 x 480, aspect 2, code 4.
const std::vector<uint8_t> kSequence = Bytes({0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24});

TEST(MpegProbe, TrickyStarts) {
    Probed es = ProbeBytes(kSequence);
    EXPECT_EQ(es.hr, S_OK);
    EXPECT_EQ(es.info.horizontal_size, 720u);
    EXPECT_EQ(es.info.vertical_size, 480u);
    EXPECT_EQ(es.info.frame_rate_code, 4u);

    Probed junk = ProbeBytes(Bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0}));
    EXPECT_EQ(junk.hr, E_FAIL);
    EXPECT_EQ(junk.printed, "This is not an mpeg file.\n");

    Probed picture = ProbeBytes(Bytes({0, 0, 1, 0x00, 0, 0}));
    EXPECT_EQ(picture.hr, E_FAIL);
    EXPECT_EQ(picture.printed, "unknown type.\n");

    Probed truncated = ProbeBytes(Bytes({0, 0, 1, 0xB3, 0x2D}));
    EXPECT_EQ(truncated.hr, E_FAIL);
    EXPECT_EQ(truncated.printed, "err : 2\n");
    EXPECT_EQ(truncated.info.horizontal_size, 0u);

    nolqt::MpegInfo info;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(nolqt::ProbeMpegStream(nullptr, "none", &info), E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "err : 1\n");
}

// An MPEG-2 pack, then a video packet whose payload does not begin with 00.
TEST(MpegProbe, VideoPayloadMustStartWithZero) {
    std::vector<uint8_t> ps = Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8});
    std::vector<uint8_t> pes = Bytes({0, 0, 1, 0xE0, 0, 20, 0x81, 0x80, 5, 0x21, 0, 1, 0, 1});
    ps.insert(ps.end(), pes.begin(), pes.end());
    std::vector<uint8_t> good = ps;
    good.insert(good.end(), kSequence.begin(), kSequence.end());
    Probed ok = ProbeBytes(good);
    EXPECT_EQ(ok.hr, S_OK) << ok.printed;
    EXPECT_EQ(ok.info.vertical_size, 480u);
    ps.push_back(0x47);
    ps.insert(ps.end(), kSequence.begin(), kSequence.end());
    Probed bad = ProbeBytes(ps);
    EXPECT_EQ(bad.hr, E_FAIL);
    EXPECT_EQ(bad.printed, "");
}

// An MPEG-1 packet with stuffing, STD buffer and PTS before the video.
TEST(MpegProbe, Mpeg1PacketHeaders) {
    std::vector<uint8_t> ss = Bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1});
    std::vector<uint8_t> audio = Bytes({0, 0, 1, 0xC0, 0, 8, 0xFF, 0x40, 0x20, 0x0F, 1, 2, 3, 4});
    std::vector<uint8_t> video =
        Bytes({0, 0, 1, 0xE0, 0, 30, 0xFF, 0xFF, 0x60, 0x20, 0x21, 0, 1, 0, 1});
    ss.insert(ss.end(), audio.begin(), audio.end());
    ss.insert(ss.end(), video.begin(), video.end());
    ss.insert(ss.end(), kSequence.begin(), kSequence.end());
    Probed p = ProbeBytes(ss);
    EXPECT_EQ(p.hr, S_OK) << p.printed;
    EXPECT_EQ(p.info.horizontal_size, 720u);
    std::vector<uint8_t> invalid = Bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1});
    std::vector<uint8_t> bad = Bytes({0, 0, 1, 0xE0, 0, 8, 0x55, 0, 0, 1, 0xB3});
    invalid.insert(invalid.end(), bad.begin(), bad.end());
    Probed q = ProbeBytes(invalid);
    EXPECT_EQ(q.hr, E_FAIL);
    EXPECT_EQ(q.printed, "Invalid bits in MPEG-1 file clip.mpg.");
}

}  // namespace
