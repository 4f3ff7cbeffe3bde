// Platform layer: kernel services in Win32 shape. Waitable handles (events, semaphores,
// threads, child processes, directory change notifications), threads with suspension,
// affinity and best-effort priority, critical sections, interlocked operations, ticks, files
// with Win32 error codes and English system texts, memory-mapped files, pipes, aligned and
// page allocation. Every HANDLE is closed with CloseHandle; handle values are never reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/types.h"

// ---- Last error (per thread) ----
DWORD GetLastError();
void SetLastError(DWORD code);
// errno -> Win32 error code (unknown values give ERROR_GEN_FAILURE).
DWORD Win32ErrorFromErrno(int err);
// English system text of a Win32 error code, without a line end:
// 2 -> "The system cannot find the file specified."
std::string GetSystemErrorText(DWORD code);
// An HRESULT as the tools print it: "0x80070057 (The parameter is incorrect.)". The common COM
// codes (E_FAIL, E_NOTIMPL, REGDB_E_CLASSNOTREG...) and every Win32 code have their system text.
std::string HresultText(HRESULT hr);
// The system's text of a Win32 error code or an HRESULT (E_FAIL -> "Unspecified error") when
// it has one.
bool LookupSystemErrorText(DWORD code, std::string* text);
// "*** <msg> <<file>> ***\n<system text>\n[Windows error code:\t0x<hex> <decimal>]"
std::string FormatWindowsError(const char* msg, const char* file, DWORD code);

// ---- Handles and waiting ----
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

BOOL CloseHandle(HANDLE h);
// WAIT_OBJECT_0 / WAIT_TIMEOUT / WAIT_FAILED (with GetLastError) for a handle that cannot be
// waited on. Waiting on an auto-reset event or a semaphore consumes its signal.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
// wait_all FALSE: WAIT_OBJECT_0 + index of the first signalled handle (only it is consumed).
// wait_all TRUE: returns when all are signalled at once and consumes them all together.
// More than MAXIMUM_WAIT_OBJECTS or a repeated handle: WAIT_FAILED, ERROR_INVALID_PARAMETER.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
// Signals `to_signal` (event, semaphore) and waits on `to_wait` as one step.
DWORD SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait, DWORD milliseconds, BOOL alertable);

// ---- Events and semaphores ----
HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state);
// Win32 form (security attributes ignored; named events are not supported: a name gives
// null with ERROR_NOT_SUPPORTED).
HANDLE CreateEvent(const SECURITY_ATTRIBUTES* sa, BOOL manual_reset, BOOL initial_state,
                   const char* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
HANDLE CreateSemaphore(const SECURITY_ATTRIBUTES* sa, LONG initial, LONG maximum, const char* name);
BOOL ReleaseSemaphore(HANDLE h, LONG release_count, LONG* previous_count);

// ---- Threads ----
using LPTHREAD_START_ROUTINE = DWORD (*)(void* arg);
inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// The handle is signalled when the thread has ended. flags: 0 or CREATE_SUSPENDED.
HANDLE CreateThread(LPTHREAD_START_ROUTINE fn, void* arg, DWORD flags, DWORD* thread_id);
// Win32 form (security attributes and stack size are ignored).
HANDLE CreateThread(const SECURITY_ATTRIBUTES* sa, size_t stack_size, LPTHREAD_START_ROUTINE fn,
                    void* arg, DWORD flags, DWORD* thread_id);
// Returns the previous suspend count (the thread runs when it reaches 0), or 0xFFFFFFFF.
DWORD ResumeThread(HANDLE thread);
// Only a thread that has not started running can be suspended again (0xFFFFFFFF otherwise,
// ERROR_NOT_SUPPORTED).
DWORD SuspendThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);  // STILL_ACTIVE while it runs
// A pseudo handle for the calling thread (not closed, not waitable).
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);
DWORD GetCurrentProcessId();
// Bits beyond the machine's processors are dropped; a mask with none left fails with
// ERROR_INVALID_PARAMETER. Returns the previous mask, 0 on failure.
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
// A hint only: records the processor and returns the previous one (-1 on a bad handle).
DWORD SetThreadIdealProcessor(HANDLE thread, DWORD processor);
// Best effort: the nice value of the thread is set where permitted; a refused raise is not a
// failure. GetThreadPriority returns what was asked for.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
void Sleep(DWORD milliseconds);
DWORD SwitchToThread();  // yields; returns nonzero

