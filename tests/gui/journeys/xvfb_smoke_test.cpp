// The real nolw program on a real X server (Xvfb at 1366x768 with the openbox window manager),
// driven by xdotool as a person at the keyboard: started with a file on its command line, F5
// encodes it, the output appears, and the window closes. Skipped where Xvfb is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nol_test::ReadAll;
using nol_test::Shell;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// The extra environment of a child: names and values.
using Env = std::vector<std::pair<std::string, std::string>>;

// A child process with its output in a file; killed at the end of the test if still running.
struct Child {
    pid_t pid = -1;
    fs::path log;
};

class XvfbSmoke : public testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
        std::string templ = testing::TempDir() + "nolw-xvfb-XXXXXX";
        root_ = mkdtemp(templ.data());
        for (const char* sub : {"run", "reg", "config", "work"}) fs::create_directory(root_ / sub);
        fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        const char* reg = std::getenv("NOL_REGISTRY_DIR");
        ASSERT_NE(reg, nullptr);
        for (const char* hive : {"HKLM.reg", "HKCR.reg"})
            fs::copy_file(fs::path(reg) / hive, root_ / "reg" / hive);
        StartServer();
    }
    void TearDown() override {
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            kill(it->pid, SIGTERM);
            if (!Ended(*it, 5s)) {
                kill(it->pid, SIGKILL);
                waitpid(it->pid, nullptr, 0);
            }
        }
        std::error_code ec;
        if (!root_.empty() && !HasFailure()) fs::remove_all(root_, ec);
    }

    // Xvfb on a display it picks itself, and openbox on it when installed.
    void StartServer() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Child x = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1366x768x24", "-nolisten", "tcp"},
                        {}, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << ReadAll(x.log);
        display_ = ":" + number;
        if (fs::exists("/usr/bin/openbox")) {
            Spawn({"/usr/bin/openbox", "--sm-disable"}, {{"DISPLAY", display_}});
            // The window manager is up once it publishes its desktops on the root window.
            WaitFor(
                [&] {
                    const std::string d = X("xdotool get_desktop");
                    return !d.empty() && std::isdigit(static_cast<unsigned char>(d[0]));
                },
                60s);
        }
    }

    // Starts `args` with the extra environment; `keep_fd` stays open in the child.
    Child Spawn(const std::vector<std::string>& args, const Env& env, int keep_fd = -1,
                const fs::path& folder = {}) {
        Child child;
        child.log = root_ / ("child" + std::to_string(children_.size()) + ".log");
        child.pid = fork();
        if (child.pid == 0) {
            const int out = open(child.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(120);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            (void)keep_fd;
            execv(argv[0], argv.data());
            _exit(127);
        }
        children_.push_back(child);
        return child;
    }

    // Whether the child ended within `limit`; its status in *status.
    bool Ended(Child& child, std::chrono::milliseconds limit, int* status = nullptr) {
        int st = 0;
        const bool ended =
            WaitFor([&] { return waitpid(child.pid, &st, WNOHANG) == child.pid; }, limit);
        if (ended) {
            std::erase_if(children_, [&](const Child& c) { return c.pid == child.pid; });
            if (status) *status = st;
        }
        return ended;
    }

    std::string X(const std::string& command) {
        return Shell("DISPLAY=" + display_ + " " + command);
    }

    // nolw's environment: this display on Qt's X11 platform, the test's own runtime, settings
    // and registry folders.
    Env ProgramEnv() const {
        return {{"DISPLAY", display_},
                {"QT_QPA_PLATFORM", "xcb"},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"NOL_REGISTRY_DIR", (root_ / "reg").string()}};
    }

    // `keys` typed at the keyboard once window `id` is the active one, as a person types.
    void Press(const std::string& id, const std::string& keys) {
        X("timeout 30 xdotool windowactivate --sync " + id);
        X("xdotool key --clearmodifiers " + keys);
    }

    // Alt+F4 on nolw's window `main`, and "No" to its question (the list is not saved) when
    // one comes within 30 s; the question's window ("" when none came).
    std::string CloseAnsweringNo(const Child& nolw, const std::string& main) {
        Press(main, "alt+F4");
        std::string question;
        if (WaitFor(
                [&] {
                    return !(question = Window(nolw.pid, "Veltrane Encoder Lumo", true)).empty();
                },
                30s))
            Press(question, "alt+n");
        return question;
    }

    // What window `id` shows now, as grey bytes (ffmpeg's X11 grab); empty when it cannot.
    std::string Grab(const std::string& id) {
        return Shell("ffmpeg -nostdin -v quiet -f x11grab -draw_mouse 0 -window_id " + id + " -i " +
                         display_ + " -frames:v 1 -f rawvideo -pix_fmt gray -",
                     nol_test::Errors::kDropped);
    }

    // The first visible window of the process whose title holds `title` (is `title` when
    // `exact`); "" when none.
    std::string Window(pid_t pid, const std::string& title, bool exact = false) {
        std::istringstream ids(X("xdotool search --onlyvisible --pid " + std::to_string(pid)));
        for (std::string id; std::getline(ids, id);) {
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string name = X("xdotool getwindowname " + id);
            if (exact ? name == title + "\n" : name.find(title) != std::string::npos) return id;
        }
        return {};
    }

    // The titles of the process's visible windows, one a line.
    std::string Names(pid_t pid) {
        std::string names;
        std::istringstream ids(X("xdotool search --onlyvisible --pid " + std::to_string(pid)));
        for (std::string id; std::getline(ids, id);)
            names += id + ": " + X("xdotool getwindowname " + id);
        return names;
    }

    // What the window manager shows of window `id` (as xdotool names it): its frame on the
    // screen and whether it is maximised; not viewable before it is mapped and framed.
    struct Shown {
        bool viewable = false;
        int x = 0, y = 0, width = 0, height = 0;  // the frame, title bar included
        int title_bar = 0;                        // the frame's top, over the client area
        bool maximized = false;
        std::string Text() const {
            return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                   "+" + std::to_string(y) + (maximized ? " maximised" : " not maximised");
        }
        bool Inside(int screen_width, int screen_height) const {
            return viewable && x >= 0 && y >= 0 && x + width <= screen_width &&
                   y + height <= screen_height;
        }
    };
    Shown ShownOf(const std::string& id) {
        Shown shown;
        const std::string info = X("xwininfo -id " + id);
        const std::string props = X("xprop -id " + id + " _NET_FRAME_EXTENTS _NET_WM_STATE");
        const size_t eq = props.find("_NET_FRAME_EXTENTS(CARDINAL) =");
        int m[4] = {0, 0, 0, 0};  // left, right, top, bottom
        if (info.find("IsViewable") == std::string::npos || eq == std::string::npos ||
            std::sscanf(props.c_str() + props.find('=', eq) + 1, " %d, %d, %d, %d", &m[0], &m[1],
                        &m[2], &m[3]) != 4)
            return shown;
        auto number = [&info](const std::string& key) {
            const size_t at = info.find(key);
            return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size());
        };
        shown.viewable = true;
        shown.x = number("Absolute upper-left X:") - m[0];
        shown.y = number("Absolute upper-left Y:") - m[2];
        shown.width = number("Width:") + m[0] + m[1];
        shown.height = number("Height:") + m[2] + m[3];
        shown.title_bar = m[2];
        shown.maximized = props.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
                          props.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
        return shown;
    }
    // A person's double click on the middle of the window's title bar (the window manager
    // maximises the window, or restores it).
    void DoubleClickTitleBar(const Shown& shown) {
        X("xdotool mousemove " + std::to_string(shown.x + shown.width / 2) + " " +
          std::to_string(shown.y + shown.title_bar / 2) + " click --repeat 2 --delay 80 1");
    }

    fs::path root_;
    std::string display_;
    std::vector<Child> children_;
};

