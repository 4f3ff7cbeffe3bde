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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The program started with the commit shim preloaded: when `call` is made on `at`, `also` (the
// shim's other settings) is done, and with `hold` the call waits until that file exists.
std::vector<std::string> WithShim(const std::string& call, const fs::path& at,
                                  const std::vector<std::string>& also) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env = {
        "/usr/bin/env", "NOL_SHIM_CALL=" + call, "NOL_SHIM_PATH=" + at.string(), "NOL_SHIM_SKIP=0",
        "NOL_SHIM_OLD=keep", "NOL_SHIM_NEW=",
        // (a sanitized build's runtime must otherwise come first)
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0",
        "LD_PRELOAD=" NOL_COMMIT_SHIM};
    env.insert(env.end(), also.begin(), also.end());
    return env;
}

class NolwOutputs : public nolw_test::HeadlessNolw {
  protected:
    NolwOutputs() : HeadlessNolw("nolw-outputs") {}

    // A clip at 29.97 frame/s with a stereo tone, two seconds unless said.
    fs::path Clip(const fs::path& name, const char* size = "64x48", int seconds = 2) {
        const fs::path path = work_ / name;
        EXPECT_EQ(nolw_test::MakeToneClip(path, size, seconds), "");
        return path;
    }

    int Run(const std::vector<std::string>& args) {
        Start(args);
        return Wait();
    }

    // Runs the list job.ecl: once the video's writer has written its first bytes, the run is
    // held there (by the commit shim), `change` is made and the run goes on. `reset` sets the
    // files up first. The exit status of the held run, or -2 when it ended without being held.
    int RunHeld(const std::function<void()>& reset, const std::function<void()>& change) {
        const fs::path go = root_ / "go", held = root_ / "go.held";
        fs::remove(go);
        fs::remove(held);
        reset();
        Start({"-batch", "-ecl", "job.ecl"}, {},
              WithShim("write", work_ / "s.mpv.part",
                       {"NOL_SHIM_BYTES=0", "NOL_SHIM_HOLD=" + go.string()}));
        while (!fs::exists(held) && !Ended()) std::this_thread::sleep_for(5ms);
        const bool was_held = fs::exists(held);
        if (was_held) change();
        std::ofstream(go) << "go";
        const int status = Wait();
        return was_held ? status : -2;
    }

    // The temporary files in the work folder, by name.
    std::string Parts() const {
        std::string parts;
        for (const auto& e : fs::directory_iterator(work_))
            if (e.path().extension() == ".part") parts += e.path().filename().string() + " ";
        return parts;
    }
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
        // The run says where the file it passed by is (an earlier output a killed run left
        // there is its user's).
        const std::string passed = std::string("<")
                                       .append(planted.string())
                                       .append("> holds a file this run did not make");
        EXPECT_NE(Said().find(passed), std::string::npos) << Said();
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
        // The folder goes in while the run is held (by the commit shim) as that file is made.
        const fs::path go = root_ / "go", held = root_ / "go.held";
        fs::remove(go);
        fs::remove(held);
        for (const auto& e : fs::directory_iterator(work_))
            if (e.path().extension() == ".part") fs::remove(e.path());
        for (const std::string& f : c.files) {
            fs::remove_all(work_ / f);
            std::ofstream(work_ / f) << Earlier(f);
        }
        Start({"-batch", "-ecl", "job.ecl"}, {},
              WithShim("create", last_part, {"NOL_SHIM_HOLD=" + go.string()}));
        while (!fs::exists(held) && !Ended()) std::this_thread::sleep_for(5ms);
        const bool caught = fs::exists(held) && fs::exists(last_part) &&
                            ReadAll(work_ / c.files.front()) == Earlier(c.files.front());
        if (caught) {
            fs::remove(work_ / c.blocked);
            fs::create_directory(work_ / c.blocked);
        }
        std::ofstream(go) << "go";
        const int status = Wait();
        ASSERT_TRUE(caught) << "the run was not held as " << last_part << " was made\n" << Said();
        EXPECT_EQ(status, 1) << Said();
        const std::string said = Said();
        const std::string folder_named = "<" + (work_ / c.blocked).string().append("> is a folder");
        EXPECT_NE(said.find(folder_named), std::string::npos) << said;
        for (const std::string& f : c.files) {
            if (f == c.blocked) continue;
            EXPECT_EQ(ReadAll(work_ / f), Earlier(f)) << f << " was replaced\n" << said;
        }
        // Every file the messages say something is kept in is there.
        for (size_t at = said.find("kept in <"); at != std::string::npos;
             at = said.find("kept in <", at + 1)) {
            const size_t from = at + 9;
            const fs::path kept = said.substr(from, said.find('>', from) - from);
            EXPECT_TRUE(fs::is_regular_file(kept)) << kept << " is said to keep a file\n" << said;
        }
        fs::remove_all(work_ / c.blocked);
    }
}

