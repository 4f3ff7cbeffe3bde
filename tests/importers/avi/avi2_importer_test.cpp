// CNolAVI2 through the registry on ffmpeg-made files: uncompressed, Motion-JPEG, MPEG-4 Part 2
// (key-frame catch-up) and DV video against ffmpeg's decode; the frame map; PCM, MP3 and AC-3
// sound; and the sound of interleaved DV frames against ffmpeg's decode of the same frames.

#include <gtest/gtest.h>

#include <algorithm>

#include "AviImporters.h"
#include "avi_test_support.h"
#include "platform/registry.h"

using namespace avitest;

namespace {

// The counterpart of the helper in the CNolAVI1 tests. Both sit in unnamed namespaces, as do the
// two VideoCase types, so the equal names do not clash.
Importer Create() { return CreateImporter(CLSID_CNolAVI2); }

// Only the input and the frame count. A test appends its encoder options and the quoted output
// path, in that order, because ffmpeg applies output options to the file that follows them.
const char* kTestSource = "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 6";

struct VideoCase {
    const char* name;
    const char* encode;  // ffmpeg output options
    // What SetPixelFormat is given. For the raw YUY2 and RGB cases it differs on purpose from the
    // format that must come back.
    PixelFormat request;
    PixelFormat format;  // delivered
    ImageOrigin origin;
    const char* ffmpeg_pix_fmt;  // how ffmpeg decodes for the comparison
    double min_psnr;             // 99: exact
};
// Makes gtest print the case's name in place of the raw bytes of the struct.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class AviVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(AviVideo, FramesMatchFfmpegDecode) {
    const VideoCase& c = GetParam();
    ScratchDir dir;
    std::string path = dir / "clip.avi";
    ASSERT_TRUE(Ffmpeg(std::string(kTestSource) + " " + c.encode + " '" + path + "'"));
    // Decoded by ffmpeg straight into the delivered layout, so that no conversion of the test's
    // own stands between the two pictures.
    std::vector<uint8_t> ref = FfmpegFrames(path, c.ffmpeg_pix_fmt, dir / "");

    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK) << i.tracer->AllErrors();
    // Has to come before OpenVideo, whose choice of format GetVideoInfo then reports.
    ASSERT_EQ(i.imp->SetPixelFormat(c.request), S_OK);
    ASSERT_EQ(i.imp->OpenVideo(), S_OK) << i.tracer->AllErrors();
    VideoInfo v{};
    ASSERT_EQ(i.imp->GetVideoInfo(&v), S_OK);
    EXPECT_EQ(v.format, c.format);
    EXPECT_EQ(v.origin, c.origin);
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 48);
    EXPECT_EQ(v.frate.num, 25u);
    EXPECT_EQ(v.frate.den, 1u);
    std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
    const size_t n = FrameBytes(v);
    ASSERT_EQ(frames.size(), 6u);
    // Shows that both sides agree on the bytes of a frame, padding included, before `ref` is
    // indexed by f * n.
    ASSERT_EQ(ref.size(), n * 6);
    for (size_t f = 0; f < frames.size(); ++f) {
        // A bottom-up picture is turned over row by row to match ffmpeg's top-down order.
        std::vector<uint8_t> got =
            c.origin == BottomLeft ? Flip(frames[f], size_t(v.step)) : frames[f];
        double psnr = Psnr(got.data(), ref.data() + f * n, n);
        EXPECT_GE(psnr, c.min_psnr) << "frame " << f;
    }
    i.imp->Close();
}

// The bounds follow the work done on the way. UYVY to YUY2 merely reorders the same samples and
// must be exact, while 4:2:0 has to gain chroma rows, where two converters may differ slightly.
// The MPEG-4 case has `-g 3 -bf 0`: a key frame at least every three frames and no B frames, so
// the frames between depend on the ones before them.
INSTANTIATE_TEST_SUITE_P(
    Formats, AviVideo,
    ::testing::Values(
        VideoCase{"Yuy2", "-c:v rawvideo -pix_fmt yuyv422", PF_RGB24, PF_YUY2, TopLeft, "yuyv422",
                  99},
        // ffmpeg stores BI_RGB top-down (a negative height).
        VideoCase{"Bgr24", "-c:v rawvideo -pix_fmt bgr24", PF_YUY2, PF_RGB24, TopLeft, "bgr24", 99},
        VideoCase{"Bgr32", "-c:v rawvideo -pix_fmt bgra", PF_YUY2, PF_RGB32, TopLeft, "bgra", 99},
        VideoCase{"UyvyToYuy2", "-c:v rawvideo -pix_fmt uyvy422", PF_YUY2, PF_YUY2, TopLeft,
                  "yuyv422", 99},
        VideoCase{"MjpegToYuy2", "-c:v mjpeg -q:v 2", PF_YUY2, PF_YUY2, TopLeft, "yuyv422", 45},
        VideoCase{"MjpegToRgb24", "-c:v mjpeg -q:v 2", PF_RGB24, PF_RGB24, BottomLeft, "bgr24", 40},
        VideoCase{"MjpegToRgb32", "-c:v mjpeg -q:v 2", PF_RGB32, PF_RGB32, BottomLeft, "bgr0", 40},
        VideoCase{"Mpeg4ToYuy2", "-c:v mpeg4 -q:v 2 -g 3 -bf 0", PF_YUY2, PF_YUY2, TopLeft,
                  "yuyv422", 45},
        // Stored planar 4:2:0, as ffmpeg writes raw video by default; each chroma order.
        VideoCase{"I420ToYuy2", "-c:v rawvideo -pix_fmt yuv420p", PF_YUY2, PF_YUY2, TopLeft,
                  "yuyv422", 40},
        VideoCase{"IyuvToYuy2", "-c:v rawvideo -pix_fmt yuv420p -vtag IYUV", PF_YUY2, PF_YUY2,
                  TopLeft, "yuyv422", 40},
        VideoCase{"Yv12ToYuy2", "-c:v rawvideo -pix_fmt yuv420p -vtag YV12", PF_YUY2, PF_YUY2,
                  TopLeft, "yuyv422", 40}),
    [](const auto& info) { return std::string(info.param.name); });

