// CNolTga, CNolImg and CNolImg2: numbered runs, stills, frame rates, time conversions, file names
// that printf would misread, long paths, pixel formats and failures.

#include "image_importer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/registry.h"
#include "primitives.h"
#include "test_support.h"

using namespace nolimp;
using namespace nolimp_test;

namespace {

template <class T>
ComPtr<T> Make(RecordingTracer* tracer = nullptr) {
    ComPtr<T> imp = MakeComObject<T>();
    if (tracer) imp->SetTracer(tracer);
    return imp;
}

HRESULT OpenPath(INolImp* imp, const std::string& path) {
    Bstr b(path);
    return imp->Open(b.get());
}

// A 24-bit top-down Targa picture whose every byte is `fill`.
std::vector<uint8_t> FlatTga(int w, int h, uint8_t fill, uint8_t bpp = 24) {
    std::vector<uint8_t> f = TgaHeaderBytes(2, uint16_t(w), uint16_t(h), bpp, 0x20);
    f.insert(f.end(), size_t(w) * h * (bpp / 8), fill);
    return f;
}

std::vector<uint8_t> Frame(INolImp* imp) {
    VideoInfo vi;
    imp->GetVideoInfo(&vi);
    return std::vector<uint8_t>(size_t(vi.height) * vi.step, 0xEE);
}

// clip0010 .. clip0019 make 10 frames; the run ends before the missing clip0020.
TEST(TargaRun, TenNumberedFiles) {
    ScratchDir dir;
    for (int i = 10; i < 20; ++i)
        WriteBytes(dir / ("clip00" + std::to_string(i) + ".tga"), FlatTga(8, 4, uint8_t(i)));
    WriteBytes(dir / "clip0021.tga", FlatTga(8, 4, 21));
    auto imp = Make<CNolTga>();
    ASSERT_EQ(OpenPath(imp.get(), dir / "clip0010.tga"), S_OK);
    LONG count = 0;
    ASSERT_EQ(imp->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 10);
    VideoInfo vi;
    ASSERT_EQ(imp->GetVideoInfo(&vi), S_OK);
    EXPECT_EQ(vi.width, 8);
    EXPECT_EQ(vi.step, 24);
    EXPECT_EQ(vi.format, PF_RGB24);
    EXPECT_EQ(vi.origin, TopLeft);
    EXPECT_EQ(vi.duration.num, 10u);
    EXPECT_EQ(vi.duration.den, 24u);
    ASSERT_EQ(imp->OpenVideo(), S_OK);

    std::vector<uint8_t> buf = Frame(imp.get());
    FrameInfo info;
    ASSERT_EQ(imp->GetFrameByIndex(0, buf.data(), &info), S_OK);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(info.idx, 0);
    EXPECT_EQ(info.scale, 1);
    for (int i = 1; i < 10; ++i) {
        LONG key = 0;
        ASSERT_EQ(imp->GetFrame(buf.data(), &key), S_OK);
        EXPECT_EQ(buf[0], 10 + i);
        EXPECT_EQ(key, 1);
    }
    std::fill(buf.begin(), buf.end(), 0x77);
    LONG key = 0;
    EXPECT_EQ(imp->GetFrame(buf.data(), &key), S_FALSE);
    EXPECT_EQ(imp->GetFrame(buf.data(), &key), S_FALSE);
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0x77));
    EXPECT_EQ(imp->GetFrameByIndex(10, buf.data(), &info), S_FALSE);
    ASSERT_EQ(imp->SeekVideo(5, nullptr), S_OK);
    ASSERT_EQ(imp->GetFrame(buf.data(), &key), S_OK);
    EXPECT_EQ(buf[0], 15);
    ASSERT_EQ(imp->RewindVideo(), S_OK);
    ASSERT_EQ(imp->GetFrame(buf.data(), &key), S_OK);
    EXPECT_EQ(buf[0], 10);

    // A file removed later fails its frame, and the position moves on.
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    imp->SetTracer(tracer.get());
    std::filesystem::remove(dir / "clip0011.tga");
    EXPECT_EQ(imp->GetFrame(buf.data(), &key), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(tracer->AllErrors().find("CreateFile(" + dir / "clip0011.tga" + ") failed : 2"),
              std::string::npos)
        << tracer->AllErrors();
    ASSERT_EQ(imp->GetFrame(buf.data(), &key), S_OK);
    EXPECT_EQ(buf[0], 12);
    ASSERT_EQ(imp->CloseVideo(), S_OK);
    EXPECT_EQ(imp->OpenVideo(), E_UNEXPECTED);
    EXPECT_EQ(imp->GetFrame(buf.data(), &key), E_UNEXPECTED);
}

