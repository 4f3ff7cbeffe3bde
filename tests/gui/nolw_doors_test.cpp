// What a user meets at the program's other doors and at a full disk: a stream whose last bytes
// find no space replaces no earlier file (nolw -batch and nolbench), and a file copied over a name
// in a watched folder queues nothing (an output the user wrote over is the user's file from then
// on, never replaced by a later run). Each test runs the real programs
// offscreen with their own runtime folder and registry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nolw_child.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nol_test::ReadAll;
using nol_test::Shell;

class NolwDoors : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = ::testing::TempDir() + "nolw-doors-XXXXXX";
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
        for (const fs::path& m : mounts_) umount2(m.c_str(), MNT_DETACH);
        fs::remove_all(root_);
    }

    // A clip at 29.97 frame/s with a tone.
    fs::path Clip(const fs::path& path, const char* seconds) {
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                        "testsrc=size=64x48:rate=30000/1001:duration=" +
                        std::string(seconds) + " -f lavfi -i sine=f=440:r=48000:d=" + seconds +
                        " -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" + path.string() + "'"),
                  "");
        return path;
    }

    // A small tmpfs at `dir` (created); false when this machine does not let the test mount.
    bool MountSmall(const fs::path& dir, const char* size) {
        if (!nolw_test::MountTmpfs(dir, size)) return false;
        mounts_.push_back(dir);
        return true;
    }

    void Start(const std::string& program, const std::vector<std::string>& args) {
        out_ = root_ / "out.txt";
        err_ = root_ / "err.txt";
        pid_ = nolw_test::StartHeadless(std::string(NOL_BINARY_DIR "/bin/").append(program), args,
                                        work_, out_, err_, (root_ / "run").string(),
                                        (root_ / "reg").string());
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

    std::string Said() const { return ReadAll(out_) + ReadAll(err_); }

    // True once the program's standard output holds `text` (false after `within`).
    bool Shows(const std::string& text, std::chrono::seconds within) const {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadAll(out_).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    fs::path root_, work_, out_, err_;
    std::vector<fs::path> mounts_;
    pid_t pid_ = -1;
};

// Writes `bytes` over the file `path` in place (its name and inode stay), as `cp` onto an
// existing name does.
void WriteInPlace(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes job.ecl in `folder`: one item that encodes the 0.2 s clip `source` to the stream `video`
// and the WAVE file `audio`.
void WriteList(const fs::path& folder, const fs::path& source, const fs::path& video,
               const fs::path& audio) {
    std::ofstream(folder / "job.ecl")
        << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=t\n"
        << "vid_file0=" << video.string() << "\nvid_file1=" << video.string()
        << "\naud_file=" << audio.string()
        << "\nxe_exec_mode=0\nve_exec_mode=0\nae_exec_mode=2\nae_file_enable=1\n"
           "ve_CBR_brate_avg_idx=6000\nve_ofs_lines=0\nae_sample_freq=48000\n"
           "ae_mpg_brate_idx=11\nxe_file_enable=1\n\n[file]\n"
        << "vid.path=" << source.string()
        << "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=6006/30000\n"
           "vid.frate=30000/1001\nvid.width=64\nvid.step=192\nvid.height=48\nvid.origin=2\n"
           "vid.format=2\nvid.out_p=24024\naud.samples_per_sec=48000\naud.channels=1\n"
           "aud.length=9610\naud.out_p=9610\n\n";
}

// What an earlier file of the name `name` holds.
std::string Earlier(const char* name) { return std::string("the earlier ").append(name); }

// A stream short enough to be written whole when its writer closes, on a disk with room for its
// companion WAVE file only: the last bytes find no space. The run fails and every earlier file
// keeps its bytes (nothing empty or cut short takes an output's name).
TEST_F(NolwDoors, AStreamWhoseLastBytesFindNoSpaceReplacesNoEarlierFile) {
    const fs::path source = Clip(work_ / "t.avi", "0.2");
    const fs::path full = root_ / "full";
    if (!MountSmall(full, "64k"))
        GTEST_SKIP() << "this machine does not let the test mount a small file system";
    WriteList(work_, source, full / "t.mpv", full / "t.wav");
    struct Case {
        const char* door;
        const char* program;
        std::vector<std::string> args;
        std::vector<const char*> earlier;
    };
    const Case cases[] = {
        {"nolw -batch -ecl", "nolw", {"-batch", "-ecl", "job.ecl"}, {"t.mpv", "t.wav"}},
        {"nolbench", "nolbench", {"t.avi", "-o", (full / "t.m2v").string()}, {"t.m2v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.door);
        for (const auto& e : fs::directory_iterator(full)) fs::remove(e.path());
        for (const char* name : c.earlier) std::ofstream(full / name) << Earlier(name);
        Start(c.program, c.args);
        EXPECT_EQ(Wait(), 1) << Said();
        EXPECT_NE(Said().find("There is not enough space on the disk"), std::string::npos)
            << Said();
        for (const char* name : c.earlier)
            EXPECT_EQ(ReadAll(full / name), Earlier(name)) << name << " was replaced\n" << Said();
    }
}

// In a watched folder a file written over an existing name (no new name arrives) queues
// nothing: a source written again is not encoded again. An output of the watch that the user
// wrote over is the user's file from then on: when its source arrives again, the stream is left
// as it is, saying why.
TEST_F(NolwDoors, AFileCopiedOverANameInTheWatchedFolderQueuesNothing) {
    const fs::path in = work_ / "in", other = root_ / "other";
    fs::create_directory(in);
    fs::create_directory(other);
    const std::string first = ReadAll(Clip(other / "long.avi", "0.5"));
    const std::string second = ReadAll(Clip(other / "short.avi", "0.2"));
    Start("nolw", {"-verbose", "-w", "in", "-wait", "0"});
    ASSERT_TRUE(Shows("entered watch thread...", 60s)) << Said();

    WriteInPlace(in / "d.avi", first);
    ASSERT_TRUE(Shows("written by this program, not a source: d.mpv", 60s)) << Said();
    const std::string encoded = ReadAll(in / "d.mpv");
    ASSERT_FALSE(encoded.empty());

    // The source changes in place: nothing is queued, its stream stays as it was.
    std::this_thread::sleep_for(200ms);  // the encode's own closes are behind
    WriteInPlace(in / "d.avi", second);
    EXPECT_TRUE(Shows("file written again, not queued: d.avi", 60s)) << Said();

    // The user writes over the stream, then the source arrives again: the stream stays the
    // user's.
    const std::string users = "the user's own d.mpv\n";
    WriteInPlace(in / "d.mpv", users);
    EXPECT_TRUE(Shows("file written again, not queued: d.mpv", 60s)) << Said();
    const std::string said = ReadAll(out_);
    size_t starts = 0;
    for (size_t at = said.find("Encoding started"); at != std::string::npos;
         at = said.find("Encoding started", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << "a file written again was encoded\n" << Said();
    fs::remove(in / "d.avi");
    WriteInPlace(in / "d.avi", first);
    const std::string stream = (in / "d.mpv").string();
    std::string refusal = "<";
    refusal.append(stream).append("> is the same file as the input <").append(stream);
    EXPECT_TRUE(Shows(refusal, 60s)) << Said();
    kill(pid_, SIGTERM);
    Wait();
    EXPECT_TRUE(ReadAll(in / "d.mpv") == users) << "the user's d.mpv was replaced";
}

}  // namespace

// A list that is no regular file is refused at once, naming it: a FIFO with no writer never holds
// the batch (before, the open waited for a writer for good and a stop signal did not end it).
TEST_F(NolwDoors, AListThatIsNoRegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo((work_ / "fifo.ecl").c_str(), 0600), 0);
    Start("nolw", {"-batch", "-ecl", "fifo.ecl"});
    const int code = nolw_test::WaitFor(pid_, 120s);
    ASSERT_GE(code, 0) << "the batch still waits on the FIFO\n" << Said();
    pid_ = -1;
    EXPECT_EQ(code, 1) << Said();
    EXPECT_NE(Said().find("The encode list " + (work_ / "fifo.ecl").string() +
                          " cannot be opened: it is not a regular file"),
              std::string::npos)
        << Said();
}

// An output that is a FIFO no program reads fails the run at once, naming it, through each door:
// before, the open waited for a reader for good and a stop signal did not end it. (With a reader
// the stream goes through the FIFO as before.)
TEST_F(NolwDoors, AFifoOutputThatNoOneReadsFailsAtOnce) {
    const fs::path source = Clip(work_ / "s.avi", "0.2");
    const fs::path fifo = work_ / "out.m2v";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* door;
        const char* program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"nolbench", "nolbench", {"s.avi", "-o", "out.m2v"}},
        {"nolw -batch -ecl", "nolw", {"-batch", "-ecl", "job.ecl"}},
    };
    WriteList(work_, source, fifo, work_ / "s.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.door);
        Start(c.program, c.args);
        const int code = nolw_test::WaitFor(pid_, 120s);
        ASSERT_GE(code, 0) << "the run still waits for a reader of the FIFO\n" << Said();
        pid_ = -1;
        EXPECT_EQ(code, 1) << Said();
        EXPECT_NE(Said().find("Could not create the file <"), std::string::npos) << Said();
        EXPECT_NE(Said().find("out.m2v> ***"), std::string::npos) << Said();
    }
}
