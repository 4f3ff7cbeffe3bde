// What our programs do to the user's files: an output that is an input is refused before
// anything is written, two runs never write one file, a failed run keeps an earlier file of its
// name, and SIGINT, SIGTERM and SIGHUP end a run with valid files. All through the real
// programs (nolbench, nolaenc, nolmux), judged by ffmpeg, ffprobe and sox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "nolw_child.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nolimp_test::Quote;
using nolimp_test::RunCommand;
using nolimp_test::ScratchDir;
using tooltest::Background;
using tooltest::Output;

std::string Bin(const char* program) { return std::string(NOL_BINARY_DIR) + "/bin/" + program; }

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pictures ffprobe counts in a stream (-1 when it cannot read it).
int PictureCount(const std::string& path) {
    const Output r = tooltest::RunCapturing(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
        "-of csv=p=0 " +
        Quote(path));
    return r.status == 0 ? std::atoi(r.text.c_str()) : -1;
}

bool DecodesCleanly(const std::string& path) {
    return RunCommand("ffmpeg -nostdin -v error -xerror -i " + Quote(path) + " -f null -");
}

bool EndsWithSequenceEndCode(const std::string& path) {
    const std::string s = Contents(path);
    return s.size() >= 4 && s.compare(s.size() - 4, 4, std::string("\0\0\x01\xB7", 4)) == 0;
}

// Files left under a temporary name in a folder.
std::string TemporaryFiles(const fs::path& dir) {
    std::string names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".part") names += e.path().filename().string() + " ";
    return names;
}

// The environment that preloads the commit shim: when `call` is made on `path` (after `skip`
// such calls), what stood there is dealt with as `old_action` says and `new_action` put there.
std::string CommitShim(const std::string& call, const std::string& path, const std::string& skip,
                       const std::string& old_action, const std::string& new_action) {
    return "NOL_SHIM_CALL=" + call + " NOL_SHIM_PATH=" + Quote(path) + " NOL_SHIM_SKIP=" + skip +
           " NOL_SHIM_OLD=" + old_action + " NOL_SHIM_NEW=" + Quote(new_action) +
           // (a sanitized build's runtime must otherwise come first in the library list)
           " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:verify_asan_link_order=0\"" +
           " LD_PRELOAD=" + Quote(NOL_COMMIT_SHIM) + " ";
}

// The names in `dir`, sorted, separated by spaces.
std::string Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string& n : names) all += n + " ";
    return all;
}

// A folder on a new exFAT file system (through FUSE), unmounted at the end; path() is empty when
// it cannot be mounted here.
class ExfatFolder {
  public:
    explicit ExfatFolder(const fs::path& root) : dir_(root / "card") {
        loop_ = nolw_test::MountExfat(root / "card.img", dir_);
    }
    ~ExfatFolder() {
        if (loop_.empty()) return;
        nol_test::Shell("umount '" + dir_.string() + "'");
        nol_test::Shell("losetup -d " + loop_);
    }
    fs::path path() const { return loop_.empty() ? fs::path() : dir_; }

  private:
    fs::path dir_;
    std::string loop_;
};

class OutputSafety : public ::testing::Test {
  protected:
    // A numbered PNG run of `frames` pictures at 352x240, 29.97 frame/s.
    void MakeRun(int frames) {
        ASSERT_TRUE(RunCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 "
            "-frames:v " +
            std::to_string(frames) + " " + Quote(dir_ / "clip%04d.png")));
    }
    void MakeTone(const std::string& name, int seconds) {
        ASSERT_TRUE(RunCommand("sox -q -n -r 48000 -c 2 -b 16 " + Quote(dir_ / name) + " synth " +
                               std::to_string(seconds) + " sine 440 vol 0.5"));
    }
    // The elementary streams the multiplexer takes: v.m2v (24 pictures) and a.mp2, made from
    // tone.wav (MakeTone first).
    void MakeStreams() {
        ASSERT_TRUE(RunCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 "
            "-frames:v 24 -c:v mpeg2video -f mpeg2video " +
            Quote(dir_ / "v.m2v")));
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(dir_ / "tone.wav") +
                               " -c:a mp2 -b:a 224k " + Quote(dir_ / "a.mp2")));
    }
    std::string Nolbench(const std::string& args) const {
        return Bin("nolbench") + " " + Quote(dir_ / "clip0001.png") + " " + args;
    }
    ScratchDir dir_;
};