TEST_F(XvfbSmoke, StartAddFromTheCommandLineEncodeWithF5AndClose) {
    const fs::path clip = root_ / "work" / "clip.avi";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=30000/1001 "
                    "-frames:v 15 -c:v rawvideo -pix_fmt bgr24 '" +
                    clip.string() + "'"),
              "");
    // Qt's own threads (its D-Bus and X11 threads among them) are held at their end by a
    // preloaded library, which says whether one is still ending when Qt deletes its per-thread
    // key as the program exits.
    const char* asan = std::getenv("ASAN_OPTIONS");
    Env env = ProgramEnv();
    env.emplace_back("LD_PRELOAD", NOL_THREAD_END_SHIM);
    // (a sanitized build's runtime must otherwise come first)
    env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    Child nolw = Spawn({NOL_BINARY_DIR "/bin/nolw", "clip.avi"}, env, -1, root_ / "work");
    std::string main;
    ASSERT_TRUE(WaitFor([&] { return !(main = Window(nolw.pid, "noname")).empty(); }, 30s))
        << ReadAll(nolw.log);
    Press(main, "F5");
    const fs::path output = root_ / "work" / "clip.mpv";
    ASSERT_TRUE(
        WaitFor([&] { return fs::exists(output) && !fs::exists(output.string() + ".part"); }, 60s))
        << ReadAll(nolw.log);
    // The encoding window has gone once the run ended; then the program closes (the list is
    // not saved: "No" to the question).
    ASSERT_TRUE(WaitFor([&] { return Window(nolw.pid, "%").empty(); }, 30s));
    const std::string question = CloseAnsweringNo(nolw, main);
    int status = 0;
    ASSERT_TRUE(Ended(nolw, 20s, &status)) << "question: " << question << "\n"
                                           << Names(nolw.pid) << ReadAll(nolw.log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(nolw.log);
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + output.string() + "' -f null -"), "");
    const std::string said = ReadAll(nolw.log);
    EXPECT_NE(said.find("thread end shim: loaded"), std::string::npos) << said;
    EXPECT_EQ(said.find("was still ending when key"), std::string::npos) << said;
    EXPECT_EQ(said.find("threads still running"), std::string::npos) << said;
}