// A file without a number, or a run of one, is a still of 300 frames at the guessed rate.
TEST(Stills, LastThreeHundredFrames) {
    ScratchDir dir;
    WriteBytes(dir / "title.tga", FlatTga(720, 480, 9));
    WriteBytes(dir / "only0001.tga", FlatTga(720, 576, 3));
    for (const char* name : {"title.tga", "only0001.tga"}) {
        SCOPED_TRACE(name);
        auto imp = Make<CNolTga>();
        ASSERT_EQ(OpenPath(imp.get(), dir / name), S_OK);
        LONG count = 0;
        imp->GetFrameCount(&count);
        EXPECT_EQ(count, 300);
        VideoInfo vi;
        imp->GetVideoInfo(&vi);
        bool ntsc = vi.height == 480;
        EXPECT_EQ(vi.frate.num, ntsc ? 30000u : 25u);
        EXPECT_EQ(vi.frate.den, ntsc ? 1001u : 1u);
        EXPECT_EQ(vi.duration.num, ntsc ? 300u * 1001 : 300u);
        EXPECT_EQ(vi.duration.den, ntsc ? 30000u : 25u);
        std::vector<uint8_t> buf = Frame(imp.get());
        LONG key;
        ASSERT_EQ(imp->GetFrameByIndex(299, buf.data(), nullptr), S_OK);
        EXPECT_EQ(buf[100], ntsc ? 9 : 3);
        EXPECT_EQ(imp->GetFrame(buf.data(), &key), S_FALSE);
        // Another rate keeps the length.
        ASSERT_EQ(imp->SetFrameRate(3), S_OK);
        imp->GetVideoInfo(&vi);
        EXPECT_EQ(vi.duration.num, 300u);
        EXPECT_EQ(vi.duration.den, 25u);
        imp->GetFrameCount(&count);
        EXPECT_EQ(count, 300);
        for (int bad : {0, 6, 7, 8, -1}) EXPECT_EQ(imp->SetFrameRate(bad), E_INVALIDARG);
    }
}

// The still duration comes from the user's registry value when it is a non-zero DWORD.
TEST(Stills, DurationFromTheRegistry) {
    ScratchDir dir;
    // A registry of this test's own, put back at the end.
    struct PrivateRegistry {
        std::string old;
        bool had;
        explicit PrivateRegistry(const std::string& path) {
            const char* o = getenv("NOL_REGISTRY_DIR");
            had = o != nullptr;
            old = o ? o : "";
            std::filesystem::create_directories(path);
            setenv("NOL_REGISTRY_DIR", path.c_str(), 1);
            RegResetCache();
        }
        ~PrivateRegistry() {
            if (had)
                setenv("NOL_REGISTRY_DIR", old.c_str(), 1);
            else
                unsetenv("NOL_REGISTRY_DIR");
            RegResetCache();
        }
    } registry(dir / "registry");
    const char* key = "Software\\Orvane\\Veltrane Encoder";
    EXPECT_EQ(ReadStillImageDuration(), 300);
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, key, "still image duration", 45), ERROR_SUCCESS);
    EXPECT_EQ(ReadStillImageDuration(), 45);
    WriteBytes(dir / "s.tga", FlatTga(4, 4, 1));
    auto imp = Make<CNolTga>();
    ASSERT_EQ(OpenPath(imp.get(), dir / "s.tga"), S_OK);
    LONG count = 0;
    imp->GetFrameCount(&count);
    EXPECT_EQ(count, 45);
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, key, "still image duration", 0), ERROR_SUCCESS);
    EXPECT_EQ(ReadStillImageDuration(), 300);
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, key, "still image duration", "45"), ERROR_SUCCESS);
    EXPECT_EQ(ReadStillImageDuration(), 300);
}

