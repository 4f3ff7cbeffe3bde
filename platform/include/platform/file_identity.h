// The identity of files (device and inode, how they look), the names they are compared by, and
// the inputs of the process (part of platform/output_files.h).
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nol {

// The identity of a file: its device and inode.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// How a file looked when it was checked: its size and its modification and change times. "The
// file checked" is the same identity looking the same: a file written in place since (or renamed,
// linked: its change time moves) is another file for the claim.
struct FileLook {
    int64_t size = 0;
    timespec mtime{};
    timespec ctime{};
};

// The identity of the file `path` names (symbolic links followed); false when there is none.
bool GetFileId(const std::string& path, FileId* id);
// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

// Marks files as inputs of this process for as long as the object holds them.
class InputFiles {
  public:
    InputFiles() = default;
    ~InputFiles() { Clear(); }
    InputFiles(const InputFiles&) = delete;
    InputFiles& operator=(const InputFiles&) = delete;

    // The regular file `path` names (nothing for a missing or special file).
    void Add(const std::string& path);
    // The regular file open as `fd`, known by the name `path`.
    void AddOpen(int fd, const std::string& path);
    void Clear();

  private:
    void Mark(const FileId& id, const std::string& path);
    std::vector<FileId> ids_;
};

// The name of the input of this process that is the file `id`; false when it is none.
bool FindInput(const FileId& id, std::string* name);

// True when two output names name one file (the same regular file, or the same name in the
// same folder); special files are never the same output.
bool SameOutputFile(const std::string& a, const std::string& b);

// A path as files are compared before a run: the file when it exists, else its folder (the
// nearest one that exists, by device and inode, so that bind mounts, ".." and linked folders
// meet) and the name below it.
struct PathKey {
    bool special = false;  // a device or other special file: never the same as another
    bool exists = false;
    FileId id;
    std::string resolved;
    bool folder_known = false;  // `folder` and `below` hold the folder and the name
    FileId folder;
    std::string below;
};
PathKey KeyOfPath(const std::string& path);
// True when both keys name one file (the same regular file, or the same name in one folder).
bool SamePath(const PathKey& a, const PathKey& b);

}  // namespace nol
