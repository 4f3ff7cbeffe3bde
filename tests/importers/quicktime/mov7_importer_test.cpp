// CNolMov7 through the registry on ffmpeg-made movies and MPEG files, opened by extension as the
// application opens them: frames against ffmpeg's own decode (exact for stored 4:2:2 and RGB),
// the constant-rate and every-sample read methods, seeking and random access, sound mixed from
// the enabled tracks and padded to the video's length, the timecode track, and damaged files.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <cstring>

#include "NolUtils.h"
#include "avi_test_support.h"
#include "mov7_importer.h"
#include "movie_source.h"
#include "platform/registry.h"

using namespace avitest;

namespace {

constexpr const char* kImporters = "SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\";

// The importer registered for the file's extension, as the application finds it.
Importer ImporterFor(const std::string& path) {
    const std::string ext = path.substr(path.rfind('.') + 1);
    std::string text;
    EXPECT_EQ(RegGetString(HKEY_LOCAL_MACHINE, (kImporters + ext).c_str(), "", &text),
              ERROR_SUCCESS)
        << ext;
    CLSID clsid{};
    EXPECT_TRUE(GuidFromString(text, &clsid)) << text;
    return CreateImporter(clsid);
}

// ffmpeg's decode of every stored frame (no frames added or dropped for timing).
std::vector<uint8_t> ReferenceFrames(const std::string& path, const std::string& pix_fmt,
                                     const std::string& dir) {
    const std::string raw = dir + "/reference.raw";
    EXPECT_TRUE(Ffmpeg("-i '" + path + "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " +
                       pix_fmt + " '" + raw + "'"));
    return ReadBytes(raw);
}

// Generated pictures as an ffmpeg input, and the output option that keeps `frames` of them.
std::string Testsrc(const char* size, const char* rate) {
    return std::string("-f lavfi -i testsrc=size=") + size + ":rate=" + rate;
}
std::string Frames(int frames) { return " -frames:v " + std::to_string(frames); }

// Codecs whose pictures come as 4:2:2 are turned into BGR by the importer's own conversion: the
// reference is ffmpeg's 4:2:2 decode through the same primitive.
constexpr const char* kYuy2ThenBgr = "yuyv422, then BGR";

std::vector<uint8_t> BgrOfYuy2(const std::vector<uint8_t>& yuy2, int w, int h) {
    const size_t frames = yuy2.size() / (size_t(w) * h * 2);
    std::vector<uint8_t> bgr(frames * size_t(w) * h * 3);
    for (size_t f = 0; f < frames; ++f)
        ippiYCbCr422ToBGR_8u_C2C3R(yuy2.data() + f * w * h * 2, 2 * w, bgr.data() + f * w * h * 3,
                                   3 * w, IppiSize{w, h});
    return bgr;
}

struct OpenClip {
    Importer i;
    VideoInfo v{};
};

// Opens `path` through the registry and its video at `format`.
void OpenClipVideo(const std::string& path, PixelFormat format, OpenClip* c) {
    c->i = ImporterFor(path);
    ASSERT_TRUE(c->i.imp);
    ASSERT_EQ(Open(c->i.imp.get(), path), S_OK) << c->i.tracer->AllErrors();
    ASSERT_EQ(c->i.imp->SetPixelFormat(format), S_OK);
    ASSERT_EQ(c->i.imp->OpenVideo(), S_OK) << c->i.tracer->AllErrors();
    ASSERT_EQ(c->i.imp->GetVideoInfo(&c->v), S_OK);
}

// Parameterised cases are named after their `name` field.
constexpr auto ByName = [](const auto& info) { return std::string(info.param.name); };

template <class I>
ComPtr<I> As(INolImp* imp, REFIID iid) {
    ComPtr<I> p;
    EXPECT_EQ(imp->QueryInterface(iid, p.put_void()), S_OK);
    return p;
}

// ---- Frames of every kind of file ----

struct VideoCase {
    const char* name;
    const char* file;    // the file name (its extension chooses the importer)
    const char* encode;  // ffmpeg input and output options
    int width, height, frames;
    uint32_t rate_num, rate_den;
    PixelFormat request;
    const char* ffmpeg_pix_fmt;  // how ffmpeg decodes for the comparison
    double min_psnr;             // 99: exact
};
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class Mov7Video : public ::testing::TestWithParam<VideoCase> {};

TEST_P(Mov7Video, FramesMatchFfmpegDecode) {
    const VideoCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / c.file;
    ASSERT_TRUE(Ffmpeg(std::string(c.encode) + " '" + path + "'"));
    const bool via_yuy2 = std::strcmp(c.ffmpeg_pix_fmt, kYuy2ThenBgr) == 0;
    const std::vector<uint8_t> decoded =
        ReferenceFrames(path, via_yuy2 ? "yuyv422" : c.ffmpeg_pix_fmt, dir / "");
    const std::vector<uint8_t> ref = via_yuy2 ? BgrOfYuy2(decoded, c.width, c.height) : decoded;

    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, c.request, &clip));
    const VideoInfo& v = clip.v;
    EXPECT_EQ(v.width, c.width);
    EXPECT_EQ(v.height, c.height);
    EXPECT_EQ(v.frate.num, c.rate_num);
    EXPECT_EQ(v.frate.den, c.rate_den);
    EXPECT_EQ(v.origin, TopLeft);
    EXPECT_EQ(v.format, c.request == PF_YUY2 ? PF_YUY2 : PF_RGB24);
    EXPECT_EQ(v.step, c.width * (c.request == PF_YUY2 ? 2 : 3));
    // The duration is the stored frames' at the media's time scale.
    ASSERT_GT(v.duration.den, 0u);
    EXPECT_EQ(v.duration.num * c.rate_num, uint64_t(c.frames) * v.duration.den * c.rate_den);

    const std::vector<std::vector<uint8_t>> frames = AllFrames(clip.i.imp.get(), v);
    const size_t n = FrameBytes(v);
    ASSERT_EQ(frames.size(), size_t(c.frames));
    ASSERT_EQ(ref.size(), n * frames.size());
    for (size_t f = 0; f < frames.size(); ++f)
        EXPECT_GE(Psnr(frames[f].data(), ref.data() + f * n, n), c.min_psnr) << "frame " << f;

    LONG count = 0;
    ASSERT_EQ(As<INolImpEx>(clip.i.imp.get(), IID_INolImpEx)->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, c.frames);

    // Seeking to frame k and reading delivers the frame that k + 1 sequential reads deliver.
    std::vector<uint8_t> buf(n);
    for (LONG k : std::initializer_list<LONG>{c.frames - 1, 1, 0, c.frames / 2}) {
        ASSERT_EQ(clip.i.imp->SeekVideo(k, nullptr), S_OK) << k;
        LONG key = 0;
        ASSERT_EQ(clip.i.imp->GetFrame(buf.data(), &key), S_OK) << k;
        EXPECT_EQ(key, 1);
        EXPECT_TRUE(buf == frames[size_t(k)]) << "after SeekVideo(" << k << ")";
    }
    EXPECT_EQ(clip.i.imp->SeekVideo(c.frames + 1, nullptr), S_FALSE);
    clip.i.imp->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mov7Video,
    ::testing::Values(
        VideoCase{"Mov2vuy", "clip.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt "
                  "uyvy422",
                  64, 48, 5, 25, 1, PF_YUY2, "yuyv422", 99},
        VideoCase{"MovYuvs", "clip.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt "
                  "yuyv422",
                  64, 48, 5, 25, 1, PF_YUY2, "yuyv422", 99},
        VideoCase{"MovRgbToBgr", "clip.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt "
                  "rgb24",
                  64, 48, 5, 25, 1, PF_RGB24, "bgr24", 99},
        VideoCase{"MovArgbToBgr", "clip.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt "
                  "argb",
                  64, 48, 5, 25, 1, PF_RGB32, "bgr24", 99},
        VideoCase{"MovRgbToYuy2", "clip.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt "
                  "rgb24",
                  64, 48, 5, 25, 1, PF_YUY2, "yuyv422", 30},
        VideoCase{"MovV210", "clip.mov",
                  "-f lavfi -i testsrc=size=96x48:rate=25 -frames:v 4 -c:v v210", 96, 48, 4, 25, 1,
                  PF_YUY2, "yuyv422", 40},
        VideoCase{"MovProRes", "clip.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 5 -c:v prores", 64, 48,
                  5, 30000, 1001, PF_YUY2, "yuyv422", 40},
        VideoCase{"MovMjpegToBgr", "clip.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v mjpeg -q:v 2", 64, 48, 5,
                  25, 1, PF_RGB24, kYuy2ThenBgr, 45},
        VideoCase{"Mp4H264", "clip.mp4",
                  "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 14 -c:v libx264 -bf 2 -g 6 "
                  "-pix_fmt yuv420p",
                  64, 48, 14, 25, 1, PF_YUY2, "yuyv422", 40},
        VideoCase{"DvNtsc", "clip.dv",
                  "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 4 -c:v dvvideo "
                  "-pix_fmt yuv411p -f dv",
                  720, 480, 4, 30000, 1001, PF_YUY2, "yuyv422", 40},
        VideoCase{"DifPal", "clip.dif",
                  "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 3 -c:v dvvideo -pix_fmt "
                  "yuv420p -f dv",
                  720, 576, 3, 25, 1, PF_YUY2, "yuyv422", 40},
        VideoCase{"MpgProgramStream", "clip.mpg",
                  "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 14 -c:v mpeg2video -bf 2 -g 6 "
                  "-f mpeg",
                  64, 48, 14, 25, 1, PF_YUY2, "yuyv422", 40},
        VideoCase{"Vob", "clip.vob",
                  "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 14 -c:v mpeg2video "
                  "-bf 2 -g 6 -f vob",
                  64, 48, 14, 30000, 1001, PF_YUY2, "yuyv422", 40},
        VideoCase{"MpvElementary", "clip.mpv",
                  "-f lavfi -i testsrc=size=64x48:rate=24 -frames:v 10 -c:v mpeg1video -bf 1 -g 5 "
                  "-f mpeg1video",
                  64, 48, 10, 24, 1, PF_RGB24, kYuy2ThenBgr, 45}),
    ByName);

