// Files a hostile user or another process hands the importers: FIFOs instead of files, files
// that shrink while they are read, tiny files that declare huge pictures, damaged JPEG data and
// WAVE files of millions of empty chunks. Each is refused or read without harm, with a message.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include "audio_format.h"
#include "audio_importer.h"
#include "image_importer.h"
#include "still_image.h"
#include "test_support.h"

// After the platform headers: libjpeg defines TRUE and FALSE as macros.
#include <jpeglib.h>

using namespace nolimp;
using namespace nolimp_test;

namespace {

HRESULT OpenPath(INolImp* imp, const std::string& path) {
    Bstr b(path);
    return imp->Open(b.get());
}

// Runs `call` and fails the test instead of hanging when it blocks on the FIFO at `fifo`: after
// ten seconds a writer opens the FIFO so that the call can return.
HRESULT WithoutBlocking(const std::string& fifo, const std::function<HRESULT()>& call) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waited on the FIFO " << fifo;
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        HRESULT hr = result.get();
        if (writer >= 0) ::close(writer);
        return hr;
    }
    return result.get();
}

// Peak resident memory of this process, in MiB.
long PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

std::vector<uint8_t> FlatTga(uint8_t type, int w, int h, uint8_t fill) {
    std::vector<uint8_t> f = TgaHeaderBytes(type, uint16_t(w), uint16_t(h), 24, 0x20);
    if (type == 2) {
        f.insert(f.end(), size_t(w) * h * 3, fill);
    } else {
        for (int left = w * h; left > 0; left -= 128) {  // runs of 128 pixels
            int n = left < 128 ? left : 128;
            f.push_back(uint8_t(0x80 | (n - 1)));
            f.insert(f.end(), 3, fill);
        }
    }
    return f;
}

// A FIFO given as a source, or swapped in for a member of a run, is refused at once.
TEST(SpecialFiles, FifoIsRefusedWithoutBlocking) {
    ScratchDir dir;
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    struct Case {
        const char* name;
        ComPtr<INolImp> imp;
    };
    Case cases[] = {{"fifo.tga", MakeComObject<CNolTga>()},
                    {"fifo.png", MakeComObject<CNolImg>()},
                    {"fifo.uyvy", MakeComObject<CNolImg2>()},
                    {"fifo.wav", MakeComObject<CNolWav>()},
                    {"fifo.aiff", MakeComObject<CNolAif>()}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir / c.name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        c.imp->SetTracer(tracer.get());
        EXPECT_EQ(WithoutBlocking(fifo, [&] { return OpenPath(c.imp.get(), fifo); }), E_FAIL);
        ASSERT_FALSE(tracer->errors.empty());
        EXPECT_NE(tracer->errors.back().find("is not a regular file"), std::string::npos)
            << tracer->errors.back();
    }

    // A FIFO in a run refuses the run, naming the member and what it is (the run does not end
    // silently before it); one put in place of a member after Open fails its frame.
    WriteBytes(dir / "run0001.tga", FlatTga(2, 8, 4, 1));
    WriteBytes(dir / "run0002.tga", FlatTga(2, 8, 4, 2));
    const std::string member = dir / "run0003.tga";
    ASSERT_EQ(::mkfifo(member.c_str(), 0600), 0);
    auto imp = MakeComObject<CNolTga>();
    imp->SetTracer(tracer.get());
    EXPECT_EQ(WithoutBlocking(member, [&] { return OpenPath(imp.get(), dir / "run0001.tga"); }),
              E_FAIL);
    EXPECT_NE(tracer->errors.back().find("Frame 3 of the sequence, \"" + member + "\", is a FIFO"),
              std::string::npos)
        << tracer->errors.back();
    ASSERT_EQ(::unlink(member.c_str()), 0);
    ASSERT_EQ(OpenPath(imp.get(), dir / "run0001.tga"), S_OK);
    LONG count = 0;
    imp->GetFrameCount(&count);
    EXPECT_EQ(count, 2);
    const std::string swapped = dir / "run0002.tga";
    ASSERT_EQ(::unlink(swapped.c_str()), 0);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    std::vector<uint8_t> frame(8 * 4 * 3);
    LONG key = 0;
    ASSERT_EQ(imp->GetFrame(frame.data(), &key), S_OK);
    EXPECT_EQ(WithoutBlocking(swapped, [&] { return imp->GetFrame(frame.data(), &key); }), E_FAIL);
    EXPECT_NE(tracer->errors.back().find("is not a regular file"), std::string::npos);
}

