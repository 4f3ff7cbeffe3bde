// Clips encoded end to end through the registered modules (server, Targa importer, file
// writer), judged by ffmpeg, ffprobe and the independent VBV checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server_clip.h"
#include "stream_check.h"
#include "svcd_scan_check.h"
#include "vbv_checker.h"

namespace {

using enginetest::ClipOptions;
using enginetest::ClipResult;
using enginetest::TargaRun;

constexpr int32_t kW = 176, kH = 128, kFrames = 24;

struct StreamCase {
    const char* name;
    bool mpeg1;
    int32_t mode;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const StreamCase kStreams[] = {
    {"Mpeg2Cbr", false, VE_EXEC_MODE_CBR},
    {"Mpeg2OnePassVbr", false, VE_EXEC_MODE_OPV},
    {"Mpeg1Cbr", true, VE_EXEC_MODE_CBR},
    {"Mpeg1OnePassVbr", true, VE_EXEC_MODE_OPV},
};

class Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streams, DecodeAndKeepTheirPlan) {
    const StreamCase& c = GetParam();
    const TargaRun run(kFrames, kW, kH);
    ClipOptions o;
    o.mpeg1 = c.mpeg1;
    o.mode = c.mode;
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
    ASSERT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);
    ASSERT_EQ(r.parsed.pictures.size(), size_t(kFrames));
    EXPECT_EQ(r.parsed.mpeg2, !c.mpeg1);
    EXPECT_TRUE(r.parsed.pictures.front().closed_gop);

    std::vector<std::vector<uint8_t>> decoded;
    std::string log;
    ASSERT_TRUE(enginetest::ffmpeg_decode(r.path, kW, kH, &decoded, &log)) << log;
    ASSERT_EQ(decoded.size(), size_t(kFrames));
    // ffprobe's display order agrees with the planned types and temporal references.
    EXPECT_EQ(enginetest::ffprobe_types(r.path), esprobe::display_types(r.parsed));
    const auto source = enginetest::source_frames(run);
    ASSERT_EQ(source.size(), size_t(kFrames));
    // Against ffmpeg's own conversion of the Targa files (whose colour conversion differs a
    // little from the server's feed).
    for (int32_t n = 0; n < kFrames; ++n)
        EXPECT_GT(enginetest::psnr_luma(decoded[n], source[n], kW, kH), 28.0) << n;

    const vbv::Report v =
        vbv::check(esprobe::vbv_params(r.parsed), esprobe::vbv_pictures(r.parsed));
    EXPECT_TRUE(v.ok()) << vbv::describe(v);
}

INSTANTIATE_TEST_SUITE_P(Modes, Streams, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// Full-strength noise at a DVD's peak rate for its picture area (9.8 Mbit/s at 720 x 480 is
// about 0.95 bit a pixel): the buffer never overflows or underflows, and CBR keeps its rate.
TEST(Noise, CbrAtThePeakRateKeepsTheBuffer) {
    const TargaRun run(kFrames, kW, kH, TargaRun::Content::kNoise);
    ClipOptions o;
    o.bitrate_idx = 9800 * 1000 / 400 * (kW * kH) / (720 * 480);
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
    ASSERT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);
    ASSERT_EQ(r.parsed.pictures.size(), size_t(kFrames));
    const vbv::Report v =
        vbv::check(esprobe::vbv_params(r.parsed), esprobe::vbv_pictures(r.parsed));
    EXPECT_TRUE(v.ok()) << vbv::describe(v);
    std::vector<std::vector<uint8_t>> decoded;
    std::string log;
    EXPECT_TRUE(enginetest::ffmpeg_decode(r.path, kW, kH, &decoded, &log)) << log;
}

// The out-point ends the pass there; a source shorter than the out-point ends it at its end.
TEST(ClipEnds, OutPointAndEndOfSource) {
    const TargaRun run(12, kW, kH);
    ClipOptions o;
    o.out_frames = 5;
    EXPECT_EQ(enginetest::encode_clip(run, o).parsed.pictures.size(), 5u);
    o.out_frames = 40;
    const ClipResult r = enginetest::encode_clip(run, o);
    EXPECT_EQ(r.parsed.pictures.size(), 12u);
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back(), "EncodingStopped");
}