// ---- Read methods ----

// 23.976 frames a second read at 30000/1001: every fifth output frame repeats a stored one.
TEST(Mov7FrameRate, ConstantRateRepeatsFrames) {
    ScratchDir dir;
    const std::string path = dir / "film.mov";
    ASSERT_TRUE(Ffmpeg(Testsrc("64x48", "24000/1001") + Frames(8) +
                       " -c:v rawvideo -pix_fmt uyvy422 '" + path + "'"));
    const std::vector<uint8_t> ref = ReferenceFrames(path, "yuyv422", dir / "");
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    EXPECT_EQ(clip.v.frate.num, 24000u);
    EXPECT_EQ(clip.v.frate.den, 1001u);
    ASSERT_EQ(clip.i.imp->SetFrameRate(4), S_OK);
    ASSERT_EQ(clip.i.imp->GetVideoInfo(&clip.v), S_OK);
    EXPECT_EQ(clip.v.frate.num, 30000u);
    const auto frames = AllFrames(clip.i.imp.get(), clip.v);
    const size_t n = FrameBytes(clip.v);
    ASSERT_EQ(frames.size(), 10u);  // 8 stored frames last as long as 10 output frames
    for (size_t k = 0; k < frames.size(); ++k) {
        const size_t shown = k * 24 / 30;  // the stored frame shown at output frame k
        EXPECT_TRUE(std::equal(frames[k].begin(), frames[k].end(), ref.begin() + shown * n))
            << "output frame " << k;
    }
    EXPECT_TRUE(frames[1] == frames[0]);
    EXPECT_TRUE(frames[6] == frames[5]);
    EXPECT_EQ(clip.i.imp->SetFrameRate(6), E_INVALIDARG);
}

// A copy of the registry for one test, so that a per-user value it writes reaches no other test
// running at the same time.
class PrivateRegistry {
  public:
    explicit PrivateRegistry(const ScratchDir& dir) : dir_(dir / "registry") {
        const char* old = std::getenv("NOL_REGISTRY_DIR");
        old_ = old ? old : "";
        std::filesystem::create_directories(dir_);
        for (const char* hive : {"HKCR.reg", "HKLM.reg", "HKCU.reg"}) {
            std::error_code ec;
            std::filesystem::copy_file(std::filesystem::path(old_) / hive,
                                       std::filesystem::path(dir_) / hive, ec);
        }
        setenv("NOL_REGISTRY_DIR", dir_.c_str(), 1);
        RegResetCache();
    }
    ~PrivateRegistry() {
        setenv("NOL_REGISTRY_DIR", old_.c_str(), 1);
        RegResetCache();
    }

