// Helpers of the simple importer tests: scratch folders, running sox and ffmpeg, file bytes,
// hand-built WAVE/AIFF/Targa files and a tracer that keeps what it is told.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include "NolServer.h"
#include "platform/comobj.h"
#include "scratch.h"

namespace nolimp_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchDir {
  public:
    // The folder name carries the running test's name; current_test_info() is null outside a test,
    // and "x" stands in then.
    ScratchDir() {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = nol_test::NewScratchFolder(std::string("nolimp-") + (info ? info->name() : "x"));
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Gives a plain string, ready for Quote and the byte helpers; the file itself is not created.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a shell command; true when it exits with 0 (its output is discarded).
inline bool RunCommand(const std::string& command) {
    // The redirection is appended to the text, so in a list or pipeline it applies to the last
    // command alone.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, the same result as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// sox's decode of any audio file it reads: interleaved signed 16-bit samples.
inline std::vector<int16_t> SoxSamples(const std::string& path, const std::string& dir) {
    // The name is fixed, so a second decode into the same folder replaces the first.
    std::string raw = dir + "/sox-decode.raw";
    EXPECT_TRUE(RunCommand("sox " + Quote(path) + " -t raw -e signed -b 16 -L " + Quote(raw)));
    std::vector<uint8_t> b = ReadBytes(raw);
    std::vector<int16_t> s(b.size() / 2);
    // Samples are put together low byte first, matching sox's -L, whatever the host's byte order:
    // FF FF gives -1. A trailing odd byte is dropped by the division above.
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

// Only the low 16 bits of `x` are stored; anything above them is dropped.
inline void PutLe16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline void PutBe16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
inline void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
// Copies exactly four characters without a terminator, so `tag` must have at least four.
inline void PutTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

// A chunk: tag, little- or big-endian size, body and the pad byte of an odd size.
inline void PutChunk(std::vector<uint8_t>& v, const char* tag, const std::vector<uint8_t>& body,
                     bool big_endian = false, int64_t claimed = -1) {
    PutTag(v, tag);
    // A `claimed` size of zero or more goes into the header in place of the real one, which lets a
    // test build a chunk that lies about its length. The body and its padding still follow the
    // real size.
    uint32_t size = claimed >= 0 ? uint32_t(claimed) : uint32_t(body.size());
    if (big_endian)
        PutBe32(v, size);
    else
        PutLe32(v, size);
    v.insert(v.end(), body.begin(), body.end());
    // The pad byte is not counted in the size field: a 3-byte body says 3 and takes 4.
    if (body.size() & 1) v.push_back(0);
}

// A "fmt " body: WAVEFORMATEX fields, then `extra` bytes (with their size field when size > 16).
inline std::vector<uint8_t> WaveFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                    uint16_t block_align, size_t size = 16) {
    std::vector<uint8_t> f;
    PutLe16(f, tag);
    PutLe16(f, channels);
    PutLe32(f, rate);
    // Average bytes per second; 48000 Hz with a block of 4 bytes gives 192000.
    PutLe32(f, rate * block_align);
    PutLe16(f, block_align);
    PutLe16(f, bits);
    // The size field counts what follows the first 18 bytes, so a 40-byte body stores 22. The rest
    // is filled with bytes that depend on their position (0xB2 at offset 18, 0xB3 at 19), so a
    // shifted or lost byte shows.
    if (size >= 18) PutLe16(f, uint32_t(size - 18));
    while (f.size() < size) f.push_back(uint8_t(0xA0 + f.size()));
    // Matters for a `size` below 16, where it cuts the fixed fields to make a body that is too
    // short.
    f.resize(size);
    return f;
}

inline std::vector<uint8_t> Le16Samples(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    for (int16_t x : s) PutLe16(b, uint16_t(x));
    return b;
}
inline std::vector<uint8_t> Be16Samples(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    for (int16_t x : s) PutBe16(b, uint16_t(x));
    return b;
}

// "RIFF" size "WAVE" followed by `chunks`.
inline std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks, const char* form = "WAVE") {
    std::vector<uint8_t> v;
    PutTag(v, "RIFF");
    // The size covers the form tag and the chunks but not the first eight bytes. Six 16-bit
    // samples in MakeWave give chunks of 24 + 20 bytes, so 48 is stored and the file has 56 bytes.
    PutLe32(v, uint32_t(chunks.size() + 4));
    PutTag(v, form);
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

// A PCM WAVE file of 16-bit samples.
inline std::vector<uint8_t> MakeWave(uint16_t channels, uint32_t rate,
                                     const std::vector<int16_t>& samples) {
    std::vector<uint8_t> c;
    PutChunk(c, "fmt ", WaveFmt(1, channels, rate, 16, uint16_t(2 * channels)));
    PutChunk(c, "data", Le16Samples(samples));
    return Riff(c);
}

// The 80-bit extended form of an integral rate.
inline std::vector<uint8_t> Extended(uint32_t rate) {
    // Two bytes of sign and exponent, then a 64-bit mantissa whose leading one is stored, all
    // big-endian.
    std::vector<uint8_t> v(10, 0);
    // Zero has no set bit, so the search below would run past bit 0; its encoding is ten zero
    // bytes.
    if (rate == 0) return v;
    int e = 31;
    while (!(rate & (1u << e))) --e;
    uint16_t exponent = uint16_t(16383 + e);
    // Moves the highest set bit to bit 63, widening first so nothing is lost. For 48000, e is 15,
    // the exponent 16398 (0x400E) and the mantissa starts BB 80, giving 40 0E BB 80 and six zeros.
    uint64_t mantissa = uint64_t(rate) << (63 - e);
    v[0] = uint8_t(exponent >> 8);
    v[1] = uint8_t(exponent);
    for (int i = 0; i < 8; ++i) v[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
    return v;
}

// `frames` counts sample frames, not single samples. `rate80` is copied as given; the ten bytes of
// Extended make the body 18 bytes long.
inline std::vector<uint8_t> AiffComm(uint16_t channels, uint32_t frames, uint16_t bits,
                                     const std::vector<uint8_t>& rate80) {
    std::vector<uint8_t> c;
    PutBe16(c, channels);
    PutBe32(c, frames);
    PutBe16(c, bits);
    c.insert(c.end(), rate80.begin(), rate80.end());
    return c;
}

inline std::vector<uint8_t> Form(const std::vector<uint8_t>& chunks, const char* type = "AIFF") {
    std::vector<uint8_t> v;
    PutTag(v, "FORM");
    PutBe32(v, uint32_t(chunks.size() + 4));
    PutTag(v, type);
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

// An AIFF file of 16-bit samples whose sound data starts `offset` bytes into "SSND".
inline std::vector<uint8_t> MakeAiff(uint16_t channels, uint32_t rate,
                                     const std::vector<int16_t>& samples, uint32_t offset = 0) {
    std::vector<uint8_t> c;
    // `channels` must not be zero; 6 samples in 2 channels are 3 frames.
    PutChunk(c, "COMM", AiffComm(channels, uint32_t(samples.size() / channels), 16, Extended(rate)),
             true);
    std::vector<uint8_t> ssnd;
    // The sound data chunk opens with the offset and a block size of zero. The 0xEE filler that
    // follows would turn up among the samples if a reader ignored the offset.
    PutBe32(ssnd, offset);
    PutBe32(ssnd, 0);
    for (uint32_t i = 0; i < offset; ++i) ssnd.push_back(0xEE);
    std::vector<uint8_t> data = Be16Samples(samples);
    ssnd.insert(ssnd.end(), data.begin(), data.end());
    PutChunk(c, "SSND", ssnd, true);
    return Form(c);
}

// An 18-byte Targa header.
inline std::vector<uint8_t> TgaHeaderBytes(uint8_t type, uint16_t w, uint16_t h, uint8_t bpp,
                                           uint8_t descriptor = 0, uint8_t id_length = 0) {
    // Fields not set here stay zero, the colour map's among them. With a non-zero `id_length` the
    // caller must append that many bytes before the pixels.
    std::vector<uint8_t> v(18, 0);
    v[0] = id_length;
    v[2] = type;
    v[12] = uint8_t(w);
    v[13] = uint8_t(w >> 8);
    v[14] = uint8_t(h);
    v[15] = uint8_t(h >> 8);
    v[16] = bpp;
    v[17] = descriptor;
    return v;
}

// A bottom-up 24-bit BMP whose every pixel byte is `fill`.
inline std::vector<uint8_t> FlatBmp24(int32_t w, int32_t h, uint8_t fill) {
    // Lines are rounded up to a multiple of 4 bytes: a width of 2 needs 6 bytes and takes 8. `h`
    // must not be negative, as it also scales the file size: 2 x 2 gives 54 + 16 = 70.
    uint32_t row = (uint32_t(w) * 3 + 3) & ~3u;
    std::vector<uint8_t> f = {'B', 'M'};
    PutLe32(f, 54 + row * uint32_t(h));
    PutLe32(f, 0);
    PutLe32(f, 54);
    PutLe32(f, 40);
    PutLe32(f, uint32_t(w));
    PutLe32(f, uint32_t(h));
    PutLe16(f, 1);
    PutLe16(f, 24);
    // Six zero fields complete the 40-byte info header; the first is the compression, where zero
    // means uncompressed.
    for (int i = 0; i < 6; ++i) PutLe32(f, 0);
    for (int32_t y = 0; y < h; ++y) {
        f.insert(f.end(), size_t(w) * 3, fill);
        f.insert(f.end(), row - size_t(w) * 3, 0);
    }
    return f;
}

// A tracer that keeps every line (Error and Warning in `errors`, Trace in `traces`).
class RecordingTracer final : public ComObject<RecordingTracer, INolTrace> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR s) override { return Keep(&errors, s); }
    HRESULT STDMETHODCALLTYPE Warning(BSTR s) override {
        // A warning goes into both lists, so a test that expects `errors` to be empty also fails
        // on warnings. Keep takes the lock on each call, so it must not be held here.
        Keep(&warnings, s);
        return Keep(&errors, s);
    }
    HRESULT STDMETHODCALLTYPE Trace(int, BSTR s) override { return Keep(&traces, s); }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        *level = 1;
        return S_OK;
    }
    std::string AllErrors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (auto& e : errors) all += e + "\n";
        return all;
    }

    // The lists are public and the mutex is taken only inside Keep and AllErrors, so read them
    // directly only when no other thread can still be reporting.
    std::vector<std::string> errors;    // errors and warnings, in order
    std::vector<std::string> warnings;  // the warnings alone
    std::vector<std::string> traces;

  private:
    // Stores a UTF-8 string of its own, so the kept line does not depend on the caller's BSTR
    // staying alive.
    HRESULT Keep(std::vector<std::string>* to, BSTR s) {
        std::lock_guard<std::mutex> lock(mutex_);
        to->push_back(BstrToUtf8(s));
        return S_OK;
    }
    // Mutable so that the const AllErrors can lock it.
    mutable std::mutex mutex_;
};

}  // namespace nolimp_test
