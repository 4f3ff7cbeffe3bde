// What no output may be, checked before any file is touched: a folder, a block device, a link
// that leads nowhere, an input, a protected file, or two outputs of a run that are one file.
#include "output_files_internal.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace nol {

using namespace output_internal;

namespace output_internal {

std::string SystemText(int err) { return GetSystemErrorText(Win32ErrorFromErrno(err)); }

std::string Capitalised(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// The Win32 code of a failed open: a missing file when its folder exists, a missing path
// otherwise.
DWORD OpenErrorCode(int err, const std::string& path) {
    if (err != ENOENT) return Win32ErrorFromErrno(err);
    struct stat st;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                   : ERROR_PATH_NOT_FOUND;
}

std::string CreateMessage(const OutputSpec& wanted, DWORD code) {
    return "*** Could not create the file <" + wanted.path + "> ***\n" + GetSystemErrorText(code);
}

std::string BusyMessage(const OutputSpec& wanted) {
    return Capitalised(wanted.role) + " <" + wanted.path +
           "> is being written by another run: two runs must not write one file. Wait for that "
           "run to end or choose another name.";
}

std::string InputMessage(const OutputSpec& wanted, const std::string& input) {
    return Capitalised(wanted.role) + " <" + wanted.path + "> is the same file as the input <" +
           input +
           ">: an output must not overwrite an input. Nothing was written; choose another "
           "name.";
}

std::string ProtectedMessage(const OutputSpec& wanted, const ProtectedFile& found) {
    return Capitalised(wanted.role) + " <" + wanted.path + "> is " + found.what + " <" +
           found.path + ">, which no run writes. Nothing was written; choose another name.";
}

// Why `wanted` can be no output, whatever else is written: it has no name, it is
// a folder, a block device, a symbolic link that leads nowhere or a file the program holds.
bool Refused(const OutputSpec& wanted, std::string* error) {
    if (wanted.path.empty()) {
        *error = Capitalised(wanted.role) + " has no name.";
        return true;
    }
    struct stat st;
    const bool exists = ::stat(NativePath(wanted.path).c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *error = Capitalised(wanted.role) + " <" + wanted.path + "> is a folder, not a file.";
        return true;
    }
    if (exists && S_ISBLK(st.st_mode)) {
        *error = Capitalised(wanted.role) + " <" + wanted.path +
                 "> is a block device (a disk, a partition or a loop device): a stream is never "
                 "written over the file system it holds. Nothing was written; choose a file "
                 "name.";
        return true;
    }
    struct stat link;
    if (!exists && ::lstat(NativePath(wanted.path).c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(NativePath(wanted.path).c_str(), target.data(), target.size());
        target.resize(n > 0 ? size_t(n) : 0);
        *error = Capitalised(wanted.role) + " <" + wanted.path + "> is a symbolic link to <" +
                 target +
                 ">, which does not exist: it was left as it was. Nothing was written; remove "
                 "the link or choose another name.";
        return true;
    }
    if (ProtectedFile found; FindProtected(wanted.path, &found)) {
        *error = ProtectedMessage(wanted, found);
        return true;
    }
    return false;
}

}  // namespace output_internal

namespace {

// Why the outputs of one run cannot be claimed together: one is an input or a file the program
// holds, or two are one file. False when none of these holds.
bool RefusedTogether(const std::vector<OutputSpec>& outputs, std::string* error) {
    std::vector<OutputKey> keys;
    for (const OutputSpec& o : outputs) {
        keys.push_back(KeyOf(o.path));
        std::string input;
        if (!keys.back().special && IsInput(o.path, &input)) {
            *error = InputMessage(o, input);
            return true;
        }
        if (ProtectedFile found; FindProtected(o.path, &found)) {
            *error = ProtectedMessage(o, found);
            return true;
        }
        for (size_t j = 0; j + 1 < keys.size(); ++j) {
            if (!SameOutput(keys[j], keys.back())) continue;
            *error = Capitalised(outputs[j].role) + " <" + outputs[j].path + "> and " + o.role +
                     " <" + o.path +
                     "> are the same file: each output of a run needs a file "
                     "of its own.";
            return true;
        }
    }
    return false;
}

}  // namespace

bool ClaimOutputs(const std::vector<OutputSpec>& outputs,
                  std::vector<std::shared_ptr<OutputClaim>>* claims, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    claims->clear();
    // Every check before any file is touched.
    if (RefusedTogether(outputs, error)) return false;
    // How every earlier file looks, before any output is claimed.
    std::vector<OutputClaim::FirstLook> looks;
    for (const OutputSpec& o : outputs) looks.push_back(OutputClaim::LookFirst(o.path));
    for (size_t i = 0; i < outputs.size(); ++i) {
        const OutputSpec& o = outputs[i];
        std::shared_ptr<OutputClaim> c = OutputClaim::TakeLooked(o, looks[i], error);
        if (!c) {
            for (auto& taken : *claims) taken->Abandon();
            claims->clear();
            return false;
        }
        claims->push_back(std::move(c));
    }
    return true;
}

bool CheckOutputs(const std::vector<OutputSpec>& outputs, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (RefusedTogether(outputs, error)) return false;
    for (const OutputSpec& o : outputs) {
        const OutputKey key = KeyOf(o.path);
        if (Refused(o, error)) return false;
        if (key.special) continue;
        // Written by a run now: the output itself or one of its temporary names is locked.
        bool busy = key.exists && HeldByRun(key.resolved);
        for (int n = 0; n < kTemporaryNames && !busy; ++n)
            busy = HeldByRun(key.resolved + TemporarySuffix(n));
        if (busy) {
            *error = BusyMessage(o);
            return false;
        }
        // The temporary file is made in the output's folder.
        const std::string folder = std::filesystem::path(key.resolved).parent_path().string();
        if (::access(folder.empty() ? "/" : folder.c_str(), W_OK | X_OK) != 0) {
            *error = CreateMessage(o, OpenErrorCode(errno, key.resolved + TemporarySuffix(0)));
            return false;
        }
    }
    return true;
}

}  // namespace nol