class Avi2Reordering : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(Avi2Reordering, FramesComeInDisplayOrder) {
    // Runs the helper that the CNolAVI1 tests use too, so both importers are held to the same
    // display order on the same clips.
    ExpectFramesInDisplayOrder(CLSID_CNolAVI2, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Clips, Avi2Reordering, ::testing::ValuesIn(kReorderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 25 fps source read at 30000/1001: output frame i shows the nearest source frame, and the
// repeats come from the cache.
TEST(AviFrameMap, RateConversionRepeatsFrames) {
    ScratchDir dir;
    std::string path = dir / "clip.avi";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=size=32x16:rate=25 -frames:v 12 -c:v rawvideo "
               "-pix_fmt yuyv422 '" +
               path + "'"));
    std::vector<uint8_t> ref = FfmpegFrames(path, "yuyv422", dir / "");
    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenVideo(), S_OK);
    // An unknown rate code is refused without harm to the open stream: the next call sets a valid
    // one and reading goes on.
    EXPECT_EQ(i.imp->SetFrameRate(6), E_INVALIDARG);
    ASSERT_EQ(i.imp->SetFrameRate(4), S_OK);
    VideoInfo v{};
    i.imp->GetVideoInfo(&v);
    const size_t n = FrameBytes(v);
    std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
    // The output ends when the last source frame has been delivered.
    size_t expected = 0;
    while ((expected * 25 * 1001 + 15000) / 30000 < 12) ++expected;
    // The count is 14: output 13 maps to 340325 / 30000 = 11, the last source frame, and output 14
    // would map to 12, which does not exist.
    ASSERT_EQ(frames.size(), expected);
    for (size_t k = 0; k < frames.size(); ++k) {
        // Rounds k * 25 * 1001 / 30000 to the nearest whole frame. Outputs 9 and 10 give 240225 /
        // 30000 and 265250 / 30000, both 8, so source 8 is shown twice.
        size_t src = (k * 25 * 1001 + 15000) / 30000;
        // The video is stored raw, so each output must equal its source byte for byte; a
        // neighbouring frame cannot pass as it might under a PSNR bound.
        EXPECT_TRUE(
            std::equal(frames[k].begin(), frames[k].end(), ref.begin() + ptrdiff_t(src * n)))
            << "output " << k << " source " << src;
    }
    ExpectSeeksIntoRepeatsMatch(i.imp.get(), v, frames,
                                [](size_t k) -> size_t { return (k * 25 * 1001 + 15000) / 30000; });
    // Identity again, and SeekVideo lands where sequential reading does.
    ASSERT_EQ(i.imp->SetFrameRate(0), S_OK);
    // Under the earlier map output 7 showed source 6, so getting source 7 here proves that rate 0
    // took effect.
    std::vector<uint8_t> buf(n);
    ASSERT_EQ(i.imp->SeekVideo(7, buf.data()), S_OK);
    // Starts at 0, so the 1 checked below must come from GetFrame. In this uncompressed clip the
    // frame is reported as a key frame.
    LONG key = 0;
    ASSERT_EQ(i.imp->GetFrame(buf.data(), &key), S_OK);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), ref.begin() + ptrdiff_t(7 * n)));
    EXPECT_EQ(key, 1);
}

// 29.97 fps MPEG-4 Part 2 with P frames read at 24 fps: skipped frames are reached by decoding
// from the last key frame.
TEST(AviFrameMap, SkippedCompressedFramesAreCaughtUp) {
    ScratchDir dir;
    std::string path = dir / "clip.avi";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 15 -c:v mpeg4 "
               "-q:v 2 -g 10 -bf 0 -pix_fmt yuv420p '" +
               path + "'"));
    std::vector<uint8_t> ref = FfmpegFrames(path, "yuyv422", dir / "");
    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenVideo(), S_OK) << i.tracer->AllErrors();
    // Has the 29.97 fps stream read at 24 fps, so some source frames are not shown. They must
    // still be decoded, because the P frames after them are built on them.
    ASSERT_EQ(i.imp->SetFrameRate(2), S_OK);
    VideoInfo v{};
    i.imp->GetVideoInfo(&v);
    const size_t n = FrameBytes(v);
    std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
    ASSERT_GE(frames.size(), 11u);
    for (size_t k = 0; k < frames.size(); ++k) {
        // Rounds k * 30000 / 24024 to the nearest source frame, with 12012 as the half. Output 2
        // gives 72012 / 24024 = 2 and output 3 gives 102012 / 24024 = 4, so source 3 is passed
        // over. The limit of 14 keeps the index inside the 15 reference frames should one more
        // output be delivered.
        size_t src = std::min<size_t>((k * 30000 * 1 + 1001 * 24 / 2) / (1001 * 24), 14);
        EXPECT_GE(Psnr(frames[k].data(), ref.data() + src * n, n), 45) << k;
    }
    // Random access lands on the right frame too.
    std::vector<uint8_t> buf(n);
    ComPtr<INolImpEx2> ex2;
    ASSERT_EQ(i.imp->QueryInterface(IID_INolImpEx2, ex2.put_void()), S_OK);
    FrameInfo info{};
    // The index counts source frames and ignores the 24 fps map. Source 8 makes that visible:
    // outputs 6 and 7 show sources 7 and 9, so sequential reading did not deliver it at all, and
    // output 8 shows source 10.
    ASSERT_EQ(ex2->GetFrameByIndex(8, buf.data(), &info), S_OK);
    EXPECT_GE(Psnr(buf.data(), ref.data() + 8 * n, n), 45);
    // The time is also on the source's own clock: 8 * 1001 / 30000 s, about 0.267 s.
    EXPECT_EQ(info.time, 8 * 1001);
    EXPECT_EQ(info.scale, 30000);
    // There are 15 source frames, so 15 is the first index past the end: S_FALSE, not a failure
    // code.
    EXPECT_EQ(ex2->GetFrameByIndex(15, buf.data(), &info), S_FALSE);
}

