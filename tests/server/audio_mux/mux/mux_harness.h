// Drives the access-unit queues and the multiplexers the way the engine does, from elementary
// streams written by another encoder: an MPEG-1/2 video elementary stream is cut into access
// units (with picture type, header bytes and coding/display field positions) and a Layer II
// stream into frames; each picture is committed and followed by one multiplexer step, the audio
// follows the video's display position, and the pass ends with the queue ends and a flush.
// Used by the multiplexer tests and by the nolmux tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "NolServer.h"
#include "platform/comobj.h"

namespace muxtest {

struct VideoUnit {
    std::vector<uint8_t> bytes;
    int type = 0;           // 1 I, 2 P, 3 B
    int header_bytes = 0;   // sequence and GOP headers in front of the picture
    int decode_field = 0;   // fields coded before it
    int display_field = 0;  // its first field in display order
};

struct VideoEs {
    bool mpeg2 = true;
    int width = 0, height = 0;
    int frame_rate_code = 0;
    double frame_rate = 0;  // the single-precision rate, widened, as the engine passes it
    int64_t bit_rate = 0;   // from the sequence header, bit/s
    int vbv_bytes = 0;      // from the sequence header
    bool end_code = false;  // the stream ended with 00 00 01 B7 (not part of any unit)
    std::vector<VideoUnit> units;
};

// One access unit of a video elementary stream, in place in the stream.
struct VideoUnitView {
    const uint8_t* data = nullptr;
    size_t offset = 0;  // of its first byte in the stream
    size_t size = 0;
    size_t picture_offset = 0;  // of its picture header
    int type = 0;
    int header_bytes = 0;
    int decode_field = 0;
    int display_field = 0;
    int slices = 0;       // slice start codes behind its picture header
    bool longer = false;  // the unit goes on behind `size` (read through a StreamReader)
};

// Reads up to `size` bytes of a stream into `buffer`; 0 at its end.
using StreamReader = std::function<size_t(uint8_t* buffer, size_t size)>;

// Cuts a video elementary stream into access units one at a time and keeps none of them, so
// that a stream of any number of pictures is walked in constant memory. `info` holds what the
// sequence headers met so far state (its `units` stay empty).
class VideoEsCutter {
  public:
    // The most a unit read through a StreamReader may hold: a longer one is cut there (`longer`).
    static constexpr size_t kMostUnitBytes = size_t(64) << 20;

    // A stream in memory.
    VideoEsCutter(const uint8_t* data, size_t size) : window_(data), end_(size), complete_(true) {}
    // A stream read as it is walked: only the unit in hand is kept, so memory stays the size of
    // the largest unit (at most kMostUnitBytes) whatever the stream holds.
    explicit VideoEsCutter(StreamReader read) : read_(std::move(read)) {}
    // The next unit, or false at the end of the stream. A unit read through a StreamReader stays in
    // place until the next call.
    bool Next(VideoUnitView* unit);
    const VideoEs& info() const { return info_; }
    bool sequence_header_met() const { return sequenced_; }

  private:
    struct OpenUnit {
        size_t start = 0;
        size_t picture = 0;
        bool has_picture = false;
        int type = 0;
        int temporal_reference = 0;
        int gop_base = 0;
        int slices = 0;
    };
    bool Close(size_t end, VideoUnitView* unit);
    // True when the stream's bytes up to `end` are in the window, reading on as needed.
    bool Have(size_t end);
    const uint8_t* At(size_t pos) const { return window_ + (pos - base_); }