// A run whose folder of outputs is full to the last block, over earlier files of their names (an
// elementary stream with a WAVE file, and a program stream): the earlier files stay as they were
// and nothing is left beside them (no empty temporary file), as the messages say.
TEST_F(NolwOutputs, AFullDiskKeepsTheEarlierFilesAndLeavesNothingBeside) {
    const fs::path source = Clip("s.avi", "352x240");
    const fs::path full = work_ / "full";
    if (!nolw_test::MountTmpfs(full, "64k")) GTEST_SKIP() << "the test may not mount a tmpfs here";
    struct Unmount {
        fs::path dir;
        ~Unmount() { Shell("umount '" + dir.string() + "'"); }
    } unmount{full};
    const struct {
        const char* name;
        std::string outputs;
        std::vector<std::string> files;
    } cases[] = {
        {"a stream and a WAVE file",
         StreamAndWave((full / "s.mpv").string(), (full / "s.wav").string()),
         {"s.mpv", "s.wav"}},
        {"a program stream",
         "vid_file0=" + (full / "s.mpg").string() + "\nvid_file1=" + (full / "s.mpg").string() +
             "\nxe_exec_mode=1\nve_exec_mode=0\nae_exec_mode=0\nae_file_enable=0\n",
         {"s.mpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(full)) fs::remove_all(e.path());
        std::string names = "0-filler ";
        for (const std::string& f : c.files) {
            std::ofstream(full / f) << Earlier(f);
            names += f + " ";
        }
        // The rest of the file system taken, to the last block.
        Shell("dd if=/dev/zero of='" + (full / "0-filler").string() + "' bs=4k 2>&1");
        int probe = 0;
        Shell("head -c 1 /dev/zero >'" + (full / "probe").string() + "'", nol_test::Errors::kTaken,
              &probe);
        ASSERT_NE(probe, 0) << "the file system is not full";
        fs::remove(full / "probe");
        WriteList(Item("one", source, c.outputs));
        EXPECT_NE(Run({"-batch", "-ecl", "job.ecl"}), 0) << Said();
        for (const std::string& f : c.files)
            EXPECT_EQ(ReadAll(full / f), Earlier(f)) << f << " was replaced\n" << Said();
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(full)) there.push_back(e.path().filename());
        std::sort(there.begin(), there.end());
        std::string left;
        for (const std::string& n : there) left += n + " ";
        EXPECT_EQ(left, names) << Said();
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

// The files the program holds are no outputs: an item that names the list being run (by its own
// name or through a link) or the instance lock is refused, and the file keeps its bytes.
TEST_F(NolwOutputs, TheFilesTheProgramHoldsAreNoOutputs) {
    const fs::path a = Clip("a.avi");
    const std::string w = work_.string();
    fs::create_symlink(work_ / "job.ecl", work_ / "list-link.mpv");
    const fs::path lock = root_ / "run" / "NOL-Lumo.lock";
    struct Case {
        std::string output;
        fs::path held;
        const char* said;  // how the refusal names it
    };
    const Case cases[] = {{w + "/job.ecl", work_ / "job.ecl", "the encode list"},
                          {w + "/list-link.mpv", work_ / "job.ecl", "the encode list"},
                          {lock.string(), lock, "is the instance lock of nolw"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        WriteList(Item("one", a, StreamAndWave(c.output, w + "/a.wav")));
        const std::string before = fs::exists(c.held) ? ReadAll(c.held) : "";
        const auto id = fs::exists(c.held) ? fs::hard_link_count(c.held) : 0;
        EXPECT_EQ(Run({"-batch", "-ecl", "job.ecl"}), 1) << Said();
        ASSERT_TRUE(fs::exists(c.held)) << Said();
        EXPECT_EQ(ReadAll(c.held), before) << Said();
        EXPECT_EQ(fs::hard_link_count(c.held), id == 0 ? 1u : id);
        EXPECT_FALSE(fs::exists(w + "/a.wav")) << Said();
        EXPECT_NE(Said().find(c.held.filename().string()), std::string::npos) << Said();
        EXPECT_NE(Said().find(c.said), std::string::npos) << Said();
    }
}

// What the claim found at the start is the only file an output replaces at the end. A file that
// came to an output's name while the run was held (at a free name, in place of the earlier file,
// or written into the earlier file itself) is left as it was: the run fails, naming the file and
// where its own output is kept.
TEST_F(NolwOutputs, AFileThatCameToAnOutputsNameDuringTheRunIsKept) {
    const fs::path source = Clip("s.avi", "352x240");
    WriteList(Item("one", source, StreamAndWave("s.mpv", "s.wav")));
    struct Case {
        const char* name;
        std::string output;  // where the user's file comes
        bool earlier;        // an earlier file stood there at the start
        bool in_place;       // the user's text is written into the earlier file itself
    };
    const Case cases[] = {
        {"a file written at the video's free name", "s.mpv", false, false},
        {"a file put in place of the earlier video", "s.mpv", true, false},
        {"the earlier video written in place", "s.mpv", true, true},
        {"a file written at the WAVE file's free name", "s.wav", false, false},
        {"a file put in place of the earlier WAVE file", "s.wav", true, false},
        {"the earlier WAVE file written in place", "s.wav", true, true},
    };
    const std::string users = "the user's own file, never an output\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = RunHeld(
            [&] {
                for (const char* f : {"s.mpv", "s.wav"}) fs::remove(work_ / f);
                for (const auto& e : fs::directory_iterator(work_))
                    if (e.path().extension() == ".part") fs::remove(e.path());
                if (c.earlier) std::ofstream(work_ / c.output) << Earlier(c.output);
            },
            [&] {
                if (!c.in_place) fs::remove(work_ / c.output);
                std::ofstream(work_ / c.output, std::ios::trunc) << users;
            });
        ASSERT_NE(status, -2) << "the run ended without being held: " << Said();
        const std::string said = Said();
        EXPECT_EQ(status, 1) << said;
        EXPECT_TRUE(ReadAll(work_ / c.output) == users) << said;
        // The message names the file that came and where the run's own output is.
        const std::string kept = (work_ / c.output).string() + ".part";
        const std::string named = std::string("<")
                                      .append((work_ / c.output).string())
                                      .append(c.in_place ? "> was changed during the run"
                                                         : "> is not the file that was there");
        EXPECT_NE(said.find(named), std::string::npos) << said;
        EXPECT_NE(said.find("is kept in <" + kept + ">"), std::string::npos) << said;
        EXPECT_GT(fs::file_size(kept), 1000u);
        // The other output did not take its name either.
        const std::string other = c.output == "s.mpv" ? "s.wav" : "s.mpv";
        EXPECT_FALSE(fs::exists(work_ / other)) << other;
    }
}

// An earlier file that a run replaced goes, however long its name (up to what a temporary name
// can take): nothing stays beside the output, and the next run finds no file "an interrupted run
// left there".
TEST_F(NolwOutputs, AReplacedFileGoesWhateverTheLengthOfItsName) {
    const fs::path source = Clip("s.avi");
    for (size_t length : {237u, 250u}) {
        SCOPED_TRACE(length);
        const std::string video = std::string(length - 4, 'v') + ".mpv";
        WriteList(Item("one", source, StreamAndWave(video, "s.wav")));
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "over the earlier files" : "once more");
            if (run == 0)
                for (const std::string& f : {video, std::string("s.wav")})
                    std::ofstream(work_ / f) << Earlier(f);
            EXPECT_EQ(Run({"-batch", "-ecl", "job.ecl"}), 0) << Said();
            EXPECT_EQ(Said().find("an interrupted run left there"), std::string::npos) << Said();
            EXPECT_GT(fs::file_size(work_ / video), 1000u);
            std::string left;
            for (const auto& e : fs::directory_iterator(work_)) {
                const std::string name = e.path().filename().string();
                if (name != "s.avi" && name != video && name != "s.wav" && name != "job.ecl")
                    left += name + " ";
            }
            EXPECT_EQ(left, "");
        }
        fs::remove(work_ / video);
    }
}