// Every output of every program is checked against every input, by device and inode, before
// anything is opened for writing: the input keeps its bytes and the message names both files.
TEST_F(OutputSafety, AnOutputThatIsAnInputIsRefused) {
    MakeRun(12);
    MakeTone("tone.wav", 1);
    ASSERT_TRUE(
        RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:rate="
                   "30000/1001 -frames:v 24 -c:v mpeg2video " +
                   Quote(dir_ / "movie.mpg")));
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(dir_ / "movie.mpg") +
                           " -c copy -f mpeg2video " + Quote(dir_ / "v.m2v")));
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(dir_ / "tone.wav") +
                           " -c:a mp2 -b:a 224k " + Quote(dir_ / "a.mp2")));
    fs::create_hard_link(dir_ / "tone.wav", dir_ / "hard.mp2");
    fs::create_hard_link(dir_ / "clip0005.png", dir_ / "work.vaf");
    fs::create_symlink(dir_ / "movie.mpg", dir_ / "link.mpg");
    const std::string d = dir_.path().string() + "/";

    struct Clash {
        const char* name;
        std::string command;
        std::string input;    // the file that must keep its bytes
        std::string message;  // names the output and the input
    } clashes[] = {
        {"nolaenc onto its input",
         Bin("nolaenc") + " " + Quote(d + "tone.wav") + " -o " + Quote(d + "tone.wav"),
         d + "tone.wav", "<" + d + "tone.wav> is the same file as the input <" + d + "tone.wav>"},
        {"nolaenc onto a hard link of its input",
         Bin("nolaenc") + " " + Quote(d + "tone.wav") + " -o " + Quote(d + "hard.mp2"),
         d + "tone.wav", "<" + d + "hard.mp2> is the same file as the input <" + d + "tone.wav>"},
        {"nolbench onto its movie source",
         Bin("nolbench") + " " + Quote(d + "movie.mpg") + " -o " + Quote(d + "movie.mpg") +
             " --mux ps",
         d + "movie.mpg",
         "multiplexed output <" + d + "movie.mpg> is the same file as the input <" + d +
             "movie.mpg>"},
        {"nolbench onto a link to its source",
         Bin("nolbench") + " " + Quote(d + "movie.mpg") + " -o " + Quote(d + "link.mpg"),
         d + "movie.mpg", "<" + d + "link.mpg> is the same file as the input <" + d + "movie.mpg>"},
        {"nolbench onto a file of its source's run", Nolbench("-o " + Quote(d + "clip0007.png")),
         d + "clip0007.png",
         "video output <" + d + "clip0007.png> is the same file as the input <" + d +
             "clip0007.png>"},
        {"nolbench's audio onto its --audio",
         Nolbench("-o " + Quote(d + "o.m2v") + " --audio " + Quote(d + "tone.wav") +
                  " --audio-output " + Quote(d + "tone.wav")),
         d + "tone.wav",
         "audio output <" + d + "tone.wav> is the same file as the input <" + d + "tone.wav>"},
        {"nolbench's .vaf onto a file of its source's run",
         Nolbench("-o " + Quote(d + "work.m2v") + " --mode multipass"), d + "clip0005.png",
         "video information file <" + d + "work.vaf> is the same file as the input <" + d +
             "clip0005.png>"},
        {"nolmux onto its video",
         Bin("nolmux") + " ps " + Quote(d + "v.m2v") + " " + Quote(d + "a.mp2") + " " +
             Quote(d + "v.m2v"),
         d + "v.m2v", "<" + d + "v.m2v> is the same file as the input <" + d + "v.m2v>"},
    };
    for (const Clash& c : clashes) {
        SCOPED_TRACE(c.name);
        const std::string before = Contents(c.input);
        ASSERT_FALSE(before.empty());
        const Output r = tooltest::RunCapturing(c.command);
        EXPECT_NE(r.status, 0) << r.text;
        EXPECT_NE(r.text.find(c.message), std::string::npos) << r.text;
        EXPECT_TRUE(Contents(c.input) == before) << c.input << " changed";
        EXPECT_EQ(TemporaryFiles(dir_.path()), "");
    }
    EXPECT_FALSE(fs::exists(dir_ / "o.m2v"));
    EXPECT_FALSE(fs::exists(dir_ / "work.m2v"));
}

// A link or a file found at an output's temporary name is never opened: the file it leads to
// keeps its bytes, the planted name stays as it was, the output is written as a new file, and the
// run says which name it stepped around.
// nolmux claims its output only once its inputs are checked: a refused run touches nothing.
TEST_F(OutputSafety, ALinkOrFileAtTheTemporaryNameIsNeverWrittenThrough) {
    MakeRun(12);
    MakeTone("tone.wav", 1);
    const std::string d = dir_.path().string() + "/";
    MakeStreams();
    enum Kind { kSymbolic, kHard, kFile };
    struct Case {
        const char* name;
        std::string command;
        std::string output;
        Kind kind;
        bool refused;  // the run is refused for its inputs
    } cases[] = {
        {"nolbench, a symbolic link", Nolbench("-o " + Quote(d + "s.m2v")), d + "s.m2v", kSymbolic,
         false},
        {"nolbench, a hard link", Nolbench("-o " + Quote(d + "s.m2v")), d + "s.m2v", kHard, false},
        {"nolaenc, a symbolic link",
         Bin("nolaenc") + " " + Quote(d + "tone.wav") + " -o " + Quote(d + "s.mp2"), d + "s.mp2",
         kSymbolic, false},
        {"nolaenc, a file of its own",
         Bin("nolaenc") + " " + Quote(d + "tone.wav") + " -o " + Quote(d + "s.mp2"), d + "s.mp2",
         kFile, false},
        {"nolmux, a hard link",
         Bin("nolmux") + " ps " + Quote(d + "v.m2v") + " " + Quote(d + "a.mp2") + " " +
             Quote(d + "s.mpg"),
         d + "s.mpg", kHard, false},
        {"nolmux refusing its inputs, a symbolic link",
         Bin("nolmux") + " ps " + Quote(d + "v.m2v") + " " + Quote(d + "tone.wav") + " " +
             Quote(d + "s.mpg"),
         d + "s.mpg", kSymbolic, true},
        {"nolmux refusing its inputs, a hard link",
         Bin("nolmux") + " ps " + Quote(d + "v.m2v") + " " + Quote(d + "tone.wav") + " " +
             Quote(d + "s.mpg"),
         d + "s.mpg", kHard, true},
    };
    const std::string notes = "the user's notes, never a stream\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string planted = c.output + ".part";
        fs::remove(c.output);
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path().extension() == ".part") fs::remove(e.path());
        fs::remove(d + "notes.txt");
        std::ofstream(d + "notes.txt") << notes;
        if (c.kind == kSymbolic) fs::create_symlink("notes.txt", planted);
        if (c.kind == kHard) fs::create_hard_link(d + "notes.txt", planted);
        if (c.kind == kFile) std::ofstream(planted) << notes;
        const Output r = tooltest::RunCapturing(c.command);
        EXPECT_EQ(Contents(d + "notes.txt"), notes);
        EXPECT_EQ(Contents(planted), notes);
        EXPECT_EQ(fs::is_symlink(planted), c.kind == kSymbolic);
        EXPECT_EQ(TemporaryFiles(dir_.path()), fs::path(planted).filename().string() + " ");
        if (c.refused) {
            EXPECT_NE(r.status, 0) << r.text;
            EXPECT_FALSE(fs::exists(c.output));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.text;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.output)));
        EXPECT_TRUE(DecodesCleanly(c.output));
        // The run names what it stepped around, as the job list program does.
        EXPECT_NE(
            r.text.find("<" + planted +
                        "> holds a file this run did not make (it may be an earlier <" + c.output +
                        "> that an interrupted run left there): it was left as it is."),
            std::string::npos)
            << r.text;
    }
}

