// Helpers of the movie importer tests: ffmpeg runs and decodes, PSNR, and a builder of small RIFF
// AVI files (AVI 1.0 with "idx1", OpenDML with "indx", or without an index; interleaved DV
// streams) for the cases no encoder writes. Scratch folders, file bytes, chunk writers and the
// recording tracer are the simple importers' test helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "NolServer.h"
#include "platform/comobj.h"
#include "test_support.h"

namespace avitest {

using nolimp_test::PutChunk;
using nolimp_test::PutLe16;
using nolimp_test::PutLe32;
using nolimp_test::PutTag;
using nolimp_test::ReadBytes;
using nolimp_test::RecordingTracer;
using nolimp_test::ScratchDir;
using nolimp_test::WriteBytes;

inline bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// ffmpeg with the usual quiet options in front of `args`.
inline bool Ffmpeg(const std::string& args) {
    return Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + args);
}

// ffmpeg's decode of a file's first video stream as raw frames of `pix_fmt`.
inline std::vector<uint8_t> FfmpegFrames(const std::string& path, const std::string& pix_fmt,
                                         const std::string& dir) {
    std::string raw = dir + "/ffmpeg-video.raw";
    EXPECT_TRUE(
        Ffmpeg("-i '" + path + "' -map 0:v:0 -f rawvideo -pix_fmt " + pix_fmt + " '" + raw + "'"));
    return ReadBytes(raw);
}

// ffmpeg's decode of a file's first audio stream as interleaved 16-bit samples.
inline std::vector<int16_t> FfmpegSamples(const std::string& path, const std::string& dir,
                                          const std::string& extra = "") {
    std::string raw = dir + "/ffmpeg-audio.raw";
    EXPECT_TRUE(
        Ffmpeg("-i '" + path + "' -map 0:a:0 " + extra + " -f s16le -c:a pcm_s16le '" + raw + "'"));
    std::vector<uint8_t> b = ReadBytes(raw);
    std::vector<int16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

// Peak signal-to-noise ratio of two 8-bit pictures (99 when equal).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// ---- Driving an importer ----

struct Importer {
    ComPtr<INolImp> imp;
    ComPtr<RecordingTracer> tracer;
};

// An importer of class `clsid` created through the registry, with a recording tracer.
inline Importer CreateImporter(const CLSID& clsid) {
    Importer i;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp, i.imp.put_void()),
              S_OK);
    i.tracer = MakeComObject<RecordingTracer>();
    if (i.imp) i.imp->SetTracer(i.tracer.get());
    return i;
}

inline HRESULT Open(INolImp* imp, const std::string& path) {
    Bstr b(path);
    return imp->Open(b.get());
}

inline size_t FrameBytes(const VideoInfo& v) { return size_t(v.step) * size_t(v.height); }

// Every frame GetFrame delivers until S_FALSE.
inline std::vector<std::vector<uint8_t>> AllFrames(INolImp* imp, const VideoInfo& v,
                                                   size_t limit = 1000) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> buf(FrameBytes(v));
    for (size_t i = 0; i < limit; ++i) {
        LONG key = -1;
        HRESULT hr = imp->GetFrame(buf.data(), &key);
        EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
        if (hr != S_OK) break;
        frames.push_back(buf);
    }
    return frames;
}

// Clips whose codec reorders pictures (B pictures) or holds them back: frame f, read in order,
// by index (the previews' way) in any order, and after SeekVideo, is ffmpeg's decode of the
// frame it shows at position f, the last frames included.
struct ReorderCase {
    const char* name;
    const char* encode;  // ffmpeg output options
};
inline void PrintTo(const ReorderCase& c, std::ostream* os) { *os << c.name; }

