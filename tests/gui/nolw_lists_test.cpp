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
        std::string templ = ::testing::TempDir() + "nolw-lists-XXXXXX";
        root_ = mkdtemp(templ.data());
        for (const char* sub : {"run", "reg", "work"}) fs::create_directory(root_ / sub);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        reg_ = root_ / "reg";
        const char* reg = std::getenv("NOL_REGISTRY_DIR");
        ASSERT_NE(reg, nullptr);
        for (const char* hive : {"HKLM.reg", "HKCR.reg"})
            fs::copy_file(fs::path(reg) / hive, reg_ / hive);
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
        const auto end = std::chrono::steady_clock::now() + 60s;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.err = "did not end within a minute";
                return r;
            }
            std::this_thread::sleep_for(20ms);
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    // A small tmpfs at `dir` (created); false when this machine does not let the test mount.
    bool MountSmall(const fs::path& dir, const char* size) {
        fs::create_directories(dir);
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            return false;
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
        {{"xe_exec_mode=-1"}, {}, "xe_exec_mode 4294967295 is out of range (0..5)"},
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

// A list that holds no item, or that cannot be opened, is named with the cause; the batch fails.
TEST_F(NolwLists, ListsThatGiveNoItemSaySo) {
    const fs::path work = root_ / "work";
    const std::string header = "; Veltrane Encoder Lumo -- Encoder Control List";
    std::string garbage = header + "\n";
    for (int i = 0; i < 3000; ++i) garbage.push_back(char((i * 7919 + 13) % 251));
    std::string cr_only;
    for (const std::string& l : ListLines(work / "clip.avi", work / "o.mpv")) cr_only += l + "\r";
    std::ofstream(work / "garbage.ecl", std::ios::binary) << garbage;
    std::ofstream(work / "cr.ecl", std::ios::binary) << cr_only;
    struct Case {
        const char* list;
        std::string said;
    };
    const Case cases[] = {
        {"garbage.ecl", (work / "garbage.ecl").string() + " holds no item"},
        {"cr.ecl", (work / "cr.ecl").string() + " holds no item"},
        {"missing.ecl", "The encode list " + (work / "missing.ecl").string() +
                            " cannot be opened: No such file or directory."},
    };
    for (const Case& c : cases) {
        const Result r = Run({"-batch", "-ecl", c.list}, work);
        EXPECT_EQ(r.status, 1) << c.list;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("_wfopen_s"), std::string::npos) << r.err;
    }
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
