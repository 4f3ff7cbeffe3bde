// CNolAVI1 through the registry on ffmpeg-made files opened by the movie library: uncompressed
// and Motion-JPEG video against ffmpeg's decode at the requested pixel format, the frame map,
// stored PCM sound, the sound past the end, and the refusal of files the library cannot open.

#include <gtest/gtest.h>

#include <algorithm>

#include "AviImporters.h"
#include "avi_test_support.h"
#include "platform/avifile.h"
#include "platform/registry.h"

using namespace avitest;

namespace {

// Goes through CreateImporter with the class id, so the tests get the object the way a host
// program does. The result pairs the importer (`imp`) with the tracer that collects its messages
// (`tracer`), and many checks print the tracer's errors when they fail.
Importer Create() { return CreateImporter(CLSID_CNolAVI1); }

// A 64 x 48, 25 fps clip of `frames` frames with 16-bit stereo sound at 48 kHz, written as an
// AVI file under the name `name` (the extension does not change what the library sees).
std::string MakeClip(const ScratchDir& dir, const char* name, const std::string& video,
                     int frames = 6) {
    // The sound is cut to the length of the picture: 6 frames give 6 / 25.0 = 0.24 s, or 11520
    // samples a channel at 48 kHz. `-f avi` is needed because ffmpeg would otherwise pick the
    // container from the extension, and the clips here end in .avs or .vdr. A failed encode is
    // reported with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    std::string path = dir / name;
    EXPECT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25,trim=end_frame=" + std::to_string(frames) +
               " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
               std::to_string(frames / 25.0) + " -ac 2 " + video + " -c:a pcm_s16le -f avi '" +
               path + "'"));
    return path;
}

struct VideoCase {
    const char* name;
    const char* encode;  // ffmpeg output options
    // Passed to SetPixelFormat. It may differ from `format`: uncompressed video comes in the
    // format it is stored in, whatever was asked for.
    PixelFormat request;
    PixelFormat format;  // delivered
    ImageOrigin origin;
    const char* ffmpeg_pix_fmt;  // how ffmpeg decodes for the comparison
    double min_psnr;             // 99: exact
};
// gtest calls this to print the parameter, so a failure shows the case's name instead of a dump of
// the struct's bytes.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class Avi1Video : public ::testing::TestWithParam<VideoCase> {};

TEST_P(Avi1Video, FramesMatchFfmpegDecode) {
    const VideoCase& c = GetParam();
    // Declared before the importer, so it is destroyed after it: the importer is gone by the time
    // the directory object is.
    ScratchDir dir;
    std::string path = MakeClip(dir, "clip.avs", c.encode);
    // The reference is one block with the frames back to back, so frame f starts at f * n once the
    // frame size n is known.
    std::vector<uint8_t> ref = FfmpegFrames(path, c.ffmpeg_pix_fmt, dir / "");

    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK) << i.tracer->AllErrors();
    // The request goes in after Open and before OpenVideo. What is really delivered is read back
    // from GetVideoInfo, and everything below relies on that answer, not on the request.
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
    // The duration is a fraction of a second built from the frame count and the rate: 6 frames at
    // 25 fps are 6/25 s.
    EXPECT_EQ(v.duration.num, 6u);
    EXPECT_EQ(v.duration.den, 25u);
    LONG count = 0;
    std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
    // The size of one delivered frame. The two ASSERTs that follow must hold before the loop,
    // which indexes `ref` by f * n and would read past its end if either size were off.
    const size_t n = FrameBytes(v);
    ASSERT_EQ(frames.size(), 6u);
    ASSERT_EQ(ref.size(), n * 6);
    for (size_t f = 0; f < frames.size(); ++f) {
        // ffmpeg's frames start with the top row. A BottomLeft frame starts with the lowest one,
        // so its rows, each `step` bytes long, are reversed before the comparison.
        std::vector<uint8_t> got =
            c.origin == BottomLeft ? Flip(frames[f], size_t(v.step)) : frames[f];
        EXPECT_GE(Psnr(got.data(), ref.data() + f * n, n), c.min_psnr) << "frame " << f;
    }
    // Random access reads the frame's own chunk.
    ComPtr<INolImpEx2> ex2;
    ASSERT_EQ(i.imp->QueryInterface(IID_INolImpEx2, ex2.put_void()), S_OK);
    std::vector<uint8_t> buf(n);
    FrameInfo info{};
    // The time comes as `time` / `scale` seconds: frame 3 at 25 fps is 3/25 = 0.12 s. The bytes
    // must equal those from sequential reading, so the two paths may not differ even by rounding,
    // also for Motion-JPEG.
    ASSERT_EQ(ex2->GetFrameByIndex(3, buf.data(), &info), S_OK);
    EXPECT_EQ(info.idx, 3);
    EXPECT_EQ(info.time, 3);
    EXPECT_EQ(info.scale, 25);
    EXPECT_TRUE(buf == frames[3]);
    // Index 6 is one past the last frame. That is answered with S_FALSE, which is a success code:
    // callers that test with FAILED() will not notice the end.
    EXPECT_EQ(ex2->GetFrameByIndex(6, buf.data(), &info), S_FALSE);
    ComPtr<INolImpEx> ex;
    ASSERT_EQ(i.imp->QueryInterface(IID_INolImpEx, ex.put_void()), S_OK);
    ASSERT_EQ(ex->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 6);
    i.imp->Close();
}

