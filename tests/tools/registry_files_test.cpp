// The registry's files as a user's programs meet them: a link planted at the name a hive is
// saved under first is never written through, a hive that is no regular file (a named pipe, a
// folder) never holds a program (nolw -batch and nolbench say which file is wrong and end), and
// a hive's lock that another process holds is waited for a bounded time, said by name, and a stop
// signal ends that wait at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nolw_child.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using nol_test::ReadAll;

class RegistryFiles : public nolw_test::HeadlessNolw {
  protected:
    RegistryFiles() : HeadlessNolw("registry-files") {}

    void SetUp() override {
        HeadlessNolw::SetUp();
        ASSERT_EQ(nolw_test::MakeToneClip(work_ / "s.avi", "64x48", 1), "");
        std::ofstream(work_ / "notes.txt") << "the user's notes";
    }

    fs::path Hive() const { return root_ / "reg" / "HKCU.reg"; }

    // Starts `program` with `args` in the work folder, through `sh -c SCRIPT` when a script is
    // given (the shell execs the program, so that $$ is the program's pid).
    void StartProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& script = "") {
        out_ = root_ / "out.txt";
        err_ = root_ / "err.txt";
        const std::string path = std::string(NOL_BINARY_DIR) + "/bin/" + program;
        if (script.empty()) {
            pid_ = nolw_test::StartHeadless(path, args, work_, out_, err_, (root_ / "run").string(),
                                            (root_ / "reg").string());
            return;
        }
        std::string command = script + "; exec " + path;
        for (const std::string& a : args) command += " '" + a + "'";
        pid_ = nolw_test::StartHeadless("/bin/sh", {"-c", command}, work_, out_, err_,
                                        (root_ / "run").string(), (root_ / "reg").string());
    }
};

struct Door {
    const char* name;
    const char* program;
    std::vector<std::string> args;
};

const Door kDoors[] = {
    {"nolw -batch", "nolw", {"-batch", "s.avi"}},
    {"nolbench", "nolbench", {"s.avi", "-o", "b.m2v", "--frames", "6"}},
};

// A link planted at the hive's temporary name: the hive is saved beside it, and the link's target
// keeps its bytes.
TEST_F(RegistryFiles, HiveIsNeverSavedThroughALinkAtItsTemporaryName) {
    const std::string hive = Hive().string();
    StartProgram("nolw", {"-batch", "s.avi"},
                 "ln -s '" + (work_ / "notes.txt").string() + "' '" + hive + ".tmp.'$$");
    ASSERT_EQ(Wait(), 0) << Said();
    EXPECT_EQ(ReadAll(work_ / "notes.txt"), "the user's notes");
    // The program did save its settings, under a name of its own.
    EXPECT_NE(ReadAll(Hive()).find("NOL registry hive"), std::string::npos) << Said();
    size_t links = 0;
    for (const auto& e : fs::directory_iterator(root_ / "reg"))
        if (fs::is_symlink(e.symlink_status())) ++links;
    EXPECT_EQ(links, 1u);
}

// A hive that is a named pipe or a folder: each door goes on without it, as with a damaged hive,
// and ends, naming the file and leaving it as it was.
TEST_F(RegistryFiles, HiveThatIsNoRegularFileEndsTheProgramWithAMessage) {
    const struct {
        const char* kind;
        std::function<void(const fs::path&)> make;
    } kinds[] = {
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& k : kinds) {
        for (const Door& d : kDoors) {
            SCOPED_TRACE(std::string(d.name) + " with " + k.kind);
            fs::remove_all(Hive());
            k.make(Hive());
            StartProgram(d.program, d.args);
            const int status = nolw_test::WaitFor(pid_, 60s);
            if (status == -1) {
                nolw_test::Kill(pid_);
                pid_ = -1;
                ADD_FAILURE() << "still running after a minute:\n" << Said();
                continue;
            }
            pid_ = -1;
            const std::string said = Said();
            EXPECT_NE(said.find(Hive().string() + " is not a regular file (" + k.kind + ")"),
                      std::string::npos)
                << said;
            struct stat st {};
            ASSERT_EQ(lstat(Hive().c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode));
        }
    }
}

