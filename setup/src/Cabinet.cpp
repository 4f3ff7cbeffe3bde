// The payload reader over libmspack: our mspack_system serves the payload from memory through
// PayloadCursor and sends every extracted file to a Sink.
#include "Cabinet.h"

#include <mspack.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace nolsetup {

// Serves a cabinet archive held in memory to libmspack and streams each extracted entry to a
// caller's sink. Cabinet::Open checks the signature, hands libmspack a table of callbacks and
// copies the file list into the entries. During Extract, libmspack reads and seeks the payload
// through SysRead and SysSeek, and SysWrite forwards the output to the sink; a refused write comes
// back as MSPACK_ERR_WRITE and becomes kCabWriteFailed. Open must succeed before Extract, and one
// System object holds the current sink, so a Cabinet runs one extraction at a time.
long CursorRead(PayloadCursor& c, void* buffer, long count) {
    if (count < 0) return -1;
    const size_t left = c.pos < c.size ? c.size - c.pos : 0;
    const size_t n = size_t(count) < left ? size_t(count) : left;
    if (n) std::memcpy(buffer, c.data + c.pos, n);
    c.pos += n;
    return long(n);
}

long long CursorSeek(PayloadCursor& c, long long distance, int origin) {
    long long base = 0;
    switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = (long long)c.pos;
            break;
        case 2:
            base = (long long)c.size;
            break;
        default:
            return -1;
    }
    // The base is never negative, so only a positive distance can overflow the sum. With size 100
    // and origin 2, distance -36 gives 64, while distance 1 gives 101 and fails.
    if ((distance > 0 && base > std::numeric_limits<long long>::max() - distance)) return -1;
    const long long to = base + distance;
    if (to < 0 || to > (long long)c.size) return -1;
    c.pos = size_t(to);
    return to;
}

const char* CabinetErrorText(int code) {
    // Indexed by CabinetError value, so the order must follow the enum: code 8, kCabWriteFailed,
    // gives "Failure writing to target file".
    static const char* const kTexts[] = {
        "No error",
        "Cabinet not found",
        "Not a cabinet",
        "Unknown cabinet version",
        "Corrupt cabinet",
        "Memory allocation failed",
        "Unknown compression type",
        "Failure decompressing data",
        "Failure writing to target file",
        "Cabinets in set have different RESERVE sizes",
        "Cabinet returned on fdintNEXT_CABINET is incorrect",
        "User aborted",
    };
    if (code < 0 || code >= int(sizeof kTexts / sizeof kTexts[0])) return "Unknown error";
    return kTexts[code];
}

int CabinetFileCount(const uint8_t* data, size_t size) {
    if (!data || size < 36 || std::memcmp(data, "MSCF", 4) != 0) return -1;
    // Low byte first: bytes 0x2C 0x01 give 300. The size test above keeps both bytes in range.
    return data[28] | data[29] << 8;
}

bool MemorySink::Write(const void* data, size_t size) {
    // Subtracting avoids overflow in the sum, and the first test keeps limit_ - size from
    // wrapping. With limit 10 and 8 bytes held, a write of 3 is refused whole, since 8 > 7.
    if (size > limit_ || bytes_.size() > limit_ - size) return false;
    bytes_.append(static_cast<const char*>(data), size);
    return true;
}

bool FdSink::Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        // A write may take only part of the data, so the loop advances by what was taken and
        // repeats an interrupted call. Bytes written before a failure stay in the file.
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so ENOSPC stands for it.
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// The files our mspack_system hands out: the payload (a cursor) or an output sink.
struct SysFile {
    bool is_payload = false;
    PayloadCursor cursor;
    Sink* sink = nullptr;
};

// The name under which the extraction opens its output; the sink is the one set for the call.
constexpr const char* kPayloadName = "payload";
constexpr const char* kOutputName = "output";

struct System {
    mspack_system sys;  // first: libmspack hands this pointer back
    const uint8_t* data = nullptr;
    size_t size = 0;
    Sink* sink = nullptr;
};

mspack_file* SysOpen(mspack_system* self, const char* name, int mode) {
    System* s = reinterpret_cast<System*>(self);
    auto* f = new (std::nothrow) SysFile;
    if (!f) return nullptr;
    if (mode == MSPACK_SYS_OPEN_READ && std::strcmp(name, kPayloadName) == 0 && s->data) {
        f->is_payload = true;
        // Each open gets its own position over the shared bytes, so handles on the payload do not
        // disturb each other.
        f->cursor = PayloadCursor{s->data, s->size, 0};
    } else if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(name, kOutputName) == 0 && s->sink) {
        f->sink = s->sink;
    } else {
        // Any other name, such as another cabinet of a set, is refused, so these callbacks never
        // open a file on disk.
        delete f;
        return nullptr;
    }
    return reinterpret_cast<mspack_file*>(f);
}

void SysClose(mspack_file* file) { delete reinterpret_cast<SysFile*>(file); }

// libmspack can hand back a file it never got (a damaged archive whose folder's data it looks
// for elsewhere): every call takes a null file as a failure.
int SysRead(mspack_file* file, void* buffer, int bytes) {
    SysFile* f = reinterpret_cast<SysFile*>(file);
    if (!f || !f->is_payload) return -1;
    return int(CursorRead(f->cursor, buffer, bytes));
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
    SysFile* f = reinterpret_cast<SysFile*>(file);
    if (!f || f->is_payload || bytes < 0) return -1;
    return f->sink->Write(buffer, size_t(bytes)) ? bytes : -1;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
    SysFile* f = reinterpret_cast<SysFile*>(file);
    if (!f || !f->is_payload) return -1;
    // libmspack numbers its seek modes 0, 1 and 2 for start, current and end, as CursorSeek does,
    // so the mode passes through. The callback reports 0 for success, not the new position.
    return CursorSeek(f->cursor, offset, mode) < 0 ? -1 : 0;
}

