// The SVCD finishing step: the scan information of every I picture against addresses computed
// here from the sector layout and the GOP time codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine_diag.h"
#include "mux_fixtures.h"
#include "svcd_scan_check.h"
#include "xe_mux.h"
#include "scratch.h"

namespace muxtest {
namespace {

constexpr size_t kSector = kSvcdSector;

// Both case tables pass the case's own name, and no name occurs twice, so no two cases write the
// same file.
std::string TempPath(const std::string& name) {
    return (nol_test::ProcessScratchFolder("nol_mux") / (name + ".mpg")).string();
}

// Multiplexes synthetic video with 44.1 kHz audio sized to last as long, and returns the stream
// before the finishing step. `scan_user_data` has to be on: the step fills in user data that is
// already in the pictures and adds no bytes.
std::vector<uint8_t> SvcdStream(int pictures, int gop, int frame_rate_code, int i_size = 20000) {
    SyntheticVideo s;
    s.pictures = pictures;
    s.gop = gop;
    s.frame_rate_code = frame_rate_code;
    s.scan_user_data = true;
    s.bit_rate = 2500000;
    s.i_size = i_size;
    s.p_size = 8000;
    s.b_size = 3000;
    const VideoEs v = MakeVideo(s);
    MuxOptions o;
    o.mode = MuxMode::svcd;
    return RunMux(v, MakeAudio(AudioFramesFor(v, 44100), 44100), o).stream;
}

struct FinalizeCase {
    const char* name;
    int pictures, gop, frame_rate_code, i_size;
};

// GoogleTest finds this by overload and prints the case's name instead of the struct's raw bytes.
void PrintTo(const FinalizeCase& c, std::ostream* os) { *os << c.name; }

class FinalizeTest : public ::testing::TestWithParam<FinalizeCase> {};

TEST_P(FinalizeTest, ScanInformationNamesTheNeighbouringIPictures) {
    const FinalizeCase& c = GetParam();
    const std::string path = TempPath(c.name);
    std::vector<uint8_t> before = SvcdStream(c.pictures, c.gop, c.frame_rate_code, c.i_size);
    ASSERT_TRUE(WriteFile(path, before));
    char text[ENGINE_TEXT_SIZE];
    ASSERT_EQ(xe_finalize_svcd_file(text, path.c_str()), 0) << text;
    const std::vector<uint8_t> after = ReadFile(path);
    // Removed before the checks below, so a failing one leaves no file behind.
    std::filesystem::remove(path);
    // The step must work in place: the offsets found in `after` are used on `before` further down,
    // which needs equal lengths.
    ASSERT_EQ(after.size(), before.size());

    const std::vector<IPicture> pictures = FindIPictures(after);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(ScanInformationErrors(after), "");
    // Nothing else changed.
    for (const IPicture& p : pictures)
        std::fill(before.begin() + p.scan, before.begin() + p.scan + 12, 0);
    std::vector<uint8_t> cleared = after;
    for (const IPicture& p : pictures)
        std::fill(cleared.begin() + p.scan, cleared.begin() + p.scan + 12, 0);
    EXPECT_TRUE(cleared == before);
}

const FinalizeCase kFinalizeCases[] = {
    {"OneIPicture", 10, 15, 4, 20000},
    {"EveryFifteenPictures", 900, 15, 4, 20000},
    {"TwentyFiveAsThirty", 400, 12, 3, 20000},
    {"BeyondAMinuteOfSectors", 1500, 15, 4, 60000},
};

INSTANTIATE_TEST_SUITE_P(Streams, FinalizeTest, ::testing::ValuesIn(kFinalizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    void (*damage)(std::vector<uint8_t>& stream, const std::vector<IPicture>& pictures);
    const char* text;  // the start of the message
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"ShortLastSector", [](std::vector<uint8_t>& d, const auto&) { d.resize(d.size() - 100); },
     "*** Could not read the file <"},
    {"NoPackStartCode", [](std::vector<uint8_t>& d, const auto&) { d[3 * kSector + 3] = 0xBB; },
     "Could not read the PACK START CODE"},
    {"WrongTag", [](std::vector<uint8_t>& d, const auto& p) { d[p[1].scan - 2] = 0x11; },
     "Could not rerad the <Tag> in User data in Picture header"},
    {"WrongLength", [](std::vector<uint8_t>& d, const auto& p) { d[p[1].scan - 1] = 13; },
     "Could not rerad the <U_length> in User data in Picture header"},
    {"NoUserDataInTheSector",
     [](std::vector<uint8_t>& d, const auto& p) { d[p[1].scan - 3] = 0xB3; },
     "Could not find the user data"},
};

// Linux only. The iterator's own descriptor is counted too, but equally in each call, so it drops
// out when two counts are compared.
int OpenFiles() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class FinalizeFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FinalizeFailureTest, ReportsAndKeepsNoFileOpen) {
    std::vector<uint8_t> d = SvcdStream(60, 15, 4);
    GetParam().damage(d, FindIPictures(d));
    const std::string path = TempPath(GetParam().name);
    ASSERT_TRUE(WriteFile(path, d));
    char text[ENGINE_TEXT_SIZE];
    const int open_before = OpenFiles();
    EXPECT_EQ(xe_finalize_svcd_file(text, path.c_str()), -1);
    // `rfind` from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(text).rfind(GetParam().text, 0), 0u) << text;
    EXPECT_EQ(OpenFiles(), open_before);  // both handles closed
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Damage, FinalizeFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterised cases run as Damage/FinalizeFailureTest, so this plain test can share the
// name.
TEST(FinalizeFailureTest, MissingFile) {
    char text[ENGINE_TEXT_SIZE];
    EXPECT_EQ(xe_finalize_svcd_file(text, "/nonexistent/nol.mpg"), -1);
    EXPECT_EQ(
        std::string(text).rfind("*** Could not open the file </nonexistent/nol.mpg> ***\n", 0), 0u)
        << text;
}

}  // namespace
}  // namespace muxtest
