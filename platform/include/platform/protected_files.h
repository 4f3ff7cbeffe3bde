// The files no run writes (part of platform/output_files.h).
#pragma once

#include <string>
#include <vector>

namespace nol {

// Files no door writes, whatever name a run is given: the registry hives and their locks, the
// window's instance lock and socket (by their fixed names, whether a window runs or not:
// instance_files.h), and the files a program marks with ProtectFile for as long as it holds them
// (its log while it writes it, the list being run). Every input of the process is refused as
// well (InputFiles). Every claim checks its output against this one list, and a log is checked
// against it before anything is written to it. A special file of the list (the socket) is that
// very file; the others are also found by their folder and name before they exist.
struct ProtectedFile {
    std::string path;
    std::string what;  // how messages name it: "the registry file of the settings", ...
};
void ProtectFile(const std::string& path, const std::string& what);
void UnprotectFile(const std::string& path);
std::vector<ProtectedFile> ProtectedFiles();
// The file of the list that `path` names (by device and inode, or folder and name); false when
// it is none.
bool FindProtected(const std::string& path, ProtectedFile* found);

}  // namespace nol
