// What nolw -batch makes of sources a user may give it: a sound file alone (its audio, and no
// stream of pictures that were never there), a still sequence with a member that cannot be read,
// a clip whose file was replaced by a shorter one, and a multiplexed stream whose late unit the
// "IgnoreVBVerror" setting lets through. Each test
// runs the real program offscreen with its own runtime folder and registry; ffprobe, ffmpeg and
// sox judge what it wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nolw_child.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;

using nol_test::ReadAll;
using nol_test::Shell;

std::string Quote(const fs::path& p) {
    std::string quoted(1, '\'');
    quoted.append(p.string()).push_back('\'');
    return quoted;
}

class NolwResults : public nolw_test::HeadlessNolw {
  protected:
    NolwResults() : HeadlessNolw("nolw-results") {}

    int Run(const std::vector<std::string>& args) {
        Start(args);
        return Wait();
    }

    // A three-second stereo tone at 48 kHz in the work folder, in the container the name's
    // extension asks for (WAVE or AIFF).
    fs::path Tone(const std::string& name) {
        const fs::path path = work_ / name;
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                        "\"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=3\" "
                        "-c:a pcm_s16le " +
                        Quote(path)),
                  "");
        return path;
    }

    // The files of the work folder.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename());
        return names;
    }

    // Writes the settings hive with "IgnoreVBVerror" = `value`.
    void SetIgnoreVbvError(int value) const {
        std::ofstream(root_ / "reg" / "HKCU.reg")
            << "; NOL registry hive, format 1\n"
               "[Software]\n[Software\\Orvane]\n[Software\\Orvane\\Veltrane Encoder Lumo]\n"
               "\"IgnoreVBVerror\"=dword:0000000"
            << value << "\n";
    }
};

// The least and the most of each plane's samples over every decoded picture of `stream`
// ("Y 16 16 U 128 128 V 128 128"), and the number of pictures.
std::string PlaneRanges(const fs::path& stream, int* pictures) {
    const std::string text = Shell("ffmpeg -nostdin -v error -i " + Quote(stream) +
                                       " -vf signalstats,metadata=mode=print:file=- -f null -",
                                   nol_test::Errors::kDropped);
    int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    const char* planes = "YUV";
    // Lines such as "lavfi.signalstats.YMIN=16".
    const std::string key = "lavfi.signalstats.";
    *pictures = 0;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        const size_t at = l.find(key);
        if (at == std::string::npos || l.size() < at + key.size() + 5) continue;
        const std::string rest = l.substr(at + key.size());  // "YMIN=16"
        const size_t plane = std::string(planes).find(rest[0]);
        const std::string which = rest.substr(1, 3);
        if (plane == std::string::npos || rest[4] != '=' || (which != "MIN" && which != "MAX"))
            continue;
        const int p = int(plane);
        const int v = std::atoi(rest.c_str() + 5);
        if (which == "MIN") {
            low[p] = std::min(low[p], v);
            if (p == 0) ++*pictures;
        } else {
            high[p] = std::max(high[p], v);
        }
    }
    std::ostringstream s;
    for (int p = 0; p < 3; ++p) s << (p ? " " : "") << planes[p] << " " << low[p] << " " << high[p];
    return s.str();
}

// A WAVE or AIFF file alone makes an audio-only item: its audio is written (ffprobe and sox read
// three seconds of it), and no video stream is written or named in the log (before, a stream of
// 90 green pictures was written, named twice as "Video file #1" and "#2").
TEST_F(NolwResults, ASoundFileAloneWritesItsAudioAndNoPictures) {
    for (const char* name : {"tone.wav", "tone.aiff"}) {
        SCOPED_TRACE(name);
        for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
        Tone(name);
        ASSERT_EQ(Run({"-batch", name}), 0) << Said();
        const std::string said = Said();
        EXPECT_EQ(said.find(">> Video file #"), std::string::npos) << said;
        std::vector<std::string> written;
        for (const std::string& f : Files()) {
            const std::string ext = fs::path(f).extension();
            EXPECT_TRUE(ext != ".mpv" && ext != ".m2v" && ext != ".mpg" && ext != ".m1v")
                << f << " is a video output of a sound file";
            if (f != name) written.push_back(f);
        }
        ASSERT_EQ(written.size(), 1u) << said;
        const fs::path audio = work_ / written[0];
        EXPECT_NE(said.find(">> Audio file: " + audio.string()), std::string::npos) << said;
        const std::string duration =
            Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(audio));
        EXPECT_NEAR(std::atof(duration.c_str()), 3.0, 0.05) << duration;
        int status = 0;
        const std::string sox =
            Shell("sox " + Quote(audio) + " -n stat", nol_test::Errors::kTaken, &status);
        EXPECT_EQ(status, 0) << sox;
        const size_t length = sox.find("Length (seconds):");
        ASSERT_NE(length, std::string::npos) << sox;
        EXPECT_NEAR(std::atof(sox.c_str() + length + 17), 3.0, 0.05) << sox;
    }
}