// The two uncompressed cases ask for a format other than the stored one, to show that the stored
// one wins. The Motion-JPEG cases get what they ask for, with RGB delivered bottom-up. The lambda
// supplies the test names, which gtest requires to be unique and made of plain identifier
// characters.
INSTANTIATE_TEST_SUITE_P(
    Formats, Avi1Video,
    ::testing::Values(
        VideoCase{"Yuy2", "-c:v rawvideo -pix_fmt yuyv422", PF_RGB24, PF_YUY2, TopLeft, "yuyv422",
                  99},
        VideoCase{"Bgr24", "-c:v rawvideo -pix_fmt bgr24", PF_YUY2, PF_RGB24, TopLeft, "bgr24", 99},
        VideoCase{"MjpegToYuy2", "-c:v mjpeg -q:v 2", PF_YUY2, PF_YUY2, TopLeft, "yuyv422", 45},
        VideoCase{"MjpegToRgb24", "-c:v mjpeg -q:v 2", PF_RGB24, PF_RGB24, BottomLeft, "bgr24", 40},
        VideoCase{"MjpegToRgb32", "-c:v mjpeg -q:v 2", PF_RGB32, PF_RGB32, BottomLeft, "bgr0", 40}),
    [](const auto& info) { return std::string(info.param.name); });

class Avi1Reordering : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(Avi1Reordering, FramesComeInDisplayOrder) {
    // The check itself is shared with the CNolAVI2 tests, which pass their own class id and the
    // same list of clips.
    ExpectFramesInDisplayOrder(CLSID_CNolAVI1, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Clips, Avi1Reordering, ::testing::ValuesIn(kReorderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 25 fps read at 30000/1001: output frame k shows the nearest source frame; repeats come from
// the cache and skips read the frame's own chunk.
TEST(Avi1FrameMap, RateConversionRepeatsFrames) {
    ScratchDir dir;
    std::string path = MakeClip(dir, "clip.vdr", "-c:v mjpeg -q:v 2", 12);
    std::vector<uint8_t> ref = FfmpegFrames(path, "yuyv422", dir / "");
    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenVideo(), S_OK);
    // Called after OpenVideo, so the frame map can be changed on a stream that is already open.
    // GetVideoInfo and AllFrames come afterwards and see the new rate.
    ASSERT_EQ(i.imp->SetFrameRate(4), S_OK);
    VideoInfo v{};
    i.imp->GetVideoInfo(&v);
    const size_t n = FrameBytes(v);
    std::vector<std::vector<uint8_t>> frames = AllFrames(i.imp.get(), v);
    // Counts outputs until the map would leave the 12 source frames. Adding 15000, half of 30000,
    // rounds to the nearest frame. Output 13 gives 340325 / 30000 = 11, the last source frame, and
    // output 14 gives 365350 / 30000 = 12, so 14 frames are expected.
    size_t expected = 0;
    while ((expected * 25 * 1001 + 15000) / 30000 < 12) ++expected;
    ASSERT_EQ(frames.size(), expected);
    for (size_t k = 0; k < frames.size(); ++k) {
        // Outputs 3 and 4 both show source 3: 90075 / 30000 and 115100 / 30000 each round down to
        // 3.
        size_t src = (k * 25 * 1001 + 15000) / 30000;
        EXPECT_GE(Psnr(frames[k].data(), ref.data() + src * n, n), 45) << "output " << k;
    }
    ExpectSeeksIntoRepeatsMatch(i.imp.get(), v, frames,
                                [](size_t k) -> size_t { return (k * 25 * 1001 + 15000) / 30000; });
    // Rate 0 restores one output for each source frame. Frame 7 tells the two states apart: under
    // the 30000/1001 map output 7 shows source 6, and now it must show source 7.
    ASSERT_EQ(i.imp->SetFrameRate(0), S_OK);
    std::vector<uint8_t> buf(n);
    ASSERT_EQ(i.imp->SeekVideo(7, buf.data()), S_OK);
    ASSERT_EQ(i.imp->GetFrame(buf.data(), nullptr), S_OK);
    EXPECT_GE(Psnr(buf.data(), ref.data() + 7 * n, n), 45);
}

TEST(Avi1Audio, StoredSamplesThenSilence) {
    ScratchDir dir;
    std::string path = MakeClip(dir, "clip.avs", "-c:v rawvideo -pix_fmt yuyv422", 10);
    // ffmpeg's samples are interleaved, two values for each position in time, while `a.length`
    // counts positions. That is why every index into `ref` and `got` below is doubled.
    std::vector<int16_t> ref = FfmpegSamples(path, dir / "");
    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    ASSERT_EQ(i.imp->OpenAudio(), S_OK) << i.tracer->AllErrors();
    AudioInfo a{};
    ASSERT_EQ(i.imp->GetAudioInfo(&a), S_OK);
    EXPECT_EQ(a.samples_per_sec, 48000);
    EXPECT_EQ(a.channels, 2);
    ASSERT_EQ(size_t(a.length) * 2, ref.size());
    ASSERT_GE(a.length, 4100);  // the seek below reads 100 samples from 4000
    // The rate asked for changes nothing: the sound stays at its own rate.
    EXPECT_EQ(i.imp->SetAudioFormat(44100, 2, 1), S_OK);

    // Reading in uneven pieces gives ffmpeg's samples, and zeros past the end.
    const size_t total = a.length + 1000;
    // Filled with 7 so that the zeros expected past the end must have been written by the importer
    // and cannot be left over from the buffer.
    std::vector<int16_t> got(total * 2, 7);
    size_t at = 0;
    for (LONG piece : {LONG(1000), LONG(3), LONG(5000), LONG(total)}) {
        // The last piece asks for more than remains and is cut to the rest, so it starts inside
        // the stored sound and runs across its end in a single call.
        LONG count = LONG(std::min<size_t>(size_t(piece), total - at));
        if (count == 0) break;
        ASSERT_EQ(i.imp->GetAudio2i(count, got.data() + at * 2), S_OK) << i.tracer->AllErrors();
        at += size_t(count);
    }
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + ptrdiff_t(ref.size()), got.end(),
                            [](int16_t s) { return s == 0; }));

