// Reads of memory buffers, and the exact reads every source offers.

#include "movie_source.h"

namespace nolavi {

HRESULT ByteSource::ReadExact(uint64_t offset, void* buf, uint32_t n) {
    uint32_t got = 0;
    DWORD e = ReadAt(offset, buf, n, &got);
    if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(e);
    return got == n ? S_OK : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
}

DWORD MemorySource::ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) {
    *got = 0;
    if (offset >= size_) return ERROR_SUCCESS;
    uint64_t avail = size_ - offset;
    uint32_t k = avail < n ? uint32_t(avail) : n;
    if (k) std::memcpy(buf, data_ + offset, k);
    *got = k;
    return ERROR_SUCCESS;
}

}  // namespace nolavi
