// The console launcher beside a stand-in program: both streams relayed, arguments with blanks
// passed unchanged, the program's exit status passed on, and a missing program reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
        const std::string path = dir_ + "/nolw";
        std::ofstream(path) << "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                               "echo 'to stderr' >&2\n"
                               "exit \"$1\"\n";
        chmod(path.c_str(), 0755);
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