// Two runs on one file: the second is refused while the first runs (held still by SIGSTOP, so
// that the second certainly starts during it), and the first writes its stream alone.
TEST_F(OutputSafety, ASecondRunOnTheSameFilesIsRefused) {
    constexpr int kFrames = 150;
    MakeRun(kFrames);
    const std::string out = dir_ / "out.m2v";
    struct Pair {
        const char* name;
        std::string first, second;
        std::string message;
        std::string untouched;  // the second run's own output, never made
    } pairs[] = {
        {"one output", "-o " + Quote(out), "-o " + Quote(out) + " --frames 10",
         "The video output <" + out + "> is being written by another run", ""},
        // Two multipass runs whose outputs differ share the information file out.vaf.
        {"one information file", "-o " + Quote(out) + " --mode multipass",
         "-o " + Quote(dir_ / "out") + " --mux ps --mode multipass --frames 10",
         "The video information file <" + (dir_ / "out.vaf") + "> is being written by another run",
         dir_ / "out.mpg"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        fs::remove(out);
        Background first(Nolbench(p.first + " --kernels portable"));
        ASSERT_TRUE(first.WaitFor("frame ")) << first.text();
        first.Signal(SIGSTOP);
        const Output second = tooltest::RunCapturing(Nolbench(p.second));
        first.Signal(SIGCONT);
        const Output done = first.Finish();
        EXPECT_NE(second.status, 0) << second.text;
        EXPECT_NE(second.text.find(p.message), std::string::npos) << second.text;
        if (!p.untouched.empty()) {
            EXPECT_FALSE(fs::exists(p.untouched));
        }
        ASSERT_EQ(done.status, 0) << done.text;
        EXPECT_EQ(PictureCount(out), kFrames);
        EXPECT_TRUE(DecodesCleanly(out));
        EXPECT_EQ(TemporaryFiles(dir_.path()), "");
    }
}

// A run that fails after coding began (its file may hold 1 MB: the disk is full) keeps what it
// wrote under the temporary name, which the message names, and the earlier file of the output's
// name as it was.
TEST_F(OutputSafety, AFailedRunKeepsTheEarlierFile) {
    MakeRun(60);
    const std::string out = dir_ / "out.m2v";
    std::ofstream(out) << "an earlier good stream";
    // The shell's limit is in 512-byte blocks; writes past it fail as on a full disk.
    const Output r = tooltest::RunCapturing("trap '' XFSZ; ulimit -f 2048; " +
                                            Nolbench("-o " + Quote(out) + " --bitrate 15000"));
    EXPECT_NE(r.status, 0) << r.text;
    EXPECT_NE(
        r.text.find("are kept in <" + out + ".part>; the earlier <" + out + "> was left as it was"),
        std::string::npos)
        << r.text;
    EXPECT_TRUE(Contents(out) == "an earlier good stream") << out << " changed";
    EXPECT_EQ(fs::file_size(out + ".part"), 1048576u);
    EXPECT_GT(PictureCount(out + ".part"), 0);
}

// SIGINT, SIGTERM and SIGHUP stop nolbench the same way: the stream ends with a whole picture
// and its end code, a WAVE file's sizes are right, and the working files of an unfinished
// analysis go.
struct SignalCase {
    const char* name;
    const char* options;
    const char* wait_for;  // the stop comes after this text, then the next progress line
    int signal;
    const char* signal_name;
    bool analysis_stopped;  // the stop comes in the analysis pass: no stream at all
    bool keeps_vaf;         // a finished analysis stays for a later run
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class NolbenchSignals : public OutputSafety, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(NolbenchSignals, EndTheRunWithValidFiles) {
    const SignalCase& c = GetParam();
    constexpr int kFrames = 300;
    MakeRun(kFrames);
    MakeTone("tone.wav", 12);
    const std::string out = dir_ / "out.m2v", wav = dir_ / "out.wav";
    Background run(Nolbench("-o " + Quote(out) + " --audio " + Quote(dir_ / "tone.wav") +
                            " --audio-format wav --kernels portable " + c.options));
    ASSERT_TRUE(run.WaitFor(c.wait_for)) << run.text();
    ASSERT_TRUE(run.WaitFor("frame ")) << run.text();
    run.Signal(c.signal);
    const Output r = run.Finish();
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find(std::string("stopped by ") + c.signal_name), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("not the one that was analysed"), std::string::npos) << r.text;
    EXPECT_EQ(TemporaryFiles(dir_.path()), "");
    EXPECT_FALSE(fs::exists(dir_ / "out.i32"));
    EXPECT_EQ(fs::exists(dir_ / "out.vaf"), c.keeps_vaf);
    if (c.analysis_stopped) {
        EXPECT_NE(r.text.find("before the stream was written"), std::string::npos) << r.text;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(wav));
        return;
    }
    const int pictures = PictureCount(out);
    EXPECT_GT(pictures, 0);
    EXPECT_LT(pictures, kFrames);
    EXPECT_TRUE(EndsWithSequenceEndCode(out));
    EXPECT_TRUE(DecodesCleanly(out));
    // The WAVE header holds the sizes of the samples that were written.
    const std::string w = Contents(wav);
    ASSERT_GT(w.size(), 44u);
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(w[at])) | uint32_t(uint8_t(w[at + 1])) << 8 |
               uint32_t(uint8_t(w[at + 2])) << 16 | uint32_t(uint8_t(w[at + 3])) << 24;
    };
    EXPECT_EQ(le32(4), w.size() - 8);
    EXPECT_EQ(le32(40), w.size() - 44);
    const Output samples = tooltest::RunCapturing("soxi -s " + Quote(wav));
    ASSERT_EQ(samples.status, 0) << samples.text;
    EXPECT_EQ(std::atol(samples.text.c_str()), long((w.size() - 44) / 4));
}

const SignalCase kSignalCases[] = {
    {"Term", "", "encoding", SIGTERM, "SIGTERM", false, false},
    {"Hup", "", "encoding", SIGHUP, "SIGHUP", false, false},
    // A stop in an encode pass is no sign of another source.
    {"IntInTheEncodePass", "--mode multipass", "pass 2 of 2", SIGINT, "SIGINT", false, true},
    {"TermInTheAnalysis", "--mode multipass --inverse-pulldown", "pass 1 of", SIGTERM, "SIGTERM",
     true, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, NolbenchSignals, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// nolaenc stops after the frame in hand: writing into a pipe that the test empties slowly
// holds it inside its loop when the signal comes, and what comes out is whole frames.
TEST_F(OutputSafety, NolaencEndsWithWholeFramesOnSigterm) {
    MakeTone("long.wav", 60);
    const std::string fifo = dir_ / "out.mp2";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    Background enc(Bin("nolaenc") + " " + Quote(dir_ / "long.wav") + " -o " + Quote(fifo));
    // Once the pipe is full (its size stays the same), nolaenc waits in its loop to write the
    // next frame.
    int queued = 0, previous = -1, steady = 0;
    for (int i = 0; i < 1000 && steady < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ioctl(rd, FIONREAD, &queued);
        steady = queued > 0 && queued == previous ? steady + 1 : 0;
        previous = queued;
    }
    ASSERT_EQ(steady, 10) << "nolaenc never filled the pipe";
    enc.Signal(SIGTERM);
    fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) & ~O_NONBLOCK);
    std::string stream;
    char buf[65536];
    ssize_t n;
    while ((n = read(rd, buf, sizeof buf)) > 0) stream.append(buf, size_t(n));
    close(rd);
    const Output r = enc.Finish();
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_NE(r.text.find("stopped by SIGTERM"), std::string::npos) << r.text;
    // 224 kbit/s at 48 kHz: 672 bytes a frame; far fewer than a minute's 2500 frames.
    EXPECT_EQ(stream.size() % 672, 0u);
    EXPECT_LT(stream.size(), 2500u * 672u);
    std::ofstream(dir_ / "prefix.mp2", std::ios::binary) << stream;
    EXPECT_TRUE(DecodesCleanly(dir_ / "prefix.mp2"));
}