inline void ExpectFramesInDisplayOrder(const CLSID& clsid, const ReorderCase& c) {
    constexpr size_t kFrames = 16;
    ScratchDir dir;
    const std::string path = dir / "clip.avi";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v " +
                       std::to_string(kFrames) + " " + c.encode + " -pix_fmt yuv420p '" + path +
                       "'"));
    const std::string raw = dir / "reference.raw";
    ASSERT_TRUE(Ffmpeg("-i '" + path + "' -map 0:v:0 -fps_mode passthrough -f rawvideo " +
                       "-pix_fmt yuyv422 '" + raw + "'"));
    const std::vector<uint8_t> ref = ReadBytes(raw);
    Importer i = CreateImporter(clsid);
    ASSERT_EQ(Open(i.imp.get(), path), S_OK) << i.tracer->AllErrors();
    ASSERT_EQ(i.imp->SetPixelFormat(PF_YUY2), S_OK);
    ASSERT_EQ(i.imp->OpenVideo(), S_OK) << i.tracer->AllErrors();
    VideoInfo v{};
    ASSERT_EQ(i.imp->GetVideoInfo(&v), S_OK);
    ASSERT_EQ(v.format, PF_YUY2);
    const size_t n = FrameBytes(v);
    ASSERT_EQ(ref.size(), kFrames * n);
    // testsrc2's neighbouring frames differ by far more than the coding noise.
    const auto frames = AllFrames(i.imp.get(), v);
    ASSERT_EQ(frames.size(), kFrames);
    for (size_t f = 0; f < kFrames; ++f)
        EXPECT_GE(Psnr(frames[f].data(), ref.data() + f * n, n), 35.0) << "frame " << f;
    ComPtr<INolImpEx2> ex2;
    ASSERT_EQ(i.imp->QueryInterface(IID_INolImpEx2, ex2.put_void()), S_OK);
    std::vector<uint8_t> buf(n);
    for (LONG f : {15, 3, 12, 0, 13, 9, 14, 11, 7, 1, 10, 12, 2}) {
        FrameInfo info{};
        ASSERT_EQ(ex2->GetFrameByIndex(f, buf.data(), &info), S_OK) << f;
        EXPECT_EQ(info.idx, f);
        EXPECT_TRUE(buf == frames[size_t(f)]) << "frame by index " << f;
    }
    for (LONG f : {14, 5, 11, 0, 12}) {
        ASSERT_EQ(i.imp->SeekVideo(f, buf.data()), S_OK) << f;
        for (LONG j = f; j < std::min<LONG>(f + 2, LONG(kFrames)); ++j) {
            ASSERT_EQ(i.imp->GetFrame(buf.data(), nullptr), S_OK) << j;
            EXPECT_TRUE(buf == frames[size_t(j)])
                << "frame " << j << " after SeekVideo(" << f << ")";
        }
    }
}

inline const ReorderCase kReorderCases[] = {
    {"Mpeg4TwoB", "-c:v mpeg4 -bf 2 -g 9 -q:v 2"},
    {"H264Defaults", "-c:v libx264"},
    {"H264ShortGop", "-c:v libx264 -g 7"},
    {"Mpeg4NoB", "-c:v mpeg4 -bf 0 -g 9 -q:v 2"},
};

// Seeks into every repeated output frame of a rate-converted read (and into the first frame):
// the frame the next GetFrame gives, and the one after it, are those of the sequential read.
// `source_of` gives the source frame that output frame k shows.
inline void ExpectSeeksIntoRepeatsMatch(INolImp* imp, const VideoInfo& v,
                                        const std::vector<std::vector<uint8_t>>& sequential,
                                        size_t (*source_of)(size_t)) {
    std::vector<uint8_t> buf(FrameBytes(v));
    int repeats = 0;
    for (size_t k = 0; k + 1 < sequential.size(); ++k) {
        const bool repeat = k > 0 && source_of(k) == source_of(k - 1);
        if (k > 0 && !repeat) continue;
        repeats += repeat;
        ASSERT_EQ(imp->SeekVideo(LONG(k), buf.data()), S_OK) << "output " << k;
        for (size_t j = k; j <= k + 1; ++j) {
            ASSERT_EQ(imp->GetFrame(buf.data(), nullptr), S_OK) << "output " << j;
            EXPECT_TRUE(buf == sequential[j])
                << "output " << j << " after a seek to " << k << " (source " << source_of(j) << ")";
        }
    }
    EXPECT_GT(repeats, 0);
}

// A bottom-up picture turned top-down.
inline std::vector<uint8_t> Flip(const std::vector<uint8_t>& f, size_t row) {
    std::vector<uint8_t> out(f.size());
    size_t rows = f.size() / row;
    for (size_t y = 0; y < rows; ++y)
        std::copy_n(f.begin() + ptrdiff_t((rows - 1 - y) * row), row,
                    out.begin() + ptrdiff_t(y * row));
    return out;
}

// ---- A small AVI writer ----

