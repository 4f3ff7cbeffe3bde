// The nolw program as a user runs it, on the offscreen platform with the real application
// library: batch encodes judged by ffmpeg and ffprobe, exit codes of failed inputs and starts,
// the usage text, the hand-over between two processes started in different folders (each test
// with its own runtime folder and registry), and the watch folder feeding encodes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "shell.h"
#include "nolw_child.h"
#include "svcd_scan_check.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nol_test::ReadAll;
using nol_test::Shell;

// Decodes every packet with errors treated as fatal; what ffmpeg reports (empty: nothing).
std::string StrictDecode(const fs::path& path) {
    return Shell("ffmpeg -nostdin -v error -err_detect explode -i '" + path.string() +
                 "' -f null -");
}

int VideoFrames(const fs::path& path) {
    return std::atoi(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=nb_read_frames -of csv=p=0 '" +
                           path.string() + "'")
                         .c_str());
}

// Fields of the first video stream, one value a line.
std::string Probe(const fs::path& path, const std::string& fields) {
    return Shell("ffprobe -v error -select_streams v:0 -show_entries stream=" + fields +
                 " -of default=nw=1:nk=1 '" + path.string() + "'");
}

class NolwRun : public ::testing::Test {
  protected:
    void SetUp() override { root_ = nolw_test::MakeProgramRoot("nolw-run", {"other"}); }
    void TearDown() override {
        for (pid_t pid : running_) nolw_test::Kill(pid);
        fs::remove_all(root_);
    }

    // A clip (two seconds unless told) at 29.97 frame/s with a stereo tone; a long one is
    // compressed to stay small.
    fs::path Clip(const fs::path& path, const char* size = "352x240", int seconds = 2) {
        const std::string video =
            seconds > 5 ? "-c:v mpeg4 -q:v 4" : "-c:v rawvideo -pix_fmt bgr24";
        EXPECT_EQ(nolw_test::MakeToneClip(path, size, seconds, video), "");
        return path;
    }

    struct Process {
        pid_t pid = -1;
        fs::path out, err;
    };

    // Starts nolw in `folder` with `args`; its streams go to files.
    Process Start(const std::vector<std::string>& args, const fs::path& folder) {
        return StartProgram(NOL_BINARY_DIR "/bin/nolw", args, folder);
    }
    Process StartProgram(const std::string& program, const std::vector<std::string>& args,
                         const fs::path& folder) {
        static int n = 0;
        Process p;
        p.out = root_ / ("out" + std::to_string(++n) + ".txt");
        p.err = root_ / ("err" + std::to_string(n) + ".txt");
        const std::string runtime = (root_ / "run").string();
        const std::string registry = (root_ / "reg").string();
        p.pid = nolw_test::StartHeadless(program, args, folder, p.out, p.err, runtime, registry);
        running_.push_back(p.pid);
        return p;
    }

    // Waits for the process's end; its exit status, or -1 when it did not end within `limit`.
    int Wait(const Process& p, std::chrono::seconds limit = 120s) {
        const int code = nolw_test::WaitFor(p.pid, limit, 20ms);
        if (code != -1) std::erase(running_, p.pid);
        return code;
    }

    int RunToEnd(const std::vector<std::string>& args, const fs::path& folder,
                 Process* p = nullptr) {
        Process started = Start(args, folder);
        if (p) *p = started;
        return Wait(started);
    }

    // Waits until the file exists; false after `limit`.
    static bool AppearsWithin(const fs::path& path, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(path)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Waits until the file holds `text`; false after `limit`.
    static bool Shows(const fs::path& path, const std::string& text, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadAll(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Whether the process has not ended yet (it is not reaped when it runs).
    static bool StillRunning(const Process& p) {
        int status = 0;
        return waitpid(p.pid, &status, WNOHANG) == 0;
    }

    // Whether the file holds `text` past its first `from` bytes within `limit`.
    static bool ShowsAfter(const fs::path& path, size_t from, const std::string& text,
                           std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadAll(path).find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The user's options (the registry's HKCU hive): the program's key with `values`, lines of
    // the hive's text.
    void Options(const std::string& values) {
        std::ofstream(root_ / "reg" / "HKCU.reg")
            << "; NOL registry hive, format 1\n"
               "[Software]\n[Software\\Orvane]\n[Software\\Orvane\\Veltrane Encoder Lumo]\n"
            << values;
    }
    // The options name `log` as the log, and the log is written.
    void LogTo(const std::string& log) {
        Options("\"logname\"=sz:\"" + log + "\"\n\"logout\"=dword:00000001\n");
    }

    // Where a watch runs: the test's own folder, or an exFAT volume (where a rename or a move
    // changes no time).
    struct WatchPlace {
        const char* name;
        bool exfat;
    };
    static constexpr WatchPlace kWatchPlaces[] = {{"the test's folder", false}, {"exFAT", true}};
    // The folder of `place`; null (said as skipped) where the test may not mount it here.
    std::unique_ptr<nolw_test::TestVolume> VolumeOf(const WatchPlace& place) {
        auto volume =
            std::make_unique<nolw_test::TestVolume>(root_ / (place.exfat ? "card" : "plain"),
                                                    place.exfat ? root_ / "card.img" : fs::path());
        if (volume->Usable()) return volume;
        std::cout << "[ SKIPPED  ] exFAT: the test may not mount it here\n";
        return nullptr;
    }

    // Whether, within a minute, the window's output past `from` refuses m.avi of the watched
    // folder `in` (its outputs are a source's, or the user's file) or m.mpv there comes to hold
    // other bytes than the user's `users`.
    static bool RefusedOrReplaced(const Process& window, size_t from, const fs::path& in,
                                  const std::string& users) {
        const std::string stream = (in / "m.mpv").string();
        const std::string refusals[] = {"Not encoded: <" + (in / "m.avi").string() + ">",
                                        "is the same file as the input <" + stream + ">"};
        const auto end = std::chrono::steady_clock::now() + 60s;
        bool settled = false;
        while (!settled && std::chrono::steady_clock::now() < end) {
            const std::string said = ReadAll(window.out).substr(from);
            for (const std::string& r : refusals) settled = settled || said.find(r) != said.npos;
            settled = settled || ReadAll(in / "m.mpv") != users;
            std::this_thread::sleep_for(50ms);
        }
        return settled;
    }

    // The socket the first instance listens on.
    fs::path Socket() const { return root_ / "run" / "NOL-Lumo.socket"; }

    fs::path root_;
    std::vector<pid_t> running_;
};

TEST_F(NolwRun, BatchEncodesAMovieFileWithItsSound) {
    const fs::path clip = Clip(root_ / "work" / "clip.avi");
    Process p;
    ASSERT_EQ(RunToEnd({"-batch", "clip.avi"}, root_ / "work", &p), 0) << ReadAll(p.err);
    const fs::path video = root_ / "work" / "clip.mpv";
    const fs::path audio = root_ / "work" / "clip.wav";
    ASSERT_TRUE(fs::exists(video)) << ReadAll(p.out);
    EXPECT_EQ(StrictDecode(video), "");
    EXPECT_EQ(VideoFrames(video), 60);
    // A DVD item of a picture narrower than 712: coded at the 704 its setting dialog shows.
    EXPECT_EQ(Probe(video, "codec_name,width,height"), "mpeg2video\n704\n480\n");
    EXPECT_EQ(StrictDecode(audio), "");
    // Two seconds of 29.97 video: 60 frames of 1601.6 samples.
    EXPECT_EQ(Shell("sox --i -s '" + audio.string() + "'"), "96096\n");
    // Closing after a batch asks nothing and stores the window's place.
    EXPECT_NE(ReadAll(root_ / "reg" / "HKCU.reg").find("\"list1 pos (left)\""), std::string::npos);
    // A headless run writes the program's own lines only: none of the window system's notices.
    EXPECT_EQ(ReadAll(p.err), "");
}

TEST_F(NolwRun, TemplateAppliesToTheFilesAfterIt) {
    Clip(root_ / "work" / "before.avi");
    Clip(root_ / "work" / "after.avi");
    Process p;
    ASSERT_EQ(RunToEnd({"-batch", "before.avi", "-t", "PAL DVD", "after.avi"}, root_ / "work", &p),
              0)
        << ReadAll(p.err);
    EXPECT_EQ(StrictDecode(root_ / "work" / "before.mpv"), "");
    EXPECT_EQ(StrictDecode(root_ / "work" / "after.mpv"), "");
    EXPECT_EQ(Probe(root_ / "work" / "before.mpv", "r_frame_rate"), "30000/1001\n");
    // The PAL template codes 25 frames a second.
    EXPECT_EQ(Probe(root_ / "work" / "after.mpv", "r_frame_rate"), "25/1\n");
}

TEST_F(NolwRun, ASilentMovieEncodesWithSilenceUnderTheDefaultTemplate) {
    const fs::path movie = root_ / "work" / "silent.mov";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001:"
                    "duration=1 -c:v mjpeg '" +
                    movie.string() + "'"),
              "");
    Process p;
    ASSERT_EQ(RunToEnd({"-batch", "silent.mov"}, root_ / "work", &p), 0) << ReadAll(p.err);
    EXPECT_EQ(StrictDecode(root_ / "work" / "silent.mpv"), "");
    // A second of silence beside the video.
    const fs::path audio = root_ / "work" / "silent.wav";
    EXPECT_EQ(Shell("sox --i -s '" + audio.string() + "'"), "48048\n");
    EXPECT_EQ(Shell("sox '" + audio.string() + "' -n stat 2>&1 | grep 'Maximum amplitude'"),
              "Maximum amplitude:     0.000000\n");
}

TEST_F(NolwRun, AnUnknownTemplateRefusesTheBatch) {
    Clip(root_ / "work" / "clip.avi");
    for (const char* name : {"PAL DVDx", "pal dvd"}) {
        Process p;
        EXPECT_EQ(RunToEnd({"-batch", "-t", name, "clip.avi"}, root_ / "work", &p), 1) << name;
        const std::string err = ReadAll(p.err);
        EXPECT_NE(err.find(std::string("nolw: batch run: no template is named \"") + name +
                           "\"; the templates are \"Standard\", \"NTSC DVD\""),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("\"PAL DVD\""), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(root_ / "work" / "clip.mpv")) << name;
    }
}

TEST_F(NolwRun, ATemplateWithValuesTheEncoderCannotTakeRefusesTheBatch) {
    Clip(root_ / "work" / "clip.avi");
    struct Case {
        const char* value;  // a stored line of the template
        const char* refusal;
    };
    const Case cases[] = {
        {"\"ve_CBR_brate_avg_idx\"=dword:ffffffff",
         "ve_CBR_brate_avg_idx 4294967295 is out of range (1..200000)"},
        {"\"xe_exec_mode\"=dword:ffffffff", "xe_exec_mode 4294967295 is out of range (0..5)"},
        {"\"ae_exec_mode\"=dword:00000007", "ae_exec_mode 7 is out of range (0..3)"},
    };
    for (const Case& c : cases) {
        Options(std::string("[Software\\Orvane\\Veltrane Encoder Lumo\\Template]\n@=hex:00,01\n"
                            "\"check\"=dword:00000000\n"
                            "[Software\\Orvane\\Veltrane Encoder Lumo\\Template\\0]\n"
                            "@=sz:\"Standard\"\n"
                            "[Software\\Orvane\\Veltrane Encoder Lumo\\Template\\1]\n"
                            "@=sz:\"Odd\"\n") +
                c.value + "\n");
        Process p;
        EXPECT_EQ(RunToEnd({"-batch", "-t", "Odd", "clip.avi"}, root_ / "work", &p), 1) << c.value;
        const std::string err = ReadAll(p.err);
        EXPECT_NE(err.find(std::string("nolw: batch run: template Odd: ") + c.refusal),
                  std::string::npos)
            << err;
        for (const auto& e : fs::directory_iterator(root_ / "work"))
            EXPECT_EQ(e.path().filename(), "clip.avi") << c.value << ": something was written";

        // The same template as the one new items start from (by its slot): refused at start with
        // the key named, the defaults kept.
        std::ofstream(root_ / "reg" / "HKCU.reg", std::ios::app)
            << "[Software\\Orvane\\Veltrane Encoder Lumo\\Template]\n\"check\"=dword:00000001\n";
        EXPECT_EQ(RunToEnd({"-batch"}, root_ / "work", &p), 0) << c.value;
        EXPECT_NE(ReadAll(p.err).find(std::string("template Odd: ") + c.refusal +
                                      "; new items start from the default settings"),
                  std::string::npos)
            << ReadAll(p.err);
    }
}

TEST_F(NolwRun, HandWrittenListGivesADvdProgramStream) {
    const fs::path clip = Clip(root_ / "work" / "clip.avi");
    const fs::path out = root_ / "work" / "disc.mpg";
    std::ofstream(root_ / "work" / "job.ecl")
        << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=job\n"
        << "vid_file0=" << out.string() << "\nvid_file1=" << out.string() << "\n"
        << "xe_exec_mode=1\nve_exec_mode=0\nve_CBR_brate_avg_idx=6000\nve_DVD=1\nve_ofs_lines=0\n"
           "ae_exec_mode=0\nae_mpg_brate_idx=11\nae_sample_freq=48000\nxe_file_enable=1\n"
           "ae_file_enable=0\n\n[file]\n"
        << "vid.path=" << clip.string() << "\n"
        << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=60060/30000\n"
           "vid.frate=30000/1001\nvid.width=352\nvid.step=704\nvid.height=240\nvid.origin=2\n"
           "vid.format=2\nvid.out_p=240240\naud.samples_per_sec=48000\naud.channels=2\n"
           "aud.length=96096\naud.out_p=96096\n";
    // Through the console launcher, which relays the program's output and status.
    const std::string console = NOL_BINARY_DIR "/bin/nolw-console";
    const std::string env = "cd '" + (root_ / "work").string() +
                            "' && env -u DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" +
                            (root_ / "run").string() + "' NOL_REGISTRY_DIR='" +
                            (root_ / "reg").string() + "' ";
    const std::string log = Shell(env + console + " -batch -ecl job.ecl; echo status=$?");
    EXPECT_NE(log.find("status=0"), std::string::npos) << log;
    EXPECT_NE(log.find(">> Encoding started"), std::string::npos) << log;
    EXPECT_EQ(StrictDecode(out), "");
    EXPECT_EQ(VideoFrames(out), 60);
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 '" +
                    out.string() + "' | sort"),
              "dvd_nav_packet\nmp2\nmpeg2video\n");
    // A failed batch is relayed as such.
    EXPECT_NE(Shell(env + console + " -batch nothing.avi; echo status=$?").find("status=1"),
              std::string::npos);
}