off_t SysTell(mspack_file* file) {
    SysFile* f = reinterpret_cast<SysFile*>(file);
    return f && f->is_payload ? off_t(f->cursor.pos) : 0;
}

void SysMessage(mspack_file*, const char*, ...) {}
void* SysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void SysFree(void* p) { std::free(p); }
// libmspack passes the source first; memmove takes the destination first.
void SysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

int MapError(int mspack_error) {
    switch (mspack_error) {
        case MSPACK_ERR_OK:
            return kCabOk;
        case MSPACK_ERR_OPEN:
            return kCabNotFound;
        case MSPACK_ERR_SIGNATURE:
            return kCabNotCabinet;
        case MSPACK_ERR_NOMEMORY:
            return kCabNoMemory;
        case MSPACK_ERR_WRITE:
            return kCabWriteFailed;
        case MSPACK_ERR_DECRUNCH:
            return kCabDecompressFailed;
        default:
            return kCabCorrupt;  // read, seek, data format, checksum
    }
}

const char* MspackReason(int mspack_error) {
    switch (mspack_error) {
        case MSPACK_ERR_READ:
            return "the archive ends early";
        case MSPACK_ERR_SEEK:
            return "a position lies outside the archive";
        case MSPACK_ERR_DATAFORMAT:
            return "its structure is inconsistent";
        case MSPACK_ERR_CHECKSUM:
            return "a data block's checksum does not match";
        case MSPACK_ERR_DECRUNCH:
            return "its data cannot be decompressed";
        case MSPACK_ERR_WRITE:
            return "the output could not be written";
        case MSPACK_ERR_NOMEMORY:
            return "memory ran out";
        case MSPACK_ERR_SIGNATURE:
            return "it is not a cabinet archive";
        default:
            return "it cannot be read";
    }
}

}  // namespace

struct Cabinet::Impl {
    System system;
    mscab_decompressor* cabd = nullptr;
    mscabd_cabinet* cab = nullptr;
    // Same order and length as entries_, so one index serves both. The nodes belong to `cab` and
    // are gone once it is closed.
    std::vector<mscabd_file*> files;
};

Cabinet::Cabinet() : impl_(std::make_unique<Impl>()) {
    mspack_system& s = impl_->system.sys;
    s.open = SysOpen;
    s.close = SysClose;
    s.read = SysRead;
    s.write = SysWrite;
    s.seek = SysSeek;
    s.tell = SysTell;
    s.message = SysMessage;
    s.alloc = SysAlloc;
    s.free = SysFree;
    s.copy = SysCopy;
    s.null_ptr = nullptr;
}

Cabinet::~Cabinet() {
    // Closing needs the decompressor, so the cabinet goes first. The callbacks live in impl_,
    // which is destroyed only after this body.
    if (impl_->cabd) {
        if (impl_->cab) impl_->cabd->close(impl_->cabd, impl_->cab);
        mspack_destroy_cab_decompressor(impl_->cabd);
    }
}

int Cabinet::Open(const uint8_t* data, size_t size, std::string* error) {
    // A failure after the decompressor is created also leaves cabd set, so a second Open on this
    // object is then turned down too.
    if (impl_->cabd) {
        *error = "the cabinet is already open";
        return kCabCorrupt;
    }
    if (CabinetFileCount(data, size) < 0) {
        *error = "the payload is not a cabinet archive";
        return kCabNotCabinet;
    }
    impl_->system.data = data;
    impl_->system.size = size;
    impl_->cabd = mspack_create_cab_decompressor(&impl_->system.sys);
    if (!impl_->cabd) {
        *error = "the cabinet reader cannot start";
        return kCabNoMemory;
    }
    impl_->cab = impl_->cabd->open(impl_->cabd, kPayloadName);
    if (!impl_->cab) {
        const int e = impl_->cabd->last_error(impl_->cabd);
        *error = std::string("the payload cannot be read: ") + MspackReason(e);
        // A null cabinet without a recorded error must not come out as kCabOk.
        return MapError(e) == kCabOk ? kCabCorrupt : MapError(e);
    }
    // Data continued in a neighbouring cabinet could not be reached, as SysOpen serves a single
    // payload. `files` is still empty here, so a later Extract finds no valid index.
    if (impl_->cab->next || impl_->cab->prevcab || impl_->cab->nextcab) {
        *error = "the payload spans several cabinets";
        return kCabWrongNextCabinet;
    }
    for (mscabd_file* f = impl_->cab->files; f; f = f->next) {
        impl_->files.push_back(f);
        CabinetEntry e;
        e.name = f->filename;
        e.size = f->length;
        e.attribs = uint16_t(f->attribs);
        e.year = f->date_y;
        e.month = f->date_m;
        e.day = f->date_d;
        e.hour = f->time_h;
        e.minute = f->time_m;
        e.second = f->time_s;
        entries_.push_back(std::move(e));
    }
    return kCabOk;
}

int Cabinet::Extract(size_t index, Sink& sink, std::string* error) {
    if (!impl_->cab || index >= impl_->files.size()) {
        *error = "no such file in the payload";
        return kCabCorrupt;
    }
    // Set just for this call, as SysOpen refuses an output without a sink. The output is opened
    // under a fixed name, so the stored name never acts as a path here.
    impl_->system.sink = &sink;
    const int e = impl_->cabd->extract(impl_->cabd, impl_->files[index], kOutputName);
    impl_->system.sink = nullptr;
    if (e != MSPACK_ERR_OK) {
        *error = entries_[index].name + ": " + MspackReason(e);
        return MapError(e);
    }
    return kCabOk;
}

}  // namespace nolsetup