// What is not a file is refused at once: a FIFO without a writer as nolaenc's input (which
// would wait for ever), a folder as nolbench's output (which would write "<folder>.m2v").
TEST_F(OutputSafety, InputsAndOutputsThatAreNoFilesAreRefused) {
    MakeRun(5);
    const std::string fifo = dir_ / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* name;
        std::string command;
        std::string message;
        std::string never_made;
    } cases[] = {
        {"nolaenc from a FIFO",
         Bin("nolaenc") + " " + Quote(fifo) + " -o " + Quote(dir_ / "out.mp2"),
         "'" + fifo + "' is not a regular file", dir_ / "out.mp2"},
        {"nolbench into a folder", Nolbench("-o " + Quote(dir_ / "folder")),
         "the output " + (dir_ / "folder") + " is a folder", dir_ / "folder.m2v"},
    };
    for (const Case& c : cases) {
        const Output r = tooltest::RunCapturing("timeout 30 " + c.command);
        EXPECT_NE(r.status, 0) << c.name << r.text;
        EXPECT_NE(r.status, 124) << c.name << ": it waited";
        EXPECT_NE(r.text.find(c.message), std::string::npos) << c.name << r.text;
        EXPECT_FALSE(fs::exists(c.never_made)) << c.name;
    }
}

// A stop during the analysis pass of a multipass run leaves the earlier output as it was, and
// the message says so (it does not claim a stream that was never written).
TEST_F(OutputSafety, StopDuringTheAnalysisPassKeepsTheEarlierOutput) {
    MakeRun(150);
    const std::string out = dir_ / "out.m2v";
    std::ofstream(out) << "an earlier good stream";
    Background run(Nolbench("-o " + Quote(out) + " --mode multipass --kernels portable"));
    ASSERT_TRUE(run.WaitFor("pass 1 of 2")) << run.text();
    run.Signal(SIGTERM);
    const Output r = run.Finish();
    EXPECT_NE(r.status, 0) << r.text;
    if (r.text.find("pass 2 of 2") == std::string::npos) {
        EXPECT_NE(r.text.find("before the stream was written; the earlier " + out +
                              " was left as it was"),
                  std::string::npos)
            << r.text;
        EXPECT_EQ(r.text.find("holds the stream"), std::string::npos) << r.text;
        EXPECT_EQ(Contents(out), "an earlier good stream");
    }
}

