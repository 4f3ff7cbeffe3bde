// The pulldown detection on clips made by ffmpeg: a photograph panned and zoomed at 23.976 frames
// a second with film grain, 2:3 telecined by ffmpeg's telecine filter in both field orders, with
// an edit that breaks the cadence; against true 29.97 progressive and true 59.94-field interlaced
// clips of the same picture. The true repeats are found in the clip's bytes (a field identical to
// the same-parity field of the frame before), independently of the detection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "analysis_test_util.h"
#include "pulldown_test_util.h"
#include "scratch.h"

namespace {

using namespace pd_test;
namespace fs = std::filesystem;

constexpr int32_t kWidth = 176, kHeight = 144;
constexpr size_t kFrameBytes = size_t(kWidth) * 2 * kHeight;
const char* kImage = "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png";

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

class PulldownClips : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!run("ffmpeg -version >/dev/null 2>&1") || !fs::exists(kImage)) return;
        dir_ = new fs::path(nol_test::NewScratchFolder("nol_i32_clips"));
    }
    static void TearDownTestSuite() {
        if (dir_) fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "needs ffmpeg and " << kImage;
    }

    // The photograph (given fine detail of its own: the wallpaper is smooth) panned and zoomed over
    // `frames` frames at `rate` with grain (made at four times the size, so that it is fine and
    // soft like film grain), as 4:2:2 planar frames, then `tail` (more filters, ending in a 4:2:2
    // format) into packed frames.
    static std::vector<uint8_t> clip(const std::string& name, int32_t frames, const char* rate,
                                     const std::string& tail, int32_t pan_speed,
                                     int32_t pan_from = 0) {
        const fs::path out = *dir_ / (name + ".yuv");
        // The pan swings across the picture at up to about pan_speed pixels of the 1280-pixel
        // picture a frame (a seventh of that in the clip), the zoom slowly grows.
        const std::string swing = std::to_string(double(pan_speed) / 140.0);
        const std::string zoompan =
            "scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,"
            "noise=alls=60:allf=u,gblur=sigma=1.5,"
            "zoompan=z='1.3+0.002*on':x='(iw-iw/zoom)*(0.5+0.48*sin((on+" +
            std::to_string(pan_from) + ")*" + swing +
            "))':y='(ih-ih/zoom)/2':d=" + std::to_string(frames) + ":s=704x576:fps=" + rate +
            ",noise=alls=10:allf=t,scale=" + std::to_string(kWidth) + ":" +
            std::to_string(kHeight) + ":flags=area,format=yuv422p";
        const std::string cmd = "ffmpeg -nostdin -v error -y -loop 1 -i '" + std::string(kImage) +
                                "' -vf \"" + zoompan + (tail.empty() ? "" : "," + tail) +
                                ",format=yuyv422\" -frames:v " + std::to_string(frames) +
                                " -f rawvideo '" + out.string() + "'";
        EXPECT_TRUE(run(cmd)) << cmd;
        return read_file(out);
    }

    // Runs the detection over packed frames; the first field in time starts on frame line
    // `ofs_lines` (0 top field first, 1 bottom field first).
    static std::vector<Picture> detect_clip(const std::vector<uint8_t>& bytes, int32_t ofs_lines) {
        an_test::open_encoder(kWidth, kHeight, false, [&](engine_param_block& p) {
            p.ve_i32_pulldown = 1;
            p.ve_ofs_lines = ofs_lines;
        });
        const int32_t frames = int32_t(bytes.size() / kFrameBytes);
        PaintedSource src(frames, [&](int32_t n, Frame& f) {
            for (int32_t l = 0; l < kHeight; ++l)
                std::memcpy(f.line(l),
                            bytes.data() + size_t(n) * kFrameBytes + size_t(l) * kWidth * 2,
                            size_t(kWidth) * 2);
            // Guard lines below the picture repeat its last line.
            for (int32_t l = kHeight; l < kHeight + 4; ++l)
                std::memcpy(f.line(l), f.line(kHeight - 1), size_t(kWidth) * 2);
        });
        return detect(2 * frames - 16);
    }

    // Fields (in time order) identical to the same-parity field one frame earlier.
    static std::set<int32_t> true_repeats(const std::vector<uint8_t>& bytes, int32_t ofs_lines) {
        std::set<int32_t> out;
        const int32_t frames = int32_t(bytes.size() / kFrameBytes);
        for (int32_t n = 1; n < frames; ++n) {
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t parity = (ofs_lines + k) & 1;
                bool same = true;
                for (int32_t l = parity; l < kHeight && same; l += 2) {
                    const size_t at = size_t(n) * kFrameBytes + size_t(l) * kWidth * 2;
                    same = std::memcmp(bytes.data() + at, bytes.data() + at - kFrameBytes,
                                       size_t(kWidth) * 2) == 0;
                }
                if (same) out.insert(2 * n + k);
            }
        }
        return out;
    }

    static fs::path* dir_;
};
fs::path* PulldownClips::dir_ = nullptr;

