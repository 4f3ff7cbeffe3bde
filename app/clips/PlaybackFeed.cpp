// Files, WAVE header and positions of the video player's feed.
#include "PlaybackFeed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace clips {

// The previous file is closed first, so a failed call leaves the object closed even if it held a
// file before. The members are set after all checks have passed.
bool FeedFile::Open(const std::string& path) {
    Close();
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A directory or a device can also be opened for reading, so the type is checked on the open
    // descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // The seconds are widened to 64 bits before the multiplication, since the nanosecond count
    // does not fit 32 bits.
    write_ns_ = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    path_ = path;
    return true;
}

void FeedFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    write_ns_ = 0;
    path_.clear();
}

int64_t FeedFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return int64_t(st.st_size);
}

int64_t FeedFile::ReadAt(int64_t offset, void* data, size_t size) const {
    if (fd_ < 0 || offset < 0) return -1;
    size_t done = 0;
    // pread may deliver less than asked, so the loop goes on until the request is filled or the
    // file ends.
    while (done < size) {
        const ssize_t n = ::pread(fd_, static_cast<uint8_t*>(data) + done, size - done,
                                  static_cast<off_t>(offset + int64_t(done)));
        if (n < 0) return -1;
        // The end of the file is not an error: the shorter count is returned, and the caller has
        // to compare it with what it asked for.
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

void FeedFile::Swap(FeedFile& other) {
    std::swap(fd_, other.fd_);
    std::swap(write_ns_, other.write_ns_);
    std::swap(path_, other.path_);
}

namespace {

uint32_t Le32(const uint8_t* p) {
    // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

bool ReadWaveHeader(const ReadAtFn& read, int64_t file_size, WaveHeader& out, std::string& why) {
    out = WaveHeader{};
    uint8_t head[12];
    if (file_size < 12 || read(0, head, 12) != 12) {
        why = "The audio file is too short.";
        return false;
    }
    if (std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4)) {
        why = "The audio file is not a WAVE file.";
        return false;
    }
    int64_t at = 12;
    uint8_t chunk[8];
    if (read(at, chunk, 8) != 8 || std::memcmp(chunk, "fmt ", 4)) {
        why = "Can't find fmt chunk.";
        return false;
    }
    const uint32_t fmt_size = Le32(chunk + 4);
    uint8_t fmt[16];
    if (fmt_size < 16 || file_size - (at + 8) < int64_t(fmt_size) || read(at + 8, fmt, 16) != 16) {
        why = "The fmt chunk is too short.";
        return false;
    }
    out.format_tag = Le16(fmt);
    out.channels = Le16(fmt + 2);
    out.samples_per_second = Le32(fmt + 4);
    out.block_align = Le16(fmt + 12);
    out.bits = Le16(fmt + 14);
    // Besides refusing other formats, this guarantees a nonzero block_align for the division that
    // yields the frame count.
    if (out.format_tag != 1 || out.bits != 16 || out.channels == 0 ||
        out.block_align != out.channels * 2 || out.samples_per_second == 0) {
        why = "Only 16-bit PCM sound is played.";
        return false;
    }
    // RIFF chunks are padded to an even length. A fmt chunk of 16 bytes puts the next chunk at 12
    // + 8 + 16 = 36, one of 17 bytes at 38.
    at += 8 + int64_t(fmt_size) + (fmt_size & 1);
    while (true) {
        if (file_size - at < 8 || read(at, chunk, 8) != 8) {
            why = "Can't find data chunk.";
            return false;
        }
        const uint32_t size = Le32(chunk + 4);
        if (!std::memcmp(chunk, "data", 4)) {
            out.data_offset = uint64_t(at + 8);
            // The chunk's own size may exceed what the file holds. With data at 44 in a file of
            // 1044 bytes and 4-byte blocks, a larger size still gives 1000 / 4 = 250 frames.
            const uint64_t in_file = uint64_t(file_size) - out.data_offset;
            out.frames = std::min<uint64_t>(size, in_file) / out.block_align;
            return true;
        }
        // Each pass moves on by at least 8 bytes, so the search ends even on chunks of size zero.
        at += 8 + int64_t(size) + (size & 1);
    }
}

int64_t AudioPosition(int64_t n, const WaveHeader& wave, int64_t rate_num, int64_t rate_den) {
    if (rate_num <= 0 || rate_den <= 0 || n < 0) return 0;
    // Whole sample frames are computed before the byte factor, so the position never falls inside
    // a frame. Picture 100 at 30000/1001 with 48000 Hz stereo gives 160160 frames, or byte 640640.
    const __int128 frames = __int128(n) * wave.samples_per_second * rate_den / rate_num;
    return int64_t(frames) * wave.channels * 2;
}

void FrameRateOfIndex(unsigned index, int64_t& num, int64_t& den) {
    static constexpr int64_t kRates[9][2] = {{1, 1},  {24000, 1001}, {24, 1},
                                             {25, 1}, {30000, 1001}, {30, 1},
                                             {50, 1}, {60000, 1001}, {60, 1}};
    const auto& r = index < 9 ? kRates[index] : kRates[0];
    num = r[0];
    den = r[1];
}

bool PictureRange(int64_t offset, int64_t bytes, int64_t file_size, int64_t limit,
                  int64_t& length) {
    if (offset < 0 || bytes < 0 || offset >= file_size) return false;
    length = bytes == 0 ? file_size - offset : bytes;
    // Comparing with the space left avoids the sum offset + bytes, which could overflow. The
    // length is already written when this test fails, so use it on true alone.
    return length > 0 && length <= file_size - offset && length <= limit;
}

}  // namespace clips