// The frame rate follows the picture size; time and index convert with rounding.
TEST(FrameRates, GuessAndConversions) {
    ScratchDir dir;
    struct Case {
        int w, h;
        ULONG num, den;
    } cases[] = {{720, 480, 30000, 1001}, {720, 576, 25, 1},       {640, 480, 24, 1},
                 {352, 288, 25, 1},       {360, 240, 30000, 1001}, {480, 486, 30000, 1001},
                 {720, 500, 24, 1}};
    for (const Case& c : cases) {
        WriteBytes(dir / "r.tga", FlatTga(c.w, c.h, 0));
        auto imp = Make<CNolTga>();
        ASSERT_EQ(OpenPath(imp.get(), dir / "r.tga"), S_OK);
        VideoInfo vi;
        imp->GetVideoInfo(&vi);
        EXPECT_EQ(vi.frate.num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(vi.frate.den, c.den) << c.w << "x" << c.h;
    }
    WriteBytes(dir / "r.tga", FlatTga(720, 480, 0));
    auto imp = Make<CNolTga>();
    ASSERT_EQ(OpenPath(imp.get(), dir / "r.tga"), S_OK);
    ComPtr<INolImpEx> ex = ComPtr<INolImp>(imp.get()).As<INolImpEx>(IID_INolImpEx);
    ComPtr<INolImpEx3> ex3 = ComPtr<INolImp>(imp.get()).As<INolImpEx3>(IID_INolImpEx3);
    ASSERT_TRUE(ex && ex3);
    LONG frame = 0, scale = 0;
    LONGLONG time = 0;
    ASSERT_EQ(ex->TimeToFrame(1, 1, &frame), S_OK);
    EXPECT_EQ(frame, 30);
    ASSERT_EQ(ex3->TimeToIndex(1001, 30000, &frame), S_OK);
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(ex->TimeToFrame(1, 0, &frame), E_INVALIDARG);
    EXPECT_EQ(ex->TimeToFrame(1, -5, &frame), E_INVALIDARG);
    ASSERT_EQ(ex->TimeToFrame(INT64_MAX, 1, &frame), S_OK);
    EXPECT_EQ(frame, INT32_MAX);
    ASSERT_EQ(ex->FrameToTime(30, &time, &scale), S_OK);
    EXPECT_EQ(time, 30030);
    EXPECT_EQ(scale, 30000);
    ASSERT_EQ(ex3->IndexToTime(2, &time, &scale), S_OK);
    EXPECT_EQ(time, 2002);
    TimeCodeD tcd;
    TimeCode tc;
    LONG num = 9;
    ASSERT_EQ(ex->GetInitialTimeCode(&tcd, &tc, &num), S_OK);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(TimeCodeToWord(tc), 0u);
    ComPtr<INolImpEx2> ex2 = ComPtr<INolImp>(imp.get()).As<INolImpEx2>(IID_INolImpEx2);
    std::vector<uint8_t> buf = Frame(imp.get());
    FrameInfo info;
    ASSERT_EQ(ex2->GetFrameByTime(1, 1, buf.data(), &info), S_OK);
    EXPECT_EQ(info.idx, 30);
    EXPECT_EQ(ex2->GetFrameByIndex(-1, buf.data(), &info), E_INVALIDARG);
}

// Names with "%" and paths far beyond 260 characters work as any other.
TEST(FileNames, PercentSignsAndLongPaths) {
    ScratchDir dir;
    std::string deep = dir / "per%cent%s%n%d";
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, char('a' + i)) + "%x";
    std::filesystem::create_directories(deep);
    ASSERT_GT(deep.size(), 330u);
    for (int i = 7; i < 10; ++i)
        WriteBytes(deep + "/%s%n" + "00" + std::to_string(i) + ".tga", FlatTga(4, 2, uint8_t(i)));
    WriteBytes(deep + "/100%.tga", FlatTga(4, 2, 100));
    auto imp = Make<CNolTga>();
    ASSERT_EQ(OpenPath(imp.get(), deep + "/%s%n007.tga"), S_OK);
    LONG count = 0;
    imp->GetFrameCount(&count);
    EXPECT_EQ(count, 3);
    std::vector<uint8_t> buf = Frame(imp.get());
    LONG key;
    for (int i = 7; i < 10; ++i) {
        ASSERT_EQ(imp->GetFrame(buf.data(), &key), S_OK);
        EXPECT_EQ(buf[0], i);
    }
    auto still = Make<CNolTga>();
    ASSERT_EQ(OpenPath(still.get(), deep + "/100%.tga"), S_OK);
    still->GetFrameCount(&count);
    EXPECT_EQ(count, 300);
}