  private:
    std::string dir_, old_;
};

struct ReadMethodCase {
    const char* name;
    DWORD qtreadmethod;
    size_t frames;
};
void PrintTo(const ReadMethodCase& c, std::ostream* os) { *os << c.name; }
class Mov7ReadMethod : public ::testing::TestWithParam<ReadMethodCase> {};

// A variable-rate movie (frames of 1, 1, 1, 3 and 2 time units of 1/25 s): with "qtreadmethod"
// set, one output frame a stored frame; else one every 1/25 s, long frames repeated.
TEST_P(Mov7ReadMethod, VariableRateMovie) {
    const ReadMethodCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "vfr.mov";
    ASSERT_TRUE(Ffmpeg(Testsrc("64x48", "25") + Frames(5) +
                       " -vf \"setpts='(N+2*gte(N,4))/25/TB'\" -fps_mode passthrough "
                       "-video_track_timescale 25 -c:v rawvideo -pix_fmt uyvy422 '" +
                       path + "'"));
    PrivateRegistry registry(dir);
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "Software\\Orvane\\Veltrane Encoder", "qtreadmethod",
                          c.qtreadmethod),
              ERROR_SUCCESS);
    const std::vector<uint8_t> ref = ReferenceFrames(path, "yuyv422", dir / "");
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    ASSERT_EQ(clip.i.imp->SetFrameRate(3), S_OK);  // 25 frames a second
    const auto frames = AllFrames(clip.i.imp.get(), clip.v);
    ASSERT_EQ(frames.size(), c.frames);
    const size_t n = FrameBytes(clip.v);
    EXPECT_TRUE(std::equal(frames.back().begin(), frames.back().end(), ref.begin() + 4 * n));
    if (c.qtreadmethod) {
        for (size_t k = 0; k < 5; ++k)
            EXPECT_TRUE(std::equal(frames[k].begin(), frames[k].end(), ref.begin() + k * n));
    } else {
        EXPECT_TRUE(frames[4] == frames[3]);
        EXPECT_TRUE(frames[5] == frames[3]);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, Mov7ReadMethod,
                         ::testing::Values(ReadMethodCase{"EverySample", 1, 5},
                                           ReadMethodCase{"ConstantRate", 0, 7}),
                         ByName);

// ---- Random access and times ----

TEST(Mov7RandomAccess, FramesAndTimesOfStoredSamples) {
    ScratchDir dir;
    const std::string path = dir / "clip.mp4";
    ASSERT_TRUE(Ffmpeg(Testsrc("64x48", "25") + Frames(12) +
                       " -c:v libx264 -bf 2 -g 4 -pix_fmt yuv420p -video_track_timescale 25 '" +
                       path + "'"));
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    const auto frames = AllFrames(clip.i.imp.get(), clip.v);
    ASSERT_EQ(frames.size(), 12u);
    const size_t n = FrameBytes(clip.v);
    auto ex2 = As<INolImpEx2>(clip.i.imp.get(), IID_INolImpEx2);
    auto ex3 = As<INolImpEx3>(clip.i.imp.get(), IID_INolImpEx3);
    auto ex = As<INolImpEx>(clip.i.imp.get(), IID_INolImpEx);
    std::vector<uint8_t> buf(n);
    // Frame indexes count the pictures as they are shown, not as they are stored.
    for (LONG idx : std::initializer_list<LONG>{11, 0, 5, 2, 3, 1}) {
        FrameInfo info{};
        ASSERT_EQ(ex2->GetFrameByIndex(idx, buf.data(), &info), S_OK) << idx;
        EXPECT_EQ(info.idx, idx);
        EXPECT_EQ(info.scale, 25);
        EXPECT_EQ(info.duration, 1);
        EXPECT_EQ(info.time, idx);
        EXPECT_TRUE(buf == frames[size_t(idx)]) << "frame " << idx;
        LONGLONG t = -1;
        LONG scale = 0;
        ASSERT_EQ(ex3->IndexToTime(idx, &t, &scale), S_OK);
        EXPECT_EQ(t, info.time);
        LONG back = -1;
        ASSERT_EQ(ex3->TimeToIndex(t * 1000, 25000, &back), S_OK);
        EXPECT_EQ(back, idx);
    }
    for (LONG k : std::initializer_list<LONG>{11, 0, 7}) {
        FrameInfo info{};
        ASSERT_EQ(ex2->GetFrameByTime(k * 40, 1000, buf.data(), &info), S_OK);
        EXPECT_EQ(info.time, k);
        EXPECT_TRUE(buf == frames[size_t(k)]) << "time " << k;
    }
    EXPECT_EQ(ex2->GetFrameByTime(480, 1000, buf.data(), nullptr), E_FAIL);
    EXPECT_EQ(ex2->GetFrameByIndex(12, buf.data(), nullptr), E_FAIL);
    LONGLONG t = 0;
    LONG scale = 0, frame = 0;
    ASSERT_EQ(ex3->IndexToTime(12, &t, &scale), S_OK);
    EXPECT_EQ(t, 12);
    EXPECT_EQ(scale, 25);
    EXPECT_EQ(ex3->IndexToTime(13, &t, &scale), E_FAIL);
    ASSERT_EQ(ex3->TimeToIndex(12, 25, &frame), S_OK);
    EXPECT_EQ(frame, 12);
    EXPECT_EQ(ex3->TimeToIndex(13, 25, &frame), E_FAIL);
    EXPECT_EQ(frame, -1);
    // Stored times by display position; halfway goes to the later frame.
    ASSERT_EQ(ex->FrameToTime(5, &t, &scale), S_OK);
    EXPECT_EQ(t, 5);
    EXPECT_EQ(ex->FrameToTime(12, &t, &scale), E_INVALIDARG);
    ASSERT_EQ(ex->TimeToFrame(17, 100, &frame), S_OK);
    EXPECT_EQ(frame, 4);
}

