// libFuzzer target: the installer's payload reader over any bytes. Every entry is extracted into
// a bounded memory sink; besides crashes it checks what the reader promises: an extraction that
// succeeds gives exactly the declared size, and a seek outside the bytes is refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Cabinet.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolsetup::PayloadCursor c{data, size, 0};
    Check(nolsetup::CursorSeek(c, (long long)size + 1, 0) == -1 && c.pos == 0);
    Check(nolsetup::CursorSeek(c, 0, 2) == (long long)size);
    uint8_t buf[4];
    Check(nolsetup::CursorRead(c, buf, sizeof buf) == 0);

    nolsetup::Cabinet cab;
    std::string error;
    if (cab.Open(data, size, &error) != nolsetup::kCabOk) return 0;
    const size_t limit = 1 << 20;
    for (size_t i = 0; i < cab.entries().size() && i < 64; ++i) {
        nolsetup::MemorySink sink(limit);
        const int rc = cab.Extract(i, sink, &error);
        if (rc == nolsetup::kCabOk) Check(sink.bytes().size() == cab.entries()[i].size);
    }
    return 0;
}