TEST_F(NolwRun, FailedInputsAndStartsEndWithAFailureStatus) {
    Clip(root_ / "work" / "good.avi");
    std::ofstream(root_ / "work" / "broken.avi") << "not a movie";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* named;  // the file the refusal names
    };
    const Case cases[] = {
        {"missing file", {"-batch", "missing.avi"}, "missing.avi"},
        {"unreadable movie beside a good one", {"-batch", "good.avi", "broken.avi"}, "broken.avi"},
        {"encode list that does not load", {"-batch", "-ecl", "nothing.ecl"}, "nothing.ecl"},
    };
    for (const Case& c : cases) {
        Process p;
        EXPECT_EQ(RunToEnd(c.args, root_ / "work", &p), 1) << c.name;
        EXPECT_NE(ReadAll(p.err).find("nolw: batch run: " + (root_ / "work" / c.named).string() +
                                      " gave no item"),
                  std::string::npos)
            << c.name << ReadAll(p.err);
    }
    // A batch of nothing at all ends at once and well.
    EXPECT_EQ(RunToEnd({"-batch"}, root_ / "work"), 0);

    // Without the encoder server's module the library cannot start: no window, a failure status.
    const std::string hkcr = ReadAll(root_ / "reg" / "HKCR.reg");
    std::string without = hkcr;
    for (size_t at = without.find("/NolServer.so"); at != std::string::npos;
         at = without.find("/NolServer.so", at))
        without.replace(at, 13, "/Gone.so");
    ASSERT_NE(without, hkcr) << "the registry names no encoder server";
    std::ofstream(root_ / "reg" / "HKCR.reg", std::ios::trunc) << without;
    Process p;
    EXPECT_EQ(RunToEnd({"-batch", "good.avi"}, root_ / "work", &p), 1);
    EXPECT_NE(ReadAll(p.err).find("did not start"), std::string::npos) << ReadAll(p.err);
}

// Why an input gave no item, or an item was not encoded, is said on standard error with the file
// and its cause (never only in the log on standard output). Each row: the input, the text on
// standard error, and a text standard output must not hold.
TEST_F(NolwRun, RefusalsNameTheFileAndItsCauseOnStandardError) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi", "176x120", 1);
    ASSERT_EQ(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 "
              "-c:v rawvideo -pix_fmt uyvy422 '" +
              (work / "whole.mov").string() + "'"),
        "");
    const std::string movie = ReadAll(work / "whole.mov");
    std::ofstream(work / "cut.mov", std::ios::binary) << movie.substr(0, movie.size() / 2);
    std::ofstream(work / "text.mov") << "This is a text file, not a movie.\n";
    // A list item of two clips whose second names an importer class nobody registered, or a
    // malformed one.
    const auto two_clips = [&](const std::string& name, const std::string& second_guid) {
        std::ofstream list(work / name);
        list << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=job\n"
             << "vid_file0=" << (work / "job.mpv").string() << "\nxe_exec_mode=0\n"
             << "xe_file_enable=1\nae_file_enable=0\n";
        for (const std::string& guid :
             {std::string("{C4A71434-A6B2-4786-A440-C0702369916A}"), second_guid})
            list << "\n[file]\nvid.path=" << clip.string() << "\nvid.guid=" << guid
                 << "\nvid.duration=30030/30000\nvid.frate=30000/1001\nvid.width=176\n"
                    "vid.step=352\nvid.height=120\nvid.origin=2\nvid.format=2\nvid.out_p=120120\n";
    };
    two_clips("unknown.ecl", "{12345678-1234-1234-0102-030405060708}");
    two_clips("malformed.ecl", "{not a class}");
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> said;  // on standard error
        std::string unsaid;             // not on standard output
    };
    const Row rows[] = {
        {{"-batch", "cut.mov"},
         {"nolw: batch run: " + (work / "cut.mov").string() +
          " gave no item: its importer could not read it: NewMovieFromProperties(\"" +
          (work / "cut.mov").string() +
          "\") failed: -2048: the file is cut short: its \"mdat\" atom ends at byte "},
         "NewMovieFromProperties"},
        {{"-batch", "text.mov"},
         {"nolw: batch run: " + (work / "text.mov").string() +
          " gave no item: its importer could not read it: NewMovieFromProperties(\"" +
          (work / "text.mov").string() +
          "\") failed: -2048: the file is damaged or is not a movie"},
         "NewMovieFromProperties"},
        {{"-batch", "-ecl", "unknown.ecl"},
         {"The item \"job\" cannot be encoded: clip 2 (" + clip.string() +
              ") names the importer class {12345678-1234-1234-0102-030405060708}, which is not "
              "registered.",
          "nolw: batch run: the item \"job\" was not encoded"},
         "Encoding started"},
        {{"-batch", "-ecl", "malformed.ecl"},
         {"The item \"job\" cannot be encoded: clip 2 (" + clip.string() +
              ") names no importer class.",
          "nolw: batch run: the item \"job\" was not encoded"},
         "Encoding started"},
    };
    for (const Row& r : rows) {
        Process p;
        EXPECT_EQ(RunToEnd(r.args, work, &p), 1) << r.args.back();
        const std::string err = ReadAll(p.err), out = ReadAll(p.out);
        for (const std::string& said : r.said)
            EXPECT_NE(err.find(said), std::string::npos) << r.args.back() << "\n" << err;
        EXPECT_EQ(out.find(r.unsaid), std::string::npos) << r.args.back() << "\n" << out;
        EXPECT_FALSE(fs::exists(work / "job.mpv")) << r.args.back();
    }
}

TEST_F(NolwRun, UsageTextEndsTheProgramWell) {
    for (const char* option : {"-h", "/?", "--help"}) {
        Process p;
        EXPECT_EQ(RunToEnd({option, "never.avi"}, root_ / "work", &p), 0) << option;
        const std::string out = ReadAll(p.out);
        EXPECT_NE(out.find("\nUsage: nolw [options]\n\nOptions:\n    -auto "), std::string::npos)
            << option << out;
        EXPECT_FALSE(fs::exists(Socket())) << option;
    }
}

TEST_F(NolwRun, SecondStartHandsItsFilesToTheFirst) {
    Clip(root_ / "other" / "clip.avi");
    Clip(root_ / "work" / "mine.avi");
    // A person's window with a list of their own, not saved.
    Process first = Start({"mine.avi"}, root_ / "work");
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(first.err);

    // A start without arguments only raises the running window.
    EXPECT_EQ(RunToEnd({}, root_ / "other"), 0);
    // A script's batch: the relative name is the sender's (the folder it started in); only its
    // file is encoded, and the sender ends once it is, with the outcome.
    Process second;
    EXPECT_EQ(RunToEnd({"clip.avi", "-batch"}, root_ / "other", &second), 0) << ReadAll(second.err);
    EXPECT_EQ(StrictDecode(root_ / "other" / "clip.mpv"), "");
    EXPECT_EQ(VideoFrames(root_ / "other" / "clip.mpv"), 60);
    // A batch that fails tells its sender so.
    EXPECT_EQ(RunToEnd({"missing.avi", "-batch"}, root_ / "other"), 1);
    // The person's window and list stay; their item was not encoded.
    EXPECT_EQ(Wait(first, 1s), -1) << ReadAll(first.err);
    EXPECT_FALSE(fs::exists(root_ / "work" / "mine.mpv"));
    EXPECT_FALSE(fs::exists(root_ / "work" / "clip.mpv"));
    // A stop signal ends an idle window well.
    kill(first.pid, SIGTERM);
    EXPECT_EQ(Wait(first), 0) << ReadAll(first.err);
    EXPECT_FALSE(fs::exists(root_ / "work" / "mine.mpv"));
}

// The arguments of /usr/bin/env that start `program` with `args` and the commit shim preloaded
// (after `first`, another library, when given), set to act at a moment of the run's own: `shim`
// holds its settings (NOL_SHIM_...=...).
std::vector<std::string> WithShim(const std::vector<std::string>& shim, const std::string& program,
                                  const std::vector<std::string>& args,
                                  const std::string& first = "") {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> all = {"NOL_SHIM_SKIP=0", "NOL_SHIM_OLD=keep", "NOL_SHIM_NEW="};
    all.insert(all.end(), shim.begin(), shim.end());
    // (a sanitized build's runtime must otherwise come first)
    all.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    all.push_back("LD_PRELOAD=" + (first.empty() ? "" : first + ":") + NOL_COMMIT_SHIM);
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The shim's settings for a stop by `sig` sent to the run once it has written `pictures`
// pictures into the stream `part` (and the write that completed them).
std::vector<std::string> StopOnceWritten(const fs::path& part, int pictures, int sig) {
    return {"NOL_SHIM_CALL=write", "NOL_SHIM_PATH=" + part.string(),
            "NOL_SHIM_PICTURES=" + std::to_string(pictures),
            "NOL_SHIM_NEW=signal:" + std::to_string(sig)};
}

// The shim's settings for a run held once its stream `part` holds more than `bytes`, until the
// file `go` exists (once "go.held" is made).
std::vector<std::string> HeldOnceWritten(const fs::path& part, uintmax_t bytes,
                                         const fs::path& go) {
    return {"NOL_SHIM_CALL=write", "NOL_SHIM_PATH=" + part.string(),
            "NOL_SHIM_BYTES=" + std::to_string(bytes), "NOL_SHIM_HOLD=" + go.string()};
}

TEST_F(NolwRun, HandOverWithoutBatchEndsBatchMode) {
    Clip(root_ / "work" / "long.avi", "352x240", 30);
    Clip(root_ / "other" / "late.avi");
    // The run is held once it has written its first bytes, until the hand-over has come.
    const fs::path go = root_ / "go";
    Process first = StartProgram("/usr/bin/env",
                                 WithShim(HeldOnceWritten(root_ / "work" / "long.mpv.part", 0, go),
                                          NOL_BINARY_DIR "/bin/nolw", {"-batch", "long.avi"}),
                                 root_ / "work");
    ASSERT_TRUE(AppearsWithin(root_ / "go.held", 120s)) << ReadAll(first.err);
    // A hand-over without "-batch" takes the window out of batch mode: the batch run still
    // ends, but the window then closes as its close command does, with the save question for
    // the row that came in (answered "Cancel" where nobody can answer), and stays.
    Process second;
    EXPECT_EQ(RunToEnd({"late.avi"}, root_ / "other", &second), 0) << ReadAll(second.err);
    std::ofstream(go) << "go";
    EXPECT_TRUE(Shows(first.err, "Save changes to 'noname' ?", 120s)) << ReadAll(first.err);
    EXPECT_EQ(Wait(first, 1s), -1);
    EXPECT_EQ(StrictDecode(root_ / "work" / "long.mpv"), "");
    EXPECT_FALSE(fs::exists(root_ / "other" / "late.mpv"));
    kill(first.pid, SIGTERM);
    EXPECT_EQ(Wait(first), 0) << ReadAll(first.err);
}

TEST_F(NolwRun, ConcurrentStartsAllReachAnInstance) {
    // Six starts at once, each with a file of its own, while the first instance closes: each
    // is either taken by a running instance or becomes one; none gives up.
    Clip(root_ / "work" / "clip.avi");
    Process first = Start({"-batch"}, root_ / "work");
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(first.err);
    // An idle connection does not hold the instance up.
    const int idle = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Socket().c_str());
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::vector<Process> starts;
    const auto folder_of = [this](int i) { return root_ / std::string{'s', char('0' + i)}; };
    for (int i = 0; i < 6; ++i) {
        const fs::path folder = folder_of(i);
        fs::create_directory(folder);
        fs::copy_file(root_ / "work" / "clip.avi", folder / "clip.avi");
        starts.push_back(Start({"clip.avi", "-batch"}, folder));
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Wait(starts[size_t(i)]), 0) << i << ReadAll(starts[size_t(i)].err);
        EXPECT_EQ(StrictDecode(folder_of(i) / "clip.mpv"), "") << i;
    }
    close(idle);
    EXPECT_EQ(Wait(first), 0);
}

TEST_F(NolwRun, StopSignalEndsTheEncodeWithAValidPrefix) {
    Clip(root_ / "work" / "long.avi", "352x240", 30);
    const std::string console = NOL_BINARY_DIR "/bin/nolw-console";
    struct Case {
        int sig;
        bool through_console;
    };
    const Case cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
    const fs::path go = root_ / "go", held = root_ / "go.held";
    for (const Case& c : cases) {
        std::string name = strsignal(c.sig);
        if (c.through_console) name.append(" through the console launcher");
        // Earlier outputs of the same names, which a stopped run must keep.
        for (const char* f : {"long.mpv.part", "long.wav.part"}) fs::remove(root_ / "work" / f);
        for (const char* f : {"long.mpv", "long.wav"})
            std::ofstream(root_ / "work" / f) << "the earlier " << f;
        // The run is held once it has written its first bytes, until the signal is taken.
        fs::remove(go);
        fs::remove(held);
        Process p = StartProgram("/usr/bin/env",
                                 WithShim(HeldOnceWritten(root_ / "work" / "long.mpv.part", 0, go),
                                          c.through_console ? console : NOL_BINARY_DIR "/bin/nolw",
                                          {"-batch", "long.avi"}),
                                 root_ / "work");
        const fs::path& said_in = c.through_console ? p.out : p.err;
        ASSERT_TRUE(AppearsWithin(held, 120s)) << name << ReadAll(p.err);
        kill(p.pid, c.sig);
        ASSERT_TRUE(Shows(said_in, ": stopping ...", 60s)) << name << ReadAll(said_in);
        std::ofstream(go) << "go";
        // The batch rules: an item that was not encoded fails the run.
        EXPECT_EQ(Wait(p, 60s), 1) << name << ReadAll(p.err);
        const std::string said = ReadAll(said_in);
        // The earlier files are kept; the stream written up to there ends well beside them.
        for (const char* f : {"long.mpv", "long.wav"})
            EXPECT_EQ(ReadAll(root_ / "work" / f), std::string("the earlier ") + f) << name;
        const fs::path stream = root_ / "work" / "long.mpv.part";
        ASSERT_TRUE(fs::exists(stream)) << name;
        EXPECT_EQ(StrictDecode(stream), "") << name;
        EXPECT_LT(VideoFrames(stream), 900) << name;
        // No instance is left behind: the next start is the first one.
        EXPECT_FALSE(fs::exists(Socket())) << name;
    }
}

