// DVD program streams as the programs write them, with sources that keep the video at its peak:
// nolbench on picture noise at the DVD's highest peaks with Layer II audio at 224 and 384 kbit/s,
// and nolw -batch on an encode list of a small noise clip. No picture or audio frame may reach its
// decoder buffer after its decoding time, judged three ways: our own stream check, a reading of
// the pack clocks written here (it shares nothing with the multiplexer or the stream check)
// against the frames and time stamps ffprobe finds, and dvdauthor. A stream that would have late
// units is never reported as written: nolmux, which drives the multiplexer as the engine does,
// fails on one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nolw_child.h"
#include "shell.h"
#include "stream_check.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nol_test::ReadAll;
using nol_test::Shell;

std::string Quote(const fs::path& p) {
    std::string q = p.string();
    q.insert(q.begin(), '\'');
    q.push_back('\'');
    return q;
}

std::vector<uint8_t> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// --- The pack clocks, read here -------------------------------------------------------------

// Where each PES payload byte of one stream arrives: the payload's place in the stream's
// elementary bytes and the arrival of its first byte (90 kHz).
struct Payload {
    int64_t es_begin, es_end;
    double first_arrival;
    double ticks_per_byte;
};

struct PackReading {
    std::vector<Payload> video, audio;
    std::vector<std::string> faults;  // of the packs' clocks and rates
    int64_t most_mux_rate = 0;
};

// Reads the MPEG-2 pack headers and the audio (0xC0) and video (0xE0) packets of a program
// stream: a byte arrives when the clock reaches it, the system clock reference naming the
// arrival of the byte that ends its base (the pack's ninth byte) and later bytes following at
// the pack's mux rate. A pack may not begin before the one before it has arrived.
PackReading ReadPacks(const std::vector<uint8_t>& d) {
    PackReading r;
    double scr = 0, ticks_per_byte = 0, previous_end = -1;
    int64_t scr_byte = 0, video_es = 0, audio_es = 0;
    size_t i = 0;
    auto arrival = [&](size_t pos) {
        return scr + double(int64_t(pos) - scr_byte) * ticks_per_byte;
    };
    while (i + 4 <= d.size()) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)) {
            ++i;
            continue;
        }
        const uint8_t code = d[i + 3];
        if (code == 0xB9) break;
        if (code == 0xBA) {
            if (i + 14 > d.size()) break;
            const uint8_t* p = d.data() + i + 4;
            const int64_t base = int64_t((p[0] >> 3) & 7) << 30 | int64_t(p[0] & 3) << 28 |
                                 int64_t(p[1]) << 20 | int64_t(p[2] >> 3) << 15 |
                                 int64_t(p[2] & 3) << 13 | int64_t(p[3]) << 5 | p[4] >> 3;
            const int ext = (p[4] & 3) << 7 | p[5] >> 1;
            const int64_t rate = int64_t(p[6]) << 14 | int64_t(p[7]) << 6 | p[8] >> 2;
            scr = double(base) + ext / 300.0;
            scr_byte = int64_t(i) + 8;
            ticks_per_byte = rate > 0 ? 90000.0 / (double(rate) * 50.0) : 0.0;
            r.most_mux_rate = std::max(r.most_mux_rate, rate);
            if (previous_end >= 0 && arrival(i) + 1.0 < previous_end)
                r.faults.push_back("the pack at " + std::to_string(i) +
                                   " begins before the one before it has arrived");
            i += 14 + (p[9] & 7);
            continue;
        }
        if (i + 6 > d.size()) break;
        const size_t length = size_t(d[i + 4]) << 8 | d[i + 5];
        const size_t end = std::min(d.size(), i + 6 + length);
        if (code == 0xE0 || code == 0xC0) {
            const size_t header = 9 + d[i + 8];
            const int64_t n = int64_t(end) - int64_t(i + header);
            int64_t& es = code == 0xE0 ? video_es : audio_es;
            if (n > 0)
                (code == 0xE0 ? r.video : r.audio)
                    .push_back({es, es + n, arrival(i + header), ticks_per_byte});
            es += std::max<int64_t>(n, 0);
        }
        previous_end = arrival(end);
        i = end;
    }
    return r;
}

