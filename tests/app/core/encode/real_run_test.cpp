// Items encoded through NolEncode with the encoding dialog run headless, judged by ffmpeg,
// ffprobe and sox: elementary streams with Layer II or WAVE audio, a program stream, two-pass
// VBR, an untrimmed clip (its own importer) and a trimmed two-clip item, a film source coded as
// 60i, stops at random points, a failing run, and a list of more clips than files may be open.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "real_encode_support.h"
#include "strict_pcm_reader.h"

namespace {

using real_encode::Ok;
using real_encode::SetName;
using real_encode::Shell;

// Decodes every packet with errors treated as fatal; the problems ffmpeg reports (empty: none).
std::string StrictDecode(const std::string& path) {
    return Shell("ffmpeg -nostdin -v error -err_detect explode -i '" + path + "' -f null -");
}

int VideoFrames(const std::string& path) {
    return std::atoi(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=nb_read_frames -of csv=p=0 '" +
                           path + "'")
                         .c_str());
}

class RealRun : public real_encode::EncodeFixture {};

TEST_F(RealRun, ElementaryStreamsWithTheirAudio) {
    struct Case {
        const char* name;
        int ae_exec_mode;
        const char* audio_file;
    };
    const Case cases[] = {
        {"Layer II", AE_EXEC_MODE_MPG, "out.mpa"},
        {"WAVE", AE_EXEC_MODE_WAV, "out.wav"},
        {"AIFF", AE_EXEC_MODE_AIFF, "out.aif"},
    };
    const std::string clip = Clip("a.avi", "30000/1001", 2);
    for (const Case& c : cases) {
        JobItem& item = Item(clip);
        item.ae_file_enable = 1;
        item.ae_exec_mode = c.ae_exec_mode;
        item.ae_mpg_brate_idx = 6;
        const std::string audio = dir_ / c.audio_file;
        SetName(item.aud_file, audio);
        ASSERT_TRUE(NolEncode(nullptr, Handle(item))) << c.name;
        const std::string video = dir_ / "out.m2v";
        EXPECT_EQ(StrictDecode(video), "") << c.name;
        EXPECT_EQ(VideoFrames(video), 60) << c.name;
        EXPECT_EQ(StrictDecode(audio), "") << c.name;
        if (c.ae_exec_mode == AE_EXEC_MODE_MPG) {
            EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,"
                            "bit_rate -of csv=p=0 '" +
                            audio + "'"),
                      "mp2,48000,2,224000\n");
        } else {
            // Two seconds of 29.97 video: 60 frames of 1601.6 samples.
            EXPECT_EQ(Shell("sox --i -s '" + audio + "'"), "96096\n") << c.name;
            EXPECT_EQ(Shell("sox --i -c '" + audio + "'"), "2\n") << c.name;
            // The header read as a player that trusts it reads it.
            strict_pcm::Info info;
            EXPECT_EQ(strict_pcm::CheckFile(audio, &info), "") << c.name;
            EXPECT_EQ(info.frames, 96096u) << c.name;
            EXPECT_EQ(info.aiff, c.ae_exec_mode == AE_EXEC_MODE_AIFF) << c.name;
        }
    }
}