// A link swapped in at the stream's temporary name while the run is held in its analysis pass
// (before the video writer opens the file) is never written through: the writer writes only
// through the file the claim made, the run fails naming the temporary file, and the notes the
// link points at keep their bytes.
TEST_F(OutputSafety, ALinkSwappedInDuringTheRunIsNeverWrittenThrough) {
    MakeRun(60);
    const std::string out = dir_ / "out.m2v";
    const std::string notes = dir_ / "notes.txt";
    std::ofstream(notes) << "the user's notes";
    Background run(Nolbench("-o " + Quote(out) + " --mode multipass --kernels portable"));
    ASSERT_TRUE(run.WaitFor("pass 1 of 2")) << run.text();
    run.Signal(SIGSTOP);
    ASSERT_TRUE(fs::remove(out + ".part")) << run.text();
    fs::create_symlink(notes, out + ".part");
    run.Signal(SIGCONT);
    const Output r = run.Finish();
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_EQ(Contents(notes), "the user's notes");
    EXPECT_TRUE(fs::is_symlink(out + ".part"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << r.text;
    EXPECT_NE(r.text.find("<" + out + ".part> of <" + out + "> is no longer the one the run wrote"),
              std::string::npos)
        << r.text;
}

// A stop in the encode pass keeps an earlier complete output: the prefix stays under the
// temporary name, valid, and the message names both.
TEST_F(OutputSafety, StopKeepsTheEarlierOutputAndNamesThePrefix) {
    MakeRun(300);
    const std::string out = dir_ / "out.m2v";
    std::ofstream(out) << "an earlier good stream";
    Background run(Nolbench("-o " + Quote(out) + " --kernels portable"));
    ASSERT_TRUE(run.WaitFor("frame ")) << run.text();
    run.Signal(SIGTERM);
    const Output r = run.Finish();
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_EQ(Contents(out), "an earlier good stream");
    EXPECT_NE(r.text.find(out + ".part holds the stream up to there, and the earlier " + out +
                          " was left as it was"),
              std::string::npos)
        << r.text;
    EXPECT_TRUE(EndsWithSequenceEndCode(out + ".part"));
    EXPECT_TRUE(DecodesCleanly(out + ".part"));
    // The frames it says the prefix holds are the pictures in it, not those of a progress line.
    const size_t after = r.text.find(" after ");
    ASSERT_NE(after, std::string::npos) << r.text;
    EXPECT_EQ(std::atoi(r.text.c_str() + after + 7), PictureCount(out + ".part")) << r.text;
}

// A device is written as it is: /dev/null takes a DVD stream and a multipass run (whose
// working files go elsewhere), without an extension added and without an error at the end.
TEST_F(OutputSafety, ADeviceOutputIsWrittenAsItIs) {
    MakeRun(30);
    for (const char* options : {"--mux dvd", "--mode multipass --inverse-pulldown"}) {
        SCOPED_TRACE(options);
        const Output r = tooltest::RunCapturing(Nolbench(std::string("-o /dev/null ") + options));
        EXPECT_EQ(r.status, 0) << r.text;
        EXPECT_NE(r.text.find("written to /dev/null"), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find("error"), std::string::npos) << r.text;
    }
}

// What another program does at the worst moment of a commit, done by a preloaded library: the
// commit checks each of its acts through its own descriptor, so that the user's files stay as
// they were, the run's bytes are kept where the message says, and the run fails when its output
// could not take its name.
TEST_F(OutputSafety, EachActOfTheCommitIsCheckedAfterItIsDone) {
    MakeRun(12);
    const std::string d = fs::canonical(dir_.path()).string() + "/";
    const std::string out = d + "s.m2v";
    const std::string notes = "the user's notes, never a stream\n";
    const std::string earlier = "the user's earlier stream\n";
    struct Case {
        const char* name;
        bool had_earlier;
        std::string call, path, skip, old_action, new_action;
        int status;
        std::string at_output;     // what the output's name holds afterwards ("" the run's stream)
        std::string at_temporary;  // what <s.m2v.part> holds afterwards ("" nothing to check)
    } cases[] = {
        {"the temporary name turns into a link while the stream is synced", true, "fdatasync",
         out + ".part", "0", "remove", "link:notes.txt", 1, earlier, ""},
        {"the same with no earlier file", false, "fdatasync", out + ".part", "0", "remove",
         "link:notes.txt", 1, "-", ""},
        {"a download's file comes to the earlier file's name before it goes", true, "act",
         out + ".part", "1", "aside", "file:a download\n", 0, "", "a download\n"},
        {"a file comes to the output's name just before the rename", false, "noreplace", out, "0",
         "keep", "file:another program's file\n", 1, "another program's file\n", ""},
        // At the act itself: only the check after it sees what it did.
        {"a link comes to the temporary name at the exchange itself", true, "act", out + ".part",
         "0", "remove", "link:notes.txt", 1, earlier, ""},
        {"a link comes to the temporary name at the rename to a free name", false, "act",
         out + ".part", "0", "remove", "link:notes.txt", 1, "-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(d))
            if (e.path().filename().string().rfind("s.m2v", 0) == 0) fs::remove_all(e.path());
        fs::remove(d + "notes.txt");
        std::ofstream(d + "notes.txt") << notes;
        if (c.had_earlier) std::ofstream(out) << earlier;
        const Output r =
            tooltest::RunCapturing(CommitShim(c.call, c.path, c.skip, c.old_action, c.new_action) +
                                   Nolbench("-o " + Quote(out)));
        ASSERT_NE(r.text.find("commit shim: " + c.call + " done"), std::string::npos) << r.text;
        EXPECT_EQ(r.status, c.status) << r.text;
        EXPECT_EQ(Contents(d + "notes.txt"), notes);
        if (c.at_output == "-") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << r.text;
        } else if (c.at_output.empty()) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
            EXPECT_TRUE(DecodesCleanly(out));
        } else {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
            EXPECT_EQ(Contents(out), c.at_output) << r.text;
        }
        if (!c.at_temporary.empty()) {
            EXPECT_EQ(Contents(out + ".part"), c.at_temporary);
        }
        if (c.status == 0) continue;
        // The run's stream is whole where the message says.
        const size_t at = r.text.find("wrote are kept in <") != std::string::npos
                              ? r.text.find("wrote are kept in <") + 19
                              : r.text.find("is kept in <") + 12;
        ASSERT_NE(at, std::string::npos + 12) << r.text;
        const std::string kept = r.text.substr(at, r.text.find('>', at) - at);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept))) << kept << "\n" << r.text;
        EXPECT_EQ(PictureCount(kept), 12) << kept;
    }
}

// A write into the earlier output the instant the run's temporary file is made (by a preloaded
// library, as the file is made) is a change the end of the run sees: the earlier file keeps what
// was written into it, the run fails naming it, and the stream is kept apart.
TEST_F(OutputSafety, AWriteIntoTheEarlierFileAsTheRunBeginsIsSeen) {
    MakeRun(12);
    const std::string d = fs::canonical(dir_.path()).string() + "/";
    const std::string out = d + "s.m2v";
    const std::string earlier = "the user's earlier stream\n", added = "and a line added to it\n";
    std::ofstream(out) << earlier;
    const Output r = tooltest::RunCapturing(
        CommitShim("create", out + ".part", "0", "keep", "") + "NOL_SHIM_APPEND_TO=" + Quote(out) +
        " NOL_SHIM_APPEND=" + Quote(added) + " " + Nolbench("-o " + Quote(out)));
    ASSERT_NE(r.text.find("commit shim: create done"), std::string::npos) << r.text;
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_EQ(Contents(out), earlier + added);
    EXPECT_NE(r.text.find("<" + out + "> was changed during the run"), std::string::npos) << r.text;
    EXPECT_EQ(PictureCount(out + ".part"), 12);
}

// A stop that comes while the end of the run puts the output in place: held by a preloaded
// library at the sync of the stream (before any rename) it is taken, the earlier file stays and
// the complete stream stays apart, as the message says; held at the exchange (the first rename)
// the commit completes, and the message says the output is in place.
TEST_F(OutputSafety, AStopDuringTheCommitIsTakenUntilTheFirstRename) {
    MakeRun(12);
    const std::string d = fs::canonical(dir_.path()).string() + "/";
    const std::string out = d + "s.m2v", go = d + "go";
    const std::string earlier = "the user's earlier stream\n";
    for (const char* call : {"fdatasync", "act"}) {
        SCOPED_TRACE(call);
        const bool placed = std::string(call) == "act";
        for (const auto& e : fs::directory_iterator(d))
            if (e.path().filename().string().rfind("s.m2v", 0) == 0) fs::remove_all(e.path());
        fs::remove(go);
        std::ofstream(out) << earlier;
        Background run("env " + CommitShim(call, out + ".part", "0", "keep", "") +
                       "NOL_SHIM_HOLD=" + Quote(go) + " " + Nolbench("-o " + Quote(out)));
        ASSERT_TRUE(run.WaitFor(std::string("commit shim: ") + call + " done")) << run.text();
        run.Signal(SIGINT);
        ASSERT_TRUE(run.WaitFor("SIGINT: stopping")) << run.text();
        std::ofstream(go) << "go";
        const Output r = run.Finish();
        EXPECT_EQ(r.status, 1) << r.text;
        if (placed) {
            EXPECT_EQ(PictureCount(out), 12) << r.text;
            EXPECT_FALSE(fs::exists(out + ".part")) << r.text;
            EXPECT_NE(r.text.find("every output is in place (<" + out + "> holds what the run"),
                      std::string::npos)
                << r.text;
        } else {
            EXPECT_EQ(Contents(out), earlier) << r.text;
            EXPECT_EQ(PictureCount(out + ".part"), 12) << r.text;
            EXPECT_NE(r.text.find("stopped before its outputs took their names"), std::string::npos)
                << r.text;
            EXPECT_NE(r.text.find("<" + out + ">: the earlier file was left as it was; "),
                      std::string::npos)
                << r.text;
            EXPECT_NE(r.text.find(", complete, is kept in <" + out + ".part>"), std::string::npos)
                << r.text;
        }
    }
}