    // A seek, then the two channels apart.
    ASSERT_EQ(i.imp->SeekAudio(4000), S_OK);
    std::vector<short> left(100), right(100);
    ASSERT_EQ(i.imp->GetAudio2(100, left.data(), right.data()), S_OK);
    for (size_t s = 0; s < 100; ++s) {
        EXPECT_EQ(left[s], ref[(4000 + s) * 2]);
        EXPECT_EQ(right[s], ref[(4000 + s) * 2 + 1]);
    }
    ASSERT_EQ(i.imp->RewindAudio(), S_OK);
    std::vector<short> first(8);
    ASSERT_EQ(i.imp->GetAudio2i(4, first.data()), S_OK);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), ref.begin()));
    // Reading past the end is normal use: it must leave no error message behind.
    EXPECT_TRUE(i.tracer->errors.empty()) << i.tracer->AllErrors();
}

TEST(Avi1Audio, NoSoundStreamIsReportedWithoutMessage) {
    ScratchDir dir;
    std::string path = dir / "silent.avs";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i testsrc=size=32x16:rate=25 -frames:v 2 -c:v rawvideo "
               "-pix_fmt yuyv422 -f avi '" +
               path + "'"));
    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK);
    // CNolAVI1 answers a missing sound stream with the library's own AVIERR_NODATA, where CNolAVI2
    // returns S_FALSE. Callers have to allow for both.
    EXPECT_EQ(i.imp->OpenAudio(), AVIERR_NODATA);
    EXPECT_TRUE(i.tracer->errors.empty()) << i.tracer->AllErrors();
    VideoInfo v{};
    // Starts out non-zero so that the zeros checked below prove that GetFileInfo clears the sound
    // part. The summary takes a path of its own and is asked for after Close.
    AudioInfo a{1, 1, 1};
    i.imp->Close();
    ASSERT_EQ(i.imp->GetFileInfo(Bstr(path).get(), &v, &a), S_OK);
    EXPECT_EQ(v.width, 32);
    EXPECT_EQ(a.length, 0u);
    EXPECT_EQ(a.channels, 0);
}

