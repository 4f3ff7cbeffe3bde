// The registry store: one text file per hive.
//
// File format (UTF-8 text, one item per line):
//   ; NOL registry hive, format 1          <- required first line
//   ; <comments>
//   [CLSID\{76117D84-911C-4470-A680-80D345B4023A}\InprocServer32]
//   @=sz:"/opt/veltrane/lib/NolServer.so"  <- "@" is the unnamed default value
//   "ThreadingModel"=sz:"both"
//   "count"=dword:0000002a
//   "size"=qword:0000000100000000
//   "blob"=hex:00,ff,10
//   "other"=hex(7):61,00,00                <- any other type: type number and bytes
// Quoted text escapes \\ \" \n \r \t and \xHH (control bytes, DEL and bytes that are not part
// of well-formed UTF-8); key names escape %, control bytes, DEL and such bytes as %HH.
// Keys are written sorted, parents before children; a key with neither values nor subkeys is
// still written so that it survives.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/kernel.h"
#include "platform/text.h"

#ifndef NOL_INSTALL_PREFIX
#define NOL_INSTALL_PREFIX "/usr/local"
#endif

struct NolRegKey {
    int hive;
    std::vector<std::string> path;
    REGSAM sam;
};

namespace {

constexpr char kMagic[] = "; NOL registry hive, format 1";
constexpr int kHiveCount = 3;
constexpr const char* kHiveNames[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE"};
constexpr const char* kHiveFiles[kHiveCount] = {"HKCR.reg", "HKCU.reg", "HKLM.reg"};

struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return AsciiCaseCompare(a, b) < 0;
    }
};

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;  // raw bytes; REG_SZ without its terminating NUL
};

struct Key {
    std::string name;
    std::map<std::string, std::unique_ptr<Key>, CaseLess> subkeys;
    std::map<std::string, Value, CaseLess> values;
};

// ---- Escaping ----

// Length of the well-formed UTF-8 sequence at s[i] (0 if none).
size_t Utf8SequenceAt(std::string_view s, size_t i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    size_t len = b0 < 0x80                    ? 1
                 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2
                 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                 : (b0 >= 0xF0 && b0 <= 0xF4) ? 4
                                              : 0;
    if (len <= 1 || i + len > s.size()) return len == 1 ? 1 : 0;
    return IsValidUtf8(s.substr(i, len)) ? len : 0;
}

const char kHex[] = "0123456789abcdef";

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default:
                break;
        }
        const size_t len = (c < 0x20 || c == 0x7F) ? 0 : Utf8SequenceAt(s, i);
        if (len == 0) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out += '"';
    return out;
}