// nolaenc and nolmux take a stop as nolbench does, at the run's own moment (sent by a preloaded
// library as the call is made, over an earlier file of the output's name):
//   - as the output is claimed: the run stops before its first byte; the earlier file stays, and
//     nothing is left beside it;
//   - while the output reaches the disk (its sync): no output takes its name, the earlier file
//     stays, and the complete output is kept apart where the message says;
//   - at the first act of the commit: the commit completes, and the message says the output is
//     in place.
// The stopped run ends 1 each time, and the output it wrote is the one a run without a stop
// writes.
TEST_F(OutputSafety, NolaencAndNolmuxTakeAStopAsTheirOutputIsCommitted) {
    MakeTone("tone.wav", 2);
    MakeStreams();
    const std::string d = fs::canonical(dir_.path()).string() + "/";
    const std::string earlier = "the user's earlier file\n";
    const struct {
        const char* program;
        std::string command;  // without the output
        std::string output;
    } programs[] = {
        {"nolaenc", Bin("nolaenc") + " " + Quote(d + "tone.wav") + " -o ", d + "o.mp2"},
        {"nolmux", Bin("nolmux") + " ps " + Quote(d + "v.m2v") + " " + Quote(d + "a.mp2") + " ",
         d + "o.mpg"},
    };
    enum class Left { kNothing, kApart, kPlaced };
    const struct {
        const char* call;
        Left left;
        std::string said;
    } moments[] = {
        {"create", Left::kNothing, "was not written: the run was stopped before its first"},
        {"fdatasync", Left::kApart, "stopped before its outputs took their names"},
        {"act", Left::kPlaced, "every output is in place (<"},
    };
    for (const auto& p : programs) {
        const std::string& out = p.output;
        // What a run without a stop writes.
        const Output whole = tooltest::RunCapturing(p.command + Quote(out));
        ASSERT_EQ(whole.status, 0) << p.program << "\n" << whole.text;
        const std::string written = Contents(out);
        ASSERT_FALSE(written.empty());
        for (const auto& m : moments) {
            SCOPED_TRACE(std::string(p.program) + " stopped at " + m.call);
            fs::remove(out);
            std::ofstream(out) << earlier;
            const Output r = tooltest::RunCapturing(
                CommitShim(m.call, out + ".part", "0", "keep", "signal:" + std::to_string(SIGINT)) +
                p.command + Quote(out));
            ASSERT_NE(r.text.find(std::string("commit shim: ") + m.call + " done"),
                      std::string::npos)
                << r.text;
            EXPECT_EQ(r.status, 1) << r.text;
            EXPECT_NE(r.text.find(std::string(p.program) + ": stopped by SIGINT"),
                      std::string::npos)
                << r.text;
            EXPECT_NE(r.text.find(m.said), std::string::npos) << r.text;
            switch (m.left) {
                case Left::kNothing:
                    EXPECT_EQ(Contents(out), earlier) << r.text;
                    EXPECT_EQ(TemporaryFiles(d), "") << r.text;
                    break;
                case Left::kApart:
                    EXPECT_EQ(Contents(out), earlier) << r.text;
                    EXPECT_TRUE(Contents(out + ".part") == written) << r.text;
                    EXPECT_NE(r.text.find("<" + out + ">: the earlier file was left as it was; "),
                              std::string::npos)
                        << r.text;
                    EXPECT_NE(r.text.find(", complete, is kept in <" + out + ".part>"),
                              std::string::npos)
                        << r.text;
                    break;
                case Left::kPlaced:
                    EXPECT_TRUE(Contents(out) == written) << r.text;
                    EXPECT_EQ(TemporaryFiles(d), "") << r.text;
                    EXPECT_NE(r.text.find("<" + out + "> holds what the run wrote"),
                              std::string::npos)
                        << r.text;
                    break;
            }
            fs::remove(out + ".part");
        }
    }
}

