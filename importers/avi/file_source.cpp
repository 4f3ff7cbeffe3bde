// Reads of movie files through the platform's file handles.

#include "movie_source.h"
#include "platform/kernel.h"

namespace nolavi {

DWORD FileSource::Open(const std::string& path) {
    Close();
    HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    LONGLONG size = 0;
    if (!GetFileSizeEx(h, &size)) {
        DWORD e = GetLastError();
        CloseHandle(h);
        return e;
    }
    handle_ = h;
    size_ = uint64_t(size);
    path_ = path;
    return ERROR_SUCCESS;
}

void FileSource::Close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    size_ = 0;
    path_.clear();
}

DWORD FileSource::ReadAt(uint64_t offset, void* buf, uint32_t n, uint32_t* got) {
    *got = 0;
    if (!handle_) return ERROR_INVALID_HANDLE;
    if (!SetFilePointerEx(handle_, LONGLONG(offset), nullptr, FILE_BEGIN)) return GetLastError();
    DWORD done = 0;
    if (!ReadFile(handle_, buf, n, &done)) return GetLastError();
    *got = done;
    return ERROR_SUCCESS;
}

}  // namespace nolavi
