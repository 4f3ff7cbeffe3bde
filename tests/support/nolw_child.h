// The real nolw (or its launcher) started headless as a child of a test: its standard output and
// error go to files, its instance folder and registry are the test's own. Also the folders such a
// run takes, the waits for its end, the clips and lists it is given, and a fixture of one run at
// a time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell.h"

namespace nolw_test {

// Forks and runs `program` with `args` in `folder`; the parent gets the child's pid (-1 when the
// fork failed). The child exits 120 when it cannot enter `folder` and 127 when it cannot start.
inline pid_t StartHeadless(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& folder, const std::filesystem::path& out,
                           const std::filesystem::path& err, const std::string& runtime,
                           const std::string& registry) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    if (chdir(folder.c_str()) != 0) _exit(120);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("NOL_REGISTRY_DIR", registry.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// True once no signal `sig` sent to the process `pid` as a whole waits to be taken any more: its
// handler has been entered (or the process has ended). For a test that must know the program has
// caught a stop signal while one of its threads is held.
inline bool SignalTaken(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("ShdPnd:", 0) != 0) continue;
        const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
        return (pending & (1ull << (sig - 1))) == 0;
    }
    return true;
}

// A wait status as one number: the exit status, or 128 and the signal that ended the process.
inline int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits up to `limit` for the child `pid` to end, looking every `poll`; its exit code (see
// ExitCodeOf), or -1 when it has not ended by then (it is left running).
inline int WaitFor(pid_t pid, std::chrono::milliseconds limit,
                   std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return ExitCodeOf(status);
        std::this_thread::sleep_for(poll);
    }
    return -1;
}