// "dvsd" goes through the DV chain, which delivers YUY2 (or RGB24 on request) whatever else is
// asked for.
TEST(AviDv, Type2VideoThroughTheDvChain) {
    ScratchDir dir;
    std::string path = dir / "dv.avi";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=size=720x480:rate=30000/1001,trim=end_frame=3 -f lavfi "
               "-i sine=frequency=1000:sample_rate=48000:duration=0.1001 "
               "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 '" +
               path + "'"));
    std::vector<uint8_t> ref = FfmpegFrames(path, "yuyv422", dir / "");
    // A new importer for each request, so no format choice carries over. RGB32 is the case where
    // the request is not met and YUY2 comes instead.
    for (PixelFormat request : {PF_YUY2, PF_RGB32, PF_RGB24}) {
        Importer i = Create();
        ASSERT_EQ(Open(i.imp.get(), path), S_OK);
        ASSERT_EQ(i.imp->SetPixelFormat(request), S_OK);
        ASSERT_EQ(i.imp->OpenVideo(), S_OK) << i.tracer->AllErrors();
        VideoInfo v{};
        i.imp->GetVideoInfo(&v);
        EXPECT_EQ(v.format, request == PF_RGB24 ? PF_RGB24 : PF_YUY2);
        EXPECT_EQ(v.origin, TopLeft);
        // `fcc1` still names the codec stored in the file, although the frames handed out are
        // uncompressed.
        EXPECT_EQ(v.fcc1, FourCC("dvsd"));
        std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
        ASSERT_EQ(frames.size(), 3u);
        // The reference is yuyv422, so just the YUY2 deliveries can be compared with it; for RGB24
        // the format and the frame count are checked.
        if (request != PF_RGB24) {
            const size_t n = FrameBytes(v);
            for (size_t f = 0; f < 3; ++f)
                EXPECT_GE(Psnr(frames[f].data(), ref.data() + f * n, n), 45) << f;
        }
    }
}

