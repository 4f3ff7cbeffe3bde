// The checked removal: a file goes only once it has been moved into a folder made new beside it
// and found there to be the file that was checked.
#include "output_files_internal.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace nol {

using namespace output_internal;

namespace {

// The removal folder beside `at`: "NAME.remove.XXXXXX", or, where that name is longer than the
// file system allows a name to be, ".nol-remove.XXXXXX" in the same folder. Empty with errno set
// when neither could be made.
std::string MakeRemovalFolder(const std::string& at) {
    std::string pattern = at + ".remove.XXXXXX";
    if (::mkdtemp(pattern.data())) return pattern;
    if (errno != ENAMETOOLONG) return {};
    const size_t slash = at.rfind('/');
    pattern = (slash == std::string::npos ? std::string(".") : at.substr(0, slash)) +
              "/.nol-remove.XXXXXX";
    if (::mkdtemp(pattern.data())) return pattern;
    return {};
}

}  // namespace

namespace output_internal {

// Removes the file `id` that the name `at` held when it was checked (looking as `look` did, when
// given), and never another: the file at `at` is first moved into a folder made new beside it,
// checked there by its identity and removed there; another file that had come to `at` goes back
// to its name. `*open_fd` (may be null), a descriptor of the file, is closed before the file is
// removed: a file removed while it is open stays there as a hidden file on some file systems
// (FUSE), and its folder could not go.
Removal RemoveChecked(const std::string& at, const FileId& id, const FileLook* look, int* open_fd) {
    Removal r;
    r.stays = at;
    const std::string folder = MakeRemovalFolder(at);
    if (folder.empty()) {
        r.why = "no folder could be made beside it to remove it in (" + SystemText(errno) + ")";
        return r;
    }
    const std::string inside = folder + "/" + std::filesystem::path(at).filename().string();
    // Nothing stands in a folder this claim has just made: a rename there replaces nothing.
    if (::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, inside.c_str(), RENAME_NOREPLACE) == 0 ||
        (Unsupported(errno) && ::rename(at.c_str(), inside.c_str()) == 0)) {
        struct stat st;
        const bool same = ::lstat(inside.c_str(), &st) == 0 && IdOf(st) == id;
        if (same && (!look || LooksAs(st, *look, false))) {
            r.links = st.st_nlink;
            if (open_fd && *open_fd >= 0) {
                ::close(*open_fd);
                *open_fd = -1;
            }
            r.removed = ::unlink(inside.c_str()) == 0;
            if (r.removed) {
                r.stays.clear();
            } else {
                r.why = "it could not be removed (" + SystemText(errno) + ")";
                r.stays = inside;
            }
        } else if (RenameNoReplace(inside, at) != 0) {
            r.stays = inside;
            r.why = same ? "it was changed since it was checked, and could not go back to its name"
                         : "another file had come to its name, and could not go back there";
            return r;
        } else {
            r.why = same ? "it was changed since it was checked"
                         : "another file had come to its name (it was left there)";
        }
    } else {
        r.why = "it could not be moved aside to be removed (" + SystemText(errno) + ")";
    }
    // The folder goes once it is empty; one that holds the file stays with it.
    ::rmdir(folder.c_str());
    return r;
}

}  // namespace output_internal

}  // namespace nol
