// How nolw -batch claims the files it writes, as a user meets it: a link or a file planted at a
// temporary name is never written through, the outputs of an item take their names together
// (a failed end keeps every earlier file), and one file reached by two paths is one output.
// Each test runs the real program offscreen with its own runtime folder and registry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell.h"
#include "nolw_child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nol_test::ReadAll;
using nol_test::Shell;

class NolwOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = ::testing::TempDir() + "nolw-outputs-XXXXXX";
        root_ = mkdtemp(templ.data());
        for (const char* sub : {"run", "reg", "work"}) fs::create_directory(root_ / sub);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        const char* reg = std::getenv("NOL_REGISTRY_DIR");
        ASSERT_NE(reg, nullptr);
        for (const char* hive : {"HKLM.reg", "HKCR.reg"})
            fs::copy_file(fs::path(reg) / hive, root_ / "reg" / hive);
        work_ = root_ / "work";
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    // A two-second clip at 29.97 frame/s with a stereo tone.
    fs::path Clip(const std::string& name, const char* size = "64x48") {
        const fs::path path = work_ / name;
        EXPECT_EQ(
            Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::string(size) +
                  ":rate=30000/1001:duration=2 -f lavfi -i "
                  "\"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=2\" "
                  "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
                  path.string() + "'"),
            "");
        return path;
    }

    // Starts nolw in the work folder; its streams go to files.
    void Start(const std::vector<std::string>& args) {
        out_ = root_ / "out.txt";
        err_ = root_ / "err.txt";
        const std::string runtime = (root_ / "run").string();
        const std::string registry = (root_ / "reg").string();
        const std::string program = NOL_BINARY_DIR "/bin/nolw";
        pid_ = nolw_test::StartHeadless(program, args, work_, out_, err_, runtime, registry);
    }

    // The exit status of the started program, or -1 when it did not end within two minutes.
    int Wait() {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // True once the started program has ended (it is not reaped: Wait still sees it).
    bool Ended() const {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               info.si_pid != 0;
    }

    int Run(const std::vector<std::string>& args) {
        Start(args);
        return Wait();
    }

    std::string Said() const { return ReadAll(out_) + ReadAll(err_); }

    // Writes the encode list job.ecl with `items`.
    void WriteList(const std::string& items) const {
        std::ofstream(work_ / "job.ecl") << "; Veltrane Encoder Lumo -- Encoder Control List\n\n"
                                         << items;
    }

    fs::path root_, work_, out_, err_;
    pid_t pid_ = -1;
};

// An item of a hand-written list: `outputs` names its files and modes, the source is the
// two-second clip at 64x48.
std::string Item(const std::string& title, const fs::path& source, const std::string& outputs) {
    std::ostringstream s;
    s << "[item]\ntitle=" << title << "\n"
      << outputs
      << "ve_CBR_brate_avg_idx=6000\nve_ofs_lines=0\nae_sample_freq=48000\nae_mpg_brate_idx=11\n"
         "xe_file_enable=1\n\n[file]\n"
      << "vid.path=" << source.string() << "\n"
      << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=60060/30000\n"
         "vid.frate=30000/1001\nvid.width=64\nvid.step=192\nvid.height=48\nvid.origin=2\n"
         "vid.format=2\nvid.out_p=240240\naud.samples_per_sec=48000\naud.channels=2\n"
         "aud.length=96096\naud.out_p=96096\n\n";
    return s.str();
}

// What an earlier file of the name `f` holds.
std::string Earlier(const std::string& f) { return std::string("the earlier ").append(f); }

// An elementary stream with a WAVE file.
std::string StreamAndWave(const std::string& video, const std::string& audio) {
    return "vid_file0=" + video + "\nvid_file1=" + video + "\naud_file=" + audio +
           "\nxe_exec_mode=0\nve_exec_mode=0\nae_exec_mode=2\nae_file_enable=1\n";
}