TEST_F(RealRun, ProgramStreamAndTwoPassVbr) {
    const std::string clip = Clip("a.avi", "30000/1001", 2);
    {
        JobItem& item = Item(clip);
        item.xe_exec_mode = XE_EXEC_MODE_PS;
        item.ae_file_enable = 0;
        item.ae_exec_mode = AE_EXEC_MODE_MPG;
        item.ae_mpg_brate_idx = 6;
        const std::string ps = dir_ / "out.mpg";
        SetName(item.vid_file0, ps);
        ASSERT_TRUE(NolEncode(nullptr, Handle(item)));
        EXPECT_EQ(StrictDecode(ps), "");
        const std::string codecs = Shell(
            "ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 '" + ps + "'");
        EXPECT_NE(codecs.find("mpeg2video"), std::string::npos) << codecs;
        EXPECT_NE(codecs.find("mp2"), std::string::npos) << codecs;
        EXPECT_EQ(VideoFrames(ps), 60);
    }
    {
        JobItem& item = Item(clip);
        item.ve_exec_mode = VE_EXEC_MODE_VBR;
        item.ve_VBR_pass = 1;
        item.ve_VBR_brate_avg_idx = 20000;
        item.ve_VBR_brate_max_idx = 40000;
        item.ve_VBR_brate_min_idx = 0;
        item.vi_file_enable = 1;
        SetName(item.vi_filename, dir_ / "out.vaf");
        const std::string video = dir_ / "vbr.m2v";
        SetName(item.vid_file0, video);
        std::vector<std::string> passes;
        seam_.watch = [&](lumo::EncodeRun& run, int id) {
            if (id == lumo::encode_id::kPassLabel) passes.push_back(run.Text(id));
        };
        ASSERT_TRUE(NolEncode(nullptr, Handle(item)));
        seam_.watch = nullptr;
        EXPECT_EQ(passes, (std::vector<std::string>{"1/2", "2/2"}));
        EXPECT_EQ(StrictDecode(video), "");
        EXPECT_EQ(VideoFrames(video), 60);
    }
}

TEST_F(RealRun, UntrimmedClipAndTrimmedClips) {
    const std::string a = Clip("a.avi", "30000/1001", 2);
    const std::string b = Clip("b.avi", "30000/1001", 2, "testsrc2");
    // One untrimmed clip: its own importer.
    JobItem& one = Item(a);
    ASSERT_TRUE(NolEncode(nullptr, Handle(one)));
    EXPECT_EQ(VideoFrames(dir_ / "out.m2v"), 60);
    EXPECT_EQ(StrictDecode(dir_ / "out.m2v"), "");

    // Frames 10 to 39 of the first clip and 5 to 44 of the second, through the source list.
    JobItem& two = Item(a);
    JobItem& other = Item(b);
    std::vector<SourceClip>& clips = two.src_list->Clips();
    clips.push_back(other.src_list->Clips()[0]);
    clips[0].vid.in_p = 10 * 4004;
    clips[0].vid.out_p = 40 * 4004;
    clips[1].vid.in_p = 5 * 4004;
    clips[1].vid.out_p = 45 * 4004;
    SumClipDurations(clips);
    for (SourceClip& c : clips) c.ComputeTimes(0);
    two.ae_file_enable = 1;
    two.ae_exec_mode = AE_EXEC_MODE_WAV;
    SetName(two.aud_file, dir_ / "two.wav");
    SetName(two.vid_file0, dir_ / "two.m2v");
    ASSERT_TRUE(NolEncode(nullptr, Handle(two)));
    EXPECT_EQ(VideoFrames(dir_ / "two.m2v"), 70);
    EXPECT_EQ(StrictDecode(dir_ / "two.m2v"), "");
    // 70 frames of 1601.6 samples.
    EXPECT_EQ(Shell("sox --i -s '" + dir_ / "two.wav" + "'"), "112112\n");
}

TEST_F(RealRun, FilmCodedAs60i) {
    const std::string clip = Clip("film.avi", "24000/1001", 2);
    JobItem& item = Item(clip);
    item.ve_frate_idx = 1;
    SelectTimeConverter(item);
    item.ve_24p_to_60i = 1;
    item.ve_is_32 = 0;
    const std::string video = dir_ / "film.m2v";
    SetName(item.vid_file0, video);
    ASSERT_TRUE(NolEncode(nullptr, Handle(item)));
    EXPECT_EQ(item.ve_frate_idx, 1);
    EXPECT_EQ(StrictDecode(video), "");
    // The sequence header's rate (ffprobe's r_frame_rate counts fields of soft pulldown).
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=avg_frame_rate -of default=nw=1:nk=1 '" +
                    video + "'"),
              "30000/1001\n");
    // 48 film frames shown as (5 x 48 + 1) >> 2 = 60 frames of 60i: fields repeated 3:2.
    const std::string repeats =
        Shell("ffprobe -v error -show_entries frame=repeat_pict -of csv=p=0 '" + video + "'");
    int frames = 0, fields = 0;
    std::string pattern;
    for (char ch : repeats)
        if (ch == '0' || ch == '1') {
            ++frames;
            fields += 2 + (ch - '0');
            if (pattern.size() < 8) pattern += ch;
        }
    EXPECT_EQ(frames, 48);
    EXPECT_EQ(fields / 2, (5 * 48 + 1) >> 2);
    EXPECT_TRUE(pattern == "10101010" || pattern == "01010101") << pattern;
}