// The picture start codes in what a stream's file holds so far.
int PictureStarts(const fs::path& stream) {
    const std::string bytes = ReadAll(stream);
    const std::string code("\0\0\1\0", 4);
    int n = 0;
    for (size_t at = bytes.find(code); at != std::string::npos; at = bytes.find(code, at + 4)) ++n;
    return n;
}

// What a message says a stopped stream holds ("<NAME> holds the first N seconds.") against the
// pictures in it (at 29.97 frame/s): the seconds rounded down to a tenth, never more than the
// stream holds, and less by under a tenth and a picture; empty when they agree.
std::string SecondsDisagree(const std::string& said, const fs::path& stream) {
    const std::string mark = stream.string() + "> holds the first ";
    const size_t at = said.find(mark);
    if (at == std::string::npos) return "no figure for " + stream.string() + " in: " + said;
    const double seconds = std::atof(said.c_str() + at + mark.size());
    const double holds = VideoFrames(stream) * 1001.0 / 30000.0;
    if (seconds <= holds + 1e-6 && seconds > holds - 0.1 - 1001.0 / 30000.0) return "";
    return "said " + std::to_string(seconds) + " s while the stream holds " +
           std::to_string(holds) + " s: " + said;
}

// A stopped run whose output had no earlier file says what the stream at its name holds (its
// pictures, not those of the last progress report), and places no stream that holds no picture.
TEST_F(NolwRun, AStoppedRunSaysWhatStandsAtTheName) {
    Clip(root_ / "work" / "long.avi", "352x240", 30);
    const fs::path stream = root_ / "work" / "long.mpv";
    const fs::path part = root_ / "work" / "long.mpv.part";
    // Stopped once a second and a half of pictures is written (most of it after the first
    // progress report): the prefix takes the name and is named with what it holds.
    {
        Process p = StartProgram("/usr/bin/env",
                                 WithShim(StopOnceWritten(part, 45, SIGINT),
                                          NOL_BINARY_DIR "/bin/nolw", {"-batch", "long.avi"}),
                                 root_ / "work");
        EXPECT_EQ(Wait(p, 60s), 1) << ReadAll(p.err);
        const std::string said = ReadAll(p.err);
        ASSERT_NE(said.find("commit shim: write done"), std::string::npos) << said;
        ASSERT_TRUE(fs::exists(stream)) << said;
        EXPECT_EQ(StrictDecode(stream), "");
        EXPECT_GE(PictureStarts(stream), 45) << said;
        EXPECT_NE(said.find("long.mpv> holds the first "), std::string::npos) << said;
        EXPECT_NE(said.find(" seconds."), std::string::npos) << said;
        EXPECT_EQ(SecondsDisagree(said, stream), "");
    }
    // Stopped as soon as the temporary file is there (as it is made, after its first write, once
    // it holds a picture): a stream at the name holds a picture, else nothing stands there and
    // the message says so.
    const std::string sigint = "NOL_SHIM_NEW=signal:" + std::to_string(SIGINT);
    const std::vector<std::string> moments[] = {
        {"NOL_SHIM_CALL=create", "NOL_SHIM_PATH=" + part.string(), sigint},
        {"NOL_SHIM_CALL=write", "NOL_SHIM_PATH=" + part.string(), sigint},
        StopOnceWritten(part, 1, SIGINT),
    };
    for (int round = 0; round < 3; ++round) {
        for (const fs::directory_entry& e : fs::directory_iterator(root_ / "work"))
            if (e.path().filename() != "long.avi") fs::remove(e.path());
        Process p = StartProgram(
            "/usr/bin/env",
            WithShim(moments[round], NOL_BINARY_DIR "/bin/nolw", {"-batch", "long.avi"}),
            root_ / "work");
        EXPECT_EQ(Wait(p, 60s), 1) << ReadAll(p.err);
        const std::string said = ReadAll(p.err);
        ASSERT_NE(said.find("commit shim: "), std::string::npos) << round << said;
        if (fs::exists(stream)) {
            EXPECT_GT(VideoFrames(stream), 0) << round << " " << fs::file_size(stream) << said;
            EXPECT_NE(said.find("long.mpv> holds the first "), std::string::npos) << said;
            EXPECT_EQ(SecondsDisagree(said, stream), "");
        } else {
            EXPECT_NE(said.find("long.mpv> was not made."), std::string::npos) << said;
            EXPECT_FALSE(fs::exists(part)) << said;
        }
    }
}

// A stream stopped past ten seconds is said with the seconds it holds, rounded down to a tenth:
// never more than it holds (11.5 s is not "the first 12 seconds"), and not a whole second less
// (within a tenth and a picture).
TEST_F(NolwRun, AStopPastTenSecondsSaysTheTenthsTheStreamHolds) {
    Clip(root_ / "work" / "long.avi", "64x48", 60);
    const fs::path stream = root_ / "work" / "long.mpv";
    const fs::path part = root_ / "work" / "long.mpv.part";
    // Two stops, at other moments past 300 pictures: a figure rounded to the whole second is
    // more than the stream holds, or two tenths less, at one of them at least (unless both fall
    // in the first fifth of a second).
    for (int pictures : {310, 335}) {
        SCOPED_TRACE(pictures);
        for (const fs::directory_entry& e : fs::directory_iterator(root_ / "work"))
            if (e.path().filename() != "long.avi") fs::remove(e.path());
        Process p = StartProgram("/usr/bin/env",
                                 WithShim(StopOnceWritten(part, pictures, SIGINT),
                                          NOL_BINARY_DIR "/bin/nolw", {"-batch", "long.avi"}),
                                 root_ / "work");
        EXPECT_EQ(Wait(p, 60s), 1) << ReadAll(p.err);
        const std::string said = ReadAll(p.err);
        ASSERT_NE(said.find("commit shim: write done"), std::string::npos) << said;
        ASSERT_TRUE(fs::exists(stream)) << said;
        EXPECT_GE(PictureStarts(stream), pictures) << said;
        const std::string mark = stream.string() + "> holds the first ";
        const size_t at = said.find(mark);
        ASSERT_NE(at, std::string::npos) << said;
        const double seconds = std::atof(said.c_str() + at + mark.size());
        const double holds = VideoFrames(stream) * 1001.0 / 30000.0;
        EXPECT_GT(holds, 10.0) << said;
        EXPECT_LE(seconds, holds + 1e-6) << said;
        EXPECT_GT(seconds, holds - 0.2) << "the stream holds " << holds << " s: " << said;
    }
}

TEST_F(NolwRun, WatchedFolderFeedsEncodes) {
    const fs::path watched = root_ / "work" / "in";
    fs::create_directory(watched);
    Clip(root_ / "other" / "moved.avi");
    Process first = Start({"-verbose", "-w", "in", "-wait", "0"}, root_ / "work");
    ASSERT_TRUE(Shows(first.out, "entered watch thread...", 60s)) << ReadAll(first.err);

    // A finished file moved in, and one written in place (encoded once its writer closed it).
    fs::rename(root_ / "other" / "moved.avi", watched / "moved.avi");
    Clip(watched / "written.avi");
    EXPECT_TRUE(AppearsWithin(watched / "moved.mpv", 120s)) << ReadAll(first.out);
    EXPECT_TRUE(AppearsWithin(watched / "written.mpv", 120s)) << ReadAll(first.out);

    // A stop signal ends the program; the watch ends with it.
    kill(first.pid, SIGTERM);
    EXPECT_EQ(Wait(first), 0) << ReadAll(first.err);
    for (const char* name : {"moved.mpv", "written.mpv"}) {
        EXPECT_EQ(StrictDecode(watched / name), "") << name;
        EXPECT_EQ(VideoFrames(watched / name), 60) << name;
    }
    // Each file once: the log names each arrival once.
    const std::string log = ReadAll(first.out);
    for (const char* name : {"moved.avi", "written.avi"}) {
        const std::string line = "Video file: " + (watched / name).string();
        const size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << name;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << name;
    }
    // What the encodes wrote into the folder is not taken as a new source.
    for (const char* name : {"moved.mpv", "moved.wav", "written.mpv", "written.wav"})
        EXPECT_EQ(log.find("Video file: " + (watched / name).string()), std::string::npos) << name;
}

// However the program ends, no thread of it is still ending when it exits. Run with a library
// that holds every thread the program cannot join (Qt's own) at its end until the process
// deletes a thread key: such a thread still ending when the key it needs goes (Qt deletes its
// per-thread key as the process exits) would lose what it frees there.
TEST_F(NolwRun, NoThreadIsStillEndingWhenTheProgramEnds) {
    const fs::path work = root_ / "work";
    fs::create_directory(work / "in");
    Clip(work / "clip.avi", "176x120", 1);
    Clip(root_ / "other" / "watched.avi", "176x120", 1);
    Clip(work / "long.avi", "352x240", 30);
    std::ofstream(work / "text.mov") << "This is a text file, not a movie.\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string preload = std::string("LD_PRELOAD=") + NOL_THREAD_END_SHIM;
    // (a sanitized build's runtime must otherwise come first in the library list)
    const std::string asan_options =
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const Process&)> end;  // how the run is ended (none: it ends itself)
        int status;
        std::vector<std::string> shim = {};  // the commit shim's settings, when it is loaded
    };
    const Case cases[] = {
        {"a batch that encodes", {"-batch", "clip.avi"}, nullptr, 0},
        {"a batch that refuses its file", {"-batch", "text.mov"}, nullptr, 1},
        // (stopped by the commit shim once the stream holds a picture, whatever the speed)
        {"a batch stopped by a signal",
         {"-batch", "long.avi"},
         nullptr,
         1,
         StopOnceWritten(work / "long.mpv.part", 1, SIGINT)},
        {"a watch that encoded, ended by a signal",
         {"-verbose", "-w", "in", "-wait", "0"},
         [&](const Process& p) {
             ASSERT_TRUE(Shows(p.out, "entered watch thread...", 60s)) << ReadAll(p.err);
             fs::rename(root_ / "other" / "watched.avi", work / "in" / "watched.avi");
             ASSERT_TRUE(AppearsWithin(work / "in" / "watched.mpv", 120s)) << ReadAll(p.out);
             kill(p.pid, SIGTERM);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{preload, asan_options, NOL_BINARY_DIR "/bin/nolw"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.shim.empty())
            args = WithShim(c.shim, NOL_BINARY_DIR "/bin/nolw", c.args, NOL_THREAD_END_SHIM);
        const Process p = StartProgram("/usr/bin/env", args, work);
        if (c.end) c.end(p);
        EXPECT_EQ(Wait(p), c.status) << ReadAll(p.err);
        const std::string err = ReadAll(p.err);
        EXPECT_NE(err.find("thread end shim: loaded"), std::string::npos) << err;
        EXPECT_EQ(err.find("was still ending when key"), std::string::npos) << err;
        EXPECT_EQ(err.find("threads still running"), std::string::npos) << err;
        EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
        if (!c.shim.empty()) {
            EXPECT_NE(err.find("commit shim: write done"), std::string::npos) << err;
        }
    }
}

// ---- The watch folder: one source's outputs are never another's ----

// Within a watch a file never replaces what the encode of another file wrote: a movie of the same
// name but another kind is refused and logged with both names; a new version of the same file
// replaces its own outputs.
TEST_F(NolwRun, AWatchedFileNeverReplacesTheOutputsOfAnother) {
    const fs::path in = root_ / "work" / "in";
    fs::create_directory(in);
    Clip(root_ / "other" / "a.avi", "64x48", 1);
    Clip(root_ / "other" / "a.mov", "64x48", 1);
    Process p = Start({"-verbose", "-w", "in", "-wait", "0"}, root_ / "work");
    ASSERT_TRUE(Shows(p.out, "entered watch thread...", 60s)) << ReadAll(p.err);
    // An encode of a.avi has ended: a stream other than `earlier` and the audio are in place,
    // nothing waits under a temporary name (the audio is put in place last).
    const auto encoded = [&](const std::string& earlier) {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(in / "a.wav") && !fs::exists(in / "a.wav.part") &&
                !fs::exists(in / "a.mpv.part") && fs::exists(in / "a.mpv") &&
                ReadAll(in / "a.mpv") != earlier)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    fs::copy_file(root_ / "other" / "a.avi", in / "a.avi");
    ASSERT_TRUE(encoded("")) << ReadAll(p.out);
    const std::string video = ReadAll(in / "a.mpv"), audio = ReadAll(in / "a.wav");
    ASSERT_FALSE(video.empty());

    fs::copy_file(root_ / "other" / "a.mov", in / "a.mov");
    const std::string refusal = "Not encoded: <" + (in / "a.mov").string() +
                                ">: its video output <" + (in / "a.mpv").string() +
                                "> was written by the encode of <" + (in / "a.avi").string() +
                                "> in this watch";
    EXPECT_TRUE(Shows(p.out, refusal, 60s)) << ReadAll(p.out);
    EXPECT_TRUE(ReadAll(in / "a.mpv") == video) << "a.mpv was replaced";
    EXPECT_TRUE(ReadAll(in / "a.wav") == audio) << "a.wav was replaced";
    EXPECT_EQ(ReadAll(p.out).find(">> Video file: " + (in / "a.mov").string()), std::string::npos);

    // A new version of a.avi moved in is encoded again over its own outputs.
    Clip(root_ / "other" / "a.avi", "176x120", 1);
    fs::rename(root_ / "other" / "a.avi", in / "a.avi");
    EXPECT_TRUE(encoded(video)) << ReadAll(p.out);
    kill(p.pid, SIGTERM);
    EXPECT_EQ(Wait(p), 0) << ReadAll(p.err);
    EXPECT_EQ(StrictDecode(in / "a.mpv"), "");
    EXPECT_FALSE(ReadAll(in / "a.mpv") == video) << "the new a.avi was not encoded";
}

// An item of a hand-written list: an elementary stream with a WAVE file (the audio is written
// first), its sources and outputs as given.
std::string ListItem(const std::string& title, const std::string& source, const std::string& video,
                     const std::string& audio, const std::string& vaf = "") {
    std::ostringstream s;
    s << "[item]\ntitle=" << title << "\nvid_file0=" << video << "\nvid_file1=" << video
      << "\naud_file=" << audio << "\n";
    if (!vaf.empty()) s << "vi_file=" << vaf << "\nvi_file_enable=1\n";
    s << "xe_exec_mode=0\nve_exec_mode=0\nve_CBR_brate_avg_idx=6000\nve_ofs_lines=0\n"
         "ae_exec_mode=2\nae_sample_freq=48000\nxe_file_enable=1\nae_file_enable=1\n\n[file]\n"
      << "vid.path=" << source << "\n"
      << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=60060/30000\n"
         "vid.frate=30000/1001\nvid.width=352\nvid.step=704\nvid.height=240\nvid.origin=2\n"
         "vid.format=2\nvid.out_p=240240\naud.samples_per_sec=48000\naud.channels=2\n"
         "aud.length=96096\naud.out_p=96096\n\n";
    return s.str();
}

// Before a batch starts, every output of every item is compared with every file the run reads
// (the list, the sources, the registry files, the log) and with the other outputs: a clash
// refuses the batch before anything is written, naming both files.
TEST_F(NolwRun, OutputsThatClashWithWhatTheRunReadsRefuseTheBatch) {
    const fs::path work = root_ / "work";
    const std::string a = Clip(work / "a.avi", "64x48", 1).string();
    const std::string b = Clip(work / "b.avi", "64x48", 1).string();
    Clip(work / "a.mov", "64x48", 1);
    const std::string list = (work / "job.ecl").string();
    const std::string hklm = (root_ / "reg" / "HKLM.reg").string();
    const std::string hkcu = (root_ / "reg" / "HKCU.reg").string();
    const std::string hkcr = (root_ / "reg" / "HKCR.reg").string();
    std::ofstream(hkcu) << "; NOL registry hive, format 1\n";
    const std::string w = work.string() + "/";
    // An item's text with `lines` added after `mark` ("[item]\n" or "[file]\n").
    auto with = [](std::string item, const std::string& mark, const std::string& lines) {
        return item.insert(item.find(mark) + mark.size(), lines);
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;  // with "-ecl job.ecl" when `items` is given
        std::string items;
        std::string survivor;  // a file that must keep its content
        const char* message;
    };
    const Case cases[] = {
        {"video output is the list",
         {},
         ListItem("one", a, list, w + "a.wav"),
         list,
         "is the same file as the encode list"},
        {"audio output is the list",
         {},
         ListItem("one", a, w + "a.mpv", list),
         list,
         "is the same file as the encode list"},
        {"video information file is the list",
         {},
         ListItem("one", a, w + "a.mpv", w + "a.wav", list),
         list,
         "is the same file as the encode list"},
        {"output is the machine registry file",
         {},
         ListItem("one", a, hklm, w + "a.wav"),
         hklm,
         "the registry file of the settings"},
        {"audio output is the user registry file",
         {},
         ListItem("one", a, w + "a.mpv", hkcu),
         hkcu,
         "the registry file of the settings"},
        {"video information file is the classes registry file",
         {},
         ListItem("one", a, w + "a.mpv", w + "a.wav", hkcr),
         hkcr,
         "the registry file of the settings"},
        {"pulldown information file is the item's source",
         {},
         with(ListItem("one", a, w + "a.mpv", w + "a.wav"), "[item]\n",
              "i32_file=" + a + "\nve_i32_file_enable=1\n"),
         a,
         "item 1 \"one\"'s source"},
        {"audio output is a clip's own audio source",
         {},
         with(ListItem("one", a, w + "a.mpv", w + "tone.wav"), "[file]\n",
              "aud.path=" + w + "tone.wav\naud.guid={C4A71434-A6B2-4786-A440-C0702369916A}\n"),
         w + "tone.wav",
         "item 1 \"one\"'s audio source"},
        {"an item's output is the next item's source",
         {},
         ListItem("one", a, b, w + "a.wav") + ListItem("two", b, w + "b.mpv", w + "b.wav"),
         b,
         "item 2 \"two\"'s source"},
        {"two items of a list name one output",
         {},
         ListItem("one", a, w + "same.mpv", w + "a.wav") +
             ListItem("two", b, w + "same.mpv", w + "b.wav"),
         w + "same.mpv",
         "two items must not write one file"},
        {"two files of the command line give one output",
         {"-batch", "a.avi", "a.mov"},
         "",
         w + "a.mpv",
         "two items must not write one file"},
        {"an item writes a list the command line loaded before its own",
         {"-batch", "first.ecl", "job.ecl"},
         ListItem("two", b, w + "first.ecl", w + "b.wav"),
         w + "first.ecl",
         "is the same file as the encode list"},
    };
    std::ofstream(work / "first.ecl") << "; Veltrane Encoder Lumo -- Encoder Control List\n\n"
                                      << ListItem("one", a, w + "one.mpv", w + "a.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (!c.items.empty()) {
            std::ofstream(list) << "; Veltrane Encoder Lumo -- Encoder Control List\n\n" << c.items;
            if (args.empty()) args = {"-batch", "-ecl", "job.ecl"};
        }
        if (!fs::exists(c.survivor)) std::ofstream(c.survivor) << "an earlier file";
        const std::string before = ReadAll(c.survivor);
        fs::remove(work / "a.wav");
        Process p;
        EXPECT_EQ(RunToEnd(args, work, &p), 1);
        EXPECT_EQ(ReadAll(c.survivor), before);
        const std::string said = ReadAll(p.out) + ReadAll(p.err);
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        // Nothing of the batch was written.
        EXPECT_FALSE(fs::exists(work / "a.wav")) << said;
        fs::remove(w + "same.mpv");
        fs::remove(w + "a.mpv");
    }
}