TEST(AviRefusal, MessagesReachTheTracer) {
    ScratchDir dir;
    Importer i = Create();
    // The Win32 error is passed on as an HRESULT, where CNolAVI1 gives a plain E_FAIL for a
    // missing file. Callers can tell the cause from the code.
    EXPECT_EQ(Open(i.imp.get(), dir / "missing.avi"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(i.tracer->errors.size(), 1u);
    // rfind with position 0 can match just at the start, so this tests the beginning of the
    // message and leaves the path after it open. The "(2)" looked for next is
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(i.tracer->errors[0].rfind("CreateFile(\"", 0), 0u);
    EXPECT_NE(i.tracer->errors[0].find("(2)"), std::string::npos);
    std::string junk = dir / "junk.avi";
    // One hundred equal bytes: the file exists and can be read but has no AVI header, so the
    // refusal comes from the parser and not from the system.
    WriteBytes(junk, std::vector<uint8_t>(100, 'x'));
    EXPECT_EQ(Open(i.imp.get(), junk), E_FAIL);
    EXPECT_EQ(i.tracer->errors.back(), "This is not an AVI file.");
    // The object opens another file after a failure.
    AviLayout s;
    // An 8 x 4 picture with 8 bits a pixel and compression 1, which is BI_RLE8. The container is
    // sound, so Open succeeds; the format is judged later, in OpenVideo.
    s.video_format = BitmapHeader(8, 4, 8, 1);
    s.frames = {Flat(32, 0)};
    std::string rle = dir / "rle.avi";
    WriteBytes(rle, BuildAvi(s));
    ASSERT_EQ(Open(i.imp.get(), rle), S_OK);
    EXPECT_EQ(i.imp->OpenVideo(), E_FAIL);
    EXPECT_EQ(i.tracer->errors.back(), "BI_RLE8 is not supported.");
}

// Files whose headers lie or that end early are refused at OpenVideo with what is wrong.
struct DamagedCase {
    const char* name;
    // A function instead of the bytes themselves, so a file is built when its test runs and not
    // while the parameters are being registered.
    std::vector<uint8_t> (*make)();
    const char* message;
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
class AviDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(AviDamaged, RefusedAtOpenVideoWithTheCause) {
    ScratchDir dir;
    const std::string path = dir / "damaged.avi";
    WriteBytes(path, GetParam().make());
    Importer i = Create();
    // Open must accept these files. The damage is found when the video stream is set up, and the
    // caller learns the cause from the tracer.
    ASSERT_EQ(Open(i.imp.get(), path), S_OK) << i.tracer->AllErrors();
    EXPECT_TRUE(FAILED(i.imp->OpenVideo()));
    // Searches the collected errors for the text, so further messages before or after it do not
    // break the test.
    EXPECT_NE(i.tracer->AllErrors().find(GetParam().message), std::string::npos)
        << i.tracer->AllErrors();
}

// Raw UYVY frames said to be 8000 x 4000 (64 MB each) stored in chunks of 6 KB.
std::vector<uint8_t> LyingFrameSize() {
    AviLayout s;
    // 8000 * 4000 pixels at 2 bytes are 64000000 bytes a frame, while each chunk holds 6144. Both
    // numbers appear in the expected message, which has to name the size that was claimed and the
    // largest that is there.
    s.video_format = BitmapHeader(8000, 4000, 16, FourCC("UYVY"));
    s.frames = {Flat(6144, 1), Flat(6144, 2), Flat(6144, 3)};
    return BuildAvi(s);
}

// An "idx1" index of which the file holds only the first few entries.
std::vector<uint8_t> CutInsideTheIndex() {
    AviLayout s;
    s.frames = {Flat(96, 1), Flat(96, 2), Flat(96, 3), Flat(96, 4)};
    std::vector<uint8_t> file = BuildAvi(s);
    const char tag[] = {'i', 'd', 'x', '1'};
    const auto at = std::search(file.begin(), file.end(), tag, tag + 4);
    // Keeps the tag and size (8 bytes), one whole 16-byte entry and 5 bytes of the next. The size
    // field still promises the full index, so the shortfall can be seen from the file's length
    // alone.
    file.resize(size_t(at - file.begin()) + 8 + 16 + 5);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AviDamaged,
    ::testing::Values(
        DamagedCase{"FrameSizeLargerThanTheChunks", LyingFrameSize,
                    "The video chunks hold at most 6144 bytes, where a 8000 x 4000 frame of UYVY "
                    "takes 64000000: the file's frame size is wrong."},
        DamagedCase{"CutInsideTheIndex", CutInsideTheIndex,
                    "The file ends inside its index (\"idx1\"): it is cut or damaged."}),
    [](const auto& info) { return std::string(info.param.name); });

// A chunk the decompressor cannot decode costs one frame: the frame before it is shown in its
// place with a warning that names it, and the read goes on.
TEST(AviDamagedFrames, UndecodableChunkShowsTheFrameBefore) {
    ScratchDir dir;
    const std::string good = dir / "good.avi";
    ASSERT_TRUE(Ffmpeg(std::string(kTestSource) + " -c:v mjpeg -q:v 2 '" + good + "'"));
    std::vector<uint8_t> file = ReadBytes(good);
    // The fourth frame's chunk ("00dc" in the "movi" list) keeps its size but loses its data.
    const char movi[] = {'m', 'o', 'v', 'i'}, tag[] = {'0', '0', 'd', 'c'};
    auto at = std::search(file.begin(), file.end(), movi, movi + 4);
    // The first pass starts behind the "movi" tag and each later one behind the previous match, so
    // the fourth match is frame 3 counted from 0. Starting at "movi" avoids matches in the
    // headers.
    for (int k = 0; k < 4; ++k) at = std::search(at + 4, file.end(), tag, tag + 4);
    ASSERT_NE(at, file.end());
    // The chunk's size field, little-endian, directly after its tag; the data begins at `at + 8`.
    const uint32_t size = uint32_t(at[4]) | (uint32_t(at[5]) << 8) | (uint32_t(at[6]) << 16) |
                          (uint32_t(at[7]) << 24);
    // Overwriting in place keeps every later chunk at its old offset, so the index still fits and
    // frame 3 is the one thing that changes.
    std::fill(at + 8, at + 8 + size, uint8_t(0));
    const std::string bad = dir / "bad.avi";
    WriteBytes(bad, file);

    std::vector<std::vector<uint8_t>> want, got;
    Importer i = Create();
    // One importer reads both files, which is why it is closed at the end of each pass. The intact
    // file is read first and gives the expected frames, so the comparison is byte for byte and
    // needs no ffmpeg decode.
    for (const std::string& path : {good, bad}) {
        ASSERT_EQ(Open(i.imp.get(), path), S_OK);
        ASSERT_EQ(i.imp->OpenVideo(), S_OK) << i.tracer->AllErrors();
        VideoInfo v{};
        i.imp->GetVideoInfo(&v);
        (path == good ? want : got) = AllFrames(i.imp.get(), v);
        i.imp->Close();
    }
    ASSERT_EQ(want.size(), 6u);
    ASSERT_EQ(got.size(), 6u);
    // Frame 3 must equal the intact file's frame 2. Frames 4 and 5 must be right again, since a
    // Motion-JPEG frame does not depend on the ones before it.
    for (size_t k = 0; k < 6; ++k) EXPECT_TRUE(got[k] == want[k == 3 ? 2 : k]) << "frame " << k;
    // Exactly one warning over both reads: the intact file causes none and the bad chunk is
    // reported once. Frame 3 at 25 fps lies at 3 / 25 = 0.120 s.
    ASSERT_EQ(i.tracer->warnings.size(), 1u) << i.tracer->AllErrors();
    EXPECT_EQ(i.tracer->warnings[0].rfind("Frame 3 (at 0.120 s) could not be decoded", 0), 0u)
        << i.tracer->warnings[0];
}

// The frames behind 4 GiB of a sparse OpenDML file.
TEST(AviLarge, OpenDmlFileOver4GiB) {
    ScratchDir dir;
    AviLayout s;
    s.index = AviIndexKind::kOpenDml;
    s.video_format = BitmapHeader(8, 4, 24, 0);
    // The frames near the start of the file hold the values 1 and 2, unlike those written far out
    // below. An importer that took these would therefore fail the last two checks.
    s.frames = {Flat(96, 1), Flat(96, 2)};
    std::vector<uint8_t> file = BuildAvi(s);
    // Point the super index at a standard index 5 GiB into the file.
    const uint64_t far = uint64_t(5) << 30;
    size_t indx = 0;
    // Finds the tag of the super index and steps over tag and size, so that `indx` is the start of
    // its data. It stays 0 when the tag is missing, which the ASSERT after the loop catches before
    // the file is patched.
    for (size_t p = 0; p + 4 < file.size(); ++p)
        if (std::equal(file.begin() + ptrdiff_t(p), file.begin() + ptrdiff_t(p + 4), "indx")) {
            indx = p + 8;
            break;
        }
    ASSERT_NE(indx, 0u);
    // The index header takes 24 bytes, so this is the first entry's 64-bit offset, written with
    // the lowest byte first. The rest of the entry stays as BuildAvi wrote it.
    for (int b = 0; b < 8; ++b) file[indx + 24 + b] = uint8_t(far >> (8 * b));
    std::string path = dir / "big.avi";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::vector<uint8_t> ix;
    PutTag(ix, "ix00");
    // 24 bytes of header and two entries of 8 bytes each. The fields below have to add up to this:
    // 2 + 1 + 1 + 4 + 4 + 8 + 4 = 24.
    PutLe32(ix, 24 + 16);
    PutLe16(ix, 2);
    ix.push_back(0);
    ix.push_back(1);
    PutLe32(ix, 2);
    PutTag(ix, "00db");
    // The base that the entries count from. Their own offsets have 32 bits, so frames beyond 4 GiB
    // can be reached just by adding this 64-bit value.
    PutLe64(ix, far);
    PutLe32(ix, 0);
    for (uint32_t k = 0; k < 2; ++k) {
        // An entry points at the chunk's data, not its header, hence the 8. Chunks follow each
        // other at 8 + 96 = 104 bytes, so the two offsets are 1032 and 1136 from the base.
        PutLe32(ix, 1024 + 8 + k * 104);
        PutLe32(ix, 96);
    }
    // fseeko takes an off_t, so the target may exceed a 32-bit long. Seeking past the end and
    // writing there leaves a hole, which file systems with sparse files do not store.
    fseeko(f, off_t(far), SEEK_SET);
    std::fwrite(ix.data(), 1, ix.size(), f);
    for (uint32_t k = 0; k < 2; ++k) {
        std::vector<uint8_t> chunk;
        PutChunk(chunk, "00db", Flat(96, uint8_t(0xA0 + k)));
        fseeko(f, off_t(far + 1024 + k * 104), SEEK_SET);
        std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    std::fclose(f);

    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenVideo(), S_OK) << i.tracer->AllErrors();
    VideoInfo v{};
    i.imp->GetVideoInfo(&v);
    std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Flat(96, 0xA0));
    EXPECT_EQ(frames[1], Flat(96, 0xA1));
}

// ---- Audio ----

std::vector<int16_t> ReadInterleaved(INolImp* imp, uint32_t frames, uint32_t piece = 1000) {
    std::vector<int16_t> out(size_t(frames) * 2);
    for (uint32_t at = 0; at < frames; at += piece) {
        uint32_t n = std::min(piece, frames - at);
        EXPECT_EQ(imp->GetAudio2i(LONG(n), out.data() + 2 * size_t(at)), S_OK);
    }
    return out;
}

struct AudioCase {
    const char* name;
    const char* encode;
    int channels;
    // 0 asks for identical samples, which the cases below demand of MP3 and AC-3 as well as of
    // PCM.
    int max_difference;  // per sample, against ffmpeg's decode
};
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class AviAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AviAudio, SamplesMatchFfmpegDecode) {
    const AudioCase& c = GetParam();
    ScratchDir dir;
    std::string path = dir / "clip.avi";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=size=32x16:rate=25 -f lavfi "
               "-i sine=frequency=440:sample_rate=48000 -t 1 -c:v rawvideo "
               "-pix_fmt yuyv422 -ac " +
               std::to_string(c.channels) + " " + c.encode + " '" + path + "'"));
    std::vector<int16_t> ref = FfmpegSamples(path, dir / "");
    const size_t frames = ref.size() / size_t(c.channels);
    // Guards against an empty or shortened reference, with which the comparison would pass without
    // proving anything. One second should be near 48000 frames.
    ASSERT_GT(frames, 40000u);

    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenAudio(), S_OK) << i.tracer->AllErrors();
    AudioInfo ai{};
    ASSERT_EQ(i.imp->GetAudioInfo(&ai), S_OK);
    EXPECT_EQ(ai.samples_per_sec, 48000);
    EXPECT_EQ(ai.channels, c.channels);
    // The stream's own rate, so no resampling comes between the decoder and the comparison.
    ASSERT_EQ(i.imp->SetAudioFormat(48000, 2, 1), S_OK);
    std::vector<int16_t> got = ReadInterleaved(i.imp.get(), uint32_t(frames));
    int worst = 0;
    for (size_t k = 0; k < frames; ++k) {
        // For a mono clip `c.channels - 1` is 0, so both sides are compared with the same sample:
        // the single channel must be delivered left and right alike.
        int l = ref[k * c.channels], r = ref[k * c.channels + (c.channels - 1)];
        worst = std::max({worst, std::abs(got[2 * k] - l), std::abs(got[2 * k + 1] - r)});
    }
    EXPECT_LE(worst, c.max_difference);
    // Runs just when the bound was exceeded, to name the first differing left sample; the worst
    // difference alone does not say where the trouble starts.
    for (size_t k = 0; k < frames && worst > c.max_difference; ++k) {
        if (got[2 * k] != ref[k * c.channels]) {
            ADD_FAILURE() << "first difference at " << k << ": " << got[2 * k] << " "
                          << ref[k * c.channels] << " of " << frames;
            break;
        }
    }
    // Past the end the last frame repeats.
    std::vector<int16_t> tail = ReadInterleaved(i.imp.get(), 3000);
    EXPECT_EQ(tail[2 * 2999], tail[2 * 2998]);
    // A seek into the middle continues exactly there.
    ASSERT_EQ(i.imp->SeekAudio(12345), S_OK);
    std::vector<int16_t> after = ReadInterleaved(i.imp.get(), 100);
    for (size_t k = 0; k < 100; ++k) EXPECT_EQ(after[2 * k], got[2 * (12345 + k)]) << k;
    // Planar and mono deliveries of the same frames.
    ASSERT_EQ(i.imp->RewindAudio(), S_OK);
    std::vector<int16_t> left(1000), right(1000), mono(1000);
    ASSERT_EQ(i.imp->GetAudio2(1000, left.data(), right.data()), S_OK);
    ASSERT_EQ(i.imp->RewindAudio(), S_OK);
    ASSERT_EQ(i.imp->GetAudio1(1000, mono.data()), S_OK);
    for (size_t k = 0; k < 1000; ++k) {
        EXPECT_EQ(left[k], got[2 * k]);
        EXPECT_EQ(right[k], got[2 * k + 1]);
        // Mono is the mean of both sides. The sum is formed as int, so two loud samples do not
        // overflow 16 bits, and the division cuts towards zero: -3 and -4 give -3. A mono clip
        // must come back unchanged.
        EXPECT_EQ(mono[k],
                  c.channels == 2 ? int16_t((got[2 * k] + got[2 * k + 1]) / 2) : got[2 * k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AviAudio,
                         ::testing::Values(AudioCase{"PcmStereo", "-c:a pcm_s16le", 2, 0},
                                           AudioCase{"PcmMono", "-c:a pcm_s16le", 1, 0},
                                           AudioCase{"Mp3", "-c:a libmp3lame -b:a 128k", 2, 0},
                                           AudioCase{"Ac3", "-c:a ac3 -b:a 192k", 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AviAudioRules, FormatRequestsAndSilentLead) {
    AviLayout s;
    s.frames = {Flat(96, 1)};
    s.audio_format = WaveFormat(1, 2, 48000, 16);
    s.audio_rate = 48000;
    // The stream starts 100 samples late. The importer has to put that gap in front as silence, or
    // the sound would run ahead of the picture.
    s.audio_start = 100;
    std::vector<uint8_t> chunk;
    for (int k = 0; k < 50; ++k) {
        PutLe16(chunk, uint32_t(1000 + k));
        // The negative value is wrapped to unsigned, and its low 16 bits are the same sample in
        // two's complement. Opposite signs left and right would expose swapped channels.
        PutLe16(chunk, uint32_t(-1000 - k));
    }
    s.audio_chunks = {chunk};
    ScratchDir dir;
    std::string path = dir / "lead.avi";
    WriteBytes(path, BuildAvi(s));
    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenAudio(), S_OK);
    EXPECT_EQ(i.imp->SetAudioFormat(0, 2, 1), S_OK);
    // A rate that cannot be delivered is refused, and the valid request after it still succeeds.
    EXPECT_EQ(i.imp->SetAudioFormat(96000, 2, 1), E_INVALIDARG);
    EXPECT_EQ(i.imp->SetAudioFormat(48000, 2, 1), S_OK);
    // Pieces of 7 do not line up with the borders: one call covers samples 98 to 104, across the
    // start of the sound at 100, and another covers 147 to 153, across its end at 150.
    std::vector<int16_t> got = ReadInterleaved(i.imp.get(), 160, 7);
    for (int k = 0; k < 100; ++k) EXPECT_EQ(got[2 * k], 0) << k;
    for (int k = 0; k < 50; ++k) {
        EXPECT_EQ(got[2 * (100 + k)], 1000 + k);
        EXPECT_EQ(got[2 * (100 + k) + 1], -1000 - k);
    }
    // Behind the 50 stored samples the last one, 1000 + 49, is repeated.
    for (int k = 150; k < 160; ++k) EXPECT_EQ(got[2 * k], 1049);
    // A seek into the lead continues with the rest of the silence.
    ASSERT_EQ(i.imp->SeekAudio(98), S_OK);
    got = ReadInterleaved(i.imp.get(), 3);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[2], 0);
    EXPECT_EQ(got[4], 1000);
    i.imp->Close();

    // No audio stream.
    s.audio_format.clear();
    s.audio_chunks.clear();
    WriteBytes(path, BuildAvi(s));
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    // No sound is a success code here, so a caller has to test for S_FALSE itself. Asking for an
    // output format afterwards is an error, as there is no stream to apply it to.
    EXPECT_EQ(i.imp->OpenAudio(), S_FALSE);
    EXPECT_EQ(i.imp->SetAudioFormat(44100, 2, 1), E_UNEXPECTED);
}

// Resampling through NolSfc: the output has the requested rate's number of frames.
TEST(AviAudioRules, ResamplesOnRequest) {
    ScratchDir dir;
    std::string path = dir / "clip.avi";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=size=32x16:rate=25 -f lavfi "
               "-i sine=frequency=440:sample_rate=48000 -t 1 -c:v rawvideo "
               "-pix_fmt yuyv422 -c:a pcm_s16le -ac 2 '" +
               path + "'"));
    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenAudio(), S_OK);
    ASSERT_EQ(i.imp->SetAudioFormat(44100, 2, 1), S_OK);
    std::vector<int16_t> got = ReadInterleaved(i.imp.get(), 44100);
    // A 440 Hz sine at 44.1 kHz: about 100.2 samples a period; count the rising zero crossings.
    int crossings = 0;
    // Adds 1 whenever the left channel goes from below zero to zero or above, which a sine does
    // once a period.
    for (size_t k = 1; k < 44100; ++k) crossings += got[2 * (k - 1)] < 0 && got[2 * k] >= 0;
    // One second of output holds 440 periods, give or take one at the ends. Had the 48 kHz samples
    // been passed through unchanged, 44100 of them would hold about 404, well outside the
    // tolerance.
    EXPECT_NEAR(crossings, 440, 2);
}