// ---- Time and system ----
DWORD GetTickCount();  // milliseconds of a monotonic clock (wraps after 49.7 days)
ULONGLONG GetTickCount64();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);        // nanoseconds
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // 1,000,000,000
DWORD GetSystemProcessorCount();                           // processors this process may run on
// Mask of the processors this process may run on (first 64).
DWORD_PTR GetProcessAffinityMaskBits();

// ---- Critical sections (recursive) ----
struct CRITICAL_SECTION {
    alignas(8) unsigned char opaque[48];  // holds a std::recursive_mutex
};
static_assert(sizeof(CRITICAL_SECTION) == 48);
void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spin_count);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);

class CritSecLock {
  public:
    explicit CritSecLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    explicit CritSecLock(CRITICAL_SECTION& cs) : CritSecLock(&cs) {}
    ~CritSecLock() { LeaveCriticalSection(cs_); }
    CritSecLock(const CritSecLock&) = delete;
    CritSecLock& operator=(const CritSecLock&) = delete;

  private:
    CRITICAL_SECTION* cs_;
};

// A critical section that initialises and deletes itself.
class CriticalSection {
  public:
    CriticalSection() { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&cs_); }
    void Leave() { LeaveCriticalSection(&cs_); }
    bool TryEnter() { return TryEnterCriticalSection(&cs_) != FALSE; }
    CRITICAL_SECTION* get() { return &cs_; }

  private:
    CRITICAL_SECTION cs_;
};