// The log the options name is checked before anything is written to it: a log that is a file the
// run reads (a source under another name, the encode list) refuses the batch with both names and
// gets not even the program's start-up lines.
TEST_F(NolwRun, ALogThatIsAFileTheRunReadsGetsNoLine) {
    const fs::path work = root_ / "work";
    const std::string clip = Clip(work / "clip.avi", "64x48", 1).string();
    const std::string linked = (work / "clip.log").string();
    ASSERT_EQ(::link(clip.c_str(), linked.c_str()), 0);
    const std::string list = (work / "job.ecl").string();
    std::ofstream(list) << "; Veltrane Encoder Lumo -- Encoder Control List\n\n"
                        << ListItem("one", clip, (work / "one.mpv").string(),
                                    (work / "one.wav").string());
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> args;
        std::string read;  // the file the log is
    };
    const Case cases[] = {
        {"a source under another name", linked, {"-batch", "clip.avi"}, clip},
        {"the encode list", list, {"-batch", "-ecl", "job.ecl"}, list},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTo(c.log);
        const std::string before = ReadAll(c.read);
        Process p;
        EXPECT_EQ(RunToEnd(c.args, work, &p), 1);
        EXPECT_TRUE(ReadAll(c.read) == before) << c.read << " changed";
        const std::string said = ReadAll(p.out) + ReadAll(p.err);
        EXPECT_NE(said.find("the log <" + c.log + "> is the same file as"), std::string::npos)
            << said;
        EXPECT_NE(said.find("<" + c.read + ">"), std::string::npos) << said;
        for (const char* name : {"clip.mpv", "one.mpv"}) EXPECT_FALSE(fs::exists(work / name));
    }
}

// A path that cannot be held is refused with its length: never cut to another file's name. A
// source too long, and a source that fits whose output does not (its extension is longer).
TEST_F(NolwRun, APathTooLongIsRefusedNotCut) {
    Options("\"video1ext\"=sz:\"mpvideo\"\n\"video2ext\"=sz:\"mpvideo\"\n");
    // A folder whose clip.avi is `length` characters long.
    auto folder = [&](size_t length) {
        fs::path deep = root_ / "work";
        const size_t wanted = length - std::string("/clip.avi").size();
        while (deep.string().size() + 61 < wanted) deep /= std::string(60, 'd');
        deep /= std::string(wanted - deep.string().size() - 1, 'e');
        fs::create_directories(deep);
        return deep;
    };
    struct Case {
        const char* name;
        size_t source_length;
        const char* refused;  // the file the refusal names
    };
    const Case cases[] = {
        {"a source too long", 270, "clip.avi"},
        {"an output too long", 257, "clip.mpvideo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path deep = folder(c.source_length);
        const fs::path clip = Clip(deep / "clip.avi", "64x48", 1);
        ASSERT_EQ(clip.string().size(), c.source_length);
        Process p;
        EXPECT_EQ(RunToEnd({"-batch", clip.string()}, root_ / "work", &p), 1);
        const std::string said = ReadAll(p.out) + ReadAll(p.err);
        const std::string refused = (deep / c.refused).string();
        std::ostringstream expected;
        expected << "<" << refused << ">" << (refused == clip.string() ? ": the path" : "")
                 << " is " << refused.size() << " characters long";
        EXPECT_NE(said.find(expected.str()), std::string::npos) << said;
        // Nothing was written, under the whole name or a cut one.
        std::string written;
        for (const auto& e : fs::directory_iterator(deep))
            if (e.path() != clip) written += e.path().filename().string() + " ";
        EXPECT_EQ(written, "") << said;
    }
}

// ---- A second start: its batch checked as the program's own, its command line, its folder ----

// A batch handed to a running window is checked as the program's own batch is, before anything is
// written: every output against the list, the sources, the registry files and each other. The
// refusal, naming both files, and the failure status reach the sender.
TEST_F(NolwRun, AHandedOverBatchGetsTheWholeListCheck) {
    const fs::path work = root_ / "work";
    const std::string a = Clip(work / "a.avi", "64x48", 1).string();
    const std::string b = Clip(work / "b.avi", "64x48", 1).string();
    Clip(work / "a.mov", "64x48", 1);
    const std::string list = (work / "job.ecl").string();
    const std::string w = work.string() + "/";
    struct Case {
        const char* name;
        std::string items;  // of job.ecl; none: the arguments are "a.avi a.mov"
        std::string survivor;
        const char* message;
    };
    const Case cases[] = {
        {"video output is the list", ListItem("one", a, list, w + "a.wav"), list,
         "is the same file as the encode list"},
        {"video information file is the list", ListItem("one", a, w + "a.mpv", w + "a.wav", list),
         list, "is the same file as the encode list"},
        {"an item's output is the next item's source",
         ListItem("one", a, b, w + "a.wav") + ListItem("two", b, w + "b.mpv", w + "b.wav"), b,
         "item 2 \"two\"'s source"},
        {"two items of a list name one output",
         ListItem("one", a, w + "same.mpv", w + "a.wav") +
             ListItem("two", b, w + "same.mpv", w + "b.wav"),
         w + "same.mpv", "two items must not write one file"},
        {"two files of the command line give one output", "", w + "a.mpv",
         "two items must not write one file"},
    };
    // A person's window, idle.
    Process first = Start({}, work);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(first.err);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-batch", "a.avi", "a.mov"};
        if (!c.items.empty()) {
            std::ofstream(list) << "; Veltrane Encoder Lumo -- Encoder Control List\n\n" << c.items;
            args = {"-batch", "-ecl", "job.ecl"};
        }
        if (!fs::exists(c.survivor)) std::ofstream(c.survivor) << "an earlier file";
        const std::string before = ReadAll(c.survivor);
        Process sender;
        EXPECT_EQ(RunToEnd(args, work, &sender), 1) << ReadAll(sender.err);
        EXPECT_TRUE(ReadAll(c.survivor) == before) << c.survivor << " changed";
        // Said to the sender, on its own standard error.
        EXPECT_NE(ReadAll(sender.err).find(c.message), std::string::npos) << ReadAll(sender.err);
        EXPECT_FALSE(fs::exists(work / "a.wav"));
        fs::remove(w + "same.mpv");
        fs::remove(w + "a.mpv");
    }
    // The window stays, and a sound batch handed to it still encodes.
    EXPECT_EQ(Wait(first, 1s), -1) << ReadAll(first.err);
    EXPECT_EQ(RunToEnd({"-batch", "b.avi"}, work), 0);
    EXPECT_TRUE(fs::exists(work / "b.mpv"));
    kill(first.pid, SIGTERM);
    EXPECT_EQ(Wait(first), 0) << ReadAll(first.err);
}

// A window that nobody could see refuses the start with a failure status before anything is done,
// and leaves no program running.
TEST_F(NolwRun, AStartThatCannotBeTakenEndsAtOnceSayingWhy) {
    const fs::path work = root_ / "work";
    Clip(work / "s.avi", "64x48", 1);
    // No display and no window system named: the window could never be seen or closed.
    Process p = StartProgram("/usr/bin/env",
                             {"-u", "QT_QPA_PLATFORM", NOL_BINARY_DIR "/bin/nolw", "s.avi"}, work);
    EXPECT_EQ(Wait(p, 60s), 1);
    EXPECT_NE(ReadAll(p.err).find("nolw: there is no display to show the window on"),
              std::string::npos)
        << ReadAll(p.err);
    // A batch needs none.
    p = StartProgram("/usr/bin/env",
                     {"-u", "QT_QPA_PLATFORM", NOL_BINARY_DIR "/bin/nolw", "-batch", "s.avi"},
                     work);
    EXPECT_EQ(Wait(p), 0) << ReadAll(p.err);
    EXPECT_TRUE(fs::exists(work / "s.mpv"));
}