// A batch handed to a window a person sits at is answered at once, also when its refusal raises
// a box in the window: the box waits for the person, the sender does not.
TEST_F(XvfbSmoke, AHandedOverBatchIsRefusedWithoutWaitingForABox) {
    for (const char* name : {"x.avi", "x.mov"})
        ASSERT_EQ(
            Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=30000/1001 "
                  "-frames:v 10 -c:v rawvideo -pix_fmt bgr24 '" +
                  (root_ / "work" / name).string() + "'"),
            "");
    const Env env = ProgramEnv();
    Child nolw = Spawn({NOL_BINARY_DIR "/bin/nolw"}, env, -1, root_ / "work");
    ASSERT_TRUE(WaitFor([&] { return !Window(nolw.pid, "noname").empty(); }, 30s))
        << ReadAll(nolw.log);
    // Both files would write x.mpv.
    Child sender =
        Spawn({NOL_BINARY_DIR "/bin/nolw", "-batch", "x.avi", "x.mov"}, env, -1, root_ / "work");
    int status = 0;
    ASSERT_TRUE(Ended(sender, 20s, &status)) << Names(nolw.pid) << ReadAll(sender.log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadAll(sender.log);
    EXPECT_NE(ReadAll(sender.log).find("two items must not write one file"), std::string::npos)
        << ReadAll(sender.log);
    EXPECT_FALSE(fs::exists(root_ / "work" / "x.mpv"));
    // The window names the refusal to the person in a box of its own.
    EXPECT_TRUE(
        WaitFor([&] { return !Window(nolw.pid, "Veltrane Encoder Lumo", true).empty(); }, 30s))
        << Names(nolw.pid);
}

