// Names as the system resolves them, through every door of nolw: "LINK/.." is the folder the link
// leads to, never the folder its letters suggest, and a name that does not start with "/" is
// relative ("x:NAME" is no drive), taken in the folder of whoever gave it. Each test runs the real
// program headless with its own runtime folder and registry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// An item of a hand-written list: an elementary stream with a WAVE file, as given.
std::string ListItem(const std::string& source, const std::string& video,
                     const std::string& audio) {
    std::ostringstream s;
    s << "[item]\ntitle=t\nvid_file0=" << video << "\nvid_file1=" << video << "\naud_file=" << audio
      << "\n"
      << "xe_exec_mode=0\nve_exec_mode=0\nve_CBR_brate_avg_idx=6000\nve_ofs_lines=0\n"
         "ae_exec_mode=2\nae_sample_freq=48000\nxe_file_enable=1\nae_file_enable=1\n\n[file]\n"
      << "vid.path=" << source << "\n"
      << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=30030/30000\n"
         "vid.frate=30000/1001\nvid.width=64\nvid.step=192\nvid.height=48\nvid.origin=2\n"
         "vid.format=2\nvid.out_p=120120\naud.samples_per_sec=48000\naud.channels=2\n"
         "aud.length=48048\naud.out_p=48048\n\n";
    return s.str();
}

class NolwNames : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = nolw_test::MakeProgramRoot("nolw-names", {"other"});
        root_ = fs::canonical(root_);
        work_ = root_ / "work";
    }
    void TearDown() override {
        for (pid_t pid : running_) nolw_test::Kill(pid);
        fs::remove_all(root_);
    }

    struct Process {
        pid_t pid = -1;
        fs::path out, err;
        std::string Said() const { return ReadAll(out) + ReadAll(err); }
    };

    Process Start(const std::vector<std::string>& args, const fs::path& folder,
                  const std::string& program = NOL_BINARY_DIR "/bin/nolw") {
        static int n = 0;
        Process p;
        p.out = root_ / ("out" + std::to_string(++n) + ".txt");
        p.err = root_ / ("err" + std::to_string(n) + ".txt");
        p.pid = nolw_test::StartHeadless(program, args, folder, p.out, p.err,
                                         (root_ / "run").string(), (root_ / "reg").string());
        running_.push_back(p.pid);
        return p;
    }
    // nolw with `args`, started in work/gone after that folder was removed (a shell enters it,
    // removes it and becomes nolw).
    Process StartInRemovedFolder(const std::vector<std::string>& args) {
        fs::create_directory(work_ / "gone");
        std::vector<std::string> all{"-c", "cd gone && rmdir ../gone && exec \"$0\" \"$@\"",
                                     NOL_BINARY_DIR "/bin/nolw"};
        all.insert(all.end(), args.begin(), args.end());
        return Start(all, work_, "/bin/sh");
    }
    int Wait(const Process& p) {
        const int code = nolw_test::WaitFor(p.pid, 120s, 20ms);
        if (code != -1) std::erase(running_, p.pid);
        return code;
    }
    static bool AppearsWithin(const fs::path& path, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(path)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // work/real/sub, and work/lnk leading to it: "lnk/.." is work/real for the system.
    void MakeLink() {
        fs::create_directories(work_ / "real" / "sub");
        fs::create_directory_symlink("real/sub", work_ / "lnk");
    }

    fs::path root_, work_;
    std::vector<pid_t> running_;
};

std::string Decode(const fs::path& path) {
    return Shell("ffmpeg -nostdin -v error -i '" + path.string() + "' -f null -");
}

// nolw -batch lnk/../s.avi encodes work/real/s.avi, as the system opens it, and writes its
// outputs beside it: the user's s.avi, s.mpv and s.wav in work stay as they were.
TEST_F(NolwNames, ALinkFollowedByDotDotIsTheFolderTheLinkLeadsTo) {
    MakeLink();
    ASSERT_EQ(nolw_test::MakeToneClip(work_ / "real" / "s.avi", "64x48", 1), "");
    ASSERT_EQ(nolw_test::MakeToneClip(work_ / "s.avi", "64x48", 2), "");
    for (const char* name : {"s.mpv", "s.wav"})
        std::ofstream(work_ / name) << "the user's " << name << "\n";
    const Process batch = Start({"-batch", "lnk/../s.avi"}, work_);
    EXPECT_EQ(Wait(batch), 0) << batch.Said();
    for (const char* name : {"s.mpv", "s.wav"})
        EXPECT_EQ(ReadAll(work_ / name), std::string("the user's ") + name + "\n") << name;
    EXPECT_EQ(Decode(work_ / "real" / "s.mpv"), "");
    EXPECT_TRUE(fs::exists(work_ / "real" / "s.wav"));
}

