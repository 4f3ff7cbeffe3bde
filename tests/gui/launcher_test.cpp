// The console launcher beside a stand-in program: both streams relayed, arguments with blanks
// passed unchanged, the program's exit status passed on, and a missing program reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The argument in single quotes for the shell.
std::string Quote(const std::string& arg) {
    std::string q(1, '\'');
    for (char c : arg) {
        if (c == '\'') {
            q.append("'\\''");
        } else {
            q.push_back(c);
        }
    }
    q.push_back('\'');
    return q;
}

class Launcher : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = ::testing::TempDir() + "nolw-launch-XXXXXX";
        dir_ = mkdtemp(templ.data());
        std::filesystem::copy_file(NOL_BINARY_DIR "/bin/nolw-console", dir_ + "/nolw-console");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A stand-in program: prints its arguments one a line, a line on standard error, and ends
    // with the status given by its first argument.
    void StandIn() {
        StandIn(
            "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
            "echo 'to stderr' >&2\n"
            "exit \"$1\"\n");
    }
    // A stand-in program: `script` after its "#!/bin/sh" line.
    void StandIn(const std::string& script) {
        const std::string path = dir_ + "/nolw";
        std::ofstream(path) << "#!/bin/sh\n" << script;
        chmod(path.c_str(), 0755);
    }
    // A stand-in program that says when it runs, then waits; each signal of `signals` ends it
    // with status 7 after it says "stopped".
    void WaitingStandIn(const std::string& signals) {
        StandIn("trap 'echo stopped; exit 7' " + signals +
                "\n"
                "echo running\n"
                "while :; do sleep 0.05; done\n");
    }

    struct Run {
        int status;
        std::string out, err;
    };
    Run Launch(const std::vector<std::string>& args) {
        std::string command = Quote(dir_ + "/nolw-console");
        for (const auto& a : args) {
            command.push_back(' ');
            command.append(Quote(a));
        }
        command.append(" >").append(Quote(dir_ + "/out"));
        command.append(" 2>").append(Quote(dir_ + "/err")).append(" </dev/null");
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(dir_ + "/out"),
                ReadAll(dir_ + "/err")};
    }

    std::string dir_;
};

TEST_F(Launcher, RelaysBothStreamsAndTheStatus) {
    StandIn();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"0"}, 0, "[0]\nto stderr\n"},
        {{"3", "a b", "", "-t", "PAL DVD"}, 3, "[3]\n[a b]\n[]\n[-t]\n[PAL DVD]\nto stderr\n"},
        {{"255"}, 255, "[255]\nto stderr\n"},
    };
    for (const auto& c : cases) {
        const Run r = Launch(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
}

TEST_F(Launcher, MissingProgramIsReported) {
    const Run r = Launch({"-h"});
    EXPECT_EQ(r.status, 2);
    // On the one stream the launcher writes, where the program's own lines would be.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("CreateProcess : error 2: ", 0), 0u) << r.out;
}

}  // namespace

namespace {

// nolw-console of `dir` started with its standard output in `out`; returns once its program says
// "running" there (or after five seconds), with the console's pid.
// With `ignore_hangup`, the launcher starts ignoring SIGHUP, as nohup starts it.
pid_t StartConsoleUntilRunning(const std::string& dir, const std::string& out,
                               bool ignore_hangup = false) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
        if (ignore_hangup) signal(SIGHUP, SIG_IGN);
        dup2(fd, 1);
        execl((dir + "/nolw-console").c_str(), "nolw-console", nullptr);
        _exit(127);
    }
    if (fd >= 0) close(fd);
    for (int i = 0; i < 500 && ReadAll(out).find("running") == std::string::npos; ++i)
        usleep(10000);
    return pid;
}

TEST_F(Launcher, PassesStopSignalsOnAndEndsWithTheProgram) {
    // The stand-in says when it runs, then waits; a stop signal ends it with its own status.
    WaitingStandIn("TERM INT HUP");
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string out = dir_ + "/out";
        const pid_t pid = StartConsoleUntilRunning(dir_, out);
        ASSERT_NE(ReadAll(out).find("running"), std::string::npos);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 7) << sig;
        EXPECT_EQ(ReadAll(out), "running\nstopped\n") << sig;
    }
}

// Started ignoring SIGHUP (under nohup), the launcher keeps ignoring it and so does its program:
// a SIGHUP ends neither; a SIGTERM after it is passed on as ever.
TEST_F(Launcher, ASignalItWasStartedIgnoringStaysIgnored) {
    WaitingStandIn("TERM");
    const std::string out = dir_ + "/out";
    const pid_t pid = StartConsoleUntilRunning(dir_, out, true);
    ASSERT_NE(ReadAll(out).find("running"), std::string::npos);
    kill(pid, SIGHUP);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(ReadAll(out), "running\nstopped\n");
}

}  // namespace

namespace {

// ---- The launcher killed outright, or its reader gone ----

// A launcher killed outright (SIGKILL, which it cannot pass on) still ends its program the orderly
// way: the program gets SIGTERM. A reader of the launcher that goes away ends neither: the
// program's output is drained and its status comes back.
TEST_F(Launcher, AKilledLauncherStopsItsProgramAndAGoneReaderDoesNot) {
    const std::string mark = dir_ + "/mark";
    StandIn("trap 'echo stopped >" + mark +
            "; exit 7' TERM\n"
            "echo running\n"
            "if [ \"$1\" = talk ]; then\n"
            "  i=0; while [ $i -lt 2000 ]; do echo line $i; i=$((i+1)); done\n"
            "  echo finished >" +
            mark +
            "; exit 5\n"
            "fi\n"
            "while :; do sleep 0.05; done\n");
    const std::string out = dir_ + "/out";
    const pid_t pid = StartConsoleUntilRunning(dir_, out);
    ASSERT_NE(ReadAll(out).find("running"), std::string::npos);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (int i = 0; i < 1000 && ReadAll(mark).empty(); ++i) usleep(10000);
    EXPECT_EQ(ReadAll(mark), "stopped\n");

    // The reader takes one line and goes; the program still writes all of its lines and ends.
    std::filesystem::remove(mark);
    const std::string command = "( " + Quote(dir_ + "/nolw-console") + " talk; echo $? >" +
                                Quote(dir_ + "/status") + " ) | head -n1 >/dev/null";
    std::system(command.c_str());
    EXPECT_EQ(ReadAll(mark), "finished\n");
    EXPECT_EQ(ReadAll(dir_ + "/status"), "5\n");
}

}  // namespace
