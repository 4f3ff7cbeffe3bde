// Names the system refuses as too long (a path of PATH_MAX bytes or more, or one name in it longer
// than NAME_MAX), through every door that takes a file: nolw -batch, nolbench, nolaenc and nolmux
// say that the name is too long, never that the file does not exist.
#include <gtest/gtest.h>
#include <limits.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "nolw_child.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LongNames : public nolw_test::HeadlessNolw {
  protected:
    LongNames() : HeadlessNolw("long-names") {}

    void SetUp() override {
        HeadlessNolw::SetUp();
        ASSERT_EQ(nolw_test::MakeToneClip(work_ / "s.avi", "64x48", 1), "");
        ASSERT_EQ(
            nol_test::Shell("cd '" + work_.string() +
                            "' && ffmpeg -nostdin -v error -y -i s.avi -map 0:a -c:a pcm_s16le "
                            "t.wav && ffmpeg -nostdin -v error -y -i s.avi -map 0:v -c:v "
                            "mpeg2video -f mpeg2video v.m2v && ffmpeg -nostdin -v error -y -i "
                            "s.avi -map 0:a -c:a mp2 -b:a 224k a.mp2"),
            "");
    }

    // Runs `program` with `args` in the work folder to its end; its exit code (-1: it did not end
    // within two minutes).
    int Run(const std::string& program, const std::vector<std::string>& args) {
        out_ = root_ / "out.txt";
        err_ = root_ / "err.txt";
        pid_ = nolw_test::StartHeadless(std::string(NOL_BINARY_DIR) + "/bin/" + program, args,
                                        work_, out_, err_, (root_ / "run").string(),
                                        (root_ / "reg").string());
        return Wait();
    }
};

TEST_F(LongNames, EveryDoorSaysTheNameIsTooLong) {
    std::string deep;  // folders that need not exist: the name alone passes PATH_MAX
    while (deep.size() < size_t(PATH_MAX)) deep += "folder/";
    const std::string wide(NAME_MAX + 20, 'n');  // one name longer than NAME_MAX
    const struct {
        const char* kind;
        std::string prefix;
        std::string said;  // what the message holds after the name
    } names[] = {
        // (Its length as the door counts it: nolw takes it in its folder first.)
        {"a path of PATH_MAX bytes", deep,
         " bytes, where the system takes at most " + std::to_string(PATH_MAX - 1)},
        {"a name longer than NAME_MAX", wide + "/",
         "the name is too long: a part of it is " + std::to_string(wide.size()) +
             " bytes, where the system takes at most " + std::to_string(NAME_MAX) +
             " for one name"},
    };
    for (const auto& n : names) {
        const struct {
            const char* door;
            const char* program;
            std::vector<std::string> args;
        } doors[] = {
            {"nolw -batch, the source", "nolw", {"-batch", n.prefix + "s.avi"}},
            {"nolbench, the source", "nolbench", {n.prefix + "s.avi", "-o", "b.m2v"}},
            {"nolaenc, the source", "nolaenc", {n.prefix + "t.wav", "-o", "a2.mp2"}},
            {"nolmux, the video", "nolmux", {"ps", n.prefix + "v.m2v", "a.mp2", "m.mpg"}},
            {"nolmux, the audio", "nolmux", {"ps", "v.m2v", n.prefix + "a.mp2", "m.mpg"}},
        };
        for (const auto& d : doors) {
            SCOPED_TRACE(std::string(d.door) + " with " + n.kind);
            const int status = Run(d.program, d.args);
            ASSERT_NE(status, -1) << Said();
            const std::string said = Said();
            EXPECT_NE(status, 0) << said;
            // (The names themselves are long: only the end of what was said is shown.)
            const std::string tail = said.size() > 600 ? said.substr(said.size() - 600) : said;
            EXPECT_NE(said.find("the name is too long: "), std::string::npos) << tail;
            EXPECT_NE(said.find(n.said), std::string::npos) << tail;
            EXPECT_EQ(said.find("does not exist"), std::string::npos) << tail;
            EXPECT_EQ(said.find("no such file"), std::string::npos) << tail;
        }
    }
}

}  // namespace
