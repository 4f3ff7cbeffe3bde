// nolbench run end to end on tiny generated clips, and the comparison machinery on streams that
// ffmpeg made itself (all of these run ffmpeg).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_output.h"
#include "ffmpeg_compare.h"
#include "test_support.h"

namespace nolbench {
namespace {

using nolimp_test::Quote;
using nolimp_test::RunCommand;
using nolimp_test::ScratchDir;

using tooltest::Output;

Output RunNolbench(const std::string& args) {
    return tooltest::RunCapturing(std::string(NOL_BINARY_DIR) + "/bin/nolbench " + args);
}

// The luma planes of a raw 4:2:0 file of w x h pictures, one after the other.
void KeepLuma(const std::string& yuv, const std::string& luma, int w, int h) {
    std::ifstream in(yuv, std::ios::binary);
    std::ofstream out(luma, std::ios::binary);
    std::vector<char> picture(size_t(w) * size_t(h) * 3 / 2);
    while (in.read(picture.data(), std::streamsize(picture.size())))
        out.write(picture.data(), std::streamsize(size_t(w) * size_t(h)));
}

// A moving test pattern of 24 pictures 176 x 144 at 29.97 frame/s as raw 4:2:0 frames, its luma
// planes (the reference), and streams ffmpeg codes from it.
class FfmpegStreams : public ::testing::Test {
  protected:
    static constexpr int kW = 176, kH = 144, kFrames = 24;
    void SetUp() override {
        yuv_ = dir_ / "ref.yuv";
        ref_ = dir_ / "ref.y";
        ASSERT_TRUE(
            RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:"
                       "rate=30000/1001 -frames:v 24 -pix_fmt yuv420p -f rawvideo " +
                       Quote(yuv_)));
        KeepLuma(yuv_, ref_, kW, kH);
    }
    std::string Encode(const std::string& name, const std::string& options) {
        const std::string path = dir_ / name;
        EXPECT_TRUE(
            RunCommand("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 "
                       "-r 30000/1001 -i " +
                       Quote(yuv_) + " " + options + " -f mpeg2video " + Quote(path)));
        return path;
    }
    ScratchDir dir_;
    std::string yuv_, ref_;
};

TEST_F(FfmpegStreams, EveryPictureOfAStreamFfmpegMade) {
    const LumaComparison fine =
        CompareLuma(ref_, Encode("fine.m2v", "-c:v mpeg2video -g 12 -bf 2 -q:v 2"), kW, kH);
    ASSERT_TRUE(fine.ok) << fine.error;
    EXPECT_EQ(fine.reference_frames, kFrames);
    EXPECT_EQ(fine.decoded_frames, kFrames);
    EXPECT_EQ(fine.compared_frames, kFrames);
    EXPECT_GT(fine.psnr_y, 35.0);
    const LumaComparison coarse =
        CompareLuma(ref_, Encode("coarse.m2v", "-c:v mpeg2video -g 12 -bf 2 -q:v 31"), kW, kH);
    ASSERT_TRUE(coarse.ok) << coarse.error;
    EXPECT_LT(coarse.psnr_y, fine.psnr_y - 3.0);
}

TEST_F(FfmpegStreams, CountsWhatCannotBeCompared) {
    const std::string stream = Encode("s.m2v", "-c:v mpeg2video -q:v 4");
    // A reference with fewer pictures than the stream: only those are compared.
    std::ifstream in(ref_, std::ios::binary);
    std::vector<char> half(size_t(kW) * kH * 10);
    in.read(half.data(), std::streamsize(half.size()));
    std::ofstream(dir_ / "short.y", std::ios::binary)
        .write(half.data(), std::streamsize(half.size()));
    const LumaComparison c = CompareLuma(dir_ / "short.y", stream, kW, kH);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.reference_frames, 10);
    EXPECT_EQ(c.decoded_frames, kFrames);
    EXPECT_EQ(c.compared_frames, 10);
    // Another picture size, and a file that is no stream, are refused with a reason.
    const LumaComparison other = CompareLuma(ref_, stream, 352, 288);
    EXPECT_FALSE(other.ok);
    EXPECT_NE(other.error.find("176x144"), std::string::npos) << other.error;
    std::ofstream(dir_ / "junk.m2v") << "not a stream";
    EXPECT_FALSE(CompareLuma(ref_, dir_ / "junk.m2v", kW, kH).ok);
}