// An encode list that asks for video from a sound file gets black pictures (Y 16, Cb and Cr
// 128), never what the frame buffer held before (Y = U = V = 0, solid green); the log names the
// one video file once.
TEST_F(NolwResults, ASoundSourceAskedForPicturesGivesBlackOnes) {
    for (const char* name : {"tone.wav", "tone.aiff"}) {
        SCOPED_TRACE(name);
        for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
        const fs::path source = Tone(name);
        const bool wave = fs::path(name).extension() == ".wav";
        WriteList(std::string("[item]\ntitle=tone\nvid_file0=out.mpv\nvid_file1=out.mpv\n"
                              "aud_file=out.wav\nxe_exec_mode=0\nve_exec_mode=1\n"
                              "ve_CBR_brate_avg_idx=5000\nae_exec_mode=2\nae_file_enable=1\n"
                              "xe_file_enable=1\nae_sample_freq=48000\n\n[file]\nvid.path=") +
                  source.string() + "\nvid.guid=" +
                  (wave ? "{08FC847B-F33B-4128-BC7E-12922F6EABA7}"
                        : "{567FBA47-1E62-4939-BBD6-B5B0A2D77729}") +
                  "\nvid.duration=144000/48000\nvid.frate=24/1\nvid.width=32\nvid.step=64\n"
                  "vid.height=32\nvid.origin=2\nvid.format=2\nvid.out_p=360000\n"
                  "aud.samples_per_sec=48000\naud.channels=2\naud.length=144000\n"
                  "aud.out_p=144000\n\n");
        ASSERT_EQ(Run({"-batch", "-ecl", "job.ecl"}), 0) << Said();
        const std::string said = Said();
        EXPECT_NE(said.find(">> Video file #1: out.mpv"), std::string::npos) << said;
        EXPECT_EQ(said.find(">> Video file #2"), std::string::npos) << said;
        int pictures = 0;
        EXPECT_EQ(PlaneRanges(work_ / "out.mpv", &pictures), "Y 16 16 U 128 128 V 128 128");
        EXPECT_GT(pictures, 60);
    }
}

// A still sequence with a member that no frame can be read from (a FIFO or a folder at
// f0003.bmp) is refused as a source is, naming that file and what it is, and nothing is
// written; before, the run ended at frame 2 and reported success.
TEST_F(NolwResults, AFrameThatIsNoFileRefusesTheSequence) {
    struct Case {
        const char* name;
        const char* kind;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"a FIFO", "a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", "a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
        for (int i = 1; i <= 5; ++i) {
            const fs::path frame = work_ / ("f000" + std::to_string(i) + ".bmp");
            if (i == 3) {
                c.make(frame);
                continue;
            }
            ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 "
                            "-frames:v 1 " +
                            Quote(frame)),
                      "");
        }
        EXPECT_EQ(Run({"-batch", "f0001.bmp"}), 1) << Said();
        const std::string said = Said();
        EXPECT_NE(said.find((work_ / "f0003.bmp").string() + "\", is " + c.kind), std::string::npos)
            << said;
        EXPECT_FALSE(fs::exists(work_ / "f0001.mpv"));
    }
}