// The folder of the instance's socket: something in the way at the socket's name is named with
// what it is and left alone; a runtime folder too long for a socket's path gives way to a short
// private folder of the user's.
TEST_F(NolwRun, TheInstanceFolderIsNamedOrReplacedWhenItCannotServe) {
    const fs::path work = root_ / "work";
    Clip(work / "s.avi", "64x48", 1);
    fs::create_directory(Socket());
    Process p;
    EXPECT_EQ(RunToEnd({"-batch", "s.avi"}, work, &p), 1);
    EXPECT_NE(ReadAll(p.err).find(Socket().string() + ": a folder is in the way there"),
              std::string::npos)
        << ReadAll(p.err);
    EXPECT_TRUE(fs::is_directory(Socket()));
    fs::remove(Socket());

    std::string runtime = (root_ / "r").string();
    runtime += std::string(110 - runtime.size(), 'x');
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path tmp = root_ / "t";
    fs::create_directory(tmp);
    p = StartProgram("/usr/bin/env",
                     {"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + tmp.string(),
                      NOL_BINARY_DIR "/bin/nolw", "-batch", "s.avi"},
                     work);
    EXPECT_EQ(Wait(p), 0) << ReadAll(p.err);
    EXPECT_TRUE(fs::exists(work / "s.mpv"));
    const fs::path fallback = tmp / ("nolw-" + std::to_string(getuid()));
    struct stat st {};
    ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

// A log the options name that is no regular file (a FIFO nobody reads, a folder) is
// never opened in a way that waits, and is named as what it is; one that cannot be opened is
// named with the cause in words. The batch runs with its lines on standard output.
TEST_F(NolwRun, ALogThatIsNoRegularFileNeverHoldsTheBatch) {
    const fs::path work = root_ / "work";
    Clip(work / "s.avi", "64x48", 1);
    const std::string fifo = (root_ / "other" / "log.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string log;
        std::string said;
    };
    const Case cases[] = {
        {fifo, "The log " + fifo + " is a FIFO, not a regular file"},
        {(root_ / "other").string(), "The log " + (root_ / "other").string() + " is a folder"},
        {(root_ / "gone" / "x.log").string(), "The log " + (root_ / "gone" / "x.log").string() +
                                                  " cannot be opened (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        LogTo(c.log);
        fs::remove(work / "s.mpv");
        Process p;
        p = Start({"-batch", "s.avi"}, work);
        EXPECT_EQ(Wait(p, 60s), 0) << ReadAll(p.err);
        EXPECT_NE(ReadAll(p.err).find(c.said), std::string::npos) << ReadAll(p.err);
        EXPECT_NE(ReadAll(p.out).find("Started at"), std::string::npos) << ReadAll(p.out);
        EXPECT_TRUE(fs::exists(work / "s.mpv"));
    }
}

// A log option that is refused, or whose file cannot be opened, is said once (on standard error,
// as its box says it without a display), not again as a line of standard output or of the box.
TEST_F(NolwRun, ALogThatIsRefusedIsSaidOnce) {
    const fs::path work = root_ / "work";
    Clip(work / "s.avi", "64x48", 1);
    const std::string fifo = (root_ / "other" / "log.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The window's instance lock: a file no program writes, whether a window runs or not.
    const std::string lock = (root_ / "run" / "NOL-Lumo.lock").string();
    struct Case {
        std::string log;
        std::string said;  // the words said once
        int status;
    };
    const Case cases[] = {
        {lock, "nothing is written to the log, and its lines go to standard output.", 0},
        {(work / "s.avi").string(), "which is read for this run: nothing is written to the log.",
         1},
        {fifo, "is a FIFO, not a regular file: it is not written", 0},
        {(root_ / "gone" / "x.log").string(), "cannot be opened (No such file or directory)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        LogTo(c.log);
        fs::remove(work / "s.mpv");
        fs::remove(work / "s.wav");
        Process p;
        EXPECT_EQ(RunToEnd({"-batch", "s.avi"}, work, &p), c.status) << ReadAll(p.err);
        const std::string said = ReadAll(p.out) + ReadAll(p.err);
        int times = 0;
        for (size_t at = said.find(c.said); at != std::string::npos; at = said.find(c.said, at + 1))
            ++times;
        EXPECT_EQ(times, 1) << said;
        EXPECT_NE(ReadAll(p.err).find(c.said), std::string::npos) << said;
        EXPECT_NE(ReadAll(p.out).find("Started at"), std::string::npos) << said;
    }
}

// A reader of the program's output that goes away (a pipe into "grep -m1") never stops the
// encode half-committed: the program, and the console launcher, run to the end and commit both
// outputs under their names.
TEST_F(NolwRun, AClosedOutputNeverStopsTheEncode) {
    const fs::path work = root_ / "work";
    Clip(work / "long.avi", "352x240", 8);
    const std::string env =
        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "
        "XDG_RUNTIME_DIR='" +
        (root_ / "run").string() + "' NOL_REGISTRY_DIR='" + (root_ / "reg").string() + "' ";
    for (const char* program : {"nolw", "nolw-console"}) {
        SCOPED_TRACE(program);
        for (const char* f : {"long.mpv", "long.wav", "status"}) fs::remove(work / f);
        const std::string line =
            Shell("cd '" + work.string() + "' && ( " + env + NOL_BINARY_DIR "/bin/" + program +
                  " -batch long.avi 2>/dev/null; echo $? >status ) | grep -m1 'Encoding started'");
        EXPECT_NE(line.find("Encoding started"), std::string::npos) << line;
        EXPECT_EQ(ReadAll(work / "status"), "0\n");
        for (const char* f : {"long.mpv", "long.wav"}) EXPECT_TRUE(fs::exists(work / f)) << f;
        for (const char* f : {"long.mpv.part", "long.wav.part"})
            EXPECT_FALSE(fs::exists(work / f)) << f;
        EXPECT_EQ(StrictDecode(work / "long.mpv"), "");
    }
}

// The console launcher killed outright takes its program with it the orderly way: the encode
// stops with a valid prefix and no instance is left holding the next start.
TEST_F(NolwRun, AKilledConsoleEndsItsProgramInOrder) {
    const fs::path work = root_ / "work";
    Clip(work / "long.avi", "352x240", 30);
    Process p = StartProgram(NOL_BINARY_DIR "/bin/nolw-console", {"-batch", "long.avi"}, work);
    ASSERT_TRUE(Shows(p.out, "Encoding started", 60s)) << ReadAll(p.out);
    // The program the launcher started: the one nolw whose folder is `work`.
    const auto programs_in = [&work] {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
            const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
            if (!ec && exe == fs::path(NOL_BINARY_DIR "/bin/nolw") && cwd == work)
                found.push_back(pid_t(std::stoi(name)));
        }
        return found;
    };
    ASSERT_EQ(programs_in().size(), 1u);
    kill(p.pid, SIGKILL);
    Wait(p);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!programs_in().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(programs_in().empty());
    EXPECT_FALSE(fs::exists(Socket()));
    fs::path stream = work / "long.mpv";
    if (!fs::exists(stream)) stream += ".part";
    ASSERT_TRUE(fs::exists(stream));
    EXPECT_EQ(StrictDecode(stream), "");
    EXPECT_LT(VideoFrames(stream), 900);
}

// ---- A batch handed over: its names, its stop, its answer; sources that would wait; displays ----

// A list handed to a window that runs in another folder is read as its sender reads it: every
// relative name in it (outputs and sources) is the sender's, so an output named as its own
// source is refused as it is without a window, and a relative source is the sender's file. The
// current folder that the options may name for outputs is the sender's too.
TEST_F(NolwRun, AHandedOverListTakesItsNamesInTheSendersFolder) {
    const fs::path work = root_ / "work", other = root_ / "other";
    // A movie of the user's in the window's folder, and a clip of the same name in the sender's.
    Clip(work / "s.avi", "64x48", 1);
    const std::string users_movie = ReadAll(work / "s.avi");
    const std::string s = Clip(other / "s.avi", "64x48", 1).string();
    Clip(other / "only.avi");
    const fs::path list = other / "job.ecl";
    // Outputs of plain files go to "the current folder": the sender's.
    Options("\"output\"=dword:00000001\n");
    Process window = Start({}, work);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);

    // The output "s.avi" is the sender's s.avi, the item's own source.
    std::ofstream(list) << "; Veltrane Encoder Lumo -- Encoder Control List\n\n"
                        << ListItem("one", s, "s.avi", "s.wav");
    Process sender;
    EXPECT_EQ(RunToEnd({"-batch", "-ecl", "job.ecl"}, other, &sender), 1) << ReadAll(sender.err);
    EXPECT_NE(ReadAll(sender.err).find("'s source"), std::string::npos) << ReadAll(sender.err);
    EXPECT_TRUE(ReadAll(work / "s.avi") == users_movie) << "the window folder's s.avi changed";
    for (const fs::path& folder : {work, other}) EXPECT_FALSE(fs::exists(folder / "s.wav"));

    // A relative source and relative outputs: all in the sender's folder.
    std::ofstream(list) << "; Veltrane Encoder Lumo -- Encoder Control List\n\n"
                        << ListItem("two", "only.avi", "two.mpv", "two.wav");
    EXPECT_EQ(RunToEnd({"-batch", "-ecl", "job.ecl"}, other, &sender), 0) << ReadAll(sender.err);
    EXPECT_EQ(StrictDecode(other / "two.mpv"), "");
    EXPECT_EQ(VideoFrames(other / "two.mpv"), 60);
    EXPECT_TRUE(fs::exists(other / "two.wav"));
    for (const char* name : {"two.mpv", "two.wav"}) EXPECT_FALSE(fs::exists(work / name)) << name;

    EXPECT_EQ(RunToEnd({"-batch", "only.avi"}, other, &sender), 0) << ReadAll(sender.err);
    EXPECT_EQ(StrictDecode(other / "only.mpv"), "");
    EXPECT_FALSE(fs::exists(work / "only.mpv"));
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
}

// The sender of a handed-over batch that is stopped (a stop signal, which it relays) or killed
// (it leaves) stops that batch in the window as a stop signal stops the program's own batch:
// the earlier files of its outputs are kept, and the window stays.
TEST_F(NolwRun, AStoppedSenderStopsItsHandedOverBatch) {
    const fs::path work = root_ / "work", other = root_ / "other";
    Clip(other / "long.avi", "352x240", 30);
    Process window = Start({}, work);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        for (const char* f : {"long.mpv.part", "long.wav.part"}) fs::remove(other / f);
        for (const char* f : {"long.mpv", "long.wav"})
            std::ofstream(other / f) << "the earlier " << f;
        const size_t out_from = ReadAll(window.out).size(), err_from = ReadAll(window.err).size();
        Process sender = Start({"-batch", "long.avi"}, other);
        ASSERT_TRUE(ShowsAfter(window.out, out_from, "Encoding started", 60s))
            << ReadAll(window.err);
        kill(sender.pid, sig);
        if (sig == SIGKILL) {
            EXPECT_EQ(Wait(sender, 10s), 128 + SIGKILL);
        } else {
            // The sender waits for the stopped batch's outcome: a failure, as the direct run's.
            EXPECT_EQ(Wait(sender, 60s), 1) << ReadAll(sender.err);
            EXPECT_NE(ReadAll(sender.err).find("SIGTERM: stopping"), std::string::npos)
                << ReadAll(sender.err);
        }
        // The window's encode stops: its stream ends as a valid prefix beside the earlier files.
        ASSERT_TRUE(ShowsAfter(window.err, err_from, "was not finished", 60s))
            << ReadAll(window.err);
        for (const char* f : {"long.mpv", "long.wav"})
            EXPECT_EQ(ReadAll(other / f), std::string("the earlier ") + f) << f;
        const fs::path stream = other / "long.mpv.part";
        ASSERT_TRUE(fs::exists(stream));
        EXPECT_EQ(StrictDecode(stream), "");
        EXPECT_LT(VideoFrames(stream), 900);
        EXPECT_EQ(Wait(window, 1s), -1) << ReadAll(window.err);
    }
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
}

// A stopped sender hears what its batch left: the earlier files kept and no output in place, or
// the stream encoded until the stop standing at a name no file had, and only that.
TEST_F(NolwRun, AStoppedHandOverSaysWhatStandsAtTheNames) {
    const fs::path work = root_ / "work", other = root_ / "other";
    Clip(other / "long.avi", "352x240", 30);
    const fs::path go = root_ / "go", held = root_ / "go.held";
    struct Row {
        bool earlier;  // files stand at the outputs' names before the run
        std::string said, unsaid;
    };
    const Row rows[] = {
        {true, "none of its outputs was put in place", "holds the first"},
        {false, (other / "long.mpv").string() + "> holds the first ",
         "none of its outputs was put in place"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.earlier ? "earlier files" : "no earlier files");
        for (const char* f : {"long.mpv", "long.wav", "long.mpv.part", "long.wav.part"})
            fs::remove(other / f);
        if (r.earlier)
            for (const char* f : {"long.mpv", "long.wav"})
                std::ofstream(other / f) << "the earlier " << f;
        const fs::path part = other / "long.mpv.part";
        fs::remove(go);
        fs::remove(held);
        // The window's run is held once the stream holds 64 KiB, until the sender is stopped.
        Process window = StartProgram(
            "/usr/bin/env",
            WithShim(HeldOnceWritten(part, 64 * 1024, go), NOL_BINARY_DIR "/bin/nolw", {}), work);
        ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
        Process sender = Start({"-batch", "long.avi"}, other);
        ASSERT_TRUE(AppearsWithin(held, 120s)) << ReadAll(window.err);
        kill(sender.pid, SIGTERM);
        ASSERT_TRUE(Shows(window.err, "its sender was stopped", 60s)) << ReadAll(window.err);
        std::ofstream(go) << "go";
        EXPECT_EQ(Wait(sender, 60s), 1) << ReadAll(sender.err);
        const std::string said = ReadAll(sender.err);
        EXPECT_NE(said.find(r.said), std::string::npos) << said;
        EXPECT_EQ(said.find(r.unsaid), std::string::npos) << said;
        if (!r.earlier) {
            EXPECT_EQ(StrictDecode(other / "long.mpv"), "");
            EXPECT_EQ(SecondsDisagree(said, other / "long.mpv"), "");
        }
        kill(window.pid, SIGTERM);
        EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
    }
}

// An output folder renamed during the run: what the run wrote is whole in the renamed folder,
// and the messages say where (never that the bytes are lost). Each row: a file kept there and
// the start of the sentence that names it.
TEST_F(NolwRun, AnOutputFolderRenamedDuringTheRunIsNamedWhereTheBytesAre) {
    const fs::path other = root_ / "other";
    const fs::path folder = other / "d", moved = other / "moved";
    fs::create_directory(folder);
    Clip(folder / "long.avi", "352x240", 30);
    const fs::path part = folder / "long.mpv.part";
    const fs::path go = root_ / "go";
    // Held once the stream holds 64 KiB, until the folder is renamed.
    Process p = StartProgram("/usr/bin/env",
                             WithShim(HeldOnceWritten(part, 64 * 1024, go),
                                      NOL_BINARY_DIR "/bin/nolw", {"-batch", "d/long.avi"}),
                             other);
    ASSERT_TRUE(AppearsWithin(root_ / "go.held", 120s)) << ReadAll(p.err);
    fs::rename(folder, moved);
    std::ofstream(go) << "go";
    EXPECT_EQ(Wait(p), 1) << ReadAll(p.err);
    const std::string said = ReadAll(p.err);
    struct Row {
        const char* kept;
        const char* sentence;
    };
    const Row rows[] = {{"long.mpv.part", "The "}, {"long.wav.part", "the "}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kept);
        const fs::path kept = moved / r.kept;
        ASSERT_TRUE(fs::exists(kept)) << said;
        EXPECT_NE(said.find(r.sentence + std::to_string(fs::file_size(kept)) +
                            " bytes the run wrote are kept in <" + kept.string() + ">"),
                  std::string::npos)
            << said;
    }
    EXPECT_EQ(said.find("are lost"), std::string::npos) << said;
    EXPECT_EQ(StrictDecode(moved / "long.mpv.part"), "");
    EXPECT_FALSE(fs::exists(folder));
}