// x264's default B pyramid (three B pictures, references among them) over several GOPs: the
// sequential read matches ffmpeg's decode, and frames taken in any order (back across GOPs,
// forward past held pictures, the same one twice) are the frames of the sequential read.
TEST(Mov7RandomAccess, PyramidBPicturesInAnyOrder) {
    ScratchDir dir;
    const std::string path = dir / "pyramid.mp4";
    ASSERT_TRUE(Ffmpeg(Testsrc("128x96", "25") + Frames(60) +
                       " -c:v libx264 -bf 3 -b-pyramid normal -g 24 -pix_fmt yuv420p '" + path +
                       "'"));
    const std::vector<uint8_t> ref = ReferenceFrames(path, "yuyv422", dir / "");
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    const auto frames = AllFrames(clip.i.imp.get(), clip.v);
    const size_t n = FrameBytes(clip.v);
    ASSERT_EQ(frames.size(), 60u);
    ASSERT_EQ(ref.size(), 60 * n);
    for (size_t f = 0; f < frames.size(); ++f)
        EXPECT_GE(Psnr(frames[f].data(), ref.data() + f * n, n), 40.0) << "frame " << f;

    auto ex2 = As<INolImpEx2>(clip.i.imp.get(), IID_INolImpEx2);
    std::vector<uint8_t> buf(n);
    for (LONG k : {59, 3, 2, 1, 0, 30, 31, 33, 32, 25, 24, 23, 47, 47, 48, 10, 58}) {
        ASSERT_EQ(ex2->GetFrameByTime(k * 40, 1000, buf.data(), nullptr), S_OK) << k;
        EXPECT_TRUE(buf == frames[size_t(k)]) << "frame at time " << k;
        ASSERT_EQ(clip.i.imp->SeekVideo(k, nullptr), S_OK) << k;
        for (LONG j = k; j < std::min<LONG>(k + 3, 60); ++j) {
            ASSERT_EQ(clip.i.imp->GetFrame(buf.data(), nullptr), S_OK) << j;
            EXPECT_TRUE(buf == frames[size_t(j)])
                << "frame " << j << " after SeekVideo(" << k << ")";
        }
    }
}

// Clips with B pictures as cameras and encoders make them: frame f by index (the preview's way)
// is ffmpeg's decode of frame f, and the index and time conversions agree with it.
struct BPictureCase {
    const char* name;
    const char* file;
    const char* codec;
};

class Mov7BPictures : public ::testing::TestWithParam<BPictureCase> {};

TEST_P(Mov7BPictures, FrameByIndexIsTheFrameShownThere) {
    ScratchDir dir;
    const std::string path = dir / GetParam().file;
    ASSERT_TRUE(Ffmpeg(Testsrc("64x48", "25") + Frames(16) + " " + GetParam().codec +
                       " -pix_fmt yuv420p '" + path + "'"));
    const std::vector<uint8_t> ref = ReferenceFrames(path, "yuyv422", dir / "");
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    const size_t n = FrameBytes(clip.v);
    ASSERT_EQ(ref.size(), 16 * n);
    // The sequential read, frame for frame ffmpeg's (neighbours differ little in these small
    // pictures, so each frame by index must be exactly the sequential read's).
    const auto frames = AllFrames(clip.i.imp.get(), clip.v);
    ASSERT_EQ(frames.size(), 16u);
    for (size_t f = 0; f < 16; ++f)
        ASSERT_GE(Psnr(frames[f].data(), ref.data() + f * n, n), 35.0) << "frame " << f;
    auto ex2 = As<INolImpEx2>(clip.i.imp.get(), IID_INolImpEx2);
    auto ex3 = As<INolImpEx3>(clip.i.imp.get(), IID_INolImpEx3);
    std::vector<uint8_t> buf(n);
    for (LONG f = 0; f < 8; ++f) {
        FrameInfo info{};
        ASSERT_EQ(ex2->GetFrameByIndex(f, buf.data(), &info), S_OK) << f;
        EXPECT_EQ(info.idx, f);
        EXPECT_TRUE(buf == frames[size_t(f)]) << "frame " << f;
        LONGLONG t = -1;
        LONG scale = 0, back = -1;
        ASSERT_EQ(ex3->IndexToTime(f, &t, &scale), S_OK);
        EXPECT_EQ(t, info.time);
        ASSERT_EQ(ex3->TimeToIndex(t, scale, &back), S_OK);
        EXPECT_EQ(back, f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Mov7BPictures,
    ::testing::Values(BPictureCase{"H264DefaultsMp4", "x264.mp4", "-c:v libx264"},
                      BPictureCase{"H264DefaultsMov", "x264.mov", "-c:v libx264"},
                      BPictureCase{"Mpeg2TwoBMpg", "m2v.mpg", "-c:v mpeg2video -bf 2 -q:v 2"},
                      BPictureCase{"Mpeg4TwoBMp4", "mp4v.mp4", "-c:v mpeg4 -bf 2 -q:v 2"}),
    ByName);

TEST(Mov7PixelFormat, Rgb32IsDeliveredAsBgr24) {
    ScratchDir dir;
    const std::string path = dir / "clip.mov";
    ASSERT_TRUE(Ffmpeg(Testsrc("64x48", "25") + Frames(2) + " -c:v rawvideo -pix_fmt uyvy422 '" +
                       path + "'"));
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_RGB32, &clip));
    EXPECT_EQ(clip.v.format, PF_RGB24);
    EXPECT_EQ(clip.v.step, 64 * 3);
    EXPECT_EQ(clip.i.imp->SetPixelFormat(PixelFormat(7)), E_INVALIDARG);
}

// ---- Sound ----

std::vector<int16_t> ReadInterleaved(INolImp* imp, LONG count) {
    std::vector<int16_t> s(size_t(count) * 2);
    EXPECT_EQ(imp->GetAudio2i(count, s.data()), S_OK);
    return s;
}

// A 1 s movie at 25 frames a second with the sound `audio` (ffmpeg inputs and options).
std::string MovieWithSound(const ScratchDir& dir, const char* name, const std::string& audio) {
    const std::string path = dir / name;
    EXPECT_TRUE(Ffmpeg(Testsrc("32x32", "25") + " " + audio + " -t 1" +
                       " -c:v rawvideo -pix_fmt uyvy422 '" + path + "'"));
    return path;
}