TEST_F(RealRun, StopsAndFailuresEndAsFailures) {
    const std::string clip = Clip("a.avi", "30000/1001", 4);
    std::mt19937 rng(28);
    for (int round = 0; round < 3; ++round) {
        JobItem& item = Item(clip);
        const int stop_at = 15 + int(rng() % 90);
        bool cancelled = false;
        seam_.watch = [&](lumo::EncodeRun& run, int id) {
            if (id != lumo::encode_id::kEncodedFrames || cancelled) return;
            if (std::atoi(run.Text(id).c_str()) >= stop_at) {
                cancelled = true;
                run.Cancel();
            }
        };
        // Progress is shown about once a second: make every GOP reach the view.
        item.ve_GOP_cnt = 15;
        EXPECT_FALSE(NolEncode(nullptr, Handle(item))) << "stop at " << stop_at;
    }
    seam_.watch = nullptr;

    // An output folder that does not exist: the run cannot open and ends as a failure.
    JobItem& bad = Item(clip);
    SetName(bad.vid_file0, dir_ / "missing/out.m2v");
    EXPECT_FALSE(NolEncode(nullptr, Handle(bad)));

    // The stream cannot be written once the run has started (a full device): the engine
    // reports it through the tracer, and the run ends as a failure without a performance report.
    JobItem& full = Item(clip);
    SetName(full.vid_file0, "/dev/full");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(NolEncode(nullptr, Handle(full)));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(">> Encoding started"), std::string::npos) << log;
    EXPECT_EQ(log.find(">>>> Performance"), std::string::npos) << log;
}

// A list of more clips than a process may have files open: 1,100 clips of one frame each,
// encoded with their sound under the usual limit of 1,024 open files.
TEST_F(RealRun, LongClipListsEncodeUnderTheOpenFileLimit) {
    const std::string first = dir_ / "c0.avi";
    ASSERT_TRUE(
        Ok("ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x32:rate=30000/1001,trim=end_frame=1 "
           "-f lavfi -i \"sine=frequency=440:sample_rate=48000\" "
           "-af atrim=end_sample=1602 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" +
           first + "'"));
    JobItem& item = Item(first);
    item.ve_w = item.ve_h = 32;
    item.ve_src_roi = item.ve_dst_roi = NolRect{0, 0, 32, 32};
    item.ve_CBR_brate_avg_idx = 500;
    item.ae_file_enable = 1;
    item.ae_exec_mode = AE_EXEC_MODE_WAV;
    SetName(item.aud_file, dir_ / "long.wav");
    SetName(item.vid_file0, dir_ / "long.m2v");
    std::vector<SourceClip>& clips = item.src_list->Clips();
    ASSERT_EQ(clips.size(), 1u);
    const SourceClip model = clips[0];
    constexpr int kClips = 1100;
    for (int i = 1; i < kClips; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "c%d.avi", i);
        const std::string path = dir_ / name;
        std::filesystem::copy_file(first, path);
        SourceClip c = model;
        const std::u16string p16 = Utf8ToUtf16(path);
        SetClipPath(c.vid.path, &c.vid.name_ofs, p16.c_str(), p16.size());
        clips.push_back(c);
    }
    SumClipDurations(clips);
    for (SourceClip& c : clips) c.ComputeTimes(0);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool encoded = NolEncode(nullptr, Handle(item));
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(VideoFrames(dir_ / "long.m2v"), kClips);
    EXPECT_EQ(StrictDecode(dir_ / "long.m2v"), "");
    // Each clip gives the whole samples of its frame: 1,601.
    EXPECT_EQ(Shell("sox --i -s '" + dir_ / "long.wav" + "'"), "1761100\n");
}

}  // namespace
