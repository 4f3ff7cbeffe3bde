// Win32 error codes: the per-thread last error, errno mapping and the English system texts.
#include <cerrno>
#include <cstdio>

#include "platform/kernel.h"

namespace {
// Keeps a last error code for each thread, turns errno values into Win32 codes, and turns codes
// into English text. The three text tables feed two routes: LookupSystemErrorText searches the
// Win32 texts and then the component model's, while HresultText looks in its own COM table first
// and falls back on the other route. The mapping and the text functions neither read nor set the
// last error, so a caller that wants a mapped errno kept must pass it to SetLastError itself.
thread_local DWORD t_last_error = ERROR_SUCCESS;

// One row of a text table. The tables are searched from the top, so their order is free as long as
// no code appears twice in one table. The texts are string literals and need no release.
struct ErrorText {
    DWORD code;
    const char* text;
};

// The system's own English wording.
constexpr ErrorText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_BAD_UNIT, "The system cannot find the device specified."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_CRC, "Data error (cyclic redundancy check)."},
    {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_CANNOT_MAKE, "The directory or file cannot be created."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore."},
    {ERROR_INVALID_ADDRESS, "Attempt to access invalid address."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_KEY_DELETED,
     "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
};

// The system's texts of the COM codes the suite returns (facility Null, ITF and RPC).
constexpr ErrorText kComTexts[] = {
    {0x80004001u, "Not implemented"},
    {0x80004002u, "No such interface supported"},
    {0x80004003u, "Invalid pointer"},
    {0x80004004u, "Operation aborted"},
    {0x80004005u, "Unspecified error"},
    {0x8000FFFFu, "Catastrophic failure"},
    {0x80040110u, "Class does not support aggregation (or class object is remote)"},
    {0x80040111u, "ClassFactory cannot supply requested class"},
    {0x80040154u, "Class not registered"},
    {0x800401F0u, "CoInitialize has not been called."},
    {0x800401F3u, "Invalid class string"},
    {0x800401F8u, "DLL for class not found"},
    {0x800401F9u, "Error in the DLL"},
};

}  // namespace

DWORD GetLastError() { return t_last_error; }
// Stores any value, success included, and only for the calling thread; the code stays until that
// thread sets another.
void SetLastError(DWORD code) { t_last_error = code; }

// Several errno values share one code, so the mapping cannot be reversed. Take errno right after
// the failed call, before another call can change it. Each code returned here has a row in kTexts;
// a new case needs one as well, or its message falls back to "Unknown error".
DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        // POSIX gives ENOENT for a missing parent folder too, so that case also reads as file not
        // found; only ENOTDIR leads to ERROR_PATH_NOT_FOUND.
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        // Windows likewise answers access denied when a folder is opened as if it were a file.
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        // Code that checks a mapped error must test for ERROR_FILE_EXISTS; ERROR_ALREADY_EXISTS
        // does not come from this function.
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        // A used-up quota reads as a full disk, though the disk itself may have room.
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EIO:
            return ERROR_IO_DEVICE;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case EBUSY:
            return ERROR_BUSY;
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case ENOSYS:
            return ERROR_CALL_NOT_IMPLEMENTED;
        // On Linux ENOTSUP has the same value, so it lands here, and a case of its own would not
        // compile.
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case EFBIG:
            return ERROR_FILE_TOO_LARGE;
        case ENXIO:
        case ENODEV:
            return ERROR_BAD_UNIT;
        case ESPIPE:
            return ERROR_SEEK;
        case EFAULT:
            return ERROR_NOACCESS;
        // EWOULDBLOCK is the same number on Linux, so a non-blocking call that would have to wait
        // also reads as busy.
        case EAGAIN:
            return ERROR_BUSY;
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        case ENOEXEC:
            return ERROR_BAD_FORMAT;
        // An errno without a case still becomes a failure: only 0 maps to ERROR_SUCCESS.
        default:
            return ERROR_GEN_FAILURE;
    }
}