// Another process truncates a Targa file between its open and its read: the frame fails with a
// message (a shared mapping of the file would fault the process instead).
TEST(ShrinkingFiles, TargaFrameTruncatedWhileLoading) {
    ScratchDir dir;
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    for (uint8_t type : {uint8_t(2), uint8_t(10)}) {
        SCOPED_TRACE(int(type));
        char name[2][32];
        for (int k = 0; k < 2; ++k)
            std::snprintf(name[k], sizeof(name[k]), "t%d_%04d.tga", type, k + 1);
        const std::string first = dir / name[0];
        WriteBytes(first, FlatTga(type, 64, 64, 1));
        WriteBytes(dir / name[1], FlatTga(type, 64, 64, 2));
        auto imp = MakeComObject<CNolTga>();
        imp->SetTracer(tracer.get());
        ASSERT_EQ(OpenPath(imp.get(), first), S_OK);
        SetFileOpenedHook(
            [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 40), 0); });
        std::vector<uint8_t> frame(64 * 64 * 3, 0xEE);
        LONG key = 0;
        HRESULT hr = imp->GetFrame(frame.data(), &key);
        SetFileOpenedHook(nullptr);
        EXPECT_EQ(hr, kHrEndOfFile);
        EXPECT_NE(tracer->errors.back().find("ends before its pixel data"), std::string::npos)
            << tracer->errors.back();
    }
}

// A WAVE file that shrinks after Open: the read says why it failed and still writes every
// requested frame (those it could not read repeat the last one read).
TEST(ShrinkingFiles, AudioReadAfterTheFileShrank) {
    ScratchDir dir;
    std::vector<int16_t> samples(2 * 4000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i);
    const std::string path = dir / "shrinks.wav";
    WriteBytes(path, MakeWave(2, 48000, samples));
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    ComPtr<INolImp> imp = MakeComObject<CNolWav>();
    imp->SetTracer(tracer.get());
    ASSERT_EQ(OpenPath(imp.get(), path), S_OK);
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    ASSERT_EQ(::truncate(path.c_str(), 44 + 1000 * 4), 0);  // 1,000 frames remain

    std::vector<int16_t> left(3000, 0x7A7A), right(3000, 0x7A7A);
    EXPECT_EQ(imp->GetAudio2(3000, left.data(), right.data()), kHrEndOfFile);
    for (int i = 0; i < 3000; ++i) {
        int f = i < 1000 ? i : 999;
        ASSERT_EQ(left[i], int16_t(2 * f)) << i;
        ASSERT_EQ(right[i], int16_t(2 * f + 1)) << i;
    }
    ASSERT_FALSE(tracer->errors.empty());
    EXPECT_NE(tracer->errors.back().find("ended early"), std::string::npos)
        << tracer->errors.back();
}

// Tiny files declaring large pictures are refused before memory is taken for the picture.
TEST(TinyFilesLargePictures, RefusedBeforeAllocating) {
    ScratchDir dir;
    // 118-byte Targa files of 9,000 x 9,000 pixels (243 MB a frame).
    std::vector<uint8_t> raw = TgaHeaderBytes(2, 9000, 9000, 24),
                         rle = TgaHeaderBytes(10, 9000, 9000, 24);
    raw.resize(118, 0);
    rle.resize(118, 0);
    WriteBytes(dir / "raw.tga", raw);
    WriteBytes(dir / "rle.tga", rle);
    // A 64-byte BMP of 8,000 x 8,000 pixels.
    std::vector<uint8_t> bmp = {'B', 'M'};
    bmp.resize(64, 0);
    bmp[10] = 54;
    bmp[14] = 40;
    bmp[18] = 0x40, bmp[19] = 0x1F;  // 8,000
    bmp[22] = 0x40, bmp[23] = 0x1F;
    bmp[26] = 1;
    bmp[28] = 24;
    // An uncompressed 8,000 x 8,000 grey TIFF of 256 bytes.
    std::vector<uint8_t> tif = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { tif.push_back(uint8_t(v)), tif.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    const uint32_t entries[][4] = {{256, 4, 1, 8000}, {257, 4, 1, 8000}, {258, 3, 1, 8},
                                   {259, 3, 1, 1},    {262, 3, 1, 1},    {273, 4, 1, 200},
                                   {277, 3, 1, 1},    {278, 4, 1, 8000}, {279, 4, 1, 64000000}};
    put16(9);
    for (const auto& e : entries) {
        put16(e[0]), put16(e[1]), put32(e[2]);
        e[1] == 3 ? (put16(e[3]), put16(0)) : put32(e[3]);
    }
    put32(0);
    tif.resize(256, 0);

    const long before = PeakMiB();
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    for (const char* name : {"raw.tga", "rle.tga"}) {
        auto imp = MakeComObject<CNolTga>();
        imp->SetTracer(tracer.get());
        EXPECT_EQ(OpenPath(imp.get(), dir / name), kHrEndOfFile) << name;
        EXPECT_NE(tracer->errors.back().find("too short for its 9000x9000 picture"),
                  std::string::npos)
            << tracer->errors.back();
    }
    for (const auto& file : {bmp, tif}) {
        BgrImage image;
        std::string message;
        EXPECT_EQ(DecodeStillImage(file.data(), file.size(), &image, &message), E_FAIL);
        EXPECT_NE(message.find("ends before its pixel data"), std::string::npos) << message;
    }
    EXPECT_LT(PeakMiB() - before, 64) << "memory was taken for a picture that is not there";
}

// A progressive JPEG of 530 bytes that declares 65,500 x 65,500 pixels is refused from its header.
TEST(HostileJpeg, HugeDeclaredSizeIsRefusedFromTheHeader) {
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    j.insert(j.end(), 64, 1);  // quantisation table
    const uint8_t sof2[] = {0xFF, 0xC2, 0x00, 0x0B, 8, 0xFF, 0xDC, 0xFF, 0xDC, 1, 1, 0x11, 0};
    j.insert(j.end(), std::begin(sof2), std::end(sof2));
    // One DC table: a single one-bit code (16 code counts, then the one symbol).
    const uint8_t dht[] = {0xFF, 0xC4, 0x00, 0x14, 0x00};
    j.insert(j.end(), std::begin(dht), std::end(dht));
    j.push_back(1);
    j.insert(j.end(), 15, 0);
    j.push_back(0);
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0};
    j.insert(j.end(), std::begin(sos), std::end(sos));
    j.resize(528, 0);
    j.push_back(0xFF);
    j.push_back(0xD9);
    const long before = PeakMiB();
    BgrImage image;
    std::string message;
    EXPECT_EQ(DecodeJpeg(j.data(), j.size(), &image, &message), E_FAIL);
    EXPECT_EQ(message, "Unsupported JPEG image size.");
    EXPECT_LT(PeakMiB() - before, 64);
}