// Our PSNR-Y of each picture is the one ffmpeg's psnr filter finds for the same decoded pictures
// against the same source, for a fine and a coarse stream (4:2:0, and 4:2:2 whose luma is
// compared the same way).
TEST_F(FfmpegStreams, PsnrOfEachPictureIsFfmpegsOwn) {
    const struct {
        const char* name;
        const char* options;
    } kCases[] = {{"fine.m2v", "-c:v mpeg2video -g 12 -bf 2 -q:v 3"},
                  {"coarse.m2v", "-c:v mpeg2video -g 12 -bf 2 -q:v 24"},
                  {"422.m2v", "-c:v mpeg2video -pix_fmt yuv422p -g 12 -q:v 12"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string stream = Encode(c.name, c.options);
        const LumaComparison ours = CompareLuma(ref_, stream, kW, kH);
        ASSERT_TRUE(ours.ok) << ours.error;
        ASSERT_EQ(ours.per_picture.size(), size_t(kFrames));
        // ffmpeg's decode as raw frames (the filter pairs two raw runs picture by picture).
        const std::string decoded = dir_ / (std::string(c.name) + ".yuv");
        const std::string stats = dir_ / (std::string(c.name) + ".psnr");
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(stream) +
                               " -f rawvideo -pix_fmt yuv420p " + Quote(decoded)));
        const std::string raw = " -f rawvideo -pix_fmt yuv420p -s 176x144 -i ";
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error" + raw + Quote(decoded) + raw +
                               Quote(yuv_) + " -lavfi \"[0:v][1:v]psnr=stats_file=" + stats +
                               "\" -f null -"));
        std::ifstream lines(stats);
        std::vector<double> theirs;
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find("psnr_y:");
            ASSERT_NE(at, std::string::npos) << line;
            theirs.push_back(std::atof(line.c_str() + at + 7));
        }
        ASSERT_EQ(theirs.size(), ours.per_picture.size());
        double sum = 0.0;
        for (size_t i = 0; i < theirs.size(); ++i) {
            EXPECT_NEAR(ours.per_picture[i], theirs[i], 0.006) << "picture " << i;
            sum += theirs[i];
        }
        EXPECT_NEAR(ours.psnr_y, sum / double(theirs.size()), 0.006);
    }
}

TEST(LumaPsnr, OfOnePicture) {
    std::vector<uint8_t> a(100, 50), b(100, 50);
    EXPECT_EQ(PicturePsnr(a.data(), b.data(), a.size()), 99.0);
    b[0] = 60;  // squared error 100 over 100 samples: MSE 1
    EXPECT_NEAR(PicturePsnr(a.data(), b.data(), a.size()), 48.1308, 1e-3);
}

// A numbered PNG run of 20 pictures at 352x240 (29.97 frame/s by its size).
class NolbenchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:"
                       "rate=30000/1001 -frames:v 20 " +
                       Quote(dir_ / "clip%04d.png")));
    }
    ScratchDir dir_;
};

TEST_F(NolbenchRun, EncodesARunThroughTheServer) {
    const std::string out = dir_ / "out.m2v";
    const Output r = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(out) +
                                 " --bitrate 2000 --workers 2 --kernels portable");
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("encoding 20 frames"), std::string::npos) << r.text;
    const size_t last = r.text.find("frame     20/20 (100%)");
    ASSERT_NE(last, std::string::npos) << r.text;
    // The progress line shows the mean rate so far, here about the 2 Mbit/s asked for.
    const size_t fps = r.text.find(" fps", last);
    ASSERT_NE(fps, std::string::npos) << r.text;
    EXPECT_NEAR(std::atof(r.text.c_str() + fps + 4), 2.0, 0.2) << r.text.substr(last, 60);
    EXPECT_NE(r.text.find("encoded 20 frames in"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find(" fps"), std::string::npos) << r.text;
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(out, ec), 0u);
}

