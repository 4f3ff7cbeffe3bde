// The registry's files as a user's programs meet them: a link planted at the name a hive is
// saved under first is never written through, and a hive that is no regular file (a named pipe,
// a folder) never holds a program: nolw -batch and nolbench say which file is wrong and end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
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

}  // namespace