// Missing files and folders are refused with "Invalid file name."; GetFileInfo leaves the audio
// record alone.
TEST(ImageMessages, InvalidNamesAndFileInfo) {
    ScratchDir dir;
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    auto imp = Make<CNolTga>(tracer.get());
    EXPECT_EQ(OpenPath(imp.get(), dir / "none.tga"), E_FAIL);
    EXPECT_EQ(OpenPath(imp.get(), dir.path().string()), E_FAIL);
    ASSERT_EQ(tracer->errors.size(), 2u);
    EXPECT_EQ(tracer->errors[0], "Invalid file name.");

    WriteBytes(dir / "cm.tga", TgaHeaderBytes(1, 4, 4, 8));
    EXPECT_EQ(OpenPath(imp.get(), dir / "cm.tga"), E_FAIL);
    EXPECT_EQ(tracer->traces.back(), "Uncompressed, Color-mapped Image.");
    EXPECT_EQ(tracer->errors.back(),
              "Uncompressed, Color-mapped Image is not supported. <" + dir / "cm.tga" + ">");

    WriteBytes(dir / "ok.tga", FlatTga(16, 8, 1, 32));
    VideoInfo vi;
    AudioInfo ai{7, 7, 7};
    Bstr b(dir / "ok.tga");
    ASSERT_EQ(imp->GetFileInfo(b.get(), &vi, &ai), S_OK);
    EXPECT_EQ(vi.format, PF_RGB32);
    EXPECT_EQ(vi.step, 64);
    EXPECT_EQ(ai.length, 7u);
    EXPECT_EQ(imp->OpenVideo(), E_UNEXPECTED);  // closed again
    EXPECT_EQ(imp->OpenAudio(), S_FALSE);
    ASSERT_EQ(imp->GetAudioInfo(&ai), S_OK);
    EXPECT_EQ(ai.samples_per_sec, 0);
    ASSERT_EQ(imp->Open(b.get()), S_OK);
    EXPECT_EQ(imp->GetFileInfo(b.get(), &vi, &ai), E_UNEXPECTED);
}

// A later frame of another size is refused without writing past the caller's frame.
TEST(ImageRuns, LaterFileOfAnotherSizeFails) {
    ScratchDir dir;
    WriteBytes(dir / "f1.tga", FlatTga(8, 8, 1));
    WriteBytes(dir / "f2.tga", FlatTga(64, 64, 2));
    ASSERT_TRUE(RunCommand("ffmpeg -y -f lavfi -i color=c=red:size=8x8 -frames:v 1 " +
                           Quote(dir / "p1.png")));
    ASSERT_TRUE(RunCommand("ffmpeg -y -f lavfi -i color=c=red:size=64x64 -frames:v 1 " +
                           Quote(dir / "p2.png")));
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    ComPtr<CNolImageSequence> imps[] = {Make<CNolTga>(tracer.get()), Make<CNolImg>(tracer.get())};
    const char* first[] = {"f1.tga", "p1.png"};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(OpenPath(imps[k].get(), dir / first[k]), S_OK);
        std::vector<uint8_t> buf = Frame(imps[k].get());
        LONG key;
        ASSERT_EQ(imps[k]->GetFrame(buf.data(), &key), S_OK);
        EXPECT_EQ(imps[k]->GetFrame(buf.data(), &key), E_FAIL);
        EXPECT_NE(tracer->errors.back().find("differs"), std::string::npos);
    }
}