// The profile of the engine's threads: each video worker's line and the feed's, and the stream is
// the one a run without the profile writes.
TEST_F(NolbenchRun, ProfileShowsEachThreadAndKeepsTheStream) {
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string plain = dir_ / "plain.m2v", profiled = dir_ / "profiled.m2v";
    const std::string common = " --bitrate 2000 --gop 6 --bframes 2 --workers 2";
    const Output a = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(plain) + common);
    ASSERT_EQ(a.status, 0) << a.text;
    EXPECT_EQ(a.text.find("profile:"), std::string::npos) << a.text;
    const Output b = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(profiled) + common +
                                 " --profile");
    ASSERT_EQ(b.status, 0) << b.text;
    for (const char* line : {"profile: run ", "profile: worker A: loop ",
                             "profile: worker B: loop ", "profile: meetings ", "profile: feed: "})
        EXPECT_NE(b.text.find(line), std::string::npos) << line << "\n" << b.text;
    const std::string stream = bytes(plain);
    EXPECT_FALSE(stream.empty());
    EXPECT_TRUE(stream == bytes(profiled));
}

TEST_F(NolbenchRun, ItsStreamDecodesWithFfmpeg) {
    const std::string out = dir_ / "out.m2v";
    const Output r = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(out) +
                                 " --bitrate 2000 --gop 6 --bframes 1");
    ASSERT_EQ(r.status, 0) << r.text;
    std::string frames;
    ASSERT_TRUE(RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", out},
                           &frames));
    EXPECT_EQ(std::atoi(frames.c_str()), 20) << frames;
    EXPECT_TRUE(
        RunCommand("ffmpeg -nostdin -v error -err_detect explode -i " + Quote(out) + " -f null -"));
}

TEST_F(NolbenchRun, ComparesWithFfmpeg) {
    const std::string out = dir_ / "cmp.m2v";
    const Output r = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(out) +
                                 " --frames 15 --compare-ffmpeg");
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("speed ratio"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("nolbench PSNR-Y"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("over 15 pictures (15 decoded, 15 in the source)"), std::string::npos)
        << r.text;
    EXPECT_NE(r.text.find("given:   the same 15 frames, 352x240"), std::string::npos) << r.text;
    // ffmpeg codes what a DVD player takes, 4:2:0, in the scan of our stream.
    auto probe = [](const std::string& stream) {
        std::string text;
        EXPECT_TRUE(RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=pix_fmt,field_order", "-of", "csv=p=0", stream},
                               &text));
        return text;
    };
    const std::string mine = probe(out), theirs = probe(dir_ / "cmp.ffmpeg.m2v");
    EXPECT_EQ(theirs.substr(0, 8), "yuv420p,") << theirs;
    EXPECT_EQ(theirs, mine);
}

// Folders whose names ffmpeg would read as its protocols ("pipe:" is standard input, "Show:1" a
// protocol it does not know), named relative to the folder nolbench runs in: the comparison
// reads and writes the files there, in the single-pass and in the two-pass modes.
TEST_F(NolbenchRun, ComparesInFoldersNamedLikeFfmpegsProtocols) {
    for (const char* folder : {"pipe:", "Show:1"}) {
        for (const char* mode : {"cbr", "multipass"}) {
            SCOPED_TRACE(std::string(folder) + " " + mode);
            std::filesystem::create_directories(dir_ / folder);
            // Standard input is empty: an ffmpeg that read it would end at once, not wait.
            const std::string script = "cd " + Quote(dir_.path()) +
                                       " && exec " NOL_BINARY_DIR "/bin/nolbench clip0001.png -o " +
                                       Quote(std::string(folder) + "/b.m2v") +
                                       " --frames 6 --mode " + mode + " --compare-ffmpeg";
            const Output r = tooltest::RunCapturing("sh -c " + Quote(script) + " </dev/null");
            ASSERT_EQ(r.status, 0) << r.text;
            EXPECT_NE(r.text.find("nolbench PSNR-Y"), std::string::npos) << r.text;
            EXPECT_NE(r.text.find("over 6 pictures (6 decoded, 6 in the source)"),
                      std::string::npos)
                << r.text;
            std::string frames;
            ASSERT_TRUE(RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                    "stream=nb_read_frames", "-of", "csv=p=0",
                                    FfmpegFileName(dir_ / (std::string(folder) + "/b.ffmpeg.m2v"))},
                                   &frames));
            EXPECT_EQ(std::atoi(frames.c_str()), 6) << frames;
            std::filesystem::remove_all(dir_ / folder);
        }
    }
}

