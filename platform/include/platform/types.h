// Platform layer: the Win32/COM-shaped base types, status codes and error numbers that the
// rest of the suite is written against. Only platform/ knows Linux; everything above it sees
// HRESULTs, Win32 error codes, HANDLEs and interfaces. This header depends on nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Integer types (interface `long` is 32-bit, `unsigned long` is 32-bit) ----
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using INT_PTR = intptr_t;
using SIZE_T = size_t;
using HRESULT = int32_t;
using LSTATUS = LONG;
using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using OLECHAR = char16_t;  // UTF-16 code unit (never wchar_t, which is 32-bit here)
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// LP64 Linux makes the native long 8 bytes, so these names come from fixed-width types; widening
// one by mistake stops the build here instead of shifting the fields of every structure that uses
// it.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(HRESULT) == 4 && sizeof(LONGLONG) == 8 && sizeof(OLECHAR) == 2);

// BOOL is a 32-bit integer, so a value such as 2 is true in a condition yet does not equal TRUE;
// test against FALSE instead.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
// For methods that return something other than HRESULT: STDMETHODIMP_(ULONG) becomes plain ULONG,
// since the calling-convention macro expands to nothing.
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

// All bits set, so a null check does not catch it. It is const rather than constexpr because a
// constant expression may not contain reinterpret_cast.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// By Win32 convention the count includes the terminating NUL. Linux paths can be longer, so
// copying into a buffer of this size needs a length check.
inline constexpr DWORD MAX_PATH = 260;

// Both views share the same 8 bytes, and LowPart comes first to match little-endian order:
// QuadPart 0x100000002 reads as HighPart 1 and LowPart 2.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        // Signed because it carries the sign of the whole value: QuadPart -1 gives HighPart -1 and
        // LowPart 0xFFFFFFFF.
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

// Two 32-bit halves need only 4-byte alignment, so build the 64-bit value by widening the high
// half before shifting it, not by casting the pointer.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
// 4 bytes, 4 of padding, an 8-byte pointer, 4 bytes and 4 of tail padding make 24; a build with
// 32-bit pointers stops here.
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24);

// ---- HRESULT helpers ----
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
// The top bit marks failure, so the sign alone decides; S_FALSE (1) counts as success although it
// differs from S_OK.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
// The cast to unsigned keeps the shift from copying the sign bit down, and the 13-bit mask drops
// the severity: 0x80070005 gives 0x8007, then 7.
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFFu; }
constexpr DWORD HRESULT_SEVERITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 31) & 1u; }
// The parts are not masked, so a code above 0xFFFF would spill into the facility. Example: (1, 4,
// 0x200) gives 0x80040200.
constexpr HRESULT MAKE_HRESULT(DWORD sev, DWORD fac, DWORD code) {
    return static_cast<HRESULT>((sev << 31) | (fac << 16) | code);
}
inline constexpr DWORD FACILITY_ITF = 4;
inline constexpr DWORD FACILITY_WIN32 = 7;
// Win32 error code -> HRESULT (0 stays S_OK, HRESULTs pass through unchanged).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD x) {
    // The signed comparison catches zero and values with the top bit set, so converting a failure
    // twice changes nothing. A positive value is taken as a Win32 code: 5 becomes 0x80070005, and
    // S_FALSE would become the failure 0x80070001.
    return static_cast<HRESULT>(x) <= 0
               ? static_cast<HRESULT>(x)
               : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// A literal such as 0x80004001 does not fit a signed 32-bit integer; the explicit casts keep its
// bits and make it negative, as FAILED needs.
#define NOL_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = NOL_HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = NOL_HR(0x80004002);
inline constexpr HRESULT E_POINTER = NOL_HR(0x80004003);
inline constexpr HRESULT E_ABORT = NOL_HR(0x80004004);
inline constexpr HRESULT E_FAIL = NOL_HR(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = NOL_HR(0x8000FFFF);
// This and the next three equal HRESULT_FROM_WIN32 of codes 5, 6, 14 and 87.
// ERROR_NOT_ENOUGH_MEMORY (8) converts to 0x80070008 instead, which does not compare equal to
// E_OUTOFMEMORY.
inline constexpr HRESULT E_ACCESSDENIED = NOL_HR(0x80070005);
inline constexpr HRESULT E_HANDLE = NOL_HR(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = NOL_HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = NOL_HR(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = NOL_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = NOL_HR(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = NOL_HR(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = NOL_HR(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = NOL_HR(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = NOL_HR(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = NOL_HR(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = NOL_HR(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = NOL_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = NOL_HR(0x800401F9);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = NOL_HR(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = NOL_HR(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = NOL_HR(0x80040202);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = NOL_HR(0x80040203);
// Same value as CONNECT_E_NOCONNECTION, as SELFREG_E_CLASS is the same as CONNECT_E_ADVISELIMIT:
// FACILITY_ITF codes take their meaning from the interface that returned them, and one switch
// cannot have both names as cases.
inline constexpr HRESULT SELFREG_E_TYPELIB = NOL_HR(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = NOL_HR(0x80040201);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = NOL_HR(0x8002802B);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = NOL_HR(0x80020003);

// ---- Win32 error codes (GetLastError, LSTATUS of the registry) ----
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
// For the registry this can mean a missing key: ListClasses in regsvr reports no registered
// classes and returns 0 on it.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_INVALID_DRIVE = 15;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_BAD_UNIT = 20;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_CRC = 23;
inline constexpr DWORD ERROR_SEEK = 25;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
// Separate from ERROR_DISK_FULL (112), so a test for a full disk has to consider both.
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_CANNOT_MAKE = 82;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_MORE_DATA = 234;
// Ends an enumeration rather than reporting a fault; file searches use ERROR_NO_MORE_FILES (18)
// for the same purpose.
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
// Means an overlapped operation was started and is still running, so its buffer must stay alive
// until completion.
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_CANTOPEN = 1011;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