// A sound stream whose header promises more than is stored: the stored samples, then silence,
// and the read ends instead of waiting for data that never comes.
TEST(Avi1Audio, StreamEndingEarlyEndsInSilence) {
    ScratchDir dir;
    AviLayout layout;
    layout.video_format = BitmapHeader(8, 4, 16, FourCC("YUY2"));
    layout.frames = {Flat(64, 0x80), Flat(64, 0x40)};
    layout.audio_format = WaveFormat(1, 2, 48000, 16);
    // 192000 / 4 gives 48000 blocks of 4 bytes a second, one block being a stereo pair of 16-bit
    // samples. The header promises 2000 such blocks, while the two chunks hold 500 each.
    layout.audio_scale = 4;
    layout.audio_rate = 192000;
    layout.audio_length = 2000;
    std::vector<uint8_t> chunk;
    for (int s = 0; s < 500 * 2; ++s) PutLe16(chunk, uint16_t(s + 1));
    layout.audio_chunks = {chunk, chunk};
    std::string path = dir / "short.vdr";
    WriteBytes(path, BuildAvi(layout));

    Importer i = Create();
    ASSERT_EQ(Open(i.imp.get(), path), S_OK) << i.tracer->AllErrors();
    ASSERT_EQ(i.imp->OpenAudio(), S_OK) << i.tracer->AllErrors();
    AudioInfo a{};
    ASSERT_EQ(i.imp->GetAudioInfo(&a), S_OK);
    ASSERT_EQ(a.length, 2000u);
    std::vector<short> got(2 * 2000, 7);
    ASSERT_EQ(i.imp->GetAudio2i(2000, got.data()), S_OK);
    // `got` is indexed by value, not by stereo pair: the 1000 stored pairs take up indices 0 to
    // 1999, and the silence starts at 2000.
    for (int s = 0; s < 1000; ++s) EXPECT_EQ(got[size_t(s)], short(s % 1000 + 1)) << s;
    for (size_t s = 2000; s < got.size(); ++s) ASSERT_EQ(got[s], 0) << s;
}

struct RefusalCase {
    const char* name;
    const char* content;  // null: no file at all
    const char* message;  // the opening error
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Avi1Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Avi1Refusal, OpenFailsWithAClearMessage) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    std::string path = dir / "clip.avs";
    // A null `content` leaves the path without a file, which separates "missing" from "present but
    // not an AVI file"; the two carry different error codes in the message.
    if (c.content) {
        std::string text = c.content;
        WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    Importer i = Create();
    EXPECT_EQ(Open(i.imp.get(), path), E_FAIL);
    ASSERT_FALSE(i.tracer->errors.empty());
    EXPECT_EQ(i.tracer->errors[0], "AVIFileOpen(\"" + path + "\") : error " + c.message);
    // A failed Open must leave an object that can still be called: OpenVideo reports that nothing
    // is open. GetFileInfo opens the path by itself and fails too, here with no sound structure
    // passed.
    EXPECT_EQ(i.imp->OpenVideo(), E_FAIL);
    EXPECT_EQ(i.tracer->errors.back(), "File is not opened.");
    VideoInfo v{};
    EXPECT_EQ(i.imp->GetFileInfo(Bstr(path).get(), &v, nullptr), E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(Files, Avi1Refusal,
                         ::testing::Values(RefusalCase{"FrameServerScript",
                                                       "Version()\nBlankClip(length=10)\n",
                                                       "0x80044066"},
                                           RefusalCase{"Missing", nullptr, "0x8004406F"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both extensions must lead to the same class, first through the key a host looks up by extension
// and then through the ProgID. The further interfaces have to be reachable from INolImp by
// QueryInterface, as the tests above use them.
TEST(Avi1Registration, CreatedThroughTheImportersKeys) {
    for (const char* ext : {"avs", "vdr"}) {
        std::string text;
        ASSERT_EQ(
            RegGetString(
                HKEY_LOCAL_MACHINE,
                (std::string("SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\") + ext).c_str(), "",
                &text),
            ERROR_SUCCESS)
            << ext;
        CLSID clsid{};
        ASSERT_TRUE(GuidFromString(text, &clsid));
        EXPECT_TRUE(clsid == CLSID_CNolAVI1) << ext;
        ComPtr<INolImp> imp;
        ASSERT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp, imp.put_void()),
            S_OK);
        for (const IID* iid : {&IID_INolImpEx, &IID_INolImpEx2, &IID_INolImpEx3}) {
            ComPtr<IUnknown> x;
            EXPECT_EQ(imp->QueryInterface(*iid, x.put_void()), S_OK);
        }
    }
    CLSID byprog{};
    ASSERT_EQ(CLSIDFromProgID("NolImporter.NolAVI1", &byprog), S_OK);
    EXPECT_TRUE(byprog == CLSID_CNolAVI1);
}

}  // namespace