// A program stream whose video is coded far above its rate with the VBV model ignored
// ("IgnoreVBVerror" 1) has a late unit: the run says so as a warning and finishes the stream,
// which ffprobe reads whole (before, the run failed). With 0 the model is kept and the run
// fails as before, writing no stream.
TEST_F(NolwResults, IgnoreVbvErrorOneKeepsAStreamWithALateUnit) {
    const fs::path clip = work_ / "noise.avi";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                    "color=c=gray:s=720x480:r=30000/1001,noise=alls=100:allf=t+u,trim=end_frame=60 "
                    "-f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=2.002' -ac 2 "
                    "-c:v mpeg4 -q:v 2 -c:a pcm_s16le " +
                    Quote(clip)),
              "");
    WriteList(
        "[item]\ntitle=noise\nvid_file0=noise.mpg\nvid_file1=noise.mpg\n"
        "aud_file=noise.mpa\nxe_exec_mode=1\nve_exec_mode=1\nve_CBR_brate_avg_idx=1500\n"
        "xe_file_enable=1\nae_file_enable=0\nae_exec_mode=0\nae_sample_freq=48000\n\n"
        "[file]\nvid.path=" +
        clip.string() +
        "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=60060/30000\n"
        "vid.frate=30000/1001\nvid.width=720\nvid.step=2160\nvid.height=480\n"
        "vid.origin=2\nvid.format=0\nvid.out_p=240240\naud.samples_per_sec=48000\n"
        "aud.channels=2\naud.length=96096\naud.out_p=96096\n\n");
    const fs::path stream = work_ / "noise.mpg";
    struct Case {
        int ignore;
        int status;
    };
    for (const Case c : {Case{1, 0}, Case{0, 1}}) {
        SCOPED_TRACE("IgnoreVBVerror " + std::to_string(c.ignore));
        fs::remove(stream);
        SetIgnoreVbvError(c.ignore);
        EXPECT_EQ(Run({"-batch", "-ecl", "job.ecl"}), c.status) << Said();
        const std::string said = Said();
        if (c.ignore == 1) {
            EXPECT_NE(said.find("Warning: The multiplexed stream cannot be kept: picture "),
                      std::string::npos)
                << said;
            ASSERT_TRUE(fs::exists(stream)) << said;
            const std::string frames = Shell(
                "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                "stream=nb_read_frames -of csv=p=0 " +
                Quote(stream));
            EXPECT_EQ(std::atoi(frames.c_str()), 60) << frames;
            int status = 0;
            const std::string decoded =
                Shell("ffmpeg -nostdin -v error -i " + Quote(stream) + " -f null -",
                      nol_test::Errors::kTaken, &status);
            EXPECT_EQ(status, 0) << decoded;
        } else {
            EXPECT_FALSE(fs::exists(stream)) << said;
        }
    }
}

// A clip of 300 frames (10 s) whose file was replaced by a 3-second one after the clip was made
// (the list names the clip as it was): the item fails before anything is written, naming the
// clip, how far it runs and how much its file now holds; before, 90 pictures and a 10-second
// WAVE file were written (8.3 s with the out point at frame 250) and the run ended well.
TEST_F(NolwResults, AClipWhoseFileIsNowShorterFailsNamingWhatTheFileHolds) {
    const fs::path clip = work_ / "clip.avi";
    ASSERT_EQ(nolw_test::MakeToneClip(clip, "64x48", 3), "");
    struct Case {
        const char* out_p;  // ticks of 1/120000 s
        const char* runs_to;
    };
    const Case cases[] = {{"1201200", "300 frames (10.010 s)"},
                          {"1001000", "250 frames (8.342 s)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runs_to);
        WriteList(std::string("[item]\ntitle=clip\nvid_file0=out.mpv\nvid_file1=out.mpv\n"
                              "aud_file=out.wav\nxe_exec_mode=0\nve_exec_mode=1\n"
                              "ve_CBR_brate_avg_idx=3000\nae_exec_mode=2\nae_file_enable=1\n"
                              "xe_file_enable=1\nae_sample_freq=48000\n\n[file]\nvid.path=") +
                  clip.string() +
                  "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\n"
                  "vid.duration=1201200/120000\nvid.frate=30000/1001\nvid.width=64\n"
                  "vid.step=192\nvid.height=48\nvid.origin=2\nvid.format=0\nvid.out_p=" +
                  c.out_p +
                  "\naud.samples_per_sec=48000\naud.channels=2\naud.length=480480\n"
                  "aud.out_p=480480\n\n");
        EXPECT_EQ(Run({"-batch", "-ecl", "job.ecl"}), 1) << Said();
        const std::string said = Said();
        EXPECT_NE(said.find("clip 1 (" + clip.string() + ") runs to " + c.runs_to +
                            ", but its file now holds 90 frames (3.003 s)"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("Encoding started"), std::string::npos) << said;
        for (const char* output : {"out.mpv", "out.wav", "out.wav.part", "out.mpv.part"})
            EXPECT_FALSE(fs::exists(work_ / output)) << output;
    }
}

}  // namespace
