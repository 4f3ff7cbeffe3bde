// nolw -batch with encode lists and registry folders a user got wrong: list lines whose values
// cannot be kept as written, lists that hold no item, a clip of less than a frame, sources the
// encoder or an importer cannot take, and registry folders that cannot be written or hives too
// large to read. Each refusal names the file (and the line) and says the cause in words.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

class NolwLists : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = nolw_test::MakeProgramRoot("nolw-lists");
        reg_ = root_ / "reg";
    }
    void TearDown() override {
        for (const fs::path& m : mounts_) umount2(m.c_str(), MNT_DETACH);
        fs::remove_all(root_);
    }

    // A one-second clip with a stereo tone.
    fs::path Clip(const fs::path& path) {
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x120:rate="
                        "30000/1001:duration=1 -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t):s=48000:"
                        "d=1' -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
                        path.string() + "'"),
                  "");
        return path;
    }

    struct Result {
        int status = -1;
        std::string out, err;
    };

    // nolw with `args` in `folder`, to its end (a minute at most).
    Result Run(const std::vector<std::string>& args, const fs::path& folder) {
        const fs::path out = root_ / "out.txt", err = root_ / "err.txt";
        const std::string program = NOL_BINARY_DIR "/bin/nolw";
        const std::string runtime = (root_ / "run").string(), registry = reg_.string();
        const pid_t pid =
            nolw_test::StartHeadless(program, args, folder, out, err, runtime, registry);
        Result r;
        r.status = nolw_test::WaitFor(pid, 60s, 20ms);
        if (r.status == -1) {
            nolw_test::Kill(pid);
            r.err = "did not end within a minute";
            return r;
        }
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    // A small tmpfs at `dir` (created); false when this machine does not let the test mount.
    bool MountSmall(const fs::path& dir, const char* size) {
        if (!nolw_test::MountTmpfs(dir, size)) return false;
        mounts_.push_back(dir);
        return true;
    }
    static bool MakeReadOnly(const fs::path& dir) {
        return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills the file system of `dir` to its last byte.
    static void Fill(const fs::path& dir) {
        Shell("dd if=/dev/zero of='" + (dir / "filler").string() + "' bs=4k 2>/dev/null; sync");
    }

    // The lines of a one-clip list of `clip` writing `out`, with `extra` lines at the end of the
    // item and of the clip.
    static std::vector<std::string> ListLines(const fs::path& clip, const fs::path& out,
                                              const std::vector<std::string>& item_extra = {},
                                              const std::vector<std::string>& clip_extra = {}) {
        std::vector<std::string> lines = {"; Veltrane Encoder Lumo -- Encoder Control List",
                                          "",
                                          "[item]",
                                          "title=job",
                                          "vid_file0=" + out.string(),
                                          "xe_exec_mode=0",
                                          "xe_file_enable=1",
                                          "ae_file_enable=0"};
        lines.insert(lines.end(), item_extra.begin(), item_extra.end());
        for (const std::string& l :
             {std::string(""), std::string("[file]"), "vid.path=" + clip.string(),
              std::string("vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}"),
              std::string("vid.duration=30030/30000"), std::string("vid.frate=30000/1001"),
              std::string("vid.width=176"), std::string("vid.step=352"),
              std::string("vid.height=120"), std::string("vid.origin=2"),
              std::string("vid.format=2"), std::string("vid.out_p=120120")})
            lines.push_back(l);
        lines.insert(lines.end(), clip_extra.begin(), clip_extra.end());
        return lines;
    }
    static void WriteLines(const fs::path& path, const std::vector<std::string>& lines) {
        std::ofstream f(path, std::ios::binary);
        for (const std::string& l : lines) f << l << "\n";
    }

    fs::path root_, reg_;
    std::vector<fs::path> mounts_;
};

// A list line whose value the program would cut, wrap or drop refuses the list: standard error
// names the list, the line and why; nothing is written.
TEST_F(NolwLists, LinesThatCannotBeKeptAsWrittenRefuseTheList) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi");
    const fs::path out = work / "o.mpv";
    // A folder name that makes an output path of 302 and a source path of 313 characters.
    const std::string long_out = (work / std::string(302 - work.string().size() - 5, 'o')).string();
    const std::string long_src = (work / std::string(313 - work.string().size() - 5, 's')).string();
    struct Case {
        std::vector<std::string> item_extra, clip_extra;
        std::string reason;
    };
    const Case cases[] = {
        {{"vid_file1=" + long_out + ".mpv"}, {}, "vid_file1 is 302 characters long; at most 259"},
        {{}, {"vid.path=" + long_src + ".avi"}, "vid.path is 313 characters long; at most 259"},
        {{"xe_exec_mode=-1"}, {}, "xe_exec_mode -1 is out of range (0..5)"},
        {{"xe_exec_mode=2147483647"}, {}, "xe_exec_mode 2147483647 is out of range (0..5)"},
        {{"xe_exec_mode=4294967295"}, {}, "xe_exec_mode 4294967295 is out of range (0..5)"},
        {{"ve_CBR_brate_avg_idx=4294967296"},
         {},
         "ve_CBR_brate_avg_idx: the value is not a number of 32 bits"},
        {{}, {"vid.width=4294967296"}, "vid.width: the value is not a number of 32 bits"},
        {{}, {"vid.out_p=18446744073709551616"}, "vid.out_p: the value is not a number of 64 bits"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = ListLines(clip, out, c.item_extra, c.clip_extra);
        WriteLines(work / "job.ecl", lines);
        // The faulty line is the last of the item or of the clip.
        const size_t line = c.clip_extra.empty() ? ListLines(clip, out, c.item_extra).size() -
                                                       ListLines(clip, out).size() + 8
                                                 : lines.size();
        const Result r = Run({"-batch", "-ecl", "job.ecl"}, work);
        EXPECT_EQ(r.status, 1) << c.reason << "\n" << r.err;
        EXPECT_NE(r.err.find((work / "job.ecl").string() + " line " + std::to_string(line) + ": " +
                             c.reason),
                  std::string::npos)
            << c.reason << "\n"
            << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.reason;
        for (const auto& e : fs::directory_iterator(work))
            EXPECT_TRUE(e.path().filename() == "clip.avi" || e.path().filename() == "job.ecl")
                << c.reason << ": " << e.path() << " was written";
    }
}

// A clip whose in and out points hold less than one frame is refused, never an empty stream.
TEST_F(NolwLists, AClipOfLessThanAFrameIsRefused) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi");
    for (const char* out_p : {"1", "2000"}) {
        WriteLines(work / "job.ecl",
                   ListLines(clip, work / "o.mpv", {}, {std::string("vid.out_p=") + out_p}));
        const Result r = Run({"-batch", "-ecl", "job.ecl"}, work);
        EXPECT_EQ(r.status, 1) << out_p;
        EXPECT_NE(
            r.err.find(std::string("clip 1 (") + clip.string() + ") its in and out points (0, " +
                       out_p + ") hold less than one frame (4004)"),
            std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(work / "o.mpv")) << out_p;
    }
}

