// nolmux run as a user runs it, on short streams that ffmpeg codes: what it refuses (with the
// reason, before it writes anything) and what it multiplexes to the end.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "test_support.h"
#include "bounded_child.h"

namespace {

using nolimp_test::Quote;
using nolimp_test::RunCommand;
using nolimp_test::ScratchDir;
using tooltest::Output;

// One second of pictures for each form, a long run of small ones, and tones.
class NolmuxTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        const struct {
            const char* name;
            const char* args;
        } sources[] = {
            {"dvd.m2v",
             "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 1 -c:v mpeg2video -b:v 6M "
             "-maxrate 6M -bufsize 1835008 -g 15 -bf 2 -f mpeg2video"},
            {"long.m2v",
             "-f lavfi -i testsrc2=size=176x144:rate=30000/1001 -t 6 -c:v mpeg2video -b:v 500k "
             "-maxrate 500k -bufsize 1835008 -g 15 -bf 2 -f mpeg2video"},
            {"a48.mp2", "-f lavfi -i sine=sample_rate=48000 -ac 2 -t 1 -c:a mp2 -b:a 224k -f mp2"},
            {"a44.mp2", "-f lavfi -i sine=sample_rate=44100 -ac 2 -t 1 -c:a mp2 -b:a 224k -f mp2"},
            {"short.mp2",
             "-f lavfi -i sine=sample_rate=48000 -ac 2 -t 0.3 -c:a mp2 -b:a 224k -f mp2"},
        };
        for (const auto& s : sources)
            ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y " + std::string(s.args) + " " +
                                   Quote(*dir_ / s.name)));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string In(const std::string& name) { return *dir_ / name; }
    static Output Nolmux(const std::string& args) {
        return tooltest::RunCapturing(std::string(NOL_BINARY_DIR) + "/bin/nolmux " + args);
    }

    static ScratchDir* dir_;
};

ScratchDir* NolmuxTest::dir_ = nullptr;