// Kills the child `pid` and reaps it.
inline void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// True once the child `pid` has ended (it is not reaped: a wait still sees it).
inline bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// Makes below `root` the folders of a run: "run", a runtime folder only its owner may enter,
// and "reg", a copy of the build's machine and class hives (NOL_REGISTRY_DIR). A fatal failure
// when the build's registry is not named.
inline void MakeRunAndRegistry(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    for (const char* sub : {"run", "reg"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    const char* reg = std::getenv("NOL_REGISTRY_DIR");
    ASSERT_NE(reg, nullptr);
    for (const char* hive : {"HKLM.reg", "HKCR.reg"})
        fs::copy_file(fs::path(reg) / hive, root / "reg" / hive,
                      fs::copy_options::overwrite_existing);
}

// A fresh folder below the test's temporary folder, its name starting with `prefix`, holding
// "run" and "reg" (see MakeRunAndRegistry), "work" and the `more` folders.
inline std::filesystem::path MakeProgramRoot(const std::string& prefix,
                                             std::initializer_list<const char*> more = {}) {
    std::string templ = ::testing::TempDir() + prefix + "-XXXXXX";
    const std::filesystem::path root = mkdtemp(templ.data());
    std::filesystem::create_directory(root / "work");
    for (const char* sub : more) std::filesystem::create_directory(root / sub);
    MakeRunAndRegistry(root);
    return root;
}

// `program` with `args` in the "work" folder of a root MakeProgramRoot made, headless (its
// runtime and registry folders); its output and "status=N". A run that does not end within two
// minutes is stopped (status 124).
inline std::string RunHeadless(const std::filesystem::path& root, const std::string& program,
                               const std::string& args) {
    return nol_test::Shell("(cd '" + (root / "work").string() +
                           "' && env -u DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" +
                           (root / "run").string() + "' NOL_REGISTRY_DIR='" +
                           (root / "reg").string() + "' timeout 120 " + program + " " + args +
                           ") 2>&1; echo status=$?");
}

// Makes `path`: a clip of `seconds` at 29.97 frame/s of `size` (e.g. "64x48") with a stereo
// tone, its video coded with the ffmpeg options `video`; what ffmpeg said (empty: nothing).
inline std::string MakeToneClip(const std::filesystem::path& path, const std::string& size,
                                int seconds,
                                const std::string& video = "-c:v rawvideo -pix_fmt bgr24") {
    const std::string d = std::to_string(seconds);
    return nol_test::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size +
                           ":rate=30000/1001:duration=" + d +
                           " -f lavfi -i "
                           "\"aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=" +
                           d + "\" " + video + " -c:a pcm_s16le '" + path.string() + "'");
}

// Mounts a tmpfs of `size` (e.g. "64k") at `dir`, made first; false when this machine does not
// let the test mount.
inline bool MountTmpfs(const std::filesystem::path& dir, const char* size) {
    std::filesystem::create_directories(dir);
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

// A new exFAT file system of 64 MB in the image `image`, mounted at `dir` (made first) through
// a loop device; the device's name (to detach after the unmount), or empty when this machine
// does not let the test make or mount one.
inline std::string MountExfat(const std::filesystem::path& image,
                              const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    if (nol_test::Shell("command -v mkfs.exfat mount.exfat-fuse >/dev/null && truncate -s 64M '" +
                        image.string() + "' && mkfs.exfat '" + image.string() +
                        "' >/dev/null 2>&1 && echo made") != "made\n")
        return {};
    std::string loop = nol_test::Shell("losetup -f --show '" + image.string() + "' 2>/dev/null");
    if (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (loop.empty()) return {};
    if (nol_test::Shell("mount.exfat-fuse " + loop + " '" + dir.string() +
                        "' >/dev/null 2>&1 && echo mounted") != "mounted\n") {
        nol_test::Shell("losetup -d " + loop);
        return {};
    }
    return loop;
}

// A folder for a test at `dir`: a plain one, or (with `exfat_image`) a new exFAT file system
// mounted there through MountExfat, unmounted and detached when this goes. Usable() is false when
// this machine does not let the test mount it.
class TestVolume {
  public:
    TestVolume(const std::filesystem::path& dir, const std::filesystem::path& exfat_image = {})
        : dir_(dir) {
        if (exfat_image.empty()) {
            std::filesystem::create_directories(dir);
            usable_ = true;
            return;
        }
        loop_ = MountExfat(exfat_image, dir);
        usable_ = !loop_.empty();
    }
    ~TestVolume() {
        if (loop_.empty()) return;
        nol_test::Shell("umount '" + dir_.string() + "'");
        nol_test::Shell("losetup -d " + loop_);
    }
    TestVolume(const TestVolume&) = delete;
    TestVolume& operator=(const TestVolume&) = delete;

    bool Usable() const { return usable_; }
    const std::filesystem::path& Dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::string loop_;
    bool usable_ = false;
};

// The first line of an encode list.
inline constexpr const char* kListHeader = "; Veltrane Encoder Lumo -- Encoder Control List";

// Writes the encode list `list`: its first line, a blank line and `items`.
inline void WriteList(const std::filesystem::path& list, const std::string& items) {
    std::ofstream(list) << kListHeader << "\n\n" << items;
}

// A test that runs nolw headless, one run at a time, in a folder of its own (see
// MakeProgramRoot): the run starts in "work" and its streams go to files beside it. A run still
// going at the end of the test is killed.
class HeadlessNolw : public ::testing::Test {
  protected:
    // `prefix` starts the name of the test's folder.
    explicit HeadlessNolw(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        root_ = MakeProgramRoot(prefix_);
        work_ = root_ / "work";
    }
    void TearDown() override {
        if (pid_ > 0) Kill(pid_);
        std::filesystem::remove_all(root_);
    }

    // Starts nolw with `args` in the work folder (in `folder` when given). With `wrapper`, nolw
    // is started by that program (its arguments before nolw's path).
    void Start(const std::vector<std::string>& args, const std::filesystem::path& folder = {},
               const std::vector<std::string>& wrapper = {}) {
        out_ = root_ / "out.txt";
        err_ = root_ / "err.txt";
        const std::string program = NOL_BINARY_DIR "/bin/nolw";
        std::vector<std::string> all = wrapper;
        if (!wrapper.empty()) all.push_back(program);
        all.insert(all.end(), args.begin(), args.end());
        const std::string started = wrapper.empty() ? program : all.front();
        if (!wrapper.empty()) all.erase(all.begin());
        pid_ = StartHeadless(started, all, folder.empty() ? work_ : folder, out_, err_,
                             (root_ / "run").string(), (root_ / "reg").string());
    }

    // The exit code of the started program (see ExitCodeOf), or -1 when it did not end within
    // two minutes.
    int Wait() {
        const int code = WaitFor(pid_, std::chrono::minutes(2));
        if (code != -1) pid_ = -1;
        return code;
    }

    // True once the started program has ended (it is not reaped: Wait still sees it).
    bool Ended() const { return nolw_test::Ended(pid_); }

    // What the program wrote on its standard output and error.
    std::string Said() const { return nol_test::ReadAll(out_) + nol_test::ReadAll(err_); }

    // Writes the encode list job.ecl in the work folder with `items`.
    void WriteList(const std::string& items) const {
        nolw_test::WriteList(work_ / "job.ecl", items);
    }

    std::filesystem::path root_, work_, out_, err_;
    pid_t pid_ = -1;

  private:
    std::string prefix_;
};

}  // namespace nolw_test