// A list with its header but no "[item]" line (as one saved from an empty job list) is an empty
// list: the batch has nothing to encode and says so. A list that cannot be opened is named with
// the cause; the batch fails.
TEST_F(NolwLists, ListsThatGiveNoItemSaySo) {
    const fs::path work = root_ / "work";
    const std::string header = "; Veltrane Encoder Lumo -- Encoder Control List";
    std::string garbage = header + "\n";
    for (int i = 0; i < 3000; ++i) garbage.push_back(char((i * 7919 + 13) % 251));
    std::string cr_only;
    for (const std::string& l : ListLines(work / "clip.avi", work / "o.mpv")) cr_only += l + "\r";
    std::ofstream(work / "empty.ecl", std::ios::binary) << "\xEF\xBB\xBF" << header << "\r\n";
    std::ofstream(work / "garbage.ecl", std::ios::binary) << garbage;
    std::ofstream(work / "cr.ecl", std::ios::binary) << cr_only;
    struct Case {
        const char* list;
        int status;
        std::string said;
    };
    const std::string nothing = "nolw: batch run: the list holds no item: nothing to encode";
    auto unread = [&](const char* list) {
        return "The encode list " + (work / list).string() +
               " held no item the program could read: no line of it is \"[item]\", but it "
               "holds more than its first line. It is not opened.";
    };
    const Case cases[] = {
        {"empty.ecl", 0, nothing},
        {"garbage.ecl", 1, unread("garbage.ecl")},
        {"cr.ecl", 1, unread("cr.ecl")},
        {"missing.ecl", 1,
         "The encode list " + (work / "missing.ecl").string() +
             " cannot be opened: No such file or directory."},
    };
    for (const Case& c : cases) {
        const Result r = Run({"-batch", "-ecl", c.list}, work);
        EXPECT_EQ(r.status, c.status) << c.list << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.list << "\n" << r.err;
        EXPECT_EQ(r.err.find("_wfopen_s"), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err.find("gave no item"), std::string::npos) << c.list << "\n" << r.err;
        }
    }
}

