// Cabinet.h - reading the installer's payload: a cabinet archive held in memory and read in
// place through libmspack, with every file written through a sink (a file in the install folder,
// or memory for the licence text and the fuzzer).
//
// setup/src is the installer's core (no window code): the payload reader, the command line, the
// install procedure and the uninstaller's routine. May call: libmspack, the platform layer (the
// registry store, modules) and the plug-in table of app/plugins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nolsetup {

// A read position over the payload bytes. Reads are clipped at the end; seeks beyond either end
// fail and leave the position alone.
struct PayloadCursor {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};
// Copies up to `count` bytes from the cursor and advances; returns the bytes copied (0 at the
// end, -1 for a negative count).
long CursorRead(PayloadCursor& c, void* buffer, long count);
// Moves to `distance` from the start (origin 0), the current position (1) or the end (2).
// Returns the new position, or -1 when it would lie before the start or after the end.
long long CursorSeek(PayloadCursor& c, long long distance, int origin);

// The cabinet error codes the installer reports, and their texts.
enum CabinetError {
    kCabOk = 0,
    kCabNotFound = 1,
    kCabNotCabinet = 2,
    kCabUnknownVersion = 3,
    kCabCorrupt = 4,
    kCabNoMemory = 5,
    kCabUnknownCompression = 6,
    kCabDecompressFailed = 7,
    kCabWriteFailed = 8,
    kCabReserveMismatch = 9,
    kCabWrongNextCabinet = 10,
    kCabUserAborted = 11,
};
const char* CabinetErrorText(int code);

// The file count field of a cabinet header (bytes 28 and 29), or -1 when the bytes are too few
// or the signature is not "MSCF".
int CabinetFileCount(const uint8_t* data, size_t size);

struct CabinetEntry {
    std::string name;  // as stored ('\' separated)
    uint32_t size = 0;
    uint16_t attribs = 0;
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;  // local time
};

// Where an entry's bytes go. Write returns false on failure (the extraction stops with
// kCabWriteFailed).
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool Write(const void* data, size_t size) = 0;
};

class MemorySink : public Sink {
  public:
    explicit MemorySink(size_t limit) : limit_(limit) {}
    bool Write(const void* data, size_t size) override;
    const std::string& bytes() const { return bytes_; }

  private:
    size_t limit_;
    std::string bytes_;
};

class FdSink : public Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool Write(const void* data, size_t size) override;
    // The system error of the failed write (ENOSPC for a write that wrote nothing), else 0.
    int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
};

// A cabinet over bytes that outlive it (never copied).
class Cabinet {
  public:
    Cabinet();
    ~Cabinet();
    Cabinet(const Cabinet&) = delete;
    Cabinet& operator=(const Cabinet&) = delete;

    // Reads the headers. Returns kCabOk, or an error code with *error set to a clear reason.
    int Open(const uint8_t* data, size_t size, std::string* error);
    const std::vector<CabinetEntry>& entries() const { return entries_; }
    // Decompresses entry `index` into the sink. Returns kCabOk or an error code with *error.
    // Entries of one folder are fastest taken in order.
    int Extract(size_t index, Sink& sink, std::string* error);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::vector<CabinetEntry> entries_;
};

}  // namespace nolsetup
