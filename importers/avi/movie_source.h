// movie_source.h - random-access reads of a movie file or a memory buffer, shared by the movie
// importers (AVI and QuickTime/MPEG): the parsers read through ByteSource, so the importer hands
// them an open file and tests and fuzzers a byte buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/types.h"

namespace nolavi {

class ByteSource {
  public:
    // Reads up to `n` bytes at `offset`; `*got` receives the number read (fewer at the end).
    // ERROR_SUCCESS or a Win32 error code.
    virtual DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) = 0;
    virtual uint64_t Size() const = 0;
    // The name the source is known by in messages (a file's path; empty for a buffer).
    virtual std::string Name() const { return {}; }

    // Reads exactly `n` bytes: S_OK, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when the source ends
    // first, or the read error.
    HRESULT ReadExact(uint64_t offset, void* buf, uint32_t n);

  protected:
    ~ByteSource() = default;
};

class MemorySource final : public ByteSource {
  public:
    MemorySource(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) override;
    uint64_t Size() const override { return size_; }

  private:
    const uint8_t* data_;
    size_t size_;
};

// A file opened read-only with read sharing, each object with its own handle and position.
class FileSource final : public ByteSource {
  public:
    FileSource() = default;
    ~FileSource() { Close(); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    // ERROR_SUCCESS or the Win32 error of CreateFile.
    DWORD Open(const std::string& path);
    void Close();
    bool is_open() const { return handle_ != nullptr; }
    DWORD ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) override;
    uint64_t Size() const override { return size_; }
    std::string Name() const override { return path_; }

  private:
    HANDLE handle_ = nullptr;
    uint64_t size_ = 0;
    std::string path_;
};

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }
inline uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace nolavi