inline void PutLe64(std::vector<uint8_t>& v, uint64_t x) {
    PutLe32(v, uint32_t(x));
    PutLe32(v, uint32_t(x >> 32));
}
inline std::vector<uint8_t> List(const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> v;
    PutTag(v, "LIST");
    PutLe32(v, uint32_t(body.size() + 4));
    PutTag(v, type);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

inline std::vector<uint8_t> StreamHeader(const char* type, const char* handler, uint32_t scale,
                                         uint32_t rate, uint32_t length, uint32_t start = 0,
                                         uint32_t suggested = 0) {
    std::vector<uint8_t> h;
    PutTag(h, type);
    if (handler)
        PutTag(h, handler);
    else
        PutLe32(h, 0);
    for (uint32_t x : {0u, 0u, 0u}) PutLe32(h, x);  // flags, priority+language, initial frames
    for (uint32_t x : {scale, rate, start, length, suggested, 0u, 0u}) PutLe32(h, x);
    for (int i = 0; i < 4; ++i) PutLe16(h, 0);  // rcFrame (16-bit form)
    return h;
}

inline std::vector<uint8_t> BitmapHeader(int32_t w, int32_t h, uint16_t bits,
                                         uint32_t compression) {
    std::vector<uint8_t> b;
    PutLe32(b, 40);
    PutLe32(b, uint32_t(w));
    PutLe32(b, uint32_t(h));
    PutLe16(b, 1);
    PutLe16(b, bits);
    PutLe32(b, compression);
    PutLe32(b, uint32_t(w * (h < 0 ? -h : h) * bits / 8));
    for (int i = 0; i < 4; ++i) PutLe32(b, 0);
    return b;
}

inline std::vector<uint8_t> WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate,
                                       uint16_t bits) {
    std::vector<uint8_t> f;
    uint16_t align = uint16_t(channels * bits / 8);
    PutLe16(f, tag);
    PutLe16(f, channels);
    PutLe32(f, rate);
    PutLe32(f, rate * align);
    PutLe16(f, align);
    PutLe16(f, bits);
    PutLe16(f, 0);
    return f;
}

inline uint32_t FourCC(const char* s) {
    return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) |
           (uint32_t(uint8_t(s[2])) << 16) | (uint32_t(uint8_t(s[3])) << 24);
}

enum class AviIndexKind { kNone, kIdx1Relative, kIdx1Absolute, kOpenDml };

struct AviLayout {
    // Video (or the interleaved DV stream when `iavs`).
    const char* handler = nullptr;
    std::vector<uint8_t> video_format = BitmapHeader(8, 4, 24, 0);
    uint32_t scale = 1, rate = 25;
    uint32_t video_start = 0;
    uint32_t video_length = 0;  // dwLength of the stream header (0: the frame count)
    uint32_t suggested = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> key;  // empty: every frame is a key frame
    bool iavs = false;
    // Audio
    std::vector<uint8_t> audio_format;  // empty: no audio stream
    uint32_t audio_scale = 1, audio_rate = 0, audio_length = 0, audio_start = 0;
    std::vector<std::vector<uint8_t>> audio_chunks;
    AviIndexKind index = AviIndexKind::kIdx1Relative;
    uint32_t dmlh_frames = 0;  // OpenDML total frames (0: the frame count)
    bool junk_before_streams = false;
};