// A picture setting that declares pictures static ("no move": fades on a static scene) makes them
// still pictures, as a repeated source frame is: around them the ordering restarts its pattern,
// so the picture before the first of them, that first one and the last of them become P
// pictures, where the same clip without the setting keeps the plain pattern. The settings hold
// from their time code to the next one's (the clip's time codes start at 01:00:00:00); here
// pictures 10 to 17 of 30, in one GOP.
TEST(PictureSettings, NoMoveRestartsThePatternAroundStillPictures) {
    const TargaRun run(30, kW, kH);
    struct Case {
        int no_move;
        const char* display;  // ffprobe's picture types in display order
    };
    for (const Case& c :
         {Case{1, "IBPBBPBBPPPBBPBBPPBBPBBPBBPBBP"}, Case{0, "IBPBBPBBPBBPBBPBBPBBPBBPBBPBBP"}}) {
        ClipOptions o;
        o.gop = 30;
        o.tune = [&c](NolParam* p) {
            p->ve_B_cnt = 2;
            p->ve_P_cnt = 9;
            p->pic[0] = p->pic0;
            p->pic[0].tc = MakeTimeCode(1, 0, 0, 10);
            p->pic[0].no_move = static_cast<unsigned char>(c.no_move);
            p->pic[1] = p->pic0;
            p->pic[1].tc = MakeTimeCode(1, 0, 0, 18);
        };
        const ClipResult r = enginetest::encode_clip(run, o);
        ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
        ASSERT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);
        EXPECT_EQ(enginetest::ffprobe_types(r.path), c.display) << "no_move " << c.no_move;
        EXPECT_EQ(esprobe::display_types(r.parsed), c.display) << "no_move " << c.no_move;
    }
}

// Multiplexed streams with Layer II audio through the server: ffmpeg decodes them silently,
// ffprobe sees both streams, and the authoring tools accept their forms.
struct MuxCase {
    const char* name;
    int32_t xe_exec_mode;
    bool mpeg1;
    bool dvd;
    int32_t w, h;
    const char* judge;  // "dvdauthor", "vcd2", "svcd" or "" (ffmpeg alone)
};

void PrintTo(const MuxCase& c, std::ostream* os) { *os << c.name; }

const MuxCase kMuxCases[] = {
    {"ProgramStream", XE_EXEC_MODE_PS, false, false, kW, kH, ""},
    {"SystemStream", XE_EXEC_MODE_MPEG1_SYSTEM, true, false, kW, kH, ""},
    {"Dvd", XE_EXEC_MODE_PS, false, true, 352, 240, "dvdauthor"},
    {"Vcd", XE_EXEC_MODE_VCD, true, false, 352, 240, "vcd2"},
    {"Svcd", XE_EXEC_MODE_SVCD, false, false, 480, 480, "svcd"},
};

class Multiplexed : public ::testing::TestWithParam<MuxCase> {};