// The arrival of elementary byte b of a stream; -1 when the packets do not hold it.
double ArrivalOf(const std::vector<Payload>& payloads, int64_t b) {
    const auto it = std::upper_bound(payloads.begin(), payloads.end(), b,
                                     [](int64_t v, const Payload& p) { return v < p.es_end; });
    if (it == payloads.end() || b < it->es_begin) return -1;
    return it->first_arrival + double(b - it->es_begin) * it->ticks_per_byte;
}

// ffprobe's frames of a stream in stream order: size and decoding time (the presentation time
// where no decoding time is given; a frame with neither follows the one before by `period`).
struct Frame {
    int64_t size;
    int64_t due;
};

std::vector<Frame> ProbedFrames(const fs::path& file, const char* stream, int64_t period) {
    std::vector<Frame> frames;
    std::istringstream lines(Shell("ffprobe -v error -select_streams " + std::string(stream) +
                                       " -show_entries packet=size,pts,dts -of csv=p=0 " +
                                       Quote(file),
                                   nol_test::Errors::kDropped));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::vector<std::string> v;
        std::stringstream fields(line);
        for (std::string f; std::getline(fields, f, ',');) v.push_back(f);
        if (v.size() < 3) continue;
        auto number = [](const std::string& s) {
            return s.empty() || s == "N/A" ? int64_t(-1) : std::stoll(s);
        };
        // csv order: pts, dts, size
        const int64_t pts = number(v[0]), dts = number(v[1]);
        int64_t due = dts >= 0 ? dts : pts;
        if (due < 0 && !frames.empty()) due = frames.back().due + period;
        frames.push_back({number(v[2]), due});
    }
    return frames;
}

// The frames of a stream whose last byte the packs bring after the frame's decoding time (with a
// tick for the clocks' rounding), one line each.
std::string LateFrames(const std::vector<Payload>& payloads, const std::vector<Frame>& frames,
                       const char* name) {
    std::string late;
    int64_t end = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        end += frames[k].size;
        const double arrived = ArrivalOf(payloads, end - 1);
        if (arrived > double(frames[k].due) + 1.0)
            late += std::string(name) + " frame " + std::to_string(k) + " arrives at " +
                    std::to_string(arrived) + ", due " + std::to_string(frames[k].due) + "\n";
    }
    return late;
}

// Every judge's view of a DVD program stream that must keep the decoder's timing.
void ExpectDvdTiming(const fs::path& file, size_t pictures) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> data = Bytes(file);
    ASSERT_FALSE(data.empty());

    // Our own stream check.
    const muxtest::StreamCheck check = muxtest::CheckStream(data);
    std::string errors;
    for (const std::string& e : check.errors) errors += e + "\n";
    EXPECT_EQ(errors, "");
    EXPECT_EQ(check.late_units, 0);
    EXPECT_EQ(check.video_overflow, 0);
    EXPECT_EQ(check.audio_overflow, 0);

    // The pack clocks read here against ffprobe's frames.
    const PackReading packs = ReadPacks(data);
    std::string faults;
    for (const std::string& f : packs.faults) faults += f + "\n";
    EXPECT_EQ(faults, "");
    EXPECT_LE(packs.most_mux_rate, 25200) << "a DVD multiplex carries at most 10.08 Mbit/s";
    const std::vector<Frame> video = ProbedFrames(file, "v:0", 3003);
    const std::vector<Frame> audio = ProbedFrames(file, "a:0", 2160);
    ASSERT_EQ(video.size(), pictures);
    ASSERT_FALSE(audio.empty());
    ASSERT_FALSE(packs.video.empty());
    ASSERT_FALSE(packs.audio.empty());
    // ffprobe's frames cover the elementary bytes the packets carry.
    int64_t video_bytes = 0, audio_bytes = 0;
    for (const Frame& f : video) video_bytes += f.size;
    for (const Frame& f : audio) audio_bytes += f.size;
    EXPECT_EQ(video_bytes, packs.video.back().es_end);
    EXPECT_EQ(audio_bytes, packs.audio.back().es_end);
    EXPECT_EQ(LateFrames(packs.video, video, "video"), "");
    EXPECT_EQ(LateFrames(packs.audio, audio, "audio"), "");

    // The authoring tool takes it.
    const fs::path dir = file.parent_path() / (file.stem().string() + "-dvd");
    int status = 0;
    const std::string out =
        Shell("cd " + Quote(file.parent_path()) + " && VIDEO_FORMAT=NTSC dvdauthor -o " +
                  Quote(dir) + " -t " + Quote(file),
              nol_test::Errors::kTaken, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("ERR:"), std::string::npos) << out;
    fs::remove_all(dir);
}

