// How the writers of an encode reach their files, through nolw -batch as a user runs it: a link
// swapped in at a temporary name at the run's own moment is never written through (the run fails
// and says so), a multiplexed item never touches a file at its audio name, and a WAVE file
// written ahead of a stopped multipass run follows what the stop kept of the rest.
// Each test runs the real program offscreen with its own runtime folder and registry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

class NolwWriters : public nolw_test::HeadlessNolw {
  protected:
    NolwWriters() : HeadlessNolw("nolw-writers") {}

    // A clip of `seconds` at 29.97 frame/s with a stereo tone.
    fs::path Clip(const std::string& name, int seconds, const char* size = "64x48") {
        const fs::path path = work_ / name;
        EXPECT_EQ(nolw_test::MakeToneClip(path, size, seconds), "");
        return path;
    }

    void RemoveParts() const {
        for (const auto& e : fs::directory_iterator(work_))
            if (e.path().extension() == ".part") fs::remove(e.path());
    }
};

// An item of a hand-written list over a clip of `seconds` at 64x48.
std::string Item(const fs::path& source, int seconds, const std::string& outputs) {
    const long long frames = seconds * 30LL;  // the clip's pictures at 30000/1001
    std::ostringstream s;
    s << "[item]\ntitle=one\n"
      << outputs
      << "ve_CBR_brate_avg_idx=6000\nve_ofs_lines=0\nae_sample_freq=48000\nae_mpg_brate_idx=11\n"
         "xe_file_enable=1\n\n[file]\n"
      << "vid.path=" << source.string() << "\n"
      << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=" << frames * 1001
      << "/30000\nvid.frate=30000/1001\nvid.width=64\nvid.step=192\nvid.height=48\n"
         "vid.origin=2\nvid.format=2\nvid.out_p="
      << frames * 4004
      << "\naud.samples_per_sec=48000\naud.channels=2\naud.length=" << frames * 8008 / 5
      << "\naud.out_p=" << frames * 8008 / 5 << "\n\n";
    return s.str();
}

// At the moment the run has claimed its last output (the making of that output's temporary
// file, where the commit shim acts), one temporary file is replaced by a link to the user's
// notes: the moment is the run's own, whatever the speed of the encode. Whichever writer the file
// belongs to (the video writer, the MPEG audio writer, the multiplexer's, the engine's working
// files), it writes only through the file the claim made: the notes keep their bytes, the run
// fails naming the temporary file, and no output takes its name (a .vaf or .i32 never ends with
// status 0 and no file).
TEST_F(NolwWriters, ALinkSwappedInDuringTheRunIsNeverWrittenThrough) {
    const fs::path source = Clip("s.avi", 2);
    const std::string elementary =
        "vid_file0=s.mpv\nvid_file1=s.mpv\naud_file=s.mpa\nxe_exec_mode=0\nve_exec_mode=0\n"
        "ae_exec_mode=0\nae_file_enable=1\n";
    const std::string working =
        "vid_file0=s.mpv\nvid_file1=s.mpv\nvi_file=s.vaf\ni32_file=s.i32\nxe_exec_mode=0\n"
        "ve_exec_mode=3\nve_VBR_pass=1\nvi_file_enable=1\nve_VBR_info_create_always=1\n"
        "ve_i32_pulldown=1\nve_i32_file_enable=1\nve_I32_info_create_always=1\nae_file_enable=0\n";
    struct Case {
        const char* name;
        std::string outputs;
        std::vector<std::string> files;  // the item's outputs
        std::string swapped;             // the output whose temporary file becomes a link
        std::string last;                // the output claimed last
    };
    const Case cases[] = {
        {"the video stream", elementary, {"s.mpv", "s.mpa"}, "s.mpv", "s.mpa"},
        {"the MPEG audio stream", elementary, {"s.mpv", "s.mpa"}, "s.mpa", "s.mpa"},
        {"a program stream",
         "vid_file0=s.mpg\nvid_file1=s.mpg\nxe_exec_mode=1\nve_exec_mode=0\nae_exec_mode=0\n"
         "ae_file_enable=0\n",
         {"s.mpg"},
         "s.mpg",
         "s.mpg"},
        {"the video information file", working, {"s.mpv", "s.vaf", "s.i32"}, "s.vaf", "s.i32"},
        {"the pulldown information file", working, {"s.mpv", "s.vaf", "s.i32"}, "s.i32", "s.i32"},
    };
    const std::string notes = "the user's notes, never a stream\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(Item(source, 2, c.outputs));
        RemoveParts();
        for (const std::string& f : c.files) fs::remove(work_ / f);
        std::ofstream(work_ / "notes.txt") << notes;
        const fs::path swapped = work_ / (c.swapped + ".part");
        // (a sanitized build's runtime must otherwise come first in the library list)
        Start({"-batch", "-ecl", "job.ecl"}, {},
              {"/usr/bin/env", "LD_PRELOAD=" NOL_COMMIT_SHIM, "NOL_SHIM_CALL=create",
               "NOL_SHIM_AT=" + (work_ / (c.last + ".part")).string(),
               "NOL_SHIM_PATH=" + swapped.string(), "NOL_SHIM_OLD=remove",
               "NOL_SHIM_NEW=link:notes.txt",
               std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
        EXPECT_EQ(Wait(), 1) << Said();
        const std::string said = Said();
        ASSERT_NE(said.find("commit shim: create done at " + swapped.string()), std::string::npos)
            << said;
        EXPECT_EQ(ReadAll(work_ / "notes.txt"), notes) << said;
        EXPECT_TRUE(fs::is_symlink(swapped));
        EXPECT_NE(said.find(std::string("<").append(swapped.string()).append(">")),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("is no longer the one the run wrote"), std::string::npos) << said;
        for (const std::string& f : c.files)
            EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / f))) << f << " took its name";
    }
}