TEST_P(Multiplexed, DecodeWithBothStreamsAndPassTheirTool) {
    const MuxCase& c = GetParam();
    const TargaRun run(8, c.w, c.h);
    ClipOptions o;
    o.mpeg1 = c.mpeg1;
    o.dvd = c.dvd;
    o.xe_exec_mode = c.xe_exec_mode;
    o.with_audio = true;
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
    ASSERT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);
    ASSERT_FALSE(r.stream.empty());
    EXPECT_EQ(enginetest::ffmpeg_errors(r.path), "");
    // A DVD's navigation packs are a data stream of their own.
    EXPECT_EQ(enginetest::ffprobe_streams(r.path), c.dvd ? "data,video,audio" : "video,audio");
    const std::string judge = c.judge;
    if (judge.empty()) return;
    std::string out;
    if (judge == "dvdauthor") {
        EXPECT_EQ(
            enginetest::run_command(
                "cd '" + run.dir() + "' && VIDEO_FORMAT=NTSC dvdauthor -o dvd -t '" + r.path + "'",
                &out),
            0)
            << out;
        EXPECT_EQ(out.find("ERR:"), std::string::npos) << out;
    } else {
        EXPECT_EQ(
            enginetest::run_command(
                "cd '" + run.dir() + "' && vcdimager --type=" + judge + " '" + r.path + "'", &out),
            0)
            << out;
        EXPECT_NE(out.find("finished ok"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Multiplexed, ::testing::ValuesIn(kMuxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Server-made program and system streams against our own reader of packs and packets: the
// decoder buffers replayed from the packs' clock references neither overflow nor receive a unit
// after its decoding time, the audio starts within a video frame of the pictures, and every
// video time stamp ffprobe reports lies on the frame grid (decoding times one frame apart,
// presentation times a permutation of the same grid one frame later).
struct TimingCase {
    const char* name;
    int32_t xe_exec_mode;
    bool mpeg1;
    bool dvd;
    int32_t mode;
    // High for the size, so that the pictures keep the buffers busy; a DVD's variable rate peaks
    // at 9.6 Mbit/s (twice this), more than the DVD multiplex carries beside the audio and the
    // packs' own bytes: the rate control keeps the video within what the packs bring.
    int32_t bitrate_idx;
    int32_t workers = 1;  // two: the audio thread fills its queue while the multiplexer runs
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

const TimingCase kTimingCases[] = {
    {"ProgramStream", XE_EXEC_MODE_PS, false, false, VE_EXEC_MODE_CBR, 20000},
    {"DvdCbr", XE_EXEC_MODE_PS, false, true, VE_EXEC_MODE_CBR, 20000},
    {"DvdVbr", XE_EXEC_MODE_PS, false, true, VE_EXEC_MODE_OPV, 12000},
    {"SystemStream", XE_EXEC_MODE_MPEG1_SYSTEM, true, false, VE_EXEC_MODE_CBR, 10000},
    {"DvdTwoWorkers", XE_EXEC_MODE_PS, false, true, VE_EXEC_MODE_OPV, 12000, 2},
};

// ffprobe's video packets as (pts, dts) in stream order; a missing value is -1.
std::vector<std::pair<int64_t, int64_t>> ProbedVideoStamps(const std::string& path) {
    std::string out;
    std::vector<std::pair<int64_t, int64_t>> stamps;
    if (enginetest::run_command("ffprobe -v error -select_streams v:0 -show_entries "
                                "packet=pts,dts -of csv=p=0 '" +
                                    path + "'",
                                &out) != 0)
        return stamps;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const size_t comma = line.find(',');
        auto value = [](const std::string& v) {
            return v.empty() || v == "N/A" ? int64_t(-1) : std::stoll(v);
        };
        stamps.emplace_back(value(line.substr(0, comma)),
                            value(comma == std::string::npos ? "" : line.substr(comma + 1)));
    }
    return stamps;
}

constexpr int32_t kTimingFrames = 18;

// A multiplexed run with Layer II audio and short GOPs.
ClipOptions MuxClip(int32_t xe_exec_mode, bool dvd, int32_t mode, int32_t bitrate_idx) {
    ClipOptions o;
    o.xe_exec_mode = xe_exec_mode;
    o.dvd = dvd;
    o.mode = mode;
    o.bitrate_idx = bitrate_idx;
    o.with_audio = true;
    o.gop = 6;
    return o;
}

// Our replay of the decoder buffers finds no syntax fault, overflow or late unit.
void ExpectBuffersHold(const muxtest::StreamCheck& check) {
    std::string errors;
    for (const std::string& e : check.errors) errors += e + "\n";
    EXPECT_EQ(errors, "");
    EXPECT_EQ(check.video_overflow, 0);
    EXPECT_EQ(check.audio_overflow, 0);
    EXPECT_EQ(check.late_units, 0);
}

class MuxTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(MuxTiming, BuffersHoldAndStampsFollowTheFrames) {
    const TimingCase& c = GetParam();
    const TargaRun run(kTimingFrames, 352, 240, TargaRun::Content::kNoise);
    ClipOptions o = MuxClip(c.xe_exec_mode, c.dvd, c.mode, c.bitrate_idx);
    o.mpeg1 = c.mpeg1;
    o.workers = c.workers;
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
    ASSERT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);

    const muxtest::StreamCheck check = muxtest::CheckStream(r.stream);
    ExpectBuffersHold(check);
    ASSERT_EQ(check.video.size(), size_t(kTimingFrames));
    ASSERT_FALSE(check.audio.empty());

    constexpr int64_t kFrame = 3003;  // 29.97 frame/s in 90 kHz ticks
    int64_t first_shown = INT64_MAX;
    for (const muxtest::CheckedUnit& u : check.video)
        if (u.stamped) first_shown = std::min(first_shown, u.pts);
    ASSERT_TRUE(check.audio.front().stamped);
    EXPECT_LE(std::abs(check.audio.front().pts - first_shown), kFrame)
        << "audio " << check.audio.front().pts << ", video " << first_shown;

    const auto stamps = ProbedVideoStamps(r.path);
    ASSERT_EQ(stamps.size(), size_t(kTimingFrames));
    const int64_t first_dts = stamps.front().second;
    std::vector<int64_t> shown;
    for (size_t k = 0; k < stamps.size(); ++k) {
        if (stamps[k].second >= 0) {
            EXPECT_EQ(stamps[k].second, first_dts + int64_t(k) * kFrame) << "dts of picture " << k;
        }
        if (stamps[k].first >= 0) shown.push_back(stamps[k].first);
    }
    std::sort(shown.begin(), shown.end());
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_EQ((shown[k] - first_dts) % kFrame, 0) << "pts " << shown[k];
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), first_dts + kFrame);
    EXPECT_EQ(shown.back(), first_dts + kTimingFrames * kFrame);
}

INSTANTIATE_TEST_SUITE_P(Streams, MuxTiming, ::testing::ValuesIn(kTimingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Variable-rate video is multiplexed at its peak rate; where both decoder buffers are full the
// stream leaves the idle packs out rather than padding the file up to the peak, and the buffers
// still hold.
TEST(MuxPadding, VariableRateDvdLeavesIdlePacksOut) {
    const TargaRun run(kTimingFrames, 352, 240);
    const ClipResult r =
        enginetest::encode_clip(run, MuxClip(XE_EXEC_MODE_PS, true, VE_EXEC_MODE_OPV, 20000));
    ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
    ASSERT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);

    const muxtest::StreamCheck check = muxtest::CheckStream(r.stream);
    ExpectBuffersHold(check);
    int64_t payload = 0;
    for (const auto* units : {&check.video, &check.audio})
        for (const muxtest::CheckedUnit& u : *units) payload += u.size;
    EXPECT_LT(double(r.stream.size()), 1.3 * double(payload) + 4 * 2048.0);
}

// A server-made SVCD stream finished by FinalizeSVCD: every I picture's scan information names
// the sectors computed from the stream's own layout and time codes.
TEST(SvcdRun, FinalizeWritesTheScanInformation) {
    const TargaRun run(7, 480, 480);
    ClipOptions o;
    o.xe_exec_mode = XE_EXEC_MODE_SVCD;
    o.with_audio = true;
    o.gop = 3;
    o.finalize_svcd = true;
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
    ASSERT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);
    EXPECT_EQ(r.finalized, S_OK);
    EXPECT_GE(muxtest::FindIPictures(r.stream).size(), 3u);
    EXPECT_EQ(muxtest::ScanInformationErrors(r.stream), "");
    EXPECT_EQ(enginetest::ffmpeg_errors(r.path), "");
}

// Audio coded after the last picture beyond what the audio queue holds is refused at Open.
TEST(ClipEnds, ExtraAudioBeyondTheQueueIsRefusedAtOpen) {
    const TargaRun run(2, kW, kH);
    ClipOptions o;
    o.xe_exec_mode = XE_EXEC_MODE_PS;
    o.with_audio = true;
    o.extra_video_frames = 100000;
    const ClipResult r = enginetest::encode_clip(run, o);
    EXPECT_EQ(r.open, E_INVALIDARG);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors.front().find("ae_extra_video_frames"), std::string::npos)
        << r.errors.front();
}