// The comparison's work folder is its own: a user's folder at the name the work folder once took
// (STEM.compare.PID) is kept with what it holds, and nothing the run made is left behind, whether
// ffmpeg fails or not.
TEST_F(NolbenchRun, ComparisonKeepsAFolderAtItsWorkFoldersName) {
    auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* name;
        const char* ffmpeg_options;  // "" for none
        int status;
    };
    const Case cases[] = {{"ffmpeg fails", " --ffmpeg-options \"-vf nosuchfilter\"", 1},
                          {"ffmpeg succeeds", "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell's pid is nolbench's once it execs.
        const std::string script =
            "cd " + Quote(dir_.path()) +
            " && mkdir b.compare.$$ && echo mine > b.compare.$$/keep && exec " + NOL_BINARY_DIR +
            "/bin/nolbench clip0001.png -o b.m2v --frames 6 --compare-ffmpeg" + c.ffmpeg_options;
        const Output r = tooltest::RunCapturing("sh -c " + Quote(script));
        EXPECT_EQ(r.status, c.status) << r.text;
        size_t folders = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            const std::string name = e.path().filename();
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            if (name.rfind("b.compare.", 0) != 0) continue;
            // Only the user's folders are there, each with its file.
            EXPECT_EQ(text(e.path() / "keep"), "mine\n") << name;
            ++folders;
        }
        EXPECT_EQ(folders, size_t(&c - cases) + 1) << r.text;
    }
    std::string frames;
    ASSERT_TRUE(RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", dir_ / "b.ffmpeg.m2v"},
                           &frames));
    EXPECT_EQ(std::atoi(frames.c_str()), 6) << frames;
}

// ffmpeg fails: the user's file at ffmpeg's stream name is kept as it was.
TEST_F(NolbenchRun, FailedComparisonKeepsTheFileAtFfmpegsName) {
    auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string notes = dir_ / "notes.txt";
    std::ofstream(notes) << "the user's notes";
    std::ofstream(dir_ / "c.ffmpeg.m2v") << "the user's stream";
    ASSERT_EQ(symlink(notes.c_str(), (dir_ / "b.ffmpeg.m2v").c_str()), 0);
    for (const char* stem : {"b", "c"}) {
        const Output r = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " +
                                     Quote(dir_ / (std::string(stem) + ".m2v")) +
                                     " --frames 6 --compare-ffmpeg --ffmpeg-options "
                                     "'-vf nosuchfilter'");
        EXPECT_EQ(r.status, 1) << r.text;
    }
    EXPECT_EQ(text(notes), "the user's notes");
    EXPECT_EQ(text(dir_ / "c.ffmpeg.m2v"), "the user's stream");
}

TEST_F(NolbenchRun, BadSourcesAreRefusedClearly) {
    const std::string out = dir_ / "x.m2v";
    struct Bad {
        std::string source;
        const char* reason;
    };
    std::ofstream(dir_ / "clip.xyz") << "x";
    std::ofstream(dir_ / "broken.png") << "not a png";
    std::ofstream(dir_ / "empty.mov");
    ASSERT_EQ(mkfifo((dir_ / "pipe.mov").c_str(), 0600), 0);
    const Bad bad[] = {
        {dir_ / "missing0001.png", "no such file"},
        {dir_ / "empty.mov", "empty.mov: the file is empty"},
        {dir_ / "pipe.mov", "pipe.mov: is not a regular file"},
        {dir_ / "clip.xyz", "no importer is registered for .xyz files"},
        {dir_ / "broken.png", "cannot read it"},
    };
    for (const Bad& b : bad) {
        const Output r = RunNolbench(Quote(b.source) + " -o " + Quote(out));
        EXPECT_NE(r.status, 0) << b.source;
        EXPECT_NE(r.text.find(b.reason), std::string::npos) << r.text;
    }
    // An output nobody can write: the server's writer reports it, and the run fails.
    const Output unwritable =
        RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(dir_ / "no/such/dir/x.m2v"));
    EXPECT_NE(unwritable.status, 0) << unwritable.text;
    EXPECT_NE(unwritable.text.find("error"), std::string::npos) << unwritable.text;
    const Output usage =
        RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(out) + " --kernels avx512");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.text.find("--help lists the options"), std::string::npos) << usage.text;
    const Output help = RunNolbench("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--mpeg1", "--size", "--bitrate", "--max-bitrate", "--mode", "--passes", "--gop",
          "--bframes", "--workers", "--kernels", "--inverse-pulldown", "--audio", "--audio-format",
          "--audio-bitrate", "--compare-ffmpeg"})
        EXPECT_NE(help.text.find(option), std::string::npos) << option;
}