// An item whose audio goes into its multiplexed stream has no audio file of its own: whatever
// the multiplex and the audio format, a file at its audio name is left as it was, and the
// stream is made.
TEST_F(NolwWriters, AMultiplexedItemLeavesAFileAtItsAudioNameAlone) {
    const fs::path source = Clip("s.avi", 1);
    const std::string earlier = "the user's own o.wav";
    for (int mux : {1, 2, 3, 4, 5}) {
        for (int audio : {0, 1, 2, 3}) {
            SCOPED_TRACE("xe_exec_mode=" + std::to_string(mux) +
                         " ae_exec_mode=" + std::to_string(audio));
            fs::remove(work_ / "s.mpg");
            RemoveParts();
            std::ofstream(work_ / "o.wav") << earlier;
            WriteList(Item(source, 1,
                           "vid_file0=s.mpg\nvid_file1=s.mpg\naud_file=o.wav\nxe_exec_mode=" +
                               std::to_string(mux) + "\nve_exec_mode=0\nae_exec_mode=" +
                               std::to_string(audio) + "\nae_file_enable=1\n"));
            Start({"-batch", "-ecl", "job.ecl"});
            EXPECT_EQ(Wait(), 0) << Said();
            EXPECT_EQ(ReadAll(work_ / "o.wav"), earlier) << Said();
            EXPECT_FALSE(fs::exists(work_ / "o.wav.part"));
            EXPECT_GT(fs::file_size(work_ / "s.mpg"), 1000u) << Said();
        }
    }
}

// A multipass item with a WAVE file, stopped early in its analysis pass when no earlier outputs
// exist: the video and the video information file are removed, and the WAVE file written ahead
// follows them: it does not take its name, and the user is told where it was kept.
TEST_F(NolwWriters, AStoppedMultipassRunKeepsItsWaveFileApartAndSaysWhere) {
    const fs::path source = Clip("s.avi", 20);
    WriteList(Item(source, 20,
                   "vid_file0=t.mpv\nvid_file1=t.mpv\naud_file=twelve.wav\nvi_file=t.vaf\n"
                   "xe_exec_mode=0\nve_exec_mode=3\nve_VBR_pass=1\nvi_file_enable=1\n"
                   "ve_VBR_info_create_always=1\nae_exec_mode=2\nae_file_enable=1\n"));
    // SIGTERM comes as the video information file is claimed: the run's own moment.
    const char* asan = std::getenv("ASAN_OPTIONS");
    Start({"-batch", "-ecl", "job.ecl"}, {},
          {"/usr/bin/env", "LD_PRELOAD=" NOL_COMMIT_SHIM, "NOL_SHIM_CALL=create",
           "NOL_SHIM_PATH=" + (work_ / "t.vaf.part").string(), "NOL_SHIM_OLD=keep",
           "NOL_SHIM_NEW=signal:" + std::to_string(SIGTERM),
           std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"});
    EXPECT_NE(Wait(), 0) << Said();
    const std::string said = Said();
    ASSERT_NE(said.find("commit shim: create done at " + (work_ / "t.vaf.part").string()),
              std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(work_ / "t.mpv")) << said;
    EXPECT_FALSE(fs::exists(work_ / "t.vaf")) << said;
    EXPECT_FALSE(fs::exists(work_ / "twelve.wav")) << said;
    const fs::path kept = work_ / "twelve.wav.part";
    ASSERT_TRUE(fs::is_regular_file(kept)) << said;
    EXPECT_NE(said.find(std::string("kept in <").append(kept.string()).append(">")),
              std::string::npos)
        << said;
    // What was kept is the whole WAVE file.
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" +
                    kept.string() + "'"),
              "pcm_s16le\n");
}

}  // namespace