// The audio of a multiplexed run follows the pictures: Layer II frames up to the end of the
// last picture shown, or with ae_extra_video_frames up to that many frames from the start of the
// last picture shown (the first extra frame covers that picture itself), counted by ffprobe.
struct ExtraAudioCase {
    const char* name;
    int32_t extra_video_frames;
    int64_t end_field;  // of the audio, for 8 pictures of two fields
};
void PrintTo(const ExtraAudioCase& c, std::ostream* os) { *os << c.name; }

class ClipAudio : public ::testing::TestWithParam<ExtraAudioCase> {};

TEST_P(ClipAudio, EndsAtThePicturesAndTheExtraFrames) {
    const ExtraAudioCase& c = GetParam();
    constexpr int32_t kPictures = 8;
    const TargaRun run(kPictures, kW, kH);
    ClipOptions o;
    o.xe_exec_mode = XE_EXEC_MODE_PS;
    o.with_audio = true;
    o.extra_video_frames = c.extra_video_frames;
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
    ASSERT_TRUE(r.errors.empty()) << enginetest::joined(r.errors);
    std::string out;
    ASSERT_EQ(enginetest::run_command("ffprobe -v error -select_streams a:0 -count_frames "
                                      "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                          r.path + "'",
                                      &out),
              0)
        << out;
    // 48 kHz against 29.97 pictures a second (the run's rate in single precision): whole Layer
    // II frames of 1,152 sample frames until the field's sample frame is reached.
    const double samples_per_field = 48000.0 / (2.0 * double(float(30000.0 / 1001.0)));
    const int64_t samples = int64_t(double(c.end_field) * samples_per_field);
    EXPECT_EQ(std::atoll(out.c_str()), (samples + 1151) / 1152) << "audio to field " << c.end_field;
}