TEST(Mov7Audio, StoredPcmIsDeliveredAndPaddedToTheVideo) {
    ScratchDir dir;
    // 0.5 s of sound under 1 s of video.
    const std::string path = MovieWithSound(
        dir, "pcm.mov",
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 -ac 2 -c:a pcm_s16le");
    const std::vector<int16_t> ref = FfmpegSamples(path, dir / "");
    ASSERT_EQ(ref.size(), 48000u);
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    INolImp* imp = clip.i.imp.get();
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    AudioInfo a{};
    ASSERT_EQ(imp->GetAudioInfo(&a), S_OK);
    EXPECT_EQ(a.samples_per_sec, 48000);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.length, 48000u);  // the video's length
    ASSERT_EQ(imp->SetAudioFormat(0, 2, 1), S_OK);
    std::vector<int16_t> got = ReadInterleaved(imp, 30000);
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin()));
    // Past the end of the sound its last sample frame repeats.
    for (size_t i = ref.size(); i < got.size(); i += 2) {
        ASSERT_EQ(got[i], ref[ref.size() - 2]) << i;
        ASSERT_EQ(got[i + 1], ref[ref.size() - 1]) << i;
    }
    // Planar and mono readers; a seek starts again from its frame with the padding value 0
    // until the end is reached again.
    ASSERT_EQ(imp->SeekAudio(1000), S_OK);
    ASSERT_EQ(imp->SetAudioFormat(0, 2, 0), S_OK);
    std::vector<int16_t> left(100), right(100);
    ASSERT_EQ(imp->GetAudio2(100, left.data(), right.data()), S_OK);
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(left[i], ref[2 * (1000 + i)]) << i;
        ASSERT_EQ(right[i], ref[2 * (1000 + i) + 1]) << i;
    }
    ASSERT_EQ(imp->SetAudioFormat(0, 1, 0), S_OK);
    ASSERT_EQ(imp->SeekAudio(23990), S_OK);
    std::vector<int16_t> mono(20, 7);
    ASSERT_EQ(imp->GetAudio1(20, mono.data()), S_OK);
    EXPECT_EQ(mono[19], mono[10]);  // the end was reached at frame 24000
    EXPECT_EQ(imp->SetAudioFormat(0, 6, 1), E_INVALIDARG);
    imp->Close();
}

TEST(Mov7Audio, ResampledToTheRateAskedFor) {
    ScratchDir dir;
    const std::string path = MovieWithSound(
        dir, "aac.mov",
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.8 -ac 2 -c:a aac -b:a 128k");
    const std::vector<int16_t> ref = FfmpegSamples(path, dir / "", "-ar 48000");
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    INolImp* imp = clip.i.imp.get();
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    ASSERT_EQ(imp->SetAudioFormat(48000, 2, 1), S_OK);
    AudioInfo a{};
    ASSERT_EQ(imp->GetAudioInfo(&a), S_OK);
    EXPECT_EQ(a.samples_per_sec, 48000);
    EXPECT_EQ(a.length, 48000u);
    std::vector<int16_t> got = ReadInterleaved(imp, 48000);
    ASSERT_GE(ref.size(), 76000u);
    // The same decoder and resampler as ffmpeg: the sound lines up with ffmpeg's.
    double err = 0, sig = 0;
    for (size_t i = 4000; i < 76000; ++i) {
        err += double(got[i] - ref[i]) * (got[i] - ref[i]);
        sig += double(ref[i]) * ref[i];
    }
    EXPECT_GT(10 * std::log10(sig / std::max(err, 1.0)), 30.0);
}

// The peak of every `channels`-th sample from `first` on, in decibels below full scale.
double PeakDb(const std::vector<int16_t>& s, size_t channels, size_t first) {
    int peak = 1;
    for (size_t i = first; i < s.size(); i += channels) peak = std::max(peak, std::abs(int(s[i])));
    return 20 * std::log10(peak / 32768.0);
}

struct LevelCase {
    const char* name;
    int stored_channels;  // of the movie's AAC sound
    LONG asked_channels;  // of what the importer is asked to deliver
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }
class Mov7Level : public ::testing::TestWithParam<LevelCase> {};

// A tone in AAC keeps the level ffmpeg's own decode gives it: mono delivered as stereo is the
// mono signal on each side at its own level (it came 3 dB lower on each side), stereo of two
// equal channels delivered as mono is that channel (their mean, as the other importers make it;
// it came 3 dB louder), mono as mono and stereo as stereo are unchanged.
TEST_P(Mov7Level, AacToneKeepsFfmpegsLevel) {
    const LevelCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "tone.mp4";
    ASSERT_TRUE(Ffmpeg(Testsrc("32x32", "25") +
                       " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -t 1"
                       " -af volume=0.5 -ac " +
                       std::to_string(c.stored_channels) +
                       " -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k '" + path + "'"));
    const std::vector<int16_t> ref = FfmpegSamples(path, dir / "");
    ASSERT_GE(ref.size(), 40000u * size_t(c.stored_channels));
    const double want = PeakDb(ref, size_t(c.stored_channels), 0);
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    INolImp* imp = clip.i.imp.get();
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    ASSERT_EQ(imp->SetAudioFormat(48000, c.asked_channels, 1), S_OK);
    std::vector<int16_t> got(48000 * size_t(c.asked_channels));
    ASSERT_EQ(c.asked_channels == 2 ? imp->GetAudio2i(48000, got.data())
                                    : imp->GetAudio1(48000, got.data()),
              S_OK);
    for (LONG ch = 0; ch < c.asked_channels; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_NEAR(PeakDb(got, size_t(c.asked_channels), size_t(ch)), want, 0.1);
    }
    imp->Close();
}

INSTANTIATE_TEST_SUITE_P(Sound, Mov7Level,
                         ::testing::Values(LevelCase{"MonoAsStereo", 1, 2},
                                           LevelCase{"MonoAsMono", 1, 1},
                                           LevelCase{"StereoAsStereo", 2, 2},
                                           LevelCase{"StereoAsMono", 2, 1}),
                         ByName);

struct MixCase {
    const char* name;
    const char* second_disposition;
    bool mixed;
};
void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }
class Mov7Mix : public ::testing::TestWithParam<MixCase> {};