// Every value a setting control gives is read back, up to the last one each range takes; the
// first past either end refuses the list, naming its line. The values taken are shown taken by
// the check that follows the reading: the item's output is its own source, refused before
// anything is written.
TEST_F(NolwLists, TheReaderTakesEachRangeToItsEdgesAndNoFurther) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi");
    struct Range {
        const char* key;
        int64_t lo, hi;
    };
    const Range ranges[] = {
        {"xe_exec_mode", 0, 5},
        {"ve_exec_mode", 0, 4},
        {"ae_exec_mode", 0, 3},
        {"ve_CBR_brate_avg_idx", 1, 200000},
        {"ve_OPV_brate_min_idx", 0, 200000},
        {"ve_OPV_brate_max_idx", 1, 200000},
        {"ve_VBR_brate_avg_idx", 1, 200000},
        {"ve_VBR_brate_min_idx", 0, 200000},
        {"ve_VBR_brate_max_idx", 1, 200000},
    };
    const std::string list = (work / "job.ecl").string();
    const std::string source = ReadAll(clip);
    // The values past each end, one list each: the value is the item's last line (line 9).
    for (const Range& range : ranges) {
        for (const int64_t value : {range.lo - 1, range.hi + 1}) {
            const std::string line = std::string(range.key) + "=" + std::to_string(value);
            SCOPED_TRACE(line);
            WriteLines(work / "job.ecl", ListLines(clip, work / "o.mpv", {line}));
            const Result r = Run({"-batch", "-ecl", "job.ecl"}, work);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(list + " line 9: " + range.key + " " + std::to_string(value) +
                                 " is out of range (" + std::to_string(range.lo) + ".." +
                                 std::to_string(range.hi) + ")"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find("Cannot encode"), std::string::npos) << r.err;
        }
    }
    // The values at each end, one item each in one list: every item is read, and reaches the
    // check that follows the reading (each item's output is its own source, refused unwritten).
    std::vector<std::string> lines;
    std::vector<std::string> taken;
    for (const Range& range : ranges) {
        for (const int64_t value : {range.lo, range.hi}) {
            taken.push_back(std::string(range.key) + "=" + std::to_string(value));
            std::vector<std::string> item = ListLines(clip, clip, {taken.back()});
            lines.insert(lines.end(), item.begin() + (lines.empty() ? 0 : 1), item.end());
        }
    }
    WriteLines(work / "job.ecl", lines);
    const Result r = Run({"-batch", "-ecl", "job.ecl"}, work);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("out of range"), std::string::npos) << r.err;
    for (size_t i = 0; i < taken.size(); ++i)
        EXPECT_NE(r.err.find("Cannot encode item " + std::to_string(i + 1) + " \"job\": item " +
                             std::to_string(i + 1) + " \"job\"'s "),
                  std::string::npos)
            << taken[i] << "\n"
            << r.err;
    EXPECT_TRUE(ReadAll(clip) == source) << "the source is as it was";
}

// The setting dialog's "1st pass of VBR" writes ve_exec_mode=4: a list that holds it is read and
// encoded, writing the video information file.
TEST_F(NolwLists, AFirstPassOfVbrListEncodes) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi");
    WriteLines(work / "job.ecl", ListLines(clip, work / "o.mpv",
                                           {"ve_exec_mode=4", "vi_file_enable=1",
                                            "vi_file=" + (work / "o.vaf").string()}));
    const Result r = Run({"-batch", "-ecl", "job.ecl"}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("out of range"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(work / "o.vaf")) << r.err;
}