// What nolbench says on standard error of a source it refuses names that file and its cause: a
// movie cut short or damaged, an --audio file (never the video source beside it), and a rate it
// lowers. Each row: the arguments, the text on standard error, a text that must not be there.
TEST_F(NolbenchRun, RefusedFilesAreNamedOnStandardError) {
    const std::string d = dir_ / "";
    ASSERT_TRUE(
        RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 "
                   "-frames:v 6 -c:v rawvideo -pix_fmt uyvy422 " +
                   Quote(d + "whole.mov")));
    std::ifstream whole(d + "whole.mov", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)), {});
    std::ofstream(d + "cut.mov", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(d + "text.mov") << "This is a text file, not a movie.\n";
    std::ofstream(d + "junk.wav") << "junk";
    const std::string clip = Quote(d + "clip0001.png"), out = " -o " + Quote(d + "x.m2v");
    struct Row {
        std::string args;
        std::string said;
        std::string unsaid;
    };
    const Row rows[] = {
        {Quote(d + "cut.mov") + out,
         "cut.mov\") failed: -2048: the file is cut short: its \"mdat\" atom ends at byte ",
         "Unspecified error"},
        {Quote(d + "text.mov") + out,
         "text.mov\") failed: -2048: the file is damaged or is not a movie", "Unspecified error"},
        {clip + out + " --audio " + Quote(d + "junk.wav"),
         "nolbench: " + d + "junk.wav: the importer cannot read it", "clip0001.png"},
        {clip + out + " --audio " + Quote(d + "none.wav"),
         "nolbench: " + d + "none.wav: no such file", "clip0001.png"},
        {clip + out + " --audio " + Quote(d), "is a folder, not a sound file", "clip0001.png"},
        // The output cannot be made: the note comes before the encode fails.
        {clip + " -o " + Quote(d + "no/such/x.mpg") + " --mux dvd --mode vbr --max-bitrate 15000",
         "nolbench: note: --max-bitrate 15000 is lowered to 9800 kbit/s", "--max-bitrate 9800"},
    };
    for (const Row& r : rows) {
        // Standard error alone: standard output is thrown away.
        const Output o = tooltest::RunCapturing("{ " + std::string(NOL_BINARY_DIR) +
                                                "/bin/nolbench " + r.args + " 2>&1 >/dev/null; }");
        EXPECT_EQ(o.status, 1) << r.args << "\n" << o.text;
        EXPECT_NE(o.text.find(r.said), std::string::npos) << r.args << "\n" << o.text;
        EXPECT_EQ(o.text.find(r.unsaid), std::string::npos) << r.args << "\n" << o.text;
    }
}