// BMP, PNG, TIFF and JPEG stills through CNolImg, as 24-bit lines or packed 4:2:2.
TEST(StillImages, RgbAndYuy2) {
    ScratchDir dir;
    ASSERT_TRUE(RunCommand("ffmpeg -y -f lavfi -i color=c=white:size=6x2 -frames:v 1 " +
                           Quote(dir / "w0001.png")));
    ASSERT_TRUE(RunCommand("ffmpeg -y -f lavfi -i color=c=black:size=6x2 -frames:v 1 " +
                           Quote(dir / "w0002.png")));
    WriteBytes(dir / "odd.bmp", FlatBmp24(5, 3, 255));
    auto imp = Make<CNolImg>();
    ASSERT_EQ(OpenPath(imp.get(), dir / "w0001.png"), S_OK);
    VideoInfo vi;
    imp->GetVideoInfo(&vi);
    EXPECT_EQ(vi.step, 20);  // 18 bytes padded to 4
    EXPECT_EQ(vi.format, PF_RGB24);
    EXPECT_EQ(vi.origin, TopLeft);
    std::vector<uint8_t> buf(40, 0);
    LONG key;
    ASSERT_EQ(imp->GetFrame(buf.data(), &key), S_OK);
    EXPECT_EQ(buf[0], 255);
    EXPECT_EQ(buf[17], 255);
    EXPECT_EQ(buf[18], 0);  // padding

    ASSERT_EQ(imp->SetPixelFormat(PF_YUY2), S_OK);
    imp->GetVideoInfo(&vi);
    EXPECT_EQ(vi.step, 12);
    EXPECT_EQ(vi.format, PF_YUY2);
    ASSERT_EQ(imp->RewindVideo(), S_OK);
    std::vector<uint8_t> yuy(24, 0);
    ASSERT_EQ(imp->GetFrame(yuy.data(), &key), S_OK);
    EXPECT_EQ(yuy[0], 235);
    EXPECT_EQ(yuy[1], 128);
    EXPECT_EQ(yuy[2], 235);
    EXPECT_EQ(yuy[3], 128);
    ASSERT_EQ(imp->GetFrame(yuy.data(), &key), S_OK);
    EXPECT_EQ(yuy[0], 16);
    EXPECT_EQ(yuy[3], 128);
    EXPECT_EQ(imp->GetFrame(yuy.data(), &key), S_FALSE);

    // A still switched to 4:2:2 after Open is loaded again in the new layout (odd width).
    auto still = Make<CNolImg>();
    ASSERT_EQ(OpenPath(still.get(), dir / "odd.bmp"), S_OK);
    ASSERT_EQ(still->SetPixelFormat(PF_YUY2), S_OK);
    still->GetVideoInfo(&vi);
    ASSERT_EQ(vi.step, 10);
    std::vector<uint8_t> small(size_t(vi.step) * vi.height, 0);
    ASSERT_EQ(still->GetFrame(small.data(), &key), S_OK);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(small[2 * x], 235) << x;
    ASSERT_EQ(still->SetPixelFormat(PF_RGB32), S_OK);  // anything else is 24-bit
    still->GetVideoInfo(&vi);
    EXPECT_EQ(vi.format, PF_RGB24);
    EXPECT_EQ(vi.step, 16);
}

// An odd last pixel of a 4:2:2 line is its own: its luma and its Cb (in the Cb slot), as a
// pair of two such pixels would give them.
TEST(StillImages, OddLastPixelOfAYuy2LineIsConvertedItself) {
    // Lines of three pixels (B G R): white, white, then red; black, black, then blue.
    const uint8_t bgr[2][9] = {{255, 255, 255, 255, 255, 255, 0, 0, 255},
                               {0, 0, 0, 0, 0, 0, 255, 0, 0}};
    uint8_t odd[2][6] = {};
    BgrToYuy2(bgr[0], 9, odd[0], 6, 3, 2);
    for (int y = 0; y < 2; ++y) {
        uint8_t pair[4] = {}, last[4] = {};
        BgrToYuy2(bgr[y], 9, pair, 4, 2, 1);
        const uint8_t twice[6] = {bgr[y][6], bgr[y][7], bgr[y][8], bgr[y][6], bgr[y][7], bgr[y][8]};
        BgrToYuy2(twice, 6, last, 4, 2, 1);
        EXPECT_EQ(0, std::memcmp(odd[y], pair, 4)) << "line " << y;
        EXPECT_EQ(odd[y][4], last[0]) << "luma of line " << y;
        EXPECT_EQ(odd[y][5], last[1]) << "Cb of line " << y;
    }
    EXPECT_EQ(odd[0][4], 81);  // red: Y 81, Cb 90
    EXPECT_EQ(odd[0][5], 90);
}