class DvdStreams : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { dir_ = nol_test::NewScratchFolder("nol_dvd_streams"); }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // `frames` pictures of fresh picture noise (nothing carries over from one picture to the
    // next) with a tone, as an AVI file: the hardest source there is for the rate.
    static fs::path NoiseClip(const std::string& name, const char* size, int frames) {
        const fs::path clip = dir_ / name;
        if (fs::exists(clip)) return clip;
        const std::string seconds = std::to_string(double(frames) * 1001.0 / 30000.0 + 0.5);
        EXPECT_EQ(
            Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=" + std::string(size) +
                  ":r=30000/1001,noise=alls=100:allf=t+u -f lavfi -i "
                  "'sine=frequency=440:sample_rate=48000:duration=" +
                  seconds + "' -ac 2 -frames:v " + std::to_string(frames) +
                  " -c:v mpeg4 -q:v 2 -c:a pcm_s16le " + Quote(clip)),
            "");
        return clip;
    }

    static fs::path dir_;
};

fs::path DvdStreams::dir_;

// nolbench's one-pass VBR DVD streams of 90 pictures of noise at the DVD's highest peaks: more
// video than the multiplex can carry beside the audio is asked, and none may arrive late.
struct PeakCase {
    const char* name;
    int peak_kbit;
    int audio_kbit;
};
void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class DvdPeaks : public DvdStreams, public ::testing::WithParamInterface<PeakCase> {};

TEST_P(DvdPeaks, NolbenchStreamsKeepEveryUnitInTime) {
    const PeakCase& c = GetParam();
    constexpr int kPictures = 90;
    const fs::path clip = NoiseClip("noise.avi", "720x480", kPictures);
    const fs::path out = dir_ / (std::string(c.name) + ".mpg");
    int status = 0;
    const std::string text =
        Shell(std::string(NOL_BINARY_DIR) + "/bin/nolbench " + Quote(clip) + " -o " + Quote(out) +
                  " --mux dvd --mode vbr --max-bitrate " + std::to_string(c.peak_kbit) +
                  " --audio-bitrate " + std::to_string(c.audio_kbit),
              nol_test::Errors::kTaken, &status);
    ASSERT_EQ(status, 0) << text;
    ExpectDvdTiming(out, kPictures);
}

INSTANTIATE_TEST_SUITE_P(Noise, DvdPeaks,
                         ::testing::Values(PeakCase{"Peak9600Audio224", 9600, 224},
                                           PeakCase{"Peak9600Audio384", 9600, 384},
                                           PeakCase{"Peak9800Audio224", 9800, 224},
                                           PeakCase{"Peak9800Audio384", 9800, 384}),
                         [](const auto& info) { return std::string(info.param.name); });

// nolw -batch on DVD encode lists of a small noise clip in short GOPs, at a 9.6 and an 8 Mbit/s
// peak: the run succeeds and its stream keeps every unit in time.
TEST_F(DvdStreams, BatchListsKeepEveryUnitInTime) {
    constexpr int kPictures = 18;
    const fs::path clip = NoiseClip("small.avi", "352x240", kPictures);
    const fs::path work = dir_ / "batch";
    ASSERT_NO_FATAL_FAILURE(nolw_test::MakeRunAndRegistry(work));
    for (const int peak_idx : {24000, 20000}) {
        SCOPED_TRACE(peak_idx);
        const fs::path out = work / ("peak" + std::to_string(peak_idx) + ".mpg");
        std::ostringstream items;
        items << "[item]\ntitle=job\n"
              << "vid_file0=" << out.string() << "\n"
              << "xe_exec_mode=1\nxe_file_enable=1\nae_file_enable=0\nve_DVD=1\n"
              << "ve_exec_mode=0\nve_OPV_brate_max_idx=" << peak_idx << "\n"
              << "ve_GOP_cnt=6\nae_exec_mode=0\nae_mpg_brate=224\n"
              << "\n[file]\nvid.path=" << clip.string() << "\n"
              << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\n"
              << "vid.duration=" << kPictures * 1001 << "/30000\nvid.frate=30000/1001\n"
              << "vid.width=352\nvid.step=704\nvid.height=240\nvid.origin=2\nvid.format=2\n"
              << "vid.out_p=" << kPictures * 4004 << "\n";
        nolw_test::WriteList(work / "job.ecl", items.str());
        const fs::path out_txt = work / "out.txt", err_txt = work / "err.txt";
        const pid_t pid = nolw_test::StartHeadless(
            NOL_BINARY_DIR "/bin/nolw", {"-batch", "-ecl", "job.ecl"}, work, out_txt, err_txt,
            (work / "run").string(), (work / "reg").string());
        ASSERT_GT(pid, 0);
        const int code = nolw_test::WaitFor(pid, 120s, 20ms);
        if (code == -1) {
            nolw_test::Kill(pid);
            FAIL() << "nolw did not end within two minutes";
        }
        ASSERT_EQ(code, 0) << ReadAll(err_txt);
        ExpectDvdTiming(out, kPictures);
    }
}