// The arguments of /usr/bin/env that start nolw with `args` and the commit shim preloaded: when
// `call` is made on `at`, the call waits until the file `go` exists (once "go.held" is made).
std::vector<std::string> HeldAt(const std::string& call, const fs::path& at, const fs::path& go,
                                const std::vector<std::string>& args) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> all = {
        "NOL_SHIM_CALL=" + call, "NOL_SHIM_PATH=" + at.string(), "NOL_SHIM_SKIP=0",
        "NOL_SHIM_OLD=keep", "NOL_SHIM_NEW=", "NOL_SHIM_HOLD=" + go.string(),
        // (a sanitized build's runtime must otherwise come first)
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0",
        "LD_PRELOAD=" NOL_COMMIT_SHIM, NOL_BINARY_DIR "/bin/nolw"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// A batch stopped while it writes its WAVE file ahead of the video (held by the commit shim as
// that file is made, until the stop has come) puts no file at an output's name: what the WAVE
// file holds stays under its temporary name and is said, and the sender of a handed-over batch
// hears that none of its outputs was put in place. Through nolw -batch and through the hand-over
// to a running window, with and without earlier files.
TEST_F(NolwRun, ABatchStoppedWhileItWritesItsWaveFileAheadPutsNothingInPlace) {
    const fs::path work = root_ / "work", other = root_ / "other";
    Clip(other / "long.avi", "352x240", 30);
    const fs::path go = root_ / "go", held = root_ / "go.held";
    const fs::path wave = other / "long.wav", video = other / "long.mpv";
    struct Row {
        bool hand_over;
        bool earlier;
    };
    for (const Row& r : {Row{false, false}, Row{false, true}, Row{true, false}, Row{true, true}}) {
        SCOPED_TRACE(std::string(r.hand_over ? "handed over" : "nolw -batch") +
                     (r.earlier ? ", earlier files" : ", no earlier files"));
        for (const char* f : {"long.mpv", "long.wav", "long.mpv.part", "long.wav.part"})
            fs::remove(other / f);
        if (r.earlier)
            for (const char* f : {"long.mpv", "long.wav"})
                std::ofstream(other / f) << "the earlier " << f;
        fs::remove(go);
        fs::remove(held);
        const std::vector<std::string> hold =
            HeldAt("create", other / "long.wav.part", go,
                   r.hand_over ? std::vector<std::string>{}
                               : std::vector<std::string>{"-batch", "long.avi"});
        Process window, sender;
        if (r.hand_over) {
            window = StartProgram("/usr/bin/env", hold, work);
            ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
            sender = Start({"-batch", "long.avi"}, other);
        } else {
            sender = StartProgram("/usr/bin/env", hold, other);
        }
        ASSERT_TRUE(AppearsWithin(held, 60s)) << ReadAll(sender.err);
        if (r.hand_over) {
            kill(sender.pid, SIGTERM);
            ASSERT_TRUE(Shows(window.err, "its sender was stopped", 60s)) << ReadAll(window.err);
        } else {
            kill(sender.pid, SIGINT);
            ASSERT_TRUE(Shows(sender.err, "SIGINT: stopping", 60s)) << ReadAll(sender.err);
        }
        std::ofstream(go) << "go";
        EXPECT_EQ(Wait(sender, 60s), 1) << ReadAll(sender.err);
        const std::string said = ReadAll(sender.err);
        if (r.hand_over) {
            kill(window.pid, SIGTERM);
            EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
            EXPECT_NE(said.find("none of its outputs was put in place"), std::string::npos) << said;
        }
        // Nothing of the run stands at an output's name.
        for (const fs::path& f : {video, wave}) {
            if (r.earlier) {
                EXPECT_EQ(ReadAll(f), "the earlier " + f.filename().string()) << said;
            } else {
                EXPECT_FALSE(fs::exists(f)) << f << " " << said;
            }
        }
        // What became of the WAVE file is said.
        const fs::path part = other / "long.wav.part";
        if (fs::exists(part)) {
            EXPECT_NE(said.find("<" + wave.string() + "> was not finished: the " +
                                std::to_string(fs::file_size(part)) +
                                " bytes the run wrote are kept in <" + part.string() + ">"),
                      std::string::npos)
                << said;
        } else {
            EXPECT_NE(said.find("<" + wave.string() +
                                "> was not written: the run was stopped before its first sample"),
                      std::string::npos)
                << said;
        }
    }
}

// A stop that comes while a handed-over batch's outputs are put in place (held by the commit
// shim at the sync of the video, before any rename, and at the video's exchange, the first
// rename): the sender hears what stands at each name, and it does: either every earlier file and
// the complete outputs under their temporary names, or every output in place (the stop came too
// late to stop anything).
TEST_F(NolwRun, AStopDuringAHandedOverBatchsCommitSaysWhatStandsAtEachName) {
    const fs::path work = root_ / "work", other = root_ / "other";
    Clip(other / "s.avi");
    const fs::path go = root_ / "go", held = root_ / "go.held";
    for (const char* call : {"fdatasync", "act"}) {
        SCOPED_TRACE(call);
        for (const char* f : {"s.mpv.part", "s.wav.part"}) fs::remove(other / f);
        for (const char* f : {"s.mpv", "s.wav"}) std::ofstream(other / f) << "the earlier " << f;
        fs::remove(go);
        fs::remove(held);
        Process window =
            StartProgram("/usr/bin/env", HeldAt(call, other / "s.mpv.part", go, {}), work);
        ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
        Process sender = Start({"-batch", "s.avi"}, other);
        ASSERT_TRUE(AppearsWithin(held, 60s)) << ReadAll(window.err);
        kill(sender.pid, SIGTERM);
        ASSERT_TRUE(Shows(sender.err, "SIGTERM: stopping", 60s)) << ReadAll(sender.err);
        std::ofstream(go) << "go";
        const int status = Wait(sender, 60s);
        const std::string said = ReadAll(sender.err);
        kill(window.pid, SIGTERM);
        EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
        // (The window takes its sender's stop between events, which wait for the end of the run:
        // the stop reaches the batch once its outputs are in place.)
        const bool kept = ReadAll(other / "s.mpv") == "the earlier s.mpv";
        EXPECT_EQ(status, kept ? 1 : 0) << said;
        for (const char* f : {"s.mpv", "s.wav"}) {
            const fs::path at = other / f, part = other / (std::string(f) + ".part");
            if (kept) {
                EXPECT_EQ(ReadAll(at), std::string("the earlier ") + f) << said;
                EXPECT_NE(said.find("<" + at.string() + ">: the earlier file was left as it was"),
                          std::string::npos)
                    << said;
                EXPECT_NE(said.find(", complete, is kept in <" + part.string() + ">"),
                          std::string::npos)
                    << said;
            } else {
                EXPECT_NE(ReadAll(at), std::string("the earlier ") + f) << said;
                EXPECT_FALSE(fs::exists(part)) << said;
            }
        }
        if (kept) {
            EXPECT_NE(said.find("none of its outputs was put in place"), std::string::npos) << said;
            EXPECT_EQ(StrictDecode(other / "s.mpv.part"), "");
        } else {
            EXPECT_NE(said.find("every output is in place"), std::string::npos) << said;
            EXPECT_EQ(said.find("none of its outputs was put in place"), std::string::npos) << said;
            EXPECT_EQ(StrictDecode(other / "s.mpv"), "");
        }
    }
}

// An output folder taken away during the run: removed with what it held (no other file came to
// the temporary names), or moved with a link to another folder put at its name. What the
// messages say is what happened, and where the run's bytes are is where they really are: a moved
// file is named in the moved folder, and no copy is made through the link.
TEST_F(NolwRun, AnOutputFolderTakenAwayDuringTheRunIsSaidAsItWas) {
    const fs::path other = root_ / "other";
    const fs::path folder = other / "d", moved = other / "moved", elsewhere = other / "elsewhere";
    struct Row {
        const char* name;
        bool link;  // moved, and a link to `elsewhere` put at its name
    };
    for (const Row& r : {Row{"removed", false}, Row{"swapped for a link", true}}) {
        SCOPED_TRACE(r.name);
        for (const fs::path& p : {folder, moved, elsewhere}) fs::remove_all(p);
        fs::create_directory(folder);
        fs::create_directory(elsewhere);
        Clip(folder / "long.avi", "352x240", 30);
        const fs::path part = folder / "long.mpv.part";
        const fs::path go = root_ / "go", held = root_ / "go.held";
        fs::remove(go);
        fs::remove(held);
        // Held once the stream holds 64 KiB, until the folder is taken away.
        Process p = StartProgram("/usr/bin/env",
                                 WithShim(HeldOnceWritten(part, 64 * 1024, go),
                                          NOL_BINARY_DIR "/bin/nolw", {"-batch", "d/long.avi"}),
                                 other);
        ASSERT_TRUE(AppearsWithin(held, 120s)) << ReadAll(p.err);
        if (r.link) {
            fs::rename(folder, moved);
            fs::create_directory_symlink(elsewhere, folder);
        } else {
            fs::remove_all(folder);
        }
        std::ofstream(go) << "go";
        EXPECT_EQ(Wait(p), 1) << ReadAll(p.err);
        const std::string said = ReadAll(p.err);
        EXPECT_EQ(said.find("replaced by another file"), std::string::npos) << said;
        if (r.link) {
            const fs::path kept = moved / "long.mpv.part";
            ASSERT_TRUE(fs::exists(kept)) << said;
            EXPECT_NE(said.find(std::to_string(fs::file_size(kept)) +
                                " bytes the run wrote are kept in <" + kept.string() + ">"),
                      std::string::npos)
                << said;
            EXPECT_EQ(StrictDecode(kept), "");
            // Nothing was copied through the link.
            EXPECT_TRUE(fs::is_empty(elsewhere)) << said;
            EXPECT_EQ(said.find("kept in <" + part.string() + ">"), std::string::npos) << said;
        } else {
            EXPECT_NE(
                said.find("<" + part.string() + "> was removed during the run with its folder"),
                std::string::npos)
                << said;
        }
    }
}

// While the window encodes, a batch handed over is answered at once when it cannot run (its
// files give nothing, or its outputs are refused), and one that must wait for that encode says
// so on its sender's standard error at once.
TEST_F(NolwRun, AHandedOverBatchIsAnsweredAtOnceWhileTheWindowEncodes) {
    const fs::path work = root_ / "work", other = root_ / "other";
    Clip(other / "long.avi", "352x240", 30);
    Clip(work / "x.avi", "64x48", 1);
    Clip(work / "x.mov", "64x48", 1);
    Clip(work / "b.avi", "64x48", 1);
    Process window = Start({}, work);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
    Process running = Start({"-batch", "long.avi"}, other);
    ASSERT_TRUE(Shows(window.out, "Encoding started", 60s)) << ReadAll(window.err);
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"-batch", "nosuch.avi"}, "nosuch.avi gave no item"},
        {{"-batch", "x.avi", "x.mov"}, "two items must not write one file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Process sender = Start(c.args, work);
        EXPECT_EQ(Wait(sender, 60s), 1) << ReadAll(sender.err);
        EXPECT_NE(ReadAll(sender.err).find(c.said), std::string::npos) << ReadAll(sender.err);
        // Answered while the other batch still encodes.
        EXPECT_TRUE(StillRunning(running)) << "the running batch ended first";
    }
    EXPECT_FALSE(fs::exists(work / "x.mpv"));
    Process waiting = Start({"-batch", "b.avi"}, work);
    EXPECT_TRUE(Shows(waiting.err, "waiting for the encode running in the window", 30s))
        << ReadAll(waiting.err);
    EXPECT_TRUE(StillRunning(running)) << "the running batch ended first";
    // The window is stopped: the running batch and the waiting one fail, the window ends.
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(running, 60s), 1) << ReadAll(running.err);
    EXPECT_EQ(Wait(waiting, 60s), 1) << ReadAll(waiting.err);
    Wait(window, 60s);
}

// A source that is no regular file (a FIFO, whose open waits for a writer) is refused before
// anything opens it, naming it, by every door: the program's batch, a list's clip, and a window
// it is handed to (which stays free for the next batch).
TEST_F(NolwRun, AFifoIsRefusedAsASourceWithoutWaiting) {
    const fs::path work = root_ / "work";
    const std::string fifo = (work / "f.avi").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Clip(work / "b.avi", "64x48", 1);
    std::ofstream(work / "job.ecl")
        << "; Veltrane Encoder Lumo -- Encoder Control List\n\n"
        << ListItem("one", fifo, (work / "one.mpv").string(), (work / "one.wav").string());
    for (const auto& args : {std::vector<std::string>{"-batch", "f.avi"},
                             std::vector<std::string>{"-batch", "-ecl", "job.ecl"}}) {
        SCOPED_TRACE(args.back());
        Process p = Start(args, work);
        EXPECT_EQ(Wait(p, 30s), 1) << ReadAll(p.err);
        const std::string said = ReadAll(p.out) + ReadAll(p.err);
        EXPECT_NE(said.find(fifo), std::string::npos) << said;
        EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
    }
    EXPECT_FALSE(fs::exists(work / "one.mpv"));
    EXPECT_FALSE(fs::exists(work / "f.mpv"));
    Process window = Start({}, work);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
    EXPECT_EQ(RunToEnd({"f.avi"}, work), 0);
    Process sender;
    EXPECT_EQ(RunToEnd({"-batch", "f.avi"}, work, &sender), 1) << ReadAll(sender.err);
    EXPECT_NE(ReadAll(sender.err).find("not a regular file"), std::string::npos)
        << ReadAll(sender.err);
    Process next = Start({"-batch", "b.avi"}, work);
    EXPECT_EQ(Wait(next, 60s), 0) << ReadAll(next.err) << ReadAll(window.err);
    EXPECT_EQ(StrictDecode(work / "b.mpv"), "");
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window, 60s), 0) << ReadAll(window.err);
}