// A list handed to a window that runs in another folder: "x:o.mpv" is a relative name, taken in
// the sender's folder, and "lnk/../o2.mpv" is in the folder the sender's link leads to; the
// window's folder gets nothing.
TEST_F(NolwNames, AHandedOverListResolvesItsNamesAsTheSendersSystemDoes) {
    MakeLink();
    const fs::path other = root_ / "other";
    const fs::path clip = work_ / "c.avi";
    ASSERT_EQ(nolw_test::MakeToneClip(clip, "64x48", 1), "");
    Process window = Start({}, other);
    ASSERT_TRUE(AppearsWithin(root_ / "run" / "NOL-Lumo.socket", 60s)) << window.Said();
    nolw_test::WriteList(work_ / "job.ecl",
                         ListItem(clip.string(), "x:o.mpv", "x:o.wav") +
                             ListItem(clip.string(), "lnk/../o2.mpv", "lnk/../o2.wav"));
    const Process sender = Start({"-batch", "-ecl", "job.ecl"}, work_);
    EXPECT_EQ(Wait(sender), 0) << sender.Said() << window.Said();
    EXPECT_EQ(Decode(work_ / "x:o.mpv"), "");
    EXPECT_TRUE(fs::exists(work_ / "x:o.wav"));
    EXPECT_EQ(Decode(work_ / "real" / "o2.mpv"), "");
    EXPECT_TRUE(fs::exists(work_ / "real" / "o2.wav"));
    for (const char* name : {"x:o.mpv", "x:o.wav", "o2.mpv", "o2.wav"}) {
        EXPECT_FALSE(fs::exists(other / name)) << name;
        EXPECT_FALSE(fs::exists(work_ / name) && std::string(name).rfind("o2", 0) == 0) << name;
    }
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << window.Said();
}

// A "\" given on the command line is a character of the name, as Linux spells it, whether nolw
// runs the batch itself or hands it to a running window: nolw -batch 'ep\1.avi' encodes that
// file into 'ep\1.mpv' and 'ep\1.wav' beside it, and the folder ep (a clip 1.avi and the user's
// 1.mpv) stays as it was. Only a list, which may have been written on Windows, takes "\" between
// folders: its 'sub\c.avi' is sub/c.avi and its 'sub\o.mpv' sub/o.mpv.
TEST_F(NolwNames, ABackslashIsACharacterOfTheNameOutsideAList) {
    ASSERT_EQ(nolw_test::MakeToneClip(work_ / "ep\\1.avi", "64x48", 1), "");
    fs::create_directories(work_ / "ep");
    ASSERT_EQ(nolw_test::MakeToneClip(work_ / "ep" / "1.avi", "64x48", 2), "");
    fs::create_directories(work_ / "sub");
    ASSERT_EQ(nolw_test::MakeToneClip(work_ / "sub" / "c.avi", "64x48", 1), "");
    nolw_test::WriteList(work_ / "job.ecl", ListItem("sub\\c.avi", "sub\\o.mpv", "sub\\o.wav"));
    const std::string theirs = "the user's 1.mpv\n";
    for (const bool handed_over : {false, true}) {
        SCOPED_TRACE(handed_over ? "handed over" : "the program's own batch");
        std::ofstream(work_ / "ep" / "1.mpv") << theirs;
        for (const char* name : {"ep\\1.mpv", "ep\\1.wav", "sub/o.mpv", "sub/o.wav"})
            fs::remove(work_ / name);
        Process window;
        if (handed_over) {
            window = Start({}, root_ / "other");
            ASSERT_TRUE(AppearsWithin(root_ / "run" / "NOL-Lumo.socket", 60s)) << window.Said();
        }
        const Process file = Start({"-batch", "ep\\1.avi"}, work_);
        EXPECT_EQ(Wait(file), 0) << file.Said() << window.Said();
        EXPECT_EQ(ReadAll(work_ / "ep" / "1.mpv"), theirs);
        EXPECT_FALSE(fs::exists(work_ / "ep" / "1.wav"));
        EXPECT_EQ(Decode(work_ / "ep\\1.mpv"), "");
        EXPECT_TRUE(fs::exists(work_ / "ep\\1.wav"));
        const Process list = Start({"-batch", "-ecl", "job.ecl"}, work_);
        EXPECT_EQ(Wait(list), 0) << list.Said() << window.Said();
        EXPECT_EQ(Decode(work_ / "sub" / "o.mpv"), "");
        EXPECT_TRUE(fs::exists(work_ / "sub" / "o.wav"));
        EXPECT_FALSE(fs::exists(work_ / "sub\\o.mpv"));
        if (handed_over) {
            kill(window.pid, SIGTERM);
            EXPECT_EQ(Wait(window), 0) << window.Said();
        }
    }
}

