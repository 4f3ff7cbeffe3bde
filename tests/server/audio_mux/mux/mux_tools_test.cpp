// Streams coded by ffmpeg, multiplexed here, and judged by ffmpeg, ffprobe, dvdauthor and
// vcdimager, and by the independent buffer checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine_diag.h"
#include "mux_harness.h"
#include "stream_check.h"
#include "xe_mux.h"
#include "scratch.h"

namespace muxtest {
namespace {

namespace fs = std::filesystem;

struct Output {
    int status;
    std::string text;
};

Output Shell(const std::string& command) {
    Output o{-1, {}};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) o.text.append(buf, n);
    o.status = pclose(p);
    return o;
}

// The sources are coded once per build tree and kept; every test process writes its own outputs.
const fs::path& SourceDir() {
    static const fs::path dir = fs::path(NOL_BINARY_DIR) / "tests" / "mux_sources";
    return dir;
}

const fs::path& Dir() {
    static const fs::path dir = nol_test::NewScratchFolder("nol_mux_tools");
    return dir;
}

std::string Source(const std::string& name) { return (SourceDir() / name).string(); }
std::string In(const std::string& name) { return (Dir() / name).string(); }

struct SourceClip {
    const char* video;
    const char* command;  // ffmpeg arguments that write it
};

// Three seconds of moving test pictures with B pictures, and a tone, at each target's settings.
const SourceClip kSources[] = {
    {"dvd_cbr.m2v",
     "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 3 -c:v mpeg2video "
     "-b:v 6M -minrate 6M -maxrate 6M -bufsize 1835008 -g 15 -bf 2 -aspect 4:3"},
    {"dvd_vbr.m2v",
     "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 3 -c:v mpeg2video "
     "-b:v 4M -maxrate 8M -bufsize 1835008 -g 15 -bf 2 -aspect 4:3"},
    {"pal.m2v",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -t 3 -c:v mpeg2video "
     "-b:v 5M -maxrate 5M -minrate 5M -bufsize 1835008 -g 12 -bf 2 -aspect 4:3"},
    {"vcd.m1v",
     "-f lavfi -i testsrc2=size=352x240:rate=30000/1001 -t 3 -c:v mpeg1video "
     "-b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -g 18 -bf 2"},
    {"vcd_pal.m1v",
     "-f lavfi -i testsrc2=size=352x288:rate=25 -t 3 -c:v mpeg1video "
     "-b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -g 15 -bf 2"},
    {"svcd.m2v",
     "-f lavfi -i testsrc2=size=480x480:rate=30000/1001 -t 3 -c:v mpeg2video "
     "-b:v 2000k -maxrate 2500k -bufsize 1835008 -g 15 -bf 2 -scan_offset 1 -aspect 4:3"},
    {"svcd_pal.m2v",
     "-f lavfi -i testsrc2=size=480x576:rate=25 -t 3 -c:v mpeg2video "
     "-b:v 2000k -maxrate 2500k -bufsize 1835008 -g 12 -bf 2 -scan_offset 1 -aspect 4:3"},
    {"a48.mp2", "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 3 -c:a mp2 -b:a 224k"},
    {"a44.mp2", "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 3 -c:a mp2 -b:a 224k"},
};

class ToolsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        fs::create_directories(Dir());
        fs::create_directories(SourceDir());
        for (const SourceClip& s : kSources) {
            if (fs::exists(Source(s.video))) continue;
            const std::string format = std::string(s.video).ends_with(".mp2")   ? "mp2"
                                       : std::string(s.video).ends_with(".m1v") ? "mpeg1video"
                                                                                : "mpeg2video";
            // Written under a name of this process, then renamed: parallel tests never see a
            // half-written source.
            const std::string temp = In(s.video);
            const Output o = Shell("ffmpeg -v error -y " + std::string(s.command) + " -f " +
                                   format + " " + temp);
            ASSERT_EQ(o.status, 0) << o.text;
            fs::rename(temp, Source(s.video));
        }
    }
    void TearDown() override { fs::remove_all(Dir()); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ToolsEnvironment);

struct ToolCase {
    const char* name;
    MuxMode mode;
    bool dvd;
    const char* video;
    const char* audio;
    int64_t video_rate;  // 0: the sequence header's (the peak rate of a variable rate stream)
    const char* judge;   // "dvdauthor", "vcd", "svcd" or "" (ffmpeg alone)
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

const ToolCase kCases[] = {
    {"DvdConstantRate", MuxMode::program, true, "dvd_cbr.m2v", "a48.mp2", 0, "dvdauthor"},
    {"DvdVariableRate", MuxMode::program, true, "dvd_vbr.m2v", "a48.mp2", 8000000, "dvdauthor"},
    {"DvdPal", MuxMode::program, true, "pal.m2v", "a48.mp2", 0, "dvdauthor"},
    {"ProgramStream", MuxMode::program, false, "dvd_cbr.m2v", "a48.mp2", 0, ""},
    {"SystemStream", MuxMode::system, false, "vcd.m1v", "a44.mp2", 0, ""},
    {"Vcd", MuxMode::vcd, false, "vcd.m1v", "a44.mp2", 0, "vcd"},
    {"VcdPal", MuxMode::vcd, false, "vcd_pal.m1v", "a44.mp2", 0, "vcd"},
    {"Svcd", MuxMode::svcd, false, "svcd.m2v", "a44.mp2", 2500000, "svcd"},
    {"SvcdPal", MuxMode::svcd, false, "svcd_pal.m2v", "a44.mp2", 2500000, "svcd"},
};

class MuxToolsTest : public ::testing::TestWithParam<ToolCase> {
  protected:
    void SetUp() override {
        const ToolCase& c = GetParam();
        MuxOptions o;
        o.mode = c.mode;
        o.dvd = c.dvd;
        o.video_bitrate = c.video_rate;
        const VideoEs v = ParseVideoEs(ReadFile(Source(c.video)));
        const AudioEs a = ParseLayer2(ReadFile(Source(c.audio)));
        ASSERT_FALSE(v.units.empty());
        ASSERT_FALSE(a.frames.empty());
        pictures_ = v.units.size();
        frame_rate_ = v.frame_rate;
        result_ = RunMux(v, a, o);
        ASSERT_EQ(result_.status, 0) << result_.error;
        ASSERT_EQ(result_.flush_result, XE_MUX_FLUSHED);
        path_ = In(std::string(c.name) + ".mpg");
        ASSERT_TRUE(WriteFile(path_, result_.stream));
        if (c.mode == MuxMode::svcd) {
            char text[ENGINE_TEXT_SIZE];
            ASSERT_EQ(xe_finalize_svcd_file(text, path_.c_str()), 0) << text;
        }
    }