// A link swapped in for a temporary file while the run is held is never written through: the run
// fails, the earlier files and the link's target keep their bytes, and the message says where the
// run's bytes really are (not at the name that now holds the link).
TEST_F(NolwOutputs, ALinkSwappedInAtATemporaryNameDuringTheRunIsNeverFollowed) {
    const fs::path source = Clip("s.avi", "352x240", 6);
    WriteList(Item("one", source, StreamAndWave("s.mpv", "s.wav")));
    const std::string notes = "the user's notes, never a stream\n";
    for (const char* planted : {"s.mpv.part", "s.wav.part"}) {
        SCOPED_TRACE(planted);
        const int status = RunHeld(
            [&] {
                for (const auto& e : fs::directory_iterator(work_))
                    if (e.path().extension() == ".part") fs::remove(e.path());
                for (const char* f : {"s.mpv", "s.wav"}) std::ofstream(work_ / f) << Earlier(f);
                std::ofstream(work_ / "notes.txt") << notes;
            },
            // (held once the video is being written)
            [&] {
                fs::remove(work_ / planted);
                fs::create_symlink("notes.txt", work_ / planted);
            });
        ASSERT_NE(status, -2) << "the run ended without being held: " << Said();
        const std::string said = Said();
        EXPECT_EQ(status, 1) << said;
        for (const char* f : {"s.mpv", "s.wav"}) EXPECT_TRUE(ReadAll(work_ / f) == Earlier(f)) << f;
        EXPECT_TRUE(ReadAll(work_ / "notes.txt") == notes);
        EXPECT_TRUE(fs::is_symlink(work_ / planted));
        const std::string at_link = "kept in <" + (work_ / planted).string() + ">";
        EXPECT_EQ(said.find(at_link), std::string::npos) << said;
        // Where the message says the bytes are, they are.
        const std::string marker = "bytes the run wrote are kept in <";
        const size_t at = said.find(marker);
        ASSERT_NE(at, std::string::npos) << said;
        const size_t from = at + marker.size();
        const fs::path kept = said.substr(from, said.find('>', from) - from);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept))) << kept;
        EXPECT_GT(fs::file_size(kept), 0u) << kept;
    }
}