struct Order {
    const char* name;
    const char* first_field;  // telecine's first_field
    int32_t ofs_lines;
};
void PrintTo(const Order& o, std::ostream* os) { *os << o.name; }

class TelecinedClip : public PulldownClips, public ::testing::WithParamInterface<Order> {};

TEST_P(TelecinedClip, DetectionFindsTheCadenceAndItsPhaseAfterTheEdit) {
    const std::string tc =
        std::string("telecine=first_field=") + GetParam().first_field + ":pattern=23";
    // 40 film frames (50 telecined frames), then an edit into another pan of the picture whose
    // first telecined frame is cut away: the cadence moves by two fields.
    std::vector<uint8_t> bytes = clip("a", 50, "24000/1001", tc, 6);
    const std::vector<uint8_t> b = clip("b", 41, "24000/1001", tc + ",trim=start_frame=1", 6, 300);
    bytes.insert(bytes.end(), b.begin(), b.end());
    const int32_t edit = 100;  // first field after the edit
    const std::set<int32_t> truth = true_repeats(bytes, GetParam().ofs_lines);
    ASSERT_GE(truth.size(), 30u);

    const std::vector<Picture> pictures = detect_clip(bytes, GetParam().ofs_lines);
    std::set<int32_t> found;
    for (int32_t p : repeats(pictures)) found.insert(p + 2);
    // Never a repeat that is not one.
    for (int32_t f : found) EXPECT_TRUE(truth.count(f)) << "false repeat at field " << f;
    // Every true repeat once the cadence is established, before and after the edit.
    const int32_t end = pictures.back().field - 20;
    for (int32_t f : truth) {
        // The repeat test reads eleven fields ahead: it cannot confirm a repeat just before the
        // edit.
        const bool settled = (f >= 20 && f < edit - 12) || (f >= edit + 20 && f < end);
        if (settled) {
            EXPECT_TRUE(found.count(f)) << "missed repeat at field " << f;
        }
    }
    // The phase moves at the edit.
    std::set<int32_t> phase_before, phase_after;
    for (int32_t f : found) (f < edit ? phase_before : phase_after).insert(f % 5);
    EXPECT_EQ(phase_before.size(), 1u);
    EXPECT_EQ(phase_after.size(), 1u);
    EXPECT_NE(*phase_before.begin(), *phase_after.begin());
}

INSTANTIATE_TEST_SUITE_P(Orders, TelecinedClip,
                         ::testing::Values(Order{"TopFieldFirst", "t", 0},
                                           Order{"BottomFieldFirst", "b", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulldownClips, NoPulldownIsClaimedOnProgressiveVideo) {
    const std::vector<uint8_t> bytes = clip("p", 60, "30000/1001", "", 6);
    const std::vector<Picture> pictures = detect_clip(bytes, 0);
    EXPECT_TRUE(repeats(pictures).empty());
    int32_t progressive = 0;
    for (const Picture& p : pictures) progressive += p.progressive;
    EXPECT_GT(progressive, int32_t(pictures.size()) * 3 / 4);
}

TEST_F(PulldownClips, NoPulldownIsClaimedOnInterlacedVideo) {
    // 59.94 pictures a second woven into 29.97 interlaced frames, top field first.
    const std::vector<uint8_t> bytes =
        clip("i", 120, "60000/1001", "interlace=scan=tff:lowpass=off", 12);
    ASSERT_GE(bytes.size(), 50 * kFrameBytes);
    const std::vector<Picture> pictures = detect_clip(bytes, 0);
    EXPECT_TRUE(repeats(pictures).empty());
    int32_t interlaced = 0;
    for (const Picture& p : pictures) interlaced += p.progressive == 0;
    EXPECT_GT(interlaced, int32_t(pictures.size()) * 3 / 4);
}

}  // namespace