// A display that is named but cannot be opened (no server there, or an empty name): a batch
// runs without it, directly and through the console launcher; a window start says why it cannot
// show and ends with a failure.
TEST_F(NolwRun, ABatchRunsWhereTheNamedDisplayCannotBeOpened) {
    const fs::path work = root_ / "work";
    Clip(work / "s.avi", "64x48", 1);
    int number = 90;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    const std::string nowhere = "DISPLAY=:" + std::to_string(number);
    struct Case {
        std::string display;
        const char* program;
    };
    const Case cases[] = {{nowhere, "nolw"}, {"DISPLAY=", "nolw"}, {nowhere, "nolw-console"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display + " " + c.program);
        fs::remove(work / "s.mpv");
        Process p =
            StartProgram("/usr/bin/env",
                         {"-u", "QT_QPA_PLATFORM", c.display,
                          std::string(NOL_BINARY_DIR "/bin/") + c.program, "-batch", "s.avi"},
                         work);
        EXPECT_EQ(Wait(p, 60s), 0) << ReadAll(p.out) << ReadAll(p.err);
        EXPECT_EQ(StrictDecode(work / "s.mpv"), "");
    }
    Process p =
        StartProgram("/usr/bin/env",
                     {"-u", "QT_QPA_PLATFORM", nowhere, NOL_BINARY_DIR "/bin/nolw", "s.avi"}, work);
    EXPECT_EQ(Wait(p, 60s), 1) << ReadAll(p.err);
    EXPECT_NE(ReadAll(p.err).find("nolw: the display cannot be opened"), std::string::npos)
        << ReadAll(p.err);
    EXPECT_FALSE(fs::exists(Socket()));
}

// With no window to keep open, a watch that cannot start (no such folder, or a file named as the
// folder) ends the program at once with a failure status, saying why; nothing is left waiting.
TEST_F(NolwRun, AHeadlessWatchThatCannotStartEndsWithAFailure) {
    const fs::path work = root_ / "work";
    std::ofstream(work / "file") << "not a folder\n";
    struct Case {
        const char* folder;
        std::string said;
    };
    const Case cases[] = {
        {"nowhere", "nolw: the folder " + (work / "nowhere").string() +
                        " cannot be watched: there is no such folder"},
        {"file", "nolw: the watch folder names a file, not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Process p = Start({"-w", c.folder}, work);
        EXPECT_EQ(Wait(p, 60s), 1) << "the watch that cannot start did not end\n" << ReadAll(p.err);
        EXPECT_NE(ReadAll(p.err).find(c.said), std::string::npos) << ReadAll(p.err);
    }
}

// A batch handed over that is refused (two of its items write one file, or its file gives no
// item) fails only its own sender: the batch the window encodes meanwhile for another sender
// ends well, its stream in place.
TEST_F(NolwRun, ARefusedHandOverFailsOnlyItsOwnSender) {
    const fs::path work = root_ / "work", other = root_ / "other";
    Clip(other / "long.avi", "352x240", 30);
    Clip(work / "x.avi", "64x48", 1);
    Clip(work / "x.mov", "64x48", 1);
    Process window = Start({}, work);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
    Process running = Start({"-batch", "long.avi"}, other);
    ASSERT_TRUE(Shows(window.out, "Encoding started", 60s)) << ReadAll(window.err);
    struct Refused {
        std::vector<std::string> args;
        const char* said;
    };
    const Refused senders[] = {
        {{"-batch", "x.avi", "x.mov"}, "two items must not write one file"},
        {{"-batch", "nosuch.avi"}, "nosuch.avi gave no item"},
    };
    for (const Refused& r : senders) {
        Process refused = Start(r.args, work);
        EXPECT_EQ(Wait(refused, 60s), 1) << ReadAll(refused.err);
        EXPECT_NE(ReadAll(refused.err).find(r.said), std::string::npos) << ReadAll(refused.err);
    }
    ASSERT_TRUE(StillRunning(running)) << "the running batch ended before the refusals";
    EXPECT_EQ(Wait(running, 180s), 0) << ReadAll(running.err);
    EXPECT_EQ(ReadAll(running.err).find("not encoded"), std::string::npos) << ReadAll(running.err);
    EXPECT_EQ(StrictDecode(other / "long.mpv"), "");
    EXPECT_FALSE(fs::exists(work / "x.mpv"));
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
}

// An item that cannot be encoded tells a sender whose batch a window ran the cause the program's
// own batch says: a clip that is missing or is a device, an output whose folder is gone or that
// another run writes. Each row: its list's clip and output, and the cause.
TEST_F(NolwRun, AHandedOverItemThatFailsGivesItsSenderTheCause) {
    const fs::path work = root_ / "work", other = root_ / "other";
    const fs::path clip = Clip(other / "clip.avi", "64x48", 1);
    std::ofstream(other / "busy.mpv") << "written by another run";
    const int held = ::open((other / "busy.mpv").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    struct Row {
        fs::path clip, output;
        std::vector<std::string> cause;  // the parts of the one line that says it
    };
    const Row rows[] = {
        // Once, in one line: the source and the importer's own words.
        {other / "nosuch.avi",
         other / "m.mpv",
         {"the importer cannot open the source " + (other / "nosuch.avi").string(),
          "The system cannot find the file specified"}},
        {"/dev/zero",
         other / "d.mpv",
         {"\"/dev/zero\" is not a regular file (a folder, FIFO, socket or device cannot be "
          "read)"}},
        {clip,
         other / "gone" / "g.mpv",
         {"*** Could not create the file <" + (other / "gone" / "g.mpv").string() + "> ***"}},
        {clip,
         other / "busy.mpv",
         {"<" + (other / "busy.mpv").string() + "> is being written by another run"}},
    };
    fs::create_directory(root_ / "alone");
    fs::permissions(root_ / "alone", fs::perms::owner_all, fs::perm_options::replace);
    Process window = Start({}, work);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.output.filename());
        nolw_test::WriteList(other / "job.ecl",
                             "[item]\ntitle=job\nvid_file0=" + r.output.string() +
                                 "\nxe_exec_mode=0\nxe_file_enable=1\nae_file_enable=0\n\n[file]\n"
                                 "vid.path=" +
                                 r.clip.string() +
                                 "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\n"
                                 "vid.duration=30030/30000\nvid.frate=30000/1001\nvid.width=64\n"
                                 "vid.step=192\nvid.height=48\nvid.origin=2\nvid.format=2\n"
                                 "vid.out_p=120120\n");
        // The program's own batch (an instance of its own: its runtime folder is another),
        // then the same batch handed over: both say the cause.
        Process direct{-1, root_ / "direct.out", root_ / "direct.err"};
        direct.pid = nolw_test::StartHeadless(
            NOL_BINARY_DIR "/bin/nolw", {"-batch", "-ecl", "job.ecl"}, other, direct.out,
            direct.err, (root_ / "alone").string(), (root_ / "reg").string());
        running_.push_back(direct.pid);
        const int direct_code = Wait(direct);
        Process sender = Start({"-batch", "-ecl", "job.ecl"}, other);
        EXPECT_EQ(Wait(sender, 60s), 1) << ReadAll(sender.err);
        for (const Process* p : {&direct, &sender}) {
            const std::string err = ReadAll(p->err);
            const size_t line = err.find(r.cause.front());
            if (line == std::string::npos) {
                ADD_FAILURE() << err;
            } else {
                // Said once: the cause is in no other line.
                EXPECT_EQ(err.find(r.cause.back(), err.find(r.cause.back()) + 1), std::string::npos)
                    << err;
            }
            for (size_t i = 1; line != std::string::npos && i < r.cause.size(); ++i)
                EXPECT_NE(err.substr(line, err.find('\n', line) - line).find(r.cause[i]),
                          std::string::npos)
                    << r.cause[i] << "\n"
                    << err;
            EXPECT_NE(err.find("nolw: batch run: the item \"job\" was not encoded"),
                      std::string::npos)
                << err;
        }
        EXPECT_EQ(direct_code, 1) << ReadAll(direct.err);
    }
    EXPECT_EQ(ReadAll(other / "busy.mpv"), "written by another run");
    ::close(held);
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
}

// An SVCD stream made from a list, by the program's own batch and by a batch handed over to a
// window, is finished before its item counts as done: its I pictures' scan information names the
// sectors of their neighbours (computed here from the stream's own layout), vcdimager takes it,
// and it stands at its name when the sender is answered.
TEST_F(NolwRun, SvcdStreamsAreFinishedBeforeTheItemIsDone) {
    const fs::path work = root_ / "work", other = root_ / "other";
    const fs::path clip = Clip(other / "clip.avi", "352x240", 3);
    const fs::path out = other / "disc.mpg";
    std::ofstream(other / "svcd.ecl")
        << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=svcd\n"
        << "vid_file0=" << out.string() << "\nvid_file1=" << out.string() << "\n"
        << "xe_exec_mode=5\nve_exec_mode=0\nve_CBR_brate_avg_idx=2400\nve_ofs_lines=0\n"
           "ae_exec_mode=0\nae_mpg_brate_idx=11\nae_sample_freq=44100\nxe_file_enable=1\n"
           "ae_file_enable=0\n\n[file]\n"
        << "vid.path=" << clip.string() << "\n"
        << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=90090/30000\n"
           "vid.frate=30000/1001\nvid.width=352\nvid.step=704\nvid.height=240\nvid.origin=2\n"
           "vid.format=2\nvid.out_p=360360\naud.samples_per_sec=48000\naud.channels=2\n"
           "aud.length=144144\naud.out_p=144144\n";
    Process window;
    for (const bool handed_over : {false, true}) {
        SCOPED_TRACE(handed_over ? "handed over to a window" : "the program's own batch");
        if (handed_over) {
            window = Start({}, work);
            ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
        }
        fs::remove(out);
        Process p;
        ASSERT_EQ(RunToEnd({"-batch", "-ecl", "svcd.ecl"}, other, &p), 0) << ReadAll(p.err);
        // At its name when the sender is answered, nothing left under a temporary name.
        ASSERT_TRUE(fs::is_regular_file(out)) << ReadAll(p.err);
        EXPECT_FALSE(fs::exists(out.string() + ".part"));
        const std::string bytes = ReadAll(out);
        const std::vector<uint8_t> stream(bytes.begin(), bytes.end());
        EXPECT_GE(muxtest::FindIPictures(stream).size(), 3u);
        EXPECT_EQ(muxtest::ScanInformationErrors(stream), "");
        const std::string judged =
            Shell("cd '" + (root_ / "other").string() + "' && vcdimager --type=svcd '" +
                  out.string() + "' 2>&1; echo status=$?");
        EXPECT_NE(judged.find("finished ok"), std::string::npos) << judged;
        EXPECT_NE(judged.find("status=0"), std::string::npos) << judged;
        fs::remove(other / "videocd.bin");
        fs::remove(other / "videocd.cue");
    }
    ASSERT_GT(window.pid, 0);
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
}

// An output of a watch that its user renamed is the user's file, on exFAT too (where a rename
// changes no time): a source arriving later whose output takes that name leaves it as it is.
TEST_F(NolwRun, AnOutputRenamedInAWatchedFolderIsTheUsers) {
    for (const WatchPlace& place : kWatchPlaces) {
        SCOPED_TRACE(place.name);
        const std::unique_ptr<nolw_test::TestVolume> volume = VolumeOf(place);
        if (!volume) continue;
        const fs::path& base = volume->Dir();
        const fs::path in = base / "in", other = root_ / "other";
        fs::create_directories(in);
        Clip(other / "k.avi", "64x48", 1);
        Clip(other / "m.avi", "64x48", 2);  // another stream than k.avi's
        Process window = Start({"-verbose", "-w", in.string(), "-wait", "0"}, root_ / "work");
        ASSERT_TRUE(Shows(window.out, "entered watch thread...", 60s)) << ReadAll(window.err);
        // Moved in: a complete file arrives.
        Shell("mv '" + (other / "k.avi").string() + "' '" + in.string() + "/'");
        ASSERT_TRUE(Shows(window.out, "written by this program, not a source: k.mpv", 60s))
            << ReadAll(window.out) << ReadAll(window.err);
        ASSERT_EQ(std::rename((in / "k.mpv").c_str(), (in / "m.mpv").c_str()), 0);
        const std::string users = ReadAll(in / "m.mpv");
        ASSERT_FALSE(users.empty());
        ASSERT_TRUE(Shows(window.out, "new name: m.mpv", 60s)) << ReadAll(window.out);
        const size_t from = ReadAll(window.out).size();
        Shell("mv '" + (other / "m.avi").string() + "' '" + in.string() + "/'");
        // m.avi is refused (its outputs are a source's, or the user's file), or it replaces
        // the user's file.
        EXPECT_TRUE(RefusedOrReplaced(window, from, in, users))
            << ReadAll(window.out) << ReadAll(window.err);
        kill(window.pid, SIGTERM);
        Wait(window);
        EXPECT_TRUE(ReadAll(in / "m.mpv") == users) << "the user's m.mpv was replaced";
    }
}

// An output that a handed-over batch placed in another folder and that its user then moved into
// the watched folder under a new name is the user's file, on exFAT too (where a move changes no
// time): the watch takes it as a source, and a source arriving later whose output takes that
// name leaves it as it is.
TEST_F(NolwRun, AnOutputMovedIntoAWatchedFolderIsTheUsers) {
    for (const WatchPlace& place : kWatchPlaces) {
        SCOPED_TRACE(place.name);
        const std::unique_ptr<nolw_test::TestVolume> volume = VolumeOf(place);
        if (!volume) continue;
        const fs::path& base = volume->Dir();
        const fs::path in = base / "in", placed = base / "placed", other = root_ / "other";
        fs::create_directories(in);
        fs::create_directories(placed);
        Clip(placed / "k.avi", "64x48", 1);
        Clip(other / "m.avi", "64x48", 2);  // another stream than k.avi's
        Process window = Start({"-verbose", "-w", in.string(), "-wait", "0"}, root_ / "work");
        ASSERT_TRUE(Shows(window.out, "entered watch thread...", 60s)) << ReadAll(window.err);
        // A batch handed over to the window writes k.mpv beside its source.
        Process sender = Start({"-batch", "k.avi"}, placed);
        ASSERT_EQ(Wait(sender), 0) << ReadAll(sender.err);
        ASSERT_TRUE(fs::is_regular_file(placed / "k.mpv")) << ReadAll(window.out);
        const std::string users = ReadAll(placed / "k.mpv");
        ASSERT_FALSE(users.empty());
        // The user moves it into the watched folder under another name: a file of theirs comes.
        ASSERT_EQ(std::rename((placed / "k.mpv").c_str(), (in / "m.mpv").c_str()), 0);
        ASSERT_TRUE(Shows(window.out, "new name: m.mpv", 60s)) << ReadAll(window.out);
        const size_t from = ReadAll(window.out).size();
        Shell("mv '" + (other / "m.avi").string() + "' '" + in.string() + "/'");
        // m.avi is refused (its output is a source, or the user's file), or it replaces the
        // user's file.
        EXPECT_TRUE(RefusedOrReplaced(window, from, in, users))
            << ReadAll(window.out) << ReadAll(window.err);
        kill(window.pid, SIGTERM);
        Wait(window);
        EXPECT_EQ(ReadAll(window.out).find("written by this program, not a source: m.mpv"),
                  std::string::npos)
            << ReadAll(window.out);
        EXPECT_TRUE(ReadAll(in / "m.mpv") == users) << "the user's m.mpv was replaced";
    }
}

