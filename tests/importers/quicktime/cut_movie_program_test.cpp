// MP4 files cut short (a partly downloaded video) given to the real programs. A file whose index
// lies in front (faststart) keeps the length and rate its index gives, and each door fails the
// item where the file ends, naming the clip and the frame, as a cut AVI does; before, the pictures
// that were left were encoded as the whole clip with exit 0, and nolbench took a rate made from
// what was left ("frame rate 1375/57"). A file whose index lies at its end (and is cut away) is
// refused, saying so.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nolw_child.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nol_test::Shell;

class CutMovie : public ::testing::Test {
  protected:
    void SetUp() override { root_ = nolw_test::MakeProgramRoot("nol-cut-movie"); }
    void TearDown() override {
        if (window_ > 0) nolw_test::Kill(window_);
        fs::remove_all(root_);
    }

    // `program` with `args` in the work folder, headless; its output and "status=N". A run that
    // does not end within two minutes is stopped (status 124).
    std::string Run(const std::string& program, const std::string& args) {
        return nolw_test::RunHeadless(root_, NOL_BINARY_DIR "/bin/" + program, args);
    }

    // Starts a window in the work folder and waits until it takes batches handed to it.
    void StartWindow() {
        window_ = nolw_test::StartHeadless(NOL_BINARY_DIR "/bin/nolw", {}, root_ / "work",
                                           root_ / "window.out", root_ / "window.err",
                                           (root_ / "run").string(), (root_ / "reg").string());
        const fs::path socket = root_ / "run" / "NOL-Lumo.socket";
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(socket) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(socket)) << nol_test::ReadAll(root_ / "window.err");
    }

    fs::path root_;
    pid_t window_ = -1;
};

// A 4 s movie of 100 pictures at 25 frame/s, its video coded with the ffmpeg options `video`, and
// AAC sound, its index in front with `faststart`, else at its end.
void MakeMovie(const fs::path& path, bool faststart,
               const std::string& video = "-c:v libx264 -pix_fmt yuv420p") {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                    "-i sine=frequency=440:sample_rate=48000 -t 4 " +
                    video + " -c:a aac " + std::string(faststart ? "-movflags +faststart " : "") +
                    "'" + path.string() + "'"),
              "");
}

// The first `bytes` of `from` as `to`.
void Cut(const fs::path& from, const fs::path& to, uintmax_t bytes) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::resize_file(to, bytes);
}

// How many pictures of the movie, in the order they are shown, come before the first whose stored
// bytes do not lie whole within its first `bytes`: where the file cut there ends.
int PicturesWithin(const fs::path& movie, uintmax_t bytes) {
    std::stringstream lines(
        Shell("ffprobe -v error -select_streams v:0 -show_entries "
              "packet=pts,pos,size -of csv=p=0 '" +
              movie.string() + "'"));
    struct Packet {
        long long pts, pos, size;
    };
    std::vector<Packet> packets;
    for (std::string line; std::getline(lines, line);) {
        Packet p{};
        if (std::sscanf(line.c_str(), "%lld,%lld,%lld", &p.pts, &p.size, &p.pos) == 3)
            packets.push_back(p);
    }
    EXPECT_EQ(packets.size(), 100u);
    size_t whole = 0;
    while (whole < packets.size() && uintmax_t(packets[whole].pos + packets[whole].size) <= bytes)
        ++whole;
    if (whole == packets.size()) return int(whole);
    long long first_missing = packets[whole].pts;
    for (size_t i = whole; i < packets.size(); ++i)
        first_missing = std::min(first_missing, packets[i].pts);
    return int(std::count_if(packets.begin(), packets.begin() + ptrdiff_t(whole),
                             [&](const Packet& p) { return p.pts < first_missing; }));
}

// The frame named in "the source ends before its frame N; N of the clip's M frames", and M; -1
// when the text is not there.
std::pair<int, int> EndNamed(const std::string& said, const std::string& clip) {
    const std::string lead = clip + ": the source ends before its frame ";
    const size_t at = said.find(lead);
    if (at == std::string::npos) return {-1, -1};
    const char* p = said.c_str() + at + lead.size();
    char* end = nullptr;
    const long frame = std::strtol(p, &end, 10);
    const std::string of = "; " + std::to_string(frame) + " of the clip's ";
    if (said.compare(size_t(end - said.c_str()), of.size(), of) != 0) return {-1, -1};
    const long total = std::strtol(end + of.size(), nullptr, 10);
    return {int(frame), int(total)};
}