// A run that fails on a full disk before a byte of its output reached it, over an earlier file
// of the output's name: the earlier file stays as it was, and nothing is left beside it (no empty
// temporary file), whichever program ran; the message says so.
TEST_F(OutputSafety, AFullDiskKeepsTheEarlierFileAndLeavesNothingBeside) {
    MakeRun(60);
    MakeTone("tone.wav", 2);
    MakeStreams();
    const fs::path full = dir_ / "full";
    if (!nolw_test::MountTmpfs(full, "64k")) GTEST_SKIP() << "the test may not mount a tmpfs here";
    struct Unmount {
        fs::path dir;
        ~Unmount() { nol_test::Shell("umount '" + dir.string() + "'"); }
    } unmount{full};
    const std::string d = dir_.path().string() + "/";
    const std::string earlier = "the user's earlier file\n";
    const struct {
        const char* program;
        std::string command;  // without the output
        std::string name;
    } cases[] = {
        {"nolbench", Nolbench("--bitrate 15000 -o "), "b.m2v"},
        {"nolaenc", Bin("nolaenc") + " " + Quote(d + "tone.wav") + " -o ", "a.mp2"},
        {"nolmux", Bin("nolmux") + " ps " + Quote(d + "v.m2v") + " " + Quote(d + "a.mp2") + " ",
         "m.mpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        for (const auto& e : fs::directory_iterator(full)) fs::remove_all(e.path());
        const std::string out = (full / c.name).string();
        std::ofstream(out) << earlier;
        // The rest of the file system taken, to the last block.
        tooltest::RunCapturing("dd if=/dev/zero of=" + Quote(full / "0-filler") + " bs=4k");
        ASSERT_NE(tooltest::RunCapturing("head -c 1 /dev/zero > " + Quote(full / "probe")).status,
                  0)
            << "the file system is not full";
        fs::remove(full / "probe");
        const Output r = tooltest::RunCapturing(c.command + Quote(out));
        EXPECT_NE(r.status, 0) << r.text;
        EXPECT_EQ(Contents(out), earlier) << r.text;
        EXPECT_EQ(Names(full), "0-filler " + c.name + " ") << r.text;
        EXPECT_NE(r.text.find("<" + out +
                              "> was not written: the run failed before any of it "
                              "reached the disk; the earlier <" +
                              out + "> was left as it was."),
                  std::string::npos)
            << r.text;
    }
}

// The registry's files are no output of any door: each program refuses them as nolw does, and
// the settings stay as they were. A block device is refused too, naming it.
TEST_F(OutputSafety, TheSettingsAndBlockDevicesAreNoOutputs) {
    MakeRun(12);
    MakeTone("tone.wav", 1);
    const std::string d = fs::canonical(dir_.path()).string() + "/";
    fs::create_directories(d + "reg");
    const char* registry = std::getenv("NOL_REGISTRY_DIR");
    ASSERT_NE(registry, nullptr);
    for (const char* hive : {"HKLM.reg", "HKCR.reg"})
        fs::copy_file(fs::path(registry) / hive, d + "reg/" + hive);
    std::ofstream(d + "reg/HKCU.reg") << "; NOL registry hive, format 1\n[Software]\n";
    MakeStreams();
    const std::string env = "NOL_REGISTRY_DIR=" + Quote(d + "reg") + " ";
    const std::string hive = d + "reg/HKCU.reg";
    struct Case {
        const char* name;
        std::string command;
        std::string message;
    } cases[] = {
        {"nolbench", env + Nolbench("-o " + Quote(hive)),
         "<" + hive + "> is the registry file of the settings"},
        {"nolbench through a link to the folder",
         "ln -sfn reg " + Quote(d + "lnk") + " && " + env +
             Nolbench("-o " + Quote(d + "lnk/HKCU.reg")),
         "is the registry file of the settings"},
        {"nolaenc", env + Bin("nolaenc") + " " + Quote(d + "tone.wav") + " -o " + Quote(hive),
         "<" + hive + "> is the registry file of the settings"},
        {"nolmux",
         env + Bin("nolmux") + " ps " + Quote(d + "v.m2v") + " " + Quote(d + "a.mp2") + " " +
             Quote(hive),
         "<" + hive + "> is the registry file of the settings"},
        {"nolbench onto the registry's lock", env + Nolbench("-o " + Quote(hive + ".lock")),
         "is the lock of the registry file of the settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Contents(hive);
        const Output r = tooltest::RunCapturing(c.command);
        EXPECT_NE(r.status, 0) << r.text;
        EXPECT_NE(r.text.find(c.message), std::string::npos) << r.text;
        EXPECT_EQ(Contents(hive), before);
        EXPECT_EQ(TemporaryFiles(d + "reg"), "");
    }
    // A block device: a node of its own, of a loop device no one set up (writing there could
    // only fail), made where the system lets this user make one.
    const std::string device = d + "disk";
    if (!RunCommand("mknod " + Quote(device) + " b 7 250 2>/dev/null")) return;
    const Output r = tooltest::RunCapturing(Nolbench("-o " + Quote(device)));
    EXPECT_NE(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("<" + device + "> is a block device"), std::string::npos) << r.text;
}

// "The file checked" is the same file looking the same: an earlier output written in place while
// the run goes on (the same inode, new content) is a file that came during the run. It is kept,
// the run fails, and its stream is whole where the message says.
TEST_F(OutputSafety, AnEarlierOutputWrittenInPlaceDuringTheRunIsKept) {
    constexpr int kFrames = 300;
    MakeRun(kFrames);
    const std::string out = fs::canonical(dir_.path()).string() + "/o.m2v";
    std::ofstream(out) << "an earlier good stream";
    const std::string mine = "the user's own text, written over the earlier stream\n";
    struct stat before {};
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    Background run(Nolbench("-o " + Quote(out) + " --kernels portable"));
    ASSERT_TRUE(run.WaitFor("frame ")) << run.text();
    // Held while the stream is written, so that the change certainly comes during the run.
    run.Signal(SIGSTOP);
    const bool held = fs::exists(out + ".part") && Contents(out) == "an earlier good stream";
    std::ofstream(out, std::ios::trunc) << mine;
    struct stat written {};
    const bool in_place = ::stat(out.c_str(), &written) == 0 && written.st_ino == before.st_ino;
    run.Signal(SIGCONT);
    const Output r = run.Finish();
    ASSERT_TRUE(held) << r.text;
    ASSERT_TRUE(in_place) << "the test meant to write the file in place";
    EXPECT_EQ(r.status, 1) << r.text;
    EXPECT_EQ(Contents(out), mine);
    EXPECT_NE(r.text.find("<" + out + "> was changed during the run"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("is kept in <" + out + ".part>"), std::string::npos) << r.text;
    EXPECT_EQ(PictureCount(out + ".part"), kFrames);
}

// An earlier file replaced by a run goes, however long its name (up to what a temporary name
// can take): nothing stays beside the output, no folder the removal made either.
TEST_F(OutputSafety, TheReplacedFileGoesWhateverTheLengthOfItsName) {
    MakeRun(12);
    const fs::path folder = dir_ / "out";
    fs::create_directory(folder);
    for (size_t length : {236u, 237u, 250u}) {
        SCOPED_TRACE(length);
        const std::string out = (folder / (std::string(length - 4, 'n') + ".m2v")).string();
        std::ofstream(out) << "an earlier good stream";
        const Output r = tooltest::RunCapturing(Nolbench("-o " + Quote(out)));
        EXPECT_EQ(r.status, 0) << r.text;
        EXPECT_TRUE(DecodesCleanly(out));
        EXPECT_EQ(Names(folder), fs::path(out).filename().string() + " ") << r.text;
        fs::remove(out);
    }
}

// An earlier file that cannot be removed (no folder can be made beside it to remove it in) stays
// where the commit put it, and the run says where.
TEST_F(OutputSafety, AnEarlierFileThatCannotBeRemovedIsSaidWithWhereItStays) {
    if (!RunCommand("strace --seccomp-bpf -f -qq -o /dev/null -e trace=mkdir true 2>/dev/null"))
        GTEST_SKIP() << "strace cannot trace here: the failure cannot be injected";
    MakeRun(12);
    const std::string out = fs::canonical(dir_.path()).string() + "/o.m2v";
    std::ofstream(out) << "an earlier good stream";
    const Output r = tooltest::RunCapturing(
        "strace --seccomp-bpf -f -qq -o /dev/null -e trace=mkdir,mkdirat "
        "-e inject=mkdir:error=EACCES -e inject=mkdirat:error=EACCES "
        "-E ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" " +
        Nolbench("-o " + Quote(out)));
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_TRUE(DecodesCleanly(out));
    EXPECT_NE(r.text.find("The earlier <" + out + "> was not removed: "), std::string::npos)
        << r.text;
    EXPECT_NE(r.text.find("it stays in <" + out + ".part>"), std::string::npos) << r.text;
    EXPECT_EQ(Contents(out + ".part"), "an earlier good stream");
}

// On exFAT (through FUSE, where a file removed while it is open stays as a hidden file): a run
// that replaces an earlier file, or takes a free name, leaves nothing beside its output.
TEST_F(OutputSafety, OnExfatAReplacementLeavesNothingBehind) {
    MakeRun(12);
    const ExfatFolder card(dir_.path());
    if (card.path().empty()) GTEST_SKIP() << "the test may not mount exFAT here";
    const std::string out = (card.path() / "o.m2v").string();
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "at a free name");
        fs::remove(out);
        if (earlier) std::ofstream(out) << "an earlier good stream";
        const Output r = tooltest::RunCapturing(Nolbench("-o " + Quote(out)));
        EXPECT_EQ(r.status, 0) << r.text;
        EXPECT_TRUE(DecodesCleanly(out));
        EXPECT_EQ(Names(card.path()), "o.m2v ") << r.text;
    }
}

// Where no rename can refuse to replace (exFAT), a file that comes to the output's name in the
// last instant before the rename is replaced: nothing can prevent it there, but the run sees it
// and fails saying so, and its own stream is at the name.
TEST_F(OutputSafety, OnExfatAFileThatCameInTheLastInstantIsSaid) {
    MakeRun(12);
    const ExfatFolder card(dir_.path());
    if (card.path().empty()) GTEST_SKIP() << "the test may not mount exFAT here";
    const std::string out = (card.path() / "o.m2v").string();
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "at a free name");
        for (const auto& e : fs::directory_iterator(card.path())) fs::remove_all(e.path());
        if (earlier) std::ofstream(out) << "an earlier good stream";
        const Output r = tooltest::RunCapturing(
            CommitShim("replace", out, "0", "keep", "file:another program's file\n") +
            Nolbench("-o " + Quote(out)));
        ASSERT_NE(r.text.find("commit shim: replace done"), std::string::npos) << r.text;
        EXPECT_EQ(r.status, 1) << r.text;
        EXPECT_NE(r.text.find("A file that came to <" + out + "> in the last instant was replaced"),
                  std::string::npos)
            << r.text;
        EXPECT_EQ(PictureCount(out), 12) << r.text;
        EXPECT_EQ(Names(card.path()), "o.m2v ") << r.text;
    }
}