// A person maximises the window (a double click on its title bar) and closes it; the next start
// shows it maximised, its frame (status bar included) on the screen, and restored it takes the
// place it had before it was maximised.
TEST_F(XvfbSmoke, AMaximisedWindowComesBackMaximisedOnTheScreen) {
    if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "openbox is not installed";
    constexpr int kScreenWidth = 1366, kScreenHeight = 768;
    const Env env = ProgramEnv();
    // (each session's window, framed by the window manager)
    auto start = [&](Child& nolw, std::string& main, Shown& shown) {
        nolw = Spawn({NOL_BINARY_DIR "/bin/nolw"}, env, -1, root_ / "work");
        ASSERT_TRUE(WaitFor([&] { return !(main = Window(nolw.pid, "noname")).empty(); }, 30s))
            << ReadAll(nolw.log);
        ASSERT_TRUE(WaitFor([&] { return (shown = ShownOf(main)).viewable; }, 30s));
    };
    auto close = [&](Child& nolw, const std::string& main) {
        Press(main, "alt+F4");
        int status = 0;
        ASSERT_TRUE(Ended(nolw, 30s, &status)) << Names(nolw.pid) << ReadAll(nolw.log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(nolw.log);
    };
    auto whole_screen = [&](const Shown& s) {
        return s.maximized && s.x == 0 && s.y == 0 && s.width == kScreenWidth &&
               s.height == kScreenHeight;
    };

    Child first;
    std::string main;
    Shown normal;
    ASSERT_NO_FATAL_FAILURE(start(first, main, normal));
    ASSERT_TRUE(normal.Inside(kScreenWidth, kScreenHeight)) << normal.Text();
    DoubleClickTitleBar(normal);
    Shown maximized;
    ASSERT_TRUE(WaitFor([&] { return whole_screen(maximized = ShownOf(main)); }, 30s))
        << maximized.Text();
    ASSERT_NO_FATAL_FAILURE(close(first, main));

    Child second;
    Shown again;
    ASSERT_NO_FATAL_FAILURE(start(second, main, again));
    // (the window manager maximises a window it maps with that state asked for)
    EXPECT_TRUE(WaitFor([&] { return whole_screen(again = ShownOf(main)); }, 30s))
        << "the window came back as " << again.Text() << ", not maximised on the " << kScreenWidth
        << "x" << kScreenHeight << " screen";
    EXPECT_TRUE(again.Inside(kScreenWidth, kScreenHeight)) << again.Text();
    // Restored, it takes the place it had before it was maximised.
    if (again.maximized) {
        DoubleClickTitleBar(again);
        Shown restored;
        EXPECT_TRUE(WaitFor(
            [&] {
                restored = ShownOf(main);
                return !restored.maximized && restored.x == normal.x && restored.y == normal.y &&
                       restored.width == normal.width && restored.height == normal.height;
            },
            30s))
            << "restored as " << restored.Text() << ", not as " << normal.Text();
    }
    ASSERT_NO_FATAL_FAILURE(close(second, main));
}

// A person cancels an encode with Escape, answers the box that says what the stop left with
// Enter, and presses F5 again at once: the keyboard is back with the main window, and the list is
// encoded again (no click needed first). Twice, so that the second start is seen too.
TEST_F(XvfbSmoke, AfterACancelsBoxTheKeyboardIsBackWithTheMainWindow) {
    if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "openbox is not installed";
    const fs::path clip = root_ / "work" / "long.avi";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                    "testsrc=size=352x240:rate=30000/1001,trim=end_frame=1800 "
                    "-f lavfi -i sine=d=60 -c:v mjpeg -q:v 8 -c:a pcm_s16le '" +
                    clip.string() + "'"),
              "");
    const Env env = ProgramEnv();
    Child nolw = Spawn({NOL_BINARY_DIR "/bin/nolw", "long.avi"}, env, -1, root_ / "work");
    std::string main;
    ASSERT_TRUE(WaitFor([&] { return !(main = Window(nolw.pid, "noname")).empty(); }, 30s))
        << ReadAll(nolw.log);
    X("timeout 30 xdotool windowactivate --sync " + main);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("encode " + std::to_string(round));
        // F5 typed at the keyboard (to whichever window has it, as a person types).
        X("xdotool key --clearmodifiers F5");
        // The encoding window shows its progress ("N %"): its Cancel button takes keys then.
        std::string encoding;
        ASSERT_TRUE(WaitFor([&] { return !(encoding = Window(nolw.pid, "%")).empty(); }, 60s))
            << "F5 started no encode: the keyboard is not with the main window (active: "
            << X("xdotool getactivewindow getwindowname") << ")\n"
            << Names(nolw.pid) << ReadAll(nolw.log);
        Press(encoding, "Escape");
        // The box says what the stop left; Enter closes it.
        std::string box;
        ASSERT_TRUE(WaitFor(
            [&] { return !(box = Window(nolw.pid, "Veltrane Encoder Lumo", true)).empty(); }, 60s))
            << Names(nolw.pid) << ReadAll(nolw.log);
        Press(box, "Return");
        ASSERT_TRUE(WaitFor(
            [&] {
                return Window(nolw.pid, "Veltrane Encoder Lumo", true).empty() &&
                       Window(nolw.pid, "%").empty() && Window(nolw.pid, "Encoding").empty();
            },
            60s))
            << Names(nolw.pid);
        // The keyboard is with the main window.
        EXPECT_TRUE(WaitFor([&] { return X("xdotool getactivewindow") == main + "\n"; }, 20s))
            << "active: " << X("xdotool getactivewindow getwindowname") << Names(nolw.pid);
    }
    CloseAnsweringNo(nolw, main);
    int status = 0;
    ASSERT_TRUE(Ended(nolw, 30s, &status)) << Names(nolw.pid) << ReadAll(nolw.log);
}