// Writes the file: header list, "movi" with the chunks interleaved (a video frame, then an audio
// chunk), then the index the layout asks for.
inline std::vector<uint8_t> BuildAvi(const AviLayout& s) {
    const bool audio = !s.audio_format.empty();
    const uint32_t frames = uint32_t(s.frames.size());
    const char* vtag = s.iavs ? "00__" : "00db";
    struct Placed {
        std::string tag;
        uint64_t header;  // position of the chunk header in the file
        uint32_t size;
        bool key;
    };
    // The header list does not depend on chunk positions except for the OpenDML indexes, whose
    // standard index chunks come last in "movi"; build it with placeholders first.
    auto headers = [&](uint64_t ix_video, uint64_t ix_audio, uint32_t audio_entries) {
        std::vector<uint8_t> avih;
        for (uint32_t x : {1000000u * s.scale / (s.rate ? s.rate : 1), 0u, 0u, 0x10u, frames, 0u,
                           audio && !s.iavs ? 2u : 1u, 0u, 8u, 4u, 0u, 0u, 0u, 0u})
            PutLe32(avih, x);
        std::vector<uint8_t> hdrl;
        PutChunk(hdrl, "avih", avih);
        if (s.junk_before_streams) PutChunk(hdrl, "JUNK", std::vector<uint8_t>(6, 0));
        auto super = [&](uint64_t ix, uint32_t entries, const char* id) {
            std::vector<uint8_t> x;
            PutLe16(x, 4);
            x.push_back(0);
            x.push_back(0);  // AVI_INDEX_OF_INDEXES
            PutLe32(x, 1);
            PutTag(x, id);
            for (int i = 0; i < 3; ++i) PutLe32(x, 0);
            PutLe64(x, ix);
            PutLe32(x, 32 + 8 * entries);
            PutLe32(x, entries);
            return x;
        };
        std::vector<uint8_t> strl;
        PutChunk(
            strl, "strh",
            StreamHeader(s.iavs ? "iavs" : "vids", s.handler, s.scale, s.rate,
                         s.video_length ? s.video_length : frames, s.video_start, s.suggested));
        if (s.iavs) {
            std::vector<uint8_t> dvinfo(32, 0);
            PutChunk(strl, "strf", dvinfo);
        } else {
            PutChunk(strl, "strf", s.video_format);
        }
        if (s.index == AviIndexKind::kOpenDml)
            PutChunk(strl, "indx", super(ix_video, frames, vtag));
        std::vector<uint8_t> vl = List("strl", strl);
        hdrl.insert(hdrl.end(), vl.begin(), vl.end());
        if (audio && !s.iavs) {
            std::vector<uint8_t> astrl;
            PutChunk(astrl, "strh",
                     StreamHeader("auds", nullptr, s.audio_scale, s.audio_rate, s.audio_length,
                                  s.audio_start));
            PutChunk(astrl, "strf", s.audio_format);
            if (s.index == AviIndexKind::kOpenDml)
                PutChunk(astrl, "indx", super(ix_audio, audio_entries, "01wb"));
            std::vector<uint8_t> l = List("strl", astrl);
            hdrl.insert(hdrl.end(), l.begin(), l.end());
        }
        if (s.index == AviIndexKind::kOpenDml) {
            std::vector<uint8_t> dmlh;
            PutLe32(dmlh, s.dmlh_frames ? s.dmlh_frames : frames);
            std::vector<uint8_t> odml;
            PutChunk(odml, "dmlh", dmlh);
            std::vector<uint8_t> l = List("odml", odml);
            hdrl.insert(hdrl.end(), l.begin(), l.end());
        }
        return List("hdrl", hdrl);
    };
    const uint32_t audio_entries = uint32_t(s.audio_chunks.size());
    const uint64_t hdrl_size = headers(0, 0, audio_entries).size();
    const uint64_t movi_type = 12 + hdrl_size + 8;  // position of "movi"
    std::vector<uint8_t> movi;
    std::vector<Placed> placed;
    auto put = [&](const std::string& tag, const std::vector<uint8_t>& body, bool key) {
        placed.push_back({tag, movi_type + 4 + movi.size(), uint32_t(body.size()), key});
        PutChunk(movi, tag.c_str(), body);
    };
    for (size_t i = 0; i < std::max(s.frames.size(), s.audio_chunks.size()); ++i) {
        if (i < s.frames.size()) put(vtag, s.frames[i], s.key.empty() || s.key[i]);
        if (i < s.audio_chunks.size() && !s.iavs) put("01wb", s.audio_chunks[i], true);
    }
    uint64_t ix_video = 0, ix_audio = 0;
    if (s.index == AviIndexKind::kOpenDml) {
        auto std_index = [&](const std::string& tag, const char* name) {
            std::vector<uint8_t> x;
            uint32_t n = 0;
            for (auto& p : placed) n += p.tag == tag;
            PutLe16(x, 2);
            x.push_back(0);
            x.push_back(1);  // AVI_INDEX_OF_CHUNKS
            PutLe32(x, n);
            PutTag(x, tag.c_str());
            PutLe64(x, movi_type);  // base offset
            PutLe32(x, 0);
            for (auto& p : placed) {
                if (p.tag != tag) continue;
                PutLe32(x, uint32_t(p.header + 8 - movi_type));
                PutLe32(x, p.size | (p.key ? 0 : 0x80000000u));
            }
            uint64_t at = movi_type + 4 + movi.size();
            PutChunk(movi, name, x);
            return at;
        };
        ix_video = std_index(vtag, "ix00");
        if (audio && !s.iavs) ix_audio = std_index("01wb", "ix01");
    }
    std::vector<uint8_t> body;
    std::vector<uint8_t> h = headers(ix_video, ix_audio, audio_entries);
    body.insert(body.end(), h.begin(), h.end());
    std::vector<uint8_t> m = List("movi", movi);
    body.insert(body.end(), m.begin(), m.end());
    if (s.index == AviIndexKind::kIdx1Relative || s.index == AviIndexKind::kIdx1Absolute) {
        std::vector<uint8_t> idx;
        for (auto& p : placed) {
            PutTag(idx, p.tag.c_str());
            PutLe32(idx, p.key ? 0x10 : 0);
            PutLe32(idx, uint32_t(s.index == AviIndexKind::kIdx1Relative ? p.header - movi_type
                                                                         : p.header));
            PutLe32(idx, p.size);
        }
        PutChunk(body, "idx1", idx);
    }
    std::vector<uint8_t> file;
    PutTag(file, "RIFF");
    PutLe32(file, uint32_t(body.size() + 4));
    PutTag(file, "AVI ");
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// A frame of `n` bytes whose every byte is `value`.
inline std::vector<uint8_t> Flat(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

}  // namespace avitest
