// registry_store.h - the registry store's files: one text file per hive, cached in memory,
// read again when another process changed it, and saved atomically (temporary file, fsync,
// rename) under an advisory lock so that two processes never lose each other's writes.
#pragma once

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "registry_text.h"

namespace nol_registry {

struct FileState {
    int fd = -1;  // the loaded file, kept open so that its inode cannot be reused
    struct stat st {};
    bool exists = false;
};

struct Hive {
    std::mutex mutex;
    bool loaded = false;
    bool bad = false;
    std::string path;  // file the cache belongs to
    FileState file;
    std::unique_ptr<Key> root = std::make_unique<Key>();
};

// Reads the installer's note at `path` (see ParseRegistryNote); empty fields when unreadable.
RegistryNote ReadRegistryNote(const std::string& path);

// The cache of hive 0 (HKCR), 1 (HKCU) or 2 (HKLM).
Hive& HiveAt(int hive);
// The file of a hive: under NOL_REGISTRY_DIR when set; else where the note of the installation
// this library lies in says; else HKCU under the user's configuration folder and HKLM and HKCR
// under the build's install prefix.
std::string HiveFile(int hive);
void CloseFileState(FileState& f);
// The largest hive file that is read or written: a larger one is refused at once, unread.
inline constexpr off_t kMaxHiveBytes = off_t(16) << 20;

// (Re)loads the hive when its file changed. ERROR_BADDB for a damaged file or one larger than
// kMaxHiveBytes, the Win32 code of the failure for an unreadable one.
LSTATUS Refresh(Hive& h, int hive);
LSTATUS MakeDirectories(const std::string& dir);
// Writes the hive atomically: temporary file, fsync, rename, fsync of the folder. On failure
// errno holds the cause; ERROR_FILE_TOO_LARGE (said at once) when the text would pass
// kMaxHiveBytes.
LSTATUS Save(Hive& h, int hive);
// Says on standard error that a hive's folder cannot be written and why (errno value `err`):
// once for the folder, until a save into it succeeds (SavedInto).
void SayNotSaved(const std::string& dir, int err);
// As above, with the cause in words.
void SayNotSaved(const std::string& dir, const std::string& why);
// Says that a change would take a hive's file past kMaxHiveBytes, naming the file, the size and
// the bound: once for the file, until a save into its folder succeeds.
void SayTooLarge(const std::string& file, size_t size);
void SavedInto(const std::string& dir);
// The listener SayNotSaved calls too (RegSetNotSavedListener); the one before is returned.
RegNotSavedListener SetNotSavedListener(RegNotSavedListener listener);
// Forgets every cached hive (the next access reads the files again).
void ResetHiveCache();
// The registry file whose lock's wait ran out (until it is taken again); "" when none.
std::string HiveGivenUp();
// Puts the machine hives (HKLM, HKCR) in `folder` unless NOL_REGISTRY_DIR is set.
void UseMachineFolder(const std::string& folder);

// How long a save waits for a hive's lock that another process holds (a program of the suite
// stopped while it saved keeps it for good) before it goes on without saving.
inline constexpr int kHiveLockWaitSeconds = kRegistryLockWaitSeconds;

// An exclusive advisory lock on a lock file, held for the object's life. When another process
// holds it for more than a moment, the wait is said on standard error, naming the lock, and
// lasts kHiveLockWaitSeconds more at most; a stop signal (CaughtStopSignal) ends it at once, and
// a lock whose wait ran out before is tried once, without waiting, until it is taken again.
class FileLock {
  public:
    explicit FileLock(const std::string& path);
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    DWORD error() const { return error_; }
    int system_error() const { return errno_; }  // the errno of the failure
    // Not taken because another process holds it (error() is then ERROR_LOCK_VIOLATION): why the
    // save goes on without it, for SayNotSaved.
    const std::string& held_elsewhere() const { return held_elsewhere_; }

  private:
    int fd_ = -1;
    int errno_ = 0;
    DWORD error_ = ERROR_SUCCESS;
    std::string held_elsewhere_;
};

template <class Fn>
LSTATUS ReadHive(int hive, Fn&& fn) {
    Hive& h = HiveAt(hive);
    std::lock_guard<std::mutex> lock(h.mutex);
    const LSTATUS st = Refresh(h, hive);
    if (st != ERROR_SUCCESS) return st;
    return fn(static_cast<const Key&>(*h.root));
}

// fn(Key& root, bool* changed) -> LSTATUS. The change is saved when fn succeeds and says so.
template <class Fn>
LSTATUS WriteHive(int hive, Fn&& fn) {
    Hive& h = HiveAt(hive);
    std::lock_guard<std::mutex> lock(h.mutex);
    const std::string path = HiveFile(hive);
    const std::string dir = path.substr(0, path.rfind('/'));
    LSTATUS st = MakeDirectories(dir);
    if (st != ERROR_SUCCESS) {
        SayNotSaved(dir, errno);
        return st;
    }
    FileLock file_lock(path + ".lock");
    if (!file_lock.held_elsewhere().empty()) {
        SayNotSaved(dir, file_lock.held_elsewhere());
        return file_lock.error();
    }
    if (file_lock.error() != ERROR_SUCCESS) {
        SayNotSaved(dir, file_lock.system_error());
        return file_lock.error();
    }
    st = Refresh(h, hive);  // under the lock: see every change saved before ours
    if (st != ERROR_SUCCESS) return st;
    bool changed = false;
    st = fn(*h.root, &changed);
    if (st != ERROR_SUCCESS && changed) {
        // A partial change must not linger in the cache.
        CloseFileState(h.file);
        h.loaded = false;
    } else if (st == ERROR_SUCCESS && changed) {
        st = Save(h, hive);
        if (st != ERROR_SUCCESS) {
            // A hive at its size bound was said by name, with the bound, when it was refused.
            if (st != ERROR_FILE_TOO_LARGE) SayNotSaved(dir, errno);
            // The change did not reach the file: forget it.
            CloseFileState(h.file);
            h.loaded = false;
        } else {
            SavedInto(dir);
        }
    }
    return st;
}

}  // namespace nol_registry
