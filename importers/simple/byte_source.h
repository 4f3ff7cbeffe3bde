// byte_source.h - random-access reads of a byte stream (a file or a memory buffer).
//
// The file parsers of the simple importers read through this interface, so that the same
// parser serves an open file in the importer and a plain byte buffer in tests and fuzzers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/types.h"

namespace nolimp {

class ByteSource {
  public:
    // Reads up to `n` bytes at `offset` into `buf`; `*got` receives the number read (fewer at the
    // end of the stream). Returns ERROR_SUCCESS or a Win32 error code.
    virtual DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) = 0;
    // Total size of the stream in bytes.
    virtual uint64_t Size() const = 0;

  protected:
    ~ByteSource() = default;
};

// A byte buffer owned by the caller.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) override {
        *got = 0;
        if (offset >= size_) return ERROR_SUCCESS;
        uint64_t avail = size_ - offset;
        uint32_t k = avail < n ? static_cast<uint32_t>(avail) : n;
        if (k) std::memcpy(buf, data_ + offset, k);
        *got = k;
        return ERROR_SUCCESS;
    }
    uint64_t Size() const override { return size_; }

  private:
    const uint8_t* data_;
    size_t size_;
};

// Reads another source through a window of its bytes: a walk over many small headers close to
// each other costs one read of the source per window, not one per header. Reads larger than the
// window go to the source directly.
class BufferedSource final : public ByteSource {
  public:
    explicit BufferedSource(ByteSource& src, uint32_t window = 64u << 10)
        : src_(src), window_(static_cast<size_t>(std::min<uint64_t>(window, src.Size()))) {}
    DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) override {
        *got = 0;
        if (n > window_.size()) return src_.ReadAt(offset, buf, n, got);
        if (offset < start_ || offset - start_ + n > filled_) {
            uint32_t k = 0;
            DWORD err = src_.ReadAt(offset, window_.data(), uint32_t(window_.size()), &k);
            start_ = offset;
            filled_ = err == ERROR_SUCCESS ? k : 0;
            if (err != ERROR_SUCCESS) return err;
        }
        uint64_t at = offset - start_;
        uint32_t k = at < filled_ ? static_cast<uint32_t>(std::min<uint64_t>(n, filled_ - at)) : 0;
        if (k) std::memcpy(buf, window_.data() + at, k);
        *got = k;
        return ERROR_SUCCESS;
    }
    uint64_t Size() const override { return src_.Size(); }

  private:
    ByteSource& src_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    uint32_t filled_ = 0;
};

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

}  // namespace nolimp