// The "avi" key and the ProgID must both name CNolAVI2, and the created object must offer the
// extended interfaces that the tests above ask for.
TEST(AviRegistration, CreatedThroughTheImportersKey) {
    std::string text;
    ASSERT_EQ(RegGetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\avi",
                           "", &text),
              ERROR_SUCCESS);
    CLSID clsid{};
    ASSERT_TRUE(GuidFromString(text, &clsid));
    EXPECT_TRUE(clsid == CLSID_CNolAVI2);
    CLSID byprog{};
    ASSERT_EQ(CLSIDFromProgID("NolImporter.NolAVI2", &byprog), S_OK);
    EXPECT_TRUE(byprog == CLSID_CNolAVI2);
    ComPtr<INolImp> imp;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp, imp.put_void()),
              S_OK);
    for (const IID* iid : {&IID_INolImpEx, &IID_INolImpEx2, &IID_INolImpEx3}) {
        ComPtr<IUnknown> ex;
        EXPECT_EQ(imp->QueryInterface(*iid, ex.put_void()), S_OK);
    }
}

}  // namespace

namespace {

// ffmpeg's raw DV frames (with their sound) wrapped into an interleaved ("iavs") AVI file.
struct DvFixture {
    std::string dv;   // the raw DV file
    std::string avi;  // the same frames as a type-1 AVI
    // The 120000-byte frames as finally written, after the 12-bit patch if there was one, so tests
    // can read header bytes from them.
    std::vector<std::vector<uint8_t>> frames;
};

// Lets ffmpeg write raw DV, cuts it into frames and wraps them unchanged as an AVI file. Each
// frame is given 0.035 s, a little over its real 1001 / 30000 s: four frames ask for 0.14 s where
// 0.1335 s would do. Callers must check the number of frames, since a failed encode shows up just
// there.
DvFixture MakeDv(const ScratchDir& dir, int frames, bool twelve_bit) {
    DvFixture f;
    f.dv = dir / "clip.dv";
    f.avi = dir / "clip.avi";
    // The DV muxer reports the sound it could not place after the last frame: its status is
    // not looked at, the frames are counted instead.
    Ffmpeg(
        "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi "
        "-i sine=frequency=500:sample_rate=48000 -t " +
        std::to_string(frames * 0.035) +
        " -c:v dvvideo -pix_fmt yuv411p -ac 2 -c:a pcm_s16le -f dv '" + f.dv + "'");
    std::vector<uint8_t> bytes = ReadBytes(f.dv);
    // A 525-line DV frame is 120000 bytes. The loop condition leaves out a partial frame at the
    // end of the file.
    for (size_t at = 0; at + 120000 <= bytes.size(); at += 120000) {
        std::vector<uint8_t> frame(bytes.begin() + ptrdiff_t(at),
                                   bytes.begin() + ptrdiff_t(at + 120000));
        // Two header bytes are changed and the sound data stays as it is, so the result is noise
        // of a known length. The low six bits of byte 4324 hold the samples beyond the minimum:
        // 1053 + 14 = 1067 a frame. The upper two bits of both bytes are kept.
        if (twelve_bit) {
            // The same bytes declared 32 kHz 12-bit sound, 1,053 + 14 samples a frame.
            frame[4324] = uint8_t((frame[4324] & 0xC0) | 14);
            frame[4327] = uint8_t((frame[4327] & 0xC0) | (2 << 3) | 1);
        }
        f.frames.push_back(frame);
    }
    // The raw file must get the same patch: it is what ffmpeg decodes for the reference, and the
    // AVI file is compared with it.
    if (twelve_bit) {
        std::vector<uint8_t> all;
        for (auto& fr : f.frames) all.insert(all.end(), fr.begin(), fr.end());
        WriteBytes(f.dv, all);
    }
    AviLayout s;
    // Picture and sound share one stream in this layout, so no sound format is set. The importer
    // has to learn the rate and the sample count from the DV frames.
    s.iavs = true;
    s.scale = 1001;
    s.rate = 30000;
    s.suggested = 120000;
    s.frames = f.frames;
    WriteBytes(f.avi, BuildAvi(s));
    return f;
}

// Type-1 DV: the sound of the frames equals ffmpeg's decode of the raw DV file (which turns
// error codes into zeros where the importer repeats the previous sample), and the picture
// comes through the DV chain.
TEST(AviDv, Type1SoundMatchesFfmpeg) {
    for (bool twelve_bit : {false, true}) {
        SCOPED_TRACE(twelve_bit ? "12-bit 32 kHz" : "16-bit 48 kHz");
        ScratchDir dir;
        DvFixture f = MakeDv(dir, 4, twelve_bit);
        ASSERT_EQ(f.frames.size(), 4u);
        std::vector<int16_t> ref = FfmpegSamples(f.dv, dir / "", "-ac 2");
        Importer i = Create();
        ASSERT_EQ(Open(i.imp.get(), f.avi), S_OK) << i.tracer->AllErrors();
        ASSERT_EQ(i.imp->OpenAudio(), S_OK) << i.tracer->AllErrors();
        AudioInfo ai{};
        i.imp->GetAudioInfo(&ai);
        EXPECT_EQ(ai.samples_per_sec, twelve_bit ? 32000 : 48000);
        EXPECT_EQ(ai.channels, 2);
        const uint32_t n = uint32_t(ref.size() / 2);
        // Four 12-bit frames hold 4 * 1067 = 4268 samples a channel, the smaller of the two cases,
        // so 4000 shows that nearly everything was decoded.
        ASSERT_GT(n, 4000u);
        // 777 does not divide the samples of a frame, so calls run across frame borders.
        std::vector<int16_t> got = ReadInterleaved(i.imp.get(), n, 777);
        size_t concealed = 0;
        for (size_t k = 0; k < ref.size(); ++k) {
            if (got[k] == ref[k]) continue;
            // A difference is accepted just where ffmpeg wrote the zero it uses for an error code.
            // Such places are counted and must stay below one percent, so that a stream that is
            // mostly zeros cannot pass.
            EXPECT_EQ(ref[k], 0) << k;
            ++concealed;
        }
        EXPECT_LT(concealed, ref.size() / 100);
        // A seek lands on the frame whose start is nearest.
        const size_t frame0 = (twelve_bit ? 1053 : 1580) + (f.frames[0][4324] & 0x3F);
        ASSERT_EQ(i.imp->SeekAudio(LONG(frame0)), S_OK);
        std::vector<int16_t> after = ReadInterleaved(i.imp.get(), 10);
        for (size_t k = 0; k < 20; ++k) EXPECT_EQ(after[k], got[2 * frame0 + k]) << k;

        // Opened after the sound has been read and moved about, on the same object: the two sides
        // must not disturb each other's position in the shared stream.
        ASSERT_EQ(i.imp->OpenVideo(), S_OK) << i.tracer->AllErrors();
        VideoInfo v{};
        i.imp->GetVideoInfo(&v);
        EXPECT_EQ(v.width, 720);
        EXPECT_EQ(v.height, 480);
        std::vector<uint8_t> pic = FfmpegFrames(f.dv, "yuyv422", dir / "");
        std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_GE(Psnr(frames[0].data(), pic.data(), FrameBytes(v)), 45);
    }
}

}  // namespace