// A name with a NUL byte, or with bytes that are not UTF-8, is never cut or written with
// replacement characters: the list line is refused and no file is touched; an argument is
// skipped and the others go on.
TEST_F(NolwLists, ANameThatIsNotTextIsRefused) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi");
    std::ofstream(work / "notes") << "a user's notes\n";
    const std::string nul = std::string("\0", 1), bad = "\xFF\xFE";
    struct Case {
        std::vector<std::string> item_extra, clip_extra;
        size_t line;  // of the faulty line
        std::string reason;
    };
    const Case cases[] = {
        {{"vid_file0=" + (work / "notes").string() + nul + ".mpv"},
         {},
         9,
         "vid_file0: the value holds a NUL byte"},
        {{"vid_file0=" + (work / "o").string() + bad + ".mpv"},
         {},
         9,
         "vid_file0: the value is not UTF-8 text"},
        {{"title=job" + bad}, {}, 9, "title: the value is not UTF-8 text"},
        {{},
         {"vid.path=" + clip.string() + nul + ".x"},
         21,
         "vid.path: the value holds a NUL byte"},
        {{},
         {"vid.path=" + (work / "c").string() + bad + ".avi"},
         21,
         "vid.path: the value is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::vector<std::string> lines =
            ListLines(clip, work / "o.mpv", c.item_extra, c.clip_extra);
        WriteLines(work / "job.ecl", lines);
        const Result r = Run({"-batch", "-ecl", "job.ecl"}, work);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find((work / "job.ecl").string() + " line " + std::to_string(c.line) +
                             ": " + c.reason),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadAll(work / "notes"), "a user's notes\n");
        for (const auto& e : fs::directory_iterator(work)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "clip.avi" || name == "job.ecl" || name == "notes")
                << e.path() << " was written";
        }
    }
    // On the command line: the name is skipped, named with its bytes (with the option whose
    // value it is), and the other names go on; the batch ends with a failure status.
    fs::copy_file(clip, work / ("c" + bad + ".avi"));
    fs::copy_file(clip, work / ("c" + bad + ".ecl"));
    struct Line {
        std::vector<std::string> args;
        std::string said;
    };
    const Line lines[] = {
        {{"-batch", "c" + bad + ".avi", "clip.avi"},
         "nolw: argument 2 (\"c\\xFF\\xFE.avi\") is not UTF-8 text: a name is never taken with "
         "its bytes replaced; it is skipped"},
        {{"-batch", "-ecl", "c" + bad + ".ecl", "clip.avi"},
         "nolw: argument 3 (\"c\\xFF\\xFE.ecl\") is not UTF-8 text: a name is never taken with "
         "its bytes replaced; it and the option \"-ecl\" before it are skipped"},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.said);
        fs::remove(work / "clip.mpv");
        const Result r = Run(l.args, work);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(l.said), std::string::npos) << r.err;
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -err_detect explode -i '" +
                        (work / "clip.mpv").string() + "' -f null -"),
                  "")
            << "the other name was not encoded\n"
            << r.err;
        EXPECT_FALSE(fs::exists(work / "c.mpv"));
        EXPECT_FALSE(fs::exists(work / ("c" + bad + ".mpv")));
        EXPECT_FALSE(fs::exists(work / "c\xEF\xBF\xBD\xEF\xBF\xBD.mpv"));
    }
}

// A name that a line of a saved list cannot hold (a line break or another control character) is
// refused when it is added, naming it: no list could later carry it as other keys ("aud_file=" a
// user's file). The other names go on.
TEST_F(NolwLists, ANameWithALineBreakIsRefusedWhenAdded) {
    const fs::path work = root_ / "work";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t):s=48000:"
                    "d=1' -c:a pcm_s16le -f wav '" +
                    (work / "clip").string() + "'"),
              "");
    const fs::path clip = Clip(work / "clip.avi");
    std::ofstream(work / "notes.txt") << "a user's notes\n";
    const struct {
        std::string name, shown, cause;
    } cases[] = {
        {"clip\naud_file=notes.txt\ntitle=x.wav", "clip\\naud_file=notes.txt\\ntitle=x.wav",
         "a line break"},
        {"clip\r.avi", "clip\\r.avi", "a line break"},
        {"clip\t\x1b.avi", "clip\\x09\\x1B.avi", "a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::copy_file(work / (c.name.back() == 'v' ? "clip" : "clip.avi"), work / c.name,
                      fs::copy_options::overwrite_existing);
        fs::remove(work / "clip.mpv");
        const Result r = Run({"-batch", c.name, "clip.avi"}, work);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find((work / c.shown).string() + " gave no item: the name holds " +
                             c.cause + ", which a line of an encode list cannot hold"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadAll(work / "notes.txt"), "a user's notes\n");
        EXPECT_TRUE(fs::exists(work / "clip.mpv")) << "the other name was not encoded\n" << r.err;
        fs::remove(work / c.name);
    }
}