std::string EscapeKeyName(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = (c < 0x20 || c == 0x7F || c == '%') ? 0 : Utf8SequenceAt(s, i);
        if (len == 0) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool UnescapeKeyName(std::string_view s, std::string* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return false;
        const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Parses a quoted string starting at s[pos] == '"'; sets pos past the closing quote.
bool ParseQuoted(std::string_view s, size_t& pos, std::string* out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    out->clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i >= s.size()) return false;
        switch (s[i]) {
            case '\\':
                *out += '\\';
                break;
            case '"':
                *out += '"';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'x': {
                if (i + 2 >= s.size()) return false;
                const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
                if (hi < 0 || lo < 0) return false;
                *out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

bool ParseHexNumber(std::string_view s, int max_digits, uint64_t* out) {
    if (s.empty() || static_cast<int>(s.size()) > max_digits) return false;
    uint64_t v = 0;
    for (char c : s) {
        const int d = HexValue(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *out = v;
    return true;
}

bool ParseHexBytes(std::string_view s, std::string* out) {
    out->clear();
    if (s.empty()) return true;
    size_t i = 0;
    while (true) {
        if (i + 2 > s.size()) return false;
        const int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

std::string HexBytes(std::string_view data) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        const auto c = static_cast<unsigned char>(data[i]);
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// ---- Serialisation ----

void WriteKey(const Key& key, const std::string& path, std::string& out, bool root = false) {
    if (!root || !key.values.empty()) {
        out += '[';
        out += path;
        out += "]\n";
    }
    for (const auto& [folded, v] : key.values) {
        out += v.name.empty() ? std::string("@") : Quote(v.name);
        out += '=';
        char num[32];
        if (v.type == REG_SZ) {
            out += "sz:" + Quote(v.data);
        } else if (v.type == REG_EXPAND_SZ) {
            out += "expand_sz:" + Quote(v.data);
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t d;
            std::memcpy(&d, v.data.data(), 4);
            std::snprintf(num, sizeof num, "dword:%08x", d);
            out += num;
        } else if (v.type == REG_QWORD && v.data.size() == 8) {
            uint64_t q;
            std::memcpy(&q, v.data.data(), 8);
            std::snprintf(num, sizeof num, "qword:%016llx", static_cast<unsigned long long>(q));
            out += num;
        } else if (v.type == REG_BINARY) {
            out += "hex:" + HexBytes(v.data);
        } else {
            std::snprintf(num, sizeof num, "hex(%u):", static_cast<unsigned>(v.type));
            out += num + HexBytes(v.data);
        }
        out += '\n';
    }
    for (const auto& [folded, sub] : key.subkeys) {
        if (!out.empty() && out.back() == '\n' && out.size() >= 2 && out[out.size() - 2] != '\n')
            out += '\n';
        WriteKey(*sub,
                 path.empty() ? EscapeKeyName(sub->name) : path + "\\" + EscapeKeyName(sub->name),
                 out);
    }
}

std::string Serialise(const Key& root, int hive) {
    std::string out = kMagic;
    out += "\n; ";
    out += kHiveNames[hive];
    out += "\n\n";
    WriteKey(root, "", out, true);
    return out;
}

Key* ChildOrCreate(Key* parent, const std::string& name, bool* created = nullptr) {
    auto it = parent->subkeys.find(name);
    if (it != parent->subkeys.end()) return it->second.get();
    auto k = std::make_unique<Key>();
    k->name = name;
    Key* raw = k.get();
    parent->subkeys.emplace(name, std::move(k));
    if (created) *created = true;
    return raw;
}

// Parses a hive file; on failure gives the line and reason.
bool Parse(std::string_view text, Key* root, int* bad_line, std::string* reason) {
    int line_no = 0;
    size_t pos = 0;
    Key* current = root;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        *bad_line = line_no;
        if (first) {
            first = false;
            if (line != kMagic) {
                *reason = "not a registry hive file (unknown first line)";
                return false;
            }
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                *reason = "key line without closing ']'";
                return false;
            }
            std::string_view path = line.substr(1, line.size() - 2);
            current = root;
            size_t p = 0;
            while (!path.empty() && p <= path.size()) {
                size_t q = path.find('\\', p);
                if (q == std::string_view::npos) q = path.size();
                std::string name;
                if (q == p || !UnescapeKeyName(path.substr(p, q - p), &name)) {
                    *reason = "bad key name";
                    return false;
                }
                current = ChildOrCreate(current, name);
                p = q + 1;
            }
            continue;
        }
        Value v;
        size_t p = 0;
        if (line[0] == '@') {
            p = 1;
        } else if (!ParseQuoted(line, p, &v.name)) {
            *reason = "bad value name";
            return false;
        }
        if (p >= line.size() || line[p] != '=') {
            *reason = "missing '=' after the value name";
            return false;
        }
        std::string_view rest = line.substr(p + 1);
        bool ok = false;
        if (rest.starts_with("sz:") || rest.starts_with("expand_sz:")) {
            v.type = rest[0] == 's' ? REG_SZ : REG_EXPAND_SZ;
            size_t q = rest.find(':') + 1;
            ok = ParseQuoted(rest, q, &v.data) && q == rest.size();
        } else if (rest.starts_with("dword:")) {
            uint64_t d;
            ok = ParseHexNumber(rest.substr(6), 8, &d);
            const auto d32 = static_cast<uint32_t>(d);
            v.type = REG_DWORD;
            v.data.assign(reinterpret_cast<const char*>(&d32), 4);
        } else if (rest.starts_with("qword:")) {
            uint64_t q;
            ok = ParseHexNumber(rest.substr(6), 16, &q);
            v.type = REG_QWORD;
            v.data.assign(reinterpret_cast<const char*>(&q), 8);
        } else if (rest.starts_with("hex:")) {
            v.type = REG_BINARY;
            ok = ParseHexBytes(rest.substr(4), &v.data);
        } else if (rest.starts_with("hex(")) {
            const size_t close = rest.find("):");
            uint64_t type = 0;
            ok = close != std::string_view::npos && close > 4 && close - 4 <= 8;
            if (ok) {
                // decimal type number
                for (char c : rest.substr(4, close - 4)) {
                    if (c < '0' || c > '9') ok = false;
                    type = type * 10 + static_cast<uint64_t>(c - '0');
                }
            }
            ok = ok && type <= 0xFFFFFFFFull && ParseHexBytes(rest.substr(close + 2), &v.data);
            v.type = static_cast<DWORD>(type);
        }
        if (!ok) {
            *reason = "bad value data";
            return false;
        }
        std::string key_name = v.name;
        current->values[key_name] = std::move(v);
    }
    if (first) {
        // An empty file (e.g. created by hand) is an empty hive.
        return true;
    }
    return true;
}

// ---- Hives ----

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

Hive g_hives[kHiveCount];

std::mutex g_handles_mutex;
std::set<NolRegKey*> g_handles;

std::string HiveDirectory(int hive) {
    const char* dir = std::getenv("NOL_REGISTRY_DIR");
    if (dir && *dir) return dir;
    if (hive == 1) {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg && *xdg) return std::string(xdg) + "/veltrane";
        const char* home = std::getenv("HOME");
        return std::string(home && *home ? home : ".") + "/.config/veltrane";
    }
    return std::string(NOL_INSTALL_PREFIX) + "/var/lib/veltrane";
}

std::string HiveFile(int hive) { return HiveDirectory(hive) + "/" + kHiveFiles[hive]; }

void CloseFileState(FileState& f) {
    if (f.fd >= 0) ::close(f.fd);
    f = FileState{};
}

// Whether the file at `path` is still the one the cache was loaded from.
bool Unchanged(const Hive& h, const std::string& path) {
    if (!h.loaded || h.path != path) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return !h.file.exists && errno == ENOENT;
    if (!h.file.exists) return false;
    return st.st_dev == h.file.st.st_dev && st.st_ino == h.file.st.st_ino &&
           st.st_size == h.file.st.st_size && st.st_mtim.tv_sec == h.file.st.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == h.file.st.st_mtim.tv_nsec;
}

// (Re)loads the hive when its file changed. ERROR_BADDB for a damaged file, the Win32 code of
// the failure for an unreadable one.
LSTATUS Refresh(Hive& h, int hive) {
    const std::string path = HiveFile(hive);
    if (Unchanged(h, path)) return h.bad ? ERROR_BADDB : ERROR_SUCCESS;
    CloseFileState(h.file);
    h.loaded = false;
    h.bad = false;
    h.root = std::make_unique<Key>();
    h.path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            h.loaded = true;  // no file yet: an empty hive
            return ERROR_SUCCESS;
        }
        const int err = errno;
        nol_platform::ReportError("NOL:***ERROR*** registry file " + path +
                                  " cannot be read: " + std::strerror(err) + "\n");
        return Win32ErrorFromErrno(err);  // not cached: tried again next time
    }
    FileState f;
    f.fd = fd;
    f.exists = true;
    std::string text;
    if (::fstat(fd, &f.st) == 0) {
        text.resize(static_cast<size_t>(f.st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n =
                ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    h.file = f;
    h.loaded = true;
    int line = 0;
    std::string reason;
    auto root = std::make_unique<Key>();
    if (!Parse(text, root.get(), &line, &reason)) {
        h.bad = true;
        nol_platform::ReportError("NOL:***ERROR*** registry file " + path + " is damaged (line " +
                                  std::to_string(line) + ": " + reason +
                                  "); it is left untouched and the hive cannot be used until "
                                  "it is repaired or removed.\n");
        return ERROR_BADDB;
    }
    h.root = std::move(root);
    return ERROR_SUCCESS;
}

LSTATUS MakeDirectories(const std::string& dir) {
    std::string p;
    size_t i = 0;
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        p = dir.substr(0, j);
        if (!p.empty() && ::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
            return Win32ErrorFromErrno(errno);
        }
        i = j + 1;
    }
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the hive atomically: temporary file, fsync, rename, fsync of the folder.
LSTATUS Save(Hive& h, int hive) {
    const std::string& path = h.path;
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    const std::string text = Serialise(*h.root, hive);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    bool ok = WriteAll(fd, text);
    int err = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) ok = false, err = errno;
    if (!ok) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return err == ENOSPC ? ERROR_DISK_FULL : ERROR_CANTWRITE;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return Win32ErrorFromErrno(err);
    }
    const int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    // The cache now describes the file just written.
    CloseFileState(h.file);
    h.file.fd = fd;
    h.file.exists = ::fstat(fd, &h.file.st) == 0;
    if (!h.file.exists) {
        ::close(fd);
        h.file.fd = -1;
        h.loaded = false;
    }
    return ERROR_SUCCESS;
}

class FileLock {
  public:
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            error_ = Win32ErrorFromErrno(errno);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = Win32ErrorFromErrno(errno);
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    DWORD error() const { return error_; }

  private:
    int fd_ = -1;
    DWORD error_ = ERROR_SUCCESS;
};

template <class Fn>
LSTATUS ReadHive(int hive, Fn&& fn) {
    Hive& h = g_hives[hive];
    std::lock_guard<std::mutex> lock(h.mutex);
    const LSTATUS st = Refresh(h, hive);
    if (st != ERROR_SUCCESS) return st;
    return fn(static_cast<const Key&>(*h.root));
}

// fn(Key& root, bool* changed) -> LSTATUS. The change is saved when fn succeeds and says so.
template <class Fn>
LSTATUS WriteHive(int hive, Fn&& fn) {
    Hive& h = g_hives[hive];
    std::lock_guard<std::mutex> lock(h.mutex);
    const std::string path = HiveFile(hive);
    const std::string dir = path.substr(0, path.rfind('/'));
    LSTATUS st = MakeDirectories(dir);
    if (st != ERROR_SUCCESS) return st;
    FileLock file_lock(path + ".lock");
    if (file_lock.error() != ERROR_SUCCESS) return file_lock.error();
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
            // The change did not reach the file: forget it.
            CloseFileState(h.file);
            h.loaded = false;
        }
    }
    return st;
}

// ---- Paths and handles ----

int PredefinedHive(HKEY h) {
    const auto v = reinterpret_cast<uintptr_t>(h);
    if (v == 0x80000000u) return 0;
    if (v == 0x80000001u) return 1;
    if (v == 0x80000002u) return 2;
    return -1;
}

// Splits "a\b/c" (either separator) into components; empty components are skipped.
void SplitPath(const char* sub, std::vector<std::string>* out) {
    if (!sub) return;
    std::string_view s(sub);
    size_t p = 0;
    while (p <= s.size()) {
        size_t q = s.find('\\', p);
        if (q == std::string_view::npos) q = s.size();
        if (q > p) out->emplace_back(s.substr(p, q - p));
        p = q + 1;
    }
}

struct Target {
    int hive = -1;
    std::vector<std::string> path;
    REGSAM sam = KEY_ALL_ACCESS;
};

LSTATUS Resolve(HKEY h, const char* sub, Target* t) {
    const int hive = PredefinedHive(h);
    if (hive >= 0) {
        t->hive = hive;
        t->sam = KEY_ALL_ACCESS;
    } else {
        std::lock_guard<std::mutex> lock(g_handles_mutex);
        if (!h || !g_handles.count(h)) return ERROR_INVALID_HANDLE;
        t->hive = h->hive;
        t->path = h->path;
        t->sam = h->sam;
    }
    SplitPath(sub, &t->path);
    return ERROR_SUCCESS;
}

const Key* FindKey(const Key& root, const std::vector<std::string>& path) {
    const Key* k = &root;
    for (const std::string& name : path) {
        auto it = k->subkeys.find(name);
        if (it == k->subkeys.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}
Key* FindKey(Key& root, const std::vector<std::string>& path) {
    return const_cast<Key*>(FindKey(static_cast<const Key&>(root), path));
}

// Status when the key a handle names is missing: the handle's own key was deleted.
LSTATUS MissingKeyStatus(HKEY h, const char* sub) {
    return (PredefinedHive(h) < 0 && (!sub || !*sub)) ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
}

HKEY NewHandle(const Target& t, REGSAM sam) {
    auto* k = new NolRegKey{t.hive, t.path, sam};
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    g_handles.insert(k);
    return k;
}

bool CanWrite(REGSAM sam, REGSAM right) { return (sam & right) != 0; }

LSTATUS CopyOut(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
    if (type) *type = v.type;
    const bool add_nul = v.type == REG_SZ || v.type == REG_EXPAND_SZ;
    const size_t need = v.data.size() + (add_nul ? 1 : 0);
    if (need > 0xFFFFFFFFu) return ERROR_MORE_DATA;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (data) {
        if (*size < need) {
            *size = static_cast<DWORD>(need);
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, v.data.data(), v.data.size());
        if (add_nul) data[v.data.size()] = 0;
    }
    *size = static_cast<DWORD>(need);
    return ERROR_SUCCESS;
}

// Stores REG_SZ without the terminating NUL (and anything after a first NUL is kept as given).
std::string StoredData(DWORD type, const BYTE* data, DWORD size) {
    std::string s(reinterpret_cast<const char*>(data), data ? size : 0);
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

}  // namespace

// ---- API ----

LSTATUS RegOpenKeyEx(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    LSTATUS st = Resolve(hKey, lpSubKey, &t);
    if (st != ERROR_SUCCESS) return st;
    st = ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        return FindKey(root, t.path) ? ERROR_SUCCESS : MissingKeyStatus(hKey, lpSubKey);
    });
    if (st != ERROR_SUCCESS) return st;
    *phkResult = NewHandle(t, samDesired);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyEx(HKEY hKey, const char* lpSubKey, DWORD, const char*, DWORD,
                       REGSAM samDesired, const SECURITY_ATTRIBUTES*, PHKEY phkResult,
                       DWORD* lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    const size_t parent_depth = t.path.size();
    SplitPath(lpSubKey, &t.path);
    bool created = false;
    st = WriteHive(t.hive, [&](Key& root, bool* changed) -> LSTATUS {
        Key* k = &root;
        for (size_t i = 0; i < t.path.size(); ++i) {
            auto it = k->subkeys.find(t.path[i]);
            if (it != k->subkeys.end()) {
                k = it->second.get();
                continue;
            }
            if (i < parent_depth) return ERROR_KEY_DELETED;
            if (!CanWrite(t.sam, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            k = ChildOrCreate(k, t.path[i], &created);
        }
        *changed = created;
        return ERROR_SUCCESS;
    });
    if (st != ERROR_SUCCESS) return st;
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(t, samDesired);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (PredefinedHive(hKey) >= 0) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    if (!hKey || !g_handles.erase(hKey)) return ERROR_INVALID_HANDLE;
    delete hKey;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueEx(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                      DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    if (!CanWrite(t.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    std::string data = StoredData(dwType, lpData, cbData);
    return WriteHive(t.hive, [&](Key& root, bool* changed) -> LSTATUS {
        Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        auto it = k->values.find(name);
        if (it != k->values.end() && it->second.type == dwType && it->second.data == data)
            return ERROR_SUCCESS;  // nothing to save
        Value& v = k->values[name];
        if (v.name.empty()) v.name = name;
        v.type = dwType;
        v.data = std::move(data);
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueEx(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType,
                        BYTE* lpData, DWORD* lpcbData) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    const std::string name = lpValueName ? lpValueName : "";
    return ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        const Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        auto it = k->values.find(name);
        if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
        return CopyOut(it->second, lpType, lpData, lpcbData);
    });
}

LSTATUS RegDeleteValue(HKEY hKey, const char* lpValueName) {
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    if (!CanWrite(t.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    return WriteHive(t.hive, [&](Key& root, bool* changed) -> LSTATUS {
        Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        if (!k->values.erase(name)) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

LSTATUS DeleteKeyImpl(HKEY hKey, const char* lpSubKey, bool tree) {
    Target t;
    LSTATUS st = Resolve(hKey, lpSubKey, &t);
    if (st != ERROR_SUCCESS) return st;
    if (tree && (!lpSubKey || !*lpSubKey) && !CanWrite(t.sam, KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return WriteHive(t.hive, [&](Key& root, bool* changed) -> LSTATUS {
        Key* k = FindKey(root, t.path);
        if (!k) return MissingKeyStatus(hKey, lpSubKey);
        if (tree && (!lpSubKey || !*lpSubKey)) {
            // Empty the key itself.
            *changed = !k->subkeys.empty() || !k->values.empty();
            k->subkeys.clear();
            k->values.clear();
            return ERROR_SUCCESS;
        }
        if (t.path.empty()) return ERROR_ACCESS_DENIED;  // a hive root cannot go
        if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
        std::vector<std::string> parent_path(t.path.begin(), t.path.end() - 1);
        Key* parent = FindKey(root, parent_path);
        parent->subkeys.erase(t.path.back());
        *changed = true;
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegDeleteKey(HKEY hKey, const char* lpSubKey) {
    return DeleteKeyImpl(hKey, lpSubKey, false);
}
LSTATUS RegDeleteTree(HKEY hKey, const char* lpSubKey) {
    return DeleteKeyImpl(hKey, lpSubKey, true);
}

LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                     char* lpClass, DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    return ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        const Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        if (dwIndex >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k->subkeys.begin();
        std::advance(it, dwIndex);
        const std::string& name = it->second->name;
        if (*lpcchName <= name.size()) {
            *lpcchName = static_cast<DWORD>(name.size() + 1);
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpName, name.c_str(), name.size() + 1);
        *lpcchName = static_cast<DWORD>(name.size());
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName,
                     DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    return ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        const Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k->values.begin();
        std::advance(it, dwIndex);
        const Value& v = it->second;
        if (*lpcchValueName <= v.name.size()) {
            *lpcchValueName = static_cast<DWORD>(v.name.size() + 1);
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
        *lpcchValueName = static_cast<DWORD>(v.name.size());
        return CopyOut(v, lpType, lpData, lpcbData);
    });
}

LSTATUS RegQueryInfoKey(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                        DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                        DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                        DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    Target t;
    LSTATUS st = Resolve(hKey, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    return ReadHive(t.hive, [&](const Key& root) -> LSTATUS {
        const Key* k = FindKey(root, t.path);
        if (!k) return ERROR_KEY_DELETED;
        size_t max_sub = 0, max_name = 0, max_data = 0;
        for (const auto& [n, s] : k->subkeys) max_sub = std::max(max_sub, s->name.size());
        for (const auto& [n, v] : k->values) {
            max_name = std::max(max_name, v.name.size());
            const bool sz = v.type == REG_SZ || v.type == REG_EXPAND_SZ;
            max_data = std::max(max_data, v.data.size() + (sz ? 1 : 0));
        }
        if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
        if (lpcchClass) *lpcchClass = 0;
        if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(k->subkeys.size());
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(max_sub);
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = static_cast<DWORD>(k->values.size());
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(max_name);
        if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(max_data);
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LSTATUS RegFlushKey(HKEY hKey) {
    Target t;
    return Resolve(hKey, nullptr, &t);
}

// ---- Conveniences ----

namespace {

LSTATUS GetValue(HKEY root, const char* sub, const char* name, Value* out) {
    Target t;
    LSTATUS st = Resolve(root, sub, &t);
    if (st != ERROR_SUCCESS) return st;
    const std::string vname = name ? name : "";
    return ReadHive(t.hive, [&](const Key& r) -> LSTATUS {
        const Key* k = FindKey(r, t.path);
        if (!k) return ERROR_FILE_NOT_FOUND;
        auto it = k->values.find(vname);
        if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
        *out = it->second;
        return ERROR_SUCCESS;
    });
}

LSTATUS SetValue(HKEY root, const char* sub, const char* name, DWORD type, std::string data) {
    Target t;
    LSTATUS st = Resolve(root, nullptr, &t);
    if (st != ERROR_SUCCESS) return st;
    const size_t parent_depth = t.path.size();
    SplitPath(sub, &t.path);
    const std::string vname = name ? name : "";
    if (!CanWrite(t.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return WriteHive(t.hive, [&](Key& r, bool* changed) -> LSTATUS {
        Key* k = &r;
        for (size_t i = 0; i < t.path.size(); ++i) {
            auto it = k->subkeys.find(t.path[i]);
            if (it != k->subkeys.end()) {
                k = it->second.get();
            } else {
                if (i < parent_depth) return ERROR_KEY_DELETED;
                k = ChildOrCreate(k, t.path[i]);
                *changed = true;
            }
        }
        auto it = k->values.find(vname);
        if (it != k->values.end() && it->second.type == type && it->second.data == data)
            return ERROR_SUCCESS;
        Value& v = k->values[vname];
        if (v.name.empty()) v.name = vname;
        v.type = type;
        v.data = std::move(data);
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS ListNames(HKEY root, const char* sub, std::vector<std::string>* names, bool keys) {
    if (!names) return ERROR_INVALID_PARAMETER;
    names->clear();
    Target t;
    LSTATUS st = Resolve(root, sub, &t);
    if (st != ERROR_SUCCESS) return st;
    return ReadHive(t.hive, [&](const Key& r) -> LSTATUS {
        const Key* k = FindKey(r, t.path);
        if (!k) return ERROR_FILE_NOT_FOUND;
        if (keys)
            for (const auto& [n, s] : k->subkeys) names->push_back(s->name);
        else
            for (const auto& [n, v] : k->values) names->push_back(v.name);
        return ERROR_SUCCESS;
    });
}

}  // namespace

LSTATUS RegGetString(HKEY root, const char* sub, const char* name, std::string* value) {
    if (!value) return ERROR_INVALID_PARAMETER;
    Value v;
    const LSTATUS st = GetValue(root, sub, name, &v);
    if (st != ERROR_SUCCESS) return st;
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // Text stops at a first NUL, as a C string would.
    *value = v.data.substr(0, v.data.find('\0'));
    return ERROR_SUCCESS;
}

namespace {
// A fixed-size number value (REG_DWORD, REG_QWORD) of exactly sizeof(T) bytes.
template <class T>
LSTATUS GetNumber(HKEY root, const char* sub, const char* name, DWORD type, T* value) {
    if (!value) return ERROR_INVALID_PARAMETER;
    Value v;
    const LSTATUS st = GetValue(root, sub, name, &v);
    if (st != ERROR_SUCCESS) return st;
    if (v.type != type || v.data.size() != sizeof(T)) return ERROR_INVALID_DATA;
    std::memcpy(value, v.data.data(), sizeof(T));
    return ERROR_SUCCESS;
}
}  // namespace

LSTATUS RegGetDword(HKEY root, const char* sub, const char* name, DWORD* value) {
    return GetNumber(root, sub, name, REG_DWORD, value);
}

LSTATUS RegGetQword(HKEY root, const char* sub, const char* name, ULONGLONG* value) {
    return GetNumber(root, sub, name, REG_QWORD, value);
}

LSTATUS RegGetBinary(HKEY root, const char* sub, const char* name, std::vector<BYTE>* value) {
    if (!value) return ERROR_INVALID_PARAMETER;
    Value v;
    const LSTATUS st = GetValue(root, sub, name, &v);
    if (st != ERROR_SUCCESS) return st;
    if (v.type != REG_BINARY) return ERROR_INVALID_DATA;
    value->assign(v.data.begin(), v.data.end());
    return ERROR_SUCCESS;
}

LSTATUS RegSetString(HKEY root, const char* sub, const char* name, std::string_view value) {
    return SetValue(root, sub, name, REG_SZ, std::string(value));
}

LSTATUS RegSetDword(HKEY root, const char* sub, const char* name, DWORD value) {
    return SetValue(root, sub, name, REG_DWORD,
                    std::string(reinterpret_cast<const char*>(&value), 4));
}

LSTATUS RegSetQword(HKEY root, const char* sub, const char* name, ULONGLONG value) {
    return SetValue(root, sub, name, REG_QWORD,
                    std::string(reinterpret_cast<const char*>(&value), 8));
}

LSTATUS RegSetBinary(HKEY root, const char* sub, const char* name, const void* data, size_t size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    return SetValue(root, sub, name, REG_BINARY,
                    std::string(static_cast<const char*>(data), data ? size : 0));
}

bool RegKeyExists(HKEY root, const char* sub) {
    Target t;
    if (Resolve(root, sub, &t) != ERROR_SUCCESS) return false;
    return ReadHive(t.hive, [&](const Key& r) -> LSTATUS {
               return FindKey(r, t.path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
           }) == ERROR_SUCCESS;
}

LSTATUS RegListSubKeys(HKEY root, const char* sub, std::vector<std::string>* names) {
    return ListNames(root, sub, names, true);
}

LSTATUS RegListValues(HKEY root, const char* sub, std::vector<std::string>* names) {
    return ListNames(root, sub, names, false);
}

// ---- Batches ----

namespace {
enum BatchKind { kCreateKey, kSetValue, kDeleteValue, kDeleteTree };

void BatchPath(const Target& base, const std::string& sub, std::vector<std::string>* out) {
    *out = base.path;
    SplitPath(sub.c_str(), out);
}
}  // namespace

RegBatch& RegBatch::CreateKey(const char* sub) {
    ops_.push_back({kCreateKey, sub ? sub : "", "", 0, ""});
    return *this;
}
RegBatch& RegBatch::SetValue(const char* sub, const char* name, DWORD type, const void* data,
                             size_t size) {
    ops_.push_back(
        {kSetValue, sub ? sub : "", name ? name : "", type,
         StoredData(type, static_cast<const BYTE*>(data), static_cast<DWORD>(data ? size : 0))});
    return *this;
}
RegBatch& RegBatch::SetString(const char* sub, const char* name, std::string_view value) {
    ops_.push_back({kSetValue, sub ? sub : "", name ? name : "", REG_SZ, std::string(value)});
    return *this;
}
RegBatch& RegBatch::SetDword(const char* sub, const char* name, DWORD value) {
    return SetValue(sub, name, REG_DWORD, &value, 4);
}
RegBatch& RegBatch::SetQword(const char* sub, const char* name, ULONGLONG value) {
    return SetValue(sub, name, REG_QWORD, &value, 8);
}
RegBatch& RegBatch::DeleteValue(const char* sub, const char* name) {
    ops_.push_back({kDeleteValue, sub ? sub : "", name ? name : "", 0, ""});
    return *this;
}
RegBatch& RegBatch::DeleteTree(const char* sub) {
    ops_.push_back({kDeleteTree, sub ? sub : "", "", 0, ""});
    return *this;
}

LSTATUS RegBatch::Commit() {
    Target base;
    LSTATUS st = Resolve(root_, nullptr, &base);
    if (st != ERROR_SUCCESS) return st;
    if (!CanWrite(base.sam, KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (ops_.empty()) return ERROR_SUCCESS;
    const size_t base_depth = base.path.size();
    st = WriteHive(base.hive, [&](Key& root, bool* changed) -> LSTATUS {
        if (!FindKey(root, base.path)) return ERROR_KEY_DELETED;
        std::vector<std::string> path;
        for (const Op& op : ops_) {
            BatchPath(base, op.sub, &path);
            if (op.kind == kCreateKey || op.kind == kSetValue) {
                Key* k = &root;
                for (const std::string& name : path) {
                    bool created = false;
                    k = ChildOrCreate(k, name, &created);
                    *changed |= created;
                }
                if (op.kind == kSetValue) {
                    auto it = k->values.find(op.name);
                    if (it != k->values.end() && it->second.type == op.type &&
                        it->second.data == op.data)
                        continue;
                    Value& v = k->values[op.name];
                    if (v.name.empty()) v.name = op.name;
                    v.type = op.type;
                    v.data = op.data;
                    *changed = true;
                }
            } else if (op.kind == kDeleteValue) {
                if (Key* k = FindKey(root, path)) *changed |= k->values.erase(op.name) > 0;
            } else if (op.kind == kDeleteTree) {
                if (path.size() <= base_depth) {
                    if (Key* k = FindKey(root, path)) {
                        *changed |= !k->subkeys.empty() || !k->values.empty();
                        k->subkeys.clear();
                        k->values.clear();
                    }
                    continue;
                }
                std::vector<std::string> parent_path(path.begin(), path.end() - 1);
                if (Key* parent = FindKey(root, parent_path))
                    *changed |= parent->subkeys.erase(path.back()) > 0;
            }
        }
        return ERROR_SUCCESS;
    });
    return st;
}

std::string RegHiveFilePath(HKEY predefined) {
    const int hive = PredefinedHive(predefined);
    return hive < 0 ? std::string() : HiveFile(hive);
}

void RegResetCache() {
    for (Hive& h : g_hives) {
        std::lock_guard<std::mutex> lock(h.mutex);
        CloseFileState(h.file);
        h.loaded = false;
        h.bad = false;
        h.root = std::make_unique<Key>();
    }
}