// Every refusal names its cause: the options nolbench refuses before the encode (exit 2) and
// what the server refuses at Open (exit 1) alike, never a bare "refused".
TEST_F(NolbenchRun, RefusalsNameTheirCause) {
    ASSERT_TRUE(
        RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=size=2x2 -frames:v 3 "
                   "-vf scale=1:1 " +
                   Quote(dir_ / "tiny%04d.png")));
    // Grain that even the coarsest pictures cannot code in 200 kbit/s.
    ASSERT_TRUE(
        RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:"
                   "rate=30000/1001,noise=alls=60:allf=t -frames:v 20 " +
                   Quote(dir_ / "grain%04d.png")));
    const std::string clip = Quote(dir_ / "clip0001.png"), tiny = Quote(dir_ / "tiny0001.png"),
                      grain = Quote(dir_ / "grain0001.png");
    struct Refusal {
        const char* name;
        std::string source;
        const char* options;
        int status;
        const char* cause;
    };
    const Refusal refusals[] = {
        {"RateTheImporterCannotDeliver", clip, "--rate 50", 1,
         "the importer cannot deliver the source at 50.0 frame/s"},
        {"TinySource", tiny, "", 1, "the source's pictures are 1x1"},
        {"TinySourceScaled", tiny, "--size 352x240", 1, "the source's pictures are 1x1"},
        {"RateBelowTheRange", clip, "--bitrate 100", 1,
         "--bitrate 100: cbr at 352x240 needs 200 to 15000 kbit/s"},
        {"RateAboveTheRange", clip, "--bitrate 100000", 2,
         "--bitrate 100000: the video rate must be 1 to 15000 kbit/s"},
        {"PicturesBeyondTheRate", grain, "--bitrate 200", 1,
         "these pictures need more bits than the rate gives; raise --bitrate"},
        {"VcdAtAnotherRate", clip, "--mux vcd --bitrate 2000", 2,
         "--mux vcd codes video at 1,150 kbit/s (--bitrate 1150"},
        {"VcdAtItsOwnRate", clip, "--mux vcd --bitrate 1150", 0, "encoded 20 frames"},
        {"PulldownInMpeg1", clip, "--mpeg1 --inverse-pulldown", 2,
         "--inverse-pulldown needs MPEG-2 video: not with --mpeg1"},
        {"PulldownInAVcd", clip, "--mux vcd --inverse-pulldown", 2,
         "--inverse-pulldown needs MPEG-2 video: --mux vcd carries MPEG-1"},
    };
    for (const Refusal& r : refusals) {
        const Output out =
            RunNolbench(r.source + " -o " + Quote(dir_ / "refused.mpg") + " " + r.options);
        EXPECT_EQ(out.status, r.status) << r.name << "\n" << out.text;
        EXPECT_NE(out.text.find(r.cause), std::string::npos) << r.name << "\n" << out.text;
        EXPECT_EQ(out.text.find("refused to open"), std::string::npos) << r.name << "\n"
                                                                       << out.text;
    }
}

// The audio of a run covers the pictures' display time: floor(fields x samples per field) sample
// frames (20 pictures at 29.97 frame/s and 48 kHz: 32,032), whole Layer II frames for mp2.
struct AudioCase {
    const char* format;
    const char* extension;
    long samples;
};
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.format; }

class NolbenchAudio : public NolbenchRun, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(NolbenchAudio, CoversThePictures) {
    const AudioCase& c = GetParam();
    ASSERT_TRUE(RunCommand("sox -q -n -r 48000 -c 2 -b 16 " + Quote(dir_ / "tone.wav") +
                           " synth 1 sine 440"));
    const std::string out = dir_ / "av.m2v", audio = dir_ / (std::string("av.") + c.extension);
    const Output r = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(out) + " --audio " +
                                 Quote(dir_ / "tone.wav") + " --audio-format " + c.format);
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find(std::string("audio (") + c.format + "): " + audio), std::string::npos)
        << r.text;
    std::string rate, samples;
    ASSERT_TRUE(RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0", out},
        &rate));
    EXPECT_EQ(rate.substr(0, 10), "30000/1001");
    if (std::string(c.format) == "mp2") {
        ASSERT_TRUE(RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", audio},
                               &samples));
        EXPECT_EQ(std::atol(samples.c_str()) * 1152, c.samples) << samples;
        EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -err_detect explode -i " + Quote(audio) +
                               " -f null -"));
    } else {
        // sox reads the file the server wrote, header and all.
        ASSERT_TRUE(RunProgram({"soxi", "-s", audio}, &samples));
        EXPECT_EQ(std::atol(samples.c_str()), c.samples) << samples;
    }
}

const AudioCase kAudioCases[] = {
    {"wav", "wav", 32032},
    {"aiff", "aif", 32032},
    {"mp2", "mp2", 28 * 1152},
};
INSTANTIATE_TEST_SUITE_P(Formats, NolbenchAudio, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.format); });

// Multiplexed forms through the server with Layer II audio: the stream holds both, ffmpeg decodes
// it silently, the comparison decodes its pictures out of it, the disc forms pass their authoring
// tool without a warning, and their audio has the sampling rate the disc requires (from a 48 kHz
// source).
struct MuxCase {
    const char* form;
    const char* judge;  // vcdimager's --type, "dvd" for dvdauthor, or "" for ffmpeg alone
    int sample_rate;
};
void PrintTo(const MuxCase& c, std::ostream* os) { *os << c.form; }

class NolbenchMux : public NolbenchRun, public ::testing::WithParamInterface<MuxCase> {};

