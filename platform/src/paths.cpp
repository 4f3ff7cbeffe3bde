// The one path step every door uses.
#include "platform/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace nol {

namespace {

bool RealPath(const std::string& path, std::string* out) {
    char* real = ::realpath(path.empty() ? "/" : path.c_str(), nullptr);
    if (!real) return false;
    *out = real;
    ::free(real);
    return true;
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (name.empty()) return folder;
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The path the current folder had before it was removed, as the system still names it; empty
// when the system does not say.
std::string FormerCurrentFolder() {
    std::vector<char> buffer(PATH_MAX + 16);
    const ssize_t n = ::readlink("/proc/self/cwd", buffer.data(), buffer.size());
    if (n <= 0 || size_t(n) >= buffer.size()) return "";
    std::string path(buffer.data(), size_t(n));
    static const std::string kRemoved = " (deleted)";
    if (path.size() > kRemoved.size() &&
        path.compare(path.size() - kRemoved.size(), kRemoved.size(), kRemoved) == 0)
        path.resize(path.size() - kRemoved.size());
    return path.empty() || path[0] != '/' ? std::string() : path;
}

// The real path of the folder `path` (absolute): the longest part of it that exists, resolved by
// the system, with the rest of its names as they stand ("." dropped, ".." kept).
std::string RealFolder(const std::string& path) {
    std::string real;
    if (RealPath(path, &real)) return real;
    std::vector<std::string> names;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    // names[0] is "" (the root).
    size_t found = 1;
    std::string base = "/";
    for (size_t n = names.size(); n-- > 1;) {
        std::string prefix;
        for (size_t i = 1; i < n; ++i) prefix += "/" + names[i];
        if (RealPath(prefix.empty() ? "/" : prefix, &real)) {
            base = real;
            found = n;
            break;
        }
    }
    for (size_t i = found; i < names.size(); ++i)
        if (!names[i].empty() && names[i] != ".") base = Joined(base, names[i]);
    return base;
}

// The absolute folder a relative name is taken in: `folder` (itself taken in the current folder
// when relative), or the current folder; empty when the current folder is needed and gone. (A
// given folder that does not exist keeps its letters: the system refuses names there.)
std::string BaseFolder(const std::string& folder) {
    if (!folder.empty() && !IsRelativePath(folder)) return folder;
    const std::string current = CurrentFolder();
    if (folder.empty() || current.empty()) return current;
    return Joined(current, folder);
}

}  // namespace

bool IsRelativePath(const std::string& name) { return name.empty() || name[0] != '/'; }

std::string NameFromWindowsList(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

std::u16string NameFromWindowsList(std::u16string name) {
    for (char16_t& c : name)
        if (c == u'\\') c = u'/';
    return name;
}

std::string CurrentFolder() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return buffer.data();
        if (errno != ERANGE) return "";
        buffer.resize(buffer.size() * 2);
    }
}

std::string GoneFolderMessage(const std::string& name, const std::string& folder) {
    return "The name <" + name + "> is relative, and the folder it is relative to" +
           (folder.empty() ? std::string() : ", " + folder + ",") + " no longer exists.";
}

std::string GoneFolderRefusal(const std::string& name, const std::string& folder) {
    if (name.empty() || !IsRelativePath(name) || !BaseFolder(folder).empty()) return "";
    return GoneFolderMessage(name, FormerCurrentFolder());
}

std::string ResolvedPath(const std::string& name, const std::string& folder) {
    std::string path = name;
    if (path.empty()) return path;
    if (IsRelativePath(path)) {
        const std::string base = BaseFolder(folder);
        if (base.empty()) return "";
        path = Joined(base, path);
    }
    // A name that ends in "/" names a folder, and keeps its "/".
    const bool folder_named = path.size() > 1 && path.back() == '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t cut = path.rfind('/');
    const std::string last = path.substr(cut + 1);
    // A name that ends in a folder step ("." or "..") is a folder: resolved whole.
    std::string resolved = last == "." || last == ".." || last.empty()
                               ? RealFolder(path)
                               : Joined(RealFolder(cut == 0 ? "/" : path.substr(0, cut)), last);
    if (folder_named && resolved.back() != '/') resolved += '/';
    return resolved;
}

std::string ResolvedPathIn(const std::string& name, const std::string& folder,
                           std::string* refusal) {
    std::string why;
    std::string full;
    if (folder.empty() && !name.empty() && IsRelativePath(name)) {
        // Named when it is this process's own folder that is gone (where the names were given,
        // as a rule); not known otherwise.
        why = GoneFolderMessage(name, CurrentFolder().empty() ? FormerCurrentFolder() : "");
    } else {
        full = ResolvedPath(name, folder);
        if (full.empty()) why = GoneFolderRefusal(name, folder);
    }
    if (refusal) *refusal = why;
    return full;
}

}  // namespace nol