// The window's lock and socket have fixed names in the runtime folder, and no run of any program
// writes them, whether a window runs or not: nolbench is refused, naming what they are (not
// "being written by another run"), and they stay as they were.
TEST_F(NolwRun, TheInstanceFilesAreNoOutputs) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "s.avi", "64x48", 1);
    struct Case {
        fs::path output;
        const char* what;
    };
    const Case cases[] = {{root_ / "run" / "NOL-Lumo.lock", "is the instance lock of nolw"},
                          {Socket(), "is the instance socket of nolw"}};
    for (const bool window_open : {false, true}) {
        SCOPED_TRACE(window_open ? "a window open" : "no window");
        Process window;
        if (window_open) {
            window = Start({}, work);
            ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.output.filename());
            const bool was = fs::exists(fs::symlink_status(c.output));
            const auto type = fs::symlink_status(c.output).type();
            Process p = StartProgram(NOL_BINARY_DIR "/bin/nolbench",
                                     {clip.string(), "-o", c.output.string()}, work);
            EXPECT_NE(Wait(p), 0) << ReadAll(p.err);
            const std::string said = ReadAll(p.err);
            const std::string named =
                std::string("<").append(c.output.string()).append("> ").append(c.what);
            EXPECT_NE(said.find(named), std::string::npos) << said;
            EXPECT_EQ(said.find("being written by another run"), std::string::npos) << said;
            EXPECT_EQ(fs::exists(fs::symlink_status(c.output)), was);
            EXPECT_EQ(fs::symlink_status(c.output).type(), type);
            if (fs::is_regular_file(c.output)) {
                EXPECT_EQ(fs::file_size(c.output), 0u);
            }
        }
        if (window_open) {
            kill(window.pid, SIGTERM);
            EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
        }
    }
}

// A log the options name that is a file of a batch handed to the window (its source, the list
// it runs, an earlier output it would replace) gets no line from then on: the refusal and every
// later line of the window go to its standard output, as the batch run alone sends them.
TEST_F(NolwRun, ALogThatIsAFileOfAHandedOverBatchGetsNoLine) {
    const fs::path work = root_ / "work", other = root_ / "other";
    const std::string clip = Clip(other / "s.avi", "64x48", 1).string();
    std::ofstream(other / "s.mpv") << "an earlier stream of the user\n";
    const std::string list = (other / "job.ecl").string();
    std::ofstream(list) << "; Veltrane Encoder Lumo -- Encoder Control List\n\n"
                        << ListItem("one", clip, (other / "one.mpv").string(),
                                    (other / "one.wav").string());
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> args;
    };
    std::ofstream(other / "notes.txt") << "the user's notes\n";
    const Case cases[] = {
        {"its source", clip, {"-batch", "s.avi"}},
        {"the list it runs", list, {"-batch", "-ecl", "job.ecl"}},
        {"an earlier output", (other / "s.mpv").string(), {"-batch", "s.avi"}},
        {"a file it names that gives no item",
         (other / "notes.txt").string(),
         {"-batch", "notes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTo(c.log);
        // The person's window writes its log there (they named it) until a run names the file.
        const std::string kept = ReadAll(c.log);
        Process window = Start({}, work);
        ASSERT_TRUE(ShowsAfter(c.log, kept.size(), "***** Started at", 60s)) << ReadAll(window.err);
        ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
        const std::string before = ReadAll(c.log);

        Process sender;
        EXPECT_EQ(RunToEnd(c.args, other, &sender), 1) << ReadAll(sender.err);
        EXPECT_NE(ReadAll(sender.err).find(c.log), std::string::npos) << ReadAll(sender.err);
        EXPECT_TRUE(Shows(window.err, "<" + c.log + ">", 60s)) << ReadAll(window.err);
        EXPECT_NE(ReadAll(window.err).find("nothing is written to the log"), std::string::npos)
            << ReadAll(window.err);
        EXPECT_TRUE(ReadAll(c.log) == before) << c.log << " took a line of the hand-over";
        // The window's later lines (its end) go to its standard output.
        kill(window.pid, SIGTERM);
        EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
        EXPECT_TRUE(ReadAll(c.log) == before) << c.log << " took a line after the hand-over";
        EXPECT_NE(ReadAll(window.out).find("***** Terminated at"), std::string::npos)
            << ReadAll(window.out);
        // The log left is said once (on standard error, as its box says it without a display).
        const std::string said = ReadAll(window.out) + ReadAll(window.err);
        const std::string left = "Its lines go to standard output from now on.";
        int times = 0;
        for (size_t at = said.find(left); at != std::string::npos; at = said.find(left, at + 1))
            ++times;
        EXPECT_EQ(times, 1) << said;
        for (const char* name : {"one.mpv", "one.wav", "s.wav"})
            EXPECT_FALSE(fs::exists(other / name)) << name;
        // The file the log was is back as it was for the next case.
        std::ofstream(c.log, std::ios::binary | std::ios::trunc) << kept;
    }
}

// A watch folder handed to a running window that cannot be watched (no such folder, a FIFO)
// gets its sender a failure with the cause, as a start alone would; the watch the window keeps
// goes on. One that can be watched replaces it, and its sender ends well.
TEST_F(NolwRun, AWatchHandedToTheWindowIsAnsweredAndAWorkingWatchIsKept) {
    const fs::path work = root_ / "work", other = root_ / "other";
    for (const char* folder : {"nf", "next"}) fs::create_directory(work / folder);
    ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const std::string missing =
        "the folder " + (work / "missing").string() + " cannot be watched: there is no such folder";
    const std::string fifo =
        "the watch folder names a file, not a folder: " + (work / "fifo").string();
    const Case cases[] = {
        {{"-w", "missing"}, missing},
        {{"-w", "fifo"}, fifo},
        {{"-batch", "-w", "missing"}, missing},
        {{"-w", "fifo", "-batch"}, fifo},
    };
    // A batch run alone that asks for such a watch fails the same way.
    for (const Case& c : {cases[2], cases[3]}) {
        SCOPED_TRACE("alone " + c.args.front() + " " + c.args[1]);
        Process alone;
        EXPECT_EQ(RunToEnd(c.args, work, &alone), 1) << ReadAll(alone.err);
        EXPECT_NE(ReadAll(alone.err).find(c.said), std::string::npos) << ReadAll(alone.err);
    }
    Process window = Start({"-verbose", "-w", "nf", "-wait", "0"}, work);
    ASSERT_TRUE(Shows(window.out, "entered watch thread...", 60s)) << ReadAll(window.err);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        Process sender;
        EXPECT_EQ(RunToEnd(c.args, work, &sender), 1) << ReadAll(sender.err);
        EXPECT_NE(ReadAll(sender.err).find(c.said), std::string::npos) << ReadAll(sender.err);
        EXPECT_NE(ReadAll(sender.err).find("the watch of " + (work / "nf").string() + " goes on"),
                  std::string::npos)
            << ReadAll(sender.err);
    }
    // The watch of nf still encodes what comes in.
    fs::rename(Clip(other / "a.avi", "64x48", 1), work / "nf" / "a.avi");
    EXPECT_TRUE(AppearsWithin(work / "nf" / "a.mpv", 120s)) << ReadAll(window.out);
    // A folder that can be watched is taken in its place, and said so with a good status.
    Process sender;
    EXPECT_EQ(RunToEnd({"-w", "next"}, work, &sender), 0) << ReadAll(sender.err);
    fs::rename(Clip(other / "b.avi", "64x48", 1), work / "next" / "b.avi");
    EXPECT_TRUE(AppearsWithin(work / "next" / "b.mpv", 120s)) << ReadAll(window.out);
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
    EXPECT_EQ(StrictDecode(work / "nf" / "a.mpv"), "");
    EXPECT_EQ(StrictDecode(work / "next" / "b.mpv"), "");
}

// A name that a list line cannot hold (a line break, a tab, another control character) that
// comes into the watched folder is not encoded, and the log says so with the reason, the name
// spelled out: no raw control character reaches a line.
TEST_F(NolwRun, AWatchedNameWithAControlCharacterIsSaidNotEncoded) {
    const fs::path work = root_ / "work", other = root_ / "other", in = work / "in";
    fs::create_directory(in);
    Process window = Start({"-verbose", "-w", "in", "-wait", "0"}, work);
    ASSERT_TRUE(Shows(window.out, "entered watch thread...", 60s)) << ReadAll(window.err);
    struct Case {
        std::string name;
        std::string shown;
        const char* why;
    };
    const Case cases[] = {
        {"line\nbreak.avi", "line\\nbreak.avi", "a line break"},
        {"carriage\rreturn.avi", "carriage\\rreturn.avi", "a line break"},
        {"a\ttab.avi", "a\\x09tab.avi", "a control character"},
        {"escape\x1b.avi", "escape\\x1B.avi", "a control character"},
    };
    for (const Case& c : cases) fs::rename(Clip(other / "c.avi", "64x48", 1), in / c.name);
    // Encoded in the order they came: once the last one is, the others were looked at.
    fs::rename(Clip(other / "last.avi", "64x48", 1), in / "last.avi");
    EXPECT_TRUE(AppearsWithin(in / "last.mpv", 120s)) << ReadAll(window.out);
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
    const std::string log = ReadAll(window.out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_NE(log.find("not encoded: " + (in / c.shown).string() + ": the name holds " + c.why),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(c.name), std::string::npos) << "the raw name is in the log";
        const std::string stem = c.name.substr(0, c.name.size() - 4);
        EXPECT_FALSE(fs::exists(in / (stem + ".mpv")));
    }
}

// A list handed over that gives no item because it is no list file (a FIFO, a device) says why,
// as the batch run alone says it.
TEST_F(NolwRun, AHandedOverListThatGivesNoItemSaysWhy) {
    const fs::path work = root_ / "work";
    const std::string fifo = (work / "fifo.ecl").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string lists[] = {fifo, "/dev/zero", "/dev/stdin"};
    std::vector<std::string> alone;
    for (const std::string& list : lists) {
        SCOPED_TRACE(list);
        Process p;
        EXPECT_EQ(RunToEnd({"-batch", "-ecl", list}, work, &p), 1) << ReadAll(p.err);
        const std::string said = ReadAll(p.out) + ReadAll(p.err);
        // The cause the run alone gives: the line naming the list that is not "gave no item".
        const size_t at = said.find("The encode list " + list);
        alone.push_back(at == std::string::npos ? std::string()
                                                : said.substr(at, said.find('\n', at) - at));
        EXPECT_FALSE(alone.back().empty()) << said;
    }
    Process window = Start({}, work);
    ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
    for (size_t i = 0; i < std::size(lists); ++i) {
        SCOPED_TRACE(lists[i]);
        Process sender;
        EXPECT_EQ(RunToEnd({"-batch", "-ecl", lists[i]}, work, &sender), 1);
        const std::string said = ReadAll(sender.err);
        EXPECT_NE(said.find(lists[i] + " gave no item: "), std::string::npos) << said;
        std::string cause = alone[i];
        while (!cause.empty() && cause.back() == '.') cause.pop_back();
        EXPECT_NE(said.find(cause), std::string::npos) << said << "\nalone: " << alone[i];
    }
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window, 60s), 0) << ReadAll(window.err);
}

// The window's own runs keep to the same rule: a log that is a file of its list's run or of a
// watched file's run is left at the check that finds it, and neither the refusal nor any later
// line of the window reaches it.
TEST_F(NolwRun, ALogThatIsAFileOfTheWindowsOwnRunGetsNoLineFromItsCheckOn) {
    const fs::path work = root_ / "work", other = root_ / "other", in = work / "in";
    fs::create_directory(in);
    struct Case {
        const char* name;
        fs::path log;
        std::vector<std::string> window;
        std::function<void()> act;  // what makes the window run a file of the log
    };
    const Case cases[] = {
        {"its list's source",
         other / "s.avi",
         {},
         [&] {
             // Added to the window's list, which then encodes it.
             Process sender;
             EXPECT_EQ(RunToEnd({"-auto", "s.avi"}, other, &sender), 0) << ReadAll(sender.err);
         }},
        {"a watched file's earlier output",
         in / "w.mpv",
         {"-w", "in", "-wait", "0"},
         [&] { fs::rename(Clip(other / "w.avi", "64x48", 1), in / "w.avi"); }},
    };
    Clip(other / "s.avi", "64x48", 1);
    std::ofstream(in / "w.mpv") << "an earlier stream of the user\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogTo(c.log.string());
        Process window = Start(c.window, work);
        ASSERT_TRUE(Shows(c.log, "***** Started at", 60s)) << ReadAll(window.err);
        ASSERT_TRUE(AppearsWithin(Socket(), 60s)) << ReadAll(window.err);
        c.act();
        EXPECT_TRUE(Shows(window.err, "nothing is written to the log", 120s))
            << ReadAll(window.err);
        kill(window.pid, SIGTERM);
        EXPECT_EQ(Wait(window), 0) << ReadAll(window.err);
        const std::string log = ReadAll(c.log);
        for (const char* line : {"Cannot encode", "***** Terminated at"})
            EXPECT_EQ(log.find(line), std::string::npos) << line << " is in " << c.log;
        EXPECT_NE(ReadAll(window.out).find("***** Terminated at"), std::string::npos);
    }
}

}  // namespace