// A RAM folder (/dev/shm) holds ordinary files: an item whose output is its own source there is
// refused, and the source keeps its bytes.
TEST_F(NolwOutputs, AnOutputInARamFolderIsJudgedByWhatItIs) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
    std::string templ = "/dev/shm/nolw-outputs-XXXXXX";
    const fs::path shm = mkdtemp(templ.data());
    struct Remove {
        fs::path at;
        ~Remove() { fs::remove_all(at); }
    } remove{shm};
    const fs::path source = Clip(shm / "s.avi");
    const std::string bytes = ReadAll(source);
    struct Case {
        const char* name;
        std::string outputs;
    };
    const std::string s = source.string();
    const Case cases[] = {
        {"the video output", StreamAndWave(s, (shm / "s.wav").string())},
        {"the audio output", StreamAndWave((shm / "s.mpv").string(), s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(Item("one", source, c.outputs));
        EXPECT_EQ(Run({"-batch", "-ecl", "job.ecl"}), 1) << Said();
        EXPECT_TRUE(ReadAll(source) == bytes) << "the source was written";
        EXPECT_NE(Said().find("<" + s + ">"), std::string::npos) << Said();
        EXPECT_FALSE(fs::exists(shm / "s.mpv"));
        EXPECT_FALSE(fs::exists(shm / "s.wav"));
    }
}

// ---- Moments of the run held by the commit shim ----

// A write into an earlier output at any moment after the run began is a change the end of the
// run sees: made the instant the output's own temporary file is made, or while the WAVE file is
// written ahead of the video (whose claim comes later). The earlier file keeps what was written
// into it, and the run fails naming it.
TEST_F(NolwOutputs, AWriteIntoTheEarlierFileAsTheRunBeginsIsSeen) {
    const fs::path source = Clip("s.avi");
    WriteList(Item("one", source, StreamAndWave("s.mpv", "s.wav")));
    const std::string added = "; a line the user's editor added\n";
    struct Row {
        const char* output;  // written into
        const char* made;    // as this temporary file is made
    };
    const Row rows[] = {{"s.mpv", "s.mpv.part"}, {"s.wav", "s.wav.part"}, {"s.mpv", "s.wav.part"}};
    for (const Row& r : rows) {
        const char* output = r.output;
        SCOPED_TRACE(std::string(output) + " as " + r.made + " is made");
        for (const auto& e : fs::directory_iterator(work_))
            if (e.path().extension() == ".part") fs::remove(e.path());
        for (const char* f : {"s.mpv", "s.wav"}) std::ofstream(work_ / f) << Earlier(f);
        const fs::path target = work_ / output;
        Start({"-batch", "-ecl", "job.ecl"}, {},
              WithShim("create", work_ / r.made,
                       {"NOL_SHIM_APPEND_TO=" + target.string(), "NOL_SHIM_APPEND=" + added}));
        const int status = Wait();
        const std::string said = Said();
        ASSERT_NE(said.find("commit shim: create done"), std::string::npos) << said;
        EXPECT_EQ(status, 1) << said;
        EXPECT_TRUE(ReadAll(target) == Earlier(output) + added) << said;
        EXPECT_NE(said.find("<" + target.string() + "> was changed during the run"),
                  std::string::npos)
            << said;
        const std::string other = std::string(output) == "s.mpv" ? "s.wav" : "s.mpv";
        EXPECT_TRUE(ReadAll(work_ / other) == Earlier(other)) << said;
    }
}

// A stop that comes while the end of the run puts the outputs in place: before the first output
// takes its name it is taken (no output takes its name, every earlier file stays, and each
// output stays complete under its temporary name, said name by name); once the first has taken
// its name the commit completes and says that every output is in place. Each moment is held by
// the commit shim until the program has taken the signal.
TEST_F(NolwOutputs, AStopDuringTheCommitKeepsOrPlacesEveryOutputAndSaysWhich) {
    const fs::path source = Clip("s.avi");
    WriteList(Item("one", source, StreamAndWave("s.mpv", "s.wav")));
    const fs::path go = root_ / "go", held = root_ / "go.held";
    struct Moment {
        const char* name;
        const char* call;
        const char* at;
        bool earlier;  // earlier files stand at the names
        bool placed;   // the outputs take their names all the same
    };
    const Moment moments[] = {
        {"the video's sync", "fdatasync", "s.mpv.part", true, false},
        {"the WAVE file's sync, the last before any rename", "fdatasync", "s.wav.part", true,
         false},
        {"the video's sync, with no earlier files", "fdatasync", "s.mpv.part", false, false},
        {"the video's exchange, the first rename", "act", "s.mpv.part", true, true},
        {"the WAVE file's exchange, the last rename", "act", "s.wav.part", true, true},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        for (const auto& e : fs::directory_iterator(work_))
            if (e.path().extension() == ".part") fs::remove(e.path());
        for (const char* f : {"s.mpv", "s.wav"}) {
            fs::remove(work_ / f);
            if (m.earlier) std::ofstream(work_ / f) << Earlier(f);
        }
        fs::remove(go);
        fs::remove(held);
        Start({"-batch", "-ecl", "job.ecl"}, {},
              WithShim(m.call, work_ / m.at, {"NOL_SHIM_HOLD=" + go.string()}));
        while (!fs::exists(held) && !Ended()) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(fs::exists(held)) << Said();
        // (The window's thread that would say so waits for the run's end: the signal is known
        // to be caught once it no longer waits.)
        kill(pid_, SIGINT);
        while (!nolw_test::SignalTaken(pid_, SIGINT)) std::this_thread::sleep_for(1ms);
        std::ofstream(go) << "go";
        const int status = Wait();
        const std::string said = Said();
        // (Placed, the item was encoded: the batch ends as it does once the signal is seen.)
        if (!m.placed) {
            EXPECT_EQ(status, 1) << said;
        }
        for (const char* f : {"s.mpv", "s.wav"}) {
            const fs::path at = work_ / f;
            const fs::path part = at.string() + ".part";
            if (m.placed) {
                EXPECT_TRUE(fs::exists(at) && ReadAll(at) != Earlier(f)) << f << "\n" << said;
                EXPECT_GT(fs::file_size(at), 1000u) << f;
                EXPECT_FALSE(fs::exists(part)) << f;
                continue;
            }
            if (m.earlier) {
                EXPECT_TRUE(ReadAll(at) == Earlier(f)) << f << "\n" << said;
            } else {
                EXPECT_FALSE(fs::exists(at)) << f << "\n" << said;
            }
            EXPECT_NE(said.find("<" + at.string() + ">: " +
                                (m.earlier ? "the earlier file was left as it was"
                                           : "no file of that name was made")),
                      std::string::npos)
                << f << "\n"
                << said;
            EXPECT_NE(said.find(", complete, is kept in <" + part.string() + ">"),
                      std::string::npos)
                << f << "\n"
                << said;
            EXPECT_GT(fs::file_size(part), 1000u) << f;
        }
        if (m.placed) {
            EXPECT_NE(said.find("every output is in place (<" + (work_ / "s.mpv").string() +
                                "> and <" + (work_ / "s.wav").string() + "> hold what the run"),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find("stopped before its outputs took their names"), std::string::npos)
                << said;
        } else {
            EXPECT_NE(said.find("stopped before its outputs took their names"), std::string::npos)
                << said;
        }
    }
}

// The same through the watch folder: a stop that comes while a watched file's outputs reach the
// disk puts none of them at its name, and says where each is.
TEST_F(NolwOutputs, AStopDuringAWatchedFilesCommitPutsNothingInPlace) {
    const fs::path in = work_ / "in", other = root_ / "other";
    fs::create_directory(in);
    fs::create_directory(other);
    Clip(other / "s.avi");
    const fs::path go = root_ / "go", held = root_ / "go.held";
    Start({"-verbose", "-w", "in", "-wait", "0"}, {},
          WithShim("fdatasync", in / "s.mpv.part", {"NOL_SHIM_HOLD=" + go.string()}));
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (ReadAll(out_).find("entered watch thread...") == std::string::npos && !Ended() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(ReadAll(out_).find("entered watch thread..."), std::string::npos) << Said();
    fs::copy_file(other / "s.avi", in / "s.avi");
    while (!fs::exists(held) && !Ended()) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(fs::exists(held)) << Said();
    kill(pid_, SIGINT);
    while (!nolw_test::SignalTaken(pid_, SIGINT)) std::this_thread::sleep_for(1ms);
    std::ofstream(go) << "go";
    Wait();
    const std::string said = Said();
    EXPECT_NE(said.find("stopped before its outputs took their names"), std::string::npos) << said;
    for (const char* f : {"s.mpv", "s.wav"}) {
        const fs::path at = in / f, part = at.string() + ".part";
        EXPECT_FALSE(fs::exists(at)) << f << "\n" << said;
        EXPECT_NE(said.find("<" + at.string() + ">: no file of that name was made"),
                  std::string::npos)
            << f << "\n"
            << said;
        EXPECT_NE(said.find(", complete, is kept in <" + part.string() + ">"), std::string::npos)
            << f << "\n"
            << said;
        EXPECT_GT(fs::file_size(part), 1000u) << f;
    }
}

// ---- A file system without exchange or links (FAT, exFAT) ----

// Where two files cannot be exchanged, the earlier file keeps a second name until every output
// has its own, so that a failure later in the end of the run puts it back; where it could not go
// back, the message says where it is. Tried on tmpfs with the exchange and links failing as on a
// card, and on exFAT (where the test may mount one), the renames failing one by one.
class NolwOutputsWithoutExchange : public NolwOutputs {
  protected:
    void SetUp() override {
        NolwOutputs::SetUp();
        if (Shell("/usr/bin/strace --seccomp-bpf -f -qq -o /dev/null -e trace=rename true 2>&1; "
                  "echo $?") != "0\n")
            GTEST_SKIP() << "strace cannot trace here: the failures cannot be injected";
    }
    void TearDown() override {
        if (!mounted_.empty()) {
            Shell("umount '" + mounted_.string() + "'");
            Shell("losetup -d " + loop_);
        }
        if (!shm_.empty()) fs::remove_all(shm_);
        NolwOutputs::TearDown();
    }
    // A folder on tmpfs.
    fs::path OnTmpfs() {
        std::string templ = "/dev/shm/nolw-exchange-XXXXXX";
        shm_ = mkdtemp(templ.data());
        return shm_;
    }
    // A folder on a new exFAT file system; empty when it cannot be mounted here.
    fs::path OnExfat() {
        const fs::path image = root_ / "card.img", dir = root_ / "card";
        fs::create_directory(dir);
        if (Shell("command -v mkfs.exfat mount.exfat-fuse >/dev/null && truncate -s 64M '" +
                  image.string() + "' && mkfs.exfat '" + image.string() +
                  "' >/dev/null 2>&1 && echo made") != "made\n")
            return {};
        loop_ = Shell("losetup -f --show '" + image.string() + "' 2>/dev/null");
        if (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
        if (loop_.empty()) return {};
        if (Shell("mount.exfat-fuse " + loop_ + " '" + dir.string() +
                  "' >/dev/null 2>&1 && echo mounted") != "mounted\n") {
            Shell("losetup -d " + loop_);
            return {};
        }
        mounted_ = dir;
        return dir;
    }

    // Runs the list in `dir` under strace, the system calls failing as `inject` says (counted
    // per thread: the outputs take their names on the encode's thread, which renames nothing
    // else), with the commit shim preloaded when `shim` holds its settings (NOL_SHIM_...=...).
    // The exit status.
    int RunInjected(const fs::path& dir, const std::vector<std::string>& inject,
                    const std::vector<std::string>& shim = {}) {
        std::vector<std::string> wrapper = {"/usr/bin/strace",
                                            "--seccomp-bpf",
                                            "-f",
                                            "-qq",
                                            "-o",
                                            "/dev/null",
                                            "-e",
                                            "trace=rename,renameat2,link,mkdir,mkdirat"};
        for (const std::string& i : inject) {
            wrapper.push_back("-e");
            wrapper.push_back(i);
        }
        for (const std::string& e : shim) {
            wrapper.push_back("-E");
            wrapper.push_back(e);
        }
        if (!shim.empty()) {
            wrapper.push_back("-E");
            wrapper.push_back("LD_PRELOAD=" NOL_COMMIT_SHIM);
        }
        // The leak check of a sanitizer build cannot run under a tracer: it would end the
        // program with its own error instead of the run's status. (A sanitized build's runtime
        // must otherwise come first in the library list.)
        const char* asan = std::getenv("ASAN_OPTIONS");
        wrapper.push_back("-E");
        wrapper.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                          ":detect_leaks=0:verify_asan_link_order=0");
        Start({"-batch", "-ecl", (work_ / "job.ecl").string()}, dir, wrapper);
        return Wait();
    }

    fs::path shm_, mounted_;
    std::string loop_;
};

TEST_F(NolwOutputsWithoutExchange, TheEarlierFilesAreKeptWhenAnyRenameFails) {
    struct Place {
        const char* name;
        bool exfat;
        // What this file system cannot do, made to fail on tmpfs.
        std::vector<std::string> as_a_card;
    };
    const Place places[] = {
        {"tmpfs", false, {"inject=renameat2:error=EINVAL", "inject=link:error=EPERM"}},
        {"exFAT", true, {}},
    };
    struct Case {
        const char* name;
        const char* failing;  // the renames that fail ("" for none)
        bool replaced;        // the outputs took their names
        bool earlier_apart;   // the earlier video could not go back: it is under its second name
    };
    // The renames in order: the earlier video to its second name, the video to its name, the
    // earlier WAVE file to its second name, the WAVE file to its name; then those that go back.
    const Case cases[] = {
        {"no rename fails", "", true, false},
        {"the earlier video cannot move aside", "1", false, false},
        {"the video cannot take its name", "2", false, false},
        {"the earlier WAVE file cannot move aside", "3", false, false},
        {"the WAVE file cannot take its name", "4", false, false},
        {"nothing can go back once the video cannot take its name", "2+", false, true},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const fs::path dir = place.exfat ? OnExfat() : OnTmpfs();
        if (dir.empty()) {
            std::cout << "[ SKIPPED  ] " << place.name << ": the test may not mount it here\n";
            continue;
        }
        const fs::path source = Clip(dir / "s.avi");
        WriteList(
            Item("one", source, StreamAndWave((dir / "s.mpv").string(), (dir / "s.wav").string())));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().extension() == ".part") fs::remove(e.path());
            for (const char* f : {"s.mpv", "s.wav"}) {
                fs::remove(dir / f);
                std::ofstream(dir / f) << Earlier(f);
            }
            std::vector<std::string> inject = place.as_a_card;
            if (*c.failing)
                inject.push_back(std::string("inject=rename:error=EIO:when=") + c.failing);
            const int status = RunInjected(dir, inject);
            const std::string said = Said();
            EXPECT_EQ(status, c.replaced ? 0 : 1) << said;
            if (c.replaced) {
                for (const char* f : {"s.mpv", "s.wav"})
                    EXPECT_GT(fs::file_size(dir / f), 1000u) << f;
                // Nothing stays beside them: no earlier file, no folder the removal made.
                std::string left;
                for (const auto& e : fs::directory_iterator(dir)) {
                    const std::string name = e.path().filename().string();
                    if (name != "s.avi" && name != "s.mpv" && name != "s.wav") left += name + " ";
                }
                EXPECT_EQ(left, "");
                continue;
            }
            EXPECT_TRUE(ReadAll(dir / "s.wav") == Earlier("s.wav")) << said;
            if (!c.earlier_apart) {
                EXPECT_TRUE(ReadAll(dir / "s.mpv") == Earlier("s.mpv")) << said;
                continue;
            }
            // Where the message says the earlier video is, it is; nothing says every earlier
            // file was kept.
            const fs::path apart = dir / "s.mpv.earlier.1.part";
            EXPECT_TRUE(ReadAll(apart) == Earlier("s.mpv")) << said;
            EXPECT_NE(said.find("the earlier <" + (dir / "s.mpv").string() + "> is kept in <" +
                                apart.string() + ">"),
                      std::string::npos)
                << said;
            EXPECT_EQ(said.find("every earlier file was left as it was"), std::string::npos)
                << said;
        }
    }
}