    MuxResult result_;
    std::string path_;
    size_t pictures_ = 0;
    double frame_rate_ = 0;
};

TEST_P(MuxToolsTest, FfmpegDecodesWithoutComplaint) {
    const Output o = Shell("ffmpeg -v error -i " + path_ + " -f null -");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.text, "");
}

TEST_P(MuxToolsTest, StreamsComeOutUnchanged) {
    const ToolCase& c = GetParam();
    for (const auto& [map, source] : {std::pair{"0:v", c.video}, std::pair{"0:a", c.audio}}) {
        const Output muxed = Shell("ffmpeg -v error -i " + path_ + " -map " + map + " -f md5 -");
        const Output direct = Shell("ffmpeg -v error -i " + Source(source) + " -f md5 -");
        EXPECT_EQ(muxed.text, direct.text) << map;
    }
}

TEST_P(MuxToolsTest, AudioAndVideoStartTogether) {
    const Output o =
        Shell("ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 " + path_);
    std::istringstream lines(o.text);
    std::string line;
    double video = -1, audio = -1;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        (line.substr(0, comma) == "video" ? video : audio) = std::atof(line.c_str() + comma + 1);
    }
    ASSERT_GE(video, 0) << o.text;
    ASSERT_GE(audio, 0) << o.text;
    EXPECT_LT(std::fabs(audio - video), 1.0 / frame_rate_);
}

TEST_P(MuxToolsTest, PicturesAndTimeStampsAsCoded) {
    // Every picture shown once, at frame-rate steps, each decoded before it is shown.
    const Output o = Shell(
        "ffprobe -v error -select_streams v -show_entries packet=pts,dts -of csv=p=0 " + path_);
    std::istringstream lines(o.text);
    std::string line;
    std::vector<int64_t> pts;
    int64_t last_dts = -1;
    while (std::getline(lines, line)) {
        long long p = 0, d = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld", &p, &d) != 2) continue;
        pts.push_back(p);
        EXPECT_LE(d, p);
        EXPECT_GT(d, last_dts);
        last_dts = d;
    }
    ASSERT_EQ(pts.size(), pictures_);
    std::sort(pts.begin(), pts.end());
    for (size_t k = 1; k < pts.size(); ++k)
        EXPECT_NEAR(double(pts[k] - pts[k - 1]), 90000.0 / frame_rate_, 1.0);
}

TEST_P(MuxToolsTest, DecoderBuffersNeitherOverflowNorRunLate) {
    const StreamCheck c = CheckStream(ReadFile(path_));
    for (const std::string& e : c.errors) ADD_FAILURE() << e;
    EXPECT_EQ(c.video_overflow, 0);
    EXPECT_EQ(c.audio_overflow, 0);
    EXPECT_EQ(c.late_units, 0);
    EXPECT_EQ(result_.late_packets, 0);
}

TEST_P(MuxToolsTest, AuthoringToolAcceptsIt) {
    const ToolCase& c = GetParam();
    const std::string judge = c.judge;
    if (judge.empty()) GTEST_SKIP() << "no authoring tool for this form";
    const fs::path out = Dir() / (std::string(c.name) + "_image");
    fs::create_directories(out);
    if (judge == "dvdauthor") {
        const std::string format = frame_rate_ == 25.0 ? "PAL" : "NTSC";
        const Output t = Shell("cd " + out.string() + " && VIDEO_FORMAT=" + format +
                               " dvdauthor -o dvd -t " + path_);
        EXPECT_EQ(t.status, 0) << t.text;
        EXPECT_EQ(t.text.find("ERR:"), std::string::npos) << t.text;
        EXPECT_EQ(t.text.find("Skipping sector"), std::string::npos) << t.text;
        const Output toc =
            Shell("cd " + out.string() + " && VIDEO_FORMAT=" + format + " dvdauthor -o dvd -T");
        EXPECT_EQ(toc.status, 0) << toc.text;
        EXPECT_TRUE(fs::exists(out / "dvd" / "VIDEO_TS" / "VIDEO_TS.IFO"));
        EXPECT_TRUE(fs::exists(out / "dvd" / "VIDEO_TS" / "VTS_01_1.VOB"));
    } else {
        const std::string type = judge == "vcd" ? "vcd2" : "svcd";
        const Output t = Shell("cd " + out.string() + " && vcdimager --type=" + type + " " + path_);
        EXPECT_EQ(t.status, 0) << t.text;
        EXPECT_NE(t.text.find("finished ok"), std::string::npos) << t.text;
        EXPECT_EQ(t.text.find("WARN"), std::string::npos) << t.text;
        EXPECT_TRUE(fs::exists(out / "videocd.bin"));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MuxToolsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace muxtest