// Damaged images are refused at Open with the decoder's message.
TEST(StillImages, DamagedFirstImageFailsOpen) {
    ScratchDir dir;
    WriteBytes(dir / "bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0});
    WriteBytes(dir / "bad0001.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
    WriteBytes(dir / "bad0002.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    auto imp = Make<CNolImg>(tracer.get());
    EXPECT_EQ(OpenPath(imp.get(), dir / "bad.png"), E_FAIL);
    EXPECT_NE(tracer->errors.back().find("Invalid PNG file"), std::string::npos);
    EXPECT_EQ(OpenPath(imp.get(), dir / "bad0001.jpg"), E_FAIL);
    EXPECT_NE(tracer->errors.back().find("Invalid JPEG file"), std::string::npos);
}

// Raw UYVY frames: 720 wide, the height from the file size, bytes swapped to Y0 U Y1 V.
TEST(RawUyvy, FramesFromFileSize) {
    ScratchDir dir;
    std::vector<uint8_t> f(691200);
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 13 + 1);
    WriteBytes(dir / "v01.uyvy", f);
    std::vector<uint8_t> g(829440 + 100, 0x40);
    WriteBytes(dir / "pal.uyvy", g);
    std::vector<uint8_t> shorter(f.begin(), f.begin() + 1440 * 100);
    WriteBytes(dir / "v02.uyvy", shorter);
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    auto imp = Make<CNolImg2>(tracer.get());
    ASSERT_EQ(OpenPath(imp.get(), dir / "v01.uyvy"), S_OK);
    VideoInfo vi;
    imp->GetVideoInfo(&vi);
    EXPECT_EQ(vi.width, 720);
    EXPECT_EQ(vi.height, 480);
    EXPECT_EQ(vi.step, 1440);
    EXPECT_EQ(vi.format, PF_YUY2);
    EXPECT_EQ(vi.frate.num, 30000u);
    std::vector<uint8_t> buf(691200);
    LONG key;
    ASSERT_EQ(imp->GetFrame(buf.data(), &key), S_OK);
    for (size_t i = 0; i < 64; i += 2) {
        EXPECT_EQ(buf[i], f[i + 1]);
        EXPECT_EQ(buf[i + 1], f[i]);
    }
    EXPECT_EQ(imp->GetFrame(buf.data(), &key), static_cast<HRESULT>(0x80070026));
    EXPECT_NE(tracer->errors.back().find("ends before"), std::string::npos);
    auto pal = Make<CNolImg2>();
    ASSERT_EQ(OpenPath(pal.get(), dir / "pal.uyvy"), S_OK);
    pal->GetVideoInfo(&vi);
    EXPECT_EQ(vi.height, 576);
    EXPECT_EQ(vi.frate.num, 25u);
    WriteBytes(dir / "tiny.uyvy", std::vector<uint8_t>(1000, 1));
    EXPECT_EQ(OpenPath(pal.get(), dir / "tiny.uyvy"), E_FAIL);
    // Fewer lines than one row of macroblocks: no picture an encoder can take.
    WriteBytes(dir / "thin.uyvy", std::vector<uint8_t>(1440 * 15 + 7, 1));
    EXPECT_EQ(OpenPath(imp.get(), dir / "thin.uyvy"), E_FAIL);
    EXPECT_NE(tracer->errors.back().find("The file is too small for a raw UYVY frame: its 21607 "
                                         "bytes are 15 lines of 720 pixels, and a frame has at "
                                         "least 16."),
              std::string::npos)
        << tracer->errors.back();
}

}  // namespace