// With no second name free for the earlier file, it is not replaced.
TEST_F(NolwOutputsWithoutExchange, WithNoSecondNameFreeTheEarlierFileIsNotReplaced) {
    const fs::path dir = OnTmpfs();
    const fs::path source = Clip(dir / "s.avi");
    WriteList(
        Item("one", source, StreamAndWave((dir / "s.mpv").string(), (dir / "s.wav").string())));
    for (const char* f : {"s.mpv", "s.wav"}) std::ofstream(dir / f) << Earlier(f);
    for (int n = 1; n < 100; ++n)
        std::ofstream(dir / ("s.mpv.earlier." + std::to_string(n) + ".part")) << "taken";
    EXPECT_EQ(RunInjected(dir, {"inject=renameat2:error=EINVAL", "inject=link:error=EPERM"}), 1)
        << Said();
    for (const char* f : {"s.mpv", "s.wav"}) EXPECT_TRUE(ReadAll(dir / f) == Earlier(f)) << f;
    EXPECT_NE(Said().find("are all taken"), std::string::npos) << Said();
    EXPECT_TRUE(ReadAll(dir / "s.mpv.earlier.99.part") == "taken");
}

// Where no rename can refuse to replace, a file that comes to the video's name in the last
// instant is replaced, and the earlier video, moved aside, cannot be removed (no folder can be
// made to remove it in): the run fails saying both, where the earlier file stays among them.
TEST_F(NolwOutputsWithoutExchange, ALastInstantArrivalIsSaidWithWhereTheEarlierFileStays) {
    const fs::path dir = OnTmpfs();
    const fs::path source = Clip(dir / "s.avi");
    const std::string mpv = (dir / "s.mpv").string();
    WriteList(Item("one", source, StreamAndWave(mpv, (dir / "s.wav").string())));
    for (const char* f : {"s.mpv", "s.wav"}) std::ofstream(dir / f) << Earlier(f);
    const int status =
        RunInjected(dir,
                    {"inject=renameat2:error=EINVAL", "inject=link:error=EPERM",
                     "inject=mkdir:error=EACCES", "inject=mkdirat:error=EACCES"},
                    {"NOL_SHIM_CALL=replace", "NOL_SHIM_PATH=" + mpv, "NOL_SHIM_SKIP=0",
                     "NOL_SHIM_OLD=keep", "NOL_SHIM_NEW=file:another program's file\n"});
    const std::string said = Said();
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("A file that came to <" + mpv + "> in the last instant was replaced"),
              std::string::npos)
        << said;
    const fs::path apart = dir / "s.mpv.earlier.1.part";
    EXPECT_TRUE(ReadAll(apart) == Earlier("s.mpv")) << said;
    EXPECT_NE(said.find("it stays in <" + apart.string() + ">"), std::string::npos) << said;
}