// Each refusal names its reason, exits 1 and leaves no output.
TEST_F(NolmuxTest, RefusesWithItsReason) {
    const struct {
        const char* what;
        std::string args;
        const char* text;
    } cases[] = {
        {"packet of 0 bytes", "ps dvd.m2v a48.mp2 out.mpg --packet-size 0",
         "nolmux: --packet-size[=0] is not supported: the packet size in bytes must be 512 to "
         "65535."},
        {"packet smaller than its headers", "ps dvd.m2v a48.mp2 out.mpg --packet-size 63",
         "nolmux: --packet-size[=63] is not supported: the packet size in bytes must be 512 to "
         "65535."},
        {"packet size of a disc form", "dvd dvd.m2v a48.mp2 out.mpg --packet-size 4096",
         "nolmux: --packet-size applies to ps and system; dvd has packs of its own size"},
        {"rate no pack header states", "ps dvd.m2v a48.mp2 out.mpg --video-rate 4294967295",
         "nolmux: Video at 4294967295 bit/s and audio at 224000 bit/s are not supported: they "
         "need a mux rate of 11147358 (units of 50 bytes a second) and a pack header states at "
         "most 4194303."},
        {"endless video", "ps /dev/zero a48.mp2 out.mpg",
         "nolmux: /dev/zero is not a regular file"},
        {"DVD with 44.1 kHz audio", "dvd dvd.m2v a44.mp2 out.mpg",
         "nolmux: dvd carries audio at 48000 Hz, not 44100 Hz"},
        {"VCD with DVD pictures", "vcd dvd.m2v a44.mp2 out.mpg",
         "nolmux: vcd carries MPEG-1 video of 352x240 at 29.97, 352x240 at 23.976, 352x288 at 25 "
         "frame/s, not MPEG-2 720x480 at 29.97 frame/s"},
    };
    for (const auto& c : cases) {
        std::string args = c.args;
        for (const char* name : {"dvd.m2v", "a48.mp2", "a44.mp2", "out.mpg"}) {
            const size_t at = args.find(name);
            if (at != std::string::npos) args.replace(at, std::strlen(name), Quote(In(name)));
        }
        const Output r = Nolmux(args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.text;
        EXPECT_EQ(r.text, std::string(c.text) + "\n") << c.what;
        EXPECT_FALSE(std::filesystem::exists(In("out.mpg"))) << c.what;
    }
}

// Streams that once grew without end or failed: large packets, and audio that ends long before
// the video (the video queue filled while the multiplexer waited for audio).
TEST_F(NolmuxTest, MultiplexesToTheEnd) {
    const struct {
        const char* what;
        const char* video;
        const char* audio;
        const char* options;
        const char* text;  // printed besides the summary
        int pictures;
    } cases[] = {
        {"8,192-byte packets", "dvd.m2v", "a48.mp2", "--packet-size 8192", "", 30},
        {"65,535-byte packets", "dvd.m2v", "a48.mp2", "--packet-size 65535", "", 30},
        {"audio ending early", "long.m2v", "short.mp2", "",
         "nolmux: warning: the audio ends at 0.31 s, the video at 6.01 s; the rest of the video "
         "goes without sound\n",
         180},
    };
    for (const auto& c : cases) {
        const std::string out = In("muxed.mpg");
        const Output r = Nolmux("ps " + Quote(In(c.video)) + " " + Quote(In(c.audio)) + " " +
                                Quote(out) + " " + c.options);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.text;
        EXPECT_EQ(r.text.find(c.text), 0u) << c.what << ": " << r.text;
        EXPECT_NE(r.text.find(" 0 late packets"), std::string::npos) << c.what << ": " << r.text;
        const Output frames = tooltest::RunCapturing(
            "ffprobe -v error -count_frames -select_streams v -show_entries "
            "stream=nb_read_frames -of csv=p=0 " +
            Quote(out));
        EXPECT_EQ(std::atoi(frames.text.c_str()), c.pictures) << c.what << ": " << frames.text;
        EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -xerror -i " + Quote(out) + " -f null -"))
            << c.what;
        std::filesystem::remove(out);
    }
}

// nolmux run as a child with its standard output and error in `log`; its status (-1 when it did
// not exit, or ran past the deadline that guards against an endless run) and peak memory.
struct BoundedRun {
    int status = -1;
    long peak_kib = 0;
    std::string text;
};

BoundedRun RunNolmux(const std::vector<std::string>& args, const std::string& log) {
    BoundedRun run;
    const std::string tool = std::string(NOL_BINARY_DIR) + "/bin/nolmux";
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A stream that is not bounded fails at the address-space cap, not in swap.
    const nol_test::ChildEnd end = nol_test::RunBoundedChild(
        [&] {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execv(argv[0], argv.data());
        },
        2ull << 30, std::chrono::seconds(60));
    if (!end.finished) {
        run.text = "still running after 60 s\n";
        return run;
    }
    run.status = end.ExitCode();
    run.peak_kib = end.peak_kib;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.text += text.str();
    return run;
}

std::string Repeat(const std::string& piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

// Streams a careless or hostile writer could give: each is refused with the file, the place and
// the cause, or multiplexed, within memory of a few times its size (the pictures are not kept).
TEST_F(NolmuxTest, HostileStreamsStayInsideMemory) {
    const std::string sequence("\x00\x00\x01\xB3\x2D\x01\xE0\x24\x00\x3C\x23\x80", 12);
    const auto picture = [](int temporal_reference) {
        return std::string("\x00\x00\x01\x00", 4) + char(temporal_reference >> 2) +
               char((temporal_reference & 3) << 6 | 1 << 3) + "\xFF\xF8";
    };
    const std::string slice("\x00\x00\x01\x01\x55", 5);
    const std::string gop("\x00\x00\x01\xB8\x00\x08\x00\x00", 8);
    // Layer II frames of 96 bytes (32 kbit/s at 48 kHz): the smallest there are.
    const std::string tiny_frame = std::string("\xFF\xFD\x14\x04", 4) + std::string(92, '\0');
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Large enough that keeping a copy of every picture or frame shows in the peak.
    const size_t mib = 1 << 20;
#else
    // The peak is not measured here; the messages stay the same.
    const size_t mib = 1 << 17;
#endif
    const auto noise = [&] {
        std::string bytes(2 * mib, '\0');
        uint32_t seed = 7;
        for (char& c : bytes) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        return bytes;
    };
    const struct {
        const char* what;
        // Made when the row runs (this process's memory counts in the child's peak); null: the
        // fixture's short DVD stream and tone.
        std::function<std::string()> video;
        std::function<std::string()> audio;
        int status;
        std::string text;  // the line that ends the output; ~ stands for the video's path, ^ for
                           // the audio's
    } cases[] = {
        {"bare picture headers", [&] { return Repeat(picture(0), 3 * mib); }, nullptr, 1,
         "nolmux: ~ is not a video elementary stream (no sequence header in its first MiB)"},
        {"a sequence header and bare picture headers",
         [&] { return sequence + Repeat(picture(0), 3 * mib); }, nullptr, 1,
         "nolmux: ~: picture 1 at byte 12 holds no slice: not a video elementary stream"},
        {"pictures of one slice byte",
         [&] { return sequence + Repeat(picture(0) + slice, 3 * mib); }, nullptr, 1,
         "nolmux: ~: picture 129 at byte 1676: Mux video buffer overflow (the multiplexer holds "
         "at most 128 pictures; those waiting hold 1676 bytes)"},
        {"a picture larger than the multiplexer takes",
         [&] { return sequence + picture(0) + slice + std::string(600000, 'U'); }, nullptr, 1,
         "nolmux: ~: picture 1 at byte 12 holds 600025 bytes with its headers; the multiplexer "
         "takes at most 524259"},
        {"pictures a GOP of 1,024 frames apart",
         [&] {
             return sequence +
                    Repeat(gop + picture(1023) + slice + std::string(2000, 'U'), 2 * mib);
         },
         [&] { return Repeat(tiny_frame, 2 * mib); }, 1,
         "nolmux: ^: frame 513 at byte 49152: Mux audio buffer overflow (the multiplexer holds at "
         "most 512 frames)"},
        {"noise for audio", nullptr, noise, 1,
         "nolmux: ^ is not a Layer II elementary stream (no frame header at byte 0)"},
        {"the smallest audio frames", nullptr, [&] { return Repeat(tiny_frame, 3 * mib); }, 0,
         " bytes, 30 pictures, " + std::to_string(3 * mib / tiny_frame.size()) +
             " audio frames, 0 late packets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string video = c.video ? In("hostile.m2v") : In("dvd.m2v");
        const std::string audio = c.audio ? In("hostile.mp2") : In("a48.mp2");
        if (c.video) std::ofstream(video, std::ios::binary) << c.video();
        if (c.audio) std::ofstream(audio, std::ios::binary) << c.audio();
        const std::string out = In("hostile.mpg");
        const BoundedRun r = RunNolmux({"ps", video, audio, out}, In("hostile.log"));
        std::string text = c.text;
        for (size_t at; (at = text.find('~')) != std::string::npos;) text.replace(at, 1, video);
        for (size_t at; (at = text.find('^')) != std::string::npos;) text.replace(at, 1, audio);
        EXPECT_EQ(r.status, c.status) << r.text;
        const size_t end = r.text.size() > text.size() + 1 ? r.text.size() - text.size() - 1 : 0;
        EXPECT_EQ(r.text.substr(end), text + "\n");
        EXPECT_EQ(std::filesystem::exists(out), c.status == 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The file read whole, a few pages of each queue and the program itself.
        const long input_kib =
            long((std::filesystem::file_size(video) + std::filesystem::file_size(audio)) >> 10);
        EXPECT_LT(r.peak_kib, 16 * 1024 + 3 * input_kib) << r.text;
#endif
        std::filesystem::remove(out);
        std::filesystem::remove(In("hostile.m2v"));
        std::filesystem::remove(In("hostile.mp2"));
    }
}

}  // namespace

namespace {

// Inputs far larger than the memory a run may take, each judged as it is read: refused at the
// first part that shows what it is, never read whole first.
TEST_F(NolmuxTest, LargeInputsAreJudgedAsTheyAreRead) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const uint64_t large = uint64_t(2) << 30;
#else
    // The peak is not measured here; the messages stay the same.
    const uint64_t large = uint64_t(256) << 20;
#endif
    const std::string sequence("\x00\x00\x01\xB3\x2D\x01\xE0\x24\x00\x3C\x23\x80", 12);
    const std::string picture("\x00\x00\x01\x00\x00\x08\xFF\xF8\x00\x00\x01\x01\x55", 13);
    const struct {
        const char* what;
        std::string head;  // the first bytes; zeros follow up to `large` bytes
        bool is_video;     // the large file is the video (else the audio)
        std::string text;  // ~ stands for its path
    } cases[] = {
        {"zeros for video", "", true,
         "nolmux: ~ is not a video elementary stream (no sequence header in its first MiB)"},
        {"a sequence header and zeros", sequence, true,
         "nolmux: ~ is not a video elementary stream (no picture)"},
        {"one picture that never ends", sequence + picture, true,
         "nolmux: ~: picture 1 at byte 12 holds more than 67108864 bytes with its headers; the "
         "multiplexer takes at most 524259"},
        {"zeros for audio", "", false,
         "nolmux: ~ is not a Layer II elementary stream (no frame header at byte 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string big = In("large.bin");
        { std::ofstream(big, std::ios::binary) << c.head; }
        std::filesystem::resize_file(big, large);  // sparse: the zeros take no disk
        const std::string out = In("large.mpg");
        const BoundedRun r = RunNolmux(
            {"ps", c.is_video ? big : In("dvd.m2v"), c.is_video ? In("a48.mp2") : big, out},
            In("large.log"));
        std::string text = c.text;
        text.replace(text.find('~'), 1, big);
        EXPECT_EQ(r.status, 1) << r.text;
        EXPECT_EQ(r.text, text + "\n");
        EXPECT_FALSE(std::filesystem::exists(out));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The largest unit the walk keeps, its read-ahead and the program itself.
        EXPECT_LT(r.peak_kib, 160 * 1024) << r.text;
#endif
        std::filesystem::remove(big);
    }
}

}  // namespace
