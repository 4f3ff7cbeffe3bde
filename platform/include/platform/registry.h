// Platform layer: the registry. Three hives (HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER), each one human-readable text file. Names are UTF-8 and compared without
// regard to ASCII case; enumeration is sorted; the unnamed default value is "" (or null).
// Every change is saved at once: the file is re-read under an advisory lock, changed, written to
// a temporary file, synced and renamed over the old one, so concurrent writers (threads or
// processes) never lose each other's changes. A damaged file gives ERROR_BADDB (with a message
// on stderr) and is never overwritten.
// Location: $NOL_REGISTRY_DIR holds all three files when set; otherwise HKCU lives in
// $XDG_CONFIG_HOME/veltrane (or ~/.config/veltrane) and HKLM/HKCR in <prefix>/var/lib/veltrane.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

struct NolRegKey;  // opaque
using HKEY = NolRegKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights are recorded: a key opened without KEY_SET_VALUE/KEY_CREATE_SUB_KEY refuses
// changes with ERROR_ACCESS_DENIED. Options and security attributes are ignored.
LSTATUS RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                     PHKEY phkResult);
LSTATUS RegCreateKeyEx(HKEY hKey, const char* lpSubKey, DWORD Reserved, const char* lpClass,
                       DWORD dwOptions, REGSAM samDesired,
                       const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                       DWORD* lpdwDisposition);
LSTATUS RegCloseKey(HKEY hKey);
// REG_SZ data is UTF-8 with its NUL (stored without it; a NUL is always added when read).
LSTATUS RegSetValueEx(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType,
                      const BYTE* lpData, DWORD cbData);
// lpData null: only the size (and type). Too small a buffer: ERROR_MORE_DATA and the size needed.
LSTATUS RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType,
                        BYTE* lpData, DWORD* lpcbData);
LSTATUS RegDeleteValue(HKEY hKey, const char* lpValueName);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some, as the system does).
LSTATUS RegDeleteKey(HKEY hKey, const char* lpSubKey);
// Deletes a key and everything below it; lpSubKey null: the subkeys and values of hKey itself.
LSTATUS RegDeleteTree(HKEY hKey, const char* lpSubKey);
// lpcchName: in, the buffer size in chars (with the NUL); out, the name length without it.
LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                     char* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime);
LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName,
                     DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
LSTATUS RegQueryInfoKey(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                        DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                        DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                        DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);
LSTATUS RegFlushKey(HKEY hKey);  // every change is already on disk

// ---- Conveniences (sub may be null or "" for root itself) ----
// ERROR_FILE_NOT_FOUND when the key or value is missing, ERROR_INVALID_DATA on a type mismatch
// (RegGetString also accepts REG_EXPAND_SZ).
LSTATUS RegGetString(HKEY root, const char* sub, const char* name, std::string* value);
LSTATUS RegGetDword(HKEY root, const char* sub, const char* name, DWORD* value);
LSTATUS RegGetQword(HKEY root, const char* sub, const char* name, ULONGLONG* value);
LSTATUS RegGetBinary(HKEY root, const char* sub, const char* name, std::vector<BYTE>* value);
// The Set forms create the key when needed.
LSTATUS RegSetString(HKEY root, const char* sub, const char* name, std::string_view value);
LSTATUS RegSetDword(HKEY root, const char* sub, const char* name, DWORD value);
LSTATUS RegSetQword(HKEY root, const char* sub, const char* name, ULONGLONG value);
LSTATUS RegSetBinary(HKEY root, const char* sub, const char* name, const void* data, size_t size);
bool RegKeyExists(HKEY root, const char* sub);
// Sorted names of the subkeys / values of a key.
LSTATUS RegListSubKeys(HKEY root, const char* sub, std::vector<std::string>* names);
LSTATUS RegListValues(HKEY root, const char* sub, std::vector<std::string>* names);

// A set of changes to one hive applied together: one save, all or nothing. Paths are relative
// to the root given (a predefined key or an open key). Deleting what does not exist is no error.
class RegBatch {
  public:
    explicit RegBatch(HKEY root) : root_(root) {}
    RegBatch& CreateKey(const char* sub);
    RegBatch& SetValue(const char* sub, const char* name, DWORD type, const void* data,
                       size_t size);
    RegBatch& SetString(const char* sub, const char* name, std::string_view value);
    RegBatch& SetDword(const char* sub, const char* name, DWORD value);
    RegBatch& SetQword(const char* sub, const char* name, ULONGLONG value);
    RegBatch& DeleteValue(const char* sub, const char* name);
    RegBatch& DeleteTree(const char* sub);  // the key and everything below it
    bool empty() const { return ops_.empty(); }
    // Applies every change in order and saves once; the hive is unchanged on failure.
    LSTATUS Commit();

    struct Op {
        int kind;
        std::string sub;
        std::string name;
        DWORD type;
        std::string data;
    };

  private:
    HKEY root_;
    std::vector<Op> ops_;
};

// The note an installation keeps next to its programs and libraries saying where its registry
// lies ("machine=FOLDER", and "user=FOLDER" when the user hive lies elsewhere than the user's
// configuration folder). Programs that run from the installation read it when NOL_REGISTRY_DIR
// is not set.
inline constexpr const char* kRegistryNoteName = ".registry-folders";

// Puts this process's machine hives (HKLM, HKCR) in `folder` (a full path) instead of where the
// installation's note or the build's prefix says; NOL_REGISTRY_DIR still wins. For an installer
// run by a user who may not write the system's folder. Cached hives are forgotten.
void RegUseMachineFolder(const std::string& folder);
// The file that holds the hive of a predefined key (for messages and tools).
std::string RegHiveFilePath(HKEY predefined);
// Forgets cached hive contents (the next access re-reads the files). For tests.
void RegResetCache();
// How long a change waits for a registry file's lock that another process holds before it goes
// on without saving.
inline constexpr int kRegistryLockWaitSeconds = 10;
// The registry file whose lock another process held past the bounded wait, so that this process
// writes it no more until that lock is taken again ("" when none): every later change to it would
// fail the same way.
std::string RegHiveGivenUp();
// A registry folder whose hive cannot be saved is said on standard error once (until a save
// into it succeeds); the listener also gets that text, on the saving thread: a program with a
// window shows it in a box. Null: standard error only. The listener before is returned.
using RegNotSavedListener = std::function<void(const std::string& text)>;
RegNotSavedListener RegSetNotSavedListener(RegNotSavedListener listener);
