// PlaybackFeed.h - what the video player's control thread feeds the board from: the elementary
// stream and WAVE files read at an offset (every read kept inside the file), the WAVE header
// (16-bit PCM only), the audio position of a picture, and the picture map that turns the
// board's picture numbers back into pictures of the video information file.
// May call: the C++ standard library and POSIX files.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace clips {

// A file opened for reading at offsets (no shared position, so two threads may read it).
class FeedFile {
  public:
    FeedFile() = default;
    ~FeedFile() { Close(); }
    FeedFile(const FeedFile&) = delete;
    FeedFile& operator=(const FeedFile&) = delete;

    // Opens an existing file; false when it cannot be opened.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The last-write time in nanoseconds (0 when not open).
    int64_t WriteTime() const { return write_ns_; }
    // The size (-1 when it cannot be read).
    int64_t Size() const;
    // Reads up to `size` bytes at `offset`; the bytes read (-1 on an error).
    int64_t ReadAt(int64_t offset, void* data, size_t size) const;
    const std::string& Path() const { return path_; }
    // Hands the open file over (the other one closes).
    void Swap(FeedFile& other);

  private:
    int fd_ = -1;
    int64_t write_ns_ = 0;
    std::string path_;
};

// The header of the WAVE file played with the video.
struct WaveHeader {
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t samples_per_second = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
    uint64_t data_offset = 0;  // the first audio byte (the header's length)
    uint64_t frames = 0;       // sample frames in the "data" chunk (kept inside the file)
};

// Reads the header through `read` (offset, buffer, size → bytes read, -1 on an error) of a file
// of `file_size` bytes. Nothing (and `why`) unless "RIFF"/"WAVE", a "fmt " chunk of at least 16
// bytes first, 16-bit PCM with a block alignment of 2 bytes a channel, and a "data" chunk.
using ReadAtFn = std::function<int64_t(int64_t offset, void* data, size_t size)>;
bool ReadWaveHeader(const ReadAtFn& read, int64_t file_size, WaveHeader& out, std::string& why);

// The byte of the audio data where picture frame index `n` starts, at the frame rate `num`/`den`.
int64_t AudioPosition(int64_t n, const WaveHeader& wave, int64_t rate_num, int64_t rate_den);

// The frame rate of a frame rate index of the video information file (other values: 1/1).
void FrameRateOfIndex(unsigned index, int64_t& num, int64_t& den);

// The byte range of a picture record inside the stream file: `bytes` from `offset` (0: up to
// the end). False for a range that does not lie inside the file or is larger than `limit`.
bool PictureRange(int64_t offset, int64_t bytes, int64_t file_size, int64_t limit, int64_t& length);

// The board's picture numbers (modulo 1,024) → picture indexes; -1: none. Written by the control
// thread, read by the board's thread.
class PictureMap {
  public:
    static constexpr int kSize = 1024;
    PictureMap() { Clear(); }
    void Clear() {
        for (auto& e : entries_) e.store(-1, std::memory_order_relaxed);
    }
    void Set(int number, int index) {
        entries_[Slot(number)].store(index, std::memory_order_release);
    }
    int Get(int number) const { return entries_[Slot(number)].load(std::memory_order_acquire); }

  private:
    static size_t Slot(int n) { return static_cast<size_t>(((n % kSize) + kSize) % kSize); }
    std::array<std::atomic<int>, kSize> entries_;
};

}  // namespace clips