// ---- Interlocked operations (sequentially consistent; return the new value, except Exchange,
// CompareExchange and ExchangeAdd, which return the old one) ----
inline LONG InterlockedIncrement(volatile LONG* p) {
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* p) {
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* p, LONG v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) {
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(volatile LONGLONG* p) {
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(volatile LONGLONG* p) {
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchangeAdd64(volatile LONGLONG* p, LONGLONG v) {
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}

// ---- Files ----
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;  // neither a folder nor a regular file
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;  // O_DSYNC
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;   // accepted, ignored
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// utf8path uses "/"; "\" is an ordinary character of a name. The share mode is not enforced.
// INVALID_HANDLE_VALUE on failure with GetLastError: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_FILE_EXISTS (CREATE_NEW), ERROR_ACCESS_DENIED, ... CREATE_ALWAYS / OPEN_ALWAYS on an
// existing file set ERROR_ALREADY_EXISTS while succeeding. Opening for reading never blocks: a
// FIFO or device opened read-only stays non-blocking (its reads end at once when it has no data).
HANDLE CreateFile(const char* utf8path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
// Win32 form (security attributes and template ignored).
HANDLE CreateFile(const char* utf8path, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* sa,
                  DWORD disposition, DWORD flags, HANDLE template_file);
// At the end of a file ReadFile succeeds with 0 bytes. Short reads happen only at the end.
BOOL ReadFile(HANDLE h, void* buffer, DWORD to_read, DWORD* done, void* overlapped = nullptr);
// Writes everything or fails (ERROR_DISK_FULL, ERROR_WRITE_FAULT, ...).
BOOL WriteFile(HANDLE h, const void* buffer, DWORD to_write, DWORD* done,
               void* overlapped = nullptr);
BOOL SetFilePointerEx(HANDLE h, LONGLONG distance, LONGLONG* new_position, DWORD method);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method);
BOOL GetFileSizeEx(HANDLE h, LONGLONG* size);
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE h);  // at the current position
BOOL FlushFileBuffers(HANDLE h);
BOOL DeleteFile(const char* utf8path);
BOOL MoveFileEx(const char* from, const char* to, DWORD flags);
BOOL CopyFile(const char* from, const char* to, BOOL fail_if_exists);
BOOL CreateDirectory(const char* utf8path, const SECURITY_ATTRIBUTES* sa);
BOOL RemoveDirectory(const char* utf8path);
// FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DEVICE (FIFO, socket, device), FILE_ATTRIBUTE_NORMAL
// (a regular file), possibly with FILE_ATTRIBUTE_READONLY; INVALID_FILE_ATTRIBUTES on failure.
DWORD GetFileAttributes(const char* utf8path);
// The file descriptor behind a file or pipe handle (-1 if none). For platform-aware code only.
int GetHandleFd(HANDLE h);
// A file handle over an open descriptor (an output claim's, OutputClaim::OpenForWriting), which
// the handle owns from then on (CloseHandle closes it); INVALID_HANDLE_VALUE for fd < 0.
HANDLE CreateFileFromDescriptor(int fd);

// The process's current folder in UTF-8 ("/" separators, no trailing one but for "/"), Win32
// style: the length without the terminator, the size needed (terminator included) when the
// buffer is too small, 0 on failure.
DWORD GetCurrentDirectory(DWORD size, char* buffer);

// A C stream opened like fopen (mode "a", "w", "r", ...; "\" is an ordinary character) that denies
// writing to others while it is open: it holds an exclusive advisory lock on the file, so a second
// opener in this or another process fails with errno EACCES. A regular file is opened, or a
// character device that opens without waiting (/dev/null; no lock, never cut); opening never
// waits: a folder, FIFO or socket fails (errno EISDIR, ENXIO or EINVAL; NonRegularFileKind says
// what it is). Null with errno on failure; closed with fclose, which drops the lock.
std::FILE* OpenStreamDenyWrite(const char* utf8path, const char* mode);
// What a path names when that is not a regular file, in words ("a folder", "a FIFO", "a device",
// "a socket"); empty for a regular file, or a path that names nothing or cannot be looked at.
std::string NonRegularFileKind(const char* utf8path);
// Why the system refuses the name `utf8path` as too long (ENAMETOOLONG), in words: "the name is
// too long: N bytes, where the system takes at most 4095" or "the name is too long: a part of it
// is N bytes, where the system takes at most 255 for one name". Empty when neither bound is
// passed.
std::string NameTooLongText(const char* utf8path);
// Why a file could not be opened to append to, in words, found without opening or making it
// (so never waiting and never leaving a file behind): "a FIFO, not a regular file", or the
// system's text ("Read-only file system"); empty when it could be (a character device such as
// /dev/null can).
std::string WhyNotAppendable(const char* utf8path);

// A read-only or read-write view of a whole file.
class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile() { Close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& o) noexcept;
    MappedFile& operator=(MappedFile&& o) noexcept;

    // Maps an existing file. An empty file maps to data() == nullptr, size() == 0.
    bool Open(const char* utf8path, bool writable = false);
    // Creates (or truncates) a file of `size` bytes and maps it writable.
    bool Create(const char* utf8path, uint64_t size);
    // Maps the file open as `fd` (an output claim's own descriptor); `fd` stays the caller's.
    bool OpenDescriptor(int fd, bool writable);
    bool Flush();  // msync of a writable view
    void Close();
    bool is_open() const { return open_; }
    uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    DWORD error() const { return error_; }  // Win32 code of the last failure

  private:
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    bool open_ = false;
    bool writable_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

// ---- Directory change notification (inotify) ----
inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x1;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x2;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x4;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x8;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;
// A waitable handle that becomes signalled when something in the folder changes; re-arm it with
// FindNextChangeNotification, close it with FindCloseChangeNotification (or CloseHandle).
// INVALID_HANDLE_VALUE on failure.
HANDLE FindFirstChangeNotification(const char* utf8dir, BOOL watch_subtree, DWORD filter);
BOOL FindNextChangeNotification(HANDLE h);
BOOL FindCloseChangeNotification(HANDLE h);
// What happened to one name in a watched folder.
inline constexpr DWORD FILE_ACTION_ADDED = 1;
inline constexpr DWORD FILE_ACTION_REMOVED = 2;
inline constexpr DWORD FILE_ACTION_MODIFIED = 3;
inline constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
inline constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;
struct FileChangeRecord {
    DWORD action;
    std::string name;  // relative to the watched folder, UTF-8
};
// The change records of a notification handle since the last call, oldest first, and whether
// records were lost meanwhile (`overflowed`, when not null). A file created in the folder is
// reported as added once its writer has closed it with content (so a half-written file is never
// reported, and one created empty waits for the close after its writing); a new hard link at
// once; a folder on its creation; a name moved into the folder on arrival (RENAMED_NEW_NAME).
// A created file is judged by its opens, writes and closes in their order, never by how it looks
// when they are read: it is added at the close that leaves it open nowhere once written to.
// MODIFIED records come only with the SIZE or LAST_WRITE filter.
BOOL ReadDirectoryChangeRecords(HANDLE h, std::vector<FileChangeRecord>& records, BOOL* overflowed);

// ---- Pipes and child processes ----
// Both ends are file handles (ReadFile/WriteFile, CloseHandle). They are not inherited by
// children except as the standard handles given to CreateChildProcess.
BOOL CreatePipe(HANDLE* read_end, HANDLE* write_end, const SECURITY_ATTRIBUTES* sa, DWORD size);
// Bytes waiting to be read from a pipe.
BOOL PeekNamedPipe(HANDLE h, DWORD* available);

struct ChildProcessOptions {
    HANDLE std_input = nullptr;   // null: inherit ours
    HANDLE std_output = nullptr;  // null: inherit ours
    HANDLE std_error = nullptr;   // null: inherit ours
    const char* working_dir = nullptr;
    // The child is sent SIGTERM when this process ends, however it ends (SIGKILL included), so
    // that it stops its work the orderly way instead of running on alone; a child whose parent
    // is already gone when it starts ends before running the program. Set from the thread
    // that lives as long as the process (the signal follows the creating thread).
    bool end_with_parent = false;
};
// Starts argv[0] (searched in PATH when it has no "/"). The handle is signalled when the child
// has ended. Null on failure with GetLastError (ERROR_FILE_NOT_FOUND for a missing program).
HANDLE CreateChildProcess(const std::vector<std::string>& argv, const ChildProcessOptions& options,
                          DWORD* process_id);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);  // STILL_ACTIVE while it runs
BOOL TerminateProcess(HANDLE process, UINT exit_code);

// ---- Modules and users ----
struct NolModule;  // opaque
using HMODULE = NolModule*;
// Loads a shared library ("\" is an ordinary character of its name); null with
// ERROR_MOD_NOT_FOUND (the reason in the debug output). A library stays loaded for the life of
// the process (as CoCreateInstance keeps its modules), so FreeLibrary only drops the handle.
HMODULE LoadLibrary(const char* utf8path);
void* GetProcAddress(HMODULE module, const char* name);  // null with ERROR_PROC_NOT_FOUND
BOOL FreeLibrary(HMODULE module);
// Whether the process runs with the rights of the system's administrator (the effective user
// is root): it may register modules for every user.
bool IsUserAdmin();

// ---- Memory ----
// Aligned heap memory (alignment a power of two); freed with AlignedFree.
void* AlignedAlloc(size_t size, size_t alignment);
void AlignedFree(void* p);
inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_RELEASE = 0x8000;
inline constexpr DWORD PAGE_READWRITE = 0x04;
// Zeroed page-aligned memory (address must be null); MEM_RELEASE with size 0 frees it.
void* VirtualAlloc(void* address, size_t size, DWORD allocation_type, DWORD protect);
BOOL VirtualFree(void* address, size_t size, DWORD free_type);
// Backs the writable memory [address, address + size) with pages now, in one call, where the
// system can: a block that a run fills soon after start then takes no fault per page on first
// touch. The contents are unchanged. Only a hint: false where the system does not do it.
bool PrefaultPages(void* address, size_t size);