// Two sound tracks: the enabled ones are summed.
TEST_P(Mov7Mix, EnabledTracksAreSummed) {
    const MixCase& c = GetParam();
    ScratchDir dir;
    const std::string a = dir / "a.wav", b = dir / "b.wav", path = dir / "two.mov";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=48000:duration=0.8 -af volume=0.3 '" +
               a + "'"));
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i sine=frequency=700:sample_rate=48000:duration=0.8 -af volume=0.3 '" +
               b + "'"));
    ASSERT_TRUE(Ffmpeg(Testsrc("32x32", "25") + " -i '" + a + "' -i '" + b + "'" + " -t 1" +
                       " -map 0 -map 1 -map 2 -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le "
                       "-disposition:a:0 default -disposition:a:1 " +
                       c.second_disposition + " '" + path + "'"));
    const std::vector<int16_t> ra = FfmpegSamples(a, dir / ""), rb = FfmpegSamples(b, dir / "");
    ASSERT_EQ(ra.size(), 38400u);
    ASSERT_EQ(rb.size(), 38400u);
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    INolImp* imp = clip.i.imp.get();
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    ASSERT_EQ(imp->SetAudioFormat(0, 1, 1), S_OK);
    std::vector<int16_t> got(48000);
    ASSERT_EQ(imp->GetAudio1(48000, got.data()), S_OK);
    for (size_t i = 0; i < 38400; i += 7) {
        const int expected = ra[i] + (c.mixed ? rb[i] : 0);
        ASSERT_NEAR(got[i], expected, 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, Mov7Mix,
                         ::testing::Values(MixCase{"BothEnabled", "default", true},
                                           MixCase{"SecondDisabled", "0", false}),
                         ByName);

TEST(Mov7Audio, MovieWithoutSound) {
    ScratchDir dir;
    const std::string path = dir / "silent.mov";
    ASSERT_TRUE(Ffmpeg(Testsrc("32x32", "25") + Frames(3) + " -c:v rawvideo -pix_fmt uyvy422 '" +
                       path + "'"));
    OpenClip clip;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(path, PF_YUY2, &clip));
    ASSERT_EQ(clip.i.imp->OpenAudio(), S_OK);
    AudioInfo a{};
    ASSERT_EQ(clip.i.imp->GetAudioInfo(&a), S_OK);
    EXPECT_EQ(a.samples_per_sec, 0);
    EXPECT_EQ(a.channels, 0);
    // Asked for its sound (the movie given as the audio of an encode), it says that silence
    // takes its place.
    EXPECT_TRUE(clip.i.tracer->warnings.empty());
    EXPECT_EQ(clip.i.imp->SetAudioFormat(48000, 2, 1), S_OK);
    ASSERT_EQ(clip.i.tracer->warnings.size(), 1u);
    EXPECT_EQ(clip.i.tracer->warnings[0],
              "\"" + path + "\" has no sound that can be read: silence is delivered in its place.");
    // ... and delivers it, in every layout.
    std::vector<short> left(200, 7), right(100, 7);
    ASSERT_EQ(clip.i.imp->GetAudio2i(100, left.data()), S_OK);
    EXPECT_EQ(std::count(left.begin(), left.end(), 0), 200);
    std::fill(left.begin(), left.end(), short(7));
    ASSERT_EQ(clip.i.imp->GetAudio2(100, left.data(), right.data()), S_OK);
    EXPECT_EQ(std::count(left.begin(), left.begin() + 100, 0), 100);
    EXPECT_EQ(std::count(right.begin(), right.end(), 0), 100);
    EXPECT_EQ(clip.i.imp->SetAudioFormat(48000, 1, 0), S_OK);
    EXPECT_EQ(clip.i.tracer->warnings.size(), 1u);  // said once
}

// ---- Timecode ----

struct TimeCodeCase {
    const char* name;
    const char* rate;
    const char* timecode;
    LONG flags, time_scale, frame_duration;
    unsigned char frames_per_second;
    TimeCode tc;
    LONG frame_number;
};
void PrintTo(const TimeCodeCase& c, std::ostream* os) { *os << c.name; }
class Mov7TimeCode : public ::testing::TestWithParam<TimeCodeCase> {};

TEST_P(Mov7TimeCode, FirstTimeCodeTrack) {
    const TimeCodeCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / "tc.mov";
    ASSERT_TRUE(Ffmpeg(Testsrc("32x32", c.rate) + Frames(3) + " -c:v mjpeg -timecode '" +
                       c.timecode + "' '" + path + "'"));
    Importer i = ImporterFor(path);
    ComPtr<INolImp2> imp2 = As<INolImp2>(i.imp.get(), IID_INolImp2);
    VideoInfo v{};
    AudioInfo a{};
    TimeCodeD tcd{};
    TimeCode tc{};
    LONG frame = 0;
    ASSERT_EQ(imp2->GetFileInfo2(Bstr(path).get(), &v, &a, &tcd, &tc, &frame), S_OK)
        << i.tracer->AllErrors();
    EXPECT_EQ(v.width, 32);
    EXPECT_EQ(tcd.flags & 1, c.flags & 1);
    EXPECT_EQ(tcd.fTimeScale, c.time_scale);
    EXPECT_EQ(tcd.frameDuration, c.frame_duration);
    EXPECT_EQ(tcd.numFrames, c.frames_per_second);
    EXPECT_EQ(tc.h, c.tc.h);
    EXPECT_EQ(tc.m, c.tc.m);
    EXPECT_EQ(tc.s, c.tc.s);
    EXPECT_EQ(tc.f, c.tc.f);
    EXPECT_EQ(frame, c.frame_number);
}

INSTANTIATE_TEST_SUITE_P(Tracks, Mov7TimeCode,
                         ::testing::Values(TimeCodeCase{"OneHour25", "25", "01:00:00:00", 0, 12800,
                                                        512, 25, TimeCode{0, 0, 0, 1}, 90000},
                                           TimeCodeCase{"DropFrame", "30000/1001", "01:02:03;04", 1,
                                                        30000, 1001, 30, TimeCode{4, 3, 2, 1},
                                                        111582}),
                         ByName);

TEST(Mov7TimeCodeMissing, ZerosAndFailure) {
    ScratchDir dir;
    const std::string path = dir / "clip.mov";
    ASSERT_TRUE(Ffmpeg(Testsrc("32x32", "25") + Frames(2) + " -c:v mjpeg '" + path + "'"));
    Importer i = ImporterFor(path);
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    auto ex = As<INolImpEx>(i.imp.get(), IID_INolImpEx);
    TimeCodeD tcd{1, 2, 3, 4, {}};
    TimeCode tc{1, 2, 3, 4};
    LONG frame = 9;
    EXPECT_EQ(ex->GetInitialTimeCode(&tcd, &tc, &frame), E_FAIL);
    EXPECT_EQ(tcd.fTimeScale, 0);
    EXPECT_EQ(tc.h, 0);
    EXPECT_EQ(frame, 0);
}

// ---- Damaged files ----