// A link to the user's notes put at the video's temporary name at the rename itself (by the
// commit shim), where no rename can refuse to replace and no exchange exists: only the check
// after the rename sees it. The run fails; the notes keep their bytes; no link takes the video's
// name; an earlier video and WAVE file stay as they were, and the run's stream is kept where
// the message says.
TEST_F(NolwOutputsWithoutExchange, ALinkAtTheTemporaryNameAtTheRenameItselfIsSeen) {
    const fs::path dir = OnTmpfs();
    const fs::path source = Clip(dir / "s.avi");
    const std::string mpv = (dir / "s.mpv").string();
    WriteList(Item("one", source, StreamAndWave(mpv, (dir / "s.wav").string())));
    const std::string notes = "the user's notes, never a stream\n";
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "over earlier files" : "at free names");
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "s.avi") fs::remove_all(e.path());
        std::ofstream(dir / "notes.txt") << notes;
        if (earlier)
            for (const char* f : {"s.mpv", "s.wav"}) std::ofstream(dir / f) << Earlier(f);
        const int status =
            RunInjected(dir, {"inject=renameat2:error=EINVAL", "inject=link:error=EPERM"},
                        {"NOL_SHIM_CALL=act", "NOL_SHIM_PATH=" + mpv + ".part", "NOL_SHIM_SKIP=0",
                         "NOL_SHIM_OLD=remove", "NOL_SHIM_NEW=link:notes.txt"});
        const std::string said = Said();
        ASSERT_NE(said.find("commit shim: act done at " + mpv + ".part"), std::string::npos)
            << said;
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(ReadAll(dir / "notes.txt"), notes) << said;
        EXPECT_FALSE(fs::is_symlink(dir / "s.mpv")) << said;
        if (earlier) {
            for (const char* f : {"s.mpv", "s.wav"})
                EXPECT_TRUE(ReadAll(dir / f) == Earlier(f)) << f << "\n" << said;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "s.mpv"))) << said;
        }
        // The run's stream is whole where the message says.
        size_t at = said.find("wrote are kept in <");
        at = at != std::string::npos ? at + 19 : said.find("is kept in <");
        ASSERT_NE(at, std::string::npos) << said;
        if (said.compare(at, 12, "is kept in <") == 0) at += 12;
        const std::string kept = said.substr(at, said.find('>', at) - at);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kept))) << kept << "\n" << said;
        EXPECT_GT(fs::file_size(kept), 1000u) << kept;
    }
}