// A file planted at a temporary name (a link to the user's notes, or a file of its own) is
// never opened: the notes keep their bytes, the planted name stays as it was, and the outputs
// are written as new files under their own names.
TEST_F(NolwOutputs, ALinkOrFileAtATemporaryNameIsNeverWrittenThrough) {
    Clip("s.avi");
    struct Case {
        const char* name;
        const char* planted;
        enum { kSymbolic, kHard, kFile } kind;
    };
    const Case cases[] = {
        {"a symbolic link at the video's temporary name", "s.mpv.part", Case::kSymbolic},
        {"a hard link at the video's temporary name", "s.mpv.part", Case::kHard},
        {"a symbolic link at the WAVE file's temporary name", "s.wav.part", Case::kSymbolic},
        {"a hard link at the WAVE file's temporary name", "s.wav.part", Case::kHard},
        {"a file of its own at the video's temporary name", "s.mpv.part", Case::kFile},
    };
    const std::string notes = "the user's notes, never a stream\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"s.mpv", "s.wav", "notes.txt", "s.mpv.part", "s.wav.part"})
            fs::remove(work_ / f);
        std::ofstream(work_ / "notes.txt") << notes;
        const fs::path planted = work_ / c.planted;
        if (c.kind == Case::kSymbolic) fs::create_symlink("notes.txt", planted);
        if (c.kind == Case::kHard) fs::create_hard_link(work_ / "notes.txt", planted);
        if (c.kind == Case::kFile) std::ofstream(planted) << notes;

        EXPECT_EQ(Run({"-batch", "s.avi"}), 0) << Said();
        EXPECT_EQ(ReadAll(work_ / "notes.txt"), notes);
        EXPECT_EQ(ReadAll(planted), notes);
        EXPECT_EQ(fs::is_symlink(planted), c.kind == Case::kSymbolic);
        for (const char* f : {"s.mpv", "s.wav"}) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work_ / f))) << f;
            EXPECT_GT(fs::file_size(work_ / f), 1000u) << f;
        }
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -err_detect explode -i '" +
                        (work_ / "s.mpv").string() + "' -f null -"),
                  "");
        // The run's own temporary files went; only the planted one is left.
        std::string parts;
        for (const auto& e : fs::directory_iterator(work_))
            if (e.path().extension() == ".part") parts += e.path().filename().string() + " ";
        EXPECT_EQ(parts, std::string(c.planted) + " ");
    }
}

// The outputs of an item take their names only together: when one cannot at the end of the run
// (a folder was put at its name meanwhile), every other output keeps its earlier file, whatever
// its kind, and the run fails.
TEST_F(NolwOutputs, AFailedEndOfRunKeepsEveryEarlierOutput) {
    const fs::path source = Clip("s.avi", "352x240");
    // An elementary stream with MPEG audio and the multipass and pulldown working files.
    const std::string every_kind =
        "vid_file0=s.mpv\nvid_file1=s.mpv\naud_file=s.mpa\nvi_file=s.vaf\ni32_file=s.i32\n"
        "xe_exec_mode=0\nve_exec_mode=3\nve_VBR_pass=1\nvi_file_enable=1\n"
        "ve_VBR_info_create_always=1\nve_i32_pulldown=1\nve_i32_file_enable=1\n"
        "ve_I32_info_create_always=1\nae_exec_mode=0\nae_file_enable=1\n";
    struct Case {
        const char* name;
        std::string outputs;
        std::vector<std::string> files;  // every output of the item, the video first
        std::string blocked;             // where a folder is put during the run
        std::string last;                // the output the run claims last
    };
    const Case cases[] = {
        {"MPEG audio, video information and pulldown files beside a video that cannot",
         every_kind,
         {"s.mpv", "s.mpa", "s.vaf", "s.i32"},
         "s.mpv",
         "s.i32"},
        {"the video beside MPEG audio that cannot",
         every_kind,
         {"s.mpv", "s.mpa", "s.vaf", "s.i32"},
         "s.mpa",
         "s.i32"},
        {"a program stream beside a video information file that cannot",
         "vid_file0=s.mpg\nvid_file1=s.mpg\nvi_file=s.vaf\nxe_exec_mode=1\nve_exec_mode=3\n"
         "ve_VBR_pass=1\nvi_file_enable=1\nve_VBR_info_create_always=1\nae_exec_mode=0\n"
         "ae_file_enable=0\n",
         {"s.mpg", "s.vaf"},
         "s.vaf",
         "s.vaf"},
        {"a WAVE file beside a video that cannot",
         StreamAndWave("s.mpv", "s.wav"),
         {"s.mpv", "s.wav"},
         "s.mpv",
         "s.mpv"},
        {"the video beside a WAVE file that cannot",
         StreamAndWave("s.mpv", "s.wav"),
         {"s.mpv", "s.wav"},
         "s.wav",
         "s.mpv"},
        {"an AIFF file beside a video that cannot",
         "vid_file0=s.mpv\nvid_file1=s.mpv\naud_file=s.aif\nxe_exec_mode=0\nve_exec_mode=0\n"
         "ae_exec_mode=3\nae_file_enable=1\n",
         {"s.mpv", "s.aif"},
         "s.mpv",
         "s.mpv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(Item("one", source, c.outputs));
        // Every output is claimed once the last one's temporary file is there.
        const fs::path last_part = work_ / (c.last + ".part");
        bool caught = false;
        // The folder goes in while the encode runs, held still by SIGSTOP; a run that ended
        // before it could be held is run again.
        for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
            for (const auto& e : fs::directory_iterator(work_))
                if (e.path().extension() == ".part") fs::remove(e.path());
            for (const std::string& f : c.files) {
                fs::remove_all(work_ / f);
                std::ofstream(work_ / f) << Earlier(f);
            }
            Start({"-batch", "-ecl", "job.ecl"});
            while (!fs::exists(last_part) && !Ended()) std::this_thread::sleep_for(1ms);
            kill(pid_, SIGSTOP);
            caught = fs::exists(last_part) &&
                     ReadAll(work_ / c.files.front()) == Earlier(c.files.front());
            if (caught) {
                fs::remove(work_ / c.blocked);
                fs::create_directory(work_ / c.blocked);
            }
            kill(pid_, SIGCONT);
            const int status = Wait();
            if (caught) {
                EXPECT_EQ(status, 1) << Said();
            }
        }
        ASSERT_TRUE(caught) << "the encode always ended before it could be held";
        const std::string said = Said();
        const std::string folder_named = "<" + (work_ / c.blocked).string().append("> is a folder");
        EXPECT_NE(said.find(folder_named), std::string::npos) << said;
        for (const std::string& f : c.files) {
            if (f == c.blocked) continue;
            EXPECT_EQ(ReadAll(work_ / f), Earlier(f)) << f << " was replaced\n" << said;
        }
        fs::remove_all(work_ / c.blocked);
    }
}