INSTANTIATE_TEST_SUITE_P(Extra, ClipAudio,
                         ::testing::Values(ExtraAudioCase{"None", 0, 16},
                                           ExtraAudioCase{"One", 1, 16},
                                           ExtraAudioCase{"Two", 2, 18},
                                           ExtraAudioCase{"Four", 4, 22}),
                         [](const auto& info) { return std::string(info.param.name); });

// An engine error in the middle of a run (the importer cannot read a frame) leaves what was
// coded as a file that ends as a stream ends: the multiplexer is flushed (program end code),
// the elementary stream gets its sequence end code. The failed run keeps it under its temporary
// name.
struct BrokenRunCase {
    const char* name;
    int32_t xe_exec_mode;
    bool mpeg1;
    uint8_t end_code;  // the last byte of the last start code
    const char* streams;
};
void PrintTo(const BrokenRunCase& c, std::ostream* os) { *os << c.name; }

class BrokenRun : public ::testing::TestWithParam<BrokenRunCase> {};

TEST_P(BrokenRun, EndsWithTheEndCodeOfWhatWasCoded) {
    const BrokenRunCase& c = GetParam();
    // Frame 100 of the run is no picture: the input reads it while earlier pictures are coded.
    constexpr int32_t kRunFrames = 120, kBroken = 100;
    const TargaRun run(kRunFrames, kW, kH);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(run.dir()))
        if (entry.path().extension() == ".tga") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), size_t(kRunFrames));
    {
        std::ofstream broken(files[kBroken], std::ios::binary | std::ios::trunc);
        broken << "not a picture";
    }
    ClipOptions o;
    o.xe_exec_mode = c.xe_exec_mode;
    o.mpeg1 = c.mpeg1;
    o.with_audio = c.xe_exec_mode != XE_EXEC_MODE_ES;
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK) << enginetest::joined(r.errors);
    ASSERT_FALSE(r.errors.empty()) << "the broken frame stops the run with an error";
    const std::string kept = r.path + ".part";
    ASSERT_TRUE(std::filesystem::exists(kept)) << enginetest::joined(r.errors);
    std::ifstream in(kept, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 4u);
    const uint8_t end[4] = {0x00, 0x00, 0x01, c.end_code};
    EXPECT_TRUE(std::equal(end, end + 4, bytes.end() - 4)) << "the file ends without its end code";
    EXPECT_EQ(enginetest::ffprobe_streams(kept), c.streams);
    EXPECT_EQ(enginetest::ffmpeg_errors(kept), "");
    // The pictures coded before the broken frame are there.
    std::string out;
    ASSERT_EQ(enginetest::run_command("ffprobe -v error -select_streams v:0 -count_frames "
                                      "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                          kept + "'",
                                      &out),
              0)
        << out;
    EXPECT_GE(std::atoi(out.c_str()), 15) << out;
    EXPECT_LT(std::atoi(out.c_str()), kBroken) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BrokenRun,
    ::testing::Values(BrokenRunCase{"ElementaryStream", XE_EXEC_MODE_ES, false, 0xB7, "video"},
                      BrokenRunCase{"ProgramStream", XE_EXEC_MODE_PS, false, 0xB9, "video,audio"},
                      BrokenRunCase{"SystemStream", XE_EXEC_MODE_MPEG1_SYSTEM, true, 0xB9,
                                    "video,audio"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