namespace {

// A compressed stream whose codec holds pictures back, with frames dropped when it was captured
// (empty chunks, one of them a key frame by its flags): each shows the picture before it again
// in its own place, read in order and taken by index.
TEST(AviStored, DroppedFramesOfADelayingCodecKeepTheirPlace) {
    ScratchDir dir;
    const std::string es = dir / "clip.m4v";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6 -c:v mpeg4 -bf 0 "
               "-q:v 2 -pix_fmt yuv420p -f m4v '" +
               es + "'"));
    const std::vector<uint8_t> ref = FfmpegFrames(es, "yuyv422", dir / "");
    // The stream cut into its pictures (the headers go with the first).
    const std::vector<uint8_t> bytes = ReadBytes(es);
    std::vector<size_t> starts;
    // Each picture starts with these four bytes. Their positions are the cutting points, and the
    // ASSERT below makes sure there is one for each of the six frames.
    for (size_t p = 0; p + 3 < bytes.size(); ++p)
        if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] == 0xB6)
            starts.push_back(p);
    ASSERT_EQ(starts.size(), 6u);
    // Moves the first cut back to the start of the file, so the headers the decoder needs stay
    // with picture 0. The file's size is added as a last cut, which lets picture 5 use starts[k +
    // 1] like the others.
    starts[0] = 0;
    starts.push_back(bytes.size());
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t k = 0; k < 6; ++k)
        pictures.emplace_back(bytes.begin() + ptrdiff_t(starts[k]),
                              bytes.begin() + ptrdiff_t(starts[k + 1]));
    AviLayout s;
    s.handler = "FMP4";
    s.video_format = BitmapHeader(64, 48, 24, FourCC("FMP4"));
    s.frames = {pictures[0], pictures[1], {},          pictures[2], pictures[3],
                {},          pictures[4], pictures[5], {}};
    // Frame 2 is flagged as a key frame but has no data. Decoding must not start there: reaching
    // frame 3 by index means going back to frame 0, the one real key picture.
    s.key = {true, false, true, false, false, false, false, false, false};
    const size_t shows[] = {0, 1, 1, 2, 3, 3, 4, 5, 5};  // the picture each frame shows
    const std::string path = dir / "dropped.avi";
    WriteBytes(path, BuildAvi(s));
    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenVideo(), S_OK) << i.tracer->AllErrors();
    VideoInfo v{};
    ASSERT_EQ(i.imp->GetVideoInfo(&v), S_OK);
    ASSERT_EQ(v.format, PF_YUY2);
    const size_t n = FrameBytes(v);
    ASSERT_EQ(ref.size(), 6 * n);
    const auto frames = AllFrames(i.imp.get(), v);
    ASSERT_EQ(frames.size(), 9u);
    for (size_t f = 0; f < frames.size(); ++f)
        EXPECT_GE(Psnr(frames[f].data(), ref.data() + shows[f] * n, n), 35.0) << "frame " << f;
    ComPtr<INolImpEx2> ex2;
    ASSERT_EQ(i.imp->QueryInterface(IID_INolImpEx2, ex2.put_void()), S_OK);
    std::vector<uint8_t> buf(n);
    // The order jumps back and forth and starts with an empty chunk at the very end. Frames 8, 2
    // and 5 are the empty ones, and 3 directly follows the false key frame. Each must match the
    // sequential read byte for byte, so what the decoder held back from an earlier jump may not
    // leak into the next.
    for (LONG f : {8, 2, 5, 0, 3, 7}) {
        ASSERT_EQ(ex2->GetFrameByIndex(f, buf.data(), nullptr), S_OK) << f;
        EXPECT_TRUE(buf == frames[size_t(f)]) << "frame by index " << f;
    }
}