// Two outputs that do not exist yet are one file when they lie under one folder by two paths: a
// linked folder, ".." behind a linked folder, a bind mount (where the test may mount). The later
// item is refused before anything is written.
TEST_F(NolwOutputs, OneFileReachedByTwoPathsIsOneOutput) {
    const fs::path a = Clip("a.avi"), b = Clip("b.avi");
    fs::create_directories(work_ / "sub" / "inner");
    fs::create_directory_symlink(work_, work_ / "linked");
    fs::create_directory_symlink(work_ / "sub" / "inner", work_ / "down");
    fs::create_directory(work_ / "bm");
    const bool mounted = Shell("mount --bind '" + work_.string() + "' '" + (work_ / "bm").string() +
                               "' 2>/dev/null && echo mounted") == "mounted\n";
    struct Unmount {
        bool mounted;
        fs::path at;
        ~Unmount() {
            if (mounted) Shell("umount '" + at.string() + "'");
        }
    } unmount{mounted, work_ / "bm"};
    struct Case {
        const char* name;
        std::string first, second;  // the two items' video outputs
        bool needs_mount;
    };
    const std::string w = work_.string();
    const Case cases[] = {
        {"a linked folder", w + "/n.mpv", w + "/linked/n.mpv", false},
        {"'..' behind a linked folder", w + "/sub/n.mpv", w + "/down/../n.mpv", false},
        {"a bind mount", w + "/n.mpv", w + "/bm/n.mpv", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_mount && !mounted) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the test may not mount here\n";
            continue;
        }
        WriteList(Item("one", a, StreamAndWave(c.first, w + "/a.wav")) +
                  Item("two", b, StreamAndWave(c.second, w + "/b.wav")));
        EXPECT_EQ(Run({"-batch", "-ecl", "job.ecl"}), 1) << Said();
        const std::string said = Said();
        EXPECT_NE(said.find("two items must not write one file"), std::string::npos) << said;
        EXPECT_NE(said.find("<" + c.second + ">"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(c.first));
        EXPECT_FALSE(fs::exists(w + "/b.wav"));
    }
}

}  // namespace
