// Damaged AVI files given to the real programs: an AVI whose tail was filled with zeros (a file
// cut and padded, a sparse copy) ends at once with a message that names the file and the offset
// where the zeros start, instead of being walked eight bytes at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nolw_child.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using nol_test::Shell;

class DamagedAvi : public ::testing::Test {
  protected:
    void SetUp() override { root_ = nolw_test::MakeProgramRoot("nol-damaged-avi"); }
    void TearDown() override { fs::remove_all(root_); }

    // `program` with `args` in the work folder, headless; its output and "status=N". A run that
    // does not end within two minutes is stopped (status 124).
    std::string Run(const std::string& program, const std::string& args) {
        return Shell("(cd '" + (root_ / "work").string() +
                     "' && env -u DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR='" +
                     (root_ / "run").string() + "' NOL_REGISTRY_DIR='" + (root_ / "reg").string() +
                     "' timeout 120 " NOL_BINARY_DIR "/bin/" + program + " " + args +
                     ") 2>&1; echo status=$?");
    }

    fs::path root_;
};

// The first 400,000 bytes of a 120-frame AVI (its headers, the start of its "movi" list and a
// frame), then zeros up to 100 MB, the file sparse.
TEST_F(DamagedAvi, AZeroFilledTailEndsAtOnceNamingTheFileAndTheOffset) {
    const fs::path whole = root_ / "s.avi", cut = root_ / "work" / "z.avi";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 "
                    "-frames:v 120 -c:v rawvideo -pix_fmt bgr24 '" +
                    whole.string() + "' && head -c 400000 '" + whole.string() + "' > '" +
                    cut.string() + "' && truncate -s 100M '" + cut.string() + "'"),
              "");
    // Where the zeros start: the end of the "movi" list the file declares, behind the frames
    // that were cut away; the walk looks for the index there.
    std::string bytes(400000, '\0');
    std::ifstream(cut, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
    const size_t movi = bytes.find("movi");
    ASSERT_NE(movi, std::string::npos);
    const auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const uint64_t movi_end = movi + le32(movi - 4) + (le32(movi - 4) & 1);
    fs::remove(whole);

    for (const std::string program : {"nolw -batch", "nolbench"}) {
        SCOPED_TRACE(program);
        const std::string said = Run(program, program == "nolbench" ? "z.avi -o out.mpv" : "z.avi");
        EXPECT_EQ(said.find("status=124"), std::string::npos) << "still running after 2 minutes";
        EXPECT_EQ(said.find("status=0"), std::string::npos) << said;
        // The file as it was given (nolw makes it absolute).
        EXPECT_NE(said.find("z.avi is damaged at offset " + std::to_string(movi_end)),
                  std::string::npos)
            << said;
    }
}

}  // namespace
