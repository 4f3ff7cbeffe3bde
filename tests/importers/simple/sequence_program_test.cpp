// Still sequences given to the real programs: a run that ends at a missing number while numbered
// files follow says where it ended and which files are not part of it (the item still encodes,
// as the run goes while its numbered names exist); a member cut short fails the item with the
// frame, the member's own name and what is wrong with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "nolw_child.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using nol_test::Shell;

class SequenceProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = nolw_test::MakeProgramRoot("nol-sequence-program");
        work_ = root_ / "work";
    }
    void TearDown() override { fs::remove_all(root_); }

    // `program` with `args` in the work folder, headless; its output and "status=N". A run that
    // does not end within two minutes is stopped (status 124).
    std::string Run(const std::string& program, const std::string& args) {
        return nolw_test::RunHeadless(root_, NOL_BINARY_DIR "/bin/" + program, args);
    }

    // f0001.bmp ... f<last>.bmp in the work folder, 64x48, without the numbers in `leave_out`.
    void MakeFrames(int last, std::initializer_list<int> leave_out = {}) {
        for (int i = 1; i <= last; ++i) {
            if (std::find(leave_out.begin(), leave_out.end(), i) != leave_out.end()) continue;
            ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 "
                            "-frames:v 1 '" +
                            (work_ / Name(i)).string() + "'"),
                      "");
        }
    }

    static std::string Name(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.bmp", i);
        return name;
    }

    int Pictures(const fs::path& stream) {
        return std::atoi(Shell("ffprobe -v error -count_frames -show_entries "
                               "stream=nb_read_frames -of csv=p=0 '" +
                               stream.string() + "'")
                             .c_str());
    }

    fs::path root_, work_;
};

// f0001.bmp ... f0010.bmp without f0005.bmp: the four frames before the gap are encoded (the
// rule stands) and each door says, as a warning, where the sequence ended and that the numbered
// files after the gap are not part of it; before, nothing was said.
TEST_F(SequenceProgram, AGapEndsTheSequenceSayingWhichFilesFollowIt) {
    MakeFrames(10, {5});
    const std::string warning =
        "the sequence ends at f0004.bmp: f0005.bmp is missing; f0006.bmp \u2026 f0010.bmp are not "
        "part of it";
    struct Door {
        std::string program, args, stream;
        std::string warned;  // how the warning is said on standard error
    };
    const Door doors[] = {
        {"nolw -batch", "f0001.bmp", "f0001.mpv",
         "Veltrane Encoder Lumo: " + (work_ / "f0001.bmp").string() + ": " + warning + ".\n"},
        {"nolbench", "f0001.bmp -o b.mpv", "b.mpv",
         "nolbench: warning: f0001.bmp: " + warning + ".\n"},
    };
    for (const Door& d : doors) {
        SCOPED_TRACE(d.program);
        const std::string said = Run(d.program, d.args);
        EXPECT_NE(said.find("status=0"), std::string::npos) << said;
        // Once, though the sequence is opened again for the run's sound.
        const size_t at = said.find(d.warned);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(d.warned, at + 1), std::string::npos) << said;
        EXPECT_EQ(Pictures(work_ / d.stream), 4);
    }
    // Two numbers missing, one file after them.
    for (int i : {6, 7, 8, 9}) fs::remove(work_ / Name(i));
    fs::remove(work_ / "b.mpv");
    const std::string said = Run("nolbench", "f0001.bmp -o b.mpv");
    EXPECT_NE(said.find("the sequence ends at f0004.bmp: f0005.bmp \u2026 f0009.bmp are missing; "
                        "f0010.bmp is not part of it"),
              std::string::npos)
        << said;
    // A run without a gap after it says nothing of one.
    fs::remove(work_ / Name(10));
    fs::remove(work_ / "b.mpv");
    EXPECT_EQ(Run("nolbench", "f0001.bmp -o b.mpv").find("the sequence ends at"),
              std::string::npos);
}

// f0003.bmp cut to 2,000 bytes: the run fails, and the message that names the source frame
// names the member and what is wrong with it; before, it said only "could not deliver source
// frame 2 (0x80004005) of f0001.bmp".
TEST_F(SequenceProgram, AMemberCutShortIsNamedWithItsCause) {
    MakeFrames(5);
    const std::string member = nol_test::ReadAll(work_ / "f0003.bmp");
    fs::resize_file(work_ / "f0003.bmp", 2000);
    ASSERT_GT(member.size(), 2000u);
    for (const std::string program : {"nolw -batch", "nolbench"}) {
        SCOPED_TRACE(program);
        const std::string said =
            Run(program, program == "nolbench" ? "f0001.bmp -o b.mpv" : "f0001.bmp");
        EXPECT_NE(said.find("status=1"), std::string::npos) << said;
        const size_t line = said.find("could not deliver source frame 2 of ");
        ASSERT_NE(line, std::string::npos) << said;
        const std::string text = said.substr(line, said.find('\n', line) - line);
        EXPECT_NE(text.find("the file ends before its pixel data does"), std::string::npos) << text;
        EXPECT_NE(text.find("f0003.bmp"), std::string::npos) << text;
    }
}

}  // namespace