// A relative name whose folder was removed while nolw stood in it is refused, naming it: in the
// program's own batch, as the folder to watch, and in a batch handed to a running window. It is
// never taken in "/" (where a lost working folder used to lead), and nothing is encoded.
TEST_F(NolwNames, ARelativeNameWhoseFolderIsGoneIsRefused) {
    ASSERT_EQ(nolw_test::MakeToneClip(work_ / "s.avi", "64x48", 1), "");
    const std::string gone = (work_ / "gone").string();
    // A list named in full whose outputs are relative, their names no one else uses (so that a
    // file made in "/" is known as this run's).
    const std::string out = "nolw-gone-" + std::to_string(getpid());
    nolw_test::WriteList(work_ / "job.ecl",
                         ListItem((work_ / "s.avi").string(), out + ".mpv", out + ".wav"));
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"the program's own batch",
         {"-batch", "s.avi"},
         "nolw: batch run: The name <s.avi> is relative, and the folder it is relative to, " +
             gone + ", no longer exists."},
        {"a list's relative outputs",
         {"-batch", "-ecl", (work_ / "job.ecl").string()},
         "Cannot encode item 1 \"t\": The name <" + out +
             ".mpv> is relative, and the folder it is relative to, " + gone +
             ", no longer exists. Nothing was written."},
        {"the folder to watch",
         {"-w", "."},
         "nolw: The name <.> is relative, and the folder it is relative to, " + gone +
             ", no longer exists; with no window to keep open, nolw ends"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Process p = StartInRemovedFolder(c.args);
        EXPECT_EQ(Wait(p), 1) << p.Said();
        EXPECT_NE(p.Said().find(c.said), std::string::npos) << p.Said();
        EXPECT_EQ(p.Said().find("/s.avi gave"), std::string::npos) << p.Said();
        for (const char* ext : {".mpv", ".wav", ".mpv.part", ".wav.part"}) {
            const fs::path left = fs::path("/") / (out + ext);
            EXPECT_FALSE(fs::exists(left)) << left;
            fs::remove(left);
        }
    }
    // Handed over: the sender's folder is gone, whatever folder the window runs in.
    const Process window = Start({}, root_ / "other");
    ASSERT_TRUE(AppearsWithin(root_ / "run" / "NOL-Lumo.socket", 60s)) << window.Said();
    const Process sender = StartInRemovedFolder({"-batch", "s.avi"});
    EXPECT_EQ(Wait(sender), 1) << sender.Said() << window.Said();
    EXPECT_NE(sender.Said().find("nolw: batch run: The name <s.avi> is relative, and the folder "
                                 "it is relative to no longer exists."),
              std::string::npos)
        << sender.Said();
    EXPECT_EQ(sender.Said().find("/s.avi gave"), std::string::npos) << sender.Said();
    for (const auto& e : fs::directory_iterator(work_))
        EXPECT_TRUE(e.path().filename() == "s.avi" || e.path().filename() == "job.ecl")
            << "written: " << e.path();
    kill(window.pid, SIGTERM);
    EXPECT_EQ(Wait(window), 0) << window.Said();
}

}  // namespace