namespace {

// The system's wording of the component model's own results.
constexpr ErrorText kHresultTexts[] = {
    {static_cast<DWORD>(E_NOTIMPL), "Not implemented"},
    {static_cast<DWORD>(E_NOINTERFACE), "No such interface supported"},
    {static_cast<DWORD>(E_POINTER), "Invalid pointer"},
    {static_cast<DWORD>(E_ABORT), "Operation aborted"},
    {static_cast<DWORD>(E_FAIL), "Unspecified error"},
    {static_cast<DWORD>(E_UNEXPECTED), "Catastrophic failure"},
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION), "Class does not support aggregation"},
    {static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), "ClassFactory cannot supply requested class"},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), "Class not registered"},
};

}  // namespace

// Returns false and leaves *text alone when the code has no text, so callers can choose their own
// fallback. A code of the form 0x8007xxxx is looked up again by its low 16 bits: 0x80070005
// becomes 5, "Access is denied." The shortened code has no high bits left, so the second call
// cannot recurse again.
bool LookupSystemErrorText(DWORD code, std::string* text) {
    for (const ErrorText& e : kTexts)
        if (e.code == code) {
            *text = e.text;
            return true;
        }
    // Searched with the full code, before an HRESULT is cut down to the Win32 code it carries.
    for (const ErrorText& e : kHresultTexts)
        if (e.code == code) {
            *text = e.text;
            return true;
        }
    // An HRESULT carrying a Win32 code reads as that code.
    if ((code & 0xFFFF0000u) == 0x80070000u) return LookupSystemErrorText(code & 0xFFFFu, text);
    return false;
}

// Gives some text for every code. The fallback shows the number in hex without padding, as in
// "Unknown error 0x4d2." for 1234; HresultText recognises it by its first words, so the two must
// change together.
std::string GetSystemErrorText(DWORD code) {
    std::string text;
    if (LookupSystemErrorText(code, &text)) return text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Unknown error 0x%x.", static_cast<unsigned>(code));
    return buf;
}

// Puts the number before the text, as in "0x80004005 (Unspecified error)". Success is formatted
// the same way: 0 gives "0x00000000 (The operation completed successfully.)".
std::string HresultText(HRESULT hr) {
    const DWORD code = static_cast<DWORD>(hr);
    std::string text;
    // This table comes first because its wording can differ from the general one: 0x80040110 gets
    // the longer text about aggregation here. The loop runs to the end, so a repeated code would
    // take its last text.
    for (const ErrorText& e : kComTexts)
        if (e.code == code) text = e.text;
    if (text.empty()) text = GetSystemErrorText(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    // A code without a text is its number alone.
    if (text.rfind("Unknown error", 0) == 0) return hex;
    return std::string(hex) + " (" + text + ")";
}

// Null msg and file print as empty strings. The code appears in hex and then as a signed number,
// so 5 ends in "0x5 5", while 0x80004005 shows -2147467259 as its second number.
std::string FormatWindowsError(const char* msg, const char* file, DWORD code) {
    const std::string text = GetSystemErrorText(code);
    const char* fmt = "*** %s <%s> ***\n%s\n[Windows error code:\t0x%x %d]";
    // A first pass with no buffer only measures: it returns the length without the terminator.
    // Both passes must get the same format and arguments, or the size would not match the text.
    const int n = std::snprintf(nullptr, 0, fmt, msg ? msg : "", file ? file : "", text.c_str(),
                                static_cast<unsigned>(code), static_cast<int>(code));
    std::string out(static_cast<size_t>(n), '\0');
    // The size is one more than the string's length because snprintf also writes a terminator. It
    // lands on the string's own closing null, so `out` ends up with exactly n characters and none
    // is cut off.
    std::snprintf(out.data(), out.size() + 1, fmt, msg ? msg : "", file ? file : "", text.c_str(),
                  static_cast<unsigned>(code), static_cast<int>(code));
    return out;
}