TEST_P(NolbenchMux, WritesTheFormWithItsAudioAndComparesItsPictures) {
    const MuxCase& c = GetParam();
    ASSERT_TRUE(RunCommand("sox -q -n -r 48000 -c 2 -b 16 " + Quote(dir_ / "tone.wav") +
                           " synth 1 sine 440 vol 0.5"));
    const std::string out = dir_ / "av.mpg";
    const Output r = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(dir_ / "av") +
                                 " --mux " + c.form + " --audio " + Quote(dir_ / "tone.wav") +
                                 " --frames 8 --compare-ffmpeg");
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("nolbench PSNR-Y"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("over 8 pictures (8 decoded, 8 in the source)"), std::string::npos)
        << r.text;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "av.mp2"));  // the audio is inside the stream
    std::string kinds;
    ASSERT_TRUE(RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", out},
        &kinds));
    // ffprobe may follow a kind with a comma and an empty line of side data.
    std::erase_if(kinds, [](char ch) { return ch == ',' || ch == '\n'; });
    EXPECT_EQ(kinds,
              std::string(c.judge) == "dvd" ? "datavideoaudio" : "videoaudio");  // + navigation
    EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -xerror -i " + Quote(out) + " -f null -"));
    std::string rate;
    ASSERT_TRUE(RunProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                            "stream=sample_rate", "-of", "csv=p=0", out},
                           &rate));
    EXPECT_EQ(std::atoi(rate.c_str()), c.sample_rate);
    const std::string judge = c.judge;
    if (judge.empty()) return;
    const Output t =
        judge == "dvd"
            ? tooltest::RunCapturing("cd " + Quote(dir_.path()) +
                                     " && VIDEO_FORMAT=NTSC dvdauthor -o dvd -t " + Quote(out))
            : tooltest::RunCapturing("cd " + Quote(dir_.path()) + " && vcdimager --type=" + judge +
                                     " " + Quote(out));
    EXPECT_EQ(t.status, 0) << t.text;
    EXPECT_EQ(t.text.find("should be 44100 Hz"), std::string::npos) << t.text;
    EXPECT_EQ(t.text.find("ERR"), std::string::npos) << t.text;
}

// In the variable-rate modes ffmpeg gets our stream's mean rate: of a multiplexed file that is
// the rate of its video alone (copied out here by ffmpeg), not of the file with its audio and
// packs.
TEST_F(NolbenchRun, VariableRateProgramStreamGivesFfmpegTheVideosRate) {
    ASSERT_TRUE(RunCommand("sox -q -n -r 48000 -c 2 -b 16 " + Quote(dir_ / "tone.wav") +
                           " synth 1 sine 440 vol 0.5"));
    constexpr int kFrames = 8;
    const std::string out = dir_ / "vbr.mpg", video = dir_ / "vbr-video.m2v";
    const Output r = RunNolbench(Quote(dir_ / "clip0001.png") + " -o " + Quote(dir_ / "vbr") +
                                 " --mux ps --mode vbr --audio " + Quote(dir_ / "tone.wav") +
                                 " --frames " + std::to_string(kFrames) + " --compare-ffmpeg");
    ASSERT_EQ(r.status, 0) << r.text;
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(out) +
                           " -map 0:v:0 -c copy -f mpeg2video " + Quote(video)));
    auto rate_of = [&](const std::string& path) {
        return double(std::filesystem::file_size(path)) * 8.0 * 30000.0 / (1001.0 * kFrames);
    };
    const size_t at = r.text.find(" -b:v ");
    ASSERT_NE(at, std::string::npos) << r.text;
    const double given = std::atof(r.text.c_str() + at + 6);
    EXPECT_NEAR(given, rate_of(video), 1.0) << r.text;
    EXPECT_LT(given, rate_of(out)) << "the file's rate holds its audio and packs";
}

// An SVCD stream is finished (its scan information) under the temporary name before it takes
// its own.
const MuxCase kMuxCases[] = {
    {"ps", "", 48000}, {"vcd", "vcd2", 44100}, {"svcd", "svcd", 44100}, {"dvd", "dvd", 48000}};
INSTANTIATE_TEST_SUITE_P(Forms, NolbenchMux, ::testing::ValuesIn(kMuxCases),
                         [](const auto& info) { return std::string(info.param.form); });

}  // namespace
}  // namespace nolbench