    StreamReader read_;
    std::vector<uint8_t> buffer_;
    const uint8_t* window_ = nullptr;
    size_t base_ = 0;                    // the stream offset of window_[0]
    size_t end_ = 0;                     // the stream offset behind the window's last byte
    bool complete_ = false;              // the window reaches the end of the stream
    bool too_long_ = false;              // the open unit outgrew kMostUnitBytes
    const uint8_t* returned_ = nullptr;  // the unit given out in this call, kept in the window
    size_t returned_start_ = 0;
    size_t pos_ = 0;
    bool finished_ = false;
    VideoEs info_;
    OpenUnit unit_;
    bool open_ = false;
    int pictures_ = 0, gop_base_ = 0, cut_ = 0;
    bool sequenced_ = false;
};

struct AudioEs {
    int sample_rate = 0;
    int64_t bit_rate = 0;
    std::vector<std::vector<uint8_t>> frames;
    // Where a frame header was looked for and not found (the stream is then refused whole).
    int64_t bad_header_at = -1;
};

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& data);
// Empty `units` / `frames` when the stream cannot be parsed.
VideoEs ParseVideoEs(const std::vector<uint8_t>& es);
AudioEs ParseLayer2(const std::vector<uint8_t>& es);
// The same, read frame by frame: a stream that is no Layer II is refused at its first bad
// header, having read no more than that.
AudioEs ParseLayer2(const StreamReader& read);

enum class MuxMode { program, system, vcd, svcd };

struct MuxOptions {
    MuxMode mode = MuxMode::program;
    int packet_size = 2048;     // program and system streams
    bool dvd = false;           // program streams: DVD video object units
    int64_t video_bitrate = 0;  // 0: the sequence header's rate
    bool end_code = true;       // the sequence end code follows the last picture
    bool audio_thread = false;  // the audio frames come from a thread of their own
    int audio_lead_fields = 0;  // the audio producer runs this many fields ahead of the video
    // Asked before each picture: true ends the pass there (a valid shorter stream).
    std::function<bool()> stop;
};

// An output writer that keeps the stream in memory; it fails its allocations after
// `fail_after` bytes when that is not negative.
class MemoryWriter final : public ComObject<MemoryWriter, INolExp> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolExp ? static_cast<INolExp*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Open(BSTR, LONG, LONG, LONG, LONG, LONG, LONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close2(unsigned char*, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Allocate(LONG size, unsigned char** pbuf) override;
    HRESULT STDMETHODCALLTYPE Commit(LONG size) override;
    HRESULT STDMETHODCALLTYPE Commit2(LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkClose() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }

    std::vector<uint8_t> data;
    int64_t fail_after = -1;

  private:
    std::vector<uint8_t> block_;
};

// An output writer that appends every committed block to an open file (not owned).
class FileWriter final : public ComObject<FileWriter, INolExp> {
  public:
    explicit FileWriter(std::FILE* file) : file_(file) {}
    void* GetInterface(REFIID riid) {
        return riid == IID_INolExp ? static_cast<INolExp*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Open(BSTR, LONG, LONG, LONG, LONG, LONG, LONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close2(unsigned char*, LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Allocate(LONG size, unsigned char** pbuf) override;
    HRESULT STDMETHODCALLTYPE Commit(LONG size) override;
    HRESULT STDMETHODCALLTYPE Commit2(LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkClose() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }

    int64_t bytes = 0;

  private:
    std::FILE* file_;
    std::vector<uint8_t> block_;
};

struct MuxResult {
    int status = 0;  // 0, or the first negative step result other than the flush's
    int flush_result = 0;
    // The picture (counted from 0) the pass failed at, its header's offset in the stream and the
    // video bytes queued then; or the audio frame the pass failed at. -1: none.
    int64_t failed_picture = -1;
    int64_t failed_picture_offset = -1;
    int64_t failed_video_queued = 0;
    int64_t failed_audio_frame = -1;
    int64_t late_packets = 0;
    std::string error;
    std::vector<uint8_t> stream;
};

// The stream goes to `output` when given, else into the result's `stream`. A set-up that refuses
// the streams gives its result as the status, with its reason.
MuxResult RunMux(const VideoEs& video, const AudioEs& audio, const MuxOptions& options,
                 INolExp* output = nullptr);
// The same with the pictures given one at a time by `next` (false: no more); `video` gives the
// stream's settings and its `units` are not used.
MuxResult RunMux(const VideoEs& video, const std::function<bool(VideoUnitView*)>& next,
                 const AudioEs& audio, const MuxOptions& options, INolExp* output = nullptr);

}  // namespace muxtest
