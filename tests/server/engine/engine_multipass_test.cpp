// The multipass modes end to end through the registered modules: the analysis pass writes the
// video information file, the encode passes follow its plan. Streams are judged by ffmpeg, the
// independent VBV checker and their size against the requested average.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>

#include "server_clip.h"
#include "vbv_checker.h"
#include "vi_format.h"

namespace {

using enginetest::ClipOptions;
using enginetest::ClipResult;
using enginetest::TargaRun;

constexpr int32_t kW = 176, kH = 128, kFrames = 60;
constexpr double kFrameRate = 30000.0 / 1001.0;

// A DVD's rates (5 Mbit/s average, 9.8 at most) scaled from 720 x 480 to the picture area, in
// 400 bit/s units.
int32_t scaled_rate_idx(double mbit, int32_t w = kW, int32_t h = kH) {
    return int32_t(mbit * 1e6 / 400.0 * double(w) * h / (720.0 * 480.0));
}

void copy_name(char16_t* to, const std::string& from) {
    for (size_t i = 0; i <= from.size(); ++i) to[i] = i < from.size() ? char16_t(from[i]) : 0;
}

// A multipass run's parameters: `mode` at the scaled DVD rates, `passes` encode passes, the file
// at `vaf`; `gop` pictures per GOP with two B pictures between reference pictures (0: the
// defaults).
ClipOptions multipass(int32_t mode, const std::string& vaf, int32_t passes = 1,
                      bool create_always = false, int32_t gop = 0) {
    ClipOptions o;
    o.mode = mode;
    o.bitrate_idx = scaled_rate_idx(5.0);
    o.tune = [=](NolParam* p) {
        if (gop > 0) {
            p->ve_GOP_cnt = gop;
            p->ve_B_cnt = 2;
            p->ve_P_cnt = gop / 3 - 1;
        }
        p->ve_VBR_brate_avg_idx = scaled_rate_idx(5.0, p->ve_w, p->ve_h);
        p->ve_VBR_brate_max_idx = scaled_rate_idx(9.8, p->ve_w, p->ve_h);
        p->ve_VBR_brate_min_idx = 0;
        p->ve_VBR_pass = passes;
        p->ve_VBR_info_create_always = create_always ? 1 : 0;
        p->vi_file_enable = 1;
        copy_name(p->vi_filename, vaf);
    };
    return o;
}

std::string vaf_in(const TargaRun& run, const char* stem = "clip") {
    return run.dir() + "/" + stem + ".vaf";
}

// The passes a run reported, in order ("0/2 1/2").
std::string passes(const ClipResult& r) {
    std::string out;
    for (const std::string& e : r.events) {
        if (e.rfind("EncodingStarted(", 0) != 0) continue;
        std::string p = e.substr(16, e.size() - 17);
        std::replace(p.begin(), p.end(), ',', '/');
        out += (out.empty() ? "" : " ") + p;
    }
    return out;
}

std::vector<std::vector<uint8_t>> decoded(const ClipResult& r, const TargaRun& run) {
    std::vector<std::vector<uint8_t>> frames;
    std::string log;
    EXPECT_TRUE(enginetest::ffmpeg_decode(r.path, run.w(), run.h(), &frames, &log)) << log;
    EXPECT_EQ(frames.size(), size_t(run.frames()));
    return frames;
}

// The mean PSNR-Y of a stream's pictures against reference pictures.
double mean_psnr(const ClipResult& r, const TargaRun& run,
                 const std::vector<std::vector<uint8_t>>& reference) {
    const std::vector<std::vector<uint8_t>> frames = decoded(r, run);
    double sum = 0.0;
    const size_t n = std::min(frames.size(), reference.size());
    for (size_t i = 0; i < n; ++i)
        sum += enginetest::psnr_luma(frames[i], reference[i], run.w(), run.h());
    return n ? sum / double(n) : 0.0;
}

vbv::Report vbv_of(const ClipResult& r) {
    return vbv::check(esprobe::vbv_params(r.parsed), esprobe::vbv_pictures(r.parsed));
}

// Bytes of the stream per second of the run's display time, in bit/s.
double stream_rate(const ClipResult& r, int32_t frames) {
    return double(r.stream.size()) * 8.0 * kFrameRate / double(frames);
}

#define ASSERT_CLEAN_RUN(r)                                      \
    ASSERT_EQ((r).open, S_OK) << enginetest::joined((r).errors); \
    ASSERT_TRUE((r).errors.empty()) << enginetest::joined((r).errors)

// VBR at the DVD rates lands on the requested size after one encode pass as after two, on a clip
// whose first half is still (the plan moves bytes into the moving half), announces the maximum
// rate and keeps the decoder's buffer at that rate from running dry. GOPs longer than 18
// pictures, which the plan budgets in parts, land on it as well (45-picture GOPs over a longer
// clip, so that more than the file's last pictures lie in them).
struct SizeCase {
    const char* name;
    TargaRun::Content content;
    int32_t encode_passes;
    const char* reported;      // the passes the run reports
    int32_t gop = 0;           // pictures per GOP (0: the defaults)
    int32_t frames = kFrames;  // the clip's pictures
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class MultipassVbrSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MultipassVbrSize, LandsOnTheSizeAndKeepsTheBuffer) {
    const int32_t frames = GetParam().frames;
    const TargaRun run(frames, kW, kH, GetParam().content);
    const ClipResult vbr = enginetest::encode_clip(
        run,
        multipass(VE_EXEC_MODE_VBR, vaf_in(run), GetParam().encode_passes, false, GetParam().gop));
    ASSERT_CLEAN_RUN(vbr);
    EXPECT_EQ(passes(vbr), GetParam().reported);
    ASSERT_EQ(vbr.parsed.pictures.size(), size_t(frames));
    const double wanted = double(scaled_rate_idx(5.0)) * 400.0;
    EXPECT_NEAR(stream_rate(vbr, frames) / wanted, 1.0, 0.01) << vbr.stream.size() << " bytes";
    EXPECT_EQ(vbr.parsed.bit_rate_units, scaled_rate_idx(9.8));
    const vbv::Report v = vbv_of(vbr);
    EXPECT_FALSE(v.constant_rate);
    EXPECT_TRUE(v.ok()) << vbv::describe(v);
}

INSTANTIATE_TEST_SUITE_P(
    EncodePasses, MultipassVbrSize,
    ::testing::Values(
        SizeCase{"MovingOnePass", TargaRun::Content::kMoving, 1, "0/2 1/2"},
        SizeCase{"MovingTwoPasses", TargaRun::Content::kMoving, 2, "0/3 1/3 2/3"},
        SizeCase{"StillThenMovingOnePass", TargaRun::Content::kStillThenMoving, 1, "0/2 1/2"},
        SizeCase{"StillThenMovingTwoPasses", TargaRun::Content::kStillThenMoving, 2, "0/3 1/3 2/3"},
        SizeCase{"MovingGop30OnePass", TargaRun::Content::kMoving, 1, "0/2 1/2", 30},
        SizeCase{"MovingGop45OnePass", TargaRun::Content::kMoving, 1, "0/2 1/2", 45, 120}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The records of an information file, in coding order.
std::vector<vi_record> records_of(const std::string& vaf) {
    std::ifstream in(vaf, std::ios::binary);
    in.seekg(std::streamoff(VI_HEADER_BYTES));
    std::vector<vi_record> records;
    vi_record r;
    while (in.read(reinterpret_cast<char*>(&r), sizeof r)) records.push_back(r);
    return records;
}

// The end of the file keeps to the plan: what drift from the plan is left for the file's last
// pictures is spread so that none of them is coded much coarser than its plan asks. The
// quantiser the encode pass handed the coder over the one planned is compared, picture by
// picture of the last GOP, with its mean over the pictures of the same type in the GOP before.
struct EndCase {
    const char* name;
    int32_t gop, frames;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class MultipassVbrEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(MultipassVbrEnd, TheLastGopKeepsToThePlan) {
    const EndCase& c = GetParam();
    const TargaRun run(c.frames, kW, kH);
    const std::string vaf = vaf_in(run);
    const ClipResult r =
        enginetest::encode_clip(run, multipass(VE_EXEC_MODE_VBR, vaf, 1, false, c.gop));
    ASSERT_CLEAN_RUN(r);
    EXPECT_NEAR(stream_rate(r, c.frames) / (double(scaled_rate_idx(5.0)) * 400.0), 1.0, 0.01);
    const std::vector<vi_record> records = records_of(vaf);
    ASSERT_EQ(records.size(), size_t(c.frames));
    std::vector<int32_t> gop_starts;
    for (int32_t i = 0; i < c.frames; ++i)
        if (records[i].force_gop_hdr) gop_starts.push_back(i);
    ASSERT_GE(gop_starts.size(), 2u);
    const int32_t last = gop_starts.back(), before = gop_starts[gop_starts.size() - 2];
    auto off_plan = [](const vi_record& rec) {
        return rec.measurement[0].qsv / rec.plan.plan_qsv;  // the newest coding: this pass's
    };
    double sum[4] = {}, count[4] = {};
    for (int32_t i = before; i < last; ++i) {
        sum[records[i].type] += off_plan(records[i]);
        count[records[i].type] += 1.0;
    }
    for (int32_t i = last; i < c.frames; ++i) {
        const vi_record& rec = records[i];
        ASSERT_GT(count[rec.type], 0.0);
        EXPECT_LE(off_plan(rec), 1.5 * sum[rec.type] / count[rec.type])
            << "picture " << i << " of " << c.frames << ", type " << int32_t(rec.type);
    }
}

INSTANTIATE_TEST_SUITE_P(Gops, MultipassVbrEnd,
                         ::testing::Values(EndCase{"Gop15", 15, 90}, EndCase{"Gop30", 30, 120}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

// With the same bytes, two encode passes of VBR look better than CBR at the average rate on a
// clip whose first half is still, and ffmpeg decodes the stream.
TEST(MultipassVbr, BeatsCbrAtTheSameAverage) {
    const TargaRun run(kFrames, kW, kH, TargaRun::Content::kStillThenMoving);
    const ClipResult vbr =
        enginetest::encode_clip(run, multipass(VE_EXEC_MODE_VBR, vaf_in(run), 2));
    ASSERT_CLEAN_RUN(vbr);

    ClipOptions cbr_options;
    cbr_options.bitrate_idx = scaled_rate_idx(5.0);
    const ClipResult cbr = enginetest::encode_clip(run, cbr_options);
    ASSERT_CLEAN_RUN(cbr);
    // The reference: the same pictures at six times the rate, so that the colour conversion of
    // the feed (which differs a little from ffmpeg's) does not hide the coding differences.
    cbr_options.bitrate_idx *= 6;
    const ClipResult fine = enginetest::encode_clip(run, cbr_options);
    ASSERT_CLEAN_RUN(fine);
    const std::vector<std::vector<uint8_t>> reference = decoded(fine, run);
    const double vbr_psnr = mean_psnr(vbr, run, reference),
                 cbr_psnr = mean_psnr(cbr, run, reference);
    std::printf("PSNR-Y VBR %.3f dB (%zu bytes), CBR %.3f dB (%zu bytes)\n", vbr_psnr,
                vbr.stream.size(), cbr_psnr, cbr.stream.size());
    EXPECT_GT(vbr_psnr, cbr_psnr) << "CBR " << cbr.stream.size() << " bytes, VBR "
                                  << vbr.stream.size();
}

// Multipass CBR keeps CBR's constant rate and its buffer.
TEST(MultipassCbr, KeepsTheRateAndTheBuffer) {
    const TargaRun run(kFrames, kW, kH);
    const ClipResult r = enginetest::encode_clip(run, multipass(VE_EXEC_MODE_MPC, vaf_in(run)));
    ASSERT_CLEAN_RUN(r);
    EXPECT_EQ(passes(r), "0/2 1/2");
    ASSERT_EQ(r.parsed.pictures.size(), size_t(kFrames));
    EXPECT_EQ(r.parsed.bit_rate_units, scaled_rate_idx(5.0));
    const vbv::Report v = vbv_of(r);
    EXPECT_TRUE(v.constant_rate);
    EXPECT_TRUE(v.ok()) << vbv::describe(v);
    EXPECT_NEAR(stream_rate(r, kFrames) / (double(scaled_rate_idx(5.0)) * 400.0), 1.0, 0.03);
    std::vector<std::vector<uint8_t>> decoded;
    std::string log;
    EXPECT_TRUE(enginetest::ffmpeg_decode(r.path, kW, kH, &decoded, &log)) << log;
}

// Two video workers code an encode pass exactly as one does: the same plan gives the same stream.
TEST(MultipassVbr, TwoWorkersCodeTheSameStream) {
    const TargaRun run(30, kW, kH, TargaRun::Content::kStillThenMoving);
    std::vector<uint8_t> streams[2];
    for (int32_t workers : {1, 2}) {
        ClipOptions o = multipass(VE_EXEC_MODE_VBR, vaf_in(run, workers == 1 ? "one" : "two"));
        o.workers = workers;
        const ClipResult r = enginetest::encode_clip(run, o);
        ASSERT_CLEAN_RUN(r);
        EXPECT_EQ(r.parsed.pictures.size(), 30u);
        streams[workers - 1] = r.stream;
    }
    EXPECT_TRUE(streams[0] == streams[1]);
}

// A second run with the same parameters plans from the file of the first without analysing
// again; a run at another picture size analyses again instead of reusing a file that would not
// fit its buffers.
TEST(InformationFile, ReusedForTheSameRunAnalysedAgainForAnotherSize) {
    const TargaRun run(12, kW, kH);
    const std::string vaf = vaf_in(run);
    const ClipResult first = enginetest::encode_clip(run, multipass(VE_EXEC_MODE_VBR, vaf));
    ASSERT_CLEAN_RUN(first);
    EXPECT_EQ(passes(first), "0/2 1/2");
    ASSERT_TRUE(std::filesystem::exists(vaf));

    const ClipResult again = enginetest::encode_clip(run, multipass(VE_EXEC_MODE_VBR, vaf));
    ASSERT_CLEAN_RUN(again);
    EXPECT_EQ(passes(again), "0/1");
    EXPECT_EQ(again.parsed.pictures.size(), 12u);

    const TargaRun other(12, kW - 16, kH);
    std::filesystem::copy_file(vaf, vaf_in(other));
    const ClipResult resized =
        enginetest::encode_clip(other, multipass(VE_EXEC_MODE_VBR, vaf_in(other)));
    ASSERT_CLEAN_RUN(resized);
    EXPECT_EQ(passes(resized), "0/2 1/2");
    EXPECT_EQ(resized.parsed.width, kW - 16);
    EXPECT_EQ(resized.parsed.pictures.size(), 12u);
}

// An encode pass whose source holds fewer pictures than the analysed one fails with the reason
// instead of coding pictures the plan does not describe.
TEST(InformationFile, AShorterSourceThanTheAnalysedOneFailsClearly) {
    const TargaRun longer(12, kW, kH), shorter(8, kW, kH);
    const std::string vaf = vaf_in(longer);
    ASSERT_EQ(enginetest::encode_clip(longer, multipass(VE_EXEC_MODE_VBR, vaf)).errors.size(), 0u);
    const ClipResult r = enginetest::encode_clip(shorter, multipass(VE_EXEC_MODE_VBR, vaf));
    EXPECT_EQ(passes(r), "0/1");
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(enginetest::joined(r.errors).find("video information file holds 12"),
              std::string::npos)
        << enginetest::joined(r.errors);
}

// An encode pass takes an information file only for the source it was made from: a source that
// goes on after the analysed pictures, or whose pictures differ from the analysed ones, is
// refused with the reason instead of being coded to the file's length.
TEST(InformationFile, AFileOfAnotherSourceIsRefused) {
    using Content = TargaRun::Content;
    const struct {
        const char* name;
        int32_t analysed_frames;
        Content analysed;
        int32_t frames;
        Content content;
        const char* reason;
    } cases[] = {
        {"a longer source", 8, Content::kMoving, 12, Content::kMoving,
         "holds 8 pictures, but the source goes on after them"},
        {"other pictures", 12, Content::kNoise, 12, Content::kMoving, "luma sum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TargaRun analysed(c.analysed_frames, kW, kH, c.analysed);
        const TargaRun source(c.frames, kW, kH, c.content);
        const std::string vaf = vaf_in(source);
        ASSERT_CLEAN_RUN(enginetest::encode_clip(analysed, multipass(VE_EXEC_MODE_VBR, vaf)));
        const ClipResult r = enginetest::encode_clip(source, multipass(VE_EXEC_MODE_VBR, vaf));
        EXPECT_EQ(passes(r), "0/1");
        const std::string errors = enginetest::joined(r.errors);
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        EXPECT_NE(errors.find("source is not the one that was analysed"), std::string::npos)
            << errors;
    }
}

// An encode pass compares each picture with its record of the analysis pass, time code first,
// then the pulldown flags, then progressive_frame, and stops at the first difference with a text
// that names both values. The analysis file is edited between the runs.
TEST(InformationFile, AnEncodePassStopsWhereARecordDiffersFromThePicture) {
    constexpr int32_t kEdited = 4;  // the fifth picture in coding order
    constexpr char kHead[] =
        " is different from that of previous pass.\n Source video data or time code may be "
        "different\n Please check video tape or the information file\n\n--- information ----\n";
    auto tc_text = [](TimeCode t) {
        char s[16];
        std::snprintf(s, sizeof s, "%02d:%02d:%02d:%02d", t.h, t.m, t.s, t.f);
        return std::string(s);
    };
    const struct {
        const char* name;
        std::function<void(vi_record&)> edit;
        // The expected text from the picture's values (`now`) and the edited record's (`was`).
        std::function<std::string(const vi_record& now, const vi_record& was)> text;
    } cases[] = {
        {"time code", [](vi_record& r) { r.tc.f = uint8_t(r.tc.f ^ 1); },
         [&](const vi_record& now, const vi_record& was) {
             return "Error:\n Timecode" + std::string(kHead) + "Timecode:      prv " +
                    tc_text(was.tc) + "\nTimecode:      cur " + tc_text(now.tc) + "\n";
         }},
        {"repeated field", [](vi_record& r) { r.repeat_field = int8_t(!r.repeat_field); }, nullptr},
        {"field order", [](vi_record& r) { r.top_field_first = int8_t(!r.top_field_first); },
         nullptr},
        {"progressive frame",
         [](vi_record& r) { r.progressive_frame = int8_t(!r.progressive_frame); },
         [&](const vi_record& now, const vi_record& was) {
             return "Error:\n The result of progressive/interace processing\n" +
                    std::string(kHead) + "Timecode:      " + tc_text(now.tc) +
                    "\nCurrent:       progressive_frame = " +
                    std::to_string(now.progressive_frame) +
                    "\nPrevious       progressive_frame = " +
                    std::to_string(was.progressive_frame) + "\n";
         }},
        {"pulldown before progressive frame",
         [](vi_record& r) {
             r.progressive_frame = int8_t(!r.progressive_frame);
             r.repeat_field = int8_t(!r.repeat_field);
         },
         nullptr},
    };
    auto pulldown_text = [&](const vi_record& now, const vi_record& was) {
        return "Error:\n The result of inverse 3:2 pulldown detection\n" + std::string(kHead) +
               "Timecode:      " + tc_text(now.tc) +
               "\nCurrent:       repeat field = " + std::to_string(now.repeat_field) +
               ", top field first = " + std::to_string(now.top_field_first) +
               "\nPrevious       repeat field = " + std::to_string(was.repeat_field) +
               ", top field first = " + std::to_string(was.top_field_first) + "\n";
    };
    const TargaRun run(12, kW, kH);
    const std::string vaf = vaf_in(run);
    ASSERT_CLEAN_RUN(enginetest::encode_clip(run, multipass(VE_EXEC_MODE_VBR, vaf)));
    std::vector<uint8_t> analysed;
    {
        std::ifstream f(vaf, std::ios::binary);
        analysed.assign(std::istreambuf_iterator<char>(f), {});
    }
    const size_t at = VI_HEADER_BYTES + kEdited * VI_RECORD_BYTES;
    ASSERT_GE(analysed.size(), at + VI_RECORD_BYTES);
    vi_record now;
    std::memcpy(&now, analysed.data() + at, sizeof now);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vi_record was = now;
        c.edit(was);
        std::vector<uint8_t> edited = analysed;
        std::memcpy(edited.data() + at, &was, sizeof was);
        {
            std::ofstream f(vaf, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(edited.data()), std::streamsize(edited.size()));
        }
        const ClipResult r = enginetest::encode_clip(run, multipass(VE_EXEC_MODE_VBR, vaf));
        EXPECT_EQ(passes(r), "0/1");
        const std::string errors = enginetest::joined(r.errors);
        const std::string want = c.text ? c.text(now, was) : pulldown_text(now, was);
        EXPECT_NE(errors.find(want), std::string::npos) << errors << "\nwanted:\n" << want;
        EXPECT_LE(r.parsed.pictures.size(), size_t(kEdited)) << "pictures after the difference";
    }
}

// A multipass mode without its information file is refused at Open with the reason.
TEST(InformationFile, AMultipassRunWithoutTheFileIsRefusedAtOpen) {
    const TargaRun run(2, kW, kH);
    ClipOptions o = multipass(VE_EXEC_MODE_MPC, vaf_in(run));
    const auto tune = o.tune;
    o.tune = [tune](NolParam* p) {
        tune(p);
        p->vi_file_enable = 0;
    };
    const ClipResult r = enginetest::encode_clip(run, o);
    EXPECT_EQ(r.open, E_INVALIDARG);
    EXPECT_NE(enginetest::joined(r.errors).find("vi_file_enable"), std::string::npos)
        << enginetest::joined(r.errors);
}

// A stop during the analysis pass deletes the partial file, and no encode pass runs.
TEST(InformationFile, AStopInTheAnalysisPassDeletesTheFile) {
    const TargaRun run(150, kW, kH);
    const std::string vaf = vaf_in(run);
    const std::string part = vaf + ".part";
    ClipOptions o = multipass(VE_EXEC_MODE_VBR, vaf, 1, true);
    bool seen = false;
    o.during = [&](INolServ2* serv) {
        // The analysis pass writes the file's header, under its temporary name, at its set-up.
        auto written = [&] {
            std::error_code ec;
            return std::filesystem::file_size(part, ec) > 0 && !ec;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!written() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = written();
        serv->Stop();
    };
    const ClipResult r = enginetest::encode_clip(run, o);
    ASSERT_EQ(r.open, S_OK);
    EXPECT_TRUE(seen);
    // The stop may come before the first picture is taken in: no encode pass either way.
    EXPECT_EQ(passes(r).find("1/2"), std::string::npos) << passes(r);
    EXPECT_FALSE(std::filesystem::exists(vaf));
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "EncodingStopped"), 1);
}

}  // namespace

// The working files of a run (the video information file, the pulldown information file) are
// written under temporary names and take their own names only when the run has succeeded: a
// failed run leaves an earlier file byte for byte as it was, also one that its encode pass
// planned from, and leaves nothing under the temporary name.
TEST(WorkingFiles, AFailedRunKeepsTheEarlierFileAndASuccessfulOneReplacesIt) {
    auto read = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    auto pulldown = [](const std::string& i32) {
        ClipOptions o;
        o.tune = [=](NolParam* p) {
            p->ve_i32_pulldown = 1;
            p->ve_i32_file_enable = 1;
            copy_name(p->ve_i32_filename, i32);
        };
        return o;
    };
    // Frame 8 of the run is no picture: a run over it fails.
    auto break_frame = [](const TargaRun& run) {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(run.dir()))
            if (e.path().extension() == ".tga") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::ofstream(files.at(8), std::ios::binary | std::ios::trunc) << "not a picture";
    };
    const struct {
        const char* name;
        std::function<ClipOptions(const std::string& file)> options;
        const char* extension;
        // Makes the earlier file (a run of its own, or a text).
        std::function<void(const TargaRun& run, const std::string& file)> earlier;
    } cases[] = {
        {"an analysis pass",
         [](const std::string& f) { return multipass(VE_EXEC_MODE_VBR, f, 1, true); }, ".vaf",
         [](const TargaRun&, const std::string& f) { std::ofstream(f) << "an earlier analysis"; }},
        {"an encode pass planning from the earlier file",
         [](const std::string& f) {
             ClipOptions o = multipass(VE_EXEC_MODE_VBR, f);
             const auto tune = o.tune;
             o.tune = [tune](NolParam* p) {
                 tune(p);
                 p->ve_VBR_brate_avg_idx = p->ve_VBR_brate_avg_idx * 2 / 3;
             };
             return o;
         },
         ".vaf",
         [](const TargaRun& run, const std::string& f) {
             ASSERT_CLEAN_RUN(enginetest::encode_clip(run, multipass(VE_EXEC_MODE_VBR, f)));
         }},
        {"a pulldown file", pulldown, ".i32",
         [](const TargaRun&, const std::string& f) { std::ofstream(f) << "earlier fields"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TargaRun run(12, kW, kH);
        const std::string file = run.dir() + "/clip" + c.extension;
        c.earlier(run, file);
        const std::string before = read(file);
        ASSERT_FALSE(before.empty());

        const TargaRun broken(12, kW, kH);
        break_frame(broken);
        const ClipResult failed = enginetest::encode_clip(broken, c.options(file));
        ASSERT_EQ(failed.open, S_OK) << enginetest::joined(failed.errors);
        EXPECT_FALSE(failed.errors.empty()) << "the broken frame fails the run";
        EXPECT_TRUE(read(file) == before) << file << " changed";
        EXPECT_FALSE(std::filesystem::exists(file + ".part"));

        const ClipResult replaced = enginetest::encode_clip(run, c.options(file));
        ASSERT_CLEAN_RUN(replaced);
        EXPECT_TRUE(read(file) != before) << file << " was not replaced";
        EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    }
}

// A working file whose temporary name does not fit the engine's name field is refused at Open,
// never written under a name cut short.
TEST(WorkingFiles, ATemporaryNameThatDoesNotFitIsRefusedAtOpen) {
    const TargaRun run(2, kW, kH);
    const std::string dir =
        std::filesystem::weakly_canonical(run.dir()).string() + "/" + std::string(200, 'd');
    std::filesystem::create_directory(dir);
    // 253 bytes: the name fits, its temporary name does not.
    const std::string vaf = dir + "/" + std::string(248 - dir.size(), 'v') + ".vaf";
    ASSERT_EQ(vaf.size(), 253u);
    const ClipResult r = enginetest::encode_clip(run, multipass(VE_EXEC_MODE_VBR, vaf));
    EXPECT_EQ(r.open, E_INVALIDARG);
    EXPECT_NE(enginetest::joined(r.errors).find("needs more than 255 bytes"), std::string::npos)
        << enginetest::joined(r.errors);
    EXPECT_FALSE(std::filesystem::exists(vaf));
    EXPECT_FALSE(std::filesystem::exists(vaf + ".part"));
}