// ---- The watch folder ----

// In a watched folder every file that arrived is a source, whether it waits in the queue or not:
// an encode never writes over it (d.wav arriving just after d.avi is not d.avi's audio output,
// and is taken itself), and a file of the user's that arrives at an output's name while an encode
// runs is kept.
TEST_F(NolwOutputs, InAWatchedFolderEveryFileThatArrivedIsASource) {
    const fs::path in = work_ / "in", other = root_ / "other";
    fs::create_directory(in);
    fs::create_directory(other);
    Clip(other / "d.avi");
    Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1 '" + (other / "d.wav").string() + "'");
    const std::string users_wave = ReadAll(other / "d.wav");
    ASSERT_FALSE(users_wave.empty());
    // Sources arrive a second before they are encoded; the encode of e.avi is held (by the
    // commit shim) as its stream's temporary file is made, until the user's e.mpv has come.
    const fs::path go = root_ / "go", held = root_ / "go.held";
    Start({"-verbose", "-w", "in", "-wait", "1"}, {},
          WithShim("create", in / "e.mpv.part", {"NOL_SHIM_HOLD=" + go.string()}));
    auto shows = [&](const std::string& text, std::chrono::seconds within) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadAll(out_).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    ASSERT_TRUE(shows("entered watch thread...", 60s)) << Said();
    fs::copy_file(other / "d.avi", in / "d.avi");
    fs::copy_file(other / "d.wav", in / "d.wav");
    // d.avi is refused its audio output, which is a source of the watch; d.wav is taken itself.
    EXPECT_TRUE(shows("same file as the input <" + (in / "d.wav").string() + ">", 60s)) << Said();
    EXPECT_TRUE(shows(">> Video file: " + (in / "d.wav").string(), 60s)) << Said();
    EXPECT_TRUE(ReadAll(in / "d.wav") == users_wave) << "d.wav was replaced";
    EXPECT_FALSE(fs::exists(in / "d.mpv"));

    // The user's own e.mpv comes while e.avi is encoded: it is kept, and e.avi's stream waits
    // under its temporary name.
    Clip(other / "e.avi", "352x240", 4);
    const std::string users_stream = "the user's own e.mpv\n";
    fs::copy_file(other / "e.avi", in / "e.avi");
    while (!fs::exists(held) && !Ended()) std::this_thread::sleep_for(5ms);
    const bool was_held = fs::exists(held) && !fs::exists(in / "e.mpv");
    std::ofstream(other / "e.mpv") << users_stream;
    fs::rename(other / "e.mpv", in / "e.mpv");
    std::ofstream(go) << "go";
    EXPECT_TRUE(was_held) << "the encode of e.avi was not held\n" << Said();
    EXPECT_TRUE(shows("<" + (in / "e.mpv").string() + "> is not the file that was there", 60s))
        << Said();
    // Taken as a source of its own (the watch queues no file of the program's).
    EXPECT_TRUE(shows("\n" + (in / "e.mpv").string() + "\n", 60s)) << Said();
    kill(pid_, SIGTERM);
    Wait();
    EXPECT_TRUE(ReadAll(in / "e.mpv") == users_stream) << "e.mpv was replaced";
    EXPECT_TRUE(ReadAll(in / "d.wav") == users_wave) << "d.wav was replaced";
}

// A folder that cannot be watched is named, with the reason in words.
TEST_F(NolwOutputs, AFolderThatCannotBeWatchedIsNamedWithItsReason) {
    struct Case {
        const char* folder;
        const char* reason;
    };
    const Case cases[] = {
        {"nowhere", "there is no such folder"},
        {"nowhere/below", "there is no such folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Start({"-verbose", "-w", c.folder});
        const std::string line =
            "can't watch folder(" + (work_ / c.folder).string() + "): " + c.reason;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (ReadAll(out_).find(line) == std::string::npos && !Ended() &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        EXPECT_NE(Said().find(line), std::string::npos) << Said();
        kill(pid_, SIGTERM);
        Wait();
    }
}

}  // namespace