// Another process that holds the exclusive lock of a file, as `flock FILE COMMAND` does, until
// the object goes.
class LockHolder {
  public:
    explicit LockHolder(const fs::path& file) {
        int release[2], said[2];
        if (pipe(release) != 0 || pipe(said) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(release[0], 0);
            dup2(said[1], 1);
            for (int fd : {release[0], release[1], said[0], said[1]}) close(fd);
            // flock keeps the lock until its command ends: when the test closes its end of the
            // pipe.
            execlp("flock", "flock", "--close", file.c_str(), "sh", "-c", "echo held; read rest",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(release[0]);
        close(said[1]);
        release_ = release[1];
        FILE* out = fdopen(said[0], "r");
        char line[16] = {};
        held_ = out && std::fgets(line, sizeof line, out) && std::strcmp(line, "held\n") == 0;
        if (out) std::fclose(out);
    }
    ~LockHolder() {
        if (release_ >= 0) close(release_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// How many times `part` stands in `text`.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// nolw -batch while another process holds the lock of the settings' registry file: it names the
// registry file it waits for, and the wait ends on its own bound or at once on a stop signal (one
// the program was started ignoring, SIGHUP under nohup, stays ignored). Then nolw
// goes on as with settings that cannot be saved, said once: after the bound it encodes the item;
// stopped, it ends without it, and the next start becomes the running instance again.
TEST_F(RegistryFiles, ALockHeldByAnotherProcessIsWaitedForABoundedTime) {
    const std::string lock = Hive().string() + ".lock";
    // (the bound the program says, in seconds)
    constexpr int kBoundSaid = 10;
    const std::string waiting = "NOL: another process holds the registry file " + Hive().string() +
                                " locked; waiting up to " + std::to_string(kBoundSaid) + " seconds";
    const std::string not_kept =
        "registry folder " + (root_ / "reg").string() + " cannot be written (";
    const struct {
        const char* name;
        int signal;         // sent once the wait is said; 0: none
        const char* cause;  // what the store says after the folder's name
        int status;
        bool nohup = false;  // started by nohup: SIGHUP is ignored, and stays so
    } cases[] = {
        {"the wait runs out", 0, "another process has held the registry file ", 0},
        {"SIGTERM ends the wait", SIGTERM,
         "SIGTERM came while another process held the registry file ", 1},
        {"SIGINT ends the wait", SIGINT,
         "SIGINT came while another process held the registry file ", 1},
        {"SIGHUP ends the wait", SIGHUP,
         "SIGHUP came while another process held the registry file ", 1},
        {"SIGHUP under nohup is ignored", SIGHUP, "another process has held the registry file ", 0,
         true},
        {"SIGTERM under nohup ends the wait", SIGTERM,
         "SIGTERM came while another process held the registry file ", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work_ / "s.mpv");
        // What the run before said is gone before this one starts.
        fs::remove(root_ / "out.txt");
        fs::remove(root_ / "err.txt");
        LockHolder holder(lock);
        ASSERT_TRUE(holder.held());
        if (c.nohup)
            pid_ = nolw_test::StartHeadless(
                "/usr/bin/nohup", {std::string(NOL_BINARY_DIR) + "/bin/nolw", "-batch", "s.avi"},
                work_, out_ = root_ / "out.txt", err_ = root_ / "err.txt", (root_ / "run").string(),
                (root_ / "reg").string());
        else
            StartProgram("nolw", {"-batch", "s.avi"});
        // The wait is said (bounded: the program's own bound is far shorter than this).
        const auto said_by = std::chrono::steady_clock::now() + 60s;
        while (Said().find(waiting) == std::string::npos && !nolw_test::Ended(pid_) &&
               std::chrono::steady_clock::now() < said_by)
            std::this_thread::sleep_for(10ms);
        ASSERT_NE(Said().find(waiting), std::string::npos) << Said();
        const auto asked = std::chrono::steady_clock::now();
        if (c.signal) kill(pid_, c.signal);
        const int status = Wait();
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_NE(status, -1) << "still running:\n" << Said();
        const std::string said = Said();
        // A stop ends the wait at once: the program ends within a part of the bound it says (not
        // at the bound, nor at the bound of whoever waits for the program), however loaded the
        // machine.
        if (c.signal && c.status != 0) {
            EXPECT_LT(took, std::chrono::milliseconds(kBoundSaid * 1000) / 2)
                << "the program ended " << std::chrono::duration<double>(took).count()
                << " s after the signal\n"
                << said;
        }
        EXPECT_EQ(status, c.status) << said;
        EXPECT_EQ(Count(said, waiting), 1u) << said;
        EXPECT_EQ(Count(said, not_kept), 1u) << said;
        // The registry file is named, not its lock.
        EXPECT_NE(said.find(not_kept + c.cause + Hive().string() + " locked"), std::string::npos)
            << said;
        EXPECT_EQ(said.find(lock), std::string::npos) << said;
        EXPECT_EQ(fs::exists(work_ / "s.mpv"), c.status == 0) << said;
    }
    // Nothing is left holding the instance: a start without the lock held runs as the first.
    StartProgram("nolw", {"-batch", "s.avi"});
    EXPECT_EQ(Wait(), 0) << Said();
    EXPECT_EQ(Said().find(waiting), std::string::npos) << Said();
}

}  // namespace