// Sets every duration of the first "stts" box (sample-to-time table) of a movie to `delta`.
void PatchSampleDurations(std::vector<uint8_t>* file, uint32_t delta) {
    const char tag[] = {'s', 't', 't', 's'};
    auto at = std::search(file->begin(), file->end(), tag, tag + 4);
    ASSERT_NE(at, file->end());
    size_t p = size_t(at - file->begin()) + 8;
    const uint32_t entries = nolavi::Be32(file->data() + p);
    p += 4;
    for (uint32_t e = 0; e < entries; ++e, p += 8)
        for (int k = 0; k < 4; ++k) (*file)[p + 4 + size_t(k)] = uint8_t(delta >> (24 - 8 * k));
}

struct HostileCase {
    const char* name;
    const char* file;
    // Makes the damaged file from a good one (path of the good file, path of the damaged one).
    void (*damage)(const std::string& good, const std::string& bad);
    const char* encode;
    // The message at opening (of the movie or its video), or at reading when `when_reading`.
    const char* message;
    bool when_reading;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
class Mov7Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Mov7Hostile, RefusedWithAClearMessage) {
    const HostileCase& c = GetParam();
    ScratchDir dir;
    const std::string good = dir / (std::string("good.") + (std::strrchr(c.file, '.') + 1));
    const std::string bad = dir / c.file;
    ASSERT_TRUE(Ffmpeg(std::string(c.encode) + " '" + good + "'"));
    c.damage(good, bad);
    Importer i = ImporterFor(bad);
    HRESULT hr = Open(i.imp.get(), bad);
    if (SUCCEEDED(hr)) hr = i.imp->OpenVideo();
    if (c.when_reading) {
        ASSERT_EQ(hr, S_OK) << i.tracer->AllErrors();
        VideoInfo v{};
        ASSERT_EQ(i.imp->GetVideoInfo(&v), S_OK);
        std::vector<uint8_t> buf(FrameBytes(v));
        for (int k = 0; k < 100 && hr == S_OK; ++k) hr = i.imp->GetFrame(buf.data(), nullptr);
    }
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_NE(i.tracer->AllErrors().find(c.message), std::string::npos) << i.tracer->AllErrors();
    // What a file declares takes no memory before it is judged (frames of 16000 x 16000 pixels
    // took three buffers of 1 GB each).
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss / 1024, 1024) << "MiB at the peak";
    i.imp->Close();
}

void CutInHalf(const std::string& good, const std::string& bad) {
    std::vector<uint8_t> b = ReadBytes(good);
    b.resize(b.size() / 2);
    WriteBytes(bad, b);
}
void CutTail(const std::string& good, const std::string& bad) {
    std::vector<uint8_t> b = ReadBytes(good);
    b.resize(b.size() - 3000);
    WriteBytes(bad, b);
}
void ZeroDurations(const std::string& good, const std::string& bad) {
    std::vector<uint8_t> b = ReadBytes(good);
    PatchSampleDurations(&b, 0);
    WriteBytes(bad, b);
}
void ZeroFrameRateCode(const std::string& good, const std::string& bad) {
    std::vector<uint8_t> b = ReadBytes(good);
    const uint8_t seq[] = {0, 0, 1, 0xB3};
    for (auto at = std::search(b.begin(), b.end(), seq, seq + 4); at != b.end();
         at = std::search(at + 4, b.end(), seq, seq + 4))
        at[7] = uint8_t(at[7] & 0xF0);
    WriteBytes(bad, b);
}
// Gives the '2vuy' sample description and the track header of a raw movie another frame size.
void DeclareFrameSize(const std::string& good, const std::string& bad, uint16_t w, uint16_t h) {
    std::vector<uint8_t> b = ReadBytes(good);
    const char vuy[] = {'2', 'v', 'u', 'y'}, tkhd[] = {'t', 'k', 'h', 'd'};
    const auto entry = std::search(b.begin(), b.end(), vuy, vuy + 4);
    ASSERT_NE(entry, b.end());
    // After the format: reserved (6), reference index (2), version, revision, vendor, temporal
    // and spatial quality (16), then width and height (16 bits each).
    auto size = entry + 4 + 24;
    for (uint16_t v : {w, h}) {
        *size++ = uint8_t(v >> 8);
        *size++ = uint8_t(v);
    }
    const auto track = std::search(b.begin(), b.end(), tkhd, tkhd + 4);
    ASSERT_NE(track, b.end());
    const uint32_t box = nolavi::Be32(&*(track - 4));
    auto fixed = track - 4 + box - 8;  // width and height, 16.16 fixed point
    for (uint16_t v : {w, h}) {
        const uint8_t bytes[4] = {uint8_t(v >> 8), uint8_t(v), 0, 0};
        fixed = std::copy(bytes, bytes + 4, fixed);
    }
    WriteBytes(bad, b);
}
void HugeFrameSize(const std::string& good, const std::string& bad) {
    DeclareFrameSize(good, bad, 16000, 16000);
}
void LargerFrameSize(const std::string& good, const std::string& bad) {
    DeclareFrameSize(good, bad, 8000, 4000);
}
void NotAMovie(const std::string&, const std::string& bad) {
    const std::string text = "This is a text file, not a movie.\n";
    WriteBytes(bad, std::vector<uint8_t>(text.begin(), text.end()));
}
void FewBytes(const std::string&, const std::string& bad) {
    WriteBytes(bad, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
}
void AudioOnly(const std::string& good, const std::string& bad) {
    std::rename(good.c_str(), bad.c_str());
}

constexpr const char* kRawMov =
    "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 -c:v rawvideo -pix_fmt uyvy422";

INSTANTIATE_TEST_SUITE_P(
    Files, Mov7Hostile,
    ::testing::Values(
        HostileCase{"TruncatedIndexAtEnd", "cut.mov", CutInHalf, kRawMov,
                    "\") failed: -2048: the file is cut short: its \"mdat\" atom ends at byte ",
                    false},
        HostileCase{"TruncatedData", "cut.mov", CutTail,
                    "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 -c:v rawvideo -pix_fmt "
                    "uyvy422 -movflags faststart",
                    "The stored frame is too short (3144 bytes for 64 x 48 pixels).", true},
        HostileCase{"ZeroDurations", "zero.mov", ZeroDurations, kRawMov,
                    "GetMediaSampleCount() failed : error = -2010", false},
        HostileCase{"ZeroFrameRateCode", "zero.mpv", ZeroFrameRateCode,
                    "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6 -c:v mpeg2video -f "
                    "mpeg2video",
                    "Invalid frame rate index: 0", false},
        HostileCase{"NotAMovie", "text.mov", NotAMovie, kRawMov,
                    "\") failed: -2048: the file is damaged or is not a movie", false},
        HostileCase{"FewerBytesThanAnAtomHeader", "five.mov", FewBytes, kRawMov,
                    "\") failed: -2048: the file is too short to be a movie", false},
        // A file of 1 KB that declares frames of 16000 x 16000 pixels, or of 8000 x 4000 pixels
        // over samples of 256 bytes.
        HostileCase{"HugeDeclaredFrameSize", "huge.mov", HugeFrameSize,
                    "-f lavfi -i testsrc=size=16x8:rate=25 -frames:v 1 -c:v rawvideo -pix_fmt "
                    "uyvy422",
                    "The video frame size 16000 x 16000 is not supported", false},
        HostileCase{"DeclaredFrameSizeLargerThanTheSamples", "large.mov", LargerFrameSize,
                    "-f lavfi -i testsrc=size=16x8:rate=25 -frames:v 1 -c:v rawvideo -pix_fmt "
                    "uyvy422",
                    "The stored frames are smaller than their declared size: the first holds 256 "
                    "bytes, where 8000 x 4000 pixels of '2vuy' take 64000000.",
                    false},
        HostileCase{"NoVideoTrack", "sound.mp4", AudioOnly,
                    "-f lavfi -i sine=duration=0.2 -c:a aac",
                    "Could not find a video track in the movie.", false}),
    ByName);

// The stored bytes of video sample `index` (decode order) as ffprobe lists them: file position
// and size.
std::pair<size_t, size_t> SamplePlace(const std::string& path, int index, const ScratchDir& dir) {
    const std::string list = dir / "packets.csv";
    EXPECT_TRUE(
        Run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of "
            "csv=p=0 -o '" +
            list + "' '" + path + "'"));
    std::ifstream in(list);
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i != index) continue;
        size_t size = 0, pos = 0;
        // ffprobe writes the fields in its own order: size, then position.
        EXPECT_EQ(std::sscanf(line.c_str(), "%zu,%zu", &size, &pos), 2) << line;
        return {pos, size};
    }
    ADD_FAILURE() << "no sample " << index;
    return {0, 0};
}