// A JPEG of 64 x 48 grey-blue pixels, written by libjpeg.
std::vector<uint8_t> SmallJpeg() {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 64;
    c.image_height = 48;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> line(64 * 3);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            line[3 * x] = uint8_t(4 * x), line[3 * x + 1] = uint8_t(5 * y), line[3 * x + 2] = 200;
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> v(out, out + size);
    free(out);
    return v;
}

// Damaged entropy data (a marker in the middle of the scan) fails, as the end of the file does.
TEST(HostileJpeg, CorruptDataFails) {
    std::vector<uint8_t> good = SmallJpeg();
    BgrImage image;
    std::string message;
    ASSERT_EQ(DecodeJpeg(good.data(), good.size(), &image, &message), S_OK) << message;
    size_t sos = 0;
    for (size_t i = 0; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    size_t scan = sos + 2 + (good[sos + 2] << 8 | good[sos + 3]);
    std::vector<uint8_t> cut = good;
    size_t mid = scan + (good.size() - scan) / 3;
    cut[mid] = 0xFF;
    cut[mid + 1] = 0xD9;  // the end of the image inside the scan
    EXPECT_EQ(DecodeJpeg(cut.data(), cut.size(), &image, &message), E_FAIL);
    EXPECT_NE(message.find("Corrupt JPEG data"), std::string::npos) << message;
    std::vector<uint8_t> shortened(good.begin(), good.begin() + mid);
    EXPECT_EQ(DecodeJpeg(shortened.data(), shortened.size(), &image, &message), E_FAIL);
    EXPECT_NE(message.find("Premature end of JPEG file"), std::string::npos) << message;
}

// Reads of a source, counted.
class CountingSource final : public ByteSource {
  public:
    CountingSource(const std::vector<uint8_t>& data) : mem_(data.data(), data.size()) {}
    DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) override {
        ++reads;
        return mem_.ReadAt(offset, buf, n, got);
    }
    uint64_t Size() const override { return mem_.Size(); }
    int reads = 0;

  private:
    MemorySource mem_;
};

// Half a million empty chunks before "data" are walked with few reads of the file.
TEST(ManyChunks, WaveChunkWalkReadsTheFileInWindows) {
    std::vector<uint8_t> c;
    PutChunk(c, "fmt ", WaveFmt(1, 2, 48000, 16, 4));
    const uint8_t empty[8] = {'j', 'u', 'n', 'k', 0, 0, 0, 0};
    for (int i = 0; i < 500000; ++i) c.insert(c.end(), empty, empty + 8);
    PutChunk(c, "data", Le16Samples({1, 2, 3, 4}));
    std::vector<uint8_t> file = Riff(c);
    CountingSource src(file);
    PcmLayout layout;
    std::string message;
    ASSERT_EQ(ParseWave(src, &layout, &message), S_OK) << message;
    EXPECT_EQ(layout.total_frames, 2u);
    EXPECT_LT(src.reads, 100);
}

}  // namespace