// A stream that would carry a unit late is not written as a success: nolmux, multiplexing as the
// engine does, stops at the first late picture and says so. Pictures of noise coded at 6 Mbit/s
// are multiplexed at a rate sized for 2 Mbit/s.
TEST_F(DvdStreams, ALateUnitFailsTheRun) {
    const fs::path clip = NoiseClip("noise.avi", "720x480", 90);
    const fs::path video = dir_ / "late.m2v", audio = dir_ / "late.mp2", out = dir_ / "late.mpg";
    // ffmpeg's rate control may warn of its own buffer here: its stream is only our input.
    int coded = 0;
    const std::string coding =
        Shell("ffmpeg -nostdin -v error -y -i " + Quote(clip) +
                  " -frames:v 30 -an -c:v mpeg2video -b:v 6M -maxrate 6M -bufsize 1835008 " +
                  Quote(video) + " -vn -c:a mp2 -b:a 224k " + Quote(audio),
              nol_test::Errors::kTaken, &coded);
    ASSERT_EQ(coded, 0) << coding;
    int status = 0;
    const std::string text =
        Shell(std::string(NOL_BINARY_DIR) + "/bin/nolmux dvd " + Quote(video) + " " + Quote(audio) +
                  " " + Quote(out) + " --video-rate 2000000",
              nol_test::Errors::kTaken, &status);
    EXPECT_NE(status, 0) << text;
    EXPECT_NE(text.find("reaches the decoder"), std::string::npos) << text;
    EXPECT_EQ(text.find("late packets"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace

namespace {

// Runs nolw -batch on "job.ecl" in `work` (made by nolw_test::MakeRunAndRegistry); its exit code
// and standard error. A fatal failure when it has not ended within `limit` (it is killed).
void RunBatchList(const fs::path& work, std::chrono::seconds limit, int* code, std::string* err) {
    const fs::path out_txt = work / "out.txt", err_txt = work / "err.txt";
    const pid_t pid = nolw_test::StartHeadless(
        NOL_BINARY_DIR "/bin/nolw", {"-batch", "-ecl", "job.ecl"}, work, out_txt, err_txt,
        (work / "run").string(), (work / "reg").string());
    ASSERT_GT(pid, 0);
    *code = nolw_test::WaitFor(pid, limit, 20ms);
    if (*code < 0) nolw_test::Kill(pid);
    *err = ReadAll(err_txt);
    ASSERT_GE(*code, 0) << "nolw did not end within " << limit.count() << " s";
}

// DVD video carries its MPEG audio at 48,000 Hz only: an item of a DVD program stream whose
// audio is sampled at 32,000 or 44,100 Hz is refused by nolw -batch with the reason, and no
// stream is written (before, the run wrote a "DVD" stream that the authoring tool times as
// 48 kHz audio and reports as broken). The same item without "for DVD" is a plain program
// stream, which takes those rates.
TEST_F(DvdStreams, AudioThatIsNot48kHzIsRefusedForADvdStream) {
    constexpr int kPictures = 6;
    const fs::path clip = NoiseClip("short.avi", "352x240", kPictures);
    const fs::path work = dir_ / "rates";
    ASSERT_NO_FATAL_FAILURE(nolw_test::MakeRunAndRegistry(work));
    struct Case {
        int sample_rate;
        int dvd;
        bool written;
    };
    for (const Case c : {Case{44100, 1, false}, Case{32000, 1, false}, Case{44100, 0, true}}) {
        const std::string name =
            std::string(c.dvd ? "dvd" : "ps") + std::to_string(c.sample_rate) + ".mpg";
        SCOPED_TRACE(name);
        const fs::path out = work / name;
        std::ofstream(work / "job.ecl", std::ios::binary)
            << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=job\n"
            << "vid_file0=" << out.string() << "\n"
            << "xe_exec_mode=1\nxe_file_enable=1\nae_file_enable=0\nve_DVD=" << c.dvd << "\n"
            << "ve_exec_mode=0\nve_GOP_cnt=6\nae_exec_mode=0\nae_sample_freq=" << c.sample_rate
            << "\n\n[file]\nvid.path=" << clip.string() << "\n"
            << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\n"
            << "vid.duration=" << kPictures * 1001 << "/30000\nvid.frate=30000/1001\n"
            << "vid.width=352\nvid.step=704\nvid.height=240\nvid.origin=2\nvid.format=2\n"
            << "vid.out_p=" << kPictures * 4004 << "\n";
        int code = -1;
        std::string err;
        ASSERT_NO_FATAL_FAILURE(RunBatchList(work, 150s, &code, &err));
        if (c.written) {
            EXPECT_EQ(code, 0) << err;
            EXPECT_TRUE(fs::exists(out)) << err;
            continue;
        }
        EXPECT_NE(code, 0) << err;
        EXPECT_FALSE(fs::exists(out)) << err;
        EXPECT_NE(err.find("ae_sample_freq[=" + std::to_string(c.sample_rate) +
                           "] is not supported on DVD"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("48000 Hz"), std::string::npos) << err;
    }
}

}  // namespace

namespace {

// The setting dialog's "1st pass of VBR" on a DVD program stream: the pass codes its pictures to
// the multipass average within the multipass peak, which its sequence header states, and its
// stream is multiplexed at that peak. nolw -batch on a list of noise at the default rates (an
// average of 6 Mbit/s that the constant-rate field also holds, a peak of 9 Mbit/s) and at an
// average above the constant rate: each run succeeds and keeps every unit in time.
TEST_F(DvdStreams, AFirstPassOfVbrStreamKeepsEveryUnitInTime) {
    constexpr int kPictures = 24;
    const fs::path clip = NoiseClip("first.avi", "720x480", kPictures);
    const fs::path work = dir_ / "first";
    ASSERT_NO_FATAL_FAILURE(nolw_test::MakeRunAndRegistry(work));
    for (const int average_idx : {15000, 20000}) {
        SCOPED_TRACE(average_idx);
        const std::string stem = "first" + std::to_string(average_idx);
        const fs::path out = work / (stem + ".mpg");
        std::ofstream(work / "job.ecl", std::ios::binary)
            << "; Veltrane Encoder Lumo -- Encoder Control List\n\n[item]\ntitle=job\n"
            << "vid_file0=" << out.string() << "\n"
            << "vi_file=" << (work / (stem + ".vaf")).string() << "\n"
            << "xe_exec_mode=1\nxe_file_enable=1\nae_file_enable=0\nvi_file_enable=1\n"
            << "ve_DVD=1\nve_exec_mode=4\nve_CBR_brate_avg_idx=15000\n"
            << "ve_VBR_brate_avg_idx=" << average_idx << "\nve_VBR_brate_max_idx=22500\n"
            << "ve_GOP_cnt=12\nae_exec_mode=0\n"
            << "\n[file]\nvid.path=" << clip.string() << "\n"
            << "vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\n"
            << "vid.duration=" << kPictures * 1001 << "/30000\nvid.frate=30000/1001\n"
            << "vid.width=720\nvid.step=1440\nvid.height=480\nvid.origin=2\nvid.format=2\n"
            << "vid.out_p=" << kPictures * 4004 << "\n";
        int code = -1;
        std::string err;
        ASSERT_NO_FATAL_FAILURE(RunBatchList(work, 120s, &code, &err));
        ASSERT_EQ(code, 0) << err;
        ExpectDvdTiming(out, kPictures);
    }
}

}  // namespace
