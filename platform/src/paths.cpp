// The one path step every door uses.
#include "platform/paths.h"

#include <limits.h>
#include <cerrno>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace nol {

namespace {

std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string CurrentFolder() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return buffer.data();
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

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

}  // namespace

bool IsRelativePath(const std::string& name) {
    return name.empty() || (name[0] != '/' && name[0] != '\\');
}

std::string ResolvedPath(const std::string& name, const std::string& folder) {
    std::string path = Slashed(name);
    if (path.empty()) return path;
    if (IsRelativePath(path)) {
        const std::string base = folder.empty() ? CurrentFolder() : Slashed(folder);
        path = Joined(IsRelativePath(base) ? Joined(CurrentFolder(), base) : base, path);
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

}  // namespace nol