// Hand-built files: bottom-up frames as stored, a zero-length chunk repeating its predecessor,
// the file summary's defaults, and a stream without a frame rate.
TEST(AviStored, BottomUpFramesAndZeroLengthChunks) {
    ScratchDir dir;
    AviLayout s;
    // 8 pixels of 3 bytes make rows of 24 bytes, already a multiple of 4, so a frame is 24 * 4 =
    // 96 bytes without padding. The positive height means the rows are stored bottom-up.
    s.video_format = BitmapHeader(8, 4, 24, 0);
    s.frames = {Flat(96, 1), {}, Flat(96, 3)};
    std::string path = dir / "stored.avi";
    WriteBytes(path, BuildAvi(s));
    Importer i = Create();
    VideoInfo info{};
    AudioInfo audio{};
    Bstr b(path);
    // Called before Open. The summary gives YUY2 and TopLeft although the file holds bottom-up
    // RGB24; the true format is known after OpenVideo, as checked below. The duration, 3/25 s,
    // counts the empty chunk as a frame.
    ASSERT_EQ(i.imp->GetFileInfo(b.get(), &info, &audio), S_OK);
    EXPECT_EQ(info.format, PF_YUY2);
    EXPECT_EQ(info.origin, TopLeft);
    EXPECT_EQ(info.duration.num, 3u);
    EXPECT_EQ(info.duration.den, 25u);
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenVideo(), S_OK);
    VideoInfo v{};
    i.imp->GetVideoInfo(&v);
    EXPECT_EQ(v.format, PF_RGB24);
    EXPECT_EQ(v.origin, BottomLeft);
    EXPECT_EQ(v.step, 24);
    std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], Flat(96, 1));
    // The empty chunk delivers the picture before it again and keeps its place in time, so frame 2
    // is not moved forward.
    EXPECT_EQ(frames[1], Flat(96, 1));
    EXPECT_EQ(frames[2], Flat(96, 3));
    i.imp->Close();

    s.rate = 0;
    s.scale = 0;
    WriteBytes(path, BuildAvi(s));
    // The summary says why such a file cannot be read instead of describing no video.
    EXPECT_EQ(i.imp->GetFileInfo(b.get(), &info, &audio), E_FAIL);
    EXPECT_EQ(i.tracer->errors.back(), "The video stream has no frame rate.");
    // Open still accepts the file, as the missing rate concerns the video stream alone. OpenVideo
    // refuses it with the same message as the summary.
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    EXPECT_EQ(i.imp->OpenVideo(), E_FAIL);
    EXPECT_EQ(i.tracer->errors.back(), "The video stream has no frame rate.");
    LONG frame = 0;
    ComPtr<INolImpEx> ex;
    ASSERT_EQ(i.imp->QueryInterface(IID_INolImpEx, ex.put_void()), S_OK);
    // Turning a time into a frame number needs a frame rate, and this stream has none, so the call
    // must refuse its arguments instead of dividing by zero.
    EXPECT_EQ(ex->TimeToFrame(1000, 1000, &frame), E_INVALIDARG);
}

}  // namespace