// A "\" is a character of a name, as Linux spells it: each program writes the file 'a\b.EXT' of
// its folder, and the folder a with the user's a/b.EXT stays as it was; nolbench counts the
// bytes of the file it wrote.
TEST_F(OutputSafety, ABackslashIsACharacterOfTheName) {
    MakeRun(12);
    MakeTone("tone.wav", 1);
    const std::string d = dir_.path().string() + "/";
    MakeStreams();
    fs::create_directory(dir_.path() / "a");
    const struct {
        const char* name;
        std::string command;  // run in the folder, naming its output 'a\b.EXT'
        const char* extension;
    } cases[] = {
        {"nolbench", Nolbench("-o 'a\\b.m2v'"), ".m2v"},
        {"nolaenc", Bin("nolaenc") + " tone.wav -o 'a\\b.mp2'", ".mp2"},
        {"nolmux", Bin("nolmux") + " ps v.m2v a.mp2 'a\\b.mpg'", ".mpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path theirs = dir_.path() / "a" / (std::string("b") + c.extension);
        const fs::path ours = dir_.path() / (std::string("a\\b") + c.extension);
        std::ofstream(theirs) << "the user's file\n";
        const Output r = tooltest::RunCapturing("cd " + Quote(d) + " && " + c.command);
        EXPECT_EQ(r.status, 0) << r.text;
        EXPECT_EQ(Contents(theirs.string()), "the user's file\n");
        ASSERT_TRUE(fs::exists(ours)) << r.text;
        EXPECT_TRUE(DecodesCleanly(ours.string())) << ours;
        if (std::string(c.name) == "nolbench") {
            EXPECT_NE(r.text.find(", " + std::to_string(fs::file_size(ours)) + " bytes"),
                      std::string::npos)
                << r.text;
        }
        EXPECT_EQ(TemporaryFiles(dir_.path()), "");
        EXPECT_EQ(TemporaryFiles(dir_.path() / "a"), "");
    }
}

// A relative name whose folder was removed while the program stood in it is refused, naming it:
// it is never taken in another folder ("/" say), and nothing is written.
TEST_F(OutputSafety, ARelativeNameWhoseFolderIsGoneIsRefused) {
    MakeRun(12);
    MakeTone("tone.wav", 1);
    const std::string d = dir_.path().string() + "/";
    MakeStreams();
    const std::string real = fs::canonical(dir_.path()).string() + "/";
    // A name no one else uses, so that a file the run would make in "/" is known as its own.
    const std::string name = "nol-gone-" + std::to_string(getpid());
    const struct {
        const char* name;
        std::string command;  // the sources named in full, the output relative
        std::string output;
    } cases[] = {
        {"nolbench", Nolbench("-o " + name + ".m2v"), name + ".m2v"},
        {"nolaenc", Bin("nolaenc") + " " + Quote(d + "tone.wav") + " -o " + name + ".mp2",
         name + ".mp2"},
        {"nolmux",
         Bin("nolmux") + " ps " + Quote(d + "v.m2v") + " " + Quote(d + "a.mp2") + " " + name +
             ".mpg",
         name + ".mpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(dir_.path() / "gone");
        const Output r =
            tooltest::RunCapturing("cd " + Quote(d + "gone") + " && rmdir ../gone && " + c.command);
        EXPECT_NE(r.status, 0) << r.text;
        EXPECT_NE(r.text.find("The name <" + c.output +
                              "> is relative, and the folder it is "
                              "relative to, " +
                              real + "gone, no longer exists."),
                  std::string::npos)
            << r.text;
        for (const std::string& left : {"/" + c.output, "/" + c.output + ".part"}) {
            EXPECT_FALSE(fs::exists(left)) << left;
            fs::remove(left);
        }
    }
}

}  // namespace