// The threads of the process `pid` named `name` (their ids).
std::vector<std::string> ThreadsNamed(pid_t pid, const std::string& name) {
    std::vector<std::string> ids;
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& e : fs::directory_iterator(tasks, ec))
        if (ReadAll(e.path() / "comm") == name + "\n") ids.push_back(e.path().filename());
    return ids;
}

// A person plays an encoded item in the video player (Edit > MPEG playback, Ctrl+Space), closes
// the player and then the program: the program ends as soon as it does when the player was not
// used (the same list, the same close, in the same run), with no thread left running; the
// board's thread is gone as soon as the player has closed.
TEST_F(XvfbSmoke, AfterThePlayerPlayedTheProgramEndsAsSoonAsWithout) {
    const fs::path work = root_ / "work";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                    "testsrc=size=176x144:rate=30000/1001:duration=2 -f lavfi -i "
                    "\"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=2\" "
                    "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
                    (work / "clip.avi").string() + "'"),
              "");
    // One item encoded in multipass VBR, its video information file written (what the player
    // reads), with its sound as a WAVE file.
    std::ofstream(work / "job.ecl")
        << "; Veltrane Encoder Lumo -- Encoder Control "
           "List\n\n[item]\ntitle=clip\nvid_file0=clip.mpv\nvid_file1=clip.mpv\naud_file=clip.wav\n"
           "vi_file=clip.vaf\nxe_exec_mode=0\nve_exec_mode=3\nve_VBR_pass=1\nvi_file_enable=1\n"
           "ve_VBR_info_create_always=1\nae_exec_mode=2\nae_file_enable=1\n"
           "ve_CBR_brate_avg_idx=6000\nve_ofs_lines=0\nae_sample_freq=48000\nxe_file_enable=1\n"
           "\n[file]\nvid.path="
        << (work / "clip.avi").string()
        << "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=60060/30000\n"
           "vid.frate=30000/1001\nvid.width=176\nvid.step=528\nvid.height=144\nvid.origin=2\n"
           "vid.format=2\nvid.out_p=240240\naud.samples_per_sec=48000\naud.channels=2\n"
           "aud.length=96096\naud.out_p=96096\n\n";
    const Env env = ProgramEnv();
    {
        Child batch =
            Spawn({NOL_BINARY_DIR "/bin/nolw", "-batch", "-ecl", "job.ecl"}, env, -1, work);
        int status = 0;
        ASSERT_TRUE(Ended(batch, 120s, &status)) << ReadAll(batch.log);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(batch.log);
        for (const char* f : {"clip.mpv", "clip.vaf", "clip.wav"})
            ASSERT_TRUE(fs::exists(work / f)) << f << "\n" << ReadAll(batch.log);
    }

    // One session on the list: `use` (none: nothing), then the window closes (the list is not
    // saved: "No" to the question, when one comes). The time from the last key of the close to
    // the end of the process.
    auto session = [&](const std::function<void(Child&, const std::string&)>& use,
                       std::chrono::steady_clock::duration& took, std::string& said) {
        Child nolw = Spawn({NOL_BINARY_DIR "/bin/nolw", "-ecl", "job.ecl"}, env, -1, work);
        std::string main;
        ASSERT_TRUE(WaitFor([&] { return !(main = Window(nolw.pid, "job")).empty(); }, 30s))
            << Names(nolw.pid) << ReadAll(nolw.log);
        X("timeout 30 xdotool windowactivate --sync " + main);
        if (use) {
            ASSERT_NO_FATAL_FAILURE(use(nolw, main));
        }
        Press(main, "alt+F4");
        auto last_key = std::chrono::steady_clock::now();
        int status = 0;
        bool answered = false;
        const auto end = last_key + 60s;
        bool ended = false;
        while (!(ended = Ended(nolw, 0ms, &status)) && std::chrono::steady_clock::now() < end) {
            if (!answered) {
                const std::string question = Window(nolw.pid, "Veltrane Encoder Lumo", true);
                if (!question.empty()) {
                    answered = true;
                    Press(question, "alt+n");
                    last_key = std::chrono::steady_clock::now();
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        took = std::chrono::steady_clock::now() - last_key;
        said = ReadAll(nolw.log);
        ASSERT_TRUE(ended) << Names(nolw.pid) << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_EQ(said.find("threads still running"), std::string::npos) << said;
    };

    std::chrono::steady_clock::duration without{}, with{};
    std::string said_without, said_with;
    ASSERT_NO_FATAL_FAILURE(session(nullptr, without, said_without));

    auto play = [&](Child& nolw, const std::string& main) {
        // A click on the first row (below the menu bar, the tool bar and the column heads),
        // then Edit > MPEG playback (the entry after "Encode Selected Items").
        X("xdotool mousemove --window " + main + " 40 82 click 1");
        X("xdotool key --clearmodifiers alt+e");
        X("xdotool key --clearmodifiers Down Return");
        std::string player;
        ASSERT_TRUE(
            WaitFor([&] { return !(player = Window(nolw.pid, "Video player")).empty(); }, 30s))
            << Names(nolw.pid) << ReadAll(nolw.log);
        // The board's monitor shows the first picture, held (a picture: not one grey).
        std::string monitor, held;
        ASSERT_TRUE(WaitFor(
            [&] {
                if (monitor.empty()) monitor = Window(nolw.pid, "Video monitor");
                held = monitor.empty() ? std::string() : Grab(monitor);
                return held.find_first_not_of(held.empty() ? '\0' : held[0]) != std::string::npos;
            },
            30s))
            << Names(nolw.pid) << ReadAll(nolw.log);
        ASSERT_FALSE(ThreadsNamed(nolw.pid, "decoder board").empty());
        // Ctrl+Space plays: the monitor shows other pictures.
        Press(player, "ctrl+space");
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::string now = Grab(monitor);
                return !now.empty() && now != held;
            },
            30s))
            << "the monitor still shows the first picture after Ctrl+Space";
        Press(player, "Escape");
        ASSERT_TRUE(WaitFor([&] { return Window(nolw.pid, "Video player").empty(); }, 30s))
            << Names(nolw.pid);
        // Once the player has closed, the board's thread is gone.
        EXPECT_TRUE(WaitFor([&] { return ThreadsNamed(nolw.pid, "decoder board").empty(); }, 30s))
            << "the board's thread runs on after the player closed";
    };
    ASSERT_NO_FATAL_FAILURE(session(play, with, said_with));
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // (the machine may be busy: a generous margin, still below the 5 s a left thread costs)
    EXPECT_LT(with, without + 3s) << "the end took " << duration_cast<milliseconds>(with).count()
                                  << " ms after playing, "
                                  << duration_cast<milliseconds>(without).count() << " ms without\n"
                                  << said_with;
}

}  // namespace