// One sample that the codec cannot decode costs one frame: the frame before it is shown in its
// place, a warning names it, and every other frame is read as from the undamaged movie.
TEST(Mov7Hostile, UndecodableSampleIsReplacedByTheFrameBefore) {
    ScratchDir dir;
    const std::string good = dir / "good.mp4", bad = dir / "bad.mp4";
    ASSERT_TRUE(Ffmpeg(Testsrc("64x48", "25") + Frames(20) +
                       " -c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p '" + good + "'"));
    // Sample 9: the last P picture before the key frame at 10, which no other picture needs.
    const auto [pos, size] = SamplePlace(good, 9, dir);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> b = ReadBytes(good);
    std::fill(b.begin() + ptrdiff_t(pos), b.begin() + ptrdiff_t(pos + size), 0);
    WriteBytes(bad, b);

    OpenClip clean, damaged;
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(good, PF_YUY2, &clean));
    ASSERT_NO_FATAL_FAILURE(OpenClipVideo(bad, PF_YUY2, &damaged));
    const auto want = AllFrames(clean.i.imp.get(), clean.v);
    const auto got = AllFrames(damaged.i.imp.get(), damaged.v);
    ASSERT_EQ(want.size(), 20u);
    ASSERT_EQ(got.size(), 20u);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_TRUE(got[k] == want[k == 9 ? 8 : k]) << "frame " << k;
    ASSERT_EQ(damaged.i.tracer->warnings.size(), 1u) << damaged.i.tracer->AllErrors();
    EXPECT_NE(damaged.i.tracer->warnings[0].find("The frame at 0.360 s (stored sample 10)"),
              std::string::npos)
        << damaged.i.tracer->warnings[0];
    EXPECT_EQ(damaged.i.tracer->errors.size(), 1u);  // the warning alone
}

TEST(Mov7Hostile, MissingFileAndFileInfo) {
    ScratchDir dir;
    const std::string path = dir / "missing.mov";
    Importer i = ImporterFor(path);
    VideoInfo v{};
    AudioInfo a{};
    EXPECT_EQ(i.imp->GetFileInfo(Bstr(path).get(), &v, &a), E_FAIL);
    ASSERT_FALSE(i.tracer->errors.empty());
    EXPECT_EQ(i.tracer->errors[0], "NewMovieFromProperties(\"" + path + "\") failed: -43");
    EXPECT_EQ(i.imp->OpenVideo(), E_FAIL);
    LONG key = 0;
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(i.imp->GetFrame(buf.data(), &key), S_FALSE);
}

// ---- Registration ----

TEST(Mov7Registration, CreatedThroughTheImportersKeys) {
    for (const char* ext : {"mov", "dv", "dif", "mp4", "mpg", "mpv", "vob"}) {
        std::string text;
        ASSERT_EQ(
            RegGetString(HKEY_LOCAL_MACHINE, (std::string(kImporters) + ext).c_str(), "", &text),
            ERROR_SUCCESS)
            << ext;
        EXPECT_EQ(text, "{F48880A9-28E5-4F30-9D15-8769BDAC5405}") << ext;
    }
    ComPtr<INolImp> imp;
    ASSERT_EQ(CoCreateInstance(CLSID_CNolMov7, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp,
                               imp.put_void()),
              S_OK);
    for (const IID* iid : {&IID_INolImp2, &IID_INolImpEx, &IID_INolImpEx2, &IID_INolImpEx3}) {
        ComPtr<IUnknown> x;
        EXPECT_EQ(imp->QueryInterface(*iid, x.put_void()), S_OK);
    }
    CLSID byprog{}, independent{};
    ASSERT_EQ(CLSIDFromProgID("NolImporter.NolMov7.1", &byprog), S_OK);
    ASSERT_EQ(CLSIDFromProgID("NolImporter.NolMov7", &independent), S_OK);
    EXPECT_TRUE(byprog == CLSID_CNolMov7);
    EXPECT_TRUE(independent == CLSID_CNolMov7);
    std::string description;
    ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(CLSID_CNolMov7)).c_str(),
                           "", &description),
              ERROR_SUCCESS);
    EXPECT_EQ(description, "CNolMov7 Object");
}

}  // namespace