TEST_F(CutMovie, AFaststartMovieCutShortFailsWhereTheFileEnds) {
    const fs::path work = root_ / "work", whole = root_ / "whole.mp4";
    struct Door {
        const char* name;
        std::string program;
        std::string args;  // after the clip's name ("%" stands for its stem)
        int frames;        // of the clip's 4 s, as the door counts them
        bool handed_over;
    };
    const Door doors[] = {
        {"the program's batch", "nolw -batch", "", 119, false},
        {"nolbench at the clip's rate", "nolbench", "-o %.mpv --rate 25", 100, false},
        {"a batch handed to a window", "nolw -batch", "", 119, true},
        {"nolbench at the rate the index gives", "nolbench", "-o %.mpv", 100, false},
    };
    // Pictures held back by the codec (B pictures, read through the packets), and pictures in
    // the order they are stored (read through the index alone).
    struct Codec {
        const char* name;
        const char* video;
        size_t doors;  // the first ones of `doors`
    };
    const Codec codecs[] = {{"H.264 with B pictures", "-c:v libx264 -pix_fmt yuv420p", 4},
                            {"MPEG-4 without B pictures", "-c:v mpeg4 -bf 0 -q:v 5", 2}};
    for (const Codec& codec : codecs) {
        SCOPED_TRACE(codec.name);
        ASSERT_NO_FATAL_FAILURE(MakeMovie(whole, true, codec.video));
        const uintmax_t size = fs::file_size(whole);
        for (const int percent : {30, 60, 90}) {
            const std::string stem = "c" + std::to_string(percent);
            const fs::path clip = work / (stem + ".mp4");
            Cut(whole, clip, size * uintmax_t(percent) / 100);
            const int within = PicturesWithin(whole, size * uintmax_t(percent) / 100);
            ASSERT_GT(within, 0);
            ASSERT_LT(within, 100);
            for (size_t k = 0; k < codec.doors; ++k) {
                const Door& d = doors[k];
                SCOPED_TRACE(std::to_string(percent) + "%, " + d.name);
                if (d.handed_over && window_ < 0) {
                    ASSERT_NO_FATAL_FAILURE(StartWindow());
                }
                if (!d.handed_over && window_ > 0) {
                    kill(window_, SIGTERM);
                    EXPECT_EQ(nolw_test::WaitFor(window_, 60s), 0);
                    window_ = -1;
                }
                std::string args = d.args;
                for (size_t at; (at = args.find('%')) != std::string::npos;)
                    args.replace(at, 1, stem);
                const std::string said = Run(d.program, stem + ".mp4 " + args);
                EXPECT_NE(said.find("status=1"), std::string::npos) << said;
                EXPECT_EQ(said.find("frame rate"), std::string::npos) << said;
                // The clip as it was given (nolw makes it absolute).
                const auto [frame, total] =
                    EndNamed(said, d.program == "nolbench" ? stem + ".mp4" : clip.string());
                EXPECT_EQ(total, d.frames) << said;
                // At 25 frame/s the frame is the picture; at 29.97 the frame that would show it.
                const double expected = within * (d.frames == 100 ? 1.0 : 30000.0 / 1001 / 25);
                EXPECT_NEAR(frame, expected, 1.0) << said;
                for (const char* ext : {".mpv", ".wav", ".m2v"})
                    EXPECT_FALSE(fs::exists(work / (stem + ext))) << ext << "\n" << said;
            }
        }
    }
}

TEST_F(CutMovie, AMovieCutBeforeItsIndexIsRefusedSayingSo) {
    const fs::path work = root_ / "work", whole = root_ / "whole.mp4";
    ASSERT_NO_FATAL_FAILURE(MakeMovie(whole, false));
    const uintmax_t size = fs::file_size(whole);
    for (const int percent : {30, 60, 90}) {
        const std::string stem = "m" + std::to_string(percent);
        Cut(whole, work / (stem + ".mp4"), size * uintmax_t(percent) / 100);
        for (const std::string program : {"nolw -batch", "nolbench"}) {
            SCOPED_TRACE(std::to_string(percent) + "%, " + program);
            const std::string said =
                Run(program, stem + ".mp4" + (program == "nolbench" ? " -o " + stem + ".mpv" : ""));
            EXPECT_NE(said.find("status=1"), std::string::npos) << said;
            EXPECT_NE(said.find("the file is cut short"), std::string::npos) << said;
            for (const char* ext : {".mpv", ".wav"})
                EXPECT_FALSE(fs::exists(work / (stem + ext))) << ext << "\n" << said;
        }
    }
}

}  // namespace