// The command line as scripts use it: options the program does not know, "-Auto" and an option
// that needs a value but stands last are ignored; of two lists only the first that loads is
// read; a word starting with 'e' other than "ecl" writes the usage text and ends well without
// a window; a file at the root is a file. With no display, an ignored option never leaves a
// window nobody sees.
TEST_F(NolwLists, TheCommandLineTakesWhatItDoesNotKnowAsScriptsExpect) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi");
    WriteLines(work / "a.ecl", ListLines(clip, work / "a.mpv"));
    WriteLines(work / "b.ecl", ListLines(clip, work / "b.mpv"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<const char*> written;  // the outputs there, of clip.mpv, a.mpv and b.mpv
        const char* said;                  // on standard output or error ("": nothing asked)
    };
    const Case cases[] = {
        {{"-batch", "--bogus", "clip.avi"}, 0, {"clip.mpv"}, ""},
        {{"-batch", "-Auto", "clip.avi"}, 0, {"clip.mpv"}, ""},
        {{"-batch", "-b", "-verb", "clip.avi", "/x"}, 1, {"clip.mpv"}, "/x gave no item"},
        {{"-batch", "clip.avi", "-t"}, 0, {"clip.mpv"}, ""},
        {{"-batch", "-ecl"}, 0, {}, "nothing to encode"},
        {{"-batch", "-ecl", "a.ecl", "-ecl", "b.ecl"}, 0, {"a.mpv"}, ""},
        {{"-batch", "-ecla.ecl", "-eclb.ecl"}, 0, {"a.mpv"}, ""},
        {{"-encode", "clip.avi", "-batch"}, 0, {}, "\nUsage: nolw [options]\n"},
        {{"clip.avi", "-Encode", "-batch"}, 0, {}, "\nUsage: nolw [options]\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Result r = Run(c.args, work);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
        for (const char* out : {"clip.mpv", "a.mpv", "b.mpv"}) {
            const bool expected =
                std::find_if(c.written.begin(), c.written.end(), [&](const char* w) {
                    return std::string(w) == out;
                }) != c.written.end();
            EXPECT_EQ(fs::exists(work / out), expected) << out << "\n" << r.err;
            fs::remove(work / out);
            fs::remove(work / (fs::path(out).stem().string() + ".wav"));
        }
    }

    // An ignored option with no display is still a start of a window nobody could see.
    const std::string env =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR='" +
        (root_ / "run").string() + "' NOL_REGISTRY_DIR='" + reg_.string() + "' ";
    const std::string said =
        Shell("cd '" + work.string() + "' && timeout 60 " + env +
              NOL_BINARY_DIR "/bin/nolw --batch clip.avi 2>&1; echo status $?");
    EXPECT_NE(said.find("nolw: there is no display to show the window on"), std::string::npos)
        << said;
    EXPECT_NE(said.find("status 1"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(work / "clip.mpv"));

    // A file at the root whose name starts like an option is a file.
    const fs::path at_root = "/auto-nolw-lists-" + std::to_string(getpid()) + ".avi";
    std::error_code ec;
    fs::copy_file(clip, at_root, ec);
    if (ec) return;  // the root folder cannot be written here
    const Result r = Run({"-batch", at_root.string()}, work);
    fs::path stream = at_root;
    stream.replace_extension(".mpv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(stream));
    for (const fs::path& p : {at_root, stream, fs::path(stream).replace_extension(".wav")})
        fs::remove(p, ec);
}

// A value the encoder refuses is named as the list wrote it.
TEST_F(NolwLists, RefusedValuesAreShownAsWritten) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi");
    struct Case {
        std::vector<std::string> item_extra;
        std::string said;
    };
    const Case cases[] = {
        {{"ae_file_enable=1", "aud_file=" + (work / "o.wav").string(), "ae_exec_mode=2",
          "ae_sample_freq=4294967295"},
         "ae_sample_freq[=4294967295] is not supported"},
        {{"ve_GOP_cnt=2147483647"}, "ve_GOP_cnt[=2147483647] is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        WriteLines(work / "job.ecl", ListLines(clip, work / "o.mpv", c.item_extra));
        const Result r = Run({"-batch", "-ecl", "job.ecl"}, work);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(fs::exists(work / "o.mpv"));
    }
}

// A log at the name an output is written under until its run ends is named as that, in words,
// as a log at the output's own name is: the log is not written, and the item does not run.
TEST_F(NolwLists, ALogAtAnOutputsTemporaryNameIsNamedAsThat) {
    const fs::path work = root_ / "work";
    Clip(work / "clip.avi");
    const std::string log = (work / "clip.mpv.part").string();
    std::ofstream(reg_ / "HKCU.reg")
        << "; NOL registry hive, format 1\n"
           "[Software]\n[Software\\Orvane]\n[Software\\Orvane\\Veltrane Encoder Lumo]\n"
           "\"logname\"=sz:\""
        << log << "\"\n\"logout\"=dword:00000001\n";
    const Result r = Run({"-batch", "clip.avi"}, work);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string output = (work / "clip.mpv").string();
    EXPECT_NE(r.err.find("The log <" + log + "> is the name item 1 \"clip.avi\"'s video output <" +
                         output + "> is written under until its run ends"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Cannot encode item 1 \"clip.avi\": item 1 \"clip.avi\"'s video output <" +
                         output + "> is written first as <" + log + ">, which is the log."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Access is denied"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(work / "clip.mpv"));
    EXPECT_FALSE(fs::exists(log)) << "the log was never made";
}

// The log is checked against the files no door writes before anything is written to it: the
// registry's lock, by its name or through a hard link, is refused naming it, and the program runs
// on and ends (it would otherwise wait for ever on the lock it holds itself); no lock is written.
TEST_F(NolwLists, ALogThatIsAFileNoDoorWritesIsRefused) {
    const fs::path work = root_ / "work";
    Clip(work / "clip.avi");
    const fs::path lock = reg_ / "HKCU.reg.lock";
    struct Case {
        const char* name;
        fs::path log;
    };
    const Case cases[] = {{"the settings' lock", lock}, {"a hard link to it", work / "hard.log"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& f : {lock, work / "hard.log", work / "clip.mpv"}) fs::remove(f);
        std::ofstream(lock).flush();
        if (c.log != lock) fs::create_hard_link(lock, c.log);
        std::ofstream(reg_ / "HKCU.reg")
            << "; NOL registry hive, format 1\n"
               "[Software]\n[Software\\Orvane]\n[Software\\Orvane\\Veltrane Encoder Lumo]\n"
               "\"logname\"=sz:\""
            << c.log.string() << "\"\n\"logout\"=dword:00000001\n";
        const Result r = Run({"-batch", "clip.avi"}, work);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("The log <" + c.log.string() +
                             "> is the lock of the registry file of the settings <" +
                             lock.string() + ">"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(fs::file_size(lock), 0u) << "lines were written into the lock";
        for (const char* other : {"HKLM.reg.lock", "HKCR.reg.lock"}) {
            if (fs::exists(reg_ / other)) {
                EXPECT_EQ(fs::file_size(reg_ / other), 0u) << other;
            }
        }
        EXPECT_TRUE(fs::exists(work / "clip.mpv"));
    }
}

// /dev/null is a log that takes every line without a word; a FIFO is still never waited on.
TEST_F(NolwLists, DevNullIsALog) {
    const fs::path work = root_ / "work";
    Clip(work / "clip.avi");
    std::ofstream(reg_ / "HKCU.reg")
        << "; NOL registry hive, format 1\n"
           "[Software]\n[Software\\Orvane]\n[Software\\Orvane\\Veltrane Encoder Lumo]\n"
           "\"logname\"=sz:\"/dev/null\"\n\"logout\"=dword:00000001\n";
    const Result r = Run({"-batch", "clip.avi"}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("/dev/null"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Started at"), std::string::npos) << "the lines went to the log\n"
                                                           << r.out;
    EXPECT_TRUE(fs::exists(work / "clip.mpv"));
}

// A source whose path fits encodes although the name of a working file it does not write would
// be too long for the engine; a raw frame file too small for a picture is named with its cause.
TEST_F(NolwLists, SourcesAreJudgedByWhatTheyReallyLack) {
    const fs::path work = root_ / "work";
    fs::path deep = work;
    while (deep.string().size() < 200) deep /= std::string(40, 'd');
    deep /= std::string(240 - deep.string().size() - 1, 'e');
    fs::create_directories(deep);
    const fs::path clip = deep / (std::string(258 - deep.string().size() - 5, 'c') + ".avi");
    ASSERT_EQ(clip.string().size(), 258u);
    fs::copy_file(Clip(work / "clip.avi"), clip);
    Result r = Run({"-batch", clip.string()}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("too long"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(clip.string().substr(0, 254) + ".mpv"));

    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes.push_back(char((i * 31 + 7) % 256));
    std::ofstream(work / "noise.uyvy", std::ios::binary) << bytes;
    r = Run({"-batch", "noise.uyvy"}, work);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((work / "noise.uyvy").string() +
                         " gave no item: its importer could not read it: The file is too small "
                         "for a raw UYVY frame: its 5000 bytes are 3 lines of 720 pixels"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("ve_dst_roi"), std::string::npos) << r.err;
}

// Settings that cannot be kept are said once, naming the registry folder and the cause; the
// encode itself is not harmed.
TEST_F(NolwLists, ARegistryFolderThatCannotBeWrittenIsNamedOnce) {
    const fs::path work = root_ / "work";
    Clip(work / "clip.avi");
    const fs::path ro = root_ / "ro", full = root_ / "full";
    if (!MountSmall(ro, "4m") || !MountSmall(full, "4m"))
        GTEST_SKIP() << "this machine does not let the test mount a small file system";
    for (const fs::path& dir : {ro, full})
        for (const char* hive : {"HKLM.reg", "HKCR.reg"}) fs::copy_file(reg_ / hive, dir / hive);
    ASSERT_TRUE(MakeReadOnly(ro));
    Fill(full);
    struct Case {
        fs::path dir;
        const char* cause;
    };
    for (const Case& c :
         {Case{ro, "Read-only file system"}, Case{full, "No space left on device"}}) {
        reg_ = c.dir;
        const Result r = Run({"-batch", "clip.avi"}, work);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string said = "registry folder " + c.dir.string() + " cannot be written (" +
                                 c.cause + "): settings changed now are not kept.";
        const size_t at = r.err.find(said);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said twice:\n" << r.err;
        EXPECT_TRUE(fs::exists(work / "clip.mpv"));
        fs::remove(work / "clip.mpv");
        fs::remove(work / "clip.wav");
    }
}

// A user hive far larger than any registry file is refused at once, unread, with its name.
TEST_F(NolwLists, AHugeHiveIsRefusedUnread) {
    const fs::path work = root_ / "work";
    const fs::path hive = reg_ / "HKCU.reg";
    std::ofstream(hive) << "; NOL registry hive, format 1\n";
    fs::resize_file(hive, 3ull << 30);  // sparse: nothing is written
    const Result r = Run({"-batch"}, work);
    EXPECT_NE(r.err.find("registry file " + hive.string() +
                         " is 3221225472 bytes long, more "
                         "than a registry file can be"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fs::file_size(hive), 3ull << 30);
}

}  // namespace

// A list as other tools write it: a UTF-8 byte-order mark and CRLF line ends, blanks around the
// equals signs and before keys, and lines the reader does not know. Its item is read whole and
// encoded to the name its line gives (a name that keeps a CR would be another file).
TEST_F(NolwLists, AListWithAByteOrderMarkAndCrlfLineEndsEncodes) {
    const fs::path work = root_ / "work";
    const fs::path clip = Clip(work / "clip.avi");
    std::vector<std::string> lines =
        ListLines(clip, work / "crlf.mpv", {"  ve_exec_mode = 1", "\tunknown_key=7"});
    std::ofstream f(work / "crlf.ecl", std::ios::binary);
    f << "\xEF\xBB\xBF";
    for (const std::string& l : lines) f << l << "\r\n";
    f.close();
    const Result r = Run({"-batch", "-ecl", "crlf.ecl"}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(work / "crlf.mpv")) << r.err;
    for (const auto& entry : fs::directory_iterator(work))
        EXPECT_EQ(entry.path().filename().string().find('\r'), std::string::npos) << entry.path();
}
